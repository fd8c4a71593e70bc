/*
 * Reads WebP files through libwebp into ie24RGB bitmaps. Each entry point first copies the whole
 * stream into memory. OpenDemux then parses the container and refuses a truncated file or one
 * whose declared canvas times frames is too large for its size, and FillParams fills size, depth,
 * timing, resolution and metadata for the requested frame. ReadWEBPStream then decodes a still
 * image with WebPDecode, directly into the bitmap's rows where it can. For an animation it uses a
 * thread-local WebPAnimDecoder kept between calls, so frames read in ascending order are each
 * decoded once.
 */
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/image_io.h"
#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/orientation.h"
#include "imageio/webp/webp_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

// The JPEG APP1 marker, under which the EXIF block is kept in the marker list.
constexpr uint8_t kApp1 = 0xE1;
constexpr char kExifHeader[] = "Exif\0\0";  // six bytes
// A RIFF file holds at most 4 GiB after its 8-byte header; anything beyond is not WebP data.
constexpr int64_t kMaxRiffBytes = int64_t{0xFFFFFFFF} + 8;

// Lets the demuxer and the animation decoder be owned by unique_ptr and released with the matching
// libwebp calls.
struct TDemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
using TDemux = std::unique_ptr<WebPDemuxer, TDemuxDeleter>;

struct TAnimDecoderDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
using TAnimDecoder = std::unique_ptr<WebPAnimDecoder, TAnimDecoderDeleter>;

// What the container says, checked before anything is decoded.
struct TWebPInfo {
  // Canvas size, frame and loop counts, and flags as the container reports them, filled by
  // OpenDemux.
  int32_t CanvasWidth = 0;
  int32_t CanvasHeight = 0;
  int32_t Frames = 0;
  int32_t LoopCount = 0;
  bool Animated = false;
  bool Alpha = false;
};

std::string Pixels(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

bool ReadAll(TIEStream& stream, std::vector<uint8_t>& data) {
  // Always reads from offset 0 whatever the stream's position, and stops at the RIFF limit. An
  // empty stream or a failed seek gives false.
  const int64_t size = std::min(stream.Size(), kMaxRiffBytes);
  if (size <= 0 || !stream.Seek(0)) return false;
  data.resize(static_cast<size_t>(size));
  return stream.ReadExact(data.data(), size);
}

// Parses the container and weighs what it declares against the data that is there.
TDemux OpenDemux(const std::vector<uint8_t>& data, TWebPInfo& info, TProgressRec& progress) {
  // WebPDemuxPartial is used, not WebPDemux, so that a cut-short file still yields a state that
  // tells a truncated file from a damaged one.
  WebPData bytes{data.data(), data.size()};
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  TDemux demux(WebPDemuxPartial(&bytes, &state));
  if (!demux) {
    progress.Fail(state == WEBP_DEMUX_PARSING_HEADER
                      ? "The WebP file ends inside its header"
                      : "The WebP file is damaged: its chunks do not fit together");
    return nullptr;
  }
  // A partial parse that did not reach DONE means the data ends before the frames it declares.
  if (state != WEBP_DEMUX_DONE) {
    progress.Fail("The WebP file is truncated: its data ends before the image does");
    return nullptr;
  }
  const uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
  info.CanvasWidth = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  info.CanvasHeight = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  info.Frames = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
  info.LoopCount = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT));
  info.Animated = (flags & ANIMATION_FLAG) != 0;
  info.Alpha = (flags & ALPHA_FLAG) != 0;
  if (info.Frames <= 0) {
    progress.Fail("The WebP file holds no image");
    return nullptr;
  }
  WebPIterator first;
  if (WebPDemuxGetFrame(demux.get(), 1, &first)) {
    // Alpha counts as present if either the container flag or the first frame reports it.
    info.Alpha = info.Alpha || first.has_alpha != 0;
    WebPDemuxReleaseIterator(&first);
  }
  if (!IEFrameSizeAllowed(info.CanvasWidth, info.CanvasHeight)) {
    progress.Fail(IEFrameTooLargeMessage(info.CanvasWidth, info.CanvasHeight));
    return nullptr;
  }
  // The budget check: a 1,000-byte file may declare up to max(2^26, 1,000 x 4096) = 67,108,864
  // pixels, so 100 frames of 1000 x 1000 (100,000,000) are refused. A 100,000-byte file allows
  // 409,600,000.
  const int64_t composed = int64_t{info.CanvasWidth} * info.CanvasHeight * info.Frames;
  const int64_t held = static_cast<int64_t>(data.size());
  if (composed > std::max(kWebPAlwaysAllowedPixels, held * kWebPMaxPixelsPerByte)) {
    progress.Fail("The WebP file declares " + Pixels(info.CanvasWidth, info.CanvasHeight) +
                  " pixels" +
                  (info.Frames > 1 ? " in " + std::to_string(info.Frames) + " frames" : "") +
                  " but holds only " + std::to_string(held) +
                  " bytes: it is damaged or made to exhaust memory");
    return nullptr;
  }
  return demux;
}

