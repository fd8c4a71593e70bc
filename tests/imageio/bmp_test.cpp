/*
 * Checks the BMP reader and writer against hand-built bytes, corpus files and independent
 * decoders: ImageMagick's identify and convert, and netpbm's bmptopnm, run as child processes. The
 * oracle helpers turn tool output and the library's bitmaps into one 8-bit RGBA form, so SameRGBA
 * can compare them pixel by pixel under per-channel masks. ReadBytes and Write wrap the stream
 * reader and writer with a progress record; its abort flag, error text and warnings are what most
 * checks inspect. Where a tool is absent, the oracle step is passed over, or the whole
 * parameterised case is skipped.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imageio/bmp/bmp_dib.h"
#include "imageio/bmp/bmp_io.h"
#include "imageio/coders.h"
#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imageio/rgba_oracles.h"
#include "imageio/temp_dir.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "support/image_helpers.h"

namespace quillmere {

namespace oracle {

// Runs the command through the shell with stderr discarded and gathers all of stdout. It gives
// nullopt when the pipe cannot be opened or the command exits non-zero. An empty output from a
// command that succeeds still counts as a value.
std::optional<std::vector<uint8_t>> RunTool(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::vector<uint8_t> out;
  uint8_t buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
  // pclose gives the command's exit status. Any non-zero status, such as a tool that is not
  // installed, throws away the output gathered so far.
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Single quotes make a path with spaces reach the tool as one argument.
std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

// `command -v` exits non-zero for a name it cannot find, and RunTool turns that into nullopt.
bool HaveTool(const std::string& name) {
  return RunTool("command -v " + name).has_value();
}

// ImageMagick used as a reader only; `frame` picks one image of a multi-image file.
std::optional<TRGBAImage> MagickRGBA(const std::string& path, int32_t frame) {
  // With frame 2 and path /a/b.gif the source becomes '/a/b.gif[2]', ImageMagick's frame selector.
  // A negative frame leaves the path bare.
  const std::string source = Quoted(path + (frame >= 0 ? "[" + std::to_string(frame) + "]" : ""));
  // The format has no newline, so the output is exactly the two numbers separated by a space.
  const auto size = RunTool("identify -format '%w %h' " + source);
  // `-depth 8 rgba:-` writes raw bytes to stdout, four per pixel, in R, G, B, A order.
  const auto pixels = RunTool("convert " + source + " -depth 8 rgba:-");
  if (!size || !pixels) return std::nullopt;
  TRGBAImage image;
  // Both numbers must parse; otherwise there is no image.
  if (std::sscanf(std::string(size->begin(), size->end()).c_str(), "%d %d", &image.Width,
                  &image.Height) != 2)
    return std::nullopt;
  image.Pixels = *pixels;
  // The raw output must hold exactly width × height × 4 bytes. For 3 × 2 that is 24, so output
  // that is cut short or holds more than one frame is refused.
  if (image.Pixels.size() != size_t(image.Width) * image.Height * 4) return std::nullopt;
  return image;
}

// The first image of a netpbm stream (P4, P5, P6 or P7 with 1 to 4 channels) as RGBA.
std::optional<TRGBAImage> ParseNetpbm(const std::vector<uint8_t>& data) {
  // `pos` is shared by the token lambda and the raster loop, which starts where the header words
  // end.
  size_t pos = 0;
  // Returns the next whitespace-separated word and skips '#' comments up to their newline. Once
  // the data runs out it gives an empty string.
  const auto token = [&]() {
    std::string t;
    while (pos < data.size()) {
      const char c = static_cast<char>(data[pos]);
      // The comment scan stops on the newline, which the next pass treats as whitespace.
      if (c == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        // Whitespace after a word ends the word without being consumed. That leaves `pos` on the
        // byte the `++pos` below steps over.
        if (!t.empty()) break;
        ++pos;
      } else {
        t += c;
        ++pos;
      }
    }
    return t;
  };
  const std::string magic = token();
  TRGBAImage image;
  int32_t channels = 0, maxval = 255;
  // P7 lists key-value pairs up to ENDHDR. Only four keys are read. Any other key's value is read
  // as a key on the next pass and matches nothing.
  if (magic == "P7") {
    // An empty token means the header ran out before ENDHDR. The loop stops and the raster size
    // check decides.
    for (std::string key = token(); key != "ENDHDR" && !key.empty(); key = token()) {
      if (key == "WIDTH") image.Width = std::stoi(token());
      if (key == "HEIGHT") image.Height = std::stoi(token());
      if (key == "DEPTH") channels = std::stoi(token());
      if (key == "MAXVAL") maxval = std::stoi(token());
    }
  } else if (magic == "P4" || magic == "P5" || magic == "P6") {
    // std::stoi throws on a word that is not a number, so a malformed header ends in an exception
    // rather than nullopt.
    image.Width = std::stoi(token());
    image.Height = std::stoi(token());
    // P4 carries no maximum value; its samples are single bits.
    if (magic != "P4") maxval = std::stoi(token());
    channels = magic == "P6" ? 3 : 1;
  } else {
    return std::nullopt;
  }
  // P4, P5 and P6 need exactly one whitespace byte between the last header word and the raster. A
  // P7 header also ends with a whitespace byte after ENDHDR.
  ++pos;  // the one whitespace byte before the raster
  // Only samples of at most 8 bits are handled; a maximum of 65535 gives nullopt.
  if (maxval < 1 || maxval > 255) return std::nullopt;
  // Scales each sample to 0..255. With maxval 15 a sample of 15 gives 255, and 7 gives 7 × 255 /
  // 15 = 119.
  const auto scaled = [maxval](uint8_t v) { return static_cast<uint8_t>(v * 255 / maxval); };
  const size_t n = size_t(image.Width) * image.Height;
  image.Pixels.resize(n * 4);
  // P4 packs 8 pixels into each byte and pads every row to a whole byte, so a width of 21 takes 3
  // bytes a row.
  const size_t pbmRow = (size_t(image.Width) + 7) / 8;
  const size_t needed = magic == "P4" ? pbmRow * image.Height : n * channels;
  // Data shorter than the header plus the raster gives nullopt, so the loop below never reads past
  // the end.
  if (data.size() < pos + needed) return std::nullopt;
  for (size_t i = 0; i < n; ++i) {
    uint8_t* out = image.Pixels.data() + 4 * i;
    if (magic == "P4") {
      const size_t x = i % image.Width, y = i / image.Width;
      // Bit 7 of each byte is the leftmost pixel, and a set bit is black. For x = 9 the pixel is
      // byte 1, shifted right by 6.
      const bool black = (data[pos + y * pbmRow + x / 8] >> (7 - x % 8) & 1) != 0;
      out[0] = out[1] = out[2] = black ? 0 : 255;
      out[3] = 255;
      continue;
    }
    const uint8_t* in = data.data() + pos + i * channels;
    // One or two channels are gray, the second one being alpha. Three or four are RGB, the fourth
    // being alpha.
    const bool colour = channels >= 3;
    out[0] = scaled(in[0]);
    out[1] = scaled(colour ? in[1] : in[0]);
    out[2] = scaled(colour ? in[2] : in[0]);
    // Alpha comes from the second sample for gray-alpha and from the fourth for RGBA. Otherwise it
    // is fully opaque.
    out[3] = channels == 2 ? scaled(in[1]) : channels == 4 ? scaled(in[3]) : 255;
  }
  return image;
}

std::optional<TRGBAImage> NetpbmRGBA(const std::string& command) {
  const auto out = RunTool(command);
  if (!out) return std::nullopt;
  return ParseNetpbm(*out);
}

// The bitmap as the oracles give it: 8-bit RGBA, alpha 255 without an alpha plane.
TRGBAImage ToRGBA(const TIEBitmap& bitmap) {
  // Converts a copy, so the caller's bitmap keeps its pixel format and planes.
  TIEBitmap rgb;
  rgb.Assign(&bitmap);
  // After conversion, palette, gray and 1-bit sources share one 24-bit layout. The alpha plane, if
  // any, is read from this copy.
  rgb.ConvertToPixelFormat(ie24RGB);
  TRGBAImage image{rgb.Width(), rgb.Height(), {}};
  const TIEBitmap* alpha = rgb.GetAlphaChannelOpt();
  for (int32_t y = 0; y < rgb.Height(); ++y) {
    // Channels are read by field name, so the output is R, G, B whatever order TRGB keeps in
    // memory.
    const auto* row = reinterpret_cast<const TRGB*>(rgb.ScanLine(y));
    // A row of 255 stands for full opacity. When an alpha plane exists, its row of one byte per
    // pixel is copied over it.
    std::vector<uint8_t> a(static_cast<size_t>(rgb.Width()), 255);
    if (alpha != nullptr) std::memcpy(a.data(), alpha->ScanLine(y), a.size());
    for (int32_t x = 0; x < rgb.Width(); ++x)
      image.Pixels.insert(image.Pixels.end(), {row[x].r, row[x].g, row[x].b, a[size_t(x)]});
  }
  return image;
}

// Equal sizes and pixels, after both sides are masked with R, G, B, A `masks`.
::testing::AssertionResult SameRGBA(const TRGBAImage& expected, const TRGBAImage& actual,
                                    const std::array<uint8_t, 4>& masks = {255, 255, 255, 255}) {
  // Different sizes fail at once, with both sizes in the message, before any pixel is compared.
  if (expected.Width != actual.Width || expected.Height != actual.Height)
    return ::testing::AssertionFailure()
           << "size " << actual.Width << " x " << actual.Height << ", expected " << expected.Width
           << " x " << expected.Height;
  for (size_t i = 0; i < expected.Pixels.size(); ++i) {
    // The mask is chosen by i % 4. With 0xF8 only the top five bits count, so 0xFF and 0xF8 agree.
    if ((expected.Pixels[i] & masks[i % 4]) != (actual.Pixels[i] & masks[i % 4])) {
      // Byte 30 of a width-5 image is pixel 7, reported as (2, 1), channel 2.
      const size_t pixel = i / 4;
      return ::testing::AssertionFailure()
             << "pixel (" << pixel % expected.Width << ", " << pixel / expected.Width
             << ") channel " << i % 4 << ": " << int(actual.Pixels[i]) << ", expected "
             << int(expected.Pixels[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace oracle

namespace {

// Root of the file corpus. Files are read from its bmp/ and broken/ folders, and from the sibling
// fixtures/hostile/ folder.
const std::string kCorpus = QUILLMERE_CORPUS_DIR;

// Everything one read leaves behind: the bitmap, the parameters the reader filled, the abort flag,
// and the error and warnings the progress record gathered.
struct TLoaded {
  std::unique_ptr<TIEBitmap> Bitmap = std::make_unique<TIEBitmap>();
  TIOParams Params;
  bool Aborting = false;
  std::string Error;
  std::vector<std::string> Warnings;
};

TLoaded ReadBytes(const std::vector<uint8_t>& bytes, bool nativePixelFormat = false) {
  // NativePixelFormat is set before the read. The checks further on show it keeps palette images
  // as ie8p with their indexes.
  TLoaded r;
  r.Params.NativePixelFormat = nativePixelFormat;
  TIEMemoryStream stream(bytes);
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, r.Aborting);
  ReadBMPStream(stream, *r.Bitmap, r.Params, progress);
  // Error text and warnings are copied out of the progress record before it goes out of scope.
  r.Error = progress.Error;
  r.Warnings = progress.Warnings;
  return r;
}

TLoaded ReadFile(const std::string& path) {
  // The whole file is read into memory first, so files and hand-built bytes go through the same
  // path.
  return ReadBytes(test::ReadAll(path));
}

// `handleTransparency` is passed straight to the writer. The checks below show that true keeps
// alpha in 32 bits and false blends it onto white.
std::vector<uint8_t> Write(TIEBitmap& bitmap, TIOParams& params, bool handleTransparency = false) {
  TIEMemoryStream stream;
  bool aborting = false;
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, aborting);
  BMPWriteStream(stream, bitmap, params, progress, handleTransparency);
  // A failed write also fails the calling test, yet the bytes written so far are still returned.
  EXPECT_FALSE(aborting);
  return stream.Data();
}

// Little-endian fields at a byte offset; the caller keeps `at` at least 4 bytes short of the end,
// or 2 bytes for LE16.
uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
  return IEGetLE32(b.data() + at);
}
uint16_t LE16(const std::vector<uint8_t>& b, size_t at) {
  return IEGetLE16(b.data() + at);
}

// A bitmap of the given rows of gray levels (or palette indexes for ie8p).
std::unique_ptr<TIEBitmap> ByteImage(const std::vector<std::vector<uint8_t>>& rows,
                                     TIEPixelFormat format = ie8g) {
  // Width comes from the first row, so `rows` must not be empty and every row must be that long.
  // Each row is copied as-is into a scanline of one byte per pixel.
  auto bitmap = std::make_unique<TIEBitmap>(static_cast<int32_t>(rows[0].size()),
                                            static_cast<int32_t>(rows.size()), format);
  for (size_t y = 0; y < rows.size(); ++y)
    std::memcpy(bitmap->ScanLine(static_cast<int32_t>(y)), rows[y].data(), rows[y].size());
  return bitmap;
}

void SetRGB(TIEBitmap& bitmap, int32_t x, int32_t y, TRGB colour) {
  // Only valid on a 24-bit RGB bitmap with x and y in range. GetRGB below has the same rule.
  reinterpret_cast<TRGB*>(bitmap.ScanLine(y))[x] = colour;
}

TRGB GetRGB(TIEBitmap& bitmap, int32_t x, int32_t y) {
  return reinterpret_cast<const TRGB*>(bitmap.ScanLine(y))[x];
}

// ---- run-length coding of one row ----

struct TRLECase {
  const char* name;
  // Either 4 or 8, the BMP depth the row is coded for.
  int32_t bits;
  std::vector<uint8_t> indexes;
  // The expected bytes for the one row, ending with the 0, 0 end-of-line code.
  std::vector<uint8_t> codes;
};

std::vector<uint8_t> Repeat(uint8_t value, size_t count) {
  return std::vector<uint8_t>(count, value);
}

// No two neighbours equal: one long literal.
std::vector<uint8_t> Ramp(size_t count) {
  // Neighbours differ by 7 mod 256. Since 7 and 256 share no factor, all 256 values are distinct
  // and no run forms.
  std::vector<uint8_t> r(count);
  for (size_t i = 0; i < count; ++i) r[i] = static_cast<uint8_t>(i * 7);
  return r;
}

TEST(BmpRleTest, RowCodesFollowTheRunAndLiteralRules) {
  const std::vector<uint8_t> ramp = Ramp(256);
  // A literal holds at most 255 entries. The 256-entry ramp therefore becomes 0, 255 with 255
  // entries and a pad byte, then the last entry as a run of one, then 0, 0.
  std::vector<uint8_t> literal256 = {0, 255};
  literal256.insert(literal256.end(), ramp.begin(), ramp.begin() + 255);
  literal256.insert(literal256.end(), {0, 1, ramp[255], 0, 0});  // odd 255 gets a pad byte

  // A count of 1..255 followed by a value is a run. A 0 followed by n ≥ 3 is a literal of n
  // entries, padded to an even byte count. Literals of one or two entries come out as runs,
  // because 0, 1 and 0, 2 are escape codes. At 4 bits a run's byte holds the two nibbles it
  // alternates, and five entries pack into 3 bytes padded to 4.
  const TRLECase cases[] = {
      {"run then single", 8, {5, 5, 5, 7}, {3, 5, 1, 7, 0, 0}},
      {"literal of three, padded", 8, {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
      {"literal of two as two singles", 8, {1, 2}, {1, 1, 1, 2, 0, 0}},
      {"literal of four, no pad", 8, {1, 2, 3, 4}, {0, 4, 1, 2, 3, 4, 0, 0}},
      {"literal before a run", 8, {9, 8, 7, 7}, {1, 9, 1, 8, 2, 7, 0, 0}},
      {"run of 300 splits at 255", 8, Repeat(4, 300), {255, 4, 45, 4, 0, 0}},
      {"run of 256 leaves a single", 8, Repeat(4, 256), {255, 4, 1, 4, 0, 0}},
      {"literal of 256 in pieces", 8, ramp, literal256},
      {"4-bit run", 4, {3, 3, 3}, {3, 0x33, 0, 0}},
      {"4-bit single", 4, {6}, {1, 0x60, 0, 0}},
      {"4-bit pair", 4, {1, 2}, {2, 0x12, 0, 0}},
      {"4-bit literal of three", 4, {1, 2, 3}, {0, 3, 0x12, 0x30, 0, 0}},
      {"4-bit literal of five, padded", 4, {1, 2, 3, 4, 5}, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
      {"4-bit literal then run", 4, {1, 2, 3, 9, 9}, {0, 3, 0x12, 0x30, 2, 0x99, 0, 0}},
  };
  for (const TRLECase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out;
    // The encoder appends to `out`, which starts empty for each case.
    IEEncodeRLERow(c.indexes.data(), static_cast<int32_t>(c.indexes.size()), c.bits, out);
    EXPECT_EQ(out, c.codes);
  }
}

// ---- writer ----

TEST(BmpWriterTest, HeadersOfEveryVersion) {
  struct Case {
    int32_t version;
    uint32_t infoSize;
    size_t paletteEntry;
  };
  // Each case gives the header size and the palette entry size expected. OS/2 v1 has a 12-byte
  // header with 3-byte entries, and OS/2 v2 a 64-byte header. -1 and 99 are not versions, and the
  // expected sizes show they are written with the 40-byte header.
  const Case cases[] = {{ioBMP_BM, 40, 4},      {ioBMP_BM3, 40, 4}, {ioBMP_BMOS2V1, 12, 3},
                        {ioBMP_BMOS2V2, 64, 4}, {ioBMP_V3, 40, 4},  {ioBMP_V4, 40, 4},
                        {ioBMP_V5, 40, 4},      {-1, 40, 4},        {99, 40, 4}};
  // A 3 × 2 gray image: 3-byte rows padded to 4.
  auto image = ByteImage({{0, 10, 20}, {30, 40, 50}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TIOParams params;
    params.BMP_Version = static_cast<TIOBMPVersion>(c.version);
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    const std::vector<uint8_t> b = Write(*image, params);
    // With a 40-byte header this is 14 + 40 + 256 × 4 = 1078; with the 12-byte header, 14 + 12 +
    // 768 = 794.
    const size_t dataStart = 14 + c.infoSize + 256 * c.paletteEntry;
    ASSERT_EQ(b.size(), dataStart + 2 * 4);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    // The file-size field equals the whole output, the reserved field is zero, and the data offset
    // points past the palette.
    EXPECT_EQ(LE32(b, 2), b.size());
    EXPECT_EQ(LE32(b, 6), 0u);
    EXPECT_EQ(LE32(b, 10), dataStart);
    EXPECT_EQ(LE32(b, 14), c.infoSize);
    // The 12-byte header holds width, height, planes and bit count as 16-bit fields. The larger
    // headers hold 32-bit width and height, then 16-bit planes and bit count.
    if (c.infoSize == 12) {
      EXPECT_EQ(LE16(b, 18), 3);
      EXPECT_EQ(LE16(b, 20), 2);
      EXPECT_EQ(LE16(b, 22), 1);
      EXPECT_EQ(LE16(b, 24), 8);
    } else {
      EXPECT_EQ(LE32(b, 18), 3u);
      EXPECT_EQ(LE32(b, 22), 2u);
      EXPECT_EQ(LE16(b, 26), 1);
      EXPECT_EQ(LE16(b, 28), 8);
      EXPECT_EQ(LE32(b, 30), 0u);
      EXPECT_EQ(LE32(b, 34), 8u);      // two rows of 4 bytes
      EXPECT_EQ(LE32(b, 38), 11811u);  // 300 dpi
      EXPECT_EQ(LE32(b, 46), 256u);    // colours used
      EXPECT_EQ(LE32(b, 50), 256u);    // colours important
    }
    // Gray ramp palette, rows bottom-up and padded.
    EXPECT_EQ(b[14 + c.infoSize + 7 * c.paletteEntry], 7);
    const std::vector<uint8_t> rows(b.end() - 8, b.end());
    // The bottom row (30, 40, 50) comes first, then the top row, each followed by one pad byte.
    EXPECT_EQ(rows, (std::vector<uint8_t>{30, 40, 50, 0, 0, 10, 20, 0}));
  }
}

TEST(BmpWriterTest, ResolutionAndColourCountsByDepth) {
  struct Case {
    int32_t bitsPerSample, samplesPerPixel;
    uint16_t bits;
    uint32_t used, important;
  };
  // 16 bits per sample with 3 samples is still written as 24 bits. True colour writes 0 colours
  // used and 2^24 important.
  const Case cases[] = {{1, 1, 1, 2, 2},
                        {4, 1, 4, 16, 16},
                        {8, 1, 8, 256, 256},
                        {8, 3, 24, 0, 16777216},
                        {16, 3, 24, 0, 16777216}};
  // Gray, and at most 15 levels: every depth asked for holds it.
  auto image = test::MakeTestImage(5, 3, ie8g);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    TIOParams params;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = c.samplesPerPixel;
    // The header field for this is 72 / 0.0254 pixels per metre.
    params.DpiX = 72;  // 2834.6 pixels per metre
    params.DpiY = 0;   // the global default
    const std::vector<uint8_t> b = Write(*image, params);
    EXPECT_EQ(LE16(b, 28), c.bits);
    // 2834.6 rounds to 2835.
    EXPECT_EQ(LE32(b, 38), 2835u);
    // A zero DpiY writes 11811 pixels per metre, the same value the header test reads as 300 dpi.
    EXPECT_EQ(LE32(b, 42), 11811u);
    EXPECT_EQ(LE32(b, 46), c.used);
    EXPECT_EQ(LE32(b, 50), c.important);
    // For every depth the image-size field equals the bytes after the pixel-data offset.
    EXPECT_EQ(LE32(b, 34), b.size() - LE32(b, 10));
  }
}

TEST(BmpWriterTest, RunLengthCodingAppliesOnlyTo4And8BitWindowsHeaders) {
  auto image = ByteImage({{5, 5, 5, 7}});
  TIOParams params;
  params.BMP_Compression = ioBMP_RLE;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  std::vector<uint8_t> b = Write(*image, params);
  // Compression 1 marks 8-bit run-length data. After the row's codes and its 0, 0 comes 0, 1, the
  // end of the bitmap, and the image-size field counts these 8 bytes.
  EXPECT_EQ(LE32(b, 30), 1u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + LE32(b, 10), b.end()),
            (std::vector<uint8_t>{3, 5, 1, 7, 0, 0, 0, 1}));
  EXPECT_EQ(LE32(b, 34), 8u);

  // At 4 bits the same request is written as compression 2.
  params.BitsPerSample = 4;
  b = Write(*image, params);
  EXPECT_EQ(LE32(b, 30), 2u);
  EXPECT_EQ(LE16(b, 28), 4);

  params.BitsPerSample = 8;
  // 24 bits has no run-length form, so compression falls back to 0.
  params.SamplesPerPixel = 3;
  b = Write(*image, params);
  EXPECT_EQ(LE16(b, 28), 24);
  EXPECT_EQ(LE32(b, 30), 0u);

  params.SamplesPerPixel = 1;
  // The 12-byte header has no compression field.
  params.BMP_Version = ioBMP_BMOS2V1;
  b = Write(*image, params);
  EXPECT_EQ(b.size(), 14u + 12 + 256 * 3 + 4);  // plain row, no end-of-bitmap code
  EXPECT_EQ(std::vector<uint8_t>(b.end() - 4, b.end()), (std::vector<uint8_t>{5, 5, 5, 7}));
}

TEST(BmpWriterTest, PaletteSourcesKeepTheirIndexes) {
  // 4 bits from a palette image that uses entries up to 15: the bytes as they are.
  auto image = ByteImage({{0, 15, 3}, {7, 7, 1}}, ie8p);
  // Entry i is (i, 3i, 9), so entry 15 is (15, 45, 9).
  for (int32_t i = 0; i < 256; ++i) image->SetPalette(i, TRGB{uint8_t(i), uint8_t(i * 3), 9});
  TIOParams params;
  params.BitsPerSample = 4;
  const std::vector<uint8_t> b = Write(*image, params);
  // The writer fills ColorMap in the caller's parameters with the table it wrote: 16 entries at 4
  // bits.
  ASSERT_EQ(params.ColorMap.size(), 16u);
  EXPECT_EQ(params.ColorMap[15], (TRGB{15, 45, 9}));
  // Bottom row 7, 7, 1 packs to 0x77 0x10, and top row 0, 15, 3 to 0x0F 0x30. Each is padded to 4
  // bytes.
  EXPECT_EQ(std::vector<uint8_t>(b.end() - 8, b.end()),
            (std::vector<uint8_t>{0x77, 0x10, 0, 0, 0x0F, 0x30, 0, 0}));
  // Read back with native format, so index 15 itself can be checked and not just its colour.
  const TLoaded back = ReadBytes(b, true);
  ASSERT_FALSE(back.Aborting);
  ASSERT_EQ(back.Bitmap->PixelFormat(), ie8p);
  EXPECT_EQ(back.Bitmap->ScanLine(0)[1], 15);
  EXPECT_TRUE(oracle::SameRGBA(oracle::ToRGBA(*image), oracle::ToRGBA(*back.Bitmap)));
}

TEST(BmpWriterTest, PaletteImageWithHighEntriesIsReducedFor4Bits) {
  // Entries 200 and 17 do not fit in 4 bits, so the writer needs a new table. Only colours are
  // compared, since the indexes must change.
  auto image = ByteImage({{200, 17, 3, 200}}, ie8p);
  image->SetPalette(200, TRGB{0, 0, 255});
  image->SetPalette(17, TRGB{0, 255, 0});
  image->SetPalette(3, TRGB{255, 0, 0});
  TIOParams params;
  params.BitsPerSample = 4;
  const TLoaded back = ReadBytes(Write(*image, params));
  ASSERT_FALSE(back.Aborting);
  EXPECT_TRUE(oracle::SameRGBA(oracle::ToRGBA(*image), oracle::ToRGBA(*back.Bitmap)));
}

TEST(BmpWriterTest, TransparencyIsBlendedOntoWhiteOrKeptIn32Bits) {
  TIEBitmap image(2, 1, ie24RGB);
  SetRGB(image, 0, 0, TRGB{0, 0, 200});
  SetRGB(image, 1, 0, TRGB{10, 20, 30});
  TIEBitmap* alpha = image.GetAlphaChannel();
  // Pixel 0 is fully transparent and pixel 1 fully opaque.
  alpha->ScanLine(0)[0] = 0;
  alpha->ScanLine(0)[1] = 255;

  TIOParams params;
  // Without transparency handling the transparent pixel becomes white and the opaque one keeps its
  // colour. Two 3-byte pixels are padded to 8 bytes.
  std::vector<uint8_t> b = Write(image, params, false);
  EXPECT_EQ(LE16(b, 28), 24);
  EXPECT_EQ(std::vector<uint8_t>(b.end() - 8, b.end()),
            (std::vector<uint8_t>{255, 255, 255, 10, 20, 30, 0, 0}));
  // The blending works on a copy; the source keeps its alpha plane and its colour.
  EXPECT_NE(image.GetAlphaChannelOpt(), nullptr);  // the caller's image is untouched
  EXPECT_EQ(GetRGB(image, 0, 0), (TRGB{0, 0, 200}));

  // With transparency handling the pixels take 4 bytes each, the fourth being alpha 0 or 255, and
  // no padding is needed.
  b = Write(image, params, true);
  EXPECT_EQ(LE16(b, 28), 32);
  EXPECT_EQ(std::vector<uint8_t>(b.end() - 8, b.end()),
            (std::vector<uint8_t>{0, 0, 200, 0, 10, 20, 30, 255}));
  const TLoaded back = ReadBytes(b);
  ASSERT_NE(back.Bitmap->GetAlphaChannelOpt(), nullptr);
  EXPECT_TRUE(test::SamePixels(image, *back.Bitmap));
}

TEST(BmpWriterTest, OneBitPalettes) {
  TIOParams params;
  params.BitsPerSample = 1;
  // Two colours: the darker one is entry 0.
  TIEBitmap twoColours(3, 1, ie24RGB);
  // (0, 0, 160) is darker than (250, 10, 10), so it becomes entry 0 and the other colour entry 1.
  SetRGB(twoColours, 0, 0, CreateRGB(250, 10, 10));
  SetRGB(twoColours, 1, 0, CreateRGB(0, 0, 160));
  SetRGB(twoColours, 2, 0, CreateRGB(250, 10, 10));
  std::vector<uint8_t> b = Write(twoColours, params);
  // The palette starts right after the 14 + 40 header bytes, each entry stored blue, green, red,
  // then a zero byte.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.begin() + 62),
            (std::vector<uint8_t>{160, 0, 0, 0, 10, 10, 250, 0}));
  // Pixels 1, 0, 1 pack into the top bits as 0xA0.
  EXPECT_EQ(b[62], 0xA0);
  TLoaded back = ReadBytes(b);
  // A two-entry palette that is not black and white reads back as 24-bit colour.
  EXPECT_EQ(back.Bitmap->PixelFormat(), ie24RGB);
  EXPECT_TRUE(test::SamePixels(twoColours, *back.Bitmap));

  // Many gray levels (a resampled black-and-white picture): black and white.
  auto gray = ByteImage({{0, 40, 90, 130, 200, 255}});
  // Six levels must fit in 1 bit, so the palette written is black and white.
  b = Write(*gray, params);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.begin() + 62),
            (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
  back = ReadBytes(b);
  EXPECT_EQ(back.Bitmap->PixelFormat(), ie1g);

  // A 1-bit image as it is.
  auto bilevel = test::MakeTestImage(21, 5, ie1g);
  // A source that is already 1-bit goes through without losing a pixel.
  back = ReadBytes(Write(*bilevel, params));
  EXPECT_TRUE(test::SamePixels(*bilevel, *back.Bitmap));
}

// The palette depth in the parameters comes from the colour table of the picture loaded (a
// GIF frame's 1-bit local table, a 1-bit BMP with two colours) and need not hold the colours
// of the frame written (composed over other frames, or resampled). The colours used decide.
TEST(BmpWriterTest, PaletteDepthGrowsToHoldTheColoursUsed) {
  // Asked once; without netpbm only the library's own reader checks each case.
  const bool netpbm = oracle::HaveTool("bmptopnm");
  test::TempDir dir;
  // `colours` distinct colours, red to blue (gray when `gray`), in a 40 x 9 image.
  const auto picture = [](int32_t colours, bool gray) {
    // Pixel colour index i cycles through `colours` values. Red runs 0..255 across them; green is
    // i × 7 mod 256.
    auto image = std::make_unique<TIEBitmap>(40, 9, ie24RGB);
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        const int32_t i = (y * 40 + x) % colours;
        const auto v = uint8_t(i * 255 / std::max(colours - 1, 1));
        const auto w = uint8_t(i * 7 % 256);
        SetRGB(*image, x, y, gray ? CreateRGB(v, v, v) : CreateRGB(v, w, uint8_t(255 - v)));
      }
    return image;
  };
  struct Case {
    const char* name;
    int32_t colours;
    bool gray;
    int32_t bitsPerSample;  // with one sample per pixel
    uint16_t written;
  };
  // The depth written is the asked depth or, if that cannot hold the colours, the next of 1, 4, 8
  // that can, else 24. So 6 colours in 1 bit give 4, 200 give 8, 300 give 24, and 20 asked in 4
  // give 8. A depth is never lowered below the one asked: 5 colours asked in 8 stay 8.
  const Case cases[] = {
      {"two colours in 1 bit", 2, false, 1, 1},
      {"six colours asked for in 1 bit", 6, false, 1, 4},
      {"a resampled two-colour picture", 200, false, 1, 8},
      {"a full-colour frame", 300, false, 1, 24},
      {"twenty colours asked for in 4 bits", 20, false, 4, 8},
      {"three hundred asked for in 8 bits", 300, false, 8, 24},
      {"few colours asked for in 8 bits", 5, false, 8, 8},
      {"gray levels asked for in 4 bits", 100, true, 4, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = picture(c.colours, c.gray);
    TIOParams params;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = 1;
    const std::vector<uint8_t> b = Write(*image, params);
    EXPECT_EQ(LE16(b, 28), c.written);
    EXPECT_TRUE(oracle::SameRGBA(oracle::ToRGBA(*image), oracle::ToRGBA(*ReadBytes(b).Bitmap)));
    if (netpbm) {
      const auto n = oracle::NetpbmRGBA("bmptopnm " + oracle::Quoted(dir.Write("out.bmp", b)));
      ASSERT_TRUE(n.has_value());
      EXPECT_TRUE(oracle::SameRGBA(oracle::ToRGBA(*image), *n)) << "netpbm";
    }
  }
}

// Every depth, header version and compression reads back exactly, and opens with the same
// pixels in ImageMagick and netpbm.
TEST(BmpWriterTest, OutputOpensIdenticallyInIndependentReaders) {
  const bool magick = oracle::HaveTool("convert"), netpbm = oracle::HaveTool("bmptopnm");
  test::TempDir dir;
  // At most 16 colours, so that every palette depth keeps them exactly.
  TIEBitmap image(37, 11, ie24RGB);
  // Red takes 4 levels, green 2 and blue 2, so the image has exactly 16 colours.
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 37; ++x)
      SetRGB(image, x, y,
             CreateRGB(uint8_t(x / 3 % 4 * 80), uint8_t(y % 2 * 200), uint8_t(x / 18 % 2 * 100)));
  struct Case {
    int32_t bitsPerSample, samplesPerPixel;
    TIOBMPVersion version;
    TIOBMPCompression compression;
  };
  std::vector<Case> cases;
  // 4 versions × 4 depths × 2 compressions make 32 cases. Pairs that cannot be run-length coded
  // are written uncoded, as the writer test above shows.
  for (TIOBMPVersion v : {ioBMP_BM3, ioBMP_BMOS2V1, ioBMP_BMOS2V2, ioBMP_V5})
    for (auto [bps, spp] : {std::pair{1, 1}, {4, 1}, {8, 1}, {8, 3}})
      for (TIOBMPCompression c : {ioBMP_UNCOMPRESSED, ioBMP_RLE}) cases.push_back({bps, spp, v, c});
  // The 1-bit cases write a two-level copy, and the expected pixels are taken from that copy.
  TIEBitmap bilevel;
  bilevel.Assign(&image);
  bilevel.ConvertToPixelFormat(ie1g);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bitsPerSample << "x" << c.samplesPerPixel << " version "
                                      << c.version << " compression " << c.compression);
    TIOParams params;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = c.samplesPerPixel;
    params.BMP_Version = c.version;
    params.BMP_Compression = c.compression;
    TIEBitmap& source = c.bitsPerSample == 1 ? bilevel : image;
    const std::vector<uint8_t> bytes = Write(source, params);
    const oracle::TRGBAImage expected = oracle::ToRGBA(source);
    const TLoaded back = ReadBytes(bytes);
    ASSERT_FALSE(back.Aborting);
    EXPECT_TRUE(oracle::SameRGBA(expected, oracle::ToRGBA(*back.Bitmap)));
    const std::string path = dir.Write("out.bmp", bytes);
    // Neither reader takes the colour table after a 64-byte header (see pal8os2v2.bmp in
    // the corpus test): netpbm refuses the header, ImageMagick reads 3-byte entries.
    const bool os2Palette = c.version == ioBMP_BMOS2V2 && c.samplesPerPixel == 1;
    if (magick && !os2Palette) {
      const auto m = oracle::MagickRGBA(path);
      ASSERT_TRUE(m.has_value());
      EXPECT_TRUE(oracle::SameRGBA(expected, *m)) << "ImageMagick";
    }
    // netpbm is left out for every OS/2 v2 case, 24-bit included, because it refuses the header.
    if (netpbm && c.version != ioBMP_BMOS2V2) {
      const auto n = oracle::NetpbmRGBA("bmptopnm " + oracle::Quoted(path));
      ASSERT_TRUE(n.has_value());
      EXPECT_TRUE(oracle::SameRGBA(expected, *n)) << "netpbm";
    }
  }
  // 32 bits with alpha.
  TIEBitmap translucent;
  // Alpha x × 7 runs 0..252 across each row, so nearly every level differs.
  translucent.Assign(&image);
  TIEBitmap* alpha = translucent.GetAlphaChannel();
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 37; ++x) alpha->ScanLine(y)[x] = uint8_t(x * 7);
  TIOParams params;
  const std::string path = dir.Write("alpha.bmp", Write(translucent, params, true));
  EXPECT_TRUE(
      oracle::SameRGBA(oracle::ToRGBA(translucent), oracle::ToRGBA(*ReadFile(path).Bitmap)));
  if (magick) {
    const auto m = oracle::MagickRGBA(path);
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(oracle::SameRGBA(oracle::ToRGBA(translucent), *m)) << "ImageMagick";
  }
  if (netpbm) {
    const auto n = oracle::NetpbmRGBA("bmptopnm " + oracle::Quoted(path));
    ASSERT_TRUE(n.has_value());
    // For netpbm the alpha channel is masked out of the comparison.
    EXPECT_TRUE(oracle::SameRGBA(oracle::ToRGBA(translucent), *n, {255, 255, 255, 0})) << "netpbm";
  }
}

TEST(BmpWriterTest, ShortWriteAbortsAndLeavesSizesZero) {
  // A stream that takes only the first 100 bytes written.
  class TShortStream final : public TIEStream {
   public:
    // Reads pass straight through. Writes keep only the bytes that fit below offset 100 and report
    // the shorter count.
    int64_t Read(void* buffer, int64_t count) override { return fData.Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override {
      // At position 90, a 54-byte write gets 10 bytes of room, and at 100 or beyond it gets none.
      const int64_t room = std::max<int64_t>(0, 100 - Position());
      return fData.Write(buffer, std::min(count, room));
    }
    bool Seek(int64_t position) override { return fData.Seek(position); }
    int64_t Position() const override { return fData.Position(); }
    int64_t Size() const override { return fData.Size(); }
    bool Truncate(int64_t size) override { return fData.Truncate(size); }
    const std::vector<uint8_t>& Data() const { return fData.Data(); }

   private:
    TIEMemoryStream fData;
  };
  auto image = test::MakeTestImage(40, 40, ie24RGB);
  TShortStream stream;
  bool aborting = false;
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, aborting);
  TIOParams params;
  BMPWriteStream(stream, *image, params, progress, false);
  // A short write must set the abort flag.
  EXPECT_TRUE(aborting);
  // After the abort, the file-size and data-offset fields still read zero.
  EXPECT_EQ(LE32(stream.Data(), 2), 0u);
  EXPECT_EQ(LE32(stream.Data(), 10), 0u);
}

TEST(BmpWriterTest, SaveThroughImageIO) {
  test::TempDir dir;
  auto image = test::MakeTestImage(30, 20, ie24RGB);
  TImageIO io(image.get());
  // The type is taken from the .bmp name, as the FileType check shows.
  io.SaveToFile(dir.File("a.bmp"));
  ASSERT_FALSE(io.Aborting) << io.LastError();
  EXPECT_EQ(io.Params.FileType, iofBMP);
  TIEBitmap loaded;
  TImageIO reader(&loaded);
  ASSERT_TRUE(reader.LoadFromFile(dir.File("a.bmp")));
  EXPECT_TRUE(test::SamePixels(*image, loaded));
  // A default 24-bit save comes back as BM3, 8 bits × 3 samples.
  EXPECT_EQ(reader.Params.BMP_Version, ioBMP_BM3);
  EXPECT_EQ(reader.Params.BitsPerSample, 8);
  EXPECT_EQ(reader.Params.SamplesPerPixel, 3);
}

// ---- reader ----

// Builds a BMP with a 40-byte header around the given palette and pixel data.
std::vector<uint8_t> MakeBmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                             const std::vector<TRGB>& palette, const std::vector<uint8_t>& data,
                             std::vector<uint32_t> masks = {}) {
  std::vector<uint8_t> b;
  // Appends little-endian values; u32 is two u16 halves, low half first.
  const auto u16 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  const auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // With two palette entries and no masks this is 14 + 40 + 8 = 62.
  const uint32_t offset = 14 + 40 + uint32_t(masks.size()) * 4 + uint32_t(palette.size()) * 4;
  b.insert(b.end(), {'B', 'M'});
  u32(offset + uint32_t(data.size()));
  u32(0);
  u32(offset);
  u32(40);
  u32(uint32_t(width));
  u32(uint32_t(height));
  u16(1);
  u16(bits);
  u32(compression);
  // The image-size field is the length of `data` as given, which may disagree with the width and
  // height on purpose.
  u32(uint32_t(data.size()));
  // The vertical resolution repeats the same 3780 pixels per metre.
  u32(3780);  // 96 dpi
  u32(3780);
  // Colours used is the palette length; colours important is 0.
  u32(uint32_t(palette.size()));
  u32(0);
  // Masks go straight after the 40-byte header, before any palette.
  for (uint32_t m : masks) u32(m);
  // Each entry is stored blue, green, red, then a zero byte.
  for (const TRGB& c : palette) b.insert(b.end(), {c.b, c.g, c.r, 0});
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(BmpReaderTest, OneBitTables) {
  // One row of 3 pixels needs 1 byte, padded to 4.
  const std::vector<uint8_t> rows = {0xA0, 0, 0, 0};  // 1 0 1
  // Black, white: as it is.
  TLoaded r = ReadBytes(MakeBmp(3, 1, 1, 0, {{0, 0, 0}, {255, 255, 255}}, rows));
  ASSERT_EQ(r.Bitmap->PixelFormat(), ie1g);
  EXPECT_EQ(r.Bitmap->ScanLine(0)[0], 0xA0);
  // White, black: inverted, so that white stays white.
  r = ReadBytes(MakeBmp(3, 1, 1, 0, {{255, 255, 255}, {0, 0, 0}}, rows));
  ASSERT_EQ(r.Bitmap->PixelFormat(), ie1g);
  // Pixels 1, 0, 1 become 0, 1, 0 in the top three bits, which is 0x40.
  EXPECT_EQ(r.Bitmap->ScanLine(0)[0], 0x40);
  // Red, blue: colours.
  r = ReadBytes(MakeBmp(3, 1, 1, 0, {CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)}, rows));
  ASSERT_EQ(r.Bitmap->PixelFormat(), ie24RGB);
  // Pixel 0 has bit 1, so it takes entry 1, blue.
  EXPECT_EQ(GetRGB(*r.Bitmap, 0, 0), CreateRGB(0, 0, 255));
  EXPECT_EQ(GetRGB(*r.Bitmap, 1, 0), CreateRGB(255, 0, 0));
  EXPECT_EQ(r.Params.BitsPerSample, 1);
  EXPECT_EQ(r.Params.SamplesPerPixel, 1);
  ASSERT_EQ(r.Params.ColorMap.size(), 2u);
  // 3780 pixels per metre is read back as 96 dpi.
  EXPECT_EQ(r.Params.DpiX, 96);
}

TEST(BmpReaderTest, SixteenBitMasks) {
  // 5-6-5 white and 5-5-5 white.
  TLoaded r = ReadBytes(MakeBmp(1, 1, 16, 3, {}, {0xFF, 0xFF, 0, 0}, {0xF800, 0x07E0, 0x001F}));
  ASSERT_FALSE(r.Aborting);
  EXPECT_EQ(GetRGB(*r.Bitmap, 0, 0), CreateRGB(248, 252, 248));
  // BitsPerSample reports 5 for the 5-6-5 masks.
  EXPECT_EQ(r.Params.BitsPerSample, 5);
  EXPECT_EQ(r.Params.SamplesPerPixel, 3);
  // With compression 0 the 16-bit layout is 5-5-5. 0x7FFF is white at 248, and 0x001F is blue 31,
  // giving 248.
  r = ReadBytes(MakeBmp(2, 1, 16, 0, {}, {0xFF, 0x7F, 0x1F, 0x00}));
  EXPECT_EQ(GetRGB(*r.Bitmap, 0, 0), CreateRGB(248, 248, 248));
  EXPECT_EQ(GetRGB(*r.Bitmap, 1, 0), CreateRGB(0, 0, 248));
  // A full mask means 16-bit gray: the high byte.
  r = ReadBytes(MakeBmp(1, 1, 16, 3, {}, {0x34, 0x12, 0, 0}, {0xFFFFFFFF, 0, 0}));
  EXPECT_EQ(GetRGB(*r.Bitmap, 0, 0), CreateRGB(0x12, 0x12, 0x12));
}

TEST(BmpReaderTest, ThirtyTwoBitAlphaRules) {
  // A fourth byte of zero everywhere gives no alpha plane, as does 255 everywhere.
  const std::vector<uint8_t> zeroAlpha = {1, 2, 3, 0, 4, 5, 6, 0};
  TLoaded r = ReadBytes(MakeBmp(2, 1, 32, 0, {}, zeroAlpha));
  EXPECT_EQ(r.Bitmap->GetAlphaChannelOpt(), nullptr);
  EXPECT_EQ(GetRGB(*r.Bitmap, 1, 0), (TRGB{4, 5, 6}));
  EXPECT_EQ(r.Params.SamplesPerPixel, 4);

  r = ReadBytes(MakeBmp(2, 1, 32, 0, {}, {1, 2, 3, 255, 4, 5, 6, 255}));
  EXPECT_EQ(r.Bitmap->GetAlphaChannelOpt(), nullptr);

  // Mixed fourth bytes are kept as alpha, 128 included.
  r = ReadBytes(MakeBmp(2, 1, 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 128}));
  ASSERT_NE(r.Bitmap->GetAlphaChannelOpt(), nullptr);
  EXPECT_EQ(r.Bitmap->GetAlphaChannelOpt()->ScanLine(0)[1], 128);

  // Bit fields after a 40-byte header carry no alpha; other masks scale to 8 bits.
  r = ReadBytes(MakeBmp(1, 1, 32, 3, {}, {0xFF, 0x03, 0x00, 0x80}, {0x3FF00000, 0xFFC00, 0x3FF}));
  EXPECT_EQ(r.Bitmap->GetAlphaChannelOpt(), nullptr);
  EXPECT_EQ(GetRGB(*r.Bitmap, 0, 0), CreateRGB(0, 0, 255));
}

TEST(BmpReaderTest, RowOrderAndDeltas) {
  // Top-down 8-bit, two rows.
  std::vector<uint8_t> b =
      MakeBmp(1, -2, 8, 0, {CreateRGB(1, 1, 1), CreateRGB(2, 2, 2)}, {0, 0, 0, 0, 1, 0, 0, 0});
  TLoaded r = ReadBytes(b);
  EXPECT_EQ(GetRGB(*r.Bitmap, 0, 0), CreateRGB(1, 1, 1));
  EXPECT_EQ(GetRGB(*r.Bitmap, 0, 1), CreateRGB(2, 2, 2));
  // Params.Height reports the height as positive.
  EXPECT_EQ(r.Params.Height, 2);

  // RLE8 of 4 x 3: a delta skips to (2, 1), the data ends the bitmap on row 1; skipped
  // pixels keep entry 0.
  const std::vector<TRGB> palette = {CreateRGB(9, 9, 9), CreateRGB(100, 0, 0),
                                     CreateRGB(0, 100, 0)};
  // The codes are a run of 4 of entry 1 on the bottom row (y = 2), end of line, a delta of 2 right
  // and 0 up to (2, 1), a run of 2 of entry 2, and the end of the bitmap.
  b = MakeBmp(4, 3, 8, 1, palette, {4, 1, 0, 0, 0, 2, 2, 0, 2, 2, 0, 1});
  r = ReadBytes(b);
  ASSERT_FALSE(r.Aborting);
  EXPECT_EQ(r.Params.BMP_Compression, ioBMP_RLE);
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(GetRGB(*r.Bitmap, x, 2), CreateRGB(100, 0, 0));
  EXPECT_EQ(GetRGB(*r.Bitmap, 1, 1), CreateRGB(9, 9, 9));
  EXPECT_EQ(GetRGB(*r.Bitmap, 2, 1), CreateRGB(0, 100, 0));
  EXPECT_EQ(GetRGB(*r.Bitmap, 3, 1), CreateRGB(0, 100, 0));
  EXPECT_EQ(GetRGB(*r.Bitmap, 0, 0), CreateRGB(9, 9, 9));

  // Pixels past the row's end are dropped; pixels below the last row fail the read.
  r = ReadBytes(MakeBmp(2, 1, 8, 1, palette, {5, 1, 0, 1}));
  EXPECT_FALSE(r.Aborting);
  // The end of line leaves the only row, so the next run would land below the image and the read
  // aborts.
  r = ReadBytes(MakeBmp(2, 1, 8, 1, palette, {2, 1, 0, 0, 2, 2, 0, 1}));
  EXPECT_TRUE(r.Aborting);
}

TEST(BmpReaderTest, NativePixelFormatKeepsIndexes) {
  const std::vector<TRGB> palette = {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6)};
  // 0x10 holds index 1 in the high nibble and 0 in the low nibble.
  const TLoaded r = ReadBytes(MakeBmp(2, 1, 4, 0, palette, {0x10, 0, 0, 0}), true);
  ASSERT_EQ(r.Bitmap->PixelFormat(), ie8p);
  EXPECT_EQ(r.Bitmap->ScanLine(0)[0], 1);
  EXPECT_EQ(r.Bitmap->GetPalette(1), CreateRGB(4, 5, 6));
}

// Every good and questionable file of the BMP suite against an independent decoder.
struct TCorpusCase {
  const char* file;
  enum { kMagick, kNetpbm } oracle;
  // kAll compares every bit; 0xF8 compares the top five bits; 0 ignores the channel.
  std::array<uint8_t, 4> masks;  // the bits both sides must agree on
  const char* why;               // where and why the readers legitimately differ
  // For a file neither reader takes as it should: a suite file with the same picture.
  const char* oracleFile = nullptr;
};

constexpr std::array<uint8_t, 4> kAll = {255, 255, 255, 255};

class BmpCorpusTest : public ::testing::TestWithParam<TCorpusCase> {};

TEST_P(BmpCorpusTest, MatchesIndependentDecoder) {
  const TCorpusCase& c = GetParam();
  const std::string path = kCorpus + "/bmp/" + c.file;
  const TLoaded ours = ReadFile(path);
  ASSERT_FALSE(ours.Aborting);
  // The oracle reads the substitute file if one is named, else the same file.
  const std::string oraclePath = c.oracleFile ? kCorpus + "/bmp/" + c.oracleFile : path;
  std::optional<oracle::TRGBAImage> expected;
  if (c.oracle == TCorpusCase::kMagick) {
    // With no tool for this case, the whole case is skipped, not passed.
    if (!oracle::HaveTool("convert")) GTEST_SKIP() << "no ImageMagick";
    expected = oracle::MagickRGBA(oraclePath);
  } else {
    if (!oracle::HaveTool("bmptopnm")) GTEST_SKIP() << "no netpbm";
    expected = oracle::NetpbmRGBA("bmptopnm " + oracle::Quoted(oraclePath));
  }
  ASSERT_TRUE(expected.has_value());
  EXPECT_TRUE(oracle::SameRGBA(*expected, oracle::ToRGBA(*ours.Bitmap), c.masks)) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Suite, BmpCorpusTest,
    ::testing::Values(
        TCorpusCase{"pal1.bmp", TCorpusCase::kNetpbm, kAll, ""},
        TCorpusCase{"pal1wb.bmp", TCorpusCase::kNetpbm, kAll, ""},
        TCorpusCase{"pal4.bmp", TCorpusCase::kNetpbm, kAll, ""},
        TCorpusCase{"pal4rle.bmp", TCorpusCase::kNetpbm, kAll, ""},
        TCorpusCase{"pal8.bmp", TCorpusCase::kNetpbm, kAll, ""},
        TCorpusCase{"pal8rle.bmp", TCorpusCase::kNetpbm, kAll, ""},
        TCorpusCase{"pal8topdown.bmp", TCorpusCase::kNetpbm, kAll, ""},
        TCorpusCase{"pal8os2.bmp", TCorpusCase::kNetpbm, kAll, ""},
        TCorpusCase{"pal8v4.bmp", TCorpusCase::kNetpbm, kAll, ""},
        TCorpusCase{"pal8v5.bmp", TCorpusCase::kNetpbm, kAll, ""},
        TCorpusCase{"pal8w124.bmp", TCorpusCase::kNetpbm, kAll, ""},
        TCorpusCase{"rgb24.bmp", TCorpusCase::kNetpbm, kAll, ""},
        TCorpusCase{"rgb32.bmp", TCorpusCase::kNetpbm, kAll, ""},
        TCorpusCase{"rgb32bf.bmp", TCorpusCase::kMagick, kAll, ""},
        TCorpusCase{"rgb24prof.bmp", TCorpusCase::kMagick, kAll, ""},
        TCorpusCase{"rgba32.bmp", TCorpusCase::kMagick, kAll, ""},
        TCorpusCase{"pal8os2v2.bmp", TCorpusCase::kNetpbm, kAll,
                    "netpbm rejects the 64-byte header and ImageMagick reads its colour table "
                    "as 3-byte entries; the suite draws pal8.bmp alike",
                    "pal8.bmp"},
        TCorpusCase{"pal4rletrns.bmp", TCorpusCase::kMagick, kAll,
                    "netpbm rejects deltas; skipped pixels keep entry 0 here and in ImageMagick"},
        TCorpusCase{"pal2.bmp", TCorpusCase::kNetpbm, kAll, "ImageMagick rejects 2 bits"},
        TCorpusCase{"rgba32abf.bmp", TCorpusCase::kMagick, kAll,
                    "neither reader takes alpha bit fields; the suite draws rgba32.bmp alike",
                    "rgba32.bmp"},
        TCorpusCase{"rgb16.bmp",
                    TCorpusCase::kMagick,
                    {0xF8, 0xF8, 0xF8, 0xFF},
                    "5-bit channels are shifted to the top, not scaled to 255"},
        TCorpusCase{"rgb16-565.bmp",
                    TCorpusCase::kMagick,
                    {0xF8, 0xFC, 0xF8, 0xFF},
                    "5- and 6-bit channels are shifted to the top, not scaled to 255"},
        TCorpusCase{"rgba16-4444.bmp",
                    TCorpusCase::kMagick,
                    {0xF0, 0xF0, 0xF0, 0},
                    "4-bit channels are shifted to the top; 16-bit data carries no alpha here"},
        TCorpusCase{"rgb32fakealpha.bmp", TCorpusCase::kMagick, kAll,
                    "the suite means the fourth byte as unused, but it varies, so both "
                    "readers take it as alpha"}),
    [](const auto& info) {
      // Case names may hold only letters, digits and '_', so "pal8os2v2.bmp" becomes
      // "pal8os2v2_bmp".
      std::string name = info.param.file;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(BmpReaderTest, HeaderFieldsOfCorpusFiles) {
  TLoaded r = ReadFile(kCorpus + "/bmp/pal8os2.bmp");
  EXPECT_EQ(r.Params.BMP_Version, ioBMP_BMOS2V1);
  EXPECT_EQ(r.Params.DpiX, 300);
  EXPECT_EQ(r.Params.DpiY, 300);
  r = ReadFile(kCorpus + "/bmp/pal8v5.bmp");
  EXPECT_EQ(r.Params.BMP_Version, ioBMP_V5);
  EXPECT_EQ(r.Params.DpiX, 72);
  // Colours used in the header limits the table to 252 entries instead of 256.
  EXPECT_EQ(r.Params.ColorMap.size(), 252u);
  EXPECT_EQ(ReadFile(kCorpus + "/bmp/pal8v4.bmp").Params.BMP_Version, ioBMP_V4);
  EXPECT_EQ(ReadFile(kCorpus + "/bmp/pal8os2v2.bmp").Params.BMP_Version, ioBMP_BMOS2V2);
  EXPECT_EQ(ReadFile(kCorpus + "/bmp/pal8.bmp").Params.BMP_Version, ioBMP_BM3);
  EXPECT_FALSE(ReadFile(kCorpus + "/bmp/rgb24prof.bmp").Params.InputICCProfile.IsEmpty());

  TImageIO io;
  // Reads the header only; no bitmap is attached to this component.
  ASSERT_TRUE(io.ParamsFromFile(kCorpus + "/bmp/pal4rle.bmp"));
  EXPECT_EQ(io.Params.Width, 127);
  EXPECT_EQ(io.Params.Height, 64);
  EXPECT_EQ(io.Params.BitsPerSample, 4);
  EXPECT_EQ(io.Params.BMP_Compression, ioBMP_RLE);
  EXPECT_EQ(io.Params.ImageCount, 1);
}

TEST(BmpReaderTest, BadFilesFailCleanly) {
  const char* files[] = {"broken/badbitcount.bmp", "broken/badrle.bmp", "broken/shortfile.bmp",
                         "broken/reallybig.bmp",   "bmp/rgb24jpeg.bmp", "bmp/rgb24png.bmp"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    // Each file must fail with the abort flag set.
    EXPECT_TRUE(ReadFile(kCorpus + "/" + file).Aborting);
  }
  // A header size the versions do not know is read as far as it goes.
  EXPECT_FALSE(ReadFile(kCorpus + "/broken/badheadersize.bmp").Aborting);
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t count) {
  // Drops the last `count` bytes; `count` must not exceed the size.
  bytes.resize(bytes.size() - count);
  return bytes;
}

TEST(BmpReaderTest, HostileHeadersAreRefusedWithAReason) {
  const std::vector<TRGB> gray = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;  // a part of the message
  };
  std::vector<uint8_t> headerTooLarge = MakeBmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
  // The header-size field becomes 0xFFFF = 65535, far more than the 58-byte file.
  headerTooLarge[14] = 0xFF;
  headerTooLarge[15] = 0xFF;
  std::vector<uint8_t> offsetPastEnd = MakeBmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
  // The offset field goes from 54 (0x36) to 0x7036 = 28726, past the 58-byte file.
  offsetPastEnd[11] = 0x70;
  std::vector<uint8_t> notBM = MakeBmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
  notBM[1] = 'A';
  const Case cases[] = {
      {"wrong signature", notBM, "\"BM\" signature"},
      {"information header larger than the file", headerTooLarge, "larger than the file"},
      {"pixel data offset past the end", offsetPastEnd, "past the end of the file"},
      {"rows the file does not hold", MakeBmp(1000, 1000, 24, 0, {}, {1, 2, 3}),
       "needs 3000000 bytes of pixel data, the file holds 3"},
      {"absurd run-length size", MakeBmp(200000, 200000, 8, 1, gray, {0, 1}),
       "more than the limit"},
      {"negative width", MakeBmp(-5, 1, 24, 0, {}, std::vector<uint8_t>(20)), "width is negative"},
      {"zero height", MakeBmp(5, 0, 24, 0, {}, std::vector<uint8_t>(20)), "empty (5 x 0"},
      {"run-length data for 24 bits", MakeBmp(1, 1, 24, 1, {}, {1, 2, 0, 1}),
       "Compression 1 is not valid for 24-bit"},
      {"four-bit codes for 8 bits", MakeBmp(1, 1, 8, 2, gray, {1, 2, 0, 1}),
       "Compression 2 is not valid for 8-bit"},
      {"embedded JPEG", MakeBmp(1, 1, 0, 4, {}, {0xFF, 0xD8}), "JPEG data are not supported"},
      {"3 bits per pixel", MakeBmp(8, 1, 3, 0, gray, {0, 0, 0, 0}), "3 bits per pixel"},
      {"palette cut short", Cut(MakeBmp(1, 1, 8, 0, gray, {}), 3), "colour table is cut short"},
      {"nothing but the signature", {'B', 'M'}, "\"BM\" signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TLoaded r = ReadBytes(c.bytes);
    EXPECT_TRUE(r.Aborting);
    // Only a part of the message must match, so wording around it may change.
    EXPECT_NE(r.Error.find(c.reason), std::string::npos) << r.Error;
    // A refused file leaves the bitmap empty, not half-allocated.
    EXPECT_TRUE(r.Bitmap->IsEmpty());
  }
  // A colours-used count above 256 falls back to 2^bits entries.
  std::vector<uint8_t> manyColours = MakeBmp(2, 1, 1, 0, gray, {0x40, 0, 0, 0});
  // Colours used becomes 0x1000 = 4096.
  manyColours[46] = 0x00;
  manyColours[47] = 0x10;
  const TLoaded r = ReadBytes(manyColours);
  ASSERT_FALSE(r.Aborting);
  EXPECT_EQ(r.Params.ColorMap.size(), 2u);

  // The header alone is read through the image component with the same reasons.
  TImageIO io;
  TIEMemoryStream stream(notBM);
  // The header read reports the same reason as a full load.
  EXPECT_FALSE(io.ParamsFromStream(stream, iofBMP));
  EXPECT_NE(io.LastError().find("\"BM\" signature"), std::string::npos) << io.LastError();
}

// Run-length data of RLE8 rows: `drawn` rows of `width` pixels coded as runs of entry 1, each
// row ended, then the end-of-bitmap code.
std::vector<uint8_t> RunRows(int32_t width, int32_t drawn) {
  std::vector<uint8_t> data;
  for (int32_t y = 0; y < drawn; ++y) {
    // A 3000-wide row takes eleven runs of 255 and one of 195, which is 24 bytes plus its 0, 0.
    for (int32_t left = width; left > 0; left -= 255)
      data.insert(data.end(), {uint8_t(std::min(left, 255)), 1});
    data.insert(data.end(), {0, 0});
  }
  data.insert(data.end(), {0, 1});
  return data;
}

// Run-length codes may describe any size in a few bytes; a large image is decoded only when
// its codes draw a fair share of it, and that is decided before anything is allocated.
TEST(BmpReaderTest, RunLengthSizeFollowsTheDrawnPixels) {
  const std::vector<TRGB> palette = {CreateRGB(9, 9, 9), CreateRGB(200, 0, 0)};
  std::vector<uint8_t> deltasToTheBottom;
  // Each 0, 2, 0, 255 code moves 255 rows up. Nineteen of them reach row 4845 of 5000, where a run
  // of 2 is drawn before the end code.
  for (int32_t i = 0; i < 19; ++i)
    deltasToTheBottom.insert(deltasToTheBottom.end(), {0, 2, 0, 255});
  deltasToTheBottom.insert(deltasToTheBottom.end(), {2, 1, 0, 1});
  struct Case {
    const char* name;
    int32_t width, height;
    int32_t drawnRows;  // rows from the bottom that the codes fill with entry 1
    std::vector<uint8_t> data;
    bool decoded;
  };
  // 2048 × 2048 blank is decoded while 4096 × 4096 blank is refused. At 3000 × 2000, a quarter of
  // the rows drawn is enough and a sixteenth is not.
  const Case cases[] = {
      {"small and blank", 2048, 2048, 0, {0, 1}, true},
      {"large and blank", 4096, 4096, 0, {0, 1}, false},
      {"large, every row drawn", 3000, 2000, 2000, RunRows(3000, 2000), true},
      {"large, a quarter drawn, the rest blank", 3000, 2000, 500, RunRows(3000, 500), true},
      {"large, a sixteenth drawn", 3000, 2000, 125, RunRows(3000, 125), false},
      {"large, deltas to the last row", 3000, 5000, 0, deltasToTheBottom, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TLoaded r = ReadBytes(MakeBmp(c.width, c.height, 8, 1, palette, c.data));
    EXPECT_EQ(r.Aborting, !c.decoded) << r.Error;
    if (c.decoded) {
      ASSERT_EQ(r.Bitmap->Width(), c.width);
      ASSERT_EQ(r.Bitmap->Height(), c.height);
      // The rows checked are the top row, the last undrawn row, the first drawn row and the bottom
      // row. Any that fall outside the image are passed over, such as row -1 when every row is
      // drawn.
      for (int32_t y : {0, c.height - c.drawnRows - 1, c.height - c.drawnRows, c.height - 1}) {
        if (y < 0 || y >= c.height) continue;
        const bool drawn = y >= c.height - c.drawnRows;
        EXPECT_EQ(GetRGB(*r.Bitmap, c.width - 1, y), palette[drawn ? 1 : 0]) << "row " << y;
      }
      EXPECT_TRUE(r.Warnings.empty());
    } else {
      EXPECT_NE(r.Error.find("run-length data draws only"), std::string::npos) << r.Error;
      EXPECT_TRUE(r.Bitmap->IsEmpty());
    }
  }

  // Data that ends early is decoded as far as it goes, and says so.
  const TLoaded r = ReadBytes(MakeBmp(3, 4, 8, 1, palette, {3, 1, 0, 0, 2, 1}));
  ASSERT_FALSE(r.Aborting) << r.Error;
  ASSERT_EQ(r.Warnings.size(), 1u);
  EXPECT_NE(r.Warnings[0].find("ends after 1 of 4 rows"), std::string::npos) << r.Warnings[0];
  EXPECT_EQ(GetRGB(*r.Bitmap, 2, 3), palette[1]);
  EXPECT_EQ(GetRGB(*r.Bitmap, 1, 2), palette[1]);
  EXPECT_EQ(GetRGB(*r.Bitmap, 2, 2), palette[0]);
  EXPECT_EQ(GetRGB(*r.Bitmap, 0, 0), palette[0]);
}

// Lowers this process's address-space limit to what it uses now plus `room` bytes (for a
// child that checks the memory an operation takes).
void LimitAddressSpace(int64_t room) {
  long pages = 0;
  // The first field of statm is the total program size in pages. If it cannot be read, pages stays
  // 0 and the limit is `room` alone.
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + room;
  const rlimit r{limit, limit};
  // Soft and hard limits are both lowered, so this process cannot raise them again.
  setrlimit(RLIMIT_AS, &r);
}

// The hostile files claim 23170 x 23170 pixels in a few bytes: refused with a reason, by the
// load as by the header read, within a small address space.
TEST(BmpReaderTest, HostileRunLengthFilesStayWithinASmallAddressSpace) {
  for (const char* file : {"bmp_rle4_23170_120B.bmp", "bmp_rle8_23170_1080B.bmp"}) {
    SCOPED_TRACE(file);
    const std::string path = kCorpus + "/../fixtures/hostile/" + file;
    TImageIO header;
    // The header read succeeds and reports the claimed size; only the pixel load is refused.
    ASSERT_TRUE(header.ParamsFromFile(path)) << header.LastError();
    EXPECT_EQ(header.Params.Width, 23170);
    // The block runs in a child process, so the lowered limit of 256 MiB never reaches the rest of
    // the run. The child exits 0 only when the load fails with this reason and the bitmap stays
    // empty.
    EXPECT_EXIT(
        {
          LimitAddressSpace(256 << 20);
          TIEBitmap bitmap;
          TImageIO io(&bitmap);
          const bool refused =
              !io.LoadFromFile(path) &&
              io.LastError().find("run-length data draws only 0") != std::string::npos;
          std::exit(refused && bitmap.IsEmpty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Every prefix of valid files either reads or fails; none crashes or hangs.
TEST(BmpReaderTest, TruncatedFilesNeverCrash) {
  for (const char* file : {"pal4rle.bmp", "pal8os2.bmp", "rgba32.bmp", "pal1wb.bmp"}) {
    const std::vector<uint8_t> bytes = test::ReadAll(kCorpus + "/bmp/" + file);
    // Every prefix of the first 200 bytes is tried, then one every 97 bytes. Nothing is asserted;
    // each read just has to return.
    for (size_t n = 0; n < bytes.size(); n += n < 200 ? 1 : 97)
      ReadBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
  }
}

}  // namespace
}  // namespace quillmere
