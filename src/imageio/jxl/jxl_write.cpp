/*
 * Writes a bitmap as JPEG XL in one of two ways: by recompressing, without loss, the JPEG file
 * named in the params, or by encoding the bitmap's pixels. WriteJXLStream tries recompression
 * first, but only when that file can be read and still has the bitmap's width and height.
 * Recompress buffers its output in memory, and the caller also rewinds and truncates the stream to
 * where it started, so a failed attempt leaves nothing before the fallback to EncodePixels.
 * EncodePixels declares the image, colour space, optional alpha and Exif/XMP boxes before frame
 * settings and samples, then closes input and lets Drain copy the encoder's output into the
 * stream.
 */
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/jpeg_io.h"
#include "imageio/jxl/jxl_io.h"
#include "imaging/bitmap.h"

namespace quillmere {

namespace {

// Size of the buffer Drain hands the encoder on each call (1 MiB); each call's output is written
// before the next call.
constexpr size_t kOutputChunk = size_t(1) << 20;
// A JPEG to recompress is read whole; one larger than this is encoded from the pixels.
constexpr int64_t kMaxJpegBytes = int64_t(1) << 30;

// The size check keeps memcmp inside the vector; shorter data is never a match.
bool StartsWith(const std::vector<uint8_t>& data, const char* text, size_t length) {
  return data.size() >= length && std::memcmp(data.data(), text, length) == 0;
}

// The Exif box: 4 zero bytes (the TIFF header follows at once), then the TIFF structure.
std::vector<uint8_t> ExifBox(const TIEBitmap& bitmap, const TIOParams& params) {
  // The first APP1 marker with an Exif signature is passed on with the bitmap's size; the span
  // stays empty when there is none.
  std::span<const uint8_t> stored;
  for (const TIEMarker& m : params.JPEG_MarkerList.Items())
    if (m.Type == 0xE1 && StartsWith(m.Data, "Exif\0\0", 6)) {
      stored = m.Data;
      break;
    }
  const std::vector<uint8_t> block =
      SaveEXIFToStandardBuffer(params, bitmap.Width(), bitmap.Height(), stored);
  // The first 6 bytes (the signature in front of the TIFF data) are dropped, so a block of 6 bytes
  // or fewer has no TIFF data and yields no box.
  if (block.size() <= 6) return {};
  // For example, a 106-byte block gives a 104-byte box: 4 zero bytes, then the 100 bytes after the
  // signature.
  std::vector<uint8_t> box(4, 0);
  box.insert(box.end(), block.begin() + 6, block.end());
  return box;
}

// The encoder's output, chunk by chunk, into the stream.
bool Drain(JxlEncoder* enc, TIEStream& stream, TProgressRec& progress) {
  std::vector<uint8_t> chunk(kOutputChunk);
  for (;;) {
    uint8_t* next = chunk.data();
    size_t avail = chunk.size();
    // The encoder advances next and shrinks avail by what it wrote, so the output size is the
    // buffer size minus what is left.
    const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &avail);
    const auto produced = static_cast<int64_t>(chunk.size() - avail);
    // An error is checked before writing, so output from a failing call never reaches the stream.
    if (status == JXL_ENC_ERROR) {
      progress.Fail("The JPEG XL encoder failed");
      return false;
    }
    if (produced > 0 && !stream.WriteAll(chunk.data(), produced)) {
      progress.Fail("The JPEG XL data could not be written");
      return false;
    }
    // Any status other than success or error (more output pending) loops again with the full
    // buffer.
    if (status == JXL_ENC_SUCCESS) return true;
  }
}

// The JPEG's segments before its scan without the metadata markers (APP1 EXIF and XMP, APP13,
// comments); the coded data untouched. Empty when the structure cannot be followed.
std::vector<uint8_t> WithoutMetadataMarkers(const std::vector<uint8_t>& jpeg) {
  // Needs the start-of-image marker FF D8; it is copied first and parsing begins after it.
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {};
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  size_t at = 2;
  // Each segment is FF, a marker byte and a big-endian length, so at least 4 bytes must remain to
  // read one.
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return {};
    const uint8_t marker = jpeg[at + 1];
    // Only one byte is skipped, so the next FF is taken as the segment start.
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA) {  // the scan: everything from here is kept
      out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
      return out;
    }
    // The length counts its own two bytes but not the marker's: FF E0 00 10 gives 16, an 18-byte
    // segment.
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    // A length under 2 cannot cover itself, and a segment running past the end breaks the
    // structure; both give empty.
    if (length < 2 || at + 2 + length > jpeg.size()) return {};
    // APP1, APP13 and COM segments are dropped; APP0, APP2 and all table segments are kept.
    const bool metadata = marker == 0xE1 || marker == 0xED || marker == 0xFE;
    if (!metadata)
      out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    at += 2 + length;
  }
  // Running out of bytes before the scan marker also gives empty.
  return {};
}

