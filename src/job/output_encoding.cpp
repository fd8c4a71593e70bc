#include "job/output_encoding.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imageio/coders.h"
#include "imageio/file_formats.h"
#include "imageio/product_info.h"
#include "imageio/stream.h"
#include "imaging/bitmap.h"
#include "job/job_tables.h"

namespace quillmere {

namespace {

// The TIFF compression each TIFF_Compr item names, in item order.
constexpr std::array<TIOTIFFCompression, 9> kTiffCompressionOfItem = {
    ioTIFF_UNCOMPRESSED, ioTIFF_CCITT1D, ioTIFF_G3FAX1D,  ioTIFF_G3FAX2D, ioTIFF_G4FAX,
    ioTIFF_LZW,          ioTIFF_JPEG,    ioTIFF_PACKBITS, ioTIFF_ZIP,
};
static_assert(kTiffCompressionOfItem.size() == kTiffCompressionItems.size());

constexpr int32_t kA4ShortSide = 595;
constexpr int32_t kA4LongSide = 842;

double RelativeError(int64_t target, int64_t size) {
  return std::fabs(static_cast<double>(target) - static_cast<double>(size)) /
         static_cast<double>(target);
}

int32_t Midpoint(int32_t low, int32_t high) {
  return static_cast<int32_t>(std::trunc((static_cast<double>(low) + high) * 0.5));
}

}  // namespace

std::string OutputFormatName(const std::string& path) {
  if (const TIECoder* coder = IEFindCoder(IEFilenameToInternalFileType(path, false, true)))
    return coder->Name;
  std::string ext = LowerExtension(path);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext.empty() ? "file" : ext;
}

void ApplyOutputOptions(TImageIO& io, const JobSettings& settings) {
  TIOParams& p = io.Params;
  if (settings.Extension == "jpg") {
    p.JPEG_ColorSpace = static_cast<TIOJPEGColorspace>(settings.JPG_CS);
    p.JPEG_Smooth = settings.JPG_Sm;
    p.JPEG_OptimalHuffman = settings.JPG_Huf;
    p.JPEG_Progressive = settings.JPG_Progr;
    p.JPEG_Quality = JpegQualityForRun(io, settings);
  }
  p.BMP_Compression = settings.BMP_Compr ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
  p.J2000_ColorSpace = static_cast<TIOJ2000ColorSpace>(settings.JP2_CS);
  p.J2000_Rate = static_cast<double>(settings.JP2_Rate);
  p.PCX_Compression = settings.PCX_Compr ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
  const bool knownTiff = settings.TIFF_Compr >= 0 &&
                         static_cast<size_t>(settings.TIFF_Compr) < kTiffCompressionOfItem.size();
  p.TIFF_Compression = knownTiff ? kTiffCompressionOfItem[static_cast<size_t>(settings.TIFF_Compr)]
                                 : ioTIFF_UNCOMPRESSED;
  if (settings.Extension == "png") {
    p.PNG_Compression = settings.PNG_Compr;
    p.PNG_Interlaced = settings.PNG_Inter;
    p.PNG_Filter = static_cast<TIOPNGFilter>(settings.PNG_Filter);
    switch (PngColorsOf(settings.PNG_Colors)) {
      case pcBW:
        p.BitsPerSample = 1;
        p.SamplesPerPixel = 1;
        break;
      case pc256:
        p.BitsPerSample = 8;
        p.SamplesPerPixel = 1;
        break;
      case pc16M:
        p.BitsPerSample = 8;
        p.SamplesPerPixel = 3;
        break;
      case pcAuto:
        break;
    }
  }
  p.TGA_Compressed = settings.TGA_Compr;
}

int32_t JpegQualityForRun(const JobSettings& settings, const TJpegSizeFunction& sizeAt) {
  if (settings.JpegCompr != 2 || settings.JpegSize <= 0) return settings.JpegQual;
  const int64_t target = int64_t{settings.JpegSize} * 1024;
  const int64_t atStart = sizeAt(kJpegSearchStart);
  if (RelativeError(target, atStart) < kJpegSizeTolerance) return kJpegSearchStart;
  if (atStart > target) {
    if (sizeAt(kJpegSearchLow) > target) return kJpegSearchLow;
    return BisectJpegQuality(kJpegSearchLow, kJpegSearchStart, target, sizeAt);
  }
  if (sizeAt(kJpegSearchHigh) < target) return kJpegSearchHigh;
  return BisectJpegQuality(kJpegSearchStart, kJpegSearchHigh, target, sizeAt);
}

int32_t JpegQualityForRun(TImageIO& io, const JobSettings& settings) {
  return JpegQualityForRun(settings, [&io, &settings](int32_t quality) {
    return JpegSizeAtQuality(io, settings, quality);
  });
}

int32_t BisectJpegQuality(int32_t low, int32_t high, int64_t target,
                          const TJpegSizeFunction& sizeAt) {
  int32_t q = Midpoint(low, high);
  if (target <= 0) return q;
  int64_t size = sizeAt(q);
  while (RelativeError(target, size) > kJpegSizeTolerance) {
    if (size < target)
      low = q;
    else
      high = q;
    const int32_t next = Midpoint(low, high);
    size = sizeAt(next);
    if (next == q) return next;
    q = next;
  }
  return q;
}

int64_t JpegSizeAtQuality(TImageIO& io, const JobSettings& settings, int32_t quality) {
  TIEMemoryStream stream;
  io.Params.JPEG_Quality = quality;
  io.Params.JPEG_OptimalHuffman = settings.JPG_Huf;
  io.Params.JPEG_Smooth = settings.JPG_Sm;
  io.SaveToStreamJpeg(stream);
  return stream.Size();
}

std::string PdfProducer() {
  const std::string& site = IEProductWebSite();
  return IEProductNameAndVersion() + (site.empty() ? "" : ", " + site);
}

void SetPdfPaper(TIOParams& params, int32_t frameWidth, int32_t frameHeight) {
  const bool portrait = frameHeight > frameWidth;
  params.PDF_PaperWidth = portrait ? kA4ShortSide : kA4LongSide;
  params.PDF_PaperHeight = portrait ? kA4LongSide : kA4ShortSide;
}

// ---- TOutputWriter ----

void TOutputWriter::BeginRun() {
  fWrittenBy.clear();
}

void TOutputWriter::BeginFile(const std::string& source) {
  fSource = source;
  fIO.CancelPDFFile();
  fIO.CancelPSFile();
  fOpenDocument.clear();
  fDocument.Remove();
  fDocumentPath.clear();
  fPages = 0;
}

bool TOutputWriter::Exists(const std::string& path) const {
  return PathExists(path) || (fDryRun && fWrittenBy.count(path) != 0);
}

bool TOutputWriter::Confirm(const std::string& path, int32_t frameIndex) {
  const bool exists = Exists(path);
  if (ConfirmOverwrite(path, exists, fFlags, fHost)) return true;
  const auto earlier = fWrittenBy.find(path);
  fReport.Lines.push_back(
      {fSource, frameIndex, bcNotOverwritten,
       earlier == fWrittenBy.end()
           ? "the output " + path + " exists"
           : "the output " + path + " was written earlier in this run from " + earlier->second,
       "file"});
  return false;
}

void TOutputWriter::Written(const std::string& path, int32_t frameIndex) {
  const auto earlier = fWrittenBy.find(path);
  if (earlier != fWrittenBy.end()) {
    fReport.Lines.push_back(
        {fSource, frameIndex, bcOutputReplaced,
         "replaced the output " + path + " written earlier in this run from " + earlier->second,
         "file"});
  }
  fWrittenBy[path] = fSource;
}

void TOutputWriter::CheckWritten(const std::string& path) {
  if (!fIO.Aborting) return;
  const std::string reason = fIO.LastError().empty() ? "the writer failed" : fIO.LastError();
  throw EBatchError(bcWriteFailed, reason, OutputFormatName(path));
}

bool TOutputWriter::WriteOutput(const std::string& path, int32_t frameIndex) {
  const std::string folder(FolderPart(path));
  std::string error;
  if (!fDryRun && !folder.empty() && !PathExists(folder) && !CreateFolders(folder, error))
    throw EBatchError(bcWriteFailed, error, "file");
  TIOParams& p = fIO.Params;
  if (p.TIFF_Compression == ioTIFF_G4FAX && p.BitsPerSample == 1) {
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
  }
  const std::string extension = LowerExtension(path);
  if (!IsMultiPageExtension(extension)) {
    if (!Confirm(path, frameIndex)) return false;
    if (!fDryRun) {
      fIO.SaveToFile(path, 0);
      CheckWritten(path);
    }
    Written(path, frameIndex);
    return true;
  }
  if (fFlags.SkipRestOfFile) return false;
  if (!Confirm(path, frameIndex)) {
    fFlags.SkipRestOfFile = true;
    return false;
  }
  fFlags.OverwriteConfirmedForFile = true;
  if (extension == "pdf") {
    const TIEBitmap* bitmap = fIO.AttachedIEBitmap();
    p.PDF_Producer = PdfProducer();
    if (bitmap) SetPdfPaper(p, bitmap->Width(), bitmap->Height());
  }
  // A path that changes within one input (the settings were edited meanwhile) starts a new
  // document; the one built so far is complete as far as it goes.
  if (!fDocumentPath.empty() && path != fDocumentPath) EndFile(true);
  fDocumentPath = path;
  if (!fDryRun) WritePage(path, extension, frameIndex);
  ++fPages;
  return true;
}

void TOutputWriter::WritePage(const std::string& path, const std::string& extension,
                              int32_t frameIndex) {
  const bool first = fDocument.Empty();
  if (first) {
    std::string error;
    fDocument = CreateTempBeside(path, error);
    if (fDocument.Empty()) throw EBatchError(bcWriteFailed, error, "file");
  }
  const std::string& file = fDocument.Path();
  TIOParams& p = fIO.Params;
  if (!first) p.SetImageIndex(frameIndex);
  if (extension == "gif") {
    if (first) {
      fIO.SaveToFileGIF(file);
    } else {
      const TIEBitmap* bitmap = fIO.AttachedIEBitmap();
      p.GIF_WinWidth = bitmap ? bitmap->Width() : 0;
      p.GIF_WinHeight = bitmap ? bitmap->Height() : 0;
      fIO.InsertToFileGIF(file);
    }
  } else if (extension == "tif") {
    if (first)
      fIO.SaveToFileTIFF(file);
    else
      fIO.InsertToFileTIFF(file);
  } else if (extension == "dcx") {
    if (first)
      fIO.SaveToFileDCX(file);
    else
      fIO.InsertToFileDCX(file);
  } else {
    // The document stays open in the format layer from the first page to the end of the
    // input; it is written into the temporary file when the input ends.
    const bool pdf = extension == "pdf";
    if (first) {
      try {
        if (pdf)
          fIO.CreatePDFFile(file);
        else
          fIO.CreatePSFile(file);
      } catch (const std::exception& e) {
        throw EBatchError(bcWriteFailed, e.what(), OutputFormatName(path));
      }
      fOpenDocument = extension;
    }
    if (pdf)
      fIO.SaveToPDF();
    else
      fIO.SaveToPS();
  }
  CheckWritten(path);
}

void TOutputWriter::CloseDocument(const std::string& path) {
  const std::string kind = fOpenDocument;
  fOpenDocument.clear();
  if (kind == "pdf")
    fIO.ClosePDFFile();
  else if (kind == "ps")
    fIO.ClosePSFile();
  else
    return;
  CheckWritten(path);
}

void TOutputWriter::EndFile(bool keep) {
  const std::string path = fDocumentPath;
  const bool commit = keep && fPages > 0 && !path.empty();
  fDocumentPath.clear();
  fPages = 0;
  if (fDryRun || fDocument.Empty()) {
    if (commit && fDryRun) Written(path, -1);
    return;
  }
  if (!commit) {
    fIO.CancelPDFFile();
    fIO.CancelPSFile();
    fOpenDocument.clear();
    fDocument.Remove();
    return;
  }
  try {
    CloseDocument(path);
  } catch (...) {
    fDocument.Remove();
    throw;
  }
  if (std::rename(fDocument.Path().c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    fDocument.Remove();
    throw EBatchError(bcWriteFailed, "Cannot write file " + path + ": " + reason, "file");
  }
  fDocument.Keep();
  Written(path, -1);
}

}  // namespace quillmere
