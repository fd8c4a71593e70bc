#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imageio/jpeg/exif.h"
#include "imageio/jxl/jxl_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

// A file larger than this is not taken into memory whole.
constexpr int64_t kMaxFileBytes = int64_t(1) << 32;
// JPEG XL compresses flat pictures very far, so the declared size may exceed the file's
// bytes by much; but a few bytes claiming a gigapixel are a hostile header. Up to this many
// pixels any file may declare; beyond, at most kMaxPixelsPerByte pixels per byte of file.
constexpr int64_t kFreePixels = int64_t(1) << 24;
constexpr int64_t kMaxPixelsPerByte = 1024;
// Brotli-compressed boxes could expand without bound; metadata is never this large.
constexpr size_t kMaxBoxBytes = size_t(1) << 24;

bool ReadWhole(TIEStream& stream, std::vector<uint8_t>& data, TProgressRec& progress) {
  const int64_t size = stream.Size() - stream.Position();
  if (size <= 0) {
    progress.Fail("The JPEG XL file is empty");
    return false;
  }
  if (size > kMaxFileBytes) {
    progress.Fail("The JPEG XL file is too large to be read");
    return false;
  }
  try {
    data.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    progress.Fail("Not enough memory to read the JPEG XL file");
    return false;
  }
  if (!stream.ReadExact(data.data(), size)) {
    progress.Fail("The JPEG XL file could not be read");
    return false;
  }
  return true;
}

// libjxl 0.7 has no memory limit of its own, and its JxlMemoryManager serves only the
// decoder object (a decode of a 24-megapixel image passes one allocation of a few kilobytes
// through it and the rest, hundreds of megabytes, past it), so a cap there would bound
// nothing. The decoder's memory follows the declared image: its size and its channels, every
// one a full plane. Both are checked at the basic info, before the decoder allocates for
// pixels; the channels against a budget of samples of the largest frame allowed with four
// channels (MaxFramePixels x 4), so that any RGBA image the limit allows decodes.
constexpr int64_t kSamplesPerAllowedPixel = 4;

std::string Plausibility(const JxlBasicInfo& info, int64_t fileBytes) {
  const int64_t width = info.xsize, height = info.ysize;
  if (!IEFrameSizeAllowed(width, height)) return IEFrameTooLargeMessage(width, height);
  if (width * height > std::max(kFreePixels, fileBytes * kMaxPixelsPerByte))
    return "The image is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than its " + std::to_string(fileBytes) + " bytes of data can hold";
  const int64_t channels = int64_t{info.num_color_channels} + info.num_extra_channels;
  if (width * height * channels > IEGlobalSettings().MaxFramePixels * kSamplesPerAllowedPixel)
    return "The image is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels with " + std::to_string(channels) +
           " channels, more samples than the frame limit allows";
  return {};
}

bool IsBox(const JxlBoxType type, const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

// The Exif box: a 4-byte offset to the TIFF header, then the TIFF structure.
void TakeExif(const std::vector<uint8_t>& box, TIOParams& params) {
  if (box.size() < 4) return;
  const uint32_t offset =
      uint32_t(box[0]) << 24 | uint32_t(box[1]) << 16 | uint32_t(box[2]) << 8 | uint32_t(box[3]);
  if (offset > box.size() - 4) return;
  const size_t at = 4 + offset;
  LoadEXIFFromStandardBuffer(box.data() + at, box.size() - at, params, false);
}

// Whether a decoded colour encoding is the default one (sRGB, or gray with the sRGB curve),
// which needs no profile of its own.
bool IsPlainSRGB(const JxlColorEncoding& c) {
  if (c.transfer_function != JXL_TRANSFER_FUNCTION_SRGB || c.white_point != JXL_WHITE_POINT_D65)
    return false;
  if (c.color_space == JXL_COLOR_SPACE_GRAY) return true;
  return c.color_space == JXL_COLOR_SPACE_RGB && c.primaries == JXL_PRIMARIES_SRGB;
}

void TakeColourProfile(JxlDecoder* dec, TIOParams& params) {
  JxlColorEncoding encoding{};
  if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
          JXL_DEC_SUCCESS &&
      IsPlainSRGB(encoding))
    return;
  size_t size = 0;
  if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
          JXL_DEC_SUCCESS ||
      size == 0 || size > kMaxBoxBytes)
    return;
  std::vector<uint8_t> icc(size);
  if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(),
                                     icc.size()) == JXL_DEC_SUCCESS) {
    params.InputICCProfile.Raw = std::move(icc);
    params.InputICCProfile.Applied = false;
  }
}

