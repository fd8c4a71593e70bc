#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/bmp/bmp_dib.h"
#include "imageio/bmp/bmp_io.h"
#include "imageio/gif/two_colour.h"
#include "imaging/bitmap.h"
#include "imaging/colour_count.h"
#include "imaging/convert_internal.h"
#include "imaging/global_settings.h"
#include "imaging/quantizer.h"

namespace quillmere {

namespace {

constexpr TRGB kBlack{0, 0, 0};
constexpr TRGB kWhite{255, 255, 255};
constexpr const char* kNoMemory = "Not enough memory to write the bitmap";

// Appends a literal of `count` indexes in pieces of at most 255.
void AppendLiteral(const uint8_t* px, int32_t count, bool four, std::vector<uint8_t>& out) {
  while (count > 0) {
    const int32_t n = std::min(count, 255);
    if (n == 1) {
      out.push_back(1);
      out.push_back(four ? static_cast<uint8_t>(px[0] << 4) : px[0]);
    } else if (n == 2 && four) {
      out.push_back(2);
      out.push_back(static_cast<uint8_t>(px[0] << 4 | px[1]));
    } else if (n == 2) {
      out.insert(out.end(), {1, px[0], 1, px[1]});
    } else {
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(n));
      int32_t bytes = n;
      if (four) {
        bytes = (n + 1) / 2;
        for (int32_t i = 0; i < n; i += 2)
          out.push_back(static_cast<uint8_t>(px[i] << 4 | (i + 1 < n ? px[i + 1] : 0)));
      } else {
        out.insert(out.end(), px, px + n);
      }
      if (bytes % 2 != 0) out.push_back(0);
    }
    px += n;
    count -= n;
  }
}

// Palette indexes of the rows for 4- and 8-bit output: the bytes of a palette image (and,
// for 8 bits, of a gray one) as they are, otherwise the quantizer's reduction of the image
// read as ie24RGB. The colour map gets 2^bits entries.
class TIndexRows {
 public:
  TIndexRows(const TIEBitmap& image, int32_t bits, std::vector<TRGB>& colorMap)
      : fSource(&image), fWidth(image.Width()) {
    const TIEPixelFormat format = image.PixelFormat();
    fDirect = format == ie8p || (bits == 8 && format == ie8g);
    // Entries above 15 do not fit four bits: such an image is reduced like any other.
    if (fDirect && bits == 4 && UsesHighEntries(image)) fDirect = false;
    if (!fDirect && format != ie24RGB) {
      fCopy = std::make_unique<TIEBitmap>();
      if (!fCopy->Allocate(image.Width(), image.Height(), ie24RGB)) return;
      fCopy->CopyAndConvertFormat(image);
      fCopy->RemoveAlphaChannel();
      fSource = fCopy.get();
    }
    colorMap.assign(size_t{1} << bits, kBlack);
    fQuantizer = std::make_unique<TIEQuantizer>(*fSource, 1 << bits, colorMap.data());
    fIndexes.resize(static_cast<size_t>(fWidth));
  }

  bool Valid() const { return fQuantizer != nullptr; }

  // Indexes of row `y` (0 = top), valid until the next call.
  const uint8_t* Row(int32_t y) {
    const uint8_t* row = fSource->ScanLine(y);
    if (row == nullptr || fDirect) return row;
    fQuantizer->GetRGBIndexRow(reinterpret_cast<const TRGB*>(row), fWidth, fIndexes.data());
    return fIndexes.data();
  }

 private:
  static bool UsesHighEntries(const TIEBitmap& image) {
    for (int32_t y = 0; y < image.Height(); ++y) {
      const uint8_t* row = image.ScanLine(y);
      if (row != nullptr && std::any_of(row, row + image.Width(), [](uint8_t i) { return i > 15; }))
        return true;
    }
    return false;
  }

  const TIEBitmap* fSource;
  int32_t fWidth;
  bool fDirect = false;
  std::unique_ptr<TIEBitmap> fCopy;
  std::unique_ptr<TIEQuantizer> fQuantizer;
  std::vector<uint8_t> fIndexes;
};

// The depth written for a palette depth taken from the parameters (1, 4 or 8 bits). Those come
// from the colour table of the picture loaded, which need not describe the frame written: a
// GIF frame composed over others, a resampled palette picture. The colours actually used
// decide: the depth grows to hold them (24 bits beyond 256), so a coloured picture never
// becomes black and white; it never shrinks. A gray picture asked for in 1 bit stays 1-bit
// black and white, the usual form of a resampled black-and-white picture.
int32_t DepthForColours(const TIEBitmap& image, int32_t requested) {
  const TIEPixelFormat format = image.PixelFormat();
  if (format == ie1g || (requested == 8 && (format == ie8p || format == ie8g))) return requested;
  const TIEColourUse use = IECountColours(image, 256);
  if (requested == 1 && use.Gray) return 1;
  const int32_t needed = use.Count <= 2 ? 1 : use.Count <= 16 ? 4 : use.Count <= 256 ? 8 : 24;
  return std::max(requested, needed);
}

class TBMPWriter {
 public:
  TBMPWriter(TIEStream& stream, const TIEBitmap& image, TIOParams& params, TProgressRec& progress,
             bool handleTransparency)
      : fStream(stream),
        fImage(image),
        fParams(params),
        fProgress(progress),
        fHandleTransparency(handleTransparency),
        fOut(stream, progress.Aborting),
        fWidth(image.Width()),
        fHeight(image.Height()) {}

  void Write() {
    if (fWidth <= 0 || fHeight <= 0) return Fail("The image is empty");
    fBits = fParams.BitsPerSample == 1 || fParams.BitsPerSample == 4 ? fParams.BitsPerSample
            : fParams.SamplesPerPixel == 1                           ? 8
            : fImage.GetAlphaChannelOpt() != nullptr                 ? 32
                                                                     : 24;
    if (fBits <= 8) fBits = DepthForColours(fImage, fBits);
    fCore = fParams.BMP_Version == ioBMP_BMOS2V1;
    // The core header holds 16-bit sizes.
    if (fCore && (fWidth > 65535 || fHeight > 65535))
      return Fail("An OS/2 1.x bitmap cannot hold sides above 65535 pixels");
    fRunLength = fParams.BMP_Compression == ioBMP_RLE && !fCore && (fBits == 4 || fBits == 8);
    fRowLen = IEBitmapRowLen(fWidth, fBits);

    fHeaderStart = fStream.Position();
    WriteHeaders();
    switch (fBits) {
      case 1:
        WriteBilevel();
        break;
      case 4:
      case 8:
        WriteIndexed();
        break;
      default:
        WriteTrueColour();
        break;
    }
    if (fRunLength) {
      fOut.U16(0x0100);  // end of bitmap
      fOut.Flush();
    }
    if (fProgress.Aborting) return;
    Patch();
  }

 private:
  void Fail(const std::string& why) { fProgress.Fail(why); }

  int32_t InfoSize() const {
    if (fCore) return 12;
    return fParams.BMP_Version == ioBMP_BMOS2V2 ? 64 : 40;
  }

  void WriteHeaders() {
    fOut.U16(0x4D42);  // "BM"
    fOut.U32(0);       // file size, patched at the end
    fOut.U32(0);       // reserved
    fOut.U32(0);       // pixel data offset, patched at the end
    fOut.U32(static_cast<uint32_t>(InfoSize()));
    if (fCore) {
      fOut.U16(static_cast<uint32_t>(fWidth));
      fOut.U16(static_cast<uint32_t>(fHeight));
      fOut.U16(1);
      fOut.U16(static_cast<uint32_t>(fBits));
    } else {
      fOut.U32(static_cast<uint32_t>(fWidth));
      fOut.U32(static_cast<uint32_t>(fHeight));
      fOut.U16(1);
      fOut.U16(static_cast<uint32_t>(fBits));
      fOut.U32(fRunLength ? (fBits == 8 ? 1 : 2) : 0);
      fOut.U32(0);  // image size, patched at the end
      fOut.U32(static_cast<uint32_t>(IEDpiToPelsPerMeter(fParams.DpiX, false)));
      fOut.U32(static_cast<uint32_t>(IEDpiToPelsPerMeter(fParams.DpiY, true)));
      fOut.U32(fBits <= 8 ? 1u << fBits : 0);
      fOut.U32(1u << (fBits % 32));
      if (InfoSize() == 64) fOut.Zeros(24);
    }
    fOut.Flush();
  }

  void WritePalette(const std::vector<TRGB>& colours) {
    for (const TRGB& c : colours) {
      fOut.U8(c.b);
      fOut.U8(c.g);
      fOut.U8(c.r);
      if (!fCore) fOut.U8(0);
    }
    fOut.Flush();
    fDataStart = fStream.Position();
  }

  // Writes the rows bottom-up; `row(y, out)` appends the data of image row y (0 = top).
  template <typename RowWriter>
  void WriteRows(RowWriter row) {
    std::vector<uint8_t>& buffer = fOut.Buffer();
    for (int32_t i = 0; i < fHeight && !fProgress.Aborting; ++i) {
      const size_t start = buffer.size();
      if (!row(fHeight - 1 - i, buffer)) return Fail("A row of the image cannot be read");
      if (!fRunLength) buffer.resize(start + static_cast<size_t>(fRowLen), 0);
      fOut.Flush();
      fProgress.Report(static_cast<int32_t>(int64_t{i + 1} * 100 / fHeight));
    }
  }

  void WriteBilevel() {
    std::unique_ptr<TIEBitmap> converted;
    const TIEBitmap* source = &fImage;
    std::vector<TRGB> palette{kBlack, kWhite};
    if (fImage.PixelFormat() != ie1g) {
      converted = IETwoColourBilevel(fImage);
      if (!converted) return Fail(kNoMemory);
      source = converted.get();
      if (!IEHasMoreThanTwoColours(fImage)) IETwoColourPalette(fImage, *source, palette);
    }
    fParams.ColorMap = palette;
    WritePalette(palette);
    const size_t bytes = static_cast<size_t>(fWidth + 7) / 8;
    const auto lastMask = static_cast<uint8_t>(0xFF00 >> (fWidth % 8 == 0 ? 8 : fWidth % 8));
    WriteRows([&](int32_t y, std::vector<uint8_t>& out) {
      const uint8_t* row = source->ScanLine(y);
      if (row == nullptr) return false;
      out.insert(out.end(), row, row + bytes);
      out.back() &= lastMask;
      return true;
    });
  }

  void WriteIndexed() {
    TIndexRows rows(fImage, fBits, fParams.ColorMap);
    if (!rows.Valid()) return Fail(kNoMemory);
    WritePalette(fParams.ColorMap);
    WriteRows([&](int32_t y, std::vector<uint8_t>& out) {
      const uint8_t* indexes = rows.Row(y);
      if (indexes == nullptr) return false;
      if (fRunLength) {
        IEEncodeRLERow(indexes, fWidth, fBits, out);
      } else if (fBits == 8) {
        out.insert(out.end(), indexes, indexes + fWidth);
      } else {
        for (int32_t x = 0; x < fWidth; x += 2) {
          const int hi = indexes[x] & 15, lo = x + 1 < fWidth ? indexes[x + 1] & 15 : 0;
          out.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
      }
      return true;
    });
  }

  void WriteTrueColour() {
    fParams.ColorMap.clear();
    fDataStart = fStream.Position();
    TIERGBRowReader reader(fImage, false);
    const TIEBitmap* plane = fHandleTransparency ? fImage.GetAlphaChannelOpt() : nullptr;
    WriteRows([&](int32_t y, std::vector<uint8_t>& out) {
      const TRGB* rgb = reader.Row(y);
      if (rgb == nullptr) return false;
      if (fBits == 24) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(rgb);
        out.insert(out.end(), bytes, bytes + size_t(fWidth) * 3);
        return true;
      }
      const uint8_t* alpha = plane != nullptr ? plane->ScanLine(y) : nullptr;
      for (int32_t x = 0; x < fWidth; ++x)
        out.insert(out.end(), {rgb[x].b, rgb[x].g, rgb[x].r, alpha ? alpha[x] : uint8_t{255}});
      return true;
    });
  }

  // The sizes and the offset, now that they are known.
  void Patch() {
    const int64_t end = fStream.Position();
    fOut.U32(static_cast<uint32_t>(end - fHeaderStart));
    fOut.FlushAt(fHeaderStart + 2);
    fOut.U32(static_cast<uint32_t>(fDataStart - fHeaderStart));
    fOut.FlushAt(fHeaderStart + 10);
    if (!fCore) {
      fOut.U32(static_cast<uint32_t>(end - fDataStart));
      fOut.FlushAt(fHeaderStart + 14 + 20);
    }
  }

  TIEStream& fStream;
  const TIEBitmap& fImage;
  TIOParams& fParams;
  TProgressRec& fProgress;
  bool fHandleTransparency;
  TIELEWriter fOut;
  int32_t fWidth;
  int32_t fHeight;
  int32_t fBits = 24;
  bool fCore = false;
  bool fRunLength = false;
  int64_t fRowLen = 0;
  int64_t fHeaderStart = 0;
  int64_t fDataStart = 0;
};

}  // namespace

int32_t IEDpiToPelsPerMeter(int32_t dpi, bool vertical) {
  const TIEGlobalSettings& g = IEGlobalSettings();
  if (dpi == 0) dpi = vertical ? g.DefaultDpiY : g.DefaultDpiX;
  const double ppm = std::nearbyint(dpi / 2.54 * 100);
  return static_cast<int32_t>(std::clamp<double>(ppm, INT32_MIN, INT32_MAX));
}

void IEEncodeRLERow(const uint8_t* indexes, int32_t count, int32_t bits,
                    std::vector<uint8_t>& out) {
  const bool four = bits == 4;
  int32_t literal = 0;  // where the pending literal starts
  int32_t p = 0;
  while (p < count) {
    if (p - literal > 255) {
      AppendLiteral(indexes + literal, p - literal, four, out);
      literal = p;
    }
    if (p + 1 < count && indexes[p] == indexes[p + 1]) {
      AppendLiteral(indexes + literal, p - literal, four, out);
      int32_t run = 2;
      while (p + run < count && run < 255 && indexes[p + run] == indexes[p]) ++run;
      out.push_back(static_cast<uint8_t>(run));
      out.push_back(four ? static_cast<uint8_t>(indexes[p] * 16 + indexes[p]) : indexes[p]);
      p += run;
      literal = p;
    } else {
      ++p;
    }
  }
  AppendLiteral(indexes + literal, count - literal, four, out);
  out.push_back(0);
  out.push_back(0);
}

void BMPWriteStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool handleTransparency) {
  // Blending changes pixels: it works on a copy, so the caller's image stays as it was.
  std::unique_ptr<TIEBitmap> blended;
  if (bitmap.GetAlphaChannelOpt() != nullptr && !handleTransparency) {
    blended = std::make_unique<TIEBitmap>();
    blended->Assign(&bitmap);
    if (blended->IsEmpty()) {
      progress.Fail(kNoMemory);
      return;
    }
    blended->RemoveAlphaChannel(true);
  }
  TBMPWriter(stream, blended ? *blended : bitmap, params, progress, handleTransparency).Write();
}

void WriteBMPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
  BMPWriteStream(stream, bitmap, params, progress, params.BMP_HandleTransparency);
}

}  // namespace quillmere
