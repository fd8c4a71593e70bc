// Resampling speed on a 24-megapixel photograph, in source megapixels per second.
//
// The photograph is synthesised (smooth light, textured detail and sensor noise) unless
// QUILLMERE_BENCH_PPM names a binary PPM (P6, maxval 255) of any size, which is then used
// instead, so that bench/compare_resize.sh can time the very picture the other tools see.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "imaging/bitmap.h"
#include "imaging/resample.h"

namespace quillmere {
namespace {

std::unique_ptr<TIEBitmap> SynthesisePhoto(int32_t w, int32_t h) {
  auto photo = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  uint32_t state = 12345;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = photo->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      const double fx = double(x) / w;
      const double fy = double(y) / h;
      const double light = 0.55 + 0.35 * std::sin(3.1 * fx + 1.7 * fy) * std::cos(2.3 * fy);
      const double detail = 0.12 * std::sin(0.09 * x + 0.4 * std::sin(0.013 * y)) *
                            std::sin(0.07 * y + 0.3 * std::cos(0.011 * x));
      const int32_t noise = int32_t(state >> 27) - 16;
      const auto channel = [&](double tint) {
        return uint8_t(std::clamp(int32_t(255 * (light * tint + detail)) + noise, 0, 255));
      };
      row[3 * x] = channel(0.8);
      row[3 * x + 1] = channel(0.95);
      row[3 * x + 2] = channel(1.1);
    }
  }
  return photo;
}

// Reads the subset of P6 that ImageMagick writes: one header token per field, maxval 255.
std::unique_ptr<TIEBitmap> ReadPpm(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  int32_t w = 0, h = 0, maxval = 0;
  std::unique_ptr<TIEBitmap> photo;
  if (std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && w > 0 && h > 0 &&
      std::fgetc(f) != EOF) {
    photo = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int32_t y = 0; y < h && photo; ++y) {
      uint8_t* row = photo->ScanLine(y);
      if (std::fread(row, 3, size_t(w), f) != size_t(w)) photo.reset();
      for (int32_t x = 0; photo && x < w; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
  }
  std::fclose(f);
  return photo;
}

const TIEBitmap& Photo() {
  static const std::unique_ptr<TIEBitmap> photo = [] {
    const char* path = std::getenv("QUILLMERE_BENCH_PPM");
    auto read = path != nullptr ? ReadPpm(path) : nullptr;
    if (path != nullptr && !read) std::fprintf(stderr, "cannot read %s, synthesising\n", path);
    return read ? std::move(read) : SynthesisePhoto(6000, 4000);
  }();
  return *photo;
}

// Arguments: filter, then the target size (0 x 0 means half of each side).
void BM_Resample(benchmark::State& state) {
  const TIEBitmap& source = Photo();
  const auto filter = TResampleFilter(state.range(0));
  const int32_t w2 = state.range(1) > 0 ? int32_t(state.range(1)) : source.Width() / 2;
  const int32_t h2 = state.range(2) > 0 ? int32_t(state.range(2)) : source.Height() / 2;
  for (auto _ : state) {
    TIEBitmap target(w2, h2, ie24RGB);
    _IEResampleIEBitmap(source, target, filter, {}, nullptr);
    benchmark::DoNotOptimize(target.ScanLine(0));
  }
  const double megapixels = double(source.Width()) * source.Height() / 1e6;
  state.counters["MP/s"] =
      benchmark::Counter(megapixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"filter", "w", "h"});
  for (TResampleFilter f :
       {rfFastLinear, rfBilinear, rfBicubic, rfLanczos3, rfMitchell, rfTriangle}) {
    b->Args({f, 800, 600});
    b->Args({f, 0, 0});
  }
}

BENCHMARK(BM_Resample)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillmere
