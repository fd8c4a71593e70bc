#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "imageio/jpeg/jpeg_io.h"
#include "imageio/jpeg/orientation.h"
#include "imageio/raw/raw_io.h"
#include "imageio/raw/raw_stream.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

using raw_detail::TRawStream;

namespace {

// The most LibRaw may allocate for one file: what a 100-megapixel back needs, and no more.
constexpr unsigned kMaxRawMemoryMB = 2048;
// Raw data is stored at 8 to 16 bits a photosite, compressed at most about ten to one (lossy
// DNG); a sensor that the file's bytes could not describe even so is a damaged header.
constexpr int64_t kMaxPhotositesPerByte = 64;
constexpr int64_t kFreePhotosites = int64_t(1) << 20;
// The largest finished image LibRaw can write out: it addresses its rows with int offsets.
constexpr int64_t kMaxOutputBytes = std::numeric_limits<int>::max();
// The preview beside the file list needs no more than this.
constexpr int32_t kPreviewSide = 1024;

struct TRawDeleter {
  void operator()(LibRaw* raw) const { delete raw; }
};
using TRawPtr = std::unique_ptr<LibRaw, TRawDeleter>;

struct TMemImageDeleter {
  void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

std::string LibRawMessage(int code) {
  switch (code) {
    case LIBRAW_FILE_UNSUPPORTED:
      return "The camera raw file is not supported: unknown camera or not a raw file";
    case LIBRAW_UNSUFFICIENT_MEMORY:
    case LIBRAW_MEMPOOL_OVERFLOW:
      return "Not enough memory to decode the camera raw file";
    case LIBRAW_DATA_ERROR:
    case LIBRAW_IO_ERROR:
      return "The camera raw data is damaged or truncated";
    case LIBRAW_CANCELLED_BY_CALLBACK:
      return "Decoding the camera raw file was stopped";
    case LIBRAW_TOO_BIG:
      return "The camera raw image is too large to decode";
    default:
      return std::string("The camera raw file could not be decoded: ") + libraw_strerror(code);
  }
}

// dcraw's flip codes to EXIF orientations.
int32_t OrientationOfFlip(int flip) {
  switch (flip) {
    case 3:
      return 3;
    case 5:
      return 8;
    case 6:
      return 6;
    default:
      return 1;
  }
}

int ProgressCallback(void* data, enum LibRaw_progress stage, int, int) {
  auto* progress = static_cast<TProgressRec*>(data);
  // Stages are single bits in processing order; their position is a fair percentage.
  int bit = 0;
  for (unsigned s = static_cast<unsigned>(stage); s > 1; s >>= 1) ++bit;
  progress->Report(std::min(99, bit * 100 / 20));
  return progress->Aborting ? 1 : 0;
}

// Opens the file with the load options of `params`; false with the reason given. Before a
// decode, a sensor that the file could not hold is refused too.
bool Open(LibRaw& raw, TRawStream& stream, const TIOParams& params, bool decode,
          TProgressRec& progress) {
  libraw_output_params_t& o = raw.imgdata.params;
  o.max_raw_memory_mb = kMaxRawMemoryMB;
  o.use_camera_wb = params.RAW_UseCameraWB ? 1 : 0;
  o.use_auto_wb = params.RAW_UseAutoWB ? 1 : 0;
  o.half_size = params.RAW_HalfSize ? 1 : 0;
  o.user_qual = params.RAW_QuickInterpolate ? 0 : 3;  // bilinear, else AHD
  o.output_bps = 16;
  o.output_color = 1;  // sRGB
  if (stream.size() <= 0) {
    progress.Fail("The camera raw file is empty");
    return false;
  }
  const int code = raw.open_datastream(&stream);
  if (code != LIBRAW_SUCCESS) {
    progress.Fail(LibRawMessage(code));
    return false;
  }
  const libraw_image_sizes_t& s = raw.imgdata.sizes;
  const int64_t sites = int64_t(s.raw_width) * s.raw_height;
  if (s.width == 0 || s.height == 0 || sites <= 0) {
    progress.Fail(LibRawMessage(LIBRAW_FILE_UNSUPPORTED));
    return false;
  }
  if (!IEFrameSizeAllowed(s.width, s.height)) {
    progress.Fail(IEFrameTooLargeMessage(s.width, s.height));
    return false;
  }
  const int64_t bytes = stream.size();
  if (decode && sites > std::max(kFreePhotosites, bytes * kMaxPhotositesPerByte)) {
    progress.Fail("The sensor is " + std::to_string(s.raw_width) + " x " +
                  std::to_string(s.raw_height) + " photosites, more than the file's " +
                  std::to_string(bytes) + " bytes can hold");
    return false;
  }
  return true;
}

// LibRaw's own handler prints to the standard error. A damaged spot becomes this file's
// warning (the decode goes on); the end of the data fails the load with its own reason.
struct TDataErrors {
  explicit TDataErrors(TProgressRec& progress) : Progress(progress) {}
  TProgressRec& Progress;
  std::mutex Lock;  // loaders may decode strips on several threads
  bool Warned = false;
};

void DataErrorCallback(void* data, const char*, const int offset) {
  auto* errors = static_cast<TDataErrors*>(data);
  if (offset < 0) return;
  const std::lock_guard<std::mutex> hold(errors->Lock);
  if (errors->Warned) return;
  errors->Warned = true;
  errors->Progress.Warn("The camera raw data is damaged near byte " + std::to_string(offset));
}

std::string Text(const char* text, size_t capacity) {
  return std::string(text, std::find(text, text + capacity, '\0'));
}

template <size_t N>
std::string Text(const char (&text)[N]) {
  return Text(text, N);
}

// The EXIF values LibRaw has read, in the EXIF fields; the pixels will be upright.
void TakeExif(const LibRaw& raw, TIOParams& params) {
  const libraw_data_t& d = raw.imgdata;
  params.EXIF_HasEXIFData = true;
  params.EXIF_Make = Text(d.idata.make);
  params.EXIF_Model = Text(d.idata.model);
  params.EXIF_Software = Text(d.idata.software);
  params.EXIF_ImageDescription = Text(d.other.desc);
  params.EXIF_Artist = Text(d.other.artist);
  params.EXIF_Orientation = 1;
  if (d.other.iso_speed > 0)
    params.EXIF_ISOSpeedRatings[0] = static_cast<int32_t>(std::lround(d.other.iso_speed));
  if (d.other.shutter > 0) params.EXIF_ExposureTime = d.other.shutter;
  if (d.other.aperture > 0) params.EXIF_FNumber = d.other.aperture;
  if (d.other.focal_len > 0) params.EXIF_FocalLength = d.other.focal_len;
  if (d.lens.FocalLengthIn35mmFormat > 0)
    params.EXIF_FocalLengthIn35mmFilm = d.lens.FocalLengthIn35mmFormat;
  params.EXIF_LensMake = Text(d.lens.LensMake);
  params.EXIF_LensModel = Text(d.lens.Lens);
  params.EXIF_LensSerialNumber = Text(d.lens.LensSerial);
  params.EXIF_BodySerialNumber = Text(d.shootinginfo.BodySerial);
  if (d.other.timestamp > 0) {
    // LibRaw made the time stamp from the camera's local time; this undoes that.
    std::tm t{};
    const time_t stamp = d.other.timestamp;
    if (localtime_r(&stamp, &t) != nullptr) {
      char text[80];
      std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", t.tm_year + 1900,
                    t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
      params.EXIF_DateTimeOriginal = text;
      params.EXIF_DateTime = text;
    }
  }
  const libraw_gps_info_t& g = d.other.parsed_gps;
  if (g.gpsparsed) {
    params.EXIF_GPSVersionID = "2.2.0.0";
    if (g.latref) params.EXIF_GPSLatitudeRef = std::string(1, g.latref);
    params.EXIF_GPSLatitudeDegrees = g.latitude[0];
    params.EXIF_GPSLatitudeMinutes = g.latitude[1];
    params.EXIF_GPSLatitudeSeconds = g.latitude[2];
    if (g.longref) params.EXIF_GPSLongitudeRef = std::string(1, g.longref);
    params.EXIF_GPSLongitudeDegrees = g.longitude[0];
    params.EXIF_GPSLongitudeMinutes = g.longitude[1];
    params.EXIF_GPSLongitudeSeconds = g.longitude[2];
    params.EXIF_GPSAltitudeRef = g.altref;
    params.EXIF_GPSAltitude = g.altitude;
  }
}

void SetSizeParams(int32_t width, int32_t height, int32_t bits, TIOParams& params) {
  params.SetWidth(width);
  params.SetHeight(height);
  params.OriginalWidth = width;
  params.OriginalHeight = height;
  params.BitsPerSample = bits;
  params.SamplesPerPixel = 3;
  params.SetImageCount(1);
  params.HeaderPixelFormat = bits == 16 ? ie48RGB : ie24RGB;
  const TIEGlobalSettings& g = IEGlobalSettings();
  params.DpiX = g.DefaultDpiX;
  params.DpiY = g.DefaultDpiY;
}

// The embedded preview decoded into `bitmap`, upright; false when the file has none that
// can be decoded, or none of at least `minWidth` x `minHeight`. `box` > 0 asks for a reduced
// decode that still covers box x box.
bool LoadEmbedded(LibRaw& raw, TIEBitmap& bitmap, int32_t minWidth, int32_t minHeight,
                  int32_t box) {
  if (raw.unpack_thumb() != LIBRAW_SUCCESS) return false;
  const libraw_thumbnail_t& t = raw.imgdata.thumbnail;
  if (t.thumb == nullptr || t.tlength == 0) return false;
  if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
    TIEMemoryStream stream(std::vector<uint8_t>(t.thumb, t.thumb + t.tlength));
    TIOParams scratch;
    if (!ReadJpegHeader(stream, scratch) || scratch.Width < minWidth || scratch.Height < minHeight)
      return false;
    stream.Seek(0);
    bool aborting = false;
    const TIEProgressEvent none;
    TProgressRec progress(none, nullptr, aborting);
    if (box > 0) {
      scratch.LoadToWidth = box;
      scratch.LoadToHeight = box;
    }
    ReadJpegStream(stream, bitmap, scratch, progress, box > 0);
    if (aborting || bitmap.IsEmpty()) return false;
    if (bitmap.PixelFormat() != ie24RGB) bitmap.ConvertToPixelFormat(ie24RGB);
  } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.tcolors == 3) {
    const int32_t width = t.twidth, height = t.theight;
    if (width < minWidth || height < minHeight ||
        int64_t(width) * height * 3 > static_cast<int64_t>(t.tlength) ||
        !bitmap.Allocate(width, height, ie24RGB))
      return false;
    for (int32_t y = 0; y < height; ++y) {
      const auto* in = reinterpret_cast<const uint8_t*>(t.thumb) + size_t(y) * width * 3;
      uint8_t* out = bitmap.ScanLine(y);
      for (int32_t x = 0; out != nullptr && x < width; ++x) {
        out[3 * x] = in[3 * x + 2];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x + 2] = in[3 * x];
      }
    }
  } else {
    return false;
  }
  IEAdjustEXIFOrientation(bitmap, OrientationOfFlip(raw.imgdata.sizes.flip));
  return true;
}

