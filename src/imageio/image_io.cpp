/*
 * Loads and saves one attached bitmap by sending a file-type id either to a coder found by
 * IEFindCoder or to a file-format table row that has its own read and write functions. Every load
 * goes through LoadStream, which resets Params, runs the reader with a progress record that shares
 * the Aborting flag, keeps the reader's warnings and turns an abort into LastError; pixel squaring
 * may follow. Saves by file name write into a TReplacingFile and commit it only when the writer
 * did not abort, while stream saves write straight into the caller's stream. Adding a page first
 * tries the coder's in-place Append and otherwise inserts into a copy of the file. The
 * frame-counting helpers open files read-only and turn any exception into 0.
 */
#include "imageio/image_io.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imageio/coders.h"
#include "imageio/external_codec.h"
#include "imageio/file_formats.h"
#include "imageio/replacing_file.h"
#include "imageio/temp_names.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/ie_exception.h"

namespace quillmere {

namespace {

// Real scanners and cameras store resolutions within a few times of each other; a wider
// ratio is a damaged or hostile header, and squaring by it would multiply the image.
constexpr double kMaxAdjustRatio = 8.0;
// Larger squared images are refused: a hostile resolution pair must not ask for gigabytes.
constexpr int64_t kMaxAdjustedPixels = int64_t(1) << 29;

// Prefers the coder's own name and falls back to the format table's name, so messages name
// table-only formats too.
std::string FormatName(int32_t fileType) {
  if (const TIECoder* coder = IEFindCoder(fileType)) return coder->Name;
  return IEFileTypeName(fileType);
}

// The coders whose engine can be forced to the external library.
void CheckEngine(int32_t fileType) {
  // Starts as native so that formats without a selectable engine never need the external library;
  // only the external-library engine, chosen while that library is absent, raises.
  TIEImagingEngine engine = ieenNative;
  if (fileType == iofJPEG) engine = IEActiveJPEGEngine();
  if (fileType == iofPNG) engine = IEActivePNGEngine();
  if (fileType == iofJP2 || fileType == iofJ2K) engine = IEActiveJPEG2000Engine();
  if (engine == ieenDLL && !IECodecLibAvailable()) throw EIEException(IECodecLibMissingMessage());
}

// ": " and why a write failed: the system's reason when there is one (no space, file too
// large), else the writer's.
std::string WriteFailure(const TProgressRec& progress, const TReplacingFile& file) {
  // The replacing file's own error wins over the writer's; when both are empty the result is "",
  // so the message simply ends at "failed".
  if (!file.Error().empty()) return ": " + file.Error();
  return progress.Error.empty() ? "" : ": " + progress.Error;
}

// Copies the existing file into `target`'s stream, for appending a page to the copy.
void CopyExisting(const std::string& fileName, TIEStream& target) {
  // Raises when the original cannot be opened, so adding a page to a missing file by copy is an
  // exception rather than a failed result.
  TIEFileStream source(fileName, TIEFileMode::Read);
  if (!source.IsOpen()) throw EIEException("Cannot open file " + fileName + ": " + source.Error());
  std::vector<uint8_t> buffer(65536);
  // Copies in 64 KiB chunks until Read returns 0 or less; a short final chunk is written with its
  // true length n.
  for (;;) {
    const int64_t n = source.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n <= 0) break;
    if (!target.WriteAll(buffer.data(), n))
      throw EIEException("Cannot write a copy of " + fileName);
  }
  // Rewinds so that the coder's Insert reads the copied document from its first byte.
  target.Seek(0);
}

// A name ending in ".psb" (in any case) asks for the large-document variant.
bool HasLargeDocumentExtension(const std::string& fileName) {
  // Example: "scan.PSB" gives the tail ".PSB", which is lowered to ".psb" and matches; names under
  // four characters cannot match.
  if (fileName.size() < 4) return false;
  std::string tail = fileName.substr(fileName.size() - 4);
  for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return tail == ".psb";
}

// Any open failure or exception becomes 0, so callers cannot tell an unreadable file from one with
// no frames.
int32_t CountFrames(const std::string& fileName, int32_t fileType) {
  try {
    TIEFileStream file(fileName, TIEFileMode::Read);
    if (!file.IsOpen()) return 0;
    return IECountFrames(file, fileType);
  } catch (...) {
    return 0;
  }
}

}  // namespace

