/*
 * Exercises the resampling dispatcher and its helpers: filter mapping, size adjustment, thread
 * counts, the kernel passes, nearest-pixel stretch, one-bit and projection paths, alpha planes and
 * the bitmap's own Resample calls. Kernel results are checked against an integer oracle:
 * ReferenceTaps builds each output position's mirrored source taps with weights in 1/256,
 * WeightedSample applies one tap list, and ReferenceKernel runs it over columns and then rows of a
 * Plane, the integer form ToPlane reads from a bitmap. Settings and the vector-unit switch are
 * process-wide, so tests that change settings hold a SettingsGuard and those that switch the
 * vector unit turn it back on.
 */
#include "imaging/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/global_settings.h"
#include "support/image_helpers.h"

namespace quillmere {
namespace {

using test::MakeTestImage;
using test::SamePixels;

// Restores the process-wide settings a test changes.
class SettingsGuard {
 public:
  // Copies the whole settings struct; the destructor assigns it back, so the values return even
  // when an ASSERT ends the test early.
  SettingsGuard() : fSaved(IEGlobalSettings()) {}
  ~SettingsGuard() { IEGlobalSettings() = fSaved; }

 private:
  TIEGlobalSettings fSaved;
};

// Samples of an image with one to three interleaved channels, as plain integers.
struct Plane {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 1;
  std::vector<int32_t> v;
  // Interleaved index (y x width + x) x channels + c; this form lets ToPlane and the passes write
  // in place.
  int32_t& at(int32_t x, int32_t y, int32_t c) { return v[size_t((y * width + x) * channels + c)]; }
  int32_t at(int32_t x, int32_t y, int32_t c) const {
    return v[size_t((y * width + x) * channels + c)];
  }
};

// Reads ie24RGB (blue, green, red), ie8g and ie16g bitmaps.
Plane ToPlane(const TIEBitmap& bitmap) {
  Plane p;
  p.width = bitmap.Width();
  p.height = bitmap.Height();
  // Three channels only for ie24RGB; every other format is read as one sample per pixel.
  p.channels = bitmap.PixelFormat() == ie24RGB ? 3 : 1;
  p.v.resize(size_t(p.width * p.height * p.channels));
  for (int32_t y = 0; y < p.height; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    // 16-bit samples are assembled low byte first, whatever the host byte order; other formats
    // read byte x x channels + c in storage order.
    for (int32_t x = 0; x < p.width; ++x)
      for (int32_t c = 0; c < p.channels; ++c)
        p.at(x, y, c) = bitmap.PixelFormat() == ie16g ? row[2 * x] | row[2 * x + 1] << 8
                                                      : row[x * p.channels + c];
  }
  return p;
}

// The kernel-weighted two-pass algorithm written out one sample at a time in integers:
// the oracle for the engine's vectorised, banded implementation.
struct Tap {
  // Source index, already mirrored into 0 .. src - 1.
  int32_t pixel;
  // In 1/256 units; never 0, since zero weights are dropped.
  int32_t weight;
};

// When a reduction is so strong that every weight rounds to 0, the pixel nearest to the
// centre is taken instead of blackening the pixel.
std::vector<std::vector<Tap>> ReferenceTaps(int32_t src, int32_t dst, int32_t filter) {
  // Maps output index to source position; with both sides above 1, (dst - 1) / (src - 1) lines up
  // the first and last pixels: 157 to 61 gives 60 / 156. A side of 1 uses dst / src, avoiding a
  // zero divisor.
  const double scale = src == 1 || dst == 1 ? double(dst) / src : double(dst - 1) / double(src - 1);
  // Reducing widens the support by 1 / scale so each output pixel covers all source pixels it
  // stands for.
  const double radius = scale < 1 ? SupportRadius(filter) / scale : SupportRadius(filter);
  // Reflects outside indexes: -1 becomes 1 and src becomes src - 1; the clamp catches what one
  // reflection misses, e.g. with src 2, -3 gives 3 then 1, and 5 gives -2 then 0.
  const auto mirror = [src](int32_t n) {
    if (n < 0)
      n = -n;
    else if (n >= src)
      n = 2 * src - 1 - n;
    return std::clamp(n, 0, src - 1);
  };
  std::vector<std::vector<Tap>> taps(static_cast<size_t>(dst));
  for (int32_t i = 0; i < dst; ++i) {
    const double center = i / scale;
    // Each integer j from floor to ceil of the support edges is tried; zero weights are skipped
    // below.
    for (auto j = int32_t(std::floor(center - radius)); j <= int32_t(std::ceil(center + radius));
         ++j) {
      // Reducing compresses the kernel argument by scale and multiplies by scale, keeping the
      // weight total near 256.
      const double k = scale < 1 ? Kernel(filter, (center - j) * scale) * 256 * scale
                                 : Kernel(filter, center - j) * 256;
      // Rounded to whole 1/256 steps, half to even under the default rounding mode.
      const auto weight = int32_t(std::nearbyint(k));
      if (weight != 0) taps[size_t(i)].push_back({mirror(j), weight});
    }
    if (taps[size_t(i)].empty())
      taps[size_t(i)].push_back({mirror(int32_t(std::nearbyint(center))), 256});
  }
  return taps;
}

int32_t WeightedSample(const std::vector<Tap>& taps, int32_t maxValue,
                       const std::function<int32_t(int32_t)>& value) {
  // 64-bit sums hold weight x sample over all taps of 16-bit data.
  int64_t sum = 0;
  int64_t weights = 0;
  for (const Tap& t : taps) {
    sum += int64_t(t.weight) * value(t.pixel);
    weights += t.weight;
  }
  // Dividing by the actual total rather than 256 returns a flat input unchanged even when weights
  // sum to 257 (43 + 171 + 43); division truncates toward zero before the clamp, and a total of 0
  // falls back to 256.
  return int32_t(std::clamp<int64_t>(sum / (weights != 0 ? weights : 256), 0, maxValue));
}

// Horizontal pass into mid (w2 columns by source height), then vertical pass over mid; each
// intermediate sample is already clamped to 0 .. maxValue, so negative lobes of the first pass do
// not reach the second.
Plane ReferenceKernel(const Plane& src, int32_t w2, int32_t h2, int32_t filter,
                      int32_t maxValue = 255) {
  const auto columns = ReferenceTaps(src.width, w2, filter);
  const auto rows = ReferenceTaps(src.height, h2, filter);
  Plane mid{w2, src.height, src.channels, {}};
  mid.v.resize(size_t(w2 * src.height * src.channels));
  for (int32_t y = 0; y < src.height; ++y)
    for (int32_t i = 0; i < w2; ++i)
      for (int32_t c = 0; c < src.channels; ++c)
        mid.at(i, y, c) = WeightedSample(columns[size_t(i)], maxValue,
                                         [&](int32_t x) { return src.at(x, y, c); });
  Plane out{w2, h2, src.channels, {}};
  out.v.resize(size_t(w2 * h2 * src.channels));
  for (int32_t r = 0; r < h2; ++r)
    for (int32_t i = 0; i < w2; ++i)
      for (int32_t c = 0; c < src.channels; ++c)
        out.at(i, r, c) =
            WeightedSample(rows[size_t(r)], maxValue, [&](int32_t y) { return mid.at(i, y, c); });
  return out;
}

::testing::AssertionResult SamePlane(const Plane& expected, const Plane& actual) {
  if (expected.width != actual.width || expected.height != actual.height ||
      expected.channels != actual.channels)
    return ::testing::AssertionFailure() << "size or channels differ";
  for (int32_t y = 0; y < expected.height; ++y)
    for (int32_t x = 0; x < expected.width; ++x)
      for (int32_t c = 0; c < expected.channels; ++c)
        if (expected.at(x, y, c) != actual.at(x, y, c))
          return ::testing::AssertionFailure()
                 << "first difference at (" << x << ", " << y << ") channel " << c << ": expected "
                 << expected.at(x, y, c) << ", got " << actual.at(x, y, c);
  return ::testing::AssertionSuccess();
}

// A photograph-like test image: gradients, a hard edge and noise, so that every filter
// produces negative lobes, clamping and odd sums.
std::unique_ptr<TIEBitmap> MakePhoto(int32_t w, int32_t h, uint32_t seed = 7) {
  auto bitmap = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t noise = test::TestByte(x, y, 0, seed) % 48;
      row[3 * x] = uint8_t(std::min(255, x * 255 / w + noise / 2));
      row[3 * x + 1] = uint8_t((x / 9 + y / 7) % 2 != 0 ? 250 - noise : 5 + noise);
      row[3 * x + 2] = uint8_t(std::min(255, y * 255 / h + noise));
    }
  }
  return bitmap;
}

