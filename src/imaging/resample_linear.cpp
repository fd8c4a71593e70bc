// Linear resampler: a horizontal pass that interpolates between two neighbours when
// enlarging and averages a run of pixels otherwise, then the same vertically.
//
// The horizontal rows are made as the vertical pass needs them, so only two of them
// are held at a time instead of a W' x H buffer. The progress still counts the H
// horizontal and H' vertical steps one by one, as the two-pass order would, and large
// images are split into bands of output rows on their own threads.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "imaging/resample_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillmere {

namespace {

// Lanes that the compiler maps onto the machine's vector registers.
using I32x4 = int32_t __attribute__((vector_size(16)));
using F64x4 = double __attribute__((vector_size(32)));

inline I32x4 LoadI32x4(const int32_t* p) {
  I32x4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void StoreI32x4(int32_t* p, I32x4 v) {
  std::memcpy(p, &v, sizeof v);
}

// Four bytes as four lanes.
inline I32x4 WidenBytes(const uint8_t* p) {
#if defined(__SSE2__)
  int32_t bits;
  std::memcpy(&bits, p, sizeof bits);
  const __m128i zero = _mm_setzero_si128();
  return (I32x4)_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero), zero);
#else
  return I32x4{p[0], p[1], p[2], p[3]};
#endif
}

// Stores values already clamped to the sample range.
template <typename T>
void StoreSamples(const int32_t* values, T* out, size_t n) {
  size_t j = 0;
#if defined(__SSE2__)
  if constexpr (sizeof(T) == 1) {
    const auto load = [&](size_t k) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k));
    };
    for (; j + 16 <= n; j += 16) {
      const __m128i low = _mm_packs_epi32(load(j), load(j + 4));
      const __m128i high = _mm_packs_epi32(load(j + 8), load(j + 12));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(low, high));
    }
  }
#endif
  for (; j < n; ++j) out[j] = static_cast<T>(values[j]);
}

// Truncating division by a count d as a multiplication: s x Reciprocal(d) truncates to
// s / d exactly for |s| + d < 2^49. r exceeds 1 / d by four units in the last place,
// enough to keep exact multiples from rounding below their quotient and far too little
// to reach the next one.
double Reciprocal(int64_t d) {
  double r = 1.0 / static_cast<double>(d);
  for (int i = 0; i < 4; ++i) r = std::nextafter(r, 2.0);
  return r;
}

inline int64_t DivideTruncating(int64_t sum, double reciprocal) {
  return static_cast<int64_t>(static_cast<double>(sum) * reciprocal);
}

// Where each output column comes from.
struct ColumnTable {
  bool interpolate = false;   // cx > 1
  std::vector<int32_t> from;  // left(i)
  std::vector<int32_t> to;    // the next pixel, or the last pixel of the average
  std::vector<double> fraction;
  std::vector<double> reciprocal;  // of the run length
  int64_t longestRun = 0;

  ColumnTable(int32_t width, int32_t targetWidth, double cx) : interpolate(cx > 1.0) {
    const int64_t last = width - 1;
    for (int64_t i = 0; i < targetWidth; ++i) {
      const double f = static_cast<double>(i) / cx;
      const int64_t left = std::min(static_cast<int64_t>(std::nearbyint(f)), last);
      from.push_back(static_cast<int32_t>(left));
      if (interpolate) {
        fraction.push_back(f - static_cast<double>(left));
        to.push_back(static_cast<int32_t>(std::min(left + 1, last)));
      } else {
        const int64_t end = std::min<int64_t>(i + 1, targetWidth - 1);
        const int64_t right = std::clamp(
            static_cast<int64_t>(std::nearbyint(static_cast<double>(end) / cx + 0.0000000001)),
            left, last);
        to.push_back(static_cast<int32_t>(right));
        reciprocal.push_back(Reciprocal(right - left + 1));
        longestRun = std::max(longestRun, right - left + 1);
      }
    }
  }
};

// Steps of trunc(100 / (H + H' + 0.5) x s) for s = 0 .. H + H' - 1. Output row r
// completes one vertical step and the horizontal steps H x r div H' .. H x (r + 1)
// div H' - 1, so the values arrive in the order of the two passes whichever band ends
// a row first.
class StepProgress {
 public:
  StepProgress(const TIEProgressEvent& event, void* sender, int32_t height, int32_t targetHeight)
      : fReporter(event, sender),
        fPerStep(100.0 / (static_cast<double>(height) + static_cast<double>(targetHeight) + 0.5)),
        fHeight(height),
        fTargetHeight(targetHeight) {}

