// TIFF reader and writer. Pixels are checked against libtiff's own tiff2rgba (through
// ImageMagick's raw RGB output), structure against tiffinfo; hostile files are crafted here.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imageio/image_io.h"
#include "imageio/jpeg/iptc.h"
#include "imageio/stream.h"
#include "imageio/temp_dir.h"
#include "imageio/tiff/tiff_io.h"
#include "imaging/bitmap.h"
#include "job/job_settings.h"
#include "job/output_encoding.h"
#include "support/external_tools.h"
#include "support/image_helpers.h"

namespace quillmere {
namespace {

using test_tools::Corpus;
using test_tools::HaveTool;
using test_tools::Quote;
using test_tools::RunTool;

// The three tools work as a set: tiff2rgba decodes, convert turns its output into raw rows, and
// tiffinfo reports structure. The tests that call this skip unless all three are on the path.
bool HaveOracles() {
  return HaveTool("tiff2rgba") && HaveTool("tiffinfo") && HaveTool("convert");
}

// Page `page` of a TIFF as 8-bit RGB rows, decoded by tiff2rgba (alpha dropped).
bool OracleRGB(const std::string& file, int32_t page, const test::TempDir& dir,
               std::vector<uint8_t>& rgb) {
  // tiff2rgba writes the whole input as an uncompressed RGBA TIFF under this one name, so each
  // call overwrites the last. convert then picks the page with the [n] suffix and drops alpha, and
  // the output of that second call becomes rgb.
  const std::string rgba = dir.File("oracle.tif");
  std::string out;
  if (!RunTool("tiff2rgba -c none " + Quote(file) + " " + Quote(rgba) + " 2>&1", out)) return false;
  if (!RunTool("convert " + Quote(rgba + "[" + std::to_string(page) + "]") +
                   " -alpha off -depth 8 rgb:- 2>/dev/null",
               out))
    return false;
  rgb.assign(out.begin(), out.end());
  return true;
}

// The bitmap as 8-bit RGB rows (R, G, B), whatever its pixel format.
std::vector<uint8_t> BitmapRGB(const TIEBitmap& bitmap) {
  // The conversion runs on a copy, so the caller's bitmap keeps its own pixel format. The result
  // is packed R, G, B with no row padding, the same layout as convert's rgb:- output, so the two
  // compare with ==.
  TIEBitmap copy;
  copy.Assign(&bitmap);
  copy.ConvertToPixelFormat(ie24RGB);
  std::vector<uint8_t> rgb;
  for (int32_t y = 0; y < copy.Height(); ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(copy.ScanLine(y));
    for (int32_t x = 0; x < copy.Width(); ++x) {
      rgb.push_back(row[x].r);
      rgb.push_back(row[x].g);
      rgb.push_back(row[x].b);
    }
  }
  return rgb;
}

std::string TiffInfo(const std::string& file) {
  // Error text goes into the same string, so callers can search it for "rror" as well as for
  // fields. A failing run is not reported.
  std::string out;
  RunTool("tiffinfo " + Quote(file) + " 2>&1", out);
  return out;
}

bool Load(const std::string& file, TIEBitmap& bitmap, TImageIO& io, int32_t page = 0) {
  // The page index must be set before LoadFromFile. Reattaching the bitmap each time lets one io
  // be reused for another page or file.
  io.SetAttachedIEBitmap(&bitmap);
  io.Params.SetImageIndex(page);
  return io.LoadFromFile(file);
}

// ---- a little TIFF builder for hand-made files ----

struct TEntry {
  // One 12-byte directory entry as TinyTiff writes it: tag, field type (3 for SHORT, 4 for LONG),
  // count and value.
  uint16_t Tag;
  uint16_t Type;
  uint32_t Count;
  // The value is always written as a little-endian 32-bit word in the entry itself, so a SHORT
  // value lands in the entry's first two bytes.
  uint32_t Value;
};

// Both writers store little-endian into bytes that must already exist; neither one grows the
// vector.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// "II", 42, one directory at offset 8 with `entries` (sorted by tag), next pointer `next`,
// then `tail` bytes (strip data) from offset 8 + 2 + 12 n + 4.
std::vector<uint8_t> TinyTiff(const std::vector<TEntry>& entries, const std::vector<uint8_t>& tail,
                              uint32_t next = 0) {
  // The layout is an 8-byte header, the 2-byte entry count, 12 bytes per entry and the 4-byte next
  // pointer. For 9 entries that is 8 + 2 + 108 + 4 = 122, which is also what DataOffset(9)
  // returns, so strip offsets point at the first tail byte.
  std::vector<uint8_t> b(8 + 2 + 12 * entries.size() + 4, 0);
  b[0] = b[1] = 'I';
  Put16(b, 2, 42);
  // The first directory starts right after the header.
  Put32(b, 4, 8);
  Put16(b, 8, uint16_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = 10 + 12 * i;
    Put16(b, at, entries[i].Tag);
    Put16(b, at + 2, entries[i].Type);
    Put32(b, at + 4, entries[i].Count);
    Put32(b, at + 8, entries[i].Value);
  }
  // The next pointer is a parameter so that tests can build loops and dangling pointers.
  Put32(b, 10 + 12 * entries.size(), next);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

uint32_t DataOffset(size_t entryCount) {
  return uint32_t(8 + 2 + 12 * entryCount + 4);
}

// An 8-bit gray image of `width` x `height` whose one strip holds `stripBytes` bytes of data
// (of which `present` are in the file) with compression `compression`.
std::vector<uint8_t> GrayTiff(uint32_t width, uint32_t height, uint16_t compression,
                              uint32_t stripBytes, size_t present) {
  // Tags are in ascending order: photometric 1 (min-is-black), one sample, and rows per strip
  // equal to the height, which makes a single strip. The strip byte count may claim more than the
  // `present` bytes appended; that is how short and cut files are made.
  const std::vector<TEntry> entries = {
      {256, 4, 1, width},       {257, 4, 1, height}, {258, 3, 1, 8},
      {259, 3, 1, compression}, {262, 3, 1, 1},      {273, 4, 1, DataOffset(9)},
      {277, 3, 1, 1},           {278, 4, 1, height}, {279, 4, 1, stripBytes}};
  // The 0x80 filler is mid-gray for uncompressed data and just arbitrary input for the other
  // compressions.
  return TinyTiff(entries, std::vector<uint8_t>(present, 0x80));
}

// ---- reading ----

TEST(TiffRead, CorpusPagesMatchLibtiffsOwnReader) {
  if (!HaveOracles()) GTEST_SKIP() << "tiff2rgba, tiffinfo or convert missing";
  // Files whose stored orientation is the usual one; alpha is compared separately.
  const char* files[] = {"copyleft.tiff",
                         "hopper_lzw.tif",
                         "hopper_g4.tif",
                         "hopper_jpg.tif",
                         "hopper_gray_4bpp.tif",
                         "hopper_bigtiff.tif",
                         "hopper.iccprofile.tif",
                         "16bit.deflate.tif",
                         "16bit.MM.cropped.tif",
                         "miniswhite-1c-1b.tiff",
                         "palette-1c-8b.tiff",
                         "lab.tif",
                         "quad-tile.jpg.tiff",
                         "tiff_adobe_deflate.tif",
                         "tiff_strip_cmyk_jpeg.tif",
                         "tiff_tiled_planar_lzw.tiff",
                         "tiff_tiled_ycbcr_jpeg_2x2_sampling.tif",
                         "old-style-jpeg-compression.tif",
                         "multipage.tiff"};
  test::TempDir dir;
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const std::string file = Corpus(std::string("tiff/") + name);
    // Every page is compared, not just the first.
    const int32_t pages = EnumTIFFIm(file);
    ASSERT_GE(pages, 1);
    for (int32_t page = 0; page < pages; ++page) {
      TIEBitmap bitmap;
      TImageIO io;
      ASSERT_TRUE(Load(file, bitmap, io, page)) << io.LastError();
      std::vector<uint8_t> expected;
      ASSERT_TRUE(OracleRGB(file, page, dir, expected));
      // This is exact byte equality, even for the JPEG-compressed files, so the reader's decoding
      // must match tiff2rgba's value for value.
      EXPECT_EQ(BitmapRGB(bitmap), expected) << "page " << page;
    }
  }
}

TEST(TiffRead, PixelFormatsFollowTheStoredLayout) {
  struct TCase {
    const char* Name;
    bool Native;
    TIEPixelFormat Format;
    bool Alpha;
  };
  // With Native set, the stored layout is kept where the bitmap has one: 16-bit gray, palette,
  // 48-bit RGB, CMYK. Without it, the same 16-bit RGBa file becomes 24-bit RGB. The 1-bit files
  // are bilevel in the default mode too.
  const TCase cases[] = {
      {"hopper_g4.tif", false, ie1g, false},
      {"miniswhite-1c-1b.tiff", false, ie1g, false},
      {"hopper_lzw.tif", false, ie24RGB, false},
      {"16bit.MM.cropped.tif", true, ie16g, false},
      {"16bit.deflate.tif", false, ie24RGB, false},
      {"12bit.cropped.tif", true, ie16g, false},
      {"palette-1c-8b.tiff", true, ie8p, false},
      {"hopper_gray_4bpp.tif", true, ie8g, false},
      {"minisblack-2c-8b-alpha.tiff", true, ie24RGB, true},  // planes stored apart
      {"tiff_16bit_RGBa.tiff", true, ie48RGB, true},
      {"tiff_16bit_RGBa.tiff", false, ie24RGB, true},
      {"tiff_strip_cmyk_jpeg.tif", true, ieCMYK, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (c.Native ? " native" : ""));
    TIEBitmap bitmap;
    TImageIO io;
    io.Params.NativePixelFormat = c.Native;
    ASSERT_TRUE(Load(Corpus(std::string("tiff/") + c.Name), bitmap, io)) << io.LastError();
    EXPECT_EQ(bitmap.PixelFormat(), c.Format);
    EXPECT_EQ(bitmap.GetAlphaChannelOpt() != nullptr, c.Alpha);
  }
}

// A 16-bit gray sample keeps its high byte in 8 bits, as in libtiff's own reader.
TEST(TiffRead, DeepGrayValues) {
  // b16 holds native 16-bit gray samples and b8 the default 24-bit RGB. Row 3 compares the first
  // byte of each RGB pixel with the sample shifted down by 8. memcpy avoids an unaligned 16-bit
  // read.
  TIEBitmap b16, b8;
  TImageIO io16, io8;
  io16.Params.NativePixelFormat = true;
  ASSERT_TRUE(Load(Corpus("tiff/16bit.MM.cropped.tif"), b16, io16));
  ASSERT_TRUE(Load(Corpus("tiff/16bit.MM.cropped.tif"), b8, io8));
  for (int32_t x = 0; x < b16.Width(); ++x) {
    uint16_t v;
    std::memcpy(&v, b16.ScanLine(3) + 2 * x, 2);
    EXPECT_EQ(b8.ScanLine(3)[3 * x], v >> 8);
  }
}

TEST(TiffRead, AssociatedAlphaComesBackUnpremultiplied) {
  if (!HaveOracles()) GTEST_SKIP();
  for (const char* name : {"tiff/minisblack-2c-8b-alpha.tiff", "tiff/tiff_16bit_RGBa.tiff"}) {
    SCOPED_TRACE(name);
    TIEBitmap bitmap;
    TImageIO io;
    ASSERT_TRUE(Load(Corpus(name), bitmap, io));
    const TIEBitmap* alpha = bitmap.GetAlphaChannelOpt();
    ASSERT_NE(alpha, nullptr);
    // tiff2rgba's premultiplied output, divided again by ImageMagick.
    test::TempDir dir;
    std::string out;
    ASSERT_TRUE(RunTool("tiff2rgba " + Quote(Corpus(name)) + " " + Quote(dir.File("o.tif")), out));
    ASSERT_TRUE(
        RunTool("convert " + Quote(dir.File("o.tif")) + " -depth 8 rgba:- 2>/dev/null", out));
    const std::vector<uint8_t> rgb = BitmapRGB(bitmap);
    // There are four RGBA bytes per pixel against three RGB bytes, so the sizes agree only when
    // the pixel counts do.
    ASSERT_EQ(out.size(), rgb.size() / 3 * 4);
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
      const int32_t x = int32_t(i % size_t(bitmap.Width())),
                    y = int32_t(i / size_t(bitmap.Width()));
      const uint8_t a = alpha->ScanLine(y)[x];
      // Alpha must match exactly; only the colour may drift.
      ASSERT_EQ(a, uint8_t(out[4 * i + 3])) << i;
      // Premultiplying and dividing again loses up to 255 / a.
      if (a == 0) continue;
      for (size_t k = 0; k < 3; ++k)
        ASSERT_LE(std::abs(int(rgb[3 * i + k]) - int(uint8_t(out[4 * i + k]))), 1 + 255 / a) << i;
    }
  }
}

TEST(TiffRead, HeaderFieldsMetadataAndOrientation) {
  TImageIO io;
  // Besides the size and the compression, the EXIF flag and the ICC profile must come back from
  // the header.
  ASSERT_TRUE(io.ParamsFromFile(Corpus("tiff/tiff_adobe_deflate.tif")));
  EXPECT_EQ(io.Params.Width, 278);
  EXPECT_EQ(io.Params.Height, 374);
  EXPECT_EQ(io.Params.TIFF_Compression, ioTIFF_ZIP);
  EXPECT_TRUE(io.Params.EXIF_HasEXIFData);
  EXPECT_FALSE(io.Params.InputICCProfile.IsEmpty());

  ASSERT_TRUE(io.ParamsFromFile(Corpus("tiff/lab.tif")));
  EXPECT_FALSE(io.Params.XMP_Info.empty());
  EXPECT_EQ(io.Params.TIFF_PhotometInterpret, ioTIFF_CIELAB);

  ASSERT_TRUE(io.ParamsFromFile(Corpus("tiff/g4-multi.tiff")));
  EXPECT_EQ(io.Params.ImageCount, 3);
  EXPECT_EQ(io.Params.DpiX, 400);

  // Orientation 6 is kept as stored unless adjusting is asked for.
  TIEBitmap bitmap;
  ASSERT_TRUE(Load(Corpus("tiff/g4_orientation_6.tif"), bitmap, io));
  EXPECT_EQ(bitmap.Width(), 88);
  EXPECT_EQ(io.Params.TIFF_Orientation, 6);
  // With adjusting enabled, orientation 6 turns the stored 88-wide page into 590 x 88, and the
  // reported orientation becomes 1.
  io.Params.SetEnableAdjustOrientation(true);
  ASSERT_TRUE(Load(Corpus("tiff/g4_orientation_6.tif"), bitmap, io));
  EXPECT_EQ(bitmap.Width(), 590);
  EXPECT_EQ(bitmap.Height(), 88);
  EXPECT_EQ(io.Params.TIFF_Orientation, 1);
}

TEST(TiffRead, PageOutOfRangeIsRefused) {
  TIEBitmap bitmap;
  TImageIO io;
  // Page indexes count from zero but the message counts from one: index 3 of this file is reported
  // as page 4.
  EXPECT_FALSE(Load(Corpus("tiff/multipage.tiff"), bitmap, io, 3));
  EXPECT_NE(io.LastError().find("page 4 does not exist"), std::string::npos) << io.LastError();
}

// ---- bad input ----

TEST(TiffRead, DamagedFilesAreRefusedWithAReason) {
  test::TempDir dir;
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Reason;  // a piece of the error text
  };
  // A directory whose next pointer points back at itself.
  std::vector<uint8_t> loop = GrayTiff(4, 4, 1, 16, 16);
  // 10 + 12 * 9 = 118 is the next-directory pointer after the nine entries; 8 points it back at
  // the first directory.
  Put32(loop, 10 + 12 * 9, 8);
  std::vector<uint8_t> pastEnd = GrayTiff(4, 4, 1, 16, 16);
  // 10 + 12 * 5 + 8 is the value field of the sixth entry, tag 273.
  Put32(pastEnd, 10 + 12 * 5 + 8, 100000);  // strip offset beyond the end
  const TCase cases[] = {
      {"huge", GrayTiff(100000, 100000, 8, 900, 900), "limit"},
      {"big_for_file", GrayTiff(30000, 30000, 8, 900, 900), "can hold"},
      {"uncompressed_short", GrayTiff(200, 200, 1, 40000, 500), "Read error"},
      {"truncated_lzw", GrayTiff(64, 64, 5, 4000, 10), "Read error"},
      {"unknown_compression", GrayTiff(4, 4, 12345, 16, 16), "12345"},
      {"strip_past_end", pastEnd, "Read error"},
      {"not_tiff_at_all",
       {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.Write(std::string(c.Name) + ".tif", c.Bytes);
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    EXPECT_FALSE(io.LoadFromFile(file, 1));
    EXPECT_FALSE(io.LastError().empty());
    EXPECT_NE(io.LastError().find(c.Reason), std::string::npos) << io.LastError();
    // Whatever a refused load leaves behind must stay under a million pixels, so no case gets a
    // bitmap of the size its header claims.
    EXPECT_TRUE(bitmap.IsEmpty() || bitmap.Width() * int64_t(bitmap.Height()) < 1000000);
  }
  // The loop ends the page count instead of running forever; its one page reads.
  const std::string file = dir.Write("loop.tif", loop);
  // The count is 1 even though the next pointer leads back to offset 8.
  EXPECT_EQ(EnumTIFFIm(file), 1);
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  EXPECT_TRUE(io.LoadFromFile(file, 1)) << io.LastError();
}

TEST(TiffRead, CorpusBrokenFilesAreRefusedWithinMemory) {
  for (const char* name : {"broken/libtiff_segfault.tif", "broken/crash-2020-10-test.tif",
                           "broken/crash-0da013a13571cc8eb457a39fee8db18f8a3c7127.tif"}) {
    SCOPED_TRACE(name);
    // In a child process under a 512 MB address-space limit: a reader that allocated what
    // the header claims would fail there instead of refusing cleanly.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Not under the sanitizers, whose shadow memory alone exceeds the limit; the fuzz
      // targets' malloc limit checks these readers there.
#ifndef QUILLMERE_SANITIZED
      rlimit limit{512u << 20, 512u << 20};
      setrlimit(RLIMIT_AS, &limit);
#endif
      TIEBitmap bitmap;
      TImageIO io(&bitmap);
      const bool loaded = io.LoadFromFile(Corpus(name), 1);
      // _exit skips the atexit handlers and static destructors inherited from the forked test
      // process, and no gtest result from the child is ever reported.
      _exit(!loaded && !io.LastError().empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// ---- writing ----

struct TWritten {
  std::string Info;
  std::vector<uint8_t> Expected;  // what the pixels should read back as
};

// Writes `bitmap` with the given depth fields and compression; returns tiffinfo's text.
std::string WriteTiff(TIEBitmap& bitmap, const std::string& file, int32_t bits, int32_t samples,
                      TIOTIFFCompression compression, TImageIO* ioOut = nullptr) {
  // The depth fields steer the writer's layout choice. After saving, Params may describe what was
  // actually written, as LayoutDecisions checks, and ioOut receives a copy of it.
  TImageIO io(&bitmap);
  io.Params.BitsPerSample = bits;
  io.Params.SamplesPerPixel = samples;
  io.Params.TIFF_Compression = compression;
  io.SaveToFileTIFF(file);
  // EXPECT, not ASSERT, so tiffinfo's text is still returned and printed for a failed save.
  EXPECT_FALSE(io.Aborting) << io.LastError();
  if (ioOut != nullptr) {
    ioOut->Params = io.Params;
  }
  return TiffInfo(file);
}

TEST(TiffWrite, EveryCompressionOfThePhotoAndBilevelPaths) {
  if (!HaveOracles()) GTEST_SKIP() << "tiff2rgba, tiffinfo or convert missing";
  test::TempDir dir;
  struct TCase {
    TIOTIFFCompression Compression;
    const char* Scheme;    // tiffinfo's name of the compression of a colour photo
    const char* BiScheme;  // ... of a 1-bit image
    bool Lossless;
  };
  // The fax schemes apply only to 1-bit images: for the photo tiffinfo reports None, and for the
  // bilevel image the CCITT name. Both JPEG kinds are reported as JPEG.
  const TCase cases[] = {
      {ioTIFF_UNCOMPRESSED, "None", "None", true},
      {ioTIFF_CCITT1D, "None", "CCITT RLE", true},
      {ioTIFF_G3FAX1D, "None", "CCITT Group 3", true},
      {ioTIFF_G3FAX2D, "None", "CCITT Group 3", true},
      {ioTIFF_G4FAX, "None", "CCITT Group 4", true},
      {ioTIFF_LZW, "LZW", "LZW", true},
      {ioTIFF_JPEG, "JPEG", "JPEG", false},
      {ioTIFF_OLDJPEG, "JPEG", "JPEG", false},
      {ioTIFF_PACKBITS, "PackBits", "PackBits", true},
      {ioTIFF_ZIP, "Deflate", "Deflate", true},
      {ioTIFF_DEFLATE, "Deflate", "Deflate", true},
  };
  auto photo = test::MakeTestImage(61, 37, ie24RGB, 3);
  auto bilevel = test::MakeTestImage(61, 37, ie1g, 4);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Scheme);
    const std::string file = dir.File("photo.tif");
    std::string info = WriteTiff(*photo, file, 8, 3, c.Compression);
    EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.Scheme), std::string::npos) << info;
    // "rror" matches both "Error" and "error" in tiffinfo's warnings.
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    std::vector<uint8_t> back;
    ASSERT_TRUE(OracleRGB(file, 0, dir, back));
    if (c.Lossless)
      EXPECT_EQ(back, BitmapRGB(*photo));
    else
      EXPECT_EQ(back.size(), BitmapRGB(*photo).size());
    // A LZW photo takes the horizontal predictor; no other compression does.
    EXPECT_EQ(info.find("Predictor: horizontal") != std::string::npos, c.Compression == ioTIFF_LZW);

    const std::string bfile = dir.File("bilevel.tif");
    info = WriteTiff(*bilevel, bfile, 1, 1, c.Compression);
    EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.BiScheme), std::string::npos)
        << info;
    // Fax-compressed files must be min-is-white and all the others min-is-black.
    const bool fax = std::string(c.BiScheme).find("CCITT") != std::string::npos;
    EXPECT_NE(info.find(fax ? "min-is-white" : "min-is-black"), std::string::npos) << info;
    ASSERT_TRUE(OracleRGB(bfile, 0, dir, back));
    if (c.Lossless) EXPECT_EQ(back, BitmapRGB(*bilevel));
  }
}