// The JPEG file to recompress, when it still holds exactly `bitmap`'s size; empty otherwise.
std::vector<uint8_t> JpegToRecompress(const TIEBitmap& bitmap, const TIOParams& params) {
  TIEFileStream file(params.JXL_RecompressFrom, TIEFileMode::Read);
  // Missing, empty or larger-than-limit files give empty, which sends the caller to the pixel
  // path.
  if (!file.IsOpen() || file.Size() <= 0 || file.Size() > kMaxJpegBytes) return {};
  std::vector<uint8_t> jpeg(static_cast<size_t>(file.Size()));
  if (!file.ReadExact(jpeg.data(), file.Size())) return {};
  TIEMemoryStream header(jpeg);
  TIOParams found;
  // The header is read into a fresh TIOParams, leaving the caller's params untouched; only width
  // and height are compared with the bitmap.
  if (!ReadJpegHeader(header, found) || found.Width != bitmap.Width() ||
      found.Height != bitmap.Height())
    return {};
  // The load kept every marker of the JPEG in the list; an empty list with no metadata left
  // means it was all removed since.
  const bool metadataCleared = params.JPEG_MarkerList.Count() == 0 && !params.EXIF_HasEXIFData &&
                               params.XMP_Info.empty() && params.IPTC_Info.Count() == 0;
  return metadataCleared ? WithoutMetadataMarkers(jpeg) : jpeg;
}

// Recompresses the JPEG into the stream; false, with the stream as it was, when the
// encoder does not take it.
bool Recompress(const std::vector<uint8_t>& jpeg, const TIOParams& params, TIEStream& stream) {
  JxlEncoderPtr enc = JxlEncoderMake(nullptr);
  if (!enc) return false;
  // A runner that cannot be made is skipped and the encoder runs without one; only a runner the
  // encoder rejects fails.
  JxlThreadParallelRunnerPtr runner =
      JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
  if (runner && JxlEncoderSetParallelRunner(enc.get(), JxlThreadParallelRunner, runner.get()) !=
                    JXL_ENC_SUCCESS)
    return false;
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
  // The container and stored JPEG reconstruction data let the original JPEG be rebuilt from the
  // output. Effort is clamped to 1..9, so 0 becomes 1 and 12 becomes 9.
  if (JxlEncoderUseContainer(enc.get(), JXL_TRUE) != JXL_ENC_SUCCESS ||
      JxlEncoderStoreJPEGMetadata(enc.get(), JXL_TRUE) != JXL_ENC_SUCCESS ||
      JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT,
                                       std::clamp(params.JXL_Effort, 1, 9)) != JXL_ENC_SUCCESS ||
      JxlEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()) != JXL_ENC_SUCCESS)
    return false;
  // Input is closed before draining, as the JPEG is the only frame.
  JxlEncoderCloseInput(enc.get());
  // Into memory first: a JPEG the encoder gives up on halfway leaves nothing behind.
  TIEMemoryStream out;
  bool aborting = false;
  const TIEProgressEvent none;
  // Drain's failure messages go to this local record, not the caller's progress, because a failure
  // here is followed by the pixel path.
  TProgressRec scratch(none, nullptr, aborting);
  if (!Drain(enc.get(), out, scratch)) return false;
  // A write failure here returns false too; the caller then truncates whatever part reached the
  // stream.
  return stream.WriteAll(out.Data().data(), out.Size());
}

