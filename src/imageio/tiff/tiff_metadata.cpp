/*
 * Carries TIFF IPTC data through the JPEG APP13 IPTC coder by dressing it in and out of the
 * Photoshop resource form that coder expects. For the bare records of the IPTC tag, one "8BIM"
 * resource is built around them and the header is added. For a Photoshop resource block only the
 * header is added. Saving runs the other way: the coder writes a full block, and its resources are
 * walked until the IPTC one is found and its data is returned.
 */
#include "imageio/tiff/tiff_metadata.h"

#include <cstring>

#include "imageio/jpeg/iptc.h"

namespace quillmere {

namespace {

// sizeof includes the terminating zero, so WithHeader always prepends 14 bytes.
constexpr char kPhotoshopHeader[] = "Photoshop 3.0";  // with its zero byte: 14 bytes
constexpr uint16_t kIPTCResource = 0x0404;

std::vector<uint8_t> WithHeader(const uint8_t* resources, size_t length) {
  std::vector<uint8_t> block(kPhotoshopHeader, kPhotoshopHeader + sizeof kPhotoshopHeader);
  block.insert(block.end(), resources, resources + length);
  return block;
}

}  // namespace

bool TiffLoadIPTC(const uint8_t* data, size_t length, TIEIPTCInfoList& iptc) {
  // The upper limit keeps the length within the 32-bit size field with room for the resource's own
  // header bytes.
  if (data == nullptr || length == 0 || length > UINT32_MAX - 16) return false;
  // One IPTC resource around the records: "8BIM", id, empty name, size, data, padding.
  std::vector<uint8_t> resource = {'8', 'B', 'I', 'M', kIPTCResource >> 8, kIPTCResource & 0xFF,
                                   0,   0};
  // The size is big-endian. For example, 5 bytes of records give 00 00 00 05, then the data, then
  // one pad byte.
  const auto size = static_cast<uint32_t>(length);
  for (int shift = 24; shift >= 0; shift -= 8)
    resource.push_back(static_cast<uint8_t>(size >> shift));
  resource.insert(resource.end(), data, data + length);
  // Resource data is padded to an even length.
  if (length % 2 != 0) resource.push_back(0);
  const std::vector<uint8_t> block = WithHeader(resource.data(), resource.size());
  return IELoadIPTCFromAPP13(block.data(), block.size(), iptc);
}

bool TiffLoadIPTCFromResources(const uint8_t* data, size_t length, TIEIPTCInfoList& iptc) {
  if (data == nullptr || length == 0) return false;
  const std::vector<uint8_t> block = WithHeader(data, length);
  return IELoadIPTCFromAPP13(block.data(), block.size(), iptc);
}

std::vector<uint8_t> TiffSaveIPTC(const TIEIPTCInfoList& iptc) {
  std::vector<uint8_t> block;
  if (iptc.Count() == 0 || !IESaveIPTCToAPP13(iptc, nullptr, block)) return {};
  // Find the IPTC resource in the block and take its data.
  size_t pos = sizeof kPhotoshopHeader;
  while (block.size() >= pos + 12 && std::memcmp(block.data() + pos, "8BIM", 4) == 0) {
    const uint16_t id = static_cast<uint16_t>(block[pos + 4] << 8 | block[pos + 5]);
    // The name is a length-prefixed string padded to an even size, so an empty name takes 2 bytes
    // and a 3-character name takes 4.
    size_t name = 1 + block[pos + 6];
    if (name % 2 != 0) ++name;
    const size_t sizeAt = pos + 6 + name;
    if (block.size() < sizeAt + 4) break;
    const uint32_t size = uint32_t(block[sizeAt]) << 24 | uint32_t(block[sizeAt + 1]) << 16 |
                          uint32_t(block[sizeAt + 2]) << 8 | block[sizeAt + 3];
    const size_t data = sizeAt + 4;
    // The check is written as a subtraction so `data + size` cannot overflow.
    if (block.size() - data < size) break;
    if (id == kIPTCResource) {
      std::vector<uint8_t> records(block.begin() + static_cast<ptrdiff_t>(data),
                                   block.begin() + static_cast<ptrdiff_t>(data + size));
      // The records are padded with zeros to whole 32-bit words; for example, 13 bytes become 16.
      records.resize((records.size() + 3) / 4 * 4, 0);
      return records;
    }
    // Each resource's data is followed by a pad byte when its size is odd.
    pos = data + size + (size % 2);
  }
  return {};
}

}  // namespace quillmere
