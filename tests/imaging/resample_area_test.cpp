// Area resampler (rfBilinear / rfBicubic paths): hand-computed cases, and the optimised
// path against a plain reference that walks every cell, zero-length ones included, and
// values each one from scratch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/global_settings.h"
#include "imaging/resample_internal.h"
#include "support/image_helpers.h"

namespace quillmere {
namespace {

// Samples of an image, row-major, channels interleaved.
struct Samples {
  // channels comes from the bitmap; v holds each sample widened to int32_t.
  int32_t width = 0, height = 0, channels = 0;
  std::vector<int32_t> v;
  // The index is computed in 64 bits; there are no bounds checks.
  int32_t At(int64_t x, int64_t y, int32_t c) const {
    return v[static_cast<size_t>((y * width + x) * channels + c)];
  }
};

int32_t BytesPerSample(const TIEBitmap& b) {
  // Bits per pixel, divided by channels, divided by 8: ie24RGB gives 24 / 3 / 8 = 1, and ie48RGB
  // gives 2.
  return b.BitCount() / b.ChannelCount() / 8;
}

Samples Read(const TIEBitmap& b) {
  Samples s{b.Width(), b.Height(), b.ChannelCount(), {}};
  s.v.reserve(size_t(s.width) * s.height * s.channels);
  const int32_t bytes = BytesPerSample(b);
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int32_t i = 0; i < s.width * s.channels; ++i) {
      if (bytes == 2) {
        uint16_t w;
        // Two-byte samples are copied with memcpy in host byte order, with no unaligned load.
        std::memcpy(&w, row + 2 * i, 2);
        s.v.push_back(w);
      } else {
        s.v.push_back(row[i]);
      }
    }
  }
  return s;
}

// A bitmap of `format` whose samples, row by row, are `values` (repeated when short).
std::unique_ptr<TIEBitmap> MakeImage(int32_t width, int32_t height, TIEPixelFormat format,
                                     const std::vector<int32_t>& values) {
  auto b = std::make_unique<TIEBitmap>(width, height, format);
  const int32_t bytes = BytesPerSample(*b);
  size_t k = 0;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int32_t i = 0; i < width * b->ChannelCount(); ++i, ++k) {
      // values cycles through k % values.size(), so it must not be empty.
      const int32_t v = values[k % values.size()];
      if (bytes == 2) {
        // Truncated to 16 bits; values above 65535 wrap.
        const uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(row + 2 * i, &w, 2);
      } else {
        row[i] = static_cast<uint8_t>(v);
      }
    }
  }
  return b;
}

// ---- Reference: the plain form, every cell valued from scratch. ----

struct RefCell {
  // Source pixel index, covered length, interpolation fraction, and whether this cell closes a
  // destination pixel.
  int32_t s;
  double length, t;
  bool endsPixel;
};

// Cuts [0, destinationPixels * d) at every source boundary and at every destination boundary k *
// d; q is the position reached and p the current destination end. With d = 2.5 the cells are s0,
// s1, s2 of length 0.5 closing pixel 0 at t 0.5, then s2 of 0.5, s3, and s4 closing pixel 1.
std::vector<RefCell> RefWalk(double d, int32_t destinationPixels) {
  std::vector<RefCell> cells;
  int32_t sx = 0, done = 0;
  double p = 0, q = 0;
  while (done < destinationPixels) {
    // The 0.0001 margin sends a source boundary that sits at a destination end to the else branch.
    // When enlarging, the next pass then adds a zero-length cell (with d = 0.5, after p reaches 1
    // the cell (1) - q has length 0), which the reference keeps.
    if (sx + 1 + 0.0001 < p + d) {
      const double length = (sx + 1) - q;
      cells.push_back({sx, length, 1.0, false});
      sx += 1;
      q += length;
    } else {
      p += d;
      const double length = p - q;
      // t = p - sx places the destination pixel's right edge inside source pixel sx; the
      // interpolated value is taken there.
      cells.push_back({sx, length, p - sx, true});
      q += length;
      ++done;
    }
  }
  return cells;
}