TEST(TiffWrite, LayoutDecisions) {
  if (!HaveOracles()) GTEST_SKIP();
  test::TempDir dir;
  const std::string file = dir.File("out.tif");
  std::vector<uint8_t> back;

  // Few colours with one 8-bit sample: a palette, read back exactly.
  auto few = std::make_unique<TIEBitmap>(40, 30, ie24RGB);
  // x % 16 over 40 columns gives 16 red levels and y % 16 over 30 rows gives 16 green levels, with
  // blue fixed. That makes at most 256 colours, which fits an 8-bit palette exactly.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x)
      reinterpret_cast<TRGB*>(few->ScanLine(y))[x] =
          CreateRGB(uint8_t(x % 16 * 16), uint8_t(y % 16 * 16), 77);
  TImageIO io;
  std::string info = WriteTiff(*few, file, 8, 1, ioTIFF_LZW, &io);
  EXPECT_NE(info.find("palette color"), std::string::npos) << info;
  EXPECT_EQ(io.Params.TIFF_PhotometInterpret, ioTIFF_RGBPALETTE);
  ASSERT_TRUE(OracleRGB(file, 0, dir, back));
  EXPECT_EQ(back, BitmapRGB(*few));
  // A palette with JPEG compression is written uncompressed.
  info = WriteTiff(*few, file, 8, 1, ioTIFF_JPEG, &io);
  EXPECT_NE(info.find("Compression Scheme: None"), std::string::npos) << info;
  EXPECT_EQ(io.Params.TIFF_Compression, ioTIFF_UNCOMPRESSED);

  // A gray picture with one 8-bit sample: gray, no colour map.
  auto gray = test::MakeTestImage(40, 30, ie8g, 5);
  // The gray picture is stored as RGB, so the writer itself must notice that the three channels
  // are equal.
  gray->ConvertToPixelFormat(ie24RGB);
  info = WriteTiff(*gray, file, 8, 1, ioTIFF_PACKBITS);
  EXPECT_NE(info.find("min-is-black"), std::string::npos) << info;
  EXPECT_EQ(info.find("Color Map"), std::string::npos) << info;
  ASSERT_TRUE(OracleRGB(file, 0, dir, back));
  EXPECT_EQ(back, BitmapRGB(*gray));

  // G4 for a colour picture: uncompressed RGB, and the record says so.
  auto photo = test::MakeTestImage(20, 1000, ie24RGB, 6);
  // G4 needs one bit per pixel. For a colour picture, Params afterwards reports 8 bits, 3 samples
  // and no compression.
  info = WriteTiff(*photo, file, 8, 3, ioTIFF_G4FAX, &io);
  EXPECT_NE(info.find("RGB color"), std::string::npos) << info;
  EXPECT_EQ(io.Params.TIFF_Compression, ioTIFF_UNCOMPRESSED);
  EXPECT_EQ(io.Params.BitsPerSample, 8);
  EXPECT_EQ(io.Params.SamplesPerPixel, 3);

  // Three strips asked for 1000 rows: 333 rows a strip, the remainder in a fourth.
  TImageIO strips(photo.get());
  strips.Params.TIFF_StripCount = 3;
  strips.SaveToFileTIFF(file);
  std::string dump;
  RunTool("tiffdump " + Quote(file) + " 2>&1", dump);
  // Each row of 20 RGB pixels is 60 bytes, so 333 rows make 19980 bytes and the one row left over
  // makes 60.
  EXPECT_NE(dump.find("RowsPerStrip (278) SHORT (3) 1<333>"), std::string::npos) << dump;
  EXPECT_NE(dump.find("StripByteCounts (279) SHORT (3) 4<19980 19980 19980 60>"), std::string::npos)
      << dump;

  // Two colours written bilevel: the darker is black whatever comes first.
  auto two = std::make_unique<TIEBitmap>(16, 2, ie24RGB);
  for (int32_t x = 0; x < 16; ++x) {
    reinterpret_cast<TRGB*>(two->ScanLine(0))[x] =
        x < 3 ? CreateRGB(250, 240, 10) : CreateRGB(20, 0, 90);
    reinterpret_cast<TRGB*>(two->ScanLine(1))[x] = CreateRGB(250, 240, 10);
  }
  WriteTiff(*two, file, 1, 1, ioTIFF_G4FAX);
  // back holds R, G, B per pixel, so index 9 is the red byte of pixel 3, the first dark one.
  ASSERT_TRUE(OracleRGB(file, 0, dir, back));
  EXPECT_EQ(back[0], 255);    // the light colour, first in the row: white
  EXPECT_EQ(back[3 * 3], 0);  // the dark one: black

  // 16-bit RGB stays 16-bit.
  auto deep = test::MakeTestImage(9, 7, ie48RGB, 7);
  info = WriteTiff(*deep, file, 16, 3, ioTIFF_ZIP);
  EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
  TIEBitmap read;
  TImageIO reader;
  // Native reading keeps 48-bit RGB, so all 16 bits of each sample are compared.
  reader.Params.NativePixelFormat = true;
  ASSERT_TRUE(Load(file, read, reader));
  EXPECT_TRUE(test::SamePixels(*deep, read));
}

