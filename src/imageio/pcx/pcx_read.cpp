/*
 * Reads one PCX image from a window of a stream, either just its header into the parameters or the
 * whole picture into a bitmap. TPCXReader parses the 128-byte header into a TPCXHeader, fills the
 * parameters and picks the pixel format, then checks that the bytes up to the window's end can
 * hold the claimed lines before anything is allocated. TPCXSource hands out the coded bytes in
 * buffered pieces that never go past the pixel data, and TLineDecoder undoes the run-length code
 * line by line. The store step then spreads the planes of each line into the bitmap. For 8-bit
 * palettes, the 256-colour table is read only after the pixels, from where the data ended.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/pcx/pcx_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

// Everything from the stream's position to the window's end counts as pixel data (and palette)
// only past these bytes.
constexpr int64_t kHeaderSize = 128;
// The byte 12 and 256 entries of red, green and blue.
constexpr int64_t kBigPaletteSize = 769;
// A coded pair of bytes gives at most 63 bytes of a line.
constexpr int64_t kMaxRun = 63;

// The two-colour palettes are compared against these exact values, so a near-black entry is not
// black.
constexpr TRGB kBlack{0, 0, 0};
constexpr TRGB kWhite{255, 255, 255};

// The standard 16-colour palette, for 16-colour images whose header palette is all zero.
constexpr std::array<TRGB, 16> kStandardPalette = {
    CreateRGB(0, 0, 0),       CreateRGB(0, 0, 170),     CreateRGB(0, 170, 0),
    CreateRGB(0, 170, 170),   CreateRGB(170, 0, 0),     CreateRGB(170, 0, 170),
    CreateRGB(170, 85, 0),    CreateRGB(170, 170, 170), CreateRGB(85, 85, 85),
    CreateRGB(85, 85, 255),   CreateRGB(85, 255, 85),   CreateRGB(85, 255, 255),
    CreateRGB(255, 85, 85),   CreateRGB(255, 85, 255),  CreateRGB(255, 255, 85),
    CreateRGB(255, 255, 255),
};

// Display modes that older programs wrote into the resolution fields. Taken as dots per inch
// their unequal pairs would stretch the picture when its pixels are made square.
constexpr std::array<std::array<int32_t, 2>, 14> kScreenSizes = {{
    {320, 200},
    {320, 240},
    {640, 200},
    {640, 350},
    {640, 400},
    {640, 480},
    {720, 348},
    {720, 350},
    {800, 600},
    {1024, 768},
    {1152, 864},
    {1280, 960},
    {1280, 1024},
    {1600, 1200},
}};

uint32_t LE16(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Filled by ParseHeader. Width and Height come from the inclusive image window, and both per-plane
// fields are as the file gives them.
struct TPCXHeader {
  int32_t Version = 0;
  int32_t Encoding = 0;
  int32_t BitsPerPixel = 0;  // per plane
  int32_t Planes = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t HRes = 0;
  int32_t VRes = 0;
  int32_t BytesPerLine = 0;  // per plane
  std::array<TRGB, 16> Palette{};

  // Red, green and blue planes of 8 bits (and alpha in a fourth).
  bool TrueColour() const { return BitsPerPixel == 8 && Planes >= 3; }
  // Bits of a palette index, 0 for true colour.
  int32_t IndexBits() const { return TrueColour() ? 0 : BitsPerPixel * Planes; }
  // The palette of 256 entries after the pixel data, rather than the one in the header.
  bool BigPalette() const { return IndexBits() > 4; }
  // All planes of one row together, e.g. 3 planes of 400 bytes give 1200. This is both the decoded
  // line length and the unit CheckDataSize multiplies by the height.
  int64_t LineBytes() const { return int64_t{Planes} * BytesPerLine; }
};

// The checks run in this order, and the first one that fails sets `why`. Fields read before a
// failure are left in `h`.
bool ParseHeader(const uint8_t* b, TPCXHeader& h, std::string& why) {
  if (b[0] != 10) {
    why = "Not a PCX file: the first byte is not 10";
    return false;
  }
  h.Version = b[1];
  h.Encoding = b[2];
  h.BitsPerPixel = b[3];
  h.Planes = b[65];
  if (h.Version > 5) {
    why = "PCX version " + std::to_string(h.Version) + " is not known";
    return false;
  }
  if (h.Encoding > 1) {
    why = "PCX encoding " + std::to_string(h.Encoding) + " is not known";
    return false;
  }
  const int32_t bits = h.BitsPerPixel, planes = h.Planes;
  // Accepts 8 bits in 1, 3 or 4 planes, and smaller depths whose index fits in a byte: 1 x 4 and 4
  // x 2 pass, 4 x 4 does not.
  const bool layout = (bits == 1 || bits == 2 || bits == 4 || bits == 8) && planes >= 1 &&
                      planes <= 4 && (bits == 8 ? planes != 2 : bits * planes <= 8);
  if (!layout) {
    why = "PCX images of " + std::to_string(bits) + " bits in " + std::to_string(planes) +
          (planes == 1 ? " plane" : " planes") + " do not exist";
    return false;
  }
  const uint32_t xMin = LE16(b + 4), yMin = LE16(b + 6), xMax = LE16(b + 8), yMax = LE16(b + 10);
  if (xMax < xMin || yMax < yMin) {
    why = "The PCX header's image window is empty (columns " + std::to_string(xMin) + " to " +
          std::to_string(xMax) + ", rows " + std::to_string(yMin) + " to " + std::to_string(yMax) +
          ")";
    return false;
  }
  // The window is inclusive, so columns 0 to 639 give 640. At most 65536, which fits the int32
  // fields.
  h.Width = static_cast<int32_t>(xMax - xMin + 1);
  h.Height = static_cast<int32_t>(yMax - yMin + 1);
  h.HRes = static_cast<int32_t>(LE16(b + 12));
  h.VRes = static_cast<int32_t>(LE16(b + 14));
  for (size_t i = 0; i < 16; ++i)
    h.Palette[i] = CreateRGB(b[16 + 3 * i], b[17 + 3 * i], b[18 + 3 * i]);
  h.BytesPerLine = static_cast<int32_t>(LE16(b + 66));
  // The bytes one plane of a row needs, rounded up. For example, 5 pixels at 4 bits need (20 + 7)
  // / 8 = 3. More bytes per line is padding and is allowed.
  const int64_t needed = (int64_t{h.Width} * bits + 7) / 8;
  if (h.BytesPerLine < needed) {
    why = "The PCX lines hold " + std::to_string(h.BytesPerLine) + " bytes, fewer than the " +
          std::to_string(needed) + " that " + std::to_string(h.Width) + " pixels need";
    return false;
  }
  return true;
}

// The palette of an image whose index has at most 4 bits, from the header. A 2-colour one
// whose entries are equal (usually both zero) is black and white; a larger one that is all
// zero is the standard palette.
std::vector<TRGB> HeaderPalette(const TPCXHeader& h) {
  // Called only for 1 to 4 index bits, so there are 2, 4, 8 or 16 entries. The all-zero test looks
  // at all 16 header entries, even when fewer are taken.
  const size_t entries = size_t{1} << h.IndexBits();
  if (entries == 2) {
    if (h.Palette[0] == h.Palette[1]) return {kBlack, kWhite};
    return {h.Palette[0], h.Palette[1]};
  }
  const bool zero =
      std::all_of(h.Palette.begin(), h.Palette.end(), [](const TRGB& c) { return c == kBlack; });
  const auto& source = zero ? kStandardPalette : h.Palette;
  return {source.begin(), source.begin() + static_cast<std::ptrdiff_t>(entries)};
}

// A zero resolution falls back to the default.
int32_t DpiOf(int32_t value, int32_t fallback) {
  return value > 0 ? value : fallback;
}

void SetReadParams(const TPCXHeader& h, TIOParams& params) {
  params.SetWidth(h.Width);
  params.SetHeight(h.Height);
  params.OriginalWidth = h.Width;
  params.OriginalHeight = h.Height;
  const TIEGlobalSettings& g = IEGlobalSettings();
  // Only an exact pair from the table counts. A file saying 640 x 480 gets the default DPI on both
  // axes, but 640 x 640 is taken as DPI.
  const bool screen = std::any_of(kScreenSizes.begin(), kScreenSizes.end(),
                                  [&](const auto& s) { return s[0] == h.HRes && s[1] == h.VRes; });
  params.SetDpiX(screen ? g.DefaultDpiX : DpiOf(h.HRes, g.DefaultDpiX));
  params.SetDpiY(screen ? g.DefaultDpiY : DpiOf(h.VRes, g.DefaultDpiY));
  const int32_t bits = h.IndexBits();
  if (h.TrueColour()) {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = h.Planes;
  } else {
    // The writers' nearest depth that holds every colour.
    params.BitsPerSample = bits == 1 ? 1 : bits <= 4 ? 4 : 8;
    params.SamplesPerPixel = 1;
  }
  params.ColorMap.clear();
  // 8-bit images leave ColorMap empty here; ReadIndexed fills it from the palette at the end of
  // the data.
  if (bits >= 1 && bits <= 4) params.ColorMap = HeaderPalette(h);
  params.PCX_Compression = h.Encoding == 1 ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
  // One image per PCX. The DCX reader puts its own page count back afterwards.
  params.SetImageCount(1);
}

// Whether a two-entry palette is black and white, either way round.
bool BlackAndWhite(const std::vector<TRGB>& palette) {
  return palette.size() == 2 && ((palette[0] == kBlack && palette[1] == kWhite) ||
                                 (palette[0] == kWhite && palette[1] == kBlack));
}

// ie1g only for a 1-bit index whose palette is exactly black and white. Any other two colours
// become ie8p, or ie24RGB when the native format is not wanted.
TIEPixelFormat LoadedFormat(const TPCXHeader& h, const std::vector<TRGB>& colorMap, bool native) {
  if (h.TrueColour()) return ie24RGB;
  if (h.IndexBits() == 1 && BlackAndWhite(colorMap)) return ie1g;
  return native ? ie8p : ie24RGB;
}

// The coded bytes of an image, read in pieces, up to a limit.
class TPCXSource {
 public:
  // Begins at the stream's position when the source is made. Nothing at or beyond `end` is read.
  TPCXSource(TIEStream& stream, int64_t end) : fStream(stream), fEnd(end) {
    fNext = stream.Position();
  }

  // False once `end` is reached or the stream gives no more bytes.
  bool Byte(uint8_t& b) {
    if (fAt == fFill && !Refill()) return false;
    b = fBuffer[fAt++];
    return true;
  }

  // Copies across as many refills as needed. On false, the bytes copied so far stay in `out`.
  bool Bytes(uint8_t* out, int64_t count) {
    while (count > 0) {
      if (fAt == fFill && !Refill()) return false;
      const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(fFill - fAt));
      std::memcpy(out, fBuffer.data() + fAt, static_cast<size_t>(n));
      fAt += static_cast<size_t>(n);
      out += n;
      count -= n;
    }
    return true;
  }

  // The position of the next byte not yet handed out.
  int64_t Position() const { return fNext - static_cast<int64_t>(fFill - fAt); }

 private:
  // Seeks to fNext before each read, so the read does not depend on where the stream was left. A
  // short read is kept and the rest is asked for later.
  bool Refill() {
    const int64_t left = fEnd - fNext;
    if (left <= 0) return false;
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(fBuffer.size()));
    if (!fStream.Seek(fNext)) return false;
    const int64_t got = fStream.Read(fBuffer.data(), n);
    if (got <= 0) return false;
    fNext += got;
    fAt = 0;
    fFill = static_cast<size_t>(got);
    return true;
  }

  TIEStream& fStream;
  int64_t fEnd;
  int64_t fNext = 0;
  std::array<uint8_t, 65536> fBuffer{};
  size_t fAt = 0;
  size_t fFill = 0;
};

// Decodes the lines one after the other; a run may go on into the next line.
class TLineDecoder {
 public:
  // Run state lives in the decoder, not in a line, so one decoder must serve every row of an image
  // in order.
  TLineDecoder(TPCXSource& source, bool runLength) : fSource(source), fRunLength(runLength) {}

  bool Line(uint8_t* out, int64_t count) {
    // Uncoded data is copied byte for byte, and padding bytes are part of `count`.
    if (!fRunLength) return fSource.Bytes(out, count);
    int64_t i = 0;
    while (i < count) {
      if (fRunLeft > 0) {
        const int64_t n = std::min<int64_t>(fRunLeft, count - i);
        std::memset(out + i, fRunValue, static_cast<size_t>(n));
        i += n;
        fRunLeft -= static_cast<int32_t>(n);
        continue;
      }
      uint8_t b = 0;
      if (!fSource.Byte(b)) return false;
      // The two high bits mark a count of up to 63 copies of the next byte. For example, C5 20
      // gives five 20s. A count of 0 uses up its value byte and writes nothing.
      if (b >= 0xC0) {
        fRunLeft = b & 0x3F;
        if (!fSource.Byte(fRunValue)) return false;
      } else {
        out[i++] = b;
      }
    }
    return true;
  }

 private:
  TPCXSource& fSource;
  bool fRunLength;
  int32_t fRunLeft = 0;
  uint8_t fRunValue = 0;
};

class TPCXReader {
 public:
  TPCXReader(TIEStream& stream, int64_t end, TIEBitmap& bitmap, TIOParams& params,
             TProgressRec& progress)
      : fStream(stream), fEnd(end), fBitmap(bitmap), fParams(params), fProgress(progress) {}

  // The header is parsed and the parameters are set even for headerOnly. The frame-size and
  // data-size checks guard only the allocation and decoding.
  bool Read(bool headerOnly) {
    fStart = fStream.Position();
    uint8_t raw[kHeaderSize];
    // The window must hold the full header; a shorter window fails before anything is read.
    if (fEnd - fStart < kHeaderSize || !fStream.ReadExact(raw, kHeaderSize))
      return Fail("The file is too short to hold a PCX header");
    std::string why;
    if (!ParseHeader(raw, fH, why)) return Fail(why);
    SetReadParams(fH, fParams);
    // For 8-bit indexes ColorMap is still empty, but those can never be ie1g, so the choice does
    // not need the 256-colour palette.
    fFormat = LoadedFormat(fH, fParams.ColorMap, fParams.NativePixelFormat);
    fParams.HeaderPixelFormat = fFormat;
    if (headerOnly) return true;
    if (!IEFrameSizeAllowed(fH.Width, fH.Height))
      return Fail(IEFrameTooLargeMessage(fH.Width, fH.Height));
    if (!CheckDataSize()) return false;
    return fH.TrueColour() ? ReadTrueColour() : ReadIndexed();
  }

 private:
  bool Fail(const std::string& why) {
    fProgress.Fail(why);
    return false;
  }

  // The pixel data must be able to give every line: uncoded, byte for byte; coded, at the
  // longest runs. A header that claims more is refused before anything is allocated.
  bool CheckDataSize() {
    fDataEnd = fEnd;
    if (fH.BigPalette()) {
      if (fEnd - fStart - kHeaderSize < kBigPaletteSize)
        return Fail("The file is too short to hold the 256-colour palette of its " +
                    SizeText(fH.Width, fH.Height) + " PCX image");
      // The decoder is stopped before the palette, so a short raster cannot take palette bytes as
      // pixels.
      fDataEnd = fEnd - kBigPaletteSize;
    }
    const int64_t held = std::max<int64_t>(fDataEnd - fStart - kHeaderSize, 0);
    const int64_t needed = fH.LineBytes() * fH.Height;
    const int64_t most = fH.Encoding == 1 ? (held + 1) / 2 * kMaxRun : held;
    if (most < needed)
      return Fail("The file is cut short: the " + SizeText(fH.Width, fH.Height) +
                  " PCX image needs " + std::to_string(needed) + " bytes of pixel data" +
                  (fH.Encoding == 1 ? " (coded in at least " +
                                          std::to_string((needed + kMaxRun - 1) / kMaxRun * 2) + ")"
                                    : "") +
                  ", the file holds " + std::to_string(held));
    return true;
  }

  // Any earlier alpha channel is removed first. Only ReadTrueColour attaches a new one, and only
  // when the fourth plane has a value below 255.
  bool Allocate(TIEPixelFormat format) {
    fBitmap.RemoveAlphaChannel();
    if (!fBitmap.Allocate(fH.Width, fH.Height, format))
      return Fail("Not enough memory for a " + SizeText(fH.Width, fH.Height) + " image");
    return true;
  }

  // Runs `store(y, line)` for each decoded line.
  template <typename Store>
  bool DecodeRows(TPCXSource& source, Store store) {
    TLineDecoder decoder(source, fH.Encoding == 1);
    std::vector<uint8_t> line(static_cast<size_t>(fH.LineBytes()));
    for (int32_t y = 0; y < fH.Height; ++y) {
      if (fProgress.Aborting) return false;
      fProgress.Report(static_cast<int32_t>(int64_t{y} * 100 / fH.Height));
      if (!decoder.Line(line.data(), fH.LineBytes()))
        return Fail("The PCX data ends at row " + std::to_string(y + 1) + " of " +
                    std::to_string(fH.Height));
      if (!store(y, line.data())) return Fail("A row of the image cannot be written");
    }
    return true;
  }

  // Plane p of a row starts at p * BytesPerLine: red, green, blue, then alpha for 4 planes. An
  // alpha plane that is 255 everywhere is dropped.
  bool ReadTrueColour() {
    if (!Allocate(ie24RGB)) return false;
    std::unique_ptr<TIEBitmap> alpha;
    if (fH.Planes == 4) {
      alpha = std::make_unique<TIEBitmap>();
      if (!alpha->Allocate(fH.Width, fH.Height, ie8g))
        return Fail("Not enough memory for the alpha plane of a " + SizeText(fH.Width, fH.Height) +
                    " image");
    }
    bool opaque = true;
    const size_t plane = static_cast<size_t>(fH.BytesPerLine);
    TPCXSource source(fStream, fDataEnd);
    const bool ok = DecodeRows(source, [&](int32_t y, const uint8_t* line) {
      auto* rgb = reinterpret_cast<TRGB*>(fBitmap.ScanLine(y));
      if (rgb == nullptr) return false;
      for (int32_t x = 0; x < fH.Width; ++x)
        rgb[x] = CreateRGB(line[x], line[plane + size_t(x)], line[2 * plane + size_t(x)]);
      if (!alpha) return true;
      uint8_t* a = alpha->ScanLine(y);
      if (a == nullptr) return false;
      std::memcpy(a, line + 3 * plane, static_cast<size_t>(fH.Width));
      opaque = opaque && std::all_of(a, a + fH.Width, [](uint8_t v) { return v == 255; });
      return true;
    });
    if (!ok) return false;
    if (alpha && !opaque) fBitmap.ReplaceAlphaChannel(std::move(alpha));
    return true;
  }

  // Bilevel rows are copied packed from the first plane. Other depths are decoded into ie8p first,
  // then given the palette and, when asked for, converted to ie24RGB.
  bool ReadIndexed() {
    const int32_t bits = fH.BitsPerPixel;
    const bool bilevel = fFormat == ie1g;
    if (!Allocate(bilevel ? ie1g : ie8p)) return false;
    // When entry 0 is white, the bits are flipped, so both orders of black and white give the same
    // pixels.
    const bool invert = bilevel && fParams.ColorMap[0] == kWhite;
    const size_t plane = static_cast<size_t>(fH.BytesPerLine);
    const size_t packed = (static_cast<size_t>(fH.Width) + 7) / 8;
    const uint32_t mask = (1u << bits) - 1;
    TPCXSource source(fStream, fDataEnd);
    const bool ok = DecodeRows(source, [&](int32_t y, const uint8_t* line) {
      uint8_t* row = fBitmap.ScanLine(y);
      if (row == nullptr) return false;
      if (bilevel) {
        for (size_t i = 0; i < packed; ++i) row[i] = invert ? uint8_t(~line[i]) : line[i];
        return true;
      }
      if (bits == 8) {
        std::memcpy(row, line, static_cast<size_t>(fH.Width));
        return true;
      }
      // Plane p gives bits p * bits and up of the index.
      for (int32_t x = 0; x < fH.Width; ++x) {
        const size_t bit = size_t(x) * size_t(bits);
        // Pixels are packed from the high bit down. With 2 bits, x = 3 lies at bits 6 and 7 of
        // byte 0 (shift 0), and x = 4 lies at the top of byte 1 (shift 6).
        const int shift = 8 - bits - static_cast<int>(bit % 8);
        uint32_t index = 0;
        for (int32_t p = 0; p < fH.Planes; ++p)
          index |= (line[size_t(p) * plane + bit / 8] >> shift & mask) << (p * bits);
        row[x] = static_cast<uint8_t>(index);
      }
      return true;
    });
    if (!ok) return false;
    if (bilevel) return true;
    // The raster ends at the source's position, not at fDataEnd, since coded data may stop before
    // the reserved palette.
    if (fH.BigPalette() && !ReadBigPalette(source.Position())) return false;
    // All 256 entries are set; indexes beyond the palette read as black.
    for (int32_t i = 0; i < 256; ++i)
      fBitmap.SetPalette(
          i, size_t(i) < fParams.ColorMap.size() ? fParams.ColorMap[size_t(i)] : kBlack);
    if (fFormat == ie24RGB) {
      fBitmap.ConvertToPixelFormat(ie24RGB);
      // A conversion that did not change the format is taken as failure.
      if (fBitmap.PixelFormat() != ie24RGB)
        return Fail("Not enough memory for a " + SizeText(fH.Width, fH.Height) + " image");
    }
    return true;
  }

  // The palette follows the pixel data; some writers put it at the very end of the file
  // instead, after bytes of their own.
  bool ReadBigPalette(int64_t rasterEnd) {
    uint8_t data[kBigPaletteSize];
    for (const int64_t at : {rasterEnd, fEnd - kBigPaletteSize}) {
      if (at < fStart + kHeaderSize || at + kBigPaletteSize > fEnd) continue;
      if (!fStream.Seek(at) || !fStream.ReadExact(data, kBigPaletteSize) || data[0] != 12) continue;
      fParams.ColorMap.resize(256);
      for (size_t i = 0; i < 256; ++i)
        fParams.ColorMap[i] = CreateRGB(data[1 + 3 * i], data[2 + 3 * i], data[3 + 3 * i]);
      return true;
    }
    return Fail(
        "The 256-colour palette of the PCX image is missing: no byte 12 after the "
        "pixel data nor 769 bytes before the end");
  }

  TIEStream& fStream;
  int64_t fEnd;
  TIEBitmap& fBitmap;
  TIOParams& fParams;
  TProgressRec& fProgress;
  TPCXHeader fH;
  TIEPixelFormat fFormat = ie24RGB;
  // Where the header began; all offsets and size checks are measured from it.
  int64_t fStart = 0;
  // End of the pixel data: the window's end, less the big palette when the image has one.
  int64_t fDataEnd = 0;
};

}  // namespace

// Stops by abort make DecodeRows return false without calling Fail; setting Aborting here covers
// those too.
void IEReadPCXWindow(TIEStream& stream, int64_t end, TIEBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress, bool headerOnly) {
  // A stop asked for through the progress record has no reason of its own.
  if (!TPCXReader(stream, end, bitmap, params, progress).Read(headerOnly)) progress.Aborting = true;
}

// Reads from the stream's current position to its end, not from its start.
void ReadPCXStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
  params.ResetInfo();
  IEReadPCXWindow(stream, stream.Size(), bitmap, params, progress, false);
}

// The temporary bitmap only fills the call; headerOnly never touches it.
bool ReadPCXHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  params.ResetInfo();
  TIEBitmap unused;
  IEReadPCXWindow(stream, stream.Size(), unused, params, progress, true);
  return !progress.Aborting;
}

}  // namespace quillmere
