// Footprint-exact area resampler: every output pixel is the area-weighted mean of the
// source footprint it covers, with each footprint cell valued by linear or cubic
// interpolation when its axis enlarges.
//
// Output rows are independent given their window of source rows, so large images are
// split into bands of output rows that run on their own threads; each band replays the
// vertical grid walk from the top, so every pixel and the progress sequence are the
// same as on one thread.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "imaging/resample.h"
#include "imaging/resample_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillmere {

namespace {

// A destination boundary closer than this after a source boundary is taken first.
constexpr double kBoundaryTolerance = 0.0001;

template <typename T>
inline T ToSample(double x) {
  // x is a weighted mean of samples, so it lies within a hair of the sample range and
  // the shift in RoundHalfEven is valid; the clamp on the integer needs no branch.
  constexpr int64_t kMax = std::numeric_limits<T>::max();
  return static_cast<T>(std::clamp<int64_t>(static_cast<int64_t>(RoundHalfEven(x)), 0, kMax));
}

// Cubic convolution kernel with a = -1.
double CubicKernel(double x) {
  const double a = std::fabs(x);
  const double a2 = a * a;
  const double a3 = a2 * a;
  if (a < 1.0) return a3 - 2.0 * a2 + 1.0;
  if (a < 2.0) return -a3 + 5.0 * a2 - 8.0 * a + 4.0;
  return 0.0;
}

// Interpolation weights at fraction t: bilinear uses the first two, bicubic all four.
std::array<double, 4> InterpolationWeights(double t, bool bicubic) {
  if (bicubic)
    return {CubicKernel(t + 1.0), CubicKernel(t), CubicKernel(t - 1.0), CubicKernel(t - 2.0)};
  return {1.0 - t, t, 0.0, 0.0};
}

// One cell of an axis: the part of a destination pixel that lies in one source pixel.
struct Cell {
  int64_t index;    // source pixel
  double length;    // may be zero or slightly negative next to a coinciding boundary
  double fraction;  // interpolation position from the source pixel towards the next
  bool endsPixel;   // the destination pixel ends with this cell
};

// Walks the source grid and the destination grid of one axis together. The destination
// boundary advances by repeated addition, which fixes where the near-coincident
// boundaries fall.
class GridWalk {
 public:
  GridWalk(double step, int64_t last) : fStep(step), fLast(last) {}

  Cell Next() {
    Cell cell{std::min(fSource, fLast), 0.0, 0.0, false};
    if (static_cast<double>(fSource + 1) + kBoundaryTolerance < fBoundary + fStep) {
      cell.length = static_cast<double>(fSource + 1) - fCellStart;
      cell.fraction = 1.0;
      ++fSource;
    } else {
      fBoundary += fStep;
      cell.length = fBoundary - fCellStart;
      cell.fraction = fBoundary - static_cast<double>(fSource);
      cell.endsPixel = true;
    }
    fCellStart += cell.length;
    return cell;
  }

 private:
  double fStep;
  int64_t fLast;
  int64_t fSource = 0;
  double fBoundary = 0.0;
  double fCellStart = 0.0;
};

// The horizontal cells of every output column, the same for every row. Cells of length
// exactly zero add +0 to their accumulator and are left out.
struct ColumnCells {
  std::vector<int64_t> start;  // first cell of each output column, plus the end
  std::vector<int32_t> index;  // source column
  std::vector<double> length;
  std::vector<std::array<double, 4>> weights;  // only when the width enlarges
  // The first output column with a cell in the last source column; the columns before
  // it may read a pixel together with the byte after it.
  int32_t lastPixelColumn = 0;

  ColumnCells(int32_t sourceWidth, int32_t targetWidth, double dx, bool interpolate, bool bicubic) {
    start.reserve(static_cast<size_t>(targetWidth) + 1);
    start.push_back(0);
    GridWalk walk(dx, sourceWidth - 1);
    for (int32_t col = 0; col < targetWidth; ++col) {
      Cell cell;
      do {
        cell = walk.Next();
        if (cell.length == 0.0) continue;
        index.push_back(static_cast<int32_t>(cell.index));
        length.push_back(cell.length);
        if (interpolate) weights.push_back(InterpolationWeights(cell.fraction, bicubic));
      } while (!cell.endsPixel);
      start.push_back(static_cast<int64_t>(index.size()));
      if (index.empty() || index.back() < sourceWidth - 1) lastPixelColumn = col + 1;
    }
  }

