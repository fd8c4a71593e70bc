#pragma once

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// Reads the first image of a portable bitmap, graymap or pixmap, plain (P1, P2, P3) or raw
// (P4, P5, P6), or of an arbitrary map (P7 with the tuple types BLACKANDWHITE, GRAYSCALE and
// RGB, each also with _ALPHA). Samples of any maxval from 1 to 65535 are scaled, rounded, to
// 8 bits, or to 16 bits for maxvals above 255 with params.NativePixelFormat. Comments may
// stand anywhere in the header; they become params.PXM_Comments. Bitmaps become ie1g; with
// params.NativePixelFormat graymaps become ie8g or ie16g and deep pixmaps ie48RGB; everything
// else ie24RGB, with an alpha plane for the _ALPHA tuple types. A header that cannot be read,
// a maxval of 0 or above 65535, a raster the file cannot hold, or a plain value above the
// maxval: progress.Fail with the reason, before the pixels are allocated where the header
// already tells.
void ReadPXMStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Header only; false (with the reason through progress.Fail) when no image could be read.
bool ReadPXMHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress);

// Writes an ie1g, ie24RGB or ie48RGB bitmap as a raw bitmap (P4), graymap (P5) or pixmap
// (P6, 8 or 16 bits) chosen by params.BitsPerSample, SamplesPerPixel and the pixel format;
// params.PXM_Comments become comment lines of the header. A depth of one sample per pixel
// asked for a coloured image gives a pixmap, so that no colour is lost to gray. Any other
// pixel format writes nothing.
void PXMWriteStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);

}  // namespace quillmere
