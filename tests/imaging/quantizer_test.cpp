/*
 * Tests TIEQuantizer, which fills a palette of at most the wanted count for a bitmap and maps
 * colours to palette indices. The cases cover the shortcuts that Method() reports as -1 (few
 * colours, a gray image, a palette image), the box quantizer (1) and NeuQuant (0). They also cover
 * the choice between methods and the sampling quality from IEGlobalSettings, degenerate counts and
 * images, and other pixel formats. QuantizerTest copies the global settings when it is constructed
 * and restores them in TearDown, so a setting changed by one test does not reach the next.
 */
#include "imaging/quantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {
namespace {

// Restores the process-wide settings a test changes.
class QuantizerTest : public testing::Test {
 protected:
  void TearDown() override { IEGlobalSettings() = fSaved; }

 private:
  // Copied when the fixture is constructed, before the test body changes anything.
  TIEGlobalSettings fSaved = IEGlobalSettings();
};

TRGB& At(TIEBitmap& b, int32_t x, int32_t y) {
  // Assumes a 24-bit row, read as an array of TRGB.
  return reinterpret_cast<TRGB*>(b.ScanLine(y))[x];
}

// A smooth colour gradient with a little deterministic noise: many distinct colours, like
// a photograph.
std::unique_ptr<TIEBitmap> Gradient(int32_t width, int32_t height, uint32_t seed = 7) {
  auto b = std::make_unique<TIEBitmap>(width, height, ie24RGB);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  // Each call draws one noise value in -6..6 and then clamps, so a fixed seed gives the same image
  // on every run.
  auto channel = [&](int v) { return uint8_t(std::clamp(v + noise(rng), 0, 255)); };
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Red follows x, green follows y and blue falls along the diagonal; std::max(..., 1) keeps
      // one-pixel sides from dividing by zero.
      At(*b, x, y) = CreateRGB(channel(x * 255 / std::max(width - 1, 1)),
                               channel(y * 255 / std::max(height - 1, 1)),
                               channel(255 - (x + y) * 255 / std::max(width + height - 2, 1)));
    }
  }
  return b;
}

int32_t Distance(TRGB a, TRGB b) {
  // L1 distance over three channels. It is at most 765, so 1000 works as a starting value larger
  // than any distance.
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

TEST_F(QuantizerTest, FewColoursAreKeptInOrderOfFirstAppearance) {
  const TRGB a = CreateRGB(10, 20, 30), b = CreateRGB(200, 0, 0), c = CreateRGB(0, 0, 0),
             d = CreateRGB(1, 1, 2);
  TIEBitmap image(3, 3, ie24RGB);
  // Scanning row by row meets the colours in the order c, a, b, d.
  const TRGB rows[3][3] = {{c, c, a}, {b, a, c}, {d, b, b}};  // top row first
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 3; ++x) At(image, x, y) = rows[y][x];
  }
  for (int32_t n : {4, 16, 256}) {
    SCOPED_TRACE(n);
    // Pre-filled with 9, 9, 9 so the test can see that the unused entries are overwritten with
    // black.
    std::vector<TRGB> palette(n, CreateRGB(9, 9, 9));
    const TIEQuantizer q(image, n, palette.data());
    EXPECT_EQ(q.FoundColors(), 4);
    EXPECT_EQ(q.Method(), -1);
    EXPECT_FALSE(q.Gray());
    EXPECT_EQ(std::vector<TRGB>(palette.begin(), palette.begin() + 4),
              (std::vector<TRGB>{c, a, b, d}));
    for (int32_t k = 4; k < n; ++k) ASSERT_EQ(palette[k], CreateRGB(0, 0, 0));
    EXPECT_EQ(q.GetRGBIndex(c), 0);
    EXPECT_EQ(q.GetRGBIndex(a), 1);
    EXPECT_EQ(q.GetRGBIndex(b), 2);
    EXPECT_EQ(q.GetRGBIndex(d), 3);
    // A colour that is not in the image goes to its nearest entry.
    EXPECT_EQ(q.GetRGBIndex(CreateRGB(190, 5, 0)), 2);
  }
  std::vector<TRGB> three(3);
  const TIEQuantizer reduced(image, 3, three.data());
  EXPECT_EQ(reduced.Method(), 1);  // four colours do not fit: box quantizer below 128
  EXPECT_LE(reduced.FoundColors(), 3);
}

