#include "imaging/work_bitmap.h"

#include <limits>
#include <new>

#include "imaging/pixel_formats.h"

namespace quillmere {

TIEWorkBitmap::TIEWorkBitmap(int32_t width, int32_t height, int32_t bitCount) {
  if (width <= 0 || height <= 0 || bitCount <= 0) return;
  const int64_t rowLen = IEBitmapRowLen(width, bitCount, 32);
  if (rowLen <= 0 || rowLen > std::numeric_limits<int64_t>::max() / height) throw std::bad_alloc();
  // Value-initialised so that padding never carries stale memory.
  fBits = std::make_unique<uint8_t[]>(static_cast<size_t>(rowLen * height));
  fWidth = width;
  fHeight = height;
  fBitCount = bitCount;
  fRowLen = rowLen;
}

void TIEWorkBitmap::FreeBits() {
  fBits.reset();
  fWidth = fHeight = fBitCount = 0;
  fRowLen = 0;
}

}  // namespace quillmere
