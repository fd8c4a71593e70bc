#pragma once

// Test images for any pixel format and an exact comparison that names the first
// differing pixel.
//
//   auto image = test::MakeTestImage(17, 5, ie24RGB);
//   EXPECT_TRUE(test::SamePixels(*expected, *actual));

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "imaging/bitmap.h"

namespace quillmere::test {

// A well-mixed byte for position (x, y), byte `i` of the pixel and `seed`.
inline uint8_t TestByte(int32_t x, int32_t y, int32_t i, uint32_t seed) {
  uint32_t h = seed * 0x9E3779B9u ^ uint32_t(x) * 0x85EBCA6Bu ^ uint32_t(y) * 0xC2B2AE35u ^
               uint32_t(i) * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<uint8_t>(h >> 8);
}

// Fills every pixel of an allocated bitmap with TestByte values (ie32f: floats k / 255 in
// 0..1; ie8p: also a colour map of 256 distinct test colours). Padding is set to 0.
inline void FillTestImage(TIEBitmap& bitmap, uint32_t seed = 1) {
  const int32_t width = bitmap.Width();
  const int32_t bits = bitmap.BitCount();
  if (bitmap.PixelFormat() == ie8p) {
    for (int32_t i = 0; i < 256; ++i)
      bitmap.SetPalette(
          i, TRGB{TestByte(i, -1, 0, seed), TestByte(i, -1, 1, seed), TestByte(i, -1, 2, seed)});
  }
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    if (row == nullptr) continue;
    std::memset(row, 0, static_cast<size_t>(bitmap.RowLen()));
    if (bitmap.PixelFormat() == ie32f) {
      for (int32_t x = 0; x < width; ++x) {
        const float v = float(TestByte(x, y, 0, seed)) / 255.0f;
        std::memcpy(row + 4 * x, &v, sizeof v);
      }
    } else if (bits == 1) {
      for (int32_t x = 0; x < width; ++x) {
        if (TestByte(x, y, 0, seed) & 1) row[x / 8] |= uint8_t(0x80 >> (x % 8));
      }
    } else {
      const int32_t bytes = bits / 8;
      for (int32_t x = 0; x < width; ++x)
        for (int32_t i = 0; i < bytes; ++i) row[x * bytes + i] = TestByte(x, y, i, seed);
    }
  }
}

// A new memory-or-file bitmap (by the default rule) filled by FillTestImage; an empty
// bitmap when the size cannot be allocated.
inline std::unique_ptr<TIEBitmap> MakeTestImage(int32_t width, int32_t height,
                                                TIEPixelFormat format, uint32_t seed = 1) {
  auto bitmap = std::make_unique<TIEBitmap>(width, height, format);
  FillTestImage(*bitmap, seed);
  return bitmap;
}

namespace detail {

inline std::string Bytes(const uint8_t* p, int32_t n) {
  std::ostringstream s;
  s << std::hex;
  for (int32_t i = 0; i < n; ++i) s << (i ? " " : "") << int(p[i]);
  return s.str();
}

}  // namespace detail

// Same size, pixel format and pixel values (padding ignored); for ie8p also the same
// colour map, and with `compareAlpha` the same alpha plane (or none on both sides).
inline ::testing::AssertionResult SamePixels(const TIEBitmap& expected, const TIEBitmap& actual,
                                             bool compareAlpha = true) {
  if (expected.Width() != actual.Width() || expected.Height() != actual.Height() ||
      expected.PixelFormat() != actual.PixelFormat()) {
    return ::testing::AssertionFailure()
           << "expected " << expected.Width() << " x " << expected.Height() << " format "
           << int(expected.PixelFormat()) << ", got " << actual.Width() << " x " << actual.Height()
           << " format " << int(actual.PixelFormat());
  }
  if (expected.PixelFormat() == ie8p) {
    for (int32_t i = 0; i < 256; ++i) {
      if (!(expected.GetPalette(i) == actual.GetPalette(i)))
        return ::testing::AssertionFailure() << "colour map entry " << i << " differs";
    }
  }
  const int32_t bits = expected.BitCount();
  for (int32_t y = 0; y < expected.Height(); ++y) {
    const uint8_t* e = expected.ScanLine(y);
    const uint8_t* a = actual.ScanLine(y);
    if (e == nullptr || a == nullptr)
      return ::testing::AssertionFailure() << "row " << y << " is not addressable";
    for (int32_t x = 0; x < expected.Width(); ++x) {
      if (bits == 1) {
        const int ev = e[x / 8] >> (7 - x % 8) & 1;
        const int av = a[x / 8] >> (7 - x % 8) & 1;
        if (ev != av)
          return ::testing::AssertionFailure() << "first difference at pixel (" << x << ", " << y
                                               << "): expected " << ev << ", got " << av;
        continue;
      }
      const int32_t n = bits / 8;
      if (std::memcmp(e + x * n, a + x * n, static_cast<size_t>(n)) != 0) {
        return ::testing::AssertionFailure()
               << "first difference at pixel (" << x << ", " << y << "): expected bytes ["
               << detail::Bytes(e + x * n, n) << "], got [" << detail::Bytes(a + x * n, n) << "]";
      }
    }
  }
  if (compareAlpha) {
    const TIEBitmap* ea = expected.GetAlphaChannelOpt();
    const TIEBitmap* aa = actual.GetAlphaChannelOpt();
    if ((ea == nullptr) != (aa == nullptr)) {
      return ::testing::AssertionFailure()
             << "alpha plane only in the " << (ea ? "expected" : "actual") << " image";
    }
    if (ea != nullptr) {
      ::testing::AssertionResult planes = SamePixels(*ea, *aa, false);
      if (!planes) return ::testing::AssertionFailure() << "alpha plane: " << planes.message();
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quillmere::test
