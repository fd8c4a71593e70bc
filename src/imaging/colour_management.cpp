/*
 * Builds ICC profiles and converts bitmaps to sRGB through Little CMS. Profiles travel as
 * serialised bytes and are opened into handles owned by unique_ptr only for the length of a call.
 * Every public function calls Setup first, so Little CMS errors come back as empty results or
 * false. IEConvertToSRGB checks the profile against the bitmap, builds one transform to 8-bit BGR
 * sRGB, and rewrites the pixels row by row.
 */
#include "imaging/colour_management.h"

#include <lcms2.h>

#include <cmath>
#include <memory>
#include <utility>

namespace quillmere {

namespace {

// Deleters let unique_ptr release Little CMS profile and transform handles on every return path.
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

// Asks for the size first, then fills the buffer; any failure yields an empty vector.
std::vector<uint8_t> Serialise(cmsHPROFILE profile) {
  std::vector<uint8_t> out;
  cmsUInt32Number size = 0;
  if (profile == nullptr || !cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return out;
  out.resize(size);
  if (!cmsSaveProfileToMem(profile, out.data(), &size)) out.clear();
  return out;
}

TProfile Open(const std::vector<uint8_t>& data) {
  // Anything shorter than the 128-byte ICC header is refused before Little CMS sees it.
  if (data.size() < 128) return nullptr;
  return TProfile(cmsOpenProfileFromMem(data.data(), static_cast<cmsUInt32Number>(data.size())));
}

// The colour space signature as its four characters, highest byte first.
std::string Signature(cmsColorSpaceSignature s) {
  const auto v = static_cast<uint32_t>(s);
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF),
          static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

// Little CMS reports malformed profiles through a global handler; the caller gets the
// failure as a result instead.
void QuietErrors(cmsContext, cmsUInt32Number, const char*) {}

void Setup() {
  // A function-local static, so the handler is installed once, even with concurrent first calls.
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
  // The negated range test also rejects NaN. The curve exponent is 1 / gamma, so a gamma of 0.45
  // gives a curve of about 2.22.
  if (!(gamma > 0.01 && gamma < 100)) return {};
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  // Order: white x, y, then red, green and blue x, y. Each y must be positive, since xyY values
  // with y = 0 cannot be turned into XYZ. Without them, D65 and the sRGB primaries are used.
  if (chromaticities != nullptr) {
    const std::array<double, 8>& c = *chromaticities;
    for (double v : c)
      if (!(v >= 0 && v <= 1)) return {};
    if (c[1] <= 0 || c[3] <= 0 || c[5] <= 0 || c[7] <= 0) return {};
    white = {c[0], c[1], 1.0};
    primaries = {{c[2], c[3], 1.0}, {c[4], c[5], 1.0}, {c[6], c[7], 1.0}};
  }
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0 / gamma);
  // One curve serves all three channels and is freed once the profile has been built.
  if (curve == nullptr) return {};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const TProfile profile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return Serialise(profile.get());
}

// Builds an RGB profile from H.273 colour primaries and transfer code points; an unknown code in
// either gives an empty vector.
std::vector<uint8_t> IEProfileFromCodePoints(int32_t primaries, int32_t transfer) {
  Setup();
  struct TPrimaries {
    int32_t Code;
    cmsCIExyY White;
    cmsCIExyYTRIPLE Rgb;
  };
  constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0}, kC{0.310, 0.316, 1.0};
  // The chromaticities of H.273's table of colour primaries.
  static const TPrimaries kPrimaries[] = {
      {1, kD65, {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}},
      {4, kC, {{0.67, 0.33, 1}, {0.21, 0.71, 1}, {0.14, 0.08, 1}}},
      {5, kD65, {{0.64, 0.33, 1}, {0.29, 0.60, 1}, {0.15, 0.06, 1}}},
      {6, kD65, {{0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}}},
      {7, kD65, {{0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}}},
      {8, kC, {{0.681, 0.319, 1}, {0.243, 0.692, 1}, {0.145, 0.049, 1}}},
      {9, kD65, {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}},
      {11, {0.314, 0.351, 1}, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}},
      {12, kD65, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}},
      {22, kD65, {{0.630, 0.340, 1}, {0.295, 0.605, 1}, {0.155, 0.077, 1}}},
  };
  const TPrimaries* space = nullptr;
  for (const TPrimaries& p : kPrimaries)
    if (p.Code == primaries) space = &p;
  if (space == nullptr) return {};
  // Parametric curves of Little CMS's type 4: Y = (aX + b)^g for X >= d, else cX.
  cmsToneCurve* curve = nullptr;
  // Example for the sRGB parameters: X = 0.5 is at least d, so Y = ((0.5 + 0.055) / 1.055)^2.4 ≈
  // 0.214; X = 0.02 is below d, so Y = 0.02 / 12.92 ≈ 0.00155.
  switch (transfer) {
    case 2:  // unspecified: the web's default
    case 13: {
      const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
      curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
      break;
    }
    case 1:  // BT.709 and its relatives, inverted
    case 6:
    case 14:
    case 15: {
      const cmsFloat64Number bt709[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
      curve = cmsBuildParametricToneCurve(nullptr, 4, bt709);
      break;
    }
    // Codes 4, 5 and 8 are plain power curves; 8 is linear.
    case 4:
      curve = cmsBuildGamma(nullptr, 2.2);
      break;
    case 5:
      curve = cmsBuildGamma(nullptr, 2.8);
      break;
    case 8:
      curve = cmsBuildGamma(nullptr, 1.0);
      break;
    default:
      return {};
  }
  if (curve == nullptr) return {};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const TProfile profile(cmsCreateRGBProfile(&space->White, &space->Rgb, curves));
  cmsFreeToneCurve(curve);
  return Serialise(profile.get());
}