// The ICC profile, EXIF and XMP chunks. The EXIF block is also kept as the JPEG writers keep
// it, so that a JPEG or WebP written from this image carries the tags the fields lack.
void ReadMetadata(WebPDemuxer* demux, TIOParams& params) {
  // The info is reset even when metadata is not wanted, so no fields from a previous file remain.
  params.ResetInfo();
  if (!params.GetMetaData) return;
  WebPChunkIterator chunk;
  // Only the first chunk of each kind is read.
  if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
    params.InputICCProfile.Raw.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    params.InputICCProfile.Applied = false;
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
    const uint8_t* bytes = chunk.chunk.bytes;
    const size_t size = chunk.chunk.size;
    // The block is kept only if its tags could be loaded.
    if (LoadEXIFFromStandardBuffer(bytes, size, params, false)) {
      std::vector<uint8_t> block;
      // JPEG APP1 EXIF segments begin with "Exif\0\0". A chunk stored without that prefix gets it
      // added, so the marker looks the same either way.
      if (size < 6 || std::memcmp(bytes, kExifHeader, 6) != 0)
        block.assign(kExifHeader, kExifHeader + 6);
      block.insert(block.end(), bytes, bytes + size);
      params.JPEG_MarkerList.AddMarker(kApp1, block);  // a block too long for it is left out
    }
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  if (WebPDemuxGetChunk(demux, "XMP ", 1, &chunk)) {
    params.XMP_Info.assign(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
}

// Everything but the pixels: size, depth, frame timing, metadata and resolution.
bool FillParams(WebPDemuxer* demux, const TWebPInfo& info, TIOParams& params,
                TProgressRec& progress) {
  // ImageIndex is 0-based, while libwebp numbers frames from 1, hence index + 1 below.
  const int32_t index = params.ImageIndex;
  if (index < 0 || index >= info.Frames) {
    progress.Fail("The WebP file has " + std::to_string(info.Frames) + " frame" +
                  (info.Frames == 1 ? "" : "s") + "; frame " + std::to_string(index + 1) +
                  " does not exist");
    return false;
  }
  ReadMetadata(demux, params);
  params.SetWidth(info.CanvasWidth);
  params.SetHeight(info.CanvasHeight);
  params.OriginalWidth = info.CanvasWidth;
  params.OriginalHeight = info.CanvasHeight;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = info.Alpha ? 4 : 3;
  params.HeaderPixelFormat = ie24RGB;
  params.ColorMap.clear();
  params.SetImageCount(info.Frames);
  params.WEBP_LoopCount = info.LoopCount;
  params.WEBP_FrameDelay = 0;
  WebPIterator frame;
  if (info.Animated && WebPDemuxGetFrame(demux, index + 1, &frame)) {
    params.WEBP_FrameDelay = frame.duration;
    WebPDemuxReleaseIterator(&frame);
  }
  // Converts milliseconds to hundredths of a second, rounded: 105 ms gives (105 + 5) / 10 = 11.
  params.GIF_DelayTime = (params.WEBP_FrameDelay + 5) / 10;
  // WebP has no resolution of its own; EXIF may state one.
  params.DpiX = params.EXIF_XResolution >= 1 && params.EXIF_XResolution < 65536
                    ? static_cast<int32_t>(std::lround(params.EXIF_XResolution))
                    : 0;
  params.DpiY = params.EXIF_YResolution >= 1 && params.EXIF_YResolution < 65536
                    ? static_cast<int32_t>(std::lround(params.EXIF_YResolution))
                    : 0;
  // Runs with DpiX and DpiY at 0 when EXIF gives no value between 1 and 65535.
  IECheckDPI(params);
  return true;
}

// Row `y` of a B, G, R, A raster into the bitmap's row and, when there is one, the alpha
// plane's.
void SplitBgra(const uint8_t* bgra, int32_t width, uint8_t* bgr, uint8_t* alpha) {
  // Drops the fourth byte unless an alpha row is given, in which case it becomes that row's value
  // for the pixel.
  for (int32_t x = 0; x < width; ++x, bgra += 4, bgr += 3) {
    bgr[0] = bgra[0];
    bgr[1] = bgra[1];
    bgr[2] = bgra[2];
    if (alpha != nullptr) alpha[x] = bgra[3];
  }
}

bool AnyTransparent(const uint8_t* bgra, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i)
    if (bgra[4 * i + 3] != 255) return true;
  return false;
}

// Fills an ie24RGB bitmap (with an alpha plane when any pixel is not opaque) from a top-down
// B, G, R, A raster.
bool BitmapFromBgra(const uint8_t* bgra, int32_t width, int32_t height, TIEBitmap& bitmap) {
  if (!bitmap.Allocate(width, height, ie24RGB)) return false;
  bitmap.RemoveAlphaChannel();
  const size_t stride = size_t(width) * 4;
  TIEBitmap* alpha = nullptr;
  // A raster whose pixels are all 255 gets no alpha plane, so an opaque image decoded as BGRA
  // still comes out as plain ie24RGB.
  if (AnyTransparent(bgra, size_t(width) * size_t(height))) {
    alpha = bitmap.GetAlphaChannel();
    if (alpha == nullptr) return false;
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    uint8_t* a = alpha != nullptr ? alpha->ScanLine(y) : nullptr;
    if (row == nullptr || (alpha != nullptr && a == nullptr)) return false;
    SplitBgra(bgra + size_t(y) * stride, width, row, a);
  }
  return true;
}

std::string StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "not enough memory to decode the WebP image";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "The WebP image data is truncated";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "The WebP image uses a feature this decoder does not support";
    default:
      return "The WebP image data is damaged";
  }
}

