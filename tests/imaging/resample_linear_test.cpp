// Linear resampler (rfFastLinear) and its one-channel forms: hand-computed cases, and the
// optimised path against a plain two-pass reference with a full W' x H buffer.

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

// Test-side copy of an image's samples as plain integers, channels interleaved within each pixel
// and pixels stored row after row, so the reference can index them without touching scanlines.
struct Samples {
  int32_t width = 0, height = 0, channels = 0;
  std::vector<int32_t> v;
  // The index is formed in 64 bits before the cast; x 2, y 1 in a 4-wide, 3-channel image reads
  // v[(1 x 4 + 2) x 3 + c] = v[18 + c].
  int32_t At(int64_t x, int64_t y, int32_t c) const {
    return v[static_cast<size_t>((y * width + x) * channels + c)];
  }
};

// Bytes per channel sample, e.g. 24 bits over three channels gives 1; Read and MakeImage switch to
// 16-bit words when this is 2.
int32_t BytesPerSample(const TIEBitmap& b) {
  return b.BitCount() / b.ChannelCount() / 8;
}

// Takes only the first width x channels samples of each scanline, so row padding is skipped;
// 16-bit samples go through memcpy rather than a cast of the byte pointer.
Samples Read(const TIEBitmap& b) {
  Samples s{b.Width(), b.Height(), b.ChannelCount(), {}};
  s.v.reserve(size_t(s.width) * s.height * s.channels);
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int32_t i = 0; i < s.width * s.channels; ++i) {
      if (BytesPerSample(b) == 2) {
        uint16_t w;
        std::memcpy(&w, row + 2 * i, 2);
        s.v.push_back(w);
      } else {
        s.v.push_back(row[i]);
      }
    }
  }
  return s;
}

// Fills the bitmap with values repeated cyclically; k keeps counting across rows, so with four
// values and a 3-sample row the second row starts at values[3]. The casts cut each value to the
// sample width.
std::unique_ptr<TIEBitmap> MakeImage(int32_t width, int32_t height, TIEPixelFormat format,
                                     const std::vector<int32_t>& values) {
  auto b = std::make_unique<TIEBitmap>(width, height, format);
  size_t k = 0;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int32_t i = 0; i < width * b->ChannelCount(); ++i, ++k) {
      const int32_t v = values[k % values.size()];
      if (BytesPerSample(*b) == 2) {
        const uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(row + 2 * i, &w, 2);
      } else {
        row[i] = static_cast<uint8_t>(v);
      }
    }
  }
  return b;
}

// ---- Reference: the two passes in their plain form, with the whole W' x H buffer. ----

struct RefResult {
  Samples out;
  std::vector<int32_t> progress;
};

