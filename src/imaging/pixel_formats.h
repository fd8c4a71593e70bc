#pragma once

#include <cstdint>
#include <initializer_list>

namespace quillmere {

// Ordinal values are stored and compared; keep the order.
enum TIEPixelFormat : int32_t {
  ieNull = 0,
  ie1g = 1,
  ie8p = 2,
  ie8g = 3,
  ie16g = 4,
  ie24RGB = 5,
  ie32f = 6,
  ieCMYK = 7,
  ie48RGB = 8,
  ieCIELab = 9,
  ie32RGB = 10,
};

inline constexpr int32_t kIEPixelFormatCount = 11;

constexpr bool IsValidPixelFormat(int32_t f) {
  return f >= 0 && f < kIEPixelFormatCount;
}

#pragma pack(push, 1)
struct TRGB {
  uint8_t b, g, r;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
struct TRGBA {
  uint8_t b, g, r, a;
  friend bool operator==(const TRGBA&, const TRGBA&) = default;
};
struct TRGB48 {
  uint16_t r, g, b;
  friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
struct TCMYK {
  uint8_t c, m, y, k;  // stored inverted: 255 = no ink
  friend bool operator==(const TCMYK&, const TCMYK&) = default;
};
struct TCIELab {
  uint8_t l;
  int8_t a, b;
  friend bool operator==(const TCIELab&, const TCIELab&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6);
static_assert(sizeof(TCMYK) == 4 && sizeof(TCIELab) == 3);

constexpr TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}

// Platform colour value 0x00BBGGRR; clNone is the "no colour" value.
using TColor = uint32_t;
inline constexpr TColor clNone = 0x1FFFFFFF;
constexpr TRGB TColorToTRGB(TColor c) {
  return TRGB{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
}

// Bits per pixel and channel count by format; 0 for a value outside the enumeration.
int32_t IEBitCount(int32_t format);
int32_t IEChannelCount(int32_t format);

// Bytes per row, padded to `alignment` bits (32 by default); 0 for non-positive inputs, an
// alignment that is not a whole number of bytes, or a row whose bit count overflows.
int64_t IEBitmapRowLen(int64_t width, int32_t bitCount, int32_t alignment = 32);

// A set of pixel formats, one bit per value.
class TIEPixelFormatSet {
 public:
  constexpr TIEPixelFormatSet() = default;
  constexpr TIEPixelFormatSet(std::initializer_list<TIEPixelFormat> formats) {
    for (auto f : formats) Include(f);
  }
  constexpr void Include(TIEPixelFormat f) {
    if (IsValidPixelFormat(f)) bits_ |= 1u << f;
  }
  constexpr bool Contains(int32_t f) const {
    return IsValidPixelFormat(f) && (bits_ >> f & 1u) != 0;
  }
  constexpr bool Empty() const { return bits_ == 0; }

 private:
  uint32_t bits_ = 0;
};

}  // namespace quillmere