// ---- resolution ----

void IECheckDPI(TIOParams& params) {
  // Each axis is checked alone: DpiX 0 with DpiY 300 replaces only DpiX with the default.
  const TIEGlobalSettings& g = IEGlobalSettings();
  if (params.DpiX < 2) params.DpiX = g.DefaultDpiX;
  if (params.DpiY < 2) params.DpiY = g.DefaultDpiY;
}

// Example: DpiX 300, DpiY 150, 1000 x 500 gives a ratio of 2; the height is shorter, so it becomes
// nearbyint(500 / 150 * 300) = 1000, DpiY becomes 300 and the bitmap is resampled to 1000 x 1000.
// Depending on which resolution is larger, the shorter side can grow or shrink.
bool IEAdjustDPI(TIEBitmap& bitmap, TIOParams& params, bool filtered) {
  if (params.DpiX == params.DpiY || params.DpiX <= 0 || params.DpiY <= 0 || bitmap.IsEmpty() ||
      params.Width <= 0 || params.Height <= 0)
    return true;
  const double ratio =
      double(std::max(params.DpiX, params.DpiY)) / std::min(params.DpiX, params.DpiY);
  // Every refusal happens before Params or the bitmap is touched, which is what lets the caller
  // report the original pair unchanged.
  if (ratio > kMaxAdjustRatio) return false;
  int64_t width = params.Width, height = params.Height;
  const bool stretchHeight = params.Height < params.Width;
  const double side = stretchHeight
                          ? std::nearbyint(double(params.Height) / params.DpiY * params.DpiX)
                          : std::nearbyint(double(params.Width) / params.DpiX * params.DpiY);
  const double other = double(stretchHeight ? width : height);
  // Rejects a side that rounds to 0, one beyond int32, or a squared area above the smaller of 2^29
  // pixels and the global frame limit.
  if (side < 1 || side > std::numeric_limits<int32_t>::max() ||
      side * other > double(std::min(kMaxAdjustedPixels, IEGlobalSettings().MaxFramePixels)))
    return false;
  if (stretchHeight) {
    height = static_cast<int64_t>(side);
    // The stretched axis takes the other axis's resolution, so the physical size stays the same
    // and both resolutions end equal.
    params.DpiY = params.DpiX;
    params.Height = static_cast<int32_t>(height);
  } else {
    width = static_cast<int64_t>(side);
    params.DpiX = params.DpiY;
    params.Width = static_cast<int32_t>(width);
  }
  // Filtering needs 24-bit pixels, so the bitmap's format is changed for good; the unfiltered path
  // keeps the format and uses nearest-pixel stretching (rfNone).
  if (filtered) {
    bitmap.ConvertToPixelFormat(ie24RGB);
    bitmap.Resample(static_cast<int32_t>(width), static_cast<int32_t>(height),
                    static_cast<TResampleFilter>(IEGlobalSettings().DefaultResampleFilter));
  } else {
    bitmap.Resample(static_cast<int32_t>(width), static_cast<int32_t>(height), rfNone);
  }
  return true;
}

// ---- TImageIO ----

TImageIO::TImageIO(TIEBitmap* bitmap) {
  // Goes through the setter so that the bitmap pointer and Params' attachment are set together;
  // null is accepted here and refused later by ValidBitmap.
  SetAttachedIEBitmap(bitmap);
}

void TImageIO::SetAttachedIEBitmap(TIEBitmap* bitmap) {
  fBitmap = bitmap;
  Params.Attach(bitmap, true);
}

// Loads accept an empty bitmap because they are about to fill it; saves need content.
TIEBitmap& TImageIO::ValidBitmap(bool forSave) const {
  if (!fBitmap || (forSave && fBitmap->IsEmpty())) throw EIEException("Bitmap is not valid");
  return *fBitmap;
}

