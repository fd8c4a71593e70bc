/*
 * Writes a bitmap as a TGA file: WriteTGAStream hands 1-bit gray and 24-bit RGB bitmaps to
 * TTGAWriter, which picks a pixel kind from the parameters and the colours used, then writes the
 * header, any colour map, the rows from top to bottom, an extension area and the footer. Prepare
 * must run before any row: it builds the bilevel copy, the quantizer with its palette, the gray
 * table or the RGB row reader that PixelRow reads from. Rows are built one at a time, run-length
 * coded by IETGAEncodeRow when compression is on, and flushed to the stream in blocks of about 64
 * KiB.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "imageio/bmp/bmp_dib.h"
#include "imageio/gif/two_colour.h"
#include "imageio/tga/tga_io.h"
#include "imaging/bitmap.h"
#include "imaging/colour_count.h"
#include "imaging/convert_internal.h"
#include "imaging/global_settings.h"
#include "imaging/quantizer.h"

namespace quillmere {

namespace {

constexpr int32_t kExtensionSize = 495;
constexpr int32_t kMaxSide = 65535;
// PutText copies at most 40 characters into the zero-filled area, so the byte after the text stays
// 0.
constexpr size_t kTextField = 41;  // author and job name: 40 characters and a 0

// Only the last two kinds are true colour; the first four all write 8-bit pixels, as DepthOf
// shows.
enum TTGAKind { tkBilevel, tkPalette4, tkGray8, tkPalette8, tkTrue24, tkTrue32 };

// The depth a palette kind is written with: the depth the parameters ask for, grown to hold
// the colours the image uses (those come from the picture loaded, which need not describe
// the frame written), so that a coloured picture never becomes black and white. A gray
// picture asked for in 1 bit stays bilevel.
TTGAKind GrowPaletteKind(const TIEBitmap& image, TTGAKind requested) {
  // A 1-bit gray source keeps the requested kind without counting colours.
  if (image.PixelFormat() == ie1g) return requested;
  const TIEColourUse use = IECountColours(image, 256);
  if (requested == tkBilevel && use.Gray) return tkBilevel;
  // For example, a request for 4 bits on an image that uses 40 colours needs tkPalette8; its rank
  // 2 beats the requested rank 1, so 8 bits are written. More than 256 colours gives tkTrue24.
  const TTGAKind needed = use.Count <= 2 && use.BlackAndWhite ? tkBilevel
                          : use.Count <= 16                   ? tkPalette4
                          : use.Count <= 256                  ? tkPalette8
                                                              : tkTrue24;
  const auto rank = [](TTGAKind k) {
    return k == tkBilevel ? 0 : k == tkPalette4 ? 1 : k == tkPalette8 ? 2 : 3;
  };
  return rank(needed) > rank(requested) ? needed : requested;
}

TTGAKind ChooseKind(const TIEBitmap& image, const TIOParams& params, bool alpha) {
  // Any sample count other than 1 means true colour; 32 bits only when the bitmap has an alpha
  // channel.
  if (params.SamplesPerPixel != 1) return alpha ? tkTrue32 : tkTrue24;
  // Deeper gray samples (16-bit, float) have no palette form: they are written as 8-bit gray.
  if (params.BitsPerSample > 8) return tkGray8;
  if (params.BitsPerSample == 8 && params.TGA_GrayLevel) return tkGray8;
  const TTGAKind requested = params.BitsPerSample <= 1   ? tkBilevel
                             : params.BitsPerSample <= 4 ? tkPalette4
                                                         : tkPalette8;
  return GrowPaletteKind(image, requested);
}

// Bilevel and 16-colour images take 8-bit pixels (gray 0 and 255, and a 16-entry map): few
// readers know TGA pixels of 1 or 4 bits.
int32_t DepthOf(TTGAKind kind) {
  switch (kind) {
    case tkBilevel:
    case tkPalette4:
    case tkGray8:
    case tkPalette8:
      return 8;
    case tkTrue24:
      return 24;
    case tkTrue32:
      return 32;
  }
  return 0;
}

uint16_t Fixed10000(double value) {
  const double v = std::trunc(value * 10000);
  if (!(v > 0)) return 0;
  return static_cast<uint16_t>(std::min(v, 65535.0));
}

void PutText(std::vector<uint8_t>& area, size_t at, const std::string& text) {
  const size_t n = std::min(text.size(), kTextField - 1);
  std::memcpy(area.data() + at, text.data(), n);
}

void PutLE16(std::vector<uint8_t>& area, size_t at, uint32_t v) {
  area[at] = static_cast<uint8_t>(v);
  area[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Builds the fixed 495-byte TGA 2.0 extension area: its size, author, date and time, job name,
// background bytes, aspect ratio and gamma, with every other field left 0.
std::vector<uint8_t> ExtensionArea(const TIOParams& params) {
  std::vector<uint8_t> area(kExtensionSize, 0);
  PutLE16(area, 0, kExtensionSize);
  PutText(area, 2, params.TGA_Author);
  const std::time_t stamp = std::chrono::system_clock::to_time_t(params.TGA_Date);
  std::tm local{};
  // If the time cannot be converted, the six date and time fields stay 0.
  if (localtime_r(&stamp, &local) != nullptr) {
    PutLE16(area, 367, static_cast<uint32_t>(local.tm_mon + 1));
    PutLE16(area, 369, static_cast<uint32_t>(local.tm_mday));
    PutLE16(area, 371, static_cast<uint32_t>(local.tm_year + 1900));
    PutLE16(area, 373, static_cast<uint32_t>(local.tm_hour));
    PutLE16(area, 375, static_cast<uint32_t>(local.tm_min));
    // tm_sec can reach 60 on a leap second; the field is capped at 59.
    PutLE16(area, 377, static_cast<uint32_t>(std::min(local.tm_sec, 59)));
  }
  PutText(area, 379, params.TGA_ImageName);
  area[471] = params.TGA_Background.r;
  area[472] = params.TGA_Background.g;
  area[473] = params.TGA_Background.b;
  PutLE16(area, 474, Fixed10000(params.TGA_AspectRatio));
  PutLE16(area, 476, 10000);
  PutLE16(area, 478, Fixed10000(params.TGA_Gamma));
  PutLE16(area, 480, 10000);
  return area;
}

class TTGAWriter {
 public:
  TTGAWriter(TIEStream& stream, TIEBitmap& image, TIOParams& params, TProgressRec& progress)
      : fStream(stream),
        fImage(image),
        fParams(params),
        fProgress(progress),
        fOut(stream, progress.Aborting),
        fWidth(image.Width()),
        fHeight(image.Height()) {}

  void Write() {
    // Checked before anything is written, so an empty or oversized image leaves the stream
    // untouched.
    if (fWidth <= 0 || fHeight <= 0) return fProgress.Fail("The image is empty");
    if (fWidth > kMaxSide || fHeight > kMaxSide)
      return fProgress.Fail("A TGA file cannot hold sides above 65535 pixels; the image is " +
                            std::to_string(fWidth) + " x " + std::to_string(fHeight));
    const TIEBitmap* alpha = fImage.GetAlphaChannelOpt();
    fKind = ChooseKind(fImage, fParams, alpha != nullptr);
    // The parameters are changed here, so the caller sees compression switched off for 32-bit
    // output.
    if (fKind == tkTrue32) fParams.TGA_Compressed = false;
    fRunLength = fParams.TGA_Compressed;
    if (!Prepare()) return;

    WriteHeader();
    std::vector<uint8_t> row;
    for (int32_t y = 0; y < fHeight; ++y) {
      fProgress.Report(static_cast<int32_t>(int64_t{y} * 100 / fHeight));
      PixelRow(y, alpha, row);
      if (fRunLength) {
        // Each pixel is DepthOf / 8 bytes: 1 for the four 8-bit kinds, 3 or 4 for true colour.
        IETGAEncodeRow(row.data(), fWidth, DepthOf(fKind) / 8, fOut.Buffer());
      } else {
        fOut.Buffer().insert(fOut.Buffer().end(), row.begin(), row.end());
      }
      // Flushing once the buffer reaches 65536 bytes keeps memory bounded for large images.
      if (fOut.Buffer().size() >= (1u << 16)) fOut.Flush();
    }
    fOut.Flush();
    // The extension area and the footer are written even after a short write.
    const int64_t extension = fStream.Position();
    const std::vector<uint8_t> area = ExtensionArea(fParams);
    // Replaces the buffer contents with the extension area; the footer follows: the extension
    // offset, a 0 developer-directory offset and the signature.
    fOut.Buffer() = area;
    fOut.U32(static_cast<uint32_t>(extension));
    fOut.U32(0);
    static constexpr char kSignature[] = "TRUEVISION-XFILE.";
    // sizeof includes the terminating 0, so 18 signature bytes are written.
    fOut.Buffer().insert(fOut.Buffer().end(), kSignature, kSignature + sizeof kSignature);
    fOut.Flush();
    fProgress.Report(100);
  }

 private:
  // The pixels the rows come from: a bilevel form, or a palette through the quantizer.
  bool Prepare() {
    // A 1-bit source is read directly; any other source is first reduced to two colours.
    if (fKind == tkBilevel && fImage.PixelFormat() != ie1g) {
      fBilevel = IETwoColourBilevel(fImage);
      if (!fBilevel) {
        fProgress.Fail("Not enough memory to write the TGA file");
        return false;
      }
    }
    // Gray8 also goes through a 256-colour palette; each palette entry is then turned into one
    // gray byte.
    if (fKind == tkPalette4 || fKind == tkPalette8 || fKind == tkGray8) {
      const int32_t colours = fKind == tkPalette4 ? 16 : 256;
      fParams.ColorMap.assign(static_cast<size_t>(colours), TRGB{0, 0, 0});
      fQuantizer = std::make_unique<TIEQuantizer>(fImage, colours, fParams.ColorMap.data());
      if (fKind == tkGray8) {
        const TIEGlobalSettings& g = IEGlobalSettings();
        for (int32_t i = 0; i < 256; ++i) {
          const TRGB c = fParams.ColorMap[static_cast<size_t>(i)];
          // For example, if the coefficients were 30, 59 and 11, the entry (200, 100, 50) gives
          // (6000 + 5900 + 550) / 100 = 124; results outside 0..255 are clamped.
          const int64_t v = (c.r * int64_t{g.RedToGrayCoef} + c.g * int64_t{g.GreenToGrayCoef} +
                             c.b * int64_t{g.BlueToGrayCoef}) /
                            100;
          fGrayOf[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
        }
      }
    }
    // A 24-bit RGB source gives its scan lines directly as TRGB rows; other formats go through the
    // row reader.
    if (fImage.PixelFormat() != ie24RGB && fKind != tkBilevel)
      fRGB = std::make_unique<TIERGBRowReader>(fImage, true);
    fIndexes.resize(static_cast<size_t>(fWidth));
    return true;
  }

  void WriteHeader() {
    // The ID is at most 254 bytes so that its length plus the trailing 0 fits the one-byte field.
    const std::string id = fParams.TGA_Descriptor.substr(0, 254);
    const bool mapped = fKind == tkPalette4 || fKind == tkPalette8;
    const int32_t mapLength = fKind == tkPalette4 ? 16 : 256;
    // TGA image types: 1 colour-mapped, 2 true colour, 3 gray; adding 8 gives the run-length forms
    // 9, 10 and 11.
    uint8_t type = 0;
    switch (fKind) {
      case tkBilevel:
      case tkGray8:
        type = 3;
        break;
      case tkPalette4:
      case tkPalette8:
        type = 1;
        break;
      case tkTrue24:
      case tkTrue32:
        type = 2;
        break;
    }
    if (fRunLength) type += 8;
    // The length counts the 0 written after the ID text.
    fOut.U8(static_cast<uint8_t>(id.size() + 1));
    fOut.U8(mapped ? 1 : 0);
    fOut.U8(type);
    // Colour map spec: first index 0, 16 or 256 entries, 24 bits per entry stored blue, green,
    // red.
    fOut.U16(0);
    fOut.U16(mapped ? static_cast<uint32_t>(mapLength) : 0);
    fOut.U8(mapped ? 24 : 0);
    // Origin values are cut to their low 16 bits.
    fOut.U16(static_cast<uint32_t>(fParams.TGA_XPos) & 0xFFFF);
    fOut.U16(static_cast<uint32_t>(fParams.TGA_YPos) & 0xFFFF);
    fOut.U16(static_cast<uint32_t>(fWidth));
    fOut.U16(static_cast<uint32_t>(fHeight));
    fOut.U8(static_cast<uint8_t>(DepthOf(fKind)));
    // Bit 5 marks a top-left origin, matching the top-first row order; 0x28 also declares 8 alpha
    // bits.
    fOut.U8(fKind == tkTrue32 ? 0x28 : 0x20);
    fOut.Buffer().insert(fOut.Buffer().end(), id.begin(), id.end());
    fOut.U8(0);
    if (mapped) {
      for (int32_t i = 0; i < mapLength; ++i) {
        const TRGB c = fParams.ColorMap[static_cast<size_t>(i)];
        fOut.U8(c.b);
        fOut.U8(c.g);
        fOut.U8(c.r);
      }
    }
  }

  const TRGB* RGBRow(int32_t y) {
    if (fRGB) return fRGB->Row(y);
    return reinterpret_cast<const TRGB*>(fImage.ScanLine(y));
  }

  // Row `y` (0 = top) as the bytes the file stores, before run-length coding.
  void PixelRow(int32_t y, const TIEBitmap* alpha, std::vector<uint8_t>& row) {
    row.clear();
    if (fKind == tkBilevel) {
      const TIEBitmap& source = fBilevel ? *fBilevel : fImage;
      // Bits are read most significant first: pixel x = 10 is byte 1, shifted right by 5.
      const uint8_t* bits = source.ScanLine(y);
      row.assign(static_cast<size_t>(fWidth), 0);
      if (bits != nullptr) {
        for (int32_t x = 0; x < fWidth; ++x)
          if ((bits[x >> 3] >> (7 - (x & 7)) & 1) != 0) row[static_cast<size_t>(x)] = 255;
      }
      return;
    }
    const TRGB* rgb = RGBRow(y);
    // A missing row is written as zero bytes of the right length rather than dropped, so the file
    // keeps its declared size.
    if (rgb == nullptr) {
      row.assign(static_cast<size_t>(fWidth) * static_cast<size_t>(std::max(DepthOf(fKind) / 8, 1)),
                 0);
      return;
    }
    switch (fKind) {
      case tkPalette4:
      case tkPalette8:
      case tkGray8:
        fQuantizer->GetRGBIndexRow(rgb, fWidth, fIndexes.data());
        if (fKind == tkGray8) {
          row.resize(static_cast<size_t>(fWidth));
          for (int32_t x = 0; x < fWidth; ++x)
            row[static_cast<size_t>(x)] = fGrayOf[fIndexes[static_cast<size_t>(x)]];
        } else {
          // Palette indices are the pixel bytes themselves.
          row = fIndexes;
        }
        break;
      case tkTrue24:
        row.resize(static_cast<size_t>(fWidth) * 3);
        // Copies a 24-bit row as is; no reordering is needed.
        std::memcpy(row.data(), rgb, row.size());  // TRGB is blue, green, red
        break;
      case tkTrue32: {
        row.resize(static_cast<size_t>(fWidth) * 4);
        const uint8_t* a = alpha != nullptr ? alpha->ScanLine(y) : nullptr;
        for (int32_t x = 0; x < fWidth; ++x) {
          uint8_t* p = row.data() + 4 * static_cast<size_t>(x);
          // True-colour pixels are stored blue, green, red, alpha; without an alpha row the pixel
          // is opaque, 255.
          p[0] = rgb[x].b;
          p[1] = rgb[x].g;
          p[2] = rgb[x].r;
          p[3] = a != nullptr ? a[x] : 255;
        }
        break;
      }
      case tkBilevel:
        break;
    }
  }

  TIEStream& fStream;
  TIEBitmap& fImage;
  TIOParams& fParams;
  TProgressRec& fProgress;
  TIELEWriter fOut;
  int32_t fWidth;
  int32_t fHeight;
  TTGAKind fKind = tkTrue24;
  bool fRunLength = false;
  std::unique_ptr<TIEBitmap> fBilevel;
  std::unique_ptr<TIEQuantizer> fQuantizer;
  std::unique_ptr<TIERGBRowReader> fRGB;
  std::vector<uint8_t> fIndexes;
  // Maps a palette index to its gray byte; filled only for tkGray8.
  std::array<uint8_t, 256> fGrayOf{};
};

}  // namespace

// Run-length codes one row of `count` pixels, each `pixelBytes` long. A run packet is 0x80 |
// (length - 1) followed by one pixel; a raw packet is length - 1 followed by the pixels. For
// example A A A B C C gives 0x82 A, 0x00 B, 0x81 C.
void IETGAEncodeRow(const uint8_t* pixels, int32_t count, int32_t pixelBytes,
                    std::vector<uint8_t>& out) {
  const auto n = static_cast<size_t>(pixelBytes);
  const auto same = [&](int32_t a, int32_t b) {
    return std::memcmp(pixels + static_cast<size_t>(a) * n, pixels + static_cast<size_t>(b) * n,
                       n) == 0;
  };
  int32_t pos = 0;
  while (pos < count) {
    int32_t run = 1;
    while (pos + run < count && run < 128 && same(pos, pos + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      out.insert(out.end(), pixels + static_cast<size_t>(pos) * n,
                 pixels + static_cast<size_t>(pos + 1) * n);
      pos += run;
      continue;
    }
    // A raw packet: each further pixel joins while it differs from the one after it; the
    // first of an equal pair starts the next run. The row's last pixel always joins.
    int32_t length = 1;
    while (pos + length < count) {
      const int32_t next = pos + length;
      if (next == count - 1) {
        // A raw packet normally stops at 127 pixels; only the row's last pixel can take it to 128.
        if (length < 128) ++length;
        break;
      }
      if (length >= 127 || same(next, next + 1)) break;
      ++length;
    }
    out.push_back(static_cast<uint8_t>(length - 1));
    out.insert(out.end(), pixels + static_cast<size_t>(pos) * n,
               pixels + static_cast<size_t>(pos + length) * n);
    pos += length;
  }
}

void WriteTGAStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
  // Bitmaps in any other pixel format return without writing anything or reporting a failure.
  if (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB) return;
  TTGAWriter(stream, bitmap, params, progress).Write();
}

}  // namespace quillmere
