/*
 * Turns job settings into encoder options and writes each frame to its output file.
 * ApplyOutputOptions fills io.Params per format. For "By Size" it runs SearchQuality, which
 * encodes the frame into memory at several qualities through a size function and bisects toward a
 * byte target. TOutputWriter::WriteOutput asks before replacing a file and checks the folder,
 * writer and size. A single-page output is then saved directly. A multi-page output gets its pages
 * added to a temporary document, which EndFile moves into place. Calls go BeginRun, then for each
 * input BeginFile, WriteOutput per frame and EndFile. Writers that share fWrittenBy see each
 * other's outputs.
 */
#include "job/output_encoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "imageio/coders.h"
#include "imageio/file_formats.h"
#include "imageio/png/png_io.h"
#include "imageio/product_info.h"
#include "imageio/stream.h"
#include "imaging/bitmap.h"
#include "imaging/colour_count.h"
#include "job/job_tables.h"

namespace quillmere {

namespace {

// GIF output has no depth choice: the depth in the record is that of the colour table the
// picture was loaded with, which need not describe the frame written (composed over others,
// resampled). It grows to hold the colours the frame uses, so a coloured frame never becomes
// black and white; a gray frame at 1 bit stays bilevel, as a resampled black-and-white
// picture should.
void RaiseGifDepth(const TIEBitmap& bitmap, TIOParams& p) {
  // A bitmap already in ie1g form, or a record at 8 bits or more, keeps its depth untouched.
  if (bitmap.PixelFormat() == ie1g || p.BitsPerSample >= 8) return;
  const TIEColourUse use = IECountColours(bitmap, 256);
  // Only a coloured frame, or a gray one above 1 bit, goes on to a computed depth.
  if (p.BitsPerSample == 1 && use.Gray) return;
  // One more palette entry is counted for transparency: 3 colours with an alpha channel ask
  // IEPaletteBitsFor for 4 entries.
  const int32_t transparent = bitmap.GetAlphaChannelOpt() != nullptr ? 1 : 0;
  // The writer's 1-bit form is black and white, so a coloured frame takes 2 bits at least.
  p.BitsPerSample = std::max({p.BitsPerSample, 2, IEPaletteBitsFor(use.Count + transparent)});
}

// The TIFF compression each TIFF_Compr item names, in item order.
constexpr std::array<TIOTIFFCompression, 9> kTiffCompressionOfItem = {
    ioTIFF_UNCOMPRESSED, ioTIFF_CCITT1D, ioTIFF_G3FAX1D,  ioTIFF_G3FAX2D, ioTIFF_G4FAX,
    ioTIFF_LZW,          ioTIFF_JPEG,    ioTIFF_PACKBITS, ioTIFF_ZIP,
};
// Binds the table to the list of items, so an item added to one without the other stops the build.
static_assert(kTiffCompressionOfItem.size() == kTiffCompressionItems.size());

constexpr int32_t kA4ShortSide = 595;
constexpr int32_t kA4LongSide = 842;

// The distance from the target as a share of it: a target of 100000 and a size of 98500 give
// 0.015, within the 0.02 tolerance. Every caller keeps the target above 0, so there is no division
// by zero.
double RelativeError(int64_t target, int64_t size) {
  return std::fabs(static_cast<double>(target) - static_cast<double>(size)) /
         static_cast<double>(target);
}

// The sum is taken in double so two large ints cannot overflow, then truncated: (1, 80) gives 40
// and (80, 100) gives 90.
int32_t Midpoint(int32_t low, int32_t high) {
  return static_cast<int32_t>(std::trunc((static_cast<double>(low) + high) * 0.5));
}

constexpr int32_t kJpegMaxSide = 65500;
constexpr int32_t kGifMaxSide = 65535;
constexpr int32_t kTgaMaxSide = 65535;
constexpr int32_t kWebPMaxSide = 16383;
constexpr int32_t kWebPDefaultDelay = 100;  // ms; what animation tools take when told nothing
// A larger ICO side is only warned about in CheckPossible, not refused.
constexpr int32_t kIcoDirectorySide = 256;
// The largest value a 32-bit BMP size field holds; CheckPossible compares pixel bytes against it.
constexpr uint64_t kBmpMaxBytes = 0xFFFFFFFFu;

// Prefers the registered coder's name, else the name the format table gives.
std::string FormatNameOf(int32_t fileType) {
  if (const TIECoder* coder = IEFindCoder(fileType)) return coder->Name;
  return IEFileTypeName(fileType);
}

// The file type SaveToFile picks for a path.
int32_t SavedFileType(const std::string& path, const TIOParams& params) {
  // The extension decides first; 0 means it names no known type, and then the record's FileType is
  // used. When that is 0 too, JPEG is chosen, so "out.xyz" with no FileType saves as JPEG.
  int32_t fileType = IEFilenameToInternalFileType(path, false, true);
  if (fileType == 0) fileType = params.FileType;
  return fileType == 0 ? iofJPEG : fileType;
}

// A registered coder counts only with a Write function; otherwise the format table row must allow
// writing and have a write function.
bool CanSave(int32_t fileType) {
  if (const TIECoder* coder = IEFindCoder(fileType)) return coder->Write != nullptr;
  const TIEFileFormatInfo* row = IEFileFormatGetInfo(fileType);
  return row != nullptr && row->CanWrite && row->WriteFunction;
}

// Any extension not listed, "ps" among them, maps to PostScript.
int32_t MultiPageFileType(const std::string& extension) {
  if (extension == "gif") return iofGIF;
  if (extension == "tif") return iofTIFF;
  if (extension == "dcx") return iofDCX;
  if (extension == "pdf") return iofPDF;
  if (extension == "webp") return iofWEBP;
  return iofPS;
}

// The nearest path at or above `folder` that exists; `itself` when that is the folder.
std::string ExistingAncestor(std::string folder, bool& itself) {
  // Trailing slashes are trimmed first, but a lone "/" is kept. So "/data/new/sub/" with only
  // /data present returns "/data" with `itself` false.
  itself = true;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  while (!PathExists(folder)) {
    itself = false;
    const size_t slash = folder.find_last_of('/');
    // A relative path none of whose parts exist falls back to the current directory.
    if (slash == std::string::npos) return ".";
    // A slash at position 0 keeps the root "/" rather than an empty string.
    folder.resize(slash == 0 ? 1 : slash);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  }
  return folder;
}

std::string Megabytes(uint64_t bytes) {
  // Rounds up to whole megabytes: 1 byte gives "1 MB", 0 bytes "0 MB".
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

}  // namespace

bool TJpegSearch::Reached() const {
  // A quality that was given rather than searched counts as reached; a searched one needs a
  // positive target and a size within tolerance.
  return !Searched || (Target > 0 && RelativeError(Target, Size) <= kJpegSizeTolerance);
}

// 0 tells CheckPossible to make no side check for the type.
int32_t OutputMaxSide(int32_t fileType) {
  if (fileType == iofJPEG) return kJpegMaxSide;
  if (fileType == iofGIF) return kGifMaxSide;
  if (fileType == iofTGA) return kTgaMaxSide;
  if (fileType == iofWEBP) return kWebPMaxSide;
  return 0;
}

std::string OutputFormatName(const std::string& path) {
  if (const TIECoder* coder = IEFindCoder(IEFilenameToInternalFileType(path, false, true)))
    return coder->Name;
  std::string ext = LowerExtension(path);
  // Upper-cases by hand, ASCII only, so the result does not depend on the locale: "a.xyz" gives
  // "XYZ".
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // A path with no extension is called "file".
  return ext.empty() ? "file" : ext;
}

void ApplyOutputOptions(TImageIO& io, const JobSettings& settings, bool searchQuality) {
  TIOParams& p = io.Params;
  if (settings.Extension == "jpg") {
    p.JPEG_ColorSpace = static_cast<TIOJPEGColorspace>(settings.JPG_CS);
    p.JPEG_Smooth = settings.JPG_Sm;
    p.JPEG_OptimalHuffman = settings.JPG_Huf;
    p.JPEG_Progressive = settings.JPG_Progr;
    // The JPEG fields are set before the search, so each encoding it measures uses the chosen
    // colour space and progressive mode. The frame must already be attached when the search runs.
    p.JPEG_Quality = searchQuality ? JpegQualityForRun(io, settings) : settings.JpegQual;
  }
  // These are set whatever the extension, since writers of other formats do not read them.
  p.BMP_Compression = settings.BMP_Compr ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
  p.J2000_ColorSpace = static_cast<TIOJ2000ColorSpace>(settings.JP2_CS);
  p.J2000_Rate = static_cast<double>(settings.JP2_Rate);
  p.PCX_Compression = settings.PCX_Compr ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
  // A TIFF_Compr below 0 or past the table falls back to uncompressed rather than indexing out of
  // range.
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
        // The depth the load left may be that of a colour table, not of the colours used.
        if (const TIEBitmap* bitmap = io.AttachedIEBitmap()) PNGChooseAutoDepth(*bitmap, p);
        break;
    }
  }
  if (settings.Extension == "gif")
    if (const TIEBitmap* bitmap = io.AttachedIEBitmap()) RaiseGifDepth(*bitmap, p);
  p.TGA_Compressed = settings.TGA_Compr;
  if (settings.Extension == "webp") {
    p.WEBP_Lossless = settings.WEBP_Lossless;
    p.WEBP_Effort = settings.WEBP_Effort;
    // Captures io and settings by reference, so it is only valid during this call.
    const auto sizeAt = [&io, &settings](int32_t q) { return WebPSizeAtQuality(io, settings, q); };
    p.WEBP_Quality = searchQuality
                         ? SearchWebPQuality(settings, std::max(p.ImageCount, 1), sizeAt).Quality
                         : (settings.WEBP_Qual > 0 ? settings.WEBP_Qual : settings.JpegQual);
    // Runs after the quality, and reads the delay and loop fields the load left.
    SetWebPAnimationTiming(p);
  }
  const auto depth = [](int32_t item) {
    // An item outside kHeifDepthOfItem gives depth 0.
    return item >= 0 && static_cast<size_t>(item) < kHeifDepthOfItem.size()
               ? kHeifDepthOfItem[static_cast<size_t>(item)]
               : 0;
  };
  const auto chroma = [](int32_t item) {
    // Clamps to the span from ioHEIF_420 to ioHEIF_444, relying on their order in the enum.
    return static_cast<TIOHEIFChroma>(std::clamp<int32_t>(item, ioHEIF_420, ioHEIF_444));
  };
  if (settings.Extension == "avif") {
    p.AVIF_Lossless = settings.AVIF_Lossless;
    p.AVIF_BitDepth = depth(settings.AVIF_Depth);
    p.AVIF_Chroma = chroma(settings.AVIF_Chroma);
    p.AVIF_Speed = settings.AVIF_Speed;
    p.AVIF_Quality = settings.AVIF_Qual;
  } else if (settings.Extension == "heic") {
    p.HEIC_Lossless = settings.HEIC_Lossless;
    p.HEIC_BitDepth = depth(settings.HEIC_Depth);
    p.HEIC_Chroma = chroma(settings.HEIC_Chroma);
    p.HEIC_Speed = settings.HEIC_Speed;
    p.HEIC_Quality = settings.HEIC_Qual;
  }
  // Runs after the AVIF or HEIC options are set, so every measurement encodes with the chosen
  // depth, chroma and speed. The whole JpegSize x 1024 is the target here, not a per-frame share.
  if (searchQuality && SearchesHeifQuality(settings)) {
    const TJpegSearch search = SearchJpegQuality(settings, [&io, &settings](int32_t quality) {
      return HeifSizeAtQuality(io, settings, quality);
    });
    SetHeifQuality(p, settings, search.Quality);
  }
  // JPEG XL quality is copied as set; its size search happens elsewhere through JxlSizeAtQuality.
  if (settings.Extension == "jxl") {
    p.JXL_Quality = settings.JXL_Qual;
    p.JXL_Lossless = settings.JXL_Lossless;
    p.JXL_Effort = settings.JXL_Effort;
  }
  // Only the runner names a JPEG to recompress, for the one frame that may be.
  p.JXL_RecompressFrom.clear();
}