// Setting Aborting makes a refusal look the same as a writer's abort to anyone who checks the
// flag.
void TImageIO::Fail(const std::string& reason) {
  Aborting = true;
  fLastError = reason;
}

// The pair is read before the call only for the warning text; a refused pair stays in Params
// unchanged.
void TImageIO::AdjustDPI() {
  if (!fBitmap) return;
  const int32_t dpiX = Params.DpiX, dpiY = Params.DpiY;
  if (!IEAdjustDPI(*fBitmap, Params, FilteredAdjustDPI))
    fWarnings.push_back("The resolutions " + std::to_string(dpiX) + " x " + std::to_string(dpiY) +
                        " dpi are too far apart to make the pixels square; the pixels were "
                        "left as they are");
}

// Detects by content only, unlike LoadFromFileAuto, so a file with a misleading extension is not
// guessed at.
bool TImageIO::LoadFromFile(const std::string& fileName, int32_t fileType) {
  ValidBitmap(false);
  fLastError.clear();
  if (fileType == 0) fileType = FindFileFormat(fileName, ffContentOnly);
  if (fileType == 0) {
    Fail("Unknown file format: " + fileName);
    return false;
  }
  TIEFileStream file(fileName, TIEFileMode::Read);
  if (!file.IsOpen()) {
    Fail("Cannot open file " + fileName + ": " + file.Error());
    return false;
  }
  return LoadStream(file, fileType, fileName);
}

bool TImageIO::LoadFromFileAuto(const std::string& fileName) {
  return LoadFromFile(fileName, FindFileFormat(fileName, ffFallbackToExtension));
}

// The caller's stream may be positioned anywhere after an earlier frame; a failed rewind is
// reported as a read failure.
bool TImageIO::LoadFromOpenFile(TIEStream& file, int32_t fileType, const std::string& fileName) {
  ValidBitmap(false);
  fLastError.clear();
  if (fileType == 0) {
    Fail("Unknown file format: " + fileName);
    return false;
  }
  if (!file.Seek(0)) {
    Fail("Cannot read file " + fileName);
    return false;
  }
  return LoadStream(file, fileType, fileName);
}

// With no name, Params.FileName ends empty after a successful load.
bool TImageIO::LoadFromStream(TIEStream& stream, int32_t fileType) {
  ValidBitmap(false);
  fLastError.clear();
  if (fileType == 0) fileType = FindStreamFormat(stream);
  if (fileType == 0) {
    Fail("Unknown file format");
    return false;
  }
  return LoadStream(stream, fileType, std::string());
}

// Table rows that are not internal formats use their own ReadFunction; everything else goes to the
// coder. Both paths reset Aborting just before the reader, because the shared progress record
// reports an abort through it.
bool TImageIO::LoadStream(TIEStream& stream, int32_t fileType, const std::string& fileName) {
  TIEBitmap& bitmap = ValidBitmap(false);
  fWarnings.clear();
  TProgressRec progress(OnProgress, this, Aborting);
  const TIEFileFormatInfo* row = IEFileFormatGetInfo(fileType);
  if (row && !row->InternalFormat) {
    if (!row->ReadFunction) {
      Fail("Reading " + row->FullName + " files is not available in this build");
      return false;
    }
    // FileName and FileType are cleared so that a failed table-row read leaves no trace of the
    // previous file.
    Params.ResetInfo();
    Params.FileName.clear();
    Params.FileType = 0;
    Aborting = false;
    row->ReadFunction(stream, bitmap, Params, progress);
  } else {
    const TIECoder* coder = IEFindCoder(fileType);
    if (!coder || !coder->Read) {
      Fail("Reading " + FormatName(fileType) + " files is not available in this build");
      return false;
    }
    CheckEngine(fileType);
    Aborting = false;
    // Only the JPEG path resets the header info and drops the alpha channel before reading; the
    // other coders get Params as they stand.
    if (fileType == iofJPEG) {
      Params.ResetInfo();
      bitmap.RemoveAlphaChannel();
    }
    coder->Read(stream, bitmap, Params, progress);
    if (fileType == iofJPEG) IECheckDPI(Params);
  }
  // Warnings are replaced even when the load fails, so they always describe the last attempt.
  fWarnings = std::move(progress.Warnings);
  if (Aborting) {
    // Reasons are taken in order: one already set, the reader's, the frame-size limit when the
    // header gave a size the limit refuses, then a generic message.
    if (fLastError.empty()) fLastError = progress.Error;
    // The safety net of the bitmap refuses without a reader's word: name the limit.
    if (fLastError.empty() && Params.Width > 0 && Params.Height > 0 &&
        !IEFrameSizeAllowed(Params.Width, Params.Height))
      fLastError = IEFrameTooLargeMessage(Params.Width, Params.Height);
    if (fLastError.empty()) fLastError = "The " + FormatName(fileType) + " data could not be read";
    return false;
  }
  // Squaring runs only after a successful read, and before the name and type are recorded.
  if (AutoAdjustDPI) AdjustDPI();
  Params.FileName = fileName;
  Params.FileType = fileType;
  return true;
}