// A still image: straight into the bitmap's rows when they lie in memory one after the other
// (either way up); otherwise, and with alpha, through a raster of its own.
bool DecodeStill(const std::vector<uint8_t>& data, TIEBitmap& bitmap, TProgressRec& progress) {
  // Without alpha, libwebp writes BGR straight into the bitmap when its rows are evenly spaced by
  // exactly RowLen. In every other case it decodes into a raster, which is then copied or split
  // into the bitmap.
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    progress.Fail("The WebP decoder could not be set up");
    return false;
  }
  VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &config.input);
  if (status != VP8_STATUS_OK) {
    progress.Fail(StatusText(status));
    return false;
  }
  const int32_t width = config.input.width, height = config.input.height;
  config.options.use_threads = 1;
  const bool alpha = config.input.has_alpha != 0;
  std::vector<uint8_t> raster;
  bool direct = false;
  if (!alpha) {
    if (!bitmap.Allocate(width, height, ie24RGB)) {
      progress.Fail("not enough memory for a " + Pixels(width, height) + " image");
      return false;
    }
    bitmap.RemoveAlphaChannel();
    if (bitmap.Location() == ieMemory) {
      uint8_t* top = bitmap.ScanLine(0);
      uint8_t* bottom = bitmap.ScanLine(height - 1);
      const int64_t rowLen = bitmap.RowLen();
      // With one row, the spacing cannot be measured and is taken to be RowLen.
      const int64_t step = height > 1 ? bitmap.ScanLine(1) - top : rowLen;
      if (step == rowLen || step == -rowLen) {
        direct = true;
        config.output.colorspace = MODE_BGR;
        config.output.is_external_memory = 1;
        // For a bitmap stored bottom-up (negative step), decoding starts at the lowest address,
        // which is the last row, and flip turns the picture the right way up.
        config.output.u.RGBA.rgba = step > 0 ? top : bottom;
        config.output.u.RGBA.stride = static_cast<int>(rowLen);
        config.output.u.RGBA.size = static_cast<size_t>(rowLen) * static_cast<size_t>(height);
        config.options.flip = step > 0 ? 0 : 1;
      }
    }
  }
  if (!direct) {
    const int channels = alpha ? 4 : 3;
    raster.resize(size_t(width) * size_t(height) * size_t(channels));
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = raster.data();
    config.output.u.RGBA.stride = width * channels;
    config.output.u.RGBA.size = raster.size();
  }
  status = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) {
    progress.Fail(StatusText(status));
    return false;
  }
  // The pixels are already in the bitmap.
  if (direct) return true;
  if (alpha) {
    if (!BitmapFromBgra(raster.data(), width, height, bitmap)) {
      progress.Fail("not enough memory for a " + Pixels(width, height) + " image");
      return false;
    }
    return true;
  }
  if (!bitmap.Allocate(width, height, ie24RGB)) {
    progress.Fail("not enough memory for a " + Pixels(width, height) + " image");
    return false;
  }
  bitmap.RemoveAlphaChannel();
  const size_t stride = size_t(width) * 3;
  for (int32_t y = 0; y < height; ++y)
    if (uint8_t* row = bitmap.ScanLine(y)) std::memcpy(row, raster.data() + y * stride, stride);
  return true;
}