// Collects the Exif and "xml " boxes as the decoder hands them out.
class TBoxReader {
 public:
  TBoxReader(JxlDecoder* dec, TIOParams& params) : fDec(dec), fParams(params) {}

  // At a JXL_DEC_BOX event: ends the box before and starts taking this one if wanted.
  void Begin() {
    Finish();
    JxlBoxType type;
    if (JxlDecoderGetBoxType(fDec, type, JXL_TRUE) != JXL_DEC_SUCCESS) return;
    if (IsBox(type, "Exif"))
      fKind = 'E';
    else if (IsBox(type, "xml "))
      fKind = 'X';
    else
      return;
    fData.assign(65536, 0);
    fUsed = 0;
    if (JxlDecoderSetBoxBuffer(fDec, fData.data(), fData.size()) != JXL_DEC_SUCCESS) fKind = 0;
  }

  // At JXL_DEC_BOX_NEED_MORE_OUTPUT: a larger buffer, up to the limit.
  bool Grow() {
    const size_t left = JxlDecoderReleaseBoxBuffer(fDec);
    fUsed = fData.size() - left;
    if (fData.size() >= kMaxBoxBytes) {
      fKind = 0;
      fData.clear();
      fOversized = true;
      return false;
    }
    fData.resize(std::min(kMaxBoxBytes, fData.size() * 2));
    return JxlDecoderSetBoxBuffer(fDec, fData.data() + fUsed, fData.size() - fUsed) ==
           JXL_DEC_SUCCESS;
  }

  // After the last event (or at the next box).
  void Finish() {
    if (fKind == 0) return;
    const size_t left = JxlDecoderReleaseBoxBuffer(fDec);
    fData.resize(fData.size() - left);
    if (fKind == 'E') {
      TakeExif(fData, fParams);
    } else if (fParams.XMP_Info.empty()) {
      fParams.XMP_Info.assign(fData.begin(), fData.end());
    }
    fKind = 0;
    fData.clear();
  }

  bool Oversized() const { return fOversized; }

 private:
  JxlDecoder* fDec;
  TIOParams& fParams;
  char fKind = 0;
  std::vector<uint8_t> fData;
  size_t fUsed = 0;
  bool fOversized = false;
};

void SetHeaderParams(const JxlBasicInfo& info, int32_t frames, TIOParams& params) {
  const bool turned = info.orientation > JXL_ORIENT_ROTATE_180;
  const auto width = static_cast<int32_t>(turned ? info.ysize : info.xsize);
  const auto height = static_cast<int32_t>(turned ? info.xsize : info.ysize);
  params.SetWidth(width);
  params.SetHeight(height);
  params.OriginalWidth = width;
  params.OriginalHeight = height;
  const bool deep = info.bits_per_sample > 8;
  params.BitsPerSample = deep ? 16 : 8;
  params.SamplesPerPixel =
      static_cast<int32_t>(info.num_color_channels) + (info.alpha_bits > 0 ? 1 : 0);
  params.SetImageCount(std::max(1, frames));
  const bool gray = info.num_color_channels == 1;
  params.HeaderPixelFormat = gray ? (deep ? ie16g : ie8g) : (deep ? ie48RGB : ie24RGB);
  // The format has no resolution of its own; the EXIF block may give one.
  const TIEGlobalSettings& g = IEGlobalSettings();
  const auto dpi = [](double exif, int32_t fallback) {
    return exif >= 1 && exif < 100000 ? static_cast<int32_t>(std::nearbyint(exif)) : fallback;
  };
  params.DpiX = dpi(params.EXIF_XResolution, g.DefaultDpiX);
  params.DpiY = dpi(params.EXIF_YResolution, g.DefaultDpiY);
}

std::string DecoderFailure(JxlDecoderStatus status) {
  if (status == JXL_DEC_NEED_MORE_INPUT) return "The JPEG XL file is truncated";
  return "The JPEG XL data is damaged or not supported";
}