bool SearchesJxlSize(const JobSettings& settings) {
  return settings.Extension == "jxl" && settings.JpegCompr == 2 && settings.JpegSize > 0 &&
         !settings.JXL_Lossless;
}

int64_t JxlSizeAtQuality(TImageIO& io, const JobSettings& settings, int32_t quality) {
  TIEMemoryStream stream;
  TIOParams& p = io.Params;
  // The recompression source is taken out while measuring, so the bytes counted are those of a
  // pixel encoding. It is then put back for the real write.
  const std::string recompress = std::move(p.JXL_RecompressFrom);
  p.JXL_RecompressFrom.clear();
  p.JXL_Quality = quality;
  p.JXL_Lossless = settings.JXL_Lossless;
  p.JXL_Effort = settings.JXL_Effort;
  io.SaveToStreamJXL(stream);
  p.JXL_RecompressFrom = recompress;
  return stream.Size();
}

bool SearchesHeifQuality(const JobSettings& settings) {
  const bool lossy = (settings.Extension == "avif" && !settings.AVIF_Lossless) ||
                     (settings.Extension == "heic" && !settings.HEIC_Lossless);
  return lossy && settings.JpegCompr == 2 && settings.JpegSize > 0;
}

void SetHeifQuality(TIOParams& params, const JobSettings& settings, int32_t quality) {
  // Any other extension leaves both qualities unchanged.
  if (settings.Extension == "avif") params.AVIF_Quality = quality;
  if (settings.Extension == "heic") params.HEIC_Quality = quality;
}

