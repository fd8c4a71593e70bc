// Pixel-format conversion of TIEBitmap.
//
// Every conversion is the composition "source row -> ie24RGB row -> target row", done one
// row at a time with a tight loop per format, so that each pair gives exactly the result
// of converting through ie24RGB. The exceptions are the pairs with rules of their own:
// ie1g to ie8p, and a source of the target's own format, which is copied unchanged.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/bitmap.h"
#include "imaging/convert_internal.h"
#include "imaging/global_settings.h"
#include "imaging/quantizer.h"

namespace quillmere {

namespace {

// The gray weights of the process-wide settings, read once per conversion so that a whole
// image is converted with one set.
struct TIEGrayWeights {
  static TIEGrayWeights FromSettings() {
    const TIEGlobalSettings& s = IEGlobalSettings();
    return TIEGrayWeights{s.RedToGrayCoef, s.GreenToGrayCoef, s.BlueToGrayCoef};
  }

  int64_t Red = 21;
  int64_t Green = 71;
  int64_t Blue = 8;

  // (R x Red + G x Green + B x Blue) div 100, kept within 0..255 for weights that do not
  // sum to 100.
  uint8_t Gray(int32_t r, int32_t g, int32_t b) const {
    const int64_t v = (r * Red + g * Green + b * Blue) / 100;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
};

// 8 x 8 ordered-dither matrix; the first index (x mod 8) selects the row as written here.
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Rounds half to even and keeps the result within lo..hi.
int32_t RoundClamped(double v, int32_t lo, int32_t hi) {
  if (!(v > lo)) return lo;  // also NaN
  if (v >= hi) return hi;
  return static_cast<int32_t>(std::nearbyint(v));
}

int32_t TruncToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// Gray level -> 8 bits for ie8g (256 levels) and ie16g (65536 levels) when the bitmap's
// black and white values, truncated, differ: v is clamped to the range between them and
// mapped linearly onto 0..255, in extended precision like the other real-valued formulas.
// Empty when there is no mapping.
std::vector<uint8_t> GrayMapOf(const TIEBitmap& bitmap, int32_t levels) {
  const int64_t black = TruncToInt32(bitmap.BlackValue());
  const int64_t white = TruncToInt32(bitmap.WhiteValue());
  if (black == white) return {};
  const int64_t lo = std::min(black, white);
  const int64_t hi = std::max(black, white);
  std::vector<uint8_t> map(levels);
  for (int32_t v = 0; v < levels; ++v) {
    const int64_t c = std::clamp<int64_t>(v, lo, hi);
    const long double t = static_cast<long double>(c - black) / (white - black) * 255;
    map[v] = static_cast<uint8_t>(t);
  }
  return map;
}

// The ie32f weights, as extended-precision products per channel value: the sum is then
// formed in the same precision and order as the formula (0.2126 R + 0.7152 G + 0.0722 B).
struct TLuminanceTables {
  std::array<long double, 256> r, g, b;
  TLuminanceTables() {
    for (int32_t i = 0; i < 256; ++i) {
      r[i] = 0.2126L * i;
      g[i] = 0.7152L * i;
      b[i] = 0.0722L * i;
    }
  }
};

const TLuminanceTables& LuminanceTables() {
  static const TLuminanceTables tables;
  return tables;
}

// CIE L*a*b*: sRGB primaries with the sRGB transfer curve, D65 white. Storage: l =
// L* x 255 / 100, a and b = a* and b*, all rounded half to even and clamped to the
// byte ranges (0..255, -128..127).
constexpr double kWhiteX = 0.95047;
constexpr double kWhiteY = 1.0;
constexpr double kWhiteZ = 1.08883;
constexpr double kLabEpsilon = 216.0 / 24389.0;  // (6/29)^3
constexpr double kLabDelta = 6.0 / 29.0;

struct TSRGBTables {
  std::array<double, 256> linear;
  TSRGBTables() {
    for (int32_t i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      linear[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
  }
};

const TSRGBTables& SRGBTables() {
  static const TSRGBTables tables;
  return tables;
}

double LabF(double t) {
  return t > kLabEpsilon ? std::cbrt(t) : t / (3 * kLabDelta * kLabDelta) + 4.0 / 29.0;
}

double LabFInverse(double t) {
  return t > kLabDelta ? t * t * t : 3 * kLabDelta * kLabDelta * (t - 4.0 / 29.0);
}

uint8_t EncodeSRGB(double linear) {
  const double c =
      linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
  return static_cast<uint8_t>(RoundClamped(c * 255.0, 0, 255));
}

TCIELab RGBToLab(const TRGB& p) {
  const auto& lin = SRGBTables().linear;
  const double r = lin[p.r], g = lin[p.g], b = lin[p.b];
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / kWhiteX;
  const double y = (0.2126729 * r + 0.7151522 * g + 0.0721750 * b) / kWhiteY;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / kWhiteZ;
  const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  TCIELab out;
  out.l = static_cast<uint8_t>(RoundClamped((116.0 * fy - 16.0) * 255.0 / 100.0, 0, 255));
  out.a = static_cast<int8_t>(RoundClamped(500.0 * (fx - fy), -128, 127));
  out.b = static_cast<int8_t>(RoundClamped(200.0 * (fy - fz), -128, 127));
  return out;
}

TRGB LabToRGB(const TCIELab& p) {
  const double fy = (p.l * 100.0 / 255.0 + 16.0) / 116.0;
  const double fx = fy + p.a / 500.0;
  const double fz = fy - p.b / 200.0;
  const double x = kWhiteX * LabFInverse(fx);
  const double y = kWhiteY * LabFInverse(fy);
  const double z = kWhiteZ * LabFInverse(fz);
  const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  const double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  return TRGB{EncodeSRGB(std::clamp(b, 0.0, 1.0)), EncodeSRGB(std::clamp(g, 0.0, 1.0)),
              EncodeSRGB(std::clamp(r, 0.0, 1.0))};
}

// ---- ie24RGB rows into the other formats ----

template <typename T>
void GrayRow(const TRGB* s, uint8_t* d, int32_t width, T wr, T wg, T wb) {
  for (int32_t x = 0; x < width; ++x) {
    const T v = (s[x].r * wr + s[x].g * wg + s[x].b * wb) / 100;
    d[x] = static_cast<uint8_t>(std::min<T>(v, 255));
  }
}

void RGBTo8g(const TRGB* s, uint8_t* d, int32_t width, const TIEGrayWeights& w) {
  constexpr int64_t kFast = 65535;  // 255 x 3 x 65535 fits 32 bits
  if (w.Red >= 0 && w.Green >= 0 && w.Blue >= 0 && w.Red <= kFast && w.Green <= kFast &&
      w.Blue <= kFast) {
    GrayRow<uint32_t>(s, d, width, uint32_t(w.Red), uint32_t(w.Green), uint32_t(w.Blue));
    return;
  }
  for (int32_t x = 0; x < width; ++x) d[x] = w.Gray(s[x].r, s[x].g, s[x].b);
}

void RGBTo16g(const TRGB* s, uint8_t* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t v = (s[x].r * 54484u + s[x].g * 183241u + s[x].b * 19275u) / 1000u;
    d[2 * x] = static_cast<uint8_t>(v);
    d[2 * x + 1] = static_cast<uint8_t>(v >> 8);
  }
}

void RGBTo32f(const TRGB* s, uint8_t* d, int32_t width) {
  const TLuminanceTables& t = LuminanceTables();
  for (int32_t x = 0; x < width; ++x) {
    const float v = static_cast<float>((t.r[s[x].r] + t.g[s[x].g] + t.b[s[x].b]) / 255);
    std::memcpy(d + 4 * x, &v, 4);
  }
}

void RGBToCMYK(const TRGB* s, uint8_t* d, int32_t width) {
  TCMYK* out = reinterpret_cast<TCMYK*>(d);
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t k = std::max({s[x].r, s[x].g, s[x].b});
    if (k > 0) {
      out[x] = TCMYK{uint8_t(s[x].r * 255u / k), uint8_t(s[x].g * 255u / k),
                     uint8_t(s[x].b * 255u / k), uint8_t(k)};
    } else {
      out[x] = TCMYK{255, 255, 255, 0};
    }
  }
}

void RGBTo48(const TRGB* s, uint8_t* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const TRGB48 v{uint16_t(s[x].r * 257u), uint16_t(s[x].g * 257u), uint16_t(s[x].b * 257u)};
    std::memcpy(d + 6 * x, &v, 6);
  }
}

void RGBToLabRow(const TRGB* s, uint8_t* d, int32_t width) {
  TCIELab* out = reinterpret_cast<TCIELab*>(d);
  for (int32_t x = 0; x < width; ++x) out[x] = RGBToLab(s[x]);
}

void RGBTo32(const TRGB* s, uint8_t* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    d[4 * x] = s[x].b;
    d[4 * x + 1] = s[x].g;
    d[4 * x + 2] = s[x].r;
    d[4 * x + 3] = 255;
  }
}

// ---- rows of the source formats into ie24RGB ----

void Row1gToRGB(const uint8_t* s, TRGB* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t v = (s[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
    d[x] = TRGB{v, v, v};
  }
}

void RowIndexedToRGB(const uint8_t* s, TRGB* d, int32_t width, const TRGB* table) {
  for (int32_t x = 0; x < width; ++x) d[x] = table[s[x]];
}

void Row8gToRGB(const uint8_t* s, TRGB* d, int32_t width, const uint8_t* map) {
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t v = map[s[x]];
    d[x] = TRGB{v, v, v};
  }
}

void Row16gToRGB(const uint8_t* s, TRGB* d, int32_t width, const uint8_t* map) {
  if (map == nullptr) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t v = s[2 * x + 1];
      d[x] = TRGB{v, v, v};
    }
    return;
  }
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t v = map[s[2 * x] | s[2 * x + 1] << 8];
    d[x] = TRGB{v, v, v};
  }
}

