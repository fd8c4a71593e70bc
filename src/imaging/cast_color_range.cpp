/*
 * Replaces with castColor every pixel of an ie24RGB bitmap whose blue, green and red each lie
 * within the inclusive bounds set by beginColor and endColor, inside a clipped rectangle,
 * reporting progress after each row; other formats are left untouched.
 */
#include <algorithm>

#include "imaging/image_proc.h"

namespace quillmere {

void _CastColorRange(TIEBitmap& bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     TRGB beginColor, TRGB endColor, TRGB castColor,
                     const TIEProgressEvent& onProgress, void* sender) {
  if (bitmap.PixelFormat() != ie24RGB) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, bitmap.Width());
  y2 = std::min(y2, bitmap.Height());
  // After clipping to the bitmap the rectangle is half-open, [x1,x2) by [y1,y2); an empty or
  // inverted one does nothing.
  if (x1 >= x2 || y1 >= y2) return;
  const auto inside = [](uint8_t v, uint8_t lo, uint8_t hi) { return v >= lo && v <= hi; };
  const int64_t rows = int64_t(y2) - y1;
  TIEProgressReporter progress(onProgress, sender);
  for (int32_t y = y1; y < y2; ++y) {
    // Pixels are stored as blue, green, red, so channel 0 is compared with the .b fields.
    uint8_t* p = bitmap.ScanLine(y) + size_t(x1) * 3;
    for (int32_t x = x1; x < x2; ++x, p += 3) {
      if (inside(p[0], beginColor.b, endColor.b) && inside(p[1], beginColor.g, endColor.g) &&
          inside(p[2], beginColor.r, endColor.r)) {
        p[0] = castColor.b;
        p[1] = castColor.g;
        p[2] = castColor.r;
      }
    }
    // Percentage of rows done: with 10 rows, the first row reports 10 and the last 100.
    progress.Report(int32_t((int64_t(y) - y1 + 1) * 100 / rows));
  }
}

}  // namespace quillmere
