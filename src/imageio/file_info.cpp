/*
 * Describes an image file without decoding pixels: content detection picks the id, then the frame
 * count and header come from the coder that handles that id, or from a plug-in row's count
 * function when no coder counts frames. IEGetFileInfo does all of this on one stream and rewinds
 * it before each stage, because the count and header readers each expect to start at offset 0. Any
 * failure ends the work, and the reason goes into Error while the fields filled so far are kept.
 */
#include "imageio/file_info.h"

#include <sys/stat.h>
#include <algorithm>
#include <exception>

#include "imageio/coders.h"
#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imaging/bitmap.h"

namespace quillmere {

namespace {

// Clears `out` first, then adds the tags in a fixed order (EXIF, IPTC, XMP, ICC), so a reused
// vector never keeps stale entries.
void CollectMetadata(const TIOParams& p, std::vector<std::string>& out) {
  out.clear();
  if (p.EXIF_HasEXIFData) out.push_back("EXIF");
  if (p.IPTC_Info.Count() > 0) out.push_back("IPTC");
  if (!p.XMP_Info.empty()) out.push_back("XMP");
  if (!p.InputICCProfile.IsEmpty()) out.push_back("ICC");
}

// The pixel format that holds the samples as the file stores them, from the header alone.
TIEPixelFormat StoredPixelFormat(const TIOParams& p) {
  const int32_t bits = p.BitsPerSample, samples = p.SamplesPerPixel;
  // One sample: 1-bit gray gives ie1g, up to 8 bits gives ie8g and wider gives ie16g. A palette
  // becomes ie8p, except a 1-bit palette of exactly black then white, which stays ie1g.
  if (samples == 1) {
    if (p.ColorMap.empty()) return bits == 1 ? ie1g : bits <= 8 ? ie8g : ie16g;
    const bool blackWhite = p.ColorMap.size() == 2 && p.ColorMap[0] == TRGB{0, 0, 0} &&
                            p.ColorMap[1] == TRGB{255, 255, 255};
    if (bits == 1 && blackWhite) return ie1g;
    if (bits <= 8) return ie8p;
    return ie16g;
  }
  if (samples == 2) return bits > 8 ? ie16g : ie8g;  // gray with alpha
  // Four samples count as CMYK only for JPEG or a CMYK-photometric TIFF. Any other four-sample
  // image falls through to RGB, chosen by bit depth.
  if (samples == 4 &&
      (p.FileType == iofJPEG || (p.FileType == iofTIFF && p.TIFF_PhotometInterpret == ioTIFF_CMYK)))
    return ieCMYK;
  return bits > 8 ? ie48RGB : ie24RGB;
}

}  // namespace

const char* IEPixelFormatName(int32_t pixelFormat) {
  static constexpr const char* kNames[kIEPixelFormatCount] = {
      "ieNull", "ie1g",   "ie8p",    "ie8g",     "ie16g",  "ie24RGB",
      "ie32f",  "ieCMYK", "ie48RGB", "ieCIELab", "ie32RGB"};
  // The array is indexed by the enumeration value, so it must follow the enumeration's order. The
  // validity check keeps out-of-range values from indexing past it.
  return IsValidPixelFormat(pixelFormat) ? kNames[pixelFormat] : "unknown";
}

TIEFileInfo IEGetFileInfo(const std::string& fileName) {
  TIEFileInfo info;
  info.FileName = fileName;
  struct stat st {};
  // Checking with stat before opening lets a missing path and a directory or device each report
  // their own error.
  if (stat(fileName.c_str(), &st) != 0) {
    info.Error = "file not found";
    return info;
  }
  if (!S_ISREG(st.st_mode)) {
    info.Error = "not a regular file";
    return info;
  }
  // One open for everything: detection, frame count and header all read this stream.
  TIEFileStream file(fileName, TIEFileMode::Read);
  if (!file.IsOpen()) {
    info.Error = "cannot open: " + file.Error();
    return info;
  }
  // FindStreamFormat restores the stream position and does not throw, so no try block is needed
  // before this point.
  info.FileType = FindStreamFormat(file);
  if (info.FileType == 0) {
    info.Error = "not a known image format";
    return info;
  }
  info.FormatName = IEFileTypeName(info.FileType);
  const TIECoder* coder = IEFindCoder(info.FileType);
  try {
    int32_t frames = 1;
    file.Seek(0);
    // Plug-in formats have no coder, so their registry row's CountFunction is tried. A result of 0
    // or less still reports one frame.
    if (coder && coder->CountFrames)
      frames = coder->CountFrames(file);
    else if (const TIEFileFormatInfo* row = IEFileFormatGetInfo(info.FileType);
             row && row->CountFunction)
      frames = row->CountFunction(file);
    info.Frames = std::max(1, frames);

    // Without a header reader the result keeps HeaderRead false and zero dimensions, but the type,
    // name and frame count are still set.
    if (!coder || !coder->ReadHeader) return info;
    file.Seek(0);
    TImageIO io;
    if (!io.ParamsFromStream(file, info.FileType)) {
      info.Error = io.LastError();
      return info;
    }
    const TIOParams& p = io.Params;
    info.HeaderRead = true;
    info.Width = p.Width;
    info.Height = p.Height;
    info.BitsPerSample = p.BitsPerSample;
    info.SamplesPerPixel = p.SamplesPerPixel;
    info.DpiX = p.DpiX;
    info.DpiY = p.DpiY;
    CollectMetadata(p, info.Metadata);
    // PixelFormat stays ieNull when the build cannot decode the format. Otherwise it prefers the
    // header reader's own answer and guesses from the stored layout only when the reader gives
    // none.
    if (coder->Read)
      info.PixelFormat = p.HeaderPixelFormat != ieNull ? p.HeaderPixelFormat : StoredPixelFormat(p);
  } catch (const std::exception& e) {
    info.Error = e.what();
  }
  return info;
}

}  // namespace quillmere