void Row32fToRGB(const uint8_t* s, TRGB* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    float f;
    std::memcpy(&f, s + 4 * x, 4);
    const double v = static_cast<double>(f) * 255.0;  // exact: 24 x 8 bits fit a double
    const uint8_t c = !(v > 0) ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(v);
    d[x] = TRGB{c, c, c};
  }
}

void RowCMYKToRGB(const uint8_t* s, TRGB* d, int32_t width) {
  const TCMYK* in = reinterpret_cast<const TCMYK*>(s);
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t k = in[x].k;
    d[x] = TRGB{uint8_t(in[x].y * k / 255), uint8_t(in[x].m * k / 255), uint8_t(in[x].c * k / 255)};
  }
}

void Row48ToRGB(const uint8_t* s, TRGB* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    TRGB48 v;
    std::memcpy(&v, s + 6 * x, 6);
    d[x] = TRGB{uint8_t(v.b >> 8), uint8_t(v.g >> 8), uint8_t(v.r >> 8)};
  }
}

void RowLabToRGB(const uint8_t* s, TRGB* d, int32_t width) {
  const TCIELab* in = reinterpret_cast<const TCIELab*>(s);
  for (int32_t x = 0; x < width; ++x) d[x] = LabToRGB(in[x]);
}

void Row32ToRGB(const uint8_t* s, TRGB* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x) d[x] = TRGB{s[4 * x], s[4 * x + 1], s[4 * x + 2]};
}

