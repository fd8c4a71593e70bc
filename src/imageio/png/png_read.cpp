#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/orientation.h"
#include "imageio/png/png_glue.h"
#include "imageio/png/png_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

// Deflate never expands more than about 1032 to 1; the slack covers the zlib framing.
constexpr int64_t kDeflateMaxRatio = 1032;
constexpr int64_t kDeflateSlack = 65536;

// tEXt and zTXt are Latin-1; the system's texts are UTF-8.
std::string Latin1ToUTF8(const char* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

void ReadTexts(const TPngHeader& h, TIOParams& params) {
  params.PNG_TextKeys.clear();
  params.PNG_TextValues.clear();
  for (int i = 0; i < h.textCount; ++i) {
    const png_text& t = h.text[i];
    const char* key = t.key != nullptr ? t.key : "";
    params.PNG_TextKeys.push_back(Latin1ToUTF8(key, std::strlen(key)));
    const bool international =
        t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
    const char* text = t.text != nullptr ? t.text : "";
    const size_t length = international ? t.itxt_length : t.text_length;
    params.PNG_TextValues.push_back(international ? std::string(text, length)
                                                  : Latin1ToUTF8(text, length));
  }
}

uint8_t To8Bits(png_uint_16 value, int bitDepth) {
  if (bitDepth == 16) return static_cast<uint8_t>(value >> 8);
  if (bitDepth < 8) return static_cast<uint8_t>(value * 255 / ((1 << bitDepth) - 1));
  return static_cast<uint8_t>(value);
}

void ReadBackground(const TPngHeader& h, TIOParams& params) {
  if (!h.hasBackground) return;
  const png_color_16& b = h.background;
  if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
    if (b.index < h.paletteCount) {
      const png_color& c = h.palette[b.index];
      params.PNG_Background = CreateRGB(c.red, c.green, c.blue);
    }
  } else if ((h.colorType & PNG_COLOR_MASK_COLOR) == 0) {
    const uint8_t v = To8Bits(b.gray, h.bitDepth);
    params.PNG_Background = CreateRGB(v, v, v);
  } else {
    params.PNG_Background = CreateRGB(To8Bits(b.red, h.bitDepth), To8Bits(b.green, h.bitDepth),
                                      To8Bits(b.blue, h.bitDepth));
  }
}

constexpr char kXmpKey[] = "XML:com.adobe.xmp";
constexpr char kXmpOrientation[] = "tiff:Orientation";

// Where the value of tiff:Orientation stands in an XMP packet, as an attribute
// (tiff:Orientation="3") or as an element (<tiff:Orientation>3</tiff:Orientation>);
// false when the packet has none that is a single digit 1 to 8.
bool FindXmpOrientation(const std::string& xmp, size_t& at, int32_t& value) {
  for (size_t from = xmp.find(kXmpOrientation); from != std::string::npos;
       from = xmp.find(kXmpOrientation, from + 1)) {
    size_t i = from + sizeof kXmpOrientation - 1;
    while (i < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[i]))) ++i;
    if (i < xmp.size() && xmp[i] == '=') {
      ++i;
      while (i < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[i]))) ++i;
      if (i >= xmp.size() || (xmp[i] != '"' && xmp[i] != '\'')) continue;
      ++i;
    } else if (i < xmp.size() && xmp[i] == '>') {
      ++i;
      while (i < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[i]))) ++i;
    } else {
      continue;
    }
    if (i + 1 < xmp.size() && xmp[i] >= '1' && xmp[i] <= '8' &&
        !std::isdigit(static_cast<unsigned char>(xmp[i + 1]))) {
      at = i;
      value = xmp[i] - '0';
      return true;
    }
  }
  return false;
}

// eXIf fills the EXIF fields; the XMP packet of the iTXt chunk becomes XMP_Info and gives
// the orientation when eXIf does not.
void ReadMetadata(const TPngHeader& h, TIOParams& params) {
  if (h.exif != nullptr && h.exifLength > 0)
    LoadEXIFFromStandardBuffer(h.exif, h.exifLength, params, false);
  for (int i = 0; i < h.textCount; ++i) {
    const png_text& t = h.text[i];
    if (t.key == nullptr || t.text == nullptr || std::strcmp(t.key, kXmpKey) != 0) continue;
    const bool international =
        t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
    params.XMP_Info.assign(t.text, international ? t.itxt_length : t.text_length);
    break;
  }
  size_t at = 0;
  int32_t orientation = 0;
  if (params.EXIF_Orientation <= 0 && FindXmpOrientation(params.XMP_Info, at, orientation)) {
    // Carried as EXIF too, so that a JPEG written from this image shows it the right way up.
    params.EXIF_Orientation = orientation;
    params.EXIF_HasEXIFData = true;
  }
}

// The profile of iCCP, and the description of gAMA, cHRM and sRGB for files without one.
void ReadColour(const TPngHeader& h, TIOParams& params) {
  if (h.icc != nullptr && h.iccLength > 0) {
    params.InputICCProfile.Raw.assign(h.icc, h.icc + h.iccLength);
    params.InputICCProfile.Applied = false;
  }
  params.PNG_Gamma = h.gamma;
  params.PNG_HasChromaticities = h.hasChromaticities;
  if (h.hasChromaticities)
    std::copy(std::begin(h.chromaticities), std::end(h.chromaticities),
              params.PNG_Chromaticities.begin());
  params.PNG_SRGBIntent = h.srgbIntent;
}

// After the pixels were turned upright: the XMP copies say so too.
void MarkXmpUpright(TIOParams& params) {
  size_t at = 0;
  int32_t orientation = 0;
  if (FindXmpOrientation(params.XMP_Info, at, orientation)) params.XMP_Info[at] = '1';
  for (size_t i = 0; i < params.PNG_TextKeys.size() && i < params.PNG_TextValues.size(); ++i)
    if (params.PNG_TextKeys[i] == kXmpKey &&
        FindXmpOrientation(params.PNG_TextValues[i], at, orientation))
      params.PNG_TextValues[i][at] = '1';
}

int32_t DpiOf(png_uint_32 pixelsPerMeter, int32_t fallback) {
  const auto dpi = static_cast<int32_t>(std::nearbyint(pixelsPerMeter / 100.0 * 2.54));
  return dpi == 0 ? fallback : dpi;
}

int32_t SamplesOf(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

void SetParams(const TPngHeader& h, TIOParams& params) {
  const auto width = static_cast<int32_t>(h.width);
  const auto height = static_cast<int32_t>(h.height);
  params.SetImageCount(1);
  params.SetWidth(width);
  params.SetHeight(height);
  params.OriginalWidth = width;
  params.OriginalHeight = height;
  params.BitsPerSample = h.colorType == PNG_COLOR_TYPE_PALETTE ? 8 : h.bitDepth;
  params.SamplesPerPixel = SamplesOf(h.colorType);
  const TIEGlobalSettings& g = IEGlobalSettings();
  params.SetDpiX(DpiOf(h.xPixelsPerMeter, g.DefaultDpiX));
  params.SetDpiY(DpiOf(h.yPixelsPerMeter, g.DefaultDpiY));
  params.ColorMap.clear();
  if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < h.paletteCount; ++i)
      params.ColorMap.push_back(CreateRGB(h.palette[i].red, h.palette[i].green, h.palette[i].blue));
  }
  params.PNG_Interlaced = h.interlaceType != PNG_INTERLACE_NONE;
}

// Why an image of this header cannot be loaded, before anything is allocated: too many
// pixels for the frame limit, or rows that the rest of the stream could not inflate to.
std::string Implausible(const TPngHeader& h, TIEStream& stream) {
  const int64_t width = h.width;
  const int64_t height = h.height;
  if (!IEFrameSizeAllowed(width, height)) return IEFrameTooLargeMessage(width, height);
  const int64_t rowBytes = (width * h.bitDepth * SamplesOf(h.colorType) + 7) / 8 + 1;
  const int64_t remaining = std::max<int64_t>(stream.Size() - stream.Position(), 0);
  if (rowBytes * height <= remaining * kDeflateMaxRatio + kDeflateSlack) return {};
  return "The image is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, more than its " + std::to_string(remaining) + " bytes of data can hold";
}

// Exactly two palette entries, black and white, in either order.
bool BlackAndWhitePalette(const TPngHeader& h) {
  if (h.paletteCount != 2) return false;
  const auto is = [](const png_color& c, png_byte v) {
    return c.red == v && c.green == v && c.blue == v;
  };
  return (is(h.palette[0], 0) && is(h.palette[1], 255)) ||
         (is(h.palette[0], 255) && is(h.palette[1], 0));
}

bool HasPaletteTransparency(const TPngHeader& h) {
  if (!h.hasTransparency || h.transparency == nullptr) return false;
  return std::any_of(h.transparency, h.transparency + h.transparencyCount,
                     [](png_byte a) { return a != 255; });
}

// How the rows are decoded and kept: palette images stay palettes (1-bit when their two
// entries are black and white), 1-bit gray stays 1-bit, 2- and 4-bit gray become 8-bit
// gray, and 8- and 16-bit gray keep their depth on the native path. Everything else is
// turned into 24-bit rows (with an alpha channel when the file has transparency).
struct TReadPlan {
  TIEPixelFormat Format = ie24RGB;
  TPngReadTransforms Transforms{};
  bool InvertBits = false;  // a 1-bit palette whose entry 0 is white
};

