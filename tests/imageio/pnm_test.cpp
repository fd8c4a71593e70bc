/*
 * Checks the netpbm (PBM, PGM, PPM, PAM) and WBMP readers and writers entirely in memory, and
 * compares their pixels with netpbm, ImageMagick and Pillow whenever those tools are installed.
 * Read wraps a byte vector in a memory stream, runs one reader through a fresh progress record and
 * returns the bitmap, the parameters, the abort flag and the error text. Write runs the PXM writer
 * the same way and returns the bytes. Pixel comparisons go through oracle RGBA images, with one of
 * two per-channel masks. Oracle checks are skipped when their tool is absent.
 */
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
#include "imageio/pnm/pnm_io.h"
#include "imageio/rgba_oracles.h"
#include "imageio/temp_dir.h"
#include "imageio/wbmp/wbmp_io.h"
#include "imaging/bitmap.h"
#include "support/image_helpers.h"

namespace quillmere {

namespace oracle {

// Pillow as a reader: the first image as 8-bit RGBA, or nothing when Pillow is missing or
// cannot read the file.
std::optional<TRGBAImage> PillowRGBA(const std::string& path) {
  // Pillow modes 'I', 'I;16' and 'I;16B' cannot go straight to RGBA, so they are scaled to 8 bits
  // with rounding (65535 / 257 + 0.5 gives 255) and passed through 'L'. The output is a "width
  // height" line followed by the raw RGBA bytes.
  const auto out = RunTool(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
      "im = im.convert('RGBA') if im.mode not in ('I', 'I;16', 'I;16B') else "
      "im.point(lambda v: v / 257 + 0.5).convert('L').convert('RGBA'); "
      "sys.stdout.buffer.write(b'%d %d\\n' % im.size + im.tobytes())\" " +
      Quoted(path));
  // A failed run, such as a missing Pillow or an unreadable file, gives no image rather than a
  // failed test, so callers can simply skip the check.
  if (!out) return std::nullopt;
  const std::string text(out->begin(), out->end());
  // The first newline always ends the size line, because the raw bytes only follow it, even when
  // those bytes contain newlines themselves.
  const size_t line = text.find('\n');
  TRGBAImage image;
  if (line == std::string::npos ||
      std::sscanf(text.c_str(), "%d %d", &image.Width, &image.Height) != 2)
    return std::nullopt;
  image.Pixels.assign(out->begin() + static_cast<std::ptrdiff_t>(line + 1), out->end());
  // A truncated dump is refused. For example, a 2 by 3 image must bring exactly 2 * 3 * 4 = 24
  // bytes.
  if (image.Pixels.size() != size_t(image.Width) * image.Height * 4) return std::nullopt;
  return image;
}
}  // namespace oracle

namespace {

using namespace std::string_literals;

// The corpus root comes from a build definition; every corpus path below is joined to it with "/".
const std::string kCorpus = QUILLMERE_CORPUS_DIR;
constexpr std::array<uint8_t, 4> kRGBA{255, 255, 255, 255};
// Identical to kRGBA except for a zero fourth entry. It is used only where a written P4, P5 or P6
// file, which carries no alpha, is compared with its source.
constexpr std::array<uint8_t, 4> kRGB{255, 255, 255, 0};

// One read's outcome. Aborting and Error mirror the progress record, which reports a refused file
// by setting the flag and filling the text.
struct TLoaded {
  std::unique_ptr<TIEBitmap> Bitmap = std::make_unique<TIEBitmap>();
  TIOParams Params;
  bool Aborting = false;
  std::string Error;
};

using TReader = void (*)(TIEStream&, TIEBitmap&, TIOParams&, TProgressRec&);

// native sets NativePixelFormat, so 16-bit gray stays ie16g instead of being converted; the
// first-row checks below depend on that. The progress record refers to r.Aborting, and its error
// text is copied out before the record goes out of scope.
TLoaded Read(const std::vector<uint8_t>& bytes, bool native = false,
             TReader reader = ReadPXMStream) {
  TLoaded r;
  r.Params.NativePixelFormat = native;
  TIEMemoryStream stream(bytes);
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, r.Aborting);
  reader(stream, *r.Bitmap, r.Params, progress);
  r.Error = progress.Error;
  return r;
}

// Embedded zero bytes survive only if the caller built the text with the s suffix, as the
// arbitrary-map case does for its 0x00 sample.
std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::vector<uint8_t> Write(TIEBitmap& bitmap, TIOParams& params) {
  TIEMemoryStream stream;
  bool aborting = false;
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, aborting);
  PXMWriteStream(stream, bitmap, params, progress);
  // A writer abort is recorded as a failure without stopping the test, and whatever bytes were
  // written are still returned.
  EXPECT_FALSE(aborting);
  return stream.Data();
}

