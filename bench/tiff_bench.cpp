// One-shot TIFF read and write for compare_tiff.sh, which times them beside libtiff's own
// tiffcp and tiff2rgba.
//
//   tiff_bench --decode FILE.tif                     one read of page 0 into a bitmap
//   tiff_bench --encode IN.tif OUT.tif lzw|zip       read IN, write it with that compression

#include <cstdio>
#include <cstring>
#include <string>

#include "imageio/image_io.h"
#include "imaging/bitmap.h"

int main(int argc, char** argv) {
  using namespace quillmere;
  const bool decode = argc == 3 && std::strcmp(argv[1], "--decode") == 0;
  const bool encode = argc == 5 && std::strcmp(argv[1], "--encode") == 0;
  if (!decode && !encode) {
    std::fprintf(stderr, "usage: tiff_bench --decode FILE | --encode IN OUT lzw|zip\n");
    return 2;
  }
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  if (!io.LoadFromFile(argv[2])) {
    std::fprintf(stderr, "%s\n", io.LastError().c_str());
    return 1;
  }
  if (decode) return 0;
  io.Params.TIFF_Compression = std::strcmp(argv[4], "zip") == 0 ? ioTIFF_ZIP : ioTIFF_LZW;
  io.SaveToFileTIFF(argv[3]);
  if (io.Aborting) std::fprintf(stderr, "%s\n", io.LastError().c_str());
  return io.Aborting ? 1 : 0;
}
