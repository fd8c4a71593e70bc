#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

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

// The rows the image needs at the least, against what the rest of the stream could inflate
// to.
bool Plausible(const TPngHeader& h, TIEStream& stream) {
  const int64_t width = h.width;
  const int64_t height = h.height;
  if (width <= 0 || height <= 0 || width * height > kPngMaxPixels) return false;
  const int64_t rowBytes = (width * h.bitDepth * SamplesOf(h.colorType) + 7) / 8 + 1;
  const int64_t remaining = std::max<int64_t>(stream.Size() - stream.Position(), 0);
  return rowBytes * height <= remaining * kDeflateMaxRatio + kDeflateSlack;
}

TIEPixelFormat TargetFormat(const TPngHeader& h, bool native) {
  if (h.bitDepth == 1 && h.colorType != PNG_COLOR_TYPE_PALETTE) return ie1g;
  if (native && h.colorType == PNG_COLOR_TYPE_PALETTE) return ie8p;
  if (native && h.bitDepth == 8) return ie8g;
  if (native && h.bitDepth == 16) return ie16g;
  return ie24RGB;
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

// A 1-bit palette image held as ie24RGB: each bit picks colour map entry 0 or 1. An
// interlaced image is refined in one whole-image buffer of packed rows by every pass.
bool ReadBitPaletteRows(TPngReader& r, TIEBitmap& bitmap, const TIOParams& params, int passes,
                        bool interlaced, TRowProgress& rows, TProgressRec& progress) {
  const int32_t width = bitmap.Width();
  const size_t packedLen = static_cast<size_t>(width / 8 + 1);
  std::vector<uint8_t> packed(packedLen * (interlaced ? static_cast<size_t>(bitmap.Height()) : 1));
  const auto entry = [&](size_t i) {
    return i < params.ColorMap.size() ? params.ColorMap[i] : TRGB{0, 0, 0};
  };
  const TRGB colours[2] = {entry(0), entry(1)};
  for (int pass = 0; pass < passes; ++pass) {
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      uint8_t* row = packed.data() + (interlaced ? static_cast<size_t>(y) * packedLen : 0);
      if (!PngReadRow(r, row)) return false;
      auto* out = reinterpret_cast<TRGB*>(bitmap.ScanLine(y));
      if (out != nullptr) {
        for (int32_t x = 0; x < width; ++x) out[x] = colours[row[x >> 3] >> (7 - (x & 7)) & 1];
      }
      rows.RowDone();
      if (progress.Aborting) return false;
    }
  }
  return true;
}

bool ReadPlainRows(TPngReader& r, TIEBitmap& bitmap, png_size_t rowBytes, int passes,
                   TRowProgress& rows, TProgressRec& progress) {
  if (static_cast<int64_t>(rowBytes) > bitmap.RowLen()) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      uint8_t* row = bitmap.ScanLine(y);
      if (row == nullptr || !PngReadRow(r, row)) return false;
      rows.RowDone();
      if (progress.Aborting) return false;
    }
  }
  return true;
}

// Palette transparency on the native path: alpha per palette index.
void ApplyPaletteTransparency(const TPngHeader& h, TIEBitmap& bitmap) {
  if (!h.hasTransparency || h.transparency == nullptr || h.transparencyCount <= 0) return;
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
// was read, after which nothing can make the load fail but libpng's "Extra compressed data".
bool ReadImage(TPngReader& r, TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
               bool headerOnly, TProgressRec& progress, bool& rowsDone) {
  TPngHeader h{};
  if (!PngReadHeader(r, h)) return false;
  ReadTexts(h, params);
  ReadBackground(h, params);
  const bool native = params.NativePixelFormat && (h.bitDepth == 8 || h.bitDepth == 16) &&
                      (h.colorType == PNG_COLOR_TYPE_GRAY || h.colorType == PNG_COLOR_TYPE_PALETTE);
  TPngReadTransforms t{};
  if (native) {
    t.swap16 = h.bitDepth == 16;
  } else {
    t.expand = (h.colorType == PNG_COLOR_TYPE_PALETTE && h.bitDepth > 1) ||
               (h.colorType == PNG_COLOR_TYPE_GRAY && (h.bitDepth == 2 || h.bitDepth == 4));
    t.strip16 = h.bitDepth == 16;
    t.packing = h.bitDepth == 2 || h.bitDepth == 4;
    t.grayToRGB = (h.colorType & PNG_COLOR_MASK_COLOR) == 0 && h.bitDepth > 1;
    t.bgr = h.bitDepth > 1;
    t.transparencyToAlpha = h.bitDepth > 1 && h.hasTransparency;
  }
  int passes = 1;
  int channels = 0;
  png_size_t rowBytes = 0;
  if (!PngReadSetup(r, t, passes, channels, rowBytes)) return false;
  SetParams(h, params);
  if (headerOnly) return true;

  if (!Plausible(h, stream)) return false;
  const TIEPixelFormat format = TargetFormat(h, native);
  if (!bitmap.Allocate(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), format))
    return false;
  bitmap.RemoveAlphaChannel();
  if (format == ie8p) {
    for (int32_t i = 0; i < 256; ++i)
      bitmap.SetPalette(
          i, i < static_cast<int32_t>(params.ColorMap.size()) ? params.ColorMap[i] : TRGB{0, 0, 0});
    bitmap.SetPaletteUsed(1 << params.BitsPerSample);
  }
  TRowProgress rows(progress, int64_t{bitmap.Height()} * passes);
  bool read = false;
  if (channels == 4)
    read = ReadAlphaRows(r, bitmap, passes, passes > 1, rows, progress);
  else if (format == ie24RGB && h.colorType == PNG_COLOR_TYPE_PALETTE && h.bitDepth == 1)
    read = ReadBitPaletteRows(r, bitmap, params, passes, passes > 1, rows, progress);
  else
    read = ReadPlainRows(r, bitmap, rowBytes, passes, rows, progress);
  if (!read) return false;
  rowsDone = true;
  PngReadEnd(r);
  if (format == ie8p) ApplyPaletteTransparency(h, bitmap);
  return true;
}

}  // namespace

void ReadPNGStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool headerOnly,
                   TProgressRec& progress) {
  TPngReader r{};
  bool rowsDone = false;
  bool ok = PngReaderCreate(r, stream);
  if (ok) ok = ReadImage(r, stream, bitmap, params, headerOnly, progress, rowsDone);
  const bool extraData = r.extraData;
  PngReaderDestroy(r);
  if (rowsDone)
    progress.Aborting = extraData;
  else if (!ok)
    progress.Aborting = true;
}

bool ReadPNGHeader(TIEStream& stream, TIOParams& params) {
  bool aborting = false;
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, aborting);
  TIEBitmap unused;
  ReadPNGStream(stream, unused, params, true, progress);
  return !aborting;
}

}  // namespace quillmere
