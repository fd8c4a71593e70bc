// One-shot JPEG 2000 read and write for compare_jp2.sh, which times them beside OpenJPEG's
// own opj_compress and opj_decompress.
//
//   jp2_bench --decode FILE.jp2                          one read into a bitmap
//   jp2_bench --encode IN OUT.jp2|OUT.j2k RATE CS        read IN, write it with that rate and
//                                                        colour space (0 gray, 1 RGB, 2 YCbCr)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imageio/image_io.h"
#include "imaging/bitmap.h"

int main(int argc, char** argv) {
  using namespace quillmere;
  const bool decode = argc == 3 && std::strcmp(argv[1], "--decode") == 0;
  const bool encode = argc == 6 && std::strcmp(argv[1], "--encode") == 0;
  if (!decode && !encode) {
    std::fprintf(stderr, "usage: jp2_bench --decode FILE | --encode IN OUT RATE CS\n");
    return 2;
  }
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  if (!io.LoadFromFile(argv[2])) {
    std::fprintf(stderr, "%s\n", io.LastError().c_str());
    return 1;
  }
  if (decode) return 0;
  io.Params.J2000_Rate = std::atof(argv[4]);
  io.Params.J2000_ColorSpace = static_cast<TIOJ2000ColorSpace>(std::atoi(argv[5]));
  io.SaveToFile(argv[3]);
  if (io.Aborting) std::fprintf(stderr, "%s\n", io.LastError().c_str());
  return io.Aborting ? 1 : 0;
}
