#pragma once

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/pdf/pdf_builder.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// The document information of PDF_Title .. PDF_Producer.
TIEPDFDocumentInfo IEPDFInfoFromParams(const TIOParams& params);

// A whole one-page document of `bitmap` (converted in place to ie24RGB unless it is ie1g or
// ie24RGB) into the stream; failure sets progress.Aborting with the reason.
void WritePDFStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);

}  // namespace quillmere
