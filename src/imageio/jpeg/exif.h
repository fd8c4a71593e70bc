#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageio/io_params.h"

namespace quillmere {

// EXIF blocks: a TIFF structure (either byte order) with IFD0, the Exif, GPS and
// interoperability sub-IFDs and an optional thumbnail IFD, preceded in JPEG APP1 markers by
// "Exif" and two zero bytes.
//
// Field conventions: texts are UTF-8; EXIF_ExifVersion, EXIF_FlashPixVersion and
// EXIF_InteropVersion hold their four characters ("0230"); EXIF_GPSVersionID is dotted
// ("2.2.0.0"); EXIF_UserCommentCode holds the eight-byte character-code prefix.
// Resolutions given per centimetre are stored per inch (EXIF_ResolutionUnit 2), so that
// they stay right next to resolutions set through SetDpi.

// Decodes one EXIF block into the EXIF fields of `params` (EXIF_HasEXIFData set, EXIF_Tags
// the tag numbers found, EXIF_Bitmap the decoded thumbnail turned upright). With
// `checkHeader` the block must start with "Exif\0\0"; without it that header is optional.
// False when the block is not a readable TIFF structure. Offsets outside the block and IFDs
// that point back at each other are ignored.
bool LoadEXIFFromStandardBuffer(const uint8_t* data, size_t length, TIOParams& params,
                                bool checkHeader);

// The EXIF fields of `params` as an APP1 block ("Exif\0\0" and a little-endian TIFF
// structure). Pixel dimensions that were present are written as `width` x `height` when
// both are positive. A thumbnail or maker note that would make the block too long for one
// marker is left out; empty when even that does not fit.
std::vector<uint8_t> SaveEXIFToStandardBuffer(const TIOParams& params, int32_t width,
                                              int32_t height);

}  // namespace quillmere