  int64_t Count() const { return static_cast<int64_t>(index.size()); }
};

// Rows of a bitmap as samples. Memory bitmaps are read in place (from several threads
// at once); a file-backed bitmap maps one row at a time, so its rows are copied into
// four slots, enough for the window of rows sy - 1 .. sy + 2.
template <typename T>
class RowReader {
 public:
  RowReader(const TIEBitmap& bitmap, size_t samplesPerRow)
      : fBitmap(bitmap), fSamples(samplesPerRow), fInPlace(bitmap.Location() == ieMemory) {
    if (!fInPlace)
      for (auto& slot : fSlots) slot.resize(samplesPerRow);
  }

  const T* Row(int64_t y) {
    const int32_t row = static_cast<int32_t>(y);
    if (fInPlace) return reinterpret_cast<const T*>(fBitmap.ScanLine(row));
    const size_t slot = static_cast<size_t>(y & 3);
    if (fKeys[slot] != y) {
      std::memcpy(fSlots[slot].data(), fBitmap.ScanLine(row), fSamples * sizeof(T));
      fKeys[slot] = y;
    }
    return fSlots[slot].data();
  }

 private:
  const TIEBitmap& fBitmap;
  size_t fSamples;
  bool fInPlace;
  std::array<std::vector<T>, 4> fSlots;
  std::array<int64_t, 4> fKeys{-1, -1, -1, -1};
};

// Sends trunc(rowsDone / H' x 100) after each output row, whichever band finished it.
class RowProgress {
 public:
  RowProgress(const TIEProgressEvent& event, void* sender, int32_t rows)
      : fReporter(event, sender), fRows(rows) {}

  void RowDone() {
    std::lock_guard lock(fMutex);
    ++fDone;
    fReporter.Report(
        static_cast<int32_t>(static_cast<double>(fDone) / static_cast<double>(fRows) * 100.0));
  }

 private:
  std::mutex fMutex;
  TIEProgressReporter fReporter;
  int32_t fRows;
  int32_t fDone = 0;
};

#if defined(__x86_64__)
// AVX2 forms of the hot loops, chosen at run time (IEResampleVectorUnit). A pixel's three
// or four channels sit in the four lanes of one vector and every lane sees the plain
// loop's operations in the same order, so the sums are the same to the last bit. With
// three channels the fourth lane reads the next sample and is never stored.
#define QUILLMERE_AVX2 __attribute__((target("avx2")))

QUILLMERE_AVX2 inline __m256d LoadPixel(const uint8_t* p, __m256i) {
  int32_t bits;
  std::memcpy(&bits, p, sizeof bits);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bits)));
}

QUILLMERE_AVX2 inline __m256d LoadPixel(const uint16_t* p, __m256i) {
  return _mm256_cvtepi32_pd(
      _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Doubles are read only as far as the pixel goes.
QUILLMERE_AVX2 inline __m256d LoadPixel(const double* p, __m256i mask) {
  return _mm256_maskload_pd(p, mask);
}

// Adds (lx x ly) x v of the cells of output columns 0 .. end - 1 to the accumulators.
template <int C, bool kByCell, typename S>
QUILLMERE_AVX2 void AccumulateAvx2(const S* values, double ly, const int64_t* start,
                                   const int32_t* index, const double* length, int32_t end,
                                   double* acc) {
  const __m256i mask = _mm256_set_epi64x(C == 4 ? -1 : 0, -1, -1, -1);
  for (int32_t i = 0; i < end; ++i, acc += C) {
    // Plain loads and stores: masked stores are slow on some processors.
    __m256d sum = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(acc)),
                                       C == 4 ? _mm_loadu_pd(acc + 2) : _mm_load_sd(acc + 2), 1);
    for (int64_t k = start[i]; k < start[i + 1]; ++k) {
      const __m256d weight = _mm256_set1_pd(length[k] * ly);
      const S* v = values + static_cast<size_t>(kByCell ? k : index[k]) * C;
      sum = _mm256_add_pd(sum, _mm256_mul_pd(weight, LoadPixel(v, mask)));
    }
    _mm_storeu_pd(acc, _mm256_castpd256_pd128(sum));
    if constexpr (C == 4)
      _mm_storeu_pd(acc + 2, _mm256_extractf128_pd(sum, 1));
    else
      _mm_store_sd(acc + 2, _mm256_extractf128_pd(sum, 1));
  }
}