// Reference in three steps: column tables, a horizontal pass into an unclamped W' x H buffer, then
// a vertical pass clamping each written sample to 0 .. maxValue. Progress is recorded only when it
// changes, and the same-size case returns a copy before any is reported.
RefResult RefLinear(const Samples& src, int32_t W2, int32_t H2, int32_t maxValue) {
  const int32_t W = src.width, H = src.height, C = src.channels;
  RefResult result{{W2, H2, C, {}}, {}};
  const auto report = [&](int32_t p) {
    if (result.progress.empty() || result.progress.back() != p) result.progress.push_back(p);
  };
  // Output over input: above 1 a side is interpolated, at or below 1 it is averaged, so a kept
  // side (exactly 1) is averaged whenever the other side changes.
  const double cx = double(W2) / W, cy = double(H2) / H;
  if (cx == 1 && cy == 1) {
    result.out = src;
    return result;
  }
  std::vector<int32_t> left(W2), right(W2);
  std::vector<double> frac(W2);
  for (int32_t i = 0; i < W2; ++i) {
    const double f = i / cx;
    // With cx = 2 and i = 3, f = 1.5 rounds half to even to left 2 with frac -0.5, so the pass
    // below extrapolates away from the next pixel.
    left[i] = std::min(int32_t(std::nearbyint(f)), W - 1);
    frac[i] = f - left[i];
    // right(i) is the rounded start of the next column, with i + 1 capped at W' - 1; the added
    // 1e-10 turns an exact half upward at small sizes (2.5 becomes 3), but near 8.5 million it is
    // below half the spacing of doubles, so 8500000.5 still rounds to even.
    right[i] = int32_t(std::nearbyint(std::min(i + 1, W2 - 1) / cx + 0.0000000001));
  }
  // Int storage keeps extrapolated negatives and values above the maximum until the vertical pass
  // clamps them.
  std::vector<int32_t> buffer(size_t(W2) * H * C);
  const auto buf = [&](int32_t x, int32_t y, int32_t c) -> int32_t& {
    return buffer[(size_t(y) * W2 + x) * C + c];
  };
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t i = 0; i < W2; ++i)
      for (int32_t c = 0; c < C; ++c) {
        // Interpolates between left and its right neighbour, repeating the last pixel at the edge,
        // then rounds half to even: 1000 and 2001 at .5 give 1500.5, stored as 1500.
        if (cx > 1) {
          const int32_t self = src.At(left[i], y, c);
          const int32_t next = src.At(std::min(left[i] + 1, W - 1), y, c);
          buf(i, y, c) = int32_t(std::nearbyint(frac[i] * (next - self) + self));
        } else {
          // The 64-bit sum holds windows of millions of pixels; the integer division truncates, so
          // 1 + 2 + 4 = 7 over 3 gives 2.
          int64_t sum = 0;
          for (int32_t x = left[i]; x <= right[i]; ++x) sum += src.At(x, y, c);
          buf(i, y, c) = int32_t(sum / (right[i] - left[i] + 1));
        }
      }
    // Step y maps to trunc(100 / (H + H' + 0.5) x y); the extra 0.5 keeps the final step, H + H' -
    // 1, below 100.
    report(int32_t(100 / (H + H2 + 0.5) * y));
  }
  for (int32_t r = 0; r < H2; ++r) {
    for (int32_t i = 0; i < W2; ++i)
      for (int32_t c = 0; c < C; ++c) {
        int32_t v;
        // t truncates r / cy where the column table rounds; the second row is capped at H - 1 like
        // the second column.
        if (cy > 1) {
          const double f = r / cy;
          const int32_t t = int32_t(f);
          const int32_t a = buf(i, t, c), b = buf(i, std::min(t + 1, H - 1), c);
          v = int32_t(std::nearbyint((b - a) * (f - t) + a));
        } else {
          // Both ends round half to even with no 1e-10 nudge; with 40,000 rows to 2, cy = 1 /
          // 20000, so row 0 averages rows 0 .. 20000 and row 1 takes row 20000 alone.
          const int32_t first = int32_t(std::nearbyint(r / cy));
          const int32_t last = int32_t(std::nearbyint(std::min(r + 1, H2 - 1) / cy));
          int64_t sum = 0;
          for (int32_t y = first; y <= last; ++y) sum += buf(i, y, c);
          v = int32_t(sum / (last - first + 1));
        }
        result.out.v.push_back(std::clamp(v, 0, maxValue));
      }
    // Vertical steps continue the count at H + r, making one sequence of H + H' steps over both
    // passes.
    report(int32_t(100 / (H + H2 + 0.5) * (H + r)));
  }
  return result;
}

// Runs the entry point of the format.
std::unique_ptr<TIEBitmap> Resample(const TIEBitmap& source, int32_t width, int32_t height,
                                    std::vector<int32_t>* progress = nullptr) {
  auto target = std::make_unique<TIEBitmap>(width, height, source.PixelFormat());
  TIEProgressEvent onProgress;
  // Every reported value is appended unfiltered, so a test sees the exact sequence the resampler
  // sent.
  if (progress) onProgress = [progress](void*, int32_t p) { progress->push_back(p); };
  switch (source.PixelFormat()) {
    case ie8g:
      _ResampleLinear8g(source, *target, onProgress, nullptr);
      break;
    case ie16g:
      _ResampleLinear16g(source, *target, onProgress, nullptr);
      break;
    default:
      _ResampleLinearEx(source, *target, onProgress, nullptr);
  }
  return target;
}

std::vector<int32_t> Row0(const TIEBitmap& b) {
  const Samples s = Read(b);
  return {s.v.begin(), s.v.begin() + s.width * s.channels};
}

// Lowers ImageProcThreadsMinSize to 1 so even tiny images meet the size threshold for threaded
// work, and restores all global settings afterwards.
class LinearResample : public ::testing::Test {
 protected:
  void SetUp() override { IEGlobalSettings().ImageProcThreadsMinSize = 1; }
  void TearDown() override { IEGlobalSettings() = fSaved; }

 private:
  // Copied when the fixture is constructed, before SetUp changes anything.
  TIEGlobalSettings fSaved = IEGlobalSettings();
};

// ---- Hand-computed cases ----

TEST_F(LinearResample, SameSizeIsACopyWithoutProgress) {
  for (TIEPixelFormat format : {ie24RGB, ie8g, ie16g}) {
    auto source = test::MakeTestImage(13, 7, format, 4);
    std::vector<int32_t> progress;
    EXPECT_TRUE(test::SamePixels(*source, *Resample(*source, 13, 7, &progress)));
    EXPECT_TRUE(progress.empty());
  }
}

