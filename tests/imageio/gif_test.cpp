// GIF reader, composer and writer. Pixels are checked against ImageMagick (composed frames)
// and giflib's gifbuild (palette indices of the files we write); small files built here
// give the hand-computed disposal cases.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/file_formats.h"
#include "imageio/gif/gif_io.h"
#include "imageio/gif/gif_lzw.h"
#include "imageio/image_io.h"
#include "imageio/stream.h"
#include "imageio/temp_dir.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "support/external_tools.h"
#include "support/image_helpers.h"
#include "support/memory_limit.h"

namespace quillmere {
namespace {

using test_tools::Corpus;
using test_tools::HaveTool;
using test_tools::Quote;
using test_tools::RunTool;

// ---- building GIF files by hand ----

struct TTestFrame {
  // Position and size written into the image descriptor; the defaults describe a 1 x 1 frame at
  // the screen origin.
  int32_t Left = 0, Top = 0, Width = 1, Height = 1;
  // Palette indices row by row, one per pixel, Width * Height of them, handed to GIFLZWCompress as
  // a raw pointer together with the frame's size.
  std::vector<uint8_t> Indices;
  // When non-empty it is written as the frame's local colour table and its size sets the code
  // size; empty means the frame codes against the global table.
  std::vector<TRGB> LocalTable;
  // Whether MakeGIF writes a graphic control extension before the descriptor; false leaves
  // Disposal and Transparent out of the file entirely.
  bool Control = true;
  // Disposal method, shifted into bits 2 to 4 of the control extension's packed byte.
  int32_t Disposal = 0;
  // Any value of 0 or more sets the transparency flag and is written as the index byte; -1 writes
  // index 0 with the flag clear.
  int32_t Transparent = -1;  // index, or -1 for none
  // Sets the descriptor's 0x40 bit and makes the compressor emit the rows in interlaced pass
  // order.
  bool Interlaced = false;
  // A non-zero value overrides the computed size, so a test can write a code size that does not
  // match the table.
  int32_t MinCodeSize = 0;  // 0: from the table size
};

// A frame with the default control extension, no disposal, no transparency and no local table:
// only position, size and indices are set.
TTestFrame Frame(int32_t left, int32_t top, int32_t width, int32_t height,
                 std::vector<uint8_t> indices) {
  TTestFrame f;
  f.Left = left;
  f.Top = top;
  f.Width = width;
  f.Height = height;
  f.Indices = std::move(indices);
  return f;
}

// Little-endian, the byte order of every 16-bit GIF field; only the low 16 bits survive, so 300 is
// written as 44, 1.
void Put16(std::vector<uint8_t>& out, int32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// Three bytes per entry in R, G, B order with nothing between entries.
void PutTable(std::vector<uint8_t>& out, const std::vector<TRGB>& table) {
  for (const TRGB& c : table) out.insert(out.end(), {c.r, c.g, c.b});
}

// Smallest bit count of at least 1 whose power of two holds n entries: 2 gives 1, 4 gives 2, 5
// gives 3, 256 gives 8.
int32_t TableBits(size_t n) {
  int32_t bits = 1;
  while ((size_t{1} << bits) < n) ++bits;
  return bits;
}

// Assembles a whole GIF89a file in memory: header, logical screen descriptor, global table,
// comment extensions, then for each frame an optional control extension, the image descriptor, an
// optional local table and the LZW data, and finally the trailer.
std::vector<uint8_t> MakeGIF(int32_t width, int32_t height, const std::vector<TRGB>& global,
                             const std::vector<TTestFrame>& frames, uint8_t background = 0,
                             const std::vector<std::vector<std::string>>& comments = {}) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(out, width);
  Put16(out, height);
  // An empty global table still gets bits 1 so the size fields below are well formed; the 0x80
  // presence flag stays clear in that case.
  const int32_t bits = global.empty() ? 1 : TableBits(global.size());
  // Packed screen byte: 0x80 when a global table follows, colour resolution in bits 4 to 6 and
  // table size in bits 0 to 2, both stored as bits - 1. With kFourColours bits is 2, giving 0x80 |
  // 0x10 | 0x01 = 0x91.
  out.push_back(uint8_t((global.empty() ? 0 : 0x80) | (bits - 1) << 4 | (bits - 1)));
  // Background colour index, followed by a zero pixel aspect ratio byte.
  out.push_back(background);
  out.push_back(0);
  PutTable(out, global);
  // Each inner vector becomes one comment extension (0x21 0xFE) with one sub-block per string; an
  // empty inner vector writes only the terminator, which gives an empty comment block.
  for (const auto& block : comments) {
    out.insert(out.end(), {0x21, 0xFE});
    for (const std::string& s : block) {
      // Sub-block length byte, then that many bytes of the string.
      out.push_back(uint8_t(s.size()));
      out.insert(out.end(), s.begin(), s.end());
    }
    // Zero-length sub-block ending the comment extension.
    out.push_back(0);
  }
  for (const TTestFrame& f : frames) {
    // Control extension: label 0xF9, block size 4, packed byte with disposal in bits 2 to 4 and
    // the transparency flag in bit 0, zero delay, the transparent index and the terminator.
    // Disposal 2 with transparent index 0 gives the packed byte 8 | 1 = 9.
    if (f.Control) {
      out.insert(out.end(), {0x21, 0xF9, 4, uint8_t(f.Disposal << 2 | (f.Transparent >= 0 ? 1 : 0)),
                             0, 0, uint8_t(std::max(f.Transparent, 0)), 0});
    }
    // Image separator, then left, top, width and height of the frame.
    out.push_back(0x2C);
    Put16(out, f.Left);
    Put16(out, f.Top);
    Put16(out, f.Width);
    Put16(out, f.Height);
    // Bits of the local table, or 0 when the frame has none.
    const int32_t local = f.LocalTable.empty() ? 0 : TableBits(f.LocalTable.size());
    // Descriptor packed byte: 0x80 plus size bits - 1 when a local table follows, and 0x40 for
    // interlace; without a local table the size bits stay 0.
    out.push_back(uint8_t((local ? 0x80 | (local - 1) : 0) | (f.Interlaced ? 0x40 : 0)));
    PutTable(out, f.LocalTable);
    // The code size follows whichever table the frame's indices refer to.
    const int32_t tableBits = local ? local : bits;
    // The minimum code size is never below 2, the smallest GIF allows, so a two-entry table still
    // codes at 2; the result starts with that size byte and ends with the zero terminator, as the
    // LZW round-trip test checks.
    const std::vector<uint8_t> data =
        GIFLZWCompress(f.Indices.data(), f.Width, f.Height,
                       f.MinCodeSize ? f.MinCodeSize : std::max(tableBits, 2), f.Interlaced);
    out.insert(out.end(), data.begin(), data.end());
  }
  // Trailer byte closing the file.
  out.push_back(0x3B);
  return out;
}

// ---- loading ----

struct TLoad {
  // Receives the composed canvas, or the frame alone when Params.GIF_RAWLoad is set.
  TIEBitmap Bitmap;
  // Settings going in (image index, raw or native loading) and the header fields the reader fills
  // coming out.
  TIOParams Params;
  // Bound to the progress record of each load; the tests take true after a load as failure.
  bool Aborting = false;
  // Return value of SyncLoadFromStreamGIF, which the corpus test compares with the number of
  // frames in the file.
  int32_t Count = 0;
};

// Loads frame index of an in-memory GIF into load. native sets NativePixelFormat, so a palette
// image comes back as ie8p instead of 24-bit RGB (see PixelFormatByColourTable); callers set
// GIF_RAWLoad beforehand when they want the frame alone.
void Compose(const std::vector<uint8_t>& file, int32_t index, TLoad& load, bool native = false) {
  TIEMemoryStream stream(file);
  load.Params.NativePixelFormat = native;
  load.Params.SetImageIndex(index);
  // No progress callback and no sender: only the aborting flag is connected to the load.
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, load.Aborting);
  load.Count = SyncLoadFromStreamGIF(stream, load.Bitmap, load.Params, progress);
}

// Common RGBA form into which bitmaps of any format and ImageMagick's dumps are turned before
// comparison.
struct TRGBAImage {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;  // R, G, B, A
  // Address of the four bytes of pixel (x, y); nothing is bounds-checked, so x and y must lie
  // inside Width and Height.
  const uint8_t* At(int32_t x, int32_t y) const { return &Pixels[(size_t(y) * Width + x) * 4]; }
};

// Flattens a loaded bitmap into RGBA: ie1g bits become black or white, ie8p indices go through the
// palette, and every other format is read as three bytes per pixel. Alpha is 255 where the bitmap
// has no alpha channel.
TRGBAImage ToRGBA(const TIEBitmap& bitmap) {
  TRGBAImage image;
  image.Width = bitmap.Width();
  image.Height = bitmap.Height();
  image.Pixels.resize(size_t(image.Width) * image.Height * 4);
  const TIEBitmap* alpha = bitmap.GetAlphaChannelOpt();
  for (int32_t y = 0; y < image.Height; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
    for (int32_t x = 0; x < image.Width; ++x) {
      TRGB c{0, 0, 0};
      if (bitmap.PixelFormat() == ie1g) {
        // Eight pixels per byte, most significant bit first: pixel 10 is bit 7 - 10 % 8 = 5 of
        // byte 1, and a set bit is white.
        const uint8_t v = (row[x / 8] >> (7 - x % 8) & 1) ? 255 : 0;
        c = TRGB{v, v, v};
      } else if (bitmap.PixelFormat() == ie8p) {
        c = bitmap.GetPalette(row[x]);
      } else {
        // Any other format is taken as three bytes per pixel, stored in the same order as the
        // first three RGBA bytes.
        c = TRGB{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
      }
      uint8_t* out = &image.Pixels[(size_t(y) * image.Width + x) * 4];
      out[0] = c.r;
      out[1] = c.g;
      out[2] = c.b;
      // Without an alpha plane every pixel is fully opaque.
      out[3] = a ? a[x] : 255;
    }
  }
  return image;
}

// Same alpha everywhere, same colour where the pixel is not fully transparent.
::testing::AssertionResult SameVisible(const TRGBAImage& expected, const TRGBAImage& actual) {
  // Size is checked first, so that the pixel loop below can index both images in the same way.
  if (expected.Width != actual.Width || expected.Height != actual.Height)
    return ::testing::AssertionFailure()
           << "size " << actual.Width << " x " << actual.Height << ", expected " << expected.Width
           << " x " << expected.Height;
  for (int32_t y = 0; y < expected.Height; ++y)
    for (int32_t x = 0; x < expected.Width; ++x) {
      const uint8_t* e = expected.At(x, y);
      const uint8_t* a = actual.At(x, y);
      // Where the expected pixel is fully transparent its colour is not compared, so expected
      // images can use any RGB, as kGone does, for cleared areas.
      if (e[3] != a[3] || (e[3] != 0 && std::memcmp(e, a, 3) != 0))
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << "): expected RGBA " << int(e[0]) << " "
               << int(e[1]) << " " << int(e[2]) << " " << int(e[3]) << ", got " << int(a[0]) << " "
               << int(a[1]) << " " << int(a[2]) << " " << int(a[3]);
    }
  return ::testing::AssertionSuccess();
}

// An image filled with one RGBA value; rgba must hold exactly four bytes, since At and Paint
// assume four per pixel.
TRGBAImage Solid(int32_t width, int32_t height, std::initializer_list<uint8_t> rgba) {
  TRGBAImage image;
  image.Width = width;
  image.Height = height;
  for (int32_t i = 0; i < width * height; ++i) image.Pixels.insert(image.Pixels.end(), rgba);
  return image;
}

// Overwrites a rectangle with one RGBA value; nothing is clipped, so the rectangle must lie inside
// the image.
void Paint(TRGBAImage& image, int32_t left, int32_t top, int32_t width, int32_t height,
           std::initializer_list<uint8_t> rgba) {
  for (int32_t y = top; y < top + height; ++y)
    for (int32_t x = left; x < left + width; ++x)
      std::copy(rgba.begin(), rgba.end(), image.Pixels.begin() + (size_t(y) * image.Width + x) * 4);
}

// ImageMagick's composed frames of a file, each at the logical screen's size.
bool CoalesceWithImageMagick(const std::string& file, std::vector<TRGBAImage>& frames) {
  // Two runs of convert over the same coalesced frames: the first prints each frame's width and
  // height, one line per frame, and the second dumps the pixels of all frames back to back as
  // 8-bit RGBA.
  std::string sizes, data;
  if (!RunTool("convert " + Quote(file) + " -coalesce -format '%w %h\\n' info: 2>/dev/null",
               sizes) ||
      !RunTool("convert " + Quote(file) + " -coalesce -depth 8 rgba:- 2>/dev/null", data))
    return false;
  std::istringstream in(sizes);
  size_t at = 0;
  TRGBAImage frame;
  // Each size line claims the next slice of the raw dump in order; a dump shorter than the sizes
  // add up to makes the whole read fail.
  while (in >> frame.Width >> frame.Height) {
    const size_t bytes = size_t(frame.Width) * frame.Height * 4;
    if (at + bytes > data.size()) return false;
    frame.Pixels.assign(data.begin() + at, data.begin() + at + bytes);
    at += bytes;
    // The same frame object is refilled on each pass, since its Pixels are reassigned before every
    // push.
    frames.push_back(frame);
  }
  // No frames at all counts as failure, so a tool that printed nothing fails the caller's
  // ASSERT_TRUE.
  return !frames.empty();
}

// Palette indices of every image of a file as giflib's gifbuild dumps them.
bool IndicesWithGiflib(const std::string& file, std::vector<std::vector<uint8_t>>& images) {
  std::string dump;
  if (!RunTool("gifbuild -d " + Quote(file) + " 2>/dev/null", dump)) return false;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    int32_t width = 0, height = 0;
    char hex[8] = {0};
    // Only header lines of the form "image bits W by H" begin a picture; fewer than two numbers
    // read skips the line. The optional third word, at most seven characters, lands in hex.
    if (std::sscanf(line.c_str(), "image bits %d by %d %7s", &width, &height, hex) < 2) continue;
    // Small tables come one key letter per pixel, large ones as hex pairs.
    const bool pairs = std::string(hex) == "hex";
    // A pixel's index is the position of its letter in this string, so '0' is 0, 'a' is 10 and 'A'
    // is 36.
    const std::string keys = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<uint8_t> indices;
    // Reads height lines after the header; a line too short for width keys ends the whole parse
    // with failure.
    for (int32_t y = 0; y < height && std::getline(in, line); ++y) {
      if (line.size() < size_t(width) * (pairs ? 2 : 1)) return false;
      for (int32_t x = 0; x < width; ++x) {
        // A letter missing from keys gives npos, which the check below rejects.
        const size_t key =
            pairs ? std::stoul(line.substr(2 * x, 2), nullptr, 16) : keys.find(line[x]);
        if (key > 255) return false;
        indices.push_back(uint8_t(key));
      }
    }
    images.push_back(std::move(indices));
  }
  return !images.empty();
}

// The first image of a file as giflib's gif2rgb decodes it: R, G, B per pixel.
bool RGBWithGiflib(const std::string& file, std::vector<uint8_t>& rgb) {
  // gif2rgb writes its output to a file in a temporary directory, which is then read back whole;
  // its console output is captured and dropped.
  test::TempDir dir;
  const std::string out = dir.File("out.rgb");
  std::string ignored;
  if (!RunTool("gif2rgb -1 -o " + Quote(out) + " " + Quote(file) + " 2>&1", ignored)) return false;
  rgb = test::ReadAll(out);
  // An empty output file counts as failure.
  return !rgb.empty();
}

// Sorted, so that the parameterised tests get the same order and names on every run.
std::vector<std::string> CorpusGifs() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Corpus("gif")))
    if (e.path().extension() == ".gif") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Parameter names may hold only letters, digits and underscores: the part before the first dot is