QUILLMERE_AVX2 inline __m256d LoadSamples(const uint8_t* p) {
  int32_t bits;
  std::memcpy(&bits, p, sizeof bits);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bits)));
}

QUILLMERE_AVX2 inline __m256d LoadSamples(const uint16_t* p) {
  return _mm256_cvtepi32_pd(
      _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

QUILLMERE_AVX2 inline __m256d LoadSamples(const double* p) {
  return _mm256_loadu_pd(p);
}

// The vertical interpolation of Combine, four samples at a time; returns how many it did
// (a multiple of four). The clamp keeps std::clamp's result, a negative zero included.
template <typename S>
QUILLMERE_AVX2 size_t CombineAvx2(const S* const* rows, const double* w, bool bicubic, double max,
                                  double* out, size_t n) {
  size_t j = 0;
  if (bicubic) {
    const __m256d w0 = _mm256_set1_pd(w[0]), w1 = _mm256_set1_pd(w[1]);
    const __m256d w2 = _mm256_set1_pd(w[2]), w3 = _mm256_set1_pd(w[3]);
    const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(max);
    for (; j + 4 <= n; j += 4) {
      __m256d v = _mm256_mul_pd(LoadSamples(rows[0] + j), w0);
      v = _mm256_add_pd(v, _mm256_mul_pd(LoadSamples(rows[1] + j), w1));
      v = _mm256_add_pd(v, _mm256_mul_pd(LoadSamples(rows[2] + j), w2));
      v = _mm256_add_pd(v, _mm256_mul_pd(LoadSamples(rows[3] + j), w3));
      _mm256_storeu_pd(out + j, _mm256_min_pd(top, _mm256_max_pd(zero, v)));
    }
  } else {
    const __m256d w0 = _mm256_set1_pd(w[0]), w1 = _mm256_set1_pd(w[1]);
    for (; j + 4 <= n; j += 4)
      _mm256_storeu_pd(out + j, _mm256_add_pd(_mm256_mul_pd(w0, LoadSamples(rows[1] + j)),
                                              _mm256_mul_pd(w1, LoadSamples(rows[2] + j))));
  }
  return j;
}
#undef QUILLMERE_AVX2
#endif

struct AreaJob {
  const TIEBitmap& source;
  TIEBitmap& target;
  const TIEBitmap* alpha;  // only when the alpha rule applies
  int32_t width, height, targetWidth, targetHeight;
  double dy;
  double scale;  // 1 / (dx x dy)
  bool enlargeX, enlargeY, bicubic;
  const ColumnCells& cells;
  RowProgress& progress;
};

// One band of output rows with its own row window and accumulator row.
template <typename T, int C>
class AreaBand {
 public:
  explicit AreaBand(const AreaJob& job)
      : fJob(job),
        fVector(IEResampleVectorUnit()),
        fRows(job.source, static_cast<size_t>(job.width) * C),
        fAccumulator(static_cast<size_t>(job.targetWidth) * C, 0.0) {
    if (job.enlargeX)
      for (auto& row : fCellRows) row.resize(static_cast<size_t>(job.cells.Count()) * C);
    if (job.enlargeY)
      fValues.resize(static_cast<size_t>(job.enlargeX ? job.cells.Count() : job.width) * C);
    if (job.alpha) fAlphaRows.emplace(*job.alpha, static_cast<size_t>(job.width));
  }

  void Run(int32_t firstRow, int32_t endRow) {
    GridWalk walk(fJob.dy, fJob.height - 1);
    int32_t row = 0;
    while (row < firstRow)
      if (walk.Next().endsPixel) ++row;
    while (row < endRow) {
      const Cell cell = walk.Next();
      if (cell.length != 0.0) AddRowCell(cell);
      if (cell.endsPixel) {
        WriteRow(row++);
        fJob.progress.RowDone();
      }
    }
  }

 private:
  void AddRowCell(const Cell& cell) {
    const int64_t sy = cell.index;
    if (!fJob.enlargeY) {
      if (fJob.enlargeX)
        Accumulate<true>(CellRow(sy), cell.length);
      else
        Accumulate<false>(fRows.Row(sy), cell.length);
      return;
    }
    const int64_t last = fJob.height - 1;
    const int64_t ys[4] = {std::max<int64_t>(sy - 1, 0), sy, std::min(sy + 1, last),
                           std::min(sy + 2, last)};
    const auto w = InterpolationWeights(cell.fraction, fJob.bicubic);
    if (fJob.enlargeX) {
      const double* rows[4] = {};
      for (int j = 0; j < 4; ++j)
        if (fJob.bicubic || j == 1 || j == 2) rows[j] = CellRow(ys[j]);
      Combine(rows, w, fValues.data(), fJob.cells.Count());
      if (fAlphaRows) ApplyAlphaRule(ys[1], ys[2], w);
      Accumulate<true>(fValues.data(), cell.length);
    } else {
      const T* rows[4] = {};
      for (int j = 0; j < 4; ++j)
        if (fJob.bicubic || j == 1 || j == 2) rows[j] = fRows.Row(ys[j]);
      Combine(rows, w, fValues.data(), fJob.width);
      Accumulate<false>(fValues.data(), cell.length);
    }
  }

  // Interpolates the four rows (bicubic) or rows 1 and 2 (bilinear) of the window at the
  // vertical fraction whose weights are w.
  template <typename S>
  void Combine(const S* const* rows, const std::array<double, 4>& w, double* out,
               int64_t pixels) const {
    const size_t n = static_cast<size_t>(pixels) * C;
    size_t j = 0;
#if defined(__x86_64__)
    if (fVector)
      j = CombineAvx2(rows, w.data(), fJob.bicubic, std::numeric_limits<T>::max(), out, n);
#endif
    if (fJob.bicubic) {
      constexpr double kMax = std::numeric_limits<T>::max();
      for (; j < n; ++j) {
        const double v =
            static_cast<double>(rows[0][j]) * w[0] + static_cast<double>(rows[1][j]) * w[1] +
            static_cast<double>(rows[2][j]) * w[2] + static_cast<double>(rows[3][j]) * w[3];
        out[j] = std::clamp(v, 0.0, kMax);
      }
    } else {
      for (; j < n; ++j)
        out[j] = w[0] * static_cast<double>(rows[1][j]) + w[1] * static_cast<double>(rows[2][j]);
    }
  }

  // The source row interpolated along x at every cell; in two dimensions the cubic
  // results are rounded before the vertical step.
  const double* CellRow(int64_t y) {
    const size_t slot = static_cast<size_t>(y & 3);
    std::vector<double>& out = fCellRows[slot];
    if (fCellKeys[slot] == y) return out.data();
    fCellKeys[slot] = y;
    const T* src = fRows.Row(y);
    const ColumnCells& cells = fJob.cells;
    const int32_t last = fJob.width - 1;
    const int64_t count = cells.Count();
    if (fJob.bicubic) {
      constexpr double kMax = std::numeric_limits<T>::max();
      const bool round = fJob.enlargeY;
      for (int64_t k = 0; k < count; ++k) {
        const int32_t x = cells.index[k];
        const T* p0 = src + static_cast<size_t>(std::max(x - 1, 0)) * C;
        const T* p1 = src + static_cast<size_t>(x) * C;
        const T* p2 = src + static_cast<size_t>(std::min(x + 1, last)) * C;
        const T* p3 = src + static_cast<size_t>(std::min(x + 2, last)) * C;
        const auto& w = cells.weights[k];
        double* o = out.data() + static_cast<size_t>(k) * C;
        for (int c = 0; c < C; ++c) {
          const double v =
              std::clamp(static_cast<double>(p0[c]) * w[0] + static_cast<double>(p1[c]) * w[1] +
                             static_cast<double>(p2[c]) * w[2] + static_cast<double>(p3[c]) * w[3],
                         0.0, kMax);
          o[c] = round ? RoundHalfEven(v) : v;
        }
      }
    } else {
      for (int64_t k = 0; k < count; ++k) {
        const int32_t x = cells.index[k];
        const T* a = src + static_cast<size_t>(x) * C;
        const T* b = src + static_cast<size_t>(std::min(x + 1, last)) * C;
        const auto& w = cells.weights[k];
        double* o = out.data() + static_cast<size_t>(k) * C;
        for (int c = 0; c < C; ++c)
          o[c] = w[0] * static_cast<double>(a[c]) + w[1] * static_cast<double>(b[c]);
      }
    }
    return out.data();
  }

  // Where the four alphas of a bilinear footprint differ, the colour of the last of
  // them (in the order 00, 01, 10, 11) that is more opaque than another one is used for
  // all four, so that transparent pixels do not bleed into their neighbours.
  void ApplyAlphaRule(int64_t y0, int64_t y1, const std::array<double, 4>& wy) {
    const uint8_t* alpha0 = fAlphaRows->Row(y0);
    const uint8_t* alpha1 = fAlphaRows->Row(y1);
    const T* colour0 = fRows.Row(y0);
    const T* colour1 = fRows.Row(y1);
    const ColumnCells& cells = fJob.cells;
    const int32_t last = fJob.width - 1;
    for (int64_t k = 0; k < cells.Count(); ++k) {
      const int32_t x0 = cells.index[k];
      const int32_t x1 = std::min(x0 + 1, last);
      const uint8_t a00 = alpha0[x0], a01 = alpha0[x1], a10 = alpha1[x0], a11 = alpha1[x1];
      if (a00 == a01 && a00 == a10 && a00 == a11) continue;
      const uint8_t lowest = std::min({a00, a01, a10, a11});
      const T* colour = a11 > lowest   ? colour1 + static_cast<size_t>(x1) * C
                        : a10 > lowest ? colour1 + static_cast<size_t>(x0) * C
                        : a01 > lowest ? colour0 + static_cast<size_t>(x1) * C
                                       : colour0 + static_cast<size_t>(x0) * C;
      const auto& wx = cells.weights[k];
      double* o = fValues.data() + static_cast<size_t>(k) * C;
      for (int c = 0; c < C; ++c) {
        const double v = static_cast<double>(colour[c]);
        const double across = wx[0] * v + wx[1] * v;
        o[c] = wy[0] * across + wy[1] * across;
      }
    }
  }

  // Adds (lx x ly) x v of every cell to its output column; values are indexed by cell
  // or by source column.
  template <bool kByCell, typename S>
  void Accumulate(const S* values, double ly) {
    const ColumnCells& cells = fJob.cells;
    const int64_t* start = cells.start.data();
    const int32_t* index = cells.index.data();
    const double* length = cells.length.data();
    int32_t i = 0;
#if defined(__x86_64__)
    if constexpr (C == 3 || C == 4) {
      if (fVector) {
        // Three integer samples are read as four, which must not pass the row's end.
        i = kByCell || C == 4 ? fJob.targetWidth : cells.lastPixelColumn;
        AccumulateAvx2<C, kByCell>(values, ly, start, index, length, i, fAccumulator.data());
      }
    }
#endif
#if defined(__SSE2__)
    if constexpr (!kByCell && std::is_same_v<S, uint8_t> && (C == 3 || C == 4))
      if (!fVector) i = AccumulateBytes(values, ly);
#endif
    double* acc = fAccumulator.data() + static_cast<size_t>(i) * C;
    for (; i < fJob.targetWidth; ++i, acc += C) {
      double sum[C];
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) sum[c] = acc[c];
      for (int64_t k = start[i]; k < start[i + 1]; ++k) {
        const double weight = length[k] * ly;
        const S* v = values + static_cast<size_t>(kByCell ? k : index[k]) * C;
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) sum[c] += weight * static_cast<double>(v[c]);
      }
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) acc[c] = sum[c];
    }
  }