// Source rows as bytes; copied into a buffer when the caller maps rows of another
// file-backed bitmap while it still reads this one.
class TSourceRows {
 public:
  TSourceRows(const TIEBitmap& source, bool copyRows)
      : fSource(source), fBytes((int64_t(source.Width()) * source.BitCount() + 7) / 8) {
    if (copyRows) fBuffer.resize(fBytes);
  }
  const uint8_t* Row(int32_t y) {
    const uint8_t* row = fSource.ScanLine(y);
    if (row == nullptr || fBuffer.empty()) return row;
    std::memcpy(fBuffer.data(), row, fBytes);
    return fBuffer.data();
  }
  int64_t Bytes() const { return fBytes; }

 private:
  const TIEBitmap& fSource;
  int64_t fBytes;
  std::vector<uint8_t> fBuffer;
};

// Packs one ie1g row from its gray values, most significant bit first; `white(k, gray)`
// decides each pixel, k being its position within the byte (x mod 8). Eight 0/1 decisions
// are gathered into one byte by a multiplication that moves bit 8k (byte k in a
// little-endian load) to bit 63 - k.
template <typename WhiteTest>
void PackBitRow(const uint8_t* gray, uint8_t* d, int32_t width, WhiteTest white) {
  static_assert(std::endian::native == std::endian::little);
  constexpr uint64_t kGather = 0x8040201008040201u;
  const int32_t whole = width / 8;
  for (int32_t byte = 0; byte < whole; ++byte) {
    const uint8_t* g = gray + 8 * byte;
    uint8_t decisions[8];
    for (int32_t k = 0; k < 8; ++k) decisions[k] = white(k, g[k]) ? 1 : 0;
    uint64_t m;
    std::memcpy(&m, decisions, 8);
    d[byte] = static_cast<uint8_t>((m * kGather) >> 56);
  }
  if (width % 8 != 0) {
    uint32_t bits = 0;
    for (int32_t k = 0; k < width % 8; ++k) {
      bits |= uint32_t(white(k, gray[8 * whole + k])) << (7 - k);
    }
    d[whole] = static_cast<uint8_t>(bits);
  }
}

