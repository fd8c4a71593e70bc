#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// An open PostScript document: where its "%%Pages: " line lies and where the next page (or
// the trailer) goes.
struct TIEPSDocument {
  int64_t PagesLine = 0;
  int64_t NextPage = 0;
  int32_t Pages = 0;
};

// Writes the header of a PostScript Level 2 document with the structuring comments (page
// count 0 for now); nullptr when the stream did not take it.
std::unique_ptr<TIEPSDocument> IEPostScriptCreate(TIEStream& stream, const TIOParams& params);
// Appends one page with `bitmap` fitted to the paper from its top left corner and rewrites
// the page count in the header. ie1g images are written as 1-bit data, any other as ie24RGB
// (converted in place). Failure sets progress.Aborting with the reason.
void IEPostScriptSave(TIEPSDocument& document, TIEStream& stream, TIEBitmap& bitmap,
                      TProgressRec& progress, TIOParams& params);
// Writes the trailer after the last page; false when the stream did not take it.
bool IEPostScriptClose(TIEPSDocument& document, TIEStream& stream);
// Header, one page and trailer.
void IEPostScriptSaveOneStep(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                             TProgressRec& progress);

// Adobe's ASCII base-85 encoding of one block: groups of four bytes as five characters from
// "!" (four zero bytes as "z"), a final group of k bytes as k + 1 characters, a line break
// (CR LF) once a line holds more than 74 characters, and "~>" CR LF at the end. Appends to
// `dest` and returns the bytes appended; `counter` grows by the encoded characters only.
size_t IEASCII85EncodeBlock(const uint8_t* source, size_t count, std::string& dest,
                            int64_t& counter);

}  // namespace quillmere
