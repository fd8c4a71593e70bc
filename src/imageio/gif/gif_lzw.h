#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere {

class TIEStream;

// Decodes one frame's image data (the minimum code size byte and the data sub-blocks up to
// their terminator) from the stream's position into `buffer`, which becomes width x height
// index bytes, top row first. Pixels the data does not reach are 0; rows beyond the height
// are dropped. Interlaced frames fill their rows in the four passes of the format.
//
// False, with the stream back at the frame's start, when the data cannot be decoded: a
// minimum code size outside 2..9, a code beyond the dictionary, an end code right after a
// clear code while data remains, or a frame above 4 megapixels that its data could not fill
// (a damaged size field; nothing that large is allocated for it). Data that simply ends early
// is not a failure.
bool GIFLZWDecompress(TIEStream& stream, int32_t height, int32_t width,
                      std::vector<uint8_t>& buffer, bool interlaced);

// The decoder over data already collected from the sub-blocks, into a zeroed buffer of
// width x height bytes; the same rules except the size check.
bool GIFLZWDecode(const uint8_t* data, size_t size, int32_t minCodeSize, int32_t height,
                  int32_t width, uint8_t* buffer, bool interlaced);

// Codes `pixels` (width x height index bytes, each below 2^minCodeSize, top row first) with
// minimum code size `minCodeSize` (2..8) and returns the image data as stored in the file:
// the minimum code size byte, the data in sub-blocks of at most 254 bytes, the terminator.
// Interlaced frames are fed in the four passes of the format.
std::vector<uint8_t> GIFLZWCompress(const uint8_t* pixels, int32_t width, int32_t height,
                                    int32_t minCodeSize, bool interlaced);

// The image row stored at position `storedRow` of an interlaced frame of `height` rows.
int32_t GIFInterlacedRow(int32_t storedRow, int32_t height);

}  // namespace quillmere