// Adds the blue, green and red values of `width` pixels to sum[0..2]. The bytes go
// through 48 counters (16 pixels at a time, so counter k holds channel k mod 3), which the
// compiler turns into vector code.
void SumChannels(const TRGB* row, int32_t width, uint64_t (&sum)[3]) {
  constexpr int32_t kPixels = 16;
  constexpr int32_t kBytes = 3 * kPixels;
  constexpr int64_t kFlush = 1 << 20;  // chunks before a 32-bit counter could overflow
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row);
  const int64_t chunks = width / kPixels;
  for (int64_t first = 0; first < chunks; first += kFlush) {
    uint32_t counters[kBytes] = {};
    const int64_t last = std::min(chunks, first + kFlush);
    for (int64_t chunk = first; chunk < last; ++chunk) {
      const uint8_t* p = bytes + chunk * kBytes;
      for (int32_t k = 0; k < kBytes; ++k) counters[k] += p[k];
    }
    for (int32_t k = 0; k < kBytes; ++k) sum[k % 3] += counters[k];
  }
  for (int64_t x = chunks * kPixels; x < width; ++x) {
    sum[0] += row[x].b;
    sum[1] += row[x].g;
    sum[2] += row[x].r;
  }
}

void ConvertToBlackWhite(const TIEBitmap& source, TIEBitmap& target, bool copyRows) {
  const TIEGrayWeights w = TIEGrayWeights::FromSettings();
  const int32_t width = target.Width(), height = target.Height();
  TIERGBRowReader reader(source, copyRows);
  std::vector<uint8_t> gray(width);
  if (target.DefaultDitherMethod() == ieOrdered) {
    for (int32_t y = 0; y < height; ++y) {
      const TRGB* row = reader.Row(y);
      uint8_t* out = target.ScanLine(y);
      if (row == nullptr || out == nullptr) continue;
      RGBTo8g(row, gray.data(), width, w);
      uint8_t column[8];
      for (int32_t i = 0; i < 8; ++i) column[i] = kBayer[i][y & 7];
      PackBitRow(gray.data(), out, width, [&](int32_t k, uint8_t g) { return column[k] < g / 4; });
    }
    return;
  }
  // ieThreshold, and ieDithering, which this conversion does not offer: the threshold is
  // the gray value of the mean colour (channel means per row, then the mean of those).
  uint64_t sum[3] = {0, 0, 0};  // blue, green, red
  for (int32_t y = 0; y < height; ++y) {
    const TRGB* row = reader.Row(y);
    if (row == nullptr) continue;
    uint64_t rowSum[3] = {0, 0, 0};
    SumChannels(row, width, rowSum);
    for (int32_t c = 0; c < 3; ++c) sum[c] += rowSum[c] / width;
  }
  const uint8_t threshold =
      w.Gray(int32_t(sum[2] / height), int32_t(sum[1] / height), int32_t(sum[0] / height));
  uint8_t lowest = 255, highest = 0;
  for (int32_t y = 0; y < height; ++y) {
    const TRGB* row = reader.Row(y);
    uint8_t* out = target.ScanLine(y);
    if (row == nullptr || out == nullptr) continue;
    RGBTo8g(row, gray.data(), width, w);
    const auto [low, high] = std::minmax_element(gray.begin(), gray.end());
    lowest = std::min(lowest, *low);
    highest = std::max(highest, *high);
    PackBitRow(gray.data(), out, width, [&](int32_t, uint8_t g) { return g >= threshold; });
  }
  // A uniform image is its own mean, so every pixel would pass the threshold and turn
  // white, a black one too: it takes the nearer of black and white instead.
  if (lowest != highest) return;
  std::fill(gray.begin(), gray.end(), lowest);
  for (int32_t y = 0; y < height; ++y) {
    if (uint8_t* out = target.ScanLine(y))
      PackBitRow(gray.data(), out, width, [](int32_t, uint8_t g) { return g >= 128; });
  }
}