int64_t HeifSizeAtQuality(TImageIO& io, const JobSettings& settings, int32_t quality) {
  TIEMemoryStream stream;
  SetHeifQuality(io.Params, settings, quality);
  // Only called when SearchesHeifQuality holds, so the extension is "avif" or "heic" and the type
  // matches.
  io.SaveToStream(stream, settings.Extension == "avif" ? iofAVIF : iofHEIF);
  return stream.Size();
}

namespace {

// The search of "By Size" for `target` bytes, from the start quality.
TJpegSearch SearchQuality(int64_t target, const TJpegSizeFunction& sizeAt) {
  // Unlike the short path in SearchJpegQuality, this always marks Searched and records the target.
  TJpegSearch search;
  search.Searched = true;
  search.Target = target;
  // The bisection may come back to a quality it has measured; the frame is not encoded
  // again for it.
  std::map<int32_t, int64_t> measured;
  // Wraps sizeAt in a cache keyed by quality. Encodings counts only calls that really encode.
  const TJpegSizeFunction remembered = [&](int32_t quality) {
    const auto found = measured.find(quality);
    if (found != measured.end()) return found->second;
    ++search.Encodings;
    return measured[quality] = sizeAt(quality);
  };
  const auto quality = [&]() {
    // Example with a target of 200000: 80 gives 300000, too big, so 1 is tried. If even 1 is above
    // the target, 1 is the smallest file there is. Otherwise 1 to 80 are bisected from 40. If 80
    // gave 150000 instead, 100 is tried, and 80 to 100 are bisected from 90.
    const int64_t atStart = remembered(kJpegSearchStart);
    if (RelativeError(target, atStart) < kJpegSizeTolerance) return kJpegSearchStart;
    if (atStart > target) {
      if (remembered(kJpegSearchLow) > target) return kJpegSearchLow;
      return BisectJpegQuality(kJpegSearchLow, kJpegSearchStart, target, remembered);
    }
    if (remembered(kJpegSearchHigh) < target) return kJpegSearchHigh;
    return BisectJpegQuality(kJpegSearchStart, kJpegSearchHigh, target, remembered);
  }();
  search.Quality = quality;
  // Every quality returned above was already measured, so this is a cache lookup and costs no
  // encoding.
  search.Size = remembered(quality);
  return search;
}

}  // namespace

