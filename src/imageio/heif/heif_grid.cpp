/*
 * Checks, before decoding, whether a HEIF grid image can be composed from its tiles, by reading
 * the file's boxes directly rather than through the decoder. HEIFGridProblem walks the top-level
 * box headers in the stream to find the meta box and loads its payload. Children then splits that
 * payload into boxes, and the Read helpers fill one TMeta with item types, first extents, dimg
 * references and ispe sizes. The grid's own description is read from idat or from the file, and
 * its rows, columns and canvas are compared with the referenced tiles. TReader turns every overrun
 * into a failed state, so structure that cannot be followed leaves the result empty.
 */
#include "imageio/heif/heif_grid.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace quillmere::heif_detail {

namespace {

// The meta box of a still image is small; one beyond this is not read for the check.
constexpr int64_t kMaxMetaBytes = int64_t{64} << 20;

// Bounded big-endian reads over one box's payload.
class TReader {
 public:
  TReader(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

  bool Ok() const { return fOk; }
  size_t Position() const { return fAt; }
  // Left is 0 once a read has failed, so loops testing Left() stop and every later Read also
  // fails.
  size_t Left() const { return fOk ? fSize - fAt : 0; }
  const uint8_t* Here() const { return fData + fAt; }

  // Reads `bytes` bytes big-endian and advances; bytes 0x01 0x02 with Read(2) give 258. Read(0)
  // gives 0 without moving, so absent fields of width 0 (iloc's base or index) can be read
  // unconditionally. A width above 8 or past the end marks the reader failed and gives 0.
  uint64_t Read(int bytes) {
    if (!fOk || bytes < 0 || bytes > 8 || Left() < static_cast<size_t>(bytes)) {
      fOk = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | fData[fAt++];
    return v;
  }
  void Skip(size_t bytes) {
    if (Left() < bytes)
      fOk = false;
    else
      fAt += bytes;
  }

 private:
  const uint8_t* fData;
  size_t fSize;
  size_t fAt = 0;
  bool fOk = true;
};

struct TBox {
  uint32_t Type = 0;
  const uint8_t* Data = nullptr;  // the payload, after the header
  size_t Size = 0;
};

// Packs the four characters big-endian, so FourCC("meta") equals the type word read from a box
// header.
constexpr uint32_t FourCC(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
         uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

// The boxes of a payload, in order; stops at the first that does not fit.
std::vector<TBox> Children(const uint8_t* data, size_t size) {
  std::vector<TBox> boxes;
  TReader r(data, size);
  while (r.Left() >= 8) {
    const size_t start = r.Position();
    uint64_t length = r.Read(4);
    const uint32_t type = static_cast<uint32_t>(r.Read(4));
    if (length == 1) length = r.Read(8);
    if (length == 0) length = size - start;
    const size_t header = r.Position() - start;
    // A length shorter than its own header, or running past the payload, ends the list; the boxes
    // before it are kept.
    if (!r.Ok() || length < header || length > size - start) break;
    boxes.push_back({type, data + r.Position(), static_cast<size_t>(length - header)});
    r.Skip(static_cast<size_t>(length - header));
  }
  return boxes;
}

// Only the first box of a type counts; later duplicates are ignored.
std::optional<TBox> Find(const std::vector<TBox>& boxes, uint32_t type) {
  for (const TBox& b : boxes)
    if (b.Type == type) return b;
  return std::nullopt;
}

struct TExtent {
  int Method = 0;  // 0: file offset, 1: offset in idat
  uint64_t Offset = 0;
  uint64_t Length = 0;
};

struct TMeta {
  std::map<uint32_t, uint32_t> Types;                       // item -> type
  std::map<uint32_t, TExtent> Locations;                    // item -> its first extent
  std::map<uint32_t, std::vector<uint32_t>> Tiles;          // grid item -> its dimg references
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> Sizes;  // item -> ispe
  TBox Idat;
};

// The entry count (2 bytes in version 0, else 4) is skipped, since the infe children are listed
// directly.
void ReadItemInfo(const TBox& iinf, TMeta& m) {
  TReader r(iinf.Data, iinf.Size);
  const int version = static_cast<int>(r.Read(1));
  r.Skip(3);
  r.Read(version == 0 ? 2 : 4);
  if (!r.Ok()) return;
  for (const TBox& infe : Children(r.Here(), r.Left())) {
    if (infe.Type != FourCC("infe")) continue;
    TReader e(infe.Data, infe.Size);
    const int v = static_cast<int>(e.Read(1));
    e.Skip(3);
    // Only infe version 2 and later carry an item type; version 2 has a 16-bit id and later
    // versions a 32-bit one, then a 16-bit protection index.
    if (v < 2) continue;
    const uint32_t id = static_cast<uint32_t>(e.Read(v == 2 ? 2 : 4));
    e.Read(2);
    const uint32_t type = static_cast<uint32_t>(e.Read(4));
    if (e.Ok()) m.Types[id] = type;
  }
}

// Field widths come four bits each: 0x44 0x40 means 4-byte offsets, lengths and bases and, in
// versions 1 and 2, no index. A width above 8 fails the reader and ends the loop.
void ReadLocations(const TBox& iloc, TMeta& m) {
  TReader r(iloc.Data, iloc.Size);
  const int version = static_cast<int>(r.Read(1));
  r.Skip(3);
  const int sizes = static_cast<int>(r.Read(1));
  const int more = static_cast<int>(r.Read(1));
  const int offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
  const int indexSize = version == 1 || version == 2 ? more & 15 : 0;
  const uint64_t count = r.Read(version < 2 ? 2 : 4);
  for (uint64_t i = 0; i < count && r.Ok(); ++i) {
    const uint32_t id = static_cast<uint32_t>(r.Read(version < 2 ? 2 : 4));
    // The construction method is the low four bits of a 16-bit field, present only in versions 1
    // and 2.
    const int method = version == 1 || version == 2 ? static_cast<int>(r.Read(2) & 15) : 0;
    r.Read(2);
    const uint64_t base = r.Read(baseSize);
    const uint64_t extents = r.Read(2);
    for (uint64_t e = 0; e < extents && r.Ok(); ++e) {
      r.Read(indexSize);
      const uint64_t offset = r.Read(offsetSize);
      const uint64_t length = r.Read(lengthSize);
      // Only the first extent is kept, its offset added to the base.
      if (e == 0 && r.Ok()) m.Locations[id] = {method, base + offset, length};
    }
  }
}

// Keeps dimg references, mapping a grid item to its tiles in order; version 0 uses 16-bit ids,
// others 32-bit. A later dimg from the same item replaces an earlier one.
void ReadReferences(const TBox& iref, TMeta& m) {
  TReader r(iref.Data, iref.Size);
  const int version = static_cast<int>(r.Read(1));
  r.Skip(3);
  if (!r.Ok()) return;
  for (const TBox& ref : Children(r.Here(), r.Left())) {
    if (ref.Type != FourCC("dimg")) continue;
    TReader e(ref.Data, ref.Size);
    const int idBytes = version == 0 ? 2 : 4;
    const uint32_t from = static_cast<uint32_t>(e.Read(idBytes));
    const uint64_t count = e.Read(2);
    std::vector<uint32_t> to;
    for (uint64_t i = 0; i < count && e.Ok(); ++i)
      to.push_back(static_cast<uint32_t>(e.Read(idBytes)));
    if (e.Ok()) m.Tiles[from] = std::move(to);
  }
}

void ReadSizes(const TBox& iprp, TMeta& m) {
  const auto children = Children(iprp.Data, iprp.Size);
  const auto ipco = Find(children, FourCC("ipco"));
  const auto ipma = Find(children, FourCC("ipma"));
  if (!ipco || !ipma) return;
  const auto properties = Children(ipco->Data, ipco->Size);
  TReader r(ipma->Data, ipma->Size);
  const int version = static_cast<int>(r.Read(1));
  const uint32_t flags = static_cast<uint32_t>(r.Read(3));
  const uint64_t entries = r.Read(4);
  for (uint64_t i = 0; i < entries && r.Ok(); ++i) {
    const uint32_t id = static_cast<uint32_t>(r.Read(version < 1 ? 2 : 4));
    const uint64_t count = r.Read(1);
    for (uint64_t a = 0; a < count && r.Ok(); ++a) {
      // ipma indexes ipco's children from 1, with 0 meaning no property. With flag bit 0 set each
      // entry is 16 bits holding a 15-bit index, otherwise 8 bits holding a 7-bit index; the top
      // bit is the essential flag.
      const uint64_t index = (flags & 1) ? r.Read(2) & 0x7FFF : r.Read(1) & 0x7F;
      if (index == 0 || index > properties.size()) continue;
      const TBox& p = properties[index - 1];
      if (p.Type != FourCC("ispe")) continue;
      TReader s(p.Data, p.Size);
      // ispe's version and flags precede its 32-bit width and height.
      s.Skip(4);
      const uint32_t w = static_cast<uint32_t>(s.Read(4));
      const uint32_t h = static_cast<uint32_t>(s.Read(4));
      if (s.Ok()) m.Sizes[id] = {w, h};
    }
  }
}

}  // namespace

std::string HEIFGridProblem(TIEStream& stream, int64_t fileStart, uint32_t itemId) {
  const int64_t saved = stream.Position();
  const int64_t start = fileStart;
  // Sizes and extent offsets are counted from fileStart, the HEIF's start within the stream.
  const int64_t size = stream.Size() - start;
  std::string problem;
  // Finds the top-level meta box by its headers alone.
  int64_t at = 0;
  std::vector<uint8_t> meta;
  while (at + 8 <= size) {
    uint8_t header[16];
    if (!stream.Seek(start + at) || !stream.ReadExact(header, 8)) break;
    uint64_t length = uint64_t(header[0]) << 24 | uint64_t(header[1]) << 16 |
                      uint64_t(header[2]) << 8 | header[3];
    int64_t headerSize = 8;
    if (length == 1) {
      if (!stream.ReadExact(header + 8, 8)) break;
      length = 0;
      for (int i = 8; i < 16; ++i) length = length << 8 | header[i];
      headerSize = 16;
    }
    if (length == 0) length = static_cast<uint64_t>(size - at);
    if (length < static_cast<uint64_t>(headerSize) || length > static_cast<uint64_t>(size - at))
      break;
    if (std::memcmp(header + 4, "meta", 4) == 0) {
      const int64_t payload = static_cast<int64_t>(length) - headerSize;
      // An oversized meta box ends the search and leaves the result empty.
      if (payload > kMaxMetaBytes) break;
      meta.resize(static_cast<size_t>(payload));
      if (!stream.ReadExact(meta.data(), payload)) meta.clear();
      break;
    }
    at += static_cast<int64_t>(length);
  }
  // More than the four bytes of version and flags are needed for any child box.
  if (meta.size() > 4) {
    TMeta m;
    const auto boxes = Children(meta.data() + 4, meta.size() - 4);  // after version and flags
    if (const auto b = Find(boxes, FourCC("iinf"))) ReadItemInfo(*b, m);
    if (const auto b = Find(boxes, FourCC("iloc"))) ReadLocations(*b, m);
    if (const auto b = Find(boxes, FourCC("iref"))) ReadReferences(*b, m);
    if (const auto b = Find(boxes, FourCC("iprp"))) ReadSizes(*b, m);
    if (const auto b = Find(boxes, FourCC("idat"))) m.Idat = *b;

    const auto type = m.Types.find(itemId);
    const auto location = m.Locations.find(itemId);
    if (type != m.Types.end() && type->second == FourCC("grid") && location != m.Locations.end()) {
      // The grid's description: version, flags, rows - 1, columns - 1, width and height.
      uint8_t grid[12] = {};
      const TExtent& e = location->second;
      // At most 12 bytes are needed: 4 single bytes then two 4-byte fields; with 2-byte fields it
      // is 8.
      const uint64_t length = std::min<uint64_t>(e.Length, sizeof grid);
      bool read = false;
      // Method 1 offsets are into idat's payload, bounded against its size before copying.
      if (e.Method == 1 && e.Offset <= m.Idat.Size && length <= m.Idat.Size - e.Offset) {
        std::memcpy(grid, m.Idat.Data + e.Offset, static_cast<size_t>(length));
        read = true;
      } else if (e.Method == 0 && e.Offset < static_cast<uint64_t>(size)) {
        read = stream.Seek(start + static_cast<int64_t>(e.Offset)) &&
               stream.ReadExact(grid,
                                static_cast<int64_t>(std::min<uint64_t>(length, size - e.Offset)));
      }
      const auto tiles = m.Tiles.find(itemId);
      if (read && length >= 8 && tiles != m.Tiles.end() && !tiles->second.empty()) {
        TReader g(grid, static_cast<size_t>(length));
        g.Skip(1);
        // Flag bit 0 selects 32-bit width and height.
        const int fieldBytes = (g.Read(1) & 1) ? 4 : 2;
        // Stored minus one: bytes 1 and 2 mean 2 rows and 3 columns, which need 6 references.
        const uint64_t rows = g.Read(1) + 1, columns = g.Read(1) + 1;
        const uint64_t width = g.Read(fieldBytes), height = g.Read(fieldBytes);
        // The first tile's ispe stands for every tile.
        const auto tile = m.Sizes.find(tiles->second.front());
        if (g.Ok() && tile != m.Sizes.end()) {
          const uint64_t tileW = tile->second.first, tileH = tile->second.second;
          if (tiles->second.size() != rows * columns) {
            problem = "The HEIF grid image names " + std::to_string(tiles->second.size()) +
                      " tiles for its " + std::to_string(rows) + " x " + std::to_string(columns);
          } else if (columns * tileW < width || rows * tileH < height) {
            problem = "The HEIF grid image of " + std::to_string(width) + " x " +
                      std::to_string(height) + " pixels is not covered by its " +
                      std::to_string(rows) + " x " + std::to_string(columns) + " tiles of " +
                      std::to_string(tileW) + " x " + std::to_string(tileH);
          }
        }
      }
    }
  }
  // Every path reaches this line, as the function has no earlier return.
  stream.Seek(saved);
  return problem;
}

}  // namespace quillmere::heif_detail