// LibRaw's own image, as its finished output in memory (LibRaw turns and curves it there),
// copied into the bitmap; for bitmaps that are not one block of memory.
bool CopyThroughMemImage(LibRaw& raw, TIEBitmap& bitmap, TProgressRec& progress) {
  int code = LIBRAW_SUCCESS;
  std::unique_ptr<libraw_processed_image_t, TMemImageDeleter> image(
      raw.dcraw_make_mem_image(&code));
  if (!image || code != LIBRAW_SUCCESS) {
    progress.Fail(LibRawMessage(code == LIBRAW_SUCCESS ? LIBRAW_UNSUFFICIENT_MEMORY : code));
    return false;
  }
  const libraw_processed_image_t& m = *image;
  if (m.width != bitmap.Width() || m.height != bitmap.Height() ||
      int64_t(m.width) * m.height * 6 > static_cast<int64_t>(m.data_size)) {
    progress.Fail(LibRawMessage(LIBRAW_DATA_ERROR));
    return false;
  }
  const size_t rowBytes = size_t(m.width) * 6;
  for (int32_t y = 0; y < m.height; ++y)
    if (uint8_t* out = bitmap.ScanLine(y))
      std::memcpy(out, m.data + size_t(y) * rowBytes, rowBytes);
  return true;
}