// The animation decoder of the last animation read, for reading its next frame without
// decoding the frames before it again. One per thread: parallel workers read their own
// files.
struct TAnimCache {
  // The cache owns the file's bytes because the decoder reads from this buffer, not from a copy of
  // its own.
  std::vector<uint8_t> Data;  // the decoder reads from it
  // A file counts as the cached one when its size and Digest both match Data.
  uint64_t DataDigest = 0;
  TAnimDecoder Decoder;
  int32_t Shown = -1;  // the frame the decoder's canvas holds; -1 before the first
  // Points into the decoder's own canvas, so it is valid only while Decoder lives.
  const uint8_t* Canvas = nullptr;
};

// thread_local gives each thread its own decoder, so no locking is needed.
thread_local TAnimCache gAnimCache;

uint64_t Digest(const std::vector<uint8_t>& data) {
  // 64-bit multiply-xorshift over 8-byte words, the tail padded with its length.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ data.size();
  size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, data.data() + i, 8);
    h ^= word;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  uint64_t tail = 0;
  // Copies the final 0 to 7 bytes into a zeroed word. Their count goes into the top byte, so
  // inputs that differ only in trailing zero bytes hash apart.
  std::memcpy(&tail, data.data() + i, data.size() - i);
  h ^= tail ^ uint64_t(data.size() - i) << 56;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

bool DecodeAnimationFrame(std::vector<uint8_t>& data, const TWebPInfo& info, int32_t index,
                          TIEBitmap& bitmap, TProgressRec& progress) {
  TAnimCache& cache = gAnimCache;
  const uint64_t digest = Digest(data);
  // A new file, or a frame before the one already shown, means starting over, because the decoder
  // only moves forward. Frame 3 after frame 2 costs one GetNext call; frame 1 after frame 3
  // rebuilds the decoder and decodes frames 0 and 1.
  const bool same = cache.Decoder && cache.Data.size() == data.size() && cache.DataDigest == digest;
  if (!same || cache.Shown > index) {
    cache = TAnimCache{};
    // The caller's buffer is moved out only when a new decoder is built; on reuse `data` stays
    // with the caller.
    cache.Data = std::move(data);
    cache.DataDigest = digest;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
      progress.Fail("The WebP animation decoder could not be set up");
      return false;
    }
    options.color_mode = MODE_BGRA;
    options.use_threads = 1;
    WebPData bytes{cache.Data.data(), cache.Data.size()};
    cache.Decoder.reset(WebPAnimDecoderNew(&bytes, &options));
    if (!cache.Decoder) {
      // Clears the cache so a half-built decoder is never reused.
      cache = TAnimCache{};
      progress.Fail("The WebP animation is damaged or too large to decode");
      return false;
    }
  }
  while (cache.Shown < index) {
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(cache.Decoder.get(), &canvas, &timestamp)) {
      cache = TAnimCache{};
      progress.Fail("Frame " + std::to_string(index + 1) +
                    " of the WebP animation is damaged and cannot be decoded");
      return false;
    }
    ++cache.Shown;
    cache.Canvas = canvas;
    // Reports the share of frames decoded so far toward the target: for index 3 it reports 0, 25,
    // 50 and 75, and ReadWEBPStream reports 100 at the end.
    if (index > 0) progress.Report(static_cast<int32_t>(cache.Shown * 100 / (index + 1)));
  }
  const bool ok = BitmapFromBgra(cache.Canvas, info.CanvasWidth, info.CanvasHeight, bitmap);
  // After the last frame nothing can continue from the decoder.
  if (index >= info.Frames - 1) cache = TAnimCache{};
  if (!ok)
    progress.Fail("not enough memory for a " + Pixels(info.CanvasWidth, info.CanvasHeight) +
                  " image");
  return ok;
}

}  // namespace

void ReadWEBPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
  // Clears any earlier failure so this read starts clean.
  progress.Aborting = false;
  std::vector<uint8_t> data;
  if (!ReadAll(stream, data)) {
    progress.Fail("The WebP file cannot be read");
    return;
  }
  TWebPInfo info;
  {
    // The demuxer reads from `data`, so it is destroyed at the end of this block, before
    // DecodeAnimationFrame may move `data` into the cache.
    TDemux demux = OpenDemux(data, info, progress);
    if (!demux || !FillParams(demux.get(), info, params, progress)) return;
  }
  const bool decoded = info.Animated
                           ? DecodeAnimationFrame(data, info, params.ImageIndex, bitmap, progress)
                           : DecodeStill(data, bitmap, progress);
  if (!decoded) return;
  // Either flag enables the turn. Afterwards Orientation is 1 and the sizes are those of the
  // turned bitmap, which are swapped for a quarter turn.
  if ((params.EnableAdjustOrientation || params.JPEG_EnableAdjustOrientation) &&
      params.EXIF_Orientation > 1) {
    IEAdjustEXIFOrientation(bitmap, params.EXIF_Orientation);
    params.EXIF_Orientation = 1;
    params.SetWidth(bitmap.Width());
    params.SetHeight(bitmap.Height());
  }
  progress.Report(100);
}

bool ReadWEBPHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  std::vector<uint8_t> data;
  if (!ReadAll(stream, data)) {
    progress.Fail("The WebP file cannot be read");
    return false;
  }
  TWebPInfo info;
  const TDemux demux = OpenDemux(data, info, progress);
  return demux && FillParams(demux.get(), info, params, progress);
}

// Uses the full demuxer with no partial parse and no size check, so a truncated file gives 0.
int32_t EnumWEBPIm(TIEStream& stream) {
  std::vector<uint8_t> data;
  if (!ReadAll(stream, data)) return 0;
  WebPData bytes{data.data(), data.size()};
  const TDemux demux(WebPDemux(&bytes));
  if (!demux) return 0;
  return static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
}

// Also frees the copy of the file the cache holds. This affects the calling thread only.
void IEClearWEBPFrameCache() {
  gAnimCache = TAnimCache{};
}

}  // namespace quillmere