bool TImageIO::ParamsFromFile(const std::string& fileName, int32_t fileType) {
  fLastError.clear();
  if (fileType == 0) fileType = FindFileFormat(fileName, ffContentOnly);
  if (fileType == 0) {
    Fail("Unknown file format: " + fileName);
    return false;
  }
  TIEFileStream file(fileName, TIEFileMode::Read);
  if (!file.IsOpen()) {
    Fail("Cannot open file " + fileName + ": " + file.Error());
    return false;
  }
  // ParamsFromStream clears FileName, so the name is recorded only after it succeeds.
  if (!ParamsFromStream(file, fileType)) return false;
  Params.FileName = fileName;
  return true;
}

// Needs no bitmap; only coders with a header reader can serve it, so table-row formats fail here.
bool TImageIO::ParamsFromStream(TIEStream& stream, int32_t fileType) {
  fLastError.clear();
  if (fileType == 0) fileType = FindStreamFormat(stream);
  const TIECoder* coder = IEFindCoder(fileType);
  if (!coder || !coder->ReadHeader) {
    Fail("Reading the header of " + FormatName(fileType) + " files is not available in this build");
    return false;
  }
  CheckEngine(fileType);
  Aborting = false;
  Params.ResetInfo();
  // Reset so that a header reader that sets no pixel format cannot leave the previous file's
  // format behind.
  Params.HeaderPixelFormat = ieNull;
  TProgressRec progress(OnProgress, this, Aborting);
  if (!coder->ReadHeader(stream, Params, progress)) {
    Fail(progress.Error.empty() ? "The " + FormatName(fileType) + " header could not be read"
                                : progress.Error);
    return false;
  }
  if (fileType == iofJPEG) IECheckDPI(Params);
  Params.FileName.clear();
  Params.FileType = fileType;
  return true;
}

// ---- saving ----

void TImageIO::SaveToFile(const std::string& fileName, int32_t fileType) {
  // An empty name is a silent no-op: LastError and Aborting keep their earlier values.
  if (fileName.empty()) return;
  // The type is resolved in this order: the name's extension, then the last loaded or saved type
  // in Params, then JPEG.
  if (fileType < 1) fileType = IEFilenameToInternalFileType(fileName, false, true);
  if (fileType == 0) fileType = Params.FileType;
  if (fileType == 0) fileType = iofJPEG;
  // The types excluded here are not refused for an empty bitmap at this point; all others raise on
  // it.
  if (fileType != iofPDF && fileType != 26 && fileType != iofSVG) ValidBitmap(true);
  // A coder means an internal writer; anything else goes to the format table's write function.
  if (IEFindCoder(fileType))
    SaveInternal(fileName, fileType);
  else
    SavePlugin(fileName, fileType);
}

