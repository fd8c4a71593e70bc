#pragma once

#include <cstdint>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"
#include "imaging/pixel_formats.h"

namespace quillmere {

class TIEBitmap;

// The compiled-in coders, one entry per internal file-type id. This table is the one place
// that says what the build can read and write: the registry's capabilities, TImageIO's load
// and save dispatch, ParamsFromFile and the frame counters all come from it. A new coder
// plugs in by filling its entry's functions in coders.cpp.
struct TIECoder {
  int32_t FileType = 0;
  const char* Name = "";  // short name used in messages ("PNG", "TIFF")
  // Reads frame params.ImageIndex into the bitmap; failure sets progress.Aborting.
  void (*Read)(TIEStream&, TIEBitmap&, TIOParams&, TProgressRec&) = nullptr;
  // Fills the size, depth, resolution and metadata fields without decoding pixels; a
  // failure may give its reason through the progress record's Fail.
  bool (*ReadHeader)(TIEStream&, TIOParams&, TProgressRec&) = nullptr;
  // Frames or pages of the file; 0 on failure.
  int32_t (*CountFrames)(TIEStream&) = nullptr;
  // Writes one image; failure sets progress.Aborting.
  void (*Write)(TIEStream&, TIEBitmap&, TIOParams&, TProgressRec&) = nullptr;
  // Appends a page to the file open for reading and writing; returns the writer's result.
  int32_t (*Insert)(TIEStream&, TIEBitmap&, TIOParams&, TProgressRec&) = nullptr;
  // Optional: adds the page as Insert does but in place, to the file itself, when the file
  // allows it; returns -1, with nothing changed, when it does not. A failure leaves the
  // file as it was.
  int32_t (*Append)(TIEStream&, TIEBitmap&, TIOParams&, TProgressRec&) = nullptr;
  // Pixel formats the writer takes; others are converted first. Empty: any.
  TIEPixelFormatSet WriteFormats;
};

// The entry of an internal id, nullptr for any other id.
const TIECoder* IEFindCoder(int32_t fileType);

}  // namespace quillmere