// kept and every other character replaced, so "a-b.gif" gives "a_b".
std::string TestName(const std::string& file) {
  std::string name = file.substr(0, file.find('.'));
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
  return name;
}

// Index 0 is black, 1 red, 2 green and 3 blue; the hand-built files use this as their global
// table, so the expected images below follow from the indices.
const std::vector<TRGB> kFourColours = {CreateRGB(0, 0, 0), CreateRGB(255, 0, 0),
                                        CreateRGB(0, 255, 0), CreateRGB(0, 0, 255)};

// ---------------------------------------------------------------------------------------
// LZW

TEST(GifLzwTest, InterlacedRowOrder) {
  // Interlaced order stores every 8th row from 0, every 8th from 4, every 4th from 2, then every
  // 2nd from 1. For 10 rows that is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9: the i-th stored
  // row is the listed picture row.
  std::vector<int32_t> rows;
  for (int32_t i = 0; i < 10; ++i) rows.push_back(GIFInterlacedRow(i, 10));
  EXPECT_EQ(rows, (std::vector<int32_t>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
}

TEST(GifLzwTest, CompressThenDecodeGivesThePixelsBack) {
  // Fixed seed, so that every run compresses the same pixels.
  std::mt19937 random(7);
  struct Case {
    int32_t Width, Height, Bits;
    bool Uniform, Interlaced;
  };
  // One pixel, small and odd interlaced sizes, large random images at several code sizes and a
  // uniform megapixel of a single index.
  for (const Case c : {Case{1, 1, 2, false, false}, Case{7, 3, 2, false, true},
                       Case{300, 200, 8, false, false}, Case{129, 77, 4, false, true},
                       Case{1000, 1000, 8, true, false}, Case{640, 480, 3, false, false}}) {
    std::vector<uint8_t> pixels(size_t(c.Width) * c.Height);
    // Random values stay inside the Bits-bit range, so every index is valid for the code size
    // used.
    for (uint8_t& p : pixels) p = c.Uniform ? 5 : uint8_t(random() % (1u << c.Bits));
    const std::vector<uint8_t> data =
        GIFLZWCompress(pixels.data(), c.Width, c.Height, std::max(c.Bits, 2), c.Interlaced);
    // The data begins with the minimum code size byte and ends with the zero-length terminator
    // sub-block.
    EXPECT_EQ(data[0], std::max(c.Bits, 2));
    EXPECT_EQ(data.back(), 0);
    TIEMemoryStream stream(data);
    std::vector<uint8_t> decoded;
    // The decoder takes the height before the width, the reverse of GIFLZWCompress.
    ASSERT_TRUE(GIFLZWDecompress(stream, c.Height, c.Width, decoded, c.Interlaced));
    // The decoder must consume exactly the data, terminator included, so the stream is left where
    // the next GIF block would begin.
    EXPECT_EQ(stream.Position(), int64_t(data.size()));
    EXPECT_TRUE(decoded == pixels) << c.Width << " x " << c.Height;
  }
}

// Packs codes of the given widths least significant bit first, as one data sub-block.
std::vector<uint8_t> PackCodes(int32_t minCodeSize,
                               const std::vector<std::pair<int32_t, int32_t>>& codes) {
  // Codes are OR'd into the buffer above the bits already held, and whole bytes are drained from
  // the bottom: with width 3 the codes 4 and 1 fill the first byte's low six bits as 4 | 1 << 3 =
  // 12.
  std::vector<uint8_t> bytes;
  uint32_t buffer = 0;
  int32_t bits = 0;
  for (const auto& [code, width] : codes) {
    buffer |= uint32_t(code) << bits;
    bits += width;
    while (bits >= 8) {
      bytes.push_back(uint8_t(buffer));
      buffer >>= 8;
      bits -= 8;
    }
  }
  // Leftover bits go out in one last byte, padded with zero bits above them.
  if (bits > 0) bytes.push_back(uint8_t(buffer));
  // Everything goes into a single sub-block whose length is one byte, so the packed codes must fit
  // in 255 bytes; the terminator follows.
  std::vector<uint8_t> data = {uint8_t(minCodeSize), uint8_t(bytes.size())};
  data.insert(data.end(), bytes.begin(), bytes.end());
  data.push_back(0);
  return data;
}

TEST(GifLzwTest, UndecodableDataFailsAndPutsTheStreamBack) {
  // At minimum code size 2 the clear code is 4 and the end code 5, and codes start 3 bits wide.
  const std::vector<std::vector<uint8_t>> cases = {
      PackCodes(2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}}),  // 7 is beyond the next free code 6
      PackCodes(2, {{4, 3}, {5, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}}),  // end right after clear
      {1, 1, 0, 0},                                                    // minimum code size 1
      {10, 1, 0, 0},                                                   // minimum code size 10
      {},                                                              // nothing at all
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // A leading 0xAA and Seek(1) put the data at a non-zero offset, so the check below shows that
    // the decoder returns to where it started rather than to 0.
    std::vector<uint8_t> data = {0xAA};
    data.insert(data.end(), cases[i].begin(), cases[i].end());
    TIEMemoryStream stream(data);
    stream.Seek(1);
    std::vector<uint8_t> pixels;
    EXPECT_FALSE(GIFLZWDecompress(stream, 2, 2, pixels, false)) << "case " << i;
    EXPECT_EQ(stream.Position(), 1) << "case " << i;
  }
}

TEST(GifLzwTest, DataEndingEarlyLeavesZeros) {
  // clear, 1, 2, 3: three pixels of a 2 x 2 frame, no end code.
  const std::vector<uint8_t> data = PackCodes(2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}});
  TIEMemoryStream stream(data);
  std::vector<uint8_t> pixels;
  // Running out of codes before the frame is full is accepted, unlike the code errors above; the
  // pixels not reached stay 0.
  ASSERT_TRUE(GIFLZWDecompress(stream, 2, 2, pixels, false));
  EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3, 0}));
}