void TImageIO::SaveToFileTIFF(const std::string& fileName) {
  // The typed savers skip extension detection and the table fallback and always use the coder
  // path.
  SaveInternal(fileName, iofTIFF);
}
void TImageIO::SaveToFileGIF(const std::string& fileName) {
  SaveInternal(fileName, iofGIF);
}
void TImageIO::SaveToFileDCX(const std::string& fileName) {
  SaveInternal(fileName, iofDCX);
}
void TImageIO::SaveToFileJpeg(const std::string& fileName) {
  SaveInternal(fileName, iofJPEG);
}
void TImageIO::SaveToFilePNG(const std::string& fileName) {
  SaveInternal(fileName, iofPNG);
}
void TImageIO::SaveToFileBMP(const std::string& fileName) {
  SaveInternal(fileName, iofBMP);
}
void TImageIO::SaveToFileICO(const std::string& fileName) {
  SaveInternal(fileName, iofICO);
}
void TImageIO::SaveToFilePCX(const std::string& fileName) {
  SaveInternal(fileName, iofPCX);
}
void TImageIO::SaveToFileTGA(const std::string& fileName) {
  SaveInternal(fileName, iofTGA);
}
void TImageIO::SaveToFilePXM(const std::string& fileName) {
  SaveInternal(fileName, iofPXM);
}
void TImageIO::SaveToFilePSD(const std::string& fileName) {
  SaveInternal(fileName, iofPSD);
}
void TImageIO::SaveToFileJP2(const std::string& fileName) {
  SaveInternal(fileName, iofJP2);
}
void TImageIO::SaveToFileJ2K(const std::string& fileName) {
  SaveInternal(fileName, iofJ2K);
}
void TImageIO::SaveToFileWBMP(const std::string& fileName) {
  SaveInternal(fileName, iofWBMP);
}
void TImageIO::SaveToFilePS(const std::string& fileName) {
  SaveInternal(fileName, iofPS);
}
void TImageIO::SaveToFilePDF(const std::string& fileName) {
  SaveInternal(fileName, iofPDF);
}
void TImageIO::SaveToFileWEBP(const std::string& fileName) {
  SaveInternal(fileName, iofWEBP);
}

int32_t TImageIO::InsertToFileTIFF(const std::string& fileName) {
  return InsertInternal(fileName, iofTIFF);
}

int32_t TImageIO::InsertToFileGIF(const std::string& fileName) {
  return InsertInternal(fileName, iofGIF);
}

void TImageIO::InsertToFileDCX(const std::string& fileName) {
  // The writer's page count is dropped.
  InsertInternal(fileName, iofDCX);
}

int32_t TImageIO::InsertToFileWEBP(const std::string& fileName) {
  return InsertInternal(fileName, iofWEBP);
}

// Any conversion done here stays on the caller's bitmap after the save.
bool TImageIO::PrepareSave(TIEBitmap& bitmap, int32_t fileType) {
  if (fileType == iofJPEG) {
    // The JPEG writer takes 1-bit and 24-bit images; the conversion stays after the save.
    if (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB)
      bitmap.ConvertToPixelFormat(ie24RGB);
  } else if (const TIECoder* coder = IEFindCoder(fileType); coder && !coder->WriteFormats.Empty()) {
    // CheckFormat is asked to move the bitmap to an allowed format; the second test catches a
    // format it could not reach. Coders with an empty format set take any pixel format.
    if (!coder->WriteFormats.Contains(bitmap.PixelFormat()))
      bitmap.CheckFormat(coder->WriteFormats, true);
    if (!coder->WriteFormats.Contains(bitmap.PixelFormat())) {
      Fail("The image cannot be converted to a pixel format that " + FormatName(fileType) +
           " files take");
      return false;
    }
  }
  // Runs after any conversion, so the bit depth follows the format actually written.
  if (IEGlobalSettings().AutoSetBitDepth) Params.UpdateBitDepth(bitmap.PixelFormat(), fileType);
  return true;
}

