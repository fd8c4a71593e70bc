#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/pixel_formats.h"

namespace quillmere {

// What an input file is: detection, frame count, the header and, where this build can read
// the format, the pixel format a load produces (where the header reader can tell) or else
// the one that holds its samples as stored. Everything comes from one open of the file and
// its headers; no pixels are decoded.
struct TIEFileInfo {
  std::string FileName;
  // Empty when the file could be examined; otherwise why not (missing, unreadable, not an
  // image, a header that fails to read).
  std::string Error;
  int32_t FileType = 0;
  std::string FormatName;
  int32_t Frames = 0;
  // False when this build has no header reader for the format; the fields below are then 0.
  bool HeaderRead = false;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitsPerSample = 0;
  int32_t SamplesPerPixel = 0;
  int32_t DpiX = 0;
  int32_t DpiY = 0;
  // ieNull when the format cannot be loaded in this build.
  TIEPixelFormat PixelFormat = ieNull;
  // Kinds of metadata found: "EXIF", "IPTC", "XMP", "ICC".
  std::vector<std::string> Metadata;
};

TIEFileInfo IEGetFileInfo(const std::string& fileName);

// "ie24RGB" and so on; "unknown" outside the enumeration.
const char* IEPixelFormatName(int32_t pixelFormat);

}  // namespace quillmere
