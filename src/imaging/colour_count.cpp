/*
 * Counts the distinct 24-bit colours of any bitmap, read as RGB rows, stopping once the count
 * exceeds the limit, and notes whether every colour seen is gray or pure black and white;
 * IEPaletteBitsFor turns a count into a palette depth.
 */
#include "imaging/colour_count.h"

#include <vector>

#include "imaging/bitmap.h"
#include "imaging/convert_internal.h"

namespace quillmere {

TIEColourUse IECountColours(const TIEBitmap& image, int32_t limit) {
  TIEColourUse use;
  TIERGBRowReader reader(image, false);
  // 2^18 words of 64 bits give one bit per 24-bit colour, 2 MiB in all, whatever the image size.
  std::vector<uint64_t> seen(size_t{1} << 18);  // one bit for each of the 2^24 colours
  // Both loops stop as soon as Count passes the limit, so Count ends at limit + 1 at most, and
  // Gray and BlackAndWhite describe only the colours reached by then.
  for (int32_t y = 0; y < image.Height() && use.Count <= limit; ++y) {
    const TRGB* row = reader.Row(y);
    if (row == nullptr) continue;
    for (int32_t x = 0; x < image.Width() && use.Count <= limit; ++x) {
      const TRGB c = row[x];
      const uint32_t key = uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
      uint64_t& word = seen[key >> 6];
      const uint64_t bit = uint64_t{1} << (key & 63);
      if ((word & bit) != 0) continue;
      word |= bit;
      ++use.Count;
      use.Gray = use.Gray && c.r == c.g && c.g == c.b;
      use.BlackAndWhite = use.BlackAndWhite && c.r == c.g && c.g == c.b && (c.r == 0 || c.r == 255);
    }
  }
  return use;
}

// Examples: 3 colours need 2 bits, 17 colours need 8.
int32_t IEPaletteBitsFor(int32_t count) {
  if (count <= 2) return 1;
  if (count <= 4) return 2;
  if (count <= 16) return 4;
  return 8;
}

}  // namespace quillmere
