// PSD and PSB reader and writer, and the PackBits coder they share. Files we write are read
// back by ImageMagick and Pillow; files ImageMagick writes are read here and compared with
// its own decoding; exiftool checks the metadata resources; hostile files are crafted here.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imageio/packbits.h"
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

// A fixed interpreter path, used for every Pillow call.
const char* const kPython = "/usr/bin/python3";

// Pillow counts as present when the interpreter can import PIL.
bool HavePillow() {
  std::string out;
  return RunTool(std::string(kPython) + " -c 'import PIL' 2>/dev/null", out);
}

std::string Identify(const std::string& file, const std::string& format) {
  std::string out;
  // Standard error is discarded, so a failed run gives an empty string, and with it an unequal
  // comparison.
  RunTool("identify -format " + Quote(format) + " " + Quote(file) + " 2>/dev/null", out);
  return out;
}

// Copies text byte for byte. It is used for the raw sample output of tools.
std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// ---- PackBits ----

std::vector<uint8_t> Encode(const std::vector<uint8_t>& data) {
  // The caller checks the appended output whole, so it starts from an empty vector.
  std::vector<uint8_t> out;
  IEPackBitsEncode(data.data(), data.size(), out);
  return out;
}

// PackBits headers: n from 0 to 127 copies n + 1 literal bytes, and n from -127 to -1, stored as
// 0x81 to 0xFF, repeats the next byte 1 - n times.
TEST(PackBits, CodesRunsAndLiteralsAsTheFormatSays) {
  struct TCase {
    std::vector<uint8_t> In;
    std::vector<uint8_t> Out;
  };
  // 130 distinct bytes exceed one literal packet of 128. The expected output is header 127 with
  // 128 bytes, then header 1 with the last two.
  std::vector<uint8_t> literal130(130);
  for (size_t i = 0; i < literal130.size(); ++i) literal130[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> literalOut = {127};
  literalOut.insert(literalOut.end(), literal130.begin(), literal130.begin() + 128);
  literalOut.insert(literalOut.end(), {1, 128, 129});
  // For example, ten 7s become header 0xF7, which is -9, repeating 1 + 9 = 10 times. A run of four
  // 2s becomes 0xFD, four copies. Of 130 nines, 0x81 repeats 128, and the two left over go out as
  // a literal.
  const TCase cases[] = {
      {std::vector<uint8_t>(10, 7), {0xF7, 7}},
      {{1, 2, 2, 2, 3}, {4, 1, 2, 2, 2, 3}},  // a run of three stays in the literal
      {{1, 2, 2, 2, 2, 3}, {0, 1, 0xFD, 2, 0, 3}},
      {std::vector<uint8_t>(130, 9), {0x81, 9, 1, 9, 9}},  // 128, then a literal of two
      {literal130, literalOut},
      {{5}, {0, 5}},
      {{}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.In.size());
    EXPECT_EQ(Encode(c.In), c.Out);
    // Each expected code must also decode back to the input, with the output exactly its size.
    std::vector<uint8_t> back(c.In.size());
    EXPECT_EQ(IEPackBitsDecode(c.Out.data(), c.Out.size(), back.data(), back.size()),
              TIEPackBitsResult::Complete);
    EXPECT_EQ(back, c.In);
  }
}

TEST(PackBits, RoundTripsAndStaysWithinItsBound) {
  // Lengths grow from 37 to 1443 bytes.
  for (uint32_t seed = 1; seed < 40; ++seed) {
    std::vector<uint8_t> data(seed * 37);
    // Values are limited to seed % 4 + 1 levels, multiples of 60, so long runs and mixed literals
    // both occur. A seed divisible by 4 gives all zeros.
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = test::TestByte(static_cast<int32_t>(i), 0, 0, seed) % (seed % 4 + 1) * 60;
    const std::vector<uint8_t> coded = Encode(data);
    // The encoded size never exceeds the bound the coder reports for that length.
    EXPECT_LE(coded.size(), IEPackBitsMaxEncodedSize(data.size()));
    std::vector<uint8_t> back(data.size());
    size_t used = 0;
    ASSERT_EQ(IEPackBitsDecode(coded.data(), coded.size(), back.data(), back.size(), &used),
              TIEPackBitsResult::Complete);
    // The decoder has to consume every coded byte, without leaving any unread.
    EXPECT_EQ(used, coded.size());
    EXPECT_EQ(back, data);
  }
}

TEST(PackBits, DecodingReportsDataThatEndsEarlyOrRunsOver) {
  uint8_t out[8] = {};
  const uint8_t shortLiteral[] = {5, 1, 2};  // six bytes announced, two there
  // A literal that promises more bytes than the input holds is Truncated.
  EXPECT_EQ(IEPackBitsDecode(shortLiteral, sizeof shortLiteral, out, 6),
            TIEPackBitsResult::Truncated);
  // A run header with no byte after it is also Truncated.
  const uint8_t runWithoutByte[] = {0xFE};
  EXPECT_EQ(IEPackBitsDecode(runWithoutByte, 1, out, 3), TIEPackBitsResult::Truncated);
  // 0xFE repeats three times, which leaves two of the five output bytes unfilled. Input that ends
  // before the output is full counts as Truncated.
  const uint8_t tooFew[] = {0xFE, 4};
  EXPECT_EQ(IEPackBitsDecode(tooFew, 2, out, 5), TIEPackBitsResult::Truncated);
  // 0xF9 is -7, so eight copies are needed where only five fit.
  const uint8_t overrun[] = {0xF9, 4};  // eight bytes into room for five
  EXPECT_EQ(IEPackBitsDecode(overrun, 2, out, 5), TIEPackBitsResult::Overrun);
  // The run fills the output up to its end before reporting the overrun.
  EXPECT_EQ(out[4], 4);
  // 0x80 (-128) takes no byte and writes nothing. 0xFF then writes two 3s into the room for two.
  const uint8_t noOps[] = {0x80, 0x80, 0xFF, 3};  // -128 is skipped
  EXPECT_EQ(IEPackBitsDecode(noOps, 4, out, 2), TIEPackBitsResult::Complete);
  EXPECT_EQ(out[1], 3);
}

// ---- a reader of the file structure, for checking what we write ----

uint32_t BE(const std::vector<uint8_t>& b, size_t at, int size) {
  // Reads `size` bytes as a big-endian number. b.at throws when the read would pass the end. The
  // result keeps the low 32 bits.
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) v = v << 8 | b.at(at + size_t(i));
  return static_cast<uint32_t>(v);
}

// What Parse finds of a written file, at the offsets PSD and PSB share.
struct TLayout {
  int Version = 0, Channels = 0, Depth = 0, Mode = 0;
  uint32_t Width = 0, Height = 0;
  // Length of the colour-mode data, which for indexed images is the palette.
  uint32_t ColourData = 0;
  // Each image resource as (id, data), in file order and without padding.
  std::vector<std::pair<int, std::vector<uint8_t>>> Resources;
  uint64_t LayerSection = 0;
  int LayerCount = 0;
  uint32_t Compression = 99;
  // File offset of the merged image's two-byte compression code.
  size_t ImageData = 0;

  // Returns the first resource with this id, or null when there is none.
  const std::vector<uint8_t>* Resource(int id) const {
    for (const auto& [rid, data] : Resources)
      if (rid == id) return &data;
    return nullptr;
  }
};

// Header: signature, 2-byte version, 6 reserved bytes, channels at 12, height at 14, width at 18,
// depth at 22 and mode at 24. The colour-mode data length follows at 26.
TLayout Parse(const std::vector<uint8_t>& b) {
  TLayout l;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "8BPS");
  l.Version = int(BE(b, 4, 2));
  // PSB (version 2) widens the section lengths to 8 bytes.
  const int len = l.Version == 2 ? 8 : 4;
  l.Channels = int(BE(b, 12, 2));
  l.Height = BE(b, 14, 4);
  l.Width = BE(b, 18, 4);
  l.Depth = int(BE(b, 22, 2));
  l.Mode = int(BE(b, 24, 2));
  size_t pos = 26;
  l.ColourData = BE(b, pos, 4);
  pos += 4 + l.ColourData;
  // The resource section length must be even, because every resource is padded to an even size.
  const uint32_t resources = BE(b, pos, 4);
  EXPECT_EQ(resources % 2, 0u);
  pos += 4;
  const size_t end = pos + resources;
  // Each resource starts with "8BIM" and a 2-byte id, then a name, assumed empty: its length byte
  // plus one pad byte. Then comes a 4-byte size at +8 and the data at +12.
  while (pos < end) {
    EXPECT_EQ(pos % 2, 0u) << "resource at an odd position";
    EXPECT_EQ(std::string(b.begin() + long(pos), b.begin() + long(pos) + 4), "8BIM");
    const int id = int(BE(b, pos + 4, 2));
    const uint32_t size = BE(b, pos + 8, 4);  // the names we write are empty
    l.Resources.push_back({id, {b.begin() + long(pos) + 12, b.begin() + long(pos + 12 + size)}});
    // Odd-sized data is followed by one pad byte.
    pos += 12 + size + size % 2;
  }
  EXPECT_EQ(pos, end);
  // The layer and mask section length, 4 or 8 bytes, joined from two 32-bit reads for PSB.
  l.LayerSection = len == 8 ? uint64_t(BE(b, pos, 4)) << 32 | BE(b, pos + 4, 4) : BE(b, pos, 4);
  // After the section length and the layer information length, each `len` bytes long, comes the
  // signed 16-bit layer count.
  if (l.LayerSection > 0) l.LayerCount = int16_t(BE(b, pos + 2 * len, 2));
  // The merged image data follows the layer section.
  l.ImageData = pos + size_t(len) + l.LayerSection;
  l.Compression = BE(b, l.ImageData, 2);
  return l;
}

// Saves through the format layer, as the batch does, and returns the file's bytes.
std::vector<uint8_t> WriteToMemory(TIEBitmap& bitmap, TIOParams& params) {
  // The bitmap stays attached while params are copied in, then attached again.
  TImageIO io(&bitmap);
  io.Params = params;
  io.Params.Attach(&bitmap, true);
  test::TempDir dir;
  // The extension chooses between the two variants.
  io.SaveToFile(dir.File(params.PSD_LargeDocumentFormat ? "x.psb" : "x.psd"));
  EXPECT_FALSE(io.Aborting) << io.LastError();
  // Writes back what the writer set, so the caller sees the file name and the chosen fields.
  params = io.Params;
  return test::ReadAll(io.Params.FileName);
}

// ---- writing: the layout ----

TEST(PsdWrite, PlainRGBHasThreeChannelsNoLayersAndTheResolution) {
  // Uses a small RGB image with distinct horizontal and vertical resolutions, so the two fields
  // cannot be swapped unnoticed.
  auto bitmap = test::MakeTestImage(7, 5, ie24RGB);
  TIOParams params;
  params.DpiX = 300;
  params.DpiY = 72;
  const TLayout l = Parse(WriteToMemory(*bitmap, params));
  EXPECT_EQ(l.Version, 1);
  EXPECT_EQ(l.Channels, 3);
  EXPECT_EQ(l.Mode, 3);
  EXPECT_EQ(l.Depth, 8);
  EXPECT_EQ(l.Width, 7u);
  EXPECT_EQ(l.Height, 5u);
  EXPECT_EQ(l.ColourData, 0u);
  EXPECT_EQ(l.LayerSection, 0u);
  EXPECT_EQ(l.Compression, 1u);
  const auto* resolution = l.Resource(1005);
  ASSERT_NE(resolution, nullptr);
  // Resolution resource: 16.16 fixed point, so 300 dpi is 300 << 16 = 0x012C0000. The vertical
  // value sits at 8, after the 4-byte horizontal value and two 2-byte unit fields.
  EXPECT_EQ(BE(*resolution, 0, 4), 0x012C0000u);
  EXPECT_EQ(BE(*resolution, 8, 4), 72u << 16);
  // The version-info resource, whose byte 4 is the has-merged-data flag.
  const auto* version = l.Resource(1057);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->at(4), 1);  // has merged data
  // Resource 1047, the transparency index, is only written for indexed images.
  EXPECT_EQ(l.Resource(1047), nullptr);
}

TEST(PsdWrite, IndexedImagesCarryTheirPaletteAndATransparencyIndexOnlyWhenUnused) {
  auto bitmap = test::MakeTestImage(16, 4, ie8p);
  // Indexes are x × 3, at most 45, so index 255 stays unused at first.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 16; ++x) bitmap->ScanLine(y)[x] = static_cast<uint8_t>(x * 3);
  TIOParams params;
  std::vector<uint8_t> file = WriteToMemory(*bitmap, params);
  TLayout l = Parse(file);
  EXPECT_EQ(l.Mode, 2);
  // 768 bytes of palette: 256 reds, then 256 greens, then 256 blues, starting at offset 30 (26
  // plus the 4-byte length).
  ASSERT_EQ(l.ColourData, 768u);
  const TRGB p = bitmap->GetPalette(3);
  EXPECT_EQ(file[30 + 3], p.r);
  EXPECT_EQ(file[30 + 256 + 3], p.g);
  EXPECT_EQ(file[30 + 512 + 3], p.b);
  ASSERT_NE(l.Resource(1047), nullptr);
  // With 255 unused, it is marked as the transparent index.
  EXPECT_EQ(BE(*l.Resource(1047), 0, 2), 255u);
  // A picture painted with colour 255 must not lose it to transparency.
  bitmap->ScanLine(2)[5] = 255;
  // After one pixel uses 255, the writer drops the transparency index.
  l = Parse(WriteToMemory(*bitmap, params));
  EXPECT_EQ(l.Resource(1047), nullptr);
}

TEST(PsdWrite, LargeDocumentsUseLongLengthsAndRowCounts) {
  auto bitmap = test::MakeTestImage(300, 3, ie24RGB);
  // Adding an alpha channel makes the writer emit one layer.
  bitmap->GetAlphaChannel();
  TIOParams params;
  params.PSD_LargeDocumentFormat = true;
  const std::vector<uint8_t> file = WriteToMemory(*bitmap, params);
  const TLayout l = Parse(file);
  EXPECT_EQ(l.Version, 2);
  // The merged image has three colour channels of three rows, hence 9 row counts. For PSB they are
  // 4 bytes each.
  EXPECT_EQ(l.LayerCount, 1);
  // The merged image's row counts are 4 bytes: 9 of them, then the first row's data.
  uint64_t counted = 0;
  for (int i = 0; i < 9; ++i) counted += BE(file, l.ImageData + 2 + size_t(i) * 4, 4);
  // The counts plus the compression code and the table reach exactly the end of the file, so the
  // merged data ends the file.
  EXPECT_EQ(l.ImageData + 2 + 9 * 4 + counted, file.size());
}

// The EXIF thumbnail, a small gray bitmap, has to end up in resource 1036.
TEST(PsdWrite, TheExifThumbnailBecomesAJpegResource) {
  auto bitmap = test::MakeTestImage(40, 30, ie24RGB);
  TIOParams params;
  params.EXIF_Bitmap.Reset(test::MakeTestImage(8, 6, ie8g));
  const TLayout l = Parse(WriteToMemory(*bitmap, params));
  const auto* thumbnail = l.Resource(1036);
  ASSERT_NE(thumbnail, nullptr);
  EXPECT_EQ(BE(*thumbnail, 0, 4), 1u);  // JPEG RGB
  EXPECT_EQ(BE(*thumbnail, 4, 4), 8u);
  EXPECT_EQ(BE(*thumbnail, 8, 4), 6u);
  // The field at 20 holds the JPEG's length, which is the resource minus its 28-byte header.
  EXPECT_EQ(BE(*thumbnail, 20, 4), thumbnail->size() - 28);
  // The JPEG data begins right after the header, with its SOI marker.
  EXPECT_EQ(BE(*thumbnail, 28, 2), 0xFFD8u);
  if (!HaveTool("identify")) return;
  test::TempDir dir;
  // The embedded JPEG is written out alone so ImageMagick can identify it.
  const std::string jpeg =
      dir.Write("t.jpg", std::vector<uint8_t>(thumbnail->begin() + 28, thumbnail->end()));
  EXPECT_EQ(Identify(jpeg, "%m %w %h"), "JPEG 8 6");
}

TEST(PsdWrite, PsbExtensionChoosesTheLargeVariantInAnyCase) {
  test::TempDir dir;
  auto bitmap = test::MakeTestImage(4, 4, ie24RGB);
  TImageIO io(bitmap.get());
  for (const char* name : {"a.PSB", "b.psd", "c.psb"}) {
    io.SaveToFile(dir.File(name));
    ASSERT_FALSE(io.Aborting) << io.LastError();
    // Any name without ".psd" is taken as large, so the upper-case "a.PSB" counts too.
    const bool large = std::string(name).find(".psd") == std::string::npos;
    EXPECT_EQ(Parse(test::ReadAll(dir.File(name))).Version, large ? 2 : 1) << name;
  }
}

TEST(PsdWrite, RefusesWhatTheFormatCannotHold) {
  test::TempDir dir;
  TIEBitmap floats(3, 3, ie32f);
  TImageIO io(&floats);
  io.SaveToFile(dir.File("f.psd"));
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.LastError().find("pixel format"), std::string::npos) << io.LastError();
  // A refused save must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.File("f.psd")));

  // 30001 pixels is one more than the PSD width limit named in the error. PSB accepts it.
  TIEBitmap wide(30001, 1, ie1g);
  io.SetAttachedIEBitmap(&wide);
  io.SaveToFile(dir.File("w.psd"));
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.LastError().find("30000"), std::string::npos) << io.LastError();
  io.SaveToFile(dir.File("w.psb"));
  EXPECT_FALSE(io.Aborting) << io.LastError();
}