double RefK(double x) {
  const double a = std::fabs(x);
  const double a2 = a * a;
  // The cubic convolution kernel with a = -1: K(0) = 1 and K(±1) = K(±2) = 0, so it passes through
  // the samples.
  if (a < 1) return a2 * a - 2 * a2 + 1;
  if (a < 2) return -(a2 * a) + 5 * a2 - 8 * a + 4;
  return 0;
}

double RefCubic(double p0, double p1, double p2, double p3, double t, double maxValue) {
  const double v = p0 * RefK(t + 1) + p1 * RefK(t) + p2 * RefK(t - 1) + p3 * RefK(t - 2);
  // The kernel's negative lobes can overshoot, so the result is clamped to 0..maxValue.
  return std::clamp(v, 0.0, maxValue);
}

struct RefArea {
  const Samples& src;
  bool bicubic;
  const Samples* alpha;  // ie8g plane or null
  double maxValue;

  // Coordinates are clamped, so the neighbours past an edge repeat the border pixel.
  int64_t Cx(int64_t x) const { return std::clamp<int64_t>(x, 0, src.width - 1); }
  int64_t Cy(int64_t y) const { return std::clamp<int64_t>(y, 0, src.height - 1); }
  double S(int64_t x, int64_t y, int32_t c) const { return src.At(Cx(x), Cy(y), c); }

  double AlongRow(int64_t sx, double tx, int64_t y, int32_t c) const {
    if (!bicubic) return (1 - tx) * S(sx, y, c) + tx * S(sx + 1, y, c);
    return RefCubic(S(sx - 1, y, c), S(sx, y, c), S(sx + 1, y, c), S(sx + 2, y, c), tx, maxValue);
  }
  double AlongColumn(int64_t sx, int64_t sy, double ty, int32_t c) const {
    if (!bicubic) return (1 - ty) * S(sx, sy, c) + ty * S(sx, sy + 1, c);
    return RefCubic(S(sx, sy - 1, c), S(sx, sy, c), S(sx, sy + 1, c), S(sx, sy + 2, c), ty,
                    maxValue);
  }
  double Both(int64_t sx, double tx, int64_t sy, double ty, int32_t c) const {
    if (bicubic) {
      double r[4];
      // The four row results are rounded with nearbyint before the column pass, matching rounding
      // after the first pass.
      for (int j = 0; j < 4; ++j) r[j] = std::nearbyint(AlongRow(sx, tx, sy - 1 + j, c));
      return RefCubic(r[0], r[1], r[2], r[3], ty, maxValue);
    }
    double a00 = S(sx, sy, c), a01 = S(sx + 1, sy, c), a10 = S(sx, sy + 1, c),
           a11 = S(sx + 1, sy + 1, c);
    if (src.channels == 3) {
      const auto al = [&](int64_t x, int64_t y) {
        return alpha ? alpha->At(Cx(x), Cy(y), 0) / 255.0 : 1.0;
      };
      const double al4[4] = {al(sx, sy), al(sx + 1, sy), al(sx, sy + 1), al(sx + 1, sy + 1)};
      // When the four alphas differ, all four colours become that of the last pixel, in the order
      // 00, 01, 10, 11, that is more opaque than at least one other. With alphas 255 0 / 255 0
      // both j = 0 and j = 2 qualify, so pixel 10 wins.
      if (!(al4[0] == al4[1] && al4[1] == al4[2] && al4[2] == al4[3])) {
        const double col4[4] = {a00, a01, a10, a11};
        double pick = col4[0];
        for (int j = 0; j < 4; ++j) {
          bool greater = false;
          for (int o = 0; o < 4; ++o) greater = greater || (o != j && al4[j] > al4[o]);
          if (greater) pick = col4[j];
        }
        a00 = a01 = a10 = a11 = pick;
      }
    }
    return (1 - ty) * ((1 - tx) * a00 + tx * a01) + ty * ((1 - tx) * a10 + tx * a11);
  }

