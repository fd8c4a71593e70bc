#pragma once

#include <cstdint>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// Reads the JP2 file or bare codestream (J2K, JPC, J2C) that starts at the stream's position
// into `bitmap` and fills size, depth, resolution and the ICC profile of `params`. Palettes
// are applied, sub-sampled components brought to full size, YCC colours turned into RGB.
// One-bit gray becomes ie1g; with params.NativePixelFormat gray gives ie8g, or ie16g above
// 8 bits, and colour above 8 bits ie48RGB; everything else becomes ie24RGB. An opacity
// channel becomes the alpha plane. With params.JPEG_Scale at ioJPEG_AUTOCALC and a
// LoadToWidth x LoadToHeight box (a preview) a reduced resolution level that still covers
// the box is decoded. Before anything is decoded the declared size must be within the
// global frame limit and within what the file's bytes can hold. A cut-short codestream is
// decoded as far as it goes, with a warning; OpenJPEG's other warnings go to progress.Warn
// and its first error is the reason of a failure.
void ReadJ2000Stream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress);

// Header only: size, depth, samples, resolution, ICC profile; false with the reason in
// progress when the file cannot be read.
bool ReadJ2000Header(TIEStream& stream, TIOParams& params, TProgressRec& progress);

// Writes `bitmap` as a JP2 file (`boxed`) or a bare codestream. A gray bitmap (ie1g, ie8g,
// ie16g) forces J2000_ColorSpace to ioJ2000_GRAYLEV and BitsPerSample to its depth; other
// bitmaps are written with BitsPerSample bits (8 to 16) per component, as one luminance
// component for ioJ2000_GRAYLEV, as red, green and blue otherwise, through the
// multiple-component transform for ioJ2000_YCbCr. J2000_Rate 1 (or more) codes losslessly
// with the reversible 5/3 wavelet; a smaller rate r codes with the 9/7 wavelet to about r
// times the raw size. J2000_ScalableBy chooses the LRCP or RLCP progression. An alpha plane
// is merged onto white; the bitmap itself is not changed. The JP2 file carries the
// resolution. Failure sets progress.Aborting with the reason.
void WriteJ2000Stream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress, bool boxed);

}  // namespace quillmere
