// HEIF (HEIC and AVIF) over libheif: what we write is read back by libheif's own tools
// (heif-info, heif-convert) and by exiftool; what their encoder writes is read by us.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imageio/temp_dir.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "job/output_encoding.h"
#include "support/external_tools.h"
#include "support/image_helpers.h"

namespace quillmere {
namespace {

using test::TempDir;
using test_tools::Corpus;
using test_tools::HaveTool;
using test_tools::Quote;
using test_tools::RunTool;

bool HaveHeifTools() {
  return HaveTool("heif-info") && HaveTool("heif-convert") && HaveTool("heif-enc");
}

// A smooth picture, so that lossy coding stays close to it.
std::unique_ptr<TIEBitmap> Gradient(int32_t width, int32_t height) {
  auto bitmap = std::make_unique<TIEBitmap>(width, height, ie24RGB);
  for (int32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TRGB*>(bitmap->ScanLine(y));
    for (int32_t x = 0; x < width; ++x)
      row[x] = {static_cast<uint8_t>(x * 255 / std::max(1, width - 1)),
                static_cast<uint8_t>(y * 255 / std::max(1, height - 1)),
                static_cast<uint8_t>((x + y) * 127 / std::max(1, width + height - 2))};
  }
  return bitmap;
}

void AddAlpha(TIEBitmap& bitmap) {
  TIEBitmap* alpha = bitmap.GetAlphaChannel();
  ASSERT_NE(alpha, nullptr);
  for (int32_t y = 0; y < bitmap.Height(); ++y)
    for (int32_t x = 0; x < bitmap.Width(); ++x)
      alpha->ScanLine(y)[x] = static_cast<uint8_t>((x * 7 + y * 3) % 256);
}

// Largest difference of any sample of two 24-bit images of the same size, or 1000.
int MaxDifference(TIEBitmap& a, TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 1000;
  a.ConvertToPixelFormat(ie24RGB);
  b.ConvertToPixelFormat(ie24RGB);
  int worst = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t i = 0; i < a.Width() * 3; ++i)
      worst = std::max(worst, std::abs(a.ScanLine(y)[i] - b.ScanLine(y)[i]));
  return worst;
}

struct TSaved {
  std::string Path;
  bool Ok = false;
  std::string Error;
};

TSaved Save(TIEBitmap& bitmap, TIOParams params, const std::string& path) {
  TImageIO io(&bitmap);
  io.Params = std::move(params);
  io.Params.Attach(&bitmap, true);
  io.SaveToFile(path, 0);
  return {path, !io.Aborting, io.LastError()};
}

// Loads with the EXIF orientation switched on, which must not turn a HEIF image again; the
// oracle's PNG is loaded as it is.
bool Load(const std::string& path, TIEBitmap& bitmap, TIOParams* params = nullptr,
          int32_t index = 0, std::string* error = nullptr, bool adjustOrientation = true) {
  TImageIO io(&bitmap);
  io.Params.SetImageIndex(index);
  io.Params.SetEnableAdjustOrientation(adjustOrientation);
  const bool ok = io.LoadFromFile(path, 0);
  if (params != nullptr) *params = io.Params;
  if (error != nullptr) *error = io.LastError();
  return ok;
}

// heif-convert's decoding of `path` as PNG, loaded.
bool ConvertWithLibheif(const TempDir& dir, const std::string& path, TIEBitmap& out) {
  const std::string png = dir.File("oracle.png");
  std::string text;
  if (!RunTool("heif-convert " + Quote(path) + " " + Quote(png) + " 2>&1", text)) {
    ADD_FAILURE() << "heif-convert failed: " << text;
    return false;
  }
  return Load(png, out, nullptr, 0, nullptr, false);
}

std::string HeifInfo(const std::string& path) {
  std::string text;
  EXPECT_TRUE(RunTool("heif-info " + Quote(path) + " 2>&1", text)) << text;
  return text;
}

TIOParams Options(bool lossless, int32_t depth = 8, TIOHEIFChroma chroma = ioHEIF_420,
                  int32_t quality = 90) {
  TIOParams p;
  p.AVIF_Lossless = p.HEIC_Lossless = lossless;
  p.AVIF_BitDepth = p.HEIC_BitDepth = depth;
  p.AVIF_Chroma = p.HEIC_Chroma = chroma;
  p.AVIF_Quality = p.HEIC_Quality = quality;
  p.AVIF_Speed = 8;
  p.HEIC_Speed = 1;
  return p;
}

class HeifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveHeifTools()) GTEST_SKIP() << "libheif-examples is not installed";
  }
  TempDir fDir;
};

TEST_F(HeifTest, LosslessIsBitExactForOurReaderAndLibheif) {
  for (const char* ext : {"avif", "heic"}) {
    SCOPED_TRACE(ext);
    auto original = test::MakeTestImage(67, 45, ie24RGB);  // odd sides, noise
    AddAlpha(*original);
    TIEBitmap source;
    source.Assign(original.get());
    const TSaved saved = Save(source, Options(true), fDir.File(std::string("l.") + ext));
    ASSERT_TRUE(saved.Ok) << saved.Error;
    EXPECT_NE(HeifInfo(saved.Path).find("alpha channel: yes"), std::string::npos);

    TIEBitmap ours;
    TIOParams p;
    ASSERT_TRUE(Load(saved.Path, ours, &p));
    EXPECT_EQ(p.FileType, std::string(ext) == "avif" ? iofAVIF : iofHEIF);
    EXPECT_EQ(p.SamplesPerPixel, 4);
    EXPECT_TRUE(test::SamePixels(*original, ours));

    TIEBitmap theirs;
    ASSERT_TRUE(ConvertWithLibheif(fDir, saved.Path, theirs));
    EXPECT_TRUE(test::SamePixels(*original, theirs, false));
  }
}

TEST_F(HeifTest, LossyOptionsGiveCloseImagesOfTheSameSize) {
  struct Case {
    const char* ext;
    int32_t depth;
    TIOHEIFChroma chroma;
    const char* chromaText;  // as heif-info names it
    bool alpha = false;
  };
  const Case cases[] = {
      {"avif", 8, ioHEIF_420, "4:2:0"},       {"avif", 8, ioHEIF_444, "4:4:4"},
      {"avif", 10, ioHEIF_422, "4:2:2"},      {"avif", 12, ioHEIF_420, "4:2:0", true},
      {"heic", 8, ioHEIF_422, "4:2:2", true}, {"heic", 10, ioHEIF_420, "4:2:0"},
      {"heic", 12, ioHEIF_444, "4:4:4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.depth) + " " + c.chromaText +
                 (c.alpha ? " alpha" : ""));
    auto original = Gradient(97, 61);
    if (c.alpha) AddAlpha(*original);
    TIEBitmap source;
    source.Assign(original.get());
    const TSaved saved =
        Save(source, Options(false, c.depth, c.chroma), fDir.File(std::string("q.") + c.ext));
    ASSERT_TRUE(saved.Ok) << saved.Error;
    const std::string info = HeifInfo(saved.Path);
    EXPECT_NE(info.find("image: 97x61"), std::string::npos) << info;

    TIEBitmap theirs, ours;
    TIOParams p;
    ASSERT_TRUE(ConvertWithLibheif(fDir, saved.Path, theirs));
    ASSERT_TRUE(Load(saved.Path, ours, &p));
    EXPECT_EQ(p.BitsPerSample, c.depth);
    EXPECT_EQ(ours.PixelFormat(), c.depth > 8 ? ie48RGB : ie24RGB);
    TIEBitmap copy;
    copy.Assign(original.get());
    EXPECT_LE(MaxDifference(copy, theirs), 24);
    copy.Assign(original.get());
    EXPECT_LE(MaxDifference(copy, ours), 24);
    // The library's own conversion of the decoded samples, unchanged: at 8 bits the same
    // samples as its tool's; deeper, the tool scales to 16 bits its own way.
    EXPECT_LE(MaxDifference(theirs, ours), c.depth > 8 ? 1 : 0);
    if (c.alpha) {
      ASSERT_TRUE(ours.HasAlphaChannel() && theirs.HasAlphaChannel());
      TIEBitmap a, b;
      a.Assign(ours.GetAlphaChannel());
      b.Assign(theirs.GetAlphaChannel());
      a.ConvertToPixelFormat(ie24RGB);
      b.ConvertToPixelFormat(ie24RGB);
      EXPECT_LE(MaxDifference(a, b), c.depth > 8 ? 1 : 0);
    }
  }
}

