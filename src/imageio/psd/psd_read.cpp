/*
 * Reads the merged image of a PSD or PSB document. Read runs ReadStructure (header checked by
 * ValidHeader, colour-mode data with the palette, resources walked by ReadResources, the layer
 * section's extent), then SetParams, and with a bitmap, Decode. Decode has OpenChannels build a
 * TChannelSource for each wanted plane, raw offsets or PackBits row tables, and may add a
 * transparency plane found by FindLoneLayerAlpha. It then reads each plane row by row through
 * ReadChannelRow, widens it with Samples and places it with StoreChannel or into the alpha plane.
 * Every length read from the file is checked against the file size before it is followed or
 * allocated.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/iptc.h"
#include "imageio/packbits.h"
#include "imageio/psd/psd_format.h"
#include "imageio/psd/psd_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

using namespace psd;

// Two PackBits bytes give at most 128 bytes: data that would have to expand further
// cannot be the image it claims to be.
constexpr int64_t kPackBitsMaxRatio = 64;

// Big-endian readers; the caller must have 2, 4 or 8 bytes at p.
uint16_t BE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t BE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t BE64(const uint8_t* p) {
  return uint64_t(BE32(p)) << 32 | BE32(p + 4);
}

// What the header and sections say, filled by ReadStructure and read by everything after it; Width
// and Height are -1 when the file's value does not fit an int32, which ValidHeader refuses.
struct TDocument {
  uint16_t Version = 1;
  int32_t Channels = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Depth = 0;
  int32_t Mode = 0;
  std::vector<TRGB> Palette;
  int64_t LayerSection = 0;  // first byte after the section's length field
  int64_t LayerSectionLength = 0;
  int64_t ImageData = 0;   // the merged image's compression word
  bool MergedFlag = true;  // what the version resource says

  bool Large() const { return Version == kVersionPSB; }
  // PSB documents use 8-byte section lengths and 4-byte PackBits row counts.
  int32_t LengthSize() const { return Large() ? 8 : 4; }
  int32_t RowCountSize() const { return Large() ? 4 : 2; }
  // Bytes of one channel row, rounded up: width 10 gives 2 at 1 bit and 20 at 16 bits.
  int64_t RowBytes() const { return (int64_t{Width} * Depth + 7) / 8; }
  // Channels that carry colour; multichannel and duotone documents are read as gray.
  int32_t ColourChannels() const {
    switch (Mode) {
      case kModeRGB:
      case kModeLab:
        return 3;
      case kModeCMYK:
        return 4;
      default:
        return 1;
    }
  }
  // Channels beyond the colour ones are read as alpha except in bitmap and multichannel documents;
  // e.g. RGB with 4 channels has alpha and gray with 1 has none.
  bool HasAlpha() const {
    return Channels > ColourChannels() && Mode != kModeBitmap && Mode != kModeMultichannel;
  }
};

const char* ModeName(int32_t mode) {
  switch (mode) {
    case kModeBitmap:
      return "bitmap";
    case kModeGray:
      return "gray";
    case kModeIndexed:
      return "indexed";
    case kModeRGB:
      return "RGB";
    case kModeCMYK:
      return "CMYK";
    case kModeMultichannel:
      return "multichannel";
    case kModeDuotone:
      return "duotone";
    case kModeLab:
      return "Lab";
    default:
      return "unknown";
  }
}

// Reads a length field of `size` bytes at the stream's position.
bool ReadLength(TIEStream& s, int32_t size, uint64_t& value) {
  uint8_t b[8];
  if (!s.ReadExact(b, size)) return false;
  // A size of 8 reads a 64-bit value, any other a 32-bit one.
  value = size == 8 ? BE64(b) : BE32(b);
  return true;
}

// Refuses anything later code does not handle, so Decode and the allocation can rely on sane
// sides, channel counts, modes and depths.
bool ValidHeader(const TDocument& d, TProgressRec& progress) {
  const int64_t maxSide = d.Large() ? kMaxSidePSB : kMaxSidePSD;
  if (d.Width <= 0 || d.Height <= 0 || d.Width > maxSide || d.Height > maxSide) {
    progress.Fail("The PSD header gives an impossible size of " + std::to_string(d.Width) + " x " +
                  std::to_string(d.Height) + " pixels");
    return false;
  }
  if (d.Channels < 1 || d.Channels > kMaxChannels) {
    progress.Fail("The PSD header gives " + std::to_string(d.Channels) + " channels");
    return false;
  }
  const bool knownMode = d.Mode == kModeBitmap || d.Mode == kModeGray || d.Mode == kModeIndexed ||
                         d.Mode == kModeRGB || d.Mode == kModeCMYK || d.Mode == kModeMultichannel ||
                         d.Mode == kModeDuotone || d.Mode == kModeLab;
  if (!knownMode) {
    progress.Fail("The PSD colour mode " + std::to_string(d.Mode) + " is not supported");
    return false;
  }
  const bool depthFits = d.Mode == kModeBitmap    ? d.Depth == 1
                         : d.Mode == kModeIndexed ? d.Depth == 8
                                                  : d.Depth == 8 || d.Depth == 16 || d.Depth == 32;
  if (!depthFits) {
    progress.Fail("A " + std::string(ModeName(d.Mode)) + " PSD image of " +
                  std::to_string(d.Depth) + " bits per channel is not supported");
    return false;
  }
  // E.g. CMYK with 3 channels is refused, since Decode reads ColourChannels planes.
  if (d.Channels < d.ColourChannels()) {
    progress.Fail("The " + std::string(ModeName(d.Mode)) + " PSD image has only " +
                  std::to_string(d.Channels) + " channel(s)");
    return false;
  }
  return true;
}

// Horizontal resolution lies at offset 0 and vertical at offset 8; each 16.16 value is rounded,
// e.g. 0x00480000 gives 72. Values that round below 1 leave the defaults in place.
void ReadResolution(const uint8_t* p, uint32_t size, TIOParams& params) {
  if (size < 16) return;
  // 16.16 fixed-point pixels per inch; the unit words only choose how it is displayed.
  const auto dpi = [](uint32_t fixed) {
    return static_cast<int32_t>(std::lround(fixed / 65536.0));
  };
  const int32_t x = dpi(BE32(p)), y = dpi(BE32(p + 8));
  if (x >= 1 && y >= 1) {
    params.DpiX = x;
    params.DpiY = y;
  }
}

// Walks the image resources; a block that runs past the section ends the walk.
void ReadResources(const std::vector<uint8_t>& section, TDocument& d, TIOParams& params,
                   TProgressRec& progress) {
  const uint8_t* data = section.data();
  const size_t length = section.size();
  size_t pos = 0;
  // 12 bytes is the smallest block: signature, id, empty name and size.
  while (length - pos >= 12) {
    const uint8_t* b = data + pos;
    if (std::memcmp(b, kResourceSignature, 4) != 0 && std::memcmp(b, "MeSa", 4) != 0 &&
        std::memcmp(b, "PHUT", 4) != 0 && std::memcmp(b, "AgHg", 4) != 0 &&
        std::memcmp(b, "DCSR", 4) != 0) {
      progress.Warn("The PSD image resources are damaged after byte " + std::to_string(pos));
      return;
    }
    const uint16_t id = BE16(b + 4);
    // The length byte plus the name, padded to even: a name of length 0 takes 2 bytes, one of
    // length 3 takes 4.
    const size_t nameField = (size_t{b[6]} + 2) & ~size_t{1};
    const size_t sizeAt = pos + 6 + nameField;
    // A name that leaves no room for the size ends the walk without a warning.
    if (sizeAt > length || length - sizeAt < 4) break;
    const uint32_t size = BE32(data + sizeAt);
    const size_t dataAt = sizeAt + 4;
    // Compared with the bytes left, so dataAt + size cannot pass the section's end.
    if (size > length - dataAt) {
      progress.Warn("The PSD image resource " + std::to_string(id) + " is cut short");
      return;
    }
    const uint8_t* p = data + dataAt;
    switch (id) {
      case kResResolution:
        ReadResolution(p, size, params);
        break;
      case kResIPTC:
        if (params.GetMetaData) IEDecodeIPTCRecords(p, size, params.IPTC_Info);
        break;
      case kResICC:
        if (size > 0) {
          params.InputICCProfile.Raw.assign(p, p + size);
          params.InputICCProfile.Applied = false;
        }
        break;
      case kResEXIF:
        if (params.GetMetaData) LoadEXIFFromStandardBuffer(p, size, params, false);
        break;
      case kResXMP:
        if (params.GetMetaData) params.XMP_Info.assign(reinterpret_cast<const char*>(p), size);
        break;
      case kResVersionInfo:
        // Byte 4 of this resource is read as the has-merged-image flag.
        if (size >= 5) d.MergedFlag = p[4] != 0;
        break;
      default:
        break;
    }
    // Block data is padded to an even length.
    pos = dataAt + size + (size % 2);
    if (pos > length) break;
  }
}

// Header, colour-mode data, resources and where the layer section and the merged image lie.
bool ReadStructure(TIEStream& s, TDocument& d, TIOParams& params, TProgressRec& progress) {
  const int64_t size = s.Size();
  uint8_t h[kHeaderSize];
  if (!s.ReadExact(h, kHeaderSize) || std::memcmp(h, kSignature, 4) != 0) {
    progress.Fail("Not a PSD file");
    return false;
  }
  d.Version = BE16(h + 4);
  if (d.Version != kVersionPSD && d.Version != kVersionPSB) {
    progress.Fail("The PSD version " + std::to_string(d.Version) + " is not supported");
    return false;
  }
  d.Channels = BE16(h + 12);
  const uint32_t height = BE32(h + 14), width = BE32(h + 18);
  // Values above INT32_MAX become -1 so that ValidHeader refuses them rather than casting them to
  // a negative size.
  d.Height = height > uint32_t{INT32_MAX} ? -1 : static_cast<int32_t>(height);
  d.Width = width > uint32_t{INT32_MAX} ? -1 : static_cast<int32_t>(width);
  d.Depth = BE16(h + 22);
  d.Mode = BE16(h + 24);
  if (!ValidHeader(d, progress)) return false;

  // Never negative, even when the position lies past the size.
  const auto remaining = [&] { return std::max<int64_t>(size - s.Position(), 0); };
  const auto section = [&](const char* what, int32_t fieldSize, uint64_t& length) {
    if (!ReadLength(s, fieldSize, length)) {
      progress.Fail(std::string("The PSD file ends before its ") + what);
      return false;
    }
    if (length > static_cast<uint64_t>(remaining())) {
      progress.Fail(std::string("The PSD ") + what + " claims " + std::to_string(length) +
                    " bytes, more than the file holds");
      return false;
    }
    return true;
  };

  uint64_t colourData = 0;
  if (!section("colour-mode data", 4, colourData)) return false;
  // An indexed document needs the 768-byte table at the start of its colour-mode data; any bytes
  // after it are skipped.
  if (d.Mode == kModeIndexed) {
    if (colourData < kPaletteSize) {
      progress.Fail("The indexed PSD image has no colour table");
      return false;
    }
    uint8_t table[kPaletteSize];
    if (!s.ReadExact(table, kPaletteSize)) return false;
    d.Palette.resize(256);
    for (size_t i = 0; i < 256; ++i)
      d.Palette[i] = CreateRGB(table[i], table[256 + i], table[512 + i]);
    colourData -= kPaletteSize;
  }
  if (!s.Skip(static_cast<int64_t>(colourData))) return false;

  uint64_t resources = 0;
  if (!section("image resources", 4, resources)) return false;
  // Safe to allocate: `section` has already bounded the length by the bytes left in the file.
  std::vector<uint8_t> block(static_cast<size_t>(resources));
  if (!s.ReadExact(block.data(), static_cast<int64_t>(resources))) {
    progress.Fail("The PSD image resources cannot be read");
    return false;
  }
  ReadResources(block, d, params, progress);

  uint64_t layers = 0;
  // The layer section is only located here; FindLoneLayerAlpha uses its start, and the merged
  // image's compression word follows right after it.
  if (!section("layer section", d.LengthSize(), layers)) return false;
  d.LayerSection = s.Position();
  d.LayerSectionLength = static_cast<int64_t>(layers);
  d.ImageData = d.LayerSection + d.LayerSectionLength;
  return true;
}

// The pixel format the bitmap gets, and the one the channels are decoded into (Lab is
// decoded as Lab and converted after).
TIEPixelFormat TargetFormat(const TDocument& d, bool native) {
  switch (d.Mode) {
    case kModeBitmap:
      return ie1g;
    case kModeIndexed:
      return native ? ie8p : ie24RGB;
    case kModeRGB:
      return native && d.Depth > 8 ? ie48RGB : ie24RGB;
    case kModeCMYK:
      return ieCMYK;
    case kModeLab:
      return native ? ieCIELab : ie24RGB;
    default:
      return native ? (d.Depth > 8 ? ie16g : ie8g) : ie24RGB;
  }
}

// StoreChannel has no Lab-to-RGB path, so Lab is always decoded into ieCIELab and Decode converts
// it afterwards when the target differs.
TIEPixelFormat DecodeFormat(const TDocument& d, bool native) {
  return d.Mode == kModeLab ? ieCIELab : TargetFormat(d, native);
}

void SetParams(const TDocument& d, TIOParams& params) {
  params.SetImageCount(1);
  params.SetWidth(d.Width);
  params.SetHeight(d.Height);
  params.OriginalWidth = d.Width;
  params.OriginalHeight = d.Height;
  params.BitsPerSample = d.Depth;
  // E.g. RGB with an alpha plane gives 4.
  params.SamplesPerPixel = d.ColourChannels() + (d.HasAlpha() ? 1 : 0);
  params.ColorMap = d.Palette;
  params.HeaderPixelFormat = TargetFormat(d, params.NativePixelFormat);
}

// One channel row as 16-bit samples (8-bit values v become v * 257).
void Samples(const uint8_t* in, int32_t width, int32_t depth, uint16_t* out) {
  if (depth == 8) {
    for (int32_t x = 0; x < width; ++x) out[x] = static_cast<uint16_t>(in[x] * 257);
  } else if (depth == 16) {
    for (int32_t x = 0; x < width; ++x) out[x] = BE16(in + 2 * x);
  } else {
    // 32-bit documents hold floats, 0 .. 1 for black .. white.
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t bits = BE32(in + 4 * x);
      float f = 0;
      std::memcpy(&f, &bits, 4);
      // NaN becomes 0 and values outside 0 .. 1 are clamped; 0.5 gives lround(32767.5) = 32768.
      const float v = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
      out[x] = static_cast<uint16_t>(std::lround(v * 65535.0f));
    }
  }
}

// Puts the samples of file channel `c` into a bitmap row.
void StoreChannel(const TDocument& d, TIEBitmap& bitmap, int32_t c, const uint16_t* v,
                  uint8_t* row) {
  const int32_t width = d.Width;
  switch (bitmap.PixelFormat()) {
    case ie8g:
    case ie8p:
      for (int32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(v[x] >> 8);
      return;
    case ie16g:
      std::memcpy(row, v, size_t(width) * 2);
      return;
    case ie48RGB:
      // Each ie48RGB pixel takes 6 bytes, with channel c at byte 2c.
      for (int32_t x = 0; x < width; ++x) std::memcpy(row + 6 * int64_t{x} + 2 * c, v + x, 2);
      return;
    case ieCMYK:
      for (int32_t x = 0; x < width; ++x) row[4 * int64_t{x} + c] = static_cast<uint8_t>(v[x] >> 8);
      return;
    case ieCIELab: {
      // a and b are stored offset by 128; XOR 0x80 turns them into signed bytes, so 128 becomes 0
      // and 127 becomes 0xFF, that is -1. L (c = 0) is copied as it is.
      const uint8_t flip = c > 0 ? 0x80 : 0;
      for (int32_t x = 0; x < width; ++x)
        row[3 * int64_t{x} + c] = static_cast<uint8_t>(v[x] >> 8) ^ flip;
      return;
    }
    case ie24RGB: {
      auto* out = reinterpret_cast<TRGB*>(row);
      if (d.Mode == kModeRGB) {
        for (int32_t x = 0; x < width; ++x) {
          const auto b = static_cast<uint8_t>(v[x] >> 8);
          (c == 0 ? out[x].r : c == 1 ? out[x].g : out[x].b) = b;
        }
      } else if (d.Mode == kModeIndexed) {
        // The high byte of an indexed sample is the palette index, 0 .. 255, so it always falls
        // inside the 256-entry table.
        for (int32_t x = 0; x < width; ++x) out[x] = d.Palette[v[x] >> 8];
      } else {
        // Gray, duotone and multichannel documents put their single colour channel into all three
        // components.
        for (int32_t x = 0; x < width; ++x) {
          const auto b = static_cast<uint8_t>(v[x] >> 8);
          out[x] = TRGB{b, b, b};
        }
      }
      return;
    }
    default:
      return;
  }
}

// Channel data as stored: raw rows, or PackBits rows with their counts.
struct TChannelSource {
  TIEStream* Stream = nullptr;
  TCompression Compression = kRaw;
  int64_t RowBytes = 0;
  int32_t Height = 0;
  // Raw: where the channel's rows start. PackBits: where each row starts and its count.
  int64_t Start = 0;
  std::vector<int64_t> RowStart;
  std::vector<uint32_t> RowCount;
};

// Reads row `y` of the channel into `out` (RowBytes bytes); false with the reason given.
bool ReadChannelRow(TChannelSource& c, int32_t y, std::vector<uint8_t>& packed, uint8_t* out,
                    TProgressRec& progress) {
  if (c.Compression == kRaw) {
    if (!c.Stream->Seek(c.Start + int64_t{y} * c.RowBytes) ||
        !c.Stream->ReadExact(out, c.RowBytes)) {
      progress.Fail("The PSD image data is cut short");
      return false;
    }
    return true;
  }
  const uint32_t count = c.RowCount[static_cast<size_t>(y)];
  packed.resize(count);
  if (!c.Stream->Seek(c.RowStart[static_cast<size_t>(y)]) ||
      !c.Stream->ReadExact(packed.data(), count)) {
    progress.Fail("The PSD image data is cut short");
    return false;
  }
  // Only a Truncated result fails the row.
  if (IEPackBitsDecode(packed.data(), count, out, static_cast<size_t>(c.RowBytes)) ==
      TIEPackBitsResult::Truncated) {
    progress.Fail("A PackBits row of the PSD image ends before its last pixel");
    return false;
  }
  return true;
}

// Sets up the channels [0, wanted) of a block of `channels` channel planes that starts with
// its compression word at `at` and may use `available` bytes. Refuses data the block
// cannot hold.
bool OpenChannels(TIEStream& s, const TDocument& d, int64_t at, int64_t available, int32_t channels,
                  int32_t wanted, std::vector<TChannelSource>& out, TProgressRec& progress) {
  uint8_t word[2];
  if (available < 2 || !s.Seek(at) || !s.ReadExact(word, 2)) {
    progress.Fail("The PSD file ends before its image data");
    return false;
  }
  const uint16_t compression = BE16(word);
  if (compression != kRaw && compression != kPackBits) {
    progress.Fail(compression == kZip || compression == kZipPredicted
                      ? "ZIP-compressed PSD image data is not supported"
                      : "The PSD image data has the unknown compression " +
                            std::to_string(compression));
    return false;
  }
  const int64_t rowBytes = d.RowBytes();
  const int64_t height = d.Height;
  int64_t pos = at + 2;
  available -= 2;
  // `out` is reset even when the function fails further on.
  out.assign(static_cast<size_t>(wanted), TChannelSource{});
  if (compression == kRaw) {
    // Every wanted channel must be there in full.
    if (rowBytes * height * wanted > available) {
      progress.Fail("The PSD image data is cut short: " + std::to_string(d.Width) + " x " +
                    std::to_string(d.Height) + " pixels need more than the file's " +
                    std::to_string(available) + " bytes");
      return false;
    }
    for (int32_t c = 0; c < wanted; ++c) {
      TChannelSource& src = out[static_cast<size_t>(c)];
      src.Stream = &s;
      src.Compression = kRaw;
      src.RowBytes = rowBytes;
      src.Height = d.Height;
      // Raw planes lie back to back, each height * rowBytes bytes long.
      src.Start = pos + rowBytes * height * c;
    }
    return true;
  }
  const int64_t countSize = d.RowCountSize();
  // The table covers every plane of the block, wanted or not, and the rows start right after the
  // whole table.
  const int64_t table = countSize * height * channels;
  if (table > available) {
    progress.Fail("The PSD row-count table claims more bytes than the file holds");
    return false;
  }
  // Only the counts of the wanted channels are kept; they come first.
  const int64_t keep = height * wanted;
  // Only the first keep counts are read, since the rows' start is computed from the table's full
  // size.
  std::vector<uint8_t> bytes(static_cast<size_t>(keep * countSize));
  if (!s.ReadExact(bytes.data(), static_cast<int64_t>(bytes.size()))) {
    progress.Fail("The PSD row-count table cannot be read");
    return false;
  }
  int64_t data = pos + table;
  const int64_t end = pos + available;
  int64_t total = 0;
  for (int32_t c = 0; c < wanted; ++c) {
    TChannelSource& src = out[static_cast<size_t>(c)];
    src.Stream = &s;
    src.Compression = kPackBits;
    src.RowBytes = rowBytes;
    src.Height = d.Height;
    src.RowStart.resize(static_cast<size_t>(height));
    src.RowCount.resize(static_cast<size_t>(height));
    for (int64_t y = 0; y < height; ++y) {
      // The counts go plane by plane, each plane's rows in order.
      const uint8_t* p = bytes.data() + (c * height + y) * countSize;
      const uint32_t n = countSize == 4 ? BE32(p) : BE16(p);
      src.RowStart[static_cast<size_t>(y)] = data;
      src.RowCount[static_cast<size_t>(y)] = n;
      // Rows lie back to back, so each row starts where the one before it ends.
      data += n;
      total += n;
    }
  }
  // Row starts are stored before this check but used only once it has passed.
  if (data > end) {
    progress.Fail("The PSD PackBits rows claim " + std::to_string(total) +
                  " bytes, more than the file holds");
    return false;
  }
  // PackBits cannot expand 64-fold, so 3,000,000 needed bytes demand at least about 46,860 packed
  // ones; less is refused before the bitmap is allocated.
  if (rowBytes * height * wanted > total * kPackBitsMaxRatio + rowBytes) {
    progress.Fail("The PSD PackBits data is far too short for " + std::to_string(d.Width) + " x " +
                  std::to_string(d.Height) + " pixels");
    return false;
  }
  return true;
}

// The transparency of a lone layer that covers the whole document, where the merged image
// has none: how documents written with their alpha in one layer keep it. Empty when the
// layer section holds no such layer or cannot be followed; that costs only the alpha.
struct TLayerAlpha {
  int64_t At = 0;      // the channel's compression word
  int64_t Length = 0;  // the channel's data length
};

// Requires a layer count of exactly 1 and that layer's bounds equal to the document. It then walks
// the layer's channel list and blending block to the first transparency channel's data. Any
// mismatch returns false without a reason.
bool FindLoneLayerAlpha(TIEStream& s, const TDocument& d, TLayerAlpha& alpha) {
  const int32_t lengthSize = d.LengthSize();
  const int64_t sectionEnd = d.LayerSection + d.LayerSectionLength;
  uint64_t infoLength = 0;
  if (d.LayerSectionLength < lengthSize || !s.Seek(d.LayerSection) ||
      !ReadLength(s, lengthSize, infoLength))
    return false;
  const int64_t infoStart = s.Position();
  // At least the 2-byte layer count must fit inside the section.
  if (infoLength < 2 || infoLength > static_cast<uint64_t>(sectionEnd - infoStart)) return false;
  const int64_t infoEnd = infoStart + static_cast<int64_t>(infoLength);
  uint8_t b[18];
  if (!s.ReadExact(b, 2) || static_cast<int16_t>(BE16(b)) != 1) return false;
  // Top, left, bottom, right and the channel count: 4 x 4 + 2 bytes.
  if (!s.ReadExact(b, 18)) return false;
  const auto top = static_cast<int32_t>(BE32(b)), left = static_cast<int32_t>(BE32(b + 4));
  const auto bottom = static_cast<int32_t>(BE32(b + 8)), right = static_cast<int32_t>(BE32(b + 12));
  if (top != 0 || left != 0 || bottom != d.Height || right != d.Width) return false;
  const int32_t channels = BE16(b + 16);
  if (channels < 1 || channels > kMaxChannels) return false;
  int64_t offset = 0;  // of the channel's data from the start of the layer's channel data
  int64_t found = -1, foundLength = 0, all = 0;
  for (int32_t c = 0; c < channels; ++c) {
    uint8_t id[2];
    uint64_t length = 0;
    if (!s.ReadExact(id, 2) || !ReadLength(s, lengthSize, length)) return false;
    if (length > static_cast<uint64_t>(infoLength)) return false;
    // Only the first transparency channel is kept; offset still sums every channel's length,
    // giving the layer's full data size.
    if (static_cast<int16_t>(BE16(id)) == kChannelTransparency && found < 0) {
      found = offset;
      foundLength = static_cast<int64_t>(length);
    }
    offset += static_cast<int64_t>(length);
  }
  all = offset;
  uint8_t blend[16];
  // The blending block must start with the resource signature; its last four bytes give the length
  // of the extra data, after which the layer's channel data begins.
  if (found < 0 || !s.ReadExact(blend, 16) || std::memcmp(blend, kResourceSignature, 4) != 0)
    return false;
  const int64_t channelData = s.Position() + BE32(blend + 12);
  // All of the layer's channel data must lie inside the layer info.
  if (channelData > infoEnd || all > infoEnd - channelData) return false;
  alpha.At = channelData + found;
  alpha.Length = foundLength;
  // At least the 2-byte compression word must be there.
  return alpha.Length >= 2;
}

// Opens the merged planes first, adds a layer transparency source when one applies, allocates the
// bitmap, then reads plane by plane and row by row. sources[colours] is the alpha plane, however
// it was found.
bool Decode(TIEStream& s, const TDocument& d, TIEBitmap& bitmap, TIOParams& params,
            TProgressRec& progress) {
  const int64_t size = s.Size();
  const int32_t colours = d.ColourChannels();
  const bool mergedAlpha = d.HasAlpha();
  std::vector<TChannelSource> sources;
  if (!OpenChannels(s, d, d.ImageData, size - d.ImageData, d.Channels,
                    colours + (mergedAlpha ? 1 : 0), sources, progress))
    return false;
  // The alpha of a lone layer, when the merged image has none and the layer's data is sound.
  // Its faults cost the alpha, not the image, so they go to a progress record of their own.
  bool layerAborting = false;
  // The layer's progress record has no event and its own abort flag, so its failures never set the
  // caller's Aborting.
  const TIEProgressEvent none;
  TProgressRec layerProgress(none, nullptr, layerAborting);
  TLayerAlpha layer;
  bool layerAlpha = false;
  if (!mergedAlpha && d.Mode != kModeBitmap && d.Mode != kModeMultichannel &&
      FindLoneLayerAlpha(s, d, layer)) {
    std::vector<TChannelSource> alpha;
    if (OpenChannels(s, d, layer.At, layer.Length, 1, 1, alpha, layerProgress)) {
      sources.push_back(std::move(alpha.front()));
      layerAlpha = true;
    }
  }

  const TIEPixelFormat format = DecodeFormat(d, params.NativePixelFormat);
  // Any alpha plane left from an earlier use of the bitmap is dropped before allocating.
  bitmap.RemoveAlphaChannel();
  if (!bitmap.Allocate(d.Width, d.Height, format)) {
    progress.Fail("Not enough memory for a PSD image of " + std::to_string(d.Width) + " x " +
                  std::to_string(d.Height) + " pixels");
    return false;
  }
  if (format == ie8p) {
    for (int32_t i = 0; i < 256; ++i) bitmap.SetPalette(i, d.Palette[static_cast<size_t>(i)]);
  }
  const bool withAlpha = mergedAlpha || layerAlpha;
  TIEBitmap* alpha = withAlpha ? bitmap.GetAlphaChannel() : nullptr;
  if (withAlpha && alpha == nullptr) {
    progress.Fail("Not enough memory for the alpha channel of the PSD image");
    return false;
  }
  if (alpha != nullptr) alpha->SetFull(false);

  std::vector<uint8_t> raw(static_cast<size_t>(d.RowBytes()));
  std::vector<uint8_t> packed;
  std::vector<uint16_t> samples(static_cast<size_t>(d.Width));
  const auto channels = static_cast<int32_t>(sources.size());
  for (int32_t c = 0; c < channels; ++c) {
    // Only the plane right after the colour ones is the alpha plane.
    const bool isAlpha = c == colours;
    for (int32_t y = 0; y < d.Height; ++y) {
      const bool fromLayer = isAlpha && layerAlpha;
      if (!ReadChannelRow(sources[static_cast<size_t>(c)], y, packed, raw.data(),
                          fromLayer ? layerProgress : progress)) {
        // A merged-image row that fails ends the read. A layer alpha row that fails only warns and
        // drops the alpha, keeping the colour planes already read; the break also ends the plane
        // loop, since alpha is the last source.
        if (!fromLayer) return false;
        progress.Warn("The transparency of the PSD layer could not be read: " +
                      layerProgress.Error);
        bitmap.RemoveAlphaChannel();
        alpha = nullptr;
        break;
      }
      if (format == ie1g) {
        uint8_t* row = bitmap.ScanLine(y);
        // Each byte is copied with all its bits inverted, because the file's 1 bits and ie1g's
        // stand for opposite shades.
        for (size_t i = 0; i < raw.size(); ++i) row[i] = static_cast<uint8_t>(~raw[i]);
        continue;
      }
      Samples(raw.data(), d.Width, d.Depth, samples.data());
      if (isAlpha) {
        uint8_t* a = alpha->ScanLine(y);
        for (int32_t x = 0; x < d.Width; ++x) a[x] = static_cast<uint8_t>(samples[x] >> 8);
      } else {
        StoreChannel(d, bitmap, c, samples.data(), bitmap.ScanLine(y));
      }
      // Progress across all planes: with 3 planes of 100 rows, row 49 of plane 1 reports (100 +
      // 50) * 100 / 300 = 50.
      progress.Report(static_cast<int32_t>((int64_t{c} * d.Height + y + 1) * 100 /
                                           (int64_t{channels} * d.Height)));
      if (progress.Aborting) return false;
    }
  }
  if (layerAlpha && alpha != nullptr) bitmap.HasAlphaChannel(true);  // drop an opaque plane
  // Only Lab can differ here; e.g. non-native Lab is converted to ie24RGB.
  if (format != TargetFormat(d, params.NativePixelFormat))
    bitmap.ConvertToPixelFormat(TargetFormat(d, params.NativePixelFormat));
  return true;
}

// With a null bitmap only the header, colour-mode data and resources are read, and the params are
// filled.
bool Read(TIEStream& stream, TIEBitmap* bitmap, TIOParams& params, TProgressRec& progress) {
  params.ResetInfo();
  // The global defaults remain when the file has no usable resolution resource.
  params.DpiX = IEGlobalSettings().DefaultDpiX;
  params.DpiY = IEGlobalSettings().DefaultDpiY;
  TDocument d;
  if (!ReadStructure(stream, d, params, progress)) {
    // A failure that gave no reason, such as a short read of the palette, gets a generic one.
    if (!progress.Aborting) progress.Fail("The PSD file is cut short");
    return false;
  }
  SetParams(d, params);
  params.PSD_HasMergedImage = d.MergedFlag;
  if (bitmap == nullptr) return true;
  // The frame-size limit is checked before Decode allocates anything.
  if (!IEFrameSizeAllowed(d.Width, d.Height)) {
    progress.Fail(IEFrameTooLargeMessage(d.Width, d.Height));
    return false;
  }
  if (!d.MergedFlag)
    progress.Warn("The PSD file says it holds no merged image; the image data may be blank");
  if (!Decode(stream, d, *bitmap, params, progress)) {
    if (!progress.Aborting) progress.Fail("The PSD image data could not be read");
    return false;
  }
  return true;
}

}  // namespace

void ReadPSDStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
  // The outcome is reported only through progress.
  Read(stream, &bitmap, params, progress);
}

bool ReadPSDHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  return Read(stream, nullptr, params, progress);
}

}  // namespace quillmere