TEST(TiffWrite, AlphaIsAnUnassociatedExtraSample) {
  if (!HaveOracles()) GTEST_SKIP();
  test::TempDir dir;
  auto image = test::MakeTestImage(23, 11, ie24RGB, 8);
  TIEBitmap* alpha = image->GetAlphaChannel();
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 23; ++x) alpha->ScanLine(y)[x] = uint8_t(x * 11);
  // JPEG is left out of the loop; it is checked separately below.
  for (TIOTIFFCompression c : {ioTIFF_UNCOMPRESSED, ioTIFF_LZW, ioTIFF_PACKBITS, ioTIFF_ZIP}) {
    const std::string file = dir.File("alpha.tif");
    const std::string info = WriteTiff(*image, file, 8, 3, c);
    EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info;
    TIEBitmap back;
    TImageIO io;
    ASSERT_TRUE(Load(file, back, io));
    ASSERT_NE(back.GetAlphaChannelOpt(), nullptr);
    EXPECT_TRUE(test::SamePixels(*alpha, *back.GetAlphaChannelOpt()));
    // The colour must survive too, which rules out premultiplying on the way out.
    EXPECT_TRUE(test::SamePixels(*image, back));
  }
  // JPEG has no room for it.
  const std::string info = WriteTiff(*image, dir.File("j.tif"), 8, 3, ioTIFF_JPEG);
  EXPECT_EQ(info.find("Extra Samples"), std::string::npos) << info;
}