TEST(GifLzwTest, FrameLargerThanItsDataCouldFillIsRefused) {
  // Clear, index 1, then the end code: a single pixel of data for a frame of 65535 x 65535.
  const std::vector<uint8_t> data = PackCodes(2, {{4, 3}, {1, 3}, {5, 3}});
  TIEMemoryStream stream(data);
  std::vector<uint8_t> pixels;
  EXPECT_FALSE(GIFLZWDecompress(stream, 65535, 65535, pixels, false));
  // The refusal leaves the output empty.
  EXPECT_TRUE(pixels.empty());
}

// ---------------------------------------------------------------------------------------
// Writer: the bytes of one-image files.

std::vector<uint8_t> WriteGIF(TIEBitmap& bitmap, TIOParams& params, bool* aborting = nullptr) {
  // Writes bitmap as a one-image GIF into a memory stream and returns its bytes; aborting, when
  // given, receives the progress flag, which the tests below find true when the writer refuses.
  TIEMemoryStream stream;
  bool stop = false;
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, stop);
  WriteGIFStream(stream, bitmap, params, progress);
  if (aborting) *aborting = stop;
  return stream.Data();
}

// Reads the global table straight from the bytes: flag 0x80 of byte 10, 2^(n + 1) entries for its
// low three bits n, entries from byte 13. Low bits 7 give 256 entries.
std::vector<TRGB> GlobalTable(const std::vector<uint8_t>& gif) {
  std::vector<TRGB> table;
  if ((gif[10] & 0x80) == 0) return table;
  for (int32_t i = 0; i < 1 << ((gif[10] & 7) + 1); ++i)
    table.push_back(CreateRGB(gif[13 + 3 * i], gif[14 + 3 * i], gif[15 + 3 * i]));
  return table;
}

// Index of the first byte after the global table.
size_t AfterTable(const std::vector<uint8_t>& gif) {
  // Header and screen descriptor take 13 bytes, and the table three per entry.
  return 13 + 3 * GlobalTable(gif).size();
}

// Palette indices of frame `index` as our reader finds them.
std::vector<uint8_t> Indices(const std::vector<uint8_t>& gif, int32_t index = 0) {
  // GIF_RAWLoad loads the frame alone rather than the composed canvas, and the native format keeps
  // palette indices instead of turning them into RGB.
  TLoad load;
  load.Params.GIF_RAWLoad = true;
  Compose(gif, index, load, true);
  std::vector<uint8_t> indices;
  for (int32_t y = 0; y < load.Bitmap.Height(); ++y) {
    const uint8_t* row = load.Bitmap.ScanLine(y);
    for (int32_t x = 0; x < load.Bitmap.Width(); ++x)
      indices.push_back(load.Bitmap.PixelFormat() == ie1g ? row[x / 8] >> (7 - x % 8) & 1 : row[x]);
  }
  return indices;
}

// A 256 x 3 image whose column x has gray level x, one byte per pixel for ie8g and three equal
// bytes otherwise.
std::unique_ptr<TIEBitmap> GrayRamp(TIEPixelFormat format) {
  auto image = std::make_unique<TIEBitmap>(256, 3, format);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      if (format == ie8g)
        image->ScanLine(y)[x] = uint8_t(x);
      else
        std::fill_n(image->ScanLine(y) + 3 * x, 3, uint8_t(x));
    }
  return image;
}

TEST(GifWriterTest, GrayRampEightBitsIsTheIdentityTable) {
  for (const TIEPixelFormat format : {ie8g, ie24RGB}) {
    auto image = GrayRamp(format);
    TIOParams params;
    const std::vector<uint8_t> gif = WriteGIF(*image, params);
    EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
    EXPECT_EQ(gif[10], 0xF7);  // global table, 8-bit resolution, 256 entries
    const std::vector<TRGB> table = GlobalTable(gif);
    ASSERT_EQ(table.size(), 256u);
    for (int32_t k = 0; k < 256; ++k) EXPECT_EQ(table[k], CreateRGB(k, k, k));
    const std::vector<uint8_t> indices = Indices(gif);
    // At eight bits nothing is quantized: each gray level is its own index.
    for (int32_t x = 0; x < 256; ++x) EXPECT_EQ(indices[x], x);
  }
}

TEST(GifWriterTest, GrayRampFourBitsStepsBySixteen) {
  auto image = GrayRamp(ie8g);
  TIOParams params;
  // Four bits ask for a 16-entry table.
  params.BitsPerSample = 4;
  const std::vector<uint8_t> gif = WriteGIF(*image, params);
  // 0x80 | 3 << 4 | 3 = 0xB3: a global table of 16 entries at 4-bit resolution.
  EXPECT_EQ(gif[10], 0x80 | 3 << 4 | 3);
  const std::vector<TRGB> table = GlobalTable(gif);
  ASSERT_EQ(table.size(), 16u);
  for (int32_t k = 0; k < 16; ++k) EXPECT_EQ(table[k], CreateRGB(16 * k, 16 * k, 16 * k));
  const std::vector<uint8_t> indices = Indices(gif);
  // Each run of 16 levels maps to one index: gray 0 to 15 is index 0, and gray 255 is index 15.
  for (int32_t x = 0; x < 256; ++x) EXPECT_EQ(indices[x], x / 16);
  // The 8 skips the control extension and the 10 the image descriptor, landing on the code size
  // byte.
  EXPECT_EQ(gif[AfterTable(gif) + 8 + 10], 4);  // LZW minimum code size after GCE and descriptor
}

TEST(GifWriterTest, ColoursFourBitsComeFromTheBoxQuantizer) {
  auto image = test::MakeTestImage(64, 48, ie24RGB);
  TIOParams params;
  params.BitsPerSample = 4;
  const std::vector<TRGB> table = GlobalTable(WriteGIF(*image, params));
  ASSERT_EQ(table.size(), 16u);
  // Only the granularity of the entries is checked here; which colours the quantizer chooses is
  // not fixed by this test.
  for (const TRGB& c : table) {
    EXPECT_EQ(c.r % 8, 0);
    EXPECT_EQ(c.g % 8, 0);
    EXPECT_EQ(c.b % 8, 0);
  }
}

TEST(GifWriterTest, FewColoursAreKeptExactlyInOrderOfAppearance) {
  auto image = std::make_unique<TIEBitmap>(20, 10, ie24RGB);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      uint8_t* p = image->ScanLine(y) + 3 * x;
      p[0] = uint8_t((x * 13 + y * 7) % 200);  // 200 distinct colours at most
      p[1] = uint8_t(255 - p[0]);
      p[2] = 9;
    }
  TIOParams params;
  const std::vector<uint8_t> gif = WriteGIF(*image, params);
  const std::vector<TRGB> table = GlobalTable(gif);
  // Pixel (0, 0) holds the bytes 0, 255, 9, and the test expects it as entry 0, CreateRGB(9, 255,
  // 0): the first colour met takes index 0.
  EXPECT_EQ(table[0], CreateRGB(9, 255, 0));  // pixel (0, 0)
  TLoad load;
  Compose(gif, 0, load);
  // With no more than 256 colours the round trip is exact.
  EXPECT_TRUE(test::SamePixels(*image, load.Bitmap));
}

TEST(GifWriterTest, AlphaTakesTheLastEntry) {
  auto image = test::MakeTestImage(32, 16, ie24RGB);
  TIEBitmap* alpha = image->GetAlphaChannel();
  // Alpha 254 is not full opacity and still counts as transparent: every third pixel of row 5 must
  // come out at index 255.
  for (int32_t x = 0; x < 32; x += 3) alpha->ScanLine(5)[x] = 254;
  TIOParams params;
  const std::vector<uint8_t> gif = WriteGIF(*image, params);
  const std::vector<TRGB> table = GlobalTable(gif);
  // With an alpha plane the table is full, its last entry reserved for the transparent pixels.
  ASSERT_EQ(table.size(), 256u);
  EXPECT_EQ(table[255], CreateRGB(0, 0, 0));
  // The control extension follows the table directly; +1 is its label, +3 the packed byte and +6
  // the transparent index.
  const size_t gce = AfterTable(gif);
  ASSERT_EQ(gif[gce + 1], 0xF9);
  EXPECT_EQ(gif[gce + 3] & 1, 1);  // transparency flag
  EXPECT_EQ(gif[gce + 6], 255);    // transparent index
  // The writer also reports the transparency back through params.
  EXPECT_TRUE(params.GIF_FlagTranspColor);
  const std::vector<uint8_t> indices = Indices(gif);
  for (int32_t x = 0; x < 32; ++x) EXPECT_EQ(indices[5 * 32 + x] == 255, x % 3 == 0) << x;
  // Row 4 is fully opaque, and none of its colours may take the reserved index.
  for (int32_t x = 0; x < 32; ++x) EXPECT_NE(indices[4 * 32 + x], 255);
}

// At one bit a transparent pixel cannot share black's or white's entry (the drawing in that
// colour would vanish): an image with an alpha plane takes two bits, the transparent entry
// last, and no colour is keyed even when nothing is transparent.
TEST(GifWriterTest, OneBitTransparencyGetsAnEntryOfItsOwn) {
  // Both with some transparent pixels and with an alpha plane that is fully opaque throughout.
  for (const bool anyTransparent : {true, false}) {
    auto image = test::MakeTestImage(19, 4, ie1g);
    TIEBitmap* alpha = image->GetAlphaChannel();
    if (anyTransparent)
      for (int32_t x = 0; x < 19; x += 4) alpha->ScanLine(2)[x] = 0;
    TIOParams params;
    params.BitsPerSample = 1;
    params.GIF_TranspColor = CreateRGB(0, 0, 0);  // would key every black pixel
    params.GIF_FlagTranspColor = true;
    const std::vector<uint8_t> gif = WriteGIF(*image, params);
    const std::vector<TRGB> table = GlobalTable(gif);
    const std::vector<uint8_t> indices = Indices(gif);
    TLoad load;
    load.Params.GIF_RAWLoad = true;
    Compose(gif, 0, load);
    const TRGBAImage rgba = ToRGBA(load.Bitmap), original = ToRGBA(*image);
    // Two bits give four entries: black at 0, white at 1 and the transparent entry at 3.
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0], CreateRGB(0, 0, 0));
    EXPECT_EQ(table[1], CreateRGB(255, 255, 255));
    EXPECT_EQ(gif[AfterTable(gif) + 6], 3);  // transparent index
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 19; ++x) {
        const bool clear = anyTransparent && y == 2 && x % 4 == 0;
        EXPECT_EQ(indices[size_t(y) * 19 + x] == 3, clear) << x << ", " << y;
        EXPECT_EQ(rgba.At(x, y)[3], clear ? 0 : 255) << x << ", " << y;
        // Visible pixels keep their black or white, compared on red alone since a bilevel pixel
        // has equal channels.
        if (!clear) EXPECT_EQ(rgba.At(x, y)[0], original.At(x, y)[0]) << x << ", " << y;
      }
  }
}

