// Camera raw input: decoded as LibRaw's own dcraw_emu decodes it with the same settings, upright
// once, at the camera's size; files LibRaw cannot decode are refused with a reason.
//
// No decodable camera file is in the corpus (its raw files are metadata stubs), so the decoded
// cases use DNGs made from a picture by tests/support/make_dng.py.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imageio/temp_dir.h"
#include "imaging/bitmap.h"
#include "support/external_tools.h"

namespace quillmere {
namespace {

using test::TempDir;
using test_tools::Corpus;
using test_tools::HaveTool;
using test_tools::Quote;
using test_tools::RunTool;

// A DNG of the corpus picture at `size`, with an orientation and optionally an embedded preview
// of `previewSize`; empty when the tools are missing.
std::string MakeDng(const TempDir& dir, const std::string& name, const char* size, int orientation,
                    const char* previewSize = nullptr) {
  const std::string ppm = dir.File(name + ".ppm");
  const std::string dng = dir.File(name + ".dng");
  const std::string preview = dir.File(name + ".jpg");
  std::string out;
  if (previewSize != nullptr &&
      !RunTool("convert " + Quote(Corpus("exif/Canon_40D.jpg")) + " -resize '" + previewSize +
                   "!' " + Quote(preview) + " 2>&1",
               out))
    return {};
  if (!RunTool("convert " + Quote(Corpus("exif/Canon_40D.jpg")) + " -resize '" + size +
                   "!' ppm:" + Quote(ppm) + " 2>&1",
               out) ||
      !RunTool("python3 " +
                   Quote(std::string(QUILLMERE_SOURCE_DIR) + "/tests/support/make_dng.py") + " " +
                   Quote(ppm) + " " + Quote(dng) + " --orientation " + std::to_string(orientation) +
                   (previewSize != nullptr ? " --preview " + Quote(preview) : std::string()) +
                   " 2>&1",
               out))
    return {};
  return dng;
}

// dcraw_emu's 16-bit PPM (big-endian samples).
bool DcrawEmu(const std::string& dng, const std::string& options, std::vector<uint16_t>& samples,
              int32_t& width, int32_t& height) {
  const std::string ppm = dng + ".ppm";
  std::string out, bytes;
  if (!RunTool("dcraw_emu " + options + " -6 -Z " + Quote(ppm) + " " + Quote(dng) + " 2>&1", out) ||
      !RunTool("cat " + Quote(ppm), bytes))
    return false;
  std::istringstream in(bytes);
  std::string magic;
  int32_t max = 0;
  in >> magic >> width >> height >> max;
  if (magic != "P6" || max != 65535 || !in) return false;
  const size_t start = static_cast<size_t>(in.tellg()) + 1;
  const size_t count = size_t(width) * height * 3;
  if (bytes.size() < start + 2 * count) return false;
  samples.resize(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = static_cast<uint16_t>(uint8_t(bytes[start + 2 * i]) << 8 |
                                       uint8_t(bytes[start + 2 * i + 1]));
  return true;
}

TEST(RawReader, DecodesAsDcrawEmuWithCameraWhiteBalanceUprightOnce) {
  if (!HaveTool("dcraw_emu") || !HaveTool("python3") || !HaveTool("convert"))
    GTEST_SKIP() << "dcraw_emu, python3 or ImageMagick missing";
  TempDir dir;
  struct TCase {
    int Orientation;
    bool Half;
    int32_t Width, Height;
    bool FileBacked;  // the bitmap's pixels in a temporary file, not one block of memory
  } cases[] = {
      {1, false, 120, 80, false},
      {6, false, 80, 120, false},
      {3, true, 60, 40, false},
      {6, false, 80, 120, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.Orientation << " half " << c.Half
                                    << " file-backed " << c.FileBacked);
    const std::string dng =
        MakeDng(dir, "o" + std::to_string(c.Orientation), "120x80", c.Orientation);
    ASSERT_FALSE(dng.empty());
    EXPECT_EQ(FindFileFormat(dng), iofRAW);
    TIEBitmap bitmap;
    if (c.FileBacked) bitmap.SetMinFileSize(0);
    TImageIO io(&bitmap);
    io.Params.RAW_UseCameraWB = true;
    io.Params.RAW_HalfSize = c.Half;
    ASSERT_TRUE(io.LoadFromFile(dng)) << io.LastError();
    ASSERT_EQ(bitmap.PixelFormat(), ie48RGB);
    EXPECT_EQ(bitmap.Location(), c.FileBacked ? ieFile : ieMemory);
    EXPECT_EQ(bitmap.Width(), c.Width);
    EXPECT_EQ(bitmap.Height(), c.Height);
    EXPECT_EQ(io.Params.EXIF_Make, "Quillmere");
    EXPECT_EQ(io.Params.EXIF_Orientation, 1);

    std::vector<uint16_t> expected;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(DcrawEmu(dng, std::string("-w -q 0 -o 1") + (c.Half ? " -h" : ""), expected, width,
                         height));
    ASSERT_EQ(width, bitmap.Width());
    ASSERT_EQ(height, bitmap.Height());
    int32_t differing = 0;
    for (int32_t y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint16_t*>(bitmap.ScanLine(y));
      for (int32_t i = 0; i < width * 3; ++i)
        if (row[i] != expected[size_t(y) * width * 3 + i]) ++differing;
    }
    EXPECT_EQ(differing, 0);

    // The header tells the size a load gives.
    TImageIO header;
    header.Params.RAW_HalfSize = c.Half;
    ASSERT_TRUE(header.ParamsFromFile(dng)) << header.LastError();
    EXPECT_EQ(header.Params.Width, c.Width);
    EXPECT_EQ(header.Params.Height, c.Height);
  }
}

TEST(RawReader, EmbeddedPreviewIsUsedWhenLargeEnoughAndShowsUprightOnce) {
  if (!HaveTool("python3") || !HaveTool("convert"))
    GTEST_SKIP() << "python3 or ImageMagick missing";
  TempDir dir;
  struct TCase {
    const char* Preview;
    int32_t Width, Height;  // of the load with RAW_UseEmbeddedPreview
    TIEPixelFormat Format;
  } cases[] = {
      {"1200x800", 800, 1200, ie24RGB},  // turned by the raw's orientation 6
      {"600x400", 80, 120, ie48RGB},     // below 800 x 800: the raw data is decoded
      {nullptr, 80, 120, ie48RGB},       // none at all
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Preview ? c.Preview : "no preview");
    const std::string dng = MakeDng(dir, "p", "120x80", 6, c.Preview);
    ASSERT_FALSE(dng.empty());
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    io.Params.RAW_UseEmbeddedPreview = true;
    ASSERT_TRUE(io.LoadFromFile(dng)) << io.LastError();
    EXPECT_EQ(bitmap.Width(), c.Width);
    EXPECT_EQ(bitmap.Height(), c.Height);
    EXPECT_EQ(bitmap.PixelFormat(), c.Format);

    // The file list's preview takes the camera's preview, reduced, when there is one.
    TImageIO header;
    header.Params.JPEG_GetExifThumbnail = true;
    ASSERT_TRUE(header.ParamsFromFile(dng)) << header.LastError();
    const TIEBitmap* thumbnail = header.Params.EXIF_Bitmap.Get();
    if (c.Preview == nullptr) {
      EXPECT_TRUE(thumbnail == nullptr || thumbnail->IsEmpty());
    } else {
      ASSERT_TRUE(thumbnail != nullptr && !thumbnail->IsEmpty());
      EXPECT_LT(thumbnail->Width(), thumbnail->Height());
    }
  }
}

TEST(RawReader, RefusesWhatItCannotDecodeWithAReason) {
  TempDir dir;
  struct TCase {
    std::string Path;
    const char* Reason;
  } cases[] = {
      // A Canon stub LibRaw does not take, and a DNG 1.7 with JPEG XL tiles it cannot decode.
      {Corpus("raw/CanonRaw.cr2"), "not supported"},
      {Corpus("raw/nikon_z_9_high_efficiency_compressed_dx_cropped_max_overexposed.dng"),
       "not supported"},
      // Metadata stubs whose sensors the few bytes left cannot hold.
      {Corpus("raw/DNG.dng"), "can hold"},
      {Corpus("raw/Panasonic.rw2"), "can hold"},
      // A TIFF-like file that claims to be an Olympus raw.
      {dir.Write("fake.orf", {'I', 'I', 'R', 'O', 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "camera raw"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    EXPECT_FALSE(io.LoadFromFile(c.Path, iofRAW));
    EXPECT_NE(io.LastError().find(c.Reason), std::string::npos) << io.LastError();
    EXPECT_TRUE(bitmap.IsEmpty());
  }
  // The stub's header still reads: its camera and size.
  TImageIO header;
  ASSERT_TRUE(header.ParamsFromFile(Corpus("raw/DNG.dng"))) << header.LastError();
  EXPECT_GT(header.Params.Width, 3000);
  EXPECT_NE(header.Params.EXIF_Model.find("350D"), std::string::npos) << header.Params.EXIF_Model;
}

TEST(RawReader, TruncatedDngIsRefusedWithAReason) {
  if (!HaveTool("python3") || !HaveTool("convert"))
    GTEST_SKIP() << "python3 or ImageMagick missing";
  TempDir dir;
  const std::string dng = MakeDng(dir, "t", "64x48", 1);
  ASSERT_FALSE(dng.empty());
  std::string bytes;
  ASSERT_TRUE(RunTool("cat " + Quote(dng), bytes));
  // In the header, and in the pixel data at an even and at an odd byte (half a sample).
  for (size_t cut : {size_t(8), size_t(200), bytes.size() / 2 & ~size_t(1),
                     bytes.size() / 2 | size_t(1), bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    const std::string path =
        dir.Write("cut.dng", std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    EXPECT_FALSE(io.LoadFromFile(path, iofRAW));
    EXPECT_FALSE(io.LastError().empty());
    EXPECT_TRUE(bitmap.IsEmpty());
  }
}

}  // namespace
}  // namespace quillmere
