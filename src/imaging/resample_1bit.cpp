// Resampling of 1-bit sources and the projections to 1 bit.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/resample.h"

namespace quillmere {

namespace {

// 17-bit fixed point of the linear 1-bit path.
constexpr int32_t kFractionBits = 17;
constexpr double kFractionOne = 1 << kFractionBits;

// Bits are packed from the most significant end of each byte; for example, x = 10 reads byte 1
// shifted right by 7 - 2 = 5.
bool BitAt(const uint8_t* row, int32_t x) {
  return ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0;
}

// Expands one bit to a full 8-bit sample: a set bit gives 255 and a clear bit gives 0.
uint8_t LevelAt(const uint8_t* row, int32_t x) {
  return BitAt(row, x) ? 255 : 0;
}

// Repeats each gray sample in all three bytes of a 24-bit pixel, so the RGB target shows the same
// level in every channel.
void WriteGray(uint8_t* rgb, const uint8_t* gray, int32_t width) {
  for (int32_t x = 0; x < width; ++x) std::memset(rgb + size_t(x) * 3, gray[x], 3);
}

// Makes `target` a bitmap of `format` at its current size; false when it cannot be.
bool EnsureFormat(TIEBitmap& target, TIEPixelFormat format) {
  // Short-circuits, so a target already in `format` is never reallocated; otherwise it is
  // allocated at its own current width and height.
  return target.PixelFormat() == format || target.Allocate(target.Width(), target.Height(), format);
}

// Rejects a target that is the source object itself, a source that is not ie1g or is empty, and a
// target with a non-positive side.
bool Usable1bit(const TIEBitmap& source, const TIEBitmap& target) {
  return &source != &target && source.PixelFormat() == ie1g && !source.IsEmpty() &&
         target.Width() > 0 && target.Height() > 0;
}

// Truncates toward zero and clamps to 0 .. last.
int32_t TruncIndex(double v, int32_t last) {
  // The cast truncates toward zero, so -0.75 becomes 0 before clamping; with last = 7, 9.9 gives
  // 7.
  return int32_t(std::clamp<int64_t>(int64_t(v), 0, last));
}

// a + floor((b - a) x f / 2^17); the shift floors negative products as well.
uint8_t Interpolate(int32_t a, int32_t b, int32_t f) {
  // The product stays below 2^25 because |b - a| <= 255 and f < 2^17. Example: a = 255, b = 0, f =
  // 65536 gives -16711680 >> 17 = -128, so the result is 127.
  return uint8_t(a + (((b - a) * f) >> kFractionBits));
}

// Output pixel (k, r) looks at source columns m(k - 1) .. m(k) and rows
// trunc(a (r - 1)) .. trunc(a r), only column or row 0 for k = 0 or r = 0; one inked
// source pixel turns it to the ink colour.
template <typename Ink>
void Project(const TIEBitmap& source, TIEBitmap& target, bool whiteOnBlack, const Ink& inked,
             const TIEProgressEvent& onProgress, void* sender) {
  if (&source == &target || source.IsEmpty() || !EnsureFormat(target, ie1g) || target.IsEmpty())
    return;
  const int32_t w = source.Width();
  const int32_t h = source.Height();
  const int32_t w2 = target.Width();
  const int32_t h2 = target.Height();
  // Source columns per target column. Example: w = 10 and w2 = 4 give rx = 2.5, so k = 1 covers
  // columns 0..2, k = 2 covers 2..5 and k = 3 covers 5..7.
  const double rx = double(w) / double(w2);
  const double a = double(h) / double(h2);
  std::vector<int32_t> first(static_cast<size_t>(w2));
  std::vector<int32_t> last(static_cast<size_t>(w2));
  for (int32_t k = 0; k < w2; ++k) {
    first[size_t(k)] = k == 0 ? 0 : TruncIndex(rx * (k - 1), w - 1);
    last[size_t(k)] = k == 0 ? 0 : TruncIndex(rx * k, w - 1);
  }
  // Per source column, whether any row of the current band y0..y1 has ink there.
  std::vector<uint8_t> hit(static_cast<size_t>(w));
  // Prefix sums of `hit`: the inked columns in first..last number hits[last + 1] - hits[first],
  // one subtraction per target pixel.
  std::vector<int32_t> hits(size_t(w) + 1);
  // The extra 0.5 keeps the last report below 100; for h2 = 4 the rows report 0, 22, 44 and 66.
  const double per = 100.0 / (double(h2) + 0.5);
  TIEProgressReporter progress(onProgress, sender);
  for (int32_t r = 0; r < h2; ++r) {
    const int32_t y0 = r == 0 ? 0 : TruncIndex(a * (r - 1), h - 1);
    const int32_t y1 = r == 0 ? 0 : TruncIndex(a * r, h - 1);
    std::fill(hit.begin(), hit.end(), 0);
    for (int32_t y = y0; y <= y1; ++y) {
      const uint8_t* row = source.ScanLine(y);
      for (int32_t x = 0; x < w; ++x) hit[size_t(x)] |= inked(row, x) ? 1 : 0;
    }
    for (int32_t x = 0; x < w; ++x) hits[size_t(x) + 1] = hits[size_t(x)] + hit[size_t(x)];
    uint8_t* out = target.ScanLine(r);
    // Clears the whole row, padding bits included, to the paper value; only inked pixels then get
    // the opposite bit.
    std::memset(out, whiteOnBlack ? 0x00 : 0xFF, size_t(target.RowLen()));
    for (int32_t k = 0; k < w2; ++k) {
      if (hits[size_t(last[size_t(k)]) + 1] == hits[size_t(first[size_t(k)])]) continue;
      // Uses the same most-significant-first bit order that BitAt reads.
      const auto bit = uint8_t(0x80 >> (k & 7));
      if (whiteOnBlack)
        out[k >> 3] |= bit;
      else
        out[k >> 3] &= uint8_t(~bit);
    }
    progress.Report(int32_t(per * r));
  }
}

}  // namespace

void _Resample1bitEx(const TIEBitmap& source, TIEBitmap& target, TResampleFilter filterType,
                     const TIEProgressEvent& onProgress, void* sender) {
  if (!Usable1bit(source, target)) return;
  // Values 14..18 and out-of-range filters are mapped first, so 15, for example, reaches the
  // linear case below.
  const TResampleFilter filter = IEEffectiveFilter(filterType);
  switch (filter) {
    case rfNone:
      // When the target cannot be made ie1g, nothing is drawn.
      if (EnsureFormat(target, ie1g)) _IEBmpStretchEx(source, target, onProgress, sender);
      return;
    case rfProjectBW:
    case rfProjectWB:
      _ResampleProject1Bit(source, target, filter == rfProjectWB, onProgress, sender);
      return;
    // All three interpolating filters share the 17-bit linear path; bicubic gets no separate
    // treatment here.
    case rfFastLinear:
    case rfBilinear:
    case rfBicubic:
      _ResampleLinear1BitEx(source, target, onProgress, sender);
      return;
    default:
      break;
  }
  // Every remaining filter goes through the kernel resampler as one gray channel, which
  // ResampleKernelRows ignores for values outside 1..8.
  if (!EnsureFormat(target, ie24RGB)) return;
  const int32_t w = source.Width();
  const int32_t w2 = target.Width();
  TKernelRows<uint8_t> rows;
  rows.srcWidth = w;
  rows.srcHeight = source.Height();
  rows.dstWidth = w2;
  rows.dstHeight = target.Height();
  // The pass runs with one thread, so a single reader that expands bits into 0/255 samples in
  // `scratch` is enough.
  rows.ReadRow = [&](int32_t y, uint8_t* scratch) {
    const uint8_t* bits = source.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) scratch[x] = LevelAt(bits, x);
    return static_cast<const uint8_t*>(scratch);
  };
  rows.WriteRow = [&](int32_t r, const uint8_t* gray) { WriteGray(target.ScanLine(r), gray, w2); };
  TIEProgressReporter progress(onProgress, sender);
  ResampleKernelRows(rows, filter, progress);
}