TEST(GifWriterTest, OneBitUsesMinimumCodeSizeTwo) {
  auto image = test::MakeTestImage(33, 9, ie1g);
  TIOParams params;
  params.BitsPerSample = 1;
  const std::vector<uint8_t> gif = WriteGIF(*image, params);
  // 0x80 alone: a global table of two entries, with size and resolution bits both 0.
  EXPECT_EQ(gif[10], 0x80);
  EXPECT_EQ(GlobalTable(gif), (std::vector<TRGB>{CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)}));
  // Minimum code size 2 even at one bit, the smallest GIF allows.
  EXPECT_EQ(gif[AfterTable(gif) + 8 + 10], 2);
  TLoad load;
  Compose(gif, 0, load);
  // A black-then-white table loads back as bilevel.
  EXPECT_EQ(load.Bitmap.PixelFormat(), ie1g);
  EXPECT_TRUE(test::SamePixels(*image, load.Bitmap));
}

TEST(GifWriterTest, TwoColoursDarkerBecomesBlack) {
  auto image = std::make_unique<TIEBitmap>(5, 1, ie24RGB);
  const TRGB light = CreateRGB(200, 210, 190), dark = CreateRGB(20, 10, 90);
  for (int32_t x = 0; x < 5; ++x)
    reinterpret_cast<TRGB*>(image->ScanLine(0))[x] = x % 2 ? dark : light;  // light first
  TIOParams params;
  params.BitsPerSample = 1;
  // The light colour comes first, yet the darker one takes index 0, so the light pixels at even x
  // become 1.
  EXPECT_EQ(Indices(WriteGIF(*image, params)), (std::vector<uint8_t>{1, 0, 1, 0, 1}));
}

TEST(GifWriterTest, CommentsOneSubBlockPerLine) {
  auto image = test::MakeTestImage(4, 4, ie24RGB);
  struct Case {
    std::vector<std::string> Lines;
    std::vector<uint8_t> Extension;
  };
  const std::string long300(300, 'x');
  // A 300-byte line splits into a full sub-block of 255 bytes and one of 45, then the terminator.
  std::vector<uint8_t> longBlock = {0x21, 0xFE, 255};
  longBlock.insert(longBlock.end(), 255, 'x');
  longBlock.push_back(45);
  longBlock.insert(longBlock.end(), 45, 'x');
  longBlock.push_back(0);
  for (const Case& c :
       {Case{{}, {}}, Case{{"", ""}, {}}, Case{{"ab", "c"}, {0x21, 0xFE, 2, 'a', 'b', 1, 'c', 0}},
        Case{{"", "d"}, {0x21, 0xFE, 1, 'd', 0}}, Case{{long300}, longBlock}}) {
    TIOParams params;
    params.GIF_Comments = c.Lines;
    const std::vector<uint8_t> gif = WriteGIF(*image, params);
    // The comment must be the last block before the trailer, since it is matched against the bytes
    // just before it.
    std::vector<uint8_t> tail(gif.end() - int64_t(c.Extension.size()) - 1, gif.end());
    std::vector<uint8_t> expected = c.Extension;
    expected.push_back(0x3B);
    EXPECT_EQ(tail, expected);
    if (c.Extension.empty()) {
      // giflib refuses an empty comment extension: nothing at all is written then.
      EXPECT_NE(std::vector<uint8_t>(gif.end() - 4, gif.end()),
                (std::vector<uint8_t>{0x21, 0xFE, 0, 0x3B}));
    }
    TLoad load;
    Compose(gif, 0, load);
    std::vector<std::string> lines;
    for (const std::string& line : c.Lines)
      for (size_t at = 0; at < line.size(); at += 255) lines.push_back(line.substr(at, 255));
    EXPECT_EQ(load.Params.GIF_Comments, lines);
  }
}

TEST(GifWriterTest, ControlAndDescriptorFields) {
  auto image = test::MakeTestImage(10, 7, ie24RGB);
  TIOParams params;
  params.GIF_Action = ioGIF_RestorePrev;
  params.GIF_DelayTime = 0x1234;
  params.GIF_XPos = 3;
  params.GIF_YPos = 0x102;
  params.GIF_Interlaced = true;
  params.GIF_Version = "GIF87a";
  const std::vector<uint8_t> gif = WriteGIF(*image, params);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF87a");
  EXPECT_EQ(gif[6], 10);
  EXPECT_EQ(gif[8], 7);
  const size_t at = AfterTable(gif);
  // Packed byte 3 << 2 = 12 is restore-previous disposal with no transparency; the delay 0x1234
  // goes low byte first as 0x34, 0x12. The transparent index byte is taken from the file itself,
  // since the flag is clear.
  EXPECT_EQ(std::vector<uint8_t>(gif.begin() + at, gif.begin() + at + 8),
            (std::vector<uint8_t>{0x21, 0xF9, 4, 3 << 2, 0x34, 0x12, gif[at + 6], 0}));
  // Descriptor: left 3, top 0x102 as 2, 1, width 10, height 7, and packed byte 0x40 for interlace
  // with no local table.
  EXPECT_EQ(std::vector<uint8_t>(gif.begin() + at + 8, gif.begin() + at + 18),
            (std::vector<uint8_t>{0x2C, 3, 0, 2, 1, 10, 0, 7, 0, 0x40}));
  TLoad load;
  // The raw load reports the frame's own position and flags.
  load.Params.GIF_RAWLoad = true;
  Compose(gif, 0, load);
  EXPECT_EQ(load.Params.GIF_Action, ioGIF_RestorePrev);
  EXPECT_EQ(load.Params.GIF_DelayTime, 0x1234);
  EXPECT_TRUE(load.Params.GIF_Interlaced);
  EXPECT_EQ(load.Params.GIF_YPos, 0x102);
}

TEST(GifWriterTest, GiflibAndImageMagickReadWhatWeWrite) {
  if (!HaveTool("gifbuild") || !HaveTool("gif2rgb") || !HaveTool("convert"))
    GTEST_SKIP() << "giflib or ImageMagick missing";
  test::TempDir dir;
  struct Case {
    TIEPixelFormat Format;
    int32_t Bits;
    bool Interlaced;
  };
  for (const Case c : {Case{ie24RGB, 8, false}, Case{ie24RGB, 8, true}, Case{ie24RGB, 3, false},
                       Case{ie8p, 8, false}, Case{ie1g, 1, true}, Case{ie8g, 5, false}}) {
    auto image = test::MakeTestImage(517, 301, c.Format);  // many clear codes at 8 bits
    TIOParams params;
    params.BitsPerSample = c.Bits;
    params.GIF_Interlaced = c.Interlaced;
    const std::vector<uint8_t> gif = WriteGIF(*image, params);
    const std::string file = dir.Write("w.gif", gif);
    std::vector<std::vector<uint8_t>> giflib;
    ASSERT_TRUE(IndicesWithGiflib(file, giflib));
    ASSERT_EQ(giflib.size(), 1u);
    // Our reader's indices must equal gifbuild's for the same file, so an encoding the two
    // decoders read differently shows up here.
    EXPECT_TRUE(giflib[0] == Indices(gif))
        << "format " << int(c.Format) << ", " << c.Bits << " bits";
    std::vector<TRGBAImage> magick;
    ASSERT_TRUE(CoalesceWithImageMagick(file, magick));
    TLoad load;
    Compose(gif, 0, load);
    const TRGBAImage ours = ToRGBA(load.Bitmap);
    EXPECT_TRUE(SameVisible(magick[0], ours));
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(RGBWithGiflib(file, rgb));
    // gif2rgb gives three bytes per pixel and ours four: rgb[i] is channel i % 3 of pixel i / 3,
    // so rgb[7] is green of pixel 2, found at ours.Pixels[9].
    ASSERT_EQ(rgb.size(), ours.Pixels.size() / 4 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) ASSERT_EQ(rgb[i], ours.Pixels[i / 3 * 4 + i % 3]) << i;
  }
}

TEST(GifWriterTest, RefusesImagesTheFormatCannotHold) {
  TIOParams params;
  TIEBitmap empty;
  bool aborting = false;
  // An empty bitmap, and below a width of 70000, beyond the 16-bit size fields, give no bytes at
  // all and set the progress flag.
  EXPECT_TRUE(WriteGIF(empty, params, &aborting).empty());
  EXPECT_TRUE(aborting);
  TIEBitmap wide(70000, 1, ie1g);
  EXPECT_TRUE(WriteGIF(wide, params, &aborting).empty());
  EXPECT_TRUE(aborting);
}

TEST(GifWriterTest, OddParameterValuesAreSafe) {
  auto image = test::MakeTestImage(9, 5, ie24RGB);
  // Negative, zero, too large and huge values for the bits, the disposal, the delay and the
  // position, together with an empty version string.
  for (const int32_t v : {-70000, -1, 0, 9, 70000}) {
    TIOParams params;
    params.BitsPerSample = v;
    params.GIF_Action = static_cast<TIEGIFAction>(v);
    params.GIF_DelayTime = v;
    params.GIF_XPos = v;
    params.GIF_YPos = v;
    params.GIF_Version = "";
    // Starts true so that the check proves WriteGIF wrote false into it.
    bool aborting = true;
    const std::vector<uint8_t> gif = WriteGIF(*image, params, &aborting);
    EXPECT_FALSE(aborting) << v;
    TLoad load;
    Compose(gif, 0, load);
    EXPECT_FALSE(load.Aborting) << v;
  }
}

// ---------------------------------------------------------------------------------------
// Reader and composer against ImageMagick: every frame of every corpus GIF.

class GifCorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(GifCorpusTest, EveryFrameMatchesImageMagick) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  const std::string file = Corpus("gif/" + GetParam());
  std::vector<TRGBAImage> expected;
  // ImageMagick's coalesced frames are the reference, one per frame of the file.
  ASSERT_TRUE(CoalesceWithImageMagick(file, expected));
  const std::vector<uint8_t> bytes = test::ReadAll(file);
  TIEMemoryStream counted(bytes);
  // EnumGIFIm counts the frames without decoding them, and must agree with ImageMagick.
  EXPECT_EQ(EnumGIFIm(counted), int32_t(expected.size()));
  // Clearing the frame cache makes the forward pass start without any canvas left by an earlier
  // test.
  IEClearGIFFrameCache();
  std::vector<TRGBAImage> forward;
  for (int32_t i = 0; i < int32_t(expected.size()); ++i) {
    TLoad load;
    Compose(bytes, i, load);
    ASSERT_FALSE(load.Aborting) << "frame " << i;
    // Count and ImageCount both report the total number of frames, whatever frame was asked for.
    EXPECT_EQ(load.Count, int32_t(expected.size()));
    EXPECT_EQ(load.Params.ImageCount, int32_t(expected.size()));
    forward.push_back(ToRGBA(load.Bitmap));
    EXPECT_TRUE(SameVisible(expected[i], forward.back())) << "frame " << i;
  }
  // Backwards every load starts again from frame 0, and gives the same pictures.
  for (int32_t i = int32_t(expected.size()) - 1; i >= 0; --i) {
    TLoad load;
    Compose(bytes, i, load);
    EXPECT_TRUE(SameVisible(forward[i], ToRGBA(load.Bitmap))) << "frame " << i;
  }
}

// Test names come from the corpus file names through TestName.
INSTANTIATE_TEST_SUITE_P(Corpus, GifCorpusTest, ::testing::ValuesIn(CorpusGifs()),
                         [](const auto& info) { return TestName(info.param); });

TEST(GifReaderTest, TransparentColourBecomesAlpha) {
  TLoad load;
  Compose(test::ReadAll(Corpus("gif/transparent.gif")), 0, load);
  ASSERT_FALSE(load.Aborting);
  EXPECT_TRUE(load.Params.GIF_FlagTranspColor);
  const TIEBitmap* alpha = load.Bitmap.GetAlphaChannelOpt();
  ASSERT_NE(alpha, nullptr);
  // An alpha plane exists and is not full, so some pixel came out transparent.
  EXPECT_FALSE(alpha->Full());
}

TEST(GifReaderTest, CommentsInFileOrderWithoutEmptyOnes) {
  const std::vector<uint8_t> gif =
      MakeGIF(2, 1, kFourColours, {Frame(0, 0, 2, 1, {1, 2})}, 0, {{"a"}, {}, {"b"}});
  TLoad load;
  Compose(gif, 0, load);
  EXPECT_EQ(load.Params.GIF_Comments, (std::vector<std::string>{"a", "b"}));
  // The same list on every load of a multi-frame file.
  TLoad corpus;
  // Duplicates are kept: "Test comment 3" appears twice in the expected list.
  Compose(test::ReadAll(Corpus("gif/multiple_comments.gif")), 3, corpus);
  EXPECT_EQ(corpus.Params.GIF_Comments,
            (std::vector<std::string>{"Test comment 1", "Test comment 2", "Test comment 3",
                                      "Test comment 3", "Test comment 4"}));
}

TEST(GifReaderTest, PixelFormatByColourTable) {
  const std::vector<uint8_t> indices = {0, 1, 1, 0, 1};
  const std::vector<TRGB> blackWhite = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)};
  const std::vector<TRGB> whiteBlack = {CreateRGB(255, 255, 255), CreateRGB(0, 0, 0)};
  struct Case {
    const std::vector<TRGB>* Table;
    bool Native;
    TIEPixelFormat Format;
  };
  // A black-then-white table gives ie1g either way; any other two-entry table gives 24-bit RGB by
  // default and ie8p when the native format is asked for.
  for (const Case c : {Case{&blackWhite, false, ie1g}, Case{&blackWhite, true, ie1g},
                       Case{&whiteBlack, false, ie24RGB}, Case{&whiteBlack, true, ie8p}}) {
    TLoad load;
    Compose(MakeGIF(5, 1, *c.Table, {Frame(0, 0, 5, 1, indices)}), 0, load, c.Native);
    ASSERT_FALSE(load.Aborting);
    EXPECT_EQ(load.Bitmap.PixelFormat(), c.Format);
    // BitsPerSample reports the table's bits, 1 for two entries, whatever the output format.
    EXPECT_EQ(load.Params.BitsPerSample, 1);
    const TRGBAImage rgba = ToRGBA(load.Bitmap);
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(rgba.At(x, 0)[0], (*c.Table)[indices[x]].r);
  }
}

TEST(GifReaderTest, SingleFrameLoadsAtItsOwnSize) {
  // A 4 x 2 frame at (7, 3) on a 50 x 40 screen.
  TTestFrame frame = Frame(7, 3, 4, 2, {0, 1, 2, 3, 3, 2, 1, 0});
  TLoad load;
  Compose(MakeGIF(50, 40, kFourColours, {frame}), 0, load);
  ASSERT_FALSE(load.Aborting);
  // A file of one frame is not composed: the bitmap has the frame's size, while the screen size
  // and the offset go to GIF_WinWidth and GIF_XPos.
  EXPECT_EQ(load.Bitmap.Width(), 4);
  EXPECT_EQ(load.Bitmap.Height(), 2);
  EXPECT_EQ(load.Params.GIF_WinWidth, 50);
  EXPECT_EQ(load.Params.GIF_XPos, 7);
  EXPECT_EQ(load.Count, 1);
}

TEST(GifReaderTest, InterlacedRowsInPlace) {
  std::vector<uint8_t> indices(4 * 11);
  // Row y is filled with colour y % 4, so a row put in the wrong place shows a different colour.
  for (int32_t y = 0; y < 11; ++y) std::fill_n(indices.begin() + 4 * y, 4, uint8_t(y % 4));
  TTestFrame frame = Frame(0, 0, 4, 11, indices);
  frame.Interlaced = true;
  TLoad load;
  Compose(MakeGIF(4, 11, kFourColours, {frame}), 0, load);
  EXPECT_TRUE(load.Params.GIF_Interlaced);
  const TRGBAImage rgba = ToRGBA(load.Bitmap);
  for (int32_t y = 0; y < 11; ++y) {
    const TRGB c = kFourColours[y % 4];
    // Column 2 is checked in red and green, which together tell the four colours apart.
    EXPECT_EQ(rgba.At(2, y)[0], c.r) << y;
    EXPECT_EQ(rgba.At(2, y)[1], c.g) << y;
  }
}

// Four frames on a 6 x 4 screen: red everywhere, a green 2 x 2 at (1, 1) with the disposal
// under test, a blue 1 x 1 at (4, 2), and a frame whose pixels are all transparent.
std::vector<uint8_t> DisposalFile(int32_t disposal) {
  // Index 1 is red; DontRemove keeps this frame as the base of every case.
  TTestFrame red = Frame(0, 0, 6, 4, std::vector<uint8_t>(24, 1));
  red.Disposal = ioGIF_DontRemove;
  TTestFrame green = Frame(1, 1, 2, 2, {2, 2, 2, 2});
  green.Disposal = disposal;
  TTestFrame blue = Frame(4, 2, 1, 1, {3});
  // A 1 x 1 frame whose only pixel is its own transparent index 0.
  TTestFrame clear = Frame(0, 0, 1, 1, {0});
  clear.Transparent = 0;
  // Background index 3 is blue, yet the disposal test below expects the cleared area transparent
  // rather than blue.
  return MakeGIF(6, 4, kFourColours, {red, green, blue, clear}, 3);
}

TEST(GifComposeTest, DisposalMethods) {
  const std::initializer_list<uint8_t> kRed = {255, 0, 0, 255}, kGreen = {0, 255, 0, 255},
                                       kBlue = {0, 0, 255, 255}, kGone = {0, 0, 255, 0};
  for (const int32_t disposal : {0, 1, 2, 3}) {
    const std::vector<uint8_t> gif = DisposalFile(disposal);
    TRGBAImage expected = Solid(6, 4, kRed);
    // Expected after the third frame: disposals 0 and 1 leave the green square, 2 clears it to
    // transparent and 3 brings back the red beneath it.
    Paint(expected, 1, 1, 2, 2, disposal == 2 ? kGone : disposal == 3 ? kRed : kGreen);
    Paint(expected, 4, 2, 1, 1, kBlue);
    TLoad third;
    // Index 2 is the third frame, the blue pixel.
    Compose(gif, 2, third);
    ASSERT_FALSE(third.Aborting);
    EXPECT_TRUE(SameVisible(expected, ToRGBA(third.Bitmap))) << "disposal " << disposal;
    // A composed frame reports DrawBackground disposal, position 0 and the screen's width of 6.
    EXPECT_EQ(third.Params.GIF_Action, ioGIF_DrawBackground);
    EXPECT_EQ(third.Params.GIF_XPos, 0);
    EXPECT_EQ(third.Bitmap.Width(), 6);
    TLoad fourth;  // a fully transparent frame shows the canvas unchanged
    Compose(gif, 3, fourth);
    EXPECT_TRUE(SameVisible(expected, ToRGBA(fourth.Bitmap))) << "disposal " << disposal;
  }
}

TEST(GifComposeTest, RestorePreviousGoesBackToTheCanvasBeforeTheFrame) {
  // Frame 1 clears its area to the background; frame 2, drawn over that cleared area, is
  // restored when frame 3 comes: the area stays cleared, frame 1's pixels do not return.
  TTestFrame red = Frame(0, 0, 4, 1, {1, 1, 1, 1});
  TTestFrame green = Frame(0, 0, 2, 1, {2, 2});
  green.Disposal = ioGIF_DrawBackground;
  TTestFrame blue = Frame(1, 0, 2, 1, {3, 3});
  blue.Disposal = ioGIF_RestorePrev;
  TTestFrame last = Frame(3, 0, 1, 1, {2});
  const std::vector<uint8_t> gif = MakeGIF(4, 1, kFourColours, {red, green, blue, last});
  TLoad load;
  Compose(gif, 3, load);
  // Pixels 0 and 1 are cleared by the green frame's disposal; pixel 2 is red again once the blue
  // frame's restore undoes it; pixel 3 is green from the last frame.
  TRGBAImage expected = Solid(4, 1, {0, 0, 0, 0});
  Paint(expected, 2, 0, 1, 1, {255, 0, 0, 255});
  Paint(expected, 3, 0, 1, 1, {0, 255, 0, 255});
  EXPECT_TRUE(SameVisible(expected, ToRGBA(load.Bitmap)));
}

TEST(GifComposeTest, FrameWithoutControlExtensionIsOpaqueAndStays) {
  TTestFrame first = Frame(0, 0, 2, 1, {1, 1});
  // Index 1 is transparent for the first frame alone, which clears itself after drawing.
  first.Transparent = 1;
  first.Disposal = ioGIF_DrawBackground;
  TTestFrame second = Frame(0, 0, 2, 1, {1, 2});
  second.Control = false;  // inherits nothing from the frame before
  TTestFrame third = Frame(1, 0, 1, 1, {3});
  third.Control = false;
  TLoad load;
  Compose(MakeGIF(2, 1, kFourColours, {first, second, third}), 2, load);
  // Without a control extension index 1 is opaque red rather than transparent, and the second
  // frame is not cleared before the third draws, so pixel 0 keeps its red.
  TRGBAImage expected = Solid(2, 1, {255, 0, 0, 255});
  Paint(expected, 1, 0, 1, 1, {0, 0, 255, 255});
  EXPECT_TRUE(SameVisible(expected, ToRGBA(load.Bitmap)));
}