// Repeats one row on every line, copying three bytes per TRGB in storage order.
std::unique_ptr<TIEBitmap> RowsOf(int32_t height, const std::vector<TRGB>& row) {
  auto bitmap = std::make_unique<TIEBitmap>(int32_t(row.size()), height, ie24RGB);
  for (int32_t y = 0; y < height; ++y) std::memcpy(bitmap->ScanLine(y), row.data(), row.size() * 3);
  return bitmap;
}

// The three bytes at column x, in storage order.
TRGB PixelAt(const TIEBitmap& bitmap, int32_t x, int32_t y) {
  const uint8_t* p = bitmap.ScanLine(y) + 3 * x;
  return TRGB{p[0], p[1], p[2]};
}

TEST(ResampleFilterMapping, ScalerModesAndUnknownValues) {
  SettingsGuard guard;
  EXPECT_EQ(IEEffectiveFilter(rfWICNearestNeighbor), rfNone);
  EXPECT_EQ(IEEffectiveFilter(rfWICLinear), rfFastLinear);
  EXPECT_EQ(IEEffectiveFilter(rfWICCubic), rfBicubic);
  EXPECT_EQ(IEEffectiveFilter(rfWICFant), rfBilinear);
  EXPECT_EQ(IEEffectiveFilter(rfWICCubicHQ), rfBicubic);
  // Each value from rfNone through rfProjectWB maps to itself.
  for (int32_t f = rfNone; f <= rfProjectWB; ++f) EXPECT_EQ(IEEffectiveFilter(f), f);
  EXPECT_EQ(IEEffectiveFilter(-1), rfFastLinear);
  EXPECT_EQ(IEEffectiveFilter(19), rfFastLinear);
  IEGlobalSettings().DefaultResampleFilter = rfLanczos3;
  // INT_MIN selects the configured default filter.
  EXPECT_EQ(IEEffectiveFilter(INT_MIN), rfLanczos3);
  IEGlobalSettings().DefaultResampleFilter = 4711;
  // With the default itself unknown, an unknown request still ends at rfFastLinear.
  EXPECT_EQ(IEEffectiveFilter(99), rfFastLinear);
}

