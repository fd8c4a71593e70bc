#pragma once

#include <cstdint>
#include <string>

#include "imageio/stream.h"

namespace quillmere::heif_detail {

// Why the grid image `itemId` of the HEIF file that starts at `fileStart` in `stream` cannot
// be composed (the stream's position is restored): its tiles do not cover its canvas, or it names
// another number of tiles than its rows and columns hold. Empty when it can, when the item is no
// grid, or when the structure cannot be followed (the decoder then gives its own reason).
// libheif 1.15 composes such a grid without complaint, leaving the rest of the canvas black.
std::string HEIFGridProblem(TIEStream& stream, int64_t fileStart, uint32_t itemId);

}  // namespace quillmere::heif_detail