TEST_F(QuantizerTest, GrayImagesGetTheEvenRamp) {
  struct Case {
    int32_t n;
    std::vector<uint8_t> ramp;  // empty: the identity
  };
  const Case cases[] = {
      {256, {}},
      {16, {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240}},
      {15, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238}},
      {6, {0, 42, 85, 128, 170, 213}},
      {1, {0}},
  };
  TIEBitmap colour(16, 16, ie24RGB);
  TIEBitmap gray(16, 16, ie8g);
  // Both images hold every level 0..255 exactly once, one as 24-bit gray and one as ie8g.
  for (int32_t v = 0; v < 256; ++v) {
    At(colour, v % 16, v / 16) = CreateRGB(uint8_t(v), uint8_t(v), uint8_t(v));
    gray.ScanLine(v / 16)[v % 16] = uint8_t(v);
  }
  for (const Case& c : cases) {
    for (const TIEBitmap* image : {&colour, &gray}) {
      SCOPED_TRACE(testing::Message() << "n=" << c.n << " format " << image->PixelFormat());
      std::vector<TRGB> palette(c.n);
      const TIEQuantizer q(*image, c.n, palette.data());
      EXPECT_TRUE(q.Gray());
      EXPECT_EQ(q.Method(), -1);
      EXPECT_EQ(q.FoundColors(), c.n);
      for (int32_t k = 0; k < c.n; ++k) {
        const uint8_t e = c.ramp.empty() ? uint8_t(k) : c.ramp[k];
        ASSERT_EQ(palette[k], CreateRGB(e, e, e)) << k;
      }
      for (int32_t v = 0; v < 256; ++v) {
        // Level v maps to v * n / 256; for example n = 6 and v = 43 give 258 / 256 = 1, the entry
        // 42.
        ASSERT_EQ(q.GetRGBIndex(CreateRGB(uint8_t(v), uint8_t(v), uint8_t(v))), v * c.n / 256);
      }
    }
  }
}

TEST_F(QuantizerTest, PaletteImageGivesItsOwnFirstEntries) {
  TIEBitmap image(2, 1, ie8p);
  const TRGB entries[] = {CreateRGB(1, 2, 3), CreateRGB(50, 60, 70), CreateRGB(1, 2, 3),
                          CreateRGB(9, 9, 9), CreateRGB(200, 100, 0)};
  for (int32_t k = 0; k < 5; ++k) image.SetPalette(k, entries[k]);
  std::vector<TRGB> palette(4);
  const TIEQuantizer q(image, 4, palette.data());
  EXPECT_FALSE(q.Gray());
  EXPECT_EQ(q.Method(), -1);
  EXPECT_EQ(q.FoundColors(), 4);
  EXPECT_EQ(palette, std::vector<TRGB>(entries, entries + 4));
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(1, 2, 3)), 0);  // the first of two equal entries
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(9, 9, 9)), 3);
  // The gray test looks at every entry of the colour map, the shortcut still applies.
  TIEBitmap grayMap(2, 1, ie8p);
  for (int32_t k = 0; k < 256; ++k)
    grayMap.SetPalette(k, CreateRGB(uint8_t(k), uint8_t(k), uint8_t(k)));
  // One non-gray entry at index 3, past the two entries wanted, is enough to clear Gray.
  grayMap.SetPalette(3, CreateRGB(255, 0, 0));
  std::vector<TRGB> two(2);
  const TIEQuantizer first(grayMap, 2, two.data());
  EXPECT_FALSE(first.Gray());
  // The palette shortcut still copies the first entries, so two[1] is the map's entry 1.
  EXPECT_EQ(two[1], CreateRGB(1, 1, 1));
  grayMap.SetPalette(3, CreateRGB(3, 3, 3));
  EXPECT_TRUE(TIEQuantizer(grayMap, 2, two.data()).Gray());
}

