#pragma once

#include <cstdint>
#include <span>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// Icon and cursor files hold a directory of images, each a device-independent bitmap (with
// a 1-bit transparency mask after its colour rows) or a complete PNG file.
//
// Frames: the images ordered largest first (by pixel count, then colour depth, then
// directory order), so that frame 0, the default, is the best image of the file. The sizes
// and depths come from the images themselves, not from the directory, which often
// disagrees with them.

// Number of directory entries of an icon or cursor; 0 when the stream holds none.
int32_t EnumICOIm(TIEStream& stream);

// Reads frame params.ICO_ImageIndex (for `fileType` iofCUR: params.CUR_ImageIndex) into
// `bitmap` and fills size, depth, resolution, colour map and ImageCount (the number of
// entries). The alpha of a 32-bit image, or the image's mask when that alpha is all 0 or
// all 255 or the image has fewer bits, becomes the alpha plane; an image with transparency is given
// as ie24RGB and reported as 8 bits x 4 samples. PNG images are decoded by the PNG reader. An index
// outside the frames or an unreadable image: progress.Fail with the reason.
void ICOReadStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   int32_t fileType);

// Header of the frame that ICOReadStream would read; false (with the reason through
// progress.Fail) when it cannot be read.
bool ICOReadHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress, int32_t fileType);

// Writes an icon with one image for each entry of `sizes` (bitCounts has the same length;
// extra entries of either are ignored): the bitmap scaled to that size, as a DIB with a
// transparency mask, or as PNG when params.ICO_Format is ieifPNG or a side is above 256 (the
// directory's one-byte sides then say 0, as for 256; the PNG holds the size). A bit count of 0
// takes BitsPerSample and SamplesPerPixel of `params`, 15 means 24; a 4- or 8-bit image (and any
// depth not in 1, 4, 8, 24, 32) gets a palette whose entry 0 is kept for transparent pixels.
// Sets params.ColorMap (the last palette built) and, when the bitmap is not ie24RGB,
// BitsPerSample and SamplesPerPixel to 1. Failure sets progress.Aborting.
void ICOWriteStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    std::span<const TIOICOSize> sizes, std::span<const int32_t> bitCounts);

// The ICO save of a file (the bitmap is ie1g or ie24RGB): the leading ICO_Sizes entries with
// a width above 0, or, when there is none, one image of the bitmap's own size and bit count
// (the parameters are left as they were).
void WriteICOFileStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                        TProgressRec& progress);

}  // namespace quillmere