struct AdjustCase {
  int32_t w, h, origW, origH;
  bool keepAspect;
  int32_t wantW, wantH;
};

TEST(ResampleAdjustDimensions, SpecialValuesAndAspectFit) {
  const AdjustCase cases[] = {
      {-1, 50, 200, 100, false, 100, 50},   // width from the height
      {100, -1, 200, 100, false, 100, 50},  // height from the new width
      {0, 30, 200, 100, false, 200, 30},    // 0 keeps the side
      {0, 0, 200, 100, false, 200, 100},
      {-7, 30, 200, 100, false, 7, 30},   // other negatives: absolute value
      {-3, -4, 200, 100, false, -3, -4},  // both negative: unchanged
      {-1, 0, 200, 100, false, 1, 100},   // W x 0 div H = 0 becomes 1
      {1, -1, 200, 100, false, 1, 1},     // 100 x 1 div 200 = 0 becomes 1
      {-1, 50, 0, 0, false, 1, 50},       // no division by an empty side
      {INT_MIN, 10, 200, 100, false, INT_MAX, 10},
      {300, 300, 200, 100, true, 300, 150},  // enlarged to fit
      {50, 50, 200, 100, true, 50, 25},      // reduced to fit
      {5, 100, 4, 2, true, 5, 2},            // 2.5 rounds half to even
      {7, 100, 4, 2, true, 7, 4},            // 3.5 rounds half to even
      {0, 50, 200, 100, true, 200, 50},      // a side of 0 switches the fit off
  };
  for (const AdjustCase& c : cases) {
    int32_t w = c.w;
    int32_t h = c.h;
    // w and h are rewritten in place, fitted against origW x origH; e.g. a 2 : 1 image fitted into
    // 300 x 300 becomes 300 x 150.
    _IEAdjustResampleDimensions(w, h, c.origW, c.origH, c.keepAspect);
    EXPECT_EQ(w, c.wantW) << c.w << " x " << c.h << " of " << c.origW << " x " << c.origH;
    EXPECT_EQ(h, c.wantH) << c.w << " x " << c.h << " of " << c.origW << " x " << c.origH;
  }
}

TEST(ResampleThreads, RequiredThreadsFollowSettings) {
  SettingsGuard guard;
  // hardware_concurrency may report 0, so the expected core count never drops below 1.
  const int32_t cores = std::max(1, int32_t(std::thread::hardware_concurrency()));
  // 255 x 257 = 65,535 pixels stays on one thread; 256 x 256 = 65,536 reaches min(4, cores) under
  // the settings in force at the start.
  EXPECT_EQ(IEGetRequiredThreads(255, 257), 1);  // 65,535 pixels
  EXPECT_EQ(IEGetRequiredThreads(256, 256), std::min(4, cores));
  // A negative size counts as too small.
  EXPECT_EQ(IEGetRequiredThreads(-256, 256), 1);
  IEGlobalSettings().ImageProcMaxThreads = 0;
  // A maximum of 0 means one thread; a maximum of 1000 is capped by the cores.
  EXPECT_EQ(IEGetRequiredThreads(1000, 1000), 1);
  IEGlobalSettings().ImageProcMaxThreads = 1000;
  EXPECT_EQ(IEGetRequiredThreads(1000, 1000), cores);
  IEGlobalSettings().ImageProcThreadsMinSize = 10;
  IEGlobalSettings().ImageProcMaxThreads = 2;
  // 4 x 4 = 16 pixels passes a minimum of 10, so the maximum of 2 applies.
  EXPECT_EQ(IEGetRequiredThreads(4, 4), std::min(2, cores));
}

// With only the height changing, the horizontal scale is 1 and each row is still filtered
// with the kernel's integer weights at offsets -1, 0, 1 (mirrored at the edges); identical
// rows make the vertical pass an identity, so the output rows show those weights alone.
TEST(ResampleKernel, HeightChangeStillFiltersRows) {
  const std::vector<TRGB> row = {{10, 0, 255}, {200, 255, 0}, {30, 0, 0}, {250, 0, 0}, {0, 0, 0}};
  struct Case {
    TResampleFilter filter;
    std::vector<TRGB> want;
  };
  // Pixel 1 blue under Mitchell: (14 x 10 + 228 x 200 + 14 x 30) / 256 = 180.3, truncated to 180.
  // The other filters must give the row back unchanged.
  const Case cases[] = {
      // Weights 14, 228, 14 of 256: blue (14 x 200 + 228 x 10 + 14 x 200) / 256 = 30, ...
      {rfMitchell, {{30, 27, 227}, {180, 227, 13}, {51, 13, 0}, {224, 0, 0}, {13, 0, 0}}},
      // Weights 43, 171, 43 over their sum 257.
      {rfBSpline, {{73, 85, 169}, {139, 169, 42}, {95, 42, 0}, {171, 0, 0}, {41, 0, 0}}},
      {rfLanczos3, row},
      {rfTriangle, row},
      {rfHermite, row},
      {rfNearest, row},
      {rfLinear, row},
  };
  // Three identical rows scaled to seven: the vertical pass sees equal samples, so every output
  // row is the horizontally filtered row.
  const auto source = RowsOf(3, row);
  for (const Case& c : cases) {
    TIEBitmap target(5, 7, ie24RGB);
    _IEResampleIEBitmap(*source, target, c.filter, {}, nullptr);
    ASSERT_EQ(target.PixelFormat(), ie24RGB);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 5; ++x)
        EXPECT_EQ(PixelAt(target, x, y), c.want[size_t(x)])
            << "filter " << c.filter << " at (" << x << ", " << y << ")";
  }
}

// On a two-pixel-wide source Lanczos3 reaches three pixels beyond each edge: mirrored and
// then clamped, every tap must land on one of the two pixels.
TEST(ResampleKernel, NarrowSourceMirrorsThenClamps) {
  const auto source = RowsOf(2, {{0, 100, 255}, {255, 50, 0}});
  TIEBitmap target(9, 2, ie24RGB);
  // 2 to 9 columns: scale (9 - 1) / (2 - 1) = 8, so column 0 centres on pixel 0 and column 8 on
  // pixel 1.
  _IEResampleIEBitmap(*source, target, rfLanczos3, {}, nullptr);
  EXPECT_TRUE(SamePlane(ReferenceKernel(ToPlane(*source), 9, 2, rfLanczos3), ToPlane(target)));
  // The ends reproduce the edge pixels, and a uniform source stays uniform.
  EXPECT_EQ(PixelAt(target, 0, 0), (TRGB{0, 100, 255}));
  EXPECT_EQ(PixelAt(target, 8, 1), (TRGB{255, 50, 0}));
  // Reuses the target; the flat colour must survive at every column of row 1.
  const auto flat = RowsOf(2, {{9, 99, 199}, {9, 99, 199}});
  _IEResampleIEBitmap(*flat, target, rfLanczos3, {}, nullptr);
  for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(PixelAt(target, x, 1), (TRGB{9, 99, 199}));
}

// The engine's banded, vectorised passes against the integer oracle, for every kernel
// and for reduction, enlargement and mixed changes, with 1 to 4 bands, with and without
// the vector unit.
TEST(ResampleKernel, MatchesIntegerReferenceWhateverTheBands) {
  const auto source = MakePhoto(157, 101);
  const Plane plane = ToPlane(*source);
  // Both sides reduced, both enlarged, width up with height down, and a one-pixel width that takes
  // the dst / src scale.
  const std::pair<int32_t, int32_t> sizes[] = {{61, 40}, {331, 203}, {400, 33}, {1, 17}};
  // Every filter value from rfTriangle through rfLinear.
  for (int32_t filter = rfTriangle; filter <= rfLinear; ++filter) {
    for (const auto& [w2, h2] : sizes) {
      const Plane want = ReferenceKernel(plane, w2, h2, filter);
      for (bool vector : {true, false}) {
        IESetResampleVectorUnit(vector);
        for (int32_t threads = 1; threads <= 4; ++threads) {
          TIEBitmap target(w2, h2, ie24RGB);
          // The band count is passed directly, bypassing the thread settings.
          _ResampleKernel24(*source, target, TResampleFilter(filter), threads, {}, nullptr);
          EXPECT_TRUE(SamePlane(want, ToPlane(target)))
              << "filter " << filter << " to " << w2 << " x " << h2 << " in " << threads
              << " bands, vector unit " << vector;
        }
      }
      // Turned back on after each size so later work runs with the vector unit enabled.
      IESetResampleVectorUnit(true);
    }
  }
  // More bands than source rows: all but the last band are empty.
  const auto flat = MakePhoto(9, 3);
  const Plane want = ReferenceKernel(ToPlane(*flat), 4, 2, rfMitchell);
  TIEBitmap target(4, 2, ie24RGB);
  // Four bands over three source rows.
  _ResampleKernel24(*flat, target, rfMitchell, 4, {}, nullptr);
  EXPECT_TRUE(SamePlane(want, ToPlane(target)));
}

// Reduced 1,200 : 2 the scaled weights all round to 0; the pixels must not turn black.
TEST(ResampleKernel, ExtremeReductionKeepsTheColour) {
  // 1200 to 2 columns gives scale 1 / 1199, shrinking each weight to about 256 / 1199 of the
  // kernel value; the oracle then takes pixel 0 or 1199 at the rounded centre. Heights stay, scale
  // 1.
  const auto flat = RowsOf(3, std::vector<TRGB>(1200, TRGB{40, 120, 200}));
  const auto photo = MakePhoto(1200, 5);
  for (int32_t filter = rfTriangle; filter <= rfLinear; ++filter) {
    TIEBitmap target(2, 3, ie24RGB);
    _IEResampleIEBitmap(*flat, target, TResampleFilter(filter), {}, nullptr);
    for (int32_t x = 0; x < 2; ++x)
      EXPECT_EQ(PixelAt(target, x, 1), (TRGB{40, 120, 200})) << filter;
    TIEBitmap small(2, 5, ie24RGB);
    _IEResampleIEBitmap(*photo, small, TResampleFilter(filter), {}, nullptr);
    EXPECT_TRUE(SamePlane(ReferenceKernel(ToPlane(*photo), 2, 5, filter), ToPlane(small)))
        << filter;
  }
}

// Through the dispatcher the band count comes from ImageProcMaxThreads; the pixels must
// not depend on it, and file-backed bitmaps (one mapped row at a time) give the same.
TEST(ResampleKernel, SameOutputForEveryThreadSettingAndStorage) {
  SettingsGuard guard;
  const auto source = MakePhoto(300, 230);  // above the 65,536-pixel threshold
  const Plane want = ToPlane(*source);
  std::unique_ptr<TIEBitmap> first;
  for (int32_t threads : {1, 2, 4}) {
    IEGlobalSettings().ImageProcMaxThreads = threads;
    auto target = std::make_unique<TIEBitmap>(129, 311, ie24RGB);
    _IEResampleIEBitmap(*source, *target, rfLanczos3, {}, nullptr);
    // The first result is the baseline for the other thread counts and for the oracle below.
    if (!first)
      first = std::move(target);
    else
      EXPECT_TRUE(SamePixels(*first, *target)) << threads << " threads";
  }
  EXPECT_TRUE(SamePlane(ReferenceKernel(want, 129, 311, rfLanczos3), ToPlane(*first)));

  TIEBitmap fileSource;
  fileSource.SetMinFileSize(0);
  ASSERT_TRUE(fileSource.Allocate(300, 230, ie24RGB));
  ASSERT_EQ(fileSource.Location(), ieFile);
  // 900 bytes = 300 pixels x 3.
  for (int32_t y = 0; y < 230; ++y) std::memcpy(fileSource.ScanLine(y), source->ScanLine(y), 900);
  TIEBitmap fileTarget;
  fileTarget.SetMinFileSize(0);
  ASSERT_TRUE(fileTarget.Allocate(129, 311, ie24RGB));
  ASSERT_EQ(fileTarget.Location(), ieFile);
  _IEResampleIEBitmap(fileSource, fileTarget, rfLanczos3, {}, nullptr);
  EXPECT_TRUE(SamePixels(*first, fileTarget));
}

TEST(ResampleKernel, GrayPathsMatchReference) {
  for (TResampleFilter filter : {rfBell, rfLanczos3, rfMitchell, rfNearest}) {
    // Attaches the filter to every failure in this iteration.
    SCOPED_TRACE(filter);
    const auto gray8 = MakeTestImage(45, 31, ie8g, 3);
    for (bool vector : {true, false}) {
      IESetResampleVectorUnit(vector);
      TIEBitmap target8(70, 13, ie8g);
      _IEResampleIEBitmap(*gray8, target8, filter, {}, nullptr);
      ASSERT_EQ(target8.PixelFormat(), ie8g);
      EXPECT_TRUE(SamePlane(ReferenceKernel(ToPlane(*gray8), 70, 13, filter), ToPlane(target8)))
          << "ie8g, vector unit " << vector;
    }
    IESetResampleVectorUnit(true);

    // Random 16-bit samples: sums beyond 2^24 need exact wide arithmetic.
    const auto gray16 = MakeTestImage(45, 31, ie16g, 4);
    TIEBitmap target16(19, 64, ie16g);
    _IEResampleIEBitmap(*gray16, target16, filter, {}, nullptr);
    ASSERT_EQ(target16.PixelFormat(), ie16g);
    EXPECT_TRUE(
        SamePlane(ReferenceKernel(ToPlane(*gray16), 19, 64, filter, 65535), ToPlane(target16)))
        << "ie16g, filter " << filter;
  }
}

TEST(ResampleKernel, OneBitSourceBecomesGrayThroughEightBitPlane) {
  const auto bits = MakeTestImage(37, 23, ie1g, 5);
  Plane levels{37, 23, 1, {}};
  for (int32_t y = 0; y < 23; ++y)
    for (int32_t x = 0; x < 37; ++x)
      levels.v.push_back((bits->ScanLine(y)[x / 8] >> (7 - x % 8) & 1) != 0 ? 255 : 0);
  TIEBitmap target(50, 11, ie1g);
  _IEResampleIEBitmap(*bits, target, rfMitchell, {}, nullptr);
  // Each of the three channels must equal the oracle's single 8-bit channel.
  ASSERT_EQ(target.PixelFormat(), ie24RGB);
  const Plane want = ReferenceKernel(levels, 50, 11, rfMitchell);
  const Plane got = ToPlane(target);
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 50; ++x)
      for (int32_t c = 0; c < 3; ++c)
        ASSERT_EQ(got.at(x, y, c), want.at(x, y, 0)) << x << ", " << y;
}

TEST(ResampleProgress, KernelPathSendsTheDocumentedSequence) {
  // per1 = 100 / (4 + 2 + 0.5): trunc((y + 1) per1) after each source row, then
  // trunc((r + 4 + 1) per1) after each output row.
  const auto source = MakePhoto(10, 4);
  TIEBitmap target(5, 2, ie24RGB);
  std::vector<int32_t> seen;
  _ResampleKernel24(
      *source, target, rfTriangle, 1, [&](void*, int32_t p) { seen.push_back(p); }, nullptr);
  // per1 = 15.38: source rows give 15, 30, 46, 61 and output rows 5 x 15.38 = 76.9 and 6 x 15.38 =
  // 92.3, truncated; the sequence stops short of 100.
  EXPECT_EQ(seen, (std::vector<int32_t>{15, 30, 46, 61, 76, 92}));
}

TEST(ResampleProgress, ThreadedPassIsMonotoneAndReportsFromOneThreadAtATime) {
  const auto source = MakePhoto(400, 300);
  TIEBitmap target(170, 120, ie24RGB);
  std::mutex lock;
  std::vector<int32_t> seen;
  // Three bands; the mutex guards the vector in case reports arrive from worker threads, and the
  // sender must be the pointer passed last.
  _ResampleKernel24(
      *source, target, rfLanczos3, 3,
      [&](void* sender, int32_t p) {
        EXPECT_EQ(sender, &target);
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(p);
      },
      &target);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // No equal neighbours means no value is sent twice.
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());  // only changes
  EXPECT_GE(seen.front(), 0);
  EXPECT_LE(seen.back(), 100);
  EXPECT_GE(seen.back(), 95);
}

// Every pixel format keeps its bytes under the nearest-pixel stretch; the source column
// of output column j is trunc(W / W' x j), capped at W - 1, and rows likewise.
TEST(ResampleStretch, CopiesPixelsOfEveryFormat) {
  // trunc(7 / 3 x j): 2.33 gives 2, 4.67 gives 4.
  const int32_t wantColumn[] = {0, 2, 4};                 // 7 -> 3
  // trunc(5 / 9 x i): i = 8 gives 4.44, row 4.
  const int32_t wantRow[] = {0, 0, 1, 1, 2, 2, 3, 3, 4};  // 5 -> 9
  // Every format from ie1g through ie32RGB in enum order.
  for (int32_t f = ie1g; f <= ie32RGB; ++f) {
    const auto format = TIEPixelFormat(f);
    const auto source = MakeTestImage(7, 5, format, uint32_t(f));
    TIEBitmap target(3, 9, format);
    std::vector<int32_t> seen;
    _IEResampleIEBitmap(
        *source, target, rfNone, [&](void*, int32_t p) { seen.push_back(p); }, nullptr);
    ASSERT_EQ(target.PixelFormat(), format);
    // trunc(100 / 9.5 x i) for output rows i = 0 .. 8: 10.5 gives 10, 21.05 gives 21, up to 84.2
    // gives 84.
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 10, 21, 31, 42, 52, 63, 73, 84})) << "format " << f;
    const int32_t bits = source->BitCount();
    for (int32_t i = 0; i < 9; ++i) {
      const uint8_t* s = source->ScanLine(wantRow[i]);
      const uint8_t* t = target.ScanLine(i);
      for (int32_t j = 0; j < 3; ++j) {
        const int32_t x = wantColumn[j];
        if (bits == 1) {
          // Source width 7 fits in the first byte, so both bit indexes count from its most
          // significant bit.
          EXPECT_EQ(t[0] >> (7 - j) & 1, s[0] >> (7 - x) & 1) << "ie1g at " << j << ", " << i;
        } else {
          const int32_t n = bits / 8;
          EXPECT_EQ(std::memcmp(t + j * n, s + x * n, size_t(n)), 0)
              << "format " << f << " at " << j << ", " << i;
        }
      }
    }
    if (format == ie8p) {
      // A palette image keeps all 256 entries.
      for (int32_t k = 0; k < 256; ++k) EXPECT_EQ(target.GetPalette(k), source->GetPalette(k));
    }
  }
}

TEST(ResampleDispatch, ResultPixelFormatByFilterAndSource) {
  struct Row {
    TIEPixelFormat source;
    TIEPixelFormat none, area, kernelOrLinear, projection;
  };
  const Row table[] = {
      {ie1g, ie1g, ie24RGB, ie24RGB, ie1g},       {ie8g, ie8g, ie8g, ie8g, ie8g},
      {ie16g, ie16g, ie16g, ie16g, ie16g},        {ie24RGB, ie24RGB, ie24RGB, ie24RGB, ie1g},
      {ie32RGB, ie32RGB, ie32RGB, ie24RGB, ie1g}, {ie48RGB, ie48RGB, ie48RGB, ie24RGB, ie1g},
      {ie8p, ie8p, ie24RGB, ie24RGB, ie1g},       {ieCMYK, ieCMYK, ie24RGB, ie24RGB, ie1g},
      {ie32f, ie32f, ie24RGB, ie24RGB, ie1g},     {ieCIELab, ieCIELab, ie24RGB, ie24RGB, ie1g},
  };
  // Groups the mapped filter: rfNone, the two area filters, the two projections, and all others.
  const auto expected = [](const Row& row, TResampleFilter f) {
    if (f == rfNone) return row.none;
    if (f == rfBilinear || f == rfBicubic) return row.area;
    if (f == rfProjectBW || f == rfProjectWB) return row.projection;
    return row.kernelOrLinear;
  };
  for (const Row& row : table) {
    const auto source = MakeTestImage(16, 12, row.source, 9);
    // Raw values below kResampleFilterCount, scaler aliases included, are mapped by
    // IEEffectiveFilter so the expected format follows the filter actually used.
    for (int32_t f = rfNone; f < kResampleFilterCount; ++f) {
      const TResampleFilter used = IEEffectiveFilter(f);
      TIEBitmap target(7, 5, row.source);
      _IEResampleIEBitmap(*source, target, TResampleFilter(f), {}, nullptr);
      EXPECT_EQ(target.PixelFormat(), expected(row, used))
          << "source format " << row.source << ", filter " << f;
      // The size follows the target's 7 x 5 even when the format changes.
      EXPECT_EQ(target.Width(), 7);
      EXPECT_EQ(target.Height(), 5);
    }
  }
}

TEST(ResampleDispatch, OnePixelSourceFillsTheTarget) {
  // Unlike the format table above, a one-pixel source keeps ie32RGB, ie48RGB and ie8p under kernel
  // and area filters, and every output pixel repeats the source bytes.
  for (TIEPixelFormat format : {ie24RGB, ie8g, ie16g, ie48RGB, ie32RGB, ie8p}) {
    const auto source = MakeTestImage(1, 1, format, 11);
    for (TResampleFilter f : {rfLanczos3, rfBicubic, rfFastLinear, rfMitchell}) {
      TIEBitmap target(6, 4, format);
      _IEResampleIEBitmap(*source, target, f, {}, nullptr);
      ASSERT_EQ(target.PixelFormat(), format) << "format " << format << ", filter " << f;
      // Bytes per pixel; all of these formats have at least 8 bits.
      const int32_t n = target.BitCount() / 8;
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x)
          ASSERT_EQ(std::memcmp(target.ScanLine(y) + x * n, source->ScanLine(0), size_t(n)), 0)
              << "format " << format << ", filter " << f << " at " << x << ", " << y;
      if (format == ie8p) {
        // Only the palette entry the pixel uses is compared.
        const uint8_t index = source->ScanLine(0)[0];
        EXPECT_EQ(target.GetPalette(index), source->GetPalette(index));
      }
    }
  }
}

TEST(ResampleDispatch, SameSizeCopies) {
  // Same size with a kernel filter copies the 48-bit pixels exactly.
  const auto source = MakeTestImage(9, 4, ie48RGB, 2);
  TIEBitmap target(9, 4, ie48RGB);
  _IEResampleIEBitmap(*source, target, rfLanczos3, {}, nullptr);
  EXPECT_TRUE(SamePixels(*source, target));
}

TEST(ResampleDispatch, AlphaPlaneFollowsTheImage) {
  const auto source = MakePhoto(40, 30);
  TIEBitmap* alpha = source->GetAlphaChannel();
  ASSERT_NE(alpha, nullptr);
  // Filled with test data and marked not full; the resampled plane must keep that flag.
  test::FillTestImage(*alpha, 13);
  alpha->SetFull(false);
  for (TResampleFilter f : {rfNone, rfLanczos3, rfBicubic, rfFastLinear}) {
    TIEBitmap target(23, 51, ie24RGB);
    _IEResampleIEBitmap(*source, target, f, {}, nullptr);
    const TIEBitmap* got = target.GetAlphaChannelOpt();
    ASSERT_NE(got, nullptr) << "filter " << f;
    TIEBitmap want(23, 51, ie8g);
    // Expected plane: nearest-pixel stretch for rfNone, _Resampleie8g with the same filter
    // otherwise, rfBicubic and rfFastLinear included.
    if (f == rfNone)
      _IEBmpStretchEx(*alpha, want, {}, nullptr);
    else
      _Resampleie8g(*alpha, want, f, {}, nullptr);
    EXPECT_TRUE(SamePixels(want, *got, false)) << "filter " << f;
    EXPECT_FALSE(got->Full());
  }
  // A fully opaque plane stays marked as such.
  alpha->SetFull(true);
  TIEBitmap target(20, 15, ie24RGB);
  _IEResampleIEBitmap(*source, target, rfMitchell, {}, nullptr);
  ASSERT_NE(target.GetAlphaChannelOpt(), nullptr);
  EXPECT_TRUE(target.GetAlphaChannelOpt()->Full());
}

// 1 0 stretched to four pixels: 255, then 255 + floor(-255 x 65536 / 131072) = 127 (not
// 128: the fraction is floored), then the last column repeats.
TEST(ResampleOneBit, LinearPathUsesFlooredFixedPoint) {
  TIEBitmap row(2, 1, ie1g);
  // 0x80 sets only the first of the two pixels: levels 255 and 0.
  row.ScanLine(0)[0] = 0x80;
  TIEBitmap target(4, 2, ie1g);
  // rfBicubic on a one-bit source takes the linear path and converts to ie24RGB.
  _IEResampleIEBitmap(row, target, rfBicubic, {}, nullptr);
  ASSERT_EQ(target.PixelFormat(), ie24RGB);
  const uint8_t want[] = {255, 127, 0, 0};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(PixelAt(target, x, y), (TRGB{want[x], want[x], want[x]}));

  TIEBitmap column(1, 2, ie1g);
  column.ScanLine(0)[0] = 0x80;
  column.ScanLine(1)[0] = 0x00;
  TIEBitmap tall(1, 4, ie1g);
  _IEResampleIEBitmap(column, tall, rfFastLinear, {}, nullptr);
  // The same levels down a column under rfFastLinear; only green is checked since the channels
  // carry one level.
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(PixelAt(tall, 0, y).g, want[y]) << y;
}

TEST(ResampleOneBit, AreaAverageWhenBothSidesShrink) {
  // Windows of 4 -> 2: rows and columns 0..1 and 1..3 (they overlap).
  TIEBitmap source(4, 4, ie1g);
  const uint8_t rows[] = {0xC0, 0x80, 0x30, 0x30};  // 1100 / 1000 / 0011 / 0011
  for (int32_t y = 0; y < 4; ++y) source.ScanLine(y)[0] = rows[y];
  TIEBitmap target(2, 2, ie1g);
  // Each level is 255 x set / total, truncated: 3 of 4 gives 191.25, 1 of 6 gives 42.5, 4 of 9
  // gives 113.3.
  _IEResampleIEBitmap(source, target, rfBilinear, {}, nullptr);
  ASSERT_EQ(target.PixelFormat(), ie24RGB);
  EXPECT_EQ(PixelAt(target, 0, 0).r, 191);  // 3 of 4 set
  EXPECT_EQ(PixelAt(target, 1, 0).r, 42);   // 1 of 6
  EXPECT_EQ(PixelAt(target, 0, 1).r, 42);   // 1 of 6
  EXPECT_EQ(PixelAt(target, 1, 1).r, 113);  // 4 of 9

  // Rows end at trunc(trunc(e) / 2 + e i): with e = 2.8 output row 1 takes rows 1..3 and
  // misses the set row 4, which a window of e / 2 would reach.
  TIEBitmap strip(2, 14, ie1g);
  for (int32_t y = 0; y < 14; ++y) strip.ScanLine(y)[0] = y == 4 ? 0xC0 : 0x00;
  TIEBitmap small(1, 5, ie1g);
  // Both sides shrink here (2 to 1, 14 to 5), so rfFastLinear also averages, with e = 14 / 5.
  _IEResampleIEBitmap(strip, small, rfFastLinear, {}, nullptr);
  EXPECT_EQ(PixelAt(small, 0, 1).r, 0);
  EXPECT_EQ(PixelAt(small, 0, 2).r, 85);  // rows 4..6: 2 of 6 set
}

