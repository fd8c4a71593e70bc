#pragma once

#include <cstdint>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// WebP over libwebp: still images (lossy, lossless, with or without alpha) and animations,
// with the ICC profile, EXIF and XMP chunks.

// Pixels a file may ask to be composed (canvas times frames) whatever its size: enough for
// a blank page scanned at 600 dpi, which the lossless coder stores in a few hundred bytes.
// Beyond it, at most kWebPMaxPixelsPerByte for every byte of the file: real pictures stay
// far below that (even a lossy macroblock that codes nothing costs a few bits), while a
// few bytes that declare a huge canvas, or thousands of frames on one, are refused before
// anything is decoded.
inline constexpr int64_t kWebPAlwaysAllowedPixels = int64_t{1} << 26;
inline constexpr int64_t kWebPMaxPixelsPerByte = 4096;

// Reads frame params.ImageIndex: a still image as stored, an animation's frame composed on
// the canvas as libwebp's animation decoder shows it. Fills the size, depth, ImageCount,
// the frame's delay and the loop count, and the ICC profile, EXIF and XMP. An alpha channel
// becomes the bitmap's alpha plane. Failure sets progress.Aborting with the reason.
//
// The decoder of the last animation read is kept, keyed by the file's size and content, so
// that reading frame N after frame N - 1 decodes one frame, not N + 1.
void ReadWEBPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);

// The fields ReadWEBPStream fills, without decoding pixels; false (with the reason) when
// the stream is not a readable WebP.
bool ReadWEBPHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress);

// Frames of the file (1 for a still image); 0 when it is not a readable WebP.
int32_t EnumWEBPIm(TIEStream& stream);

// Drops the kept animation decoder and its memory.
void IEClearWEBPFrameCache();

// Writes one image: lossless or lossy at WEBP_Quality with WEBP_Effort, the alpha plane as
// alpha, and the ICC profile (unless already applied), EXIF and XMP of `params`. When
// params.ImageCount > 1 (the image is one frame of several) the file is an animation of
// this one frame, shown WEBP_FrameDelay ms and played WEBP_LoopCount times, to which
// InsertToStreamWEBP adds the others. Failure sets progress.Aborting.
void WriteWEBPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress);

// Adds the bitmap as the last frame of the WebP held by `stream` (open for reading and
// writing; a still image becomes the first frame of an animation) and rewrites the stream.
// The frames already there are kept as they are coded; the canvas grows to hold the new
// frame. Returns the new number of frames; 0 with progress.Aborting set, nothing changed,
// when the stream is not a readable WebP or the frame cannot be coded.
int32_t InsertToStreamWEBP(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                           TProgressRec& progress);

}  // namespace quillmere
