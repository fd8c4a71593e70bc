/*
 * Checks the JPEG metadata code through round trips and through outside readers. EXIF blocks are
 * built either from a filled TIOParams (RichExif) or byte by byte with TBytes and Header. They go
 * through SaveEXIFToStandardBuffer and then LoadEXIFFromStandardBuffer, and the tests compare
 * fields. The rewrite tests chain MadeFromRaw, CameraFiles, Rewrite, PhotoTags and Missing to
 * compare exiftool's readings of a file before and after it is written again. Later sections cover
 * the Adobe RGB profile chosen from the interop index, the XMP packet and the APP13 IPTC block.
 * Steps that need exiftool, convert or a Ghostscript profile are skipped when these are absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/jpeg/adobe_rgb.h"
#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/iptc.h"
#include "imageio/jpeg_test_support.h"
#include "imaging/bitmap.h"
#include "support/image_helpers.h"

namespace quillmere {
namespace {

using test::CorpusPath;

// ---- EXIF ----

TIOParams RichExif() {
  // Fills most EXIF fields with values that stress the coder: a leap-day time one second before
  // midnight, non-ASCII Artist and UserComment, an XPTitle with a character outside the Basic
  // Multilingual Plane (a UTF-16 surrogate pair), negative signed rationals, two ISO values, and
  // GPS in the southern hemisphere with altitude reference 1. Callers take a fresh copy and change
  // only what they need.
  TIOParams p;
  p.EXIF_HasEXIFData = true;
  p.EXIF_ImageDescription = "A lake";
  p.EXIF_Make = "Maker";
  p.EXIF_Model = "Model 7";
  p.EXIF_Orientation = 3;
  p.EXIF_XResolution = 240;
  p.EXIF_YResolution = 180;
  p.EXIF_Software = "Quillmere";
  p.EXIF_Artist = "Åsa Öberg";
  p.EXIF_DateTime = "2024:02:29 23:59:58";
  p.EXIF_Copyright = "(c) nobody";
  p.EXIF_XPRating = 4;
  p.EXIF_XPTitle = "Über den Wolken ✈ 𝄞";
  p.EXIF_XPKeywords = "lake;snow";
  p.EXIF_ExposureTime = 1.0 / 250;
  p.EXIF_FNumber = 5.6;
  p.EXIF_ExposureProgram = 2;
  p.EXIF_ISOSpeedRatings = {200, 400};
  p.EXIF_ExifVersion = "0232";
  p.EXIF_DateTimeOriginal = "2024:02:29 12:00:00";
  p.EXIF_ShutterSpeedValue = 7.965784;
  p.EXIF_BrightnessValue = -1.5;
  p.EXIF_ExposureBiasValue = -0.333333333333;
  p.EXIF_Flash = 16;
  p.EXIF_FocalLength = 35;
  p.EXIF_SubjectArea = {10, 20, 30, -1};
  p.EXIF_UserComment = "Grüße";
  // The code is eight bytes ending in a NUL, so the length is given explicitly; the plain literal
  // constructor would stop at the NUL and keep seven.
  p.EXIF_UserCommentCode = std::string("UNICODE\0", 8);
  p.EXIF_MakerNote = {1, 2, 3, 4, 5, 6, 7};
  p.EXIF_ColorSpace = 1;
  p.EXIF_ExifImageWidth = 4000;
  p.EXIF_ExifImageHeight = 3000;
  p.EXIF_SubjectLocationX = 5;
  p.EXIF_SubjectLocationY = 6;
  p.EXIF_FileSource = 3;
  p.EXIF_DigitalZoomRatio = 1.5;
  p.EXIF_Gamma = 2.2;
  p.EXIF_LensModel = "50mm";
  p.EXIF_InteropIndex = "R98";
  p.EXIF_InteropVersion = "0100";
  p.EXIF_WhitePoint = {0.3127, 0.329};
  p.EXIF_GPSVersionID = "2.3.0.0";
  p.EXIF_GPSLatitudeRef = "S";
  p.EXIF_GPSLatitudeDegrees = 33;
  p.EXIF_GPSLatitudeMinutes = 51;
  p.EXIF_GPSLatitudeSeconds = 54.5;
  p.EXIF_GPSAltitudeRef = 1;
  p.EXIF_GPSAltitude = 12.25;
  p.EXIF_GPSDateStamp = "2024:02:29";
  // Rational tags are written when the source carried them.
  p.EXIF_Tags = {318, 33434, 33437, 37377, 37379, 37380, 37386};
  return p;
}

// ResolutionUnit comes back as 2 (inches) although RichExif never sets it, so the writer supplies
// a unit of its own. Doubles are compared exactly or within a tolerance, depending on how each is
// stored as a rational.
TEST(JpegExifTest, FieldsSurviveEncodeAndDecode) {
  const TIOParams p = RichExif();
  const std::vector<uint8_t> block = SaveEXIFToStandardBuffer(p, 0, 0);
  ASSERT_FALSE(block.empty());
  TIOParams q;
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(block.data(), block.size(), q, true));
  EXPECT_TRUE(q.EXIF_HasEXIFData);
  EXPECT_EQ(q.EXIF_ImageDescription, p.EXIF_ImageDescription);
  EXPECT_EQ(q.EXIF_Make, p.EXIF_Make);
  EXPECT_EQ(q.EXIF_Orientation, 3);
  EXPECT_EQ(q.EXIF_XResolution, 240);
  EXPECT_EQ(q.EXIF_YResolution, 180);
  EXPECT_EQ(q.EXIF_ResolutionUnit, 2);
  EXPECT_EQ(q.EXIF_Artist, p.EXIF_Artist);
  EXPECT_EQ(q.EXIF_XPRating, 4);
  EXPECT_EQ(q.EXIF_XPTitle, p.EXIF_XPTitle);
  EXPECT_EQ(q.EXIF_XPKeywords, p.EXIF_XPKeywords);
  EXPECT_DOUBLE_EQ(q.EXIF_ExposureTime, 1.0 / 250);
  EXPECT_DOUBLE_EQ(q.EXIF_FNumber, 5.6);
  EXPECT_EQ(q.EXIF_ISOSpeedRatings, p.EXIF_ISOSpeedRatings);
  EXPECT_EQ(q.EXIF_ExifVersion, "0232");
  EXPECT_NEAR(q.EXIF_ShutterSpeedValue, 7.965784, 1e-9);
  EXPECT_DOUBLE_EQ(q.EXIF_BrightnessValue, -1.5);
  EXPECT_NEAR(q.EXIF_ExposureBiasValue, -1.0 / 3, 1e-9);
  EXPECT_EQ(q.EXIF_SubjectArea, p.EXIF_SubjectArea);
  EXPECT_EQ(q.EXIF_UserComment, p.EXIF_UserComment);
  EXPECT_EQ(q.EXIF_UserCommentCode, p.EXIF_UserCommentCode);
  EXPECT_EQ(q.EXIF_MakerNote, p.EXIF_MakerNote);
  EXPECT_EQ(q.EXIF_ExifImageWidth, 4000);
  EXPECT_EQ(q.EXIF_SubjectLocationY, 6);
  EXPECT_EQ(q.EXIF_FileSource, -1);  // not carried by the source: left out
  EXPECT_DOUBLE_EQ(q.EXIF_DigitalZoomRatio, 1.5);
  EXPECT_DOUBLE_EQ(q.EXIF_Gamma, 2.2);
  EXPECT_EQ(q.EXIF_LensModel, "50mm");
  EXPECT_EQ(q.EXIF_InteropIndex, "R98");
  EXPECT_EQ(q.EXIF_InteropVersion, "0100");
  EXPECT_DOUBLE_EQ(q.EXIF_WhitePoint[0], 0.3127);
  EXPECT_EQ(q.EXIF_GPSVersionID, "2.3.0.0");
  EXPECT_EQ(q.EXIF_GPSLatitudeRef, "S");
  EXPECT_DOUBLE_EQ(q.EXIF_GPSLatitudeSeconds, 54.5);
  EXPECT_EQ(q.EXIF_GPSAltitudeRef, 1);
  EXPECT_DOUBLE_EQ(q.EXIF_GPSAltitude, 12.25);
  EXPECT_EQ(q.EXIF_GPSDateStamp, "2024:02:29");
  EXPECT_EQ(SaveEXIFToStandardBuffer(q, 0, 0), block);  // stable from then on
}

// Writes RichExif into an 8 x 8 JPEG and compares exiftool's printed strings, so the expectations
// follow exiftool's formatting. For example, 1/250 s prints as 0.004, and the latitude 33 + 51/60
// + 54.5/3600 = 33.8651388888889 gets a minus sign from the "S" reference, as the altitude does
// from reference 1.
TEST(JpegExifTest, ExiftoolReadsTheBlock) {
  if (!test::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  TIOParams p = RichExif();
  p.EXIF_XPTitle = "Über den Wolken ✈";  // exiftool takes these tags as UCS-2, without pairs
  p.EXIF_MakerNote.clear();
  TIEBitmap image(8, 8, ie24RGB);
  for (int32_t y = 0; y < 8; ++y) std::memset(image.ScanLine(y), 50, image.RowLen());
  bool aborting = false;
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("exif.jpg"), test::SaveJpeg(image, p, aborting));
  auto tags = test::ExifToolTags(
      dir.File("exif.jpg"),
      {"XPTitle", "UserComment", "Artist", "ISO", "ExposureTime", "ExposureCompensation",
       "GPSLatitude", "GPSAltitude", "SubjectArea", "ExifImageWidth", "WhitePoint", "Orientation"});
  EXPECT_EQ(tags["XPTitle"], p.EXIF_XPTitle);
  EXPECT_EQ(tags["UserComment"], p.EXIF_UserComment);
  EXPECT_EQ(tags["Artist"], p.EXIF_Artist);
  EXPECT_EQ(tags["ISO"], "200 400");
  EXPECT_EQ(tags["ExposureTime"], "0.004");
  EXPECT_EQ(tags["ExposureCompensation"], "-0.3333333333");
  EXPECT_EQ(tags["GPSLatitude"], "-33.8651388888889");
  EXPECT_EQ(tags["GPSAltitude"], "-12.25");
  // The -1 in RichExif's fourth SubjectArea slot does not appear among the values exiftool lists.
  EXPECT_EQ(tags["SubjectArea"], "10 20 30");
  EXPECT_EQ(tags["ExifImageWidth"], "8");  // the pixels written
  EXPECT_EQ(tags["WhitePoint"], "0.3127 0.329");
  EXPECT_EQ(tags["Orientation"], "3");
  // With -warning and -s3, exiftool prints only its warnings, so an empty answer means the written
  // file raised none.
  EXPECT_EQ(test::RunText("exiftool -q -q -warning -s3 '" + dir.File("exif.jpg") + "'"), "");
}

// With orientation 6, the writer stores the upright 40 x 24 thumbnail turned back to 24 x 40, and
// the reader turns it upright again. The top 12 rows are white and the rest black, so byte 20 must
// be bright in row 2 and dark in row 21; a missing or wrong turn would move the white half.
TEST(JpegExifTest, ThumbnailIsStoredAsTheOrientationSays) {
  TIOParams p;
  p.EXIF_HasEXIFData = true;
  p.EXIF_Orientation = 6;
  TIEBitmap& thumbnail = p.EXIF_Bitmap.Ensure();
  thumbnail.Allocate(40, 24, ie24RGB);  // upright, as the reader leaves it
  for (int32_t y = 0; y < 24; ++y)
    std::memset(thumbnail.ScanLine(y), y < 12 ? 255 : 0, thumbnail.RowLen());
  const std::vector<uint8_t> block = SaveEXIFToStandardBuffer(p, 0, 0);
  TIOParams q;
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(block.data(), block.size(), q, true, true));
  ASSERT_NE(q.EXIF_Bitmap.Get(), nullptr);
  EXPECT_EQ(q.EXIF_Bitmap.Get()->Width(), 40);
  EXPECT_EQ(q.EXIF_Bitmap.Get()->Height(), 24);
  EXPECT_GT(q.EXIF_Bitmap.Get()->ScanLine(2)[20], 200);
  EXPECT_LT(q.EXIF_Bitmap.Get()->ScanLine(21)[20], 50);
  if (test::HaveTool("exiftool")) {
    test::TTempDir dir;
    TIEBitmap image(8, 8, ie24RGB);
    for (int32_t y = 0; y < 8; ++y) std::memset(image.ScanLine(y), 0, image.RowLen());
    bool aborting = false;
    test::WriteFileBytes(dir.File("t.jpg"), test::SaveJpeg(image, p, aborting));
    // exiftool -b extracts the thumbnail's own JPEG bytes, so the size checked is the stored
    // layout, independent of this library's reader.
    test::WriteFileBytes(dir.File("thumb.jpg"),
                         test::RunTool("exiftool -b -ThumbnailImage '" + dir.File("t.jpg") + "'"));
    auto size = test::ExifToolTags(dir.File("thumb.jpg"), {"ImageWidth", "ImageHeight"});
    EXPECT_EQ(size["ImageWidth"], "24");  // stored turned back
    EXPECT_EQ(size["ImageHeight"], "40");
  }
}

// A JPEG segment length is 16 bits and counts its own two bytes, so an APP1 payload holds at most
// 65535 - 2 = 65533 bytes. A 20000-byte maker note fits together with the noisy 160 x 120
// thumbnail. At 56000 the thumbnail must go while the maker note stays whole. At 70000 the maker
// note alone exceeds the limit, yet the block still fits and keeps fields such as Make.
TEST(JpegExifTest, TooLongBlocksDropTheThumbnailThenTheMakerNote) {
  TIOParams p = RichExif();
  TIEBitmap& thumbnail = p.EXIF_Bitmap.Ensure();
  thumbnail.Allocate(160, 120, ie24RGB);
  test::FillTestImage(thumbnail);  // noise: a large JPEG
  p.EXIF_MakerNote.assign(20000, 9);
  TIOParams q;
  std::vector<uint8_t> block = SaveEXIFToStandardBuffer(p, 0, 0);
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(block.data(), block.size(), q, true, true));
  ASSERT_NE(q.EXIF_Bitmap.Get(), nullptr);
  EXPECT_GT(block.size(), 30000u);  // the noise thumbnail codes to more than 10000 bytes
  p.EXIF_MakerNote.assign(56000, 9);
  block = SaveEXIFToStandardBuffer(p, 0, 0);
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(block.data(), block.size(), q, true, true));
  EXPECT_EQ(q.EXIF_Bitmap.Get(), nullptr);
  EXPECT_EQ(q.EXIF_MakerNote.size(), 56000u);
  p.EXIF_MakerNote.assign(70000, 9);
  block = SaveEXIFToStandardBuffer(p, 0, 0);
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(block.data(), block.size(), q, true, true));
  EXPECT_LE(block.size(), 65533u);
  EXPECT_EQ(q.EXIF_Make, "Maker");
}

// Little-endian bytes for hand-made blocks.
struct TBytes {
  // Bytes are appended in little-endian order to match the "II" order that Header writes. Each
  // method returns *this, so a whole block is written as one chain.
  std::vector<uint8_t> b;
  TBytes& s(const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
    return *this;
  }
  TBytes& u16(uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    return *this;
  }
  TBytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  // One IFD entry.
  TBytes& entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    // The 12-byte TIFF directory entry. The last field holds the value itself when it fits in four
    // bytes; otherwise it holds an offset counted from the "II" byte.
    return u16(tag).u16(type).u32(count).u32(value);
  }
};

TBytes Header(uint32_t ifd0) {
  // Writes "Exif\0\0" and then an 8-byte TIFF header whose last word is the IFD0 offset. Because
  // offsets count from "II", Header(8) puts IFD0 right after the header, at block byte 14.
  return TBytes{}.s(std::string("Exif\0\0II*\0", 10)).u32(ifd0);
}

// For each malformed block the test checks the return value, the recovered Make and the absence of
// a thumbnail. A false result means the TIFF structure itself was refused. True with an empty Make
// means the structure was read but the bad entry was skipped. IFD links that loop back must end,
// and offsets near 2^32 must not wrap into the block.
TEST(JpegExifTest, HostileBlocksAreReadSafely) {
  const uint32_t bigOffset = 0xFFFFFFF0;
  struct TCase {
    const char* name;
    std::vector<uint8_t> block;
    bool result;
    const char* make;
  };
  // Type 2 is ASCII and type 4 is LONG. A Make of four bytes or fewer sits in the entry's value
  // field, as the expected "AAA" and "BB" show. Header(8).u16(0).u32(14) is an empty IFD0 whose
  // next-IFD link points at byte 14. There the thumbnail IFD gives the offset (513) and length
  // (514) of the thumbnail.
  const TCase cases[] = {
      {"truncated header", TBytes{}.s(std::string("Exif\0\0II*", 9)).b, false, ""},
      {"not a TIFF structure", TBytes{}.s(std::string("Exif\0\0XX*\0", 10)).u32(8).b, false, ""},
      {"IFD0 outside", Header(1000).b, false, ""},
      {"IFD0 at its own header", Header(4).b, false, ""},
      {"IFD0 at the last byte", Header(bigOffset).b, false, ""},
      {"more entries than bytes", Header(8).u16(65535).b, false, ""},
      {"Exif IFD pointing at IFD0",
       Header(8).u16(2).entry(271, 2, 4, 0x00414141).entry(34665, 4, 1, 8).u32(0).b, true, "AAA"},
      {"thumbnail IFD pointing at IFD0", Header(8).u16(1).entry(271, 2, 3, 0x004242).u32(8).b, true,
       "BB"},
      {"Exif and GPS IFDs pointing at each other",
       Header(8)
           .u16(2)
           .entry(34665, 4, 1, 26)
           .entry(34853, 4, 1, 26)
           .u32(0)
           .u16(2)
           .entry(34853, 4, 1, 8)
           .entry(40965, 4, 1, 26)
           .u32(0)
           .b,
       true, ""},
      {"value outside the block", Header(8).u16(1).entry(271, 2, 100, 60000).u32(0).b, true, ""},
      {"value offset overflowing", Header(8).u16(1).entry(271, 2, 100, bigOffset).u32(0).b, true,
       ""},
      {"huge count", Header(8).u16(1).entry(271, 2, 0xFFFFFFFF, 8).u32(0).b, true, ""},
      {"unknown type", Header(8).u16(1).entry(271, 99, 4, 0x00434343).u32(0).b, true, ""},
      {"thumbnail outside",
       Header(8).u16(0).u32(14).u16(2).entry(513, 4, 1, 50000).entry(514, 4, 1, 100).u32(0).b, true,
       ""},
      {"thumbnail that is no JPEG",
       Header(8).u16(0).u32(14).u16(2).entry(513, 4, 1, 8).entry(514, 4, 1, 20).u32(0).b, true, ""},
  };
  for (const TCase& c : cases) {
    TIOParams p;
    EXPECT_EQ(LoadEXIFFromStandardBuffer(c.block.data(), c.block.size(), p, true, true), c.result)
        << c.name;
    EXPECT_EQ(p.EXIF_Make, c.make) << c.name;
    EXPECT_EQ(p.EXIF_Bitmap.Get(), nullptr) << c.name;
  }
}

// The rational values follow the directory at 8 (IFD0) + 2 (count) + 2 × 12 (entries) + 4 (next
// link) = 38, and the second at 38 + 8 = 46. The 72/0 value must read as 0 instead of being
// divided, while 96/1 reads as 96.
TEST(JpegExifTest, ZeroDenominatorsAndHeaderCheck) {
  // XResolution 72/0, YResolution 96/1.
  const std::vector<uint8_t> block = Header(8)
                                         .u16(2)
                                         .entry(282, 5, 1, 38)
                                         .entry(283, 5, 1, 46)
                                         .u32(0)
                                         .u32(72)
                                         .u32(0)
                                         .u32(96)
                                         .u32(1)
                                         .b;
  TIOParams p;
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(block.data(), block.size(), p, true));
  EXPECT_EQ(p.EXIF_XResolution, 0);
  EXPECT_EQ(p.EXIF_YResolution, 96);
  // The bare TIFF structure: refused with the header check, read without it.
  const std::vector<uint8_t> bare(block.begin() + 6, block.end());
  TIOParams q;
  EXPECT_FALSE(LoadEXIFFromStandardBuffer(bare.data(), bare.size(), q, true));
  EXPECT_TRUE(LoadEXIFFromStandardBuffer(bare.data(), bare.size(), q, false));
  EXPECT_EQ(q.EXIF_YResolution, 96);
  EXPECT_FALSE(LoadEXIFFromStandardBuffer(nullptr, 0, q, false));
}

// Unit 3 (centimetre) with 11811/100 = 118.11 per cm gives 118.11 × 2.54 = 299.9994 per inch. The
// reader must keep per-inch values and unit 2. The directory ends at 8 + 2 + 3 × 12 + 4 = 50,
// where both entries share one rational; the SHORT unit sits in its own value field.
TEST(JpegExifTest, ResolutionPerCentimetreIsKeptPerInch) {
  // XResolution = YResolution = 11811/100 per centimetre.
  const std::vector<uint8_t> block = Header(8)
                                         .u16(3)
                                         .entry(282, 5, 1, 50)
                                         .entry(283, 5, 1, 50)
                                         .entry(296, 3, 1, 3)
                                         .u32(0)
                                         .u32(11811)
                                         .u32(100)
                                         .b;
  TIOParams p;
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(block.data(), block.size(), p, true));
  EXPECT_EQ(p.EXIF_ResolutionUnit, 2);
  EXPECT_NEAR(p.EXIF_XResolution, 300, 0.001);
}

// exiftool may print several ISO values separated by spaces, so only the text before the first
// space is compared. A file for which it prints none expects -1 in the first slot.
TEST(JpegExifTest, CorpusCameraFilesDecode) {
  struct TCase {
    const char* file;
    const char* make;
    const char* model;
  };
  for (const TCase& c :
       {TCase{"exif/Canon_40D.jpg", "Canon", "Canon EOS 40D"},
        TCase{"exif/Nikon_D70.jpg", "NIKON CORPORATION", "NIKON D70"},
        TCase{"exif/Olympus_C8080WZ.jpg", "OLYMPUS CORPORATION", "C8080WZ"},
        TCase{"exif/Pentax_K10D.jpg", "PENTAX Corporation", "PENTAX K10D"},
        TCase{"exif/Sony_HDR-HC3.jpg", "SONY", "HDR-HC3"},
        TCase{"exif/Kodak_CX7530.jpg", "EASTMAN KODAK COMPANY", "KODAK CX7530 ZOOM DIGITAL CAMERA"},
        TCase{"exif/Panasonic_DMC-FZ30.jpg", "Panasonic", "DMC-FZ30"},
        TCase{"exif/Fujifilm_FinePix_E500.jpg", "FUJIFILM", "FinePix E500"}}) {
    TIOParams p;
    TIEMemoryStream stream(test::ReadFileBytes(CorpusPath(c.file)));
    ASSERT_TRUE(ReadJpegHeader(stream, p)) << c.file;
    EXPECT_TRUE(p.EXIF_HasEXIFData) << c.file;
    // Texts are kept as stored, trailing blanks included.
    auto trimmed = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
    EXPECT_EQ(trimmed(p.EXIF_Make), c.make) << c.file;
    EXPECT_EQ(trimmed(p.EXIF_Model), c.model) << c.file;
    if (test::HaveTool("exiftool")) {
      auto tags = test::ExifToolTags(CorpusPath(c.file), {"ISO", "DateTimeOriginal"});
      const std::string iso =
          tags.contains("ISO") ? tags["ISO"].substr(0, tags["ISO"].find(' ')) : "-1";
      EXPECT_EQ(std::to_string(p.EXIF_ISOSpeedRatings[0]), iso) << c.file;
      EXPECT_EQ(p.EXIF_DateTimeOriginal, tags["DateTimeOriginal"]) << c.file;
    }
  }
}

TEST(JpegExifTest, FirstReadableExifBlockWins) {
  TIOParams p;
  TIEMemoryStream stream(test::ReadFileBytes(CorpusPath("exif/multiple_exif.jpg")));
  ASSERT_TRUE(ReadJpegHeader(stream, p));
  EXPECT_TRUE(p.EXIF_HasEXIFData);
}

// ---- EXIF written again, as exiftool reads it ----

// A JPEG carrying the EXIF and maker notes of one of the corpus' raw files, made by exiftool.
std::string MadeFromRaw(const test::TTempDir& dir, const std::string& raw) {
  // -tagsfromfile copies every EXIF tag and the maker notes of the raw file onto hopper.jpg, and
  // -o writes the result to a new file. The run's outcome is not checked here; a failed run shows
  // up later as a reading with too few tags.
  const std::string made = dir.File(raw + ".jpg");
  test::RunText("exiftool -q -q -tagsfromfile '" + CorpusPath("raw/" + raw) +
                "' -exif:all -makernotes -o '" + made + "' '" + CorpusPath("jpeg/hopper.jpg") +
                "'");
  return made;
}

// Camera files with maker notes: from the corpus, and made from the raw files: Canon in both
// byte orders, Panasonic.
std::vector<std::string> CameraFiles(const test::TTempDir& dir) {
  std::vector<std::string> files;
  for (const char* file :
       {"exif/DSCN0010.jpg", "exif/Fujifilm_FinePix_E500.jpg", "exif/Panasonic_DMC-FZ30.jpg",
        "exif/Pentax_K10D.jpg", "exif/Canon_40D.jpg"})
    files.push_back(CorpusPath(file));
  for (const char* raw : {"CanonRaw.cr2", "DNG.dng", "Panasonic.rw2"})
    files.push_back(MadeFromRaw(dir, raw));
  return files;
}

// exiftool's readings without the tags that describe the pixels written rather than the
// photograph (the JFIF header is the writer's own) and without the count of warnings.
std::vector<std::multimap<std::string, std::string>> PhotoTags(
    const std::vector<std::string>& paths) {
  // All paths go to exiftool in one call. Each reading is a multimap keyed by "[Group] Tag", which
  // the filters rely on. ThumbnailOffset is dropped because it depends on where the rewritten
  // block places the thumbnail.
  auto dumps = test::ExifToolDumps(paths);
  for (auto& tags : dumps) {
    std::erase_if(tags, [](const auto& tag) {
      return tag.first.starts_with("[JFIF]") || tag.first == "[ExifTool] Validate" ||
             tag.first.ends_with(" ExifImageWidth") || tag.first.ends_with(" ExifImageHeight") ||
             tag.first.ends_with(" ThumbnailOffset");
    });
  }
  return dumps;
}

// Lines of `a` that `b` lacks, for the failure message.
std::string Missing(const std::multimap<std::string, std::string>& a,
                    const std::multimap<std::string, std::string>& b) {
  std::string text;
  // A line of a counts as present when any line of b under the same key has the same value.
  // Repeated identical lines in a are therefore all met by one line in b. Callers run the check
  // both ways.
  for (const auto& [key, value] : a) {
    const auto [begin, end] = b.equal_range(key);
    if (std::none_of(begin, end, [&, &value = value](const auto& t) { return t.second == value; }))
      text += "\n  " + key + " = " + value;
  }
  return text;
}

// A file's metadata written with a picture of half its size, as a resizing run does.
struct TRewrite {
  TIOParams params;
  std::unique_ptr<TIEBitmap> picture;
  std::vector<uint8_t> bytes;
};

// The file's pixels are loaded only for their size. The optional edit runs on the loaded metadata
// before a fresh half-size photo is written with it. The max(1, ...) keeps a 1-pixel side at 1
// instead of 0.
TRewrite Rewrite(const std::string& file, const std::function<void(TIOParams&)>& edit = {}) {
  TRewrite r;
  bool aborting = false;
  auto bitmap = test::LoadJpegFile(file, r.params, aborting);
  EXPECT_FALSE(aborting) << file;
  if (edit) edit(r.params);
  r.picture = test::MakePhoto(std::max(1, bitmap->Width() / 2), std::max(1, bitmap->Height() / 2));
  r.bytes = test::SaveJpeg(*r.picture, r.params, aborting);
  return r;
}

// Inputs and outputs share one exiftool call, so reading i pairs with reading inputs.size() + i.
// Checking both directions names every tag that was lost, changed or added. More than 40 tags
// before the rewrite guards against an input that carries almost nothing.
TEST(JpegExifTest, CameraFilesKeepEveryTagExiftoolReads) {
  if (!test::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  test::TTempDir dir;
  const std::vector<std::string> inputs = CameraFiles(dir);
  std::vector<std::string> files = inputs;
  for (size_t i = 0; i < inputs.size(); ++i) {
    TRewrite r = Rewrite(inputs[i]);
    files.push_back(dir.File("out" + std::to_string(i) + ".jpg"));
    test::WriteFileBytes(files.back(), r.bytes);
    // Writing again (as the size search does) gives the same bytes.
    bool aborting = false;
    EXPECT_EQ(test::SaveJpeg(*r.picture, r.params, aborting), r.bytes) << inputs[i];
  }
  const auto tags = PhotoTags(files);
  for (size_t i = 0; i < inputs.size(); ++i) {
    auto before = tags[i];
    auto after = tags[inputs.size() + i];
    EXPECT_GT(before.size(), 40u) << inputs[i];
    // A GPS block without its mandatory version gets one.
    const bool gpsMissing =
        std::erase_if(before, [](const auto& t) {
          return t.second == "Missing required JPEG GPS tag 0x0000 GPSVersionID";
        }) > 0;
    // erase_if returns how many lines it removed. A nonzero count means exiftool warned that the
    // input lacks GPSVersionID, so the one the writer adds is the only difference allowed.
    if (gpsMissing) after.erase("[GPS] GPSVersionID");
    EXPECT_EQ(Missing(before, after), "") << inputs[i] << ": lost or changed";
    EXPECT_EQ(Missing(after, before), "") << inputs[i] << ": added or changed";
  }
}

// Each case edits the metadata before the rewrite. Its expect function turns the before-reading
// into what the after-reading must be, so any other difference fails.
TEST(JpegExifTest, AnEditedFieldChangesOnlyItsTags) {
  if (!test::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  using TTags = std::multimap<std::string, std::string>;
  test::TTempDir dir;
  const std::string canon = MadeFromRaw(dir, "CanonRaw.cr2");
  const std::string nikon = CorpusPath("exif/DSCN0010.jpg");
  // The edit returned drops every line under key and, unless value is empty, adds one line with
  // value; an empty value means the tag must be gone.
  auto set = [](std::string key, std::string value) {
    return [key, value](TTags& t) {
      t.erase(key);
      if (!value.empty()) t.emplace(key, value);
    };
  };
  struct TCase {
    const char* name;
    std::string file;
    std::function<void(TIOParams&)> edit;
    std::function<void(TTags&)> expect;
  };
  const TCase cases[] = {
      {"resolution", canon, [](TIOParams& p) { p.SetDpi(200); },
       [&](TTags& t) {
         set("[IFD0] XResolution", "200")(t);
         set("[IFD0] YResolution", "200")(t);
       }},
      {"orientation", canon, [](TIOParams& p) { p.EXIF_Orientation = 8; },
       set("[IFD0] Orientation", "8")},
      {"cleared text", canon, [](TIOParams& p) { p.EXIF_DateTime.clear(); },
       set("[IFD0] ModifyDate", "")},
      {"new text", canon, [](TIOParams& p) { p.EXIF_Artist = "Somebody"; },
       set("[IFD0] Artist", "Somebody")},
      {"cleared GPS", nikon, [](TIOParams& p) { p.EXIF_GPSVersionID.clear(); },
       [](TTags& t) {
         // Clearing GPSVersionID must remove the whole GPS block: every [GPS] tag and every line
         // whose value mentions GPS.
         std::erase_if(t, [](const auto& tag) {
           return tag.first.starts_with("[GPS]") || tag.second.find("GPS") != std::string::npos;
         });
       }},
  };
  std::vector<std::string> files;
  for (const TCase& c : cases) files.push_back(c.file);
  for (const TCase& c : cases) {
    files.push_back(dir.File(std::string(c.name) + ".jpg"));
    test::WriteFileBytes(files.back(), Rewrite(c.file, c.edit).bytes);
  }
  const auto tags = PhotoTags(files);
  for (size_t i = 0; i < std::size(cases); ++i) {
    TTags expected = tags[i];
    cases[i].expect(expected);
    const TTags& after = tags[std::size(cases) + i];
    EXPECT_GT(expected.size(), 40u) << cases[i].name;
    EXPECT_EQ(Missing(expected, after), "") << cases[i].name << ": lost or changed";
    EXPECT_EQ(Missing(after, expected), "") << cases[i].name << ": added or changed";
  }

  // A stored thumbnail is turned with the picture's orientation.
  const TRewrite turned =
      Rewrite(CorpusPath("exif/Canon_40D.jpg"), [](TIOParams& p) { p.EXIF_Orientation = 6; });
  test::WriteFileBytes(dir.File("turned.jpg"), turned.bytes);
  test::WriteFileBytes(dir.File("thumbnail.jpg"), test::RunTool("exiftool -b -ThumbnailImage '" +
                                                                dir.File("turned.jpg") + "'"));
  // The Canon thumbnail is 68 x 46 upright, so with orientation 6 it must be stored as 46 x 68.
  auto size = test::ExifToolTags(dir.File("thumbnail.jpg"), {"ImageWidth", "ImageHeight"});
  EXPECT_EQ(size["ImageWidth"], "46");  // 68 x 46 upright
  EXPECT_EQ(size["ImageHeight"], "68");
}

// ---- colour profile ----

TEST(JpegIccTest, AdobeRgbInteropIndexBringsItsProfile) {
  // Interop index R03 with no profile must load with the built-in Adobe RGB profile. R98 must load
  // with none, and R03 with a profile of its own keeps that profile.
  TIEBitmap image(8, 8, ie24RGB);
  for (int32_t y = 0; y < 8; ++y) std::memset(image.ScanLine(y), 90, image.RowLen());
  // A nonzero ownProfile adds a zero-filled profile of that size. Its size word (only the low two
  // bytes set) and the "acsp" signature at byte 36 shape it like an ICC header; 300 sets bytes 2
  // and 3 to 1 and 44.
  auto written = [&](const char* index, size_t ownProfile) {
    TIOParams p;
    p.EXIF_HasEXIFData = true;
    p.EXIF_InteropIndex = index;
    if (ownProfile > 0) {
      p.InputICCProfile.Raw.assign(ownProfile, 0);
      p.InputICCProfile.Raw[2] = uint8_t(ownProfile >> 8),
      p.InputICCProfile.Raw[3] = uint8_t(ownProfile);
      std::memcpy(p.InputICCProfile.Raw.data() + 36, "acsp", 4);
    }
    bool aborting = false;
    return test::SaveJpeg(image, p, aborting);
  };
  bool aborting = false;
  TIOParams adobe;
  test::LoadJpeg(written("R03", 0), adobe, aborting);
  EXPECT_EQ(adobe.InputICCProfile.Raw, IEAdobeRGBProfile());
  EXPECT_TRUE(adobe.InputICCProfile.IsValid());
  TIOParams srgb;
  test::LoadJpeg(written("R98", 0), srgb, aborting);
  EXPECT_TRUE(srgb.InputICCProfile.IsEmpty());
  TIOParams own;
  test::LoadJpeg(written("R03", 300), own, aborting);
  EXPECT_EQ(own.InputICCProfile.Raw.size(), 300u);

  // Against the Adobe RGB profile that Ghostscript ships: both turn pixels into sRGB alike.
  const std::string a98 = "/usr/share/color/icc/ghostscript/a98.icc";
  const std::string srgbProfile = "/usr/share/color/icc/ghostscript/srgb.icc";
  // Without convert or the Ghostscript profile, the test ends here, having passed so far.
  if (!test::HaveTool("convert") || test::ReadFileBytes(a98).empty()) return;
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("ours.icc"), IEAdobeRGBProfile());
  const std::string photo = CorpusPath("jpeg/hopper.jpg");
  // Converts the photo from the given profile into sRGB as 8-bit PPM bytes, so two profiles act
  // alike exactly when the outputs are byte-identical. The photo is 128 x 128, so anything no
  // longer than its 128 × 128 × 3 pixel bytes means convert gave nothing usable.
  const auto through = [&](const std::string& profile) {
    return test::RunTool("convert '" + photo + "' -profile '" + profile + "' -profile '" +
                         srgbProfile + "' -depth 8 ppm:-");
  };
  const std::vector<uint8_t> ours = through(dir.File("ours.icc"));
  ASSERT_GT(ours.size(), 128u * 128 * 3);
  EXPECT_TRUE(ours == through(a98));
}

// ---- XMP ----

TEST(JpegXmpTest, PacketIsReadAndWrittenAgain) {
  // The padded packet must be read whole, written back in exactly one APP1 segment, and read again
  // byte for byte equal.
  TIOParams p;
  bool aborting = false;
  auto bitmap = test::LoadJpegFile(CorpusPath("exif/xmp_padded.jpg"), p, aborting);
  ASSERT_FALSE(aborting);
  EXPECT_TRUE(p.XMP_Info.starts_with("<?xpacket begin="));
  const std::string packet = p.XMP_Info;
  const std::vector<uint8_t> jpeg = test::SaveJpeg(*bitmap, p, aborting);
  int xmpMarkers = 0;
  // The XMP identifier is the namespace text plus its NUL, 29 bytes; EXIF and other APP1 segments
  // do not start with it.
  for (const auto& [marker, data] : test::JpegSegments(jpeg))
    if (marker == 0xE1 && std::memcmp(data.data(), "http://ns.adobe.com/xap/1.0/\0", 29) == 0)
      ++xmpMarkers;
  EXPECT_EQ(xmpMarkers, 1);
  TIOParams q;
  test::LoadJpeg(jpeg, q, aborting);
  EXPECT_EQ(q.XMP_Info, packet);
}

// ---- IPTC ----

TEST(JpegIptcTest, CorpusRecordsMatchExiftool) {
  // In the IPTC application record (2), dataset 25 holds keywords and dataset 90 the city.
  // exiftool joins the keywords with ", ", which is rebuilt here in read order.
  TIOParams p;
  TIEMemoryStream stream(test::ReadFileBytes(CorpusPath("exif/iptc.jpg")));
  ASSERT_TRUE(ReadJpegHeader(stream, p));
  std::vector<std::string> keywords;
  std::string city;
  for (const TIEIPTCItem& item : p.IPTC_Info.Items) {
    const std::string value(item.Data.begin(), item.Data.end());
    if (item.Record == 2 && item.DataSet == 25) keywords.push_back(value);
    if (item.Record == 2 && item.DataSet == 90) city = value;
  }
  EXPECT_EQ(city, "Budapest");
  ASSERT_EQ(keywords.size(), 7u);
  if (test::HaveTool("exiftool")) {
    std::string joined;
    for (const std::string& k : keywords) joined += (joined.empty() ? "" : ", ") + k;
    EXPECT_EQ(joined, test::ExifToolTags(CorpusPath("exif/iptc.jpg"), {"Keywords"})["Keywords"]);
  }
}

TEST(JpegIptcTest, EncodeKeepsOtherResourcesAndLongRecords) {
  // The stored block holds a resolution resource and an older IPTC resource. The resolution
  // resource must be copied unchanged right after the 14-byte "Photoshop 3.0\0" header. Exactly
  // two records come back, so the old IPTC resource is replaced by the new ones.
  TIEIPTCInfoList iptc;
  iptc.Items.push_back(TIEIPTCItem{2, 120, std::vector<uint8_t>(40000, 'x')});  // extended length
  iptc.Items.push_back(TIEIPTCItem{2, 25, {'o', 'd', 'd'}});
  // A stored block with a resolution resource (72 dpi) and an old IPTC resource.
  std::vector<uint8_t> stored = {'P', 'h', 'o', 't', 'o', 's', 'h',
                                 'o', 'p', ' ', '3', '.', '0', 0};
  const uint8_t resolution[] = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0,  0, 0, 0, 16, 0, 72,
                                0,   0,   0,   1,   0,    1,    0, 72, 0, 0, 0, 1,  0, 1};
  stored.insert(stored.end(), std::begin(resolution), std::end(resolution));
  const uint8_t oldIptc[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, 5, 0x1C, 2, 5, 0, 0, 0};
  stored.insert(stored.end(), std::begin(oldIptc), std::end(oldIptc));

  std::vector<uint8_t> block;
  ASSERT_TRUE(IESaveIPTCToAPP13(iptc, &stored, block));
  ASSERT_EQ(std::memcmp(block.data() + 14, resolution, sizeof(resolution)), 0);
  TIEIPTCInfoList back;
  ASSERT_TRUE(IELoadIPTCFromAPP13(block.data(), block.size(), back));
  ASSERT_EQ(back.Items.size(), 2u);
  EXPECT_EQ(back.Items[0].Data, iptc.Items[0].Data);
  EXPECT_EQ(back.Items[1].DataSet, 25);

  // The checks read big-endian 16-bit values at bytes 12 and 20 of the resolution resource, which
  // starts at block offset 14.
  ASSERT_TRUE(IESetAPP13Resolution(block, 300, 150));
  EXPECT_EQ(block[14 + 12] << 8 | block[14 + 13], 300);
  EXPECT_EQ(block[14 + 20] << 8 | block[14 + 21], 150);

  // No records left: only the resolution resource remains; nothing at all: no block.
  ASSERT_TRUE(IESaveIPTCToAPP13(TIEIPTCInfoList{}, &stored, block));
  // Header plus the copied resource: 14 + 28 = 42 bytes. With no stored block as well, the output
  // is empty and still reported as success.
  EXPECT_EQ(block.size(), 14 + sizeof(resolution));
  ASSERT_TRUE(IESaveIPTCToAPP13(TIEIPTCInfoList{}, nullptr, block));
  EXPECT_TRUE(block.empty());
  // Too long for one marker: refused, so the caller keeps what it has.
  iptc.Items[0].Data.assign(70000, 'y');
  EXPECT_FALSE(IESaveIPTCToAPP13(iptc, nullptr, block));
}

TEST(JpegIptcTest, DamagedBlocksAreRefused) {
  // Each block must be refused and leave the list empty. The cases run from an empty buffer and a
  // bare header to resources whose sizes or record lengths run past the end.
  const std::vector<uint8_t> header = {'P', 'h', 'o', 't', 'o', 's', 'h',
                                       'o', 'p', ' ', '3', '.', '0', 0};
  auto with = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> b = header;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const std::vector<std::vector<uint8_t>> blocks = {
      {},
      header,
      with({'8', 'B', 'I', 'M', 4, 4, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),  // size beyond the block
      with({'8', 'B', 'I', 'M', 4, 4, 200, 0, 0, 0, 0, 1}),            // name beyond the block
      with(
          {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 5, 0x1C, 2, 5, 0x7F, 0xFF}),  // record too long
      with({'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 5, 0x1C, 2, 5, 0x80,
            0x09}),  // bad extended size
  };
  for (size_t i = 0; i < blocks.size(); ++i) {
    TIEIPTCInfoList iptc;
    EXPECT_FALSE(IELoadIPTCFromAPP13(blocks[i].data(), blocks[i].size(), iptc)) << i;
    EXPECT_EQ(iptc.Count(), 0) << i;
  }
}

}  // namespace
}  // namespace quillmere