void _ResampleLinear1BitEx(const TIEBitmap& source, TIEBitmap& target,
                           const TIEProgressEvent& onProgress, void* sender) {
  if (!Usable1bit(source, target)) return;
  const int32_t w = source.Width();
  const int32_t h = source.Height();
  const int32_t w2 = target.Width();
  const int32_t h2 = target.Height();
  // Target pixels per source pixel; a value below 1 means that side shrinks.
  const double rx = double(w2) / double(w);
  const double ry = double(h2) / double(h);
  // At the same size the source is taken over by Assign, and the return skips the conversion to
  // ie24RGB.
  if (rx == 1 && ry == 1) {
    target.Assign(&source);
    return;
  }
  // The area average applies only when both sides shrink; one side shrinking while the other grows
  // still interpolates.
  if (rx < 1 && ry < 1) {
    _SubResample1bitFilteredEx(source, target, onProgress, sender);
    return;
  }
  if (!EnsureFormat(target, ie24RGB)) return;
  std::vector<int32_t> column(static_cast<size_t>(w2));
  std::vector<int32_t> fraction(static_cast<size_t>(w2));
  for (int32_t i = 0; i < w2; ++i) {
    // Maps target column i back to source position t. Example: w = 4, w2 = 10, i = 3 give t = 1.2,
    // so column 1 is blended with column 2 at fraction 26214.
    const double t = i / rx;
    const auto c = int32_t(t);
    column[size_t(i)] = std::min(c, w - 1);
    fraction[size_t(i)] = int32_t((t - c) * kFractionOne);
  }
  // Gray, so one byte per pixel holds the 24-bit plane's value.
  std::vector<uint8_t> plane(size_t(w2) * size_t(h));
  // Progress spans both passes: h horizontal rows, then h2 vertical rows.
  const double p = 100.0 / (double(h) + double(h2) + 0.5);
  TIEProgressReporter progress(onProgress, sender);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* bits = source.ScanLine(y);
    uint8_t* out = &plane[size_t(y) * size_t(w2)];
    for (int32_t i = 0; i < w2; ++i) {
      const int32_t c = column[size_t(i)];
      out[i] =
          Interpolate(LevelAt(bits, c), LevelAt(bits, std::min(c + 1, w - 1)), fraction[size_t(i)]);
    }
    progress.Report(int32_t(y * p));
  }
  std::vector<uint8_t> line(static_cast<size_t>(w2));
  for (int32_t r = 0; r < h2; ++r) {
    // Rows use the same mapping as columns; both row indices are clamped into the h rows of the
    // plane.
    const double t = r / ry;
    const auto row = int32_t(t);
    const auto f = int32_t((t - row) * kFractionOne);
    const uint8_t* a = &plane[size_t(std::min(row, h - 1)) * size_t(w2)];
    const uint8_t* b = &plane[size_t(std::min(row + 1, h - 1)) * size_t(w2)];
    for (int32_t i = 0; i < w2; ++i) line[size_t(i)] = Interpolate(a[i], b[i], f);
    WriteGray(target.ScanLine(r), line.data(), w2);
    progress.Report(int32_t((h + r) * p));
  }
}