void ConvertToPalette(const TIEBitmap& source, TIEBitmap& target, bool copyRows) {
  std::array<TRGB, 256> palette{};
  const TIEQuantizer quantizer(source, 256, palette.data());
  for (int32_t k = 0; k < 256; ++k) target.SetPalette(k, palette[k]);
  TIERGBRowReader reader(source, copyRows);
  for (int32_t y = 0; y < target.Height(); ++y) {
    const TRGB* row = reader.Row(y);
    uint8_t* out = target.ScanLine(y);
    if (row != nullptr && out != nullptr) quantizer.GetRGBIndexRow(row, target.Width(), out);
  }
}

void ConvertBlackWhiteToPalette(const TIEBitmap& source, TIEBitmap& target, bool copyRows) {
  target.SetPalette(0, TRGB{0, 0, 0});
  target.SetPalette(1, TRGB{255, 255, 255});
  for (int32_t k = 2; k < 256; ++k) target.SetPalette(k, TRGB{0, 0, 0});
  TSourceRows rows(source, copyRows);
  for (int32_t y = 0; y < target.Height(); ++y) {
    const uint8_t* in = rows.Row(y);
    uint8_t* out = target.ScanLine(y);
    if (in == nullptr || out == nullptr) continue;
    for (int32_t x = 0; x < target.Width(); ++x) out[x] = in[x >> 3] >> (7 - (x & 7)) & 1;
  }
}

void CopySameFormat(const TIEBitmap& source, TIEBitmap& target, bool copyRows) {
  TSourceRows rows(source, copyRows);
  for (int32_t y = 0; y < target.Height(); ++y) {
    const uint8_t* in = rows.Row(y);
    uint8_t* out = target.ScanLine(y);
    if (in != nullptr && out != nullptr) std::memcpy(out, in, rows.Bytes());
  }
  if (source.PixelFormat() == ie8p) {
    for (int32_t k = 0; k < 256; ++k) target.SetPalette(k, source.GetPalette(k));
    target.SetPaletteUsed(source.PaletteUsed());
  }
}

// Writes `width` ie24RGB pixels as a row of `format`.
void ConvertRGBRow(const TRGB* s, uint8_t* d, int32_t width, TIEPixelFormat format,
                   const TIEGrayWeights& weights) {
  switch (format) {
    case ie8g:
      RGBTo8g(s, d, width, weights);
      break;
    case ie16g:
      RGBTo16g(s, d, width);
      break;
    case ie24RGB:
      std::memmove(d, s, size_t(width) * 3);
      break;
    case ie32f:
      RGBTo32f(s, d, width);
      break;
    case ieCMYK:
      RGBToCMYK(s, d, width);
      break;
    case ie48RGB:
      RGBTo48(s, d, width);
      break;
    case ieCIELab:
      RGBToLabRow(s, d, width);
      break;
    case ie32RGB:
      RGBTo32(s, d, width);
      break;
    case ieNull:
    case ie1g:
    case ie8p:
      break;
  }
}

}  // namespace

TIERGBRowReader::TIERGBRowReader(const TIEBitmap& source, bool copyRows)
    : fSource(source),
      fFormat(source.IsEmpty() ? ieNull : source.PixelFormat()),
      fWidth(source.IsEmpty() ? 0 : source.Width()),
      fHeight(source.IsEmpty() ? 0 : source.Height()),
      fCopyRows(copyRows) {
  if (fFormat != ie24RGB || copyRows) fBuffer.resize(fWidth);
  if (fFormat == ie8p) {
    for (int32_t k = 0; k < 256; ++k) fPalette[k] = source.GetPalette(k);
  } else if (fFormat == ie8g) {
    fGrayMap = GrayMapOf(source, 256);
    if (fGrayMap.empty()) {
      fGrayMap.resize(256);
      for (int32_t v = 0; v < 256; ++v) fGrayMap[v] = static_cast<uint8_t>(v);
    }
  } else if (fFormat == ie16g) {
    fGrayMap = GrayMapOf(source, 65536);
  }
}

bool TIERGBRowReader::AlwaysGray() const {
  return fFormat == ie1g || fFormat == ie8g || fFormat == ie16g || fFormat == ie32f;
}

const TRGB* TIERGBRowReader::Row(int32_t y) {
  if (y < 0 || y >= fHeight) return nullptr;
  const uint8_t* row = fSource.ScanLine(y);
  if (row == nullptr) return nullptr;
  if (fFormat == ie24RGB && !fCopyRows) return reinterpret_cast<const TRGB*>(row);
  ConvertRow(row, fBuffer.data());
  return fBuffer.data();
}

void TIERGBRowReader::ConvertRow(const uint8_t* s, TRGB* d) const {
  switch (fFormat) {
    case ie1g:
      Row1gToRGB(s, d, fWidth);
      break;
    case ie8p:
      RowIndexedToRGB(s, d, fWidth, fPalette.data());
      break;
    case ie8g:
      Row8gToRGB(s, d, fWidth, fGrayMap.data());
      break;
    case ie16g:
      Row16gToRGB(s, d, fWidth, fGrayMap.empty() ? nullptr : fGrayMap.data());
      break;
    case ie24RGB:
      std::memmove(d, s, size_t(fWidth) * 3);
      break;
    case ie32f:
      Row32fToRGB(s, d, fWidth);
      break;
    case ieCMYK:
      RowCMYKToRGB(s, d, fWidth);
      break;
    case ie48RGB:
      Row48ToRGB(s, d, fWidth);
      break;
    case ieCIELab:
      RowLabToRGB(s, d, fWidth);
      break;
    case ie32RGB:
      Row32ToRGB(s, d, fWidth);
      break;
    case ieNull:
      break;
  }
}

void TIEBitmap::CopyAndConvertFormat(const TIEBitmap& source) {
  if (&source == this || IsEmpty() || source.IsEmpty() || source.Width() != fWidth ||
      source.Height() != fHeight) {
    return;
  }
  const TIEPixelFormat from = source.PixelFormat();
  const TIEPixelFormat to = fPixelFormat;
  // Two file-backed bitmaps: hold the source row in a buffer while the target row is mapped.
  const bool copyRows = source.Location() == ieFile && fLocation == ieFile;

  if (from == to) {
    CopySameFormat(source, *this, copyRows);
  } else if (to == ie1g) {
    ConvertToBlackWhite(source, *this, copyRows);
  } else if (to == ie8p) {
    if (from == ie1g) {
      ConvertBlackWhiteToPalette(source, *this, copyRows);
    } else {
      ConvertToPalette(source, *this, copyRows);
    }
  } else if (to == ie24RGB) {
    const TIERGBRowReader reader(source, false);
    TSourceRows rows(source, copyRows);
    for (int32_t y = 0; y < fHeight; ++y) {
      const uint8_t* in = rows.Row(y);
      uint8_t* out = ScanLine(y);
      if (in != nullptr && out != nullptr) reader.ConvertRow(in, reinterpret_cast<TRGB*>(out));
    }
  } else {
    const TIEGrayWeights weights = TIEGrayWeights::FromSettings();
    TIERGBRowReader reader(source, copyRows);
    for (int32_t y = 0; y < fHeight; ++y) {
      const TRGB* in = reader.Row(y);
      uint8_t* out = ScanLine(y);
      if (in != nullptr && out != nullptr) ConvertRGBRow(in, out, fWidth, to, weights);
    }
  }

  const TIEBitmap* sourceAlpha = source.GetAlphaChannelOpt();
  if (sourceAlpha != nullptr && !fIsAlpha) {
    if (TIEBitmap* alpha = GetAlphaChannel()) {
      alpha->CopyAndConvertFormat(*sourceAlpha);
      alpha->SetFull(sourceAlpha->Full());
    }
  }
}

}  // namespace quillmere
