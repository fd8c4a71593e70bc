#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/pixel_formats.h"

namespace quillmere {

class TIEBitmap;

// Whether the bitmap, read as ie24RGB, holds more than two distinct colours.
bool IEHasMoreThanTwoColours(const TIEBitmap& bitmap);

// The 1-bit form of a bitmap for bilevel output: with exactly two distinct colours the darker
// one (by the rounded gray of the process-wide weights; the first found on a tie) becomes
// black (0) and the other white (1); otherwise the bitmap model's conversion of a copy to
// ie1g. nullptr when the copy cannot be allocated.
std::unique_ptr<TIEBitmap> IETwoColourBilevel(const TIEBitmap& bitmap);

// The colours of `image` that became 0 and 1 in its 1-bit form `bilevel` (the first pixel of
// each), as the two entries of `palette`; `palette` stays as it is unless both occur.
void IETwoColourPalette(const TIEBitmap& image, const TIEBitmap& bilevel,
                        std::vector<TRGB>& palette);

}  // namespace quillmere