// n is clamped to the file size, so a file shorter than the expected header compares unequal
// instead of reading past the end.
std::string Head(const std::vector<uint8_t>& file, size_t n) {
  return std::string(file.begin(),
                     file.begin() + static_cast<std::ptrdiff_t>(std::min(n, file.size())));
}

TEST(PnmWriterTest, HeadersAndComments) {
  auto rgb = test::MakeTestImage(640, 480, ie24RGB);
  TIOParams p;
  EXPECT_EQ(Head(Write(*rgb, p), 15), "P6 640 480 255\n");
  p.PXM_Comments = {"first", "second"};
  const auto commented = Write(*rgb, p);
  // With comments, the magic keeps its trailing space, and each comment sits on its own line
  // between blank lines, ahead of the size and the maxval.
  const std::string expected = "P6 \n# first\n\n# second\n640 480 255\n";
  EXPECT_EQ(Head(commented, expected.size()), expected);
  const TLoaded back = Read(commented);
  ASSERT_FALSE(back.Aborting) << back.Error;
  // The reader gives the comments back in order, without the "#" and the line ends.
  EXPECT_EQ(back.Params.PXM_Comments, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(test::SamePixels(*rgb, *back.Bitmap));
}

// The variant follows the depth fields and the pixel format, never the extension; a colour
// picture that asks for one sample keeps its colours.
TEST(PnmWriterTest, VariantFollowsDepthAndPixels) {
  struct Case {
    const char* name;
    TIEPixelFormat format;
    bool gray;
    int32_t bits, samples;
    const char* header;
  };
  // The header depends on three inputs. An ie1g bitmap writes P4 even when 8 bits and 3 samples
  // are asked for. A gray-looking 24-bit picture honours 1 or 8 bits with one sample. A colourful
  // one stays P6. Sixteen bits per sample, or ie48RGB pixels, raise the maxval to 65535.
  const Case cases[] = {
      {"bitmap", ie1g, false, 8, 3, "P4 5 3\n"},
      {"gray asked as 1 bit", ie24RGB, true, 1, 1, "P4 5 3\n"},
      {"gray asked as 8 bits", ie24RGB, true, 8, 1, "P5 5 3 255\n"},
      {"colour asked as 8-bit gray", ie24RGB, false, 8, 1, "P6 5 3 255\n"},
      {"colour asked as 1 bit", ie24RGB, false, 1, 1, "P6 5 3 255\n"},
      {"16-bit from 24-bit", ie24RGB, false, 16, 3, "P6 5 3 65535\n"},
      {"16-bit pixels", ie48RGB, false, 8, 3, "P6 5 3 65535\n"},
      {"24-bit", ie24RGB, false, 8, 3, "P6 5 3 255\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = test::MakeTestImage(5, 3, c.format);
    if (c.gray) {
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) {
          // Treating the rows as TRGB holds only because every case with gray set uses ie24RGB.
          // Copying red into green and blue makes each pixel an exact gray.
          auto& px = reinterpret_cast<TRGB*>(image->ScanLine(y))[x];
          px.g = px.b = px.r;
        }
    }
    TIOParams p;
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = c.samples;
    const auto f = Write(*image, p);
    EXPECT_EQ(Head(f, std::string(c.header).size()), c.header);
  }
}

// Files written from the corpus through the save entry, as the batch does (the depth fields
// as the load left them), read back here, by netpbm, ImageMagick and Pillow with the same
// pixels.
TEST(PnmWriterTest, CorpusPicturesReadBackEverywhere) {
  struct Case {
    const char* source;
    const char* output;
    const char* magic;
  };
  // The extension never picks the variant: "palette.pgm" and "alpha.pbm" come out as P6,
  // "bits.pxm" as P4, and even the 16-bit gray PNG as P6.
  const Case cases[] = {
      {"jpeg/hopper.jpg", "photo.ppm", "P6"},     {"gif/hopper.gif", "palette.pgm", "P6"},
      {"jpeg/hopper_gray.jpg", "gray.ppm", "P5"}, {"pnm/hopper_1bit.pbm", "bits.pxm", "P4"},
      {"png/basn2c16.png", "deep.ppm", "P6"},     {"png/basn0g16.png", "deepgray.pgm", "P6"},
      {"png/basn6a08.png", "alpha.pbm", "P6"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    ASSERT_TRUE(io.LoadFromFile(kCorpus + "/" + c.source, 0)) << io.LastError();
    // The expected pixels are taken from the bitmap as loaded, before the save, so every reader
    // below is held to the same reference.
    const oracle::TRGBAImage expected = oracle::ToRGBA(bitmap);
    const std::string path = dir.File(c.output);
    io.SaveToFile(path, 0);
    ASSERT_FALSE(io.Aborting) << io.LastError();
    // The save entry must have chosen the PXM writer for every one of these extensions.
    EXPECT_EQ(io.Params.FileType, iofPXM);
    const auto file = test::ReadAll(path);
    EXPECT_EQ(Head(file, 2), c.magic);

    const TLoaded back = Read(file);
    ASSERT_FALSE(back.Aborting) << back.Error;
    EXPECT_TRUE(oracle::SameRGBA(expected, oracle::ToRGBA(*back.Bitmap), kRGB));
    if (oracle::HaveTool("pamdepth")) {
      SCOPED_TRACE("netpbm");
      // pamdepth brings 16-bit output down to maxval 255 before the comparison, so deep files
      // compare at 8 bits.
      const auto n = oracle::NetpbmRGBA("pamdepth 255 " + oracle::Quoted(path));
      ASSERT_TRUE(n.has_value());
      EXPECT_TRUE(oracle::SameRGBA(expected, *n, kRGB));
    }
    if (oracle::HaveTool("convert")) {
      SCOPED_TRACE("ImageMagick");
      const auto m = oracle::MagickRGBA(path, -1);
      ASSERT_TRUE(m.has_value());
      EXPECT_TRUE(oracle::SameRGBA(expected, *m, kRGB));
    }
    if (const auto pil = oracle::PillowRGBA(path)) {
      SCOPED_TRACE("Pillow");
      EXPECT_TRUE(oracle::SameRGBA(expected, *pil, kRGB));
    }
  }
}

// Every variant written by netpbm and ImageMagick, plain and raw, 8 and 16 bits, odd maxvals
// and arbitrary maps with alpha, reads as netpbm and Pillow read it, and as ImageMagick does
// except for maxvals other than 1, 255 and 65535, where ImageMagick truncates what the
// others round.
TEST(PnmReaderTest, FilesOfOtherWritersReadAsTheyReadThem) {
  // Both tool sets are needed, because the cases are made with netpbm programs from a file that
  // ImageMagick converts.
  if (!oracle::HaveTool("convert") || !oracle::HaveTool("pnmtopnm"))
    GTEST_SKIP() << "ImageMagick or netpbm is not installed";
  test::TempDir dir;
  const std::string photo = dir.File("photo.ppm");
  const std::string alpha = dir.File("alpha.pam");
  ASSERT_TRUE(oracle::RunTool("convert '" + kCorpus + "/jpeg/hopper.jpg' " + photo));
  ASSERT_TRUE(oracle::RunTool("convert '" + kCorpus + "/png/basn6a08.png' " + alpha));
  const std::string p = oracle::Quoted(photo);
  struct Case {
    std::string command;
    bool magick;
  };
  // magick is false exactly for the maxvals 1000, 7 and 300, where ImageMagick truncates instead
  // of rounding.
  const Case cases[] = {
      {"pnmtopnm -plain " + p, true},
      {"ppmtopgm " + p, true},
      {"ppmtopgm " + p + " | pnmtopnm -plain", true},
      {"ppmtopgm " + p + " | pgmtopbm", true},
      {"ppmtopgm " + p + " | pgmtopbm | pnmtopnm -plain", true},
      {"pamdepth 65535 " + p, true},
      {"pamdepth 65535 " + p + " | pnmtopnm -plain", true},
      {"ppmtopgm " + p + " | pamdepth 1000", false},
      {"pamdepth 7 " + p + " | pnmtopnm -plain", false},
      {"pamdepth 300 " + p, false},
      {"pamtopam < " + p, true},
      {"ppmtopgm " + p + " | pgmtopbm | pamtopam", true},
      {"ppmtopgm " + p + " | pamtopam", true},
      {"cat " + oracle::Quoted(alpha), true},
      {"pamdepth 65535 " + oracle::Quoted(alpha), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The counter gives each case its own file, so a failed case leaves its output for inspection.
    const std::string out = dir.File("made" + std::to_string(n++) + ".pnm");
    ASSERT_TRUE(oracle::RunTool(c.command + " > " + oracle::Quoted(out)));
    const TLoaded ours = Read(test::ReadAll(out));
    ASSERT_FALSE(ours.Aborting) << ours.Error;
    const oracle::TRGBAImage mine = oracle::ToRGBA(*ours.Bitmap);
    {
      SCOPED_TRACE("netpbm");
      const auto np = oracle::NetpbmRGBA("pamdepth 255 " + oracle::Quoted(out));
      // Here netpbm must answer; an empty result counts as a mismatch, unlike the optional Pillow
      // check.
      EXPECT_TRUE(np && oracle::SameRGBA(*np, mine, kRGBA));
    }
    if (c.magick) {
      SCOPED_TRACE("ImageMagick");
      const auto m = oracle::MagickRGBA(out, -1);
      EXPECT_TRUE(m && oracle::SameRGBA(*m, mine, kRGBA));
    }
    if (const auto pil = oracle::PillowRGBA(out)) {
      SCOPED_TRACE("Pillow");
      EXPECT_TRUE(oracle::SameRGBA(*pil, mine, kRGBA));
    }
    // Only the commands that produce maxval 65535 are reread with native formats. Those must stay
    // 48-bit RGB or 16-bit gray, with 16 bits per sample.
    if (c.command.find("65535") != std::string::npos) {
      // Deep samples stay deep in the palette-free formats.
      const TLoaded deep = Read(test::ReadAll(out), true);
      const TIEPixelFormat f = deep.Bitmap->PixelFormat();
      EXPECT_TRUE(f == ie48RGB || f == ie16g) << f;
      EXPECT_EQ(deep.Params.BitsPerSample, 16);
    }
  }
}

TEST(PnmReaderTest, CorpusAndHandMadeHeaders) {
  for (const char* name : {"hopper_1bit_plain.pbm", "hopper_8bit_plain.pgm",
                           "hopper_8bit_plain.ppm", "hopper_1bit.pbm", "hopper_8bit.pgm",
                           "hopper_16bit.pgm", "hopper.pnm", "hopper_8bit.ppm"}) {
    SCOPED_TRACE(name);
    const std::string path = kCorpus + "/pnm/" + name;
    const TLoaded ours = Read(test::ReadAll(path));
    ASSERT_FALSE(ours.Aborting) << ours.Error;
    if (oracle::HaveTool("convert")) {
      const auto m = oracle::MagickRGBA(path, -1);
      ASSERT_TRUE(m.has_value());
      EXPECT_TRUE(oracle::SameRGBA(*m, oracle::ToRGBA(*ours.Bitmap), kRGBA));
    }
  }

  struct Case {
    const char* name;
    std::string file;
    TIEPixelFormat format;
    std::vector<uint8_t> firstRow;  // the bytes of row 0 with native pixel formats
  };
  // The worked values are as follows. With maxval 3, sample 1 becomes 1 * 255 / 3 = 85 and sample
  // 2 becomes 170. With maxval 1000, 500 scales to 32767.5 and rounds up to 0x8000, stored low
  // byte first. In plain PBM, "101" means black, white, black; set bits are white, so the row
  // packs to 0x40. In a BLACKANDWHITE map, 1 is white, which gives 0x80.
  const Case cases[] = {
      {"comments between and inside tokens", "P2#a\n2#b\n 1 # c\n4#d\n0 4\n", ie8g, {0, 255}},
      {"comment ending the header", "P5 2 1 255#z\n\x01\x02", ie8g, {1, 2}},
      {"packed plain bits", "P1 3 1 101", ie1g, {0x40}},
      {"maxval 3 scaled and rounded", "P2 4 1 3 0 1 2 3", ie8g, {0, 85, 170, 255}},
      {"maxval 1000, 16 bits", "P2 2 1 1000 500 1000", ie16g, {0x00, 0x80, 0xFF, 0xFF}},
      {"arbitrary map, black and white",
       "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01\x00"s,
       ie1g,
       {0x80}},
      {"arbitrary map, gray and alpha",
       "P7\n# note\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE "
       "GRAYSCALE_ALPHA\nENDHDR\n\x10\x20",
       ie8g,
       {0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TLoaded r = Read(Bytes(c.file), true);
    ASSERT_FALSE(r.Aborting) << r.Error;
    ASSERT_EQ(r.Bitmap->PixelFormat(), c.format);
    const uint8_t* row = r.Bitmap->ScanLine(0);
    EXPECT_EQ(std::vector<uint8_t>(row, row + c.firstRow.size()), c.firstRow);
  }
  // cases[6] is the gray-and-alpha map. The gray sample goes to the bitmap and the second sample
  // goes to a separate alpha channel.
  const TLoaded alpha = Read(Bytes(cases[6].file), true);
  ASSERT_NE(alpha.Bitmap->GetAlphaChannelOpt(), nullptr);
  EXPECT_EQ(alpha.Bitmap->GetAlphaChannelOpt()->ScanLine(0)[0], 0x20);
  EXPECT_EQ(alpha.Params.SamplesPerPixel, 2);
  // Comments may sit inside and between tokens, and each one is collected without the "#" or the
  // space after it.
  EXPECT_EQ(Read(Bytes(cases[0].file)).Params.PXM_Comments,
            (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(PnmReaderTest, BadFilesAreRefusedWithAReason) {
  struct Case {
    const char* name;
    std::string file;
    const char* reason;
  };
  // Each file must abort with an error that contains its reason text. The "huge" cases declare
  // sizes far beyond the bytes that follow and must be refused as cut short.
  const Case cases[] = {
      {"no signature", "Q6 1 1 255\n", "signature"},
      {"zero width", "P5 0 4 255\n", "empty"},
      {"maxval 0", "P5 1 1 0\n\x01", "maxval 0"},
      {"maxval above 65535", "P5 1 1 65536\n\x01\x01", "maxval 65536"},
      {"negative size", "P6 -1 1 255\n", "not a number"},
      {"a huge image in a small file", "P6 30000 30000 255\n\x01", "cut short"},
      {"a huge plain image", "P2 30000 30000 255\n1 2", "cut short"},
      {"plain value above maxval", "P2 2 1 15 3 16", "above the maxval"},
      {"plain junk", "P3 1 1 255 1 x 2", "not a number"},
      {"plain raster ends early", "P2 3 1 255\n1 2   ", "ends early"},
      {"header ends", "P6 3", "ends before its height"},
      {"arbitrary map of depth 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n12345",
       "depth 5"},
      {"tuple type against depth",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n1", "does not have"},
      {"no ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\n", "ENDHDR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TLoaded r = Read(Bytes(c.file));
    EXPECT_TRUE(r.Aborting);
    EXPECT_NE(r.Error.find(c.reason), std::string::npos) << r.Error;
  }
  // Only some error is required for this corpus file, not a particular wording.
  const TLoaded negative = Read(test::ReadAll(kCorpus + "/broken/negative_size.ppm"));
  EXPECT_TRUE(negative.Aborting);
  EXPECT_FALSE(negative.Error.empty());
}

TEST(WbmpTest, WritesReadsAndDetects) {
  auto image = test::MakeTestImage(13, 200, ie1g);
  TIEMemoryStream stream;
  bool aborting = false;
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, aborting);
  TIOParams p;
  WriteWBMPStream(stream, *image, p, progress);
  ASSERT_FALSE(aborting);
  const std::vector<uint8_t>& f = stream.Data();
  // Type 0, header 0, width 13, height 200 as two bytes (0x81 0x48), two bytes a row.
  ASSERT_EQ(f.size(), 5u + 2 * 200);
  // Each size byte carries seven bits, and a high bit means another byte follows: 0x81 contributes
  // 1 * 128 and 0x48 adds 72, which gives 200.
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 5),
            (std::vector<uint8_t>{0, 0, 13, 0x81, 0x48}));
  // Writing left the stream at its end, so it is rewound before format detection reads the
  // signature.
  ASSERT_TRUE(stream.Seek(0));
  EXPECT_EQ(FindStreamFormat(stream), iofWBMP);

  const TLoaded back = Read(f, false, ReadWBMPStream);
  ASSERT_FALSE(back.Aborting) << back.Error;
  EXPECT_TRUE(test::SamePixels(*image, *back.Bitmap));

  test::TempDir dir;
  const std::string path = dir.Write("bits.wbmp", f);
  if (oracle::HaveTool("wbmptopbm")) {
    const auto n = oracle::NetpbmRGBA("wbmptopbm " + oracle::Quoted(path));
    ASSERT_TRUE(n.has_value());
    EXPECT_TRUE(oracle::SameRGBA(oracle::ToRGBA(*image), *n, kRGBA));
  }
  // A WBMP file made by netpbm from the corpus PBM must decode to the same pixels as that PBM does
  // through the PNM reader.
  if (oracle::HaveTool("pbmtowbmp")) {
    const std::string made = dir.File("made.wbmp");
    ASSERT_TRUE(oracle::RunTool("pbmtowbmp '" + kCorpus + "/pnm/hopper_1bit.pbm' > " + made));
    const TLoaded theirs = Read(test::ReadAll(made), false, ReadWBMPStream);
    const TLoaded pbm = Read(test::ReadAll(kCorpus + "/pnm/hopper_1bit.pbm"));
    ASSERT_FALSE(theirs.Aborting) << theirs.Error;
    EXPECT_TRUE(test::SamePixels(*pbm.Bitmap, *theirs.Bitmap));
  }

  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* reason;
  };
  // The size bytes use seven bits each. In "a huge image", 0x81 0x80 0x00 is 1 * 16384, so the
  // file declares 16384 by 16384 with a single data byte. In "size cut short", the 0x81 promises a
  // further byte that never comes.
  const Case cases[] = {
      {"type 1", {1, 0, 1, 1, 0}, "type 1"},
      {"zero height", {0, 0, 4, 0}, "empty"},
      {"a huge image in a small file", {0, 0, 0x81, 0x80, 0x00, 0x81, 0x80, 0x00, 0}, "cut short"},
      {"size cut short", {0, 0, 0x81}, "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TLoaded r = Read(c.file, false, ReadWBMPStream);
    EXPECT_TRUE(r.Aborting);
    EXPECT_NE(r.Error.find(c.reason), std::string::npos) << r.Error;
  }
}

}  // namespace
}  // namespace quillmere
