/*
 * Allocates and frees the resampler's intermediate buffer: one zero-filled SystemAlloc block,
 * sized from the 32-bit-aligned row length, whose byte count the deleter keeps because SystemFree
 * needs it to unmap.
 */
#include "imaging/work_bitmap.h"

#include <limits>
#include <new>

#include "imaging/pixel_formats.h"
#include "imaging/system_memory.h"

namespace quillmere {

TIEWorkBitmap::TIEWorkBitmap(int32_t width, int32_t height, int32_t bitCount) {
  if (width <= 0 || height <= 0 || bitCount <= 0) return;
  const int64_t rowLen = IEBitmapRowLen(width, bitCount, 32);
  // An overflowing rowLen times height is reported as a failed allocation instead of wrapping to a
  // small block.
  if (rowLen <= 0 || rowLen > std::numeric_limits<int64_t>::max() / height) throw std::bad_alloc();
  // Zero-filled by the system, so padding never carries stale memory and no memset runs.
  const size_t bytes = static_cast<size_t>(rowLen * height);
  fBits = TBlock(static_cast<uint8_t*>(SystemAlloc(bytes)), TBlockFree{bytes});
  if (!fBits) throw std::bad_alloc();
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

void TIEWorkBitmap::TBlockFree::operator()(uint8_t* block) const {
  SystemFree(block, Bytes);
}

}  // namespace quillmere
