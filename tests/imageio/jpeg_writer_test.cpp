/*
 * Tests the JPEG writer from five angles: encoder settings, colour spaces and pixel formats,
 * header markers, metadata, and failure paths. For encoder settings, each case encodes a synthetic
 * photo with both SaveJpeg and the cjpeg tool, decodes both with djpeg, and requires identical
 * pixels. Other tests parse the written bytes with test::JpegSegments, read them back with
 * LoadJpeg, or run exiftool. Tests that need a missing external tool are skipped or skip that
 * part. Every save reports failure through a shared `aborting` flag, which the tests check before
 * trusting the output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/jpeg/jpeg_io.h"
#include "imageio/jpeg_test_support.h"
#include "imaging/bitmap.h"

namespace quillmere {
namespace {

using test::CorpusPath;
using test::LoadJpeg;
using test::SaveJpeg;

// The PPM form of an ie24RGB bitmap, for cjpeg.
std::vector<uint8_t> ToPpm(TIEBitmap& bitmap) {
  // A binary PPM header with maxval 255; for the 203 x 141 photo it is "P6\n203 141\n255\n".
  const std::string header =
      "P6\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n255\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  // Rows are read through ScanLine, so any row padding in the bitmap is skipped rather than copied
  // into the PPM.
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x)
      out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return out;
}

// Decodes with djpeg to PNM, so our file and cjpeg's are compared through one decoder by their
// pixels rather than by their JPEG bytes.
std::vector<uint8_t> Djpeg(const std::string& path) {
  return test::RunTool("djpeg -pnm '" + path + "'");
}

// ---- the same encoder settings as cjpeg give the same picture ----

struct TEncodeCase {
  // Label streamed with a failing expectation to name the case.
  const char* name;
  // Applies the settings under test to default-constructed TIOParams; an empty lambda tests the
  // defaults.
  void (*set)(TIOParams&);
  // cjpeg arguments expected to give the same coding; they are appended after -baseline.
  const char* cjpegOptions;
};

class JpegEncodeSettings : public ::testing::TestWithParam<TEncodeCase> {};

// Equal decoded pixels require the writer to pick the same quantization tables, sampling factors,
// DCT and smoothing as cjpeg for each option.
TEST_P(JpegEncodeSettings, DecodeLikeCjpegOutput) {
  // Both tools are needed, so the whole case is skipped if either is absent.
  if (!test::HaveTool("cjpeg") || !test::HaveTool("djpeg")) GTEST_SKIP() << "no cjpeg/djpeg";
  const TEncodeCase& c = GetParam();
  auto photo = test::MakePhoto(203, 141);
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("in.ppm"), ToPpm(*photo));
  TIOParams params;
  // Only the fields the case changes differ from the defaults.
  c.set(params);
  bool aborting = false;
  test::WriteFileBytes(dir.File("ours.jpg"), SaveJpeg(*photo, params, aborting));
  ASSERT_FALSE(aborting);
  bool ok = false;
  test::WriteFileBytes(
      dir.File("theirs.jpg"),
      test::RunTool(
          std::string("cjpeg -baseline ") + c.cjpegOptions + " '" + dir.File("in.ppm") + "'", &ok));
  ASSERT_TRUE(ok);
  const std::vector<uint8_t> ours = Djpeg(dir.File("ours.jpg"));
  // Guards against a djpeg failure on both files passing as two equal empty outputs.
  ASSERT_FALSE(ours.empty());
  EXPECT_TRUE(ours == Djpeg(dir.File("theirs.jpg"))) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Options, JpegEncodeSettings,
    ::testing::Values(
        TEncodeCase{"defaults", [](TIOParams&) {}, "-quality 80 -sample 2x2"},
        TEncodeCase{"quality 95, no subsampling",
                    [](TIOParams& p) {
                      p.JPEG_Quality = 95;
                      p.JPEG_CromaSubsampling = ioJPEG_NONE;
                    },
                    "-quality 95 -sample 1x1"},
        TEncodeCase{"medium subsampling",
                    [](TIOParams& p) { p.JPEG_CromaSubsampling = ioJPEG_MEDIUM; },
                    "-quality 80 -sample 2x1"},
        TEncodeCase{"fast DCT", [](TIOParams& p) { p.JPEG_DCTMethod = ioJPEG_IFAST; },
                    "-quality 80 -dct fast"},
        TEncodeCase{"float DCT", [](TIOParams& p) { p.JPEG_DCTMethod = ioJPEG_FLOAT; },
                    "-quality 80 -dct float"},
        TEncodeCase{"progressive, optimal Huffman",
                    [](TIOParams& p) {
                      p.JPEG_Progressive = true;
                      p.JPEG_OptimalHuffman = true;
                    },
                    "-quality 80 -progressive -optimize"},
        TEncodeCase{"smoothing", [](TIOParams& p) { p.JPEG_Smooth = 30; },
                    "-quality 80 -smooth 30"},
        TEncodeCase{"low quality", [](TIOParams& p) { p.JPEG_Quality = 5; }, "-quality 5"},
        TEncodeCase{"RGB", [](TIOParams& p) { p.JPEG_ColorSpace = ioJPEG_RGB; },
                    "-quality 80 -rgb"},
        TEncodeCase{"gray", [](TIOParams& p) { p.JPEG_ColorSpace = ioJPEG_GRAYLEV; },
                    "-quality 80 -grayscale"}));

// ---- colour spaces and pixel formats ----

TEST(JpegWriterTest, ColourSpacesReadBack) {
  struct TCase {
    TIOJPEGColorspace space;
    TIOJPEGCromaSubsampling sampling;
    uint8_t components;
    bool jfif;
    bool adobe;
  };
  auto photo = test::MakePhoto(64, 48);
  // The last case passes values outside both enums; the writer must then behave like YCbCr with 3
  // components and a JFIF marker only.
  for (const TCase& c : {TCase{ioJPEG_YCbCr, ioJPEG_HIGH, 3, true, false},
                         TCase{ioJPEG_RGB, ioJPEG_HIGH, 3, false, true},
                         TCase{ioJPEG_GRAYLEV, ioJPEG_HIGH, 1, true, false},
                         TCase{ioJPEG_CMYK, ioJPEG_HIGH, 4, true, true},
                         TCase{ioJPEG_YCbCrK, ioJPEG_HIGH, 4, false, true},
                         TCase{static_cast<TIOJPEGColorspace>(42),
                               static_cast<TIOJPEGCromaSubsampling>(-3), 3, true, false}}) {
    TIOParams params;
    params.JPEG_ColorSpace = c.space;
    params.JPEG_CromaSubsampling = c.sampling;
    bool aborting = false;
    const std::vector<uint8_t> jpeg = SaveJpeg(*photo, params, aborting);
    ASSERT_FALSE(aborting) << c.space;
    bool jfif = false, adobe = false;
    uint8_t components = 0;
    // The JFIF check spans 5 bytes, including the identifier's terminating NUL; the Adobe check
    // covers the five letters only.
    for (const auto& [marker, data] : test::JpegSegments(jpeg)) {
      jfif =
          jfif || (marker == 0xE0 && data.size() >= 5 && std::memcmp(data.data(), "JFIF", 5) == 0);
      adobe = adobe ||
              (marker == 0xEE && data.size() >= 5 && std::memcmp(data.data(), "Adobe", 5) == 0);
      // 0xC0 is the baseline frame header; its payload is precision (1 byte), height (2), width
      // (2), then the component count at index 5.
      if (marker == 0xC0) components = data[5];
    }
    EXPECT_EQ(components, c.components) << c.space;
    EXPECT_EQ(jfif, c.jfif) << c.space;
    EXPECT_EQ(adobe, c.adobe) << c.space;
    TIOParams readParams;
    auto back = LoadJpeg(jpeg, readParams, aborting);
    ASSERT_FALSE(aborting);
    // An out-of-range colour space is read back as YCbCr, since that is how it was written.
    EXPECT_EQ(readParams.JPEG_ColorSpace, c.space > ioJPEG_YCbCrK ? ioJPEG_YCbCr : c.space);
    // Lossy, but every colour space must give back the picture.
    int64_t sum = 0;
    // The decoded picture is read as 3 bytes per pixel for every colour space, so the mean
    // absolute error over 64 x 48 x 3 bytes must stay below 4 levels.
    for (int32_t y = 0; y < 48; ++y) {
      std::vector<uint8_t> a(back->ScanLine(y), back->ScanLine(y) + 3 * 64);
      const uint8_t* b = photo->ScanLine(y);
      for (int32_t i = 0; i < 3 * 64; ++i) {
        int expected = b[i];
        if (c.space == ioJPEG_GRAYLEV) {
          const uint8_t* px = b + (i / 3) * 3;
          // Grey output is compared with the source's luma, weighted 299/587/114 per mille with
          // +500 for rounding; px[2] is R. Pure red gives (255*299 + 500) / 1000 = 76.
          expected = (px[2] * 299 + px[1] * 587 + px[0] * 114 + 500) / 1000;
        }
        sum += std::abs(int(a[i]) - expected);
      }
    }
    EXPECT_LT(double(sum) / (64 * 48 * 3), 4.0) << c.space;
  }
}

TEST(JpegWriterTest, CmykStoresTheConversionWithoutProfile) {
  // White, black, red and a mid colour, in B, G, R.
  TIEBitmap image(4, 8, ie24RGB);
  // The mid colour traced through the formula below: k = 160, c = 160*255/160 = 255, m =
  // 80*255/160 = 127, y = 40*255/160 = 63. For black k is 0, and c, m and y stay 255.
  const uint8_t colours[4][3] = {{255, 255, 255}, {0, 0, 0}, {0, 0, 255}, {40, 80, 160}};
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 4; ++x) std::memcpy(image.ScanLine(y) + 3 * x, colours[x], 3);
  TIOParams params;
  params.JPEG_ColorSpace = ioJPEG_CMYK;
  params.JPEG_Quality = 100;
  // Quality 100 and no subsampling keep coding error within the tolerance of 2 used below.
  params.JPEG_CromaSubsampling = ioJPEG_NONE;
  bool aborting = false;
  const std::vector<uint8_t> jpeg = SaveJpeg(image, params, aborting);
  TIOParams readParams;
  // Keeps the decoded CMYK samples instead of converting them to RGB, so the stored bytes can be
  // checked.
  readParams.NativePixelFormat = true;
  auto back = LoadJpeg(jpeg, readParams, aborting);
  ASSERT_FALSE(aborting);
  ASSERT_EQ(back->PixelFormat(), ieCMYK);
  // k = max(R, G, B); c, m, y = R, G, B * 255 / k (inverted bytes, 255 = no ink).
  const uint8_t expected[4][4] = {
      {255, 255, 255, 255}, {255, 255, 255, 0}, {255, 0, 0, 255}, {255, 127, 63, 160}};
  for (int32_t x = 0; x < 4; ++x)
    for (int32_t i = 0; i < 4; ++i)
      EXPECT_NEAR(back->ScanLine(4)[4 * x + i], expected[x][i], 2) << x << " " << i;
}

TEST(JpegWriterTest, OneBitImagesAreWrittenAsColourAndStayOneBit) {
  TIEBitmap image(20, 10, ie1g);
  for (int32_t y = 0; y < 10; ++y)
    std::memset(image.ScanLine(y), y < 5 ? 0xFF : 0x00, image.RowLen());
  TIOParams params;
  bool aborting = false;
  const std::vector<uint8_t> jpeg = SaveJpeg(image, params, aborting);
  ASSERT_FALSE(aborting);
  // Saving leaves a 1-bit bitmap in its own format, unlike the 8-bit case below, which is
  // converted in place.
  EXPECT_EQ(image.PixelFormat(), ie1g);
  TIOParams readParams;
  auto back = LoadJpeg(jpeg, readParams, aborting);
  // The 1-bit picture is written with three components, so it reads back as colour.
  EXPECT_EQ(readParams.SamplesPerPixel, 3);
  EXPECT_NEAR(back->ScanLine(1)[10], 255, 3);
  EXPECT_NEAR(back->ScanLine(8)[10], 0, 3);
}

TEST(JpegWriterTest, OtherPixelFormatsBecome24Bit) {
  TIEBitmap image(16, 16, ie8g);
  for (int32_t y = 0; y < 16; ++y) std::memset(image.ScanLine(y), 100, image.RowLen());
  TIOParams params;
  bool aborting = false;
  SaveJpeg(image, params, aborting);
  EXPECT_FALSE(aborting);
  // The caller's bitmap itself is converted to ie24RGB as a side effect of saving.
  EXPECT_EQ(image.PixelFormat(), ie24RGB);
}

TEST(JpegWriterTest, AlphaIsMergedOntoWhiteAndKept) {
  TIEBitmap image(16, 16, ie24RGB);
  for (int32_t y = 0; y < 16; ++y) std::memset(image.ScanLine(y), 0, image.RowLen());
  // Black pixels at half opacity (128) everywhere.
  TIEBitmap* alpha = image.GetAlphaChannel();
  for (int32_t y = 0; y < 16; ++y) std::memset(alpha->ScanLine(y), 128, alpha->RowLen());
  TIOParams params;
  params.JPEG_Quality = 100;
  bool aborting = false;
  const std::vector<uint8_t> jpeg = SaveJpeg(image, params, aborting);
  // Merging onto white must not touch the caller's bitmap: its alpha channel and black pixels
  // survive the save.
  ASSERT_TRUE(image.HasAlphaChannel());
  EXPECT_EQ(image.GetAlphaChannelOpt()->ScanLine(3)[3], 128);
  EXPECT_EQ(image.ScanLine(3)[3], 0);
  TIOParams readParams;
  auto back = LoadJpeg(jpeg, readParams, aborting);
  // Only the written pixels are merged; with quality 100 the result must be within 1 of 127.
  EXPECT_NEAR(back->ScanLine(8)[24], 127, 1);  // 255 + floor(-255 * 128 / 256)
}

// ---- header fields and markers ----

TEST(JpegWriterTest, DensityComesFromTheResolution) {
  struct TCase {
    int32_t dpiX, dpiY;
    uint16_t x, y;
  };
  TIEBitmap image(8, 8, ie24RGB);
  for (int32_t y = 0; y < 8; ++y) std::memset(image.ScanLine(y), 0, image.RowLen());
  for (const TCase& c :
       {TCase{72, 96, 72, 96}, TCase{0, 0, 300, 300}, TCase{-5, 70000, 300, 65535}}) {
    TIOParams params;
    params.DpiX = c.dpiX;
    params.DpiY = c.dpiY;
    bool aborting = false;
    const std::vector<uint8_t> jpeg = SaveJpeg(image, params, aborting);
    // The JFIF segment comes right after SOI: bytes 2 and 3 are FF E0, 4 and 5 the length, 6 to 10
    // "JFIF\0", 11 and 12 the version, 13 the units, then big-endian X and Y densities.
    ASSERT_EQ(jpeg[3], 0xE0);
    EXPECT_EQ(jpeg[13], 1);  // dots per inch
    EXPECT_EQ(jpeg[14] << 8 | jpeg[15], c.x) << c.dpiX;
    EXPECT_EQ(jpeg[16] << 8 | jpeg[17], c.y) << c.dpiY;
  }
}

TEST(JpegWriterTest, SubsamplingOnlyMattersForYCbCr) {
  auto photo = test::MakePhoto(40, 40);
  for (TIOJPEGColorspace space : {ioJPEG_RGB, ioJPEG_GRAYLEV, ioJPEG_CMYK, ioJPEG_YCbCrK}) {
    std::vector<uint8_t> outputs[2];
    for (int i = 0; i < 2; ++i) {
      TIOParams params;
      params.JPEG_ColorSpace = space;
      params.JPEG_CromaSubsampling = i == 0 ? ioJPEG_HIGH : ioJPEG_NONE;
      bool aborting = false;
      outputs[i] = SaveJpeg(*photo, params, aborting);
    }
    // For every colour space but YCbCr, the subsampling setting must not change a single byte.
    EXPECT_EQ(outputs[0], outputs[1]) << space;
  }
}

std::vector<uint8_t> FakeProfile(size_t size) {
  std::vector<uint8_t> p(size);
  // A deterministic filler, so that exiftool's reassembly can be compared byte for byte with the
  // source.
  for (size_t i = 0; i < size; ++i) p[i] = uint8_t(i * 13 + i / 509);
  // Big-endian total size in bytes 0 to 3 and "acsp" at offset 36, as in a real ICC header; size
  // must be at least 40.
  p[0] = uint8_t(size >> 24), p[1] = uint8_t(size >> 16), p[2] = uint8_t(size >> 8),
  p[3] = uint8_t(size);
  std::memcpy(p.data() + 36, "acsp", 4);
  return p;
}

TEST(JpegWriterTest, IccProfileIsSplitInto32000ByteChunks) {
  TIEBitmap image(8, 8, ie24RGB);
  for (int32_t y = 0; y < 8; ++y) std::memset(image.ScanLine(y), 0, image.RowLen());
  TIOParams params;
  params.InputICCProfile.Raw = FakeProfile(70000);
  // A user APP2 marker is listed too; since every APP2 segment found must be an ICC chunk, it must
  // not be written alongside the profile.
  params.JPEG_MarkerList.AddMarker(0xE2, std::vector<uint8_t>{'F', 'P', 'X', 'R', 0});
  bool aborting = false;
  const std::vector<uint8_t> jpeg = SaveJpeg(image, params, aborting);
  std::vector<std::vector<uint8_t>> chunks;
  for (const auto& [marker, data] : test::JpegSegments(jpeg))
    if (marker == 0xE2) chunks.push_back(data);
  ASSERT_EQ(chunks.size(), 3u);
  // 70000 bytes split as 32000 + 32000 + 6000.
  const size_t sizes[] = {32000, 32000, 6000};
  for (size_t i = 0; i < 3; ++i) {
    // Each chunk starts with the 12-byte "ICC_PROFILE\0", then a 1-based sequence number and the
    // total chunk count, hence 14 bytes before the payload.
    EXPECT_EQ(std::memcmp(chunks[i].data(), "ICC_PROFILE\0", 12), 0);
    EXPECT_EQ(chunks[i][12], i + 1);
    EXPECT_EQ(chunks[i][13], 3);
    EXPECT_EQ(chunks[i].size(), 14 + sizes[i]);
  }
  if (test::HaveTool("exiftool")) {
    test::TTempDir dir;
    test::WriteFileBytes(dir.File("icc.jpg"), jpeg);
    // exiftool joins the chunks in sequence order; the result must equal the original profile.
    EXPECT_EQ(test::RunTool("exiftool -b -ICC_Profile '" + dir.File("icc.jpg") + "'"),
              params.InputICCProfile.Raw);
  }
  // An applied profile is not written again.
  params.InputICCProfile.Applied = true;
  // Clearing the marker list leaves the profile as the only possible source of an APP2 segment.
  params.JPEG_MarkerList.Clear();
  const std::vector<uint8_t> applied = SaveJpeg(image, params, aborting);
  for (const auto& [marker, data] : test::JpegSegments(applied)) EXPECT_NE(marker, 0xE2);
}

TEST(JpegWriterTest, MetadataRemovalLeavesOnlyTheCoderMarkers) {
  TIOParams params;
  bool aborting = false;
  auto bitmap = test::LoadJpegFile(CorpusPath("exif/Canon_40D.jpg"), params, aborting);
  params.XMP_Info = "<x:xmpmeta/>";
  params.IPTC_Info.Items.push_back(TIEIPTCItem{2, 25, {'k', 'w'}});
  // Marks the IPTC items as changed so that they are written from Items.
  params.IPTC_Info.UserChanged = true;
  params.InputICCProfile.Raw = FakeProfile(500);
  const std::vector<uint8_t> full = SaveJpeg(*bitmap, params, aborting);
  std::string markers;
  for (const auto& segment : test::JpegSegments(full))
    markers += std::to_string(segment.first) + " ";
  // In decimal: APP0 JFIF, two APP1 segments, APP2 ICC, APP13 IPTC, two quantization tables,
  // baseline frame header and four Huffman tables.
  EXPECT_EQ(markers, "224 225 225 226 237 219 219 192 196 196 196 196 ");
  // Clears all metadata, so only JFIF and the coding markers remain.
  params.ResetInfo();
  const std::vector<uint8_t> stripped = SaveJpeg(*bitmap, params, aborting);
  markers.clear();
  for (const auto& segment : test::JpegSegments(stripped))
    markers += std::to_string(segment.first) + " ";
  EXPECT_EQ(markers, "224 219 219 192 196 196 196 196 ");
}

TEST(JpegWriterTest, RepeatedSavesAreIdentical) {
  for (const char* file : {"exif/Canon_40D.jpg", "exif/DSCN0010.jpg", "exif/iptc.jpg",
                           "exif/BlueSquare.jpg", "jpeg/photoshop-200dpi.jpg"}) {
    TIOParams params;
    bool aborting = false;
    auto bitmap = test::LoadJpegFile(CorpusPath(file), params, aborting);
    ASSERT_FALSE(aborting);
    // Forces the IPTC block to be rebuilt on every save, so a save that changed state in params
    // would show up in the second output.
    params.IPTC_Info.UserChanged = true;
    const std::vector<uint8_t> first = SaveJpeg(*bitmap, params, aborting);
    const std::vector<uint8_t> second = SaveJpeg(*bitmap, params, aborting);
    EXPECT_EQ(first, second) << file;
    // A copy of the params must give the same bytes, so nothing in the output depends on the
    // identity of the params object.
    TIOParams copy = params;
    EXPECT_EQ(SaveJpeg(*bitmap, copy, aborting), first) << file;
  }
}

TEST(JpegWriterTest, PhotoshopResolutionFollowsTheDpi) {
  if (!test::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  TIOParams params;
  bool aborting = false;
  auto bitmap = test::LoadJpegFile(CorpusPath("jpeg/photoshop-200dpi.jpg"), params, aborting);
  // Overrides the 200 DPI read from the file; the Photoshop resolution resource must follow the
  // new value and not the stored one.
  params.SetDpi(150);
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("out.jpg"), SaveJpeg(*bitmap, params, aborting));
  auto tags = test::ExifToolTags(
      dir.File("out.jpg"), {"Photoshop:XResolution", "Photoshop:YResolution", "JFIF:XResolution"});
  EXPECT_EQ(tags["XResolution"], "150");
  EXPECT_EQ(tags["YResolution"], "150");
}

// ---- metadata read back by exiftool ----

TEST(JpegWriterTest, MetadataSurvivesAsExiftoolSeesIt) {
  if (!test::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  const std::vector<std::string> tags = {"Make",
                                         "Model",
                                         "Orientation",
                                         "Software",
                                         "ModifyDate",
                                         "Artist",
                                         "Copyright",
                                         "ImageDescription",
                                         "YCbCrPositioning",
                                         "ExposureTime",
                                         "FNumber",
                                         "ExposureProgram",
                                         "ISO",
                                         "ExifVersion",
                                         "DateTimeOriginal",
                                         "CreateDate",
                                         "ShutterSpeedValue",
                                         "ApertureValue",
                                         "ExposureCompensation",
                                         "MaxApertureValue",
                                         "MeteringMode",
                                         "LightSource",
                                         "Flash",
                                         "FocalLength",
                                         "SubSecTime",
                                         "FlashpixVersion",
                                         "ColorSpace",
                                         "FocalPlaneXResolution",
                                         "FocalPlaneResolutionUnit",
                                         "SensingMethod",
                                         "FileSource",
                                         "SceneType",
                                         "ExposureMode",
                                         "WhiteBalance",
                                         "DigitalZoomRatio",
                                         "FocalLengthIn35mmFormat",
                                         "SceneCaptureType",
                                         "GainControl",
                                         "Contrast",
                                         "Saturation",
                                         "Sharpness",
                                         "InteropIndex",
                                         "InteropVersion",
                                         "GPSVersionID",
                                         "GPSLatitudeRef",
                                         "GPSLatitude",
                                         "GPSLongitudeRef",
                                         "GPSLongitude",
                                         "GPSAltitudeRef",
                                         "GPSAltitude",
                                         "GPSTimeStamp",
                                         "GPSMapDatum",
                                         "GPSDateStamp",
                                         "GPSSatellites",
                                         "Keywords",
                                         "City",
                                         "Country-PrimaryLocationName",
                                         "XMP:Title",
                                         "XMP:Description",
                                         "XMP:Format",
                                         "ThumbnailLength"};
  test::TTempDir dir;
  for (const char* file : {"exif/Canon_40D.jpg", "exif/Nikon_D70.jpg", "exif/DSCN0010.jpg",
                           "exif/Fujifilm_FinePix_E500.jpg", "exif/iptc.jpg", "exif/BlueSquare.jpg",
                           "exif/exif_gps.jpg"}) {
    TIOParams params;
    bool aborting = false;
    auto bitmap = test::LoadJpegFile(CorpusPath(file), params, aborting);
    ASSERT_FALSE(aborting);
    const std::string out = dir.File("out.jpg");
    test::WriteFileBytes(out, SaveJpeg(*bitmap, params, aborting));
    // Tag name to value maps; a tag absent from the file has no key.
    auto before = test::ExifToolTags(CorpusPath(file), tags);
    auto after = test::ExifToolTags(out, tags);
    // The thumbnail is coded anew, so only its presence carries over.
    EXPECT_EQ(before.contains("ThumbnailLength"), after.contains("ThumbnailLength")) << file;
    before.erase("ThumbnailLength");
    after.erase("ThumbnailLength");
    // A GPS block without its mandatory version gets one.
    if (!before.contains("GPSVersionID") && before.contains("GPSLatitude")) {
      // The version added when it is missing.
      EXPECT_EQ(after["GPSVersionID"], "2 2 0 0") << file;
      after.erase("GPSVersionID");
    }
    for (const auto& [tag, value] : before) {
      ASSERT_TRUE(after.contains(tag)) << file << " lost " << tag;
      char* end = nullptr;
      const double number = std::strtod(value.c_str(), &end);
      // A value counts as numeric only if strtod consumed all of it; such values may differ by a
      // relative 1e-9 plus 1e-9 absolute.
      if (!value.empty() && *end == '\0') {
        // Rationals are written as the nearest fraction with 32-bit terms.
        EXPECT_NEAR(std::strtod(after[tag].c_str(), nullptr), number,
                    1e-9 * std::abs(number) + 1e-9)
            << file << " " << tag;
      } else {
        EXPECT_EQ(after[tag], value) << file << " " << tag;
      }
    }
    // No tag may appear that the source lacked, apart from the GPS version erased above.
    EXPECT_EQ(after.size(), before.size()) << file;
    // Maker notes may point outside themselves; the standard directories must be clean.
    const std::string warnings = test::RunText("exiftool -q -q -warning -s3 '" + out + "'");
    for (const char* directory : {"IFD0", "ExifIFD", "GPS", "IFD1", "Interop", "IPTC", "XMP"})
      EXPECT_EQ(warnings.find(directory), std::string::npos) << file << ": " << warnings;
  }
}

TEST(JpegWriterTest, WrittenExifDescribesThePixelsWritten) {
  if (!test::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  test::TTempDir dir;
  {
    TIOParams params;
    // Pixels are rotated on load according to the file's orientation, so the written Orientation
    // must be 1 and the width must be the rotated one.
    params.JPEG_EnableAdjustOrientation = true;
    bool aborting = false;
    auto bitmap = test::LoadJpegFile(CorpusPath("exif/Landscape_6.jpg"), params, aborting);
    test::WriteFileBytes(dir.File("upright.jpg"), SaveJpeg(*bitmap, params, aborting));
    auto tags = test::ExifToolTags(dir.File("upright.jpg"), {"Orientation", "ImageWidth"});
    EXPECT_EQ(tags["Orientation"], "1");
    EXPECT_EQ(tags["ImageWidth"], "1800");
  }
  {
    // A smaller picture written with the metadata of a 100 x 68 photograph.
    TIOParams params;
    bool aborting = false;
    // Loaded only to fill params with that photograph's metadata; the decoded bitmap is discarded.
    test::LoadJpegFile(CorpusPath("exif/Canon_40D.jpg"), params, aborting);
    auto smaller = test::MakePhoto(50, 34);
    test::WriteFileBytes(dir.File("small.jpg"), SaveJpeg(*smaller, params, aborting));
    auto tags = test::ExifToolTags(dir.File("small.jpg"), {"ExifImageWidth", "ExifImageHeight"});
    // The Exif pixel dimensions must be rewritten from the bitmap being saved, not copied from the
    // source.
    EXPECT_EQ(tags["ExifImageWidth"], "50");
    EXPECT_EQ(tags["ExifImageHeight"], "34");
  }
}

// ---- failures ----

TEST(JpegWriterTest, SidesBeyondTheFormatAreRefusedBeforeCoding) {
  // One side over the 65500 limit named in the error, in width and in height.
  for (const auto& [width, height] : {std::pair{65501, 1}, std::pair{1, 70000}}) {
    TIEBitmap image(width, height, ie24RGB);
    TIOParams params;
    TIEMemoryStream stream;
    bool aborting = false;
    const TIEProgressEvent noEvent;
    TProgressRec progress(noEvent, nullptr, aborting);
    // The refusal is reported through aborting and progress.Error, not by an exception, and it
    // comes before any byte is written.
    EXPECT_NO_THROW(WriteJpegStream(stream, image, params, progress));
    EXPECT_TRUE(aborting);
    EXPECT_NE(progress.Error.find("65500"), std::string::npos) << progress.Error;
    EXPECT_EQ(stream.Size(), 0);
  }
}

// Accepts `capacity` bytes, then refuses.
class TShortStream final : public TIEStream {
 public:
  // The stream takes at most `capacity` bytes in total.
  explicit TShortStream(int64_t capacity) : fCapacity(capacity) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    // A write that would pass the capacity is cut short: with 1000 bytes and 200 already taken, a
    // 1200-byte write returns 800, and later writes return 0.
    const int64_t n = std::min(count, fCapacity - fSize);
    fSize += n;
    return n;
  }
  // Reading, seeking and truncating always fail, so the writer can only append.
  bool Seek(int64_t) override { return false; }
  int64_t Position() const override { return fSize; }
  int64_t Size() const override { return fSize; }
  bool Truncate(int64_t) override { return false; }

 private:
  // Total number of bytes accepted before writes are refused.
  int64_t fCapacity;
  // Bytes accepted so far; this is both Position and Size.
  int64_t fSize = 0;
};

TEST(JpegWriterTest, ShortWritesAndStopsAbortWithoutError) {
  auto photo = test::MakePhoto(600, 400);
  TIOParams params;
  params.JPEG_Quality = 100;
  {
    // A 600 x 400 photo at quality 100 is larger than 1000 bytes, so the writer meets a short
    // write.
    TShortStream stream(1000);
    bool aborting = false;
    const TIEProgressEvent noEvent;
    TProgressRec progress(noEvent, nullptr, aborting);
    WriteJpegStream(stream, *photo, params, progress);
    EXPECT_TRUE(aborting);
    // The write beyond the capacity leaves the stream at exactly 1000 bytes.
    EXPECT_EQ(stream.Size(), 1000);  // later output is dropped
  }
  {
    TIEMemoryStream stream;
    bool aborting = false;
    std::vector<int32_t> reported;
    const TIEProgressEvent stopHalfway = [&](void*, int32_t percent) {
      reported.push_back(percent);
      // Stops the save from inside the progress callback once half is reported.
      if (percent >= 50) aborting = true;
    };
    TProgressRec progress(stopHalfway, nullptr, aborting);
    WriteJpegStream(stream, *photo, params, progress);
    EXPECT_TRUE(aborting);
    ASSERT_FALSE(reported.empty());
    // The last report is exactly 50, so the writer checks aborting right after each report and
    // stops coding rows there.
    EXPECT_EQ(reported.back(), 50);  // 200 of 400 rows
    // A stopped save must not end with the EOI marker FF D9, so a truncated file does not look
    // complete.
    EXPECT_FALSE(stream.Data().size() >= 2 && stream.Data().end()[-1] == 0xD9 &&
                 stream.Data().end()[-2] == 0xFF);
  }
  {
    // A default-constructed bitmap has no pixels; the save aborts and writes nothing.
    TIEBitmap empty;
    TIEMemoryStream stream;
    bool aborting = false;
    const TIEProgressEvent noEvent;
    TProgressRec progress(noEvent, nullptr, aborting);
    WriteJpegStream(stream, empty, params, progress);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(stream.Size(), 0);
  }
}

TEST(JpegWriterTest, OutOfRangeOptionsStillWrite) {
  auto photo = test::MakePhoto(32, 32);
  TIOParams params;
  // Quality above 100, negative smoothing and an unknown DCT method must each fall back so the
  // output is byte-identical to quality 100 with the other defaults.
  params.JPEG_Quality = 1000;
  params.JPEG_Smooth = -5;
  params.JPEG_DCTMethod = static_cast<TIOJPEGDctMethod>(9);
  TIOParams best;
  best.JPEG_Quality = 100;
  bool aborting = false;
  EXPECT_EQ(SaveJpeg(*photo, params, aborting), SaveJpeg(*photo, best, aborting));
  EXPECT_FALSE(aborting);
}

}  // namespace
}  // namespace quillmere
