#include "imaging/colour_management.h"

#include <lcms2.h>

#include <cmath>
#include <memory>
#include <utility>

namespace quillmere {

namespace {

struct TProfileCloser {
  void operator()(void* h) const {
    if (h != nullptr) cmsCloseProfile(h);
  }
};
using TProfile = std::unique_ptr<void, TProfileCloser>;

struct TTransformCloser {
  void operator()(void* h) const {
    if (h != nullptr) cmsDeleteTransform(h);
  }
};
using TTransform = std::unique_ptr<void, TTransformCloser>;

std::vector<uint8_t> Serialise(cmsHPROFILE profile) {
  std::vector<uint8_t> out;
  cmsUInt32Number size = 0;
  if (profile == nullptr || !cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return out;
  out.resize(size);
  if (!cmsSaveProfileToMem(profile, out.data(), &size)) out.clear();
  return out;
}

TProfile Open(const std::vector<uint8_t>& data) {
  if (data.size() < 128) return nullptr;
  return TProfile(cmsOpenProfileFromMem(data.data(), static_cast<cmsUInt32Number>(data.size())));
}

std::string Signature(cmsColorSpaceSignature s) {
  const auto v = static_cast<uint32_t>(s);
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF),
          static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

// Little CMS reports malformed profiles through a global handler; the caller gets the
// failure as a result instead.
void QuietErrors(cmsContext, cmsUInt32Number, const char*) {}

void Setup() {
  static const bool once = [] {
    cmsSetLogErrorHandler(QuietErrors);
    return true;
  }();
  (void)once;
}

// Gray samples read from the first of the B, G, R bytes, the other two passed over.
constexpr cmsUInt32Number kGrayInBGR =
    COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);

}  // namespace

const std::vector<uint8_t>& IESRGBProfile() {
  static const std::vector<uint8_t> profile = [] {
    Setup();
    const TProfile p(cmsCreate_sRGBProfile());
    return Serialise(p.get());
  }();
  return profile;
}

std::vector<uint8_t> IEProfileFromGamma(double gamma, const std::array<double, 8>* chromaticities) {
  Setup();
  if (!(gamma > 0.01 && gamma < 100)) return {};
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  if (chromaticities != nullptr) {
    const std::array<double, 8>& c = *chromaticities;
    for (double v : c)
      if (!(v >= 0 && v <= 1)) return {};
    if (c[1] <= 0 || c[3] <= 0 || c[5] <= 0 || c[7] <= 0) return {};
    white = {c[0], c[1], 1.0};
    primaries = {{c[2], c[3], 1.0}, {c[4], c[5], 1.0}, {c[6], c[7], 1.0}};
  }
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0 / gamma);
  if (curve == nullptr) return {};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const TProfile profile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return Serialise(profile.get());
}

std::string IEProfileColourSpace(const std::vector<uint8_t>& profile) {
  Setup();
  const TProfile p = Open(profile);
  return p ? Signature(cmsGetColorSpace(p.get())) : std::string();
}

bool IEConvertToSRGB(TIEBitmap& bitmap, const std::vector<uint8_t>& profile, std::string& error) {
  Setup();
  if (bitmap.IsEmpty()) return true;
  const TProfile source = Open(profile);
  if (!source) {
    error = "the embedded colour profile cannot be read";
    return false;
  }
  const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
  const bool cmyk = space == cmsSigCmykData;
  if (space != cmsSigRgbData && space != cmsSigGrayData && !cmyk) {
    error = "a colour profile for " + Signature(space) + " data cannot be converted";
    return false;
  }
  if (cmyk != (bitmap.PixelFormat() == ieCMYK)) {
    error = "the colour profile does not describe the image's colours";
    return false;
  }
  if (bitmap.PixelFormat() == ie1g) {
    error = "a black-and-white image is not converted";
    return false;
  }
  const TProfile srgb(cmsCreate_sRGBProfile());
  const cmsUInt32Number inFormat = cmyk                      ? TYPE_CMYK_8_REV
                                   : space == cmsSigGrayData ? kGrayInBGR
                                                             : TYPE_BGR_8;
  const TTransform transform(
      cmsCreateTransform(source.get(), inFormat, srgb.get(), TYPE_BGR_8, INTENT_PERCEPTUAL, 0));
  if (!transform) {
    error = "no conversion from the colour profile to sRGB";
    return false;
  }
  const int32_t width = bitmap.Width();
  const int32_t height = bitmap.Height();
  if (cmyk) {
    TIEBitmap rgb;
    if (!rgb.Allocate(width, height, ie24RGB)) throw std::bad_alloc();
    for (int32_t y = 0; y < height; ++y)
      cmsDoTransform(transform.get(), bitmap.ScanLine(y), rgb.ScanLine(y),
                     static_cast<cmsUInt32Number>(width));
    std::unique_ptr<TIEBitmap> alpha = bitmap.DetachAlphaChannel();
    rgb.SwitchTo(bitmap);
    if (alpha) bitmap.ReplaceAlphaChannel(std::move(alpha));
    return true;
  }
  if (bitmap.PixelFormat() != ie24RGB) {
    bitmap.ConvertToPixelFormat(ie24RGB);
    if (bitmap.PixelFormat() != ie24RGB) throw std::bad_alloc();
  }
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* line = bitmap.ScanLine(y);
    cmsDoTransform(transform.get(), line, row.data(), static_cast<cmsUInt32Number>(width));
    std::copy(row.begin(), row.end(), line);
  }
  return true;
}

}  // namespace quillmere