#if defined(__SSE2__)
  // The same for pixels of three or four bytes, each read as four bytes into the lanes
  // (c0, c1) and (c2, c3); with three channels c3 is the next pixel's first byte and its
  // lane is never stored. Returns the first column left to the plain loop.
  int32_t AccumulateBytes(const uint8_t* values, double ly) {
    const ColumnCells& cells = fJob.cells;
    const int64_t* start = cells.start.data();
    const int32_t* index = cells.index.data();
    const double* length = cells.length.data();
    const int32_t end = C == 4 ? fJob.targetWidth : cells.lastPixelColumn;
    const __m128i zero = _mm_setzero_si128();
    double* acc = fAccumulator.data();
    for (int32_t i = 0; i < end; ++i, acc += C) {
      __m128d low = _mm_loadu_pd(acc);
      __m128d high = C == 4 ? _mm_loadu_pd(acc + 2) : _mm_load_sd(acc + 2);
      for (int64_t k = start[i]; k < start[i + 1]; ++k) {
        const __m128d weight = _mm_set1_pd(length[k] * ly);
        int32_t bits;
        std::memcpy(&bits, values + static_cast<size_t>(index[k]) * C, sizeof bits);
        const __m128i v =
            _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero), zero);
        low = _mm_add_pd(low, _mm_mul_pd(weight, _mm_cvtepi32_pd(v)));
        high = _mm_add_pd(high, _mm_mul_pd(weight, _mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0xEE))));
      }
      _mm_storeu_pd(acc, low);
      if constexpr (C == 4)
        _mm_storeu_pd(acc + 2, high);
      else
        _mm_store_sd(acc + 2, high);
    }
    return end;
  }