// Ten pixels each of red levels 16 and 24 (5-bit cells 2 and 3) and of (248, 248, 248).
// Red and green cuts both separate the bright cluster with the same variance sum, so the
// first channel, red, is cut. The dark box's red mean is cell 2.5, which rounds half to
// even to 2: entry 16, not 24.
TEST_F(QuantizerTest, BoxQuantizerCutsAndRoundsTheMeanHalfToEven) {
  TIEBitmap image(10, 3, ie24RGB);
  for (int32_t x = 0; x < 10; ++x) {
    At(image, x, 0) = CreateRGB(16, 0, 0);
    At(image, x, 1) = CreateRGB(24, 0, 0);
    At(image, x, 2) = CreateRGB(248, 248, 248);
  }
  std::vector<TRGB> palette(2);
  // Three distinct colours do not fit in two entries, so the box quantizer runs.
  const TIEQuantizer q(image, 2, palette.data());
  EXPECT_EQ(q.Method(), 1);
  EXPECT_EQ(q.FoundColors(), 2);
  EXPECT_EQ(palette[0], CreateRGB(16, 0, 0));
  EXPECT_EQ(palette[1], CreateRGB(248, 248, 248));
  // 24 shares the dark box with 16, so it maps to entry 0.
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(24, 0, 0)), 0);
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(250, 250, 250)), 1);
}

// Entries are 5-bit cell values scaled by 8, hence every channel is a multiple of 8.
TEST_F(QuantizerTest, BoxQuantizerPaletteIsMultiplesOfEightAndAtMostTheCount) {
  const auto image = Gradient(64, 48);
  for (int32_t n : {2, 5, 16, 100}) {
    SCOPED_TRACE(n);
    std::vector<TRGB> palette(n);
    const TIEQuantizer q(*image, n, palette.data());
    EXPECT_EQ(q.Method(), 1);
    EXPECT_GE(q.FoundColors(), 1);
    EXPECT_LE(q.FoundColors(), n);
    for (const TRGB& e : palette) {
      ASSERT_EQ(e.r % 8, 0);
      ASSERT_EQ(e.g % 8, 0);
      ASSERT_EQ(e.b % 8, 0);
    }
    std::vector<uint8_t> row(image->Width());
    for (int32_t y = 0; y < image->Height(); ++y) {
      const TRGB* pixels = reinterpret_cast<const TRGB*>(image->ScanLine(y));
      // The row lookup must agree with the single-pixel lookup and stay below FoundColors.
      q.GetRGBIndexRow(pixels, image->Width(), row.data());
      for (int32_t x = 0; x < image->Width(); ++x) {
        ASSERT_LT(row[x], q.FoundColors());
        ASSERT_EQ(row[x], q.GetRGBIndex(pixels[x]));
      }
    }
  }
}

TEST_F(QuantizerTest, BoxQuantizerStopsWhenNoBoxCanBeSplit) {
  // 300 colours that all fall into the first 5-bit cell.
  TIEBitmap image(20, 15, ie24RGB);
  for (int32_t i = 0; i < 300; ++i) {
    // r = i % 8, g = i / 8 % 8 and b = i / 64 (0..4) are all below 8, so every pixel lands in cell
    // 0.
    At(image, i % 20, i / 20) = CreateRGB(uint8_t(i % 8), uint8_t(i / 8 % 8), uint8_t(i / 64));
  }
  // Pre-filled with 1, 1, 1 so the test can see that entry 0 is really written.
  std::vector<TRGB> palette(16, CreateRGB(1, 1, 1));
  const TIEQuantizer q(image, 16, palette.data());
  EXPECT_EQ(q.Method(), 1);
  EXPECT_EQ(q.FoundColors(), 1);
  EXPECT_EQ(palette[0], CreateRGB(0, 0, 0));
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(7, 7, 4)), 0);
}

