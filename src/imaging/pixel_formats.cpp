/*
 * Bit and channel counts per format come from two tables indexed by the TIEPixelFormat ordinal.
 * Row lengths are rounded up to the alignment.
 */
#include "imaging/pixel_formats.h"

#include <limits>

namespace quillmere {

namespace {
constexpr int32_t kBitCount[kIEPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
constexpr int32_t kChannelCount[kIEPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
}  // namespace

int32_t IEBitCount(int32_t format) {
  return IsValidPixelFormat(format) ? kBitCount[format] : 0;
}

int32_t IEChannelCount(int32_t format) {
  return IsValidPixelFormat(format) ? kChannelCount[format] : 0;
}

int64_t IEBitmapRowLen(int64_t width, int32_t bitCount, int32_t alignment) {
  if (width <= 0 || bitCount <= 0 || alignment <= 0 || alignment % 8 != 0) return 0;
  // Keeps width * bitCount + alignment - 1 within int64_t.
  if (width > (std::numeric_limits<int64_t>::max() - alignment) / bitCount) return 0;
  // Width 10 at 24 bits: 240 bits round up to 8 units of 32 bits, which is 32 bytes.
  return (width * bitCount + alignment - 1) / alignment * (alignment / 8);
}

}  // namespace quillmere
