/*
 * Reads a bitmap as 24-bit RGB, either the bitmap itself or a converted copy, and looks at its
 * first distinct colours to choose between a direct two-colour mapping and the bitmap model's
 * general conversion to 1 bit. IEHasMoreThanTwoColours and IETwoColourBilevel share FirstColours,
 * which stops at three colours. IETwoColourPalette works the other way: given an image and its
 * 1-bit form, it finds which colour became each bit. The only state read from outside is the
 * process-wide gray weights that RoundedGray uses.
 */
#include "imageio/gif/two_colour.h"

#include <algorithm>
#include <array>

#include "imaging/bitmap.h"
#include "imaging/convert_internal.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

// The bitmap itself when it is ie24RGB, else a converted copy kept in `holder`.
const TIEBitmap* AsRGB(const TIEBitmap& bitmap, std::unique_ptr<TIEBitmap>& holder) {
  // No copy is made when the bitmap is already ie24RGB, and `holder` stays empty.
  if (bitmap.PixelFormat() == ie24RGB) return &bitmap;
  holder = std::make_unique<TIEBitmap>();
  holder->AssignImage(&bitmap);
  holder->ConvertToPixelFormat(ie24RGB);
  // When the conversion does not give ie24RGB, the result is nullptr, and `holder` still owns the
  // failed copy.
  return holder->PixelFormat() == ie24RGB ? holder.get() : nullptr;
}

// The first distinct colours in pixel order; the count stops at 3 ("more than two").
int32_t FirstColours(const TIEBitmap& rgb, std::array<TRGB, 3>& found) {
  int32_t count = 0;
  for (int32_t y = 0; y < rgb.Height(); ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(rgb.ScanLine(y));
    if (row == nullptr) continue;
    for (int32_t x = 0; x < rgb.Width(); ++x) {
      bool known = false;
      for (int32_t k = 0; k < count && !known; ++k) known = found[k] == row[x];
      if (known) continue;
      found[count] = row[x];
      // Stopping at three keeps `found` in bounds and ends the scan early: if the first three
      // pixels all differ, only those three are read.
      if (++count == 3) return count;
    }
  }
  return count;
}

// (R x red + G x green + B x blue) / 100 rounded half to even.
int64_t RoundedGray(TRGB c) {
  const TIEGlobalSettings& g = IEGlobalSettings();
  const int64_t v = int64_t{c.r} * g.RedToGrayCoef + int64_t{c.g} * g.GreenToGrayCoef +
                    int64_t{c.b} * g.BlueToGrayCoef;
  int64_t q = v / 100;
  const int64_t r = v % 100;
  // Worked values: v = 12350 gives q 123 and r 50, and since q is odd it becomes 124; v = 12250
  // gives q 122 and r 50, which stays 122.
  if (r > 50 || (r == 50 && (q & 1) != 0)) ++q;
  return q;
}

}  // namespace

bool IEHasMoreThanTwoColours(const TIEBitmap& bitmap) {
  std::unique_ptr<TIEBitmap> holder;
  const TIEBitmap* rgb = AsRGB(bitmap, holder);
  std::array<TRGB, 3> colours{};
  return rgb != nullptr && FirstColours(*rgb, colours) > 2;
}

std::unique_ptr<TIEBitmap> IETwoColourBilevel(const TIEBitmap& bitmap) {
  std::unique_ptr<TIEBitmap> holder;
  const TIEBitmap* rgb = AsRGB(bitmap, holder);
  if (rgb == nullptr) return nullptr;
  std::array<TRGB, 3> colours{};
  auto result = std::make_unique<TIEBitmap>();
  // With a single colour, or with three or more, the general conversion decides the bits.
  if (FirstColours(*rgb, colours) != 2) {
    result->AssignImage(rgb);
    result->ConvertToPixelFormat(ie1g);
    return result->PixelFormat() == ie1g ? std::move(result) : nullptr;
  }
  // Because the comparison is strict, a tie leaves colours[0], the first colour found, as black.
  const TRGB black = RoundedGray(colours[1]) < RoundedGray(colours[0]) ? colours[1] : colours[0];
  if (!result->Allocate(rgb->Width(), rgb->Height(), ie1g)) return nullptr;
  for (int32_t y = 0; y < rgb->Height(); ++y) {
    const auto* in = reinterpret_cast<const TRGB*>(rgb->ScanLine(y));
    uint8_t* out = result->ScanLine(y);
    if (in == nullptr || out == nullptr) continue;
    // The row is cleared first, including any bits past the width, because the loop only sets
    // bits.
    std::fill(out, out + result->RowLen(), uint8_t{0});
    for (int32_t x = 0; x < rgb->Width(); ++x)
      if (!(in[x] == black)) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  return result;
}

void IETwoColourPalette(const TIEBitmap& image, const TIEBitmap& bilevel,
                        std::vector<TRGB>& palette) {
  TIERGBRowReader reader(image, false);
  bool found[2] = {false, false};
  TRGB colours[2] = {};
  for (int32_t y = 0; y < image.Height() && !(found[0] && found[1]); ++y) {
    const TRGB* rgb = reader.Row(y);
    const uint8_t* bits = bilevel.ScanLine(y);
    if (rgb == nullptr || bits == nullptr) continue;
    for (int32_t x = 0; x < image.Width(); ++x) {
      // Bits are packed most significant first, so pixel x is bit 7 - (x & 7) of byte x >> 3.
      const int bit = bits[x >> 3] >> (7 - (x & 7)) & 1;
      if (!found[bit]) colours[bit] = rgb[x];
      found[bit] = true;
    }
  }
  if (found[0] && found[1]) palette = {colours[0], colours[1]};
}

}  // namespace quillmere