TEST_F(QuantizerTest, NeuQuantIsDeterministicCloseAndFindsTheNearestEntry) {
  const auto image = Gradient(120, 90);  // 10800 pixels: sampling factor 2
  std::vector<TRGB> first(256), second(256);
  const TIEQuantizer q(*image, 256, first.data());
  const TIEQuantizer again(*image, 256, second.data());
  EXPECT_EQ(q.Method(), 0);
  EXPECT_EQ(q.FoundColors(), 256);
  // Two runs on the same image must give bit-identical palettes.
  EXPECT_EQ(first, second);

  int64_t error = 0;
  for (int32_t y = 0; y < image->Height(); ++y) {
    for (int32_t x = 0; x < image->Width(); ++x) {
      const TRGB p = At(*image, x, y);
      const int32_t index = q.GetRGBIndex(p);
      ASSERT_EQ(index, again.GetRGBIndex(p));
      const int32_t d = Distance(first[index], p);
      error += d;
      int32_t best = 1000;
      for (const TRGB& e : first) best = std::min(best, Distance(e, p));
      // The lookup must return a nearest entry in L1 distance, checked against a brute-force scan;
      // comparing distances, not indices, allows ties.
      ASSERT_EQ(d, best) << x << "," << y;
    }
  }
  // Mean absolute error per channel, in levels; the image's own noise is up to 6 levels.
  const double meanError = double(error) / (3.0 * image->Width() * image->Height());
  EXPECT_LT(meanError, 6.0);
  // Colours far from the image, and repeated lookups through the cache.
  std::mt19937 rng(3);
  for (int32_t i = 0; i < 20000; ++i) {
    const TRGB c = CreateRGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
    int32_t best = 1000;
    for (const TRGB& e : first) best = std::min(best, Distance(e, c));
    ASSERT_EQ(Distance(first[q.GetRGBIndex(c)], c), best);
  }
}

TEST_F(QuantizerTest, MethodFollowsTheColourReductionSetting) {
  const auto image = Gradient(40, 30);
  struct Case {
    int32_t algorithm, n, method;
  };
  // With automatic (-1), 128 and above picks NeuQuant and below 128 the box quantizer; the unknown
  // values 7 and -9 follow the same rule.
  const Case cases[] = {{-1, 128, 0}, {-1, 127, 1}, {0, 16, 0},
                        {1, 256, 1},  {7, 200, 0},  {-9, 20, 1}};  // unknown values: automatic
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.algorithm << " n=" << c.n);
    IEGlobalSettings().ColorReductionAlgorithm = c.algorithm;
    std::vector<TRGB> palette(c.n);
    EXPECT_EQ(TIEQuantizer(*image, c.n, palette.data()).Method(), c.method);
  }
}

TEST_F(QuantizerTest, SamplingQualityOneHundredSamplesEveryPixel) {
  const auto image = Gradient(40, 30);  // below 2000 pixels: the automatic factor is 1
  auto paletteFor = [&](int32_t quality) {
    // The quality is read when the quantizer is constructed; the temporary exists only to fill the
    // palette.
    IEGlobalSettings().ColorReductionQuality = quality;
    std::vector<TRGB> palette(256);
    TIEQuantizer(*image, 256, palette.data());
    return palette;
  };
  const std::vector<TRGB> automatic = paletteFor(-1);
  EXPECT_EQ(paletteFor(100), automatic);
  EXPECT_EQ(paletteFor(1000), automatic);  // taken as 100
  EXPECT_NE(paletteFor(0), automatic);     // every 30th pixel
  paletteFor(-50);                         // taken as 0; must simply work
}

