#pragma once

#include <cstdint>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// HEIF files (HEVC-coded HEIC and AV1-coded AVIF alike) over libheif.
//
// Frames: frame 0 is the primary image, then every other top-level image in file order;
// thumbnails, alpha and depth images are no frames of their own. The rotation and mirroring
// the file gives (irot, imir) and its crop (clap) are applied by the decoder: they are what
// the file says, so the EXIF orientation, which in a HEIF only repeats or contradicts them,
// is never applied and reads as 1 once the pixels are upright.
//
// Pixels: 8-bit images give ie24RGB, deeper ones ie48RGB (the samples scaled to 16 bits);
// alpha goes to the alpha plane. BitsPerSample is the depth of the file.
// Metadata: the EXIF item (also kept as an APP1 block in JPEG_MarkerList, so that a JPEG
// written from the image keeps what the fields do not hold), the XMP item, the ICC profile,
// or the nclx colour description in the HEIF_ fields.
//
// Before anything is decoded the image must be within the global frame limit; the library's
// own size limit is set from the same value. Failures give the library's message.
void ReadHEIFStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);
bool ReadHEIFHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress);
// Top-level images; 0 when the file cannot be read.
int32_t HEIFCountFrames(TIEStream& stream);

// Writes `bitmap` (ie24RGB or ie48RGB, with its alpha plane) as one image coded as AV1
// (`fileType` iofAVIF) or HEVC (iofHEIF) with the AVIF_ or HEIC_ options of `params`. The
// EXIF orientation becomes the file's rotation and mirroring, and the EXIF written says 1.
// An ICC profile not applied to the pixels is written with the image.
void WriteHEIFStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress, int32_t fileType);

// Whether this build's libheif has an encoder for the file type (iofAVIF or iofHEIF).
bool HEIFCanEncode(int32_t fileType);

}  // namespace quillmere