// Aborting starts true so that every early return, and every exception thrown before the writer
// runs, leaves a failed state.
void TImageIO::SaveInternal(const std::string& fileName, int32_t fileType) {
  TIEBitmap& bitmap = ValidBitmap(true);
  fLastError.clear();
  Aborting = true;
  const TIECoder* coder = IEFindCoder(fileType);
  if (!coder || !coder->Write) {
    Fail("Saving " + FormatName(fileType) + " files is not available in this build");
    return;
  }
  CheckEngine(fileType);
  if (!PrepareSave(bitmap, fileType)) return;
  // The PSD writer chooses the large-document layout from the target name, which is why encoded
  // saves exclude PSD.
  if (fileType == iofPSD) Params.PSD_LargeDocumentFormat = HasLargeDocumentExtension(fileName);
  TProgressRec progress(OnProgress, this, Aborting);
  // Made before the writer runs, so a target whose temporary file cannot be created raises before
  // any encoding work.
  TReplacingFile file(fileName);
  Aborting = false;
  coder->Write(file.Stream(), bitmap, Params, progress);
  // A commit that fails turns a good write into a failure; WriteFailure then prefers the file's
  // system reason.
  if (!Aborting && !file.Commit()) Aborting = true;
  // The name and type are recorded even when the write failed.
  Params.FileName = fileName;
  Params.FileType = fileType;
  if (Aborting)
    Fail("Writing the " + FormatName(fileType) + " file " + fileName + " failed" +
         WriteFailure(progress, file));
}

void TImageIO::EncodeForFile(int32_t fileType, TIEEncodedFile& encoded) {
  // Reset first, so that a reused record carries no data or exception from an earlier encoding.
  encoded = TIEEncodedFile();
  encoded.FileType = fileType;
  // The steps of SaveToFile and SaveInternal before the file is made.
  const TIECoder* coder = nullptr;
  TIEBitmap* bitmap = nullptr;
  // The same checks as SaveInternal, with any exception captured instead of raised so that
  // SaveEncodedToFile can raise it later.
  try {
    bitmap = &ValidBitmap(true);
    fLastError.clear();
    Aborting = true;
    coder = IEFindCoder(fileType);
    if (!coder || !coder->Write) {
      encoded.Refused = "Saving " + FormatName(fileType) + " files is not available in this build";
      return;
    }
    CheckEngine(fileType);
    if (!PrepareSave(*bitmap, fileType)) {
      // PrepareSave reports its refusal through Fail, so its reason is read back from fLastError.
      encoded.Refused = fLastError;
      return;
    }
  } catch (...) {
    encoded.ThrownBefore = std::current_exception();
    return;
  }
  TProgressRec progress(OnProgress, this, Aborting);
  TIEMemoryStream stream;
  Aborting = false;
  try {
    coder->Write(stream, *bitmap, Params, progress);
  } catch (...) {
    encoded.ThrownWriting = std::current_exception();
    return;
  }
  encoded.Failed = Aborting;
  encoded.WriterError = progress.Error;
  // Failed and WriterError are stored even when data was produced, so the later write can fail the
  // same way.
  encoded.Data = std::move(stream.Data());
}

void TImageIO::SaveEncodedToFile(const std::string& fileName, const TIEEncodedFile& encoded) {
  // Replays in SaveInternal's order: exceptions before the file, then the refusal, then creating
  // the file (which may raise), then the writer's exception.
  if (encoded.ThrownBefore) std::rethrow_exception(encoded.ThrownBefore);
  fLastError.clear();
  Aborting = true;
  if (!encoded.Refused.empty()) {
    Fail(encoded.Refused);
    return;
  }
  TReplacingFile file(fileName);
  // Raised only after the file object exists, matching SaveInternal, where the file is made before
  // the writer runs.
  if (encoded.ThrownWriting) std::rethrow_exception(encoded.ThrownWriting);
  Aborting = encoded.Failed;
  // The bytes are written only when the encoding did not abort; a short write counts as a failure.
  if (!Aborting &&
      !file.Stream().WriteAll(encoded.Data.data(), static_cast<int64_t>(encoded.Data.size())))
    Aborting = true;
  if (!Aborting && !file.Commit()) Aborting = true;
  Params.FileName = fileName;
  Params.FileType = encoded.FileType;
  if (Aborting) {
    // As WriteFailure: the system's reason first, else the writer's.
    const std::string& reason = file.Error().empty() ? encoded.WriterError : file.Error();
    Fail("Writing the " + FormatName(encoded.FileType) + " file " + fileName + " failed" +
         (reason.empty() ? "" : ": " + reason));
  }
}

