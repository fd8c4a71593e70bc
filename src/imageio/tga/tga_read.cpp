/*
 * Reads Targa files into a TIEBitmap and its TIOParams. ReadCheckedHeader parses the 18-byte
 * header and rejects what the file cannot hold, using only the stream size. SetReadParams fills
 * params from the header, the ID field and the extension area found through the footer, and
 * ReadMap decodes any colour map into blue, green, red, alpha entries. TTGADecoder then allocates
 * the bitmap and reads rows through a 64 KiB buffered TByteSource, keeping run-length state across
 * rows, and converts each row into the target format and an optional alpha plane. Both entry
 * points reset params first, and each step seeks to its own offset, because the ID field, the
 * extension area and the map move the stream's position.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "imageio/bmp/bmp_dib.h"
#include "imageio/tga/tga_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

constexpr int64_t kHeaderSize = 18;
constexpr int64_t kFooterSize = 26;
constexpr int64_t kExtensionSize = 495;
// sizeof kSignature is 18 and includes the terminating 0; the footer is compared from byte 8,
// after the 4-byte extension offset read at its start and 4 more bytes.
constexpr char kSignature[] = "TRUEVISION-XFILE.";  // with its 0, the footer's last 18 bytes

// The fields are in the order of the 18 header bytes; the 16-bit fields are little-endian.
struct TTGAHeader {
  uint8_t IdLength = 0;
  uint8_t MapType = 0;
  uint8_t ImageType = 0;
  uint16_t MapFirst = 0;
  uint16_t MapLength = 0;
  uint8_t MapEntryBits = 0;
  uint16_t XOrigin = 0;
  uint16_t YOrigin = 0;
  uint16_t Width = 0;
  uint16_t Height = 0;
  uint8_t Depth = 0;
  uint8_t Descriptor = 0;

  // Only types 1, 2, 3, 9, 10 and 11 get past ReadCheckedHeader; for example, 10 gives Kind 2 with
  // RunLength true.
  int32_t Kind() const { return ImageType & 7; }  // 1 colour-mapped, 2 true colour, 3 gray
  bool RunLength() const { return ImageType >= 9; }
  int32_t AlphaBits() const { return Descriptor & 0x0F; }
  bool TopDown() const { return (Descriptor & 0x20) != 0; }
  bool RightToLeft() const { return (Descriptor & 0x10) != 0; }
  // Entries are whole bytes: 256 entries of 24 bits take 768, and 15-bit entries take 2 bytes
  // each. A map present in a file of another type is still counted, so DataStart skips it.
  int64_t MapBytes() const {
    return MapType == 1 ? int64_t{MapLength} * ((MapEntryBits + 7) / 8) : 0;
  }
  int64_t DataStart() const { return kHeaderSize + IdLength + MapBytes(); }
  // Bytes of one stored row of raw data, and of one pixel (0 below 8 bits).
  int64_t RowBytes() const { return (int64_t{Width} * Depth + 7) / 8; }
  // 15 bits give 2 bytes. For 1 and 4 bits the value is 0, and such depths never reach the
  // run-length paths that use it, because DepthAllowed refuses them.
  int32_t PixelBytes() const { return Depth >= 8 ? (Depth + 7) / 8 : 0; }
  bool Bilevel() const { return Kind() == 3 && Depth == 1; }
  // 32-bit pixels whose alpha bits are 0 may carry nothing in their fourth byte.
  bool AlphaMayBeUnused() const { return Kind() == 2 && Depth == 32 && AlphaBits() == 0; }
  bool HasAlpha() const {
    switch (Kind()) {
      case 1:
        return MapEntryBits == 32 && AlphaBits() > 0;
      case 2:
        // The fourth byte of 32-bit pixels is taken as alpha whatever the alpha bits say:
        // many writers leave them 0. Such a plane that is 0 everywhere is dropped (Unused).
        return Depth == 32 || (Depth == 16 && AlphaBits() > 0);
      default:
        return Depth == 16;  // gray and alpha
    }
  }
};

std::string SizeText(int64_t w, int64_t h) {
  return std::to_string(w) + " x " + std::to_string(h);
}

// Run-length data takes whole pixels only, so 1- and 4-bit depths are allowed raw only.
bool DepthAllowed(const TTGAHeader& h) {
  switch (h.Kind()) {
    case 1:
      return h.Depth == 8 || (!h.RunLength() && (h.Depth == 1 || h.Depth == 4));
    case 2:
      return h.Depth == 15 || h.Depth == 16 || h.Depth == 24 || h.Depth == 32;
    default:
      return h.Depth == 8 || h.Depth == 16 || (!h.RunLength() && h.Depth == 1);
  }
}

// The header and the checks that need no pixel data: the image exists, its depth is one the
// type takes, its ID field and colour map lie in the file, and its pixels could be there.
bool ReadCheckedHeader(TIEStream& stream, TTGAHeader& h, TProgressRec& progress) {
  const int64_t size = stream.Size();
  uint8_t b[kHeaderSize];
  // The header is read from offset 0 whatever the stream's position was.
  if (!stream.Seek(0) || !stream.ReadExact(b, kHeaderSize)) {
    progress.Fail("Not a TGA file: the header is cut short");
    return false;
  }
  h.IdLength = b[0];
  h.MapType = b[1];
  h.ImageType = b[2];
  h.MapFirst = IEGetLE16(b + 3);
  h.MapLength = IEGetLE16(b + 5);
  h.MapEntryBits = b[7];
  h.XOrigin = IEGetLE16(b + 8);
  h.YOrigin = IEGetLE16(b + 10);
  h.Width = IEGetLE16(b + 12);
  h.Height = IEGetLE16(b + 14);
  h.Depth = b[16];
  h.Descriptor = b[17];
  // Each check reports its reason through progress and makes ReadCheckedHeader return false.
  const auto fail = [&](const std::string& why) {
    progress.Fail(why);
    return false;
  };
  if (h.ImageType == 0) return fail("The TGA file holds no image data (image type 0)");
  // The mask leaves only bits 0, 1 and 3, so types such as 4 or 12 are refused even though 12 & 7
  // is 4.
  if (h.Kind() < 1 || h.Kind() > 3 || (h.ImageType & ~0x0B) != 0)
    return fail("Unknown TGA image type " + std::to_string(h.ImageType));
  if (h.MapType > 1) return fail("Unknown TGA colour map type " + std::to_string(h.MapType));
  if (h.Width == 0 || h.Height == 0)
    return fail("The TGA image is empty (" + SizeText(h.Width, h.Height) + " pixels)");
  if (!DepthAllowed(h))
    return fail("TGA image type " + std::to_string(h.ImageType) + " with " +
                std::to_string(h.Depth) + "-bit pixels is not supported");
  // Bits 6 and 7 of the descriptor select interleaving, and any interleaving is refused.
  if ((h.Descriptor & 0xC0) != 0) return fail("Interleaved TGA rows are not supported");
  if (h.Kind() == 1) {
    if (h.MapType != 1 || h.MapLength == 0)
      return fail("The colour-mapped TGA image has no colour map");
    if (h.MapEntryBits != 15 && h.MapEntryBits != 16 && h.MapEntryBits != 24 &&
        h.MapEntryBits != 32)
      return fail("TGA colour map entries of " + std::to_string(h.MapEntryBits) +
                  " bits are not supported");
  }
  // This check runs before the size limit and the pixel estimate, so `held` below is never
  // negative.
  if (h.DataStart() > size) return fail("The TGA file is cut short in its ID field or colour map");
  if (!IEFrameSizeAllowed(h.Width, h.Height))
    return fail(IEFrameTooLargeMessage(h.Width, h.Height));
  // What the pixels take at least: every row, or a run packet per 128 pixels.
  const int64_t held = size - h.DataStart();
  // Each run-length packet covers at most 128 pixels and holds at least its head byte and one
  // pixel. A 300 x 1 image at 24 bits therefore needs at least 3 packets x 4 bytes = 12 bytes.
  const int64_t needed = h.RunLength()
                             ? (int64_t{h.Width} * h.Height + 127) / 128 * (1 + h.PixelBytes())
                             : h.RowBytes() * h.Height;
  if (held < needed)
    return fail("The TGA file is cut short: the " + SizeText(h.Width, h.Height) + " image needs " +
                (h.RunLength() ? "at least " : "") + std::to_string(needed) +
                " bytes of pixel data, the file holds " + std::to_string(held));
  return true;
}

// 5-bit channel to 8 bits, truncated as the common readers do.
uint8_t Expand5(uint32_t v) {
  // 31 gives 255, and 16 gives 4080 / 31, truncated to 131.
  return static_cast<uint8_t>((v & 31) * 255 / 31);
}

// One colour of 15, 16, 24 or 32 bits, blue first, as blue, green, red, alpha.
TRGBA Colour(const uint8_t* p, int32_t bits) {
  // In 16-bit colours bits 0-4 are blue, 5-9 green and 10-14 red. Bit 15 gives alpha 0 or 255, and
  // it is read for 15 bits too, although HasAlpha never takes alpha from 15-bit colours.
  if (bits == 15 || bits == 16) {
    const uint32_t v = IEGetLE16(p);
    return TRGBA{Expand5(v), Expand5(v >> 5), Expand5(v >> 10),
                 static_cast<uint8_t>((v & 0x8000) != 0 ? 255 : 0)};
  }
  return TRGBA{p[0], p[1], p[2], bits == 32 ? p[3] : uint8_t{255}};
}

void ReadText(const uint8_t* p, size_t n, std::string& text) {
  // Text ends at the first 0 byte, or after n bytes when there is none.
  text.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

// The extension area the footer points to: author, date, job name, key colour, aspect ratio
// and gamma. Absent or misplaced areas are skipped.
void ReadExtension(TIEStream& stream, TIOParams& params) {
  const int64_t size = stream.Size();
  // A file too small for a header and a footer has no extension area to look for.
  if (size < kHeaderSize + kFooterSize) return;
  uint8_t footer[kFooterSize];
  if (!stream.Seek(size - kFooterSize) || !stream.ReadExact(footer, kFooterSize)) return;
  if (std::memcmp(footer + 8, kSignature, sizeof kSignature) != 0) return;
  const int64_t offset = IEGetLE32(footer);
  // The area must lie entirely between the header and the footer, or it is skipped.
  if (offset < kHeaderSize || offset + kExtensionSize > size - kFooterSize) return;
  std::array<uint8_t, kExtensionSize> a{};
  if (!stream.Seek(offset) || !stream.ReadExact(a.data(), kExtensionSize)) return;
  // The area's first field is its own size; a value below 495 means the fields used below may be
  // absent.
  if (IEGetLE16(a.data()) < kExtensionSize) return;
  ReadText(a.data() + 2, 41, params.TGA_Author);
  ReadText(a.data() + 379, 41, params.TGA_ImageName);
  const uint16_t month = IEGetLE16(&a[367]), day = IEGetLE16(&a[369]), year = IEGetLE16(&a[371]);
  // A date with a month, day or year out of range is ignored, and TGA_Date keeps whatever value it
  // had.
  if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1900) {
    std::tm t{};
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_year = year - 1900;
    // Hours, minutes and seconds are clamped rather than refused. mktime reads the fields as local
    // time and normalizes the day, so 31 February becomes a date in early March.
    t.tm_hour = std::min<int>(IEGetLE16(&a[373]), 23);
    t.tm_min = std::min<int>(IEGetLE16(&a[375]), 59);
    t.tm_sec = std::min<int>(IEGetLE16(&a[377]), 59);
    t.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&t);
    if (stamp != static_cast<std::time_t>(-1))
      params.TGA_Date = std::chrono::system_clock::from_time_t(stamp);
  }
  // The key colour as this system's writer stores it: 0, red, green, blue.
  params.TGA_Background = CreateRGB(a[471], a[472], a[473]);
  // The numerator and the denominator must both be non-zero; otherwise the default of 1.0 set in
  // SetReadParams stays.
  if (const uint16_t den = IEGetLE16(&a[476]); den != 0 && IEGetLE16(&a[474]) != 0)
    params.TGA_AspectRatio = double(IEGetLE16(&a[474])) / den;
  // The gamma is read the same way, and the default of 2.2 stays when either field is 0.
  if (const uint16_t den = IEGetLE16(&a[480]); den != 0 && IEGetLE16(&a[478]) != 0)
    params.TGA_Gamma = double(IEGetLE16(&a[478])) / den;
}

TIEPixelFormat TargetFormat(const TTGAHeader& h, bool native) {
  if (h.Bilevel()) return ie1g;
  // Depth <= 16 covers 8-bit gray and 16-bit gray with alpha; the alpha of the latter goes to the
  // alpha plane.
  if (native && h.Kind() == 3 && h.Depth <= 8 + 8) return ie8g;
  // Maps of more than 256 entries have indexes that do not fit a byte, so such images become
  // ie24RGB.
  if (native && h.Kind() == 1 && h.MapLength <= 256) return ie8p;
  return ie24RGB;
}

void SetReadParams(TIEStream& stream, const TTGAHeader& h, TIOParams& params) {
  params.SetWidth(h.Width);
  params.SetHeight(h.Height);
  params.OriginalWidth = h.Width;
  params.OriginalHeight = h.Height;
  const TIEGlobalSettings& g = IEGlobalSettings();
  params.SetDpiX(g.DefaultDpiX);
  params.SetDpiY(g.DefaultDpiY);
  params.SetImageCount(1);
  const bool alpha = h.HasAlpha();
  switch (h.Kind()) {
    case 1:
      params.BitsPerSample = h.Depth;
      params.SamplesPerPixel = 1;
      break;
    case 2:
      // 15- and 16-bit colours hold 5 bits per channel.
      params.BitsPerSample = h.Depth <= 16 ? 5 : 8;
      params.SamplesPerPixel = alpha ? 4 : 3;
      break;
    default:
      params.BitsPerSample = h.Depth == 1 ? 1 : 8;
      params.SamplesPerPixel = alpha ? 2 : 1;
      break;
  }
  params.TGA_XPos = h.XOrigin;
  params.TGA_YPos = h.YOrigin;
  params.TGA_Compressed = h.RunLength();
  params.TGA_GrayLevel = h.Kind() == 3;
  // The text fields and the extension values are reset first, so ReadExtension changes only what
  // it finds valid.
  params.TGA_Author.clear();
  params.TGA_ImageName.clear();
  params.TGA_Background = TRGB{0, 0, 0};
  params.TGA_AspectRatio = 1.0;
  params.TGA_Gamma = 2.2;
  params.TGA_Descriptor.clear();
  if (h.IdLength > 0) {
    std::vector<uint8_t> id(h.IdLength);
    // The ID field follows the header directly; a failed read leaves TGA_Descriptor empty.
    if (stream.Seek(kHeaderSize) && stream.ReadExact(id.data(), h.IdLength))
      ReadText(id.data(), id.size(), params.TGA_Descriptor);
  }
  ReadExtension(stream, params);
}

// Buffered reading of the pixel data, bounded by the stream's end.
class TByteSource {
 public:
  explicit TByteSource(TIEStream& stream) : fStream(stream) {}

  // Reads continue from the stream's current position, so the caller must seek to the pixel data
  // first. A false result means the stream ran out before `count` bytes arrived, and the bytes
  // already copied stay in `out`.
  bool Read(uint8_t* out, size_t count) {
    while (count > 0) {
      if (fAt == fBuffer.size()) {
        fBuffer.resize(1 << 16);
        const int64_t got = fStream.Read(fBuffer.data(), static_cast<int64_t>(fBuffer.size()));
        // A failing stream read (a negative count) is treated like the end of the data.
        fBuffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
        fAt = 0;
        if (fBuffer.empty()) return false;
      }
      const size_t n = std::min(count, fBuffer.size() - fAt);
      std::memcpy(out, fBuffer.data() + fAt, n);
      fAt += n;
      out += n;
      count -= n;
    }
    return true;
  }

 private:
  TIEStream& fStream;
  std::vector<uint8_t> fBuffer;
  size_t fAt = 0;
};

class TTGADecoder {
 public:
  TTGADecoder(TIEStream& stream, const TTGAHeader& h, TIEBitmap& bitmap, TProgressRec& progress)
      : fSource(stream), fH(h), fBitmap(bitmap), fProgress(progress) {}

  // Whether a 32-bit image's fourth bytes were all 0 and gave no alpha plane.
  bool AlphaDropped() const { return fAlphaDropped; }

  // The map is kept by pointer, so it must outlive Decode.
  bool Decode(const std::vector<TRGBA>& map, TIEPixelFormat format) {
    fMap = &map;
    const int32_t width = fH.Width, height = fH.Height;
    const bool alpha = fH.HasAlpha();
    if (!fBitmap.Allocate(width, height, format)) {
      progress().Fail("Not enough memory for a " + SizeText(width, height) + " image");
      return false;
    }
    // Entries from MapLength to 255 are filled with black, so every byte value is a valid palette
    // index.
    if (format == ie8p) {
      for (int32_t i = 0; i < 256; ++i) {
        const TRGBA c = i < fH.MapLength ? map[static_cast<size_t>(i)] : TRGBA{0, 0, 0, 255};
        fBitmap.SetPalette(i, TRGB{c.b, c.g, c.r});
      }
    }
    TIEBitmap* alphaPlane = nullptr;
    if (alpha) {
      // Any alpha plane the bitmap had before is removed first. A null plane from GetAlphaChannel
      // is reported as lack of memory.
      fBitmap.RemoveAlphaChannel();
      alphaPlane = fBitmap.GetAlphaChannel();
      if (alphaPlane == nullptr) {
        progress().Fail("Not enough memory for the alpha plane of a " + SizeText(width, height) +
                        " image");
        return false;
      }
    } else {
      fBitmap.RemoveAlphaChannel();
    }
    const int32_t pixelBytes = fH.PixelBytes();
    // A run-length row is decoded into whole pixels, width x pixelBytes bytes. A raw row is read
    // as stored, RowBytes, which also covers the 1- and 4-bit packing.
    std::vector<uint8_t> row(
        static_cast<size_t>(fH.RunLength() ? int64_t{width} * pixelBytes : fH.RowBytes()));
    std::vector<uint8_t> alphaRow(alpha ? static_cast<size_t>(width) : 0);
    bool anyAlpha = false;
    for (int32_t r = 0; r < height; ++r) {
      // For example, at row 50 of 200 the report is 25.
      progress().Report(static_cast<int32_t>(int64_t{r} * 100 / height));
      const bool ok = fH.RunLength() ? ReadRunLengthRow(row.data(), width, pixelBytes)
                                     : fSource.Read(row.data(), row.size());
      if (!ok) {
        progress().Fail(fError.empty() ? "The TGA pixel data ends early, at row " +
                                             std::to_string(r) + " of " + std::to_string(height)
                                       : fError);
        return false;
      }
      // Rows are stored bottom-up unless bit 5 of the descriptor is set, so stored row 0 then
      // becomes the bitmap's last row.
      const int32_t y = fH.TopDown() ? r : height - 1 - r;
      uint8_t* out = fBitmap.ScanLine(y);
      if (out == nullptr) continue;
      if (!ConvertRow(row.data(), out, alphaRow.data(), format)) {
        progress().Fail(fError);
        return false;
      }
      if (alphaPlane != nullptr) {
        if (uint8_t* a = alphaPlane->ScanLine(y)) std::memcpy(a, alphaRow.data(), alphaRow.size());
        // Any non-zero alpha byte in any row keeps the plane; this is checked only while the plane
        // is kept.
        anyAlpha = anyAlpha ||
                   std::any_of(alphaRow.begin(), alphaRow.end(), [](uint8_t v) { return v != 0; });
      }
    }
    if (alphaPlane != nullptr) alphaPlane->SetFull(false);
    // Only 32-bit true-colour images whose descriptor gives 0 alpha bits lose an all-zero plane. A
    // plane from 16-bit or colour-mapped data is kept even when it is 0 everywhere.
    if (alphaPlane != nullptr && !anyAlpha && fH.AlphaMayBeUnused()) {
      fBitmap.RemoveAlphaChannel();
      fAlphaDropped = true;
    }
    progress().Report(100);
    return true;
  }

 private:
  TProgressRec& progress() { return fProgress; }

  // Packets run on from one row into the next: the state stays between calls.
  bool ReadRunLengthRow(uint8_t* row, int32_t width, int32_t pixelBytes) {
    const auto n = static_cast<size_t>(pixelBytes);
    int32_t x = 0;
    // A head byte holds count - 1 in its low 7 bits and the run flag in bit 7: 0x83 repeats the
    // next pixel 4 times, and 0x02 is followed by 3 literal pixels.
    while (x < width) {
      if (fLeft == 0) {
        uint8_t head = 0;
        if (!fSource.Read(&head, 1)) return false;
        fLeft = (head & 0x7F) + 1;
        fRun = (head & 0x80) != 0;
        if (fRun && !fSource.Read(fRunPixel.data(), n)) return false;
      }
      // When a packet reaches past the row's end, the rest stays in fLeft and fills the start of
      // the next row.
      const int32_t take = std::min(fLeft, width - x);
      uint8_t* out = row + static_cast<size_t>(x) * n;
      if (fRun) {
        for (int32_t i = 0; i < take; ++i)
          std::memcpy(out + static_cast<size_t>(i) * n, fRunPixel.data(), n);
      } else if (!fSource.Read(out, static_cast<size_t>(take) * n)) {
        return false;
      }
      fLeft -= take;
      x += take;
    }
    return true;
  }

  bool Index(uint32_t value, size_t& entry) {
    // The first comparison keeps the unsigned subtraction from wrapping. With MapFirst 16 and
    // MapLength 16, values 16 to 31 give entries 0 to 15, and 32 fails with "16 to 31".
    if (value < fH.MapFirst || value - fH.MapFirst >= fH.MapLength) {
      fError = "TGA colour index " + std::to_string(value) + " lies outside the colour map (" +
               std::to_string(fH.MapFirst) + " to " +
               std::to_string(int32_t{fH.MapFirst} + fH.MapLength - 1) + ")";
      return false;
    }
    entry = value - fH.MapFirst;
    return true;
  }

  // One stored row (left to right as stored) into the bitmap's row and the alpha row.
  bool ConvertRow(const uint8_t* in, uint8_t* out, uint8_t* alpha, TIEPixelFormat format) {
    const int32_t width = fH.Width;
    const bool flip = fH.RightToLeft();
    const auto at = [&](int32_t x) { return flip ? width - 1 - x : x; };
    if (format == ie1g) {
      if (!flip) {
        // Bits are taken most significant first, as stored, so an unmirrored row is copied whole.
        std::memcpy(out, in, static_cast<size_t>(fH.RowBytes()));
        return true;
      }
      std::memset(out, 0, static_cast<size_t>(fH.RowBytes()));
      for (int32_t x = 0; x < width; ++x) {
        // A mirrored 1-bit row is rebuilt bit by bit: for a width of 10, stored bit 0 goes to
        // position 9.
        if ((in[x >> 3] >> (7 - (x & 7)) & 1) != 0) {
          const int32_t t = at(x);
          out[t >> 3] |= static_cast<uint8_t>(0x80 >> (t & 7));
        }
      }
      return true;
    }
    for (int32_t x = 0; x < width; ++x) {
      TRGBA c{0, 0, 0, 255};
      uint8_t gray = 0;
      size_t entry = 0;
      switch (fH.Kind()) {
        case 1: {
          uint32_t value = 0;
          if (fH.Depth == 8) {
            value = in[x];
          } else {
            // At 4 bits there are 2 indexes per byte: x = 0 takes the high nibble (shift 4) and x
            // = 1 the low one (shift 0). At 1 bit, x = 0 takes bit 7.
            const int32_t perByte = 8 / fH.Depth;
            const int32_t shift = 8 - fH.Depth * (x % perByte + 1);
            value = in[x / perByte] >> shift & ((1u << fH.Depth) - 1);
          }
          if (!Index(value, entry)) return false;
          c = (*fMap)[entry];
          break;
        }
        case 2:
          c = Colour(in + static_cast<size_t>(x) * fH.PixelBytes(), fH.Depth);
          break;
        default:
          // A 16-bit gray pixel is a gray byte followed by an alpha byte, hence the stride of 2.
          gray = in[static_cast<size_t>(x) * fH.PixelBytes()];
          c = TRGBA{gray, gray, gray,
                    fH.Depth == 16 ? in[2 * static_cast<size_t>(x) + 1] : uint8_t{255}};
          break;
      }
      const int32_t t = at(x);
      // ie8g is chosen only for gray images and ie8p only for colour-mapped ones, so `gray` and
      // `entry` are always set for the format that reads them.
      switch (format) {
        case ie8g:
          out[t] = gray;
          break;
        case ie8p:
          out[t] = static_cast<uint8_t>(entry);
          break;
        default:
          reinterpret_cast<TRGB*>(out)[t] = TRGB{c.b, c.g, c.r};
          break;
      }
      if (alpha != nullptr) alpha[t] = c.a;
    }
    return true;
  }

  TByteSource fSource;
  const TTGAHeader& fH;
  TIEBitmap& fBitmap;
  TProgressRec& fProgress;
  const std::vector<TRGBA>* fMap = nullptr;
  int32_t fLeft = 0;
  bool fRun = false;
  // Four bytes hold the largest pixel, 32 bits.
  std::array<uint8_t, 4> fRunPixel{};
  std::string fError;
  bool fAlphaDropped = false;
};

bool ReadMap(TIEStream& stream, const TTGAHeader& h, std::vector<TRGBA>& map) {
  map.clear();
  // Only colour-mapped images use a map; for other types it stays empty, and any map in the file
  // is skipped through DataStart.
  if (h.Kind() != 1) return true;
  const int32_t entryBytes = (h.MapEntryBits + 7) / 8;
  std::vector<uint8_t> raw(static_cast<size_t>(h.MapBytes()));
  // The map follows the ID field; ReadCheckedHeader has already made sure it lies within the file.
  if (!stream.Seek(kHeaderSize + h.IdLength) ||
      !stream.ReadExact(raw.data(), static_cast<int64_t>(raw.size())))
    return false;
  map.resize(h.MapLength);
  for (size_t i = 0; i < map.size(); ++i)
    map[i] = Colour(raw.data() + i * static_cast<size_t>(entryBytes), h.MapEntryBits);
  return true;
}

}  // namespace

void ReadTGAStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
  params.ResetInfo();
  TTGAHeader h;
  if (!ReadCheckedHeader(stream, h, progress)) return;
  SetReadParams(stream, h, params);
  std::vector<TRGBA> map;
  // The map read is the last step before any pixel is touched, and a failure reports only that the
  // map is cut short.
  if (!ReadMap(stream, h, map)) return progress.Fail("The TGA colour map is cut short");
  params.ColorMap.clear();
  // ColorMap holds the file's entries in their order, and is empty for images without a map.
  for (const TRGBA& c : map) params.ColorMap.push_back(TRGB{c.b, c.g, c.r});
  const TIEPixelFormat format = TargetFormat(h, params.NativePixelFormat);
  params.HeaderPixelFormat = format;
  // This seek is needed because the ID field, the extension area and the map have all moved the
  // stream's position.
  if (!stream.Seek(h.DataStart())) return progress.Fail("The TGA file is cut short");
  TTGADecoder decoder(stream, h, bitmap, progress);
  // Decode has already reported the reason; this only marks the load as aborted.
  if (!decoder.Decode(map, format)) progress.Aborting = true;
  // A dropped all-zero alpha plane leaves a plain RGB image, so the 4 samples SetReadParams gave
  // become 3.
  if (decoder.AlphaDropped()) params.SamplesPerPixel = 3;
}

bool ReadTGAHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  params.ResetInfo();
  TTGAHeader h;
  // Only the header checks run; the colour map and the pixels are not read, so a colour index
  // outside the map or run-length data that ends early shows only in ReadTGAStream.
  if (!ReadCheckedHeader(stream, h, progress)) return false;
  SetReadParams(stream, h, params);
  params.HeaderPixelFormat = TargetFormat(h, params.NativePixelFormat);
  return true;
}

}  // namespace quillmere