TEST_F(HeifTest, AutomaticDepthKeepsTheDepthOfADeepImage) {
  auto deep = std::make_unique<TIEBitmap>(40, 30, ie48RGB);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x)
      reinterpret_cast<TRGB48*>(deep->ScanLine(y))[x] = {static_cast<uint16_t>(x * 1600),
                                                         static_cast<uint16_t>(y * 2100), 40000};
  for (const int32_t fileBits : {10, 12}) {
    SCOPED_TRACE(fileBits);
    TIEBitmap source;
    source.Assign(deep.get());
    TIOParams p = Options(true, 0);
    p.BitsPerSample = fileBits;
    const TSaved saved = Save(source, p, fDir.File("deep.heic"));
    ASSERT_TRUE(saved.Ok) << saved.Error;
    TIEBitmap back;
    TIOParams read;
    ASSERT_TRUE(Load(saved.Path, back, &read));
    EXPECT_EQ(read.BitsPerSample, fileBits);
    ASSERT_EQ(back.PixelFormat(), ie48RGB);
    // Lossless at the file's depth: each sample comes back as its nearest step.
    const double step = 65535.0 / ((1 << fileBits) - 1);
    const auto& in = reinterpret_cast<const TRGB48*>(deep->ScanLine(29))[39];
    const auto& out = reinterpret_cast<const TRGB48*>(back.ScanLine(29))[39];
    EXPECT_NEAR(out.r, in.r, step / 2 + 1);
    EXPECT_NEAR(out.g, in.g, step / 2 + 1);
    EXPECT_NEAR(out.b, in.b, step / 2 + 1);
  }
}

// The EXIF orientation becomes the file's own rotation; the EXIF then says 1, so that no
// program turns the picture twice.
TEST_F(HeifTest, MetadataTravelsAndOrientationBecomesTheFilesRotation) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  for (const char* ext : {"avif", "heic"}) {
    SCOPED_TRACE(ext);
    auto original = Gradient(40, 24);
    TIOParams p = Options(false);
    p.EXIF_HasEXIFData = true;
    p.EXIF_Make = "Quillmere Cam";
    p.EXIF_Orientation = 6;
    p.XMP_Info =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/x-test\"/></rdf:RDF>"
        "</x:xmpmeta>";
    const TSaved saved = Save(*original, p, fDir.File(std::string("m.") + ext));
    ASSERT_TRUE(saved.Ok) << saved.Error;

    const std::string info = HeifInfo(saved.Path);
    EXPECT_NE(info.find("Exif"), std::string::npos) << info;
    EXPECT_NE(info.find("XMP"), std::string::npos) << info;
    std::string tags;
    ASSERT_TRUE(
        RunTool("exiftool -s -s -s -n -Make -Orientation -Format " + Quote(saved.Path), tags));
    EXPECT_EQ(tags, "Quillmere Cam\n1\nimage/x-test\n");

    TIEBitmap theirs;
    ASSERT_TRUE(ConvertWithLibheif(fDir, saved.Path, theirs));
    EXPECT_EQ(theirs.Width(), 24);
    EXPECT_EQ(theirs.Height(), 40);

    TIEBitmap ours;
    TIOParams read;
    ASSERT_TRUE(Load(saved.Path, ours, &read));
    EXPECT_EQ(ours.Width(), 24);
    EXPECT_EQ(ours.Height(), 40);
    EXPECT_LE(MaxDifference(theirs, ours), 2);
    EXPECT_EQ(read.EXIF_Make, "Quillmere Cam");
    EXPECT_EQ(read.EXIF_Orientation, 1);
    EXPECT_NE(read.XMP_Info.find("image/x-test"), std::string::npos);
  }
}

// heif-enc keeps a JPEG's EXIF orientation without turning anything; a HEIF reader shows the
// pixels as stored. So do we, and a JPEG written from them must not be turned by its EXIF.
TEST_F(HeifTest, ExifOrientationInAFileIsNotAppliedAgain) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const std::string heic = fDir.File("phone.heic");
  std::string text;
  ASSERT_TRUE(RunTool(
      "heif-enc -q 60 -o " + Quote(heic) + " " + Quote(Corpus("exif/Landscape_6.jpg")) + " 2>&1",
      text))
      << text;
  ASSERT_TRUE(RunTool("exiftool -s -s -s -n -Orientation " + Quote(heic), text));
  ASSERT_EQ(text, "6\n");  // the premise: the file's EXIF says "turn"

  TIEBitmap theirs, ours;
  ASSERT_TRUE(ConvertWithLibheif(fDir, heic, theirs));
  TIOParams p;
  ASSERT_TRUE(Load(heic, ours, &p));
  EXPECT_EQ(ours.Width(), theirs.Width());
  EXPECT_EQ(ours.Height(), theirs.Height());
  EXPECT_LE(MaxDifference(theirs, ours), 2);
  EXPECT_EQ(p.EXIF_Orientation, 1);

  TImageIO io(&ours);
  io.Params = p;
  io.Params.Attach(&ours, true);
  const std::string jpeg = fDir.File("phone.jpg");
  io.SaveToFile(jpeg, 0);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  ASSERT_TRUE(RunTool("exiftool -s -s -s -n -Orientation -ImageWidth " + Quote(jpeg), text));
  EXPECT_EQ(text, "1\n" + std::to_string(theirs.Width()) + "\n");
}

TEST_F(HeifTest, EveryTopLevelImageIsAFramePrimaryFirst) {
  auto a = Gradient(48, 32);
  auto b = Gradient(30, 20);
  const TSaved first = Save(*a, Options(false), fDir.File("a.png"));
  const TSaved second = Save(*b, Options(false), fDir.File("b.png"));
  ASSERT_TRUE(first.Ok && second.Ok);
  const std::string heic = fDir.File("two.heic");
  std::string text;
  ASSERT_TRUE(RunTool("heif-enc -q 60 -o " + Quote(heic) + " " + Quote(first.Path) + " " +
                          Quote(second.Path) + " 2>&1",
                      text))
      << text;
  EXPECT_EQ(IEGetFileFramesCount(heic), 2);

  TIEBitmap frame;
  TIOParams p;
  ASSERT_TRUE(Load(heic, frame, &p, 0));
  EXPECT_EQ(frame.Width(), 48);
  EXPECT_EQ(p.ImageCount, 2);
  ASSERT_TRUE(Load(heic, frame, &p, 1));
  EXPECT_EQ(frame.Width(), 30);
  std::string error;
  EXPECT_FALSE(Load(heic, frame, &p, 2, &error));
  EXPECT_NE(error.find("holds 2 image(s)"), std::string::npos) << error;

  TImageIO io(&frame);
  ASSERT_TRUE(io.ParamsFromFile(heic, 0));
  EXPECT_EQ(io.Params.Width, 48);
  EXPECT_EQ(io.Params.Height, 32);
  EXPECT_EQ(io.Params.HeaderPixelFormat, ie24RGB);
}

// Where the first box of `type` at or after `from` starts, found by its four letters; 0 when
// there is none.
size_t BoxAt(const std::vector<uint8_t>& file, const char* type, size_t from = 0) {
  const std::string bytes(file.begin(), file.end());
  const size_t at = bytes.find(type, from + 4);
  return at == std::string::npos ? 0 : at - 4;
}

void PutBE32(std::vector<uint8_t>& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

TEST_F(HeifTest, DamagedFilesFailWithTheLibrarysReason) {
  auto image = Gradient(64, 48);
  const TSaved saved = Save(*image, Options(false), fDir.File("good.heic"));
  ASSERT_TRUE(saved.Ok) << saved.Error;
  const std::vector<uint8_t> good = test::ReadAll(saved.Path);

  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    std::string reason = {};  // a part of the message, where it is ours
  };
  std::vector<Case> cases;
  for (const size_t keep : {size_t{40}, good.size() / 3, good.size() - 20})
    cases.push_back({"cut to " + std::to_string(keep) + " bytes",
                     std::vector<uint8_t>(good.begin(), good.begin() + keep)});
  // Every size the file declares (the coded tile's and the picture's).
  auto huge = good;
  for (size_t ispe = BoxAt(huge, "ispe"); ispe > 0; ispe = BoxAt(huge, "ispe", ispe + 8)) {
    PutBE32(huge, ispe + 12, 60000);  // width
    PutBE32(huge, ispe + 16, 60000);  // height
  }
  cases.push_back({"60000 x 60000 declared", huge});
  // Within the libraries' limit of a side, beyond ours of pixels.
  auto large = good;
  for (size_t ispe = BoxAt(large, "ispe"); ispe > 0; ispe = BoxAt(large, "ispe", ispe + 8)) {
    PutBE32(large, ispe + 12, 40000);
    PutBE32(large, ispe + 16, 30000);
  }
  cases.push_back({"40000 x 30000 declared", large, "more than the limit"});
  // The picture is a grid of one 64 x 64 tile cropped to 64 x 48 (the way libheif stores a
  // size its codec cannot code); a grid that claims more than its tiles hold is refused.
  auto uncovered = good;
  const size_t idat = BoxAt(uncovered, "idat");
  ASSERT_GT(idat, 0u);
  uncovered[idat + 12] = 0;  // width 200, height 100 in the grid's 16-bit fields
  uncovered[idat + 13] = 200;
  uncovered[idat + 14] = 0;
  uncovered[idat + 15] = 100;
  cases.push_back({"grid not covering its canvas", uncovered, "not covered by its 1 x 1 tiles"});
  auto missing = good;
  const size_t pitm = BoxAt(missing, "pitm");
  ASSERT_GT(pitm, 0u);
  missing[pitm + 13] = 0x77;  // a primary item that does not exist
  cases.push_back({"missing primary item", missing});
  auto outside = good;
  const size_t iloc = BoxAt(outside, "iloc");
  ASSERT_GT(iloc, 0u);
  for (size_t i = iloc + 16; i + 4 < outside.size() && i < iloc + 60; ++i) outside[i] = 0xFF;
  cases.push_back({"item data beyond the file", outside});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = fDir.Write("bad.heic", c.bytes);
    TIEBitmap bitmap;
    std::string error;
    TIOParams p;
    EXPECT_FALSE(Load(path, bitmap, &p, 0, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    TImageIO io(&bitmap);
    if (!io.ParamsFromFile(path, iofHEIF)) {
      EXPECT_FALSE(io.LastError().empty());
    }
  }
}

TEST_F(HeifTest, FrameLimitRefusesBeforeDecoding) {
  auto image = Gradient(64, 48);
  const TSaved saved = Save(*image, Options(false), fDir.File("limit.avif"));
  ASSERT_TRUE(saved.Ok) << saved.Error;
  TIEGlobalSettings& g = IEGlobalSettings();
  const int64_t was = g.MaxFramePixels;
  g.MaxFramePixels = 1000;
  TIEBitmap bitmap;
  std::string error;
  const bool loaded = Load(saved.Path, bitmap, nullptr, 0, &error);
  g.MaxFramePixels = was;
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(bitmap.IsEmpty());
}

// "By Size" searches the AVIF and HEIC quality as it does JPEG's.
TEST_F(HeifTest, TargetSizeSearchesTheQuality) {
  for (const char* ext : {"avif", "heic"}) {
    SCOPED_TRACE(ext);
    auto image = test::MakeTestImage(96, 96, ie24RGB);
    TImageIO io(image.get());
    JobSettings job;
    job.Extension = ext;
    job.JpegCompr = 2;
    job.JpegSize = 10;  // between what qualities 1 and 100 give for this noise
    job.AVIF_Speed = 9;
    job.HEIC_Speed = 0;
    ApplyOutputOptions(io, job, false);
    const TJpegSearch search = SearchJpegQuality(
        job, [&](int32_t quality) { return HeifSizeAtQuality(io, job, quality); });
    EXPECT_TRUE(search.Searched);
    EXPECT_GT(search.Quality, 1);
    EXPECT_LT(search.Quality, 100);
    EXPECT_LE(search.Encodings, 9);
    EXPECT_GT(HeifSizeAtQuality(io, job, 100), HeifSizeAtQuality(io, job, 1));
  }
}

}  // namespace
}  // namespace quillmere