  void RowDone(int32_t row) {
    const int64_t steps = 1 + HorizontalSteps(row + 1) - HorizontalSteps(row);
    std::lock_guard lock(fMutex);
    for (int64_t i = 0; i < steps; ++i, ++fStep)
      fReporter.Report(static_cast<int32_t>(fPerStep * static_cast<double>(fStep)));
  }

 private:
  int64_t HorizontalSteps(int64_t rows) const { return fHeight * rows / fTargetHeight; }

  std::mutex fMutex;
  TIEProgressReporter fReporter;
  double fPerStep;
  int64_t fHeight, fTargetHeight;
  int64_t fStep = 0;
};

#if defined(__x86_64__)
// AVX2 forms of the loops below, chosen at run time (IEResampleVectorUnit). They do the
// same integer sums and the same double operations in the same order per sample, so they
// give the plain loops' values exactly; each returns how far it got, and the plain loop
// finishes the columns whose reads would pass the end of the row.
#define QUILLMERE_AVX2 __attribute__((target("avx2")))

// Tables for summing runs of pixels with SAD. rgb[m] holds two byte shuffles of a 32-byte
// window of three-channel pixels, one per SAD: the first gathers each 16-byte half's
// first and second channel into its two 8-byte groups, the second its third channel into
// the upper group, dropping every byte past the first m pixels (m <= 10). gray[m] keeps
// the first m bytes of a window (m <= 32).
struct RunMasks {
  alignas(32) uint8_t rgb[11][2][32] = {};
  alignas(32) uint8_t gray[33][32] = {};
  RunMasks() {
    for (int m = 0; m <= 10; ++m)
      for (int half = 0; half < 2; ++half) {
        uint8_t* a = rgb[m][0] + 16 * half;
        uint8_t* b = rgb[m][1] + 16 * half;
        std::memset(a, 0x80, 16);
        std::memset(b, 0x80, 16);
        int fill[3] = {0, 8, 8};
        for (int j = 0; j < 16; ++j) {
          const int k = 16 * half + j;  // byte in the window
          if (k >= 3 * m) continue;
          const int c = k % 3;
          if (c < 2)
            a[fill[c]++] = static_cast<uint8_t>(j);
          else
            b[fill[2]++] = static_cast<uint8_t>(j);
        }
      }
    for (int m = 0; m <= 32; ++m)
      for (int j = 0; j < m; ++j) gray[m][j] = 0xFF;
  }
};

const RunMasks& Masks() {
  static const RunMasks masks;
  return masks;
}

QUILLMERE_AVX2 inline __m256i LoadMask(const uint8_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// Run averages of three-channel pixels, up to ten pixels per 32-byte window, each window
// two shuffles and two SADs. The sums stay below 2^31 (the caller checks the longest run).
QUILLMERE_AVX2 int32_t AverageRunsRgbAvx2(const uint8_t* src, size_t rowBytes, const int32_t* from,
                                          const int32_t* to, const double* reciprocal,
                                          int32_t columns, int32_t* out) {
  const RunMasks& masks = Masks();
  const __m256i zero = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i < columns; ++i) {
    const size_t first = static_cast<size_t>(from[i]) * 3;
    size_t left = static_cast<size_t>(to[i] - from[i]) + 1;
    const uint8_t* p = src + first;
    // 64-bit lanes: per 16-byte half, the sums of the first and second channel (x) and
    // of the third (y, upper lane).
    __m256i x, y;
    if (left <= 10) {
      if (first + 32 > rowBytes) break;
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      x = _mm256_sad_epu8(_mm256_shuffle_epi8(v, LoadMask(masks.rgb[left][0])), zero);
      y = _mm256_sad_epu8(_mm256_shuffle_epi8(v, LoadMask(masks.rgb[left][1])), zero);
    } else {
      if (first + 30 * ((left - 1) / 10) + 32 > rowBytes) break;
      x = y = zero;
      for (;; p += 30, left -= 10) {
        const size_t m = std::min<size_t>(left, 10);
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        x = _mm256_add_epi64(
            x, _mm256_sad_epu8(_mm256_shuffle_epi8(v, LoadMask(masks.rgb[m][0])), zero));
        y = _mm256_add_epi64(
            y, _mm256_sad_epu8(_mm256_shuffle_epi8(v, LoadMask(masks.rgb[m][1])), zero));
        if (left <= 10) break;
      }
    }
    // Lanes (c0, c1 | c2 << 32) per half, added to 32-bit (c0, 0, c1, c2), reordered.
    const __m256i t = _mm256_or_si256(x, _mm256_slli_epi64(y, 32));
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
    const __m128i sums = _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 3, 2, 0));
    const __m256d q = _mm256_mul_pd(_mm256_cvtepi32_pd(sums), _mm256_set1_pd(reciprocal[i]));
    // The fourth lane spills into the next column, which is written after it.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(i) * 3),
                     _mm256_cvttpd_epi32(q));
  }
  return i;
}

