// JPEG decoding and encoding of a 24-megapixel photograph.
//
//   jpeg_bench                       Google Benchmark run on a 6000 x 4000 picture drawn at
//                                    start (or the JPEG named by QUILLMERE_BENCH_JPEG), next
//                                    to plain libjpeg calls on the same data as baselines
//   jpeg_bench --decode FILE.jpg     one decode of FILE into a bitmap, then exit
//   jpeg_bench --encode FILE.bmp OUT one 24-bit BMP read into a bitmap and written as a JPEG
//                                    with the default options (quality 80, 4:2:0)
// The two one-shot forms are what bench/compare_jpeg.sh times against djpeg and cjpeg.

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/jpeg/jpeg_io.h"
#include "imageio/stream.h"
#include "imaging/bitmap.h"

namespace quillmere {
namespace {

// Counts what is written and keeps nothing.
class TNullStream final : public TIEStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    fSize += count;
    return count;
  }
  bool Seek(int64_t) override { return false; }
  int64_t Position() const override { return fSize; }
  int64_t Size() const override { return fSize; }
  bool Truncate(int64_t) override { return false; }

 private:
  int64_t fSize = 0;
};

bool Decode(TIEStream& stream, TIEBitmap& bitmap) {
  TIOParams params;
  bool aborting = false;
  const TIEProgressEvent noEvent;
  TProgressRec progress(noEvent, nullptr, aborting);
  ReadJpegStream(stream, bitmap, params, progress, false);
  return !aborting;
}

bool Encode(TIEStream& stream, TIEBitmap& bitmap, int32_t quality) {
  TIOParams params;
  params.JPEG_Quality = quality;
  bool aborting = false;
  const TIEProgressEvent noEvent;
  TProgressRec progress(noEvent, nullptr, aborting);
  WriteJpegStream(stream, bitmap, params, progress);
  return !aborting;
}

// Soft waves with fine grain, coded at quality 90: about what a camera delivers.
std::vector<uint8_t> MakePhotoJpeg() {
  TIEBitmap bitmap(6000, 4000, ie24RGB);
  uint32_t seed = 4711;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = int(seed >> 28) - 8;
      const double wave =
          std::sin(x * 0.0021 + std::sin(y * 0.0013) * 3) + std::cos(y * 0.0031 - x * 0.0007);
      for (int c = 0; c < 3; ++c) {
        const double v = 128 + 60 * wave * (c + 1) / 3 + 40 * std::sin((x + y * c) * 0.013) + grain;
        row[3 * x + c] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  TIEMemoryStream out;
  Encode(out, bitmap, 90);
  return out.Data();
}

const std::vector<uint8_t>& PhotoJpeg() {
  static const std::vector<uint8_t> jpeg = [] {
    if (const char* path = std::getenv("QUILLMERE_BENCH_JPEG")) {
      TIEFileStream file(path, TIEFileMode::Read);
      std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
      if (file.IsOpen() && file.ReadExact(bytes.data(), int64_t(bytes.size()))) return bytes;
    }
    return MakePhotoJpeg();
  }();
  return jpeg;
}

void BM_JpegDecode(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = PhotoJpeg();
  for (auto _ : state) {
    TIEMemoryStream stream(jpeg);
    TIEBitmap bitmap;
    if (!Decode(stream, bitmap)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
}
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegEncode(benchmark::State& state) {
  TIEMemoryStream stream(PhotoJpeg());
  TIEBitmap bitmap;
  Decode(stream, bitmap);
  for (auto _ : state) {
    TNullStream out;
    if (!Encode(out, bitmap, 80)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.Size());
  }
}
BENCHMARK(BM_JpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// An uncompressed 24-bit BMP (B, G, R rows padded to 4 bytes, as the bitmap keeps them), read
// row by row straight into the bitmap: the counterpart of cjpeg reading a PPM straight into
// its row buffer.
bool ReadBmp(const char* path, TIEBitmap& bitmap) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  uint8_t header[54];
  auto le32 = [&](int at) {
    return int32_t(uint32_t(header[at]) | uint32_t(header[at + 1]) << 8 |
                   uint32_t(header[at + 2]) << 16 | uint32_t(header[at + 3]) << 24);
  };
  bool ok = std::fread(header, 1, sizeof(header), file) == sizeof(header) && header[0] == 'B' &&
            header[1] == 'M' && header[28] == 24 && le32(30) == 0;
  const int32_t width = ok ? le32(18) : 0;
  const int32_t height = ok ? le32(22) : 0;  // positive: bottom row first
  ok = ok && height > 0 && std::fseek(file, le32(10), SEEK_SET) == 0 &&
       bitmap.Allocate(width, height, ie24RGB);
  const auto rowBytes = static_cast<size_t>(bitmap.RowLen());
  for (int32_t y = height - 1; ok && y >= 0; --y)
    ok = std::fread(bitmap.ScanLine(y), 1, rowBytes, file) == rowBytes;
  std::fclose(file);
  return ok;
}

int OneShot(int argc, char** argv) {
  const std::string mode = argv[1];
  TIEBitmap bitmap;
  if (mode == "--decode" && argc == 3) {
    TIEFileStream file(argv[2], TIEFileMode::Read);
    return file.IsOpen() && Decode(file, bitmap) ? 0 : 1;
  }
  if (mode == "--encode" && argc == 4) {
    if (!ReadBmp(argv[2], bitmap)) return 1;
    TIEFileStream out(argv[3], TIEFileMode::Create);
    return out.IsOpen() && Encode(out, bitmap, 80) && out.Close() ? 0 : 1;
  }
  std::fprintf(stderr, "usage: jpeg_bench [--decode FILE.jpg | --encode FILE.bmp OUT.jpg]\n");
  return 2;
}

}  // namespace
}  // namespace quillmere

int main(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "--decode", 8) == 0) return quillmere::OneShot(argc, argv);
  if (argc > 1 && std::strncmp(argv[1], "--encode", 8) == 0) return quillmere::OneShot(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
