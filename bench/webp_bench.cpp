// One-shot WebP read and write for compare_webp.sh, which times them beside libwebp's own
// cwebp and dwebp.
//
//   webp_bench --decode FILE.webp                          one read into a bitmap
//   webp_bench --encode IN OUT.webp QUALITY EFFORT [lossless]
//                                                          read IN, write it as WebP

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imageio/image_io.h"
#include "imaging/bitmap.h"

int main(int argc, char** argv) {
  using namespace quillmere;
  const bool decode = argc == 3 && std::strcmp(argv[1], "--decode") == 0;
  const bool encode = (argc == 6 || argc == 7) && std::strcmp(argv[1], "--encode") == 0;
  if (!decode && !encode) {
    std::fprintf(stderr,
                 "usage: webp_bench --decode FILE | --encode IN OUT QUALITY EFFORT [lossless]\n");
    return 2;
  }
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  if (!io.LoadFromFile(argv[2])) {
    std::fprintf(stderr, "%s\n", io.LastError().c_str());
    return 1;
  }
  if (decode) return 0;
  io.Params.WEBP_Quality = std::atoi(argv[4]);
  io.Params.WEBP_Effort = std::atoi(argv[5]);
  io.Params.WEBP_Lossless = argc == 7 && std::strcmp(argv[6], "lossless") == 0;
  io.SaveToFileWEBP(argv[3]);
  if (io.Aborting) std::fprintf(stderr, "%s\n", io.LastError().c_str());
  return io.Aborting ? 1 : 0;
}