TEST(ResampleProjection, InkedWindowsDecideEachPixel) {
  // 4 x 4 -> 2 x 2: output (1, 1) sees columns and rows 0..2, the others only row or
  // column 0; (3, 3) lies in no window at all.
  const auto paper =
      RowsOf(4, {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}});
  // Pixel (2, 2) at 127 in all three bytes.
  std::memset(paper->ScanLine(2) + 6, 127, 3);  // dark enough
  // Pixel (3, 3) black, outside every window.
  std::memset(paper->ScanLine(3) + 9, 0, 3);
  paper->ScanLine(0)[0] = 0;  // (0, 0) has red and green above 127: not ink
  TIEBitmap target(2, 2, ie24RGB);
  // One bit per pixel results: a window holding a dark pixel gives 0, otherwise 1, so only output
  // (1, 1) is 0.
  _IEResampleIEBitmap(*paper, target, rfProjectBW, {}, nullptr);
  ASSERT_EQ(target.PixelFormat(), ie1g);
  EXPECT_EQ(target.ScanLine(0)[0] >> 6, 0b11);
  EXPECT_EQ(target.ScanLine(1)[0] >> 6, 0b10);

  const auto night = RowsOf(4, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  // Pixel (0, 1) at 129 is the only light pixel; it lies in both windows of output row 1, so
  // rfProjectWB sets that row and leaves row 0 clear.
  std::memset(night->ScanLine(1) + 0, 129, 3);
  TIEBitmap stars(2, 2, ie24RGB);
  _IEResampleIEBitmap(*night, stars, rfProjectWB, {}, nullptr);
  EXPECT_EQ(stars.ScanLine(0)[0] >> 6, 0b00);
  EXPECT_EQ(stars.ScanLine(1)[0] >> 6, 0b11);

  TIEBitmap bits(4, 4, ie1g);
  // 0xF0 sets pixels 0 .. 3 and 0xD0 clears pixel 2 of row 2; the one-bit source must project like
  // the RGB one above.
  for (int32_t y = 0; y < 4; ++y) bits.ScanLine(y)[0] = y == 2 ? 0xD0 : 0xF0;  // (2, 2) black
  TIEBitmap projected(2, 2, ie1g);
  _IEResampleIEBitmap(bits, projected, rfProjectBW, {}, nullptr);
  ASSERT_EQ(projected.PixelFormat(), ie1g);
  EXPECT_EQ(projected.ScanLine(0)[0] >> 6, 0b11);
  EXPECT_EQ(projected.ScanLine(1)[0] >> 6, 0b10);
}

TEST(ResampleBitmap, ShrinkOnlyAndScaleRoundHalfToEven) {
  auto bitmap = MakePhoto(100, 80);
  // With the last flag set, 50 x 100 would enlarge the height of 80, and the width stays 100.
  bitmap->Resample(50, 100, rfLanczos3, false, true);
  EXPECT_EQ(bitmap->Width(), 100);
  // -1 derives the height, 80 x 50 / 100 = 40, and both sides shrink.
  bitmap->Resample(50, -1, rfLanczos3, false, true);
  EXPECT_EQ(bitmap->Width(), 50);
  EXPECT_EQ(bitmap->Height(), 40);

  auto small = MakePhoto(5, 3);
  small->Resample(0.5, rfMitchell);  // 2.5 and 1.5 round to 2 and 2
  EXPECT_EQ(small->Width(), 2);
  EXPECT_EQ(small->Height(), 2);
  // A scale of 0 or NaN leaves the size as it is.
  small->Resample(0.0, rfMitchell);
  small->Resample(std::nan(""), rfMitchell);
  EXPECT_EQ(small->Width(), 2);
  TIEBitmap empty;
  // An empty bitmap stays empty.
  empty.Resample(10, 10, rfLanczos3);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(ResampleBitmap, ResultReplacesThePixels) {
  auto bitmap = MakePhoto(64, 48);
  const Plane want = ReferenceKernel(ToPlane(*bitmap), 30, 70, rfHermite);
  // Resamples into the same bitmap, replacing its size and pixels.
  _IEResampleIEBitmap2(*bitmap, rfHermite, 30, 70, {}, nullptr);
  ASSERT_EQ(bitmap->Width(), 30);
  EXPECT_TRUE(SamePlane(want, ToPlane(*bitmap)));
  // A width of 0 keeps 30, and the height is already 70, so the size stays.
  _IEResampleIEBitmap2(*bitmap, rfHermite, 0, 70, {}, nullptr);
  EXPECT_EQ(bitmap->Width(), 30);
}

}  // namespace
}  // namespace quillmere