TEST(GifComposeTest, IndexBeyondTheLastFrameGivesTheLastFrame) {
  TLoad last, beyond;
  const std::vector<uint8_t> gif = DisposalFile(0);
  Compose(gif, 3, last);
  // Index 99 lies past the four frames and gives the last frame's picture without failing; a
  // negative index fails the load.
  Compose(gif, 99, beyond);
  EXPECT_FALSE(beyond.Aborting);
  EXPECT_TRUE(SameVisible(ToRGBA(last.Bitmap), ToRGBA(beyond.Bitmap)));
  TLoad negative;
  Compose(gif, -1, negative);
  EXPECT_TRUE(negative.Aborting);
}

TEST(GifComposeTest, CacheNeverMixesFilesOfTheSameSize) {
  std::vector<uint8_t> a = DisposalFile(1), b = DisposalFile(2);
  // Disposals 1 and 2 differ only in a packed byte, so the two files are of equal length.
  ASSERT_EQ(a.size(), b.size());
  IEClearGIFFrameCache();
  // Frame 3 of b, composed from a cleared cache as the reference.
  TLoad fresh;
  Compose(b, 3, fresh);
  IEClearGIFFrameCache();
  TLoad first, second;
  // Leaves a's canvas for frame 1 in the cache before b is loaded.
  Compose(a, 1, first);
  Compose(b, 3, second);  // would continue from a's canvas if the cache looked at sizes only
  EXPECT_TRUE(SameVisible(ToRGBA(fresh.Bitmap), ToRGBA(second.Bitmap)));
}

TEST(GifComposeTest, KeptPixelFormatIsTheHighestOfTheFrames) {
  const std::vector<TRGB> blackWhite = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)};
  // Both frames use the black-and-white global table in the first file, so the composed canvas can
  // stay bilevel.
  TTestFrame a = Frame(0, 0, 2, 1, {1, 0});
  TTestFrame b = Frame(0, 0, 1, 1, {1});
  TLoad bilevel;
  Compose(MakeGIF(2, 1, blackWhite, {a, b}), 1, bilevel);
  EXPECT_EQ(bilevel.Bitmap.PixelFormat(), ie1g);
  b.LocalTable = kFourColours;
  TLoad colour;
  // The same second frame with a four-colour local table lifts the composed canvas to 24-bit RGB.
  Compose(MakeGIF(2, 1, blackWhite, {a, b}), 1, colour);
  EXPECT_EQ(colour.Bitmap.PixelFormat(), ie24RGB);
}

TEST(GifReaderTest, HeaderOnlyFillsFieldsWithoutPixels) {
  TIEMemoryStream stream(test::ReadAll(Corpus("gif/chi.gif")));
  TIOParams params;
  // Index 2 is asked for, but ImageCount and the sizes describe the file: 31 frames on a 320 x 240
  // screen.
  params.SetImageIndex(2);
  ASSERT_TRUE(ReadGIFHeader(stream, params));
  EXPECT_EQ(params.ImageCount, 31);
  EXPECT_EQ(params.Width, 320);
  EXPECT_EQ(params.GIF_WinHeight, 240);
  EXPECT_FALSE(params.ColorMap.empty());
  // A hundred bytes of 'x' lack the GIF signature and are refused.
  TIEMemoryStream notGif(std::vector<uint8_t>(100, 'x'));
  EXPECT_FALSE(ReadGIFHeader(notGif, params));
}

// ---------------------------------------------------------------------------------------
// Bad input: no crash, no hang, no allocation beyond what the file can describe.

TEST(GifBrokenTest, CorpusFilesFail) {
  // Each of these must fail the load and leave no bitmap.
  for (const char* name : {"decompression_bomb.gif", "zero_width.gif"}) {
    TLoad load;
    Compose(test::ReadAll(Corpus(std::string("broken/") + name)), 0, load);
    EXPECT_TRUE(load.Aborting) << name;
    EXPECT_TRUE(load.Bitmap.IsEmpty()) << name;
  }
}

TEST(GifBrokenTest, TruncatedFilesNeverCrash) {
  for (const std::string& name : CorpusGifs()) {
    const std::vector<uint8_t> whole = test::ReadAll(Corpus("gif/" + name));
    // About 97 cut points per file; files under 194 bytes are cut at every byte.
    const size_t step = std::max<size_t>(1, whole.size() / 97);
    for (size_t cut = 0; cut < whole.size(); cut += step) {
      const std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
      // Frame 0, frame 1, and an index past any end, for each truncated copy.
      for (const int32_t index : {0, 1, 1000}) {
        TLoad load;
        Compose(part, index, load);
        // Cuts under 14 bytes cannot hold the 13-byte header and screen descriptor plus a single
        // further byte, and must fail; longer cuts may load in part.
        if (cut < 14) {
          EXPECT_TRUE(load.Aborting) << name << " cut at " << cut;
        }
      }
      TIEMemoryStream stream(part);
      // The frame count of any truncated copy stays at 1000 or less.
      EXPECT_LE(EnumGIFIm(stream), 1000);
    }
  }
}

TEST(GifBrokenTest, HugeSizesAreRefused) {
  // A 65535 x 65535 frame with three bytes of data.
  TTestFrame tiny = Frame(0, 0, 1, 1, {1});
  std::vector<uint8_t> bomb = MakeGIF(1, 1, kFourColours, {tiny});
  // Header and screen take 13 bytes, the four-colour table 12 and the control extension 8: the
  // descriptor starts here, and its bytes 5 to 8 hold width and height.
  const size_t descriptor = 13 + 12 + 8;
  // Width and height both become 0xFFFF, that is 65535.
  bomb[descriptor + 5] = bomb[descriptor + 6] = bomb[descriptor + 7] = bomb[descriptor + 8] = 0xFF;
  TLoad load;
  Compose(bomb, 0, load);
  EXPECT_TRUE(load.Aborting);
  EXPECT_TRUE(load.Bitmap.IsEmpty());
  // Beyond the global frame limit: refused with a reason that names it.
  TIEGlobalSettings& settings = IEGlobalSettings();
  const int64_t saved = settings.MaxFramePixels;
  // With 99 as the limit, a 10 x 10 frame of 100 pixels is too large by one.
  settings.MaxFramePixels = 99;
  TLoad limited;
  // Frame 1, the 10 x 10 one, goes over the limit.
  Compose(MakeGIF(10, 10, kFourColours, {tiny, Frame(0, 0, 10, 10, std::vector<uint8_t>(100))}), 1,
          limited);
  TIEBitmap holder;
  TImageIO io(&holder);
  TIEMemoryStream one(
      MakeGIF(10, 10, kFourColours, {Frame(0, 0, 10, 10, std::vector<uint8_t>(100))}));
  // Through TImageIO the same refusal sets LastError to the message that IEFrameTooLargeMessage
  // builds for the frame's size.
  const bool loaded = io.LoadFromStream(one, iofGIF);
  const std::string message = IEFrameTooLargeMessage(10, 10);
  // The message is built while the lowered limit is in force, and the limit is put back before any
  // check runs.
  settings.MaxFramePixels = saved;
  EXPECT_TRUE(limited.Aborting);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(io.LastError(), message);
}

// The composed canvas is the logical screen, except where that screen is far larger than
// the part the frames reach: then only that part, for the load and the header alike.
TEST(GifComposeTest, CanvasIsBoundByWhatTheFramesReach) {
  struct Case {
    int32_t ScreenWidth, ScreenHeight;
    int32_t Right, Bottom;  // where the second frame ends; both are 1 x 1, the first at (0, 0)
    int32_t Width, Height;  // the canvas
  };
  const Case cases[] = {
      {65535, 65535, 1, 1, 1, 1},
      {16384, 16384, 7, 5, 7, 5},
      {1000, 1000, 2, 2, 1000, 1000},        // a megapixel or less is always kept
      {2000, 2000, 1000, 1000, 2000, 2000},  // the frames reach a quarter of it
      {2000, 2000, 999, 1000, 999, 1000},    // less than a quarter
      {8, 4, 30, 2, 8, 4},                   // frames beyond the screen are cut by it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ScreenWidth) + " x " + std::to_string(c.ScreenHeight));
    const TTestFrame first = Frame(0, 0, 1, 1, {1});
    // The second frame is placed so that it ends at (Right, Bottom).
    const TTestFrame second = Frame(c.Right - 1, c.Bottom - 1, 1, 1, {2});
    const std::vector<uint8_t> gif =
        MakeGIF(c.ScreenWidth, c.ScreenHeight, kFourColours, {first, second});
    TLoad load;
    Compose(gif, 1, load);
    ASSERT_FALSE(load.Aborting);
    EXPECT_EQ(load.Bitmap.Width(), c.Width);
    EXPECT_EQ(load.Bitmap.Height(), c.Height);
    TRGBAImage expected = Solid(c.Width, c.Height, {0, 0, 0, 0});
    Paint(expected, 0, 0, 1, 1, {255, 0, 0, 255});
    // A frame outside the canvas is not painted: on the 8-wide screen the green pixel at x = 29 is
    // cut away.
    if (c.Right <= c.Width) Paint(expected, c.Right - 1, c.Bottom - 1, 1, 1, {0, 255, 0, 255});
    // Pixel comparison only for canvases of at most four million pixels; 2000 x 2000 is exactly
    // that.
    if (c.Width * c.Height <= 4000000) {
      EXPECT_TRUE(SameVisible(expected, ToRGBA(load.Bitmap)));
    }
    // The header gives the same canvas for either frame index, while GIF_WinWidth keeps the full
    // screen.
    for (const int32_t index : {0, 1}) {
      TIEMemoryStream stream(gif);
      TIOParams header;
      header.SetImageIndex(index);
      ASSERT_TRUE(ReadGIFHeader(stream, header));
      EXPECT_EQ(header.Width, c.Width) << "frame " << index;
      EXPECT_EQ(header.Height, c.Height) << "frame " << index;
      EXPECT_EQ(header.GIF_WinWidth, c.ScreenWidth);
    }
  }
  // The header of a frame smaller than the screen names the canvas, as the load does.
  TIEMemoryStream stream(DisposalFile(0));
  TIOParams header;
  header.SetImageIndex(1);
  ASSERT_TRUE(ReadGIFHeader(stream, header));
  EXPECT_EQ(header.Width, 6);
  EXPECT_EQ(header.Height, 4);
  // With GIF_RAWLoad the header describes the frame alone.
  header.GIF_RAWLoad = true;
  stream.Seek(0);
  ASSERT_TRUE(ReadGIFHeader(stream, header));
  EXPECT_EQ(header.Width, 2);
  EXPECT_EQ(header.GIF_XPos, 1);
}

TEST(GifBrokenTest, CommentListIsBounded) {
  // 5000 one-byte sub-blocks, all in a single comment extension.
  const std::vector<std::string> oneByteBlocks(5000, "c");
  TLoad load;
  Compose(MakeGIF(2, 1, kFourColours, {Frame(0, 0, 2, 1, {1, 2})}, 0, {oneByteBlocks}), 0, load);
  EXPECT_FALSE(load.Aborting);
  // The list stops at 4096 strings and the load still succeeds.
  EXPECT_EQ(load.Params.GIF_Comments.size(), 4096u);
}

