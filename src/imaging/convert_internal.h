#pragma once

// Row-level reading of any pixel format as ie24RGB, shared by CopyAndConvertFormat and
// the colour quantizer.

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"

namespace quillmere {

// Reads the rows of a bitmap of any pixel format as ie24RGB pixels, by the "to ie24RGB"
// rules of the pixel conversion. Rows of an ie24RGB bitmap are handed out in place unless
// `copyRows` is set, which a caller needs when it maps rows of another file-backed bitmap
// while it still uses the row it got.
class TIERGBRowReader {
 public:
  TIERGBRowReader(const TIEBitmap& source, bool copyRows);

  // Row `y` (0 = top) as Width() pixels, valid until the next call; nullptr outside the
  // image.
  const TRGB* Row(int32_t y);
  // Converts one row of the source's format, `sourceRow`, into `target`.
  void ConvertRow(const uint8_t* sourceRow, TRGB* target) const;

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  // True for the formats whose every pixel reads as red = green = blue.
  bool AlwaysGray() const;

 private:
  const TIEBitmap& fSource;
  TIEPixelFormat fFormat;
  int32_t fWidth;
  int32_t fHeight;
  bool fCopyRows;
  std::vector<TRGB> fBuffer;
  std::array<TRGB, 256> fPalette{};
  // ie8g and ie16g: gray level to 8-bit value, after the black/white mapping; empty for
  // ie16g without a mapping, whose high byte is the value.
  std::vector<uint8_t> fGrayMap;
};

}  // namespace quillmere
