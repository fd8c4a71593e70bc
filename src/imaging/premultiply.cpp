/*
 * Scales the colour of an ie24RGB bitmap by its ie8g alpha plane, and back again, row by row.
 * Premultiplying first checks through IEPartlyTransparentAlpha that the plane fits and is not
 * opaque everywhere. Unpremultiplying uses AlphaOf, which needs only a matching ie24RGB/ie8g pair,
 * so on an opaque image it runs but changes nothing.
 */
#include "imaging/premultiply.h"

#include <cstdint>

namespace quillmere {

namespace {

// Unlike IEPartlyTransparentAlpha, it does not scan the plane, and it also requires the bitmap
// itself to be ie24RGB.
const TIEBitmap* AlphaOf(const TIEBitmap& bitmap) {
  const TIEBitmap* alpha = bitmap.GetAlphaChannelOpt();
  if (bitmap.PixelFormat() != ie24RGB || alpha == nullptr || alpha->PixelFormat() != ie8g ||
      alpha->Width() != bitmap.Width() || alpha->Height() != bitmap.Height())
    return nullptr;
  return alpha;
}

}  // namespace

const TIEBitmap* IEPartlyTransparentAlpha(const TIEBitmap& bitmap) {
  const TIEBitmap* alpha = bitmap.GetAlphaChannelOpt();
  if (alpha == nullptr || alpha->PixelFormat() != ie8g || alpha->Width() != bitmap.Width() ||
      alpha->Height() != bitmap.Height())
    return nullptr;
  // The scan stops at the first pixel whose alpha is not 255.
  for (int32_t y = 0; y < alpha->Height(); ++y) {
    const uint8_t* a = alpha->ScanLine(y);
    if (a == nullptr) return nullptr;
    for (int32_t x = 0; x < alpha->Width(); ++x)
      if (a[x] != 255) return alpha;
  }
  return nullptr;
}

bool IEPremultiplyAlpha(TIEBitmap& bitmap) {
  // A colour-mapped image is resampled in 24 bits anyway.
  if (bitmap.PixelFormat() == ie8p && IEPartlyTransparentAlpha(bitmap) != nullptr)
    bitmap.ConvertToPixelFormat(ie24RGB);
  // An ie8p bitmap whose alpha is 255 everywhere was not converted and is refused here.
  if (bitmap.PixelFormat() != ie24RGB) return false;
  const TIEBitmap* alpha = IEPartlyTransparentAlpha(bitmap);
  if (alpha == nullptr) return false;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    const uint8_t* a = alpha->ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x, row += 3) {
      const unsigned k = a[x];
      if (k == 255) continue;
      // Rounded to nearest: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      for (int c = 0; c < 3; ++c) row[c] = static_cast<uint8_t>((row[c] * k + 127) / 255);
    }
  }
  return true;
}

void IEUnpremultiplyAlpha(TIEBitmap& bitmap) {
  const TIEBitmap* alpha = AlphaOf(bitmap);
  if (alpha == nullptr) return;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    const uint8_t* a = alpha->ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x, row += 3) {
      const unsigned k = a[x];
      if (k == 255) continue;
      for (int c = 0; c < 3; ++c) {
        // Rounded division: 100 at alpha 128 gives (25500 + 64) / 128 = 199. After resampling, a
        // colour can exceed its alpha, so the result is clamped to 255.
        const unsigned v = k == 0 ? 0 : (row[c] * 255u + k / 2) / k;
        row[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    }
  }
}

}  // namespace quillmere