// The pixels as the encoder takes them: rows packed, colour in R, G, B order, native-endian
// 16-bit samples for the deep formats. Alpha travels separately.
bool PackPixels(TIEBitmap& bitmap, bool deep, uint32_t colours, std::vector<uint8_t>& pixels) {
  const size_t width = static_cast<size_t>(bitmap.Width());
  // For example, a 10-pixel-wide 48-bit row takes 10 × 3 × 2 = 60 bytes.
  const size_t rowBytes = width * colours * (deep ? 2 : 1);
  try {
    // A failed allocation returns false, which the caller reports as lack of memory.
    pixels.resize(rowBytes * static_cast<size_t>(bitmap.Height()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* in = bitmap.ScanLine(y);
    uint8_t* out = pixels.data() + size_t(y) * rowBytes;
    if (in == nullptr) return false;
    // Gray rows and both 16-bit formats are copied byte for byte; only 24-bit rows are reordered.
    if (deep || colours == 1) {
      std::memcpy(out, in, rowBytes);
    } else {
      for (size_t x = 0; x < width; ++x) {
        // The first and third bytes of each 24-bit pixel trade places; the middle byte stays.
        out[3 * x] = in[3 * x + 2];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x + 2] = in[3 * x];
      }
    }
  }
  return true;
}

bool PackAlpha(TIEBitmap& bitmap, std::vector<uint8_t>& alpha) {
  TIEBitmap* plane = bitmap.GetAlphaChannelOpt();
  // A plane of another size gives false, and the image is then written without alpha.
  if (plane == nullptr || plane->Width() != bitmap.Width() || plane->Height() != bitmap.Height())
    return false;
  const size_t width = static_cast<size_t>(bitmap.Width());
  // One byte per pixel: each row copies width bytes from the plane.
  alpha.resize(width * static_cast<size_t>(bitmap.Height()));
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* a = plane->ScanLine(y);
    if (a == nullptr) return false;
    std::memcpy(alpha.data() + size_t(y) * width, a, width);
  }
  return true;
}

