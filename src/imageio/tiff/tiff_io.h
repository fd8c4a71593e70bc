#pragma once

#include <cstdint>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// Reads page params.TIFF_ImageIndex of the TIFF in `stream` (classic or BigTIFF, either
// byte order, optionally after a 12-byte "TIFF" stream header) into `bitmap`, and fills
// size, depth, resolution, page count, the TIFF fields and the metadata of `params`.
// Bilevel pages become ie1g; with params.NativePixelFormat gray, palette, 16-bit RGB and
// CMYK pages keep their layout (ie8g, ie16g, ie8p, ie48RGB, ieCMYK); everything else becomes
// ie24RGB, with an alpha plane when the page has alpha. With `headerOnly` the pixels are not
// decoded and the bitmap is left alone. Failure sets progress.Aborting with the reason;
// libtiff's warnings go to progress.Warn.
void ReadTIFFStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool headerOnly);

// Header only; false (with the reason in progress) when the page cannot be read.
bool ReadTIFFHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress);

// Pages in the directory chain; 0 when the stream is not a readable TIFF.
int32_t TIFFEnumImages(TIEStream& stream);

// Writes `bitmap` as one TIFF page. With `insert` false a new TIFF is written from the
// stream's position and the result is 1. With `insert` true the stream (open for reading
// and writing) must hold a TIFF of either byte order: the page is linked in at position
// params.TIFF_ImageIndex (at the end when the chain is shorter) and the result is the new
// number of pages. BitsPerSample, SamplesPerPixel, TIFF_PhotometInterpret and
// TIFF_Compression are corrected to describe what was written. Failure (a damaged file to
// insert into, a short write, a stop) sets progress.Aborting with the reason and gives 0.
int32_t TIFFWriteStream(TIEStream& stream, bool insert, TIEBitmap& bitmap, TProgressRec& progress,
                        TIOParams& params);

}  // namespace quillmere
