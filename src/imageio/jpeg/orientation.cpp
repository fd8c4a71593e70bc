#include "imageio/jpeg/orientation.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/bitmap.h"

namespace quillmere {

namespace {

// Copies pixel `sx` of `src` to pixel `dx` of `dst`; 1-bit rows hold the leftmost pixel in
// the most significant bit.
struct TPixelCopier {
  int32_t bitCount;
  int32_t bytes;

  void operator()(const uint8_t* src, int32_t sx, uint8_t* dst, int32_t dx) const {
    if (bitCount == 1) {
      const bool set = (src[sx >> 3] >> (7 - (sx & 7)) & 1) != 0;
      const auto mask = static_cast<uint8_t>(0x80u >> (dx & 7));
      dst[dx >> 3] = set ? dst[dx >> 3] | mask : dst[dx >> 3] & ~mask;
    } else {
      std::memcpy(dst + static_cast<int64_t>(dx) * bytes, src + static_cast<int64_t>(sx) * bytes,
                  static_cast<size_t>(bytes));
    }
  }
};

TPixelCopier CopierFor(const TIEBitmap& bitmap) {
  return TPixelCopier{bitmap.BitCount(), bitmap.BitCount() / 8};
}

void MirrorLeftRight(TIEBitmap& bitmap) {
  const int32_t w = bitmap.Width();
  const TPixelCopier copy = CopierFor(bitmap);
  std::vector<uint8_t> source(static_cast<size_t>(bitmap.RowLen()));
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    if (row == nullptr) return;
    std::memcpy(source.data(), row, source.size());
    for (int32_t x = 0; x < w; ++x) copy(source.data(), w - 1 - x, row, x);
  }
}

void MirrorTopBottom(TIEBitmap& bitmap) {
  const int32_t h = bitmap.Height();
  const auto len = static_cast<size_t>(bitmap.RowLen());
  std::vector<uint8_t> swap(len);
  for (int32_t y = 0; y < h / 2; ++y) {
    uint8_t* top = bitmap.GetRow(y);
    uint8_t* bottom = bitmap.GetRow(h - 1 - y);
    if (top != nullptr && bottom != nullptr) {
      std::memcpy(swap.data(), top, len);
      std::memcpy(top, bottom, len);
      std::memcpy(bottom, swap.data(), len);
    }
    bitmap.FreeRow(h - 1 - y);
    bitmap.FreeRow(y);
  }
}

// Quarter turns and the two diagonal mirrors: destination pixel (dx, dy) comes from source
// column (flipX ? w-1-dy : dy) of source row (flipY ? h-1-dx : dx). The source is walked in
// bands of rows so that each source row is mapped once, also for file-backed bitmaps.
void Transpose(TIEBitmap& bitmap, bool flipX, bool flipY) {
  const int32_t w = bitmap.Width();
  const int32_t h = bitmap.Height();
  TIEBitmap turned;
  // The turned copy follows the same rule for memory or temporary-file storage.
  turned.SetMinFileSize(bitmap.MinFileSize());
  turned.SetLocation(bitmap.Location());
  if (!turned.Allocate(h, w, bitmap.PixelFormat())) return;
  bitmap.CopyPaletteTo(turned);
  turned.SetBlackValue(bitmap.BlackValue());
  turned.SetWhiteValue(bitmap.WhiteValue());
  turned.SetDefaultDitherMethod(bitmap.DefaultDitherMethod());
  const TPixelCopier copy = CopierFor(bitmap);
  constexpr int32_t kBand = 64;
  std::vector<const uint8_t*> rows(kBand);
  for (int32_t y0 = 0; y0 < h; y0 += kBand) {
    const int32_t n = std::min(kBand, h - y0);
    bool ok = true;
    for (int32_t i = 0; i < n; ++i) {
      rows[i] = bitmap.GetRow(y0 + i);
      ok = ok && rows[i] != nullptr;
    }
    for (int32_t dy = 0; ok && dy < w; ++dy) {
      uint8_t* out = turned.GetRow(dy);
      if (out != nullptr) {
        const int32_t sx = flipX ? w - 1 - dy : dy;
        for (int32_t i = 0; i < n; ++i) {
          const int32_t y = y0 + i;
          copy(rows[i], sx, out, flipY ? h - 1 - y : y);
        }
      }
      turned.FreeRow(dy);
    }
    for (int32_t i = 0; i < n; ++i) bitmap.FreeRow(y0 + i);
    if (!ok) return;
  }
  turned.SwitchTo(bitmap);
}

void Apply(TIEBitmap& bitmap, int32_t orientation) {
  switch (orientation) {
    case 2:
      MirrorLeftRight(bitmap);
      break;
    case 3:
      MirrorTopBottom(bitmap);
      MirrorLeftRight(bitmap);
      break;
    case 4:
      MirrorTopBottom(bitmap);
      break;
    case 5:  // stored row 0 is the left column: a mirror about the main diagonal
      Transpose(bitmap, false, false);
      break;
    case 6:
      Transpose(bitmap, false, true);
      break;
    case 7:  // a mirror about the other diagonal
      Transpose(bitmap, true, true);
      break;
    case 8:
      Transpose(bitmap, true, false);
      break;
    default:
      break;
  }
}

}  // namespace

void IEAdjustEXIFOrientation(TIEBitmap& bitmap, int32_t orientation) {
  if (orientation < 2 || orientation > 8 || bitmap.IsEmpty()) return;
  std::unique_ptr<TIEBitmap> alpha = bitmap.DetachAlphaChannel(false);
  Apply(bitmap, orientation);
  if (alpha) {
    Apply(*alpha, orientation);
    if (alpha->Width() == bitmap.Width() && alpha->Height() == bitmap.Height())
      bitmap.ReplaceAlphaChannel(std::move(alpha));
  }
}

int32_t IEInverseEXIFOrientation(int32_t orientation) {
  if (orientation == 6) return 8;
  if (orientation == 8) return 6;
  return orientation;
}

}  // namespace quillmere
