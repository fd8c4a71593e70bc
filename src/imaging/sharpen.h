#pragma once

// Sharpening after a reduction: an unsharp mask (the picture plus Amount times its
// difference from a Gaussian-blurred copy) whose strength follows how much the frame shrank.

#include <cstdint>

#include "imaging/bitmap.h"

namespace quillmere {

struct TIEUnsharpMask {
  double Sigma = 0;    // of the Gaussian blur, in pixels
  int32_t Radius = 0;  // taps on each side of the centre
  double Amount = 0;   // 0 leaves the picture as it is
};

// How much a frame shrank: the larger of input side / output side over both sides (so a
// frame squeezed in one direction only counts as reduced); 1 for sizes that are not positive.
double IEReductionRatio(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height);

// The mask for a reduction by `ratio`. With s = log2(ratio):
//   Sigma  = min(0.5 + 0.25 s, 1.25)   (halving: 0.75, a quarter: 1.0, an eighth and less: 1.25)
//   Amount = min(0.5 s, 0.8)           (halving: 0.5, a quarter and less: 0.8)
//   Radius = ceil(3 Sigma)
// A slight reduction softens little and gets a light touch; a strong one is softened over
// about one output pixel whatever the ratio, hence the caps. Ratio <= 1: Amount 0.
TIEUnsharpMask IEReductionSharpening(double ratio);

// Sharpens ie8g, ie16g, ie24RGB and ie48RGB bitmaps in place with a separable Gaussian
// whose taps are the Gaussian averaged over each pixel (three samples per pixel), edge pixels
// repeated beyond the border; results rounded and clamped to the sample range. The alpha
// plane is left alone. Where it is partly transparent, the blur weighs colour by alpha so
// that invisible pixels leave no fringe on visible ones, and pixels of alpha 0 keep their
// colour. Other formats, empty bitmaps and an Amount or Radius of 0 leave the bitmap
// untouched: false.
// The radius used is at most 4 Sigma and 32. Memory: 2 radius + 3 rows of floats, and
// 2 radius + 3 of one float a pixel more with a partly transparent alpha plane.
bool IEUnsharpMask(TIEBitmap& bitmap, const TIEUnsharpMask& mask);

// IEUnsharpMask with IEReductionSharpening of the reduction from the source size to the
// bitmap's present size; false when the bitmap did not shrink.
bool IESharpenReduced(TIEBitmap& bitmap, int32_t sourceWidth, int32_t sourceHeight);

}  // namespace quillmere
