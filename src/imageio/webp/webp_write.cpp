#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imageio/jpeg/exif.h"
#include "imageio/webp/webp_io.h"
#include "imaging/bitmap.h"

namespace quillmere {

namespace {

constexpr uint8_t kApp1 = 0xE1;
// The sides a WebP bitstream can hold (14-bit fields).
constexpr int32_t kMaxSide = WEBP_MAX_DIMENSION;
// The canvas of an animation: 24-bit fields.
constexpr int32_t kMaxCanvasSide = 1 << 24;

struct TMuxDeleter {
  void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};
using TMux = std::unique_ptr<WebPMux, TMuxDeleter>;

// Frees a WebPPicture and a WebPMemoryWriter at the end of the encoding.
struct TPicture {
  WebPPicture Picture;
  TPicture() { WebPPictureInit(&Picture); }
  ~TPicture() { WebPPictureFree(&Picture); }
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;
};

struct TWriter {
  WebPMemoryWriter Memory;
  TWriter() { WebPMemoryWriterInit(&Memory); }
  ~TWriter() { WebPMemoryWriterClear(&Memory); }
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;
};

struct TAssembled {
  WebPData Data;
  TAssembled() { WebPDataInit(&Data); }
  ~TAssembled() { WebPDataClear(&Data); }
  TAssembled(const TAssembled&) = delete;
  TAssembled& operator=(const TAssembled&) = delete;
};

std::string EncodeError(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "not enough memory to encode the WebP image";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "WebP cannot hold an image of this size";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "the WebP coder cannot hold this much data in one image; try a lower quality";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "the WebP file would be larger than 4 GiB";
    case VP8_ENC_ERROR_USER_ABORT:
      return "the WebP encoding was stopped";
    default:
      return "the WebP encoder failed";
  }
}

int ProgressHook(int percent, const WebPPicture* picture) {
  auto* progress = static_cast<TProgressRec*>(picture->user_data);
  progress->Report(percent);
  return progress->Aborting ? 0 : 1;
}

// The alpha plane when some pixel is not fully opaque; an opaque plane is coded faster
// without it and reads back the same.
const TIEBitmap* UsedAlpha(const TIEBitmap& bitmap) {
  const TIEBitmap* alpha = bitmap.GetAlphaChannelOpt();
  if (alpha == nullptr || alpha->Width() != bitmap.Width() || alpha->Height() != bitmap.Height())
    return nullptr;
  for (int32_t y = 0; y < alpha->Height(); ++y) {
    const uint8_t* a = alpha->ScanLine(y);
    if (a == nullptr) return nullptr;
    for (int32_t x = 0; x < alpha->Width(); ++x)
      if (a[x] != 255) return alpha;
  }
  return nullptr;
}

// Hands the ie24RGB pixels to the picture: straight from the bitmap's rows when they lie in
// memory one after the other (either way up), else through a raster of their own.
bool ImportPixels(const TIEBitmap& bitmap, WebPPicture& picture) {
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  const TIEBitmap* alpha = UsedAlpha(bitmap);
  if (alpha == nullptr && bitmap.Location() == ieMemory) {
    const uint8_t* top = bitmap.ScanLine(0);
    const int64_t rowLen = bitmap.RowLen();
    const int64_t step = height > 1 ? bitmap.ScanLine(1) - top : rowLen;
    if (step == rowLen || step == -rowLen)
      return WebPPictureImportBGR(&picture, top, static_cast<int>(step)) != 0;
  }
  const size_t channels = alpha != nullptr ? 4 : 3;
  const size_t stride = size_t(width) * channels;
  std::vector<uint8_t> raster(stride * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    if (row == nullptr) return false;
    uint8_t* out = raster.data() + size_t(y) * stride;
    if (alpha == nullptr) {
      std::memcpy(out, row, stride);
      continue;
    }
    for (int32_t x = 0; x < width; ++x, out += 4, row += 3) {
      out[0] = row[0];
      out[1] = row[1];
      out[2] = row[2];
    }
    const uint8_t* a = alpha->ScanLine(y);
    if (a == nullptr) return false;
    out = raster.data() + size_t(y) * stride;
    for (int32_t x = 0; x < width; ++x) out[4 * x + 3] = a[x];
  }
  return alpha != nullptr ? WebPPictureImportBGRA(&picture, raster.data(), static_cast<int>(stride))
                          : WebPPictureImportBGR(&picture, raster.data(), static_cast<int>(stride));
}

// The image as a WebP bitstream (VP8 or VP8L, with ALPH) in a complete one-image file.
bool Encode(const TIEBitmap& bitmap, const TIOParams& params, TWriter& out,
            TProgressRec& progress) {
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  if (width > kMaxSide || height > kMaxSide) {
    progress.Fail("WebP cannot hold sides above " + std::to_string(kMaxSide) +
                  " pixels; the image is " + std::to_string(width) + " x " +
                  std::to_string(height));
    return false;
  }
  WebPConfig config;
  if (!WebPConfigInit(&config)) {
    progress.Fail("The WebP encoder could not be set up");
    return false;
  }
  config.lossless = params.WEBP_Lossless ? 1 : 0;
  config.quality = static_cast<float>(std::clamp(params.WEBP_Quality, 0, 100));
  config.method = std::clamp(params.WEBP_Effort, 0, 6);
  // Lossless means every sample, also the colour under transparent pixels.
  config.exact = config.lossless;
  config.thread_level = 1;
  if (!WebPValidateConfig(&config)) {
    progress.Fail("The WebP options are not valid");
    return false;
  }
  TPicture picture;
  WebPPicture& pic = picture.Picture;
  pic.width = width;
  pic.height = height;
  // The lossless coder works on ARGB; the lossy one takes YUV made straight from the rows.
  pic.use_argb = config.lossless;
  if (!ImportPixels(bitmap, pic)) {
    progress.Fail("not enough memory to encode the WebP image");
    return false;
  }
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &out.Memory;
  pic.progress_hook = ProgressHook;
  pic.user_data = &progress;
  if (!WebPEncode(&config, &pic)) {
    progress.Fail(EncodeError(pic.error_code));
    return false;
  }
  return true;
}

// The EXIF block as the JPEG writer makes it, without the "Exif\0\0" of JPEG markers: the
// block read with the fields, if any, keeps what the fields do not hold.
std::vector<uint8_t> ExifChunk(const TIEBitmap& bitmap, const TIOParams& params) {
  if (!params.EXIF_HasEXIFData) return {};
  const TIEMarkerList& list = params.JPEG_MarkerList;
  std::span<const uint8_t> stored;
  for (const TIEMarker& m : list.Items())
    if (m.Type == kApp1 && m.Data.size() >= 6 && std::memcmp(m.Data.data(), "Exif\0\0", 6) == 0) {
      stored = m.Data;
      break;
    }
  std::vector<uint8_t> block =
      SaveEXIFToStandardBuffer(params, bitmap.Width(), bitmap.Height(), stored);
  if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0)
    block.erase(block.begin(), block.begin() + 6);
  return block;
}

