#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// Thumbnails are small by definition: one that claims more pixels than this is not decoded.
inline constexpr int64_t kExifThumbnailMaxPixels = int64_t{1024} * 1024;

// Decodes one EXIF block into the EXIF fields of `params` (EXIF_HasEXIFData set, EXIF_Tags
// the tag numbers found). With `checkHeader` the block must start with "Exif\0\0"; without
// it that header is optional, so a bare TIFF structure (a PNG eXIf chunk) reads as well.
// EXIF_Bitmap becomes the thumbnail turned upright only with `readThumbnail`, and only when
// it is a JPEG of at most kExifThumbnailMaxPixels that its bytes can fill; otherwise it is
// left empty. False when the block is not a readable TIFF structure. Offsets outside the
// block and IFDs that point back at each other are ignored.
bool LoadEXIFFromStandardBuffer(const uint8_t* data, size_t length, TIOParams& params,
                                bool checkHeader, bool readThumbnail = false);

// The EXIF fields of `params` as an APP1 block ("Exif\0\0" and a TIFF structure). Pixel
// dimensions that were present are written as `width` x `height` when both are positive.
//
// `stored` is the block the fields were read from, if any (the EXIF APP1 marker of the file
// read). The new block then keeps its byte order and every entry as stored, except those
// whose field was changed since (they are written from the field, or left out when the field
// was cleared); tags that no field stands for are carried over unchanged, an unchanged maker
// note stays at its offset from the TIFF header (its inner offsets stay right), and an
// unchanged thumbnail is kept byte for byte (turned again when the orientation changed).
// Without it the block is little-endian and made from the fields alone.
//
// EXIF_Bitmap, when set, is written as the thumbnail. A thumbnail or maker note that would
// make the block too long for one marker is left out; empty when even that does not fit.
std::vector<uint8_t> SaveEXIFToStandardBuffer(const TIOParams& params, int32_t width,
                                              int32_t height, std::span<const uint8_t> stored = {});

}  // namespace quillmere