// The same for one channel, 32 pixels per window.
QUILLMERE_AVX2 int32_t AverageRunsGrayAvx2(const uint8_t* src, size_t rowBytes, const int32_t* from,
                                           const int32_t* to, const double* reciprocal,
                                           int32_t columns, int32_t* out) {
  const RunMasks& masks = Masks();
  const __m256i zero = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i < columns; ++i) {
    const size_t first = static_cast<size_t>(from[i]);
    size_t left = static_cast<size_t>(to[i] - from[i]) + 1;
    if (first + 32 * ((left - 1) / 32) + 32 > rowBytes) break;
    __m256i s = zero;
    for (const uint8_t* p = src + first;; p += 32, left -= 32) {
      const size_t m = std::min<size_t>(left, 32);
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      s = _mm256_add_epi64(s, _mm256_sad_epu8(_mm256_and_si256(v, LoadMask(masks.gray[m])), zero));
      if (left <= 32) break;
    }
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    const int64_t sum = _mm_cvtsi128_si64(_mm_add_epi64(h, _mm_unpackhi_epi64(h, h)));
    out[i] = static_cast<int32_t>(DivideTruncating(sum, reciprocal[i]));
  }
  return i;
}

QUILLMERE_AVX2 inline __m128i WidenPixel(const uint8_t* p) {
  int32_t bits;
  std::memcpy(&bits, p, sizeof bits);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bits));
}

// round(fraction x (b - a) + a) for the three channels of each column, as four lanes
// whose fourth spills into the next column.
QUILLMERE_AVX2 int32_t InterpolateRgbAvx2(const uint8_t* src, size_t rowBytes, const int32_t* from,
                                          const int32_t* to, const double* fraction,
                                          int32_t columns, int32_t* out) {
  const __m256d shift = _mm256_set1_pd(kRoundHalfEvenShift);
  int32_t i = 0;
  for (; i < columns; ++i) {
    const size_t b = static_cast<size_t>(to[i]) * 3;
    if (b + 4 > rowBytes) break;
    const __m128i va = WidenPixel(src + static_cast<size_t>(from[i]) * 3);
    const __m128i vb = WidenPixel(src + b);
    __m256d v = _mm256_add_pd(
        _mm256_mul_pd(_mm256_set1_pd(fraction[i]), _mm256_cvtepi32_pd(_mm_sub_epi32(vb, va))),
        _mm256_cvtepi32_pd(va));
    v = _mm256_sub_pd(_mm256_add_pd(v, shift), shift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(i) * 3),
                     _mm256_cvttpd_epi32(v));
  }
  return i;
}

// sums[j] += row[j] over n samples (a multiple of 4).
QUILLMERE_AVX2 void AddRowAvx2(int32_t* sums, const int32_t* row, size_t n) {
  size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256i* s = reinterpret_cast<const __m256i*>(sums + j);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(sums + j),
        _mm256_add_epi32(_mm256_loadu_si256(s),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + j))));
  }
  for (; j < n; j += 4) {
    const __m128i* s = reinterpret_cast<const __m128i*>(sums + j);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + j),
                     _mm_add_epi32(_mm_loadu_si128(s),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j))));
  }
}

QUILLMERE_AVX2 inline __m128i ClampLanes(__m128i v, int32_t max) {
  return _mm_min_epi32(_mm_max_epi32(v, _mm_setzero_si128()), _mm_set1_epi32(max));
}

// values[j] = clamp(trunc(values[j] x reciprocal)), n a multiple of 4.
QUILLMERE_AVX2 void DivideRowAvx2(int32_t* values, size_t n, double reciprocal, int32_t max) {
  const __m256d r = _mm256_set1_pd(reciprocal);
  for (size_t j = 0; j < n; j += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + j));
    const __m256d q = _mm256_mul_pd(_mm256_cvtepi32_pd(s), r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + j),
                     ClampLanes(_mm256_cvttpd_epi32(q), max));
  }
}