  // dx and dy are source pixels per destination pixel. Each pair of cells adds the product of
  // their lengths times a value; once a y cell closes a row, the accumulator is scaled by 1 / (dx
  // * dy), rounded, clamped, emitted and zeroed.
  Samples Run(int32_t targetWidth, int32_t targetHeight) const {
    const double dx = double(src.width) / targetWidth, dy = double(src.height) / targetHeight;
    const auto xcells = RefWalk(dx, targetWidth), ycells = RefWalk(dy, targetHeight);
    Samples out{targetWidth, targetHeight, src.channels, {}};
    std::vector<double> acc(static_cast<size_t>(targetWidth) * src.channels, 0.0);
    for (const RefCell& yc : ycells) {
      int32_t col = 0;
      for (const RefCell& xc : xcells) {
        for (int32_t c = 0; c < src.channels; ++c) {
          double v;
          // Reducing or keeping both axes uses the plain sample, enlarging x only goes along the
          // row, enlarging y only goes along the column, and enlarging both goes through Both; a
          // ratio of exactly 1 counts as not enlarging.
          if (dx >= 1 && dy >= 1)
            v = S(xc.s, yc.s, c);
          else if (dx < 1 && dy >= 1)
            v = AlongRow(xc.s, xc.t, yc.s, c);
          else if (dx >= 1)
            v = AlongColumn(xc.s, yc.s, yc.t, c);
          else
            v = Both(xc.s, xc.t, yc.s, yc.t, c);
          acc[static_cast<size_t>(col * src.channels + c)] += xc.length * yc.length * v;
        }
        if (xc.endsPixel) ++col;
      }
      if (yc.endsPixel) {
        for (double& a : acc) {
          // nearbyint rounds half to even in the default mode: an average of 10.5 gives 10 and
          // 11.5 gives 12.
          out.v.push_back(int32_t(std::clamp(std::nearbyint(a * (1 / (dx * dy))), 0.0, maxValue)));
          a = 0;
        }
      }
    }
    return out;
  }
};

Samples Reference(const TIEBitmap& source, int32_t targetWidth, int32_t targetHeight, bool bicubic,
                  const TIEBitmap* alpha = nullptr) {
  const Samples src = Read(source);
  const Samples alphaSamples = alpha ? Read(*alpha) : Samples{};
  // The clamping limit follows the sample size: 65535 for 16-bit samples, otherwise 255.
  const double maxValue = BytesPerSample(source) == 2 ? 65535 : 255;
  return RefArea{src, bicubic, alpha ? &alphaSamples : nullptr, maxValue}.Run(targetWidth,
                                                                              targetHeight);
}

::testing::AssertionResult SameSamples(const Samples& expected, const Samples& actual) {
  if (expected.width != actual.width || expected.height != actual.height ||
      expected.v.size() != actual.v.size())
    return ::testing::AssertionFailure() << "size differs";
  for (size_t i = 0; i < expected.v.size(); ++i) {
    if (expected.v[i] != actual.v[i]) {
      // Reports the first differing sample as pixel coordinates and channel, so a failure points
      // at one place.
      const size_t pixel = i / expected.channels;
      return ::testing::AssertionFailure()
             << "first difference at (" << pixel % expected.width << ", " << pixel / expected.width
             << ") channel " << i % expected.channels << ": expected " << expected.v[i] << ", got "
             << actual.v[i];
    }
  }
  return ::testing::AssertionSuccess();
}

bool IsWords(TIEPixelFormat f) {
  // ie16g and ie48RGB have 2-byte samples and go to _IEQResampleWords, which takes no alpha plane.
  return f == ie16g || f == ie48RGB;
}

