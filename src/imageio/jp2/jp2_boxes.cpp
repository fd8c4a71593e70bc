/*
 * Reads what a JPEG 2000 file declares before decoding, and builds the container bytes that go in
 * front of a written codestream. ReadJ2000Info tells a boxed JP2 file from a bare codestream. For
 * a JP2 file, ReadBoxes walks the top-level boxes in the stream and loads the first header box
 * into memory, where ReadHeaderBox splits it with ChildBoxes. ReadSize then reads the SIZ marker
 * at CodestreamStart. CheckCodestreamEnd later relies on CodestreamStart and CodestreamBytes from
 * that same TJp2Info to hop over marker segments and tile-parts by their lengths. Jp2HeaderBoxes
 * writes big-endian through Put16, Put32 and PutBox.
 */
#include "imageio/jp2/jp2_boxes.h"

#include <algorithm>
#include <cmath>

namespace quillmere {

namespace {

constexpr uint32_t kBoxSignature = 0x6A502020;  // "jP  "
constexpr uint32_t kBoxFileType = 0x66747970;   // "ftyp"
constexpr uint32_t kBoxHeader = 0x6A703268;     // "jp2h"
constexpr uint32_t kBoxImageHeader = 0x69686472;
constexpr uint32_t kBoxColour = 0x636F6C72;
constexpr uint32_t kBoxPalette = 0x70636C72;
constexpr uint32_t kBoxChannels = 0x63646566;  // "cdef"
constexpr uint32_t kBoxResolution = 0x72657320;
constexpr uint32_t kBoxCaptureRes = 0x72657363;
constexpr uint32_t kBoxDisplayRes = 0x72657364;
constexpr uint32_t kBoxCodestream = 0x6A703263;
constexpr uint32_t kBrandJp2 = 0x6A703220;
constexpr uint32_t kEnumSRGB = 16;
constexpr uint32_t kEnumGray = 17;

// Real header boxes hold a few kilobytes, an ICC profile a few megabytes at most.
constexpr int64_t kMaxHeaderBox = int64_t{64} << 20;
// A file with more top-level boxes before its codestream is not a picture.
constexpr int32_t kMaxBoxes = 4096;
// Marker segments and tile-parts walked before giving up on finding the codestream's end.
constexpr int32_t kMaxMarkerSteps = 1 << 20;
constexpr uint16_t kMarkerSOT = 0xFF90;
constexpr uint16_t kMarkerEOC = 0xFFD9;
// The most components a codestream may have.
constexpr uint32_t kMaxComponents = 16384;

uint16_t BE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t BE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
// The high 32 bits come first, so the eight bytes are read as two big-endian halves.
uint64_t BE64(const uint8_t* p) {
  return uint64_t{BE32(p)} << 32 | BE32(p + 4);
}

// Rounds up for a non-negative a and a positive b, e.g. CeilDiv(10, 4) = 13 / 4 = 3; tile counts
// and component extents depend on it.
int64_t CeilDiv(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}

// One box inside a block of memory.
struct TBox {
  uint32_t Type = 0;
  const uint8_t* Data = nullptr;
  size_t Length = 0;
};

// The boxes of a superbox held in memory; stops at the first damaged one.
std::vector<TBox> ChildBoxes(const uint8_t* data, size_t size) {
  std::vector<TBox> boxes;
  size_t at = 0;
  // at never passes size because each length is checked against size - at, so this subtraction
  // cannot wrap.
  while (size - at >= 8) {
    uint64_t length = BE32(data + at);
    size_t header = 8;
    if (length == 1) {
      if (size - at < 16) break;
      length = BE64(data + at + 8);
      header = 16;
    } else if (length == 0) {
      length = size - at;
    }
    if (length < header || length > size - at) break;
    boxes.push_back(
        {BE32(data + at + 4), data + at + header, static_cast<size_t>(length) - header});
    at += static_cast<size_t>(length);
  }
  return boxes;
}

// Pixels per metre of one direction of a resolution box: numerator / denominator x 10^exp.
double ResolutionOf(uint16_t numerator, uint16_t denominator, int8_t exponent) {
  // A zero part yields 0, which callers treat as no resolution; 3780 / 1 × 10^0 gives 3780 pixels
  // per metre.
  if (numerator == 0 || denominator == 0) return 0;
  return double(numerator) / denominator * std::pow(10.0, exponent);
}

void ReadResolution(const TBox& box, double& x, double& y) {
  // The payload holds the vertical numerator and denominator, the horizontal ones, then the
  // vertical and horizontal exponents as signed bytes; a shorter box leaves x and y as they were.
  if (box.Length < 10) return;
  const uint8_t* p = box.Data;
  y = ResolutionOf(BE16(p), BE16(p + 2), static_cast<int8_t>(p[8]));
  x = ResolutionOf(BE16(p + 4), BE16(p + 6), static_cast<int8_t>(p[9]));
}

void ReadHeaderBox(const std::vector<uint8_t>& payload, TJp2Info& info) {
  bool colourSeen = false;
  double captureX = 0, captureY = 0, displayX = 0, displayY = 0;
  for (const TBox& box : ChildBoxes(payload.data(), payload.size())) {
    const uint8_t* p = box.Data;
    switch (box.Type) {
      case kBoxColour:
        // Readers take the first "colr" box they understand.
        if (colourSeen || box.Length < 3) break;
        // Method 1 carries the enumerated space after the method, precedence and approximation
        // bytes; methods 2 and 3 carry the profile as the rest of the box. A colour box of any
        // other method is skipped, so a later one can still be taken.
        if (p[0] == 1 && box.Length >= 7) {
          info.EnumCS = BE32(p + 3);
          colourSeen = true;
        } else if ((p[0] == 2 || p[0] == 3) && box.Length > 3) {
          info.ICC.assign(p + 3, p + box.Length);
          colourSeen = true;
        }
        break;
      case kBoxPalette:
        // p[2] is the column count and p[3] the first column's depth minus one, with its top bit
        // masked off; the box must hold at least one depth byte per column.
        if (box.Length >= 4 && p[2] > 0 && box.Length >= size_t{3} + p[2]) {
          info.PaletteColumns = p[2];
          info.PaletteBits = (p[3] & 0x7F) + 1;
        }
        break;
      case kBoxChannels:
        if (box.Length >= 2) {
          // Entries are 6 bytes each, and their type sits 2 bytes in; the declared count is capped
          // by what the box holds, and type 1 or 2 marks opacity.
          const size_t entries = std::min<size_t>(BE16(p), (box.Length - 2) / 6);
          for (size_t i = 0; i < entries; ++i) {
            const uint16_t type = BE16(p + 2 + 6 * i + 2);
            if (type == 1 || type == 2) info.Alpha = true;
          }
        }
        break;
      case kBoxResolution:
        for (const TBox& child : ChildBoxes(p, box.Length)) {
          if (child.Type == kBoxCaptureRes) ReadResolution(child, captureX, captureY);
          if (child.Type == kBoxDisplayRes) ReadResolution(child, displayX, displayY);
        }
        break;
      default:
        break;
    }
  }
  // The capture resolution is the one most writers store; the display one stands in.
  if (captureX > 0 && captureY > 0) {
    info.ResolutionX = captureX;
    info.ResolutionY = captureY;
  } else if (displayX > 0 && displayY > 0) {
    info.ResolutionX = displayX;
    info.ResolutionY = displayY;
  }
}

// Walks the top-level boxes from `start` to the codestream box.
bool ReadBoxes(TIEStream& stream, int64_t start, TJp2Info& info, std::string& error) {
  const int64_t end = stream.Size();
  int64_t at = start;
  bool headerSeen = false, codestreamSeen = false;
  // Hitting kMaxBoxes, having fewer than 8 bytes left, or a failed read only stops the walk; the
  // missing-box checks after the loop then give the reason.
  for (int32_t count = 0; count < kMaxBoxes && end - at >= 8; ++count) {
    uint8_t head[16];
    if (!stream.Seek(at) || !stream.ReadExact(head, 8)) break;
    uint64_t length = BE32(head);
    int64_t headerBytes = 8;
    if (length == 1) {
      if (!stream.ReadExact(head + 8, 8)) break;
      length = BE64(head + 8);
      headerBytes = 16;
    } else if (length == 0) {
      length = static_cast<uint64_t>(end - at);
    }
    const uint32_t type = BE32(head + 4);
    // The 2^62 cap keeps at + length from overflowing int64 for any stream position below that.
    if (length < static_cast<uint64_t>(headerBytes) || length > (uint64_t{1} << 62)) {
      error = "The JP2 file has a damaged box";
      return false;
    }
    const int64_t payload = at + headerBytes;
    const int64_t boxEnd = at + static_cast<int64_t>(length);
    // ReadJ2000Info already saw the signature, but the walk starts again at start, so the first
    // box is checked once more.
    if (count == 0 && type != kBoxSignature) {
      error = "Not a JP2 file";
      return false;
    }
    // Only the first header box is read. Its size is capped before allocating, and it must lie
    // fully inside the stream. No Seek is needed, because the box header was just read and the
    // stream already sits at the payload.
    if (type == kBoxHeader && !headerSeen) {
      headerSeen = true;
      const int64_t bytes = boxEnd - payload;
      if (bytes > kMaxHeaderBox) {
        error = "The JP2 header box claims " + std::to_string(bytes) + " bytes";
        return false;
      }
      if (boxEnd > end) {
        error = "The JP2 file is cut short in its header box";
        return false;
      }
      std::vector<uint8_t> data(static_cast<size_t>(bytes));
      if (!stream.ReadExact(data.data(), bytes)) {
        error = "The JP2 header box cannot be read";
        return false;
      }
      ReadHeaderBox(data, info);
    } else if (type == kBoxCodestream && !codestreamSeen) {
      codestreamSeen = true;
      info.CodestreamStart = payload;
      // A cut-off codestream box counts only the bytes present; a length-0 box ends exactly at the
      // stream's end.
      info.CodestreamBytes = std::min(boxEnd, end) - payload;
    }
    // When the codestream box comes first, the walk goes on to look for the header box.
    if ((headerSeen && codestreamSeen) || boxEnd >= end) break;
    at = boxEnd;
  }
  if (!headerSeen) {
    error = "The JP2 file has no header box";
    return false;
  }
  if (!codestreamSeen) {
    error = "The JP2 file holds no codestream";
    return false;
  }
  return true;
}

bool ReadSize(TIEStream& stream, TJp2Info& info, std::string& error) {
  uint8_t head[42];
  // Set first so every early return carries a reason, and cleared on success.
  error = "The JPEG 2000 codestream has no readable size marker";
  if (info.CodestreamBytes < int64_t{sizeof head} || !stream.Seek(info.CodestreamStart) ||
      !stream.ReadExact(head, sizeof head))
    return false;
  // The SOC marker must be followed at once by SIZ. The fixed part holds Lsiz at 4, the eight
  // 32-bit grid fields from 8 to 36, and the component count at 40. Lsiz must match the count: 3
  // components need 38 + 9 = 47.
  if (BE16(head) != 0xFF4F || BE16(head + 2) != 0xFF51) return false;
  const uint32_t components = BE16(head + 40);
  if (components == 0 || components > kMaxComponents || BE16(head + 4) != 38 + 3 * components) {
    error = "The JPEG 2000 size marker is damaged";
    return false;
  }
  TJ2kSize& s = info.Size;
  s.X1 = BE32(head + 8);
  s.Y1 = BE32(head + 12);
  s.X0 = BE32(head + 16);
  s.Y0 = BE32(head + 20);
  s.TileWidth = BE32(head + 24);
  s.TileHeight = BE32(head + 28);
  s.TileX0 = BE32(head + 32);
  s.TileY0 = BE32(head + 36);
  std::vector<uint8_t> entries(size_t{3} * components);
  // The component entries follow the fixed part directly, so reading continues without a Seek.
  if (!stream.ReadExact(entries.data(), static_cast<int64_t>(entries.size()))) return false;
  s.Components.clear();
  for (uint32_t i = 0; i < components; ++i) {
    const uint8_t* e = entries.data() + 3 * i;
    TJ2kComponent c;
    // For example, 0x07 gives 8 unsigned bits and 0x8F gives 16 signed bits.
    c.Precision = (e[0] & 0x7F) + 1;
    c.Signed = (e[0] & 0x80) != 0;
    c.Dx = e[1];
    c.Dy = e[2];
    if (c.Dx == 0 || c.Dy == 0) {
      error = "The JPEG 2000 size marker is damaged";
      return false;
    }
    s.Components.push_back(c);
  }
  // The image area must be non-empty, and the first tile must start no later than the image origin
  // and reach past it. With X0 = 100, TileX0 = 0 and TileWidth = 64, 0 + 64 <= 100 rejects the
  // file.
  if (s.X1 <= s.X0 || s.Y1 <= s.Y0 || s.TileWidth == 0 || s.TileHeight == 0 || s.TileX0 > s.X0 ||
      s.TileY0 > s.Y0 || int64_t{s.TileX0} + s.TileWidth <= s.X0 ||
      int64_t{s.TileY0} + s.TileHeight <= s.Y0) {
    error = "The JPEG 2000 size marker describes no image";
    return false;
  }
  error.clear();
  return true;
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  // Put16 keeps only the low 16 bits, so the two calls write the high half and then the low half.
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}
// A box header for `payload` bytes.
void PutBox(std::vector<uint8_t>& out, uint32_t type, size_t payload) {
  // The 32-bit length counts the 8-byte header plus the payload; the 64-bit form is never written.
  Put32(out, static_cast<uint32_t>(payload + 8));
  Put32(out, type);
}

// Pixels per metre as a resolution box stores them: a 16-bit numerator over 1 times a power
// of ten.
void ResolutionParts(int32_t dpi, uint16_t& numerator, int8_t& exponent) {
  // Converts dots per inch to pixels per metre and scales down by tens until it fits 16 bits. 300
  // dpi gives 11811 with exponent 0; 2000 dpi gives 78740, then 7874 with exponent 1.
  double ppm = std::nearbyint(dpi / 2.54 * 100);
  exponent = 0;
  while (ppm > 65535) {
    ppm = std::nearbyint(ppm / 10);
    ++exponent;
  }
  numerator = static_cast<uint16_t>(ppm);
}

}  // namespace

int64_t TJ2kSize::Tiles() const {
  // Tiles are counted from the tile origin, not the image origin: X1 = 1000, TileX0 = 0 and width
  // 256 give 4 columns.
  return CeilDiv(int64_t{X1} - TileX0, TileWidth) * CeilDiv(int64_t{Y1} - TileY0, TileHeight);
}

int64_t TJ2kSize::Samples() const {
  int64_t total = 0;
  for (const TJ2kComponent& c : Components)
    total += (CeilDiv(X1, c.Dx) - CeilDiv(X0, c.Dx)) * (CeilDiv(Y1, c.Dy) - CeilDiv(Y0, c.Dy));
  return total;
}

bool ReadJ2000Info(TIEStream& stream, TJp2Info& info, std::string& error) {
  const int64_t start = stream.Position();
  // Reset so fields from an earlier file do not linger.
  info = TJp2Info{};
  uint8_t head[12] = {};
  const bool read = stream.ReadExact(head, sizeof head);
  bool ok = false;
  // A JP2 file opens with a 12-byte signature box; a bare codestream opens with the SOC marker.
  if (read && BE32(head) == 12 && BE32(head + 4) == kBoxSignature) {
    info.Boxed = true;
    ok = ReadBoxes(stream, start, info, error) && ReadSize(stream, info, error);
  } else if (read && BE16(head) == 0xFF4F) {
    info.CodestreamStart = start;
    info.CodestreamBytes = stream.Size() - start;
    ok = ReadSize(stream, info, error);
  } else {
    error = "Not a JPEG 2000 file";
  }
  // Runs whatever the outcome, so the caller finds the stream where it was.
  stream.Seek(start);
  return ok;
}

TCodestreamEnd CheckCodestreamEnd(TIEStream& stream, const TJp2Info& info) {
  const int64_t restore = stream.Position();
  const int64_t end = info.CodestreamStart + info.CodestreamBytes;
  // Starting from kCutShort means that running out of bytes, or a failed read, reports a cut-short
  // codestream.
  TCodestreamEnd result = TCodestreamEnd::kCutShort;
  int64_t at = info.CodestreamStart + 2;  // after the SOC marker
  for (int32_t steps = 0;; ++steps) {
    uint8_t m[10];
    if (steps >= kMaxMarkerSteps) {
      result = TCodestreamEnd::kUnknown;
      break;
    }
    if (end - at < 2 || !stream.Seek(at) || !stream.ReadExact(m, 2)) break;
    const uint16_t marker = BE16(m);
    if (marker == kMarkerEOC) {
      result = TCodestreamEnd::kComplete;
      break;
    }
    if ((marker >> 8) != 0xFF || end - at < 4 || !stream.ReadExact(m + 2, 2)) {
      if ((marker >> 8) != 0xFF) result = TCodestreamEnd::kUnknown;
      break;
    }
    const uint16_t length = BE16(m + 2);
    if (length < 2) {
      result = TCodestreamEnd::kUnknown;
      break;
    }
    if (marker != kMarkerSOT) {
      // A segment's length counts its own 2 length bytes but not the marker.
      at += 2 + length;
      continue;
    }
    // The bytes read so far are the marker, Lsot, the tile index and the 32-bit Psot. Psot counts
    // from the SOT marker's first byte, so adding it lands on the next SOT or on EOC.
    if (end - at < 10 || !stream.ReadExact(m + 4, 6)) break;
    const uint32_t partLength = BE32(m + 6);
    if (partLength == 0) {
      // The last tile-part runs to the end marker.
      uint8_t tail[2];
      if (end - at >= 14 && stream.Seek(end - 2) && stream.ReadExact(tail, 2) &&
          BE16(tail) == kMarkerEOC)
        result = TCodestreamEnd::kComplete;
      break;
    }
    // Fewer than 14 bytes cannot hold the SOT segment and an SOD marker.
    if (partLength < 14) {
      result = TCodestreamEnd::kUnknown;
      break;
    }
    at += partLength;
    // Landing exactly on end also ends as kCutShort on the next pass, because no EOC follows.
    if (at > end) break;
  }
  stream.Seek(restore);
  return result;
}

std::vector<uint8_t> Jp2HeaderBoxes(uint32_t width, uint32_t height, uint16_t components,
                                    int32_t precision, bool gray, int32_t dpiX, int32_t dpiY) {
  std::vector<uint8_t> out;
  PutBox(out, kBoxSignature, 4);
  Put32(out, 0x0D0A870A);
  PutBox(out, kBoxFileType, 12);
  Put32(out, kBrandJp2);
  Put32(out, 0);
  Put32(out, kBrandJp2);
  const bool resolution = dpiX > 0 && dpiY > 0;
  // The header box length adds up the image header box (8 + 14), the colour box (8 + 7) and, with
  // a resolution, the resolution box and its one child (8 + 8 + 10).
  PutBox(out, kBoxHeader, 22 + 15 + (resolution ? 26 : 0));
  PutBox(out, kBoxImageHeader, 14);
  // The image header stores the height before the width, and the depth minus one with the sign bit
  // clear.
  Put32(out, height);
  Put32(out, width);
  Put16(out, components);
  out.push_back(static_cast<uint8_t>(precision - 1));
  out.push_back(7);  // compression type: JPEG 2000
  out.push_back(0);  // the colour space is known
  out.push_back(0);  // no intellectual property box
  PutBox(out, kBoxColour, 7);
  out.push_back(1);  // enumerated colour space
  // The precedence and approximation bytes are both zero.
  out.push_back(0);
  out.push_back(0);
  Put32(out, gray ? kEnumGray : kEnumSRGB);
  if (resolution) {
    uint16_t vertical = 0, horizontal = 0;
    int8_t vExp = 0, hExp = 0;
    ResolutionParts(dpiY, vertical, vExp);
    ResolutionParts(dpiX, horizontal, hExp);
    // Only a capture resolution is written. It holds the vertical value first, with the
    // denominators fixed at 1.
    PutBox(out, kBoxResolution, 18);
    PutBox(out, kBoxCaptureRes, 10);
    Put16(out, vertical);
    Put16(out, 1);
    Put16(out, horizontal);
    Put16(out, 1);
    out.push_back(static_cast<uint8_t>(vExp));
    out.push_back(static_cast<uint8_t>(hExp));
  }
  return out;
}

}  // namespace quillmere
