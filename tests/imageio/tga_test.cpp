#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imageio/rgba_oracles.h"
#include "imageio/temp_dir.h"
#include "imageio/tga/tga_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "job/job_settings.h"
#include "job/output_encoding.h"
#include "support/image_helpers.h"

namespace quillmere {

namespace {

const std::string kCorpus = QUILLMERE_CORPUS_DIR;

// ImageMagick 6 reads a TGA's rows in stored order and keeps the origin as an orientation:
// the picture as displayed needs -auto-orient.
std::optional<oracle::TRGBAImage> MagickTga(const std::string& path) {
  const auto size = oracle::RunTool("identify -format '%w %h' " + oracle::Quoted(path));
  const auto pixels =
      oracle::RunTool("convert " + oracle::Quoted(path) + " -auto-orient -depth 8 rgba:-");
  if (!size || !pixels) return std::nullopt;
  oracle::TRGBAImage image;
  if (std::sscanf(std::string(size->begin(), size->end()).c_str(), "%d %d", &image.Width,
                  &image.Height) != 2)
    return std::nullopt;
  image.Pixels = *pixels;
  if (image.Pixels.size() != size_t(image.Width) * image.Height * 4) return std::nullopt;
  return image;
}
constexpr std::array<uint8_t, 4> kRGBA{255, 255, 255, 255};
constexpr std::array<uint8_t, 4> kRGB{255, 255, 255, 0};

struct TLoaded {
  std::unique_ptr<TIEBitmap> Bitmap = std::make_unique<TIEBitmap>();
  TIOParams Params;
  bool Aborting = false;
  std::string Error;
};

TLoaded ReadTga(const std::vector<uint8_t>& bytes, bool native = false) {
  TLoaded r;
  r.Params.NativePixelFormat = native;
  TIEMemoryStream stream(bytes);
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, r.Aborting);
  ReadTGAStream(stream, *r.Bitmap, r.Params, progress);
  r.Error = progress.Error;
  return r;
}

std::vector<uint8_t> WriteTga(TIEBitmap& bitmap, TIOParams& params) {
  TIEMemoryStream stream;
  bool aborting = false;
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, aborting);
  WriteTGAStream(stream, bitmap, params, progress);
  EXPECT_FALSE(aborting) << progress.Error;
  return stream.Data();
}

uint16_t LE16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
  return LE16(b, at) | uint32_t{LE16(b, at + 2)} << 16;
}

// Pixel data of a written file: after the header, the image ID and the colour map, up to the
// extension area.
std::vector<uint8_t> PixelData(const std::vector<uint8_t>& file) {
  const size_t start = 18 + file[0] + LE16(file, 5) * ((file[7] + 7) / 8);
  const size_t end = LE32(file, file.size() - 26);
  return {file.begin() + static_cast<std::ptrdiff_t>(start),
          file.begin() + static_cast<std::ptrdiff_t>(end)};
}

