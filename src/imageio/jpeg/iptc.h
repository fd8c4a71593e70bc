#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageio/io_params.h"

namespace quillmere {

// The Photoshop image-resource block that JPEG files carry in APP13: the text
// "Photoshop 3.0", a zero byte, then "8BIM" resources. IPTC-IIM records live in resource
// 0x0404, the print resolution in resource 0x03ED.

// Fills `iptc` from the IPTC resource of an APP13 block; false (iptc untouched) when the
// block holds no readable IPTC resource.
bool IELoadIPTCFromAPP13(const uint8_t* data, size_t length, TIEIPTCInfoList& iptc);

// Builds in `block` the APP13 block carrying `iptc`. With `existing` (a stored APP13 block)
// its other resources are kept in place and only the IPTC resource is replaced, added or
// dropped. `block` is empty when nothing would remain. False when the block would not fit
// one marker.
bool IESaveIPTCToAPP13(const TIEIPTCInfoList& iptc, const std::vector<uint8_t>* existing,
                       std::vector<uint8_t>& block);

// The bare IPTC-IIM records of `iptc`, as layered documents store them in their IPTC
// resource; empty when there are none.
std::vector<uint8_t> IEEncodeIPTCRecords(const TIEIPTCInfoList& iptc);
// Fills `iptc` from bare records; false (iptc untouched) when they cannot be read.
bool IEDecodeIPTCRecords(const uint8_t* data, size_t length, TIEIPTCInfoList& iptc);

// Sets the resolution resource of a stored APP13 block to dpiX x dpiY (pixels per inch);
// false when the block holds no such resource.
bool IESetAPP13Resolution(std::vector<uint8_t>& app13, int32_t dpiX, int32_t dpiY);

}  // namespace quillmere
