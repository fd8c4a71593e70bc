#include "imaging/sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/premultiply.h"

namespace quillmere {

namespace {

// out[i] = sum over k of taps[k] * rows[k][i], added tap by tap from 0: the same sums in the
// same order with the vector unit as without, so both give the same pixels.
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

// Rows of an image and of its alpha plane, blurred horizontally then vertically with edge
// pixels repeated beyond the border. The horizontal results are kept in a ring: source row j
// lives in slot j % window. Rows are read before the row `radius` above them is written, so
// they are the originals.
class TRowBlur {
 public:
  TRowBlur(size_t samples, int32_t channels, const std::vector<float>& taps, int32_t radius)
      : fSamples(samples),
        fChannels(static_cast<size_t>(channels)),
        fPad(static_cast<size_t>(radius) * fChannels),
        fRadius(radius),
        fWindow(2 * radius + 1),
        fTaps(taps),
        fRing(samples * static_cast<size_t>(fWindow)),
        fPadded(samples + 2 * fPad),
        fBlurred(samples),
        fSources(static_cast<size_t>(fWindow)) {}

  // The row to fill with the samples of source row `row`, then Push(row).
  float* Input() { return fPadded.data() + fPad; }
  void Push(int32_t row) {
    for (size_t i = 0; i < fPad; ++i) {
      fPadded[i] = fPadded[fPad + i % fChannels];
      fPadded[fPad + fSamples + i] = fPadded[fPad + fSamples - fChannels + i % fChannels];
    }
    for (int32_t k = 0; k < fWindow; ++k)
      fSources[static_cast<size_t>(k)] = fPadded.data() + static_cast<size_t>(k) * fChannels;
    WeightedSum(fSources.data(), fTaps.data(), fWindow, fSamples, Slot(row));
  }
  // Row y blurred both ways; rows up to y + radius (or the last) must have been pushed.
  const float* Blurred(int32_t y, int32_t height) {
    for (int32_t k = -fRadius; k <= fRadius; ++k)
      fSources[static_cast<size_t>(k + fRadius)] = Slot(std::clamp(y + k, 0, height - 1));
    WeightedSum(fSources.data(), fTaps.data(), fWindow, fSamples, fBlurred.data());
    return fBlurred.data();
  }

 private:
  float* Slot(int32_t row) { return fRing.data() + fSamples * static_cast<size_t>(row % fWindow); }

  size_t fSamples, fChannels, fPad;
  int32_t fRadius, fWindow;
  const std::vector<float>& fTaps;
  std::vector<float> fRing, fPadded, fBlurred;
  std::vector<const float*> fSources;
};

template <typename T>
void Sharpen(TIEBitmap& bitmap, int32_t channels, const std::vector<float>& taps, int32_t radius,
             float amount) {
  const int32_t height = bitmap.Height();
  const size_t samples = static_cast<size_t>(bitmap.Width()) * static_cast<size_t>(channels);
  const float top = static_cast<float>((1u << (8 * sizeof(T))) - 1);
  TRowBlur blur(samples, channels, taps, radius);
  int32_t ready = 0;  // rows pushed so far
  for (int32_t y = 0; y < height; ++y) {
    for (; ready <= std::min(height - 1, y + radius); ++ready) {
      const T* in = reinterpret_cast<const T*>(bitmap.ScanLine(ready));
      float* to = blur.Input();
      if (in == nullptr)
        std::fill(to, to + samples, 0.0f);
      else
        std::copy(in, in + samples, to);
      blur.Push(ready);
    }
    const float* blurred = blur.Blurred(y, height);
    T* row = reinterpret_cast<T*>(bitmap.ScanLine(y));
    if (row != nullptr) ApplyMask(row, blurred, samples, amount, top);
  }
}

// With a partly transparent alpha plane the blur is an average weighted by alpha (colour
// times alpha, blurred, over alpha, blurred), so the colour of invisible pixels does not
// push visible ones away from it: a sprite of one colour keeps it up to its edge. Pixels of
// alpha 0 are left as they are.
template <typename T>
void SharpenWeighted(TIEBitmap& bitmap, const TIEBitmap& alpha, int32_t channels,
                     const std::vector<float>& taps, int32_t radius, float amount) {
  const int32_t width = bitmap.Width();
  const int32_t height = bitmap.Height();
  const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(channels);
  const float top = static_cast<float>((1u << (8 * sizeof(T))) - 1);
  TRowBlur colour(samples, channels, taps, radius);
  TRowBlur weight(static_cast<size_t>(width), 1, taps, radius);
  std::vector<uint8_t> alphaRow(static_cast<size_t>(width));
  const auto readAlpha = [&](int32_t row) {
    const uint8_t* a = alpha.ScanLine(row);
    if (a == nullptr)
      std::fill(alphaRow.begin(), alphaRow.end(), uint8_t{0});
    else
      std::copy(a, a + width, alphaRow.begin());
  };
  int32_t ready = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (; ready <= std::min(height - 1, y + radius); ++ready) {
      readAlpha(ready);
      float* a = weight.Input();
      for (int32_t x = 0; x < width; ++x) a[x] = alphaRow[static_cast<size_t>(x)];
      const T* in = reinterpret_cast<const T*>(bitmap.ScanLine(ready));
      float* to = colour.Input();
      for (size_t i = 0; i < samples; ++i)
        to[i] = in == nullptr ? 0.0f : in[i] * a[i / static_cast<size_t>(channels)];
      colour.Push(ready);
      weight.Push(ready);
    }
    const float* blurredColour = colour.Blurred(y, height);
    const float* blurredWeight = weight.Blurred(y, height);
    readAlpha(y);
    T* row = reinterpret_cast<T*>(bitmap.ScanLine(y));
    if (row == nullptr) continue;
    for (int32_t x = 0; x < width; ++x) {
      // A visible pixel has a positive weight of its own in the blurred alpha.
      if (alphaRow[static_cast<size_t>(x)] == 0) continue;
      for (int32_t c = 0; c < channels; ++c) {
        const size_t i = static_cast<size_t>(x) * static_cast<size_t>(channels) + c;
        const float v = row[i];
        const float s = v + amount * (v - blurredColour[i] / blurredWeight[x]);
        row[i] = s <= 0.0f ? T{0} : s >= top ? static_cast<T>(top) : static_cast<T>(s + 0.5f);
      }
    }
  }
}

template <typename T>
void SharpenFrame(TIEBitmap& bitmap, int32_t channels, const std::vector<float>& taps,
                  int32_t radius, float amount) {
  if (const TIEBitmap* alpha = IEPartlyTransparentAlpha(bitmap))
    SharpenWeighted<T>(bitmap, *alpha, channels, taps, radius, amount);
  else
    Sharpen<T>(bitmap, channels, taps, radius, amount);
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
      SharpenFrame<uint8_t>(bitmap, 1, taps, radius, amount);
      return true;
    case ie24RGB:
      SharpenFrame<uint8_t>(bitmap, 3, taps, radius, amount);
      return true;
    case ie16g:
      SharpenFrame<uint16_t>(bitmap, 1, taps, radius, amount);
      return true;
    case ie48RGB:
      SharpenFrame<uint16_t>(bitmap, 3, taps, radius, amount);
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
