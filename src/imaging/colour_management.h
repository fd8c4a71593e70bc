#pragma once

// Colour management over Little CMS: turning pixels described by an ICC profile into sRGB,
// and the profiles the system makes itself (sRGB, and a PNG's gamma and chromaticities).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/bitmap.h"

namespace quillmere {

// The sRGB profile that converted images carry.
const std::vector<uint8_t>& IESRGBProfile();

// A matrix-shaper profile for a PNG's colour description: `gamma` is the file gamma of
// gAMA (0.45455 for a 2.2 display exponent); `chromaticities` is cHRM's white x, y, red x,
// y, green x, y, blue x, y, or nullptr for the sRGB primaries and D65. Empty when the
// values describe no usable colour space.
std::vector<uint8_t> IEProfileFromGamma(double gamma, const std::array<double, 8>* chromaticities);

// A matrix-shaper profile for the colour description a HEIF or AVIF file gives as code
// points (nclx: colour primaries and transfer characteristics, numbered as in ITU-T H.273).
// Empty when the code points name no colour space this can describe: unknown values, and
// the HDR transfers (PQ, HLG), which need tone mapping rather than a profile.
std::vector<uint8_t> IEProfileFromCodePoints(int32_t primaries, int32_t transfer);

// The colour space of a profile: 'RGB ', 'GRAY', 'CMYK', ... as the 4-letter signature;
// empty when Little CMS cannot open the profile.
std::string IEProfileColourSpace(const std::vector<uint8_t>& profile);

// Converts `bitmap` from `profile` to sRGB with perceptual intent. An RGB or gray profile
// converts ie24RGB (and ie8g, ie16g, ie48RGB, ie8p, which become ie24RGB first); a CMYK
// profile converts an ieCMYK bitmap (inverted samples, as the bitmap keeps them) into
// ie24RGB. The alpha plane is kept. False with the reason in `error` when the profile
// cannot be used for these pixels; the bitmap is then unchanged.
bool IEConvertToSRGB(TIEBitmap& bitmap, const std::vector<uint8_t>& profile, std::string& error);

}  // namespace quillmere
