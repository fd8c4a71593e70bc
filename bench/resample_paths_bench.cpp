// The area and linear resamplers on a 24-megapixel photograph-sized ie24RGB image, reduced
// to 800 x 600 and to half size. "MP/s" counts source megapixels per second of wall time.
// Each case runs with the default thread count and with one band (first arg 1), with the
// AVX2 forms of the loops and with the plain ones (second arg 0).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/resample.h"
#include "imaging/resample_internal.h"

namespace quillmere {
namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

// A smooth gradient with some texture, so that sums are not trivially constant.
const TIEBitmap& Photo() {
  static const std::unique_ptr<TIEBitmap> photo = [] {
    auto b = std::make_unique<TIEBitmap>();
    b->SetLocation(ieMemory);
    b->SetMinFileSize(int64_t{1} << 40);
    b->Allocate(kWidth, kHeight, ie24RGB);
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = b->ScanLine(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        row[3 * x] = static_cast<uint8_t>(x / 24 + (y & 7));
        row[3 * x + 1] = static_cast<uint8_t>(y / 16 + (x & 3));
        row[3 * x + 2] = static_cast<uint8_t>((x ^ y) & 0xFF);
      }
    }
    return b;
  }();
  return *photo;
}

enum Path { kLinear, kBicubic };

void Run(benchmark::State& state, Path path, int32_t width, int32_t height) {
  const TIEBitmap& source = Photo();
  TIEBitmap target;
  target.SetMinFileSize(int64_t{1} << 40);
  target.Allocate(width, height, ie24RGB);
  TIEGlobalSettings& settings = IEGlobalSettings();
  const TIEGlobalSettings saved = settings;
  if (state.range(0) == 1) settings.ImageProcMaxThreads = 1;
  IESetResampleVectorUnit(state.range(1) != 0);
  for (auto _ : state) {
    if (path == kLinear)
      _ResampleLinearEx(source, target, {}, nullptr);
    else
      _IEQResampleBytes(source, target, nullptr, true, {}, nullptr);
    benchmark::ClobberMemory();
  }
  settings = saved;
  IESetResampleVectorUnit(true);
  state.counters["MP/s"] = benchmark::Counter(
      double(kWidth) * kHeight / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Linear_800x600(benchmark::State& s) {
  Run(s, kLinear, 800, 600);
}
void BM_Linear_Half(benchmark::State& s) {
  Run(s, kLinear, kWidth / 2, kHeight / 2);
}
// Bilinear takes the same path when no axis enlarges.
void BM_Bicubic_800x600(benchmark::State& s) {
  Run(s, kBicubic, 800, 600);
}
void BM_Bicubic_Half(benchmark::State& s) {
  Run(s, kBicubic, kWidth / 2, kHeight / 2);
}

BENCHMARK(BM_Linear_800x600)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Linear_Half)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Bicubic_800x600)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Bicubic_Half)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillmere
