// PNG reader and writer. Pixels are checked against netpbm's pngtopam, files we write against
// pngcheck; chunk fields are read straight from the bytes.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/coders.h"
#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imageio/png/png_io.h"
#include "imageio/stream.h"
#include "imageio/temp_dir.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "support/external_tools.h"
#include "support/image_helpers.h"

namespace quillmere {
namespace {

using test_tools::Corpus;
using test_tools::HaveTool;
using test_tools::Quote;
using test_tools::RunTool;

struct TRGBAImage {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;  // R, G, B, A
  const uint8_t* At(int32_t x, int32_t y) const { return &Pixels[(size_t(y) * Width + x) * 4]; }
};

// pngtopam -alphapam as 8-bit RGBA (16-bit samples keep their high byte, gray is spread to
// the three channels, a missing alpha is 255).
bool DecodeWithNetpbm(const std::string& file, TRGBAImage& image) {
  std::string pam;
  if (!RunTool("pngtopam -alphapam " + Quote(file) + " 2>/dev/null", pam)) return false;
  // The PAM header is text up to the "ENDHDR" line, and the samples start right after its 7
  // characters, which is why end + 7 recurs below.
  const size_t end = pam.find("ENDHDR\n");
  if (end == std::string::npos) return false;
  std::istringstream header(pam.substr(0, end));
  std::string key;
  int32_t depth = 0, maxval = 0;
  // Each of the four names is followed by its value; any other token, such as another keyword or
  // its value, matches nothing and is passed over.
  while (header >> key) {
    if (key == "WIDTH") header >> image.Width;
    if (key == "HEIGHT") header >> image.Height;
    if (key == "DEPTH") header >> depth;
    if (key == "MAXVAL") header >> maxval;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(pam.data() + end + 7);
  // Samples wider than 8 bits take two bytes each; a maxval of 255 or less takes one.
  const int32_t bytes = maxval > 255 ? 2 : 1;
  // DEPTH 1 or 2 is gray, without or with alpha, and 3 or 4 is RGB, without or with alpha; the
  // alpha sample is the last one, at index depth - 1.
  const bool gray = depth <= 2;
  const bool alpha = depth == 2 || depth == 4;
  const size_t count = size_t(image.Width) * image.Height;
  // Output shorter than width x height x depth x bytes is refused, so the loop below never reads
  // past the string.
  if (pam.size() - end - 7 < count * depth * bytes) return false;
  image.Pixels.resize(count * 4);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = data + i * depth * bytes;
    const auto sample = [&](int32_t k) -> uint8_t {
      if (bytes == 2) return p[k * 2];  // the high byte, as libpng strips 16-bit samples
      // Narrow samples are scaled to 0..255: with maxval 15 (a 4-bit gray file), 7 becomes 7 x 255
      // / 15 = 119; with maxval 1, a 1 becomes 255.
      return static_cast<uint8_t>(p[k] * 255 / maxval);
    };
    for (int32_t c = 0; c < 3; ++c) image.Pixels[i * 4 + c] = sample(gray ? 0 : c);
    image.Pixels[i * 4 + 3] = alpha ? sample(depth - 1) : 255;
  }
  return true;
}

// ImageMagick's 8-bit RGBA. Its colours are gamma-corrected, so only its alpha serves, for
// the one case netpbm gets wrong: pngtopam -alphapam leaves an RGB file's tRNS colour opaque.
bool DecodeWithImageMagick(const std::string& file, TRGBAImage& image) {
  std::string size, data;
  // Two runs: identify gives the size, and convert gives the raw RGBA bytes with no header.
  if (!RunTool("identify -format '%w %h' " + Quote(file) + " 2>/dev/null", size) ||
      !RunTool("convert " + Quote(file) + " -depth 8 rgba:- 2>/dev/null", data))
    return false;
  std::istringstream(size) >> image.Width >> image.Height;
  image.Pixels.assign(data.begin(), data.end());
  // Succeeds only when the raw output holds exactly four bytes for each pixel of the reported
  // size.
  return image.Pixels.size() == size_t(image.Width) * image.Height * 4;
}

// Our bitmap as 8-bit RGBA.
TRGBAImage ToRGBA(const TIEBitmap& bitmap) {
  TRGBAImage image;
  image.Width = bitmap.Width();
  image.Height = bitmap.Height();
  image.Pixels.resize(size_t(image.Width) * image.Height * 4);
  // Null when the bitmap has no alpha plane; every pixel then gets alpha 255.
  const TIEBitmap* alpha = bitmap.GetAlphaChannelOpt();
  for (int32_t y = 0; y < image.Height; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
    for (int32_t x = 0; x < image.Width; ++x) {
      TRGB c{0, 0, 0};
      switch (bitmap.PixelFormat()) {
        case ie1g: {
          // ie1g packs eight pixels per byte with the leftmost in the high bit: x = 10 reads bit 5
          // of byte 1.
          const uint8_t v = (row[x / 8] >> (7 - x % 8) & 1) ? 255 : 0;
          c = TRGB{v, v, v};
          break;
        }
        case ie8p:
          // The stored byte is an index into the bitmap's palette.
          c = bitmap.GetPalette(row[x]);
          break;
        case ie8g:
          c = TRGB{row[x], row[x], row[x]};
          break;
        case ie16g:
          // Only the byte at the odd offset is kept, the high byte in the layout the gray16 tests
          // below write, which matches the high-byte rule of DecodeWithNetpbm.
          c = TRGB{row[2 * x + 1], row[2 * x + 1], row[2 * x + 1]};
          break;
        default:
          // Every other format is read as three bytes per pixel, given to TRGB's members in their
          // declaration order.
          c = TRGB{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
      }
      uint8_t* out = &image.Pixels[(size_t(y) * image.Width + x) * 4];
      out[0] = c.r;
      out[1] = c.g;
      out[2] = c.b;
      // Alpha plane rows hold one byte per pixel.
      out[3] = a ? a[x] : 255;
    }
  }
  return image;
}

::testing::AssertionResult SameRGBA(const TRGBAImage& expected, const TRGBAImage& actual) {
  // Sizes are compared first, so the pixel loop can index both images with the same offsets.
  if (expected.Width != actual.Width || expected.Height != actual.Height)
    return ::testing::AssertionFailure()
           << "size " << actual.Width << " x " << actual.Height << ", expected " << expected.Width
           << " x " << expected.Height;
  // Rows are scanned from the top and only the first differing pixel is reported, with both RGBA
  // values.
  for (int32_t y = 0; y < expected.Height; ++y)
    for (int32_t x = 0; x < expected.Width; ++x)
      if (std::memcmp(expected.At(x, y), actual.At(x, y), 4) != 0) {
        const uint8_t* e = expected.At(x, y);
        const uint8_t* a = actual.At(x, y);
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << "): expected RGBA " << int(e[0]) << " "
               << int(e[1]) << " " << int(e[2]) << " " << int(e[3]) << ", got " << int(a[0]) << " "
               << int(a[1]) << " " << int(a[2]) << " " << int(a[3]);
      }
  return ::testing::AssertionSuccess();
}

// Everything one read produces: the bitmap and parameters, the abort flag the progress record
// writes through, each percentage reported, and the error and warnings copied out afterwards.
struct TLoad {
  TIEBitmap Bitmap;
  TIOParams Params;
  // Bound by reference into the TProgressRec in LoadPNG, so after the call it shows whether the
  // reader stopped.
  bool Aborting = false;
  // Percentages in the order they were reported.
  std::vector<int32_t> Progress;
  std::string Error;
  std::vector<std::string> Warnings;
};

// Reads one PNG from the stream's current position; native sets NativePixelFormat before the read,
// and headerOnly is passed straight to ReadPNGStream.
void LoadPNG(TIEStream& stream, TLoad& load, bool native, bool headerOnly = false) {
  load.Params.NativePixelFormat = native;
  // Each progress call appends its percentage, so tests can check the whole sequence afterwards.
  const TIEProgressEvent event = [&load](void*, int32_t percent) {
    load.Progress.push_back(percent);
  };
  TProgressRec progress(event, nullptr, load.Aborting);
  ReadPNGStream(stream, load.Bitmap, load.Params, headerOnly, progress);
  // The error and warnings live in the progress record, which ends with this call, so they are
  // copied into the TLoad.
  load.Error = progress.Error;
  load.Warnings = progress.Warnings;
}

void LoadPNG(const std::string& file, TLoad& load, bool native) {
  TIEFileStream stream(file, TIEFileMode::Read);
  // An ASSERT in a void helper returns only from the helper; the calling test goes on, but the
  // failure is already recorded.
  ASSERT_TRUE(stream.IsOpen()) << file;
  LoadPNG(stream, load, native);
}

// Writes with `params` and returns the file's bytes.
std::vector<uint8_t> SavePNG(TIEBitmap& bitmap, TIOParams& params, bool* aborting = nullptr,
                             const TIEProgressEvent& event = nullptr) {
  TIEMemoryStream stream;
  bool stop = false;
  // The writer's stop flag is local; the caller sees it only through aborting, when that is given.
  TProgressRec progress(event, nullptr, stop);
  // The bitmap's own alpha plane, or null, is handed to the writer as the transparency to store.
  WritePNGStream(stream, bitmap, params, bitmap.GetAlphaChannelOpt(), progress);
  if (aborting) *aborting = stop;
  return stream.Data();
}

// The chunks of a PNG file by type (several of one type are kept in order).
std::multimap<std::string, std::vector<uint8_t>> Chunks(const std::vector<uint8_t>& png) {
  std::multimap<std::string, std::vector<uint8_t>> chunks;
  // Skips the 8-byte signature; each chunk is 4 bytes of big-endian length, 4 of type, the data
  // and a 4-byte CRC, hence the 12.
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t length =
        uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    // A chunk whose declared length runs past the end stops the scan, and it and anything after it
    // are left out. CRCs are not checked.
    if (at + 12 + length > png.size()) break;
    chunks.emplace(std::string(png.begin() + at + 4, png.begin() + at + 8),
                   std::vector<uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + length));
    at += 12 + length;
  }
  return chunks;
}

// Reads four bytes at `at` as one big-endian unsigned value, the byte order of PNG's integers.
uint32_t BigEndian32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// A PNG made byte by byte, for the cases no tool writes on request.
class TPngBuilder {
 public:
  // Starts with the 8-byte PNG signature; calls then append chunks in the order they are made, and
  // End adds IEND and returns the bytes.
  TPngBuilder() : fBytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A} {}

  TPngBuilder& Chunk(const std::string& type, const std::vector<uint8_t>& data) {
    // The length is written big-endian in 4 bytes, as the chunk layout requires.
    const uint32_t n = uint32_t(data.size());
    fBytes.insert(fBytes.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    std::vector<uint8_t> body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    fBytes.insert(fBytes.end(), body.begin(), body.end());
    // The CRC covers the type and the data but not the length; it is computed with zlib's crc32
    // and stored big-endian.
    const uLong crc = crc32(0, body.data(), uInt(body.size()));
    fBytes.insert(fBytes.end(),
                  {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    return *this;
  }
  // A chunk whose length field says `declared` whatever follows.
  TPngBuilder& Lying(const std::string& type, uint32_t declared, const std::string& data) {
    // Neither the length nor a CRC matches the bytes: whatever is appended next is read as the
    // rest of this chunk's data.
    fBytes.insert(fBytes.end(), {uint8_t(declared >> 24), uint8_t(declared >> 16),
                                 uint8_t(declared >> 8), uint8_t(declared)});
    fBytes.insert(fBytes.end(), type.begin(), type.end());
    fBytes.insert(fBytes.end(), data.begin(), data.end());
    return *this;
  }
  TPngBuilder& Header(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                      bool interlaced = false) {
    fWidth = width;
    fHeight = height;
    fDepth = depth;
    // Samples per pixel from the PNG colour type: 2 is RGB, 4 gray with alpha, 6 RGBA, and gray
    // (0) or palette (3) have one. Pixels packs by these fields, so Header must come before
    // Pixels.
    fChannels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    fInterlaced = interlaced;
    // IHDR's 13 bytes: width and height big-endian, then depth, colour type, compression and
    // filter method 0, and the interlace flag.
    return Chunk("IHDR",
                 {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                  uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8),
                  uint8_t(height), depth, colorType, 0, 0, uint8_t(interlaced ? 1 : 0)});
  }
  TPngBuilder& Text(const std::string& type, const std::string& data) {
    // The string is stored byte for byte; a tEXt keyword and its value must already be separated
    // by a NUL inside `data`.
    return Chunk(type, std::vector<uint8_t>(data.begin(), data.end()));
  }
  // IDAT of the samples sample(x, y, channel) (depth 8 or less), unfiltered, by Adam7
  // passes when interlaced.
  TPngBuilder& Pixels(const std::function<uint8_t(uint32_t, uint32_t, uint32_t)>& sample) {
    // Each row is {first x, first y, x step, y step} for one of the seven Adam7 passes; kWhole is
    // a single pass over every pixel.
    static constexpr uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                               {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                               {0, 1, 1, 2}};
    static constexpr uint32_t kWhole[1][4] = {{0, 0, 1, 1}};
    std::vector<uint8_t> raw;
    const auto passes =
        fInterlaced ? std::span<const uint32_t[4]>(kPasses) : std::span<const uint32_t[4]>(kWhole);
    // Each row of a pass gets a filter byte of 0 (None) and then its packed samples.
    for (const auto& p : passes) {
      for (uint32_t y = p[1]; y < fHeight; y += p[3]) {
        // A pass whose first column lies past the width has no pixels and so no rows at all; a
        // 3-wide image skips pass 2, which starts at x = 4.
        if (p[0] >= fWidth) break;
        raw.push_back(0);
        uint32_t bits = 0, used = 0;
        for (uint32_t x = p[0]; x < fWidth; x += p[2])
          for (uint32_t c = 0; c < fChannels; ++c) {
            // Samples are packed from the high bits down; at depth 8 each sample fills a byte at
            // once, at depth 2 four samples make one byte.
            bits = bits << fDepth | sample(x, y, c);
            used += fDepth;
            if (used == 8) {
              raw.push_back(uint8_t(bits));
              bits = used = 0;
            }
          }
        // A partial last byte is padded on the right: 13 pixels at depth 1 leave 5 bits, which are
        // shifted up by 3.
        if (used > 0) raw.push_back(uint8_t(bits << (8 - used)));
      }
    }
    // compressBound gives room for the worst case; the vector is then shrunk to the size compress
    // reports.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(size);
    compress(packed.data(), &size, raw.data(), uLong(raw.size()));
    packed.resize(size);
    return Chunk("IDAT", packed);
  }
  std::vector<uint8_t> End() {
    // The builder keeps its bytes, so each End call appends one more IEND.
    Chunk("IEND", {});
    return fBytes;
  }

 private:
  std::vector<uint8_t> fBytes;
  uint32_t fWidth = 0, fHeight = 0, fDepth = 8, fChannels = 1;
  bool fInterlaced = false;
};

// pngcheck's verdict: success, with its report as the message.
::testing::AssertionResult PngCheck(const std::string& file) {
  std::string out;
  // RunTool's result is the verdict; stderr is merged so that the report shows in a failure
  // message.
  if (RunTool("pngcheck -v " + Quote(file) + " 2>&1", out)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out;
}

// ---------------------------------------------------------------------------------------
// Reader against an independent decoder: every PngSuite file of the corpus.

class PngCorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(PngCorpusTest, PixelsMatchNetpbm) {
  // Skipped, not failed, when the tool is missing.
  if (!HaveTool("pngtopam")) GTEST_SKIP() << "netpbm is not installed";
  const std::string file = Corpus("png/" + GetParam());
  TRGBAImage expected;
  ASSERT_TRUE(DecodeWithNetpbm(file, expected)) << file;
  // For this file alone the alpha bytes come from ImageMagick, per the comment on
  // DecodeWithImageMagick; the colours still come from netpbm.
  if (GetParam() == "ftbrn2c08.png") {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    TRGBAImage alpha;
    ASSERT_TRUE(DecodeWithImageMagick(file, alpha)) << file;
    ASSERT_EQ(alpha.Pixels.size(), expected.Pixels.size());
    // Index 3 and each fourth byte after it are the alpha bytes.
    for (size_t i = 3; i < alpha.Pixels.size(); i += 4) expected.Pixels[i] = alpha.Pixels[i];
  }
  // Each file is read twice, once converted to 24-bit and once in its native pixel format, and
  // both results are compared with netpbm's pixels.
  for (const bool native : {false, true}) {
    SCOPED_TRACE(native ? "native pixel format" : "24-bit");
    TLoad load;
    LoadPNG(file, load, native);
    ASSERT_FALSE(load.Aborting);
    EXPECT_EQ(load.Params.Width, expected.Width);
    EXPECT_EQ(load.Params.Height, expected.Height);
    EXPECT_EQ(load.Params.ImageCount, 1);
    // A copy, so the change below for the native pass does not carry into the other pass.
    TRGBAImage want = expected;
    // The native gray path keeps the samples and has no alpha plane.
    if (GetParam() == "ftp0n0g08.png" && native)
      for (size_t i = 3; i < want.Pixels.size(); i += 4) want.Pixels[i] = 255;
    EXPECT_TRUE(SameRGBA(want, ToRGBA(load.Bitmap))) << file;
  }
}

std::vector<std::string> CorpusPngs() {
  std::vector<std::string> names;
  // Every file ending in .png in the corpus directory becomes one test.
  for (const auto& e : std::filesystem::directory_iterator(Corpus("png")))
    if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
  // Sorted so that the list and order of tests are the same on each run, whatever order the
  // directory gives.
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(PngSuite, PngCorpusTest, ::testing::ValuesIn(CorpusPngs()),
                         [](const auto& info) {
                           // The name drops the ".png" (4 characters) and has each character other
                           // than a letter or digit replaced by '_', since test names allow only
                           // those.
                           std::string name = info.param.substr(0, info.param.size() - 4);
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                           return name;
                         });

// ---------------------------------------------------------------------------------------
// Reader: the pixel format chosen and the fields filled.

struct TFormatCase {
  const char* File;
  bool Native;
  TIEPixelFormat Format;
  bool Alpha;
  // What the reader reports, not the file's depth: palette files report 8 even when their samples
  // have 1 or 4 bits, while 4-bit gray reports 4.
  int32_t BitsPerSample;
  // Channels in the file: 4 for RGBA, 2 for gray with alpha, 1 for gray or palette.
  int32_t SamplesPerPixel;
};

// gtest prints this in failure messages instead of the struct's raw bytes.
void PrintTo(const TFormatCase& c, std::ostream* out) {
  *out << c.File << (c.Native ? " native" : " 24-bit");
}

class PngFormatTest : public ::testing::TestWithParam<TFormatCase> {};

// Each case loads one corpus file and checks the pixel format, whether an alpha plane exists, and
// the two header fields.
TEST_P(PngFormatTest, ChoosesPixelFormatAndFields) {
  const TFormatCase& c = GetParam();
  TLoad load;
  LoadPNG(Corpus(std::string("png/") + c.File), load, c.Native);
  ASSERT_FALSE(load.Aborting);
  EXPECT_EQ(load.Bitmap.PixelFormat(), c.Format);
  EXPECT_EQ(load.Bitmap.GetAlphaChannelOpt() != nullptr, c.Alpha);
  // Where a plane is expected, the test also requires Full() to be false for it.
  if (c.Alpha) {
    EXPECT_FALSE(load.Bitmap.GetAlphaChannelOpt()->Full());
  }
  EXPECT_EQ(load.Params.BitsPerSample, c.BitsPerSample);
  EXPECT_EQ(load.Params.SamplesPerPixel, c.SamplesPerPixel);
}

// Palette images stay palettes and low-depth gray stays gray whatever NativePixelFormat
// says; only 8- and 16-bit gray depend on it.
INSTANTIATE_TEST_SUITE_P(Cases, PngFormatTest,
                         ::testing::Values(TFormatCase{"basn6a08.png", false, ie24RGB, true, 8, 4},
                                           TFormatCase{"basn0g08.png", true, ie8g, false, 8, 1},
                                           TFormatCase{"basn0g08.png", false, ie24RGB, false, 8, 1},
                                           TFormatCase{"basn0g16.png", true, ie16g, false, 16, 1},
                                           TFormatCase{"basn0g04.png", false, ie8g, false, 4, 1},
                                           TFormatCase{"basn3p04.png", true, ie8p, false, 8, 1},
                                           TFormatCase{"basn3p08.png", false, ie8p, false, 8, 1},
                                           TFormatCase{"basn0g01.png", false, ie1g, false, 1, 1},
                                           TFormatCase{"basn3p01.png", false, ie8p, false, 8, 1},
                                           TFormatCase{"basn2c16.png", false, ie24RGB, false, 16,
                                                       3},
                                           TFormatCase{"basn4a08.png", false, ie24RGB, true, 8, 2},
                                           TFormatCase{"ftbbn3p08.png", false, ie8p, true, 8, 1},
                                           TFormatCase{"ftbbn3p08.png", true, ie8p, true, 8, 1}));

TEST(PngReaderTest, PaletteKeepsIndicesAndColourMap) {
  TLoad load;
  LoadPNG(Corpus("png/ftbbn3p08.png"), load, false);
  ASSERT_FALSE(load.Aborting);
  ASSERT_EQ(load.Bitmap.PixelFormat(), ie8p);
  // The colours are checked against the file's own PLTE bytes, read with Chunks, not against
  // another decoder.
  const std::vector<uint8_t> plte =
      Chunks(test::ReadAll(Corpus("png/ftbbn3p08.png"))).find("PLTE")->second;
  // ColorMap has one entry per 3-byte PLTE entry, while PaletteUsed below is 256 whatever that
  // count is.
  ASSERT_EQ(load.Params.ColorMap.size(), plte.size() / 3);
  for (size_t i = 0; i < load.Params.ColorMap.size(); ++i)
    EXPECT_EQ(load.Bitmap.GetPalette(int32_t(i)),
              CreateRGB(plte[3 * i], plte[3 * i + 1], plte[3 * i + 2]))
        << "entry " << i;
  EXPECT_EQ(load.Bitmap.PaletteUsed(), 256);
}

TEST(PngReaderTest, BackgroundFromBkgdOrKeptWhenAbsent) {
  TLoad red;
  // Set before the load to show whether the reader overwrites it: the file with a bKGD chunk
  // replaces it, the file without one leaves it.
  red.Params.PNG_Background = CreateRGB(1, 2, 3);
  LoadPNG(Corpus("png/ftbrn2c08.png"), red, false);
  EXPECT_EQ(red.Params.PNG_Background, CreateRGB(255, 0, 0));
  TLoad none;
  none.Params.PNG_Background = CreateRGB(1, 2, 3);
  LoadPNG(Corpus("png/basn2c08.png"), none, false);
  EXPECT_EQ(none.Params.PNG_Background, CreateRGB(1, 2, 3));
}

TEST(PngReaderTest, InterlacedReportsProgressOverSevenPasses) {
  TLoad load;
  LoadPNG(Corpus("png/ibasn3p08.png"), load, false);
  ASSERT_FALSE(load.Aborting);
  EXPECT_TRUE(load.Params.PNG_Interlaced);
  // 32 rows in each of 7 passes: the first pass ends at round(3200 / 224) = 14 %.
  EXPECT_NE(std::find(load.Progress.begin(), load.Progress.end(), 14), load.Progress.end());
  EXPECT_EQ(load.Progress.back(), 100);
  // Percentages never go down, even across passes.
  EXPECT_TRUE(std::is_sorted(load.Progress.begin(), load.Progress.end()));
}

TEST(PngReaderTest, HeaderOnlyLeavesBitmapAlone) {
  TLoad load;
  // Preallocated 3 x 2 so the width check at the end shows that a header-only read leaves the
  // bitmap as it was.
  load.Bitmap.Allocate(3, 2, ie24RGB);
  TIEFileStream stream(Corpus("png/basn2c16.png"), TIEFileMode::Read);
  LoadPNG(stream, load, false, true);
  EXPECT_FALSE(load.Aborting);
  // Both values come from IHDR alone: this file is 32 wide with 16 bits per sample.
  EXPECT_EQ(load.Params.Width, 32);
  EXPECT_EQ(load.Params.BitsPerSample, 16);
  EXPECT_EQ(load.Bitmap.Width(), 3);
}

TEST(PngReaderTest, TextChunksInFileOrder) {
  TLoad load;
  LoadPNG(Corpus("png/itxt_chunks.png"), load, false);
  std::string listing;
  // Only the key check needs pngcheck; the two checks after it run without the tool.
  if (HaveTool("pngcheck")) {
    RunTool("pngcheck -t " + Quote(Corpus("png/itxt_chunks.png")) + " 2>&1", listing);
    // Each key the reader kept must appear somewhere in pngcheck's text listing.
    for (const std::string& key : load.Params.PNG_TextKeys)
      EXPECT_NE(listing.find(key), std::string::npos) << key;
  }
  // Keys and values are parallel lists, paired by index.
  EXPECT_EQ(load.Params.PNG_TextKeys.size(), load.Params.PNG_TextValues.size());
  EXPECT_FALSE(load.Params.PNG_TextKeys.empty());
}

// ---------------------------------------------------------------------------------------
// Reader: resolution.

// A PNG of our own with `dpi`, read back.
int32_t DpiRoundTrip(int32_t dpi) {
  auto image = test::MakeTestImage(4, 3, ie24RGB);
  TIOParams params;
  params.DpiX = dpi;
  params.DpiY = dpi;
  // Written to memory and read back from the same bytes; only DpiX is returned.
  TIEMemoryStream stream(SavePNG(*image, params));
  TLoad load;
  LoadPNG(stream, load, false);
  return load.Params.DpiX;
}

TEST(PngReaderTest, ResolutionFromPixelsPerMetre) {
  auto image = test::MakeTestImage(4, 3, ie24RGB);
  TIOParams params;
  params.DpiX = 96;
  params.DpiY = 72;
  const std::vector<uint8_t> png = SavePNG(*image, params);
  const auto phys = Chunks(png).find("pHYs")->second;
  EXPECT_EQ(BigEndian32(phys, 0), 3780u);  // round(96 / 2.54 x 100)
  // 72 / 2.54 x 100 = 2834.6, rounded to 2835.
  EXPECT_EQ(BigEndian32(phys, 4), 2835u);
  TIEMemoryStream stream(png);
  TLoad load;
  LoadPNG(stream, load, false);
  EXPECT_EQ(load.Params.DpiX, 96);
  EXPECT_EQ(load.Params.DpiY, 72);
  // 300 dpi is written as 11811 per metre (300 / 0.0254 = 11811.02); read back, 11811 x 0.0254 =
  // 299.9994, so 300 comes out only if the reader rounds rather than truncates.
  EXPECT_EQ(DpiRoundTrip(300), 300);
}

TEST(PngReaderTest, NoResolutionGivesTheDefault) {
  TLoad load;
  // A stale value, so the test shows that the default replaces it instead of leaving it.
  load.Params.DpiX = 7;
  LoadPNG(Corpus("png/basn0g08.png"), load, false);  // no pHYs chunk
  EXPECT_EQ(load.Params.DpiX, 300);
  EXPECT_EQ(load.Params.DpiY, 300);
}

// ---------------------------------------------------------------------------------------
// Reader: damaged input fails without crashing, hanging or allocating without limit.

class PngBrokenTest : public ::testing::TestWithParam<std::string> {};

TEST_P(PngBrokenTest, FailsCleanlyWithLibpngsReason) {
  TLoad load;
  LoadPNG(Corpus("broken/" + GetParam()), load, false);
  // Each damaged file must stop the read and leave a message.
  EXPECT_TRUE(load.Aborting);
  EXPECT_FALSE(load.Error.empty());
  // The same reason reaches the caller of TImageIO, for a load as for a header read.
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  EXPECT_FALSE(io.LoadFromFile(Corpus("broken/" + GetParam()), iofPNG));
  EXPECT_EQ(io.LastError(), load.Error);
}

INSTANTIATE_TEST_SUITE_P(Corpus, PngBrokenTest,
                         ::testing::Values("xc1n0g08.png", "xcrn0g04.png", "xd0n2c08.png",
                                           "xdtn0g01.png", "xhdn0g08.png", "xs1n0g01.png",
                                           "truncated_image.png", "broken.png"),
                         [](const auto& info) {
                           // The test name is the file name up to its first dot.
                           return info.param.substr(0, info.param.find('.'));
                         });

TEST(PngReaderTest, CompressedTextBombIsDroppedAndTheImageLoads) {
  TLoad load;
  LoadPNG(Corpus("broken/png_decompression_dos.png"), load, false);
  EXPECT_FALSE(load.Aborting);
  EXPECT_EQ(load.Bitmap.Width(), 1);
  // Texts may be kept or dropped, but none that is kept is longer than 8,000,000 bytes.
  for (const std::string& text : load.Params.PNG_TextValues) EXPECT_LT(text.size(), 8'000'001u);
}

TEST(PngReaderTest, TruncatedFilesFailUnlessEveryRowArrived) {
  const std::vector<uint8_t> whole = test::ReadAll(Corpus("png/basn6a16.png"));
  const auto chunks = Chunks(whole);
  // Every seventh length from 0, an empty stream, up to just under the whole file is tried.
  for (size_t cut = 0; cut < whole.size(); cut += 7) {
    TIEMemoryStream stream(std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    TLoad load;
    LoadPNG(stream, load, false);
    // Only the IEND chunk (12 bytes) may be missing.
    EXPECT_EQ(load.Aborting, cut < whole.size() - 12) << "cut at " << cut;
  }
}

TEST(PngReaderTest, DamagedChunkAfterTheImageStillLoads) {
  std::vector<uint8_t> png = test::ReadAll(Corpus("png/basn2c08.png"));
  png[png.size() - 1] ^= 0xFF;  // IEND's CRC
  TIEMemoryStream stream(png);
  TLoad load;
  LoadPNG(stream, load, false);
  EXPECT_FALSE(load.Aborting);
  EXPECT_EQ(load.Bitmap.Width(), 32);
  ASSERT_EQ(load.Warnings.size(), 1u);  // but not silently
  EXPECT_NE(load.Warnings[0].find("CRC"), std::string::npos) << load.Warnings[0];
}

// An IHDR for width x height, 8-bit RGB, followed by one small IDAT and IEND.
std::vector<uint8_t> HugeHeader(uint32_t width, uint32_t height) {
  // The IDAT bytes are fixed and tiny whatever the size, so the file stays small while its header
  // claims a huge image.
  return TPngBuilder()
      .Header(width, height, 8, 2)
      .Chunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01})
      .End();
}

TEST(PngReaderTest, AbsurdSizesAreRefusedBeforeAllocating) {
  // The sizes: 10^10 pixels; single rows 1,000,000 and 3,000,000 wide; and 30000 x 30000 = 9 x
  // 10^8 pixels, 2.7 x 10^9 bytes at three bytes each.
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{100000, 100000},
                             {1000000, 1},
                             {3000000, 1},
                             {30000, 30000}}) {
    TIEMemoryStream stream(HugeHeader(w, h));
    TLoad load;
    LoadPNG(stream, load, false);
    EXPECT_TRUE(load.Aborting) << w << " x " << h;
    EXPECT_FALSE(load.Error.empty()) << w << " x " << h;
    // Refusal must come with nothing allocated: the bitmap stays empty.
    EXPECT_TRUE(load.Bitmap.IsEmpty()) << w << " x " << h;
  }
}

TEST(PngReaderTest, FramesBeyondTheGlobalLimitAreRefusedWithItsMessage) {
  TIEGlobalSettings& g = IEGlobalSettings();
  // The limit is process-wide, so it is saved here and restored right after the load for the tests
  // that follow.
  const int64_t saved = g.MaxFramePixels;
  g.MaxFramePixels = 100;
  TLoad load;
  LoadPNG(Corpus("png/basn2c08.png"), load, false);  // 32 x 32
  // The expected text is built while the limit is still 100, the same setting the reader saw.
  const std::string expected = IEFrameTooLargeMessage(32, 32);
  g.MaxFramePixels = saved;
  // 32 x 32 = 1024 pixels, over the limit of 100.
  EXPECT_TRUE(load.Aborting);
  EXPECT_EQ(load.Error, expected);
  EXPECT_TRUE(load.Bitmap.IsEmpty());
}

// libpng 1.6 allocates and clears a text chunk's declared length before reading it; the
// reader's look at each chunk header against the rest of the file stops that first.
TEST(PngReaderTest, ChunksLongerThanTheRestOfTheFileAreRefused) {
  for (const char* name :
       {"png_huge_tEXt_len.png", "png_huge_zTXt_len.png", "png_huge_iTXt_len.png"}) {
    SCOPED_TRACE(name);
    // These files lie outside the corpus directory and are reached by a relative path from it.
    const std::string file = Corpus(std::string("../fixtures/hostile/") + name);
    TLoad load;
    LoadPNG(file, load, false);
    EXPECT_TRUE(load.Aborting);
    // 2147483392 is 0x7FFFFF00, the same declared length the built file below uses.
    EXPECT_NE(load.Error.find("declares 2147483392 bytes, more than the 3 left"), std::string::npos)
        << load.Error;
    // ParamsFromFile, which reads only the header, must fail with the very same text.
    TImageIO io;
    EXPECT_FALSE(io.ParamsFromFile(file, iofPNG));
    EXPECT_EQ(io.LastError(), load.Error);
  }
  // The same after the image data: every row is there, so the load stands, with a warning.
  const std::vector<uint8_t> png =
      TPngBuilder()
          .Header(5, 3, 8, 0)
          .Pixels([](uint32_t x, uint32_t y, uint32_t) { return uint8_t(x * 40 + y); })
          .Lying("tEXt", 0x7FFFFF00, "abc")
          .End();
  TIEMemoryStream stream(png);
  TLoad load;
  // Native mode keeps 8-bit gray as ie8g, so a byte of the bitmap is the sample itself.
  LoadPNG(stream, load, true);
  EXPECT_FALSE(load.Aborting) << load.Error;
  // Sample x * 40 + y at x = 4, y = 2 is 4 x 40 + 2 = 162.
  EXPECT_EQ(load.Bitmap.ScanLine(2)[4], 162);
  ASSERT_EQ(load.Warnings.size(), 1u);
  EXPECT_NE(load.Warnings[0].find("declares"), std::string::npos) << load.Warnings[0];
}

TEST(PngReaderTest, LibpngsOwnLimitsHold) {
  // No more text chunks are kept than the chunk cache allows; the image still loads.
  TPngBuilder many;
  many.Header(2, 2, 8, 0);
  // Each chunk has the keyword "k", a NUL and a number as its value; all 1500 come before the
  // image data.
  for (int i = 0; i < 1500; ++i) many.Text("tEXt", std::string("k") + '\0' + std::to_string(i));
  const std::vector<uint8_t> png =
      many.Pixels([](uint32_t, uint32_t, uint32_t) { return uint8_t(7); }).End();
  TIEMemoryStream stream(png);
  TLoad load;
  LoadPNG(stream, load, false);
  EXPECT_FALSE(load.Aborting) << load.Error;
  EXPECT_GT(load.Params.PNG_TextKeys.size(), 0u);
  // Some texts are kept, but fewer than 1000 of the 1500.
  EXPECT_LT(load.Params.PNG_TextKeys.size(), 1000u);
  // Wider than the user limit: libpng refuses the header with its own words.
  TIEMemoryStream wide(HugeHeader((1u << 20) + 1, 1));
  TLoad refused;
  LoadPNG(wide, refused, false, true);
  EXPECT_TRUE(refused.Aborting);
  // The error is compared whole, so the text must arrive with nothing added.
  EXPECT_EQ(refused.Error, "Invalid IHDR data");
}

// ---------------------------------------------------------------------------------------
// Reader: palette and low-depth images keep a compact form.

struct TCompactCase {
  const char* Name;
  uint8_t Depth;
  uint8_t ColorType;
  bool Interlaced;
  std::vector<uint8_t> Palette;  // R, G, B per entry
  // For a palette, one alpha byte per entry, starting at entry 0.
  std::vector<uint8_t> Transparency;
  // The pixel format the reader must choose; the bitmap is also preallocated in it.
  TIEPixelFormat Format;
};

void PrintTo(const TCompactCase& c, std::ostream* out) {
  *out << c.Name;
}

class PngCompactTest : public ::testing::TestWithParam<TCompactCase> {};

TEST_P(PngCompactTest, FormatAndPixelsMatchNetpbm) {
  const TCompactCase& c = GetParam();
  // 13 is not a multiple of 8, so 1-bit rows end in a partly used byte.
  constexpr uint32_t kWidth = 13, kHeight = 11;
  TPngBuilder builder;
  builder.Header(kWidth, kHeight, c.Depth, c.ColorType, c.Interlaced);
  if (!c.Palette.empty()) builder.Chunk("PLTE", c.Palette);
  if (!c.Transparency.empty()) builder.Chunk("tRNS", c.Transparency);
  // Samples must stay below levels: the entry count for palette images, 2^depth for gray.
  const uint32_t levels = c.Palette.empty() ? 1u << c.Depth : uint32_t(c.Palette.size() / 3);
  const std::vector<uint8_t> png = builder
                                       .Pixels([levels](uint32_t x, uint32_t y, uint32_t) {
                                         // With levels 2, x = 4 and y = 3 give (28 + 9 + 12 / 5) %
                                         // 2 = 39 % 2 = 1.
                                         return uint8_t((x * 7 + y * 3 + x * y / 5) % levels);
                                       })
                                       .End();

  // Rows full of garbage beforehand: nothing of it may survive the load, not even in the
  // bits past the last pixel that libpng leaves alone.
  TLoad load;
  // Preallocated in the expected format with 0xA5 in every byte of every row, so any leftover byte
  // shows.
  ASSERT_TRUE(load.Bitmap.Allocate(kWidth, kHeight, c.Format));
  for (int32_t y = 0; y < int32_t(kHeight); ++y)
    std::memset(load.Bitmap.ScanLine(y), 0xA5, size_t(load.Bitmap.RowLen()));
  TIEMemoryStream stream(png);
  LoadPNG(stream, load, false);
  ASSERT_FALSE(load.Aborting) << load.Error;
  ASSERT_EQ(load.Bitmap.PixelFormat(), c.Format);
  EXPECT_EQ(load.Bitmap.GetAlphaChannelOpt() != nullptr, !c.Transparency.empty());
  // Bytes that hold pixels: (13 + 7) / 8 = 2 in a 1-bit row, 13 otherwise; RowLen may be longer.
  const size_t used = c.Format == ie1g ? (kWidth + 7) / 8 : kWidth;
  for (int32_t y = 0; y < int32_t(kHeight); ++y) {
    const uint8_t* row = load.Bitmap.ScanLine(y);
    if (c.Format == ie1g) {
      // 13 % 8 = 5 pixels sit in the last byte, so the mask 0xFF >> 5 = 0x07 picks its 3 unused
      // low bits, which must be 0.
      EXPECT_EQ(row[used - 1] & (0xFF >> (kWidth % 8)), 0) << "row " << y;
    }
    // Each byte between the last pixel byte and RowLen must be 0.
    for (size_t i = used; i < size_t(load.Bitmap.RowLen()); ++i)
      ASSERT_EQ(row[i], 0) << "row " << y << ", byte " << i;
  }

  // Only the comparison with netpbm needs the tool; the checks above have already run.
  if (!HaveTool("pngtopam")) GTEST_SKIP() << "netpbm is not installed";
  test::TempDir dir;
  TRGBAImage expected;
  // pngtopam reads a file, so the bytes are written into a temporary directory first.
  ASSERT_TRUE(DecodeWithNetpbm(dir.Write("in.png", png), expected));
  EXPECT_TRUE(SameRGBA(expected, ToRGBA(load.Bitmap)));
}

// Palettes as R, G, B per entry: black then white, white then black, and two colours that are not
// gray.
const std::vector<uint8_t> kBlackWhite = {0, 0, 0, 255, 255, 255};
const std::vector<uint8_t> kWhiteBlack = {255, 255, 255, 0, 0, 0};
const std::vector<uint8_t> kRedBlue = {200, 30, 30, 20, 40, 220};

// Only two-entry black and white palettes and 1-bit gray are expected as ie1g; coloured, partly
// transparent and 2-bit palettes give ie8p, and 2- or 4-bit gray gives ie8g.
INSTANTIATE_TEST_SUITE_P(
    Cases, PngCompactTest,
    ::testing::Values(
        TCompactCase{"black_white_palette", 1, 3, false, kBlackWhite, {}, ie1g},
        TCompactCase{"white_black_palette", 1, 3, false, kWhiteBlack, {}, ie1g},
        TCompactCase{"white_black_palette_interlaced", 1, 3, true, kWhiteBlack, {}, ie1g},
        TCompactCase{"coloured_1bit_palette", 1, 3, false, kRedBlue, {}, ie8p},
        TCompactCase{"coloured_1bit_palette_interlaced", 1, 3, true, kRedBlue, {}, ie8p},
        TCompactCase{"black_white_palette_transparent", 1, 3, false, kBlackWhite, {0}, ie8p},
        TCompactCase{
            "palette_2bit", 2, 3, false, {9, 8, 7, 250, 0, 0, 0, 250, 0, 1, 2, 250}, {}, ie8p},
        TCompactCase{"gray_1bit_interlaced", 1, 0, true, {}, {}, ie1g},
        TCompactCase{"gray_2bit", 2, 0, false, {}, {}, ie8g},
        TCompactCase{"gray_4bit_interlaced", 4, 0, true, {}, {}, ie8g}),
    [](const auto& info) { return std::string(info.param.Name); });

// `--info` names the pixel format from the header: no pixel of a 23000 x 23000 image is
// decoded for it.
TEST(PngReaderTest, HeaderNamesThePixelFormatALoadWouldGive) {
  TImageIO io;
  // Read header-only; the file is small though its header gives 23000 columns.
  ASSERT_TRUE(io.ParamsFromFile(Corpus("../fixtures/hostile/png_pal1bit_23000_64KB.png"), iofPNG))
      << io.LastError();
  EXPECT_EQ(io.Params.Width, 23000);
  // A 1-bit palette gives ie8p from the header, while 1-bit gray gives ie1g.
  EXPECT_EQ(io.Params.HeaderPixelFormat, ie8p);
  ASSERT_TRUE(io.ParamsFromFile(Corpus("png/basn0g01.png"), iofPNG));
  EXPECT_EQ(io.Params.HeaderPixelFormat, ie1g);
  ASSERT_TRUE(io.ParamsFromFile(Corpus("png/basn6a08.png"), iofPNG));
  EXPECT_EQ(io.Params.HeaderPixelFormat, ie24RGB);
}

// ---------------------------------------------------------------------------------------
// Reader: EXIF and XMP, and the orientation they give.

// A little-endian TIFF structure with one IFD0 entry: Orientation = `orientation`.
std::vector<uint8_t> ExifWithOrientation(uint8_t orientation) {
  // II selects little-endian and 42 is the TIFF magic number; a SHORT with count 1 fits in the
  // entry's 4-byte value field, in its first two bytes, so no data lies outside the IFD.
  return {'I',  'I',  42, 0, 8, 0, 0, 0,                        // header, IFD0 at 8
          1,    0,                                              // one entry
          0x12, 0x01, 3,  0, 1, 0, 0, 0, orientation, 0, 0, 0,  // 274 SHORT 1
          0,    0,    0,  0};                                   // no next IFD
}

std::string XmpPacket(const std::string& orientation) {
  // `orientation` is spliced into the still open rdf:Description start tag, so callers pass either
  // an attribute ending in '>' or a '>' followed by an element.
  return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'" +
         orientation + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// An iTXt chunk with keyword "XML:com.adobe.xmp", uncompressed.
std::vector<uint8_t> XmpChunk(const std::string& packet) {
  // After the keyword come its NUL, compression flag 0, compression method 0, an empty language
  // tag and an empty translated keyword, each ended by a NUL, and then the packet.
  std::string data = std::string("XML:com.adobe.xmp") + '\0' + '\0' + '\0' + '\0' + '\0' + packet;
  return std::vector<uint8_t>(data.begin(), data.end());
}

// 4 x 2 RGB with a distinct colour per pixel.
uint8_t OrientationSample(uint32_t x, uint32_t y, uint32_t c) {
  // Channel 0 is 0, 50, 100, 150 across the first row and 7 more on the second, so each of the 8
  // pixels differs in it.
  return uint8_t(x * 50 + y * 7 + c);
}

std::vector<uint8_t> OrientedPng(const std::vector<uint8_t>& exif, const std::string& xmp) {
  TPngBuilder b;
  b.Header(4, 2, 8, 2);
  // The metadata chunks are placed between IHDR and IDAT.
  if (!exif.empty()) b.Chunk("eXIf", exif);
  if (!xmp.empty()) b.Chunk("iTXt", XmpChunk(xmp));
  return b.Pixels(OrientationSample).End();
}

struct TOrientationCase {
  const char* Name;
  std::vector<uint8_t> Exif;
  std::string Xmp;
  int32_t Orientation;
};

void PrintTo(const TOrientationCase& c, std::ostream* out) {
  *out << c.Name;
}

class PngOrientationTest : public ::testing::TestWithParam<TOrientationCase> {};

TEST_P(PngOrientationTest, ReadAndAppliedOnRequest) {
  const TOrientationCase& c = GetParam();
  // The same bytes are read twice: once keeping the orientation as data, once applying it.
  const std::vector<uint8_t> png = OrientedPng(c.Exif, c.Xmp);
  TIEMemoryStream stream(png);
  TLoad stored;
  LoadPNG(stream, stored, false);
  ASSERT_FALSE(stored.Aborting) << stored.Error;
  EXPECT_TRUE(stored.Params.EXIF_HasEXIFData);
  // Without EnableAdjustOrientation the orientation is only reported and the picture stays 4 wide.
  EXPECT_EQ(stored.Params.EXIF_Orientation, c.Orientation);
  EXPECT_EQ(stored.Bitmap.Width(), 4);
  // XMP_Info is filled exactly when the file has an XMP chunk.
  EXPECT_EQ(stored.Params.XMP_Info.empty(), c.Xmp.empty());

  TIEMemoryStream again(png);
  TLoad upright;
  upright.Params.EnableAdjustOrientation = true;
  LoadPNG(again, upright, false);
  ASSERT_FALSE(upright.Aborting);
  // Once applied, the orientation reads 1, so a later step would not turn the picture again.
  EXPECT_EQ(upright.Params.EXIF_Orientation, 1);
  if (!c.Xmp.empty()) {
    int32_t value = 0;
    const std::string& xmp = upright.Params.XMP_Info;
    const size_t at = xmp.find("tiff:Orientation");
    ASSERT_NE(at, std::string::npos);
    // Takes the first digit after the property name, which serves for both the attribute and the
    // element form; the values here are single digits.
    value = xmp[xmp.find_first_of("0123456789", at)] - '0';
    EXPECT_EQ(value, 1) << xmp;
  }
  // Displayed (x, y) against the stored picture: 3 turns half round, 6 a quarter clockwise.
  const TRGBAImage image = ToRGBA(upright.Bitmap);
  // Only orientation 6 swaps width and height; 3 keeps 4 x 2.
  const bool quarter = c.Orientation == 6;
  ASSERT_EQ(image.Width, quarter ? 2 : 4);
  for (int32_t y = 0; y < image.Height; ++y)
    for (int32_t x = 0; x < image.Width; ++x) {
      // For 6, displayed (0, 0) comes from stored (0, 1), the bottom-left; for 3, displayed (0, 0)
      // comes from stored (3, 1), the bottom-right.
      const uint32_t sx = quarter ? uint32_t(y) : uint32_t(3 - x);
      const uint32_t sy = quarter ? uint32_t(1 - x) : uint32_t(1 - y);
      // Only channel 0 is compared, which already differs for every pixel.
      EXPECT_EQ(image.At(x, y)[0], OrientationSample(sx, sy, 0)) << x << ", " << y;
    }
}

// The XMP cases cover the attribute form, with both quote kinds, and the element form; with EXIF 6
// and XMP 3 in one file, 6 is expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, PngOrientationTest,
    ::testing::Values(
        TOrientationCase{"exif", ExifWithOrientation(3), "", 3},
        TOrientationCase{"xmp_attribute", {}, XmpPacket(" tiff:Orientation=\"6\">"), 6},
        TOrientationCase{
            "xmp_element", {}, XmpPacket("><tiff:Orientation>3</tiff:Orientation>"), 3},
        TOrientationCase{"exif_wins_over_xmp", ExifWithOrientation(6),
                         XmpPacket(" tiff:Orientation='3'>"), 6}),
    [](const auto& info) { return std::string(info.param.Name); });

// The user's complaint: a PNG marked "rotate 180" turned into a JPEG came out upside down.
TEST(PngReaderTest, OrientationReachesAJpegWrittenFromIt) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  test::TempDir dir;
  for (const auto& [name, png] :
       {std::pair<std::string, std::vector<uint8_t>>{"exif",
                                                     OrientedPng(ExifWithOrientation(3), "")},
        {"xmp", OrientedPng({}, XmpPacket(" tiff:Orientation=\"3\">"))}}) {
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    // Loaded through TImageIO, then written as JPEG by the file's extension, with no parameter
    // changed in between.
    ASSERT_TRUE(io.LoadFromFile(dir.Write(name + ".png", png), iofPNG)) << io.LastError();
    io.SaveToFile(dir.File(name + ".jpg"));
    ASSERT_FALSE(io.Aborting) << io.LastError();
    std::string out;
    ASSERT_TRUE(
        RunTool("exiftool -s3 -n -EXIF:Orientation " + Quote(dir.File(name + ".jpg")), out));
    EXPECT_EQ(out, "3\n") << name;
  }
}

TEST(PngReaderTest, MetadataOfAnEarlierLoadIsCleared) {
  TLoad load;
  // Stale values such as an earlier load might leave; basn2c08 has no EXIF or XMP, so each must be
  // reset by the load.
  load.Params.EXIF_HasEXIFData = true;
  load.Params.EXIF_Orientation = 6;
  load.Params.XMP_Info = "<x/>";
  load.Params.EnableAdjustOrientation = true;
  LoadPNG(Corpus("png/basn2c08.png"), load, false);
  ASSERT_FALSE(load.Aborting);
  EXPECT_FALSE(load.Params.EXIF_HasEXIFData);
  EXPECT_EQ(load.Params.EXIF_Orientation, 0);
  EXPECT_TRUE(load.Params.XMP_Info.empty());
  EXPECT_EQ(load.Bitmap.Width(), 32);
}

// ---------------------------------------------------------------------------------------
// Writer: colour type and depth by the parameters, checked in IHDR, with pngcheck and by
// reading the file back with netpbm.

struct TWriteCase {
  const char* Name;
  TIEPixelFormat Format;
  // Copied into the parameters before saving; together they ask for a colour type and depth.
  int32_t SamplesPerPixel;
  int32_t BitsPerSample;
  // Whether WriterSource adds a varied alpha plane.
  bool PartlyTransparent;
  int ColorType;  // expected
  int Depth;
  bool Lossless;  // netpbm reads back exactly the source's pixels
};

// Test images: gray images are gray ramps, colour images hold few or many colours.
std::unique_ptr<TIEBitmap> WriterSource(const TWriteCase& c) {
  // Sources that are not palettes and whose name lacks "many" are drawn here; for 24-bit, a name
  // with "gray" picks gray pixels.
  constexpr int32_t kWidth = 37, kHeight = 23;
  std::unique_ptr<TIEBitmap> image;
  if (c.Format == ie8p || std::string(c.Name).find("many") != std::string::npos) {
    image = test::MakeTestImage(kWidth, kHeight, c.Format);
  } else {
    image = std::make_unique<TIEBitmap>(kWidth, kHeight, c.Format);
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = image->ScanLine(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        // A ramp (7x + 11y) % 256: at x = 36, y = 22 that is 252 + 242 = 494, so 238.
        const uint8_t v = uint8_t((x * 7 + y * 11) % 256);
        if (c.Format == ie8g) row[x] = v;
        if (c.Format == ie16g) {
          // The low byte varies on its own at the even offset; the ramp is the high byte, at the
          // odd offset that ToRGBA reads.
          row[2 * x] = uint8_t(x * 13 + y);
          row[2 * x + 1] = v;
        }
        if (c.Format == ie24RGB) {
          const bool gray = std::string(c.Name).find("gray") != std::string::npos;
          // ((x / 5 + y / 4) % 7) x 40 takes seven values, 0 to 240, so a non-gray image holds at
          // most seven colours (k, 255 - k, k / 2).
          const uint8_t k = uint8_t((x / 5 + y / 4) % 7) * 40;
          row[3 * x] = gray ? v : k;
          row[3 * x + 1] = gray ? v : uint8_t(255 - k);
          row[3 * x + 2] = gray ? v : uint8_t(k / 2);
        }
      }
    }
  }
  if (c.PartlyTransparent) {
    TIEBitmap* alpha = image->GetAlphaChannel();
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) alpha->ScanLine(y)[x] = uint8_t((x * 29 + y * 3) % 256);
  }
  return image;
}

void PrintTo(const TWriteCase& c, std::ostream* out) {
  *out << c.Name;
}

class PngWriterTest : public ::testing::TestWithParam<TWriteCase> {};

TEST_P(PngWriterTest, ColourTypeDepthAndPixels) {
  const TWriteCase& c = GetParam();
  auto image = WriterSource(c);
  TIOParams params;
  params.SamplesPerPixel = c.SamplesPerPixel;
  params.BitsPerSample = c.BitsPerSample;
  const std::vector<uint8_t> png = SavePNG(*image, params);
  const auto chunks = Chunks(png);
  // Exactly one IHDR and, below, one IEND must be written.
  ASSERT_EQ(chunks.count("IHDR"), 1u);
  const std::vector<uint8_t>& ihdr = chunks.find("IHDR")->second;
  // Offsets in IHDR's data: after the two 4-byte sizes, byte 8 is the bit depth and byte 9 the
  // colour type.
  EXPECT_EQ(ihdr[9], c.ColorType);
  EXPECT_EQ(ihdr[8], c.Depth);
  EXPECT_EQ(chunks.count("IEND"), 1u);

  test::TempDir dir;
  const std::string file = dir.Write("out.png", png);
  if (HaveTool("pngcheck")) {
    EXPECT_TRUE(PngCheck(file));
  }

  TLoad back;
  TIEMemoryStream stream(png);
  LoadPNG(stream, back, false);
  ASSERT_FALSE(back.Aborting);
  if (HaveTool("pngtopam")) {
    TRGBAImage decoded;
    ASSERT_TRUE(DecodeWithNetpbm(file, decoded));
    // The same file is decoded by this reader and by netpbm, and the two must agree.
    EXPECT_TRUE(SameRGBA(decoded, ToRGBA(back.Bitmap)));  // our reader agrees with netpbm
    // Only cases marked lossless must also give back the source pixels exactly.
    if (c.Lossless) {
      EXPECT_TRUE(SameRGBA(ToRGBA(*image), decoded));
    }
  }
}

// SamplesPerPixel 3 gives RGB (2), or RGBA (6) with alpha; 1 gives gray (0) for gray sources and a
// palette (3) otherwise; 8-bit gray asked for 4 bits is still written at 8, and 1 bit gives 1-bit
// gray.
INSTANTIATE_TEST_SUITE_P(
    Cases, PngWriterTest,
    ::testing::Values(TWriteCase{"rgb_opaque", ie24RGB, 3, 8, false, 2, 8, true},
                      TWriteCase{"rgb_alpha", ie24RGB, 3, 8, true, 6, 8, true},
                      TWriteCase{"rgb_from_gray", ie8g, 3, 8, false, 2, 8, true},
                      TWriteCase{"few_colours_palette", ie24RGB, 1, 8, false, 3, 8, true},
                      TWriteCase{"many_colours_palette", ie24RGB, 1, 8, false, 3, 8, false},
                      TWriteCase{"gray_photo_gray", ie24RGB, 1, 8, false, 0, 8, true},
                      TWriteCase{"gray8_gray", ie8g, 1, 8, false, 0, 8, true},
                      TWriteCase{"gray8_depth4_is_8", ie8g, 1, 4, false, 0, 8, true},
                      TWriteCase{"gray16_gray16", ie16g, 1, 16, false, 0, 16, true},
                      TWriteCase{"gray_photo_gray16", ie24RGB, 1, 16, false, 0, 16, true},
                      TWriteCase{"palette_bitmap", ie8p, 1, 8, false, 3, 8, true},
                      TWriteCase{"bilevel", ie24RGB, 1, 1, false, 0, 1, false},
                      TWriteCase{"few_colours_transparent", ie24RGB, 1, 8, true, 3, 8, false},
                      TWriteCase{"many_colours_transparent", ie24RGB, 1, 8, true, 3, 8, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// "Automatic" colours: the depth comes from the colours the frame uses, not from the
// table it was read with.
struct TAutoCase {
  const char* Name;
  TIEPixelFormat Format;
  std::vector<TRGB> Colours;  // cycled over the pixels; empty: many colours
  int32_t BitsPerSample;      // as the load left them
  int32_t SamplesPerPixel;
  bool PartlyTransparent;
  int ColorType;  // expected
  int Depth;
};

void PrintTo(const TAutoCase& c, std::ostream* out) {
  *out << c.Name;
}

class PngAutoDepthTest : public ::testing::TestWithParam<TAutoCase> {};

TEST_P(PngAutoDepthTest, DepthFromTheColoursUsed) {
  const TAutoCase& c = GetParam();
  constexpr int32_t kWidth = 29, kHeight = 17;
  std::unique_ptr<TIEBitmap> image;
  // No colours listed: the shared many-colour test image is used.
  if (c.Colours.empty()) {
    image = test::MakeTestImage(kWidth, kHeight, c.Format);
  } else {
    image = std::make_unique<TIEBitmap>(kWidth, kHeight, c.Format);
    const size_t n = c.Colours.size();
    // For palettes the colours become entries 0 to n - 1, and pixels store indices.
    if (c.Format == ie8p)
      for (size_t i = 0; i < n; ++i) image->SetPalette(int32_t(i), c.Colours[i]);
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = image->ScanLine(y);
      // Rows are cleared first because the 1-bit branch only sets bits.
      std::memset(row, 0, size_t(image->RowLen()));
      for (int32_t x = 0; x < kWidth; ++x) {
        // Colours cycle by (3x + 5y) % n; with n = 2, neighbours in a row alternate, since 3 is
        // odd.
        const size_t k = size_t(x * 3 + y * 5) % n;
        if (c.Format == ie8p) row[x] = uint8_t(k);
        if (c.Format == ie24RGB) reinterpret_cast<TRGB*>(row)[x] = c.Colours[k];
        // A bit is set for any colour with nonzero red, so in these cases kWhite sets it and
        // kBlack leaves it clear.
        if (c.Format == ie1g && c.Colours[k].r != 0) row[x / 8] |= uint8_t(0x80 >> (x % 8));
      }
    }
  }
  if (c.PartlyTransparent) {
    TIEBitmap* alpha = image->GetAlphaChannel();
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) alpha->ScanLine(y)[x] = x < 5 ? 0 : 255;
  }
  TIOParams params;
  params.BitsPerSample = c.BitsPerSample;
  params.SamplesPerPixel = c.SamplesPerPixel;
  // Given the image and the values a load would have left, it must set the parameters so that the
  // write below gets the expected colour type and depth.
  PNGChooseAutoDepth(*image, params);
  const std::vector<uint8_t> png = SavePNG(*image, params);
  const auto chunks = Chunks(png);
  const std::vector<uint8_t>& ihdr = chunks.find("IHDR")->second;
  EXPECT_EQ(ihdr[9], c.ColorType);
  EXPECT_EQ(ihdr[8], c.Depth);

  test::TempDir dir;
  const std::string file = dir.Write("auto.png", png);
  if (HaveTool("pngcheck")) {
    EXPECT_TRUE(PngCheck(file));
  }
  // IHDR and pngcheck have been checked by now; only the pixel comparison needs netpbm.
  if (!HaveTool("pngtopam")) GTEST_SKIP() << "netpbm is not installed";
  TRGBAImage decoded;
  ASSERT_TRUE(DecodeWithNetpbm(file, decoded));
  const TRGBAImage source = ToRGBA(*image);
  if (!c.PartlyTransparent) {
    EXPECT_TRUE(SameRGBA(source, decoded));  // no colour lost
    return;
  }
  // The palette's gray ramp may move a level by one; what must hold is the transparency.
  ASSERT_EQ(source.Pixels.size(), decoded.Pixels.size());
  for (size_t i = 3; i < source.Pixels.size(); i += 4)
    ASSERT_EQ(source.Pixels[i], decoded.Pixels[i]) << "pixel " << i / 4;
}

const TRGB kRed{20, 30, 200}, kBlue{210, 40, 10}, kBlack{0, 0, 0}, kWhite{255, 255, 255};

// Two colours give an 8-bit palette even when the load said 1 bit, many colours give RGB, four
// grays give 8-bit gray, black and white give 1-bit gray even when loaded as 8 bits, and with
// transparency black and white take a palette.
INSTANTIATE_TEST_SUITE_P(
    Cases, PngAutoDepthTest,
    ::testing::Values(
        TAutoCase{"colour_pair_read_as_1bit", ie24RGB, {kRed, kBlue}, 1, 1, false, 3, 8},
        TAutoCase{"colour_palette_read_as_1bit", ie8p, {kRed, kBlue}, 1, 1, false, 3, 8},
        TAutoCase{"many_colours_read_as_1bit", ie24RGB, {}, 1, 1, false, 2, 8},
        TAutoCase{"grays_read_as_1bit",
                  ie24RGB,
                  {kBlack, TRGB{90, 90, 90}, TRGB{180, 180, 180}, kWhite},
                  1,
                  1,
                  false,
                  0,
                  8},
        TAutoCase{"black_white_read_as_8bit", ie24RGB, {kBlack, kWhite}, 8, 1, false, 0, 1},
        TAutoCase{"bilevel_bitmap_read_as_palette", ie1g, {kWhite, kBlack}, 8, 1, false, 0, 1},
        TAutoCase{"black_white_transparent", ie24RGB, {kBlack, kWhite}, 1, 1, true, 3, 8},
        TAutoCase{"rgb_stays_rgb", ie24RGB, {kRed, kBlue}, 8, 3, false, 2, 8}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(PngWriterTest, Gray16KeepsEverySampleBit) {
  auto image = std::make_unique<TIEBitmap>(300, 2, ie16g);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 300; ++x) {
      // Values wrap at 16 bits: x = 299, y = 1 gives 64883 + 9001 = 73884, stored as 8348.
      const uint16_t v = uint16_t(x * 217 + y * 9001);
      image->ScanLine(y)[2 * x] = uint8_t(v);
      // Low byte first and high byte second, the layout ToRGBA reads.
      image->ScanLine(y)[2 * x + 1] = uint8_t(v >> 8);
    }
  TIOParams params;
  params.SamplesPerPixel = 1;
  params.BitsPerSample = 16;
  TIEMemoryStream stream(SavePNG(*image, params));
  TLoad back;
  // A native read keeps ie16g, so SamePixels sees all 16 bits.
  LoadPNG(stream, back, true);
  EXPECT_TRUE(test::SamePixels(*image, back.Bitmap));
}

TEST(PngWriterTest, PartlyTransparentPaletteUsesEntryZero) {
  TWriteCase c{"few_colours", ie24RGB, 1, 8, true, 3, 8, false};
  auto image = WriterSource(c);
  TIOParams params;
  params.SamplesPerPixel = 1;
  // With alpha present this colour becomes palette entry 0, the transparent entry.
  params.PNG_Background = CreateRGB(10, 20, 30);
  const std::vector<uint8_t> png = SavePNG(*image, params);
  const auto chunks = Chunks(png);
  const std::vector<uint8_t>& plte = chunks.find("PLTE")->second;
  ASSERT_EQ(plte.size(), 256u * 3);
  EXPECT_EQ(plte[0], 10);  // entry 0 is the background colour
  EXPECT_EQ(plte[1], 20);
  EXPECT_EQ(plte[2], 30);
  // tRNS holds one byte, so entry 0 alone has alpha 0 and every later entry is opaque.
  EXPECT_EQ(chunks.find("tRNS")->second, std::vector<uint8_t>{0});

  TIEMemoryStream stream(png);
  TLoad back;
  LoadPNG(stream, back, true);
  ASSERT_EQ(back.Bitmap.PixelFormat(), ie8p);
  const TIEBitmap* alpha = image->GetAlphaChannelOpt();
  for (int32_t y = 0; y < image->Height(); ++y)
    for (int32_t x = 0; x < image->Width(); ++x) {
      const uint8_t index = back.Bitmap.ScanLine(y)[x];
      // The test requires index 0 exactly where the source alpha is under 225.
      const bool transparent = alpha->ScanLine(y)[x] < 225;
      ASSERT_EQ(index == 0, transparent) << x << ", " << y;
      if (!transparent) {  // exact colours, entries 1 and up
        const uint8_t* p = image->ScanLine(y) + 3 * x;
        // Opaque pixels must get their exact colours back; this source has at most seven of them.
        EXPECT_EQ(back.Bitmap.GetPalette(index), (TRGB{p[0], p[1], p[2]}));
      }
    }
}

TEST(PngWriterTest, FilterFlagsReachEveryRow) {
  if (!HaveTool("pngcheck")) GTEST_SKIP() << "pngcheck is not installed";
  // Each filter is paired with the filter-type digit pngcheck prints for every row.
  const std::pair<TIOPNGFilter, const char*> cases[] = {{ioPNG_FILTER_NONE, "0"},
                                                        {ioPNG_FILTER_SUB, "1"},
                                                        {ioPNG_FILTER_UP, "2"},
                                                        {ioPNG_FILTER_AVG, "3"},
                                                        {ioPNG_FILTER_PAETH, "4"}};
  auto image = test::MakeTestImage(40, 12, ie24RGB);
  for (const auto& [filter, digit] : cases) {
    TIOParams params;
    params.PNG_Filter = filter;
    test::TempDir dir;
    const std::string file = dir.Write("f.png", SavePNG(*image, params));
    std::string listing;
    RunTool("pngcheck -vv " + Quote(file) + " 2>&1", listing);
    // The digits between the legend line and "(12 out of 12)".
    const size_t legend = listing.find("row filters");
    ASSERT_NE(legend, std::string::npos) << listing;
    const size_t from = listing.find('\n', legend);
    // The span from the line after the legend up to "out of" holds one digit per row, then the "("
    // token.
    std::istringstream in(listing.substr(from, listing.find("out of", from) - from));
    std::string token;
    int32_t count = 0;
    // Stops at the token starting with "(", so count is the number of rows listed.
    while (in >> token && token[0] != '(') {
      EXPECT_EQ(token, digit) << "filter " << int(filter);
      ++count;
    }
    // 12 digits for 12 image rows: every row used the requested filter.
    EXPECT_EQ(count, 12);
  }
}

TEST(PngWriterTest, BackgroundAndTextChunks) {
  auto image = test::MakeTestImage(5, 5, ie24RGB);
  TIOParams params;
  params.PNG_Background = CreateRGB(200, 100, 50);
  params.PNG_TextKeys = {"Title", "Author", "Orphan"};
  params.PNG_TextValues = {"A caf\xC3\xA9", "Me"};  // the key without a value is left out
  const std::vector<uint8_t> png = SavePNG(*image, params);
  const auto chunks = Chunks(png);
  // bKGD for a truecolour image is three 16-bit big-endian values, so each of 200, 100 and 50 is
  // preceded by 0.
  EXPECT_EQ(chunks.find("bKGD")->second, (std::vector<uint8_t>{0, 200, 0, 100, 0, 50}));
  ASSERT_EQ(chunks.count("tEXt"), 2u);
  // A multimap keeps equal keys in insertion order, so the first tEXt found is the first written.
  auto text = chunks.equal_range("tEXt");
  EXPECT_EQ(std::string(text.first->second.begin(), text.first->second.end()),
            std::string("Title\0A caf\xE9", 12));  // Latin-1 in the file
  TIEMemoryStream stream(png);
  TLoad back;
  LoadPNG(stream, back, false);
  EXPECT_EQ(back.Params.PNG_TextKeys, (std::vector<std::string>{"Title", "Author"}));
  // The Latin-1 byte comes back as UTF-8, C3 A9.
  EXPECT_EQ(back.Params.PNG_TextValues, (std::vector<std::string>{"A caf\xC3\xA9", "Me"}));
  EXPECT_EQ(back.Params.PNG_Background, CreateRGB(200, 100, 50));
}

TEST(PngWriterTest, InterlacedRoundTripAndProgress) {
  auto image = test::MakeTestImage(19, 13, ie24RGB);
  TIOParams params;
  params.PNG_Interlaced = true;
  std::vector<int32_t> progress;
  const std::vector<uint8_t> png =
      SavePNG(*image, params, nullptr, [&](void*, int32_t p) { progress.push_back(p); });
  // Byte 12 of IHDR's data is the interlace method; 1 is Adam7.
  EXPECT_EQ(Chunks(png).find("IHDR")->second[12], 1);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(progress.front(), 1);  // 1 x 100 / (13 x 7), truncated
  TIEMemoryStream stream(png);
  TLoad back;
  LoadPNG(stream, back, false);
  EXPECT_TRUE(back.Params.PNG_Interlaced);
  EXPECT_TRUE(test::SamePixels(*image, back.Bitmap));
}

TEST(PngWriterTest, StopFromProgressLeavesNoEnd) {
  auto image = test::MakeTestImage(8, 40, ie24RGB);
  TIOParams params;
  TIEMemoryStream stream;
  bool aborting = false;
  // The callback sets the very flag the progress record is bound to, so the writer sees the stop
  // at its next check.
  const TIEProgressEvent stop = [&aborting](void*, int32_t percent) {
    if (percent >= 50) aborting = true;
  };
  TProgressRec progress(stop, nullptr, aborting);
  WritePNGStream(stream, *image, params, nullptr, progress);
  EXPECT_TRUE(aborting);
  // The partial output must not end with IEND.
  EXPECT_EQ(Chunks(stream.Data()).count("IEND"), 0u);
}

// Accepts `room` bytes, then nothing.
class TShortStream final : public TIEStream {
 public:
  // room is how many bytes Write will still accept in all.
  explicit TShortStream(int64_t room) : fRoom(room) {}
  // Reads return nothing; only writing is tested.
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    // Takes at most the room left and reports the bytes taken, so once the room is spent each
    // write returns 0.
    const int64_t n = std::min(count, fRoom);
    fRoom -= n;
    fPosition += n;
    return n;
  }
  bool Seek(int64_t position) override {
    fPosition = position;
    return true;
  }
  int64_t Position() const override { return fPosition; }
  // The size follows the position, whether set by a write or by Seek.
  int64_t Size() const override { return fPosition; }
  bool Truncate(int64_t) override { return true; }

 private:
  int64_t fRoom;
  int64_t fPosition = 0;
};

TEST(PngWriterTest, ShortWriteSetsAborting) {
  auto image = test::MakeTestImage(64, 64, ie24RGB);
  TIOParams params;
  // 100 bytes of room for a 64 x 64 image.
  TShortStream stream(100);
  bool aborting = false;
  // An empty callback: only the abort flag matters here.
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, aborting);
  WritePNGStream(stream, *image, params, nullptr, progress);
  EXPECT_TRUE(aborting);
}

TEST(PngWriterTest, OddParameterValuesAreSafe) {
  auto image = test::MakeTestImage(6, 4, ie24RGB);
  // Depths and sample counts PNG does not offer, zero and negatives included, crossed with each
  // other.
  for (const int32_t bits : {-5, 0, 2, 3, 12, 99})
    for (const int32_t samples : {-1, 0, 1, 2, 4}) {
      TIOParams params;
      params.BitsPerSample = bits;
      params.SamplesPerPixel = samples;
      // Compression and filter are derived from bits, so each pass also gets values out of range:
      // compression from -15 to 297, filters cast from -5 to 99.
      params.PNG_Compression = bits * 3;
      params.PNG_Filter = static_cast<TIOPNGFilter>(bits);
      params.DpiX = -bits;
      // Starts true so the check shows that SavePNG copies the writer's flag over it.
      bool aborting = true;
      const std::vector<uint8_t> png = SavePNG(*image, params, &aborting);
      EXPECT_FALSE(aborting) << bits << " bits, " << samples << " samples";
      TIEMemoryStream stream(png);
      TLoad back;
      LoadPNG(stream, back, false);
      EXPECT_FALSE(back.Aborting) << bits << " bits, " << samples << " samples";
    }
}

// ---------------------------------------------------------------------------------------
// Through the coder table: TImageIO saves and loads with id 8.

TEST(PngCoderTest, ImageIOSavesAndLoads) {
  test::TempDir dir;
  auto image = test::MakeTestImage(21, 9, ie24RGB);
  // One alpha byte of 17 gives the image a partly transparent alpha plane for the round trip.
  image->GetAlphaChannel()->ScanLine(3)[4] = 17;
  TImageIO io(image.get());
  io.Params.SamplesPerPixel = 3;
  io.SaveToFilePNG(dir.File("a.png"));
  ASSERT_FALSE(io.Aborting) << io.LastError();
  // Saving records the file type in the parameters.
  EXPECT_EQ(io.Params.FileType, iofPNG);
  // The format is found from the bytes alone, not from the name.
  EXPECT_EQ(FindFileFormat(dir.File("a.png"), ffContentOnly), iofPNG);

  TIEBitmap loaded;
  TImageIO reader(&loaded);
  // No format is given, so the loader must detect PNG itself.
  ASSERT_TRUE(reader.LoadFromFile(dir.File("a.png"))) << reader.LastError();
  EXPECT_EQ(reader.Params.FileType, iofPNG);
  EXPECT_TRUE(test::SamePixels(*image, loaded));
  // The header is read again, also without a format argument.
  ASSERT_TRUE(reader.ParamsFromFile(dir.File("a.png")));
  EXPECT_EQ(reader.Params.Width, 21);
}

}  // namespace
}  // namespace quillmere