#endif

  // Scales, rounds and clamps the accumulators into the target row and clears them.
  void WriteRow(int32_t row) {
    T* out = reinterpret_cast<T*>(fJob.target.ScanLine(row));
    double* acc = fAccumulator.data();
    const size_t n = fAccumulator.size();
    const double scale = fJob.scale;
    size_t j = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 1) {
      // Four samples at a time; the saturating packs are the clamp to 0 .. 255.
      const __m128d scales = _mm_set1_pd(scale);
      const __m128d shift = _mm_set1_pd(kRoundHalfEvenShift);
      const auto round4 = [&](size_t k) {
        __m128d low = _mm_mul_pd(_mm_loadu_pd(acc + k), scales);
        __m128d high = _mm_mul_pd(_mm_loadu_pd(acc + k + 2), scales);
        low = _mm_sub_pd(_mm_add_pd(low, shift), shift);
        high = _mm_sub_pd(_mm_add_pd(high, shift), shift);
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
      };
      for (; j + 16 <= n; j += 16) {
        const __m128i first = _mm_packs_epi32(round4(j), round4(j + 4));
        const __m128i second = _mm_packs_epi32(round4(j + 8), round4(j + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(first, second));
      }
      std::fill(acc, acc + j, 0.0);
    }
#endif
    for (; j < n; ++j) {
      out[j] = ToSample<T>(acc[j] * scale);
      acc[j] = 0.0;
    }
  }

  const AreaJob& fJob;
  bool fVector;
  RowReader<T> fRows;
  std::optional<RowReader<uint8_t>> fAlphaRows;
  std::vector<double> fAccumulator;
  std::array<std::vector<double>, 4> fCellRows;
  std::array<int64_t, 4> fCellKeys{-1, -1, -1, -1};
  std::vector<double> fValues;
};