TEST(TiffWrite, MetadataTravels) {
  test::TempDir dir;
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  ASSERT_TRUE(io.LoadFromFile(Corpus("exif/Canon_40D.jpg")));
  ASSERT_TRUE(io.LoadFromFile(Corpus("exif/iptc.jpg")));
  const int32_t iptcCount = io.Params.IPTC_Info.Count();
  ASSERT_GT(iptcCount, 0);
  // A minimal XMP packet; it must come back byte for byte.
  io.Params.XMP_Info = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  io.Params.SetDpi(150);
  const std::string make = io.Params.EXIF_Make;
  const double exposure = io.Params.EXIF_ExposureTime;
  const std::string file = dir.File("meta.tif");
  io.SaveToFileTIFF(file);
  ASSERT_FALSE(io.Aborting) << io.LastError();

  TImageIO back;
  ASSERT_TRUE(back.ParamsFromFile(file));
  EXPECT_TRUE(back.Params.EXIF_HasEXIFData);
  EXPECT_EQ(back.Params.EXIF_Make, make);
  EXPECT_DOUBLE_EQ(back.Params.EXIF_ExposureTime, exposure);
  EXPECT_EQ(back.Params.IPTC_Info.Count(), iptcCount);
  EXPECT_EQ(back.Params.XMP_Info, io.Params.XMP_Info);
  EXPECT_EQ(back.Params.DpiX, 150);
  // exiftool is an independent reader of the EXIF that was written, used only where installed.
  if (HaveTool("exiftool")) {
    std::string out;
    RunTool("exiftool -s -s -s -Make -ExposureTime " + Quote(file), out);
    EXPECT_NE(out.find(make), std::string::npos) << out;
  }
}