void TImageIO::SavePlugin(const std::string& fileName, int32_t fileType) {
  TIEBitmap& bitmap = ValidBitmap(true);
  fLastError.clear();
  const TIEFileFormatInfo* row = IEFileFormatGetInfo(fileType);
  // The row must allow writing and have a write function; otherwise this is a refusal, not an
  // exception.
  if (!row || !row->CanWrite || !row->WriteFunction) {
    Fail("Saving " + FormatName(fileType) + " files is not available in this build");
    return;
  }
  Aborting = true;
  TProgressRec progress(OnProgress, this, Aborting);
  // Table writers always get a 1-bit or 24-bit image; the conversion stays on the bitmap.
  if (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB)
    bitmap.ConvertToPixelFormat(ie24RGB);
  if (IEGlobalSettings().AutoSetBitDepth) Params.UpdateBitDepth(bitmap.PixelFormat(), fileType);
  TReplacingFile file(fileName);
  Aborting = false;
  row->WriteFunction(file.Stream(), bitmap, Params, progress);
  // An empty output counts as failure, since a table writer may abort without setting Aborting.
  if (file.Stream().Size() == 0) Aborting = true;
  if (!Aborting && !file.Commit()) Aborting = true;
  if (Aborting) {
    Fail("Writing the " + row->FullName + " file " + fileName + " failed" +
         WriteFailure(progress, file));
    return;
  }
  // Unlike SaveInternal, the name and type are recorded only after success.
  Params.FileName = fileName;
  Params.FileType = fileType;
}

int32_t TImageIO::InsertInternal(const std::string& fileName, int32_t fileType) {
  TIEBitmap& bitmap = ValidBitmap(true);
  fLastError.clear();
  Aborting = true;
  const TIECoder* coder = IEFindCoder(fileType);
  if (!coder || !coder->Insert) {
    Fail("Adding pages to " + FormatName(fileType) + " files is not available in this build");
    return 0;
  }
  // Unlike the save paths, no engine check is made here.
  if (!PrepareSave(bitmap, fileType)) return 0;
  if (fileType == iofGIF) {
    // The GIF canvas grows to hold the new frame at its offset: a width of 100 with an 80-pixel
    // frame at x 40 becomes 120.
    Params.GIF_WinWidth = std::max(Params.GIF_WinWidth, bitmap.Width() + Params.GIF_XPos);
    Params.GIF_WinHeight = std::max(Params.GIF_WinHeight, bitmap.Height() + Params.GIF_YPos);
  }
  TProgressRec progress(OnProgress, this, Aborting);
  // A coder that can add the page to the file itself does so: copying the whole document
  // for every page would make a document of n pages cost n^2. It leaves the file as it was
  // when it fails.
  int32_t result = -1;
  std::string failure;
  if (coder->Append) {
    TIEFileStream file(fileName, TIEFileMode::ReadWrite);
    if (file.IsOpen()) {
      Aborting = false;
      result = coder->Append(file, bitmap, Params, progress);
      // A page that was appended still fails if syncing or closing the file fails; that failure
      // takes the file's own reason.
      if (result >= 0 && !Aborting && !(file.Sync() && file.Close())) {
        Aborting = true;
        failure = ": " + file.Error();
      }
    }
  }
  if (result < 0) {
    // The page goes into a copy, so that a failed append leaves the original file intact.
    TReplacingFile file(fileName);
    CopyExisting(fileName, file.Stream());
    Aborting = false;
    result = coder->Insert(file.Stream(), bitmap, Params, progress);
    if (!Aborting && !file.Commit()) Aborting = true;
    if (Aborting) failure = WriteFailure(progress, file);
  } else if (Aborting && failure.empty() && !progress.Error.empty()) {
    failure = ": " + progress.Error;
  }
  // As in SaveInternal, the name and type are recorded whether or not the page was added.
  Params.FileName = fileName;
  Params.FileType = fileType;
  if (Aborting)
    Fail("Adding a page to the " + FormatName(fileType) + " file " + fileName + " failed" +
         failure);
  return result;
}

void TImageIO::SaveToStreamJpeg(TIEStream& stream) {
  SaveToStream(stream, iofJPEG);
}

