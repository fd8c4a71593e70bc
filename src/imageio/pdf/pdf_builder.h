#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/pdf/pdf_objects.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// Image options of PDF_ImageOptions (bits).
enum TIOPDFImageOption : int32_t { iepioShrinkOnly = 1, iepioCentered = 2 };

// The document information texts, UTF-8; empty ones are left out.
struct TIEPDFDocumentInfo {
  std::string Title;
  std::string Author;
  std::string Subject;
  std::string Keywords;
  std::string Creator;
  std::string Producer;
};

// round(pixels / 110 x 72), halves to even.
int32_t IEPixelsToPdfPoints(int32_t pixels);

// Assembles a PDF 1.4 document of one image per page: pages accumulate as objects, their
// image data parked in temporary files, and SaveToStream writes the whole document.
//
// Objects 1 to 3 are the catalog, the resources shared by every page and the information
// dictionary; each page adds its content stream, its page dictionary, a soft mask when the
// image has transparency, and the image; the page tree comes last.
class TIEPDFBuilder {
 public:
  TIEPDFBuilder();
  ~TIEPDFBuilder();
  TIEPDFBuilder(const TIEPDFBuilder&) = delete;
  TIEPDFBuilder& operator=(const TIEPDFBuilder&) = delete;

  // A page of PDF_PaperWidth x PDF_PaperHeight points (the image's size in points when
  // either is below 1) with the image fitted into it inside PDF_PageMargin, as
  // PDF_ImageOptions says. A failure sets progress.Aborting with the reason.
  int32_t AddPageWithImage(TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);
  // A new empty page of w x h points, which becomes the current one.
  int32_t AddPage(int32_t paperWidth, int32_t paperHeight);
  // Draws the image on the current page with its top left corner at (x, y) points from the
  // page's top left, `width` x `height` points large. The image must be ie1g or ie24RGB
  // (others are converted in place).
  void AddImage(double x, double y, int32_t width, int32_t height, TIEBitmap& bitmap,
                double rotation, double opacity, TIOParams& params, TProgressRec& progress);
  // Writes the document; `creation` 0 means now. False when the stream did not take it all.
  bool SaveToStream(TIEStream& stream, const TIEPDFDocumentInfo& info, std::time_t creation = 0);
  int32_t GetPageCount() const { return static_cast<int32_t>(fPages.size()); }

 private:
  template <typename T>
  T* AddObject(std::unique_ptr<T> object);
  TIEPDFStreamObject* EncodeImage(TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);
  TIEPDFStreamObject* EncodeSoftMask(const TIEBitmap& alpha, TProgressRec& progress);
  void SetICCBased(TIEPDFDictionaryObject& dict, const TIOParams& params);
  std::string AddImageResource(TIEPDFStreamObject* image);

  std::vector<std::unique_ptr<TIEPDFObject>> fObjects;
  std::vector<TIEPDFDictionaryObject*> fPages;
  std::vector<TIEPDFStreamObject*> fContents;
  std::vector<TIEPDFStreamObject*> fImages;
  std::vector<std::array<int32_t, 2>> fPageSizes;
  TIEPDFDictionaryObject* fCatalog = nullptr;
  TIEPDFDictionaryObject* fResources = nullptr;
  TIEPDFDictionaryObject* fInfo = nullptr;
  TIEPDFDictionaryObject* fPageTree = nullptr;
  int32_t fCurrentPage = -1;
  std::array<bool, 256> fFillStates{};
};

}  // namespace quillmere