// Runs the path of the format's sample size and returns the target (in memory, or in a
// temporary file).
std::unique_ptr<TIEBitmap> Resample(const TIEBitmap& source, int32_t width, int32_t height,
                                    bool bicubic, const TIEBitmap* alpha = nullptr,
                                    std::vector<int32_t>* progress = nullptr,
                                    bool fileTarget = false) {
  auto target = std::make_unique<TIEBitmap>();
  // Set before Allocate; as inFile checks with Location, this puts the target in a temporary file.
  if (fileTarget) target->SetMinFileSize(0);
  target->Allocate(width, height, source.PixelFormat());
  TIEProgressEvent onProgress;
  // Appends each progress value; the sender is ignored.
  if (progress) onProgress = [progress](void*, int32_t p) { progress->push_back(p); };
  if (IsWords(source.PixelFormat()))
    _IEQResampleWords(source, *target, bicubic, onProgress, nullptr);
  else
    _IEQResampleBytes(source, *target, alpha, bicubic, onProgress, nullptr);
  return target;
}

// Threads are used from the first pixel on, restored afterwards.
class AreaResample : public ::testing::Test {
 protected:
  // A minimum size of 1 sends even the smallest image through the threaded path.
  void SetUp() override { IEGlobalSettings().ImageProcThreadsMinSize = 1; }
  void TearDown() override { IEGlobalSettings() = fSaved; }

 private:
  TIEGlobalSettings fSaved = IEGlobalSettings();
};

// ---- Hand-computed cases ----

TEST_F(AreaResample, TwoByTwoToOneRoundsTheMeanHalfToEven) {
  struct Case {
    TIEPixelFormat format;
    std::vector<int32_t> row0, row1;
    int32_t expected;
  };
  // Means of 10.5 and 1000.5 round down to the even value, and 11.5 and 1001.5 round up to it, on
  // every channel.
  const Case cases[] = {
      {ie24RGB, {10, 10, 10, 11, 11, 11}, {10, 10, 10, 11, 11, 11}, 10},
      {ie24RGB, {11, 11, 11, 12, 12, 12}, {11, 11, 11, 12, 12, 12}, 12},
      {ie8g, {10, 11}, {10, 11}, 10},
      {ie48RGB, {1000, 1000, 1000, 1001, 1001, 1001}, {1000, 1000, 1000, 1001, 1001, 1001}, 1000},
      {ie16g, {1001, 1002}, {1001, 1002}, 1002},
  };
  for (const Case& c : cases) {
    for (bool bicubic : {false, true}) {
      std::vector<int32_t> values = c.row0;
      values.insert(values.end(), c.row1.begin(), c.row1.end());
      const auto source = MakeImage(2, 2, c.format, values);
      const Samples out = Read(*Resample(*source, 1, 1, bicubic));
      for (int32_t v : out.v)
        EXPECT_EQ(v, c.expected) << "format " << c.format << " bicubic " << bicubic;
    }
  }
}

TEST_F(AreaResample, HalvingGivesTheBlockAverageRoundedHalfToEven) {
  for (TIEPixelFormat format : {ie8g, ie24RGB, ie32RGB, ie16g, ie48RGB}) {
    auto source = test::MakeTestImage(34, 22, format, 7);
    const Samples in = Read(*source);
    for (bool bicubic : {false, true}) {
      const Samples out = Read(*Resample(*source, 17, 11, bicubic));
      for (int32_t y = 0; y < 11; ++y)
        for (int32_t x = 0; x < 17; ++x)
          for (int32_t c = 0; c < in.channels; ++c) {
            const int32_t sum = in.At(2 * x, 2 * y, c) + in.At(2 * x + 1, 2 * y, c) +
                                in.At(2 * x, 2 * y + 1, c) + in.At(2 * x + 1, 2 * y + 1, c);
            // Integer half to even of sum / 4: a remainder of 3 rounds up, and a remainder of 2
            // rounds up only when the quotient is odd. For example, 42 gives 10 and 46 gives 12.
            const int32_t expected = sum / 4 + (sum % 4 == 3 || (sum % 4 == 2 && sum / 4 % 2));
            ASSERT_EQ(out.At(x, y, c), expected)
                << "format " << format << " bicubic " << bicubic << " at " << x << "," << y;
          }
    }
  }
}

