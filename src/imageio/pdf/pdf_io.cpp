/*
 * Saves a bitmap as a one-page PDF through TIEPDFBuilder, taking the document information from the
 * PDF_ fields of TIOParams.
 */
#include "imageio/pdf/pdf_io.h"

#include "imaging/bitmap.h"

namespace quillmere {

TIEPDFDocumentInfo IEPDFInfoFromParams(const TIOParams& params) {
  TIEPDFDocumentInfo info;
  info.Title = params.PDF_Title;
  info.Author = params.PDF_Author;
  info.Subject = params.PDF_Subject;
  info.Keywords = params.PDF_Keywords;
  info.Creator = params.PDF_Creator;
  info.Producer = params.PDF_Producer;
  return info;
}

void WritePDFStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
  // Other pixel formats are converted in the caller's bitmap itself, which stays converted after
  // the call.
  if (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB)
    bitmap.ConvertToPixelFormat(ie24RGB);
  TIEPDFBuilder builder;
  builder.AddPageWithImage(bitmap, params, progress);
  // After an abort while the page is added, SaveToStream is never called.
  if (progress.Aborting) return;
  if (!builder.SaveToStream(stream, IEPDFInfoFromParams(params)))
    progress.Fail("The document could not be written completely");
}

}  // namespace quillmere
