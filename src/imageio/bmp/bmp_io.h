#pragma once

#include <cstdint>
#include <memory>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// Reads one Windows or OS/2 bitmap from the stream's position: every header size in use,
// 1, 2, 4, 8, 16, 24 and 32 bits, run-length data, bit-field masks and top-down rows.
// `dataLength` above 0 bounds the data; otherwise the stream's end does. With `noFileHeader`
// (or params.IsResource) the stream starts at the information header. The alpha plane built
// from 32-bit data goes to `alphaMask` (unless `noAlpha`); the caller makes it the bitmap's.
// With `headerOnly` only `params` is filled. A wrong signature, an unreadable or
// inconsistent header, pixel data that the file does not hold, a frame beyond
// IEFrameSizeAllowed, run-length data that runs past the last row or draws too little of a
// large image to justify allocating it: progress.Fail with the reason, before anything is
// allocated.
void BMPReadStream(TIEStream& stream, TIEBitmap& bitmap, int64_t dataLength, bool noAlpha,
                   std::unique_ptr<TIEBitmap>& alphaMask, bool noFileHeader, bool headerOnly,
                   TProgressRec& progress, TIOParams& params);

// The BMP load: BMPReadStream, with the alpha plane given to the bitmap.
void ReadBMPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Header only; false (with the reason through progress.Fail) when the stream holds no
// readable BMP header.
bool ReadBMPHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress);

// Writes one BMP from the stream's position and leaves the position at its end: the header
// of params.BMP_Version, 1, 4, 8, 24 or 32 bits by BitsPerSample and SamplesPerPixel (a
// palette depth grows to hold the colours the image uses; a gray image stays 1-bit when asked),
// run-length coded 4- and 8-bit rows with params.BMP_Compression. An alpha plane is written
// as the fourth byte of 32-bit pixels with `handleTransparency`, and is otherwise blended
// onto white (the bitmap itself is not changed). Failure sets progress.Aborting and leaves
// the header's sizes at 0.
void BMPWriteStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool handleTransparency);

// The BMP save: BMPWriteStream with params.BMP_HandleTransparency.
void WriteBMPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);

}  // namespace quillmere