// Every entry of the options dialog's TIFF list, as the batch applies it, gives a valid file
// for a photo and for a bilevel image.
TEST(TiffWrite, EveryDialogChoiceWritesAFile) {
  if (!HaveOracles()) GTEST_SKIP();
  test::TempDir dir;
  auto photo = test::MakeTestImage(33, 21, ie24RGB, 11);
  auto bilevel = test::MakeTestImage(33, 21, ie1g, 12);
  JobSettings settings;
  settings.Extension = "tif";
  // TIFF_Compr takes each index from 0 through 8, for both a photo and a bilevel image.
  for (int32_t item = 0; item <= 8; ++item) {
    for (TIEBitmap* image : {photo.get(), bilevel.get()}) {
      SCOPED_TRACE("item " + std::to_string(item) + (image == photo.get() ? " photo" : " bilevel"));
      TImageIO io(image);
      io.Params.BitsPerSample = image == photo.get() ? 8 : 1;
      io.Params.SamplesPerPixel = image == photo.get() ? 3 : 1;
      settings.TIFF_Compr = item;
      ApplyOutputOptions(io, settings);
      const std::string file = dir.File("choice.tif");
      io.SaveToFileTIFF(file);
      ASSERT_FALSE(io.Aborting) << io.LastError();
      const std::string info = TiffInfo(file);
      EXPECT_NE(info.find("TIFF Directory at offset"), std::string::npos) << info;
      EXPECT_EQ(info.find("rror"), std::string::npos) << info;
      std::vector<uint8_t> back;
      ASSERT_TRUE(OracleRGB(file, 0, dir, back));
      // Only the size is compared: 33 x 21 pixels x 3 bytes = 2079.
      EXPECT_EQ(back.size(), size_t(33 * 21 * 3));
    }
  }
}

// ---- pages ----

TEST(TiffWrite, PagesAreAppendedInOrder) {
  if (!HaveOracles()) GTEST_SKIP();
  test::TempDir dir;
  const std::string file = dir.File("pages.tif");
  std::vector<std::unique_ptr<TIEBitmap>> pages;
  for (uint32_t i = 0; i < 3; ++i)
    pages.push_back(test::MakeTestImage(13 + int32_t(i), 9, ie24RGB, 20 + i));
  // The first page creates the file. Each InsertToFileTIFF then puts the next page at the image
  // index set before it and returns the new page count, i + 1.
  TImageIO io(pages[0].get());
  io.Params.TIFF_Compression = ioTIFF_LZW;
  io.SaveToFileTIFF(file);
  for (int32_t i = 1; i < 3; ++i) {
    io.SetAttachedIEBitmap(pages[size_t(i)].get());
    io.Params.SetImageIndex(i);
    EXPECT_EQ(io.InsertToFileTIFF(file), i + 1) << io.LastError();
  }
  EXPECT_EQ(EnumTIFFIm(file), 3);
  for (int32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> back;
    ASSERT_TRUE(OracleRGB(file, i, dir, back));
    EXPECT_EQ(back, BitmapRGB(*pages[size_t(i)])) << "page " << i;
  }
}

