#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/stream.h"

namespace quillmere {

// The coders of TIFF strips that PDF and PostScript pages share: a CCITT or LZW stream in a
// page is exactly the data of one TIFF strip, so libtiff's coders write it.
enum class TIEStripCoding { ccittG4, ccittG3TwoD, lzw };

// Encodes an image of `height` rows, fed one row at a time, as one strip and hands the coded
// bytes to the sink as they come. Rows are packed bytes, most significant bit first for
// 1-bit images; the CCITT codings take 1-bit rows only and code 0 bits as white runs.
class TIEStripEncoder {
 public:
  TIEStripEncoder(TIEStripCoding coding, int32_t width, int32_t height, int32_t bitsPerSample,
                  int32_t samplesPerPixel, TIEByteSink sink);
  ~TIEStripEncoder();
  TIEStripEncoder(const TIEStripEncoder&) = delete;
  TIEStripEncoder& operator=(const TIEStripEncoder&) = delete;

  // False once anything failed; Error() says what.
  bool Add(const uint8_t* row);
  // Ends the data (the coder's end code included) after the last row.
  bool Finish();
  const std::string& Error() const { return fError; }

 private:
  struct TState;
  std::unique_ptr<TState> fState;
  std::string fError;
  int32_t fRow = 0;
  int32_t fHeight;
};

}  // namespace quillmere