TReadPlan PlanRead(const TPngHeader& h, bool nativeParam) {
  TReadPlan plan;
  TPngReadTransforms& t = plan.Transforms;
  const bool gray = h.colorType == PNG_COLOR_TYPE_GRAY;
  if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
    if (h.bitDepth == 1 && BlackAndWhitePalette(h) && !HasPaletteTransparency(h)) {
      plan.Format = ie1g;
      plan.InvertBits = h.palette[0].red == 255;
    } else {
      plan.Format = ie8p;
      t.packing = h.bitDepth < 8;
    }
    return plan;
  }
  if (gray && h.bitDepth == 1) {
    plan.Format = ie1g;
    return plan;
  }
  if (gray && h.bitDepth < 8 && !h.hasTransparency) {
    plan.Format = ie8g;
    t.expand = true;
    return plan;
  }
  if (gray && nativeParam && h.bitDepth >= 8) {
    plan.Format = h.bitDepth == 16 ? ie16g : ie8g;
    t.swap16 = h.bitDepth == 16;
    return plan;
  }
  t.expand = gray && h.bitDepth < 8;
  t.strip16 = h.bitDepth == 16;
  t.packing = h.bitDepth < 8;
  t.grayToRGB = (h.colorType & PNG_COLOR_MASK_COLOR) == 0;
  t.bgr = true;
  t.transparencyToAlpha = h.hasTransparency;
  return plan;
}

class TRowProgress {
 public:
  TRowProgress(TProgressRec& progress, int64_t total) : fProgress(progress), fTotal(total) {}
  void RowDone() {
    ++fDone;
    fProgress.Report(static_cast<int32_t>(std::nearbyint(fDone * 100.0 / fTotal)));
  }

 private:
  TProgressRec& fProgress;
  int64_t fTotal;
  int64_t fDone = 0;
};

// Rows with an alpha channel: blue, green, red to the bitmap, alpha to its plane. An
// interlaced image is refined in one whole-image buffer by every pass.
bool ReadAlphaRows(TPngReader& r, TIEBitmap& bitmap, int passes, bool interlaced,
                   TRowProgress& rows, TProgressRec& progress) {
  TIEBitmap* alpha = bitmap.GetAlphaChannel();
  if (alpha == nullptr) return false;
  alpha->SetFull(false);
  const size_t width = static_cast<size_t>(bitmap.Width());
  const size_t height = static_cast<size_t>(bitmap.Height());
  std::vector<uint8_t> buffer;
  try {
    buffer.assign(width * 4 * (interlaced ? height : 1), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int pass = 0; pass < passes; ++pass) {
    for (size_t y = 0; y < height; ++y) {
      uint8_t* row = buffer.data() + (interlaced ? y * width * 4 : 0);
      if (!PngReadRow(r, row)) return false;
      uint8_t* out = bitmap.ScanLine(static_cast<int32_t>(y));
      uint8_t* a = alpha->ScanLine(static_cast<int32_t>(y));
      if (out != nullptr && a != nullptr) {
        // The row padding too, so that nothing of the bitmap is left undefined.
        if (pass == 0) std::memset(out, 0, static_cast<size_t>(bitmap.RowLen()));
        for (size_t x = 0; x < width; ++x) {
          std::memcpy(out + 3 * x, row + 4 * x, 3);
          a[x] = row[4 * x + 3];
        }
      }
      rows.RowDone();
      if (progress.Aborting) return false;
    }
  }
  return true;
}

// Rows straight into the bitmap. Each row is cleared before its first pass: libpng fills
// an interlaced row pass by pass, keeping the bits it has not reached yet (and, for packed
// rows, the bits past the last pixel), so they must start defined.
bool ReadPlainRows(TPngReader& r, TIEBitmap& bitmap, png_size_t rowBytes, int passes,
                   TRowProgress& rows, TProgressRec& progress) {
  if (static_cast<int64_t>(rowBytes) > bitmap.RowLen()) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      uint8_t* row = bitmap.ScanLine(y);
      if (row == nullptr) return false;
      if (pass == 0) std::memset(row, 0, static_cast<size_t>(bitmap.RowLen()));
      if (!PngReadRow(r, row)) return false;
      rows.RowDone();
      if (progress.Aborting) return false;
    }
  }
  return true;
}

// A black-and-white palette whose entry 0 is white: index 1 (black) must become bit 0.
void InvertBits(TIEBitmap& bitmap) {
  const int32_t width = bitmap.Width();
  const size_t full = static_cast<size_t>(width / 8);
  const int32_t rest = width % 8;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    if (row == nullptr) continue;
    for (size_t i = 0; i < full; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    if (rest > 0) row[full] = static_cast<uint8_t>(~row[full] & (0xFF00 >> rest));
  }
}