TEST_F(AreaResample, BilinearAndBicubicAgreeWhenNoAxisEnlarges) {
  const struct {
    int32_t w, h, tw, th;
  } sizes[] = {{41, 29, 13, 7}, {41, 29, 41, 11}, {41, 29, 6, 29}, {5, 300, 1, 7}, {97, 3, 96, 1}};
  for (TIEPixelFormat format : {ie24RGB, ie32RGB, ie8g, ie48RGB}) {
    for (const auto& s : sizes) {
      auto source = test::MakeTestImage(s.w, s.h, format, 3);
      EXPECT_TRUE(test::SamePixels(*Resample(*source, s.tw, s.th, false),
                                   *Resample(*source, s.tw, s.th, true)))
          << s.w << "x" << s.h << " -> " << s.tw << "x" << s.th;
    }
  }
}

TEST_F(AreaResample, DoublingTheWidthBilinearTakesTheValueAtEachRightEdge) {
  const std::vector<int32_t> row = {10, 21, 40, 7, 255, 0};  // odd sums round half to even
  for (TIEPixelFormat format : {ie8g, ie16g}) {
    std::vector<int32_t> values = row;
    if (format == ie16g)
      for (int32_t& v : values) v *= 257;
    const auto source = MakeImage(6, 2, format, values);
    const Samples out = Read(*Resample(*source, 12, 2, false));
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t i = 0; i < 6; ++i) {
        // The right neighbour of the last column is clamped to the column itself.
        const int32_t a = values[i], b = values[std::min(i + 1, 5)];
        // An even column closes halfway through pixel i, at t 0.5, giving (a + b) / 2 rounded half
        // to even. An odd column closes on the boundary, at t 1, giving exactly b.
        const int32_t half = (a + b) / 2 + ((a + b) % 2 == 1 && (a + b) / 2 % 2 == 1);
        EXPECT_EQ(out.At(2 * i, y, 0), half) << "column " << 2 * i;
        EXPECT_EQ(out.At(2 * i + 1, y, 0), b) << "column " << 2 * i + 1;
      }
      EXPECT_EQ(out.At(11, y, 0), values[5]);
    }
  }
}

TEST_F(AreaResample, OnePixelSourceFillsTheTarget) {
  for (bool bicubic : {false, true}) {
    const auto source = MakeImage(1, 1, ie24RGB, {3, 128, 250});
    // Clamping supplies every neighbour, so each output sample equals the one source pixel.
    const Samples out = Read(*Resample(*source, 5, 3, bicubic));
    for (size_t i = 0; i < out.v.size(); ++i)
      EXPECT_EQ(out.v[i], (std::vector{3, 128, 250})[i % 3]);
  }
}

// 2 x 2 source enlarged to 4 x 4: every output pixel is one cell, so it is the
// interpolated value itself. Colours 10 200 / 30 100; the right column transparent.
TEST_F(AreaResample, AlphaRuleKeepsTransparentColoursFromBleeding) {
  auto source = MakeImage(2, 2, ie24RGB, {10, 10, 10, 200, 200, 200, 30, 30, 30, 100, 100, 100});
  // The left column is opaque and the right one is clear.
  const auto alpha = MakeImage(2, 2, ie8g, {255, 0, 255, 0});

  const Samples out = Read(*Resample(*source, 4, 4, false, alpha.get()));
  // Footprint of source (0, 0): alphas 255 0 / 255 0; the last one more opaque than
  // another is pixel 10, colour 30, used whatever the fractions.
  EXPECT_EQ(out.At(0, 0, 0), 30);
  EXPECT_EQ(out.At(1, 1, 1), 30);
  // Footprint of source (1, 1) is transparent throughout: plain interpolation.
  EXPECT_EQ(out.At(3, 3, 2), 100);
  EXPECT_TRUE(SameSamples(Reference(*source, 4, 4, false, alpha.get()), out));

  // Without a plane the same pixels blend: (10 + 200 + 30 + 100) / 4 = 85.
  EXPECT_EQ(Read(*Resample(*source, 4, 4, false)).At(0, 0, 0), 85);
  // The rule belongs to bilinear footprints enlarged both ways of three-channel images.
  EXPECT_TRUE(test::SamePixels(*Resample(*source, 4, 4, true, alpha.get()),
                               *Resample(*source, 4, 4, true)));
  // The height is kept at 2, so the footprint is enlarged one way only and the alpha rule does not
  // apply.
  EXPECT_TRUE(test::SamePixels(*Resample(*source, 4, 2, false, alpha.get()),
                               *Resample(*source, 4, 2, false)));
  // Four channels, so the rule is not used; the twelve values cycle over the sixteen samples.
  auto source32 = MakeImage(2, 2, ie32RGB, {10, 10, 10, 0, 200, 200, 200, 0, 30, 30, 30, 0});
  EXPECT_TRUE(test::SamePixels(*Resample(*source32, 4, 4, false, alpha.get()),
                               *Resample(*source32, 4, 4, false)));
}