// The packets of one run-length-coded 8-bit row: runs, literals and where one turns into the other.
TEST(TgaWriterTest, RunLengthPackets) {
  struct Case {
    const char* name;
    std::vector<uint8_t> row;
    int32_t pixelBytes;
    std::vector<uint8_t> coded;
  };
  std::vector<uint8_t> equal200;
  for (int i = 0; i < 200; ++i) equal200.insert(equal200.end(), {1, 2, 3});
  std::vector<uint8_t> distinct130;
  for (int i = 0; i < 130; ++i) distinct130.push_back(static_cast<uint8_t>(i));
  std::vector<uint8_t> distinct130Coded = {126};
  distinct130Coded.insert(distinct130Coded.end(), distinct130.begin(), distinct130.begin() + 127);
  distinct130Coded.insert(distinct130Coded.end(), {2, 127, 128, 129});
  std::vector<uint8_t> distinct128 =
      std::vector<uint8_t>(distinct130.begin(), distinct130.begin() + 128);
  std::vector<uint8_t> distinct128Coded = {127};
  distinct128Coded.insert(distinct128Coded.end(), distinct128.begin(), distinct128.end());
  const Case cases[] = {
      {"run then raw", {7, 7, 7, 1, 2, 3}, 1, {0x82, 7, 0x02, 1, 2, 3}},
      {"200 equal 24-bit pixels", equal200, 3, {0xFF, 1, 2, 3, 0xC7, 1, 2, 3}},
      {"an equal pair ends a raw packet", {1, 2, 5, 5, 9}, 1, {0x01, 1, 2, 0x81, 5, 0x00, 9}},
      {"raw packets stop at 127", distinct130, 1, distinct130Coded},
      {"the last pixel makes 128", distinct128, 1, distinct128Coded},
      {"one pixel", {4}, 1, {0x00, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out;
    IETGAEncodeRow(c.row.data(), static_cast<int32_t>(c.row.size()) / c.pixelBytes, c.pixelBytes,
                   out);
    EXPECT_EQ(out, c.coded);
  }
}

TEST(TgaWriterTest, HeaderExtensionAreaAndFooter) {
  auto image = test::MakeTestImage(300, 3, ie24RGB);
  TIOParams p;
  p.SamplesPerPixel = 3;
  p.TGA_Compressed = false;
  p.TGA_XPos = 12;
  p.TGA_YPos = 34;
  p.TGA_Author = std::string(50, 'a');
  p.TGA_ImageName = "job";
  p.TGA_Background = CreateRGB(10, 20, 30);
  const std::vector<uint8_t> f = WriteTga(*image, p);
  ASSERT_GE(f.size(), 18u + 1 + 300 * 3 * 3 + 495 + 26);
  // An empty descriptor: ID length 1 and one 0 byte.
  EXPECT_EQ(f[0], 1);
  EXPECT_EQ(f[18], 0);
  EXPECT_EQ(f[1], 0);
  EXPECT_EQ(f[2], 2);
  EXPECT_EQ(LE16(f, 8), 12);
  EXPECT_EQ(LE16(f, 10), 34);
  EXPECT_EQ(LE16(f, 12), 300);
  EXPECT_EQ(LE16(f, 14), 3);
  EXPECT_EQ(f[16], 24);
  EXPECT_EQ(f[17], 0x20);
  // Rows top first, blue, green, red.
  EXPECT_EQ(f[19], image->ScanLine(0)[0]);
  EXPECT_EQ(f[19 + 3 * 300], image->ScanLine(1)[0]);

  const size_t ext = LE32(f, f.size() - 26);
  EXPECT_EQ(ext, 19u + 300 * 3 * 3);
  EXPECT_EQ(ext + 495 + 26, f.size());
  EXPECT_EQ(LE32(f, f.size() - 22), 0u);
  EXPECT_EQ(std::string(f.end() - 18, f.end()), std::string("TRUEVISION-XFILE.\0", 18));
  EXPECT_EQ(LE16(f, ext), 495);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[ext + 2])), std::string(40, 'a'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[ext + 379])), "job");
  EXPECT_GE(LE16(f, ext + 371), 2000);  // the year of today's date
  EXPECT_EQ(f[ext + 470], 0);
  EXPECT_EQ(f[ext + 471], 10);
  EXPECT_EQ(f[ext + 472], 20);
  EXPECT_EQ(f[ext + 473], 30);
  EXPECT_EQ(LE16(f, ext + 474), 10000);
  EXPECT_EQ(LE16(f, ext + 476), 10000);
  EXPECT_EQ(LE16(f, ext + 478), 22000);
  EXPECT_EQ(LE16(f, ext + 480), 10000);

  // What the writer stored comes back.
  const TLoaded back = ReadTga(f);
  ASSERT_FALSE(back.Aborting) << back.Error;
  EXPECT_EQ(back.Params.TGA_Author, std::string(40, 'a'));
  EXPECT_EQ(back.Params.TGA_ImageName, "job");
  EXPECT_EQ(back.Params.TGA_Background, CreateRGB(10, 20, 30));
  EXPECT_DOUBLE_EQ(back.Params.TGA_Gamma, 2.2);
  EXPECT_EQ(back.Params.TGA_XPos, 12);
  EXPECT_TRUE(test::SamePixels(*image, *back.Bitmap));
}

