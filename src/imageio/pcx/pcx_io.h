#pragma once

#include <cstdint>
#include <vector>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// ---- PCX ----

// Writes one PCX from the stream's position: 1-bit (black and white, or the two levels of a
// gray picture), 4-bit and 8-bit palettes built by the quantizer, or 24-bit in three planes,
// by params.BitsPerSample and SamplesPerPixel (SamplesPerPixel above 3 becomes 3 and stays
// so). A palette depth taken from the picture loaded grows to hold the colours the frame
// uses, and depths no PCX layout has (16-bit samples, 2 bits) go to the nearest that holds
// the picture. Lines are run-length coded unless params.PCX_Compression says otherwise.
// Failure sets progress.Aborting.
void WritePcxStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);

// Appends the run-length code of one line of `count` bytes: runs of up to 63 equal bytes as
// (0xC0 | count, value), single bytes of 192 and above as (0xC1, value), other single bytes
// as themselves; an odd count gets one 0 byte more, so that the line decodes to an even
// length. Runs never cross the line's end.
void IEPCXEncodeLine(const uint8_t* data, int32_t count, std::vector<uint8_t>& out);

// Reads the PCX image at the stream's position, whose data ends at `end` (an absolute
// position; the 256-colour palette of 8-bit images lies before it). Every layout: 1, 2, 4
// and 8 bits in 1 to 4 planes, 24-bit RGB and 32-bit RGBA planes, run-length coded or not,
// any bytes-per-line. Black-and-white images become ie1g, other palette images ie8p with
// params.NativePixelFormat and ie24RGB otherwise; a fourth 8-bit plane becomes the alpha
// plane. With `headerOnly` only `params` is filled. Sizes are checked against the data before
// anything is allocated; a header that cannot be read, a layout that is not PCX, data that
// ends before the image does or a missing palette: progress.Fail with the reason.
void IEReadPCXWindow(TIEStream& stream, int64_t end, TIEBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress, bool headerOnly);

// The PCX load and header read over the whole stream.
void ReadPCXStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);
bool ReadPCXHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress);

// ---- DCX: a table of page offsets, then one PCX per page ----

inline constexpr uint32_t kDCXMagic = 0x3ADE68B1;
// Readers take at most this many table entries, and a DCX holds no more pages.
inline constexpr int32_t kDCXMaxPages = 1024;

// True when the stream begins with the DCX magic and every table entry is below the stream's
// size; the position is restored.
bool IEDCXTryStream(TIEStream& stream);

// Entries of the table before its 0 entry (at most kDCXMaxPages); 0 when the stream is not a
// DCX. The position is restored.
int32_t IEDCXCountStream(TIEStream& stream);

// Inserts the bitmap as a new page at position params.ImageIndex (after the last page when
// the index is not one of the positions) into the DCX held by `stream` (an empty stream gets
// a new DCX), and rewrites the whole stream; the pages already there are copied unchanged.
// Returns the new number of pages. A stream that is not a DCX, one that already holds
// kDCXMaxPages pages, or a page that cannot be written: 0, progress.Aborting set with the
// reason, and the stream left as it was.
int32_t IEDCXInsertStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                          TProgressRec& progress);

// Page params.ImageIndex of the DCX; ImageCount gets the number of pages. A page offset
// outside the file or a page number beyond the table: progress.Fail with the reason.
void ReadDCXStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);
bool ReadDCXHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress);

}  // namespace quillmere
