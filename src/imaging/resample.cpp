/*
 * Resizes bitmaps and routes each request to a resampler suited to its filter and pixel format.
 * The public entry points resolve the filter with IEEffectiveFilter, handle same-size copies, 1 x
 * 1 sources and nearest-neighbour stretching, and otherwise pick the area, linear, projection,
 * gray or kernel resamplers. The kernel resampler works in two passes that must run in order.
 * First, every source row is resampled horizontally into a work bitmap that has the target's width
 * and the source's height. Then every target row is built vertically from rows of that bitmap.
 * Each pass is split into bands by RunBands, which can give bands their own threads, and 8-bit
 * samples may take AVX2 float paths that a process-wide atomic flag can switch off.
 */
#include "imaging/resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/global_settings.h"
#include "imaging/resample_internal.h"
#include "imaging/work_bitmap.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillmere {

namespace {

// Saturates rather than wraps, so a proportional side computed in 64 bits never turns negative:
// 3,000,000,000 becomes 2,147,483,647.
int32_t ClampToInt32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

// Rounds half to even; NaN and values beyond the 32-bit range are clamped.
int32_t RoundToInt32(double v) {
  // Checked first because converting NaN, or a double outside the int32 range, to int32 is
  // undefined behaviour. The two range tests below therefore compare in double before any cast.
  if (std::isnan(v)) return 0;
  const double r = std::nearbyint(v);
  if (r <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (r >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(r);
}

// Translates the WIC-named scaler modes into this resampler's own filters: nearest neighbour
// becomes rfNone, linear becomes rfFastLinear, both cubic modes become rfBicubic, and Fant becomes
// rfBilinear. Any other value is cast through unchanged, so callers check it with IsKnownFilter
// first.
TResampleFilter MapScalerMode(int32_t filter) {
  switch (filter) {
    case rfWICNearestNeighbor:
      return rfNone;
    case rfWICLinear:
      return rfFastLinear;
    case rfWICCubic:
    case rfWICCubicHQ:
      return rfBicubic;
    case rfWICFant:
      return rfBilinear;
    default:
      return TResampleFilter(filter);
  }
}

// Accepts exactly the half-open range from rfNone up to, but not including, kResampleFilterCount.
bool IsKnownFilter(int32_t filter) {
  return filter >= rfNone && filter < kResampleFilterCount;
}

// What replaces rfBilinear / rfBicubic for an image the area resampler cannot take.
TResampleFilter AreaFallbackFilter() {
  // The default filter goes through IEEffectiveFilter too, so a WIC mode or an unknown value in
  // the settings is also mapped. If the default is itself one of the two area filters that just
  // failed, rfFastLinear is used instead, so the fallback never names them again.
  const TResampleFilter f = IEEffectiveFilter(IEGlobalSettings().DefaultResampleFilter);
  return f == rfBilinear || f == rfBicubic ? rfFastLinear : f;
}

// Row addresses of a bitmap. The rows of a memory bitmap are looked up once, on the
// calling thread, so that worker threads can use them; a file-backed bitmap maps one row
// at a time and must stay on one thread.
template <typename Bitmap>
class TRowTable {
 public:
  using Row = decltype(std::declval<Bitmap&>().ScanLine(0));

  // Any location other than ieFile counts as shared. The table then stores one pointer per row up
  // front, and a negative height gives an empty table instead of a huge resize.
  explicit TRowTable(Bitmap& bitmap) : fBitmap(bitmap), fShared(bitmap.Location() != ieFile) {
    if (!fShared) return;
    fRows.resize(size_t(std::max(0, bitmap.Height())));
    for (int32_t y = 0; y < bitmap.Height(); ++y) fRows[size_t(y)] = bitmap.ScanLine(y);
  }
  bool Shared() const { return fShared; }
  // A shared table answers from its stored pointers; a file-backed one asks the bitmap for the row
  // on every call.
  Row operator[](int32_t y) const { return fShared ? fRows[size_t(y)] : fBitmap.ScanLine(y); }

 private:
  // The table only refers to the bitmap, so it must not outlive it.
  Bitmap& fBitmap;
  bool fShared;
  std::vector<Row> fRows;
};

// Runs body(band, start, count) over `bands` bands of total / bands items each, the last
// taking the rest. Bands from `firstThreaded` on get a thread of their own (when there is
// more than one band) while the caller runs the ones before it and then waits; a band
// that cannot get a thread runs on the caller. The first error of a band is rethrown.
template <typename Body>
void RunBands(int32_t bands, int32_t total, int32_t firstThreaded, const Body& body) {
  // bands must be at least 1. With total 10 and bands 4, per is 2 and the bands get 2, 2, 2 and 4
  // items. With total 3 and bands 4, per is 0, so the first three bands are empty and the last
  // gets all 3.
  const int32_t per = total / bands;
  const auto count = [&](int32_t b) { return b == bands - 1 ? total - (bands - 1) * per : per; };
  // A single band runs inline, and its exceptions propagate directly without the error slots.
  if (bands == 1) {
    body(0, 0, total);
    return;
  }
  // One slot per band, so concurrently running bands never write the same element.
  std::vector<std::exception_ptr> errors(static_cast<size_t>(bands));
  // Catches everything, because an exception escaping a std::thread's function would call
  // std::terminate.
  const auto run = [&](int32_t b) {
    try {
      body(b, b * per, count(b));
    } catch (...) {
      errors[size_t(b)] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  // With capacity reserved, emplace_back never reallocates, so the only exception it can raise
  // comes from starting the thread.
  threads.reserve(size_t(bands));
  std::vector<int32_t> onCaller;
  onCaller.reserve(size_t(bands));
  // Bands below firstThreaded always stay on the caller. With 0, every band gets a thread when
  // there are several; with 1, band 0 runs here while the others run on threads.
  for (int32_t b = 0; b < std::min(firstThreaded, bands); ++b) onCaller.push_back(b);
  for (int32_t b = firstThreaded; b < bands; ++b) {
    try {
      threads.emplace_back(run, b);
    } catch (const std::system_error&) {
      // A thread that cannot be started only moves its band to the caller; the result is the same,
      // only slower.
      onCaller.push_back(b);
    }
  }
  // Runs after all threads have been started, so the caller's bands overlap the threaded ones.
  for (int32_t b : onCaller) run(b);
  // Every thread is joined before any error is rethrown, so no band still uses errors or body
  // while the stack unwinds.
  for (auto& t : threads) t.join();
  // Errors are checked in band order, so the lowest-numbered failing band's exception wins and the
  // others are dropped.
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

// Contributor lists of the kernel-weighted resampler for one axis, flattened: output i
// takes the entries first[i] .. first[i + 1] - 1.
struct TContributors {
  // Holds dstLen + 1 offsets; the last one is the total entry count, so first[i + 1] is valid for
  // every output i.
  std::vector<int32_t> first;
  // Source indexes that are already mirrored and clamped into 0 .. srcLen - 1, so the passes index
  // rows and pixels without bounds checks.
  std::vector<int32_t> pixel;
  std::vector<int32_t> weight;   // kernel x 256, rounded half to even
  std::vector<int32_t> divisor;  // the sum of the weights, or 256 when they cancel out
};

// Builds one TContributors per axis for ResampleKernelRows. The (dstLen - 1) / (srcLen - 1) scale
// maps the first and last output pixels exactly onto the first and last source pixels: with srcLen
// 5 and dstLen 9 the scale is 2, and output 8 has centre 4. When either length is 1 that ratio
// would divide by zero or give 0, so the plain ratio is used instead.
TContributors BuildContributors(int32_t srcLen, int32_t dstLen, TResampleFilter filter) {
  TContributors list;
  list.first.reserve(size_t(dstLen) + 1);
  list.divisor.reserve(size_t(dstLen));
  const double support = SupportRadius(filter);
  const double scale = srcLen == 1 || dstLen == 1 ? double(dstLen) / double(srcLen)
                                                  : double(dstLen - 1) / double(srcLen - 1);
  const bool reducing = scale < 1.0;
  // When reducing, the window widens by 1 / scale. Below, the kernel is evaluated at x * scale and
  // multiplied by scale, so the weights of an output still add up to about 256. At scale 0.5 a
  // support of s covers 2s source pixels on each side.
  const double width = reducing ? support / scale : support;
  for (int32_t i = 0; i < dstLen; ++i) {
    const auto first = int32_t(list.pixel.size());
    list.first.push_back(first);
    const double center = i / scale;
    // Kept in 64 bits so that very wide windows on large images cannot overflow before mirroring.
    // floor and ceil make sure every pixel that can get a non-zero weight is visited.
    const auto lo = int64_t(std::floor(center - width));
    const auto hi = int64_t(std::ceil(center + width));
    int32_t sum = 0;
    // Mirrored at the edges (the left mirror skips the edge pixel, the right one repeats
    // it), then clamped for kernels wider than the image.
    const auto add = [&](int64_t j, int32_t weight) {
      // With srcLen 4: j = -1 gives 1 and j = -2 gives 2, while j = 4 gives 3 and j = 5 gives 2.
      // The clamp covers windows that run past the mirror as well: j = -10 mirrors to 10 and is
      // clamped to 3.
      const int64_t mirrored = j < 0 ? -j : j >= srcLen ? 2 * int64_t(srcLen) - 1 - j : j;
      list.pixel.push_back(int32_t(std::clamp<int64_t>(mirrored, 0, srcLen - 1)));
      list.weight.push_back(weight);
      sum += weight;
    };
    for (int64_t j = lo; j <= hi; ++j) {
      const double x = center - double(j);
      const double weight = reducing ? std::nearbyint(Kernel(filter, x * scale) * 256 * scale)
                                     : std::nearbyint(Kernel(filter, x) * 256);
      // Zero weights are dropped, which keeps the entry lists short for wide reductions.
      if (weight != 0) add(j, int32_t(weight));
    }
    // Beyond a reduction of about 1 : 512 every weight rounds to 0, which would make the
    // pixel black; the source pixel nearest to the centre stands in for them.
    if (int32_t(list.pixel.size()) == first) add(int64_t(std::nearbyint(center)), 256);
    // Kernels with negative lobes can cancel to a sum of 0. A divisor of 256 then avoids dividing
    // by zero.
    list.divisor.push_back(sum != 0 ? sum : 256);
  }
  list.first.push_back(int32_t(list.pixel.size()));
  return list;
}

// 8-bit sums fit in int32. 16-bit samples need int64, since a single weight of about 256 times
// 65,535 is already near 2^24 and many contributors are added together.
template <typename Sample>
using TSum = std::conditional_t<sizeof(Sample) == 1, int32_t, int64_t>;

template <typename Sample>
Sample DivideAndClamp(TSum<Sample> sum, int32_t divisor) {
  // The integer division truncates toward zero, and the clamp then catches what negative lobes
  // push out of range: a sum of -300 with divisor 256 gives -1, stored as 0.
  return Sample(std::clamp<TSum<Sample>>(sum / divisor, 0, std::numeric_limits<Sample>::max()));
}

// One row of the horizontal pass, as the integer algorithm states it.
template <typename Sample, int32_t C>
void HorizontalRow(const Sample* src, Sample* out, const TContributors& list, int32_t w2) {
  // Samples are interleaved, so contributor pixel p starts at sample p * C. One sum is kept per
  // channel for each output pixel.
  for (int32_t i = 0; i < w2; ++i) {
    TSum<Sample> sum[C] = {};
    for (int32_t e = list.first[size_t(i)]; e < list.first[size_t(i) + 1]; ++e) {
      const Sample* p = src + size_t(list.pixel[size_t(e)]) * C;
      for (int32_t c = 0; c < C; ++c) sum[c] += TSum<Sample>(list.weight[size_t(e)]) * p[c];
    }
    for (int32_t c = 0; c < C; ++c)
      out[size_t(i) * C + c] = DivideAndClamp<Sample>(sum[c], list.divisor[size_t(i)]);
  }
}

// One row of the vertical pass: `taps` are the intermediate rows of the row's entries.
template <typename Sample>
void VerticalRow(const std::vector<const Sample*>& taps, const std::vector<int32_t>& weights,
                 int32_t divisor, size_t samples, Sample* out, std::vector<TSum<Sample>>& sums) {
  // The caller sizes sums to `samples` and reuses it across rows, so it is cleared here for every
  // row.
  std::fill(sums.begin(), sums.end(), 0);
  for (size_t t = 0; t < taps.size(); ++t) {
    const TSum<Sample> w = weights[t];
    // Taps form the outer loop, so each intermediate row is read sequentially from start to end.
    for (size_t x = 0; x < samples; ++x) sums[x] += w * taps[t][x];
  }
  for (size_t x = 0; x < samples; ++x) out[x] = DivideAndClamp<Sample>(sums[x], divisor);
}

// Eight floats, one per row of a block of eight source rows.
struct alignas(32) TLanes {
  float v[8];
};

// Read with relaxed ordering. Because the vector and integer paths agree bit for bit, a change
// that takes effect between passes alters only the speed, not the output.
std::atomic<bool> gVectorUnitAllowed{true};

#if defined(__x86_64__)
// The vector paths form the weighted sums in single-precision floats, eight rows or
// samples at a time. They stay exact: every weight and sample is an integer, and every
// product and partial sum is below 2^24 in magnitude (about 1,000 x 255 at most). Division
// followed by truncation then equals the integer division toward zero: an inexact
// quotient a / b lies at least 1 / |b| from the next integer, while the rounding error is
// at most |a / b| x 2^-24 < 1 / |b|. So they give the integer algorithm's result, bit
// for bit, whatever the order of the additions.
#define QUILLMERE_AVX2 __attribute__((target("avx2,fma")))

bool HaveAvx2() {
  // The function-local static tests the CPU once, and its initialisation is thread-safe.
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return have;
}

// Transposes an 8 x 8 byte matrix held as eight little-endian words: byte j of a[l]
// moves to byte l of a[j]. Three rounds swap 1 x 1, 2 x 2 and 4 x 4 blocks.
__attribute__((always_inline)) inline void Transpose8x8(uint64_t a[8]) {
  // A delta swap: t holds the bits where a[i] shifted right differs from a[j] inside the mask, and
  // the two XORs exchange those blocks. With shift 8, byte 1 of a[0] trades places with byte 0 of
  // a[1].
  const auto swap = [&](int32_t i, int32_t j, int32_t shift, uint64_t mask) {
    const uint64_t t = ((a[i] >> shift) ^ a[j]) & mask;
    a[j] ^= t;
    a[i] ^= t << shift;
  };
  for (int32_t i : {0, 2, 4, 6}) swap(i, i + 1, 8, 0x00FF00FF00FF00FFull);
  for (int32_t i : {0, 1, 4, 5}) swap(i, i + 2, 16, 0x0000FFFF0000FFFFull);
  for (int32_t i : {0, 1, 2, 3}) swap(i, i + 4, 32, 0x00000000FFFFFFFFull);
}

// Reads exactly eight bytes, zero-extends them to 32-bit integers and converts those to floats.
QUILLMERE_AVX2 inline __m256 LoadBytes8(const uint8_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Eight quotients truncated toward zero and clamped to bytes, lane 0 in the low byte.
QUILLMERE_AVX2 inline uint64_t QuotientBytes(__m256 sum, __m256 divisor) {
  // Truncation toward zero matches the integer division in DivideAndClamp. Clamping to 0 .. 255
  // first means the two saturating packs lose nothing. Packing the low and high halves in order
  // puts lane 0 in byte 0, and only the low eight bytes of the second pack are used.
  __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(sum, divisor));
  q = _mm256_min_epi32(_mm256_max_epi32(q, _mm256_setzero_si256()), _mm256_set1_epi32(255));
  const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  return uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(words, words)));
}

// Horizontal pass over eight source rows at once: the rows are transposed so that one
// vector holds the same sample of all eight, and every contributor becomes one
// multiply-add per channel. Rows past `lanes` are read but not written.
QUILLMERE_AVX2 void HorizontalBlockAvx2(const uint8_t* const rows[8], int32_t lanes,
                                        int32_t channels, const TContributors& list, int32_t w2,
                                        size_t samples, TLanes* block, uint64_t* packed,
                                        uint8_t* const out[8]) {
  // block must hold `samples` entries. After this loop, block[k].v[l] is sample k of row l.
  size_t k = 0;
  for (; k + 8 <= samples; k += 8) {
    // Eight samples of each row as floats, then the usual 8 x 8 transpose.
    __m256 r[8];
    // r[l] holds samples k .. k + 7 of row l. The unpack, shuffle and permute steps that follow
    // give c[j].v[l] = rows[l][k + j].
    for (int32_t l = 0; l < 8; ++l) r[l] = LoadBytes8(rows[l] + k);
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    TLanes* c = block + k;
    _mm256_store_ps(c[0].v, _mm256_permute2f128_ps(u0, u4, 0x20));
    _mm256_store_ps(c[1].v, _mm256_permute2f128_ps(u1, u5, 0x20));
    _mm256_store_ps(c[2].v, _mm256_permute2f128_ps(u2, u6, 0x20));
    _mm256_store_ps(c[3].v, _mm256_permute2f128_ps(u3, u7, 0x20));
    _mm256_store_ps(c[4].v, _mm256_permute2f128_ps(u0, u4, 0x31));
    _mm256_store_ps(c[5].v, _mm256_permute2f128_ps(u1, u5, 0x31));
    _mm256_store_ps(c[6].v, _mm256_permute2f128_ps(u2, u6, 0x31));
    _mm256_store_ps(c[7].v, _mm256_permute2f128_ps(u3, u7, 0x31));
  }
  // The tail that does not fill eight samples is transposed one element at a time.
  for (; k < samples; ++k)
    for (int32_t l = 0; l < 8; ++l) block[k].v[l] = rows[l][k];

  // Results go to `packed` (the eight rows' bytes of one output sample per word) and are
  // transposed back into the rows at the end.
  const auto store = [&](size_t index, uint64_t bytes) { packed[index] = bytes; };
  for (int32_t i = 0; i < w2; ++i) {
    const int32_t* pixel = &list.pixel[size_t(list.first[size_t(i)])];
    const int32_t* weight = &list.weight[size_t(list.first[size_t(i)])];
    const int32_t n = list.first[size_t(i) + 1] - list.first[size_t(i)];
    const __m256 divisor = _mm256_set1_ps(float(list.divisor[size_t(i)]));
    // Two sets of accumulators keep the multiply-adds independent of each other.
    if (channels == 3) {
      __m256 b0 = _mm256_setzero_ps(), g0 = b0, r0 = b0, b1 = b0, g1 = b0, r1 = b0;
      int32_t e = 0;
      for (; e + 2 <= n; e += 2) {
        const __m256 w0 = _mm256_set1_ps(float(weight[e]));
        const __m256 w1 = _mm256_set1_ps(float(weight[e + 1]));
        const TLanes* p0 = block + size_t(pixel[e]) * 3;
        const TLanes* p1 = block + size_t(pixel[e + 1]) * 3;
        b0 = _mm256_fmadd_ps(w0, _mm256_load_ps(p0[0].v), b0);
        g0 = _mm256_fmadd_ps(w0, _mm256_load_ps(p0[1].v), g0);
        r0 = _mm256_fmadd_ps(w0, _mm256_load_ps(p0[2].v), r0);
        b1 = _mm256_fmadd_ps(w1, _mm256_load_ps(p1[0].v), b1);
        g1 = _mm256_fmadd_ps(w1, _mm256_load_ps(p1[1].v), g1);
        r1 = _mm256_fmadd_ps(w1, _mm256_load_ps(p1[2].v), r1);
      }
      if (e < n) {
        const __m256 w0 = _mm256_set1_ps(float(weight[e]));
        const TLanes* p0 = block + size_t(pixel[e]) * 3;
        b0 = _mm256_fmadd_ps(w0, _mm256_load_ps(p0[0].v), b0);
        g0 = _mm256_fmadd_ps(w0, _mm256_load_ps(p0[1].v), g0);
        r0 = _mm256_fmadd_ps(w0, _mm256_load_ps(p0[2].v), r0);
      }
      store(size_t(i) * 3, QuotientBytes(_mm256_add_ps(b0, b1), divisor));
      store(size_t(i) * 3 + 1, QuotientBytes(_mm256_add_ps(g0, g1), divisor));
      store(size_t(i) * 3 + 2, QuotientBytes(_mm256_add_ps(r0, r1), divisor));
    } else {
      __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
      int32_t e = 0;
      for (; e + 4 <= n; e += 4) {
        s0 = _mm256_fmadd_ps(_mm256_set1_ps(float(weight[e])), _mm256_load_ps(block[pixel[e]].v),
                             s0);
        s1 = _mm256_fmadd_ps(_mm256_set1_ps(float(weight[e + 1])),
                             _mm256_load_ps(block[pixel[e + 1]].v), s1);
        s2 = _mm256_fmadd_ps(_mm256_set1_ps(float(weight[e + 2])),
                             _mm256_load_ps(block[pixel[e + 2]].v), s2);
        s3 = _mm256_fmadd_ps(_mm256_set1_ps(float(weight[e + 3])),
                             _mm256_load_ps(block[pixel[e + 3]].v), s3);
      }
      for (; e < n; ++e)
        s0 = _mm256_fmadd_ps(_mm256_set1_ps(float(weight[e])), _mm256_load_ps(block[pixel[e]].v),
                             s0);
      store(size_t(i),
            QuotientBytes(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)), divisor));
    }
  }
  const size_t outSamples = size_t(w2) * size_t(channels);
  size_t x = 0;
  // Each group of eight output samples is transposed so that a[l] holds eight consecutive bytes of
  // row l. Rows at or past `lanes` are skipped, because their out pointers are null.
  for (; x + 8 <= outSamples; x += 8) {
    uint64_t a[8];
    std::memcpy(a, packed + x, sizeof a);
    Transpose8x8(a);
    for (int32_t l = 0; l < lanes; ++l) std::memcpy(out[l] + x, &a[l], 8);
  }
  // The remaining samples are taken byte by byte: byte l of packed[x] belongs to row l.
  for (; x < outSamples; ++x)
    for (int32_t l = 0; l < lanes; ++l) out[l][x] = uint8_t(packed[x] >> (8 * l));
}

// One output row of the vertical pass, 32 samples at a time.
QUILLMERE_AVX2 void VerticalRowAvx2(const std::vector<const uint8_t*>& taps,
                                    const std::vector<int32_t>& weights, int32_t divisor,
                                    size_t samples, uint8_t* out) {
  // The row is processed 32 samples at a time with four independent accumulators, then 8 at a
  // time, then one at a time through DivideAndClamp. All three give the same quotients.
  const size_t n = taps.size();
  const __m256 d = _mm256_set1_ps(float(divisor));
  size_t x = 0;
  for (; x + 32 <= samples; x += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (size_t t = 0; t < n; ++t) {
      const __m256 w = _mm256_set1_ps(float(weights[t]));
      const uint8_t* p = taps[t] + x;
      a0 = _mm256_fmadd_ps(w, LoadBytes8(p), a0);
      a1 = _mm256_fmadd_ps(w, LoadBytes8(p + 8), a1);
      a2 = _mm256_fmadd_ps(w, LoadBytes8(p + 16), a2);
      a3 = _mm256_fmadd_ps(w, LoadBytes8(p + 24), a3);
    }
    const uint64_t q[4] = {QuotientBytes(a0, d), QuotientBytes(a1, d), QuotientBytes(a2, d),
                           QuotientBytes(a3, d)};
    std::memcpy(out + x, q, sizeof q);
  }
  for (; x + 8 <= samples; x += 8) {
    __m256 a = _mm256_setzero_ps();
    for (size_t t = 0; t < n; ++t)
      a = _mm256_fmadd_ps(_mm256_set1_ps(float(weights[t])), LoadBytes8(taps[t] + x), a);
    const uint64_t q = QuotientBytes(a, d);
    std::memcpy(out + x, &q, sizeof q);
  }
  for (; x < samples; ++x) {
    int32_t sum = 0;
    for (size_t t = 0; t < n; ++t) sum += weights[t] * taps[t][x];
    out[x] = DivideAndClamp<uint8_t>(sum, divisor);
  }
}
#undef QUILLMERE_AVX2
#endif

// Only 8-bit samples have vector paths; 16-bit images always use the integer path.
template <typename Sample>
bool UseVectorUnit() {
#if defined(__x86_64__)
  return sizeof(Sample) == 1 && gVectorUnitAllowed.load(std::memory_order_relaxed) && HaveAvx2();
#else
  return false;
#endif
}

// Horizontal pass over `count` source rows from `y0` into the intermediate image.
template <typename Sample, typename Report>
void HorizontalBand(const TKernelRows<Sample>& rows, const TContributors& list, TIEWorkBitmap& work,
                    int32_t y0, int32_t count, const Report& report) {
  // outRow indexes the work bitmap by source row, because the work bitmap has the source's height.
  const size_t samples = size_t(rows.srcWidth) * size_t(rows.channels);
  const auto outRow = [&](int32_t y) { return reinterpret_cast<Sample*>(work.GetScanline(y)); };
#if defined(__x86_64__)
  if constexpr (sizeof(Sample) == 1) {
    if (UseVectorUnit<Sample>()) {
      // These buffers are allocated once per band and reused for every block of eight rows.
      std::vector<TLanes> block(samples);
      std::vector<uint64_t> packed(size_t(rows.dstWidth) * size_t(rows.channels));
      std::vector<uint8_t> scratch(samples * 8);
      const uint8_t* in[8];
      uint8_t* out[8];
      for (int32_t yb = 0; yb < count; yb += 8) {
        const int32_t lanes = std::min(8, count - yb);
        for (int32_t l = 0; l < 8; ++l) {
          // Each lane gets its own eighth of scratch, so a ReadRow that copies cannot overwrite
          // another lane's row. Unused lanes repeat row 0, which keeps their reads valid without
          // affecting any output.
          in[l] = l < lanes ? rows.ReadRow(y0 + yb + l, &scratch[size_t(l) * samples]) : in[0];
          out[l] = l < lanes ? outRow(y0 + yb + l) : nullptr;
        }
        HorizontalBlockAvx2(in, lanes, rows.channels, list, rows.dstWidth, samples, block.data(),
                            packed.data(), out);
        // report receives indexes relative to the band, as the scalar path below does.
        for (int32_t l = 0; l < lanes; ++l) report(yb + l);
      }
      return;
    }
  }
#endif
  std::vector<Sample> scratch(samples);
  for (int32_t y = 0; y < count; ++y) {
    const Sample* src = rows.ReadRow(y0 + y, scratch.data());
    if (rows.channels == 3)
      HorizontalRow<Sample, 3>(src, outRow(y0 + y), list, rows.dstWidth);
    else
      HorizontalRow<Sample, 1>(src, outRow(y0 + y), list, rows.dstWidth);
    report(y);
  }
}

// Vertical pass over `count` output rows from `r0`, reading the intermediate image.
template <typename Sample, typename Report>
void VerticalBand(const TKernelRows<Sample>& rows, const TContributors& list,
                  const TIEWorkBitmap& work, int32_t r0, int32_t count, const Report& report) {
  const size_t samples = size_t(rows.dstWidth) * size_t(rows.channels);
  // The choice is made once per band, so every row of a band uses the same path.
  const bool vector = UseVectorUnit<Sample>();
  std::vector<Sample> line(samples);
  // Only the integer path uses the sums buffer, so the vector path allocates none.
  std::vector<TSum<Sample>> sums(vector ? 0 : samples);
  std::vector<const Sample*> taps;
  std::vector<int32_t> weights;
  for (int32_t r = r0; r < r0 + count; ++r) {
    taps.clear();
    weights.clear();
    // The vertical contributors name source rows, and every one of them exists in the work bitmap
    // because it has the source's height.
    for (int32_t e = list.first[size_t(r)]; e < list.first[size_t(r) + 1]; ++e) {
      taps.push_back(reinterpret_cast<const Sample*>(work.GetScanline(list.pixel[size_t(e)])));
      weights.push_back(list.weight[size_t(e)]);
    }
    const int32_t divisor = list.divisor[size_t(r)];
#if defined(__x86_64__)
    if constexpr (sizeof(Sample) == 1) {
      if (vector) VerticalRowAvx2(taps, weights, divisor, samples, line.data());
    }
#endif
    if (!vector) VerticalRow<Sample>(taps, weights, divisor, samples, line.data(), sums);
    rows.WriteRow(r, line.data());
    report(r - r0);
  }
}

// A 1 x 1 source: every target pixel takes its single pixel, converted when the target
// has another format.
void FillWithSinglePixel(const TIEBitmap& source, TIEBitmap& target) {
  // The target is left untouched if the one-pixel conversion buffer cannot be allocated.
  TIEBitmap converted;
  const TIEBitmap* pixel = &source;
  if (target.PixelFormat() != source.PixelFormat()) {
    if (!converted.Allocate(1, 1, target.PixelFormat())) return;
    converted.CopyAndConvertFormat(source);
    pixel = &converted;
  }
  // The palette is copied so that the copied index keeps its colour in the target.
  if (target.PixelFormat() == ie8p) pixel->CopyPaletteTo(target);
  const uint8_t* value = pixel->ScanLine(0);
  const int32_t bits = target.BitCount();
  const size_t bytes = size_t(bits / 8);
  std::vector<uint8_t> row(size_t(target.RowLen()));
  // In a 1-bit row the pixel is the top bit of byte 0, so the whole row, padding included, becomes
  // 0xFF or 0x00.
  if (bits == 1) {
    std::fill(row.begin(), row.end(), (value[0] & 0x80) != 0 ? 0xFF : 0x00);
  } else {
    // Otherwise bits / 8 bytes of the pixel are repeated across the row. The finished row is then
    // copied into every scanline.
    for (int32_t x = 0; x < target.Width(); ++x) std::memcpy(&row[size_t(x) * bytes], value, bytes);
  }
  for (int32_t y = 0; y < target.Height(); ++y)
    std::memcpy(target.ScanLine(y), row.data(), row.size());
}

template <typename Sample>
void ResampleGray(const TIEBitmap& source, TIEBitmap& target, TResampleFilter filter,
                  const TIEProgressEvent& onProgress, void* sender) {
  // ReadRow copies each source row into the caller's scratch and returns the scratch. WriteRow
  // copies each finished row into the target. Both capture source and target by reference, which
  // is enough because ResampleKernelRows returns before they go out of scope.
  const size_t rowBytes = size_t(source.Width()) * sizeof(Sample);
  const size_t outBytes = size_t(target.Width()) * sizeof(Sample);
  TKernelRows<Sample> rows;
  rows.srcWidth = source.Width();
  rows.srcHeight = source.Height();
  rows.dstWidth = target.Width();
  rows.dstHeight = target.Height();
  rows.ReadRow = [&](int32_t y, Sample* scratch) {
    std::memcpy(scratch, source.ScanLine(y), rowBytes);
    return static_cast<const Sample*>(scratch);
  };
  rows.WriteRow = [&](int32_t r, const Sample* line) {
    std::memcpy(target.ScanLine(r), line, outBytes);
  };
  TIEProgressReporter progress(onProgress, sender);
  ResampleKernelRows(rows, filter, progress);
}

}  // namespace

// An unknown filter falls back to the global default, and to rfFastLinear when the default is
// unknown too. For example, a filter of 999 with an unknown default gives rfFastLinear.
TResampleFilter IEEffectiveFilter(int32_t filter) {
  if (IsKnownFilter(filter)) return MapScalerMode(filter);
  const int32_t fallback = IEGlobalSettings().DefaultResampleFilter;
  return IsKnownFilter(fallback) ? MapScalerMode(fallback) : rfFastLinear;
}

void _IEAdjustResampleDimensions(int32_t& newWidth, int32_t& newHeight, int32_t origWidth,
                                 int32_t origHeight, bool maintainAspectRatio) {
  // A side of 0 or a negative side is already resolved by its own rule, so fitting the aspect
  // ratio would override that choice.
  if (newWidth <= 0 || newHeight <= 0) maintainAspectRatio = false;
  // When both sides are negative they are left as they are, and callers that reject non-positive
  // sizes then do nothing.
  if (newWidth < 0 && newHeight < 0) return;
  // A division by an empty side gives 0, which becomes 1 like every non-positive result.
  const auto resolve = [](int64_t wanted, int64_t current, int64_t otherWanted,
                          int64_t otherCurrent) -> int32_t {
    int64_t v = wanted;
    if (wanted == -1)
      v = otherCurrent != 0 ? current * otherWanted / otherCurrent : 0;
    else if (wanted == 0)
      v = current;
    else if (wanted < 0)
      v = -wanted;
    return v <= 0 ? 1 : ClampToInt32(v);
  };
  newWidth = resolve(newWidth, origWidth, newHeight, origHeight);
  newHeight = resolve(newHeight, origHeight, newWidth, origWidth);
  // Fits the image inside the requested box. 400 x 300 into 200 x 200 takes min(0.5, 0.667) = 0.5
  // and gives 200 x 150.
  if (maintainAspectRatio && origWidth > 0 && origHeight > 0) {
    const double scale =
        std::min(double(newWidth) / double(origWidth), double(newHeight) / double(origHeight));
    newWidth = std::max(1, RoundToInt32(origWidth * scale));
    newHeight = std::max(1, RoundToInt32(origHeight * scale));
  }
}

void IESetResampleVectorUnit(bool allowed) {
  gVectorUnitAllowed.store(allowed);
}

// True only when the flag allows the vector unit and the CPU has both AVX2 and FMA.
bool IEResampleVectorUnit() {
  return UseVectorUnit<uint8_t>();
}

// Rounds half to even: 0.5 x 301 = 150.5 gives 150.
int32_t IEScaledSide(double scaleBy, int32_t side) {
  return RoundToInt32(scaleBy * side);
}

// Images below the pixel threshold in the settings run on one thread. Otherwise the configured
// maximum, raised to at least 1, is capped at the core count. That count is read once; when it is
// reported as 0 it counts as 1, and it is capped at 1024.
int32_t IEGetRequiredThreads(int32_t width, int32_t height) {
  const TIEGlobalSettings& settings = IEGlobalSettings();
  if (int64_t(width) * height < settings.ImageProcThreadsMinSize) return 1;
  static const int32_t cores = [] {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int32_t(std::min(n, 1024u));
  }();
  return std::min(std::max(1, settings.ImageProcMaxThreads), cores);
}

template <typename Sample>
void ResampleKernelRows(const TKernelRows<Sample>& rows, TResampleFilter filterType,
                        TIEProgressReporter& progress) {
  const TResampleFilter filter = filterType;
  const int32_t h = rows.srcHeight;
  const int32_t h2 = rows.dstHeight;
  // Returns silently, touching nothing, when there is no kernel, a side is empty, or the channel
  // count is not 1 or 3.
  if (!HasKernel(filter) || rows.srcWidth <= 0 || h <= 0 || rows.dstWidth <= 0 || h2 <= 0 ||
      (rows.channels != 1 && rows.channels != 3))
    return;
  const int32_t bands = std::max(1, rows.threads);
  // Progress runs over h horizontal rows followed by h2 vertical rows. With h = 100, h2 = 50 and 4
  // bands, row 24 of band 0 reports (4 x 24 + 1) x 100 / 150.5, which is 64.
  const double per1 = 100.0 / (double(h) + double(h2) + 0.5);
  // The work bitmap has the target's width and the source's height, with channels x 8 x
  // sample-size bits per pixel.
  TIEWorkBitmap work(rows.dstWidth, h, rows.channels * 8 * int32_t(sizeof(Sample)));
  {
    const TContributors list = BuildContributors(rows.srcWidth, rows.dstWidth, filter);
    // With firstThreaded 0, every band gets a thread and the caller only waits. RunBands joins
    // them all before returning, so the work bitmap is complete before the vertical pass reads it.
    RunBands(bands, h, 0, [&](int32_t band, int32_t start, int32_t count) {
      // Band 0 speaks for all: the bands advance at about the same pace.
      const auto report = [&](int32_t y) {
        if (band == 0) progress.Report(int32_t(double(int64_t(bands) * y + 1) * per1));
      };
      HorizontalBand<Sample>(rows, list, work, start, count, report);
    });
  }
  const TContributors list = BuildContributors(h, h2, filter);
  // The vertical pass is banded only when the target's rows could be looked up in advance. Band 0
  // always stays on the caller there.
  const int32_t vbands = rows.threadedVertical ? bands : 1;
  RunBands(vbands, h2, 1, [&](int32_t band, int32_t start, int32_t count) {
    const auto report = [&](int32_t r) {
      if (band == 0) progress.Report(int32_t(double(int64_t(vbands) * r + h + 1) * per1));
    };
    VerticalBand<Sample>(rows, list, work, start, count, report);
  });
}

// The 8-bit and 16-bit samples are the two instantiations this file provides.
template void ResampleKernelRows<uint8_t>(const TKernelRows<uint8_t>&, TResampleFilter,
                                          TIEProgressReporter&);
template void ResampleKernelRows<uint16_t>(const TKernelRows<uint16_t>&, TResampleFilter,
                                           TIEProgressReporter&);

void _ResampleKernel24(const TIEBitmap& source, TIEBitmap& target, TResampleFilter filterType,
                       int32_t threadsCount, const TIEProgressEvent& onProgress, void* sender) {
  const TResampleFilter filter = IEEffectiveFilter(filterType);
  if (!HasKernel(filter) || source.PixelFormat() != ie24RGB || target.PixelFormat() != ie24RGB ||
      source.IsEmpty() || target.IsEmpty())
    return;
  // Both tables are built here, on the calling thread, before any band starts.
  const TRowTable<const TIEBitmap> sourceRows(source);
  const TRowTable<TIEBitmap> targetRows(target);
  const size_t outBytes = size_t(target.Width()) * 3;
  TKernelRows<uint8_t> rows;
  rows.srcWidth = source.Width();
  rows.srcHeight = source.Height();
  rows.dstWidth = target.Width();
  rows.dstHeight = target.Height();
  rows.channels = 3;
  // A file-backed source maps its rows one at a time, so it gets a single horizontal band.
  rows.threads = sourceRows.Shared() ? std::max(1, threadsCount) : 1;
  rows.threadedVertical = targetRows.Shared();
  const size_t inBytes = size_t(source.Width()) * 3;
  rows.ReadRow = [&](int32_t y, uint8_t* scratch) -> const uint8_t* {
    // Rows of a shared source are returned directly without a copy; file-backed rows are copied
    // into the band's scratch.
    if (sourceRows.Shared()) return sourceRows[y];
    std::memcpy(scratch, sourceRows[y], inBytes);
    return scratch;
  };
  rows.WriteRow = [&](int32_t r, const uint8_t* line) {
    std::memcpy(targetRows[r], line, outBytes);
  };
  TIEProgressReporter progress(onProgress, sender);
  ResampleKernelRows(rows, filter, progress);
}

void _Resampleie8g(const TIEBitmap& source, TIEBitmap& target, TResampleFilter filterType,
                   const TIEProgressEvent& onProgress, void* sender) {
  const TResampleFilter filter = IEEffectiveFilter(filterType);
  // Filters that have their own resamplers are dispatched before the format check. Only kernel
  // filters need both bitmaps to be ie8g and non-empty.
  switch (filter) {
    case rfNone:
      _IEBmpStretchEx(source, target, onProgress, sender);
      return;
    case rfBilinear:
    case rfBicubic:
      _ResampleEx(source, target, source.GetAlphaChannelOpt(), filter, onProgress, sender);
      return;
    case rfFastLinear:
    case rfProjectBW:
    case rfProjectWB:
      _ResampleLinear8g(source, target, onProgress, sender);
      return;
    default:
      break;
  }
  if (source.PixelFormat() != ie8g || target.PixelFormat() != ie8g || source.IsEmpty() ||
      target.IsEmpty())
    return;
  ResampleGray<uint8_t>(source, target, filter, onProgress, sender);
}

void _Resampleie16g(const TIEBitmap& source, TIEBitmap& target, TResampleFilter filterType,
                    const TIEProgressEvent& onProgress, void* sender) {
  const TResampleFilter filter = IEEffectiveFilter(filterType);
  // The same dispatch as _Resampleie8g, with the 16-bit linear resampler and ie16g required for
  // kernel filters.
  switch (filter) {
    case rfNone:
      _IEBmpStretchEx(source, target, onProgress, sender);
      return;
    case rfBilinear:
    case rfBicubic:
      _ResampleEx(source, target, source.GetAlphaChannelOpt(), filter, onProgress, sender);
      return;
    case rfFastLinear:
    case rfProjectBW:
    case rfProjectWB:
      _ResampleLinear16g(source, target, onProgress, sender);
      return;
    default:
      break;
  }
  if (source.PixelFormat() != ie16g || target.PixelFormat() != ie16g || source.IsEmpty() ||
      target.IsEmpty())
    return;
  ResampleGray<uint16_t>(source, target, filter, onProgress, sender);
}

void _IEBmpStretchEx(const TIEBitmap& source, TIEBitmap& target, const TIEProgressEvent& onProgress,
                     void* sender) {
  // Nearest neighbour. It needs equal formats and two distinct bitmaps; otherwise it returns
  // without changes.
  if (&source == &target || source.IsEmpty() || target.IsEmpty() ||
      source.PixelFormat() != target.PixelFormat())
    return;
  const int32_t w = source.Width();
  const int32_t h = source.Height();
  const int32_t w2 = target.Width();
  const int32_t h2 = target.Height();
  if (source.PixelFormat() == ie8p) source.CopyPaletteTo(target);
  std::vector<int32_t> column(static_cast<size_t>(w2));
  const double rx = double(w) / double(w2);
  // Each output column takes floor(j x w / w2), clamped to the last column: w = 3 and w2 = 5 give
  // columns 0, 0, 1, 1, 2.
  for (int32_t j = 0; j < w2; ++j) column[size_t(j)] = std::min(w - 1, int32_t(rx * j));
  const double ry = double(h) / double(h2);
  const double per = 100.0 / (double(h2) + 0.5);
  const int32_t bits = source.BitCount();
  const size_t bytes = size_t(bits / 8);
  TIEProgressReporter progress(onProgress, sender);
  for (int32_t i = 0; i < h2; ++i) {
    const uint8_t* src = source.ScanLine(std::min(h - 1, int32_t(ry * i)));
    uint8_t* dst = target.ScanLine(i);
    if (bits == 1) {
      // Pixels are packed most significant bit first, eight per byte. A partial last byte is
      // filled only up to w2, and its low bits stay 0.
      for (int32_t j = 0; j < w2; j += 8) {
        uint8_t packed = 0;
        for (int32_t b = 0; b < 8 && j + b < w2; ++b) {
          const int32_t x = column[size_t(j + b)];
          packed |= uint8_t(((src[x >> 3] >> (7 - (x & 7))) & 1) << (7 - b));
        }
        dst[j >> 3] = packed;
      }
    } else if (bytes == 3) {
      for (int32_t j = 0; j < w2; ++j) {
        const uint8_t* p = src + size_t(column[size_t(j)]) * 3;
        dst[size_t(j) * 3] = p[0];
        dst[size_t(j) * 3 + 1] = p[1];
        dst[size_t(j) * 3 + 2] = p[2];
      }
    } else {
      for (int32_t j = 0; j < w2; ++j)
        std::memcpy(dst + size_t(j) * bytes, src + size_t(column[size_t(j)]) * bytes, bytes);
    }
    // Progress is reported once per output row.
    progress.Report(int32_t(per * i));
  }
}

void _ResampleEx(const TIEBitmap& source, TIEBitmap& target, const TIEBitmap* sourceAlpha,
                 TResampleFilter filterType, const TIEProgressEvent& onProgress, void* sender) {
  TResampleFilter filter = IEEffectiveFilter(filterType);
  const int32_t w = source.Width();
  const int32_t h = source.Height();
  if (w <= 0 || h <= 0 || source.IsEmpty() || target.IsEmpty() || &source == &target) return;
  // A 1 x 1 source is handled before any filter choice, since any filter would give the same
  // single colour.
  if (w == 1 && h == 1) {
    FillWithSinglePixel(source, target);
    return;
  }
  const TIEPixelFormat format = source.PixelFormat();
  const bool sameFormat = format == target.PixelFormat();
  // The area resampler takes same-format 8-bit gray, 24-bit and 32-bit images (passing along the
  // source's alpha), or 16-bit gray and 48-bit images. Anything else gets the fallback filter.
  if (filter == rfBilinear || filter == rfBicubic) {
    if (sameFormat && (format == ie8g || format == ie24RGB || format == ie32RGB)) {
      _IEQResampleBytes(source, target, sourceAlpha, filter == rfBicubic, onProgress, sender);
      return;
    }
    if (sameFormat && (format == ie48RGB || format == ie16g)) {
      _IEQResampleWords(source, target, filter == rfBicubic, onProgress, sender);
      return;
    }
    filter = AreaFallbackFilter();
  }
  // Same-format gray images keep their depth and go to the gray resamplers. Any other format is
  // resampled as ie24RGB.
  if (sameFormat && format == ie8g) {
    _Resampleie8g(source, target, filter, onProgress, sender);
    return;
  }
  if (sameFormat && format == ie16g) {
    _Resampleie16g(source, target, filter, onProgress, sender);
    return;
  }
  TIEBitmap converted;
  const TIEBitmap* rgb = &source;
  if (format != ie24RGB) {
    if (!converted.Allocate(w, h, ie24RGB)) return;
    converted.CopyAndConvertFormat(source);
    rgb = &converted;
  }
  const int32_t w2 = target.Width();
  const int32_t h2 = target.Height();
  const bool projection = filter == rfProjectBW || filter == rfProjectWB;
  // The target's pixels are all rewritten, so a plain reallocation serves.
  const TIEPixelFormat wanted = projection ? ie1g : ie24RGB;
  if (target.PixelFormat() != wanted && !target.Allocate(w2, h2, wanted)) return;
  if (projection) {
    _ResampleProject24Bit(*rgb, target, filter == rfProjectWB, onProgress, sender);
  } else if (filter == rfFastLinear) {
    _ResampleLinearEx(*rgb, target, onProgress, sender);
  } else if (filter == rfNone) {
    _IEBmpStretchEx(*rgb, target, onProgress, sender);
  } else {
    // A file-backed source gets a single thread, which matches the single band _ResampleKernel24
    // allows it.
    const int32_t threads = rgb->Location() == ieFile ? 1 : IEGetRequiredThreads(w, h);
    _ResampleKernel24(*rgb, target, filter, threads, onProgress, sender);
  }
}

void _IEResampleIEBitmap(const TIEBitmap& source, TIEBitmap& target, TResampleFilter filterType,
                         const TIEProgressEvent& onProgress, void* sender) {
  // Resampling a bitmap into itself does nothing.
  if (&source == &target) return;
  const TResampleFilter filter = IEEffectiveFilter(filterType);
  // Equal sizes need no filtering, so the target simply takes a copy of the source.
  if (source.Width() == target.Width() && source.Height() == target.Height()) {
    target.Assign(&source);
    return;
  }
  if (source.IsEmpty() || target.Width() <= 0 || target.Height() <= 0) return;
  const int32_t w2 = target.Width();
  const int32_t h2 = target.Height();
  // The target is reallocated only when its format differs from the source's.
  if (target.PixelFormat() != source.PixelFormat() &&
      !target.Allocate(w2, h2, source.PixelFormat()))
    return;
  if (filter == rfNone) {
    _IEBmpStretchEx(source, target, onProgress, sender);
  } else if (source.PixelFormat() == ie1g) {
    const bool projection = filter == rfProjectBW || filter == rfProjectWB;
    // A 1-bit source is always reallocated here: ie1g for the projection filters and ie24RGB
    // otherwise.
    if (!target.Allocate(w2, h2, projection ? ie1g : ie24RGB)) return;
    _Resample1bitEx(source, target, filter, onProgress, sender);
  } else {
    _ResampleEx(source, target, source.GetAlphaChannelOpt(), filter, onProgress, sender);
  }
  // The alpha channel is resampled on its own as an 8-bit gray image with the same filter, without
  // reporting progress. Its Full flag is then copied across.
  const TIEBitmap* sourceAlpha = source.GetAlphaChannelOpt();
  if (sourceAlpha == nullptr) return;
  TIEBitmap* targetAlpha = target.GetAlphaChannel();
  if (targetAlpha == nullptr) return;
  const TIEProgressEvent silent;
  if (filter == rfNone)
    _IEBmpStretchEx(*sourceAlpha, *targetAlpha, silent, nullptr);
  else
    _Resampleie8g(*sourceAlpha, *targetAlpha, filter, silent, nullptr);
  targetAlpha->SetFull(sourceAlpha->Full());
}

void _IEResampleIEBitmap2(TIEBitmap& bitmap, TResampleFilter filterType, int32_t newWidth,
                          int32_t newHeight, const TIEProgressEvent& onProgress, void* sender) {
  // The new image is built in a separate bitmap of the same format, and SwitchTo then moves it
  // into `bitmap`.
  if (newWidth <= 0 || newHeight <= 0) return;
  TIEBitmap result;
  result.Allocate(newWidth, newHeight, bitmap.PixelFormat());
  _IEResampleIEBitmap(bitmap, result, filterType, onProgress, sender);
  result.SwitchTo(bitmap);
}

void TIEBitmap::Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filterType,
                         bool maintainAspectRatio, bool shrinkOnly) {
  if (IsEmpty()) return;
  // The requested sides are resolved by the rules of _IEAdjustResampleDimensions before any check
  // is made.
  _IEAdjustResampleDimensions(newWidth, newHeight, fWidth, fHeight, maintainAspectRatio);
  if (newWidth <= 0 || newHeight <= 0 || (newWidth == fWidth && newHeight == fHeight)) return;
  // shrinkOnly needs both sides to shrink: 400 x 300 asked to become 500 x 200 stays unchanged.
  if (shrinkOnly && !(newWidth < fWidth && newHeight < fHeight)) return;
  _IEResampleIEBitmap2(*this, filterType, newWidth, newHeight, TIEProgressEvent(), nullptr);
}

void TIEBitmap::Resample(double scaleBy, TResampleFilter filterType) {
  // A scale of 0 or a non-finite scale is ignored. A negative scale gives negative sides, which
  // are read as absolute sizes, except that a side rounding to -1 is taken as proportional to the
  // other side.
  if (IsEmpty() || scaleBy == 0 || !std::isfinite(scaleBy)) return;
  Resample(IEScaledSide(scaleBy, fWidth), IEScaledSide(scaleBy, fHeight), filterType, false, false);
}

}  // namespace quillmere