bool Demosaic(LibRaw& raw, TIEBitmap& bitmap, TProgressRec& progress) {
  int code = raw.unpack();
  if (code == LIBRAW_SUCCESS && progress.Aborting) code = LIBRAW_CANCELLED_BY_CALLBACK;
  if (code == LIBRAW_SUCCESS) code = raw.dcraw_process();
  if (code != LIBRAW_SUCCESS) {
    progress.Fail(LibRawMessage(code));
    return false;
  }
  int width = 0, height = 0, colors = 0, bits = 0;
  raw.get_mem_image_format(&width, &height, &colors, &bits);
  if (colors != 3 || bits != 16 || width <= 0 || height <= 0) {
    progress.Fail(LibRawMessage(LIBRAW_DATA_ERROR));
    return false;
  }
  // LibRaw addresses the rows it writes out with int arithmetic, whichever way it writes
  // them; an image beyond that range would be written outside its buffer.
  if (int64_t(width) * 6 * height > kMaxOutputBytes) {
    progress.Fail("The camera raw image of " + std::to_string(width) + " x " +
                  std::to_string(height) +
                  " pixels is too large to decode at full size; half-size decoding reads it");
    return false;
  }
  if (!bitmap.Allocate(width, height, ie48RGB)) {
    progress.Fail("Not enough memory for an image of " + std::to_string(width) + " x " +
                  std::to_string(height) + " pixels");
    return false;
  }
  bitmap.RemoveAlphaChannel();
  // A bitmap in memory has its rows at one distance from each other: LibRaw writes the
  // finished pixels (turned, through its output curve) straight into them.
  uint8_t* const top = bitmap.ScanLine(0);
  const int64_t stride = height > 1 ? bitmap.ScanLine(1) - top : bitmap.RowLen();
  const bool contiguous = bitmap.Location() == ieMemory && top != nullptr &&
                          std::abs(stride) * height <= kMaxOutputBytes &&
                          bitmap.ScanLine(height - 1) == top + stride * (height - 1);
  if (contiguous) {
    code = raw.copy_mem_image(top, static_cast<int>(stride), 0);
    if (code != LIBRAW_SUCCESS) {
      bitmap.FreeImage();
      progress.Fail(LibRawMessage(code));
      return false;
    }
  } else if (!CopyThroughMemImage(raw, bitmap, progress)) {
    bitmap.FreeImage();
    return false;
  }
  // LibRaw's buffers are not needed any more.
  raw.recycle();
  return true;
}

}  // namespace

void ReadRAWStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
  params.ResetInfo();
  TRawStream source(stream);
  TDataErrors errors(progress);
  TRawPtr raw(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
  if (!raw) {
    progress.Fail("Not enough memory to decode the camera raw file");
    return;
  }
  raw->set_dataerror_handler(DataErrorCallback, &errors);
  raw->set_progress_handler(ProgressCallback, &progress);
  if (!Open(*raw, source, params, true, progress)) return;
  if (params.GetMetaData) TakeExif(*raw, params);
  if (params.RAW_UseEmbeddedPreview &&
      LoadEmbedded(*raw, bitmap, params.RAW_EmbeddedMinWidth, params.RAW_EmbeddedMinHeight, 0)) {
    SetSizeParams(bitmap.Width(), bitmap.Height(), 8, params);
    progress.Report(100);
    return;
  }
  if (!Demosaic(*raw, bitmap, progress)) return;
  SetSizeParams(bitmap.Width(), bitmap.Height(), 16, params);
  progress.Report(100);
}

bool ReadRAWHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  TRawStream source(stream);
  TDataErrors errors(progress);
  TRawPtr raw(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
  if (!raw) {
    progress.Fail("Not enough memory to decode the camera raw file");
    return false;
  }
  raw->set_dataerror_handler(DataErrorCallback, &errors);
  if (!Open(*raw, source, params, false, progress)) return false;
  if (params.GetMetaData) TakeExif(*raw, params);
  if (params.JPEG_GetExifThumbnail) {
    // The camera's own preview is far cheaper to show than the raw data.
    TIEBitmap& thumbnail = params.EXIF_Bitmap.Ensure();
    if (!LoadEmbedded(*raw, thumbnail, 0, 0, kPreviewSide)) params.EXIF_Bitmap.Reset();
  }
  // The size a load gives: half the sensor with RAW_HalfSize, sides exchanged by a quarter
  // turn.
  raw->adjust_sizes_info_only();
  const libraw_image_sizes_t& s = raw->imgdata.sizes;
  SetSizeParams(s.iwidth, s.iheight, 16, params);
  return true;
}

}  // namespace quillmere