void _SubResample1bitFilteredEx(const TIEBitmap& source, TIEBitmap& target,
                                const TIEProgressEvent& onProgress, void* sender) {
  if (!Usable1bit(source, target) || !EnsureFormat(target, ie24RGB)) return;
  const int32_t w = source.Width();
  const int32_t h = source.Height();
  const int32_t w2 = target.Width();
  const int32_t h2 = target.Height();
  // Source rows (e) and columns (g) per target pixel. Column window j is g*j ± g/2; for g = 2.5
  // and j = 1 it covers columns 1..3.
  const double e = double(h) / double(h2);
  const double g = double(w) / double(w2);
  std::vector<int32_t> x0(static_cast<size_t>(w2));
  std::vector<int32_t> x1(static_cast<size_t>(w2));
  for (int32_t j = 0; j < w2; ++j) {
    x0[size_t(j)] = TruncIndex(g * j - g / 2, w - 1);
    x1[size_t(j)] = TruncIndex(g / 2 + g * j, w - 1);
  }
  // Prefix count of set bits in one source row; it is rebuilt for every row of the band.
  std::vector<int32_t> setBefore(size_t(w) + 1);
  std::vector<int64_t> set(static_cast<size_t>(w2));
  std::vector<uint8_t> line(static_cast<size_t>(w2));
  const double per = 100.0 / (double(h2) + 0.5);
  TIEProgressReporter progress(onProgress, sender);
  for (int32_t i = 0; i < h2; ++i) {
    // The row window is not symmetric: its lower half uses trunc(e) where the column
    // window uses g itself.
    const int32_t y0 = TruncIndex(e * i - e / 2, h - 1);
    // Example: e = 2.5 and i = 1 give rows 1..3.
    const int32_t y1 = TruncIndex(std::trunc(e) / 2 + e * i, h - 1);
    std::fill(set.begin(), set.end(), 0);
    for (int32_t y = y0; y <= y1; ++y) {
      const uint8_t* bits = source.ScanLine(y);
      for (int32_t x = 0; x < w; ++x)
        setBefore[size_t(x) + 1] = setBefore[size_t(x)] + (BitAt(bits, x) ? 1 : 0);
      for (int32_t j = 0; j < w2; ++j)
        set[size_t(j)] += setBefore[size_t(x1[size_t(j)]) + 1] - setBefore[size_t(x0[size_t(j)])];
    }
    for (int32_t j = 0; j < w2; ++j) {
      const int64_t pixels =
          int64_t(x1[size_t(j)] - x0[size_t(j)] + 1) * int64_t(std::max(0, y1 - y0 + 1));
      // Scales the share of set bits in the window to 0..255; for instance 3 of 6 gives 127. The
      // int64_t count and the max guard give 0 for an empty window.
      line[size_t(j)] = pixels > 0 ? uint8_t(255 * set[size_t(j)] / pixels) : 0;
    }
    WriteGray(target.ScanLine(i), line.data(), w2);
    progress.Report(int32_t(per * i));
  }
}

