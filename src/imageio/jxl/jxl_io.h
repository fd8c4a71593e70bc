#pragma once

#include <cstdint>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// JPEG XL over libjxl.
//
// Reads frame params.ImageIndex (animations are read as their displayed frames) into
// `bitmap`: ie8g or ie24RGB for 8-bit files, ie16g or ie48RGB deeper ones (floating-point
// samples too), alpha as the alpha plane. The codestream's orientation is applied, so the
// EXIF orientation then reads 1. The Exif and XMP boxes fill the metadata fields, and the
// colour profile of the decoded pixels becomes InputICCProfile unless it is plain sRGB. The
// declared size is checked against the global frame limit and against what the file's bytes
// can plausibly hold before anything is allocated; failure sets progress.Aborting with the
// reason.
void ReadJXLStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Header only: size, depth, channels, frame count and the metadata boxes that precede the
// codestream; false with the reason through progress.Fail.
bool ReadJXLHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress);

// Displayed frames of the file (1 for a still image); 0 when it is not readable.
int32_t JXLEnumImages(TIEStream& stream);

// Writes `bitmap` (ie8g, ie16g, ie24RGB or ie48RGB, with its alpha plane) with JXL_Quality
// (cjxl's mapping onto a distance; 100 is lossless), JXL_Lossless and JXL_Effort. The EXIF
// and XMP fields become Exif and "xml " boxes, a valid ICC profile that is not applied the
// colour profile, and EXIF_Orientation the codestream's orientation. When JXL_RecompressFrom
// names a JPEG of the bitmap's size, its coded data is recompressed losslessly instead (the
// JPEG can be rebuilt bit for bit; its EXIF, XMP and IPTC markers are left out when the
// metadata fields were cleared). Failure sets progress.Aborting with the reason.
void WriteJXLStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);

// The Butteraugli distance cjxl uses for a quality: 0 (lossless) from 100, 0.1 + (100 - q) *
// 0.09 down to 30, a steeper curve below.
float JXLDistanceFromQuality(int32_t quality);

}  // namespace quillmere
