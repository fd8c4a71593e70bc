#pragma once

// Colour choices of a run applied to a loaded frame: conversion to sRGB through the
// frame's own colour description.

#include <string>

#include "imageio/io_params.h"
#include "imaging/bitmap.h"

namespace quillmere {

// Whether a load for the sRGB conversion should keep CMYK pixels as they are stored, so
// that their profile can convert them (JPEG, TIFF).
bool ColourLoadKeepsCmyk(int32_t fileType);

// Converts the frame to sRGB through its embedded ICC profile, or through the gamma and
// chromaticities a PNG stated without one. The frame then carries the sRGB profile. A frame
// without a colour description keeps its pixels (CMYK ones by the plain formulas). Every
// frame ends in ie24RGB unless it is black and white. Returns a warning for a profile that
// could not be used, else the empty text.
std::string ConvertFrameToSRGB(TIEBitmap& bitmap, TIOParams& params);

}  // namespace quillmere