// Enlarging a row: left = round(i / cx) half to even, so the fraction may be negative
// and then extrapolates away from the next pixel; each value rounds half to even.
TEST_F(LinearResample, EnlargingInterpolatesFromTheRoundedColumn) {
  // i / 2 = 0, .5, 1, 1.5, 2, 2.5, 3, 3.5 -> left 0 0 1 2 2 2 3 3, fraction 0 .5 0 -.5 0 .5 0 .5
  const auto row = MakeImage(4, 1, ie8g, {10, 21, 40, 100});
  // i = 1 reads 10 and 21 at .5 and 15.5 rounds to 16; i = 5 gives 40 + .5 x 60 = 70; i = 7 rounds
  // 3.5 to 4, capped at 3, so 100 repeats.
  EXPECT_EQ(Row0(*Resample(*row, 8, 1)), (std::vector{10, 16, 21, 10, 40, 70, 100, 100}));
  const auto words = MakeImage(2, 1, ie16g, {1000, 2001});
  // i = 1 gives 1500.5, rounded to even 1500; i = 3 rounds 1.5 to 2, capped at the last pixel, so
  // 2001 repeats.
  EXPECT_EQ(Row0(*Resample(*words, 4, 1)), (std::vector{1000, 1500, 2001, 2001}));
  // Vertically the row is truncated, not rounded: r / 2 = .5 reads rows 0 and 1.
  const auto column = MakeImage(1, 2, ie8g, {10, 21});
  EXPECT_EQ(Read(*Resample(*column, 1, 4)).v, (std::vector{10, 16, 21, 21}));
  // Column 3 extrapolates to 0 - .5 x 200 = -100, clamped only at the end; column 5 is
  // 0 + .5 x 200.
  const auto dark = MakeImage(4, 1, ie24RGB, {0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 200, 200});
  const auto out = Row0(*Resample(*dark, 8, 1));
  EXPECT_EQ(out[9], 0);
  EXPECT_EQ(out[15], 100);
}

// Reducing averages pixels left(i) .. right(i) with truncation; right(i) is the next
// column's left, so neighbouring windows share a pixel, and the last output column
// takes round((W' - 1) / cx) alone.
TEST_F(LinearResample, ReducingAveragesOverlappingRuns) {
  const std::vector<int32_t> values = {1, 2, 4, 8, 16, 32};
  // Windows 0..2, 2..4, 4..4: 7 / 3, 28 / 3, 16.
  EXPECT_EQ(Row0(*Resample(*MakeImage(6, 1, ie8g, values), 3, 1)), (std::vector{2, 9, 16}));
  // Down a column the windows are first = round(r / .5) to last = round(min(r + 1, 2) / .5): 0..2,
  // 2..4, 4..4, as across the row.
  EXPECT_EQ(Read(*Resample(*MakeImage(1, 6, ie8g, values), 1, 3)).v, (std::vector{2, 9, 16}));
  std::vector<int32_t> rgb;
  // Pixels v, 2v, 255 - v; the third channel averages 254, 253, 251 to 252.
  for (int32_t v : values) rgb.insert(rgb.end(), {v, v * 2, 255 - v});
  EXPECT_EQ(Row0(*Resample(*MakeImage(6, 1, ie24RGB, rgb), 3, 1)),
            (std::vector{2, 4, 252, 9, 18, 245, 16, 32, 239}));
  // A kept width still averages each pixel with its right neighbour: cx = 1 is not > 1.
  EXPECT_EQ(Row0(*Resample(*MakeImage(3, 1, ie8g, {10, 20, 41}), 3, 2)), (std::vector{15, 30, 41}));
}

TEST_F(LinearResample, ProgressFollowsBothPasses) {
  auto source = test::MakeTestImage(64, 40, ie24RGB);
  std::vector<int32_t> progress;
  Resample(*source, 30, 90, &progress);
  // p = 100 / 130.5: trunc(p x s) for s = 0 .. 129, each value once.
  std::vector<int32_t> expected;
  for (int32_t s = 0; s < 130; ++s) {
    const int32_t p = int32_t(100 / 130.5 * s);
    if (expected.empty() || expected.back() != p) expected.push_back(p);
  }
  EXPECT_EQ(progress, expected);
}

// Mismatched formats and an empty bitmap on either side; the target must still equal a separately
// built image with the same seed.
TEST_F(LinearResample, RefusesMismatchedBitmapsWithoutTouchingThem) {
  auto source = test::MakeTestImage(9, 9, ie8g);
  const auto before = test::MakeTestImage(4, 4, ie24RGB, 5);
  auto rgb = test::MakeTestImage(4, 4, ie24RGB, 5);
  _ResampleLinear8g(*source, *rgb, {}, nullptr);
  _ResampleLinear16g(*source, *rgb, {}, nullptr);
  _ResampleLinearEx(*source, *rgb, {}, nullptr);
  TIEBitmap empty;
  _ResampleLinearEx(empty, *rgb, {}, nullptr);
  _ResampleLinearEx(*rgb, empty, {}, nullptr);
  EXPECT_TRUE(test::SamePixels(*before, *rgb));
}

