/*
 * Checks the JPEG reader against reference tools and hand-built inputs. It covers decoded pixels
 * against djpeg, reported colour spaces and native formats, DCT scaling and its automatic choice,
 * and the search for the start marker. It also covers resolution from JFIF or EXIF, kept markers,
 * ICC profiles split over APP2 segments, EXIF orientation, and damaged, truncated or oversized
 * files. Most tests go through LoadJpeg or LoadJpegFile with a fresh TIOParams and an aborting
 * flag that reports failure. TImageIO is used where its warnings, last error or header-only read
 * matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imageio/image_io.h"
#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/jpeg_io.h"
#include "imageio/jpeg/orientation.h"
#include "imageio/jpeg_test_support.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {
namespace {

using test::CorpusPath;
using test::LoadJpeg;
using test::LoadJpegFile;
using test::ReadFileBytes;

// ---- pixels against djpeg, the reference decoder of the same library ----

struct TCorpusCase {
  const char* file;
  const char* djpegOptions;  // the same output size and colour handling
  TIOJPEGScale scale;
  int32_t tolerance;  // 0 where both sides run the same code
};

class JpegCorpusDecode : public ::testing::TestWithParam<TCorpusCase> {};

// The reader yields 24-bit RGB here even for the grey file, and its size and every pixel must
// match djpeg's PNM at the same scale.
TEST_P(JpegCorpusDecode, MatchesDjpeg) {
  if (!test::HaveTool("djpeg")) GTEST_SKIP() << "djpeg not installed";
  const TCorpusCase& c = GetParam();
  const std::string path = CorpusPath(c.file);
  TIOParams params;
  params.JPEG_Scale = c.scale;
  bool aborting = false;
  auto bitmap = LoadJpegFile(path, params, aborting);
  ASSERT_FALSE(aborting);
  test::TPnm pnm;
  ASSERT_TRUE(test::ParsePnm(
      test::RunTool(std::string("djpeg -pnm ") + c.djpegOptions + " '" + path + "'"), pnm));
  EXPECT_EQ(bitmap->PixelFormat(), ie24RGB);
  EXPECT_EQ(params.Width, pnm.width);
  EXPECT_EQ(params.Height, pnm.height);
  EXPECT_LE(test::MaxDifference(*bitmap, pnm), c.tolerance) << c.file;
  EXPECT_GE(test::MaxDifference(*bitmap, pnm), 0) << c.file;
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, JpegCorpusDecode,
    ::testing::Values(TCorpusCase{"jpeg/hopper.jpg", "", ioJPEG_FULLSIZE, 0},
                      TCorpusCase{"jpeg/hopper_gray.jpg", "", ioJPEG_FULLSIZE, 0},
                      TCorpusCase{"jpeg/hopper_16bit_qtables.jpg", "", ioJPEG_FULLSIZE, 0},
                      TCorpusCase{"jpeg/testorig.jpg", "", ioJPEG_FULLSIZE, 0},
                      TCorpusCase{"jpeg/test.jpg", "", ioJPEG_FULLSIZE, 0},
                      TCorpusCase{"jpeg/testimgari.jpg", "", ioJPEG_FULLSIZE, 0},
                      TCorpusCase{"jpeg/junk_jpeg_header.jpg", "", ioJPEG_FULLSIZE, 0},
                      TCorpusCase{"exif/DSCN0010.jpg", "", ioJPEG_FULLSIZE, 0},
                      TCorpusCase{"jpeg/testorig.jpg", "-scale 1/2", ioJPEG_HALF, 0},
                      TCorpusCase{"jpeg/testorig.jpg", "-scale 1/4", ioJPEG_QUARTER, 0},
                      TCorpusCase{"jpeg/testorig.jpg", "-scale 1/8", ioJPEG_EIGHTH, 0},
                      TCorpusCase{"exif/DSCN0010.jpg", "-scale 1/8", ioJPEG_EIGHTH, 0},
                      // djpeg rounds c * k / 255; the conversion without a profile truncates.
                      TCorpusCase{"jpeg/pil_sample_cmyk.jpg", "", ioJPEG_FULLSIZE, 1}));

// NativePixelFormat keeps grey as 8-bit grey and Adobe YCCK as CMYK; without it both become 24-bit
// RGB. Colour space and sample count describe the file as stored either way.
TEST(JpegReaderTest, ReportsColourSpaceAndNativeFormats) {
  struct TCase {
    const char* file;
    bool native;
    TIEPixelFormat format;
    TIOJPEGColorspace space;
    int32_t samples;
  };
  for (const TCase& c : {TCase{"jpeg/hopper_gray.jpg", false, ie24RGB, ioJPEG_GRAYLEV, 1},
                         TCase{"jpeg/hopper_gray.jpg", true, ie8g, ioJPEG_GRAYLEV, 1},
                         TCase{"jpeg/hopper.jpg", true, ie24RGB, ioJPEG_YCbCr, 3},
                         // Adobe YCCK, stored as CMYK once decoded.
                         TCase{"jpeg/pil_sample_cmyk.jpg", false, ie24RGB, ioJPEG_YCbCrK, 4},
                         TCase{"jpeg/pil_sample_cmyk.jpg", true, ieCMYK, ioJPEG_YCbCrK, 4}}) {
    TIOParams params;
    params.NativePixelFormat = c.native;
    bool aborting = false;
    auto bitmap = LoadJpegFile(CorpusPath(c.file), params, aborting);
    ASSERT_FALSE(aborting) << c.file;
    EXPECT_EQ(bitmap->PixelFormat(), c.format) << c.file;
    EXPECT_EQ(params.JPEG_ColorSpace, c.space) << c.file;
    EXPECT_EQ(params.SamplesPerPixel, c.samples) << c.file;
    EXPECT_EQ(params.BitsPerSample, 8);
    EXPECT_EQ(params.ImageCount, 1);
  }
}

// Without a profile, the RGB read multiplies each of the first three stored bytes by the fourth,
// divides by 255 and truncates, and writes them in reverse. RGB byte 2 comes from stored byte 0
// and byte 0 from stored byte 2. For example, 200 with k = 128 gives 25600 / 255 = 100.39, kept as
// 100.
TEST(JpegReaderTest, NativeCmykHoldsTheStoredBytesThatGiveTheRgbRead) {
  TIOParams nativeParams;
  nativeParams.NativePixelFormat = true;
  TIOParams rgbParams;
  bool aborting = false;
  const std::string path = CorpusPath("jpeg/pil_sample_cmyk.jpg");
  auto cmyk = LoadJpegFile(path, nativeParams, aborting);
  ASSERT_FALSE(aborting);
  auto rgb = LoadJpegFile(path, rgbParams, aborting);
  ASSERT_FALSE(aborting);
  for (int32_t y = 0; y < cmyk->Height(); ++y) {
    const uint8_t* c = cmyk->ScanLine(y);
    std::vector<uint8_t> stored(c, c + 4 * cmyk->Width());
    const uint8_t* p = rgb->ScanLine(y);
    for (int32_t x = 0; x < cmyk->Width(); ++x) {
      const unsigned k = stored[4 * x + 3];
      ASSERT_EQ(p[3 * x + 2], stored[4 * x + 0] * k / 255) << x << "," << y;
      ASSERT_EQ(p[3 * x + 1], stored[4 * x + 1] * k / 255);
      ASSERT_EQ(p[3 * x + 0], stored[4 * x + 2] * k / 255);
    }
  }
}

// test.jpg is 32 x 23; a quarter gives 8 and 23 / 4 = 5.75, rounded up to 6. The original size and
// the denominator 4 are reported alongside.
TEST(JpegReaderTest, ProgressiveFlagAndOriginalSize) {
  TIOParams params;
  params.JPEG_Scale = ioJPEG_QUARTER;
  bool aborting = false;
  LoadJpegFile(CorpusPath("jpeg/test.jpg"), params, aborting);
  ASSERT_FALSE(aborting);
  EXPECT_TRUE(params.JPEG_Progressive);
  EXPECT_EQ(params.OriginalWidth, 32);
  EXPECT_EQ(params.OriginalHeight, 23);
  EXPECT_EQ(params.Width, 8);  // libjpeg rounds the reduced size up
  EXPECT_EQ(params.Height, 6);
  EXPECT_EQ(params.JPEG_ScaleUsed, 4);
}

TEST(JpegReaderTest, AutoScalePicksTheLargestReductionThatStillCoversTheBox) {
  // A 4000 x 3000 picture fitted into 236 x 129 is 172 x 129; 1/8 (500 x 375) covers it.
  TIEBitmap flat(4000, 3000, ie24RGB);
  for (int32_t y = 0; y < flat.Height(); ++y) std::memset(flat.ScanLine(y), 90, flat.RowLen());
  TIOParams writeParams;
  bool aborting = false;
  const std::vector<uint8_t> jpeg = test::SaveJpeg(flat, writeParams, aborting);
  ASSERT_FALSE(aborting);
  struct TCase {
    int32_t boxW, boxH;
    bool preview;
    TIOJPEGScale scale;
    int32_t denominator;
  };
  // AUTOCALC fits the box keeping the aspect ratio and takes the largest reduction whose output
  // still covers the fit. A 1000 x 1000 box fits 1000 x 750, which 1/4 just covers. A 2001 x 1501
  // box fits 2001 x 1500.75, which 1/2 (2000 x 1500) misses, so full size is used. A zero box side
  // and the unknown scale 77 also give full size, while a preview picks 1/8 despite FULLSIZE.
  for (const TCase& c :
       {TCase{236, 129, false, ioJPEG_AUTOCALC, 8}, TCase{236, 129, true, ioJPEG_FULLSIZE, 8},
        TCase{1000, 1000, false, ioJPEG_AUTOCALC, 4}, TCase{2000, 1500, false, ioJPEG_AUTOCALC, 2},
        TCase{2001, 1501, false, ioJPEG_AUTOCALC, 1}, TCase{0, 129, false, ioJPEG_AUTOCALC, 1},
        TCase{236, 129, false, static_cast<TIOJPEGScale>(77), 1}}) {
    TIOParams params;
    params.LoadToWidth = c.boxW;
    params.LoadToHeight = c.boxH;
    params.JPEG_Scale = c.scale;
    auto bitmap = LoadJpeg(jpeg, params, aborting, c.preview);
    ASSERT_FALSE(aborting);
    EXPECT_EQ(params.JPEG_ScaleUsed, c.denominator) << c.boxW << "x" << c.boxH;
    // Reduced sides round up, as the reader reports them: 4000 / 8 = 500, 3000 / 8 = 375.
    EXPECT_EQ(bitmap->Width(), (4000 + c.denominator - 1) / c.denominator);
    EXPECT_EQ(bitmap->Height(), (3000 + c.denominator - 1) / c.denominator);
  }
}

// With up to 149 leading bytes the loader still finds the start; from 150 on it refuses.
// JpegTryStream with true returns the start's offset or -1, while with false it accepts only a
// start at byte 0. After both probes the stream must be back at position 0.
TEST(JpegReaderTest, StartMustLieWithinTheFirst150Bytes) {
  const std::vector<uint8_t> jpeg = ReadFileBytes(CorpusPath("jpeg/hopper.jpg"));
  for (size_t junk : {size_t{0}, size_t{100}, size_t{149}, size_t{150}, size_t{400}}) {
    std::vector<uint8_t> bytes(junk, 0x20);
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    TIOParams params;
    bool aborting = false;
    auto bitmap = LoadJpeg(bytes, params, aborting);
    EXPECT_EQ(aborting, junk >= 150) << junk;
    EXPECT_EQ(bitmap->Width(), junk >= 150 ? 0 : 128) << junk;
    TIEMemoryStream stream(bytes);
    EXPECT_EQ(JpegTryStream(stream, true), junk >= 150 ? -1 : int64_t(junk));
    EXPECT_EQ(JpegTryStream(stream, false), junk == 0 ? 0 : -1);
    EXPECT_EQ(stream.Position(), 0);
  }
}

// ---- resolution ----

// A little-endian EXIF block with XResolution, YResolution (as n / d) and ResolutionUnit.
std::vector<uint8_t> ExifResolutionBlock(uint32_t num, uint32_t den, uint16_t unit) {
  // After "Exif\0\0" and the TIFF header with IFD0 at 8, the values follow the three entries at 8
  // + 2 + 3 × 12 + 4 = 50: X at 50 and Y at 58. The SHORT unit sits in its entry's value field.
  std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(3);
  const uint32_t data = 8 + 2 + 3 * 12 + 4;
  put16(282), put16(5), put32(1), put32(data);
  put16(283), put16(5), put32(1), put32(data + 8);
  put16(296), put16(3), put32(1), put32(unit);
  put32(0);
  put32(num), put32(den), put32(num), put32(den);
  return b;
}

// Each case patches the density fields of the writer's own JFIF APP0, optionally inserts an EXIF
// block, and checks the dpi the reader settles on.
TEST(JpegReaderTest, ResolutionFromJfifAndExif) {
  struct TCase {
    uint8_t unit;
    uint16_t density;
    bool exif;
    uint32_t num, den;
    uint16_t exifUnit;
    int32_t dpi;
  };
  TIEBitmap image(16, 16, ie24RGB);
  for (int32_t y = 0; y < 16; ++y) std::memset(image.ScanLine(y), 128, image.RowLen());
  for (const TCase& c : {
           TCase{0, 1, true, 72, 1, 2, 72},        // aspect ratio only: EXIF counts
           TCase{0, 1, true, 11811, 100, 3, 300},  // per centimetre
           TCase{1, 300, true, 72, 1, 2, 300},     // JFIF wins over EXIF
           TCase{1, 96, false, 0, 0, 0, 96},
           TCase{2, 118, false, 0, 0, 0, 300},  // 118 per cm = 299.72 dpi
           TCase{0, 1, false, 0, 0, 0, 1},      // TImageIO's CheckDPI then gives 300
       }) {
    TIOParams writeParams;
    bool aborting = false;
    std::vector<uint8_t> jpeg = test::SaveJpeg(image, writeParams, aborting);
    // The writer's APP0 must follow SOI directly for the fixed JFIF offsets: units at byte 13,
    // then the big-endian X density at 14-15 and Y density at 16-17.
    ASSERT_EQ(jpeg[3], 0xE0);
    jpeg[13] = c.unit;
    jpeg[14] = jpeg[16] = uint8_t(c.density >> 8);
    jpeg[15] = jpeg[17] = uint8_t(c.density);
    if (c.exif)
      jpeg = test::InsertSegment(jpeg, 0xE1, ExifResolutionBlock(c.num, c.den, c.exifUnit));
    TIOParams params;
    LoadJpeg(jpeg, params, aborting);
    ASSERT_FALSE(aborting);
    EXPECT_EQ(params.DpiX, c.dpi) << int(c.unit) << " " << c.density << " " << c.num;
    EXPECT_EQ(params.DpiY, c.dpi);
  }
}

// Without exiftool the second check compares with the case's own dpi; with it, exiftool's
// XResolution text must equal the integer dpi.
TEST(JpegReaderTest, CorpusResolutions) {
  struct TCase {
    const char* file;
    int32_t dpi;
  };
  for (const TCase& c : {TCase{"jpeg/exif-72dpi-int.jpg", 72}, TCase{"exif/Canon_40D.jpg", 72},
                         TCase{"exif/DSCN0010.jpg", 300}}) {
    TIOParams params;
    bool aborting = false;
    LoadJpegFile(CorpusPath(c.file), params, aborting);
    ASSERT_FALSE(aborting);
    const std::string exiftool =
        test::HaveTool("exiftool")
            ? test::ExifToolTags(CorpusPath(c.file), {"XResolution"})["XResolution"]
            : std::to_string(c.dpi);
    EXPECT_EQ(params.DpiX, c.dpi) << c.file;
    EXPECT_EQ(std::to_string(params.DpiX), exiftool) << c.file;
  }
}

// ---- markers ----

TEST(JpegReaderTest, KeepsEveryMarkerButTheFirstApp0) {
  // The writer puts its own JFIF APP0 first, and the reader leaves that one out while keeping the
  // added JFXX APP0, APP11 and comment segments. They come back as E0, EB, FE, not in the order
  // they were added.
  TIEBitmap image(8, 8, ie24RGB);
  for (int32_t y = 0; y < 8; ++y) std::memset(image.ScanLine(y), 200, image.RowLen());
  TIOParams writeParams;
  const std::vector<uint8_t> jfxx = {'J', 'F', 'X', 'X', 0, 0x13};
  const std::vector<uint8_t> comment = {'h', 'e', 'l', 'l', 'o'};
  writeParams.JPEG_MarkerList.AddMarker(0xE0, jfxx);
  writeParams.JPEG_MarkerList.AddMarker(0xFE, comment);
  writeParams.JPEG_MarkerList.AddMarker(0xEB, std::vector<uint8_t>(3, 7));
  bool aborting = false;
  const std::vector<uint8_t> jpeg = test::SaveJpeg(image, writeParams, aborting);
  TIOParams params;
  LoadJpeg(jpeg, params, aborting);
  ASSERT_FALSE(aborting);
  ASSERT_EQ(params.JPEG_MarkerList.Count(), 3);
  EXPECT_EQ(params.JPEG_MarkerList.MarkerType(0), 0xE0);
  EXPECT_EQ(params.JPEG_MarkerList.MarkerData(0), jfxx);
  EXPECT_EQ(params.JPEG_MarkerList.MarkerType(1), 0xEB);
  EXPECT_EQ(params.JPEG_MarkerList.MarkerType(2), 0xFE);
  EXPECT_EQ(params.JPEG_MarkerList.MarkerData(2), comment);
}

// A profile-like block: the size word, "acsp" at 36, then test bytes.
std::vector<uint8_t> FakeProfile(size_t size) {
  // The filler i × 7 + i / 251 shifts its pattern every 251 bytes, so equal-length chunks from
  // different places differ. The first four bytes hold the size, big-endian.
  std::vector<uint8_t> p(size);
  for (size_t i = 0; i < size; ++i) p[i] = uint8_t(i * 7 + i / 251);
  p[0] = uint8_t(size >> 24), p[1] = uint8_t(size >> 16), p[2] = uint8_t(size >> 8),
  p[3] = uint8_t(size);
  std::memcpy(p.data() + 36, "acsp", 4);
  return p;
}

// An APP2 payload as ICC embedding lays it out: "ICC_PROFILE\0", the 1-based sequence number, the
// chunk count, then profile bytes [from, to).
std::vector<uint8_t> IccChunk(const std::vector<uint8_t>& profile, int sequence, int count,
                              size_t from, size_t to) {
  std::vector<uint8_t> c = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
  c.push_back(uint8_t(sequence));
  c.push_back(uint8_t(count));
  c.insert(c.end(), profile.begin() + ptrdiff_t(from), profile.begin() + ptrdiff_t(to));
  return c;
}

TEST(JpegReaderTest, JoinsIccChunksInSequenceOrder) {
  const std::vector<uint8_t> profile = FakeProfile(70000);
  TIEBitmap image(8, 8, ie24RGB);
  for (int32_t y = 0; y < 8; ++y) std::memset(image.ScanLine(y), 10, image.RowLen());
  TIOParams writeParams;
  bool aborting = false;
  const std::vector<uint8_t> plain = test::SaveJpeg(image, writeParams, aborting);
  // Inserted one after the other right after SOI, so they end up in the order 3, 1, 2.
  std::vector<uint8_t> jpeg = plain;
  // Chunks of 32000, 32000 and 6000 bytes make up the 70000-byte profile, which must be joined by
  // sequence number, not by file position.
  jpeg = test::InsertSegment(jpeg, 0xE2, IccChunk(profile, 2, 3, 32000, 64000));
  jpeg = test::InsertSegment(jpeg, 0xE2, IccChunk(profile, 1, 3, 0, 32000));
  jpeg = test::InsertSegment(jpeg, 0xE2, IccChunk(profile, 3, 3, 64000, 70000));
  TIOParams params;
  LoadJpeg(jpeg, params, aborting);
  ASSERT_FALSE(aborting);
  EXPECT_EQ(params.InputICCProfile.Raw, profile);
  EXPECT_TRUE(params.InputICCProfile.IsValid());

  // A profile with a chunk missing is not taken.
  std::vector<uint8_t> broken = test::InsertSegment(plain, 0xE2, IccChunk(profile, 1, 3, 0, 32000));
  broken = test::InsertSegment(broken, 0xE2, IccChunk(profile, 3, 3, 64000, 70000));
  TIOParams brokenParams;
  LoadJpeg(broken, brokenParams, aborting);
  ASSERT_FALSE(aborting);
  EXPECT_TRUE(brokenParams.InputICCProfile.IsEmpty());
}

// The profile is larger than 65535 bytes, so it spans several APP2 segments, and exiftool's
// extraction is the reference. The second half moves every APP2 segment behind all other segments
// before SOS.
TEST(JpegReaderTest, CorpusIccProfileMatchesExiftool) {
  if (!test::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  const std::string path = CorpusPath("exif/icc_profile_big.jpg");
  TIOParams params;
  bool aborting = false;
  LoadJpegFile(path, params, aborting);
  ASSERT_FALSE(aborting);
  const std::vector<uint8_t> expected = test::RunTool("exiftool -b -ICC_Profile '" + path + "'");
  EXPECT_EQ(params.InputICCProfile.Raw, expected);
  EXPECT_GT(params.InputICCProfile.Raw.size(), 65535u);

  // Some writers put the profile after the frame header and the tables, just before the
  // scan: the same profile is found there.
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 2), profile;
  size_t at = 2;
  // Each length counts itself but not the two marker bytes, so a segment takes 2 + length bytes.
  // APP2 segments go to profile, the rest to head in file order, and the walk stops at SOS.
  while (at + 4 <= bytes.size() && bytes[at] == 0xFF && bytes[at + 1] != 0xDA) {
    const size_t length = size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    std::vector<uint8_t>& to = bytes[at + 1] == 0xE2 ? profile : head;
    to.insert(to.end(), bytes.begin() + at, bytes.begin() + at + 2 + length);
    at += 2 + length;
  }
  ASSERT_FALSE(profile.empty());
  std::vector<uint8_t> moved = head;
  moved.insert(moved.end(), profile.begin(), profile.end());
  // Everything from SOS on is copied unchanged.
  moved.insert(moved.end(), bytes.begin() + at, bytes.end());
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("late.jpg"), moved);
  TIOParams late;
  LoadJpegFile(dir.File("late.jpg"), late, aborting);
  ASSERT_FALSE(aborting);
  EXPECT_EQ(late.InputICCProfile.Raw, expected);
}

// ---- orientation ----

TEST(JpegReaderTest, AdjustOrientationTurnsEveryCorpusVariantUpright) {
  // Landscape_0 to Landscape_8 are read with adjustment on and compared with Landscape_1 read as
  // stored. Each must come out 1800 x 1200 with orientation 1 and a small mean difference, and,
  // when convert is present, within 1 of its -auto-orient result.
  TIOParams referenceParams;
  bool aborting = false;
  auto reference = LoadJpegFile(CorpusPath("exif/Landscape_1.jpg"), referenceParams, aborting);
  ASSERT_FALSE(aborting);
  const bool magick = test::HaveTool("convert");
  for (int32_t code = 0; code <= 8; ++code) {
    const std::string path = CorpusPath("exif/Landscape_" + std::to_string(code) + ".jpg");
    TIOParams params;
    params.JPEG_EnableAdjustOrientation = true;
    auto bitmap = LoadJpegFile(path, params, aborting);
    ASSERT_FALSE(aborting) << code;
    ASSERT_EQ(bitmap->Width(), 1800) << code;
    ASSERT_EQ(bitmap->Height(), 1200) << code;
    EXPECT_EQ(params.Width, 1800);
    EXPECT_EQ(params.EXIF_Orientation, 1) << code;
    // Separately coded files differ by about 3.5 on average; a wrong turn by about 90.
    int64_t sum = 0;
    for (int32_t y = 0; y < 1200; ++y) {
      const uint8_t* a = bitmap->ScanLine(y);
      std::vector<uint8_t> row(a, a + 3 * 1800);
      const uint8_t* b = reference->ScanLine(y);
      for (int32_t i = 0; i < 3 * 1800; ++i) sum += std::abs(int(row[i]) - int(b[i]));
    }
    // A mean over 1800 × 1200 × 3 bytes; 6.0 lies between the two figures above.
    EXPECT_LT(double(sum) / (1800.0 * 1200 * 3), 6.0) << "orientation " << code;
    if (magick) {
      test::TPnm upright;
      ASSERT_TRUE(
          test::ParsePnm(test::RunTool("convert '" + path + "' -auto-orient ppm:-"), upright));
      EXPECT_LE(test::MaxDifference(*bitmap, upright), 1) << "orientation " << code;
    }
  }
  // Without the flag, the file keeps its stored 1200-pixel width and orientation 6.
  TIOParams stored;
  auto asStored = LoadJpegFile(CorpusPath("exif/Landscape_6.jpg"), stored, aborting);
  EXPECT_EQ(asStored->Width(), 1200);
  EXPECT_EQ(stored.EXIF_Orientation, 6);
}

// SetMinFileSize(0) makes the bitmap file-backed. Its turned rows must equal, byte for byte, those
// of the in-memory load with the same flag.
TEST(JpegReaderTest, FileBackedBitmapsDecodeAndTurnLikeMemoryOnes) {
  const std::vector<uint8_t> bytes = ReadFileBytes(CorpusPath("exif/Landscape_6.jpg"));
  TIOParams memoryParams;
  memoryParams.JPEG_EnableAdjustOrientation = true;
  bool aborting = false;
  auto inMemory = LoadJpeg(bytes, memoryParams, aborting);
  ASSERT_FALSE(aborting);
  TIEMemoryStream stream(bytes);
  TIEBitmap onDisk;
  onDisk.SetMinFileSize(0);  // every row lives in a temporary file
  TIOParams params;
  params.JPEG_EnableAdjustOrientation = true;
  const TIEProgressEvent noEvent;
  TProgressRec progress(noEvent, nullptr, aborting);
  ReadJpegStream(stream, onDisk, params, progress, false);
  ASSERT_FALSE(aborting);
  ASSERT_EQ(onDisk.Location(), ieFile);
  ASSERT_EQ(onDisk.Width(), inMemory->Width());
  for (int32_t y = 0; y < onDisk.Height(); ++y) {
    const std::vector<uint8_t> row(onDisk.ScanLine(y), onDisk.ScanLine(y) + 3 * onDisk.Width());
    ASSERT_EQ(std::memcmp(row.data(), inMemory->ScanLine(y), row.size()), 0) << "row " << y;
  }
}

// Pixel (x, y) of a w x h test picture holds x + 16 * y in every byte.
std::unique_ptr<TIEBitmap> Numbered(int32_t w, int32_t h, TIEPixelFormat format) {
  // For pictures up to 16 wide, x + 16 × y gives each pixel a distinct value, e.g. 0, 1, 2, 16,
  // 17, 18 for 3 x 2. Every byte of a pixel holds it, so grey, RGB and CMYK are checked alike.
  auto b = std::make_unique<TIEBitmap>(w, h, format);
  const int32_t bytes = b->BitCount() / 8;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t i = 0; i < bytes; ++i) b->ScanLine(y)[x * bytes + i] = uint8_t(x + 16 * y);
  return b;
}

TEST(JpegReaderTest, OrientationCodesMoveEachPixelWhereTheExifTableSays) {
  // Where stored pixel (x, y) of a 3 x 2 picture lands, for each code (display x, y).
  struct TCase {
    // Codes 5 to 8 swap width and height; dx and dy map stored (x, y) to display (x, y).
    int32_t code;
    int32_t w, h;
    int32_t (*dx)(int32_t x, int32_t y);
    int32_t (*dy)(int32_t x, int32_t y);
  };
  // Code 6, for instance, sends stored (2, 1) to (1 - 1, 2) = (0, 2) in the 2 x 3 result. Code 9
  // lies outside the eight EXIF codes and must leave the picture as it is.
  const TCase cases[] = {
      {1, 3, 2, [](int32_t x, int32_t) { return x; }, [](int32_t, int32_t y) { return y; }},
      {2, 3, 2, [](int32_t x, int32_t) { return 2 - x; }, [](int32_t, int32_t y) { return y; }},
      {3, 3, 2, [](int32_t x, int32_t) { return 2 - x; }, [](int32_t, int32_t y) { return 1 - y; }},
      {4, 3, 2, [](int32_t x, int32_t) { return x; }, [](int32_t, int32_t y) { return 1 - y; }},
      {5, 2, 3, [](int32_t, int32_t y) { return y; }, [](int32_t x, int32_t) { return x; }},
      {6, 2, 3, [](int32_t, int32_t y) { return 1 - y; }, [](int32_t x, int32_t) { return x; }},
      {7, 2, 3, [](int32_t, int32_t y) { return 1 - y; }, [](int32_t x, int32_t) { return 2 - x; }},
      {8, 2, 3, [](int32_t, int32_t y) { return y; }, [](int32_t x, int32_t) { return 2 - x; }},
      {9, 3, 2, [](int32_t x, int32_t) { return x; }, [](int32_t, int32_t y) { return y; }},
  };
  for (TIEPixelFormat format : {ie8g, ie24RGB, ieCMYK}) {
    for (const TCase& c : cases) {
      auto b = Numbered(3, 2, format);
      b->GetAlphaChannel()->ScanLine(1)[2] = 7;  // the alpha plane travels along
      IEAdjustEXIFOrientation(*b, c.code);
      ASSERT_EQ(b->Width(), c.w) << c.code;
      ASSERT_EQ(b->Height(), c.h) << c.code;
      for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
          EXPECT_EQ(b->ScanLine(c.dy(x, y))[c.dx(x, y) * b->BitCount() / 8], x + 16 * y)
              << "code " << c.code << " pixel " << x << "," << y;
      EXPECT_EQ(b->GetAlphaChannelOpt()->ScanLine(c.dy(2, 1))[c.dx(2, 1)], 7) << c.code;
    }
  }
}

TEST(JpegReaderTest, OrientationOfOneBitImages) {
  // 10 x 3 with one white pixel at (9, 0): a quarter turn clockwise puts it at (2, 9).
  TIEBitmap b(10, 3, ie1g);
  for (int32_t y = 0; y < 3; ++y) std::memset(b.ScanLine(y), 0, b.RowLen());
  // In a 1-bit row the leftmost pixel is the high bit, so 0x40 in byte 1 is pixel 8 + 1 = 9.
  b.ScanLine(0)[1] = 0x40;
  IEAdjustEXIFOrientation(b, 6);
  ASSERT_EQ(b.Width(), 3);
  ASSERT_EQ(b.Height(), 10);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 3; ++x)
      EXPECT_EQ((b.ScanLine(y)[0] >> (7 - x) & 1) != 0, x == 2 && y == 9) << x << "," << y;
  // Code 2 mirrors the 3-wide result, moving the pixel from x = 2 to x = 0, the high bit of row
  // 9's first byte.
  IEAdjustEXIFOrientation(b, 2);
  EXPECT_EQ(b.ScanLine(9)[0] >> 7 & 1, 1);
}

// ---- damaged and hostile input ----

TEST(JpegReaderTest, TruncatedFilesLoadWithAWarning) {
  // The truncated file loads with exactly one warning carrying libjpeg's premature-end text. A
  // whole file loaded through the same TImageIO must leave no warnings, so warnings do not carry
  // over between loads.
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  ASSERT_TRUE(io.LoadFromFile(CorpusPath("broken/truncated_jpeg.jpg")));
  EXPECT_EQ(bitmap.Width(), 100);
  EXPECT_GT(io.Params.JPEG_WarningTot, 0);
  EXPECT_NE(io.Params.JPEG_WarningCode, 0);
  ASSERT_EQ(io.Warnings().size(), 1u);
  EXPECT_NE(io.Warnings()[0].find("Premature end of JPEG file"), std::string::npos)
      << io.Warnings()[0];
  // A whole file gives none.
  ASSERT_TRUE(io.LoadFromFile(CorpusPath("jpeg/testorig.jpg")));
  EXPECT_TRUE(io.Warnings().empty());
}

std::string Hostile(const std::string& name) {
  return CorpusPath("../fixtures/hostile/" + name);
}

TEST(JpegReaderTest, AFrameItsDataCannotFillIsRefusedBeforeAllocating) {
  // 23000 x 23000 declared, 7.8 KB of data: the pixel read is refused at any reduction (the
  // whole frame is coded whatever is shown of it), the header still answers.
  const std::string file = Hostile("jpeg_truncated_23000x23000_7.8KB.jpg");
  // Both full size and 1/8 must fail with a "cut short" message and leave the bitmap empty, while
  // ParamsFromFile still reports the declared width.
  for (TIOJPEGScale scale : {ioJPEG_FULLSIZE, ioJPEG_EIGHTH}) {
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    io.Params.JPEG_Scale = scale;
    EXPECT_FALSE(io.LoadFromFile(file));
    EXPECT_NE(io.LastError().find("cut short"), std::string::npos) << io.LastError();
    EXPECT_TRUE(bitmap.IsEmpty());
    ASSERT_TRUE(io.ParamsFromFile(file));
    EXPECT_EQ(io.Params.Width, 23000);
  }
}

// Flat pictures code to the least data a JPEG can have: one bit per block in the DC scan of a
// progressive file with one-bit Huffman codes, far less with arithmetic coding. The size
// check must let every complete one through.
TEST(JpegReaderTest, FlatFilesWithTheLeastDataAreRead) {
  // A 1024 x 1024 grey picture is 128 × 128 = 16384 blocks, so at one bit per block its DC scan is
  // 16384 / 8 = 2048 bytes. The scan script asks for a DC-only scan and then one AC scan over
  // coefficients 1 to 63. Each option's file must load whole, with no warning.
  if (!test::HaveTool("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
  test::TTempDir dir;
  const std::string header = "P5 1024 1024 255\n";
  std::vector<uint8_t> pgm(header.begin(), header.end());
  pgm.resize(pgm.size() + 1024 * 1024, 128);
  test::WriteFileBytes(dir.File("flat.pgm"), pgm);
  const std::string scans = "0: 0 0 0 0;\n0: 1 63 0 0;\n";
  test::WriteFileBytes(dir.File("scans"), std::vector<uint8_t>(scans.begin(), scans.end()));
  const std::string options[] = {"-optimize", "-scans '" + dir.File("scans") + "'", "-arithmetic",
                                 "-progressive"};
  for (const std::string& option : options) {
    bool ok = false;
    const std::vector<uint8_t> jpeg =
        test::RunTool("cjpeg " + option + " '" + dir.File("flat.pgm") + "'", &ok);
    ASSERT_TRUE(ok) << option;
    TIOParams params;
    bool aborting = false;
    auto bitmap = LoadJpeg(jpeg, params, aborting);
    EXPECT_FALSE(aborting) << option << " (" << jpeg.size() << " bytes)";
    EXPECT_EQ(bitmap->Width(), 1024) << option;
    EXPECT_EQ(params.JPEG_WarningTot, 0) << option;
  }
}

// The global frame limit applies to what is allocated: the reduced output of a file read row
// by row, the whole frame of a file that libjpeg buffers (several scans).
TEST(JpegReaderTest, FrameLimitWeighsWhatIsAllocated) {
  // Sets the global MaxFramePixels for one case and restores the old value on leaving scope, so
  // the limit cannot leak into later tests.
  struct TLimit {
    explicit TLimit(int64_t pixels) : saved(IEGlobalSettings().MaxFramePixels) {
      IEGlobalSettings().MaxFramePixels = pixels;
    }
    ~TLimit() { IEGlobalSettings().MaxFramePixels = saved; }
    int64_t saved;
  };
  struct TCase {
    const char* file;
    int64_t limit;
    TIOJPEGScale scale;
    bool refused;
  };
  // testorig.jpg is 227 × 149 = 33823 pixels at full size, over 10000, but 29 × 19 = 551 at 1/8.
  // test.jpg is progressive, so its whole 32 × 23 = 736-pixel frame counts even at 1/8: a limit of
  // 500 refuses it and 800 lets it through.
  const TCase cases[] = {
      {"jpeg/testorig.jpg", 10000, ioJPEG_FULLSIZE, true},  // 227 x 149
      {"jpeg/testorig.jpg", 10000, ioJPEG_EIGHTH, false},   // 29 x 19
      {"jpeg/test.jpg", 500, ioJPEG_EIGHTH, true},          // progressive 32 x 23
      {"jpeg/test.jpg", 800, ioJPEG_EIGHTH, false},
  };
  for (const TCase& c : cases) {
    const TLimit limit(c.limit);
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    io.Params.JPEG_Scale = c.scale;
    EXPECT_EQ(io.LoadFromFile(CorpusPath(c.file)), !c.refused) << c.file << " " << c.limit;
    if (c.refused) {
      // The error text must name the limit in force.
      EXPECT_NE(io.LastError().find("limit of " + std::to_string(c.limit)), std::string::npos)
          << io.LastError();
      EXPECT_TRUE(bitmap.IsEmpty());
    }
  }
}

// Thumbnails are small: one that claims more is never decoded, and none is decoded unless it
// is asked for (the file list's preview asks through JPEG_GetExifThumbnail).
TEST(JpegReaderTest, ExifThumbnailsAreDecodedOnlyWhenAskedForAndSmall) {
  // A header read decodes the Canon thumbnail (68 wide) only when asked and the hostile one never.
  // A full load with the request off leaves EXIF_Bitmap empty.
  struct TCase {
    const char* file;
    int32_t width;  // of the main image
    bool thumbnail;
  };
  for (const TCase& c : {TCase{"exif/Canon_40D.jpg", 100, true},
                         TCase{"../fixtures/hostile/jpeg_exif_thumbnail_bomb.jpg", 10, false}}) {
    for (bool asked : {false, true}) {
      TIEBitmap bitmap;
      TImageIO io(&bitmap);
      io.Params.JPEG_GetExifThumbnail = asked;
      ASSERT_TRUE(io.ParamsFromFile(CorpusPath(c.file))) << c.file;
      const TIEBitmap* thumbnail = io.Params.EXIF_Bitmap.Get();
      EXPECT_EQ(thumbnail != nullptr, asked && c.thumbnail) << c.file << " asked " << asked;
      if (thumbnail != nullptr) EXPECT_EQ(thumbnail->Width(), 68);
      io.Params.JPEG_GetExifThumbnail = false;
      ASSERT_TRUE(io.LoadFromFile(CorpusPath(c.file))) << c.file;
      EXPECT_EQ(bitmap.Width(), c.width);
      EXPECT_EQ(io.Params.EXIF_Bitmap.Get(), nullptr);
    }
    // Written again, a real thumbnail is carried over as it was, a forged one is dropped.
    if (test::HaveTool("exiftool")) {
      test::TTempDir dir;
      TIOParams params;
      bool aborting = false;
      auto bitmap = LoadJpegFile(CorpusPath(c.file), params, aborting);
      test::WriteFileBytes(dir.File("out.jpg"), test::SaveJpeg(*bitmap, params, aborting));
      const std::string extract = "exiftool -b -ThumbnailImage ";
      const std::vector<uint8_t> before = test::RunTool(extract + "'" + CorpusPath(c.file) + "'");
      const std::vector<uint8_t> after = test::RunTool(extract + "'" + dir.File("out.jpg") + "'");
      EXPECT_FALSE(before.empty()) << c.file;
      EXPECT_EQ(after, c.thumbnail ? before : std::vector<uint8_t>{}) << c.file;
    }
  }
  // At the size limit and just beyond it.
  for (const auto& [width, decoded] : {std::pair{1024, true}, std::pair{1025, false}}) {
    // A 1024 x 1024 thumbnail is still decoded; one 1025 pixels wide is not.
    TIOParams p;
    p.EXIF_HasEXIFData = true;
    TIEBitmap& image = p.EXIF_Bitmap.Ensure();
    image.Allocate(width, 1024, ie24RGB);
    for (int32_t y = 0; y < 1024; ++y) std::memset(image.ScanLine(y), 90, image.RowLen());
    const std::vector<uint8_t> block = SaveEXIFToStandardBuffer(p, 0, 0);
    TIOParams q;
    ASSERT_TRUE(LoadEXIFFromStandardBuffer(block.data(), block.size(), q, true, true));
    EXPECT_EQ(q.EXIF_Bitmap.Get() != nullptr, decoded) << width;
  }
}

TEST(JpegReaderTest, EveryTruncationOfAFileFailsOrWarnsCleanly) {
  for (const char* file : {"jpeg/testorig.jpg", "jpeg/test.jpg", "exif/Canon_40D.jpg"}) {
    const std::vector<uint8_t> whole = ReadFileBytes(CorpusPath(file));
    // Each step adds a sixteenth of the current length, so short cuts are tried byte by byte and
    // long ones sparsely; at 1600 the step is 101. A cut must either abort or give pixels with at
    // least one warning.
    for (size_t length = 0; length < whole.size(); length += 1 + length / 16) {
      TIOParams params;
      bool aborting = false;
      auto bitmap = LoadJpeg(std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(length)),
                             params, aborting);
      if (!aborting) {
        EXPECT_GT(params.JPEG_WarningTot, 0) << file << " cut at " << length;
        EXPECT_FALSE(bitmap->IsEmpty());
      }
    }
  }
}

TEST(JpegReaderTest, UnreadableInputIsRefused) {
  const std::vector<uint8_t> good = ReadFileBytes(CorpusPath("jpeg/testorig.jpg"));
  // The frame header (SOF0) of testorig.jpg.
  size_t sof = 2;
  while (sof + 9 < good.size() && !(good[sof] == 0xFF && good[sof + 1] == 0xC0)) ++sof;
  ASSERT_LT(sof + 9, good.size());
  // After FF C0 come the 2-byte length and the 1-byte precision, so the big-endian height sits at
  // offsets 5-6 and the width at 7-8.
  auto withSize = [&](uint16_t w, uint16_t h) {
    std::vector<uint8_t> b = good;
    b[sof + 5] = uint8_t(h >> 8), b[sof + 6] = uint8_t(h);
    b[sof + 7] = uint8_t(w >> 8), b[sof + 8] = uint8_t(w);
    return b;
  };
  // An APP1 length of 65535 in a 10-byte file.
  std::vector<uint8_t> hugeMarker = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f'};
  std::vector<uint8_t> garbage(3000);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 31 + 7);
  garbage[0] = 0xFF, garbage[1] = 0xD8, garbage[2] = 0xFF;
  struct TCase {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const TCase cases[] = {
      {"empty", {}},
      {"start only", {0xFF, 0xD8, 0xFF}},
      {"65000 x 65000", withSize(65000, 65000)},
      {"zero width", withSize(0, 149)},
      {"marker longer than the file", hugeMarker},
      {"garbage after the start", garbage},
      {"12-bit samples", ReadFileBytes(CorpusPath("jpeg/monkey12.jpg"))},
  };
  for (const TCase& c : cases) {
    TIOParams params;
    bool aborting = false;
    auto bitmap = LoadJpeg(c.bytes, params, aborting);
    EXPECT_TRUE(aborting) << c.name;
    TIEMemoryStream stream(c.bytes);
    // Only the pixel read must fail; the header read may accept some of these inputs, but never
    // one shorter than 4 bytes.
    EXPECT_FALSE(ReadJpegHeader(stream, params) && c.bytes.size() < 4) << c.name;
  }
}

// Non-JPEG files and odd JPEGs go through the JPEG loader with orientation adjustment on. Any load
// that is not aborted must yield pixels.
TEST(JpegReaderTest, BrokenCorpusFilesNeverCrash) {
  for (const char* file :
       {"broken/truncated_jpeg.jpg", "broken/reallybig.bmp", "broken/seek_too_large.tif",
        "broken/unbound_variable.jp2", "broken/decompression_bomb.gif", "bmp/rgb24jpeg.bmp",
        "jpeg/monkey12.jpg", "exif/multiple_exif.jpg", "exif/orientation_rectangle.jpg"}) {
    TIOParams params;
    params.JPEG_EnableAdjustOrientation = true;
    bool aborting = false;
    auto bitmap = LoadJpegFile(CorpusPath(file), params, aborting);
    if (!aborting) {
      EXPECT_FALSE(bitmap->IsEmpty()) << file;
    }
  }
}

TEST(JpegReaderTest, ScanCountIsLimited) {
  if (!test::HaveTool("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
  bool ok = false;
  // Re-codes testorig.jpg through djpeg and cjpeg as a progressive file with several scans.
  const std::vector<uint8_t> progressive = test::RunTool(
      "djpeg -pnm '" + CorpusPath("jpeg/testorig.jpg") + "' | cjpeg -progressive", &ok);
  ASSERT_TRUE(ok);
  TIOParams params;
  bool aborting = false;
  LoadJpeg(progressive, params, aborting);
  EXPECT_FALSE(aborting);
  // The last scan repeated: libjpeg only warns about the bogus progression and decodes each
  // copy again, so a small file could keep the decoder busy without a limit.
  size_t lastScan = progressive.size() - 2;
  while (!(progressive[lastScan] == 0xFF && progressive[lastScan + 1] == 0xDA)) --lastScan;
  // The last SOS is found by searching back from just before the final EOI. Everything before it
  // is kept, the last scan is appended copies times without its EOI, and one EOI closes the file.
  auto repeated = [&](int copies) {
    std::vector<uint8_t> b(progressive.begin(), progressive.begin() + ptrdiff_t(lastScan));
    for (int i = 0; i < copies; ++i)
      b.insert(b.end(), progressive.begin() + ptrdiff_t(lastScan), progressive.end() - 2);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
  };
  // 450 copies still decode with a warning, while 600 exceed the reader's scan limit and are
  // refused.
  LoadJpeg(repeated(450), params, aborting);
  EXPECT_FALSE(aborting);
  EXPECT_GT(params.JPEG_WarningTot, 0);
  LoadJpeg(repeated(600), params, aborting);
  EXPECT_TRUE(aborting);
}

TEST(JpegReaderTest, HeaderOnlyReadsSizeAndMetadataWithoutPixels) {
  // Landscape_6 is stored 1200 x 1800. The header read reports that size and orientation 6 even
  // with adjustment on, since no pixels are turned.
  const std::vector<uint8_t> bytes = ReadFileBytes(CorpusPath("exif/Landscape_6.jpg"));
  TIEMemoryStream stream(bytes);
  TIOParams params;
  params.JPEG_EnableAdjustOrientation = true;
  ASSERT_TRUE(ReadJpegHeader(stream, params));
  EXPECT_EQ(params.Width, 1200);
  EXPECT_EQ(params.Height, 1800);
  EXPECT_EQ(params.EXIF_Orientation, 6);  // nothing was turned
  EXPECT_TRUE(params.EXIF_HasEXIFData);
}

TEST(JpegReaderTest, ExifThumbnailRequest) {
  struct TCase {
    const char* file;
    bool hasThumbnail;
  };
  for (const TCase& c : {TCase{"exif/Canon_40D.jpg", true}, TCase{"jpeg/hopper.jpg", false}}) {
    // With the request set, a file that has an EXIF thumbnail returns the thumbnail itself, 68
    // pixels wide. hopper.jpg has none, so it falls back to the main image at full size, and the
    // request flag, LoadToWidth and a FULLSIZE JPEG_Scale are left as they were.
    TIOParams params;
    params.JPEG_GetExifThumbnail = true;
    params.LoadToWidth = 50;
    params.LoadToHeight = 40;
    bool aborting = false;
    auto bitmap = LoadJpegFile(CorpusPath(c.file), params, aborting);
    ASSERT_FALSE(aborting) << c.file;
    EXPECT_TRUE(params.JPEG_GetExifThumbnail);
    if (c.hasThumbnail) {
      ASSERT_NE(params.EXIF_Bitmap.Get(), nullptr);
      EXPECT_EQ(bitmap->Width(), params.EXIF_Bitmap.Get()->Width());
      EXPECT_EQ(bitmap->Width(), 68);
    } else {
      EXPECT_EQ(params.JPEG_ScaleUsed, 1);  // 128 x 128 fits a 300 x 300 box only at full size
      EXPECT_EQ(bitmap->Width(), 128);
      EXPECT_EQ(params.LoadToWidth, 50);
      EXPECT_EQ(params.JPEG_Scale, ioJPEG_FULLSIZE);
    }
  }
}

}  // namespace
}  // namespace quillmere
