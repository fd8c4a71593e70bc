// Assembles one PDF document from photographs, a page per photograph, the way the batch's
// document writer does (a page of A4 by the photograph's orientation), with the pages'
// images JPEG-coded. compare_pdf.sh times it against peer tools.
//
// usage: pdf_bench OUT.pdf QUALITY PHOTO...

#include <cstdio>
#include <cstdlib>
#include <string>

#include "imageio/image_io.h"
#include "imaging/bitmap.h"

int main(int argc, char** argv) {
  using namespace quillmere;
  if (argc < 4) {
    std::fprintf(stderr, "usage: pdf_bench OUT.pdf QUALITY PHOTO...\n");
    return 2;
  }
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  io.AutoAdjustDPI = true;
  io.CreatePDFFile(argv[1]);
  for (int i = 3; i < argc; ++i) {
    if (!io.LoadFromFile(argv[i])) {
      std::fprintf(stderr, "%s: %s\n", argv[i], io.LastError().c_str());
      return 1;
    }
    const bool portrait = bitmap.Height() > bitmap.Width();
    io.Params.PDF_PaperWidth = portrait ? 595 : 842;
    io.Params.PDF_PaperHeight = portrait ? 842 : 595;
    io.Params.PDF_Compression = ioPDF_JPEG;
    io.Params.JPEG_Quality = std::atoi(argv[2]);
    io.SaveToPDF();
    if (io.Aborting) {
      std::fprintf(stderr, "%s: %s\n", argv[i], io.LastError().c_str());
      return 1;
    }
  }
  io.ClosePDFFile();
  if (io.Aborting) {
    std::fprintf(stderr, "%s\n", io.LastError().c_str());
    return 1;
  }
  return 0;
}
