#pragma once

#include <cstdint>
#include <vector>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// Reads a Targa file: colour-mapped, true-colour and gray images (types 1, 2, 3 and their
// run-length forms 9, 10, 11), 1, 4, 8, 15, 16, 24 and 32 bits, colour maps of 15-, 16-, 24-
// and 32-bit entries starting at any index, every origin corner, and the extension area of
// the footer (author, date, job name, key colour, aspect ratio, gamma). Bilevel images become
// ie1g; with params.NativePixelFormat gray images become ie8g and colour-mapped ones ie8p;
// everything else ie24RGB, with an alpha plane when the file has alpha bits. A header that
// cannot describe an image, pixel data or a colour map that the file does not hold, a
// colour index outside the map, or run-length data that ends early: progress.Fail with the
// reason, before the pixels are allocated where the header already tells.
void ReadTGAStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Header only; false (with the reason through progress.Fail) when the stream holds no image
// that the reader could load.
bool ReadTGAHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress);

// Writes an ie1g or ie24RGB bitmap as a Targa file with the 18-byte header, the image ID
// (params.TGA_Descriptor), an optional 24-bit colour map, top-down rows (raw, or run-length
// coded at 8 and 24 bits with params.TGA_Compressed), the 495-byte extension area and the
// footer. The depth follows params.SamplesPerPixel and BitsPerSample: 1 bit as 8-bit gray
// (0 and 255), 4 or 8 bits through the quantizer as 8-bit indexes into a map of 16 or 256
// entries (8-bit gray with params.TGA_GrayLevel), 24 bits, or 32 bits when the bitmap has an
// alpha plane. A palette depth grows to hold the colours the image uses. 32-bit output is
// never run-length coded and sets params.TGA_Compressed to false. Any other pixel format
// writes nothing.
void WriteTGAStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);

// The run-length packets of one row of `count` pixels of `pixelBytes` bytes each, appended
// to `out`; packets never cross the row's end.
void IETGAEncodeRow(const uint8_t* pixels, int32_t count, int32_t pixelBytes,
                    std::vector<uint8_t>& out);

}  // namespace quillmere
