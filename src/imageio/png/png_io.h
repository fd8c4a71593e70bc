#pragma once

#include <cstdint>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"
#include "imaging/ie_exception.h"

namespace quillmere {

class TIEBitmap;

// Raised by the PNG writer: "Error on creating PNG" when libpng cannot be set up, else
// libpng's message for a coder error.
class EIEPNGException : public EIEException {
 public:
  using EIEException::EIEException;
};

// Reads a PNG into `bitmap` and fills size, depth, resolution, colour map, interlacing,
// background, text, EXIF (eXIf) and XMP fields of `params`; the metadata of an earlier load
// is cleared first. Palette images load as ie8p (ie1g when their two entries are black and
// white), 1-bit gray as ie1g, 2- and 4-bit gray as ie8g, 8- and 16-bit gray as ie8g and
// ie16g with params.NativePixelFormat; everything else as ie24RGB. Transparency becomes the
// alpha plane. With EnableAdjustOrientation or JPEG_EnableAdjustOrientation the pixels are
// turned upright by the EXIF (or else XMP) orientation, which then reads 1.
//
// Images beyond the global frame limit, or whose rows the rest of the stream could not hold
// even at deflate's best ratio, are refused before anything is allocated, as is any chunk
// that declares more bytes than the stream has left. With `headerOnly` no pixel is decoded
// and the bitmap is left alone. Failure sets progress.Aborting with the reason (libpng's
// message for damaged data); a load that has read every row counts as successful whatever
// happens after them, with a warning when the rest of the file is damaged.
void ReadPNGStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool headerOnly,
                   TProgressRec& progress);

// Header only; false when the stream holds no readable PNG header, with the reason given
// through progress.Fail.
bool ReadPNGHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress);
bool ReadPNGHeader(TIEStream& stream, TIOParams& params);

// Writes `bitmap` with the PNG options of `params`: gray, palette (through the colour
// quantizer), RGB or RGBA by BitsPerSample and SamplesPerPixel. `mask` is the alpha (255 =
// opaque), nullptr for none. A short write or a stop from the progress callback sets
// progress.Aborting and leaves the file without its end; a libpng error raises
// EIEPNGException after the clean-up.
void WritePNGStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const TIEBitmap* mask,
                    TProgressRec& progress);

// "Automatic" PNG colours: the depth fields the load left are replaced by what the colours
// the image actually uses need, so that a frame read from a 1-bit table but holding other
// colours keeps them. One sample per pixel becomes 1-bit gray for black and white only (and
// no transparency), 8 bits (a palette, or gray when every colour is) for up to 256 colours
// or any number of grays, else RGB. Images already written as RGB stay RGB; ie16g keeps its
// depth.
void PNGChooseAutoDepth(const TIEBitmap& bitmap, TIOParams& params);

}  // namespace quillmere