void _ResampleProject24Bit(const TIEBitmap& source, TIEBitmap& target, bool whiteOnBlack,
                           const TIEProgressEvent& onProgress, void* sender) {
  if (source.PixelFormat() != ie24RGB) return;
  const auto inked = [whiteOnBlack](const uint8_t* row, int32_t x) {
    const uint8_t* p = row + size_t(x) * 3;
    // The same threshold applies to every channel, so channel order does not matter; a channel
    // equal to 128 counts as ink in neither mode.
    return whiteOnBlack ? p[0] >= 129 && p[1] >= 129 && p[2] >= 129
                        : p[0] <= 127 && p[1] <= 127 && p[2] <= 127;
  };
  Project(source, target, whiteOnBlack, inked, onProgress, sender);
}

void _ResampleProject1Bit(const TIEBitmap& source, TIEBitmap& target, bool whiteOnBlack,
                          const TIEProgressEvent& onProgress, void* sender) {
  if (source.PixelFormat() != ie1g) return;
  const auto inked = [whiteOnBlack](const uint8_t* row, int32_t x) {
    // In white-on-black mode set bits are ink; otherwise clear bits are.
    return BitAt(row, x) == whiteOnBlack;
  };
  Project(source, target, whiteOnBlack, inked, onProgress, sender);
}

}  // namespace quillmere