TEST(GifBrokenTest, MissingColourTableAndBadCodesFailTheFrame) {
  TTestFrame frame = Frame(0, 0, 2, 1, {0, 1});
  TLoad noTable;
  // No global table and no local table: the frame has nothing to map its indices through, and the
  // load fails.
  Compose(MakeGIF(2, 1, {}, {frame}), 0, noTable);
  EXPECT_TRUE(noTable.Aborting);
  std::vector<uint8_t> badCodes = MakeGIF(2, 2, kFourColours, {Frame(0, 0, 2, 2, {0, 0, 0, 0})});
  // Code 7 lies beyond the next free code, as in the LZW test.
  const std::vector<uint8_t> data = PackCodes(2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}});
  // Offset of the LZW data: header and screen 13, table 12, control extension 8, descriptor 10.
  const size_t at = 13 + 12 + 8 + 10;
  // Removes everything from the code size byte up to, but not including, the trailer, and puts the
  // bad data in its place.
  badCodes.erase(badCodes.begin() + at, badCodes.end() - 1);
  badCodes.insert(badCodes.begin() + at, data.begin(), data.end());
  TLoad bad;
  Compose(badCodes, 0, bad);
  EXPECT_TRUE(bad.Aborting);
}

// ---------------------------------------------------------------------------------------
// Appending frames and the looping extension.

// A 24-bit image of at most 50 colours, which the writer keeps exactly.
std::unique_ptr<TIEBitmap> FewColours(int32_t width, int32_t height, uint32_t seed) {
  auto image = std::make_unique<TIEBitmap>(width, height, ie24RGB);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // k is below 50 and fixes all three channels, so there are at most 50 distinct colours.
      const uint8_t k = test::TestByte(x, y, 0, seed) % 50;
      reinterpret_cast<TRGB*>(image->ScanLine(y))[x] =
          CreateRGB(uint8_t(k * 5), uint8_t(255 - k * 3), uint8_t(k * seed));
    }
  return image;
}

// Counts each occurrence of the looping extension's application identifier anywhere in the bytes.
int32_t NetscapeBlocks(const std::vector<uint8_t>& gif) {
  const std::string bytes(gif.begin(), gif.end());
  int32_t n = 0;
  for (size_t at = bytes.find("NETSCAPE2.0"); at != std::string::npos;
       at = bytes.find("NETSCAPE2.0", at + 1))
    ++n;
  return n;
}

TEST(GifInsertTest, ThreeFramesMakeOneLoopingAnimation) {
  test::TempDir dir;
  const std::string file = dir.File("anim.gif");
  std::vector<std::unique_ptr<TIEBitmap>> frames;
  frames.push_back(FewColours(30, 20, 1));
  frames.push_back(FewColours(45, 12, 2));
  frames.push_back(test::MakeTestImage(16, 33, ie8p, 3));
  TIEBitmap holder;
  TImageIO io(&holder);
  for (size_t i = 0; i < frames.size(); ++i) {
    // holder takes frame i's picture before each save or insert.
    holder.Assign(frames[i].get());
    io.Params.SetImageIndex(int32_t(i));
    // Each frame gives its own screen size; the file keeps the largest width and height, as
    // checked below.
    io.Params.GIF_WinWidth = holder.Width();
    io.Params.GIF_WinHeight = holder.Height();
    if (i == 0) {
      // The first frame creates the file; each insert then returns the new number of frames.
      io.SaveToFileGIF(file);
    } else {
      EXPECT_EQ(io.InsertToFileGIF(file), int32_t(i + 1));
    }
    ASSERT_FALSE(io.Aborting) << io.LastError();
  }
  EXPECT_EQ(EnumGIFIm(file), 3);
  const std::vector<uint8_t> gif = test::ReadAll(file);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
  EXPECT_EQ(gif[6] | gif[7] << 8, 45);  // the widest frame
  EXPECT_EQ(gif[8] | gif[9] << 8, 33);  // the tallest
  const size_t after = AfterTable(gif);
  // Looping application extension, expected directly after the global table: 11 bytes of
  // identifier, a 3-byte sub-block with id 1 and loop count 0, then the terminator.
  const std::vector<uint8_t> loop = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                     'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
  EXPECT_EQ(std::vector<uint8_t>(gif.begin() + after, gif.begin() + after + 19), loop);
  // Exactly one, even after two inserts.
  EXPECT_EQ(NetscapeBlocks(gif), 1);

  // Each frame reads back as written, and giflib agrees on every index.
  std::vector<std::vector<uint8_t>> giflib;
  if (HaveTool("gifbuild")) {
    ASSERT_TRUE(IndicesWithGiflib(file, giflib));
  }
  for (int32_t i = 0; i < 3; ++i) {
    TLoad raw;
    raw.Params.GIF_RAWLoad = true;
    Compose(gif, i, raw);
    ASSERT_FALSE(raw.Aborting);
    TIEBitmap expected;
    expected.Assign(frames[size_t(i)].get());
    // The expected frame is converted to 24-bit RGB before the comparison with the raw load.
    expected.ConvertToPixelFormat(ie24RGB);
    EXPECT_TRUE(test::SamePixels(expected, raw.Bitmap)) << "frame " << i;
    if (!giflib.empty()) {
      EXPECT_TRUE(giflib[size_t(i)] == Indices(gif, i)) << "frame " << i;
    }
  }
  if (HaveTool("identify")) {
    std::string frameCount;
    // identify prints the total count once per frame, so head keeps just the first line.
    RunTool("identify -format '%n\\n' " + Quote(file) + " | head -1", frameCount);
    EXPECT_EQ(std::stoi(frameCount), 3);
  }
}

// Runs InsertToStreamGIF on a memory stream over file and then copies the stream's bytes back into
// file, whatever the outcome; aborting is bound to the progress record.
int32_t Insert(std::vector<uint8_t>& file, TIEBitmap& bitmap, TIOParams& params, bool& aborting) {
  TIEMemoryStream stream(file);
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, aborting);
  const int32_t result = InsertToStreamGIF(stream, bitmap, params, progress);
  file = stream.Data();
  return result;
}

TEST(GifInsertTest, InsertAtAPositionAndBeforeAFrameWithoutControl) {
  TTestFrame plain = Frame(0, 0, 2, 1, {1, 1});
  plain.Control = false;
  // Two frames, neither with a control extension.
  std::vector<uint8_t> gif = MakeGIF(2, 1, kFourColours, {plain, plain});
  auto image = std::make_unique<TIEBitmap>(2, 1, ie24RGB);
  reinterpret_cast<TRGB*>(image->ScanLine(0))[0] = CreateRGB(9, 9, 9);
  reinterpret_cast<TRGB*>(image->ScanLine(0))[1] = CreateRGB(1, 2, 3);
  TIOParams params;
  params.SetImageIndex(0);
  bool aborting = false;
  // Inserting at index 0 gives three frames, and the new first frame reads back exactly.
  EXPECT_EQ(Insert(gif, *image, params, aborting), 3);
  EXPECT_FALSE(aborting);
  TLoad first;
  first.Params.GIF_RAWLoad = true;
  Compose(gif, 0, first);
  EXPECT_TRUE(test::SamePixels(*image, first.Bitmap));
  TIEMemoryStream stream(gif);
  EXPECT_EQ(EnumGIFIm(stream), 3);
}

TEST(GifInsertTest, OtherFilesAreLeftAlone) {
  auto image = test::MakeTestImage(3, 3, ie24RGB);
  TIOParams params;
  for (std::vector<uint8_t> original :
       {std::vector<uint8_t>(50, 'x'), std::vector<uint8_t>{'G', 'I', 'F'}}) {
    std::vector<uint8_t> file = original;
    bool aborting = false;
    // Insert returns 0, sets the abort flag and leaves the bytes unchanged.
    EXPECT_EQ(Insert(file, *image, params, aborting), 0);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(file, original);
  }
  // Data that ends inside an image block.
  std::vector<uint8_t> cut = test::ReadAll(Corpus("gif/hopper.gif"));
  // Half of a corpus file, so that the data stops partway through.
  cut.resize(cut.size() / 2);
  std::vector<uint8_t> file = cut;
  bool aborting = false;
  EXPECT_EQ(Insert(file, *image, params, aborting), 0);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(file, cut);
}

// Like Insert, but through AppendToStreamGIF, which returns -1 when it will not extend the file in
// place and the new frame count when it does.
int32_t Append(std::vector<uint8_t>& file, TIEBitmap& bitmap, TIOParams& params, bool& aborting) {
  TIEMemoryStream stream(file);
  const TIEProgressEvent none;
  TProgressRec progress(none, nullptr, aborting);
  const int32_t result = AppendToStreamGIF(stream, bitmap, params, progress);
  file = stream.Data();
  return result;
}

// A document built page by page: written, then each page inserted by rewriting it or, where
// the file allows, appended in place. Both give the same bytes.
TEST(GifInsertTest, AppendingInPlaceGivesWhatARewriteGives) {
  std::vector<std::unique_ptr<TIEBitmap>> pages;
  // Six pages of varying size: widths from 20 to 55, heights from 30 down to 15.
  for (uint32_t i = 0; i < 6; ++i) pages.push_back(FewColours(20 + 7 * i, 30 - 3 * i, i + 1));
  pages.push_back(test::MakeTestImage(300, 200, ie24RGB, 9));  // more than 256 colours
  TIOParams first;
  std::vector<uint8_t> rewritten = WriteGIF(*pages[0], first);
  std::vector<uint8_t> appended = rewritten;
  for (size_t i = 1; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    const auto paramsFor = [&] {
      TIOParams params;
      // Odd pages use the next index, even pages one five beyond the end; both must land at the
      // end of the file.
      params.SetImageIndex(int32_t(i) + (i % 2 ? 0 : 5));  // at or beyond the end
      params.GIF_WinWidth = pages[i]->Width();
      params.GIF_WinHeight = pages[i]->Height();
      return params;
    };
    // Separate params for each call, since the writers store values back into the params they are
    // given.
    TIOParams p1 = paramsFor(), p2 = paramsFor();
    bool aborting = false;
    EXPECT_EQ(Insert(rewritten, *pages[i], p1, aborting), int32_t(i + 1));
    int32_t result = Append(appended, *pages[i], p2, aborting);
    // The first file came from WriteGIF alone, so Append refuses page 1 and Insert adds it; from
    // then on Append must succeed.
    if (i == 1) {
      EXPECT_EQ(result, -1) << "no looping extension yet: the file must be rewritten once";
      result = Insert(appended, *pages[i], p2, aborting);
    }
    EXPECT_EQ(result, int32_t(i + 1));
    EXPECT_FALSE(aborting);
    // After every page both files must be byte for byte the same.
    ASSERT_TRUE(appended == rewritten);
  }
  test::TempDir dir;
  const std::string file = dir.Write("pages.gif", appended);
  std::vector<std::vector<uint8_t>> giflib;
  if (HaveTool("gifbuild")) {
    ASSERT_TRUE(IndicesWithGiflib(file, giflib));
    ASSERT_EQ(giflib.size(), pages.size());
  }
  for (int32_t i = 0; i < int32_t(pages.size()); ++i) {
    TLoad raw;
    raw.Params.GIF_RAWLoad = true;
    Compose(appended, i, raw);
    ASSERT_FALSE(raw.Aborting);
    EXPECT_EQ(raw.Bitmap.Width(), pages[size_t(i)]->Width());
    if (!giflib.empty()) EXPECT_TRUE(giflib[size_t(i)] == Indices(appended, i)) << i;
  }
  // The screen grows to the widest page, 300.
  EXPECT_EQ(appended[6] | appended[7] << 8, 300);
}