// ---- Against the reference ----

class LinearAgainstReference : public LinearResample,
                               public ::testing::WithParamInterface<TIEPixelFormat> {};

TEST_P(LinearAgainstReference, PixelsAndProgressMatchTheTwoPassForm) {
  const TIEPixelFormat format = GetParam();
  const int32_t maxValue = format == ie16g ? 65535 : 255;
  // Reduction, enlargement, one side up and one down, a kept width or height, one-pixel sources
  // and targets, and long thin columns.
  const struct {
    int32_t w, h, tw, th;
  } shapes[] = {
      {23, 17, 7, 5},   {20, 12, 10, 6},    {6, 4, 60, 40},     {13, 9, 31, 22},
      {11, 19, 29, 5},  {29, 5, 11, 19},    {17, 13, 17, 40},   {17, 13, 40, 13},
      {1, 9, 6, 4},     {9, 1, 2, 5},       {7, 7, 1, 1},       {1, 1, 3, 2},
      {3, 300, 5, 299}, {301, 203, 97, 71}, {83, 61, 257, 263}, {5, 400, 7, 2},
  };
  for (const auto& s : shapes) {
    auto source = test::MakeTestImage(s.w, s.h, format, uint32_t(s.w * 7 + s.h));
    const RefResult expected = RefLinear(Read(*source), s.tw, s.th, maxValue);
    std::vector<int32_t> progress;
    EXPECT_EQ(Read(*Resample(*source, s.tw, s.th, &progress)).v, expected.out.v)
        << s.w << "x" << s.h << " -> " << s.tw << "x" << s.th;
    // Progress is compared only here; the file-backed run below checks pixels alone.
    EXPECT_EQ(progress, expected.progress) << s.w << "x" << s.h << " -> " << s.tw << "x" << s.th;

    // A file-backed source is read on one thread, with the same result.
    TIEBitmap fileSource;
    // A minimum file size of 0 puts the allocation in file storage, confirmed before RowLen bytes
    // per row are copied in.
    fileSource.SetMinFileSize(0);
    fileSource.Allocate(s.w, s.h, format);
    ASSERT_EQ(fileSource.Location(), ieFile);
    for (int32_t y = 0; y < s.h; ++y)
      std::memcpy(fileSource.ScanLine(y), source->ScanLine(y), size_t(source->RowLen()));
    EXPECT_EQ(Read(*Resample(fileSource, s.tw, s.th)).v, expected.out.v)
        << "file-backed " << s.w << "x" << s.h;
  }
}

// Runs so long that their sums leave 32 bits: 16,384 16-bit rows in a column, 8.4
// million 8-bit pixels in a row.
TEST_F(LinearResample, VeryLongRunsAreAveragedExactly) {
  // Reference windows are rows 0 .. 20000 and row 20000 alone; width 1 to 1 averages each pixel
  // with itself only.
  auto tall = test::MakeTestImage(1, 40000, ie16g, 9);
  EXPECT_EQ(Read(*Resample(*tall, 1, 2)).v, RefLinear(Read(*tall), 1, 2, 65535).out.v);
  // 17,000,001 pixels to 2: left(1) = round(8500000.5) = 8500000, so column 0 averages
  // pixels 0 .. 8500000 and column 1 is pixel 8500000 alone.
  constexpr int32_t kWidth = 17000001, kSplit = 8500000;
  auto wide = test::MakeTestImage(kWidth, 1, ie24RGB, 9);
  const uint8_t* in = wide->ScanLine(0);
  int64_t sums[3] = {};
  // i walks interleaved bytes up to the last channel of pixel kSplit and i % 3 picks the channel,
  // so each sum covers pixels 0 .. kSplit.
  for (int64_t i = 0; i <= int64_t{kSplit} * 3 + 2; ++i) sums[i % 3] += in[i];
  // Truncated like the reference; the last three entries are pixel kSplit's bytes, output column
  // 1's whole window. Height 1 to 1 makes the vertical pass a copy.
  const std::vector<int32_t> expected = {int32_t(sums[0] / (kSplit + 1)),
                                         int32_t(sums[1] / (kSplit + 1)),
                                         int32_t(sums[2] / (kSplit + 1)),
                                         in[kSplit * 3],
                                         in[kSplit * 3 + 1],
                                         in[kSplit * 3 + 2]};
  EXPECT_EQ(Read(*Resample(*wide, 2, 1)).v, expected);
}

// Names the instances "format" plus the enum value, since parameterised test names must be plain
// identifier characters.
INSTANTIATE_TEST_SUITE_P(Formats, LinearAgainstReference, ::testing::Values(ie24RGB, ie8g, ie16g),
                         [](const auto& info) { return "format" + std::to_string(info.param); });

}  // namespace
}  // namespace quillmere
