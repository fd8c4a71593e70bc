/*
 * Writes icon files: a 6-byte header, a directory of 16 bytes per image, then the images. Each
 * image is a scaled copy of one bitmap, stored either as a DIB with a transparency mask or as a
 * complete PNG. ICOWriteStream writes the header with a zeroed directory, then appends the images
 * while recording each one's offset and size from the start of the icon. Last, it writes the real
 * directory over the zeros. DIB images and the directory go through one TIELEWriter buffer, while
 * PNG images go straight to the stream. The buffer is therefore flushed before each stream
 * position is taken. Indexed images write into params.ColorMap.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/bmp/bmp_dib.h"
#include "imageio/ico/ico_io.h"
#include "imageio/png/png_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/image_proc.h"
#include "imaging/quantizer.h"
#include "imaging/resample.h"

namespace quillmere {

namespace {

// Palette entry 0 of indexed images, which also marks their transparent pixels.
constexpr TRGB kBlack{0, 0, 0};

// The depth asked for one entry; Bits turns it into a DIB depth.
struct TEntryDepth {
  int32_t BitsPerSample = 8;
  int32_t SamplesPerPixel = 1;
  // Bits per pixel of the DIB form: 1, 4, 8, 24 or 32.
  int32_t Bits() const {
    const int32_t bits = BitsPerSample * SamplesPerPixel;
    // Example: 8 x 3 gives 24 and 8 x 4 gives 32, but 16 x 3 (48) or 2 x 1 falls back to 8.
    return bits == 1 || bits == 4 || bits == 24 || bits == 32 ? bits : 8;
  }
};

// Bit count 0 takes the params. ICOWriteStream sets these to 1 x 1 for a bitmap that is not
// ie24RGB, and any count not listed becomes 8 x 1.
TEntryDepth DepthOf(int32_t bitCount, const TIOParams& params) {
  switch (bitCount) {
    case 0:
      return {params.BitsPerSample, params.SamplesPerPixel};
    case 1:
      return {1, 1};
    case 4:
      return {4, 1};
    case 15:
    case 24:
      return {8, 3};
    case 32:
      return {8, 4};
    default:
      return {8, 1};
  }
}

// One image's directory data; Offset and Size count bytes from the start of the icon.
struct TDirectoryEntry {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Bits = 0;
  bool Png = false;
  int64_t Offset = 0;
  int64_t Size = 0;
};

// The bitmap scaled to the entry's size; nullptr when that size cannot be had.
std::unique_ptr<TIEBitmap> ScaledCopy(const TIEBitmap& bitmap, TIOICOSize size) {
  // The resampling works on a copy, so the caller's bitmap keeps its size and format.
  auto copy = std::make_unique<TIEBitmap>();
  copy->Assign(&bitmap);
  if (copy->IsEmpty()) return nullptr;
  int32_t width = size.Width, height = size.Height;
  // The requested sides go through _IEAdjustResampleDimensions with the source's sides, so the
  // entry records the copy's actual size rather than the request.
  _IEAdjustResampleDimensions(width, height, copy->Width(), copy->Height(), false);
  // A bilevel image is resampled with no filter.
  const TResampleFilter filter =
      copy->PixelFormat() == ie1g
          ? rfNone
          : static_cast<TResampleFilter>(IEGlobalSettings().DefaultResampleFilter);
  TImageProc(copy.get()).Resample(width, height, filter, false);
  // A copy that did not reach the size gives nullptr, which ICOWriteStream reports as a failure.
  if (copy->Width() != width || copy->Height() != height) return nullptr;
  return copy;
}

// One DIB image: header, palette, colour rows and the transparency mask, rows bottom-up.
class TIconDIBWriter {
 public:
  // Writes into `out` and fills `colorMap` for 4- and 8-bit images; `bits` is one of the values
  // TEntryDepth::Bits gives.
  TIconDIBWriter(TIELEWriter& out, TIEBitmap& image, int32_t bits, const TIOParams& params,
                 std::vector<TRGB>& colorMap)
      : fOut(out), fImage(image), fBits(bits), fParams(params), fColorMap(colorMap) {}

  bool Write() {
    // Only 1-bit images keep the bilevel form. 4- and 8-bit images are quantized from 24-bit RGB,
    // and 24- and 32-bit images are written straight from it.
    fImage.ConvertToPixelFormat(fBits == 1 ? ie1g : ie24RGB);
    if (fImage.PixelFormat() != (fBits == 1 ? ie1g : ie24RGB)) return false;
    fWidth = fImage.Width();
    fHeight = fImage.Height();
    fAlpha = fImage.GetAlphaChannelOpt();
    // The header, palette, colour rows and mask must go out in this order, since each part is
    // appended to the same buffer.
    WriteHeader();
    const bool ok = fBits == 24 || fBits == 32 ? WriteTrueColour()
                    : fBits == 1               ? WriteBilevel()
                                               : WriteIndexed();
    // A missing scan line stops the write before the mask.
    return ok && WriteMask();
  }

 private:
  int64_t RowLen() const { return IEBitmapRowLen(fWidth, fBits); }

  void WriteHeader() {
    const int64_t w = fWidth, h = fHeight;
    int64_t imageSize = 0;
    // True-colour images leave the size field 0, which uncompressed DIBs allow.
    if (fBits == 1) imageSize = h * RowLen() + w * h / 8;
    if (fBits == 4 || fBits == 8) imageSize = w * h / 8 + h * RowLen();
    fOut.U32(40);
    fOut.U32(static_cast<uint32_t>(fWidth));
    // The height counts the colour rows and the mask rows, so it is twice the image's height.
    fOut.U32(static_cast<uint32_t>(fHeight * 2));
    fOut.U16(1);
    fOut.U16(static_cast<uint32_t>(fBits));
    fOut.U32(0);
    fOut.U32(static_cast<uint32_t>(imageSize));
    // The resolution comes from params, converted from DPI to pixels per metre.
    fOut.U32(static_cast<uint32_t>(IEDpiToPelsPerMeter(fParams.DpiX, false)));
    fOut.U32(static_cast<uint32_t>(IEDpiToPelsPerMeter(fParams.DpiY, true)));
    fOut.U32(0);
    fOut.U32(0);
  }

  // Palette entries are stored as blue, green, red and a zero byte.
  void PaletteEntry(TRGB c) {
    fOut.U8(c.b);
    fOut.U8(c.g);
    fOut.U8(c.r);
    fOut.U8(0);
  }

  // Without an alpha plane every pixel counts as opaque; with one, only 255 does, so any partial
  // alpha is transparent in the mask.
  bool Opaque(const uint8_t* alpha, int32_t x) const { return alpha == nullptr || alpha[x] == 255; }

  // Rows bottom-up; `row(y, alpha, out)` appends image row y (0 = top) unpadded.
  template <typename RowWriter>
  bool WriteRows(int64_t rowLen, RowWriter row) {
    // Rows go bottom-up, as DIBs store them. Each row is zero-padded to rowLen and flushed, so the
    // buffer holds one row at a time.
    for (int32_t y = fHeight - 1; y >= 0; --y) {
      const size_t start = fOut.Buffer().size();
      const uint8_t* alpha = fAlpha != nullptr ? fAlpha->ScanLine(y) : nullptr;
      if (!row(y, alpha, fOut.Buffer())) return false;
      fOut.Buffer().resize(start + static_cast<size_t>(rowLen), 0);
      fOut.Flush();
    }
    return true;
  }

  bool WriteTrueColour() {
    return WriteRows(RowLen(), [&](int32_t y, const uint8_t* alpha, std::vector<uint8_t>& out) {
      const auto* rgb = reinterpret_cast<const TRGB*>(fImage.ScanLine(y));
      if (rgb == nullptr) return false;
      for (int32_t x = 0; x < fWidth; ++x) {
        // Pixels go out as blue, green, red; 32-bit rows add the alpha, or 255 when there is no
        // alpha plane.
        out.insert(out.end(), {rgb[x].b, rgb[x].g, rgb[x].r});
        if (fBits == 32) out.push_back(alpha != nullptr ? alpha[x] : uint8_t{255});
      }
      return true;
    });
  }

  bool WriteBilevel() {
    PaletteEntry(TRGB{0, 0, 0});
    PaletteEntry(TRGB{255, 255, 255});
    // The number of bytes that hold the row's pixels, at eight pixels to a byte.
    const size_t bytes = static_cast<size_t>(fWidth + 7) / 8;
    return WriteRows(RowLen(), [&](int32_t y, const uint8_t*, std::vector<uint8_t>& out) {
      const uint8_t* row = fImage.ScanLine(y);
      if (row == nullptr) return false;
      out.insert(out.end(), row, row + bytes);
      // Clears the unused low bits of the last byte. Width 10 gives 0xFF00 >> 2, which as a byte
      // is 0xC0 and keeps the last two pixels.
      if (fWidth % 8 != 0) out.back() &= static_cast<uint8_t>(0xFF00 >> (fWidth % 8));
      return true;
    });
  }

  // Entry 0 is black and marks transparent pixels; the quantizer's colours follow it.
  bool WriteIndexed() {
    // Example: 4 bits give 16 entries, so the quantizer gets 15 colours, and pixel indexes are
    // shifted up by one past the black entry 0.
    const int32_t entries = 1 << fBits;
    fColorMap.assign(static_cast<size_t>(entries), kBlack);
    const TIEQuantizer quantizer(fImage, entries - 1, fColorMap.data());
    PaletteEntry(kBlack);
    for (int32_t i = 0; i < entries - 1; ++i) PaletteEntry(fColorMap[static_cast<size_t>(i)]);
    std::vector<uint8_t> indexes(static_cast<size_t>(fWidth));
    return WriteRows(RowLen(), [&](int32_t y, const uint8_t* alpha, std::vector<uint8_t>& out) {
      const auto* rgb = reinterpret_cast<const TRGB*>(fImage.ScanLine(y));
      if (rgb == nullptr) return false;
      quantizer.GetRGBIndexRow(rgb, fWidth, indexes.data());
      for (int32_t x = 0; x < fWidth; ++x)
        indexes[x] = Opaque(alpha, x) ? static_cast<uint8_t>(indexes[x] + 1) : uint8_t{0};
      if (fBits == 8) {
        out.insert(out.end(), indexes.begin(), indexes.end());
        return true;
      }
      // Two pixels go into each byte, the left one in the high nibble. An odd width leaves the
      // last low nibble 0; width 5, for example, gives 3 bytes.
      for (int32_t x = 0; x < fWidth; x += 2) {
        const int hi = indexes[x], lo = x + 1 < fWidth ? indexes[x + 1] : 0;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
      }
      return true;
    });
  }

  // 1 bit per pixel, set where the pixel is not fully opaque.
  bool WriteMask() {
    // Mask rows use the 1-bit row length and are written at every depth, 32-bit included.
    return WriteRows(IEBitmapRowLen(fWidth, 1),
                     [&](int32_t, const uint8_t* alpha, std::vector<uint8_t>& out) {
                       uint8_t byte = 0;
                       for (int32_t x = 0; x < fWidth; ++x) {
                         // Bits fill from the high end: x = 9 sets 0x40 of the row's second byte,
                         // which is pushed at the row's last pixel.
                         if (!Opaque(alpha, x)) byte |= static_cast<uint8_t>(0x80 >> (x & 7));
                         if ((x & 7) == 7 || x + 1 == fWidth) {
                           out.push_back(byte);
                           byte = 0;
                         }
                       }
                       return true;
                     });
  }

  TIELEWriter& fOut;
  TIEBitmap& fImage;
  int32_t fBits;
  const TIOParams& fParams;
  // Refers to params.ColorMap, so each indexed image replaces the palette left by the one before.
  std::vector<TRGB>& fColorMap;
  int32_t fWidth = 0;
  int32_t fHeight = 0;
  const TIEBitmap* fAlpha = nullptr;
};

// The directory holds a side in one byte, 0 meaning 256. A larger side does not fit: such
// images are written as PNG, whose own header carries the size, and the byte says 0 ("256
// or more"), as readers of large PNG entries expect.
constexpr int32_t kDirectoryMaxSide = 256;

uint8_t DirectorySide(int32_t side) {
  return side < kDirectoryMaxSide ? static_cast<uint8_t>(side) : uint8_t{0};
}

// Writes the 16-byte entries in the order the images were written; FlushAt later places them after
// the header.
void WriteDirectory(TIELEWriter& out, const std::vector<TDirectoryEntry>& entries) {
  for (const TDirectoryEntry& e : entries) {
    const bool trueColour = e.Bits == 24 || e.Bits == 32;
    out.U8(DirectorySide(e.Width));
    out.U8(DirectorySide(e.Height));
    // Colour count: 2 for 1 bit, 16 for 4 bits, and 1 << 8 = 256 capped to 255 for 8 bits; 0 for
    // true colour.
    out.U8(trueColour ? 0 : static_cast<uint8_t>(std::min(1 << e.Bits, 255)));
    out.U8(0);
    // Planes and bit count are filled in for true-colour and PNG images; palette DIBs leave both
    // 0.
    out.U16(trueColour || e.Png ? 1 : 0);
    out.U16(trueColour || e.Png ? static_cast<uint32_t>(e.Bits) : 0);
    out.U32(static_cast<uint32_t>(e.Size));
    out.U32(static_cast<uint32_t>(e.Offset));
  }
}

}  // namespace

void ICOWriteStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    std::span<const TIOICOSize> sizes, std::span<const int32_t> bitCounts) {
  // The count field has 16 bits, which allows at most 65535 images; extra entries of either span
  // are ignored.
  const size_t count = std::min({sizes.size(), bitCounts.size(), size_t{65535}});
  const int64_t start = stream.Position();
  TIELEWriter out(stream, progress.Aborting);
  // Reserved 0, then type 1 (icon), then the image count.
  out.U16(0);
  out.U16(1);
  out.U16(static_cast<uint32_t>(count));
  // Placeholder directory, filled in once every image's offset and size are known.
  out.Zeros(count * 16);
  out.Flush();
  params.ColorMap.clear();
  // With bit count 0, a bitmap other than ie24RGB is therefore written at 1 bit per pixel.
  if (bitmap.PixelFormat() != ie24RGB) {
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  }
  std::vector<TDirectoryEntry> directory(count);
  for (size_t i = 0; i < count && !progress.Aborting; ++i) {
    progress.Report(static_cast<int32_t>(i * 100 / count));
    std::unique_ptr<TIEBitmap> copy = ScaledCopy(bitmap, sizes[i]);
    if (!copy) {
      progress.Fail("The icon image cannot be made at " + std::to_string(sizes[i].Width) + " x " +
                    std::to_string(sizes[i].Height) + " pixels");
      break;
    }
    TDirectoryEntry& entry = directory[i];
    // The writer was flushed before this point, so the stream position is where this image begins.
    entry.Offset = stream.Position() - start;
    entry.Width = copy->Width();
    entry.Height = copy->Height();
    const TEntryDepth depth = DepthOf(bitCounts[i], params);
    entry.Bits = depth.Bits();
    // A side above 256 cannot be stored in the directory, so such an image is written as PNG
    // whatever ICO_Format says.
    entry.Png = params.ICO_Format == ieifPNG || entry.Width > kDirectoryMaxSide ||
                entry.Height > kDirectoryMaxSide;
    if (entry.Png) {
      // What an image component of its own, with default parameters, would save.
      TIOParams pngParams;
      // The PNG gets the entry's depth but none of the load's other PNG options.
      pngParams.BitsPerSample = depth.BitsPerSample;
      pngParams.SamplesPerPixel = depth.SamplesPerPixel;
      WritePNGStream(stream, *copy, pngParams, copy->GetAlphaChannelOpt(), progress);
    } else if (!TIconDIBWriter(out, *copy, entry.Bits, params, params.ColorMap).Write()) {
      progress.Fail("Not enough memory to write the " + std::to_string(entry.Width) + " x " +
                    std::to_string(entry.Height) + " icon image");
    }
    // Flushes the DIB before the size is taken from the stream position.
    out.Flush();
    entry.Size = stream.Position() - start - entry.Offset;
    // Offsets and sizes are 32-bit fields.
    if (stream.Position() - start > int64_t{UINT32_MAX})
      progress.Fail("An icon cannot hold more than 4 GB of images");
  }
  // On failure the directory stays zeroed and nothing more is written.
  if (progress.Aborting) return;
  WriteDirectory(out, directory);
  // Writes the buffered directory at offset 6, over the zeros left after the header.
  out.FlushAt(start + 6);
  progress.Report(100);
}

void WriteICOFileStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                        TProgressRec& progress) {
  // Example: ICO_Sizes widths of 32, 16, 0 and 48 give count 2, so no entry after the first zero
  // width is used.
  size_t count = 0;
  while (count < params.ICO_Sizes.size() && params.ICO_Sizes[count].Width > 0) ++count;
  if (count == 0) {
    // The bitmap as it is. Kept out of the parameters, which outlive this save: the next
    // picture of a batch would otherwise be stretched to this one's size.
    const TIOICOSize size{bitmap.Width(), bitmap.Height()};
    const int32_t bits = bitmap.BitCount();
    ICOWriteStream(stream, bitmap, params, progress, std::span<const TIOICOSize>(&size, 1),
                   std::span<const int32_t>(&bits, 1));
    return;
  }
  // ICO_BitCount must hold at least `count` entries for first(count).
  ICOWriteStream(stream, bitmap, params, progress,
                 std::span<const TIOICOSize>(params.ICO_Sizes).first(count),
                 std::span<const int32_t>(params.ICO_BitCount).first(count));
}

}  // namespace quillmere