// The ICC profile (unless the pixels were already converted through it), EXIF and XMP.
bool SetMetadata(WebPMux* mux, const TIEBitmap& bitmap, const TIOParams& params,
                 std::vector<uint8_t>& exif) {
  const TIEICC& icc = params.InputICCProfile;
  if (!icc.IsEmpty() && icc.IsValid() && !icc.Applied) {
    const WebPData data{icc.Raw.data(), icc.Raw.size()};
    if (WebPMuxSetChunk(mux, "ICCP", &data, 1) != WEBP_MUX_OK) return false;
  }
  exif = ExifChunk(bitmap, params);
  if (!exif.empty()) {
    const WebPData data{exif.data(), exif.size()};
    if (WebPMuxSetChunk(mux, "EXIF", &data, 1) != WEBP_MUX_OK) return false;
  }
  if (!params.XMP_Info.empty()) {
    const WebPData data{reinterpret_cast<const uint8_t*>(params.XMP_Info.data()),
                        params.XMP_Info.size()};
    if (WebPMuxSetChunk(mux, "XMP ", &data, 1) != WEBP_MUX_OK) return false;
  }
  return true;
}

bool HasMetadata(const TIOParams& params) {
  const TIEICC& icc = params.InputICCProfile;
  return params.EXIF_HasEXIFData || !params.XMP_Info.empty() ||
         (!icc.IsEmpty() && icc.IsValid() && !icc.Applied);
}

// One animation frame at the canvas's top left corner. Each frame is a whole picture: it
// replaces what was shown (no blending) and leaves transparency behind (disposal to the
// background), so that frames of different sizes never show through each other.
WebPMuxFrameInfo AnimationFrame(const WebPData& bitstream, const TIOParams& params) {
  WebPMuxFrameInfo frame;
  std::memset(&frame, 0, sizeof frame);
  frame.bitstream = bitstream;
  frame.x_offset = 0;
  frame.y_offset = 0;
  frame.duration = std::clamp(params.WEBP_FrameDelay, 0, (1 << 24) - 1);
  frame.id = WEBP_CHUNK_ANMF;
  frame.dispose_method = WEBP_MUX_DISPOSE_BACKGROUND;
  frame.blend_method = WEBP_MUX_NO_BLEND;
  return frame;
}

