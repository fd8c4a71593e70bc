#pragma once

#include <cstdint>
#include <memory>

namespace quillmere {

// The resampler's intermediate buffer: one contiguous block, rows aligned to 32 bits and
// stored bottom-up. Raises std::bad_alloc when the block cannot be had.
class TIEWorkBitmap {
 public:
  TIEWorkBitmap(int32_t width, int32_t height, int32_t bitCount);
  TIEWorkBitmap(const TIEWorkBitmap&) = delete;
  TIEWorkBitmap& operator=(const TIEWorkBitmap&) = delete;

  uint8_t* GetScanline(int32_t row) { return fBits.get() + int64_t(fHeight - row - 1) * fRowLen; }
  const uint8_t* GetScanline(int32_t row) const {
    return fBits.get() + int64_t(fHeight - row - 1) * fRowLen;
  }
  void FreeBits();

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  int32_t BitCount() const { return fBitCount; }
  int64_t RowLen() const { return fRowLen; }

 private:
  int32_t fWidth = 0;
  int32_t fHeight = 0;
  int32_t fBitCount = 0;
  int64_t fRowLen = 0;
  std::unique_ptr<uint8_t[]> fBits;
};

}  // namespace quillmere