TJpegSearch SearchJpegQuality(const JobSettings& settings, const TJpegSizeFunction& sizeAt) {
  // The short path leaves Searched false, Size -1 and Encodings 0; Reached is then true.
  if (settings.JpegCompr != 2 || settings.JpegSize <= 0) {
    TJpegSearch search;
    search.Quality = settings.JpegQual;
    return search;
  }
  // JpegSize is in KiB: 300 becomes 307200 bytes.
  return SearchQuality(int64_t{settings.JpegSize} * 1024, sizeAt);
}

bool WebPQualityIsSearched(const JobSettings& settings) {
  // Not with a quality of its own, nor for lossless coding, which a quality does not make
  // much smaller.
  return settings.WEBP_Qual <= 0 && !settings.WEBP_Lossless && settings.JpegCompr == 2 &&
         settings.JpegSize > 0;
}

TJpegSearch SearchWebPQuality(const JobSettings& settings, int32_t frames,
                              const TJpegSizeFunction& sizeAt) {
  if (!WebPQualityIsSearched(settings)) {
    TJpegSearch search;
    search.Quality = settings.WEBP_Qual > 0 ? settings.WEBP_Qual : settings.JpegQual;
    return search;
  }
  // Example: 500 KiB over 4 frames gives 128000 bytes a frame. A JpegSize of 1 over 2000 frames
  // gives 0, which the clamp raises to 1 so RelativeError never divides by 0.
  const int64_t target = int64_t{settings.JpegSize} * 1024 / std::max(frames, 1);
  return SearchQuality(std::max<int64_t>(target, 1), sizeAt);
}

int64_t WebPSizeAtQuality(TImageIO& io, const JobSettings& settings, int32_t quality) {
  TIEMemoryStream stream;
  io.Params.WEBP_Quality = quality;
  // Lossless and effort are set too, so the measured size matches what the final write produces.
  io.Params.WEBP_Lossless = settings.WEBP_Lossless;
  io.Params.WEBP_Effort = settings.WEBP_Effort;
  io.SaveToStreamWEBP(stream);
  return stream.Size();
}

void SetWebPAnimationTiming(TIOParams& p) {
  if (p.FileType == iofWEBP) return;  // the reader set both
  if (p.FileType == iofGIF) {
    // Players show a GIF frame of 10 ms or less for 100 ms; the WebP keeps what was seen.
    p.WEBP_FrameDelay = p.GIF_DelayTime <= 1 ? kWebPDefaultDelay : p.GIF_DelayTime * 10;
    // A negative count plays an animation once and leaves a still picture at 0 (forever). 1 to
    // 65534 gain one for the first showing, so 2 repeats become 3 plays. 0 and 65535 or more stay
    // as they are, since adding one would leave the 16-bit range of the WebP field.
    if (p.GIF_LoopCount < 0)
      p.WEBP_LoopCount = p.ImageCount > 1 ? 1 : 0;
    else if (p.GIF_LoopCount > 0 && p.GIF_LoopCount < 65535)
      p.WEBP_LoopCount = p.GIF_LoopCount + 1;
    else
      p.WEBP_LoopCount = p.GIF_LoopCount;
    return;
  }
  // Any other source format gets a 100 ms delay and endless looping.
  p.WEBP_FrameDelay = kWebPDefaultDelay;
  p.WEBP_LoopCount = 0;
}