// out[j] = clamp(round((b - a) x fraction + a)), n a multiple of 4.
QUILLMERE_AVX2 void InterpolateRowsAvx2(const int32_t* a, const int32_t* b, double fraction,
                                        size_t n, int32_t max, int32_t* out) {
  const __m256d f = _mm256_set1_pd(fraction);
  const __m256d shift = _mm256_set1_pd(kRoundHalfEvenShift);
  for (size_t j = 0; j < n; j += 4) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j));
    __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(vb, va)), f),
                              _mm256_cvtepi32_pd(va));
    v = _mm256_sub_pd(_mm256_add_pd(v, shift), shift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), ClampLanes(_mm256_cvttpd_epi32(v), max));
  }
}
#undef QUILLMERE_AVX2
#endif

template <typename T>
struct LinearJob {
  const TIEBitmap& source;
  TIEBitmap& target;
  int32_t width, height, targetWidth, targetHeight;
  double cy;
  const ColumnTable& columns;
  StepProgress& progress;
};

// One band of output rows with the two horizontal rows it reads from. Rows of samples
// are padded to whole vectors of four, plus one lane that a three-channel store may
// spill into.
template <typename T, int C>
class LinearBand {
  static constexpr int64_t kMax = std::numeric_limits<T>::max();

 public:
  explicit LinearBand(const LinearJob<T>& job)
      : fJob(job),
        fSamples(static_cast<size_t>(job.targetWidth) * C),
        fStride((fSamples + 4) / 4 * 4),
        fPrefixRows(C == 3 && sizeof(T) == 1 && !job.columns.interpolate &&
                    job.columns.longestRun * kMax < std::numeric_limits<int32_t>::max()),
        fVector(sizeof(T) == 1 && IEResampleVectorUnit()) {
    for (auto& row : fRows) row.assign(fStride, 0);
    fValues.assign(fStride, 0);
    if (fPrefixRows && !fVector) fPrefix.assign((static_cast<size_t>(job.width) + 1) * 4, 0);
  }

  void Run(int32_t firstRow, int32_t endRow) {
    const int64_t last = fJob.height - 1;
    const double cy = fJob.cy;
    for (int32_t r = firstRow; r < endRow; ++r) {
      if (cy > 1.0) {
        const double f = static_cast<double>(r) / cy;
        const int64_t t = std::min(static_cast<int64_t>(f), last);
        Interpolate(Row(t), Row(std::min(t + 1, last)), f - static_cast<double>(t));
      } else {
        const int64_t end = std::min<int64_t>(r + 1, fJob.targetHeight - 1);
        const int64_t first = std::clamp(
            static_cast<int64_t>(std::nearbyint(static_cast<double>(r) / cy)), int64_t{0}, last);
        const int64_t lastRow = std::clamp(
            static_cast<int64_t>(std::nearbyint(static_cast<double>(end) / cy)), first, last);
        // Extrapolated horizontal values stay within twice the sample range.
        if ((lastRow - first + 1) * 2 * kMax < std::numeric_limits<int32_t>::max())
          Average(first, lastRow);
        else
          AverageWide(first, lastRow);
      }
      StoreSamples(fValues.data(), reinterpret_cast<T*>(fJob.target.ScanLine(r)), fSamples);
      fJob.progress.RowDone(r);
    }
  }

 private:
  static I32x4 Clamp(I32x4 v) {
    v = v < 0 ? 0 : v;
    return v > static_cast<int32_t>(kMax) ? static_cast<int32_t>(kMax) : v;
  }

  // round((b - a) x fraction + a) between two horizontal rows, clamped.
  void Interpolate(const int32_t* a, const int32_t* b, double fraction) {
#if defined(__x86_64__)
    if (fVector) {
      InterpolateRowsAvx2(a, b, fraction, fStride, static_cast<int32_t>(kMax), fValues.data());
      return;
    }
#endif
    for (size_t j = 0; j < fStride; j += 4) {
      const I32x4 va = LoadI32x4(a + j);
      F64x4 v = __builtin_convertvector(LoadI32x4(b + j) - va, F64x4) * fraction +
                __builtin_convertvector(va, F64x4);
      v = (v + kRoundHalfEvenShift) - kRoundHalfEvenShift;
      StoreI32x4(fValues.data() + j, Clamp(__builtin_convertvector(v, I32x4)));
    }
  }