bool WriteAssembled(TIEStream& stream, WebPMux* mux, TProgressRec& progress) {
  TAssembled assembled;
  if (WebPMuxAssemble(mux, &assembled.Data) != WEBP_MUX_OK) {
    progress.Fail("the WebP file could not be assembled");
    return false;
  }
  if (!stream.WriteAll(assembled.Data.bytes, static_cast<int64_t>(assembled.Data.size))) {
    progress.Fail("the WebP data could not be written");
    return false;
  }
  return true;
}

void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutChunk(std::vector<uint8_t>& out, const char* tag, const uint8_t* data, size_t size) {
  out.insert(out.end(), tag, tag + 4);
  PutLittleEndian(out, static_cast<uint32_t>(size), 4);
  out.insert(out.end(), data, data + size);
  if (size % 2 != 0) out.push_back(0);
}

// The image chunks (ALPH and VP8, or VP8L) of a one-image file as the encoder writes it:
// everything after the RIFF header and the VP8X chunk, if any.
std::span<const uint8_t> ImageChunks(const uint8_t* file, size_t size) {
  size_t at = 12;
  if (size >= at + 8 && std::memcmp(file + at, "VP8X", 4) == 0) at += 8 + 10;
  return at <= size ? std::span<const uint8_t>(file + at, size - at) : std::span<const uint8_t>();
}