int32_t JpegQualityForRun(const JobSettings& settings, const TJpegSizeFunction& sizeAt) {
  return SearchJpegQuality(settings, sizeAt).Quality;
}

int32_t JpegQualityForRun(TImageIO& io, const JobSettings& settings) {
  // The size function encodes io's attached frame, so its JPEG options must be set first.
  return JpegQualityForRun(settings, [&io, &settings](int32_t quality) {
    return JpegSizeAtQuality(io, settings, quality);
  });
}

int32_t BisectJpegQuality(int32_t low, int32_t high, int64_t target,
                          const TJpegSizeFunction& sizeAt) {
  // The first midpoint is measured before the loop; a target of 0 or less returns it unmeasured.
  int32_t q = Midpoint(low, high);
  if (target <= 0) return q;
  int64_t size = sizeAt(q);
  while (RelativeError(target, size) > kJpegSizeTolerance) {
    // A size below the target means a higher quality can be afforded, so the lower bound moves up;
    // otherwise the upper bound comes down.
    if (size < target)
      low = q;
    else
      high = q;
    const int32_t next = Midpoint(low, high);
    size = sizeAt(next);
    // Once low and high are 1 apart the midpoint stops moving: low 85, high 86, q 85 gives next
    // 85. The search ends there even outside tolerance. The repeated measurement is only a lookup
    // when sizeAt is the cache of SearchQuality.
    if (next == q) return next;
    q = next;
  }
  return q;
}

int64_t JpegSizeAtQuality(TImageIO& io, const JobSettings& settings, int32_t quality) {
  TIEMemoryStream stream;
  // Only quality, Huffman and smoothing are set; colour space and progressive stay as
  // ApplyOutputOptions left them.
  io.Params.JPEG_Quality = quality;
  io.Params.JPEG_OptimalHuffman = settings.JPG_Huf;
  io.Params.JPEG_Smooth = settings.JPG_Sm;
  io.SaveToStreamJpeg(stream);
  return stream.Size();
}

std::string PdfProducer() {
  const std::string& site = IEProductWebSite();
  // The site is appended after a comma only when the build gives one.
  return IEProductNameAndVersion() + (site.empty() ? "" : ", " + site);
}

void SetPdfPaper(TIOParams& params, int32_t frameWidth, int32_t frameHeight) {
  // A square frame is not taller than wide, so it gets landscape paper.
  const bool portrait = frameHeight > frameWidth;
  params.PDF_PaperWidth = portrait ? kA4ShortSide : kA4LongSide;
  params.PDF_PaperHeight = portrait ? kA4LongSide : kA4ShortSide;
}

int32_t EncodedAheadType(const JobSettings& settings) {
  if (IsMultiPageExtension(settings.Extension)) return 0;
  if (settings.Extension == "jpg" && settings.JpegCompr == 2 && settings.JpegSize > 0) return 0;
  if (SearchesHeifQuality(settings)) return 0;
  if (settings.Extension == "jxl" && (settings.JXL_Recompress || SearchesJxlSize(settings)))
    return 0;
  // The type is found from a made-up file name with the run's extension, as SaveToFile would for
  // any output of that extension.
  const int32_t fileType = IEFilenameToInternalFileType("frame." + settings.Extension, false, true);
  switch (fileType) {
    case iofJPEG:
    case iofPNG:
    case iofJP2:
    case iofJ2K:
    case iofJXL:
    case iofAVIF:
    case iofHEIF:
      break;
    default:
      return 0;
  }
  const TIECoder* coder = IEFindCoder(fileType);
  // Returns the type only when its coder has a writer.
  return coder && coder->Write ? fileType : 0;
}

void EncodeAhead(TImageIO& io, int32_t fileType, TIEEncodedFile& encoded) {
  // What WriteOutput does to the record before it saves.
  TIOParams& p = io.Params;
  // A G4 fax TIFF at 1 bit is forced to one sample, as WriteOutput does for frames not encoded
  // ahead, so both paths encode the same record.
  if (p.TIFF_Compression == ioTIFF_G4FAX && p.BitsPerSample == 1) {
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
  }
  io.EncodeForFile(fileType, encoded);
}

// ---- TOutputWriter ----

void TOutputWriter::BeginRun() {
  // Clears the map shared with every writer linked by ShareOutputsWith.
  fWrittenBy->clear();
}