  // The integer average of horizontal rows first .. last, clamped.
  void Average(int64_t first, int64_t last) {
    int32_t* sums = fValues.data();
    std::memcpy(sums, Row(first), fStride * sizeof(int32_t));
#if defined(__x86_64__)
    if (fVector) {
      for (int64_t y = first + 1; y <= last; ++y) AddRowAvx2(sums, Row(y), fStride);
      DivideRowAvx2(sums, fStride, Reciprocal(last - first + 1), static_cast<int32_t>(kMax));
      return;
    }
#endif
    for (int64_t y = first + 1; y <= last; ++y) {
      const int32_t* row = Row(y);
      for (size_t j = 0; j < fStride; j += 4)
        StoreI32x4(sums + j, LoadI32x4(sums + j) + LoadI32x4(row + j));
    }
    const double reciprocal = Reciprocal(last - first + 1);
    for (size_t j = 0; j < fStride; j += 4) {
      const F64x4 q = __builtin_convertvector(LoadI32x4(sums + j), F64x4) * reciprocal;
      StoreI32x4(sums + j, Clamp(__builtin_convertvector(q, I32x4)));
    }
  }

  // The same for runs of rows whose sums need 64 bits.
  void AverageWide(int64_t first, int64_t last) {
    fWideSums.assign(fSamples, 0);
    for (int64_t y = first; y <= last; ++y) {
      const int32_t* row = Row(y);
      for (size_t j = 0; j < fSamples; ++j) fWideSums[j] += row[j];
    }
    const double reciprocal = Reciprocal(last - first + 1);
    for (size_t j = 0; j < fSamples; ++j)
      fValues[j] = static_cast<int32_t>(
          std::clamp<int64_t>(DivideTruncating(fWideSums[j], reciprocal), 0, kMax));
  }

  // Horizontal row y, made on first use; the two slots hold rows of either parity.
  const int32_t* Row(int64_t y) {
    const size_t slot = static_cast<size_t>(y & 1);
    int32_t* out = fRows[slot].data();
    if (fKeys[slot] == y) return out;
    fKeys[slot] = y;
    const T* src = reinterpret_cast<const T*>(fJob.source.ScanLine(static_cast<int32_t>(y)));
    const ColumnTable& columns = fJob.columns;
    // Columns before `done` were made by the vector unit.
    int32_t done = 0;
#if defined(__x86_64__)
    if (fVector) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(src);
      const size_t rowBytes = static_cast<size_t>(fJob.width) * C;
      if (columns.interpolate && C == 3)
        done = InterpolateRgbAvx2(bytes, rowBytes, columns.from.data(), columns.to.data(),
                                  columns.fraction.data(), fJob.targetWidth, out);
      else if (!columns.interpolate && C == 3 && fPrefixRows)
        done = AverageRunsRgbAvx2(bytes, rowBytes, columns.from.data(), columns.to.data(),
                                  columns.reciprocal.data(), fJob.targetWidth, out);
      else if (!columns.interpolate && C == 1)
        done = AverageRunsGrayAvx2(bytes, rowBytes, columns.from.data(), columns.to.data(),
                                   columns.reciprocal.data(), fJob.targetWidth, out);
      out += static_cast<size_t>(done) * C;
    }
#endif
    if (columns.interpolate) {
      for (int32_t i = done; i < fJob.targetWidth; ++i, out += C) {
        const T* a = src + static_cast<size_t>(columns.from[i]) * C;
        const T* b = src + static_cast<size_t>(columns.to[i]) * C;
        const double fraction = columns.fraction[i];
        for (int c = 0; c < C; ++c)
          out[c] = static_cast<int32_t>(RoundHalfEven(
              fraction * static_cast<double>(int32_t{b[c]} - int32_t{a[c]}) + double(a[c])));
      }
    } else if (fPrefixRows && !fVector) {
      AverageRunsByPrefix(reinterpret_cast<const uint8_t*>(src), out);
    } else {
      for (int32_t i = done; i < fJob.targetWidth; ++i, out += C) {
        int64_t sum[C] = {};
        for (const T *p = src + static_cast<size_t>(columns.from[i]) * C,
                     *end = src + (static_cast<size_t>(columns.to[i]) + 1) * C;
             p < end; p += C)
          for (int c = 0; c < C; ++c) sum[c] += p[c];
        for (int c = 0; c < C; ++c)
          out[c] = static_cast<int32_t>(DivideTruncating(sum[c], columns.reciprocal[i]));
      }
    }
    return fRows[slot].data();
  }

  // Three-channel averages from running sums of whole pixels: each pixel is read as
  // four bytes, whose fourth lane (the next pixel's blue) rides along unused; each run
  // is the difference of two sums. The fourth lane of a result spills into the next
  // column, which is written after it.
  void AverageRunsByPrefix(const uint8_t* src, int32_t* out) {
    const int32_t last = fJob.width - 1;
    int32_t* prefix = fPrefix.data();
    I32x4 running = {0, 0, 0, 0};
    for (int32_t x = 0; x < last; ++x) {
      running += WidenBytes(src + static_cast<size_t>(x) * 3);
      StoreI32x4(prefix + static_cast<size_t>(x + 1) * 4, running);
    }
    const uint8_t* end = src + static_cast<size_t>(last) * 3;
    running += I32x4{end[0], end[1], end[2], 0};
    StoreI32x4(prefix + static_cast<size_t>(last + 1) * 4, running);

    const int32_t* from = fJob.columns.from.data();
    const int32_t* to = fJob.columns.to.data();
    const double* reciprocal = fJob.columns.reciprocal.data();
    for (int32_t i = 0; i < fJob.targetWidth; ++i, out += 3) {
      const I32x4 sum = LoadI32x4(prefix + (static_cast<size_t>(to[i]) + 1) * 4) -
                        LoadI32x4(prefix + static_cast<size_t>(from[i]) * 4);
      const F64x4 q = __builtin_convertvector(sum, F64x4) * reciprocal[i];
      StoreI32x4(out, __builtin_convertvector(q, I32x4));
    }
  }

  const LinearJob<T>& fJob;
  size_t fSamples;
  size_t fStride;
  bool fPrefixRows;  // three 8-bit channels in runs short enough for 32-bit sums
  bool fVector;      // 8-bit samples on the vector unit
  std::vector<int32_t> fRows[2];
  int64_t fKeys[2] = {-1, -1};
  std::vector<int32_t> fPrefix;
  std::vector<int32_t> fValues;    // the output row before narrowing
  std::vector<int64_t> fWideSums;  // for runs of rows too long for 32-bit sums
};

