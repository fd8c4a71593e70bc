// The PDF and PostScript document entry points of TImageIO.

#include <ctime>
#include <exception>

#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imageio/pdf/parked_data.h"
#include "imageio/pdf/pdf_builder.h"
#include "imageio/pdf/pdf_io.h"
#include "imageio/ps/ps_writer.h"
#include "imaging/bitmap.h"
#include "imaging/ie_exception.h"

namespace quillmere {

// Pairs the output file with the builder that collects the pages. CreatePDFFile makes it, and
// ClosePDFFile or CancelPDFFile frees it.
struct TImageIO::TPDFDocument {
  explicit TPDFDocument(const std::string& fileName) : File(fileName) {}
  TIEDocumentFile File;
  TIEPDFBuilder Builder;
};

// Handle is made by IEPostScriptCreate over File's stream. It is declared after File, so it is
// destroyed first.
struct TImageIO::TPSDocument {
  explicit TPSDocument(const std::string& fileName) : File(fileName) {}
  TIEDocumentFile File;
  std::unique_ptr<TIEPSDocument> Handle;
};

// Defined in this file, where both document types are complete, as delete requires.
void TImageIO::TDocumentDeleter::operator()(TPDFDocument* document) const {
  delete document;
}

void TImageIO::TDocumentDeleter::operator()(TPSDocument* document) const {
  delete document;
}

namespace {

// The pages take 1-bit and 24-bit images; any other becomes 24-bit, in place.
void MakePageFormat(TIEBitmap& bitmap) {
  // ie1g and ie24RGB pass through unchanged. An ie8g page, for example, becomes ie24RGB, and this
  // also changes the caller's bitmap.
  if (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB)
    bitmap.ConvertToPixelFormat(ie24RGB);
}

}  // namespace

// ---- PDF ----

void TImageIO::CreatePDFFile(const std::string& fileName) {
  fLastError.clear();
  Aborting = false;
  // A document that is still open is discarded unwritten before the new one is constructed.
  fPDFDocument.reset();
  fPDFDocument.reset(new TPDFDocument(fileName));
}

void TImageIO::SaveToPDF() {
  // SaveToPDF needs CreatePDFFile first and throws instead of failing quietly.
  if (!fPDFDocument) throw EIEException("No PDF document is open");
  TIEBitmap& bitmap = ValidBitmap(true);
  fLastError.clear();
  Aborting = false;
  // The format has to be fixed before the builder reads the bitmap.
  MakePageFormat(bitmap);
  TProgressRec progress(OnProgress, this, Aborting);
  try {
    // An exception is passed to progress.Fail instead of leaving this method. The Aborting test
    // below then turns any failure into one Fail call.
    fPDFDocument->Builder.AddPageWithImage(bitmap, Params, progress);
  } catch (const std::exception& e) {
    progress.Fail(e.what());
  }
  // With an error text the message reads "...failed: <text>"; with none it is the bare prefix.
  if (Aborting)
    Fail("Adding a page to the PDF document failed" +
         (progress.Error.empty() ? "" : ": " + progress.Error));
}

void TImageIO::ClosePDFFile() {
  if (!fPDFDocument) return;
  // The document is freed whatever happens, so that its temporary files go.
  const auto document = std::move(fPDFDocument);
  fLastError.clear();
  Aborting = false;
  const std::string fileName = document->File.FileName();
  std::string error;
  // The whole document is written into the file's stream, and Commit only runs after that
  // succeeds.
  if (!document->Builder.SaveToStream(document->File.Stream(), IEPDFInfoFromParams(Params))) {
    Fail("Writing the PDF file " + fileName + " failed");
    return;
  }
  if (!document->File.Commit(error)) {
    Fail(error);
    return;
  }
  // Params name the saved file only once Commit has succeeded.
  Params.FileName = fileName;
  Params.FileType = iofPDF;
}

void TImageIO::CancelPDFFile() {
  fPDFDocument.reset();
}

// Writes a one-page PDF straight to the stream without an open document. Unlike the page methods,
// it does not convert the pixel format.
void TImageIO::SaveToStreamPDF(TIEStream& stream) {
  TIEBitmap& bitmap = ValidBitmap(true);
  fLastError.clear();
  Aborting = false;
  TProgressRec progress(OnProgress, this, Aborting);
  WritePDFStream(stream, bitmap, Params, progress);
  if (Aborting)
    Fail("Writing the PDF data failed" + (progress.Error.empty() ? "" : ": " + progress.Error));
}

// ---- PostScript ----

void TImageIO::CreatePSFile(const std::string& fileName) {
  fLastError.clear();
  Aborting = false;
  fPSDocument.reset();
  // The document stays in a local until its handle exists. A failed create therefore throws with
  // fPSDocument left empty and the half-built document freed.
  std::unique_ptr<TPSDocument, TDocumentDeleter> document(new TPSDocument(fileName));
  document->Handle = IEPostScriptCreate(document->File.Stream(), Params);
  if (!document->Handle) throw EIEException("Cannot write file " + fileName);
  fPSDocument = std::move(document);
}

void TImageIO::SaveToPS() {
  if (!fPSDocument) throw EIEException("No PostScript document is open");
  TIEBitmap& bitmap = ValidBitmap(true);
  fLastError.clear();
  Aborting = false;
  MakePageFormat(bitmap);
  TProgressRec progress(OnProgress, this, Aborting);
  try {
    // Errors are handled as in SaveToPDF: caught, passed to progress, then checked through
    // Aborting.
    IEPostScriptSave(*fPSDocument->Handle, fPSDocument->File.Stream(), bitmap, progress, Params);
  } catch (const std::exception& e) {
    progress.Fail(e.what());
  }
  if (Aborting)
    Fail("Adding a page to the PostScript document failed" +
         (progress.Error.empty() ? "" : ": " + progress.Error));
}

void TImageIO::ClosePSFile() {
  if (!fPSDocument) return;
  // As with the PDF, the document is taken out first so that every path frees it.
  const auto document = std::move(fPSDocument);
  fLastError.clear();
  Aborting = false;
  const std::string fileName = document->File.FileName();
  std::string error;
  // IEPostScriptClose finishes the document on the stream before the file is committed.
  if (!IEPostScriptClose(*document->Handle, document->File.Stream())) {
    Fail("Writing the PostScript file " + fileName + " failed");
    return;
  }
  if (!document->File.Commit(error)) {
    Fail(error);
    return;
  }
  Params.FileName = fileName;
  Params.FileType = iofPS;
}

void TImageIO::CancelPSFile() {
  fPSDocument.reset();
}

void TImageIO::SaveToStreamPS(TIEStream& stream) {
  TIEBitmap& bitmap = ValidBitmap(true);
  fLastError.clear();
  Aborting = false;
  TProgressRec progress(OnProgress, this, Aborting);
  // Here the pixel format is fixed after the progress record is built, just before the one-step
  // write.
  MakePageFormat(bitmap);
  IEPostScriptSaveOneStep(stream, bitmap, Params, progress);
  if (Aborting)
    Fail("Writing the PostScript data failed" +
         (progress.Error.empty() ? "" : ": " + progress.Error));
}

}  // namespace quillmere