// Images smaller than NeuQuant's prime step, and every kind of wanted count.
TEST_F(QuantizerTest, SmallImagesAndAnyCountAreSafe) {
  TIEBitmap image(20, 20, ie24RGB);  // 400 distinct colours
  for (int32_t i = 0; i < 400; ++i) {
    At(image, i % 20, i / 20) = CreateRGB(uint8_t(i), uint8_t(i * 7), uint8_t(i / 2));
  }
  // Forces each method in turn, so both are run on an image smaller than NeuQuant's step.
  for (int32_t algorithm : {0, 1}) {
    IEGlobalSettings().ColorReductionAlgorithm = algorithm;
    // Counts around the powers of two and the 128 threshold.
    for (int32_t n : {1, 2, 3, 7, 8, 15, 16, 17, 31, 64, 127, 128, 200, 255, 256}) {
      SCOPED_TRACE(testing::Message() << "method " << algorithm << " n=" << n);
      std::vector<TRGB> palette(n);
      const TIEQuantizer q(image, n, palette.data());
      EXPECT_EQ(q.Method(), algorithm);
      EXPECT_GE(q.FoundColors(), 1);
      EXPECT_LE(q.FoundColors(), n);
      for (int32_t i = 0; i < 400; ++i) {
        ASSERT_LT(q.GetRGBIndex(At(image, i % 20, i / 20)), q.FoundColors());
      }
    }
  }
  IEGlobalSettings().ColorReductionAlgorithm = 0;
  TIEBitmap twoPixels(2, 1, ie24RGB);
  At(twoPixels, 0, 0) = CreateRGB(0, 0, 0);
  At(twoPixels, 1, 0) = CreateRGB(255, 255, 255);
  TRGB one;
  const TIEQuantizer single(twoPixels, 1, &one);
  EXPECT_EQ(single.FoundColors(), 1);
  // With one entry, every colour maps to index 0, even one far from that entry.
  EXPECT_EQ(single.GetRGBIndex(CreateRGB(255, 255, 255)), 0);

  TIEBitmap onePixel(1, 1, ie24RGB);
  At(onePixel, 0, 0) = CreateRGB(5, 6, 7);
  const TIEQuantizer tiny(onePixel, 1, &one);
  EXPECT_EQ(tiny.FoundColors(), 1);
  EXPECT_EQ(one, CreateRGB(5, 6, 7));
}

TEST_F(QuantizerTest, CountsOutsideOneTo256AreSafe) {
  const auto image = Gradient(30, 30);
  const TRGB canary = CreateRGB(1, 2, 3);
  // Zero and negative counts write nothing: FoundColors is 0, lookups give 0 and the canaries
  // survive.
  for (int32_t n : {0, -5}) {
    std::vector<TRGB> palette(4, canary);
    const TIEQuantizer q(*image, n, palette.data());
    EXPECT_EQ(q.FoundColors(), 0);
    EXPECT_EQ(q.GetRGBIndex(CreateRGB(9, 9, 9)), 0);
    EXPECT_EQ(palette, std::vector<TRGB>(4, canary));
  }
  // 300 is clamped to 256, and the entries past 256 keep their canary value.
  std::vector<TRGB> big(300, canary);
  const TIEQuantizer q(*image, 300, big.data());
  EXPECT_EQ(q.WantedColors(), 256);
  EXPECT_EQ(q.FoundColors(), 256);
  EXPECT_EQ(std::vector<TRGB>(big.begin() + 256, big.end()), std::vector<TRGB>(44, canary));
  // Without a palette buffer the quantizer is still built, and lookups stay below the wanted
  // count.
  const TIEQuantizer noPalette(*image, 16, nullptr);
  EXPECT_LT(noPalette.GetRGBIndex(CreateRGB(9, 9, 9)), 16);
  TIEBitmap empty;
  std::vector<TRGB> palette(8, canary);
  // An empty bitmap yields no colours, and lookups give 0.
  const TIEQuantizer none(empty, 8, palette.data());
  EXPECT_EQ(none.FoundColors(), 0);
  EXPECT_EQ(none.GetRGBIndex(CreateRGB(9, 9, 9)), 0);
}

TEST_F(QuantizerTest, OtherFormatsAreQuantizedAsTheirColourConversion) {
  const auto colour = Gradient(50, 50);
  // Each image is converted to the format and back to 24-bit. Quantizing the other-format bitmap
  // must match quantizing the round-tripped copy, in both method and palette.
  for (TIEPixelFormat format : {ie48RGB, ieCMYK, ie32RGB}) {
    TIEBitmap other(50, 50, format);
    other.CopyAndConvertFormat(*colour);
    TIEBitmap back(50, 50, ie24RGB);
    back.CopyAndConvertFormat(other);
    for (int32_t n : {256, 16}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " n=" << n);
      std::vector<TRGB> direct(n), reference(n);
      const TIEQuantizer q(other, n, direct.data());
      const TIEQuantizer r(back, n, reference.data());
      EXPECT_EQ(q.Method(), r.Method());
      EXPECT_EQ(direct, reference);
    }
  }
}

}  // namespace
}  // namespace quillmere
