#pragma once

#include <cstdint>
#include <vector>

namespace quillmere {

// An ICC profile (version 2.1, display class) of the Adobe RGB (1998) colour space: its
// primaries adapted to D50, a D65 media white point and a 563/256 gamma curve. EXIF files
// that declare that space through the interoperability index "R03" carry no profile of their
// own; this one stands in for it.
const std::vector<uint8_t>& IEAdobeRGBProfile();

}  // namespace quillmere