// Copies the decoded, interleaved samples into the bitmap (8-bit colour as BGR) and the
// alpha samples into its alpha plane.
void StoreRows(const std::vector<uint8_t>& pixels, const JxlPixelFormat& format, bool deep,
               TIEBitmap& bitmap) {
  const int32_t width = bitmap.Width();
  const uint32_t channels = format.num_channels;
  const bool alpha = channels == 2 || channels == 4;
  const uint32_t colours = alpha ? channels - 1 : channels;
  const size_t sampleBytes = deep ? 2 : 1;
  const size_t rowBytes = size_t(width) * channels * sampleBytes;
  TIEBitmap* plane = alpha ? bitmap.GetAlphaChannel() : nullptr;
  if (plane) plane->SetFull(false);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* in = pixels.data() + size_t(y) * rowBytes;
    uint8_t* out = bitmap.ScanLine(y);
    if (out == nullptr) continue;
    if (deep) {
      const auto* s = reinterpret_cast<const uint16_t*>(in);
      auto* d = reinterpret_cast<uint16_t*>(out);
      for (int32_t x = 0; x < width; ++x)
        for (uint32_t c = 0; c < colours; ++c)
          d[size_t(x) * colours + c] = s[size_t(x) * channels + c];
    } else if (colours == 3) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = in + size_t(x) * channels;
        out[3 * x] = p[2];
        out[3 * x + 1] = p[1];
        out[3 * x + 2] = p[0];
      }
    } else {
      for (int32_t x = 0; x < width; ++x) out[x] = in[size_t(x) * channels];
    }
    if (plane) {
      uint8_t* a = plane->ScanLine(y);
      if (a == nullptr) continue;
      for (int32_t x = 0; x < width; ++x) {
        const size_t at = size_t(x) * channels + colours;
        a[x] = deep ? static_cast<uint8_t>(reinterpret_cast<const uint16_t*>(in)[at] >> 8) : in[at];
      }
    }
  }
}

// What one pass through the file asks for.
enum class TRead { Header, Count, Image };

struct TResult {
  JxlBasicInfo Info{};
  bool HaveInfo = false;
  int32_t Frames = 0;
};

bool Decode(const std::vector<uint8_t>& data, TRead what, TIEBitmap* bitmap, TIOParams& params,
            TProgressRec& progress, TResult& result) {
  JxlDecoderPtr dec = JxlDecoderMake(nullptr);
  if (!dec) {
    progress.Fail("The JPEG XL decoder could not be created");
    return false;
  }
  JxlThreadParallelRunnerPtr runner;
  int events = JXL_DEC_BASIC_INFO;
  const bool metadata = what != TRead::Count && params.GetMetaData;
  if (what != TRead::Count) events |= JXL_DEC_COLOR_ENCODING;
  if (metadata) events |= JXL_DEC_BOX;
  if (what == TRead::Count) events |= JXL_DEC_FRAME;
  if (what == TRead::Image) {
    events |= JXL_DEC_FULL_IMAGE;
    runner = JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    if (runner && JxlDecoderSetParallelRunner(dec.get(), JxlThreadParallelRunner, runner.get()) !=
                      JXL_DEC_SUCCESS) {
      progress.Fail("The JPEG XL decoder could not be set up");
      return false;
    }
  }
  if (JxlDecoderSubscribeEvents(dec.get(), events) != JXL_DEC_SUCCESS ||
      (metadata && JxlDecoderSetDecompressBoxes(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS) ||
      JxlDecoderSetInput(dec.get(), data.data(), data.size()) != JXL_DEC_SUCCESS) {
    progress.Fail("The JPEG XL decoder could not be set up");
    return false;
  }
  JxlDecoderCloseInput(dec.get());

  TBoxReader boxes(dec.get(), params);
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  std::vector<uint8_t> pixels;
  bool deep = false;
  bool imageDone = false;
  bool colourRead = false;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    switch (status) {
      case JXL_DEC_BASIC_INFO: {
        if (JxlDecoderGetBasicInfo(dec.get(), &result.Info) != JXL_DEC_SUCCESS) {
          progress.Fail(DecoderFailure(JXL_DEC_ERROR));
          return false;
        }
        result.HaveInfo = true;
        const std::string refusal = Plausibility(result.Info, static_cast<int64_t>(data.size()));
        if (!refusal.empty()) {
          progress.Fail(refusal);
          return false;
        }
        if (what == TRead::Image && params.ImageIndex > 0) {
          if (!result.Info.have_animation) {
            progress.Fail("The JPEG XL file has no frame " + std::to_string(params.ImageIndex + 1));
            return false;
          }
          JxlDecoderSkipFrames(dec.get(), static_cast<size_t>(params.ImageIndex));
        }
        break;
      }
      case JXL_DEC_COLOR_ENCODING:
        TakeColourProfile(dec.get(), params);
        colourRead = true;
        // The encoder puts metadata boxes after the start of the codestream too; without
        // them the header is complete.
        if (what == TRead::Header && !metadata) return true;
        break;
      case JXL_DEC_FRAME:
        ++result.Frames;
        break;
      case JXL_DEC_BOX:
        boxes.Begin();
        break;
      case JXL_DEC_BOX_NEED_MORE_OUTPUT:
        if (!boxes.Grow()) progress.Warn("A JPEG XL metadata box too large to read was left out");
        break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        const JxlBasicInfo& info = result.Info;
        deep = info.bits_per_sample > 8;
        format.num_channels = info.num_color_channels + (info.alpha_bits > 0 ? 1 : 0);
        format.data_type = deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
        size_t bytes = 0;
        if (JxlDecoderImageOutBufferSize(dec.get(), &format, &bytes) != JXL_DEC_SUCCESS) {
          progress.Fail(DecoderFailure(JXL_DEC_ERROR));
          return false;
        }
        try {
          pixels.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
          progress.Fail("Not enough memory for an image of " + std::to_string(info.xsize) + " x " +
                        std::to_string(info.ysize) + " pixels");
          return false;
        }
        if (JxlDecoderSetImageOutBuffer(dec.get(), &format, pixels.data(), pixels.size()) !=
            JXL_DEC_SUCCESS) {
          progress.Fail(DecoderFailure(JXL_DEC_ERROR));
          return false;
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        imageDone = true;
        // Frames after the one wanted are not decoded; the boxes before the codestream
        // have been read.
        if (result.Info.have_animation) {
          boxes.Finish();
          goto decoded;
        }
        break;
      case JXL_DEC_SUCCESS:
        boxes.Finish();
        goto decoded;
      default:
        progress.Fail(DecoderFailure(status));
        return false;
    }
  }
decoded:
  if (what == TRead::Count) return true;
  if (what == TRead::Header) {
    if (colourRead) return true;
    progress.Fail(DecoderFailure(JXL_DEC_ERROR));
    return false;
  }
  if (!imageDone) {
    progress.Fail("The JPEG XL file has no frame " + std::to_string(params.ImageIndex + 1));
    return false;
  }
  const JxlBasicInfo& info = result.Info;
  const bool turned = info.orientation > JXL_ORIENT_ROTATE_180;
  const auto width = static_cast<int32_t>(turned ? info.ysize : info.xsize);
  const auto height = static_cast<int32_t>(turned ? info.xsize : info.ysize);
  const bool gray = info.num_color_channels == 1;
  const TIEPixelFormat pf = gray ? (deep ? ie16g : ie8g) : (deep ? ie48RGB : ie24RGB);
  if (!bitmap->Allocate(width, height, pf)) {
    progress.Fail("Not enough memory for an image of " + std::to_string(width) + " x " +
                  std::to_string(height) + " pixels");
    return false;
  }
  bitmap->RemoveAlphaChannel();
  StoreRows(pixels, format, deep, *bitmap);
  return true;
}

}  // namespace

void ReadJXLStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
  params.ResetInfo();
  std::vector<uint8_t> data;
  if (!ReadWhole(stream, data, progress)) return;
  TResult result;
  if (!Decode(data, TRead::Image, &bitmap, params, progress, result)) {
    if (result.HaveInfo) SetHeaderParams(result.Info, 1, params);
    return;
  }
  int32_t frames = 1;
  if (result.Info.have_animation) {
    TResult counted;
    TIOParams scratch;
    if (Decode(data, TRead::Count, nullptr, scratch, progress, counted)) frames = counted.Frames;
  }
  SetHeaderParams(result.Info, frames, params);
  // The pixels are upright now; a later writer must not turn them again.
  if (params.EXIF_Orientation > 1) params.EXIF_Orientation = 1;
  progress.Report(100);
}

bool ReadJXLHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  std::vector<uint8_t> data;
  if (!ReadWhole(stream, data, progress)) return false;
  TResult result;
  if (!Decode(data, TRead::Header, nullptr, params, progress, result)) return false;
  int32_t frames = 1;
  if (result.Info.have_animation) {
    TResult counted;
    TIOParams scratch;
    if (Decode(data, TRead::Count, nullptr, scratch, progress, counted)) frames = counted.Frames;
  }
  SetHeaderParams(result.Info, frames, params);
  return true;
}

int32_t JXLEnumImages(TIEStream& stream) {
  std::vector<uint8_t> data;
  bool aborting = false;
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, aborting);
  if (!ReadWhole(stream, data, progress)) return 0;
  TResult result;
  TIOParams scratch;
  if (!Decode(data, TRead::Count, nullptr, scratch, progress, result)) return 0;
  return std::max(1, result.Frames);
}

}  // namespace quillmere