// Empty when the profile cannot be opened.
std::string IEProfileColourSpace(const std::vector<uint8_t>& profile) {
  Setup();
  const TProfile p = Open(profile);
  return p ? Signature(cmsGetColorSpace(p.get())) : std::string();
}

bool IEConvertToSRGB(TIEBitmap& bitmap, const std::vector<uint8_t>& profile, std::string& error) {
  Setup();
  // An empty bitmap succeeds without the profile being read.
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
  // A CMYK profile is accepted only for an ieCMYK bitmap, and an RGB or gray profile only for
  // other formats.
  if (cmyk != (bitmap.PixelFormat() == ieCMYK)) {
    error = "the colour profile does not describe the image's colours";
    return false;
  }
  if (bitmap.PixelFormat() == ie1g) {
    error = "a black-and-white image is not converted";
    return false;
  }
  const TProfile srgb(cmsCreate_sRGBProfile());
  // CMYK bytes use Little CMS's reversed flavour. Gray profiles read the first byte of each BGR
  // pixel, which works because the bitmap is ie24RGB by the time the transform runs.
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
  // CMYK is converted into a new ie24RGB bitmap that replaces the original through SwitchTo. The
  // alpha plane is detached first and put back afterwards, because SwitchTo releases the target.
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
  // ConvertToPixelFormat keeps the old format when allocation fails, so a format that is still not
  // ie24RGB means there was no memory.
  if (bitmap.PixelFormat() != ie24RGB) {
    bitmap.ConvertToPixelFormat(ie24RGB);
    if (bitmap.PixelFormat() != ie24RGB) throw std::bad_alloc();
  }
  // The transform writes into a scratch row that is then copied back, so input and output buffers
  // never overlap.
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* line = bitmap.ScanLine(y);
    cmsDoTransform(transform.get(), line, row.data(), static_cast<cmsUInt32Number>(width));
    std::copy(row.begin(), row.end(), line);
  }
  return true;
}

}  // namespace quillmere
