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

// Images with more pixels than this are refused before anything is allocated, as are images
// whose rows the rest of the stream could not hold even at deflate's best ratio.
inline constexpr int64_t kPngMaxPixels = int64_t{1} << 29;

// Reads a PNG into `bitmap` (ie1g, ie8p, ie8g or ie16g in the cases the format and
// params.NativePixelFormat allow, else ie24RGB; transparency becomes the alpha plane) and
// fills size, depth, resolution, colour map, interlacing, background and text fields of
// `params`. With `headerOnly` the bitmap is left alone. Failure sets progress.Aborting; a
// load that has read every row counts as successful whatever happens after them.
void ReadPNGStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool headerOnly,
                   TProgressRec& progress);

// Header only; false when the stream holds no readable PNG header.
bool ReadPNGHeader(TIEStream& stream, TIOParams& params);

// Writes `bitmap` with the PNG options of `params`: gray, palette (through the colour
// quantizer), RGB or RGBA by BitsPerSample and SamplesPerPixel. `mask` is the alpha (255 =
// opaque), nullptr for none. A short write or a stop from the progress callback sets
// progress.Aborting and leaves the file without its end; a libpng error raises
// EIEPNGException after the clean-up.
void WritePNGStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const TIEBitmap* mask,
                    TProgressRec& progress);

}  // namespace quillmere
