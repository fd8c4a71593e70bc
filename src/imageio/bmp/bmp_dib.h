#pragma once

// Pieces of the device-independent bitmap shared by the BMP and the icon coders: the
// little-endian byte helpers, the DIB reader both formats decode through, and the
// run-length row coder.

#include <cstdint>
#include <memory>
#include <vector>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

inline uint16_t IEGetLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t IEGetLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Little-endian output built in memory and written in one piece; a short write sets the
// aborting flag, after which nothing more is written.
class TIELEWriter {
 public:
  TIELEWriter(TIEStream& stream, bool& aborting) : fStream(stream), fAborting(aborting) {}

  void U8(uint8_t v) { fBuffer.push_back(v); }
  void U16(uint32_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Zeros(size_t count) { fBuffer.insert(fBuffer.end(), count, 0); }
  std::vector<uint8_t>& Buffer() { return fBuffer; }

  // Writes what was collected at the stream's position and empties the buffer.
  void Flush() {
    if (!fAborting && !fBuffer.empty() &&
        !fStream.WriteAll(fBuffer.data(), static_cast<int64_t>(fBuffer.size())))
      fAborting = true;
    fBuffer.clear();
  }
  // Writes what was collected at `position`, then returns to where the stream was.
  void FlushAt(int64_t position) {
    const int64_t back = fStream.Position();
    if (!fAborting && !fStream.Seek(position)) fAborting = true;
    Flush();
    if (!fAborting && !fStream.Seek(back)) fAborting = true;
  }

 private:
  TIEStream& fStream;
  bool& fAborting;
  std::vector<uint8_t> fBuffer;
};

// Pixels per metre of a resolution in dots per inch, round(dpi / 2.54 x 100) with halves
// to even; 0 takes the process-wide default resolution.
int32_t IEDpiToPelsPerMeter(int32_t dpi, bool vertical);

struct TDIBReadOptions {
  // Where the data of this bitmap ends in the stream (an absolute position).
  int64_t DataEnd = 0;
  // Where the file header began, the origin of the pixel-data offset; -1 when the stream
  // starts at the information header (the pixels then follow the colour table).
  int64_t FileStart = -1;
  int64_t PixelDataOffset = 0;
  bool NoAlpha = false;
  bool HeaderOnly = false;
  // An icon image: the header's height counts the colour rows and the rows of the
  // transparency mask that follows them.
  bool IconImage = false;
};

// Reads the information header at the stream's position, the colour table and (unless
// HeaderOnly) the pixels into `bitmap`, and fills the read fields of `params`. The alpha
// plane built from 32-bit data goes to `alpha` (nullptr when none was built or it was
// dropped as fully opaque or fully transparent); for an icon image the mask rows become
// `iconMask`, an ie8g plane with 0 where the mask is set, nullptr when no bit is set or
// the mask is missing. False when the data cannot be read, with the reason given through
// progress.Fail (none when the progress record asked to stop); the bitmap may then hold the
// rows read so far. Run-length data that ends early is decoded as far as it goes, with a
// warning.
bool IEReadDIB(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
               const TDIBReadOptions& options, std::unique_ptr<TIEBitmap>& alpha,
               std::unique_ptr<TIEBitmap>* iconMask);

// Appends the run-length codes of one row of palette indexes (`bits` 4 or 8), ending with
// the end-of-line code.
void IEEncodeRLERow(const uint8_t* indexes, int32_t count, int32_t bits, std::vector<uint8_t>& out);

}  // namespace quillmere