// Writes straight into the caller's stream at its position; nothing here rewinds or trims bytes
// the writer left after an abort.
void TImageIO::SaveToStream(TIEStream& stream, int32_t fileType) {
  TIEBitmap& bitmap = ValidBitmap(true);
  fLastError.clear();
  Aborting = true;
  const TIECoder* coder = IEFindCoder(fileType);
  if (!coder || !coder->Write) {
    Fail("Saving " + FormatName(fileType) + " files is not available in this build");
    return;
  }
  CheckEngine(fileType);
  if (!PrepareSave(bitmap, fileType)) return;
  TProgressRec progress(OnProgress, this, Aborting);
  Aborting = false;
  coder->Write(stream, bitmap, Params, progress);
  if (Aborting)
    Fail("Writing the " + FormatName(fileType) + " data failed" +
         (progress.Error.empty() ? "" : ": " + progress.Error));
}

void TImageIO::SaveToStreamWEBP(TIEStream& stream) {
  // The same as SaveToStream(stream, iofWEBP), apart from the fixed message; CheckEngine would do
  // nothing for WebP.
  TIEBitmap& bitmap = ValidBitmap(true);
  fLastError.clear();
  Aborting = true;
  const TIECoder* coder = IEFindCoder(iofWEBP);
  if (!coder || !coder->Write) {
    Fail("Saving WebP files is not available in this build");
    return;
  }
  if (!PrepareSave(bitmap, iofWEBP)) return;
  TProgressRec progress(OnProgress, this, Aborting);
  Aborting = false;
  coder->Write(stream, bitmap, Params, progress);
  if (Aborting)
    Fail("Writing the WebP data failed" + (progress.Error.empty() ? "" : ": " + progress.Error));
}

void TImageIO::SaveToStreamJXL(TIEStream& stream) {
  // The JPEG XL twin of the WebP stream save: no engine check, and a fixed format name in its
  // messages.
  TIEBitmap& bitmap = ValidBitmap(true);
  fLastError.clear();
  Aborting = true;
  const TIECoder* coder = IEFindCoder(iofJXL);
  if (!coder || !coder->Write) {
    Fail("Saving JPEG XL files is not available in this build");
    return;
  }
  if (!PrepareSave(bitmap, iofJXL)) return;
  TProgressRec progress(OnProgress, this, Aborting);
  Aborting = false;
  coder->Write(stream, bitmap, Params, progress);
  if (Aborting)
    Fail("Writing the JPEG XL data failed" +
         (progress.Error.empty() ? "" : ": " + progress.Error));
}

// ---- frame counting ----

int32_t IECountFrames(TIEStream& stream, int32_t fileType) {
  // A coder's counter is preferred over the table's; a format with neither counts as one frame,
  // and a failed rewind or any exception gives 0.
  try {
    if (!stream.Seek(0)) return 0;
    if (const TIECoder* coder = IEFindCoder(fileType); coder && coder->CountFrames)
      return coder->CountFrames(stream);
    if (const TIEFileFormatInfo* row = IEFileFormatGetInfo(fileType); row && row->CountFunction)
      return row->CountFunction(stream);
    return 1;
  } catch (...) {
    return 0;
  }
}

int32_t EnumTIFFIm(const std::string& fileName) {
  return CountFrames(fileName, iofTIFF);
}
int32_t EnumGIFIm(const std::string& fileName) {
  return CountFrames(fileName, iofGIF);
}
int32_t EnumDCXIm(const std::string& fileName) {
  return CountFrames(fileName, iofDCX);
}
int32_t EnumICOIm(const std::string& fileName) {
  return CountFrames(fileName, iofICO);
}

int32_t IEGetFileFramesCount(const std::string& fileName) {
  // Detection falls back to the extension; an unknown type or AVI returns 0 without opening the
  // file.
  const int32_t fileType = FindFileFormat(fileName, ffFallbackToExtension);
  // Video frames would need a media framework, which this build does not use.
  if (fileType == 0 || fileType == iofAVI) return 0;
  return CountFrames(fileName, fileType);
}

}  // namespace quillmere
