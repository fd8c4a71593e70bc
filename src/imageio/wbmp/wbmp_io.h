#pragma once

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// Reads a wireless bitmap of type 0 (one bit per pixel, rows padded to whole bytes, 1 =
// white) as ie1g. Another type, extension headers, an empty or oversized frame, or rows the
// file does not hold: progress.Fail with the reason, before anything is allocated.
void ReadWBMPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);

// Header only; false (with the reason through progress.Fail) when no image could be read.
bool ReadWBMPHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress);

// Writes an ie1g bitmap as a wireless bitmap of type 0; any other pixel format writes
// nothing.
void WriteWBMPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress);

}  // namespace quillmere