// An animation of one frame, built by hand: the mux library turns a lone frame that covers
// the canvas back into a still image, which would lose the frame's delay before the next
// frame is added.
std::vector<uint8_t> OneFrameAnimation(const TWriter& encoded, const TIEBitmap& bitmap,
                                       const TIOParams& params, const std::vector<uint8_t>& exif) {
  const TIEICC& icc = params.InputICCProfile;
  const bool withIcc = !icc.IsEmpty() && icc.IsValid() && !icc.Applied;
  const uint32_t width = static_cast<uint32_t>(bitmap.Width());
  const uint32_t height = static_cast<uint32_t>(bitmap.Height());
  std::vector<uint8_t> body{'W', 'E', 'B', 'P'};
  uint8_t vp8x[10] = {};
  vp8x[0] = static_cast<uint8_t>(ANIMATION_FLAG | (UsedAlpha(bitmap) ? ALPHA_FLAG : 0) |
                                 (withIcc ? ICCP_FLAG : 0) | (!exif.empty() ? EXIF_FLAG : 0) |
                                 (!params.XMP_Info.empty() ? XMP_FLAG : 0));
  for (int i = 0; i < 3; ++i) {
    vp8x[4 + i] = static_cast<uint8_t>((width - 1) >> (8 * i));
    vp8x[7 + i] = static_cast<uint8_t>((height - 1) >> (8 * i));
  }
  PutChunk(body, "VP8X", vp8x, sizeof vp8x);
  if (withIcc) PutChunk(body, "ICCP", icc.Raw.data(), icc.Raw.size());
  std::vector<uint8_t> anim;
  PutLittleEndian(anim, 0xFFFFFFFF, 4);
  PutLittleEndian(anim, static_cast<uint32_t>(std::clamp(params.WEBP_LoopCount, 0, 65535)), 2);
  PutChunk(body, "ANIM", anim.data(), anim.size());
  const WebPMuxFrameInfo info = AnimationFrame({}, params);
  std::vector<uint8_t> frame;
  PutLittleEndian(frame, 0, 3);  // x / 2
  PutLittleEndian(frame, 0, 3);  // y / 2
  PutLittleEndian(frame, width - 1, 3);
  PutLittleEndian(frame, height - 1, 3);
  PutLittleEndian(frame, static_cast<uint32_t>(info.duration), 3);
  frame.push_back(0x02 | 0x01);  // no blending, disposal to the background
  const std::span<const uint8_t> image = ImageChunks(encoded.Memory.mem, encoded.Memory.size);
  frame.insert(frame.end(), image.begin(), image.end());
  PutChunk(body, "ANMF", frame.data(), frame.size());
  if (!exif.empty()) PutChunk(body, "EXIF", exif.data(), exif.size());
  if (!params.XMP_Info.empty())
    PutChunk(body, "XMP ", reinterpret_cast<const uint8_t*>(params.XMP_Info.data()),
             params.XMP_Info.size());
  std::vector<uint8_t> file{'R', 'I', 'F', 'F'};
  PutLittleEndian(file, static_cast<uint32_t>(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

int32_t FrameCount(WebPMux* mux) {
  int count = 0;
  if (WebPMuxNumChunks(mux, WEBP_CHUNK_ANMF, &count) != WEBP_MUX_OK) return 0;
  return count;
}

}  // namespace

void WriteWEBPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress) {
  TWriter encoded;
  if (!Encode(bitmap, params, encoded, progress)) return;
  const bool animation = params.ImageCount > 1;
  if (!animation && !HasMetadata(params)) {
    if (!stream.WriteAll(encoded.Memory.mem, static_cast<int64_t>(encoded.Memory.size)))
      progress.Fail("the WebP data could not be written");
    return;
  }
  if (animation) {
    const std::vector<uint8_t> file =
        OneFrameAnimation(encoded, bitmap, params, ExifChunk(bitmap, params));
    if (!stream.WriteAll(file.data(), static_cast<int64_t>(file.size())))
      progress.Fail("the WebP data could not be written");
    return;
  }
  TMux mux(WebPMuxNew());
  if (!mux) {
    progress.Fail("not enough memory to assemble the WebP file");
    return;
  }
  const WebPData bitstream{encoded.Memory.mem, encoded.Memory.size};
  const WebPMuxError error = WebPMuxSetImage(mux.get(), &bitstream, 1);
  std::vector<uint8_t> exif;
  if (error != WEBP_MUX_OK || !SetMetadata(mux.get(), bitmap, params, exif)) {
    progress.Fail("the WebP file could not be assembled");
    return;
  }
  WriteAssembled(stream, mux.get(), progress);
}

int32_t InsertToStreamWEBP(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                           TProgressRec& progress) {
  std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(stream.Size(), 0)));
  if (data.empty() || !stream.Seek(0) ||
      !stream.ReadExact(data.data(), static_cast<int64_t>(data.size()))) {
    progress.Fail("the WebP file to add a frame to cannot be read");
    return 0;
  }
  const WebPData existing{data.data(), data.size()};
  TMux mux(WebPMuxCreate(&existing, 1));
  uint32_t flags = 0;
  if (!mux || WebPMuxGetFeatures(mux.get(), &flags) != WEBP_MUX_OK) {
    progress.Fail("the file to add a frame to is not a readable WebP file");
    return 0;
  }
  int canvasWidth = 0, canvasHeight = 0;
  if (WebPMuxGetCanvasSize(mux.get(), &canvasWidth, &canvasHeight) != WEBP_MUX_OK) {
    progress.Fail("the file to add a frame to is not a readable WebP file");
    return 0;
  }
  if ((flags & ANIMATION_FLAG) == 0) {
    // A still image becomes the first frame, shown as long as the frame that follows it.
    WebPMuxFrameInfo still;
    if (WebPMuxGetFrame(mux.get(), 1, &still) != WEBP_MUX_OK) {
      progress.Fail("the file to add a frame to is not a readable WebP file");
      return 0;
    }
    const WebPMuxFrameInfo first = AnimationFrame(still.bitstream, params);
    WebPMuxAnimParams animation;
    animation.bgcolor = 0xFFFFFFFF;
    animation.loop_count = std::clamp(params.WEBP_LoopCount, 0, 65535);
    WebPMuxError error = WebPMuxDeleteFrame(mux.get(), 1);
    if (error == WEBP_MUX_OK) error = WebPMuxPushFrame(mux.get(), &first, 1);
    WebPDataClear(&still.bitstream);
    if (error == WEBP_MUX_OK) error = WebPMuxSetAnimationParams(mux.get(), &animation);
    if (error != WEBP_MUX_OK) {
      progress.Fail("the WebP file could not be made an animation");
      return 0;
    }
  }
  TWriter encoded;
  if (!Encode(bitmap, params, encoded, progress)) return 0;
  const WebPData bitstream{encoded.Memory.mem, encoded.Memory.size};
  const WebPMuxFrameInfo frame = AnimationFrame(bitstream, params);
  const int32_t width = std::max(canvasWidth, bitmap.Width());
  const int32_t height = std::max(canvasHeight, bitmap.Height());
  if (width > kMaxCanvasSide || height > kMaxCanvasSide ||
      WebPMuxPushFrame(mux.get(), &frame, 1) != WEBP_MUX_OK ||
      WebPMuxSetCanvasSize(mux.get(), width, height) != WEBP_MUX_OK) {
    progress.Fail("the frame could not be added to the WebP animation");
    return 0;
  }
  if (!stream.Seek(0) || !stream.Truncate(0)) {
    progress.Fail("the WebP file cannot be rewritten");
    return 0;
  }
  if (!WriteAssembled(stream, mux.get(), progress)) return 0;
  return FrameCount(mux.get());
}

}  // namespace quillmere