template <typename T, int C>
void ResampleLinear(const TIEBitmap& source, TIEBitmap& target, const TIEProgressEvent& onProgress,
                    void* sender) {
  const int32_t width = source.Width(), height = source.Height();
  const int32_t targetWidth = target.Width(), targetHeight = target.Height();
  if (width == targetWidth && height == targetHeight) {
    const size_t bytes = static_cast<size_t>(width) * C * sizeof(T);
    for (int32_t y = 0; y < height; ++y) std::memcpy(target.ScanLine(y), source.ScanLine(y), bytes);
    return;
  }
  const double cx = static_cast<double>(targetWidth) / static_cast<double>(width);
  const double cy = static_cast<double>(targetHeight) / static_cast<double>(height);
  const ColumnTable columns(width, targetWidth, cx);
  StepProgress progress(onProgress, sender, height, targetHeight);
  const LinearJob<T> job{source,       target, width,   height,  targetWidth,
                         targetHeight, cy,     columns, progress};

  RunRowBands(source, target, nullptr,
              [&](int32_t first, int32_t end) { LinearBand<T, C>(job).Run(first, end); });
}

bool Fits(const TIEBitmap& source, const TIEBitmap& target, TIEPixelFormat format) {
  return !source.IsEmpty() && !target.IsEmpty() && source.PixelFormat() == format &&
         target.PixelFormat() == format;
}

}  // namespace

void _ResampleLinearEx(const TIEBitmap& Source, TIEBitmap& Target,
                       const TIEProgressEvent& OnProgress, void* Sender) {
  if (Fits(Source, Target, ie24RGB)) ResampleLinear<uint8_t, 3>(Source, Target, OnProgress, Sender);
}

void _ResampleLinear8g(const TIEBitmap& Source, TIEBitmap& Target,
                       const TIEProgressEvent& OnProgress, void* Sender) {
  if (Fits(Source, Target, ie8g)) ResampleLinear<uint8_t, 1>(Source, Target, OnProgress, Sender);
}

void _ResampleLinear16g(const TIEBitmap& Source, TIEBitmap& Target,
                        const TIEProgressEvent& OnProgress, void* Sender) {
  if (Fits(Source, Target, ie16g)) ResampleLinear<uint16_t, 1>(Source, Target, OnProgress, Sender);
}

}  // namespace quillmere