// Appends to two documents by turns each count their own images.
TEST(GifInsertTest, AppendCountsTheImagesOfEachFile) {
  auto page = FewColours(9, 7, 2);
  std::vector<uint8_t> docs[2];
  int32_t counts[2] = {0, 0};
  for (int32_t d = 0; d < 2; ++d) {
    TIOParams params;
    docs[d] = WriteGIF(*page, params);
    bool aborting = false;
    params.SetImageIndex(99);
    // Document 0 gets one insert and document 1 two, so they hold 2 and 3 images.
    for (int32_t i = 0; i <= d; ++i) counts[d] = Insert(docs[d], *page, params, aborting);
    ASSERT_EQ(counts[d], d + 2);
  }
  // Turns alternate between the documents, so the results must run 3, 4, 4, 5, 5, 6, each the
  // count of the document appended to.
  for (int32_t turn = 0; turn < 6; ++turn) {
    const int32_t d = turn % 2;
    TIOParams params;
    params.SetImageIndex(99);
    bool aborting = false;
    EXPECT_EQ(Append(docs[d], *page, params, aborting), ++counts[d]) << "turn " << turn;
    TIEMemoryStream stream(docs[d]);
    EXPECT_EQ(EnumGIFIm(stream), counts[d]);
  }
}

// Where appending at the end would not give what an insert gives, or the file is not a
// complete GIF, the append refuses and changes nothing: the insert then rewrites a copy.
TEST(GifInsertTest, AppendRefusesFilesItCannotExtendInPlace) {
  auto page = FewColours(8, 8, 3);
  TIOParams params;
  std::vector<uint8_t> animation = WriteGIF(*page, params);
  bool aborting = false;
  params.SetImageIndex(1);
  // After the insert the file holds two frames and a looping extension.
  ASSERT_EQ(Insert(animation, *page, params, aborting), 2);
  std::vector<uint8_t> junkAfterTrailer = animation;
  junkAfterTrailer.push_back(0);
  // Removes the trailer and the two bytes before it, then puts a trailer back.
  std::vector<uint8_t> cut(animation.begin(), animation.end() - 3);
  cut.push_back(0x3B);  // a trailer byte where image data ends too soon
  std::vector<uint8_t> otherLoop = animation;
  // Byte 15 after the table is the looping sub-block's id (see the extension layout above); 2
  // turns it into another sub-block.
  otherLoop[AfterTable(otherLoop) + 15] = 2;  // not the loop sub-block
  struct Case {
    const char* What;
    std::vector<uint8_t> File;
    int32_t Index;
  };
  for (const Case& c :
       {Case{"not a GIF", std::vector<uint8_t>(64, 'x'), 9},
        Case{"no looping extension", WriteGIF(*page, params), 9},
        Case{"an index inside the file", animation, 1},
        Case{"bytes after the trailer", junkAfterTrailer, 9}, Case{"data cut short", cut, 9},
        Case{"another application block", otherLoop, 9}}) {
    std::vector<uint8_t> file = c.File;
    TIOParams p;
    p.SetImageIndex(c.Index);
    aborting = false;
    EXPECT_EQ(Append(file, *page, p, aborting), -1) << c.What;
    // A refusal is not an error: aborting stays false, so a caller can fall back to Insert.
    EXPECT_FALSE(aborting) << c.What;
    EXPECT_TRUE(file == c.File) << c.What;
  }
  // A comment after the last image is no obstacle; the negative index means the end too.
  std::vector<uint8_t> commented = animation;
  // A comment extension with one 1-byte sub-block, placed just before the trailer.
  commented.insert(commented.end() - 1, {0x21, 0xFE, 1, 'c', 0});
  // A negative index also means the end of the file.
  params.SetImageIndex(-1);
  EXPECT_EQ(Append(commented, *page, params, aborting), 3);
  TLoad load;
  Compose(commented, 2, load);
  EXPECT_FALSE(load.Aborting);
  EXPECT_EQ(load.Params.GIF_Comments, std::vector<std::string>{"c"});
}

// A stream whose writes stop after `room` more bytes, as on a full disk, and whose flushes
// (Truncate) fail after the first `flushes`.
class TFullStream final : public TIEStream {
 public:
  // fLimit is the original size plus room: writes past that position are cut short.
  TFullStream(std::vector<uint8_t> data, int64_t room, int32_t flushes)
      : fData(std::move(data)), fLimit(int64_t(fData.Data().size()) + room), fFlushes(flushes) {}
  int64_t Read(void* buffer, int64_t count) override { return fData.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    // Writes at most up to fLimit: with room 100 and the position at the old end, a 300-byte write
    // stores 100 bytes and reports 100.
    const int64_t n = std::clamp<int64_t>(fLimit - fData.Position(), 0, count);
    return fData.Write(buffer, n);
  }
  bool Seek(int64_t position) override { return fData.Seek(position); }
  int64_t Position() const override { return fData.Position(); }
  int64_t Size() const override { return fData.Size(); }
  // Each call counts down, so with flushes 1 only the first Truncate succeeds.
  bool Truncate(int64_t size) override { return fFlushes-- > 0 && fData.Truncate(size); }
  const std::vector<uint8_t>& Data() const { return fData.Data(); }
  void Cut(int64_t size) { fData.Truncate(size); }  // what the failed flush could not do

 private:
  TIEMemoryStream fData;
  int64_t fLimit;
  int32_t fFlushes;
};

TEST(GifInsertTest, FailedAppendLeavesTheFileAsItWas) {
  auto page = test::MakeTestImage(60, 40, ie24RGB, 4);
  TIOParams params;
  std::vector<uint8_t> animation = WriteGIF(*page, params);
  bool aborting = false;
  params.SetImageIndex(1);
  params.GIF_WinWidth = 60;
  params.GIF_WinHeight = 40;
  ASSERT_EQ(Insert(animation, *page, params, aborting), 2);
  // 90 wide against a 60-wide screen, so a successful append would have to rewrite the header too.
  auto wider = test::MakeTestImage(90, 40, ie24RGB, 5);  // the screen would grow
  struct Case {
    int64_t Room;
    int32_t Flushes;
  };
  // Full before the frame is written, or the last flush, after the header, fails.
  for (const Case c : {Case{0, 9}, Case{1, 9}, Case{100, 9}, Case{1000, 9}, Case{1 << 20, 1}}) {
    TFullStream stream(animation, c.Room, c.Flushes);
    TIOParams p;
    p.SetImageIndex(2);
    p.GIF_WinWidth = 90;
    bool failed = false;
    const TIEProgressEvent none;
    TProgressRec progress(none, nullptr, failed);
    // The append returns 0 and sets the progress flag in each case.
    EXPECT_EQ(AppendToStreamGIF(stream, *wider, p, progress), 0) << c.Room;
    EXPECT_TRUE(failed) << c.Room;
    // Where the failing flush is the one that would shorten the file, Cut does that by hand, so
    // the check covers what the append rewrote.
    if (c.Flushes < 9) stream.Cut(int64_t(animation.size()));
    EXPECT_TRUE(stream.Data() == animation) << c.Room;
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// The same through the format layer on a real file, with the file size limit of the
// process in the way: the page is refused and the document keeps every byte.
TEST(GifInsertTest, FailedAppendToAFileLeavesItAsItWas) {
  test::TempDir dir;
  const std::string file = dir.File("doc.gif");
  TIEBitmap holder;
  TImageIO io(&holder);
  for (int32_t i = 0; i < 2; ++i) {
    holder.Assign(test::MakeTestImage(60, 40, ie24RGB, 4 + i).get());
    io.Params.SetImageIndex(i);
    if (i == 0)
      io.SaveToFileGIF(file);
    else
      io.InsertToFileGIF(file);
    ASSERT_FALSE(io.Aborting);
  }
  const std::vector<uint8_t> before = test::ReadAll(file);
  // The size limit is set in a child process so it cannot affect the test runner; SIGXFSZ is
  // ignored so that a write past the limit fails instead of ending the process.
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    // Room for 200 bytes more than the document already has.
    const rlimit limit{rlim_t(before.size() + 200), rlim_t(before.size() + 200)};
    holder.Assign(test::MakeTestImage(300, 200, ie24RGB, 7).get());
    io.Params.SetImageIndex(2);
    bool refused = false;
    if (setrlimit(RLIMIT_FSIZE, &limit) == 0)
      refused = io.InsertToFileGIF(file) == 0 && io.Aborting;
    // _exit leaves the child without running the test framework's teardown; the exit code alone
    // carries the result.
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(test::ReadAll(file) == before);
  // No temporary or partial file is left beside the document.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"doc.gif"});
}
#endif

TEST(GifInsertTest, MakeAnimateReplacesTheLoopingExtension) {
  auto image = test::MakeTestImage(12, 8, ie24RGB);
  TIOParams params;
  TIEMemoryStream stream(WriteGIF(*image, params));
  // The screen keeps the largest size seen: width 12 from the image, above both calls' 10, and
  // height 300 from the first call, above the second's 30.
  _GIFMakeAnimate(stream, 0, 10, 300);
  _GIFMakeAnimate(stream, 5, 10, 30);
  const std::vector<uint8_t>& out = stream.Data();
  EXPECT_EQ(NetscapeBlocks(out), 1);
  EXPECT_EQ(out[6] | out[7] << 8, 12);
  EXPECT_EQ(out[8] | out[9] << 8, 300);
  // The second call replaces the extension rather than adding one, and its loop count 5 is the one
  // found.
  EXPECT_EQ(out[AfterTable(out) + 16], 5) << "loop count of the last call";
  stream.Seek(0);
  EXPECT_EQ(EnumGIFIm(stream), 1);
  TIEMemoryStream other(std::vector<uint8_t>(30, 'x'));
  // Data that is not a GIF is left byte for byte as it was.
  _GIFMakeAnimate(other, 0, 1, 1);
  EXPECT_EQ(other.Data(), std::vector<uint8_t>(30, 'x'));
}

}  // namespace
}  // namespace quillmere
