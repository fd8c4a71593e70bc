/*
 * Reads and writes IPTC records kept in a Photoshop resource block, the payload of a JPEG APP13
 * marker, with every number big-endian. ParseResources splits the block after its header into
 * TResource spans. Loading parses the IIM datasets of the first IPTC resource. Saving encodes the
 * items and puts them where the first IPTC resource of an existing block stood, copying the other
 * resources byte for byte. IESetAPP13Resolution patches the resolution resource in place.
 */
#include "imageio/jpeg/iptc.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quillmere {

namespace {

constexpr char kPhotoshopHeader[] = "Photoshop 3.0";  // followed by its zero byte
// sizeof counts the terminating zero, so the header is 14 bytes and includes that zero.
constexpr size_t kHeaderLength = sizeof(kPhotoshopHeader);
constexpr uint16_t kIPTCResource = 0x0404;
constexpr uint16_t kResolutionResource = 0x03ED;
constexpr uint8_t kIIMTagMarker = 0x1C;

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}
void Set32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One resource as found in a block: where it starts and ends (padding included) and where
// its data lies.
struct TResource {
  uint16_t id;
  size_t start;
  size_t end;
  size_t dataOffset;
  size_t dataLength;
};

bool HasPhotoshopHeader(const uint8_t* data, size_t length) {
  return data != nullptr && length >= kHeaderLength &&
         std::memcmp(data, kPhotoshopHeader, kHeaderLength) == 0;
}

// The resources of a block, in order; parsing stops at the first one that does not fit.
std::vector<TResource> ParseResources(const uint8_t* data, size_t length) {
  std::vector<TResource> resources;
  if (!HasPhotoshopHeader(data, length)) return resources;
  size_t pos = kHeaderLength;
  // Twelve bytes is the smallest resource: signature 4, id 2, an empty name field 2, length 4. The
  // header check makes pos start no higher than length, and each r.end is capped at length, so the
  // subtraction cannot wrap.
  while (length - pos >= 12 && std::memcmp(data + pos, "8BIM", 4) == 0) {
    TResource r{};
    r.start = pos;
    r.id = Get16(data + pos + 4);
    // The name is a length byte plus characters, padded to an even size: an empty name takes 2
    // bytes, a three-character name (1+3+1)&~1 = 4.
    const size_t nameField = (1 + size_t{data[pos + 6]} + 1) & ~size_t{1};
    size_t p = pos + 6 + nameField;
    if (p > length || length - p < 4) break;
    r.dataLength = Get32(data + p);
    r.dataOffset = p + 4;
    if (r.dataLength > length - r.dataOffset) break;
    // Data is padded to an even length; the cap keeps a last resource whose padding byte is cut
    // off.
    r.end = std::min(length, r.dataOffset + ((r.dataLength + 1) & ~size_t{1}));
    resources.push_back(r);
    pos = r.end;
  }
  return resources;
}

bool ParseIIM(const uint8_t* data, size_t length, std::vector<TIEIPTCItem>& items) {
  size_t pos = 0;
  // Each dataset is marker, record, dataset number and a 16-bit size; the first byte that is not a
  // marker ends parsing successfully with what was read so far.
  while (length - pos >= 5 && data[pos] == kIIMTagMarker) {
    TIEIPTCItem item;
    item.Record = data[pos + 1];
    item.DataSet = data[pos + 2];
    size_t size = Get16(data + pos + 3);
    pos += 5;
    // For example 0x8004 means the next four bytes hold the length.
    if ((size & 0x8000) != 0) {  // extended dataset: the next n bytes hold the length
      const size_t n = size & 0x7FFF;
      if (n == 0 || n > 4 || length - pos < n) return false;
      size = 0;
      for (size_t i = 0; i < n; ++i) size = size << 8 | data[pos + i];
      pos += n;
    }
    if (size > length - pos) return false;
    item.Data.assign(data + pos, data + pos + size);
    items.push_back(std::move(item));
    pos += size;
  }
  return true;
}

std::vector<uint8_t> EncodeIIM(const TIEIPTCInfoList& iptc) {
  std::vector<uint8_t> out;
  for (const TIEIPTCItem& item : iptc.Items) {
    out.push_back(kIIMTagMarker);
    out.push_back(item.Record);
    out.push_back(item.DataSet);
    const size_t size = item.Data.size();
    // Sizes up to 0x7FFF use the short field, larger ones the four-byte extended form that
    // ParseIIM reads back.
    if (size < 0x8000) {
      Put16(out, static_cast<uint32_t>(size));
    } else {
      Put16(out, 0x8004);
      Put32(out, static_cast<uint32_t>(size));
    }
    out.insert(out.end(), item.Data.begin(), item.Data.end());
  }
  return out;
}

void AppendIPTCResource(std::vector<uint8_t>& out, const std::vector<uint8_t>& iim) {
  out.insert(out.end(), {'8', 'B', 'I', 'M'});
  Put16(out, kIPTCResource);
  // Zero length byte plus one pad byte.
  Put16(out, 0);  // empty name, padded to an even length
  Put32(out, static_cast<uint32_t>(iim.size()));
  out.insert(out.end(), iim.begin(), iim.end());
  // Pads odd data so the next resource starts at an even offset, as ParseResources expects.
  if (iim.size() % 2 != 0) out.push_back(0);
}

}  // namespace

bool IELoadIPTCFromAPP13(const uint8_t* data, size_t length, TIEIPTCInfoList& iptc) {
  for (const TResource& r : ParseResources(data, length)) {
    if (r.id != kIPTCResource) continue;
    std::vector<TIEIPTCItem> items;
    // Only the first IPTC resource is tried; if its datasets are malformed, `iptc` is left
    // unchanged.
    if (!ParseIIM(data + r.dataOffset, r.dataLength, items)) return false;
    iptc.Items = std::move(items);
    return true;
  }
  return false;
}

bool IESaveIPTCToAPP13(const TIEIPTCInfoList& iptc, const std::vector<uint8_t>* existing,
                       std::vector<uint8_t>& block) {
  const std::vector<uint8_t> iim = EncodeIIM(iptc);
  std::vector<uint8_t> out(kPhotoshopHeader, kPhotoshopHeader + kHeaderLength);
  // With no items there is nothing to write, so every IPTC resource of `existing` is dropped and
  // the others are kept.
  bool written = iim.empty();
  if (existing != nullptr) {
    for (const TResource& r : ParseResources(existing->data(), existing->size())) {
      if (r.id != kIPTCResource) {
        out.insert(out.end(), existing->begin() + static_cast<ptrdiff_t>(r.start),
                   existing->begin() + static_cast<ptrdiff_t>(r.end));
      } else if (!written) {
        // Any later IPTC resources are skipped once this one is written.
        AppendIPTCResource(out, iim);
        written = true;
      }
    }
  }
  if (!written) AppendIPTCResource(out, iim);
  // `block` is untouched when the result cannot fit one marker.
  if (out.size() > size_t{TIEMarkerList::kMaxDataLength}) return false;
  // A bare header carries nothing, so the block becomes empty.
  if (out.size() == kHeaderLength) out.clear();
  block = std::move(out);
  return true;
}

std::vector<uint8_t> IEEncodeIPTCRecords(const TIEIPTCInfoList& iptc) {
  return EncodeIIM(iptc);
}

bool IEDecodeIPTCRecords(const uint8_t* data, size_t length, TIEIPTCInfoList& iptc) {
  std::vector<TIEIPTCItem> items;
  // Unlike loading, input yielding no datasets counts as failure.
  if (data == nullptr || length == 0 || !ParseIIM(data, length, items) || items.empty())
    return false;
  iptc.Items = std::move(items);
  return true;
}

bool IESetAPP13Resolution(std::vector<uint8_t>& app13, int32_t dpiX, int32_t dpiY) {
  for (const TResource& r : ParseResources(app13.data(), app13.size())) {
    // Horizontal resolution sits at offset 0 and vertical at 8; only the first resource long
    // enough is changed.
    if (r.id != kResolutionResource || r.dataLength < 16) continue;
    // Fixed-point 16.16 pixels per inch; the unit words only choose how it is displayed.
    uint8_t* p = app13.data() + r.dataOffset;
    // For example 300 dpi gives 300 << 16 = 0x012C0000; the clamp keeps the shifted value within
    // 32 bits.
    Set32(p, static_cast<uint32_t>(std::clamp(dpiX, 1, 32767)) << 16);
    Set32(p + 8, static_cast<uint32_t>(std::clamp(dpiY, 1, 32767)) << 16);
    return true;
  }
  return false;
}

}  // namespace quillmere
