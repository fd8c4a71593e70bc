#pragma once

#include <cstdint>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// Frames, and the logical screens that composing needs, with more pixels than this are
// refused before anything is allocated: the 16-bit sizes of a few header bytes could
// otherwise ask for gigabytes.
inline constexpr int64_t kGIFMaxPixels = int64_t{1} << 28;

// Decodes frame params.GIF_ImageIndex exactly as stored (its own size, position and
// transparency) and fills the GIF fields of `params`; walks the whole stream and returns
// its number of frames (also in ImageCount). Unless `noMask`, a transparent colour becomes
// the bitmap's alpha plane. With `headerOnly` the pixels are skipped and the bitmap is left
// alone. Failure sets progress.Aborting.
int32_t ReadGIFStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress, bool noMask, bool headerOnly);

// The GIF load: frame params.GIF_ImageIndex as it is seen at that moment of the animation,
// the frames before it composed on the logical screen with their disposal methods (or, with
// params.GIF_RAWLoad, the frame as stored). A screen far larger than what the frames reach
// is cut to that part (GIFCanvasSize). Returns the number of frames in the stream;
// failure sets progress.Aborting.
//
// The composed canvas of the last call is kept, keyed by the stream's size and content, so
// that reading frame N after frame N - 1 of the same file decodes one frame, not N + 1.
int32_t SyncLoadFromStreamGIF(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                              TProgressRec& progress);

// Drops the kept canvas and its memory.
void IEClearGIFFrameCache();

// Size, depth, colour map and GIF fields of frame params.GIF_ImageIndex as a load gives it
// (an animation's frames come at the size of the composed canvas), without decoding or
// allocating pixels; false when the stream is not a readable GIF.
bool ReadGIFHeader(TIEStream& stream, TIOParams& params);

// Number of image descriptors; 0 when the stream is not a GIF.
int32_t EnumGIFIm(TIEStream& stream);

// Writes a one-image GIF89a with the GIF options of `params`. Failure sets progress.Aborting.
void WriteGIFStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);

// Inserts the bitmap as a frame with a local colour table at position params.GIF_ImageIndex
// (after the last frame when that index is not one of the existing positions) of the GIF
// held by `stream`, open for reading and writing, and rewrites the stream. Returns the new
// number of images, 0 when the stream is not a GIF (nothing is changed) or its data ends
// inside a block (nothing is changed, progress.Aborting is set).
int32_t _InsertGIFImStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                           TProgressRec& progress);

// Rewrites the GIF in `stream` with version 89a, a logical screen at least width x height
// and a NETSCAPE2.0 looping extension with `loopCount` (0 = forever) right after the global
// colour table (replacing one already there). A stream that is not a GIF is left alone.
void _GIFMakeAnimate(TIEStream& stream, int32_t loopCount, int32_t width, int32_t height);

// Adds the bitmap as InsertToStreamGIF does, in place and without rewriting the file, when
// the GIF in `stream` (open for reading and writing) allows it: complete up to its trailer,
// which ends the data, with the looping extension right after the colour table, and
// params.GIF_ImageIndex not one of the existing positions. The frame is written after the
// trailer, then the header and the loop count are updated, and last the old trailer becomes
// the frame's first byte, so that the file reads as before until the frame is complete.
// Returns -1, with nothing changed, when the file does not allow it; otherwise what
// InsertToStreamGIF returns. A failure puts the data back (where the system refuses to cut
// the file, bytes after the trailer, which readers ignore, may stay).
int32_t AppendToStreamGIF(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                          TProgressRec& progress);

// Adds the bitmap as a new frame as the batch does: inserts it and, when that succeeded,
// rewrites the logical screen to at least GIF_WinWidth x GIF_WinHeight and the looping
// extension (loop forever). Returns the new number of images.
int32_t InsertToStreamGIF(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                          TProgressRec& progress);

}  // namespace quillmere
