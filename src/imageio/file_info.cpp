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

void CollectMetadata(const TIOParams& p, std::vector<std::string>& out) {
  out.clear();
  if (p.EXIF_HasEXIFData) out.push_back("EXIF");
  if (p.IPTC_Info.Count() > 0) out.push_back("IPTC");
  if (!p.XMP_Info.empty()) out.push_back("XMP");
  if (!p.InputICCProfile.IsEmpty()) out.push_back("ICC");
}

}  // namespace

const char* IEPixelFormatName(int32_t pixelFormat) {
  static constexpr const char* kNames[kIEPixelFormatCount] = {
      "ieNull", "ie1g",   "ie8p",    "ie8g",     "ie16g",  "ie24RGB",
      "ie32f",  "ieCMYK", "ie48RGB", "ieCIELab", "ie32RGB"};
  return IsValidPixelFormat(pixelFormat) ? kNames[pixelFormat] : "unknown";
}

TIEFileInfo IEGetFileInfo(const std::string& fileName) {
  TIEFileInfo info;
  info.FileName = fileName;
  struct stat st {};
  if (stat(fileName.c_str(), &st) != 0) {
    info.Error = "file not found";
    return info;
  }
  if (!S_ISREG(st.st_mode)) {
    info.Error = "not a regular file";
    return info;
  }
  {
    TIEFileStream probe(fileName, TIEFileMode::Read);
    if (!probe.IsOpen()) {
      info.Error = "cannot open: " + probe.Error();
      return info;
    }
  }
  info.FileType = FindFileFormat(fileName, ffContentOnly);
  if (info.FileType == 0) {
    info.Error = "not a known image format";
    return info;
  }
  info.FormatName = IEFileTypeName(info.FileType);
  info.Frames = std::max(1, IEGetFileFramesCount(fileName));

  const TIECoder* coder = IEFindCoder(info.FileType);
  if (!coder || !coder->ReadHeader) return info;
  try {
    TImageIO io;
    if (!io.ParamsFromFile(fileName, info.FileType)) {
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
    if (p.HeaderPixelFormat != ieNull) {
      info.PixelFormat = p.HeaderPixelFormat;
    } else if (coder->Read) {
      // The pixel format is what a load yields, so load the first frame.
      TIEBitmap bitmap;
      TImageIO loader(&bitmap);
      if (!loader.LoadFromFile(fileName, info.FileType)) {
        info.Error = loader.LastError();
        return info;
      }
      info.PixelFormat = bitmap.PixelFormat();
    }
  } catch (const std::exception& e) {
    info.Error = e.what();
  }
  return info;
}

}  // namespace quillmere
