/*
 * Times allocating a 6000 x 4000 ie24RGB bitmap, writing every row and freeing it, once with the
 * largest int64 as minimum file size and once with zero, and reports megapixels per second of wall
 * time.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "imaging/bitmap.h"

namespace quillmere {
namespace {

// A 24-megapixel camera frame.
constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
// 6000 × 4000 / 1e6 = 24 megapixels for each iteration.
constexpr double kMegapixels = double(kWidth) * kHeight / 1e6;

// Allocate, write every row once (fresh pages cost on their first touch) and free.
void AllocateTouchFree(benchmark::State& state, int64_t minFileSize) {
  for (auto _ : state) {
    TIEBitmap bitmap;
    bitmap.SetMinFileSize(minFileSize);
    if (!bitmap.Allocate(kWidth, kHeight, ie24RGB)) {
      state.SkipWithError("allocation failed");
      break;
    }
    for (int32_t y = 0; y < kHeight; ++y)
      std::memset(bitmap.ScanLine(y), y & 0xFF, static_cast<size_t>(bitmap.RowLen()));
    // Keeps the row writes from being dropped as unused before the bitmap is freed.
    benchmark::ClobberMemory();
  }
  state.counters["Mpx/s"] =
      benchmark::Counter(kMegapixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(AllocateTouchFree, memory, std::numeric_limits<int64_t>::max())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(AllocateTouchFree, temporary_file, int64_t{0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillmere
