/*
 * Exercises the icon and cursor reader and writer from several sides. Corpus files are decoded and
 * compared with ImageMagick and netpbm when those tools are installed. Written files are checked
 * byte by byte: directory entry, DIB header, palette and mask. Saves round-trip through TImageIO,
 * and malformed input must abort with a readable reason. ReadIcon and WriteIcon call the stream
 * functions directly with a callback-free progress record whose abort flag serves as the failure
 * signal; SameVisible, IconImage and RunLengthIcon supply the expected pictures and the hand-built
 * input.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imageio/bmp/bmp_dib.h"
#include "imageio/file_formats.h"
#include "imageio/ico/ico_io.h"
#include "imageio/image_io.h"
#include "imageio/rgba_oracles.h"
#include "imageio/temp_dir.h"
#include "imaging/bitmap.h"
#include "support/image_helpers.h"

namespace quillmere {

namespace {

// Root of the sample files; every corpus path in these tests is this string plus a relative path.
const std::string kCorpus = QUILLMERE_CORPUS_DIR;

// Everything one read yields: the decoded bitmap, the parameters the reader filled in, and the
// flag the progress record raises on failure.
struct TLoaded {
  std::unique_ptr<TIEBitmap> Bitmap = std::make_unique<TIEBitmap>();
  TIOParams Params;
  bool Aborting = false;
};

// Decodes frame `frame` (our size-sorted index) from bytes held in memory; pass iofCUR to read the
// data as a cursor.
TLoaded ReadIcon(const std::vector<uint8_t>& bytes, int32_t frame, int32_t fileType = iofICO) {
  TLoaded r;
  // The frame is chosen through the parameters before the read starts.
  r.Params.SetImageIndex(frame);
  TIEMemoryStream stream(bytes);
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, r.Aborting);
  ICOReadStream(stream, *r.Bitmap, r.Params, progress, fileType);
  return r;
}

// Writes one directory entry per element of `sizes`, paired with the same element of `bitCounts`,
// and returns the whole file; a writer abort fails the test without stopping it.
std::vector<uint8_t> WriteIcon(TIEBitmap& bitmap, TIOParams& params,
                               const std::vector<TIOICOSize>& sizes,
                               const std::vector<int32_t>& bitCounts) {
  TIEMemoryStream stream;
  bool aborting = false;
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, aborting);
  ICOWriteStream(stream, bitmap, params, progress, sizes, bitCounts);
  EXPECT_FALSE(aborting);
  return stream.Data();
}

// Little-endian read at byte offset `at`; the caller keeps at + 4 within `b`.
uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
  return IEGetLE32(b.data() + at);
}
uint16_t LE16(const std::vector<uint8_t>& b, size_t at) {
  return IEGetLE16(b.data() + at);
}

// Same size and alpha everywhere, same colour wherever the pixel is not fully transparent
// (what lies under a transparent pixel is not part of the picture).
::testing::AssertionResult SameVisible(const oracle::TRGBAImage& expected,
                                       const oracle::TRGBAImage& actual) {
  // Sizes are compared first, so the loop below may index both pixel arrays by the expected
  // image's pixel count.
  if (expected.Width != actual.Width || expected.Height != actual.Height)
    return ::testing::AssertionFailure()
           << "size " << actual.Width << " x " << actual.Height << ", expected " << expected.Width
           << " x " << expected.Height;
  for (size_t p = 0; p < expected.Pixels.size() / 4; ++p) {
    const uint8_t* e = expected.Pixels.data() + 4 * p;
    const uint8_t* a = actual.Pixels.data() + 4 * p;
    // Example: expected (10, 20, 30, 0) and actual (99, 0, 0, 0) match because both are fully
    // transparent; with alpha 255 on both sides the RGB bytes must match too.
    const bool same = e[3] == a[3] && (e[3] == 0 || std::memcmp(e, a, 3) == 0);
    if (!same)
      return ::testing::AssertionFailure()
             << "pixel (" << p % expected.Width << ", " << p / expected.Width << "): " << int(a[0])
             << " " << int(a[1]) << " " << int(a[2]) << " " << int(a[3]) << ", expected "
             << int(e[0]) << " " << int(e[1]) << " " << int(e[2]) << " " << int(e[3]);
  }
  return ::testing::AssertionSuccess();
}

// An image with an alpha plane: few colours, so that every palette depth keeps them.
std::unique_ptr<TIEBitmap> IconImage(int32_t width, int32_t height, bool transparent) {
  auto image = std::make_unique<TIEBitmap>(width, height, ie24RGB);
  for (int32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TRGB*>(image->ScanLine(y));
    for (int32_t x = 0; x < width; ++x)
      row[x] = CreateRGB(uint8_t(x * 4 / width * 80), uint8_t(y * 2 / height * 200), 30);
  }
  if (transparent) {
    TIEBitmap* alpha = image->GetAlphaChannel();
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) alpha->ScanLine(y)[x] = (x + y) % 5 == 0 ? 0 : 255;
  }
  return image;
}

// ---- reader ----

TEST(IcoReaderTest, FrameCountsAndOrder) {
  // EnumICOIm counts directory entries; the generic frame counter must agree for both icons and
  // cursors.
  EXPECT_EQ(EnumICOIm(kCorpus + "/ico/python.ico"), 3);
  EXPECT_EQ(EnumICOIm(kCorpus + "/ico/pillow.ico"), 5);
  EXPECT_EQ(IEGetFileFramesCount(kCorpus + "/ico/deerstalker.cur"), 1);
  EXPECT_EQ(IEGetFileFramesCount(kCorpus + "/ico/black_and_white.ico"), 1);
  // A cursor file with an empty directory counts zero frames rather than failing.
  EXPECT_EQ(EnumICOIm(kCorpus + "/broken/no_cursors.cur"), 0);

  // Largest first: the default frame is the best image.
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  const std::string python = kCorpus + "/ico/python.ico";
  // python.ico stores its images as 16, 32, 48 in directory order, yet frame 0 is 48: our frame
  // numbers follow size, largest first.
  for (const auto& [frame, side] : {std::pair{0, 48}, {1, 32}, {2, 16}}) {
    io.Params.SetImageIndex(frame);
    ASSERT_TRUE(io.LoadFromFile(python));
    EXPECT_EQ(bitmap.Width(), side);
    EXPECT_EQ(io.Params.Height, side);
    EXPECT_EQ(io.Params.ImageCount, 3);
    EXPECT_EQ(io.Params.FileType, iofICO);
  }
  // Both one past the last frame and a negative index must fail to load.
  io.Params.SetImageIndex(3);
  EXPECT_FALSE(io.LoadFromFile(python));
  io.Params.SetImageIndex(-1);
  EXPECT_FALSE(io.LoadFromFile(python));

  io.Params.SetImageIndex(0);
  // Only the header is read here, yet it reports the size of pillow.ico's largest frame.
  ASSERT_TRUE(io.ParamsFromFile(kCorpus + "/ico/pillow.ico"));
  EXPECT_EQ(io.Params.Width, 256);
  EXPECT_EQ(io.Params.Height, 256);
}

// Pairs our frame number with the directory position used by the external decoders; e.g.
// python.ico frame 0 (48 x 48) sits at position 2.
struct TCorpusIcon {
  const char* file;
  int32_t frame;     // ours
  int32_t position;  // in the directory, the other readers' frame number
};

class IcoCorpusTest : public ::testing::TestWithParam<TCorpusIcon> {};

TEST_P(IcoCorpusTest, MatchesIndependentDecoders) {
  const TCorpusIcon& c = GetParam();
  const std::string path = kCorpus + "/ico/" + c.file;
  // The extension selects the cursor file type and also excludes netpbm below.
  const bool cursor = std::string(c.file).ends_with(".cur");
  const TLoaded ours = ReadIcon(test::ReadAll(path), c.frame, cursor ? iofCUR : iofICO);
  ASSERT_FALSE(ours.Aborting);
  const oracle::TRGBAImage mine = oracle::ToRGBA(*ours.Bitmap);
  // If neither tool is present, the test is reported as skipped instead of passing silently.
  bool compared = false;
  if (oracle::HaveTool("convert")) {
    const auto m = oracle::MagickRGBA(path, c.position);
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(SameVisible(*m, mine)) << "ImageMagick";
    compared = true;
  }
  // netpbm reads icons but not cursors.
  if (!cursor && oracle::HaveTool("winicontopam")) {
    const auto n = oracle::NetpbmRGBA("winicontopam -image=" + std::to_string(c.position) + " " +
                                      oracle::Quoted(path));
    ASSERT_TRUE(n.has_value());
    EXPECT_TRUE(SameVisible(*n, mine)) << "netpbm";
    compared = true;
  }
  if (!compared) GTEST_SKIP() << "no independent decoder";
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, IcoCorpusTest,
    ::testing::Values(TCorpusIcon{"python.ico", 0, 2}, TCorpusIcon{"python.ico", 1, 1},
                      TCorpusIcon{"python.ico", 2, 0}, TCorpusIcon{"pillow.ico", 0, 0},
                      TCorpusIcon{"pillow.ico", 4, 4}, TCorpusIcon{"black_and_white.ico", 0, 0},
                      TCorpusIcon{"hopper_mask.ico", 0, 0},
                      TCorpusIcon{"hopper_unexpected.ico", 0, 0},
                      TCorpusIcon{"deerstalker.cur", 0, 0}, TCorpusIcon{"mask_L.cur", 0, 0}),
    [](const auto& info) {
      // Builds the test name, replacing non-alphanumerics: "python.ico" frame 1 becomes
      // "python_ico_1".
      std::string name = info.param.file;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name + "_" + std::to_string(info.param.frame);
    });

TEST(IcoReaderTest, TransparencyAndDepthFields) {
  // A 32-bit icon: alpha plane, 8 bits x 4 samples.
  TLoaded r = ReadIcon(test::ReadAll(kCorpus + "/ico/python.ico"), 0);
  EXPECT_EQ(r.Bitmap->PixelFormat(), ie24RGB);
  EXPECT_NE(r.Bitmap->GetAlphaChannelOpt(), nullptr);
  EXPECT_EQ(r.Params.BitsPerSample, 8);
  EXPECT_EQ(r.Params.SamplesPerPixel, 4);
  // The mask of a 1-bit icon becomes alpha of a 24-bit image.
  r = ReadIcon(test::ReadAll(kCorpus + "/ico/hopper_mask.ico"), 0);
  EXPECT_EQ(r.Bitmap->PixelFormat(), ie24RGB);
  EXPECT_NE(r.Bitmap->GetAlphaChannelOpt(), nullptr);
  // The BMP options of the parameters are not the icon's business.
  r.Params.BMP_Version = ioBMP_V5;
  TIEMemoryStream stream(test::ReadAll(kCorpus + "/ico/hopper_unexpected.ico"));
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, r.Aborting);
  ICOReadStream(stream, *r.Bitmap, r.Params, progress, iofICO);
  // The BMP version set before the read must survive it unchanged, while the icon's own size
  // fields are overwritten.
  EXPECT_EQ(r.Params.BMP_Version, ioBMP_V5);
  EXPECT_EQ(r.Params.Width, 16);
  EXPECT_EQ(r.Params.Height, 16);
}

// ---- writer ----

TEST(IcoWriterTest, DirectoryEntriesByDepth) {
  // Per requested depth: the directory's colour-count byte, planes and bit fields, the DIB's bit
  // count, and the palette length that follows the header.
  struct Case {
    int32_t bitCount;
    uint8_t colours;
    uint16_t planes, bits;
    uint16_t dibBits;
    size_t paletteEntries;
  };
  // Requested depths the format lacks are mapped to neighbours: 15 becomes 24 bits and 2 becomes 8
  // bits; 8-bit entries carry 255 in the colour byte while their palette has 256 entries.
  const Case cases[] = {{1, 2, 0, 0, 1, 2},    {4, 16, 0, 0, 4, 16},  {8, 255, 0, 0, 8, 256},
                        {15, 0, 1, 24, 24, 0}, {24, 0, 1, 24, 24, 0}, {32, 0, 1, 32, 32, 0},
                        {2, 255, 0, 0, 8, 256}};
  auto image = IconImage(256, 256, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitCount);
    TIOParams params;
    const std::vector<uint8_t> b = WriteIcon(*image, params, {{256, 256}}, {c.bitCount});
    // Reserved 0, type 1 (icon), one image.
    EXPECT_EQ(LE16(b, 0), 0);
    EXPECT_EQ(LE16(b, 2), 1);
    EXPECT_EQ(LE16(b, 4), 1);
    EXPECT_EQ(b[6], 0);  // 256 wide
    EXPECT_EQ(b[7], 0);  // 256 high
    EXPECT_EQ(b[8], c.colours);
    EXPECT_EQ(b[9], 0);
    EXPECT_EQ(LE16(b, 10), c.planes);
    EXPECT_EQ(LE16(b, 12), c.bits);
    // The image starts right after the 6-byte header and one 16-byte entry.
    EXPECT_EQ(LE32(b, 18), 22u);
    EXPECT_EQ(LE32(b, 14), b.size() - 22);
    // DIB: 40-byte header, height doubled, palette, rows, mask.
    EXPECT_EQ(LE32(b, 22), 40u);
    EXPECT_EQ(LE32(b, 26), 256u);
    // The DIB height covers colour rows plus mask rows: 2 x 256.
    EXPECT_EQ(LE32(b, 30), 512u);
    EXPECT_EQ(LE16(b, 36), c.dibBits);
    const size_t rows = size_t(IEBitmapRowLen(256, c.dibBits)) * 256;
    // Mask rows take 256 bits, which is 32 bytes and already a multiple of four; e.g. at 4 bits
    // the file is 22 + 40 + 64 + 128 * 256 + 8192 bytes.
    EXPECT_EQ(b.size(), 22 + 40 + c.paletteEntries * 4 + rows + 32 * 256);
  }
}

TEST(IcoWriterTest, PalettesKeepEntryZeroForTransparentPixels) {
  // 3 x 1: black (opaque), red (transparent), green (opaque).
  TIEBitmap image(3, 1, ie24RGB);
  auto* row = reinterpret_cast<TRGB*>(image.ScanLine(0));
  row[0] = CreateRGB(0, 0, 0);
  row[1] = CreateRGB(255, 0, 0);
  row[2] = CreateRGB(0, 255, 0);
  image.GetAlphaChannel()->ScanLine(0)[1] = 0;
  // Offset of the palette: file header and entry, then the 40-byte DIB header.
  const size_t data = 22 + 40;
  for (int32_t bits : {4, 8}) {
    SCOPED_TRACE(bits);
    TIOParams params;
    const std::vector<uint8_t> b = WriteIcon(image, params, {{3, 1}}, {bits});
    const size_t entries = size_t{1} << bits;
    // Entry 0 is reserved, written as black, and used for transparent pixels.
    EXPECT_EQ(LE32(b, data), 0u);  // entry 0 black
    const size_t pixels = data + entries * 4;
    // Quantizer colours in order of appearance, after entry 0.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + data + 4, b.begin() + data + 16),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0}));
    if (bits == 8) {
      // Black maps to 1, the transparent red pixel to entry 0, and green to 3.
      EXPECT_EQ(std::vector<uint8_t>(b.begin() + pixels, b.begin() + pixels + 3),
                (std::vector<uint8_t>{1, 0, 3}));
    } else {
      // At 4 bits the indices 1, 0, 3 pack high nibble first, padded: 0x10, 0x30.
      EXPECT_EQ(std::vector<uint8_t>(b.begin() + pixels, b.begin() + pixels + 2),
                (std::vector<uint8_t>{0x10, 0x30}));
    }
    // The one mask row is 4 bytes; bits run from the most significant, so pixel 1 is 0x40.
    EXPECT_EQ(b[b.size() - 4], 0x40);  // mask: the transparent pixel
    // The palette that was written is handed back through the parameters.
    EXPECT_EQ(params.ColorMap.size(), entries);
  }
  // 1 bit: black, white palette; the image as the bitmap model converts it.
  TIOParams params;
  const std::vector<uint8_t> b = WriteIcon(image, params, {{3, 1}}, {1});
  // Two BGR0 entries: black, then white.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + data, b.begin() + data + 8),
            (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
  EXPECT_EQ(b[b.size() - 4], 0x40);
}

TEST(IcoWriterTest, EmptySizesWriteTheBitmapAsItIs) {
  test::TempDir dir;
  auto image = IconImage(20, 12, false);
  TImageIO io(image.get());
  // With default parameters the bitmap is saved at its own size (20 x 12) and depth (24 bits).
  io.SaveToFile(dir.File("a.ico"));
  ASSERT_FALSE(io.Aborting) << io.LastError();
  const std::vector<uint8_t> b = test::ReadAll(dir.File("a.ico"));
  EXPECT_EQ(LE16(b, 4), 1);
  EXPECT_EQ(b[6], 20);
  EXPECT_EQ(b[7], 12);
  EXPECT_EQ(LE16(b, 12), 24);
  TIEBitmap loaded;
  TImageIO reader(&loaded);
  ASSERT_TRUE(reader.LoadFromFile(dir.File("a.ico")));
  EXPECT_TRUE(test::SamePixels(*image, loaded));

  // The parameters outlive a save: the next picture keeps its own size and depth.
  EXPECT_EQ(io.Params.ICO_Sizes[0], (TIOICOSize{0, 0}));
  auto other = IconImage(40, 30, false);
  other->ConvertToPixelFormat(ie1g);
  io.SetAttachedIEBitmap(other.get());
  io.SaveToFile(dir.File("b.ico"));
  ASSERT_TRUE(reader.LoadFromFile(dir.File("b.ico")));
  EXPECT_EQ(loaded.Width(), 40);
  EXPECT_EQ(loaded.Height(), 30);
  EXPECT_EQ(reader.Params.BitsPerSample, 1);
}

// The directory holds each side in one byte (0 for 256): larger images go in as PNG, whose
// header carries the size, and every reader finds the true size.
TEST(IcoWriterTest, SidesAbove255AreNeverCutToAByte) {
  const bool magick = oracle::HaveTool("convert"), icotool = oracle::HaveTool("icotool");
  test::TempDir dir;
  auto image = IconImage(300, 300, true);
  const std::vector<TIOICOSize> sizes = {{196, 300}, {256, 256}, {300, 196}, {257, 1}, {255, 20}};
  // Any side of 256 or more is stored as 0: 196 x 300 gives {196, 0}, 257 x 1 gives {0, 1}, while
  // 255 stays 255.
  const std::vector<std::array<uint8_t, 2>> bytes = {{196, 0}, {0, 0}, {0, 196}, {0, 1}, {255, 20}};
  for (int32_t bits : {8, 32}) {
    SCOPED_TRACE(bits);
    TIOParams params;
    const std::vector<uint8_t> b =
        WriteIcon(*image, params, sizes, std::vector<int32_t>(sizes.size(), bits));
    const std::string path = dir.Write("sizes.ico", b);
    std::string listing;
    if (icotool) {
      const auto out = oracle::RunTool("icotool -l " + oracle::Quoted(path));
      ASSERT_TRUE(out.has_value());
      listing.assign(out->begin(), out->end());
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE(i);
      // The n-th directory entry starts after the 6-byte header, 16 bytes per entry.
      const size_t entry = 6 + 16 * i;
      EXPECT_EQ(b[entry], bytes[i][0]);
      EXPECT_EQ(b[entry + 1], bytes[i][1]);
      const bool large = sizes[i].Width > 256 || sizes[i].Height > 256;
      // 0x89 is the first byte of the PNG signature; entries wider or taller than 256 must be PNG,
      // whereas 256 x 256 exactly is not forced to it.
      EXPECT_EQ(b[LE32(b, entry + 12)] == 0x89, large) << "PNG entry";
      // Our reader orders frames by size; find this one's.
      bool found = false;
      // Frame numbers follow size rather than directory order, so every frame is tried until one
      // has this entry's size.
      for (int32_t frame = 0; frame < int32_t(sizes.size()) && !found; ++frame) {
        const TLoaded r = ReadIcon(b, frame);
        found = r.Bitmap->Width() == sizes[i].Width && r.Bitmap->Height() == sizes[i].Height;
      }
      EXPECT_TRUE(found) << "our reader";
      if (magick) {
        const auto m = oracle::MagickRGBA(path, int32_t(i));
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->Width, sizes[i].Width) << "ImageMagick";
        EXPECT_EQ(m->Height, sizes[i].Height) << "ImageMagick";
      }
      if (icotool) {
        // icotool numbers entries from 1 and lists each one's real size, which it can only learn
        // from the PNG header.
        const std::string line = "--index=" + std::to_string(i + 1) +
                                 " --width=" + std::to_string(sizes[i].Width) +
                                 " --height=" + std::to_string(sizes[i].Height) + " ";
        EXPECT_NE(listing.find(line), std::string::npos) << listing;
      }
    }
  }
  // A bitmap far wider than any icon, saved as it is.
  TIEBitmap wide(70000, 2, ie24RGB);
  test::FillTestImage(wide);
  TImageIO io(&wide);
  io.SaveToFile(dir.File("wide.ico"));
  ASSERT_FALSE(io.Aborting) << io.LastError();
  const std::vector<uint8_t> b = test::ReadAll(dir.File("wide.ico"));
  EXPECT_EQ(b[6], 0);
  EXPECT_EQ(b[7], 2);
  const TLoaded r = ReadIcon(b, 0);
  ASSERT_FALSE(r.Aborting);
  EXPECT_TRUE(test::SamePixels(wide, *r.Bitmap));
  if (icotool) {
    const auto listing = oracle::RunTool("icotool -l " + oracle::Quoted(dir.File("wide.ico")));
    ASSERT_TRUE(listing.has_value());
    EXPECT_NE(std::string(listing->begin(), listing->end()).find("--width=70000 --height=2 "),
              std::string::npos);
  }
}

TEST(IcoWriterTest, SeveralSizesAndTheirFrames) {
  test::TempDir dir;
  auto image = IconImage(64, 64, true);
  TImageIO io(image.get());
  // Slots are filled out of size order; the reader must still hand frames back largest first.
  io.Params.ICO_Sizes[0] = {16, 16};
  io.Params.ICO_Sizes[1] = {48, 48};
  io.Params.ICO_Sizes[2] = {32, 32};
  io.Params.ICO_BitCount[0] = 8;
  io.Params.ICO_BitCount[1] = 32;
  io.Params.ICO_BitCount[2] = 4;
  io.SaveToFileICO(dir.File("multi.ico"));
  ASSERT_FALSE(io.Aborting) << io.LastError();
  EXPECT_EQ(EnumICOIm(dir.File("multi.ico")), 3);
  TIEBitmap loaded;
  TImageIO reader(&loaded);
  for (const auto& [frame, side] : {std::pair{0, 48}, {1, 32}, {2, 16}}) {
    reader.Params.SetImageIndex(frame);
    ASSERT_TRUE(reader.LoadFromFile(dir.File("multi.ico")));
    EXPECT_EQ(loaded.Width(), side);
    // Every frame, including the 8-bit and 4-bit ones, comes back with an alpha plane.
    EXPECT_NE(loaded.GetAlphaChannelOpt(), nullptr);
  }
}

// Every depth, as a DIB and as PNG, opens with the same pixels and transparency in
// ImageMagick, netpbm and our own reader.
TEST(IcoWriterTest, OutputOpensIdenticallyInIndependentReaders) {
  const bool magick = oracle::HaveTool("convert"), netpbm = oracle::HaveTool("winicontopam");
  test::TempDir dir;
  for (TIOICOFormat format : {ieifICO, ieifPNG}) {
    for (int32_t bits : {1, 4, 8, 24, 32}) {
      SCOPED_TRACE(::testing::Message() << "format " << format << " bits " << bits);
      auto image = IconImage(19, 13, true);
      // The 1-bit case starts from a greyscale-bit image, so the expected picture already holds
      // only the colours that depth keeps.
      if (bits == 1) image->ConvertToPixelFormat(ie1g);
      TIOParams params;
      params.ICO_Format = format;
      const std::string path = dir.Write("out.ico", WriteIcon(*image, params, {{19, 13}}, {bits}));
      oracle::TRGBAImage expected = oracle::ToRGBA(*image);
      // A 1-bit PNG has no room for transparency.
      if (format == ieifPNG && bits == 1)
        for (size_t i = 3; i < expected.Pixels.size(); i += 4) expected.Pixels[i] = 255;
      const TLoaded ours = ReadIcon(test::ReadAll(path), 0);
      ASSERT_FALSE(ours.Aborting);
      EXPECT_TRUE(SameVisible(expected, oracle::ToRGBA(*ours.Bitmap))) << "our reader";
      if (magick) {
        const auto m = oracle::MagickRGBA(path, 0);
        ASSERT_TRUE(m.has_value());
        EXPECT_TRUE(SameVisible(expected, *m)) << "ImageMagick";
      }
      if (netpbm) {
        const auto n = oracle::NetpbmRGBA("winicontopam " + oracle::Quoted(path));
        ASSERT_TRUE(n.has_value());
        EXPECT_TRUE(SameVisible(expected, *n)) << "netpbm";
      }
    }
  }
}

// ---- bad input ----

// An icon with one run-length coded 8-bit image of `width` x `height` and the given codes.
std::vector<uint8_t> RunLengthIcon(uint32_t width, uint32_t height,
                                   const std::vector<uint8_t>& codes) {
  std::vector<uint8_t> b;
  // Little-endian writers appending to `b`.
  const auto u16 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  const auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  u16(0), u16(1), u16(1);
  // Width and height are cut to a byte here (8192 becomes 0); the DIB header below carries the
  // full values.
  b.insert(b.end(), {uint8_t(width), uint8_t(height), 2, 0});
  u16(1), u16(8);
  u32(uint32_t(40 + 8 + codes.size()));
  u32(22);
  // Height is doubled as in any icon DIB; the image size field is the code length.
  u32(40), u32(width), u32(height * 2), u16(1), u16(8), u32(1), u32(uint32_t(codes.size()));
  u32(0), u32(0), u32(2), u32(0);
  b.insert(b.end(), {0, 0, 0, 0, 0, 0, 255, 0});
  b.insert(b.end(), codes.begin(), codes.end());
  return b;
}

TEST(IcoReaderTest, BadIconsFailWithAReason) {
  const std::vector<uint8_t> good = test::ReadAll(kCorpus + "/ico/black_and_white.ico");
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;  // a part of the message
  };
  std::vector<uint8_t> offsetPastEnd = good;
  // Byte 20 is the third byte of the image offset, so the offset becomes at least 0x100000, well
  // past this small file.
  offsetPastEnd[20] = 0x10;
  std::vector<uint8_t> hugeImage = good;
  hugeImage[22 + 4 + 3] = 0x40;  // DIB width 0x40000010
  std::vector<uint8_t> badType = good;
  // The type field is neither 1 (icon) nor 2 (cursor).
  badType[2] = 3;
  const Case cases[] = {
      {"no entries", test::ReadAll(kCorpus + "/broken/no_cursors.cur"), "directory cannot be read"},
      {"image offset past the end", offsetPastEnd, "past the end of the file"},
      {"absurd image size", hugeImage, "more than the limit"},
      {"unknown type", badType, "directory cannot be read"},
      {"directory cut short", std::vector<uint8_t>(good.begin(), good.begin() + 15),
       "directory cannot be read"},
      {"image cut short", std::vector<uint8_t>(good.begin(), good.begin() + 90), "cut short"},
      {"large blank run-length image", RunLengthIcon(8192, 8192, {0, 1}),
       "run-length data draws only 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each bad input is read as both icon and cursor; every read must abort, name the reason and
    // leave the bitmap empty.
    for (int32_t fileType : {iofICO, iofCUR}) {
      TLoaded r;
      TIEMemoryStream stream(c.bytes);
      const TIEProgressEvent none;
      TProgressRec progress(none, nullptr, r.Aborting);
      ICOReadStream(stream, *r.Bitmap, r.Params, progress, fileType);
      EXPECT_TRUE(r.Aborting);
      EXPECT_NE(progress.Error.find(c.reason), std::string::npos) << progress.Error;
      EXPECT_TRUE(r.Bitmap->IsEmpty());
    }
  }
  // A frame the icon does not have.
  TIEMemoryStream stream(good);
  TImageIO io;
  io.Params.SetImageIndex(3);
  EXPECT_FALSE(io.ParamsFromStream(stream, iofICO));
  // The message counts images from 1, so index 3 is reported as image 4.
  EXPECT_EQ(io.LastError(), "The icon holds 1 image; there is no image 4");
  // A small run-length image reads.
  const TLoaded r = ReadIcon(RunLengthIcon(4, 2, {4, 1, 0, 0, 2, 1, 0, 1}), 0);
  ASSERT_FALSE(r.Aborting);
  EXPECT_EQ(reinterpret_cast<const TRGB*>(r.Bitmap->ScanLine(1))[3], CreateRGB(255, 0, 0));
  EXPECT_EQ(reinterpret_cast<const TRGB*>(r.Bitmap->ScanLine(0))[1], CreateRGB(255, 0, 0));
  // Pixel 2 of the top row is never drawn and comes out black.
  EXPECT_EQ(reinterpret_cast<const TRGB*>(r.Bitmap->ScanLine(0))[2], CreateRGB(0, 0, 0));

  // Every prefix of a multi-image icon reads or fails; none crashes.
  const std::vector<uint8_t> pillow = test::ReadAll(kCorpus + "/ico/pillow.ico");
  // Every length up to 300 bytes, then every 1499th length; the loop asserts nothing and passes if
  // no read crashes.
  for (size_t n = 0; n < pillow.size(); n += n < 300 ? 1 : 1499) {
    for (int32_t frame : {0, 1, 4})
      ReadIcon(std::vector<uint8_t>(pillow.begin(), pillow.begin() + n), frame);
  }
}

}  // namespace
}  // namespace quillmere
