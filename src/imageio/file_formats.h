#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// File-type ids: stored in TIOParams.FileType and compared by the batch; the numbers are part
// of the interface. 0 means no format; 25, 26 and 27 are reserved.
inline constexpr int32_t iofTIFF = 1;
inline constexpr int32_t iofGIF = 2;
inline constexpr int32_t iofJPEG = 3;
inline constexpr int32_t iofPCX = 4;
inline constexpr int32_t iofBMP = 5;
inline constexpr int32_t iofICO = 6;
inline constexpr int32_t iofCUR = 7;
inline constexpr int32_t iofPNG = 8;
inline constexpr int32_t iofWMF = 9;
inline constexpr int32_t iofEMF = 10;
inline constexpr int32_t iofTGA = 11;
inline constexpr int32_t iofPXM = 12;
inline constexpr int32_t iofJP2 = 13;
inline constexpr int32_t iofJ2K = 14;
inline constexpr int32_t iofAVI = 15;
inline constexpr int32_t iofWBMP = 16;
inline constexpr int32_t iofPS = 17;
inline constexpr int32_t iofPDF = 18;
inline constexpr int32_t iofDCX = 19;
inline constexpr int32_t iofRAW = 20;
inline constexpr int32_t iofBMPRAW = 21;
inline constexpr int32_t iofMediaFile = 22;
inline constexpr int32_t iofWMV = 23;
inline constexpr int32_t iofPSD = 24;
inline constexpr int32_t iofDICOM = 28;
inline constexpr int32_t iofHDP = 29;
inline constexpr int32_t iofSVG = 31;
inline constexpr int32_t iofDDS = 32;
inline constexpr int32_t iofHEIF = 33;
inline constexpr int32_t iofWEBP = 34;
// Beyond the classic list: AV1 images, read and written by the HEIF coder.
inline constexpr int32_t iofAVIF = 35;
inline constexpr int32_t iofJXL = 36;
inline constexpr int32_t iofOtherWIC = 99;
inline constexpr int32_t iofPluginHEIF = 8197;
inline constexpr int32_t iofPluginWEBP = 8202;
inline constexpr int32_t iofArchive = 8292;

// Functions of a row that is not internal (a plug-in format coded through its own row).
using TIEReadFunction = std::function<void(TIEStream&, TIEBitmap&, TIOParams&, TProgressRec&)>;
using TIEWriteFunction = std::function<void(TIEStream&, TIEBitmap&, TIOParams&, TProgressRec&)>;
using TIETryFunction = std::function<bool(TIEStream&, int32_t fileType)>;
using TIECountFunction = std::function<int32_t(TIEStream&)>;

// One registry row.
struct TIEFileFormatInfo {
  int32_t FileType = 0;
  std::string FullName;
  std::string Extensions;  // upper case, without dot, ";"-separated
  // Coded by this system and dispatched by id through TImageIO; plug-in rows are not.
  bool InternalFormat = true;
  // Internal rows: whether this build has the reader/writer. Plug-in rows: whether the
  // row's function is set.
  bool CanRead = false;
  bool CanWrite = false;
  TIEReadFunction ReadFunction;
  TIEWriteFunction WriteFunction;
  TIETryFunction TryFunction;
  TIECountFunction CountFunction;

  // The first extension in lower case, empty if none.
  std::string GetSuitableExtension() const;
};

// ---- Registry: an ordered list, searched in order ----
void IEFileFormatAdd(std::unique_ptr<TIEFileFormatInfo> info);
void IEFileFormatRemove(int32_t fileType);
// First row with the id; nullptr for 0 or no row.
const TIEFileFormatInfo* IEFileFormatGetInfo(int32_t fileType);
// Row of an extension ("jpg", ".JPG"); nullptr when none.
const TIEFileFormatInfo* IEFileFormatGetInfo(const std::string& extension);
int32_t IEFileFormatGetExtCount(int32_t fileType);
std::string IEFileFormatGetExt(int32_t fileType, int32_t index);
// The row's FullName, a name for the detected formats without a row here (HD Photo, DDS,
// AVI, archives), else "file type N".
std::string IEFileTypeName(int32_t fileType);
// Every row in order (for listings such as the CLI's).
std::vector<const TIEFileFormatInfo*> IEFileFormatRows();

// The extension's row exists and can read (resp. write).
bool IsKnownFormat(const std::string& fileName);
bool IsKnownSaveFormat(const std::string& fileName);

// ---- Detection ----
// Id from the extension alone; 0 when the name has none or it is unknown.
int32_t IEFilenameToInternalFileType(const std::string& fileName, bool allowVideo = false,
                                     bool useRegistry = true);
// Id from the content alone; the stream position is restored; never throws.
int32_t FindStreamFormat(TIEStream& stream);
// Content detection with the extension rules of `method`; 0 for a missing or unreadable file.
int32_t FindFileFormat(const std::string& fileName, TIEFindFormatMethod method);
// The same for a file already open as `file` (read from its current position, which is kept);
// `fileName` gives the extension.
int32_t FindFileFormat(TIEStream& file, const std::string& fileName, TIEFindFormatMethod method);
inline int32_t FindFileFormat(const std::string& fileName, bool verifyExtension = false) {
  return FindFileFormat(fileName, verifyExtension ? ffVerifyByExtension : ffContentOnly);
}

// The header tests of content detection, each reading a bounded prefix from the current
// position and restoring it.
bool IsTIFFStream(TIEStream& stream);
bool IsHDPhotoStream(TIEStream& stream);
bool RawDiscriminator(TIEStream& stream);
bool IsDNGStream(TIEStream& stream);
bool IsICOStream(TIEStream& stream);
bool IsCURStream(TIEStream& stream);
bool IsTGAStream(TIEStream& stream);
bool IsPXMStream(TIEStream& stream);
bool IsWBMPStream(TIEStream& stream);
bool IsDCXStream(TIEStream& stream);
bool IsWMFStream(TIEStream& stream);
bool IsEMFStream(TIEStream& stream);
bool IsPSDStream(TIEStream& stream);
bool IsCameraRawStream(TIEStream& stream);
bool IsPDFStream(TIEStream& stream);
bool IsArchiveStream(TIEStream& stream);
bool IsWebPStream(TIEStream& stream);
bool IsDDSStream(TIEStream& stream);
bool IsHEIFStream(TIEStream& stream);
// A HEIF structure whose brands say AV1 ("avif", "avis") and not HEVC.
bool IsAVIFStream(TIEStream& stream);
// A JPEG XL codestream (FF 0A) or container (its "JXL " signature box).
bool IsJXLStream(TIEStream& stream);
// A JPEG start-of-image (FF D8 FF) at one of the first 150 positions.
bool HasJpegStartWithin150(TIEStream& stream);

}  // namespace quillmere