TEST(TiffWrite, InsertIntoABigEndianFile) {
  // tiffcp -B rewrites the file in big-endian byte order, so the insertion must follow an MM
  // file's byte order.
  if (!HaveOracles() || !HaveTool("tiffcp")) GTEST_SKIP();
  test::TempDir dir;
  const std::string file = dir.File("mm.tif");
  std::string out;
  ASSERT_TRUE(
      RunTool("tiffcp -B " + Quote(Corpus("tiff/hopper_lzw.tif")) + " " + Quote(file), out));
  auto page = test::MakeTestImage(17, 5, ie24RGB, 9);
  TImageIO io(page.get());
  // Index 1 appends after the converted file's one page, making two.
  io.Params.SetImageIndex(1);
  EXPECT_EQ(io.InsertToFileTIFF(file), 2) << io.LastError();
  const std::vector<uint8_t> bytes = test::ReadAll(file);
  // The file still starts with 'M', so inserting kept the big-endian order.
  EXPECT_EQ(bytes[0], 'M');
  EXPECT_EQ(EnumTIFFIm(file), 2);
  std::vector<uint8_t> back;
  ASSERT_TRUE(OracleRGB(file, 1, dir, back));
  EXPECT_EQ(back, BitmapRGB(*page));
}

TEST(TiffWrite, InsertIntoADamagedFileLeavesItUntouched) {
  test::TempDir dir;
  // A good first page whose next pointer leads past the end of the file.
  std::vector<uint8_t> damaged = GrayTiff(4, 4, 1, 16, 16);
  // The next pointer at 118 is set to 5000, past the end of the 122 + 16 = 138-byte file.
  Put32(damaged, 10 + 12 * 9, 5000);
  // The second case is 40 bytes of 'x', which is no TIFF at all.
  for (const auto& bytes : {damaged, std::vector<uint8_t>(40, 'x')}) {
    const std::string file = dir.Write("damaged.tif", bytes);
    auto page = test::MakeTestImage(5, 5, ie24RGB);
    TImageIO io(page.get());
    EXPECT_EQ(io.InsertToFileTIFF(file), 0);
    EXPECT_TRUE(io.Aborting);
    EXPECT_FALSE(io.LastError().empty());
    // A refused insert must leave the file byte-for-byte as it was.
    EXPECT_EQ(test::ReadAll(file), bytes);
  }
}

}  // namespace
}  // namespace quillmere
