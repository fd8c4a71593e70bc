#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillmere {

// The resampler's intermediate buffer: one contiguous block, rows aligned to 32 bits and
// stored bottom-up. Raises std::bad_alloc when the block cannot be had (also when its
// size does not fit in 64 bits); a non-positive size or bit count gives an empty buffer.
class TIEWorkBitmap {
 public:
  TIEWorkBitmap(int32_t width, int32_t height, int32_t bitCount);
  TIEWorkBitmap(const TIEWorkBitmap&) = delete;
  TIEWorkBitmap& operator=(const TIEWorkBitmap&) = delete;

  // Row `row` (0 = top); nullptr outside 0..Height-1.
  uint8_t* GetScanline(int32_t row) { return RowAddress(row); }
  const uint8_t* GetScanline(int32_t row) const { return RowAddress(row); }
  void FreeBits();

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  int32_t BitCount() const { return fBitCount; }
  int64_t RowLen() const { return fRowLen; }

 private:
  uint8_t* RowAddress(int32_t row) const {
    if (row < 0 || row >= fHeight) return nullptr;
    return fBits.get() + int64_t{fHeight - row - 1} * fRowLen;
  }

  int32_t fWidth = 0;
  int32_t fHeight = 0;
  int32_t fBitCount = 0;
  int64_t fRowLen = 0;
  struct TBlockFree {
    size_t Bytes;
    void operator()(uint8_t* block) const;
  };
  using TBlock = std::unique_ptr<uint8_t, TBlockFree>;
  TBlock fBits;
};

}  // namespace quillmere
