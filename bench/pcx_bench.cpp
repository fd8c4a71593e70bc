// One-shot PCX read and write for compare_pcx.sh, which times them beside netpbm's pcxtoppm
// and ppmtopcx and ImageMagick.
//
//   pcx_bench --decode FILE.pcx          one read into a bitmap
//   pcx_bench --encode IN.bmp OUT.pcx    read IN, write it as a run-length coded PCX at the
//                                        depth of IN (24-bit for a photograph)

#include <cstdio>
#include <cstring>
#include <string>

#include "imageio/image_io.h"
#include "imaging/bitmap.h"

int main(int argc, char** argv) {
  using namespace quillmere;
  const bool decode = argc == 3 && std::strcmp(argv[1], "--decode") == 0;
  const bool encode = argc == 4 && std::strcmp(argv[1], "--encode") == 0;
  if (!decode && !encode) {
    std::fprintf(stderr, "usage: pcx_bench --decode FILE | --encode IN OUT\n");
    return 2;
  }
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  if (!io.LoadFromFile(argv[2])) {
    std::fprintf(stderr, "%s\n", io.LastError().c_str());
    return 1;
  }
  if (decode) return 0;
  io.SaveToFilePCX(argv[3]);
  if (io.Aborting) std::fprintf(stderr, "%s\n", io.LastError().c_str());
  return io.Aborting ? 1 : 0;
}
