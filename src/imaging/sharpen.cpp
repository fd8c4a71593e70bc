#include "imaging/sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere {

namespace {

// out[i] = sum over k of taps[k] * rows[k][i], added tap by tap from 0: the same sums in the
// same order with the vector unit as without, so every machine writes the same pixels.
void WeightedSum(const float* const* rows, const float* taps, int32_t count, size_t n, float* out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    __m128 acc = _mm_setzero_ps();
    for (int32_t k = 0; k < count; ++k)
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(taps[k]), _mm_loadu_ps(rows[k] + i)));
    _mm_storeu_ps(out + i, acc);
  }
#endif
  for (; i < n; ++i) {
    float acc = 0.0f;
    for (int32_t k = 0; k < count; ++k) acc += taps[k] * rows[k][i];
    out[i] = acc;
  }
}

// row[i] += amount * (row[i] - blurred[i]), rounded and clamped to 0..top.
template <typename T>
void ApplyMask(T* row, const float* blurred, size_t n, float amount, float top) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 gain = _mm_set1_ps(amount);
  const __m128 zero = _mm_setzero_ps();
  const __m128 high = _mm_set1_ps(top);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128i none = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    __m128i wide;
    if constexpr (sizeof(T) == 1) {
      int32_t four;
      std::memcpy(&four, row + i, 4);
      wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), none), none);
    } else {
      wide = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i)), none);
    }
    const __m128 v = _mm_cvtepi32_ps(wide);
    __m128 s = _mm_add_ps(v, _mm_mul_ps(gain, _mm_sub_ps(v, _mm_loadu_ps(blurred + i))));
    s = _mm_add_ps(_mm_min_ps(_mm_max_ps(s, zero), high), half);
    alignas(16) int32_t out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(s));
    for (int j = 0; j < 4; ++j) row[i + j] = static_cast<T>(out[j]);
  }
#endif
  for (; i < n; ++i) {
    const float v = row[i];
    const float s = v + amount * (v - blurred[i]);
    row[i] = s <= 0.0f ? T{0} : s >= top ? static_cast<T>(top) : static_cast<T>(s + 0.5f);
  }
}

// Normalised taps -radius..radius. Sampling the Gaussian only at pixel centres under-blurs
// small sigmas badly; the mean of three samples across the pixel is close to its integral.
std::vector<float> GaussianTaps(double sigma, int32_t radius) {
  std::vector<double> taps(static_cast<size_t>(2 * radius + 1), 0.0);
  const double k = 1.0 / (2.0 * sigma * sigma);
  double sum = 0;
  for (int32_t i = -radius; i <= radius; ++i) {
    double v = 0;
    for (const double t : {-1.0 / 3.0, 0.0, 1.0 / 3.0}) v += std::exp(-(i + t) * (i + t) * k);
    taps[static_cast<size_t>(i + radius)] = v;
    sum += v;
  }
  std::vector<float> out(taps.size());
  for (size_t i = 0; i < taps.size(); ++i) out[i] = static_cast<float>(taps[i] / sum);
  return out;
}

template <typename T>
void Sharpen(TIEBitmap& bitmap, int32_t channels, const std::vector<float>& taps, int32_t radius,
             float amount) {
  const int32_t height = bitmap.Height();
  const size_t samples = static_cast<size_t>(bitmap.Width()) * static_cast<size_t>(channels);
  const size_t pad = static_cast<size_t>(radius) * static_cast<size_t>(channels);
  const int32_t window = 2 * radius + 1;
  const float top = static_cast<float>((1u << (8 * sizeof(T))) - 1);

  // Rows blurred horizontally, kept in a ring: source row j lives in slot j % window. Rows
  // are read before the row `radius` above them is written, so they are the originals.
  std::vector<float> ring(samples * static_cast<size_t>(window));
  std::vector<float> padded(samples + 2 * pad);
  std::vector<float> blurred(samples);
  std::vector<const float*> sources(static_cast<size_t>(window));
  const auto slot = [&](int32_t row) { return ring.data() + samples * (row % window); };

  const auto blurRow = [&](int32_t row) {
    const T* in = reinterpret_cast<const T*>(bitmap.ScanLine(row));
    float* out = slot(row);
    if (in == nullptr) {
      std::fill(out, out + samples, 0.0f);
      return;
    }
    for (size_t i = 0; i < samples; ++i) padded[pad + i] = in[i];
    for (size_t i = 0; i < pad; ++i) {
      padded[i] = padded[pad + i % channels];
      padded[pad + samples + i] = padded[pad + samples - channels + i % channels];
    }
    for (int32_t k = 0; k < window; ++k)
      sources[static_cast<size_t>(k)] = padded.data() + static_cast<size_t>(k) * channels;
    WeightedSum(sources.data(), taps.data(), window, samples, out);
  };

  int32_t ready = 0;  // rows blurred so far
  for (int32_t y = 0; y < height; ++y) {
    const int32_t last = std::min(height - 1, y + radius);
    for (; ready <= last; ++ready) blurRow(ready);
    for (int32_t k = -radius; k <= radius; ++k)
      sources[static_cast<size_t>(k + radius)] = slot(std::clamp(y + k, 0, height - 1));
    WeightedSum(sources.data(), taps.data(), window, samples, blurred.data());
    T* row = reinterpret_cast<T*>(bitmap.ScanLine(y));
    if (row != nullptr) ApplyMask(row, blurred.data(), samples, amount, top);
  }
}

}  // namespace

double IEReductionRatio(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) return 1.0;
  return std::max(static_cast<double>(sourceWidth) / width,
                  static_cast<double>(sourceHeight) / height);
}

TIEUnsharpMask IEReductionSharpening(double ratio) {
  TIEUnsharpMask mask;
  if (!(ratio > 1.0)) return mask;
  const double s = std::log2(ratio);
  mask.Sigma = std::min(0.5 + 0.25 * s, 1.25);
  mask.Amount = std::min(0.5 * s, 0.8);
  mask.Radius = static_cast<int32_t>(std::ceil(3.0 * mask.Sigma));
  return mask;
}

bool IEUnsharpMask(TIEBitmap& bitmap, const TIEUnsharpMask& mask) {
  if (bitmap.IsEmpty() || !(mask.Amount > 0) || !(mask.Sigma > 0) || mask.Radius <= 0) return false;
  // Taps beyond a few sigmas weigh nothing; a huge radius would only cost memory.
  const int32_t radius =
      std::min({mask.Radius, static_cast<int32_t>(std::ceil(4 * std::min(mask.Sigma, 8.0))), 32});
  const std::vector<float> taps = GaussianTaps(mask.Sigma, radius);
  const float amount = static_cast<float>(mask.Amount);
  switch (bitmap.PixelFormat()) {
    case ie8g:
      Sharpen<uint8_t>(bitmap, 1, taps, radius, amount);
      return true;
    case ie24RGB:
      Sharpen<uint8_t>(bitmap, 3, taps, radius, amount);
      return true;
    case ie16g:
      Sharpen<uint16_t>(bitmap, 1, taps, radius, amount);
      return true;
    case ie48RGB:
      Sharpen<uint16_t>(bitmap, 3, taps, radius, amount);
      return true;
    default:
      return false;
  }
}

bool IESharpenReduced(TIEBitmap& bitmap, int32_t sourceWidth, int32_t sourceHeight) {
  const double ratio = IEReductionRatio(sourceWidth, sourceHeight, bitmap.Width(), bitmap.Height());
  return IEUnsharpMask(bitmap, IEReductionSharpening(ratio));
}

}  // namespace quillmere
