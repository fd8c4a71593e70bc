#pragma once

#include <cstdint>

namespace quillmere {

class TIEBitmap;

// Turns and mirrors `bitmap` (any pixel format, with its alpha plane) so that a picture
// stored with EXIF orientation `orientation` shows upright. 1 and values outside 2..8 change
// nothing; the quarter turns of 5 to 8 exchange width and height.
void IEAdjustEXIFOrientation(TIEBitmap& bitmap, int32_t orientation);

// The orientation that undoes `orientation`: 6 and 8 swap, every other code undoes itself.
int32_t IEInverseEXIFOrientation(int32_t orientation);

}  // namespace quillmere
