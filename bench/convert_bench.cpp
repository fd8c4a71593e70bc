// Pixel-format conversion of a 24-megapixel photograph-sized image.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "imaging/bitmap.h"

namespace quillmere {
namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
// 6000 × 4000 / 1e6 = 24.0, the megapixels converted per iteration.
constexpr double kMegapixels = kWidth * double(kHeight) / 1e6;

// Smooth gradients and soft shapes with a little noise, built once: many distinct colours
// like a photograph, and the same pixels on every run.
const TIEBitmap& Photo() {
  // Function-local static: built on the first call and shared by every benchmark, so its cost
  // falls outside their timed loops.
  static const std::unique_ptr<TIEBitmap> photo = [] {
    auto b = std::make_unique<TIEBitmap>(kWidth, kHeight, ie24RGB);
    uint32_t state = 2463534242u;
    for (int32_t y = 0; y < kHeight; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(b->ScanLine(y));
      for (int32_t x = 0; x < kWidth; ++x) {
        // Xorshift32 steps on a fixed nonzero seed, so the noise repeats on every run.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // state % 9 is 0..8, so noise runs from -4 to 4.
        const int noise = int(state % 9) - 4;
        const double u = double(x) / kWidth, v = double(y) / kHeight;
        // sin times cos lies in [-1, 1], so shade lies in [0, 1].
        const double shade = 0.5 + 0.5 * std::sin(6.0 * u + 4.0 * v) * std::cos(5.0 * v - 2.0 * u);
        // Scales t to 0..255, adds noise and clamps; t = 0.2 with noise -4 gives 51 - 4 = 47.
        auto level = [&](double t) { return uint8_t(std::clamp(int(t * 255) + noise, 0, 255)); };
        row[x] = CreateRGB(level(0.2 + 0.7 * u * shade), level(0.3 + 0.6 * v * (1 - shade)),
                           level(0.9 - 0.6 * u * v + 0.1 * shade));
      }
    }
    return b;
  }();
  return *photo;
}

void Convert(benchmark::State& state, const TIEBitmap& source, TIEPixelFormat format,
             TIEDitherMethod dither = ieThreshold) {
  // The target is allocated once, so each iteration times only the conversion into existing
  // pixels.
  TIEBitmap target(source.Width(), source.Height(), format);
  target.SetDefaultDitherMethod(dither);
  for (auto _ : state) {
    target.CopyAndConvertFormat(source);
    // Marks the target's pixels as used so the conversion is not optimised away.
    benchmark::DoNotOptimize(target.ScanLine(0));
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(state.iterations()) * kMegapixels, benchmark::Counter::kIsRate);
}

void BM_RGBToGray(benchmark::State& state) {
  Convert(state, Photo(), ie8g);
}
void BM_RGBToBlackWhiteThreshold(benchmark::State& state) {
  Convert(state, Photo(), ie1g);
}
void BM_RGBToPaletteNeuQuant(benchmark::State& state) {
  Convert(state, Photo(), ie8p);
}
void BM_RGBToRGB48(benchmark::State& state) {
  Convert(state, Photo(), ie48RGB);
}
void BM_RGBToRGB32(benchmark::State& state) {
  Convert(state, Photo(), ie32RGB);
}

void BM_GrayToRGB(benchmark::State& state) {
  TIEBitmap gray(kWidth, kHeight, ie8g);
  // The gray source is made before timing starts; only gray to 24-bit is measured.
  gray.CopyAndConvertFormat(Photo());
  Convert(state, gray, ie24RGB);
}

BENCHMARK(BM_RGBToGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBToBlackWhiteThreshold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBToPaletteNeuQuant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBToRGB48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBToRGB32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrayToRGB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmere
