/*
 * Checks the PCX run-length line coder, the writer's choice of header fields and plane layout, the
 * reader against hand-built and tool-written files, and the DCX page container. Every read and
 * write goes through an in-memory stream: ReadWith hands a reader a TIEMemoryStream, the params
 * and a TProgressRec that reports into TLoaded's Aborting flag, then copies the error text out.
 * PcxFile and Coded build inputs byte by byte. netpbm's pcxtoppm and ImageMagick act as
 * independent judges when installed; each check that needs them is skipped otherwise. Tests that
 * lower IEGlobalSettings().MaxFramePixels restore it before asserting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imageio/coders.h"
#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imageio/pcx/pcx_io.h"
#include "imageio/rgba_oracles.h"
#include "imageio/temp_dir.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "support/image_helpers.h"

namespace quillmere {

namespace {

const std::string kCorpus = QUILLMERE_CORPUS_DIR;
// These are masks for oracle::SameRGBA. kColourOnly differs from kAll only in its fourth entry; it
// is used where the written three-plane PCX comes from a source that may carry alpha.
constexpr std::array<uint8_t, 4> kAll = {255, 255, 255, 255};
constexpr std::array<uint8_t, 4> kColourOnly = {255, 255, 255, 0};

using Bytes = std::vector<uint8_t>;

// Holds everything one read leaves behind. The bitmap sits behind a pointer, and Aborting is the
// flag the read's progress record reports failure through.
struct TLoaded {
  std::unique_ptr<TIEBitmap> Bitmap = std::make_unique<TIEBitmap>();
  TIOParams Params;
  bool Aborting = false;
  std::string Error;
};

template <typename Reader>
TLoaded ReadWith(Reader reader, const Bytes& bytes, bool native, int32_t index = 0) {
  TLoaded r;
  // native asks for the stored pixel format (ie8p for palette files, as the reader tests show);
  // index picks a DCX page.
  r.Params.NativePixelFormat = native;
  r.Params.ImageIndex = index;
  TIEMemoryStream stream(bytes);
  const TIEProgressEvent none;
  // The reader signals failure through r.Aborting and leaves its reason in progress.Error, which
  // is copied out once the call returns.
  TProgressRec progress(none, nullptr, r.Aborting);
  reader(stream, *r.Bitmap, r.Params, progress);
  r.Error = progress.Error;
  return r;
}

TLoaded ReadPCX(const Bytes& bytes, bool native = false) {
  return ReadWith(ReadPCXStream, bytes, native);
}

TLoaded ReadDCX(const Bytes& bytes, int32_t index) {
  return ReadWith(ReadDCXStream, bytes, false, index);
}

// params is taken by reference because the writer may change it, as SamplesPerPixel 4 becoming 3
// shows below. A failed write fails the test here but still returns whatever was written.
Bytes WritePCX(TIEBitmap& bitmap, TIOParams& params) {
  TIEMemoryStream stream;
  bool aborting = false;
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, aborting);
  WritePcxStream(stream, bitmap, params, progress);
  EXPECT_FALSE(aborting) << progress.Error;
  return stream.Data();
}

// PCX and DCX store numbers little-endian; LE32 joins two LE16 halves.
uint32_t LE16(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8;
}
uint32_t LE32(const Bytes& b, size_t at) {
  return LE16(b, at) | LE16(b, at + 2) << 16;
}

void SetRGB(TIEBitmap& bitmap, int32_t x, int32_t y, TRGB colour) {
  // Writes one pixel as a TRGB, so the bitmap must be ie24RGB.
  reinterpret_cast<TRGB*>(bitmap.ScanLine(y))[x] = colour;
}

// `colours` distinct colours (gray levels when `gray`) spread over a 40 x 9 image.
std::unique_ptr<TIEBitmap> Picture(int32_t colours, bool gray) {
  auto image = std::make_unique<TIEBitmap>(40, 9, ie24RGB);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      // Pixels take colours in raster order, cycling i through 0 .. colours - 1. For 20 colours,
      // pixel (3, 1) has i = 43 % 20 = 3, v = 765 / 19 = 40 and w = 21, giving (40, 21, 215), or
      // (40, 40, 40) when gray.
      const int32_t i = (y * 40 + x) % colours;
      // max keeps the divisor at least 1, so a single colour gives v = 0 instead of dividing by
      // zero.
      const auto v = uint8_t(i * 255 / std::max(colours - 1, 1));
      const auto w = uint8_t(i * 7 % 256);
      SetRGB(*image, x, y, gray ? CreateRGB(v, v, v) : CreateRGB(v, w, uint8_t(255 - v)));
    }
  return image;
}

// A PCX file of the given header fields followed by `data` (the coded or plain lines, and
// whatever follows them).
Bytes PcxFile(int32_t width, int32_t height, int32_t bits, int32_t planes, int32_t bytesPerLine,
              const Bytes& data, const Bytes& palette16 = {}, int32_t encoding = 1,
              int32_t version = 5, int32_t xMin = 0, int32_t yMin = 0) {
  // The 128-byte header starts zeroed, so any field not set here reads as 0. That includes the
  // part of the 16-colour palette that palette16 does not fill.
  Bytes b(128, 0);
  const auto put16 = [&b](size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  // Byte 0 is 10 in every PCX file; the reader tests change it to 11 to get a refusal.
  b[0] = 10;
  b[1] = uint8_t(version);
  b[2] = uint8_t(encoding);
  b[3] = uint8_t(bits);
  put16(4, uint32_t(xMin));
  put16(6, uint32_t(yMin));
  // x max and y max are inclusive, so width = xMax - xMin + 1. With xMin 10 and width 2, xMax is
  // 11.
  put16(8, uint32_t(xMin + width - 1));
  put16(10, uint32_t(yMin + height - 1));
  // 72 dpi in both directions.
  put16(12, 72);
  put16(14, 72);
  // At most 48 bytes, that is 16 RGB entries, are copied into offsets 16 to 63.
  std::copy(palette16.begin(), palette16.begin() + std::min<size_t>(palette16.size(), 48),
            b.begin() + 16);
  // Planes go at 65, bytes per plane line at 66, and 1 at 68 as the palette-info field.
  b[65] = uint8_t(planes);
  put16(66, uint32_t(bytesPerLine));
  put16(68, 1);
  // data follows the header directly, coded or plain as the encoding byte says.
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Each byte as a run of one, the form that every reader takes.
Bytes Coded(const Bytes& plain) {
  // {0xA0, 0} becomes {0xC1, 0xA0, 0xC1, 0}. A count byte 0xC1 (a run of one) precedes each value,
  // so values of 192 and above are never taken for counts.
  Bytes out;
  for (uint8_t v : plain) out.insert(out.end(), {0xC1, v});
  return out;
}

// The byte 12 and 256 entries: entry i is (i, 3i, 255 - i).
Bytes BigPalette() {
  // The braces make p a single byte 12, not twelve zeros. With 256 three-byte entries added, the
  // result is the 769-byte tail that 8-bit PCX files end with.
  Bytes p{12};
  for (int i = 0; i < 256; ++i) p.insert(p.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)});
  return p;
}

std::vector<TRGB> Pixels(TIEBitmap& bitmap) {
  // Converting to ie24RGB lets palette, gray and 1-bit results be compared as colours in raster
  // order.
  TIEBitmap rgb;
  rgb.Assign(&bitmap);
  rgb.ConvertToPixelFormat(ie24RGB);
  std::vector<TRGB> out;
  for (int32_t y = 0; y < rgb.Height(); ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(rgb.ScanLine(y));
    out.insert(out.end(), row, row + rgb.Width());
  }
  return out;
}

// ---- line coding ----

TEST(PcxLineCodingTest, RunsLiteralsAndTheEvenLength) {
  struct Case {
    const char* name;
    Bytes line;
    Bytes codes;
  };
  const auto repeat = [](uint8_t v, size_t n) { return Bytes(n, v); };
  Bytes mixed = repeat(7, 63);
  mixed.push_back(8);
  // A count byte is 0xC0 plus the run length, at most 63, so 100 equal bytes become 0xFF (63) and
  // 0xE5 (37). A line of odd length gains a 0 byte, so every coded line is even.
  const Case cases[] = {
      {"100 equal bytes: 63 then 37", repeat(0x41, 100), {0xFF, 0x41, 0xE5, 0x41}},
      {"a single byte of 192 or more is a run of one", {0xC5, 0x10}, {0xC1, 0xC5, 0x10}},
      {"single bytes below 192 stand for themselves", {1, 2, 0xBF, 3}, {1, 2, 0xBF, 3}},
      {"63 then a different byte", mixed, {0xFF, 7, 8}},
      {"an odd line gets a 0 byte", {5, 5, 9}, {0xC2, 5, 9, 0}},
      {"an odd run of high bytes", repeat(0xFF, 3), {0xC3, 0xFF, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    IEPCXEncodeLine(c.line.data(), static_cast<int32_t>(c.line.size()), out);
    EXPECT_EQ(out, c.codes);
  }
}

// ---- writer ----

TEST(PcxWriterTest, HeaderAndLayoutFollowTheDepth) {
  // bits, planes, bytesPerLine and paletteInfo are the values expected at header bytes 3, 65, 66
  // and 68.
  struct Case {
    const char* name;
    TIEPixelFormat format;
    int32_t bitsPerSample, samples;
    TIOPCXCompression compression;
    uint8_t bits, planes;
    uint32_t bytesPerLine, paletteInfo;
  };
  // 5 x 2 pictures: a bilevel one, one of 11 gray levels (the test pattern's gray bytes
  // are few), and a coloured one of 10 colours.
  const Case cases[] = {
      {"1 bit", ie1g, 1, 1, ioPCX_RLE, 1, 1, 2, 1},
      {"4 bits", ie24RGB, 4, 1, ioPCX_RLE, 4, 1, 4, 1},
      {"8 bits, uncompressed", ie8g, 8, 1, ioPCX_UNCOMPRESSED, 8, 1, 6, 1},
      {"24 bits", ie24RGB, 8, 3, ioPCX_RLE, 8, 3, 6, 0},
      {"RGBA is written in three planes", ie24RGB, 8, 4, ioPCX_RLE, 8, 3, 6, 0},
  };
  // Each case writes a 5 x 2 picture, so x max is 4 and y max is 1. Bytes per line round a plane
  // line up to even: 5 pixels take 1 byte at 1 bit (made 2), 3 at 4 bits (made 4) and 5 at 8 bits
  // (made 6).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = test::MakeTestImage(5, 2, c.format);
    TIOParams params;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = c.samples;
    params.PCX_Compression = c.compression;
    // The resolution goes into bytes 12 and 14 as given.
    params.DpiX = 150;
    params.DpiY = 75;
    const Bytes b = WritePCX(*image, params);
    ASSERT_GE(b.size(), 128u);
    EXPECT_EQ(b[0], 10);
    EXPECT_EQ(b[1], 5);
    EXPECT_EQ(b[2], c.compression == ioPCX_RLE ? 1 : 0);
    EXPECT_EQ(b[3], c.bits);
    EXPECT_EQ(LE16(b, 4), 0u);
    EXPECT_EQ(LE16(b, 8), 4u);
    EXPECT_EQ(LE16(b, 10), 1u);
    EXPECT_EQ(LE16(b, 12), 150u);
    EXPECT_EQ(LE16(b, 14), 75u);
    EXPECT_EQ(b[65], c.planes);
    EXPECT_EQ(LE16(b, 66), c.bytesPerLine);
    // Palette info is 1 for palette and gray files and 0 for 24-bit ones.
    EXPECT_EQ(LE16(b, 68), c.paletteInfo);
    // The writer narrows a request for four samples to three.
    EXPECT_EQ(params.SamplesPerPixel, std::min(c.samples, 3));
    // An 8-bit single-plane file ends in the 769-byte palette, whose first byte is 12.
    if (c.bits == 8 && c.planes == 1) {
      ASSERT_GT(b.size(), 128u + 769u);
      EXPECT_EQ(b[b.size() - 769], 12);
    }
    // Uncompressed files have an exact size: for 8 bits, 128 + 2 * 1 * 6 + 769 = 909 bytes.
    if (c.compression == ioPCX_UNCOMPRESSED) {
      EXPECT_EQ(b.size(),
                128u + 2 * c.planes * c.bytesPerLine + (c.bits == 8 && c.planes == 1 ? 769 : 0));
    }
    // Whatever the layout, our reader must give back the same pixels.
    const TLoaded back = ReadPCX(b);
    ASSERT_FALSE(back.Aborting) << back.Error;
    EXPECT_TRUE(oracle::SameRGBA(oracle::ToRGBA(*image), oracle::ToRGBA(*back.Bitmap), kAll));
  }
}

// Width 3 makes lines of 3 bytes padded to 4: each plane line codes red, green or blue
// and ends with the 0 byte; a byte of 192 or more is a run of one.
TEST(PcxWriterTest, OddLinesEndWithThePadByte) {
  TIEBitmap image(3, 1, ie24RGB);
  SetRGB(image, 0, 0, CreateRGB(1, 2, 3));
  SetRGB(image, 1, 0, CreateRGB(200, 5, 6));
  SetRGB(image, 2, 0, CreateRGB(7, 8, 9));
  TIOParams params;
  // Default params write run-length lines. Each plane line holds one colour's 3 samples plus the
  // pad byte: red 1, 200, 7, with 200 coded as 0xC1 200; then green 2, 5, 8 and blue 3, 6, 9.
  // Uncompressed output drops only the 0xC1.
  Bytes b = WritePCX(image, params);
  EXPECT_EQ(LE16(b, 66), 4u);
  EXPECT_EQ(Bytes(b.begin() + 128, b.end()), (Bytes{1, 0xC1, 200, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0}));
  params.PCX_Compression = ioPCX_UNCOMPRESSED;
  b = WritePCX(image, params);
  EXPECT_EQ(Bytes(b.begin() + 128, b.end()), (Bytes{1, 200, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0}));
}

// The palette depth in the parameters comes from the colour table of the picture loaded and
// need not hold the colours of the frame written. The colours used decide; a coloured
// picture never takes the 1-bit layout, which most readers show in black and white.
TEST(PcxWriterTest, PaletteDepthGrowsToHoldTheColoursUsed) {
  const bool netpbm = oracle::HaveTool("pcxtoppm");
  test::TempDir dir;
  struct Case {
    const char* name;
    int32_t colours;
    bool gray;
    int32_t bitsPerSample, samples;
    uint8_t bits, planes;
  };
  const Case cases[] = {
      {"black and white in 1 bit", 2, true, 1, 1, 1, 1},
      {"two colours asked for in 1 bit", 2, false, 1, 1, 4, 1},
      {"a resampled black-and-white picture stays bilevel", 200, true, 1, 1, 1, 1},
      {"twenty colours asked for in 4 bits", 20, false, 4, 1, 8, 1},
      {"three hundred asked for in 8 bits", 300, false, 8, 1, 8, 3},
      {"2-bit samples take the 4-bit layout", 4, false, 2, 1, 4, 1},
      {"16-bit gray takes 8 bits", 100, true, 16, 1, 8, 1},
      {"16-bit colour takes 24 bits", 300, false, 16, 3, 8, 3},
      {"sixteen gray levels keep their values in 4 bits", 16, true, 4, 1, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A two-colour request in 1 bit becomes 4 bits when the colours are not black and white. 300
    // colours in 8 bits need three 8-bit planes, and 16-bit samples always come down to 8 bits.
    auto image = Picture(c.colours, c.gray);
    TIOParams params;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = c.samples;
    const Bytes b = WritePCX(*image, params);
    EXPECT_EQ(b[3], c.bits);
    EXPECT_EQ(b[65], c.planes);
    const TLoaded back = ReadPCX(b);
    ASSERT_FALSE(back.Aborting) << back.Error;
    // A gray picture of many levels in 1 bit is thresholded; every other keeps its pixels.
    if (!(c.bits == 1 && c.colours > 2)) {
      EXPECT_TRUE(oracle::SameRGBA(oracle::ToRGBA(*image), oracle::ToRGBA(*back.Bitmap), kAll));
    }
    // netpbm is compared with our read-back rather than with the source, so the thresholded 1-bit
    // case is checked as well.
    if (netpbm) {
      const auto n = oracle::NetpbmRGBA("pcxtoppm " + oracle::Quoted(dir.Write("out.pcx", b)));
      ASSERT_TRUE(n.has_value());
      EXPECT_TRUE(oracle::SameRGBA(oracle::ToRGBA(*back.Bitmap), *n, kAll)) << "netpbm";
    }
  }
}

// Pictures of every kind, loaded and saved as the batch does, read back identically by
// our reader (the picture's own pixels), by netpbm (run-length files) and by ImageMagick
// (which shows 1-bit PCX files inverted, so it judges the other depths).
TEST(PcxWriterTest, OutputOpensIdenticallyInIndependentReaders) {
  const bool netpbm = oracle::HaveTool("pcxtoppm");
  const bool magick = oracle::HaveTool("convert");
  test::TempDir dir;
  struct Case {
    const char* file;
    uint8_t bits, planes;
  };
  const Case cases[] = {
      {"jpeg/hopper.jpg", 8, 3},  {"gif/hopper.gif", 8, 1},   {"jpeg/hopper_gray.jpg", 8, 1},
      {"bmp/pal1.bmp", 1, 1},     {"bmp/pal4.bmp", 4, 1},     {"png/basn0g16.png", 8, 1},
      {"png/basn2c16.png", 8, 3}, {"png/basn6a08.png", 8, 3}, {"tiff/miniswhite-1c-1b.tiff", 1, 1},
  };
  for (const Case& c : cases) {
    for (const TIOPCXCompression compression : {ioPCX_RLE, ioPCX_UNCOMPRESSED}) {
      SCOPED_TRACE(std::string(c.file) + (compression == ioPCX_RLE ? " RLE" : " uncompressed"));
      TIEBitmap bitmap;
      TImageIO io(&bitmap);
      // Each corpus picture is loaded the way the batch loads it, then saved with both
      // compressions.
      ASSERT_TRUE(io.LoadFromFile(kCorpus + "/" + c.file)) << io.LastError();
      const oracle::TRGBAImage source = oracle::ToRGBA(bitmap);
      io.Params.PCX_Compression = compression;
      const std::string out = dir.File("out.pcx");
      io.SaveToFilePCX(out);
      ASSERT_FALSE(io.Aborting) << io.LastError();
      EXPECT_EQ(io.Params.FileType, iofPCX);
      const Bytes b = test::ReadAll(out);
      EXPECT_EQ(b[3], c.bits);
      EXPECT_EQ(b[65], c.planes);
      const TLoaded back = ReadPCX(b);
      ASSERT_FALSE(back.Aborting) << back.Error;
      const oracle::TRGBAImage ours = oracle::ToRGBA(*back.Bitmap);
      // kColourOnly, because alpha in the source does not reach the three-plane file.
      EXPECT_TRUE(oracle::SameRGBA(source, ours, kColourOnly)) << "the picture";
      // Only run-length files are given to pcxtoppm.
      if (netpbm && compression == ioPCX_RLE) {
        const auto n = oracle::NetpbmRGBA("pcxtoppm " + oracle::Quoted(out));
        ASSERT_TRUE(n.has_value());
        EXPECT_TRUE(oracle::SameRGBA(ours, *n, kAll)) << "netpbm";
      }
      if (magick && c.bits != 1) {
        const auto m = oracle::MagickRGBA(out, -1);
        ASSERT_TRUE(m.has_value());
        EXPECT_TRUE(oracle::SameRGBA(ours, *m, kAll)) << "ImageMagick";
      }
    }
  }
}

// ---- reader ----

// Files that netpbm and ImageMagick write, in each of their layouts, read as they read them.
TEST(PcxReaderTest, ReadsWhatTheOraclesWrite) {
  if (!oracle::HaveTool("ppmtopcx") || !oracle::HaveTool("convert"))
    GTEST_SKIP() << "netpbm and ImageMagick are needed";
  test::TempDir dir;
  const std::string photo = oracle::Quoted(kCorpus + "/jpeg/hopper.jpg");
  const std::string ppm = oracle::Quoted(dir.File("in.ppm"));
  // The photo is resized to exactly 61 x 43 (the ! ignores the aspect ratio); the odd width makes
  // each tool pad its lines.
  ASSERT_TRUE(oracle::RunTool("convert " + photo + " -resize 61x43! " + ppm).has_value());
  struct Case {
    const char* name;
    std::string command;  // writes out.pcx
    bool magickReads;     // ImageMagick is the judge; else netpbm
  };
  const std::string out = oracle::Quoted(dir.File("out.pcx"));
  // A prefix that quantizes the PPM to 16 colours before ppmtopcx.
  const std::string quantized = "pnmquant 16 " + ppm + " | ";
  const Case cases[] = {
      {"netpbm 16 colours in four 1-bit planes", quantized + "ppmtopcx > " + out, false},
      {"netpbm 16 colours packed in 4 bits", quantized + "ppmtopcx -packed > " + out, false},
      {"netpbm 8 colours in three planes", "pnmquant 8 " + ppm + " | ppmtopcx -planes 3 > " + out,
       false},
      {"netpbm 4 colours in two planes", "pnmquant 4 " + ppm + " | ppmtopcx -planes 2 > " + out,
       false},
      {"netpbm 256 colours", "pnmquant 256 " + ppm + " | ppmtopcx -8bit > " + out, false},
      {"netpbm 24 bits at a position", "ppmtopcx -24bit -xpos 5 -ypos 3 " + ppm + " > " + out,
       false},
      {"netpbm black and white",
       "ppmtopgm " + ppm + " | pamthreshold | pamtopnm | ppmtopcx > " + out, false},
      {"ImageMagick palette", "convert " + ppm + " -colors 50 -type palette " + out, true},
      {"ImageMagick 24 bits", "convert " + ppm + " " + out, true},
      {"ImageMagick with alpha",
       "convert " + oracle::Quoted(kCorpus + "/png/basn6a08.png") + " " + out, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The command runs in a subshell, so its pipes and redirection act as one command; no value
    // means it failed.
    ASSERT_TRUE(oracle::RunTool("(" + c.command + ")").has_value());
    const std::string path = dir.File("out.pcx");
    // ImageMagick judges the files it wrote; netpbm judges its own.
    const auto expected =
        c.magickReads ? oracle::MagickRGBA(path, -1) : oracle::NetpbmRGBA("pcxtoppm " + out);
    ASSERT_TRUE(expected.has_value());
    const TLoaded r = ReadPCX(test::ReadAll(path));
    ASSERT_FALSE(r.Aborting) << r.Error;
    EXPECT_TRUE(oracle::SameRGBA(*expected, oracle::ToRGBA(*r.Bitmap), kAll));
  }
}

// The corpus files, as netpbm reads them.
TEST(PcxReaderTest, ReadsTheCorpusFilesLikeNetpbm) {
  if (!oracle::HaveTool("pcxtoppm")) GTEST_SKIP() << "netpbm is needed";
  // Each corpus file must decode to the same RGBA that pcxtoppm gives.
  for (const char* file :
       {"odd_stride.pcx", "p_4_planes.pcx", "pil184.pcx", "test-bpp24.pcx", "test-bpp8.pcx"}) {
    SCOPED_TRACE(file);
    const std::string path = kCorpus + "/pcx/" + file;
    const auto expected = oracle::NetpbmRGBA("pcxtoppm " + oracle::Quoted(path));
    ASSERT_TRUE(expected.has_value());
    const TLoaded r = ReadPCX(test::ReadAll(path));
    ASSERT_FALSE(r.Aborting) << r.Error;
    EXPECT_TRUE(oracle::SameRGBA(*expected, oracle::ToRGBA(*r.Bitmap), kAll));
  }
}

// Hand-made files of each plane layout and palette rule, with the pixels they hold.
TEST(PcxReaderTest, PlaneLayoutsAndPalettes) {
  const bool netpbm = oracle::HaveTool("pcxtoppm");
  test::TempDir dir;
  // pal4 has 4 entries and pal16 has 16. Entry i of pal16 is (16i, 255 - 16i, 77i), with 77i kept
  // to its low byte.
  const Bytes pal4{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  Bytes pal16;
  for (int i = 0; i < 16; ++i)
    pal16.insert(pal16.end(), {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 77)});
  const auto p4 = [&](int i) { return CreateRGB(pal4[3 * i], pal4[3 * i + 1], pal4[3 * i + 2]); };
  const auto p16 = [&](int i) {
    return CreateRGB(pal16[3 * i], pal16[3 * i + 1], pal16[3 * i + 2]);
  };
  const auto big = [](int i) { return CreateRGB(uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)); };
  const TRGB k{0, 0, 0}, w{255, 255, 255};
  // gap holds four coded pixels, three stray zero bytes, then 12 and the palette. The palette is
  // found at the end of the file, not right after the pixels.
  Bytes gap{0xC1, 0, 0xC1, 0x40, 0xC1, 0x80, 0xC1, 0xFF, 0, 0, 0};
  const Bytes bigPalette = BigPalette();
  gap.insert(gap.end(), bigPalette.begin(), bigPalette.end());
  // In afterRaster the palette follows the pixels directly and 5 bytes follow it, so it is not at
  // the end of the file.
  Bytes afterRaster = Coded({0, 0x40, 0x80, 0xFF});
  afterRaster.insert(afterRaster.end(), bigPalette.begin(), bigPalette.end());
  afterRaster.insert(afterRaster.end(), 5, 0);  // bytes after the palette
  Bytes crossing{0xC8, 0x40};                   // one run of 8 fills both lines of a 4 x 2 image
  crossing.insert(crossing.end(), bigPalette.begin(), bigPalette.end());
  Bytes oddLines = Coded({1, 2, 3, 4, 5, 6});  // 3 pixels in lines of 3 bytes
  oddLines.insert(oddLines.end(), bigPalette.begin(), bigPalette.end());
  struct Case {
    const char* name;
    Bytes file;
    TIEPixelFormat format;
    std::vector<TRGB> pixels;
    bool netpbmReads = true;
  };
  // 0xA0 is the bits 1010, so with entry 0 red and entry 1 blue the pixels are blue, red, blue,
  // red. In two planes, 0x50 (0101) and 0x30 (0011) combine as plane0 + 2 * plane1 into 0, 1, 2,
  // 3. In four planes the first pixel takes bits 0, 1, 0, 1 from 0x40, 0x80, 0, 0xC0, giving index
  // 2 + 8 = 10; the second gives 1 + 8 = 9. With a zero palette, indices 8 and 9 read as (85, 85,
  // 85) and (85, 85, 255).
  const Case cases[] = {
      {"1 bit, palette taken",
       PcxFile(4, 1, 1, 1, 2, Coded({0xA0, 0}), {255, 0, 0, 0, 0, 255}),
       ie24RGB,
       {CreateRGB(0, 0, 255), CreateRGB(255, 0, 0), CreateRGB(0, 0, 255), CreateRGB(255, 0, 0)}},
      {"1 bit, equal entries: black and white",
       PcxFile(4, 1, 1, 1, 2, Coded({0xA0, 0})),
       ie1g,
       {w, k, w, k}},
      {"1 bit, white then black",
       PcxFile(4, 1, 1, 1, 2, Coded({0xA0, 0}), {255, 255, 255}),
       ie1g,
       {k, w, k, w}},
      {"1 bit in two planes",
       PcxFile(4, 1, 1, 2, 2, Coded({0x50, 0, 0x30, 0}), pal4),
       ie24RGB,
       {p4(0), p4(1), p4(2), p4(3)}},
      {"2 bits",
       PcxFile(4, 1, 2, 1, 2, Coded({0x1B, 0}), pal4),
       ie24RGB,
       {p4(0), p4(1), p4(2), p4(3)}},
      {"4 bits in one plane",
       PcxFile(3, 1, 4, 1, 2, Coded({0x12, 0x30}), pal16),
       ie24RGB,
       {p16(1), p16(2), p16(3)}},
      {"1 bit in four planes",
       PcxFile(2, 1, 1, 4, 2, Coded({0x40, 0, 0x80, 0, 0, 0, 0xC0, 0}), pal16),
       ie24RGB,
       {p16(10), p16(9)}},
      {"a zero 16-colour palette is the standard one",
       PcxFile(2, 1, 1, 4, 2, Coded({0x40, 0, 0, 0, 0, 0, 0xC0, 0})),
       ie24RGB,
       {CreateRGB(85, 85, 85), CreateRGB(85, 85, 255)}},
      {"8 bits, palette after the pixels",
       PcxFile(4, 1, 8, 1, 4, afterRaster),
       ie24RGB,
       {big(0), big(0x40), big(0x80), big(0xFF)}},
      {"8 bits, palette at the end after a gap",
       PcxFile(4, 1, 8, 1, 4, gap),
       ie24RGB,
       {big(0), big(0x40), big(0x80), big(0xFF)},
       false},
      {"a run goes on into the next line", PcxFile(4, 2, 8, 1, 4, crossing), ie24RGB,
       std::vector<TRGB>(8, big(0x40))},
      {"odd bytes per line",
       PcxFile(3, 2, 8, 1, 3, oddLines),
       ie24RGB,
       {big(1), big(2), big(3), big(4), big(5), big(6)}},
      {"24 bits, window away from the origin",
       PcxFile(2, 1, 8, 3, 2, Coded({1, 2, 3, 4, 5, 6}), {}, 1, 5, 10, 20),
       ie24RGB,
       {CreateRGB(1, 3, 5), CreateRGB(2, 4, 6)}},
      {"uncompressed 24 bits",
       PcxFile(2, 1, 8, 3, 2, {1, 2, 3, 4, 5, 6}, {}, 0),
       ie24RGB,
       {CreateRGB(1, 3, 5), CreateRGB(2, 4, 6)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TLoaded r = ReadPCX(c.file);
    ASSERT_FALSE(r.Aborting) << r.Error;
    EXPECT_EQ(r.Bitmap->PixelFormat(), c.format);
    EXPECT_EQ(Pixels(*r.Bitmap), c.pixels);
    // 8 bits in three or more planes is true colour. Every other layout except bilevel is a
    // palette picture.
    const bool trueColour = c.file[3] == 8 && c.file[65] >= 3;
    if (c.format != ie1g && !trueColour) {
      // A palette picture comes as it is stored when asked.
      const TLoaded native = ReadPCX(c.file, true);
      EXPECT_EQ(native.Bitmap->PixelFormat(), ie8p);
      EXPECT_EQ(Pixels(*native.Bitmap), c.pixels);
    }
    if (netpbm && c.netpbmReads) {
      // netpbm judges every case it can read; the gap-palette and uncompressed cases are left out.
      const auto n = oracle::NetpbmRGBA("pcxtoppm " + oracle::Quoted(dir.Write("in.pcx", c.file)));
      ASSERT_TRUE(n.has_value());
      EXPECT_TRUE(oracle::SameRGBA(*n, oracle::ToRGBA(*r.Bitmap), kAll)) << "netpbm";
    }
  }
}

TEST(PcxReaderTest, AFourthPlaneIsAlphaAndTheHeaderReadTellsTheLayout) {
  // The planes hold red 1, 2, green 3, 4 and blue 5, 6, and a fourth plane 255, 128 that becomes
  // the alpha channel.
  const Bytes file = PcxFile(2, 1, 8, 4, 2, Coded({1, 2, 3, 4, 5, 6, 255, 128}));
  const TLoaded r = ReadPCX(file);
  ASSERT_FALSE(r.Aborting) << r.Error;
  const TIEBitmap* alpha = r.Bitmap->GetAlphaChannelOpt();
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->ScanLine(0)[0], 255);
  EXPECT_EQ(alpha->ScanLine(0)[1], 128);
  EXPECT_EQ(r.Params.SamplesPerPixel, 4);

  struct Case {
    Bytes file;
    int32_t bits, samples;
    TIEPixelFormat format;
    int32_t dpi;
  };
  Bytes screen = PcxFile(2, 1, 1, 1, 2, {});
  // The resolution fields hold 320 (0x0140) by 200, a screen size rather than dots per inch.
  screen[12] = 0x40, screen[13] = 0x01, screen[14] = 200, screen[15] = 0;  // 320 x 200
  const Case cases[] = {
      {PcxFile(9, 7, 1, 1, 2, {}), 1, 1, ie1g, 72},
      {PcxFile(9, 7, 1, 4, 2, {}), 4, 1, ie24RGB, 72},
      {PcxFile(9, 7, 8, 1, 10, {}), 8, 1, ie24RGB, 72},
      {PcxFile(9, 7, 8, 3, 10, {}), 8, 3, ie24RGB, 72},
      {screen, 1, 1, ie1g, 300},  // a display mode, not a resolution
  };
  for (const Case& c : cases) {
    TIOParams params;
    bool aborting = false;
    const TIEProgressEvent none;
    TProgressRec progress(none, nullptr, aborting);
    TIEMemoryStream stream(c.file);
    // ReadPCXHeader needs only the 128 header bytes; these files have no pixel data.
    ASSERT_TRUE(ReadPCXHeader(stream, params, progress)) << progress.Error;
    // Since x min is 0, width is x max + 1: 8 + 1 = 9.
    EXPECT_EQ(params.Width, c.file[8] + 1);
    // The header read reports the decoded form. Four 1-bit planes give 4 bits in ie24RGB, and
    // single-plane 8 bits is ie24RGB too.
    EXPECT_EQ(params.BitsPerSample, c.bits);
    EXPECT_EQ(params.SamplesPerPixel, c.samples);
    EXPECT_EQ(params.HeaderPixelFormat, c.format);
    EXPECT_EQ(params.DpiX, c.dpi);
    EXPECT_EQ(params.DpiY, c.dpi);
  }
}

// Damaged and hostile files are refused with a reason, and those whose sizes the data cannot
// hold before the bitmap is allocated.
TEST(PcxReaderTest, RefusesDamagedFilesBeforeAllocating) {
  Bytes notPcx = PcxFile(2, 1, 8, 3, 2, Coded({1, 2, 3, 4, 5, 6}));
  notPcx[0] = 11;
  Bytes inverted = PcxFile(2, 1, 8, 3, 2, Coded({1, 2, 3, 4, 5, 6}));
  inverted[8] = 0, inverted[9] = 0, inverted[4] = 5;  // x max 0 < x min 5
  // The 800 zeros make the file long enough for a palette, but the byte before its last 768 bytes
  // is 0 rather than 12. The reader therefore fails only after allocating.
  Bytes noPalette = PcxFile(4, 1, 8, 1, 4, Coded({1, 2, 3, 4}));
  noPalette.insert(noPalette.end(), 800, 0);
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
    bool beforeAllocating;
  };
  // In "a huge claim", 5000 bytes of 0xFF code at most 2500 runs of 63, that is 157500 bytes,
  // against 30000 * 3 * 30000 declared. The uncompressed case needs 4 * 3 * 4 = 48 bytes and has
  // only 40. In "coded data ends early", 20 bytes of 0xC1 decode to 10 bytes, short of the first
  // 30-byte row, after the bitmap is made.
  const Case cases[] = {
      {"too short for a header", Bytes(100, 10), "too short to hold a PCX header", true},
      {"not a PCX", notPcx, "first byte is not 10", true},
      {"unknown version", PcxFile(2, 1, 8, 3, 2, {}, {}, 1, 6), "version 6 is not known", true},
      {"unknown encoding", PcxFile(2, 1, 8, 3, 2, {}, {}, 2), "encoding 2 is not known", true},
      {"no such layout", PcxFile(2, 1, 8, 2, 2, {}), "8 bits in 2 planes", true},
      {"three bits", PcxFile(2, 1, 3, 1, 2, {}), "3 bits in 1 plane ", true},
      {"empty window", inverted, "window is empty", true},
      {"lines shorter than the width", PcxFile(100, 1, 8, 1, 12, {}), "fewer than the 100", true},
      {"a huge claim in a few bytes", PcxFile(30000, 30000, 8, 3, 30000, Bytes(5000, 0xFF)),
       "cut short", true},
      {"uncompressed data cut short", PcxFile(4, 4, 8, 3, 4, Bytes(40, 1), {}, 0), "cut short",
       true},
      {"too short for the palette", PcxFile(4, 1, 8, 1, 4, Coded({1, 2, 3, 4})),
       "too short to hold the 256-colour palette", true},
      {"coded data ends early", PcxFile(10, 10, 8, 3, 10, Bytes(20, 0xC1)), "ends at row 1 of 10",
       false},
      {"palette missing", noPalette, "palette of the PCX image is missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TLoaded r = ReadPCX(c.file);
    EXPECT_TRUE(r.Aborting);
    EXPECT_NE(r.Error.find(c.reason), std::string::npos) << r.Error;
    if (c.beforeAllocating) {
      EXPECT_TRUE(r.Bitmap->IsEmpty());
    }
  }

  // A frame beyond the global limit.
  TIEGlobalSettings& g = IEGlobalSettings();
  const int64_t limit = g.MaxFramePixels;
  // 11 x 10 = 110 pixels is over a limit of 100. 2000 bytes of 0xC1 decode to 1000 bytes, more
  // than the 360 the picture needs, so only the limit can refuse it.
  g.MaxFramePixels = 100;
  const TLoaded big = ReadPCX(PcxFile(11, 10, 8, 3, 12, Bytes(2000, 0xC1)));
  // The limit is put back before any assertion runs.
  g.MaxFramePixels = limit;
  EXPECT_NE(big.Error.find("more than the limit"), std::string::npos) << big.Error;
  EXPECT_TRUE(big.Bitmap->IsEmpty());

  // The corpus's damaged files, through the format layer.
  for (const char* file : {"01r_00.pcx", "ossfuzz-4836216264589312.pcx", "pcx_overrun.bin"}) {
    SCOPED_TRACE(file);
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    // The format is named, so each file reaches the PCX reader even if detection would reject it.
    EXPECT_FALSE(io.LoadFromFile(kCorpus + "/broken/" + file, iofPCX));
    EXPECT_FALSE(io.LastError().empty());
  }
}

// ---- DCX ----

Bytes Page(const Bytes& dcx, int32_t page) {
  std::vector<uint32_t> offsets;
  // The offset table starts at byte 4 and ends at the first 0 entry.
  for (size_t at = 4; LE32(dcx, at) != 0; at += 4) offsets.push_back(LE32(dcx, at));
  const uint32_t start = offsets[size_t(page)];
  // A page ends at the nearest offset above its start, or at the end of the file, so the table
  // order need not follow the file order.
  uint32_t end = static_cast<uint32_t>(dcx.size());
  for (const uint32_t o : offsets)
    if (o > start) end = std::min(end, o);
  return Bytes(dcx.begin() + start, dcx.begin() + end);
}

// A new document, then pages added at the end as the batch adds them: a table of one offset
// more and the 0 entry each time, the pages already there copied unchanged, each page the
// PCX file a PCX save writes; ImageMagick and netpbm see the same pages.
TEST(DcxTest, PagesAreAddedAtTheEndAndKeptUnchanged) {
  test::TempDir dir;
  const std::string path = dir.File("doc.dcx");
  std::vector<std::unique_ptr<TIEBitmap>> pictures;
  pictures.push_back(Picture(2, true));
  pictures.push_back(test::MakeTestImage(23, 5, ie24RGB));
  pictures.push_back(Picture(100, false));
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  Bytes before;
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(i);
    bitmap.Assign(pictures[i].get());
    // Page 0 is 1-bit, page 1 is 24-bit colour and page 2 is an 8-bit palette picture.
    io.Params.BitsPerSample = i == 0 ? 1 : 8;
    io.Params.SamplesPerPixel = i == 1 ? 3 : 1;
    io.Params.SetImageIndex(static_cast<int32_t>(i));
    // The first page creates the document. Later ones are inserted at the index set above, which
    // is the end.
    if (i == 0)
      io.SaveToFileDCX(path);
    else
      io.InsertToFileDCX(path);
    ASSERT_FALSE(io.Aborting) << io.LastError();
    EXPECT_EQ(io.Params.FileType, iofDCX);
    const Bytes b = test::ReadAll(path);
    EXPECT_EQ(LE32(b, 0), kDCXMagic);
    // After i + 1 pages the table holds i + 1 offsets and the 0 entry. The first page therefore
    // starts at 4 + 4 * (i + 2): 12 bytes for one page, 16 for two. Earlier pages move but stay
    // byte-for-byte the same.
    EXPECT_EQ(LE32(b, 4 + 4 * (i + 1)), 0u);
    EXPECT_EQ(LE32(b, 4), 4 + 4 * (i + 2)) << "the table has one spare entry";
    for (size_t p = 0; p < i; ++p) EXPECT_EQ(Page(b, int32_t(p)), Page(before, int32_t(p)));
    TIOParams params = io.Params;
    // The new page must equal what a plain PCX write of that picture with the same params
    // produces.
    EXPECT_EQ(Page(b, int32_t(i)), WritePCX(*pictures[i], params));
    before = b;
  }
  EXPECT_EQ(EnumDCXIm(path), 3);
  const bool magick = oracle::HaveTool("convert");
  const bool netpbm = oracle::HaveTool("pcxtoppm");
  for (int32_t p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    TIEBitmap page;
    TImageIO reader(&page);
    reader.Params.ImageIndex = p;
    ASSERT_TRUE(reader.LoadFromFile(path)) << reader.LastError();
    EXPECT_EQ(reader.Params.FileType, iofDCX);
    EXPECT_EQ(reader.Params.ImageCount, 3);
    EXPECT_TRUE(oracle::SameRGBA(oracle::ToRGBA(*pictures[size_t(p)]), oracle::ToRGBA(page), kAll));
    if (netpbm) {
      const auto n =
          oracle::NetpbmRGBA("pcxtoppm " + oracle::Quoted(dir.Write("page.pcx", Page(before, p))));
      ASSERT_TRUE(n.has_value());
      EXPECT_TRUE(oracle::SameRGBA(oracle::ToRGBA(page), *n, kAll)) << "netpbm";
    }
    if (magick && p > 0) {
      const auto m = oracle::MagickRGBA(path, p);
      ASSERT_TRUE(m.has_value());
      EXPECT_TRUE(oracle::SameRGBA(oracle::ToRGBA(page), *m, kAll)) << "ImageMagick";
    }
  }
  if (magick) {
    // identify prints one line per page, so three lines are expected.
    EXPECT_EQ(oracle::RunTool("identify " + oracle::Quoted(path) + " | wc -l").value_or(Bytes{}),
              (Bytes{'3', '\n'}));
  }
}

TEST(DcxTest, InsertPositionsAndRefusedTargets) {
  const auto insert = [](Bytes document, TIEBitmap& bitmap, int32_t index, bool& aborting,
                         std::string& error) {
    TIEMemoryStream stream(std::move(document));
    TIOParams params;
    params.ImageIndex = index;
    aborting = false;
    const TIEProgressEvent none;
    TProgressRec progress(none, nullptr, aborting);
    IEDCXInsertStream(stream, bitmap, params, progress);
    error = progress.Error;
    return stream.Data();
  };
  auto a = test::MakeTestImage(3, 2, ie24RGB, 1);
  auto b = test::MakeTestImage(4, 3, ie24RGB, 2);
  auto c = test::MakeTestImage(5, 4, ie24RGB, 3);
  bool aborting = false;
  std::string error;
  // An empty stream becomes a new one-page document.
  Bytes doc = insert({}, *a, 0, aborting, error);
  doc = insert(doc, *b, 7, aborting, error);  // beyond the pages: at the end
  ASSERT_FALSE(aborting) << error;
  doc = insert(doc, *c, 0, aborting, error);  // first
  ASSERT_FALSE(aborting) << error;
  {
    TIEMemoryStream stream(doc);
    EXPECT_EQ(IEDCXCountStream(stream), 3);
  }
  // After c is inserted first, the page order is c, a, b, with widths 5, 3 and 4.
  const std::vector<int32_t> widths{5, 3, 4};
  for (int32_t p = 0; p < 3; ++p) {
    const TLoaded page = ReadDCX(doc, p);
    ASSERT_FALSE(page.Aborting) << page.Error;
    EXPECT_EQ(page.Bitmap->Width(), widths[size_t(p)]);
  }

  // A target that is not a DCX, or whose table is full, is left as it was.
  // Tables of 1024 entries: one page named by every entry, and 1024 pages.
  Bytes repeated(4 + 4 * 1025 + 1200, 0);
  for (size_t i = 0; i < 4; ++i) repeated[i] = uint8_t(kDCXMagic >> (8 * i));
  Bytes full = repeated;
  for (size_t i = 0; i < 1024; ++i) {
    // In full, entry i points at 4104 + i, just past the table, so all 1024 pages are distinct and
    // no entry is free. In repeated, setting every entry's second byte to 0x10 makes each offset
    // 4096.
    const uint32_t own = 4104 + uint32_t(i);
    repeated[4 + 4 * i + 1] = 0x10;  // 4096
    full[4 + 4 * i] = uint8_t(own), full[4 + 4 * i + 1] = uint8_t(own >> 8);
  }
  Bytes beyond = doc;
  // The first offset becomes 0xFFFF, beyond the end of the small document.
  beyond[4] = 0xFF, beyond[5] = 0xFF;  // the first page past the end
  struct Case {
    const char* name;
    Bytes target;
    const char* reason;
  };
  const Case cases[] = {
      {"not a DCX", Bytes(300, 7), "not a DCX"},
      {"a page past the end", beyond, "not a DCX"},
      {"a page named by every entry", repeated, "names a page twice"},
      {"a full table", full, "at most 1024 pages"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each refused insert must return the target unchanged.
    EXPECT_EQ(insert(k.target, *a, 0, aborting, error), k.target);
    EXPECT_TRUE(aborting);
    EXPECT_NE(error.find(k.reason), std::string::npos) << error;
  }
}

TEST(DcxTest, ReadsTheCorpusDocumentAndRefusesBadTables) {
  const std::string path = kCorpus + "/pcx/hopper.dcx";
  EXPECT_EQ(EnumDCXIm(path), 1);
  const Bytes corpus = test::ReadAll(path);
  const TLoaded r = ReadDCX(corpus, 0);
  ASSERT_FALSE(r.Aborting) << r.Error;
  if (oracle::HaveTool("convert")) {
    const auto m = oracle::MagickRGBA(path, 0);
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(oracle::SameRGBA(*m, oracle::ToRGBA(*r.Bitmap), kAll));
  }
  // Writes the magic and the given offsets as little-endian words into size zero bytes.
  const auto table = [](std::vector<uint32_t> offsets, size_t size) {
    Bytes b(size, 0);
    offsets.insert(offsets.begin(), kDCXMagic);
    for (size_t i = 0; i < offsets.size(); ++i)
      for (size_t k = 0; k < 4; ++k) b[4 * i + k] = uint8_t(offsets[i] >> (8 * k));
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    int32_t index;
    const char* reason;
  };
  // The table {12, 0} takes exactly 12 bytes, and its page keeps only the first 100 of the 128
  // header bytes.
  Bytes truncated = table({12, 0}, 12);
  const Bytes page = PcxFile(2, 1, 8, 3, 2, Coded({1, 2, 3, 4, 5, 6}));
  truncated.insert(truncated.end(), page.begin(), page.begin() + 100);
  // The next page starts inside this one's data.
  Bytes cut = table({12, 212}, 12);
  const Bytes long_ = PcxFile(20, 4, 8, 3, 20, Coded(Bytes(240, 9)));
  cut.insert(cut.end(), long_.begin(), long_.end());
  // Messages count pages from 1, so index 1 in a one-page table is "no page 2". Offset 4 lies
  // inside the table itself.
  const Case cases[] = {
      {"no pages", table({0}, 300), 0, "no pages"},
      {"a page beyond the table", table({12, 0}, 300), 1, "there is no page 2"},
      {"a page past the end", table({12, 9999, 0}, 300), 1, "lies outside the file"},
      {"a page in the table", table({4, 0}, 300), 0, "inside its page table"},
      {"a page named twice", table({16, 16, 0}, 300), 1, "repeats page 1"},
      {"a page cut short", truncated, 0, "lies outside the file"},
      {"the next page cuts this one short", cut, 0, "ends at row 1 of 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TLoaded bad = ReadDCX(c.file, c.index);
    EXPECT_TRUE(bad.Aborting);
    EXPECT_NE(bad.Error.find(c.reason), std::string::npos) << bad.Error;
    // Only the cut page gets far enough to allocate its bitmap.
    if (c.file != cut) {
      EXPECT_TRUE(bad.Bitmap->IsEmpty());
    }
  }
}

}  // namespace
}  // namespace quillmere