// Each output kind of the depth table: what the header says, whether the rows are coded, and
// that the file reads back to the same picture here and in the independent readers.
TEST(TgaWriterTest, OutputKindsReadBackEverywhere) {
  struct Case {
    const char* name;
    TIEPixelFormat format;
    bool alpha;
    int32_t bits, samples;
    bool grayLevel, compressed;
    uint8_t type, depth, mapType;
    uint16_t mapLength;
    uint8_t descriptor;
    bool compressedAfter;
  };
  const Case cases[] = {
      {"1 bit", ie1g, false, 1, 1, false, true, 11, 8, 0, 0, 0x20, true},
      {"1 bit raw", ie1g, false, 1, 1, false, false, 3, 8, 0, 0, 0x20, false},
      {"4-bit palette", ie24RGB, false, 4, 1, false, true, 9, 8, 1, 16, 0x20, true},
      {"8-bit palette RLE", ie24RGB, false, 8, 1, false, true, 9, 8, 1, 256, 0x20, true},
      {"8-bit palette raw", ie24RGB, false, 8, 1, false, false, 1, 8, 1, 256, 0x20, false},
      {"8-bit gray RLE", ie24RGB, false, 8, 1, true, true, 11, 8, 0, 0, 0x20, true},
      {"24-bit RLE", ie24RGB, false, 8, 3, false, true, 10, 24, 0, 0, 0x20, true},
      {"24-bit raw", ie24RGB, false, 8, 3, false, false, 2, 24, 0, 0, 0x20, false},
      {"32-bit alpha, never RLE", ie24RGB, true, 8, 4, false, true, 2, 32, 0, 0, 0x28, false},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Few colours for the palette kinds (kept exactly by the quantizer), gray for the gray
    // kind, and runs so that RLE has something to do.
    auto image = std::make_unique<TIEBitmap>(37, 11, c.format);
    test::FillTestImage(*image, 3);
    if (c.format == ie24RGB) {
      const int32_t colours = c.bits == 4 ? 16 : c.samples == 1 ? 200 : 100000;
      for (int32_t y = 0; y < image->Height(); ++y) {
        auto* row = reinterpret_cast<TRGB*>(image->ScanLine(y));
        for (int32_t x = 0; x < image->Width(); ++x) {
          const int32_t k = ((x / 3) * 31 + y * 7) % colours;
          row[x] = c.grayLevel ? TRGB{uint8_t(k), uint8_t(k), uint8_t(k)}
                               : CreateRGB(uint8_t(k * 5), uint8_t(k / 50), uint8_t(k * 13));
        }
      }
    }
    if (c.alpha) {
      TIEBitmap* a = image->GetAlphaChannel();
      for (int32_t y = 0; y < a->Height(); ++y)
        for (int32_t x = 0; x < a->Width(); ++x) a->ScanLine(y)[x] = uint8_t(x * 7 + y);
    }
    TIOParams p;
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = c.samples;
    p.TGA_GrayLevel = c.grayLevel;
    p.TGA_Compressed = c.compressed;
    p.TGA_Descriptor = "made by a test";
    const std::vector<uint8_t> f = WriteTga(*image, p);
    EXPECT_EQ(f[0], 15);
    EXPECT_EQ(f[1], c.mapType);
    EXPECT_EQ(f[2], c.type);
    EXPECT_EQ(f[16], c.depth);
    EXPECT_EQ(f[17], c.descriptor);
    EXPECT_EQ(LE16(f, 5), c.mapLength);
    EXPECT_EQ(f[7], c.mapType ? 24 : 0);
    EXPECT_EQ(p.TGA_Compressed, c.compressedAfter);
    if (!c.compressedAfter)
      EXPECT_EQ(PixelData(f).size(),
                size_t(image->Width()) * c.depth / 8 * size_t(image->Height()));

    const TLoaded back = ReadTga(f);
    EXPECT_FALSE(back.Aborting) << back.Error;
    EXPECT_EQ(back.Params.TGA_Descriptor, "made by a test");
    const oracle::TRGBAImage expected = oracle::ToRGBA(*image);
    EXPECT_TRUE(oracle::SameRGBA(expected, oracle::ToRGBA(*back.Bitmap), kRGBA));

    const std::string path = dir.Write(std::string(c.name) + ".tga", f);
    const auto alphaMask = c.depth == 32 ? kRGBA : kRGB;
    if (oracle::HaveTool("convert")) {
      SCOPED_TRACE("ImageMagick");
      const auto m = MagickTga(path);
      EXPECT_TRUE(m && oracle::SameRGBA(expected, *m, alphaMask));
    }
    if (oracle::HaveTool("tgatoppm")) {
      SCOPED_TRACE("tgatoppm");
      const auto n = oracle::NetpbmRGBA("tgatoppm " + oracle::Quoted(path));
      EXPECT_TRUE(n && oracle::SameRGBA(expected, *n, kRGB));
    }
    if (oracle::HaveTool("/usr/bin/python3")) {
      SCOPED_TRACE("Pillow");
      const auto pil = oracle::PillowRGBA(path);
      EXPECT_TRUE(pil && oracle::SameRGBA(expected, *pil, alphaMask));
    }
  }
}

