#pragma once

#include <cstdint>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"
#include "imaging/ie_exception.h"

namespace quillmere {

class TIEBitmap;

// Raised by the JPEG writer for a coder error; the text carries libjpeg's message code plus
// one ("Unsupported JPEG process (#61)", "JPEG Corrupted (#N)").
class EIEJpegException : public EIEException {
 public:
  using EIEException::EIEException;
};

// A side beyond 65500 pixels is more than the format can hold.
inline constexpr int32_t kJpegMaxSide = 65500;

// Reads the JPEG that starts within the first 150 bytes of the stream into `bitmap` and
// fills `params` (size, colour space, resolution, markers and metadata). Failure sets
// progress.Aborting with a reason; the bitmap keeps the rows read so far. Before anything is
// allocated the output size must be within the global frame limit, and the stream must hold
// enough coded data to describe the declared frame at all. Damaged data that still decodes
// (a truncated file) gives a warning through progress.Warn. The EXIF thumbnail is decoded
// only with JPEG_GetExifThumbnail. With `preview` the reduction is chosen from LoadToWidth x
// LoadToHeight (as for ioJPEG_AUTOCALC) whatever JPEG_Scale says.
void ReadJpegStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool preview);

// Writes `bitmap` (any pixel format; other than ie1g and ie24RGB it is first converted to
// ie24RGB in place) with the JPEG options of `params`. The EXIF, IPTC, XMP and ICC markers
// of params.JPEG_MarkerList are regenerated from the metadata fields first, so the caller
// need not do it; the EXIF block read with the fields is the base of the new one. A side
// beyond kJpegMaxSide is refused with a reason before anything is written. Failure sets
// progress.Aborting; a coder error also raises EIEJpegException after the clean-up.
void WriteJpegStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress);

// Header only (size, colour space, resolution, markers, metadata; the EXIF thumbnail only
// with JPEG_GetExifThumbnail); false when the stream holds no readable JPEG header, with the
// reason in progress.Error.
bool ReadJpegHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress);
bool ReadJpegHeader(TIEStream& stream, TIOParams& params);

// Where the bytes FF D8 FF start: with `search`, the first of the current position and the
// 149 after it that holds them; without it, 0 when they are at the current position. -1
// when not found. The stream position is restored.
int64_t JpegTryStream(TIEStream& stream, bool search);

// Joins the APP2 "ICC_PROFILE" chunks found before the frame header, in chunk-number order,
// into params.InputICCProfile; a profile with a missing chunk is not taken. The stream
// position is restored.
void IEGetJpegICC(TIEStream& stream, TIOParams& params);

}  // namespace quillmere
