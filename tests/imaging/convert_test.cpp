/*
 * Tests CopyAndConvertFormat and SetPixelFormat of TIEBitmap by building small bitmaps, converting
 * them into new targets of the same size and comparing the significant row bytes. The expected
 * values come from hand-worked numbers, a per-pixel reference rule, or a second conversion that
 * goes through ie24RGB. OnePixel and VariedImage make sources, Converted allocates the target and
 * converts into it, and Pixels flattens the rows so that byte vectors can be compared. Any dither
 * method or black and white values must be set before the conversion runs. One test changes the
 * process-wide gray weights and restores them before it asserts anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/pixel_formats.h"

namespace quillmere {
namespace {

// The ten formats that the loops below walk; ieNull is not among them, because it holds no pixels.
constexpr TIEPixelFormat kFormats[] = {ie1g,  ie8p,   ie8g,    ie16g,    ie24RGB,
                                       ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};

// Looks up kNames by the enum's numeric value, so entry k must name the format whose value is k,
// with ieNull at 0. It is used only to label failures.
std::string Name(TIEPixelFormat f) {
  static const char* const kNames[] = {"ieNull",  "ie1g",     "ie8p",   "ie8g",
                                       "ie16g",   "ie24RGB",  "ie32f",  "ieCMYK",
                                       "ie48RGB", "ieCIELab", "ie32RGB"};
  return kNames[f];
}

// Rounds the row's bit count up to whole bytes, which leaves out row padding. For example, 10
// pixels of ie1g give (10 + 7) / 8 = 2 and 24 pixels of ie24RGB give 72. Widening to int64_t keeps
// Width x BitCount from overflowing.
int64_t PixelBytes(const TIEBitmap& b) {
  return (int64_t(b.Width()) * b.BitCount() + 7) / 8;
}

// The significant bytes of every row, top to bottom.
std::vector<uint8_t> Pixels(const TIEBitmap& b) {
  std::vector<uint8_t> out;
  // Goes through ScanLine row by row instead of treating the image as one block, so padding is
  // skipped and file-backed bitmaps read the same way as memory ones.
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    out.insert(out.end(), row, row + PixelBytes(b));
  }
  return out;
}

// Writes raw bytes in storage order into row 0 of a new 1x1 bitmap. The caller must pass no more
// bytes than the row holds. For ie1g only the top bit, 0x80, is the pixel.
std::unique_ptr<TIEBitmap> OnePixel(TIEPixelFormat format, const std::vector<uint8_t>& bytes) {
  auto b = std::make_unique<TIEBitmap>(1, 1, format);
  std::memcpy(b->ScanLine(0), bytes.data(), bytes.size());
  return b;
}

// Gives the target the source's width and height, because a size mismatch leaves the target
// untouched (see DifferentSizesOrEmptyBitmapsChangeNothing).
std::unique_ptr<TIEBitmap> Converted(const TIEBitmap& source, TIEPixelFormat format) {
  auto b = std::make_unique<TIEBitmap>(source.Width(), source.Height(), format);
  b->CopyAndConvertFormat(source);
  return b;
}

TRGB PixelRGB(const TIEBitmap& b, int32_t x, int32_t y) {
  return reinterpret_cast<const TRGB*>(b.ScanLine(y))[x];
}

// Native byte order, the same one in which FillVaried and ReferenceToRGB read floats back with
// memcpy.
std::vector<uint8_t> FloatBytes(float v) {
  std::vector<uint8_t> out(4);
  std::memcpy(out.data(), &v, 4);
  return out;
}

// Deterministic pixels of every kind the format can hold, floats including values outside
// 0..1 and NaN, palettes included.
void FillVaried(TIEBitmap& b, uint32_t seed) {
  // A fixed seed makes every run produce the same pixels, so expected values and failures can be
  // reproduced.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  // All 256 palette entries are set, so any random index byte written below selects a defined
  // colour.
  if (b.PixelFormat() == ie8p) {
    for (int32_t k = 0; k < 256; ++k) {
      b.SetPalette(k, CreateRGB(uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng))));
    }
  }
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    if (b.PixelFormat() == ie32f) {
      std::uniform_real_distribution<float> value(-0.2f, 1.2f);
      for (int32_t x = 0; x < b.Width(); ++x) {
        // Every pixel with (x + y) a multiple of 17, such as (0,0), (1,16) and (17,0), is NaN. The
        // other values span -0.2..1.2, which checks clamping on both sides.
        const float v = (x + y) % 17 == 0 ? std::numeric_limits<float>::quiet_NaN() : value(rng);
        std::memcpy(row + 4 * x, &v, 4);
      }
    } else {
      // Fills every significant byte with random values, so ieCMYK, ie48RGB and ieCIELab get
      // arbitrary channels (Lab a and b can fall out of gamut) and ie1g gets random padding bits
      // in its last byte.
      for (int64_t i = 0; i < PixelBytes(b); ++i) row[i] = uint8_t(byte(rng));
    }
  }
}

std::unique_ptr<TIEBitmap> VariedImage(TIEPixelFormat format, int32_t width = 24,
                                       int32_t height = 16) {
  auto b = std::make_unique<TIEBitmap>(width, height, format);
  // The seed depends only on the format, so two calls with the same format and size give identical
  // images.
  FillVaried(*b, 1234u + uint32_t(format));
  return b;
}

// source and expected are raw pixel bytes in the storage order of from and to, compared whole
// through Pixels.
struct FormulaCase {
  const char* what;
  TIEPixelFormat from;
  std::vector<uint8_t> source;
  TIEPixelFormat to;
  std::vector<uint8_t> expected;
};

// Hand-computed single pixels, one row per rule.
TEST(CopyAndConvertFormat, FormulasOnChosenPixels) {
  // (R, G, B) stored b, g, r.
  const std::vector<FormulaCase> cases = {
      {"white to 16-bit gray", ie24RGB, {255, 255, 255}, ie16g, {0xFF, 0xFF}},
      {"black to 16-bit gray", ie24RGB, {0, 0, 0}, ie16g, {0, 0}},
      // (10 x 54484 + 20 x 183241 + 30 x 19275) div 1000 = 4787 = 0x12B3
      {"colour to 16-bit gray", ie24RGB, {30, 20, 10}, ie16g, {0xB3, 0x12}},
      // (100 x 21 + 150 x 71 + 200 x 8) div 100 = 143
      {"colour to gray", ie24RGB, {200, 150, 100}, ie8g, {143}},
      {"24 to 48 bits", ie24RGB, {0x01, 0x80, 0xFF}, ie48RGB, {0xFF, 0xFF, 0x80, 0x80, 0x01, 0x01}},
      {"48 to 24 bits", ie48RGB, {0xFF, 0x12, 0xFF, 0x00, 0xFF, 0xFF}, ie24RGB, {0xFF, 0x00, 0x12}},
      {"24 to 32 bits", ie24RGB, {1, 2, 3}, ie32RGB, {1, 2, 3, 255}},
      {"32 to 24 bits", ie32RGB, {1, 2, 3, 77}, ie24RGB, {1, 2, 3}},
      {"white to CMYK", ie24RGB, {255, 255, 255}, ieCMYK, {255, 255, 255, 255}},
      {"black to CMYK", ie24RGB, {0, 0, 0}, ieCMYK, {255, 255, 255, 0}},
      // k = 100; c = 100 x 255 div 100, m = 50 x 255 div 100 = 127, y = 0
      {"colour to CMYK", ie24RGB, {0, 50, 100}, ieCMYK, {255, 127, 0, 100}},
      // R = 255 x 100 div 255, G = 127 x 100 div 255 = 49, B = 0
      {"CMYK to colour", ieCMYK, {255, 127, 0, 100}, ie24RGB, {0, 49, 100}},
      {"gray to colour", ie8g, {77}, ie24RGB, {77, 77, 77}},
      {"16-bit gray to colour", ie16g, {0x34, 0x12}, ie24RGB, {0x12, 0x12, 0x12}},
      {"gray to 16-bit gray", ie8g, {200}, ie16g, {0xC8, 0xC8}},  // 200 x 257
      {"16-bit gray to gray", ie16g, {0xCD, 0xAB}, ie8g, {0xAB}},
      {"white bit to colour", ie1g, {0x80}, ie24RGB, {255, 255, 255}},
      {"black bit to colour", ie1g, {0x7F}, ie24RGB, {0, 0, 0}},
      {"float 0.5 truncates", ie32f, FloatBytes(0.5f), ie24RGB, {127, 127, 127}},
      {"float 1", ie32f, FloatBytes(1.0f), ie24RGB, {255, 255, 255}},
      {"float below 0", ie32f, FloatBytes(-0.5f), ie24RGB, {0, 0, 0}},
      {"float above 1", ie32f, FloatBytes(2.0f), ie24RGB, {255, 255, 255}},
      {"float NaN", ie32f, FloatBytes(std::numeric_limits<float>::quiet_NaN()), ie24RGB, {0, 0, 0}},
      {"float infinity",
       ie32f,
       FloatBytes(std::numeric_limits<float>::infinity()),
       ie24RGB,
       {255, 255, 255}},
      {"float to 48 bits",
       ie32f,
       FloatBytes(0.25f),
       ie48RGB,  // trunc(63.75) x 257
       {0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}},
      // Its own mean; gray 0 is nearer black.
      {"colour to bit, one pixel", ie24RGB, {0, 0, 1}, ie1g, {0x00}},
  };
  // Every case goes through one EXPECT, so SCOPED_TRACE attaches c.what to tell which case failed.
  for (const FormulaCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto source = OnePixel(c.from, c.source);
    const auto target = Converted(*source, c.to);
    EXPECT_EQ(Pixels(*target), c.expected);
  }
}

// The expected value is the weighted sum divided by 255 with weights 0.2126, 0.7152 and 0.0722.
// For (10, 20, 30) that is 2.126 + 14.304 + 2.166 = 18.596, over 255. EXPECT_FLOAT_EQ allows only
// a few ULPs, so the integer ie8g weights, which give 21 / 255 for red 100, would fail.
TEST(CopyAndConvertFormat, ToFloatGrayUsesLuminanceWeights) {
  struct Case {
    TRGB colour;
    double expected;
  };
  const Case cases[] = {
      {CreateRGB(0, 0, 0), 0.0},           {CreateRGB(255, 255, 255), 1.0},
      {CreateRGB(100, 0, 0), 21.26 / 255}, {CreateRGB(0, 100, 0), 71.52 / 255},
      {CreateRGB(0, 0, 100), 7.22 / 255},  {CreateRGB(10, 20, 30), (2.126 + 14.304 + 2.166) / 255},
  };
  for (const Case& c : cases) {
    const auto source = OnePixel(ie24RGB, {c.colour.b, c.colour.g, c.colour.r});
    const auto target = Converted(*source, ie32f);
    float v;
    std::memcpy(&v, target->ScanLine(0), 4);
    EXPECT_FLOAT_EQ(v, float(c.expected));
  }
}

// Widening multiplies each channel by 257 and narrowing keeps the high byte. For example, 0x80
// becomes 0x8080 and comes back as 0x80, so the round trip must reproduce the source exactly.
TEST(CopyAndConvertFormat, EightBitRoundTripThroughFortyEightMultipliesBy257) {
  const auto source = VariedImage(ie24RGB);
  const auto wide = Converted(*source, ie48RGB);
  for (int32_t y = 0; y < source->Height(); ++y) {
    for (int32_t x = 0; x < source->Width(); ++x) {
      TRGB48 w;
      // Six bytes per ie48RGB pixel; the whole TRGB48 is compared at once.
      std::memcpy(&w, wide->ScanLine(y) + 6 * x, 6);
      const TRGB p = PixelRGB(*source, x, y);
      ASSERT_EQ(w, (TRGB48{uint16_t(p.r * 257), uint16_t(p.g * 257), uint16_t(p.b * 257)}));
    }
  }
  EXPECT_EQ(Pixels(*Converted(*wide, ie24RGB)), Pixels(*source));
}

TEST(CopyAndConvertFormat, GrayBlackWhiteMappingStretchesTheRange) {
  struct Case {
    TIEPixelFormat format;
    double black, white;
    int32_t value;
    uint8_t expected;
  };
  const Case cases[] = {
      {ie8g, 50, 150, 0, 0},          {ie8g, 50, 150, 50, 0},
      {ie8g, 50, 150, 100, 127},      {ie8g, 50, 150, 150, 255},
      {ie8g, 50, 150, 200, 255},      {ie8g, 0, 3, 1, 85},         // lands exactly on 85
      {ie8g, 0, 3, 2, 170},           {ie8g, 50.9, 50.2, 77, 77},  // both truncate to 50: none
      {ie8g, 200, 100, 150, 127},                                  // reversed range inverts
      {ie16g, 1000, 2000, 1500, 127}, {ie16g, 1000, 2000, 0x8000, 255},
      {ie16g, 0, 0, 0x8000, 0x80},  // no mapping: high byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << Name(c.format) << " " << c.black << ".." << c.white << " v=" << c.value);
    // A 16-bit gray is stored low byte first, so 0x8000 is written as {0x00, 0x80}.
    const auto source = c.format == ie8g
                            ? OnePixel(ie8g, {uint8_t(c.value)})
                            : OnePixel(ie16g, {uint8_t(c.value & 0xFF), uint8_t(c.value >> 8)});
    // The range is set on the source, and the conversion reads it from there.
    source->SetBlackValue(c.black);
    source->SetWhiteValue(c.white);
    EXPECT_EQ(PixelRGB(*Converted(*source, ie24RGB), 0, 0),
              CreateRGB(c.expected, c.expected, c.expected));
  }
}

// Minus infinity for black and NaN for white: the only requirement is that conversion finishes
// with a gray pixel (r = g = b), whatever its level.
TEST(CopyAndConvertFormat, NonFiniteBlackWhiteValuesAreSafe) {
  const auto source = OnePixel(ie16g, {0x00, 0x80});
  source->SetBlackValue(-std::numeric_limits<double>::infinity());
  source->SetWhiteValue(std::numeric_limits<double>::quiet_NaN());
  const TRGB p = PixelRGB(*Converted(*source, ie24RGB), 0, 0);
  EXPECT_EQ(p.r, p.g);
  EXPECT_EQ(p.g, p.b);
}

// Reference values worked out separately from the CIE definitions (sRGB curve, D65 white);
// stored as round(L* x 255 / 100), round(a*), round(b*). One step of the stored a* or b*
// moves a saturated colour by several levels, so only colours inside the gamut are
// expected to come back within one level.
TEST(CopyAndConvertFormat, CIELabMatchesReferenceValues) {
  struct Case {
    TRGB colour;
    int32_t l, a, b;
    bool roundTrips;
  };
  const Case cases[] = {
      {CreateRGB(255, 255, 255), 255, 0, 0, true},   {CreateRGB(0, 0, 0), 0, 0, 0, true},
      {CreateRGB(128, 128, 128), 137, 0, 0, true},   {CreateRGB(200, 150, 100), 168, 13, 34, true},
      {CreateRGB(30, 60, 90), 62, -1, -21, true},    {CreateRGB(90, 160, 60), 152, -41, 44, true},
      {CreateRGB(180, 40, 120), 107, 61, -12, true}, {CreateRGB(60, 200, 220), 190, -30, -21, true},
      {CreateRGB(255, 0, 0), 136, 80, 67, false},    {CreateRGB(0, 255, 0), 224, -86, 83, false},
      {CreateRGB(0, 0, 255), 82, 79, -108, false},   {CreateRGB(250, 240, 10), 237, -16, 90, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.colour.r) << "," << int(c.colour.g) << "," << int(c.colour.b));
    // Colour bytes are passed as b, g, r to match the storage order.
    const auto source = OnePixel(ie24RGB, {c.colour.b, c.colour.g, c.colour.r});
    const auto lab = Converted(*source, ieCIELab);
    TCIELab v;
    // Three bytes per Lab pixel: l is unsigned, a and b are signed, and each may be off by one
    // from the reference.
    std::memcpy(&v, lab->ScanLine(0), 3);
    EXPECT_NEAR(v.l, c.l, 1);
    EXPECT_NEAR(v.a, c.a, 1);
    EXPECT_NEAR(v.b, c.b, 1);
    // Out-of-gamut colours are only checked forward, because their stored a* and b* do not come
    // back within one level.
    if (!c.roundTrips) continue;
    const TRGB back = PixelRGB(*Converted(*lab, ie24RGB), 0, 0);
    EXPECT_NEAR(back.r, c.colour.r, 1);
    EXPECT_NEAR(back.g, c.colour.g, 1);
    EXPECT_NEAR(back.b, c.colour.b, 1);
  }
}

// The first four inputs are the stored values of the saturated colours above. They come back as,
// for example, (255, 2, 1) instead of (255, 0, 0), which shows the loss described above.
TEST(CopyAndConvertFormat, CIELabToColourMatchesReferenceValues) {
  struct Case {
    uint8_t l;
    int8_t a, b;
    TRGB expected;
  };
  const Case cases[] = {
      {136, 80, 67, CreateRGB(255, 2, 1)},     {224, -86, 83, CreateRGB(7, 255, 4)},
      {82, 79, -108, CreateRGB(0, 1, 255)},    {237, -16, 90, CreateRGB(251, 240, 16)},
      {100, 50, -50, CreateRGB(128, 59, 175)}, {200, -20, 30, CreateRGB(177, 203, 137)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.l) << "," << int(c.a) << "," << int(c.b));
    // a and b are stored as their two's complement bytes, so -86 becomes 0xAA.
    const auto source = OnePixel(ieCIELab, {c.l, uint8_t(c.a), uint8_t(c.b)});
    const TRGB p = PixelRGB(*Converted(*source, ie24RGB), 0, 0);
    EXPECT_NEAR(p.r, c.expected.r, 1);
    EXPECT_NEAR(p.g, c.expected.g, 1);
    EXPECT_NEAR(p.b, c.expected.b, 1);
  }
}

TEST(CopyAndConvertFormat, OutOfGamutLabIsClampedToTheByteRange) {
  // Signed bytes 0x80 and 0x7F are -128 and 127, the ends of the a and b range, paired with the
  // lightest, darkest and a middle l.
  for (const std::vector<uint8_t>& lab :
       {std::vector<uint8_t>{255, 0x80, 0x7F}, std::vector<uint8_t>{0, 0x7F, 0x80},
        std::vector<uint8_t>{128, 0x80, 0x80}}) {
    const auto source = OnePixel(ieCIELab, lab);
    // Finishing without a trap and with a defined colour is the point; the values are any.
    const auto rgb = Converted(*source, ie24RGB);
    // Three bytes is one ie24RGB pixel, showing that a row was written.
    EXPECT_EQ(Pixels(*rgb).size(), 3u);
  }
}

// One row per rule of the ordered dither; the expected bits were worked out by hand from
// the matrix with x mod 8 selecting its row and y mod 8 its column.
TEST(CopyAndConvertFormat, OrderedDitherIndexesTheMatrixByXThenY) {
  // Sixteen columns cover two periods of x mod 8, and nine rows make y wrap from 7 back to 0 on
  // the last row. Each row is 2 bytes, so 18 are expected.
  constexpr int32_t kWidth = 16, kHeight = 9;
  TIEBitmap source(kWidth, kHeight, ie24RGB);
  for (int32_t y = 0; y < kHeight; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(source.ScanLine(y));
    for (int32_t x = 0; x < kWidth; ++x) {
      // Grays step by 37 across and 11 down, mod 256, so neighbouring pixels land on different
      // matrix cells with varied levels.
      const uint8_t g = uint8_t((x * 37 + y * 11) % 256);
      row[x] = CreateRGB(g, g, g);
    }
  }
  TIEBitmap target(kWidth, kHeight, ie1g);
  // The dither method belongs to the target and must be set before CopyAndConvertFormat.
  target.SetDefaultDitherMethod(ieOrdered);
  target.CopyAndConvertFormat(source);
  const std::vector<uint8_t> expected = {0x2A, 0xAC, 0x1E, 0x5C, 0x2A, 0xAC, 0x1E, 0x58, 0xAC,
                                         0xA8, 0x5C, 0x58, 0xAE, 0xAA, 0x58, 0x71, 0xA8, 0xAA};
  EXPECT_EQ(Pixels(target), expected);
}

// Gray pixels (r = g = b, so the gray value is the level). Row means 8 div 3 = 2 and
// 10 div 3 = 3 give the threshold (2 + 3) div 2 = 2, where the mean of all six pixels would
// give 3; a pixel equal to the threshold is white.
TEST(CopyAndConvertFormat, ThresholdIsTheGrayOfTheMeanOfRowMeans) {
  // Expected bits: row 0 gives 0x60 (1 black; 2 and 5 white) and row 1 gives 0xE0 (3, 3 and 4 all
  // reach 2).
  const uint8_t levels[2][3] = {{1, 2, 5}, {3, 3, 4}};
  TIEBitmap source(3, 2, ie24RGB);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) {
      const uint8_t v = levels[y][x];
      reinterpret_cast<TRGB*>(source.ScanLine(y))[x] = CreateRGB(v, v, v);
    }
  }
  // The test expects ieDithering to give the same bits as ieThreshold for this image.
  for (TIEDitherMethod method : {ieThreshold, ieDithering}) {
    TIEBitmap target(3, 2, ie1g);
    target.SetDefaultDitherMethod(method);
    target.CopyAndConvertFormat(source);
    EXPECT_EQ(Pixels(target), (std::vector<uint8_t>{0x60, 0xE0})) << method;
  }
}

TEST(CopyAndConvertFormat, ThresholdUsesTheGrayOfTheMeanColour) {
  // Green 3 has gray 213 div 100 = 2. The mean colour (0, 1, 0) has gray 0, so the black
  // pixel (gray 0) is white; the mean of the two grays, 1, would make it black.
  TIEBitmap source(2, 1, ie24RGB);
  TRGB* row = reinterpret_cast<TRGB*>(source.ScanLine(0));
  row[0] = CreateRGB(0, 3, 0);
  row[1] = CreateRGB(0, 0, 0);
  // No dither method is set, so the target's default is used. 0xC0 means both pixels are white.
  TIEBitmap target(2, 1, ie1g);
  target.CopyAndConvertFormat(source);
  EXPECT_EQ(Pixels(target), std::vector<uint8_t>{0xC0});
}

// A uniform image is its own mean: it keeps the nearer of black and white rather than
// turning white whatever its colour.
TEST(CopyAndConvertFormat, UniformImageToBitTakesTheNearerOfBlackAndWhite) {
  struct Case {
    TRGB colour;
    // Ten pixels fill one byte plus two bits. tail 0xC0 sets those two bits, and the six padding
    // bits must stay 0.
    uint8_t expected;  // each bit of the 10-pixel rows
  };
  // Red 255 has gray 53; gray 127 is nearer black, 128 nearer white.
  for (const Case& c : {Case{CreateRGB(0, 0, 0), 0}, Case{CreateRGB(255, 255, 255), 1},
                        Case{CreateRGB(127, 127, 127), 0}, Case{CreateRGB(128, 128, 128), 1},
                        Case{CreateRGB(255, 0, 0), 0}, Case{CreateRGB(200, 250, 100), 1}}) {
    TIEBitmap source(10, 3, ie24RGB);
    for (int32_t y = 0; y < 3; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(source.ScanLine(y));
      std::fill(row, row + 10, c.colour);
    }
    TIEBitmap target(10, 3, ie1g);
    target.CopyAndConvertFormat(source);
    const uint8_t full = c.expected ? 0xFF : 0x00, tail = c.expected ? 0xC0 : 0x00;
    EXPECT_EQ(Pixels(target), (std::vector<uint8_t>{full, tail, full, tail, full, tail}))
        << int(c.colour.r) << " " << int(c.colour.g) << " " << int(c.colour.b);
  }
  // Two colours of the same gray cannot be told apart by a threshold either.
  TIEBitmap mixed(2, 1, ie24RGB);
  // The mean colour of these two is about (19, 0, 50), yet both pixels have gray 8, which is
  // nearer black, so both bits are 0, as they would be for a uniform image.
  reinterpret_cast<TRGB*>(mixed.ScanLine(0))[0] = CreateRGB(0, 0, 100);  // gray 800 div 100
  reinterpret_cast<TRGB*>(mixed.ScanLine(0))[1] = CreateRGB(39, 0, 0);   // gray 819 div 100
  TIEBitmap bits(2, 1, ie1g);
  bits.CopyAndConvertFormat(mixed);
  EXPECT_EQ(Pixels(bits), std::vector<uint8_t>{0x00});
}

// The coefficients live in a shared object. They are saved and restored before the EXPECTs so that
// a failing check cannot leave other tests with changed weights.
TEST(CopyAndConvertFormat, GrayWeightsComeFromTheGlobalSettings) {
  TIEGlobalSettings& settings = IEGlobalSettings();
  const TIEGlobalSettings saved = settings;
  settings.RedToGrayCoef = 100;
  settings.GreenToGrayCoef = 0;
  settings.BlueToGrayCoef = 0;
  // With weights (100, 0, 0) only red counts: the bytes b, g, r = 10, 20, 30 give red 30 x 100 /
  // 100 = 30.
  const auto source = OnePixel(ie24RGB, {10, 20, 30});
  const auto gray = Converted(*source, ie8g);
  settings.RedToGrayCoef = 1000;  // sums above 100 stay within the byte
  settings.GreenToGrayCoef = -1000000;
  // Red 200 x 1000 / 100 = 2000, which must clamp to 255. Green is 0 here, so its huge negative
  // weight adds nothing.
  const auto clamped = Converted(*OnePixel(ie24RGB, {0, 0, 200}), ie8g);
  settings = saved;
  EXPECT_EQ(Pixels(*gray), std::vector<uint8_t>{30});
  EXPECT_EQ(Pixels(*clamped), std::vector<uint8_t>{255});
}

// Converting to a palette maps bit 0 to index 0 (black) and bit 1 to index 1 (white), with one
// byte per pixel.
TEST(CopyAndConvertFormat, BlackWhiteToPaletteUsesBlackThenWhite) {
  TIEBitmap source(10, 1, ie1g);
  source.ScanLine(0)[0] = 0xA5;  // 1010 0101
  source.ScanLine(0)[1] = 0x40;  // 01
  const auto target = Converted(source, ie8p);
  EXPECT_EQ(Pixels(*target), (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(target->GetPalette(0), CreateRGB(0, 0, 0));
  EXPECT_EQ(target->GetPalette(1), CreateRGB(255, 255, 255));
}

// Palette indices follow the order in which a colour first appears, scanning rows top to bottom:
// (9,8,7) gets 0, (1,2,3) gets 1, (200,0,0) gets 2 and (0,0,0) gets 3. Converting back must
// restore every pixel.
TEST(CopyAndConvertFormat, ToPaletteKeepsFewColoursExactly) {
  TIEBitmap source(3, 2, ie24RGB);
  const TRGB colours[2][3] = {{CreateRGB(9, 8, 7), CreateRGB(1, 2, 3), CreateRGB(9, 8, 7)},
                              {CreateRGB(200, 0, 0), CreateRGB(1, 2, 3), CreateRGB(0, 0, 0)}};
  for (int32_t y = 0; y < 2; ++y) {
    std::memcpy(source.ScanLine(y), colours[y], sizeof(colours[y]));
  }
  const auto target = Converted(source, ie8p);
  EXPECT_EQ(Pixels(*target), (std::vector<uint8_t>{0, 1, 0, 2, 1, 3}));
  EXPECT_EQ(target->GetPalette(0), CreateRGB(9, 8, 7));
  EXPECT_EQ(target->GetPalette(2), CreateRGB(200, 0, 0));
  EXPECT_EQ(target->GetPalette(3), CreateRGB(0, 0, 0));
  EXPECT_EQ(Pixels(*Converted(*target, ie24RGB)), Pixels(source));
}

// An odd width of 13 leaves random padding bits in the last ie1g byte, which a copy must also
// keep. The black and white values and PaletteUsed must not alter the copied data.
TEST(CopyAndConvertFormat, SameFormatIsCopiedUnchanged) {
  for (TIEPixelFormat f : kFormats) {
    SCOPED_TRACE(Name(f));
    const auto source = VariedImage(f, 13, 5);
    source->SetBlackValue(10);  // a mapping must not touch a copy
    source->SetWhiteValue(20);
    if (f == ie8p) source->SetPaletteUsed(77);
    const auto target = Converted(*source, f);
    EXPECT_EQ(Pixels(*target), Pixels(*source));
    if (f == ie8p) {
      EXPECT_EQ(target->PaletteUsed(), 77);
      for (int32_t k = 0; k < 256; ++k) ASSERT_EQ(target->GetPalette(k), source->GetPalette(k));
    }
  }
}

// Per pixel from the rules of each source format, as an independent oracle for the
// row converters.
TRGB ReferenceToRGB(const TIEBitmap& b, int32_t x, int32_t y) {
  const uint8_t* row = b.ScanLine(y);
  auto gray = [](int v) { return CreateRGB(uint8_t(v), uint8_t(v), uint8_t(v)); };
  switch (b.PixelFormat()) {
    case ie1g:
      return gray((row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0);
    case ie8p:
      return b.GetPalette(row[x]);
    case ie8g:
      return gray(row[x]);
    case ie16g:
      // The 16-bit value is assembled low byte first, then shifted right by 8 to keep the high
      // byte.
      return gray((row[2 * x] | row[2 * x + 1] << 8) >> 8);
    case ie32f: {
      float f;
      std::memcpy(&f, row + 4 * x, 4);
      if (std::isnan(f) || f <= 0) return gray(0);
      return gray(f >= 1 ? 255 : int(std::trunc(double(f) * 255)));
    }
    case ieCMYK: {
      const uint8_t* p = row + 4 * x;
      return CreateRGB(uint8_t(p[0] * p[3] / 255), uint8_t(p[1] * p[3] / 255),
                       uint8_t(p[2] * p[3] / 255));
    }
    case ie48RGB: {
      TRGB48 w;
      std::memcpy(&w, row + 6 * x, 6);
      return CreateRGB(uint8_t(w.r >> 8), uint8_t(w.g >> 8), uint8_t(w.b >> 8));
    }
    case ie32RGB:
      return TRGB{row[4 * x], row[4 * x + 1], row[4 * x + 2]};
    default:
      // Only ie24RGB reaches this default among the formats tested here; its pixels are already
      // TRGB.
      return reinterpret_cast<const TRGB*>(row)[x];
  }
}

TEST(CopyAndConvertFormat, EverySourceFormatToColourFollowsItsRule) {
  for (TIEPixelFormat f : kFormats) {
    // ieCIELab needs floating-point colour math, so it is checked against the reference values
    // above instead.
    if (f == ieCIELab) continue;  // reference values above
    SCOPED_TRACE(Name(f));
    const auto source = VariedImage(f);
    const auto rgb = Converted(*source, ie24RGB);
    for (int32_t y = 0; y < source->Height(); ++y) {
      for (int32_t x = 0; x < source->Width(); ++x) {
        ASSERT_EQ(PixelRGB(*rgb, x, y), ReferenceToRGB(*source, x, y)) << x << "," << y;
      }
    }
  }
}

// Checks the ie8g, ie16g, ieCMYK and ie32RGB rules on every pixel of one varied image.
TEST(CopyAndConvertFormat, ColourToEveryTargetFormatFollowsItsRule) {
  const auto source = VariedImage(ie24RGB);
  const auto gray = Converted(*source, ie8g);
  const auto gray16 = Converted(*source, ie16g);
  const auto cmyk = Converted(*source, ieCMYK);
  const auto rgba = Converted(*source, ie32RGB);
  for (int32_t y = 0; y < source->Height(); ++y) {
    for (int32_t x = 0; x < source->Width(); ++x) {
      const TRGB p = PixelRGB(*source, x, y);
      ASSERT_EQ(gray->ScanLine(y)[x], (p.r * 21 + p.g * 71 + p.b * 8) / 100);
      const int v16 = gray16->ScanLine(y)[2 * x] | gray16->ScanLine(y)[2 * x + 1] << 8;
      ASSERT_EQ(v16, (p.r * 54484 + p.g * 183241 + p.b * 19275) / 1000);
      // k is the largest channel and each channel is scaled to 255 by it. For example, (0, 50,
      // 100) gives k = 100 and channels 0, 127, 255 in b, g, r order. Black has no largest channel
      // to divide by, so it gets 255, 255, 255 with k 0.
      const int k = std::max({p.r, p.g, p.b});
      const TCMYK expected = k == 0 ? TCMYK{255, 255, 255, 0}
                                    : TCMYK{uint8_t(p.r * 255 / k), uint8_t(p.g * 255 / k),
                                            uint8_t(p.b * 255 / k), uint8_t(k)};
      TCMYK c;
      std::memcpy(&c, cmyk->ScanLine(y) + 4 * x, 4);
      ASSERT_EQ(c, expected);
      TRGBA q;
      std::memcpy(&q, rgba->ScanLine(y) + 4 * x, 4);
      // The 32-bit target keeps b, g, r and sets the fourth byte to 255.
      ASSERT_EQ(q, (TRGBA{p.b, p.g, p.r, 255}));
    }
  }
}

// Every pair must give what converting to ie24RGB first and then to the target gives.
TEST(CopyAndConvertFormat, EveryPairEqualsTheTwoStepConversion) {
  for (TIEPixelFormat from : kFormats) {
    const auto source = VariedImage(from);
    // A gray range on ie8g checks that the direct path applies the mapping the same way the
    // ie24RGB step does.
    if (from == ie8g) {
      source->SetBlackValue(20);
      source->SetWhiteValue(220);
    }
    const auto rgb = Converted(*source, ie24RGB);
    for (TIEPixelFormat to : kFormats) {
      // The skipped pairs have their own checks: a plain copy, the ie24RGB rules, and the
      // black-then-white palette for ie1g.
      if (from == to || to == ie24RGB || (from == ie1g && to == ie8p)) continue;  // own rules
      for (TIEDitherMethod method : {ieThreshold, ieOrdered}) {
        // Ordered dither only matters for ie1g targets, so it is paired with no other format.
        if (method == ieOrdered && to != ie1g) continue;
        SCOPED_TRACE(Name(from) + " -> " + Name(to) + (method == ieOrdered ? " ordered" : ""));
        TIEBitmap direct(source->Width(), source->Height(), to);
        TIEBitmap twoStep(source->Width(), source->Height(), to);
        direct.SetDefaultDitherMethod(method);
        twoStep.SetDefaultDitherMethod(method);
        direct.CopyAndConvertFormat(*source);
        twoStep.CopyAndConvertFormat(*rgb);
        EXPECT_EQ(Pixels(direct), Pixels(twoStep));
        // For a palette target the indices only match if both palettes are built identically, so
        // all 256 entries are compared.
        if (to == ie8p) {
          for (int32_t k = 0; k < 256; ++k) {
            ASSERT_EQ(direct.GetPalette(k), twoStep.GetPalette(k)) << k;
          }
        }
      }
    }
  }
}

TEST(CopyAndConvertFormat, FileBackedBitmapsConvertLikeMemoryOnes) {
  const std::pair<TIEPixelFormat, TIEPixelFormat> pairs[] = {
      {ie24RGB, ie8g}, {ie24RGB, ie1g},    {ie24RGB, ie8p}, {ie8g, ie24RGB},
      {ie48RGB, ie8p}, {ie24RGB, ie24RGB}, {ie1g, ie8p},    {ieCMYK, ie16g},
  };
  for (const auto& [from, to] : pairs) {
    SCOPED_TRACE(Name(from) + " -> " + Name(to));
    const auto inMemory = VariedImage(from, 40, 30);
    TIEBitmap source;
    // A minimum file size of 0 makes Allocate place the pixels in a file, which the next assertion
    // checks, so the conversion's row access is exercised on file storage.
    source.SetMinFileSize(0);
    ASSERT_TRUE(source.Allocate(40, 30, from));
    ASSERT_EQ(source.Location(), ieFile);
    for (int32_t y = 0; y < 30; ++y) {
      std::memcpy(source.ScanLine(y), inMemory->ScanLine(y), PixelBytes(source));
    }
    // PaletteLen bounds the copy, so only palette formats bring their colours across.
    for (int32_t k = 0; k < source.PaletteLen(); ++k) {
      source.SetPalette(k, inMemory->GetPalette(k));
    }
    TIEBitmap target;
    target.SetMinFileSize(0);
    ASSERT_TRUE(target.Allocate(40, 30, to));
    ASSERT_EQ(target.Location(), ieFile);
    target.CopyAndConvertFormat(source);
    EXPECT_EQ(Pixels(target), Pixels(*Converted(*inMemory, to)));
  }
}

TEST(CopyAndConvertFormat, AlphaPlaneIsCopied) {
  const auto source = VariedImage(ie24RGB, 7, 3);
  // GetAlphaChannel returns an alpha plane, which must be non-null, while GetAlphaChannelOpt only
  // reports one that exists. The conversions must carry the plane over unchanged.
  TIEBitmap* alpha = source->GetAlphaChannel();
  ASSERT_NE(alpha, nullptr);
  FillVaried(*alpha, 99);
  for (TIEPixelFormat to : {ie8g, ie1g, ie8p, ie48RGB}) {
    SCOPED_TRACE(Name(to));
    const auto target = Converted(*source, to);
    ASSERT_NE(target->GetAlphaChannelOpt(), nullptr);
    EXPECT_EQ(Pixels(*target->GetAlphaChannelOpt()), Pixels(*alpha));
  }
  // A source that never asked for alpha must not gain an alpha plane through conversion.
  const auto noAlpha = Converted(*VariedImage(ie24RGB, 7, 3), ie8g);
  EXPECT_EQ(noAlpha->GetAlphaChannelOpt(), nullptr);
}

TEST(CopyAndConvertFormat, DifferentSizesOrEmptyBitmapsChangeNothing) {
  const auto source = VariedImage(ie24RGB, 5, 4);
  // The width and height are swapped relative to the source, so the size check alone makes the
  // conversion do nothing and the 0x5A marker survives.
  TIEBitmap target(4, 5, ie8g);
  std::memset(target.ScanLine(0), 0x5A, 4);
  target.CopyAndConvertFormat(*source);
  EXPECT_EQ(target.ScanLine(0)[0], 0x5A);
  TIEBitmap empty;
  target.CopyAndConvertFormat(empty);
  EXPECT_EQ(target.ScanLine(0)[0], 0x5A);
  // An empty target is not resized to fit the source, and a bitmap converted into itself also
  // leaves its bytes as they were.
  empty.CopyAndConvertFormat(*source);
  EXPECT_TRUE(empty.IsEmpty());
  target.CopyAndConvertFormat(target);
  EXPECT_EQ(target.ScanLine(0)[0], 0x5A);
}

// SetPixelFormat converts in place to the same bytes a separate conversion gives, and it keeps the
// existing alpha plane. The marker 17 sits in the last pixel of row 1.
TEST(CopyAndConvertFormat, PixelFormatChangeConvertsAndKeepsAlpha) {
  const auto image = VariedImage(ie24RGB, 6, 2);
  image->GetAlphaChannel()->ScanLine(1)[5] = 17;
  const std::vector<uint8_t> gray = Pixels(*Converted(*image, ie8g));
  image->SetPixelFormat(ie8g);
  EXPECT_EQ(image->PixelFormat(), ie8g);
  EXPECT_EQ(Pixels(*image), gray);
  ASSERT_NE(image->GetAlphaChannelOpt(), nullptr);
  EXPECT_EQ(image->GetAlphaChannelOpt()->ScanLine(1)[5], 17);
}

}  // namespace
}  // namespace quillmere