void TOutputWriter::BeginFile(const std::string& source) {
  fSource = source;
  // Drops any PDF or PostScript document and temporary file a failed earlier input left, so pages
  // never carry over between inputs.
  fIO->CancelPDFFile();
  fIO->CancelPSFile();
  fOpenDocument.clear();
  fDocument.Remove();
  fDocumentPath.clear();
  fPages = 0;
}

bool TOutputWriter::Exists(const std::string& path) const {
  // In a plan nothing reaches the disk, so outputs planned earlier in the run stand in for
  // existing files.
  return PathExists(path) || (fDryRun && fWrittenBy->count(path) != 0);
}

bool TOutputWriter::Confirm(const std::string& path, int32_t frameIndex) {
  const bool exists = Exists(path);
  // ConfirmOverwrite gives the answer; a refusal is recorded with its cause and reported as false.
  if (ConfirmOverwrite(path, exists, fFlags, fHost)) return true;
  const auto earlier = fWrittenBy->find(path);
  std::string detail =
      earlier == fWrittenBy->end()
          ? "the output " + path + " exists"
          : "the output " + path + " was written earlier in this run from " + earlier->second;
  if (fFlags.CancelPressed) detail += "; the run was cancelled at the question";
  // A report line names the earlier source when this run itself wrote the file.
  fReport.Lines.push_back({fSource, frameIndex, bcNotOverwritten, detail, "file"});
  return false;
}

// Record the path as written from fSource. A path written twice in one run gets a report line, and
// the later source replaces the earlier one in the map. EndFile passes -1 as the frame index for a
// whole document.
void TOutputWriter::Written(const std::string& path, int32_t frameIndex) {
  const auto earlier = fWrittenBy->find(path);
  if (earlier != fWrittenBy->end()) {
    fReport.Lines.push_back(
        {fSource, frameIndex, bcOutputReplaced,
         "replaced the output " + path + " written earlier in this run from " + earlier->second,
         "file"});
  }
  (*fWrittenBy)[path] = fSource;
}

void TOutputWriter::CheckWritten(const std::string& path, const std::string& writtenAs) {
  // The writer reports failure through Aborting, not through an exception.
  if (!fIO->Aborting) return;
  std::string reason = fIO->LastError().empty() ? "the writer failed" : fIO->LastError();
  // The user knows the output by its own name, not by that of the file it is built in.
  if (!writtenAs.empty())
    for (size_t at = reason.find(writtenAs); at != std::string::npos;
         at = reason.find(writtenAs, at + path.size()))
      reason.replace(at, writtenAs.size(), path);
  throw EBatchError(bcWriteFailed, reason, OutputFormatName(path));
}