template <typename T>
void ResampleArea(const TIEBitmap& source, TIEBitmap& target, const TIEBitmap* sourceAlpha,
                  bool bicubic, const TIEProgressEvent& onProgress, void* sender) {
  const int32_t width = source.Width(), height = source.Height();
  const int32_t targetWidth = target.Width(), targetHeight = target.Height();
  const int32_t channels = source.ChannelCount();
  const double dx = static_cast<double>(width) / static_cast<double>(targetWidth);
  const double dy = static_cast<double>(height) / static_cast<double>(targetHeight);
  const bool enlargeX = dx < 1.0, enlargeY = dy < 1.0;

  // The alpha rule belongs to bilinear three-channel footprints enlarged both ways.
  const bool alphaRule = sourceAlpha && channels == 3 && !bicubic && enlargeX && enlargeY &&
                         sourceAlpha->PixelFormat() == ie8g && sourceAlpha->Width() == width &&
                         sourceAlpha->Height() == height;
  const TIEBitmap* alpha = alphaRule ? sourceAlpha : nullptr;

  const ColumnCells cells(width, targetWidth, dx, enlargeX, bicubic);
  RowProgress progress(onProgress, sender, targetHeight);
  const AreaJob job{source, target,          alpha,    width,    height,  targetWidth, targetHeight,
                    dy,     1.0 / (dx * dy), enlargeX, enlargeY, bicubic, cells,       progress};

  RunRowBands(source, target, alpha, [&](int32_t first, int32_t end) {
    switch (channels) {
      case 1:
        AreaBand<T, 1>(job).Run(first, end);
        break;
      case 3:
        AreaBand<T, 3>(job).Run(first, end);
        break;
      case 4:
        AreaBand<T, 4>(job).Run(first, end);
        break;
    }
  });
}

