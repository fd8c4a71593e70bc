#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "imageio/stream.h"

namespace quillmere {

// The PostScript/PDF RunLength format over a sequence of bytes fed in pieces, with the same
// result as over the whole sequence at once: at each position a run of 2 to 128 equal bytes
// becomes 257 - length and the byte; otherwise a literal segment that lasts while each next
// byte differs from the one before it (at most 128 bytes) becomes length - 1 and the bytes;
// Finish adds the end-of-data byte 128.
class TIERunLengthEncoder {
 public:
  explicit TIERunLengthEncoder(TIEByteSink sink) : fSink(std::move(sink)) {}
  bool Add(const uint8_t* data, size_t count);
  bool Finish();

 private:
  bool Encode(bool final);

  TIEByteSink fSink;
  std::string fPending;
  std::string fOut;
  bool fOk = true;
};

// The whole of `data` run-length encoded, end-of-data byte included.
std::string IEPSRunLengthEncode(std::string_view data);

// A text string of the document information from UTF-8: PDFDocEncoding bytes when every
// character has one there, otherwise UTF-16BE behind the byte-order mark FE FF. Malformed
// UTF-8 sequences become U+FFFD.
std::string IEPDFTextString(std::string_view utf8);

// "D:yyyymmddhhmmss+hh'mm'" in local time with the local offset from UTC.
std::string IEPDFDate(std::time_t time);

}  // namespace quillmere
