/*
 * Decodes device-independent bitmaps from a stream. ReadHeader parses the information header, its
 * colour masks and the colour table into a TDIBHeader, and IEReadDIB checks depth, compression,
 * size and the bytes available before TDIBDecoder allocates the bitmap. Rows then come from
 * ReadUncompressed, or from run-length codes that WalkRunLength walks twice: first in
 * CheckRunLength, counting pixels with nothing allocated, then through TRunLengthStore.
 * BMPReadStream adds the 14-byte file header and the data bound, and ReadBMPStream and
 * ReadBMPHeader are the full and header-only loads; failures go through progress.Fail and end with
 * progress.Aborting set.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "imageio/bmp/bmp_dib.h"
#include "imageio/bmp/bmp_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

// Values of the information header's compression field; JPEG and PNG are recognised only so that
// they can be refused by name.
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRLE8 = 1;
constexpr uint32_t kCompressionRLE4 = 2;
constexpr uint32_t kCompressionBitFields = 3;
constexpr uint32_t kCompressionJPEG = 4;
constexpr uint32_t kCompressionPNG = 5;
constexpr uint32_t kCompressionAlphaBitFields = 6;

// Colour-space type at offset 56 of a 124-byte header that marks a profile held in the file; its
// offset from the information header and its size are at offsets 112 and 116.
constexpr uint32_t kProfileEmbedded = 0x4D424544;  // "MBED"

constexpr TRGB kBlack{0, 0, 0};
constexpr TRGB kWhite{255, 255, 255};

struct TDIBHeader {
  uint32_t Size = 0;
  TIOBMPVersion Version = ioBMP_BM3;
  int64_t Width = 0;
  // For an icon image this is half the height the header gives.
  int64_t Rows = 0;  // rows of the colour image
  bool TopDown = false;
  int32_t BitCount = 0;
  uint32_t Compression = kCompressionNone;
  bool HasResolution = false;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  std::array<uint32_t, 4> Masks{};  // red, green, blue, alpha
  std::array<TRGB, 256> Palette{};  // entries the file does not give stay black
  // Number of Palette entries that came from the file, at most 256.
  int32_t PaletteCount = 0;
  // Absolute stream position of the embedded profile; 0 with ProfileSize 0 when there is none.
  int64_t ProfileStart = 0;
  int64_t ProfileSize = 0;
};

// Headers that carry their own colour masks (the later Windows versions); the others are
// followed by them.
bool MasksInHeader(uint32_t size) {
  // These sizes hold the masks at offset 40; a 40- or 64-byte header using bit fields is followed
  // by 12 or 16 mask bytes instead.
  return size == 52 || size == 56 || size == 108 || size == 124;
}

TIOBMPVersion VersionOf(uint32_t size) {
  switch (size) {
    case 12:
      return ioBMP_BMOS2V1;
    case 40:
      return ioBMP_BM3;
    case 56:
      return ioBMP_V3;
    case 64:
      return ioBMP_BMOS2V2;
    case 108:
      return ioBMP_V4;
    case 124:
      return ioBMP_V5;
    default:
      // Sizes with no version of their own, 52 among them, are reported as ioBMP_BM.
      return ioBMP_BM;
  }
}

bool ValidDepth(int32_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Compressions decoded for each depth; any other pairing would decode to nothing.
bool ValidCompression(int32_t bits, uint32_t compression) {
  switch (compression) {
    case kCompressionNone:
      return true;
    case kCompressionRLE8:
      return bits == 8;
    case kCompressionRLE4:
      return bits == 4;
    case kCompressionBitFields:
    case kCompressionAlphaBitFields:
      return bits == 16 || bits == 32;
    default:
      return false;
  }
}

int32_t DpiOf(int32_t pelsPerMeter, int32_t fallback) {
  // A typical 2835 pixels per metre gives 28.35 x 2.54 = 72.009, which rounds to 72 dpi.
  const double dpi = std::nearbyint(pelsPerMeter / 100.0 * 2.54);
  // A resolution of 0 or below says nothing; later writers need a positive one.
  return dpi >= 1 ? static_cast<int32_t>(dpi) : fallback;
}

bool ReadPalette(TIEStream& stream, TDIBHeader& h, int32_t count, int32_t entrySize) {
  // Each entry's first three bytes are copied as they stand; a fourth byte, present when entrySize
  // is 4, is ignored. Callers pass at most 256 entries, the size of Palette.
  std::vector<uint8_t> table(static_cast<size_t>(count) * entrySize);
  if (!stream.ReadExact(table.data(), static_cast<int64_t>(table.size()))) return false;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* e = table.data() + static_cast<size_t>(i) * entrySize;
    h.Palette[i] = TRGB{e[0], e[1], e[2]};
  }
  h.PaletteCount = count;
  return true;
}

// The information header, the masks that follow it and the colour table; on failure `why`
// says what is wrong.
bool ReadHeader(TIEStream& stream, bool iconImage, TDIBHeader& h, std::string& why) {
  const int64_t infoStart = stream.Position();
  // Large enough for the biggest header read; longer headers are read in part and the rest skipped
  // by the Seek below. The array starts zeroed, so fields a short header lacks read as 0.
  std::array<uint8_t, 124> b{};
  const auto cutShort = [&why]() {
    why = "The bitmap's information header is cut short";
    return false;
  };
  if (!stream.ReadExact(b.data(), 4)) return cutShort();
  h.Size = IEGetLE32(b.data());
  // Rejects a declared size larger than the bytes left from the header's start, e.g. FFFFFFFF in a
  // small file, before anything is read.
  if (h.Size > static_cast<uint64_t>(std::max<int64_t>(stream.Size() - infoStart, 0))) {
    why = "The bitmap's information header (" + std::to_string(h.Size) +
          " bytes) is larger than the file";
    return false;
  }
  h.Version = VersionOf(h.Size);
  const auto paletteCutShort = [&why]() {
    why = "The bitmap's colour table is cut short";
    return false;
  };
  int64_t height = 0;
  // The 12-byte header holds unsigned 16-bit width and height, so such a bitmap is never top-down;
  // its colour table always has 2^bits three-byte entries.
  if (h.Size == 12) {
    if (!stream.ReadExact(b.data() + 4, 8)) return cutShort();
    h.Width = IEGetLE16(b.data() + 4);
    height = IEGetLE16(b.data() + 6);
    h.BitCount = IEGetLE16(b.data() + 10);
    if (h.BitCount <= 8 && !ReadPalette(stream, h, 1 << h.BitCount, 3)) return paletteCutShort();
  } else {
    // Too short to hold the bit count: nothing sensible can follow.
    if (h.Size < 16) {
      why = "The bitmap's information header size " + std::to_string(h.Size) + " is not valid";
      return false;
    }
    // A 40-byte header reads 36 more bytes and a 124-byte one 120; any other size is read up to 64
    // bytes, so a 150-byte header reads 64 and skips the rest.
    const uint32_t read = std::min<uint32_t>(h.Size, MasksInHeader(h.Size) ? 124 : 64);
    if (!stream.ReadExact(b.data() + 4, read - 4)) return cutShort();
    // Puts the stream at the header's end whatever was parsed, so the masks or colour table that
    // follow are read from the right place.
    if (!stream.Seek(infoStart + h.Size)) return cutShort();
    h.Width = static_cast<int32_t>(IEGetLE32(b.data() + 4));
    height = static_cast<int32_t>(IEGetLE32(b.data() + 8));
    h.BitCount = IEGetLE16(b.data() + 14);
    h.Compression = IEGetLE32(b.data() + 16);
    // Only a header reaching offset 32 holds both resolution fields; otherwise they are zero bytes
    // and the defaults are used instead.
    h.HasResolution = read >= 32;
    h.XPelsPerMeter = static_cast<int32_t>(IEGetLE32(b.data() + 24));
    h.YPelsPerMeter = static_cast<int32_t>(IEGetLE32(b.data() + 28));
    const uint32_t colorsUsed = IEGetLE32(b.data() + 32);

    // Default masks, 5-5-5 for 16 bits and 8-8-8-8 for 32 bits; bit-field compression replaces
    // them below.
    if (h.BitCount == 16) h.Masks = {0x7C00, 0x03E0, 0x001F, 0};
    if (h.BitCount == 32) h.Masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    if (h.Compression == kCompressionBitFields || h.Compression == kCompressionAlphaBitFields) {
      const bool withAlpha = h.Compression == kCompressionAlphaBitFields;
      if (MasksInHeader(h.Size)) {
        // A 52-byte header ends before the alpha mask, which stays 0.
        for (int i = 0; i < 4; ++i) h.Masks[i] = IEGetLE32(b.data() + 40 + 4 * i);
      } else {
        std::array<uint8_t, 16> m{};
        // Three masks for bit fields, a fourth for alpha bit fields.
        if (!stream.ReadExact(m.data(), withAlpha ? 16 : 12)) {
          why = "The bitmap's colour masks are cut short";
          return false;
        }
        for (int i = 0; i < 4; ++i) h.Masks[i] = IEGetLE32(m.data() + 4 * i);
      }
    }
    if (h.Size >= 124 && IEGetLE32(b.data() + 56) == kProfileEmbedded) {
      h.ProfileStart = infoStart + IEGetLE32(b.data() + 112);
      h.ProfileSize = IEGetLE32(b.data() + 116);
    }
    // A colours-used value of 1 to 256 wins even for 16-, 24- and 32-bit data, whose table is then
    // read past; outside that range 1- to 8-bit data gets 2^bits entries and deeper data none.
    const int32_t count = colorsUsed >= 1 && colorsUsed <= 256 ? static_cast<int32_t>(colorsUsed)
                          : h.BitCount >= 1 && h.BitCount <= 8 ? 1 << h.BitCount
                                                               : 0;
    if (count > 0 && !ReadPalette(stream, h, count, 4)) return paletteCutShort();
  }
  // A negative height marks top-down rows; height is 64-bit, so negating INT32_MIN gives 2^31
  // rows, which IEReadDIB then refuses.
  h.TopDown = height < 0;
  h.Rows = height < 0 ? -height : height;
  // Integer halving: an icon header height of 64 gives 32 colour rows, and 65 also gives 32.
  if (iconImage) h.Rows /= 2;
  return true;
}

void SetReadParams(const TDIBHeader& h, TIOParams& params) {
  params.BMP_Version = h.Version;
  params.BMP_Compression = h.Compression == kCompressionRLE8 || h.Compression == kCompressionRLE4
                               ? ioBMP_RLE
                               : ioBMP_UNCOMPRESSED;
  const auto width = static_cast<int32_t>(h.Width);
  const auto height = static_cast<int32_t>(std::min<int64_t>(h.Rows, INT32_MAX));
  params.SetWidth(width);
  params.SetHeight(height);
  params.OriginalWidth = width;
  params.OriginalHeight = height;
  const TIEGlobalSettings& g = IEGlobalSettings();
  params.SetDpiX(h.HasResolution ? DpiOf(h.XPelsPerMeter, g.DefaultDpiX) : g.DefaultDpiX);
  params.SetDpiY(h.HasResolution ? DpiOf(h.YPelsPerMeter, g.DefaultDpiY) : g.DefaultDpiY);
  // 2-bit data is reported as 4 bits and 24-bit data falls to the default of three 8-bit samples.
  switch (h.BitCount) {
    case 1:
      params.BitsPerSample = 1, params.SamplesPerPixel = 1;
      break;
    case 2:  // the writers' nearest depth that holds every colour
    case 4:
      params.BitsPerSample = 4, params.SamplesPerPixel = 1;
      break;
    case 8:
      params.BitsPerSample = 8, params.SamplesPerPixel = 1;
      break;
    case 16:
      params.BitsPerSample = 5, params.SamplesPerPixel = 3;
      break;
    case 32:
      params.BitsPerSample = 8, params.SamplesPerPixel = 4;
      break;
    default:
      params.BitsPerSample = 8, params.SamplesPerPixel = 3;
      break;
  }
  // Only the entries the file gave, not the 256 black-padded ones.
  params.ColorMap.assign(h.Palette.begin(), h.Palette.begin() + h.PaletteCount);
  params.SetImageCount(1);
}

void ReadProfile(TIEStream& stream, const TDIBHeader& h, TIOParams& params) {
  params.InputICCProfile.Clear();
  // The profile is read only when it lies wholly inside the stream; otherwise InputICCProfile
  // stays empty.
  if (h.ProfileSize <= 0 || h.ProfileStart < 0 || h.ProfileStart + h.ProfileSize > stream.Size())
    return;
  // The position after the colour table is restored, since the pixels are read from there when no
  // pixel-data offset applies.
  const int64_t back = stream.Position();
  std::vector<uint8_t> raw(static_cast<size_t>(h.ProfileSize));
  if (stream.Seek(h.ProfileStart) && stream.ReadExact(raw.data(), h.ProfileSize))
    params.InputICCProfile.Raw = std::move(raw);
  stream.Seek(back);
}

// Bytes of the stream up to an end position, read through a buffer.
class TByteSource {
 public:
  // fLeft is the byte count up to `end`, 0 when the stream is already past it.
  TByteSource(TIEStream& stream, int64_t end)
      : fStream(stream), fLeft(std::max<int64_t>(end - stream.Position(), 0)) {}

  bool Next(uint8_t& value) {
    if (fPos == fLen && !Fill()) return false;
    value = fBuffer[fPos++];
    return true;
  }

 private:
  bool Fill() {
    if (fLeft <= 0) return false;
    // Reads up to 64 KiB ahead of what is consumed, so the stream position afterwards says nothing
    // about how many codes were used.
    const int64_t n = fStream.Read(fBuffer.data(), std::min<int64_t>(fLeft, kSize));
    if (n <= 0) return false;
    fLeft -= n;
    fLen = static_cast<size_t>(n);
    fPos = 0;
    return true;
  }

  static constexpr int64_t kSize = 65536;
  TIEStream& fStream;
  int64_t fLeft;
  std::vector<uint8_t> fBuffer = std::vector<uint8_t>(kSize);
  size_t fLen = 0;
  size_t fPos = 0;
};

// One colour channel of 16- and 32-bit data: the bits of its mask brought to 8 bits.
class TChannel {
 public:
  // Shift and width come from the mask's lowest set bit and its bit count, so a mask is taken to
  // be one run of bits: 0x03E0 gives shift 5 and 5 bits.
  explicit TChannel(uint32_t mask)
      : fMask(mask), fShift(mask ? std::countr_zero(mask) : 0), fBits(std::popcount(mask)) {}

  uint8_t operator()(uint32_t pixel) const {
    if (fMask == 0) return 0;
    uint32_t v = (pixel & fMask) >> fShift;
    // Wider channels keep their top 8 bits; narrower ones are shifted up with zero low bits, so
    // the 5-bit value 31 gives 248, not 255.
    v = fBits > 8 ? v >> (fBits - 8) : v << (8 - fBits);
    return static_cast<uint8_t>(std::min<uint32_t>(v, 255));
  }
  bool Present() const { return fMask != 0; }

 private:
  uint32_t fMask;
  int fShift;
  int fBits;
};

// Turns file rows into bitmap rows.
class TDIBDecoder {
 public:
  // The output format: native loading keeps 8-bit palettes as ie8p and 16-bit gray as ie16g, 1-bit
  // data becomes ie1g when native or when its table is black and white in either order, and
  // everything else becomes ie24RGB.
  TDIBDecoder(const TDIBHeader& h, TIEBitmap& bitmap, TProgressRec& progress, bool native)
      : fH(h),
        fBitmap(bitmap),
        fProgress(progress),
        fWidth(static_cast<int32_t>(h.Width)),
        fRows(static_cast<int32_t>(h.Rows)),
        fRed(h.Masks[0]),
        fGreen(h.Masks[1]),
        fBlue(h.Masks[2]),
        fAlphaChannel(h.Masks[3]) {
    const auto all = [](uint32_t m) { return m == 0xFFFFFFFFu; };
    // A 16-bit file counts as gray when any of its three colour masks is all ones.
    fGray16 = h.BitCount == 16 && std::any_of(h.Masks.begin(), h.Masks.begin() + 3, all);
    if (h.BitCount == 1) {
      const TRGB e0 = h.Palette[0], e1 = h.Palette[1];
      // A white-then-black table has its bits flipped on storing, so it ends up stored like a
      // black-then-white one.
      fInvert = e0 == kWhite && e1 == kBlack;
      fFormat = native || fInvert || (e0 == kBlack && e1 == kWhite) ? ie1g : ie24RGB;
    } else if (native && h.BitCount <= 8) {
      fFormat = ie8p;
    } else if (native && fGray16) {
      fFormat = ie16g;
    } else {
      fFormat = ie24RGB;
    }
    // One palette index per pixel, used to unpack 2-, 4- and 8-bit rows.
    fIndexes.resize(static_cast<size_t>(fWidth));
  }

  TIEPixelFormat Format() const { return fFormat; }

  bool Allocate(bool noAlpha) {
    // Any alpha plane from an earlier image is dropped before the new pixels are allocated.
    fBitmap.RemoveAlphaChannel();
    if (!fBitmap.Allocate(fWidth, fRows, fFormat)) return false;
    if (fFormat == ie8p) {
      // All 256 entries are set, so indexes the file's table does not cover show as black.
      for (int32_t i = 0; i < 256; ++i) fBitmap.SetPalette(i, fH.Palette[i]);
    }
    // An alpha plane is built only for 32-bit data whose alpha mask is non-zero, and not when the
    // caller asked for no alpha.
    if (fH.BitCount == 32 && !noAlpha && fAlphaChannel.Present()) {
      fAlpha = std::make_unique<TIEBitmap>();
      if (!fAlpha->Allocate(fWidth, fRows, ie8g)) return false;
    }
    return true;
  }

  // The bitmap row that file row `fileRow` fills.
  int32_t Target(int32_t fileRow) const { return fH.TopDown ? fileRow : fRows - 1 - fileRow; }

  // Stores an uncompressed file row.
  bool StoreRow(int32_t fileRow, const uint8_t* data) {
    const int32_t y = Target(fileRow);
    switch (fH.BitCount) {
      case 1:
        StoreBits(y, data);
        break;
      case 2:
      case 4:
      case 8: {
        const int32_t bits = fH.BitCount;
        const int32_t perByte = 8 / bits;
        const uint8_t mask = static_cast<uint8_t>((1 << bits) - 1);
        for (int32_t x = 0; x < fWidth; ++x) {
          // Pixels are packed from the high bits down: with 4 bits, x 3 has shift 0, the low
          // nibble of byte 1; with 2 bits, x 1 has shift 4.
          const int32_t shift = 8 - bits * (x % perByte + 1);
          fIndexes[x] = static_cast<uint8_t>(data[x / perByte] >> shift & mask);
        }
        StoreIndexes(y, fIndexes.data());
        break;
      }
      case 16:
        Store16(y, data);
        break;
      case 24:
        // 24-bit rows are copied unchanged, three bytes per pixel.
        if (uint8_t* out = fBitmap.ScanLine(y)) std::memcpy(out, data, size_t(fWidth) * 3);
        break;
      case 32:
        Store32(y, data);
        break;
    }
    return RowDone(fileRow);
  }

  // Stores a file row given as one palette index per pixel.
  bool StoreIndexRow(int32_t fileRow, const uint8_t* indexes) {
    StoreIndexes(Target(fileRow), indexes);
    return RowDone(fileRow);
  }

  // The alpha plane of 32-bit data, unless every value was 255 or every value was 0 (an
  // unused fourth byte).
  std::unique_ptr<TIEBitmap> TakeAlpha() {
    // A plane whose bytes were all 0 or all 255 carries no transparency and is dropped.
    if (fAlpha && (fAlphaAll0 || fAlphaAll255)) fAlpha.reset();
    return std::move(fAlpha);
  }

 private:
  bool RowDone(int32_t fileRow) {
    // Percentage of rows done, in 64 bits so a tall image cannot overflow: file row 49 of 200
    // reports 25.
    fProgress.Report(static_cast<int32_t>(int64_t{fileRow + 1} * 100 / fRows));
    return !fProgress.Aborting;
  }

  void StoreBits(int32_t y, const uint8_t* data) {
    uint8_t* out = fBitmap.ScanLine(y);
    if (out == nullptr) return;
    if (fFormat == ie24RGB) {
      auto* rgb = reinterpret_cast<TRGB*>(out);
      // A 1-bit image with a coloured table is expanded to RGB, the leftmost pixel in each byte's
      // high bit.
      for (int32_t x = 0; x < fWidth; ++x) rgb[x] = fH.Palette[data[x >> 3] >> (7 - (x & 7)) & 1];
      return;
    }
    const int32_t bytes = (fWidth + 7) / 8;
    for (int32_t i = 0; i < bytes; ++i) out[i] = fInvert ? static_cast<uint8_t>(~data[i]) : data[i];
    // Clears the bits past the width in the last byte: width 10 gives mask 0xC0, keeping the two
    // leftmost pixels.
    if (fWidth % 8 != 0) out[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> (fWidth % 8));
  }

  void StoreIndexes(int32_t y, const uint8_t* indexes) {
    uint8_t* out = fBitmap.ScanLine(y);
    if (out == nullptr) return;
    if (fFormat == ie8p) {
      std::memcpy(out, indexes, static_cast<size_t>(fWidth));
      return;
    }
    auto* rgb = reinterpret_cast<TRGB*>(out);
    for (int32_t x = 0; x < fWidth; ++x) rgb[x] = fH.Palette[indexes[x]];
  }

  void Store16(int32_t y, const uint8_t* data) {
    uint8_t* out = fBitmap.ScanLine(y);
    if (out == nullptr) return;
    for (int32_t x = 0; x < fWidth; ++x) {
      const uint16_t word = IEGetLE16(data + 2 * x);
      if (fFormat == ie16g) {
        std::memcpy(out + 2 * x, &word, 2);
      } else if (fGray16) {
        const auto v = static_cast<uint8_t>(word >> 8);
        reinterpret_cast<TRGB*>(out)[x] = TRGB{v, v, v};
      } else {
        // Each channel is scaled to 8 bits through its mask: 5-5-5 word 0x7FFF gives 248 for every
        // channel.
        reinterpret_cast<TRGB*>(out)[x] = TRGB{fBlue(word), fGreen(word), fRed(word)};
      }
    }
  }

  void Store32(int32_t y, const uint8_t* data) {
    auto* out = reinterpret_cast<TRGB*>(fBitmap.ScanLine(y));
    if (out != nullptr) {
      for (int32_t x = 0; x < fWidth; ++x) {
        const uint32_t pixel = IEGetLE32(data + 4 * x);
        out[x] = TRGB{fBlue(pixel), fGreen(pixel), fRed(pixel)};
      }
    }
    // The alpha row is filled even when the colour row could not be fetched.
    uint8_t* alpha = fAlpha ? fAlpha->ScanLine(y) : nullptr;
    if (alpha == nullptr) return;
    for (int32_t x = 0; x < fWidth; ++x) {
      alpha[x] = fAlphaChannel(IEGetLE32(data + 4 * x));
      fAlphaAll0 = fAlphaAll0 && alpha[x] == 0;
      fAlphaAll255 = fAlphaAll255 && alpha[x] == 255;
    }
  }

  const TDIBHeader& fH;
  TIEBitmap& fBitmap;
  TProgressRec& fProgress;
  int32_t fWidth;
  int32_t fRows;
  TIEPixelFormat fFormat = ie24RGB;
  bool fInvert = false;
  bool fGray16 = false;
  TChannel fRed, fGreen, fBlue, fAlphaChannel;
  std::unique_ptr<TIEBitmap> fAlpha;
  bool fAlphaAll0 = true;
  bool fAlphaAll255 = true;
  std::vector<uint8_t> fIndexes;
};

bool ReadUncompressed(TIEStream& stream, int64_t dataEnd, const TDIBHeader& h,
                      TDIBDecoder& decoder) {
  // Rows are read one after another from the stream's position, which is the start of the pixel
  // data.
  const int64_t rowLen = IEBitmapRowLen(h.Width, h.BitCount);
  std::vector<uint8_t> row(static_cast<size_t>(rowLen));
  for (int32_t fileRow = 0; fileRow < h.Rows; ++fileRow) {
    // The last row may lack its padding.
    const int64_t want = std::min(rowLen, dataEnd - stream.Position());
    // A row with nothing left or a short read ends the load; IEReadDIB has already checked that
    // enough bytes are there.
    if (want <= 0 || stream.Read(row.data(), want) != want) return false;
    std::fill(row.begin() + want, row.end(), uint8_t{0});
    if (!decoder.StoreRow(fileRow, row.data())) return false;
  }
  return true;
}

// Why the walk through run-length codes ended.
enum class TRunLengthEnd { kEndOfBitmap, kDataEnded, kPastLastRow, kStopped };

// Walks run-length codes in file order. Pixels go to `sink.Pixel(x, index)` when they lie
// inside the image; pixels past a row's end are dropped, but pixels for a row below the last
// one mean the data runs past the bitmap. `sink.Rows(from, to)` is told when the rows from
// `from` up to `to` (exclusive) are finished; at the end of the bitmap or of the data every
// remaining row is finished. False from the sink stops the walk. `rowsReached` receives the
// row the codes had reached.
template <typename Sink>
TRunLengthEnd WalkRunLength(TByteSource& source, const TDIBHeader& h, Sink& sink,
                            int64_t& rowsReached) {
  const int64_t width = h.Width, rows = h.Rows;
  const bool four = h.BitCount == 4;
  int64_t x = 0, y = 0;
  bool stopped = false;
  // Completes rows y up to `to`, clipped to the last row, and never moves back; a false from the
  // sink is kept in `stopped`.
  const auto moveTo = [&](int64_t to) {
    if (y < rows && to > y && !sink.Rows(y, std::min(to, rows))) stopped = true;
    y = std::max(y, to);
  };
  const auto finish = [&](TRunLengthEnd end) {
    // Records the row reached before the remaining rows are completed as blank.
    rowsReached = std::min(y, rows);
    moveTo(rows);
    return stopped ? TRunLengthEnd::kStopped : end;
  };
  const auto put = [&](uint8_t index) {
    // Only a pixel below the last row fails; one past the row's end still advances x but is not
    // drawn.
    if (y >= rows) return false;
    if (x < width) sink.Pixel(x, index);
    ++x;
    return true;
  };
  for (;;) {
    uint8_t count = 0, value = 0;
    if (!source.Next(count) || !source.Next(value)) return finish(TRunLengthEnd::kDataEnded);
    // An encoded run repeats `value`; in 4-bit data its two nibbles alternate, so 05 12 gives 1,
    // 2, 1, 2, 1.
    if (count > 0) {
      const uint8_t hi = four ? static_cast<uint8_t>(value >> 4) : value;
      const uint8_t lo = four ? static_cast<uint8_t>(value & 15) : value;
      for (int32_t i = 0; i < count; ++i) {
        if (!put(i % 2 == 0 ? hi : lo)) return TRunLengthEnd::kPastLastRow;
      }
    } else if (value == 0) {
      moveTo(y + 1);
      x = 0;
    } else if (value == 1) {
      return finish(TRunLengthEnd::kEndOfBitmap);
    } else if (value == 2) {
      // Delta: dx moves right without resetting x, and dy rows down; moveTo completes the rows
      // passed over with what they hold.
      uint8_t dx = 0, dy = 0;
      if (!source.Next(dx) || !source.Next(dy)) return finish(TRunLengthEnd::kDataEnded);
      x += dx;
      moveTo(y + dy);
    } else {
      // Absolute run of `value` pixels: in 4-bit data value 5 takes 3 bytes of 2, 2 and 1 pixels;
      // an odd byte count is followed by one padding byte.
      const int32_t bytes = four ? (value + 1) / 2 : value;
      int32_t done = 0;
      for (int32_t i = 0; i < bytes; ++i) {
        uint8_t byte = 0;
        if (!source.Next(byte)) return finish(TRunLengthEnd::kDataEnded);
        const int32_t pixels = four ? std::min(2, value - done) : 1;
        for (int32_t k = 0; k < pixels; ++k, ++done) {
          const uint8_t index = four ? static_cast<uint8_t>(k == 0 ? byte >> 4 : byte & 15) : byte;
          if (!put(index)) return TRunLengthEnd::kPastLastRow;
        }
      }
      uint8_t pad = 0;
      if (bytes % 2 != 0 && !source.Next(pad)) return finish(TRunLengthEnd::kDataEnded);
    }
    // Only a sink's Rows call can set `stopped`, so this catches a stop asked for during a line
    // end or delta.
    if (stopped) return TRunLengthEnd::kStopped;
  }
}

// Run-length codes can describe an image of any size in a few bytes (an end-of-bitmap code
// leaves every remaining pixel at entry 0), so the size the header declares is weighed
// against the pixels the codes really draw, before anything is allocated. Images up to
// kRunLengthFreePixels (12 MB as RGB) are always decoded; larger ones must have at least one
// pixel in kRunLengthUndrawnShare drawn. Encoders code every pixel, so real files pass with
// room to spare, while a header-sized allocation costs at most a few kilobytes per byte of
// data.
constexpr int64_t kRunLengthFreePixels = int64_t{1} << 22;
constexpr int64_t kRunLengthUndrawnShare = 8;

struct TRunLengthCount {
  int64_t Drawn = 0;
  // Called only for pixels inside the image, and x never moves back along a row, so no pixel is
  // counted twice.
  void Pixel(int64_t, uint8_t) { ++Drawn; }
  bool Rows(int64_t, int64_t) { return true; }
};

// Rows are completed in file order; what the codes skip keeps index 0, and so do the rows
// after an end-of-bitmap code or the end of the data.
class TRunLengthStore {
 public:
  TRunLengthStore(TDIBDecoder& decoder, int64_t width)
      : fDecoder(decoder), fLine(static_cast<size_t>(width), 0) {}

  void Pixel(int64_t x, uint8_t index) { fLine[static_cast<size_t>(x)] = index; }
  bool Rows(int64_t from, int64_t to) {
    for (int64_t y = from; y < to; ++y) {
      // A false from StoreIndexRow, a stop asked for through progress, ends the walk.
      if (!fDecoder.StoreIndexRow(static_cast<int32_t>(y), fLine.data())) return false;
      std::fill(fLine.begin(), fLine.end(), uint8_t{0});
    }
    return true;
  }

 private:
  TDIBDecoder& fDecoder;
  std::vector<uint8_t> fLine;
};

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Reads the codes once without storing anything: whether they stay inside the image and
// draw enough of it to be worth allocating. The stream is left where it was.
bool CheckRunLength(TIEStream& stream, int64_t dataEnd, const TDIBHeader& h,
                    TProgressRec& progress) {
  const int64_t start = stream.Position();
  TRunLengthCount count;
  int64_t rowsReached = 0;
  TRunLengthEnd end = TRunLengthEnd::kStopped;
  {
    TByteSource source(stream, dataEnd);
    end = WalkRunLength(source, h, count, rowsReached);
  }
  if (!stream.Seek(start)) {
    progress.Fail("The bitmap's run-length data cannot be read");
    return false;
  }
  // Data that ends early passes here; ReadRunLength decodes it as far as it goes and warns.
  if (end == TRunLengthEnd::kPastLastRow) {
    progress.Fail("The bitmap's run-length data runs past its last row");
    return false;
  }
  // Width and rows are both within 32 bits, so the product fits: 4096 x 4096 is 16,777,216 pixels,
  // above the free limit, and needs at least 2,097,152 drawn.
  const int64_t pixels = h.Width * h.Rows;
  if (pixels > kRunLengthFreePixels && count.Drawn < pixels / kRunLengthUndrawnShare) {
    progress.Fail("The bitmap declares " + SizeText(h.Width, h.Rows) +
                  " pixels, but its run-length data draws only " + std::to_string(count.Drawn) +
                  " of them");
    return false;
  }
  return true;
}

// Decodes run-length data; data that ends before the last row is decoded as far as it goes.
bool ReadRunLength(TIEStream& stream, int64_t dataEnd, const TDIBHeader& h, TDIBDecoder& decoder,
                   TProgressRec& progress) {
  TByteSource source(stream, dataEnd);
  TRunLengthStore store(decoder, h.Width);
  int64_t rowsReached = 0;
  switch (WalkRunLength(source, h, store, rowsReached)) {
    case TRunLengthEnd::kEndOfBitmap:
      return true;
    case TRunLengthEnd::kDataEnded:
      // The rows past the end are already stored blank by finish, so only the warning is left to
      // give.
      if (rowsReached < h.Rows)
        progress.Warn("The bitmap's run-length data ends after " + std::to_string(rowsReached) +
                      " of " + std::to_string(h.Rows) + " rows; the rest is left blank");
      return true;
    case TRunLengthEnd::kPastLastRow:
      progress.Fail("The bitmap's run-length data runs past its last row");
      return false;
    case TRunLengthEnd::kStopped:
      break;
  }
  return false;
}

// The transparency mask after an icon's colour rows: 1 bit per pixel, set where transparent.
std::unique_ptr<TIEBitmap> ReadIconMask(TIEStream& stream, int64_t dataEnd, const TDIBHeader& h) {
  const int64_t rowLen = IEBitmapRowLen(h.Width, 1);
  // The whole mask must lie before dataEnd; otherwise there is no mask rather than a partial one.
  if (dataEnd - stream.Position() < rowLen * h.Rows) return nullptr;
  auto mask = std::make_unique<TIEBitmap>();
  const auto width = static_cast<int32_t>(h.Width), rows = static_cast<int32_t>(h.Rows);
  if (!mask->Allocate(width, rows, ie8g)) return nullptr;
  std::vector<uint8_t> row(static_cast<size_t>(rowLen));
  bool anySet = false;
  for (int32_t fileRow = 0; fileRow < rows; ++fileRow) {
    if (!stream.ReadExact(row.data(), rowLen)) return nullptr;
    uint8_t* out = mask->ScanLine(h.TopDown ? fileRow : rows - 1 - fileRow);
    if (out == nullptr) return nullptr;
    for (int32_t x = 0; x < width; ++x) {
      const bool set = (row[x >> 3] >> (7 - (x & 7)) & 1) != 0;
      anySet = anySet || set;
      // A set bit, transparent, becomes 0 and a clear bit 255; rows follow the colour image's
      // order.
      out[x] = set ? 0 : 255;
    }
  }
  return anySet ? std::move(mask) : nullptr;
}

}  // namespace

bool IEReadDIB(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
               const TDIBReadOptions& options, std::unique_ptr<TIEBitmap>& alpha,
               std::unique_ptr<TIEBitmap>* iconMask) {
  // Outputs are cleared first, so a failure leaves neither an old alpha plane nor an old mask.
  alpha.reset();
  if (iconMask != nullptr) iconMask->reset();
  const auto fail = [&progress](const std::string& why) {
    progress.Fail(why);
    return false;
  };
  TDIBHeader h;
  // Cleared before the header is read, so a failed read leaves no colour table from an earlier
  // image.
  params.ColorMap.clear();
  std::string why;
  if (!ReadHeader(stream, options.IconImage, h, why)) return fail(why);
  if (h.Compression == kCompressionJPEG || h.Compression == kCompressionPNG)
    return fail(std::string("Bitmaps that hold ") +
                (h.Compression == kCompressionJPEG ? "JPEG" : "PNG") + " data are not supported");
  if (!ValidDepth(h.BitCount))
    return fail(std::to_string(h.BitCount) + " bits per pixel is not a bitmap depth");
  if (!ValidCompression(h.BitCount, h.Compression))
    return fail("Compression " + std::to_string(h.Compression) + " is not valid for " +
                std::to_string(h.BitCount) + "-bit bitmap data");
  if (h.Width < 0) return fail("The bitmap's width is negative");
  if (h.Rows > INT32_MAX) return fail("The bitmap's height is out of range");
  SetReadParams(h, params);
  ReadProfile(stream, h, params);
  // A header-only read still fills params and the profile, but allocates nothing.
  if (options.HeaderOnly) return true;
  // An image without pixels would leave the previous picture in the bitmap.
  if (h.Width == 0 || h.Rows == 0)
    return fail("The bitmap is empty (" + SizeText(h.Width, h.Rows) + " pixels)");
  if (!IEFrameSizeAllowed(h.Width, h.Rows)) return fail(IEFrameTooLargeMessage(h.Width, h.Rows));

  // With a file header and a non-zero offset the pixels are found from the file's start; otherwise
  // they follow the colour table where the stream stands.
  if (options.FileStart >= 0 && options.PixelDataOffset != 0) {
    const int64_t data = options.FileStart + options.PixelDataOffset;
    if (data > options.DataEnd || !stream.Seek(data))
      return fail("The bitmap's pixel data would begin past the end of the file");
  }
  const bool runLength = h.Compression == kCompressionRLE8 || h.Compression == kCompressionRLE4;
  if (runLength) {
    if (!CheckRunLength(stream, options.DataEnd, h, progress)) return false;
  } else {
    const int64_t rowLen = IEBitmapRowLen(h.Width, h.BitCount);
    // Every row but the last needs its padded length, the last only its pixel bytes: with rowLen
    // 12, 3 pixels of 24 bits and 2 rows, 12 + 9 = 21.
    const int64_t needed = rowLen * (h.Rows - 1) + (h.Width * h.BitCount + 7) / 8;
    const int64_t held = std::max<int64_t>(options.DataEnd - stream.Position(), 0);
    if (held < needed)
      return fail("The file is cut short: the " + SizeText(h.Width, h.Rows) + " bitmap needs " +
                  std::to_string(needed) + " bytes of pixel data, the file holds " +
                  std::to_string(held));
  }

  TDIBDecoder decoder(h, bitmap, progress, params.NativePixelFormat);
  if (!decoder.Allocate(options.NoAlpha))
    return fail("Not enough memory for a " + SizeText(h.Width, h.Rows) + " image");
  const bool ok = runLength ? ReadRunLength(stream, options.DataEnd, h, decoder, progress)
                            : ReadUncompressed(stream, options.DataEnd, h, decoder);
  if (!ok) return false;
  // Taken only after every row is read, so a failed load returns no alpha plane.
  alpha = decoder.TakeAlpha();
  // The mask is read only when the caller asked for it, for an uncompressed icon image, from where
  // the colour rows ended.
  if (iconMask != nullptr && options.IconImage && !runLength)
    *iconMask = ReadIconMask(stream, options.DataEnd, h);
  return true;
}

void BMPReadStream(TIEStream& stream, TIEBitmap& bitmap, int64_t dataLength, bool noAlpha,
                   std::unique_ptr<TIEBitmap>& alphaMask, bool noFileHeader, bool headerOnly,
                   TProgressRec& progress, TIOParams& params) {
  alphaMask.reset();
  const int64_t start = stream.Position();
  TDIBReadOptions options;
  options.NoAlpha = noAlpha;
  options.HeaderOnly = headerOnly;
  // dataLength is clipped to the stream: a start of 100 and length 50 gives 150.
  options.DataEnd = dataLength > 0 ? std::min(start + dataLength, stream.Size()) : stream.Size();
  if (!noFileHeader && !params.IsResource) {
    uint8_t fileHeader[14];
    // The 14-byte file header begins with "BM" and holds the pixel-data offset, from the file's
    // start, at byte 10.
    if (!stream.ReadExact(fileHeader, sizeof fileHeader) || fileHeader[0] != 'B' ||
        fileHeader[1] != 'M') {
      progress.Fail("Not a BMP file: the \"BM\" signature is missing");
      return;
    }
    options.FileStart = start;
    options.PixelDataOffset = IEGetLE32(fileHeader + 10);
  }
  // A stop asked for through the progress record has no reason of its own.
  if (!IEReadDIB(stream, bitmap, params, progress, options, alphaMask, nullptr))
    progress.Aborting = true;
}

void ReadBMPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
  params.ResetInfo();
  std::unique_ptr<TIEBitmap> alpha;
  BMPReadStream(stream, bitmap, 0, false, alpha, false, false, progress, params);
  // The alpha plane becomes the bitmap's only after a load that did not abort.
  if (!progress.Aborting && alpha) bitmap.ReplaceAlphaChannel(std::move(alpha));
}

bool ReadBMPHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  params.ResetInfo();
  // Never allocated, since the read is header-only; noAlpha is set as well.
  TIEBitmap unused;
  std::unique_ptr<TIEBitmap> alpha;
  BMPReadStream(stream, unused, 0, true, alpha, false, true, progress, params);
  return !progress.Aborting;
}

}  // namespace quillmere