void TOutputWriter::CheckPossible(const TFrameWrite& frame, const std::string& extension,
                                  bool firstPage, std::string& uncertain) const {
  // Checks run from folder to writer to size to disk space. Only the first three raise; the last
  // ones add notes to `uncertain`.
  const std::string& path = frame.Path;
  // The folder: it exists as a folder we may write in, or the nearest one above it that
  // exists is such a folder (and the rest can be made there).
  const std::string folder(FolderPart(path));
  bool itself = false;
  // A bare file name lives in the current directory.
  const std::string existing = ExistingAncestor(folder.empty() ? "." : folder, itself);
  struct stat info {};
  // An existing ancestor that is not a directory can never receive the missing folders below it.
  if (stat(existing.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw EBatchError(bcWriteFailed,
                      "Cannot create folder " + folder + ": " + existing + " is not a folder",
                      "file");
  }
  // Needs write and search permission, checked against the effective ids through AT_EACCESS, to
  // create entries there.
  if (faccessat(AT_FDCWD, existing.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const std::string reason = std::strerror(errno);
    throw EBatchError(
        bcWriteFailed,
        (itself ? "Cannot write in folder " : "Cannot create folder ") + folder + ": " + reason,
        "file");
  }
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    throw EBatchError(bcWriteFailed, "Cannot write file " + path + ": it is a folder", "file");

  // The writer.
  const bool multiPage = IsMultiPageExtension(extension);
  // A multi-page output is chosen by extension; a single page by the same rule SaveToFile follows.
  const int32_t fileType =
      multiPage ? MultiPageFileType(extension) : SavedFileType(path, fIO->Params);
  const std::string name = FormatNameOf(fileType);
  // Later pages need an Insert function, except PDF and PostScript, whose open document takes
  // them.
  if (multiPage && !firstPage) {
    // PDF and PostScript documents stay open in the format layer and take every page.
    const TIECoder* coder = IEFindCoder(fileType);
    const bool document = extension == "pdf" || extension == "ps";
    if (!document && (!coder || !coder->Insert))
      throw EBatchError(bcWriteFailed,
                        "Adding pages to " + name + " files is not available in this build", name);
  } else if (multiPage ? !(IEFindCoder(fileType) && IEFindCoder(fileType)->Write)
                       : !CanSave(fileType)) {
    throw EBatchError(bcWriteFailed, "Saving " + name + " files is not available in this build",
                      name);
  }

  // The size.
  const int64_t width = frame.Width, height = frame.Height;
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (const int32_t side = OutputMaxSide(fileType); side > 0 && (width > side || height > side)) {
    throw EBatchError(
        bcWriteFailed,
        name + " cannot hold sides above " + std::to_string(side) + " pixels; the frame is " + size,
        name);
  }
  // The row length at 1 bit is the smallest the frame can have, so exceeding the limit there fails
  // at any depth. At 32 bits it only may fail, because the depth is not known yet.
  if (fileType == iofBMP) {
    // Its file and data sizes are 32-bit fields.
    if (uint64_t(IEBitmapRowLen(width, 1)) * uint64_t(height) > kBmpMaxBytes)
      throw EBatchError(bcWriteFailed,
                        "BMP cannot hold more than 4 GiB of pixels; the frame is " + size, name);
    if (uint64_t(IEBitmapRowLen(width, 32)) * uint64_t(height) > kBmpMaxBytes)
      uncertain +=
          "BMP holds 4 GiB of pixels at most, which this frame exceeds at its depth "
          "above 8 bits; ";
  }
  if (fileType == iofICO && (width > kIcoDirectorySide || height > kIcoDirectorySide))
    uncertain += "an ICO image above 256 x 256 pixels is not read by every program; ";

  // The space: only a plan asks, since a run finds out; 3 bytes a pixel is what an
  // uncompressed output takes.
  struct statvfs disk {};
  // Example: 10000 x 10000 pixels is 300000000 bytes, shown as "287 MB" by Megabytes.
  const uint64_t raw = uint64_t(width) * uint64_t(height) * 3;
  // If statvfs fails, no note is added.
  if (fDryRun && statvfs(existing.c_str(), &disk) == 0 &&
      raw > uint64_t(disk.f_bavail) * disk.f_frsize) {
    uncertain += "the output may not fit in the " +
                 Megabytes(uint64_t(disk.f_bavail) * disk.f_frsize) + " free on its disk; ";
  }
}

TWriteResult TOutputWriter::WriteOutput(const TFrameWrite& frame) {
  const std::string& path = frame.Path;
  const int32_t frameIndex = frame.FrameIndex;
  TWriteResult result;
  TIOParams& p = fIO->Params;
  // A frame encoded ahead already had this change made by EncodeAhead.
  if (!frame.Encoded && p.TIFF_Compression == ioTIFF_G4FAX && p.BitsPerSample == 1) {
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
  }
  const std::string extension = LowerExtension(path);
  // A refusal after Cancel stops the run; otherwise the old file is kept.
  const auto refused = [&] {
    result.Skipped = fFlags.CancelPressed ? srStopped : srKeptExisting;
    return result;
  };
  // Confirmation comes first, then checks, folder creation and BeforeSave. So a refused or
  // impossible output never runs the quality search. A plan creates no folders.
  const auto prepare = [&](bool firstPage) {
    CheckPossible(frame, extension, firstPage, result.Uncertain);
    const std::string folder(FolderPart(path));
    std::string error;
    if (!fDryRun && !folder.empty() && !PathExists(folder) && !CreateFolders(folder, error))
      throw EBatchError(bcWriteFailed, error, "file");
    if (!fDryRun && frame.BeforeSave) frame.BeforeSave();
  };
  if (!IsMultiPageExtension(extension)) {
    if (!Confirm(path, frameIndex)) return refused();
    prepare(true);
    if (fBeforeReplace) fBeforeReplace(path);
    if (!fDryRun) {
      // Encoded ahead for the type the name gives, as it is unless the name was unforeseen.
      if (frame.Encoded && frame.Encoded->FileType == SavedFileType(path, p))
        fIO->SaveEncodedToFile(path, *frame.Encoded);
      else
        fIO->SaveToFile(path, 0);
      CheckWritten(path);
      struct stat info {};
      // FileSize stays -1 in a plan or when stat fails.
      if (stat(path.c_str(), &info) == 0) result.FileSize = info.st_size;
    }
    // Also recorded in a plan, so later frames see the output as existing.
    Written(path, frameIndex);
    result.Written = true;
    return result;
  }
  // After one refused page, the input's remaining pages are skipped without asking again.
  if (fFlags.SkipRestOfFile) {
    result.Skipped = srKeptExisting;
    return result;
  }
  if (!Confirm(path, frameIndex)) {
    fFlags.SkipRestOfFile = true;
    return refused();
  }
  fFlags.OverwriteConfirmedForFile = true;
  // A path that changes within one input starts a new document (see below).
  prepare(fDocumentPath.empty() || path != fDocumentPath);
  // The hook runs once for each document path, not for every page.
  if (fBeforeReplace && path != fDocumentPath) fBeforeReplace(path);
  if (extension == "pdf") {
    const TIEBitmap* bitmap = fIO->AttachedIEBitmap();
    p.PDF_Producer = PdfProducer();
    // Paper size follows the attached bitmap page by page; without a bitmap the earlier paper
    // stays.
    if (bitmap) SetPdfPaper(p, bitmap->Width(), bitmap->Height());
  }
  // A path that changes within one input (the settings were edited meanwhile) starts a new
  // document; the one built so far is complete as far as it goes.
  if (!fDocumentPath.empty() && path != fDocumentPath) EndFile(true);
  fDocumentPath = path;
  // A plan counts pages without writing, so EndFile can record the output as planned.
  if (!fDryRun) WritePage(path, extension, frameIndex);
  ++fPages;
  result.Written = true;
  return result;
}

void TOutputWriter::WritePage(const std::string& path, const std::string& extension,
                              int32_t frameIndex) {
  const bool first = fDocument.Empty();
  if (first) {
    std::string error;
    // The first page creates the temporary file beside the output; all later pages go to the same
    // name.
    fDocument = NameBeside(path, error);
    if (fDocument.Empty()) throw EBatchError(bcWriteFailed, error, "file");
  }
  const std::string& file = fDocument.Path();
  TIOParams& p = fIO->Params;
  // Only inserted pages need the frame index set; the first save writes the current frame.
  if (!first) p.SetImageIndex(frameIndex);
  if (extension == "gif") {
    if (first) {
      fIO->SaveToFileGIF(file);
    } else {
      const TIEBitmap* bitmap = fIO->AttachedIEBitmap();
      // Each inserted GIF frame gets a window of its own size, or 0 x 0 without a bitmap.
      p.GIF_WinWidth = bitmap ? bitmap->Width() : 0;
      p.GIF_WinHeight = bitmap ? bitmap->Height() : 0;
      fIO->InsertToFileGIF(file);
    }
  } else if (extension == "tif") {
    if (first)
      fIO->SaveToFileTIFF(file);
    else
      fIO->InsertToFileTIFF(file);
  } else if (extension == "dcx") {
    if (first)
      fIO->SaveToFileDCX(file);
    else
      fIO->InsertToFileDCX(file);
  } else if (extension == "webp") {
    if (first)
      fIO->SaveToFileWEBP(file);
    else
      fIO->InsertToFileWEBP(file);
  } else {
    // The document stays open in the format layer from the first page to the end of the
    // input; it is written into the temporary file when the input ends.
    const bool pdf = extension == "pdf";
    if (first) {
      // Creation errors become EBatchError carrying the output's format name.
      try {
        if (pdf)
          fIO->CreatePDFFile(file);
        else
          fIO->CreatePSFile(file);
      } catch (const std::exception& e) {
        throw EBatchError(bcWriteFailed, e.what(), OutputFormatName(path));
      }
      // Marks the document open, so CloseDocument and EndFile know what to close or cancel.
      fOpenDocument = extension;
    }
    if (pdf)
      fIO->SaveToPDF();
    else
      fIO->SaveToPS();
  }
  // The temporary name is passed, so messages about it name the output instead.
  CheckWritten(path, file);
}

void TOutputWriter::CloseDocument(const std::string& path) {
  // The mark is cleared before closing, so a failing close is never attempted twice. Other
  // document kinds have nothing to close.
  const std::string kind = fOpenDocument;
  fOpenDocument.clear();
  if (kind == "pdf")
    fIO->ClosePDFFile();
  else if (kind == "ps")
    fIO->ClosePSFile();
  else
    return;
  CheckWritten(path);
}

void TOutputWriter::EndFile(bool keep) {
  const std::string path = fDocumentPath;
  // The document fields are cleared before anything can throw, so the writer is ready for the next
  // input even after a failure.
  const bool commit = keep && fPages > 0 && !path.empty();
  fDocumentPath.clear();
  fPages = 0;
  if (fDryRun || fDocument.Empty()) {
    // A plan records a committed document as written; otherwise there is no temporary file to act
    // on.
    if (commit && fDryRun) Written(path, -1);
    return;
  }
  // A discarded or empty document is cancelled in the format layer and its temporary file removed.
  if (!commit) {
    fIO->CancelPDFFile();
    fIO->CancelPSFile();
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
  std::string reason;
  // FinishTempBeside moves the temporary file onto the output; its reason text explains a failure.
  if (!FinishTempBeside(fDocument, path, reason))
    throw EBatchError(bcWriteFailed, "Cannot write file " + path + ": " + reason, "file");
  Written(path, -1);
}

}  // namespace quillmere
