#pragma once

// Colour weighted by alpha around a resampling, so that the colour of invisible pixels does
// not bleed into the edges of what is visible.

#include "imaging/bitmap.h"

namespace quillmere {

// The bitmap's alpha plane when it is usable (ie8g, the bitmap's size) and not 255
// everywhere; nullptr otherwise, also when a row of it cannot be read.
const TIEBitmap* IEPartlyTransparentAlpha(const TIEBitmap& bitmap);

// Multiplies the colour of an ie24RGB bitmap by its alpha plane when that plane is not 255
// everywhere (an ie8p bitmap becomes ie24RGB first); true when it did. Fully opaque bitmaps
// and other formats are left alone.
bool IEPremultiplyAlpha(TIEBitmap& bitmap);

// Divides the colour by the (resampled) alpha again; pixels of alpha 0 become black.
void IEUnpremultiplyAlpha(TIEBitmap& bitmap);

}  // namespace quillmere