// Palette transparency: alpha per palette index.
void ApplyPaletteTransparency(const TPngHeader& h, TIEBitmap& bitmap) {
  if (!HasPaletteTransparency(h)) return;
  TIEBitmap* alpha = bitmap.GetAlphaChannel();
  if (alpha == nullptr) return;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* in = bitmap.ScanLine(y);
    uint8_t* a = alpha->ScanLine(y);
    if (in == nullptr || a == nullptr) continue;
    for (int32_t x = 0; x < bitmap.Width(); ++x)
      a[x] = in[x] < h.transparencyCount ? h.transparency[in[x]] : 255;
  }
  alpha->SetFull(false);
}

// Everything between creating and destroying the coder. `rowsDone` tells whether every row
// was read, after which nothing can make the load fail but libpng's "Extra compressed data";
// `endRead` whether the rest of the file was read without complaint. A refusal of the
// reader's own goes to `reason`; libpng's are in the coder's record.
bool ReadImage(TPngReader& r, TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
               bool headerOnly, TProgressRec& progress, bool& rowsDone, bool& endRead,
               std::string& reason) {
  // Nothing of an earlier file's metadata belongs to this one.
  params.ResetInfo();
  TPngHeader h{};
  if (!PngReadHeader(r, h)) return false;
  ReadTexts(h, params);
  ReadBackground(h, params);
  if (params.GetMetaData) ReadMetadata(h, params);
  ReadColour(h, params);
  SetParams(h, params);
  const TReadPlan plan = PlanRead(h, params.NativePixelFormat);
  params.HeaderPixelFormat = plan.Format;
  if (headerOnly) return true;

  reason = Implausible(h, stream);
  if (!reason.empty()) return false;
  int passes = 1;
  int channels = 0;
  png_size_t rowBytes = 0;
  if (!PngReadSetup(r, plan.Transforms, passes, channels, rowBytes)) return false;
  if (!bitmap.Allocate(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height),
                       plan.Format)) {
    reason = "Not enough memory for an image of " + std::to_string(h.width) + " x " +
             std::to_string(h.height) + " pixels";
    return false;
  }
  bitmap.RemoveAlphaChannel();
  if (plan.Format == ie8p) {
    for (int32_t i = 0; i < 256; ++i)
      bitmap.SetPalette(
          i, i < static_cast<int32_t>(params.ColorMap.size()) ? params.ColorMap[i] : TRGB{0, 0, 0});
    bitmap.SetPaletteUsed(1 << h.bitDepth);
  }
  TRowProgress rows(progress, int64_t{bitmap.Height()} * passes);
  const bool read = channels == 4 ? ReadAlphaRows(r, bitmap, passes, passes > 1, rows, progress)
                                  : ReadPlainRows(r, bitmap, rowBytes, passes, rows, progress);
  if (!read) return false;
  rowsDone = true;
  endRead = PngReadEnd(r);
  if (plan.InvertBits) InvertBits(bitmap);
  if (plan.Format == ie8p) ApplyPaletteTransparency(h, bitmap);
  if ((params.EnableAdjustOrientation || params.JPEG_EnableAdjustOrientation) &&
      params.EXIF_Orientation > 1) {
    IEAdjustEXIFOrientation(bitmap, params.EXIF_Orientation);
    params.EXIF_Orientation = 1;
    MarkXmpUpright(params);
    params.SetWidth(bitmap.Width());
    params.SetHeight(bitmap.Height());
  }
  return true;
}

}  // namespace

void ReadPNGStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool headerOnly,
                   TProgressRec& progress) {
  TPngReader r{};
  bool rowsDone = false;
  bool endRead = false;
  std::string reason;
  bool ok = PngReaderCreate(r, stream);
  if (ok)
    ok = ReadImage(r, stream, bitmap, params, headerOnly, progress, rowsDone, endRead, reason);
  else
    reason = "The PNG decoder could not be set up";
  const bool extraData = r.extraData;
  const std::string message = r.message;
  PngReaderDestroy(r);
  if (rowsDone) {
    // Every row arrived: only libpng's "Extra compressed data" fails the load; other
    // damage after the image is worth a warning.
    if (extraData) {
      progress.Fail(message);
    } else {
      progress.Aborting = false;
      if (!endRead)
        progress.Warn("The data after the image is damaged" +
                      (message.empty() ? std::string() : ": " + message));
    }
    return;
  }
  if (ok) return;
  if (!reason.empty())
    progress.Fail(reason);
  else if (!message.empty())
    progress.Fail(message);
  else
    progress.Aborting = true;  // stopped through the progress record
}

bool ReadPNGHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  TIEBitmap unused;
  ReadPNGStream(stream, unused, params, true, progress);
  return !progress.Aborting;
}

bool ReadPNGHeader(TIEStream& stream, TIOParams& params) {
  bool aborting = false;
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, aborting);
  return ReadPNGHeader(stream, params, progress);
}

}  // namespace quillmere
