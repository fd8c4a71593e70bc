#pragma once

#include <cstdint>

namespace quillmere {

class TIEBitmap;

// The distinct colours an image uses, counted up to a limit: what a palette output needs, as
// opposed to the colour table the picture was loaded with.
struct TIEColourUse {
  int32_t Count = 0;          // limit + 1 means "more than the limit"
  bool Gray = true;           // every colour counted has r = g = b
  bool BlackAndWhite = true;  // every colour counted is black or white
};

TIEColourUse IECountColours(const TIEBitmap& image, int32_t limit = 256);

// The palette depth (1, 2, 4 or 8 bits) that holds `count` colours; 8 for more than 256.
int32_t IEPaletteBitsFor(int32_t count);

}  // namespace quillmere