TEST_F(AreaResample, ProgressIsThePercentOfRowsDone) {
  for (int32_t rows : {3, 7, 250}) {
    auto source = test::MakeTestImage(300, 400, ie24RGB);
    std::vector<int32_t> progress;
    Resample(*source, 200, rows, true, nullptr, &progress);
    std::vector<int32_t> expected;
    for (int32_t r = 1; r <= rows; ++r) {
      // The percent after each row, truncated, with repeats dropped: 3 rows give 33, 66, 100.
      const int32_t p = int32_t(double(r) / rows * 100);
      if (expected.empty() || expected.back() != p) expected.push_back(p);
    }
    EXPECT_EQ(progress, expected) << rows << " rows";
  }
}

TEST_F(AreaResample, RefusesMismatchedBitmapsWithoutTouchingThem) {
  auto source = test::MakeTestImage(9, 9, ie24RGB);
  const auto before = test::MakeTestImage(4, 4, ie8g, 5);
  auto gray = test::MakeTestImage(4, 4, ie8g, 5);
  // The target is ie8g while the source is ie24RGB, so the call must leave the gray bitmap as it
  // was.
  _IEQResampleBytes(*source, *gray, nullptr, true, {}, nullptr);
  EXPECT_TRUE(test::SamePixels(*before, *gray));
  auto words = test::MakeTestImage(4, 4, ie48RGB, 5);
  // A word-format image sent to the byte path, onto itself; it, an empty target and an empty
  // source only need to return, and gray must still be unchanged afterwards.
  _IEQResampleBytes(*words, *words, nullptr, false, {}, nullptr);
  TIEBitmap empty;
  _IEQResampleWords(*words, empty, true, {}, nullptr);
  _IEQResampleBytes(empty, *gray, nullptr, true, {}, nullptr);
  EXPECT_TRUE(test::SamePixels(*before, *gray));
  // An alpha plane of another size is not read.
  const auto smallAlpha = test::MakeTestImage(2, 2, ie8g);
  auto tiny = test::MakeTestImage(3, 3, ie24RGB);
  EXPECT_TRUE(test::SamePixels(*Resample(*tiny, 7, 8, false, smallAlpha.get()),
                               *Resample(*tiny, 7, 8, false)));
}

// ---- Against the reference ----

struct Shape {
  int32_t w, h, tw, th;
};

const Shape kShapes[] = {
    {23, 17, 7, 5},                                                  // reduce both, odd ratios
    {20, 12, 10, 6},                                                 // halve: coinciding boundaries
    {6, 4, 60, 40},                                                  // enlarge both
    {13, 9, 31, 22},                                                 // enlarge both, odd
    {11, 19, 29, 5},                                                 // enlarge x only
    {29, 5, 11, 19},                                                 // enlarge y only
    {17, 13, 17, 40},                                                // width kept, height enlarged
    {1, 9, 6, 4},                                                    // one-pixel sides
    {9, 1, 2, 5},     {7, 7, 1, 1}, {1, 1, 3, 2}, {3, 300, 5, 299},  // near-unit ratio
};

class AreaAgainstReference : public AreaResample,
                             public ::testing::WithParamInterface<TIEPixelFormat> {};

TEST_P(AreaAgainstReference, EveryShapeAndFilterMatchesPixelForPixel) {
  const TIEPixelFormat format = GetParam();
  for (const Shape& s : kShapes) {
    // The seed comes from the shape, so each shape gets different pixels.
    auto source = test::MakeTestImage(s.w, s.h, format, uint32_t(s.w * 31 + s.h));
    // Some alpha variety for the three-channel rule: opaque, clear and partial pixels.
    auto alpha = test::MakeTestImage(s.w, s.h, ie8g, 99);
    for (int32_t y = 0; y < s.h; ++y)
      for (int32_t x = 0; x < s.w; ++x) {
        uint8_t& a = alpha->ScanLine(y)[x];
        // Levels below 100 become clear, 100..199 become opaque, and 200 and above stay partial.
        a = a < 100 ? 0 : a < 200 ? 255 : a;
      }
    for (bool bicubic : {false, true}) {
      // The word formats take no alpha plane.
      const TIEBitmap* a = IsWords(format) ? nullptr : alpha.get();
      EXPECT_TRUE(SameSamples(Reference(*source, s.tw, s.th, bicubic, a),
                              Read(*Resample(*source, s.tw, s.th, bicubic, a))))
          << s.w << "x" << s.h << " -> " << s.tw << "x" << s.th << " bicubic " << bicubic;
    }
  }
}

// Large enough for several bands, and the same with every bitmap in a temporary file,
// which is read and written on one thread.
TEST_P(AreaAgainstReference, BandsAndFileBackedBitmapsGiveTheSamePixels) {
  const TIEPixelFormat format = GetParam();
  // Copies a bitmap row by row into a bitmap kept in a temporary file.
  const auto inFile = [](const TIEBitmap& b) {
    auto copy = std::make_unique<TIEBitmap>();
    copy->SetMinFileSize(0);
    copy->Allocate(b.Width(), b.Height(), b.PixelFormat());
    EXPECT_EQ(copy->Location(), ieFile);
    for (int32_t y = 0; y < b.Height(); ++y)
      std::memcpy(copy->ScanLine(y), b.ScanLine(y), size_t(b.RowLen()));
    return copy;
  };
  // Large enough that, with the threshold at 1, the work is split into several bands.
  const Shape shapes[] = {{301, 203, 97, 71}, {83, 61, 257, 263}, {120, 90, 60, 45}};
  for (const Shape& s : shapes) {
    auto source = test::MakeTestImage(s.w, s.h, format, 11);
    const auto alpha = IsWords(format) ? nullptr : test::MakeTestImage(s.w, s.h, ie8g, 12);
    const auto fileSource = inFile(*source);
    const auto fileAlpha = alpha ? inFile(*alpha) : nullptr;
    for (bool bicubic : {false, true}) {
      // One reference is checked against both the in-memory run and the file-backed run.
      const Samples expected = Reference(*source, s.tw, s.th, bicubic, alpha.get());
      EXPECT_TRUE(SameSamples(expected, Read(*Resample(*source, s.tw, s.th, bicubic, alpha.get()))))
          << s.w << "x" << s.h << " bicubic " << bicubic;
      EXPECT_TRUE(SameSamples(expected, Read(*Resample(*fileSource, s.tw, s.th, bicubic,
                                                       fileAlpha.get(), nullptr, true))))
          << "file-backed " << s.w << "x" << s.h << " bicubic " << bicubic;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, AreaAgainstReference,
                         ::testing::Values(ie8g, ie24RGB, ie32RGB, ie16g, ie48RGB),
                         [](const auto& info) { return "format" + std::to_string(info.param); });

}  // namespace
}  // namespace quillmere
