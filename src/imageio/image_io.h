#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"
#include "imaging/progress.h"

namespace quillmere {

class TIEBitmap;

// A frame encoded into memory as a save by file name would write it, so that the encoding
// can happen apart from the write; the write reports what the encoding ended in, as the save
// would have.
struct TIEEncodedFile {
  int32_t FileType = 0;
  std::vector<uint8_t> Data;
  // What the save would have raised before making its file, and while writing into it.
  std::exception_ptr ThrownBefore;
  std::exception_ptr ThrownWriting;
  // The save's refusal before making its file (no writer, a pixel format it cannot take).
  std::string Refused;
  // The writer failed, with its reason (may be empty).
  bool Failed = false;
  std::string WriterError;
};

// Loads and saves one TIEBitmap through the coder of a file-type id, with its own TIOParams.
// A failed load or save is a result: Aborting stays set and LastError() says why. Misuse
// (no bitmap, an empty bitmap to save) and files that cannot be created raise EIEException.
//
// Saves by file name never leave a partial file: the data goes to a unique temporary file
// beside the target, which replaces the target only when the writer succeeded.
class TImageIO {
 public:
  explicit TImageIO(TIEBitmap* bitmap = nullptr);
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  TIEBitmap* AttachedIEBitmap() const { return fBitmap; }
  void SetAttachedIEBitmap(TIEBitmap* bitmap);

  TIOParams Params;
  // Shared with the progress record of every load and save.
  bool Aborting = false;
  // Make pixels square after a load (the batch turns it on).
  bool AutoAdjustDPI = false;
  // Square the pixels by resampling in 24-bit with the default filter instead of stretching.
  bool FilteredAdjustDPI = false;
  TIEProgressEvent OnProgress;

  // Why the last operation failed; empty after a success.
  const std::string& LastError() const { return fLastError; }
  // What the last load worked around (a truncated file decoded to its end, say); empty when
  // the file was sound.
  const std::vector<std::string>& Warnings() const { return fWarnings; }

  // ---- loading ----
  // Reads frame Params.ImageIndex with the reader of `fileType` (0: detect by content).
  bool LoadFromFile(const std::string& fileName, int32_t fileType = 0);
  // Detects with the extension as fallback, then loads.
  bool LoadFromFileAuto(const std::string& fileName);
  bool LoadFromStream(TIEStream& stream, int32_t fileType = 0);
  // Reads frame Params.ImageIndex of a file already open as `file` (from its start), as
  // LoadFromFile(fileName, fileType) would: one open serves every frame of a file.
  bool LoadFromOpenFile(TIEStream& file, int32_t fileType, const std::string& fileName);
  // Fills Params from the file's header without decoding pixels.
  bool ParamsFromFile(const std::string& fileName, int32_t fileType = 0);
  bool ParamsFromStream(TIEStream& stream, int32_t fileType = 0);

  // ---- saving ----
  // Writes in the format of `fileType`; below 1: by the name's extension.
  void SaveToFile(const std::string& fileName, int32_t fileType = 0);
  void SaveToFileTIFF(const std::string& fileName);
  void SaveToFileGIF(const std::string& fileName);
  void SaveToFileDCX(const std::string& fileName);
  void SaveToFileJpeg(const std::string& fileName);
  void SaveToFilePNG(const std::string& fileName);
  void SaveToFileBMP(const std::string& fileName);
  void SaveToFileICO(const std::string& fileName);
  void SaveToFilePCX(const std::string& fileName);
  void SaveToFileTGA(const std::string& fileName);
  void SaveToFilePXM(const std::string& fileName);
  void SaveToFilePSD(const std::string& fileName);
  void SaveToFileJP2(const std::string& fileName);
  void SaveToFileJ2K(const std::string& fileName);
  void SaveToFileWBMP(const std::string& fileName);
  void SaveToFilePS(const std::string& fileName);
  void SaveToFilePDF(const std::string& fileName);
  void SaveToFileWEBP(const std::string& fileName);
  // Append a page to an existing multi-page file; return the writer's result (0 when
  // nothing was appended).
  int32_t InsertToFileTIFF(const std::string& fileName);
  int32_t InsertToFileGIF(const std::string& fileName);
  void InsertToFileDCX(const std::string& fileName);
  // Adds the image as the last frame of an existing WebP animation (a still WebP becomes
  // one); returns the new number of frames, 0 when nothing was added.
  int32_t InsertToFileWEBP(const std::string& fileName);
  // JPEG into any stream at its position, exactly the bytes a file save would write.
  void SaveToStreamJpeg(TIEStream& stream);
  // WebP into any stream at its position, exactly the bytes a file save would write.
  void SaveToStreamWEBP(TIEStream& stream);
  // The same for the writer of any internal file type (a size search measures with it).
  void SaveToStream(TIEStream& stream, int32_t fileType);
  // JPEG XL into any stream at its position (for the size search).
  void SaveToStreamJXL(TIEStream& stream);
  // Encodes into `encoded` what SaveToFile(name, fileType) writes for an internal file type
  // whose bytes do not depend on the name (not PSD), with the same changes to the image and
  // Params; nothing is raised or failed here: SaveEncodedToFile does that.
  void EncodeForFile(int32_t fileType, TIEEncodedFile& encoded);
  // Writes `encoded` to `fileName` as SaveToFile would have: the same replacement of the
  // file, the same failures, the same Params afterwards.
  void SaveEncodedToFile(const std::string& fileName, const TIEEncodedFile& encoded);