// ---- writing: independent readers ----

// ImageMagick's decoding of frame `frame`, as raw samples of `map` ("rgb", "gray", "cmyk",
// "a" for the alpha plane alone) at `depth` bits, most significant byte first. Colours are
// taken as stored: by default ImageMagick "unblends" them from white where there is alpha,
// which changes even the files it writes itself.
std::vector<uint8_t> Magick(const std::string& file, int frame, const std::string& map, int depth) {
  // Output is raw samples with no header, so it compares directly with Expected.
  std::string out;
  // A frame index in brackets picks the image: 0 is the merged image and 1 the first layer.
  const std::string source =
      "-define psd:alpha-unblend=off " + Quote(file + "[" + std::to_string(frame) + "]");
  // The alpha case extracts the transparency as 8-bit gray. Otherwise alpha is dropped and samples
  // come most significant byte first.
  const std::string command =
      map == "a" ? "convert " + source + " -alpha extract -depth 8 gray:- 2>/dev/null"
                 : "convert " + source + " -alpha off -endian MSB -depth " + std::to_string(depth) +
                       " " + map + ":- 2>/dev/null";
  // A failing command only records a failure and returns what was read.
  EXPECT_TRUE(RunTool(command, out)) << command;
  return Bytes(out);
}

// What ImageMagick should see of a bitmap in `map` at `depth`.
std::vector<uint8_t> Expected(const TIEBitmap& bitmap, const std::string& map, int depth) {
  // Rows in order, with samples interleaved per pixel, in the order ImageMagick prints them.
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      switch (bitmap.PixelFormat()) {
        case ie1g:
          // 1-bit rows are packed with the most significant bit first. A set bit reads as white,
          // 255.
          out.push_back((row[x / 8] >> (7 - x % 8) & 1) ? 255 : 0);
          break;
        case ie8g:
          out.push_back(row[x]);
          break;
        case ie16g:
          // The bitmap keeps 16-bit samples low byte first, so the bytes are swapped here.
          out.push_back(row[2 * x + 1]);
          out.push_back(row[2 * x]);
          break;
        case ie24RGB:
        case ie32RGB: {
          const int step = bitmap.PixelFormat() == ie24RGB ? 3 : 4;
          // The bitmap stores blue, green, red, and ie32RGB adds a fourth byte that is skipped.
          out.insert(out.end(), {row[step * x + 2], row[step * x + 1], row[step * x]});
          break;
        }
        case ie48RGB:
          for (int c = 0; c < 3; ++c) {
            out.push_back(row[6 * x + 2 * c + 1]);
            out.push_back(row[6 * x + 2 * c]);
          }
          break;
        case ieCMYK:  // ink amounts; the bitmap keeps them inverted
          for (int c = 0; c < 4; ++c) out.push_back(static_cast<uint8_t>(255 - row[4 * x + c]));
          break;
        default:
          ADD_FAILURE() << "no expectation for format " << bitmap.PixelFormat();
      }
    }
  }
  (void)map;
  (void)depth;
  return out;
}

// For each case, a file is written with our writer and ImageMagick's decoding is compared with the
// source bitmap.
TEST(PsdWrite, ImageMagickReadsEveryModeAndDepthWeWrite) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  struct TCase {
    TIEPixelFormat Format;
    bool Alpha;
    bool Large;
    const char* Map;
    int Depth;
    const char* Channels;  // ImageMagick's name of the merged image's channels
  };
  // These cases cover every written mode at 8 and 16 bits, with and without alpha, in both
  // variants.
  const TCase cases[] = {
      {ie1g, false, false, "gray", 8, "gray"},    {ie8g, false, false, "gray", 8, "gray"},
      {ie16g, false, false, "gray", 16, "gray"},  {ie24RGB, false, false, "rgb", 8, "srgb"},
      {ie24RGB, true, false, "rgb", 8, "srgb"},   {ie24RGB, false, true, "rgb", 8, "srgb"},
      {ie48RGB, false, false, "rgb", 16, "srgb"}, {ie48RGB, true, true, "rgb", 16, "srgb"},
      {ieCMYK, false, false, "cmyk", 8, "cmyk"},  {ie8g, true, false, "gray", 8, "gray"},
      {ie32RGB, false, false, "rgb", 8, "srgb"},  {ie16g, true, false, "gray", 16, "gray"},
  };
  test::TempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("format ") + std::to_string(c.Format) + (c.Alpha ? " alpha" : "") +
                 (c.Large ? " psb" : ""));
    // Long runs and noise, so that both kinds of PackBits packets occur.
    auto bitmap = test::MakeTestImage(61, 9, c.Format);
    // Three rows start with 40 bytes of 0x5A. For 16-bit and RGB formats this covers only part of
    // a row.
    for (int32_t y = 0; y < 3; ++y) std::memset(bitmap->ScanLine(y), 0x5A, 40);
    // When alpha is present, the file holds the merged image plus one layer, so ImageMagick lists
    // two frames, the second with an alpha channel.
    if (c.Alpha) test::FillTestImage(*bitmap->GetAlphaChannel(), 7);
    TImageIO io(bitmap.get());
    const std::string file = dir.File(c.Large ? "out.psb" : "out.psd");
    io.SaveToFile(file);
    ASSERT_FALSE(io.Aborting) << io.LastError();
    // (ImageMagick names the large variant PSD too.)
    EXPECT_EQ(Identify(file, "%m %w %h %[channels]|"),
              std::string("PSD 61 9 ") + c.Channels + "|" +
                  (c.Alpha ? std::string("PSD 61 9 ") + c.Channels + "a|" : ""));
    // The merged image, frame 0, has the colours without transparency.
    EXPECT_EQ(Magick(file, 0, c.Map, c.Depth), Expected(*bitmap, c.Map, c.Depth));
    if (c.Alpha) {
      // The layer carries the colours and the transparency.
      EXPECT_EQ(Magick(file, 1, c.Map, c.Depth), Expected(*bitmap, c.Map, c.Depth));
      std::vector<uint8_t> alpha;
      const TIEBitmap& plane = *bitmap->GetAlphaChannelOpt();
      for (int32_t y = 0; y < plane.Height(); ++y)
        alpha.insert(alpha.end(), plane.ScanLine(y), plane.ScanLine(y) + plane.Width());
      EXPECT_EQ(Magick(file, 1, "a", 8), alpha);
    }
  }
}

// Pillow's raw bytes of a PSD ("P": indexes, "LAB": L, a + 128, b + 128) and its mode.
bool Pillow(const std::string& file, std::string& mode, std::vector<uint8_t>& bytes) {
  // The script writes the mode, a newline (chr(10)) and then the raw bytes. The flush keeps the
  // text ahead of the binary data.
  std::string out;
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
      "sys.stdout.write(im.mode + chr(10))\nsys.stdout.flush()\n"
      "sys.stdout.buffer.write(im.tobytes())\n";
  if (!RunTool(std::string(kPython) + " -c " + Quote(script) + " " + Quote(file), out))
    return false;
  // Only the first newline splits the two parts, so newline bytes inside the pixel data are kept.
  const size_t eol = out.find('\n');
  mode = out.substr(0, eol);
  bytes.assign(out.begin() + long(eol) + 1, out.end());
  return true;
}

TEST(PsdWrite, PillowReadsIndexedAndLabImages) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow missing";
  test::TempDir dir;
  const std::string file = dir.File("x.psd");
  // Pillow's "P" bytes are the indexes themselves, so they must equal the bitmap's rows.
  auto indexed = test::MakeTestImage(13, 5, ie8p);
  TImageIO io(indexed.get());
  io.SaveToFile(file);
  std::string mode;
  std::vector<uint8_t> bytes, expected;
  ASSERT_TRUE(Pillow(file, mode, bytes));
  EXPECT_EQ(mode, "P");
  for (int32_t y = 0; y < 5; ++y)
    expected.insert(expected.end(), indexed->ScanLine(y), indexed->ScanLine(y) + 13);
  EXPECT_EQ(bytes, expected);

  // CIELab has three bytes per pixel, so 13 pixels make 39 bytes per row.
  auto lab = test::MakeTestImage(13, 5, ieCIELab);
  io.SetAttachedIEBitmap(lab.get());
  io.SaveToFile(file);
  ASSERT_TRUE(Pillow(file, mode, bytes));
  EXPECT_EQ(mode, "LAB");
  // Pillow keeps a and b signed, as the bitmap does; the file holds them offset by 128, so
  // this also shows that the offset was written.
  expected.clear();
  for (int32_t y = 0; y < 5; ++y)
    expected.insert(expected.end(), lab->ScanLine(y), lab->ScanLine(y) + 39);
  EXPECT_EQ(bytes, expected);
}

TEST(PsdWrite, MetadataOfAPhotoReachesExiftool) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool missing";
  // -s -s -s prints bare values, so the two outputs can be compared as text.
  const char* tags =
      "-a -s -s -s -EXIF:Make -EXIF:Model -EXIF:DateTimeOriginal -IPTC:all "
      "-XMP:all -ICC_Profile:ProfileDescription";
  test::TempDir dir;
  // The three photos carry different mixes of EXIF, IPTC, XMP and ICC data.
  for (const char* name : {"exif/Canon_40D.jpg", "exif/iptc.jpg", "exif/BlueSquare.jpg"}) {
    SCOPED_TRACE(name);
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    ASSERT_TRUE(io.LoadFromFile(Corpus(name))) << io.LastError();
    io.SaveToFile(dir.File("m.psd"));
    ASSERT_FALSE(io.Aborting) << io.LastError();
    std::string source, written;
    RunTool("exiftool " + std::string(tags) + " " + Quote(Corpus(name)), source);
    RunTool("exiftool " + std::string(tags) + " " + Quote(dir.File("m.psd")), written);
    EXPECT_FALSE(source.empty());
    // Every listed tag the source has must come out the same from the PSD.
    EXPECT_EQ(written, source);

    // And our reader finds the same again.
    TIEBitmap back;
    TImageIO in(&back);
    ASSERT_TRUE(in.LoadFromFile(dir.File("m.psd"))) << in.LastError();
    EXPECT_EQ(in.Params.EXIF_Make, io.Params.EXIF_Make);
    EXPECT_EQ(in.Params.IPTC_Info.Count(), io.Params.IPTC_Info.Count());
    EXPECT_EQ(in.Params.XMP_Info, io.Params.XMP_Info);
    EXPECT_EQ(in.Params.InputICCProfile.Raw, io.Params.InputICCProfile.Raw);
  }
}

// ---- reading ----

TEST(PsdRead, OurFilesReadBackExactlyInEveryFormat) {
  test::TempDir dir;
  // ie24RGB appears twice so that the second run uses other seeds.
  const TIEPixelFormat formats[] = {ie1g,   ie8p,    ie8g,     ie16g,  ie24RGB,
                                    ieCMYK, ie48RGB, ieCIELab, ie24RGB};
  int n = 0;
  for (TIEPixelFormat format : formats) {
    for (bool large : {false, true}) {
      SCOPED_TRACE(std::to_string(format) + (large ? " psb" : ""));
      auto bitmap = test::MakeTestImage(37, 6, format, uint32_t(n));
      // n grows once per file, and never on 1-bit files, so each PSB here gets alpha and each PSD
      // none. The seed is taken before the increment.
      const bool alpha = format != ie1g && ++n % 2 == 0;
      if (alpha) test::FillTestImage(*bitmap->GetAlphaChannel(), 3);
      TImageIO io(bitmap.get());
      io.SaveToFile(dir.File(large ? "r.psb" : "r.psd"));
      ASSERT_FALSE(io.Aborting) << io.LastError();
      TIEBitmap back;
      TImageIO in(&back);
      // A native read keeps the file's pixel format, so the comparison is sample for sample.
      in.Params.NativePixelFormat = true;
      ASSERT_TRUE(in.LoadFromFile(dir.File(large ? "r.psb" : "r.psd"))) << in.LastError();
      EXPECT_TRUE(test::SamePixels(*bitmap, back));
      EXPECT_EQ(in.Params.FileType, iofPSD);
    }
  }
}

struct TMagickFile {
  const char* Options;
  const char* Name;
  const char* Map;  // how the pixels are compared
  int Depth;
  // The format a native read must give.
  TIEPixelFormat Native;  // what a native read gives
  int Tolerance = 0;      // 16-bit samples we keep at 8 bits round differently
};

TEST(PsdRead, FilesImageMagickWritesReadLikeItReadsThem) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  // Each entry holds ImageMagick options, the output name, the comparison map and depth, and the
  // native format. cmyk16 is compared at 8 bits with a tolerance of 1.
  const TMagickFile files[] = {
      {"-colorspace gray", "gray8.psd", "gray", 8, ie8g},
      {"-colorspace gray -depth 16 -compress RLE", "gray16.psd", "gray", 16, ie16g},
      {"-colorspace gray -depth 16", "gray16raw.psd", "gray", 16, ie16g},
      {"", "rgb8raw.psd", "rgb", 8, ie24RGB},
      {"-compress RLE", "rgb8.psd", "rgb", 8, ie24RGB},
      {"-compress RLE", "rgb8.psb", "rgb", 8, ie24RGB},
      {"-depth 16 -compress RLE", "rgb16.psd", "rgb", 16, ie48RGB},
      {"-colorspace cmyk -compress RLE", "cmyk8.psd", "cmyk", 8, ieCMYK},
      {"-colorspace cmyk -depth 16", "cmyk16.psd", "cmyk", 8, ieCMYK, 1},
      {"-monochrome -type bilevel -depth 1 -compress RLE", "bit.psd", "gray", 8, ie1g},
      {"-monochrome -type bilevel -depth 1", "bitraw.psd", "gray", 8, ie1g},
      {"-alpha set -channel A -fx i/w +channel -compress RLE", "rgba.psd", "rgb", 8, ie24RGB},
      {"-colorspace gray -alpha set -channel A -fx j/h +channel", "graya.psd", "gray", 8, ie8g},
  };
  test::TempDir dir;
  const std::string source = Corpus("jpeg/hopper.jpg");
  std::string out;
  for (const TMagickFile& f : files) {
    SCOPED_TRACE(f.Name);
    const std::string file = dir.File(f.Name);
    // The same source photo is written in each variant by ImageMagick itself.
    ASSERT_TRUE(RunTool("convert " + Quote(source) + " " + f.Options + " " + Quote(file), out));
    for (bool native : {false, true}) {
      TIEBitmap bitmap;
      TImageIO io(&bitmap);
      io.Params.NativePixelFormat = native;
      ASSERT_TRUE(io.LoadFromFile(file)) << io.LastError();
      // Without native reading, every format becomes 24-bit RGB except 1-bit and CMYK, which keep
      // their own format.
      EXPECT_EQ(bitmap.PixelFormat(),
                native || f.Native == ie1g || f.Native == ieCMYK ? f.Native : ie24RGB);
      // Samples are only compared for native reads, where the bitmap's format matches the map and
      // depth.
      if (native) {
        const std::vector<uint8_t> ours = Expected(bitmap, f.Map, f.Depth);
        const std::vector<uint8_t> theirs = Magick(file, 0, f.Map, f.Depth);
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i)
          ASSERT_LE(std::abs(ours[i] - theirs[i]), f.Tolerance) << "sample " << i;
      }
      // Whether ImageMagick sees alpha in the merged frame decides whether our reader must give an
      // alpha channel.
      const bool alpha = Identify(file + "[0]", "%A") == "True";
      ASSERT_EQ(bitmap.GetAlphaChannelOpt() != nullptr, alpha);
      if (alpha) {
        const TIEBitmap& plane = *bitmap.GetAlphaChannelOpt();
        // The alpha plane is one byte per pixel, collected row by row.
        std::vector<uint8_t> bytes;
        for (int32_t y = 0; y < plane.Height(); ++y)
          bytes.insert(bytes.end(), plane.ScanLine(y), plane.ScanLine(y) + plane.Width());
        EXPECT_EQ(bytes, Magick(file, 0, "a", 8));
      }
    }
  }
}

TEST(PsdRead, CorpusDocumentsMatchImageMagicksMergedImage) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  // The list includes a damaged corpus file, which must still load and match ImageMagick's merged
  // image.
  for (const char* name :
       {"psd/hopper.psd", "psd/hopper_merged.psd", "psd/rgba.psd", "psd/five_channels.psd",
        "psd/negative_top_left_layer.psd", "broken/psd-oob-write-x.psd"}) {
    SCOPED_TRACE(name);
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    ASSERT_TRUE(io.LoadFromFile(Corpus(name))) << io.LastError();
    // Only the merged image is compared, as 8-bit RGB, whatever the document's layers hold.
    EXPECT_EQ(Expected(bitmap, "rgb", 8), Magick(Corpus(name), 0, "rgb", 8));
    const bool alpha = Identify(Corpus(name) + "[0]", "%A") == "True";
    EXPECT_EQ(bitmap.GetAlphaChannelOpt() != nullptr, alpha);
  }
  // Resolution and metadata resources.
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  // hopper.psd carries resolution, EXIF, IPTC, XMP and ICC resources.
  ASSERT_TRUE(io.LoadFromFile(Corpus("psd/hopper.psd")));
  EXPECT_EQ(io.Params.DpiX, 96);
  EXPECT_EQ(io.Params.DpiY, 96);
  EXPECT_TRUE(io.Params.EXIF_HasEXIFData);
  EXPECT_GT(io.Params.IPTC_Info.Count(), 0);
  EXPECT_NE(io.Params.XMP_Info.find("x:xmpmeta"), std::string::npos);
  EXPECT_TRUE(io.Params.InputICCProfile.IsValid());
}

// A hand-made document: header, no colour data or resources, no layers, then `image`.
std::vector<uint8_t> Document(int version, int channels, uint32_t width, uint32_t height, int depth,
                              int mode, const std::vector<uint8_t>& image) {
  // Signature, version as 2 bytes, then 6 reserved zero bytes.
  std::vector<uint8_t> b = {'8', 'B', 'P', 'S', 0, uint8_t(version), 0, 0, 0, 0, 0, 0};
  // Appends v big-endian in `size` bytes.
  const auto put = [&](uint64_t v, int size) {
    for (int i = size - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
  };
  put(uint32_t(channels), 2);
  put(height, 4);
  put(width, 4);
  put(uint32_t(depth), 2);
  put(uint32_t(mode), 2);
  // Colour-mode data length 0.
  put(0, 4);
  // Image resources length 0.
  put(0, 4);
  // Layer section length, 8 bytes wide for PSB.
  put(0, version == 2 ? 8 : 4);
  // `image` must start with the 2-byte compression code.
  b.insert(b.end(), image.begin(), image.end());
  return b;
}

std::vector<uint8_t> BigEndianFloats(const std::vector<float>& values) {
  std::vector<uint8_t> out = {0, 0};  // raw
  for (float f : values) {
    uint32_t bits = 0;
    // The float's bit pattern is written most significant byte first.
    std::memcpy(&bits, &f, 4);
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(bits >> (8 * i)));
  }
  return out;
}

TEST(PsdRead, FloatingPointDocumentsAreClampedToTheUsualRange) {
  test::TempDir dir;
  // A 4 × 1 document with one channel, 32 bits and mode 1 (grayscale).
  const std::string file =
      dir.Write("f.psd", Document(1, 1, 4, 1, 32, 1, BigEndianFloats({0.0f, 0.5f, 1.0f, 7.0f})));
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  io.Params.NativePixelFormat = true;
  ASSERT_TRUE(io.LoadFromFile(file)) << io.LastError();
  // 32-bit floats are read as 16-bit gray.
  ASSERT_EQ(bitmap.PixelFormat(), ie16g);
  const auto* row = reinterpret_cast<const uint16_t*>(bitmap.ScanLine(0));
  EXPECT_EQ(row[0], 0);
  // Gray values are scaled by 65535: 0.5 gives 32767.5, stored as 32768.
  EXPECT_EQ(row[1], 32768);
  EXPECT_EQ(row[2], 65535);
  // Values above 1.0 are clamped to 65535.
  EXPECT_EQ(row[3], 65535);
  // The parameters still report the file's 32 bits per sample.
  EXPECT_EQ(io.Params.BitsPerSample, 32);
}

TEST(PsdRead, MultichannelAndDuotoneReadAsGray) {
  test::TempDir dir;
  // Two channels of 2 x 1: the first is the gray image.
  const std::vector<uint8_t> raw = {0, 0, 10, 200, 99, 99};
  // Mode 7 is multichannel and mode 8 duotone. Both are read as 8-bit gray.
  for (int mode : {7, 8}) {
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    io.Params.NativePixelFormat = true;
    ASSERT_TRUE(io.LoadFromFile(dir.Write("m.psd", Document(1, 2, 2, 1, 8, mode, raw))))
        << io.LastError();
    ASSERT_EQ(bitmap.PixelFormat(), ie8g);
    EXPECT_EQ(bitmap.ScanLine(0)[0], 10);
    EXPECT_EQ(bitmap.ScanLine(0)[1], 200);
    EXPECT_EQ(bitmap.GetAlphaChannelOpt() != nullptr, mode == 8);  // duotone takes an alpha
  }
}

TEST(PsdRead, HeaderAloneAnswersWhatTheFileIs) {
  TImageIO io;
  // Only the header is read, with no bitmap attached.
  ASSERT_TRUE(io.ParamsFromFile(Corpus("psd/rgba.psd"))) << io.LastError();
  EXPECT_EQ(io.Params.Width, 100);
  EXPECT_EQ(io.Params.Height, 100);
  EXPECT_EQ(io.Params.BitsPerSample, 8);
  EXPECT_EQ(io.Params.SamplesPerPixel, 4);
  // The four samples are RGB plus alpha, and the header reports the colour format alone.
  EXPECT_EQ(io.Params.HeaderPixelFormat, ie24RGB);
  EXPECT_EQ(io.Params.FileType, iofPSD);
}

// ---- bad input ----

std::vector<uint8_t> PackBitsRows(int rows, const std::vector<uint8_t>& row) {
  // Compression code 1, PackBits.
  std::vector<uint8_t> out = {0, 1};
  std::vector<uint8_t> packed;
  // Each call appends to `packed`, giving one coded row per call.
  for (int i = 0; i < rows; ++i) IEPackBitsEncode(row.data(), row.size(), packed);
  // Every row has the same content, so each coded row has the same length.
  const size_t each = packed.size() / size_t(rows);
  // PSD row counts are two bytes, big-endian.
  for (int i = 0; i < rows; ++i) out.insert(out.end(), {uint8_t(each >> 8), uint8_t(each)});
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

TEST(PsdRead, DamagedFilesAreRefusedWithAReason) {
  // A valid 4 × 2 gray PackBits file, which each case below changes at one place.
  const std::vector<uint8_t> good = Document(1, 1, 4, 2, 8, 1, PackBitsRows(2, {1, 2, 3, 4}));
  struct TCase {
    const char* Name;
    std::vector<uint8_t> File;
    const char* Reason;  // part of the error text
    bool InHeader;       // the header reader sees it too
  };
  // Copies the good file and overwrites bytes at `at`, keeping its length.
  const auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
    return b;
  };
  // Compression 1 followed by zeros: 3000 bytes, where the row-count table of 1000 rows × 3
  // channels × 2 bytes would need 6000.
  std::vector<uint8_t> cutTable = {0, 1};
  cutTable.resize(3000);
  // Offsets used below: 12 channels, 18 width, 22 depth, 24 mode, 26 colour data, 30 resources, 34
  // layer section, 38 compression, 40 first row count. 0x7531 is 30001.
  const TCase cases[] = {
      {"cut header", {good.begin(), good.begin() + 20}, "Not a PSD", true},
      {"version 3", patched(4, {0, 3}), "version", true},
      {"no channels", patched(12, {0, 0}), "channels", true},
      {"zero width", patched(18, {0, 0, 0, 0}), "size", true},
      {"PSD too wide", patched(18, {0, 0, 0x75, 0x31}), "size", true},
      {"depth 4", patched(22, {0, 4}), "bits", true},
      {"mode 5", patched(24, {0, 5}), "colour mode", true},
      {"RGB with one channel", patched(24, {0, 3}), "channel", true},
      {"indexed without colours", patched(24, {0, 2}), "colour table", true},
      {"colour data past the end", patched(26, {0, 1, 0, 0}), "colour-mode data", true},
      {"resources past the end", patched(30, {0x7F, 0, 0, 0}), "image resources", true},
      {"layers past the end", patched(34, {0, 0, 1, 0}), "layer section", true},
      {"ZIP data", patched(38, {0, 2}), "ZIP", false},
      {"unknown compression", patched(38, {0, 9}), "compression", false},
      {"row counts past the end", patched(40, {0x7F, 0xFF}), "more than the file", false},
      {"PackBits row cut", patched(40, {0, 3}), "PackBits row", false},
      {"no image data", {good.begin(), good.begin() + 38}, "image data", false},
      {"raw data cut", Document(1, 3, 100, 100, 8, 3, {0, 0, 1, 2, 3}), "cut short", false},
      {"table cut", Document(1, 3, 1000, 1000, 8, 3, cutTable), "row-count table", false},
  };
  test::TempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.Write("bad.psd", c.File);
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    // The format is given, so detection does not turn these files away first.
    EXPECT_FALSE(io.LoadFromFile(file, iofPSD));
    EXPECT_NE(io.LastError().find(c.Reason), std::string::npos) << io.LastError();
    TImageIO header;
    // Header-level damage must also fail ParamsFromFile. Damage in the image data must not.
    EXPECT_EQ(header.ParamsFromFile(file, iofPSD), !c.InHeader) << header.LastError();
  }
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  // The unchanged file still loads, which shows the cases fail only because of their damage.
  ASSERT_TRUE(io.LoadFromFile(dir.Write("good.psd", good))) << io.LastError();
  EXPECT_EQ(bitmap.Width(), 4);
}

TEST(PsdRead, HugeClaimsAreRefusedBeforeAllocating) {
  test::TempDir dir;
  // 30000 x 30000 RGB whose every PackBits row is two bytes: the table is real, the rows
  // could not fill a thousandth of the image.
  const uint32_t side = 30000;
  // Compression 1, then 90000 row counts of 2 (3 channels × 30000 rows), then 90000 rows of 0x81
  // 0. Each row decodes to 128 zeros.
  std::vector<uint8_t> image = {0, 1};
  for (uint32_t i = 0; i < 3 * side; ++i) image.insert(image.end(), {0, 2});
  for (uint32_t i = 0; i < 3 * side; ++i) image.insert(image.end(), {0x81, 0});
  // A large document claiming 300000 x 300000 with nothing behind it.
  const struct {
    const char* Name;
    std::vector<uint8_t> File;
    const char* Reason;
  } cases[] = {
      {"sparse.psd", Document(1, 3, side, side, 8, 3, image), "far too short"},
      {"raw.psd", Document(1, 3, side, side, 8, 3, {0, 0, 1, 2, 3}), "cut short"},
      {"big.psb", Document(2, 3, 300000, 300000, 8, 3, {0, 1}), "limit"},
  };
  // Each must fail with its reason and leave the bitmap empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    EXPECT_FALSE(io.LoadFromFile(dir.Write(c.Name, c.File)));
    EXPECT_NE(io.LastError().find(c.Reason), std::string::npos) << io.LastError();
    EXPECT_TRUE(bitmap.IsEmpty());
  }
}

TEST(PsdRead, DamagedLayerTransparencyCostsOnlyTheAlpha) {
  test::TempDir dir;
  auto bitmap = test::MakeTestImage(20, 4, ie24RGB);
  test::FillTestImage(*bitmap->GetAlphaChannel(), 5);
  TImageIO io(bitmap.get());
  io.SaveToFile(dir.File("a.psd"));
  std::vector<uint8_t> file = test::ReadAll(dir.File("a.psd"));
  const TLayout l = Parse(file);
  // Section length, layer information length, layer count, then the one record: 16 bytes
  // of bounds, the channel count, four channels of id and length, 12 bytes of blending,
  // the extra data's length and its 16 bytes (no mask, no ranges, "Layer 1"). The alpha
  // channel's data comes first; its first row count is made to claim more than there is.
  const size_t section = l.ImageData - 4 - l.LayerSection;
  // The alpha channel's data starts after the section length (4), the layer information length
  // (4), the count (2), the bounds (16), the channel count (2), four channels of 2-byte id and
  // 4-byte length, 12 bytes of blending, the extra data's length (4) and its 16 bytes.
  const size_t alphaData = section + 4 + 4 + 2 + 16 + 2 + 4 * 6 + 12 + 4 + 16;
  // The channel's data starts with its compression code, which must be PackBits.
  ASSERT_EQ(BE(file, alphaData, 2), 1u);  // PackBits
  // Sets the high byte of the first row count, so that row claims far more bytes than exist.
  file[alphaData + 2] = 0x7F;
  TIEBitmap back;
  TImageIO in(&back);
  ASSERT_TRUE(in.LoadFromFile(dir.Write("b.psd", file))) << in.LastError();
  // The file still loads, with the transparency dropped and the merged colours unchanged.
  EXPECT_EQ(back.GetAlphaChannelOpt(), nullptr);
  EXPECT_TRUE(test::SamePixels(*bitmap, back, false));
}

}  // namespace
}  // namespace quillmere
