#include "job/colour_policy.h"

#include <string>

#include "imageio/file_formats.h"
#include "imaging/colour_management.h"

namespace quillmere {

namespace {

constexpr uint8_t kAPP2 = 0xE2;

// What a load without native pixel formats would have given.
void EndIn24Bits(TIEBitmap& bitmap) {
  const TIEPixelFormat f = bitmap.PixelFormat();
  if (f != ie1g && f != ie24RGB && !bitmap.IsEmpty()) bitmap.ConvertToPixelFormat(ie24RGB);
}

void MarkAsSRGB(TIOParams& params) {
  params.InputICCProfile.Raw = IESRGBProfile();
  params.HEIF_ColourPrimaries = -1;
  params.HEIF_TransferCharacteristics = -1;
  params.HEIF_MatrixCoefficients = -1;
  params.InputICCProfile.Applied = false;
  // The old profile's JPEG markers would otherwise travel on beside the new one.
  params.JPEG_MarkerList.DeleteMarkerInstances(kAPP2);
  params.PNG_Gamma = 0;
  params.PNG_HasChromaticities = false;
  params.PNG_SRGBIntent = -1;
  if (params.TIFF_PhotometInterpret == ioTIFF_CMYK) params.TIFF_PhotometInterpret = ioTIFF_RGB;
  if (params.SamplesPerPixel == 4 && params.JPEG_ColorSpace == ioJPEG_CMYK)
    params.SamplesPerPixel = 3;
}

}  // namespace

bool ColourLoadKeepsCmyk(int32_t fileType) {
  return fileType == iofJPEG || fileType == iofTIFF;
}

std::string ConvertFrameToSRGB(TIEBitmap& bitmap, TIOParams& params) {
  std::vector<uint8_t> profile;
  const TIEICC& icc = params.InputICCProfile;
  if (!icc.IsEmpty() && !icc.Applied) {
    profile = icc.Raw;
  } else if (icc.IsEmpty() && params.PNG_SRGBIntent >= 0) {
    EndIn24Bits(bitmap);
    MarkAsSRGB(params);
    return {};
  } else if (icc.IsEmpty() && params.HEIF_ColourPrimaries >= 0) {
    // Code points that a profile can describe came with one from the reader; what is left
    // is BT.709 primaries (or none stated), which every viewer shows as sRGB, and the HDR
    // transfers, which need tone mapping.
    const int32_t primaries = params.HEIF_ColourPrimaries;
    const int32_t transfer = params.HEIF_TransferCharacteristics;
    EndIn24Bits(bitmap);
    if ((primaries == 1 || primaries == 2) && transfer != 16 && transfer != 18) {
      MarkAsSRGB(params);
      return {};
    }
    return "the colour description (primaries " + std::to_string(primaries) + ", transfer " +
           std::to_string(transfer) + ") cannot be converted to sRGB; the colours are kept";
  } else if (icc.IsEmpty() && params.PNG_Gamma > 0) {
    profile = IEProfileFromGamma(
        params.PNG_Gamma, params.PNG_HasChromaticities ? &params.PNG_Chromaticities : nullptr);
    if (profile.empty()) {
      EndIn24Bits(bitmap);
      return "the PNG's gamma or chromaticities describe no colour space; the colours are kept";
    }
  }
  if (profile.empty()) {
    EndIn24Bits(bitmap);
    return {};
  }
  std::string error;
  if (!IEConvertToSRGB(bitmap, profile, error)) {
    EndIn24Bits(bitmap);
    return "not converted to sRGB: " + error;
  }
  MarkAsSRGB(params);
  return {};
}

}  // namespace quillmere