  // ---- PDF and PostScript documents: one page per image ----
  // Create opens a document (a new unique file beside `fileName`; raises EIEException when
  // it cannot be made), each SaveTo adds the current image as a page, Close completes the
  // document and only then puts it in place of `fileName`. Cancel drops it: nothing is
  // written and an old file of that name stays as it was. A failed page leaves Aborting
  // set and LastError() saying why; the document stays open for Cancel.
  void CreatePDFFile(const std::string& fileName);
  void SaveToPDF();
  void ClosePDFFile();
  void CancelPDFFile();
  void CreatePSFile(const std::string& fileName);
  void SaveToPS();
  void ClosePSFile();
  void CancelPSFile();
  // A one-page document into any stream at its position.
  void SaveToStreamPDF(TIEStream& stream);
  void SaveToStreamPS(TIEStream& stream);

  // Makes the pixels square when DpiX and DpiY differ (see IEAdjustDPI); a pair it refuses
  // adds a warning.
  void AdjustDPI();

 private:
  TIEBitmap& ValidBitmap(bool forSave) const;
  bool LoadStream(TIEStream& stream, int32_t fileType, const std::string& fileName);
  void SaveInternal(const std::string& fileName, int32_t fileType);
  void SavePlugin(const std::string& fileName, int32_t fileType);
  int32_t InsertInternal(const std::string& fileName, int32_t fileType);
  // Steps before a writer runs; false when the bitmap cannot take a format the writer takes.
  bool PrepareSave(TIEBitmap& bitmap, int32_t fileType);
  void Fail(const std::string& reason);

  // The open documents, defined with their entry points (image_io_documents.cpp).
  struct TPDFDocument;
  struct TPSDocument;
  struct TDocumentDeleter {
    void operator()(TPDFDocument* document) const;
    void operator()(TPSDocument* document) const;
  };

  TIEBitmap* fBitmap = nullptr;
  std::unique_ptr<TPDFDocument, TDocumentDeleter> fPDFDocument;
  std::unique_ptr<TPSDocument, TDocumentDeleter> fPSDocument;
  std::string fLastError;
  std::vector<std::string> fWarnings;
};

// A DpiX or DpiY below 2 becomes the global default resolution.
void IECheckDPI(TIOParams& params);
// When DpiX != DpiY (both above 0, image and sizes not empty), rescales the shorter side so
// that the pixels are square and both resolutions equal: nearest-pixel stretch in the
// bitmap's own format, or with `filtered` a 24-bit resample with the default filter.
// Returns false, changing nothing, when the resolutions are more than 8:1 apart or the
// squared image would be too large; true otherwise.
bool IEAdjustDPI(TIEBitmap& bitmap, TIOParams& params, bool filtered);

// Frame counting; each opens the file read-only. A format without a counter in this build
// reports 1; a file that cannot be opened 0.
int32_t EnumTIFFIm(const std::string& fileName);
int32_t EnumGIFIm(const std::string& fileName);
int32_t EnumDCXIm(const std::string& fileName);
int32_t EnumICOIm(const std::string& fileName);
// Dispatches by FindFileFormat(ffFallbackToExtension); 0 for an unknown file.
int32_t IEGetFileFramesCount(const std::string& fileName);
// The frames of a file of `fileType` already open as `stream` (read from its start); 1 for a
// format without a counter, 0 when it cannot be read.
int32_t IECountFrames(TIEStream& stream, int32_t fileType);

}  // namespace quillmere