bool SameShapeAllowed(const TIEBitmap& source, const TIEBitmap& target,
                      std::initializer_list<TIEPixelFormat> formats) {
  if (source.IsEmpty() || target.IsEmpty() || source.PixelFormat() != target.PixelFormat())
    return false;
  return std::find(formats.begin(), formats.end(), source.PixelFormat()) != formats.end();
}

}  // namespace

void RunRowBands(const TIEBitmap& source, const TIEBitmap& target, const TIEBitmap* alpha,
                 const std::function<void(int32_t, int32_t)>& band) {
  const int32_t rows = target.Height();
  int32_t bands = 1;
  if (source.Location() == ieMemory && target.Location() == ieMemory &&
      (!alpha || alpha->Location() == ieMemory)) {
    const bool larger = int64_t{target.Width()} * rows > int64_t{source.Width()} * source.Height();
    bands = std::clamp(larger ? IEGetRequiredThreads(target.Width(), rows)
                              : IEGetRequiredThreads(source.Width(), source.Height()),
                       1, std::max(rows, 1));
  }
  const auto bandStart = [&](int32_t b) { return static_cast<int32_t>(int64_t{rows} * b / bands); };
  std::vector<std::exception_ptr> errors(static_cast<size_t>(bands));
  const auto run = [&](int32_t b) {
    try {
      band(bandStart(b), bandStart(b + 1));
    } catch (...) {
      errors[static_cast<size_t>(b)] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (int32_t b = 1; b < bands; ++b) {
    try {
      threads.emplace_back(run, b);
    } catch (const std::system_error&) {
      run(b);  // no thread to be had: the band runs here
    }
  }
  run(0);
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
}

void _IEQResampleBytes(const TIEBitmap& Source, TIEBitmap& Target, const TIEBitmap* SourceAlpha,
                       bool Bicubic, const TIEProgressEvent& OnProgress, void* Sender) {
  if (!SameShapeAllowed(Source, Target, {ie8g, ie24RGB, ie32RGB})) return;
  ResampleArea<uint8_t>(Source, Target, SourceAlpha, Bicubic, OnProgress, Sender);
}

void _IEQResampleWords(const TIEBitmap& Source, TIEBitmap& Target, bool Bicubic,
                       const TIEProgressEvent& OnProgress, void* Sender) {
  if (!SameShapeAllowed(Source, Target, {ie16g, ie48RGB})) return;
  ResampleArea<uint16_t>(Source, Target, nullptr, Bicubic, OnProgress, Sender);
}

}  // namespace quillmere
