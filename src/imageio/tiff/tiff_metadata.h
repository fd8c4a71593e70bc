#pragma once

#include <cstdint>
#include <vector>

#include "imageio/io_params.h"

namespace quillmere {

// IPTC-IIM records as TIFF stores them (tag 33723: the bare records) and the Photoshop
// resource block of tag 34377 (the "8BIM" resources without the APP13 header), both through
// the IPTC coder of the JPEG APP13 block.

// False when `data` holds no readable records.
bool TiffLoadIPTC(const uint8_t* data, size_t length, TIEIPTCInfoList& iptc);
// False when the resources hold no IPTC resource.
bool TiffLoadIPTCFromResources(const uint8_t* data, size_t length, TIEIPTCInfoList& iptc);
// The bare records of `iptc`, padded to whole 32-bit words; empty when there are none.
std::vector<uint8_t> TiffSaveIPTC(const TIEIPTCInfoList& iptc);

}  // namespace quillmere