// A palette depth asked for by the picture loaded grows to hold the colours the frame uses;
// a gray frame asked for in 1 bit stays bilevel.
TEST(TgaWriterTest, PaletteDepthGrowsWithTheColoursUsed) {
  struct Case {
    const char* name;
    int32_t bits;
    int32_t colours;
    bool gray;
    uint8_t type, depth;
    uint16_t mapLength;
  };
  const Case cases[] = {
      {"two colours in 1 bit", 1, 2, false, 1, 8, 16},
      {"gray levels in 1 bit", 1, 40, true, 3, 8, 0},
      {"40 colours in 4 bits", 4, 40, false, 1, 8, 256},
      {"a photo in 8 bits", 8, 5000, false, 2, 24, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap image(64, 64, ie24RGB);
    for (int32_t y = 0; y < 64; ++y) {
      auto* row = reinterpret_cast<TRGB*>(image.ScanLine(y));
      for (int32_t x = 0; x < 64; ++x) {
        const int32_t k = (y * 64 + x) % c.colours;
        row[x] = c.gray ? TRGB{uint8_t(k), uint8_t(k), uint8_t(k)}
                        : CreateRGB(uint8_t(k), uint8_t(k >> 8), 200);
      }
    }
    TIOParams p;
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = 1;
    p.TGA_Compressed = false;
    const std::vector<uint8_t> f = WriteTga(image, p);
    EXPECT_EQ(f[2], c.type);
    EXPECT_EQ(f[16], c.depth);
    EXPECT_EQ(LE16(f, 5), c.mapLength);
    const TLoaded back = ReadTga(f);
    if (c.gray) {
      // Bilevel: the bitmap model's two levels.
      for (uint8_t v : PixelData(f)) EXPECT_TRUE(v == 0 || v == 255) << int(v);
    } else {
      EXPECT_TRUE(test::SamePixels(image, *back.Bitmap));
    }
  }
}

// Written by others: ImageMagick, netpbm and Pillow files of every kind read as ImageMagick
// reads them.
TEST(TgaReaderTest, FilesOfOtherWritersReadAsImageMagickReadsThem) {
  if (!oracle::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  test::TempDir dir;
  const std::string photo = kCorpus + "/jpeg/hopper.jpg";
  const std::string palette = kCorpus + "/gif/hopper.gif";
  const std::string alpha = kCorpus + "/png/basn6a08.png";
  const std::string ppm = dir.File("photo.ppm");
  ASSERT_TRUE(oracle::RunTool("convert " + oracle::Quoted(photo) + " " + oracle::Quoted(ppm)));
  std::vector<std::string> commands = {
      "convert '" + photo + "' -compress None OUT",
      "convert '" + photo + "' -compress RLE OUT",
      "convert '" + palette + "' -type Palette -compress RLE OUT",
      "convert '" + palette + "' -type Palette -compress None OUT",
      "convert '" + photo + "' -colorspace Gray -compress RLE OUT",
      "convert '" + alpha + "' -compress RLE OUT",
      "convert '" + alpha + "' -compress None OUT",
      "convert '" + photo + "' -monochrome -compress None OUT",
  };
  if (oracle::HaveTool("pamtotga")) {
    for (const char* option : {"-rgb", "-cmap", "-mono", "-rgb -norle", "-cmap -norle"})
      commands.push_back(std::string("pamtotga ") + option + " '" + ppm + "' > OUT");
  }
  if (oracle::HaveTool("/usr/bin/python3")) {
    const std::string save =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); ";
    commands.push_back(save + "im.save(sys.argv[2], compression='tga_rle')\" '" + alpha + "' OUT");
    commands.push_back(save + "im.save(sys.argv[2], orientation=-1)\" '" + photo + "' OUT");
    commands.push_back(save + "im.convert('P').save(sys.argv[2], compression='tga_rle')\" '" +
                       photo + "' OUT");
  }
  // 16-bit gray and alpha, which only Pillow reads as such.
  if (oracle::HaveTool("/usr/bin/python3")) {
    const std::string la = dir.File("la.tga");
    ASSERT_TRUE(
        oracle::RunTool("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                        "Image.open(sys.argv[1]).convert('LA').save(sys.argv[2])\" '" +
                        alpha + "' " + oracle::Quoted(la)));
    const TLoaded ours = ReadTga(test::ReadAll(la));
    ASSERT_FALSE(ours.Aborting) << ours.Error;
    const auto pil = oracle::PillowRGBA(la);
    ASSERT_TRUE(pil.has_value());
    EXPECT_TRUE(oracle::SameRGBA(*pil, oracle::ToRGBA(*ours.Bitmap), kRGBA));
  }
  int n = 0;
  for (std::string command : commands) {
    SCOPED_TRACE(command);
    const std::string out = dir.File("made" + std::to_string(n++) + ".tga");
    command.replace(command.find("OUT"), 3, oracle::Quoted(out));
    if (!oracle::RunTool(command)) continue;  // a writer this machine lacks
    const TLoaded ours = ReadTga(test::ReadAll(out));
    ASSERT_FALSE(ours.Aborting) << ours.Error;
    const auto m = MagickTga(out);
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(oracle::SameRGBA(*m, oracle::ToRGBA(*ours.Bitmap), kRGBA));
  }
}

// Each corpus file against the readers that know its kind: ImageMagick and netpbm read 16-bit
// gray and alpha as 15-bit colour, netpbm ignores the right-to-left bit and rounds 5-bit
// channels where the others truncate, and this Pillow drops the alpha bit of 16-bit pixels.
TEST(TgaReaderTest, CorpusReadsAsTheIndependentReadersReadIt) {
  struct Case {
    const char* name;
    bool magick, netpbm, pillowAlpha;
  };
  const Case cases[] = {{"200x32_rgb_bl_raw.tga", true, true, true},
                        {"200x32_rgb_tl_rle.tga", true, true, true},
                        {"200x32_rgba_tl_rle.tga", true, true, true},
                        {"200x32_p_bl_rle.tga", true, true, true},
                        {"200x32_l_bl_raw.tga", true, true, true},
                        {"200x32_la_tl_raw.tga", false, false, true},
                        {"rgb32rle_top_right.tga", true, false, true},
                        {"p_16.tga", true, true, true},
                        {"rgba16.tga", true, false, false},
                        {"tga_id_field.tga", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = kCorpus + "/tga/" + c.name;
    const TLoaded ours = ReadTga(test::ReadAll(path));
    ASSERT_FALSE(ours.Aborting) << ours.Error;
    const oracle::TRGBAImage mine = oracle::ToRGBA(*ours.Bitmap);
    if (c.magick && oracle::HaveTool("convert")) {
      SCOPED_TRACE("ImageMagick");
      const auto m = MagickTga(path);
      ASSERT_TRUE(m.has_value());
      EXPECT_TRUE(oracle::SameRGBA(*m, mine, kRGBA));
    }
    if (c.netpbm && oracle::HaveTool("tgatoppm")) {
      SCOPED_TRACE("netpbm");
      const auto n = oracle::NetpbmRGBA("tgatoppm " + oracle::Quoted(path) + " | pamdepth 255");
      ASSERT_TRUE(n.has_value());
      EXPECT_TRUE(oracle::SameRGBA(*n, mine, kRGB));
    }
    if (const auto pil = oracle::PillowRGBA(path)) {
      SCOPED_TRACE("Pillow");
      EXPECT_TRUE(oracle::SameRGBA(*pil, mine, c.pillowAlpha ? kRGBA : kRGB));
    }
  }
}

// Hand-made files for what the writers above do not make: a colour map that starts past
// index 0 with 16-bit entries, run packets that cross rows, right-to-left rows from the
// bottom, 15-bit pixels.
TEST(TgaReaderTest, MapOffsetsPacketsAcrossRowsAndOrigins) {
  // 3 x 2, type 9, colour map entries 2..4 (16-bit, 5-5-5), bottom-right origin.
  std::vector<uint8_t> f = {0, 1, 9, 2, 0, 3, 0, 16, 0, 0, 0, 0, 3, 0, 2, 0, 8, 0x10};
  const uint16_t map[3] = {0x7C00, 0x03E0, 0x001F};  // red, green, blue
  for (uint16_t e : map) f.insert(f.end(), {uint8_t(e), uint8_t(e >> 8)});
  // Stored rows (bottom first, right to left): a run of 4 × index 2 crosses into the second
  // stored row, then a raw packet of 3, 4.
  f.insert(f.end(), {0x83, 2, 0x01, 3, 4});
  const TLoaded r = ReadTga(f);
  ASSERT_FALSE(r.Aborting) << r.Error;
  const auto px = [&](int32_t x, int32_t y) {
    return reinterpret_cast<const TRGB*>(r.Bitmap->ScanLine(y))[x];
  };
  const TRGB red = CreateRGB(255, 0, 0), green = CreateRGB(0, 255, 0), blue = CreateRGB(0, 0, 255);
  // Bottom row: all red. Top row, stored right to left: red, green, blue.
  EXPECT_EQ(px(0, 1), red);
  EXPECT_EQ(px(2, 1), red);
  EXPECT_EQ(px(2, 0), red);
  EXPECT_EQ(px(1, 0), green);
  EXPECT_EQ(px(0, 0), blue);
  EXPECT_EQ(r.Params.ColorMap.size(), 3u);

  // The same as a palette bitmap keeps the map's order from its first entry.
  const TLoaded native = ReadTga(f, true);
  ASSERT_EQ(native.Bitmap->PixelFormat(), ie8p);
  EXPECT_EQ(native.Bitmap->ScanLine(0)[0], 2);
  EXPECT_EQ(native.Bitmap->GetPalette(2), blue);

  if (oracle::HaveTool("convert")) {
    test::TempDir dir;
    const auto m = MagickTga(dir.Write("map.tga", f));
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(oracle::SameRGBA(*m, oracle::ToRGBA(*r.Bitmap), kRGB));
  }
}

// 32-bit pixels whose header claims no alpha bits: a fourth byte that is 0 everywhere is
// padding, not a transparent picture; anything else is alpha.
TEST(TgaReaderTest, FourthBytesWithoutAlphaBits) {
  for (const uint8_t fourth : {uint8_t{0}, uint8_t{128}}) {
    SCOPED_TRACE(int(fourth));
    std::vector<uint8_t> f = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 0x20};
    f.insert(f.end(), {10, 20, 30, fourth, 40, 50, 60, fourth});
    const TLoaded r = ReadTga(f);
    ASSERT_FALSE(r.Aborting) << r.Error;
    EXPECT_EQ(r.Bitmap->GetAlphaChannelOpt() != nullptr, fourth != 0);
    EXPECT_EQ(r.Params.SamplesPerPixel, fourth != 0 ? 4 : 3);
    EXPECT_EQ(reinterpret_cast<const TRGB*>(r.Bitmap->ScanLine(0))[1], CreateRGB(60, 50, 40));
  }
}

TEST(TgaReaderTest, BadFilesAreRefusedWithAReason) {
  const auto header = [](uint8_t type, uint16_t w, uint16_t h, uint8_t depth, uint8_t mapType = 0,
                         uint16_t mapLength = 0, uint8_t mapBits = 0) {
    return std::vector<uint8_t>{0,
                                mapType,
                                type,
                                0,
                                0,
                                uint8_t(mapLength),
                                uint8_t(mapLength >> 8),
                                mapBits,
                                0,
                                0,
                                0,
                                0,
                                uint8_t(w),
                                uint8_t(w >> 8),
                                uint8_t(h),
                                uint8_t(h >> 8),
                                depth,
                                0x20};
  };
  auto rleCut = header(10, 100, 100, 24);
  rleCut.resize(rleCut.size() + 400, 0x7F);  // raw packets: the second one is cut short
  auto mapped = header(1, 2, 1, 8, 1, 2, 24);
  mapped.insert(mapped.end(), {1, 2, 3, 4, 5, 6, 0, 5});
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* reason;
  };
  const Case cases[] = {
      {"no image", header(0, 4, 4, 24), "no image data"},
      {"unknown type", header(4, 4, 4, 24), "Unknown TGA image type 4"},
      {"zero width", header(2, 0, 4, 24), "empty"},
      {"depth the type lacks", header(2, 4, 4, 8), "not supported"},
      {"a huge image in a small file", header(2, 30000, 30000, 32), "cut short"},
      {"RLE that cannot cover the image", header(10, 30000, 30000, 24), "cut short"},
      {"RLE that ends early", rleCut, "ends early"},
      {"a colour index past the map", mapped, "outside the colour map"},
      {"a colour map past the end", header(1, 2, 2, 8, 1, 256, 24), "cut short"},
      {"header cut short", std::vector<uint8_t>{0, 0, 2, 0}, "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TLoaded r = ReadTga(c.file);
    EXPECT_TRUE(r.Aborting);
    EXPECT_NE(r.Error.find(c.reason), std::string::npos) << r.Error;
  }
  // The corpus file whose packets cross rows and whose data ends early.
  const TLoaded cut = ReadTga(test::ReadAll(kCorpus + "/broken/cross_scan_line_truncated.tga"));
  EXPECT_TRUE(cut.Aborting);
  EXPECT_FALSE(cut.Error.empty());
}

// The batch's options reach the writer: "Compressed TGA" decides the image type, and a file
// read from a TGA keeps its background colour for the batch.
TEST(TgaWriterTest, TheJobsCompressionSettingReachesTheFile) {
  test::TempDir dir;
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  ASSERT_TRUE(io.LoadFromFile(kCorpus + "/jpeg/hopper.jpg", 0)) << io.LastError();
  JobSettings settings;
  settings.Extension = "tga";
  for (const bool compressed : {true, false}) {
    settings.TGA_Compr = compressed;
    ApplyOutputOptions(io, settings, false);
    const std::string path = dir.File(compressed ? "rle.tga" : "raw.tga");
    io.SaveToFile(path, 0);
    ASSERT_FALSE(io.Aborting) << io.LastError();
    EXPECT_EQ(io.Params.FileType, iofTGA);
    EXPECT_EQ(test::ReadAll(path)[2], compressed ? 10 : 2);
  }
}

}  // namespace
}  // namespace quillmere