void EncodePixels(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  const TIEPixelFormat pf = bitmap.PixelFormat();
  // Any other pixel format fails before an encoder is made.
  if (pf != ie8g && pf != ie16g && pf != ie24RGB && pf != ie48RGB) {
    progress.Fail("JPEG XL takes gray and RGB images only");
    return;
  }
  const bool deep = pf == ie16g || pf == ie48RGB;
  const uint32_t colours = pf == ie8g || pf == ie16g ? 1 : 3;
  std::vector<uint8_t> alpha;
  // An alpha plane that cannot be packed leads to no alpha channel rather than a failure.
  const bool hasAlpha = bitmap.GetAlphaChannelOpt() != nullptr && PackAlpha(bitmap, alpha);
  const int32_t quality = std::clamp(params.JXL_Quality, 1, 100);
  // Quality is clamped to 1..100, and 100 means lossless just as the flag does.
  const bool lossless = params.JXL_Lossless || quality >= 100;

  JxlEncoderPtr enc = JxlEncoderMake(nullptr);
  JxlThreadParallelRunnerPtr runner =
      JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
  if (!enc || (runner && JxlEncoderSetParallelRunner(enc.get(), JxlThreadParallelRunner,
                                                     runner.get()) != JXL_ENC_SUCCESS)) {
    progress.Fail("The JPEG XL encoder could not be created");
    return;
  }
  const auto failed = [&progress](const char* what) {
    progress.Fail(std::string("The JPEG XL encoder refused the ") + what);
  };

  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(bitmap.Width());
  info.ysize = static_cast<uint32_t>(bitmap.Height());
  info.bits_per_sample = deep ? 16 : 8;
  info.num_color_channels = colours;
  // Lossy frames are not held to the original profile, so the encoder may convert the colours
  // internally.
  info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
  // Values outside 1..8 keep the default orientation set by JxlEncoderInitBasicInfo.
  if (params.EXIF_Orientation >= 1 && params.EXIF_Orientation <= 8)
    info.orientation = static_cast<JxlOrientation>(params.EXIF_Orientation);
  if (hasAlpha) {
    info.alpha_bits = 8;
    info.num_extra_channels = 1;
  }
  const TIEICC& icc = params.InputICCProfile;
  // A profile already applied to the pixels is not embedded; the pixels are then declared sRGB.
  bool withIcc = icc.IsValid() && !icc.Applied;
  const std::vector<uint8_t> exif =
      params.EXIF_HasEXIFData ? ExifBox(bitmap, params) : std::vector<uint8_t>{};
  // Container and boxes are only turned on when there is metadata to store.
  const bool boxes = !exif.empty() || !params.XMP_Info.empty();
  if (boxes && (JxlEncoderUseContainer(enc.get(), JXL_TRUE) != JXL_ENC_SUCCESS ||
                JxlEncoderUseBoxes(enc.get()) != JXL_ENC_SUCCESS))
    return failed("metadata boxes");
  if (JxlEncoderSetBasicInfo(enc.get(), &info) != JXL_ENC_SUCCESS) return failed("image size");
  if (withIcc) {
    // A profile the encoder cannot take (one it cannot parse) leaves the pixels as sRGB.
    if (JxlEncoderSetICCProfile(enc.get(), icc.Raw.data(), icc.Raw.size()) != JXL_ENC_SUCCESS)
      withIcc = false;
  }
  if (!withIcc) {
    JxlColorEncoding srgb;
    // The second argument marks the encoding as gray for one-channel images.
    JxlColorEncodingSetToSRGB(&srgb, colours == 1 ? JXL_TRUE : JXL_FALSE);
    if (JxlEncoderSetColorEncoding(enc.get(), &srgb) != JXL_ENC_SUCCESS)
      return failed("colour encoding");
  }
  if (hasAlpha) {
    JxlExtraChannelInfo extra;
    JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &extra);
    extra.bits_per_sample = 8;
    // Index 0: alpha is the only extra channel declared.
    if (JxlEncoderSetExtraChannelInfo(enc.get(), 0, &extra) != JXL_ENC_SUCCESS)
      return failed("alpha channel");
  }
  if (!exif.empty() &&
      JxlEncoderAddBox(enc.get(), "Exif", exif.data(), exif.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
    return failed("EXIF box");
  if (!params.XMP_Info.empty() &&
      JxlEncoderAddBox(enc.get(), "xml ", reinterpret_cast<const uint8_t*>(params.XMP_Info.data()),
                       params.XMP_Info.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
    return failed("XMP box");
  // Closed after both boxes, as no more will be added.
  if (boxes) JxlEncoderCloseBoxes(enc.get());

  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
  if (JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT,
                                       std::clamp(params.JXL_Effort, 1, 9)) != JXL_ENC_SUCCESS)
    return failed("effort");
  if (lossless) {
    if (JxlEncoderSetFrameLossless(settings, JXL_TRUE) != JXL_ENC_SUCCESS)
      return failed("lossless mode");
  } else if (JxlEncoderSetFrameDistance(settings, JXLDistanceFromQuality(quality)) !=
             JXL_ENC_SUCCESS) {
    return failed("quality");
  }

  {
    std::vector<uint8_t> pixels;
    if (!PackPixels(bitmap, deep, colours, pixels)) {
      progress.Fail("Not enough memory to encode the image");
      return;
    }
    const JxlPixelFormat format{colours, deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN,
                                0};
    // The encoder copies the samples; the packed rows go before it starts.
    if (JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS)
      return failed("image");
  }
  if (hasAlpha) {
    const JxlPixelFormat format{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderSetExtraChannelBuffer(settings, &format, alpha.data(), alpha.size(), 0) !=
        JXL_ENC_SUCCESS)
      return failed("alpha channel");
    // The encoder keeps its own copy, so the alpha buffer is freed before the output is drained.
    std::vector<uint8_t>().swap(alpha);
  }
  JxlEncoderCloseInput(enc.get());
  // Drain reports its own failures; 100% is reported only when all output was written.
  if (Drain(enc.get(), stream, progress)) progress.Report(100);
}

}  // namespace

// Linear from quality 30 to 99 and steeper below: 90 gives 0.1 + 10 × 0.09 = 1.0, 30 gives 6.4, 29
// gives about 6.59 and 1 about 38.9.
float JXLDistanceFromQuality(int32_t quality) {
  if (quality >= 100) return 0.0f;
  if (quality >= 30) return 0.1f + static_cast<float>(100 - quality) * 0.09f;
  return 6.4f + std::pow(2.5f, static_cast<float>(30 - quality) / 5.0f) / 6.25f;
}

void WriteJXLStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
  if (!params.JXL_RecompressFrom.empty()) {
    const std::vector<uint8_t> jpeg = JpegToRecompress(bitmap, params);
    // A JPEG the encoder cannot take as it is (CMYK, say) is encoded from the pixels.
    if (!jpeg.empty()) {
      // The start is kept so that a recompression that fails partway can be cut back to it.
      const int64_t start = stream.Position();
      if (Recompress(jpeg, params, stream)) {
        progress.Report(100);
        return;
      }
      stream.Seek(start);
      stream.Truncate(start);
    }
  }
  EncodePixels(stream, bitmap, params, progress);
}

}  // namespace quillmere
