// WebP reader and writer. Pixels are checked against libwebp's own tools (dwebp for still
// images, cwebp for the lossy bitstream), Pillow's animation decoder for composed frames and
// webpmux for the container (metadata chunks, frames, delays, loop count); hostile files are
// built here.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imageio/stream.h"
#include "imageio/temp_dir.h"
#include "imageio/webp/webp_io.h"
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

// Reads the whole file into memory; a path that cannot be opened gives an empty vector rather than
// an error, so callers see a failure only later, as a size or content mismatch.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Top-down R, G, B, A bytes of a bitmap (alpha 255 without a plane).
std::vector<uint8_t> Rgba(const TIEBitmap& bitmap) {
  // The scanline holds each pixel as blue, green, red, so the three samples are taken in reverse:
  // a row starting 10, 20, 30 gives R 30, G 20, B 10, followed by the alpha byte.
  std::vector<uint8_t> out;
  const TIEBitmap* alpha = bitmap.GetAlphaChannelOpt();
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      out.push_back(row[3 * x + 2]);
      out.push_back(row[3 * x + 1]);
      out.push_back(row[3 * x]);
      // Without an alpha plane every pixel reads as opaque, so an image without a plane matches a
      // decoder that writes 255 in the fourth sample.
      out.push_back(alpha != nullptr ? alpha->ScanLine(y)[x] : 255);
    }
  }
  return out;
}

// The R, G, B, A samples of a PAM file as dwebp writes it.
bool ReadPam(const std::string& path, int32_t& width, int32_t& height, std::vector<uint8_t>& rgba) {
  // The header is plain text ending in "ENDHDR\n", so it is searched as a string while the samples
  // after it stay raw bytes.
  const std::vector<uint8_t> bytes = ReadBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  const size_t end = text.find("ENDHDR\n");
  if (end == std::string::npos) return false;
  std::smatch m;
  const std::string header = text.substr(0, end);
  if (!std::regex_search(header, m, std::regex("WIDTH (\\d+)"))) return false;
  width = std::stoi(m[1]);
  if (!std::regex_search(header, m, std::regex("HEIGHT (\\d+)"))) return false;
  height = std::stoi(m[1]);
  // Adding 7 skips "ENDHDR\n" itself, so the vector begins at the first sample byte.
  rgba.assign(bytes.begin() + static_cast<ptrdiff_t>(end + 7), bytes.end());
  // Only a file whose sample count is exactly width times height times four is accepted; for
  // example 13 x 1 needs 52 bytes, and anything shorter or longer returns false.
  return rgba.size() == size_t(width) * size_t(height) * 4;
}

::testing::AssertionResult SameAsDwebp(const std::string& webp, const TIEBitmap& bitmap,
                                       const test::TempDir& dir) {
  const std::string pam = dir.File("dwebp.pam");
  std::string out;
  // A nonzero exit from dwebp fails the comparison with its merged stdout and stderr, so a file
  // that dwebp rejects never counts as a match.
  if (!RunTool("dwebp -quiet -pam " + Quote(webp) + " -o " + Quote(pam) + " 2>&1", out))
    return ::testing::AssertionFailure() << "dwebp failed: " << out;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> expected;
  if (!ReadPam(pam, width, height, expected))
    return ::testing::AssertionFailure() << "unreadable PAM";
  // Checking the size first also guarantees that `actual` has as many bytes as `expected`, which
  // keeps the indexed loop below in bounds.
  if (width != bitmap.Width() || height != bitmap.Height())
    return ::testing::AssertionFailure() << "size " << bitmap.Width() << " x " << bitmap.Height()
                                         << ", dwebp " << width << " x " << height;
  const std::vector<uint8_t> actual = Rgba(bitmap);
  // Only the first differing sample is reported; for width 64 and i = 1000 the message names pixel
  // 58, 3 and sample 0, the red sample.
  for (size_t i = 0; i < expected.size(); ++i)
    if (expected[i] != actual[i])
      return ::testing::AssertionFailure()
             << "first difference at pixel " << i / 4 % size_t(width) << ", "
             << i / 4 / size_t(width) << " sample " << i % 4 << ": dwebp " << int(expected[i])
             << ", ours " << int(actual[i]);
  return ::testing::AssertionSuccess();
}

// An ie24RGB test image, with an alpha plane that has transparent, half and opaque pixels
// when `alpha`.
std::unique_ptr<TIEBitmap> TestImage(int32_t width, int32_t height, bool alpha, uint32_t seed) {
  // The alpha values make every pixel where x + y is a multiple of three fully transparent and
  // spread the rest over the byte range: x = 1, y = 1 gives 38, x = 1, y = 0 gives 37.
  auto bitmap = test::MakeTestImage(width, height, ie24RGB, seed);
  if (alpha) {
    TIEBitmap* plane = bitmap->GetAlphaChannel();
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        plane->ScanLine(y)[x] = static_cast<uint8_t>((x + y) % 3 == 0 ? 0 : (x * 37 + y) % 256);
  }
  return bitmap;
}

std::string MuxInfo(const std::string& path) {
  std::string out;
  // The tool's success is not checked here; callers search the text, so a missing or failing
  // webpmux shows up as a failed search.
  RunTool("webpmux -info " + Quote(path) + " 2>&1", out);
  return out;
}

// ---- reading ----

class WebpCorpusStill : public ::testing::TestWithParam<const char*> {};

TEST_P(WebpCorpusStill, ReadsAsDwebpDecodes) {
  if (!HaveTool("dwebp")) GTEST_SKIP() << "dwebp missing";
  test::TempDir dir;
  const std::string path = Corpus(GetParam());
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  // Each corpus entry must load through the file-type detection and come out as a single 24-bit
  // frame whose pixels equal dwebp's.
  ASSERT_TRUE(io.LoadFromFile(path)) << io.LastError();
  EXPECT_EQ(io.Params.FileType, iofWEBP);
  EXPECT_EQ(io.Params.ImageCount, 1);
  EXPECT_EQ(io.Params.Width, bitmap.Width());
  EXPECT_EQ(bitmap.PixelFormat(), ie24RGB);
  EXPECT_TRUE(SameAsDwebp(path, bitmap, dir));
  // The header alone tells the same size, and the frame counter one frame.
  TImageIO header(nullptr);
  ASSERT_TRUE(header.ParamsFromFile(path)) << header.LastError();
  EXPECT_EQ(header.Params.Width, bitmap.Width());
  EXPECT_EQ(header.Params.Height, bitmap.Height());
  EXPECT_EQ(header.Params.SamplesPerPixel, io.Params.SamplesPerPixel);
  EXPECT_EQ(IEGetFileFramesCount(path), 1);
}

INSTANTIATE_TEST_SUITE_P(Corpus, WebpCorpusStill,
                         ::testing::Values("webp/hopper.webp", "webp/transparent.webp",
                                           "webp/flower2.webp", "webp/lossless1.webp",
                                           "webp/lossless_vec_1_0.webp", "webp/lossy_alpha1.webp",
                                           "webp/small_13x1.webp", "broken/very_short.webp"));

// Every frame of an animation as Pillow's decoder (libwebp's animation decoder) composes
// it, read in order, again after a jump back, and alone; delays as webpmux lists them.
TEST(WebpReadTest, AnimationFramesAreComposedAsTheAnimationDecoderDoes) {
  const std::string python = "/usr/bin/python3";
  std::string out;
  // Pillow is run through the system interpreter; the test is skipped unless its WebP build
  // reports animation support and webpmux exists, since both provide the expected values.
  if (!RunTool(python + " -c 'from PIL import features; assert features.check(\"webp_anim\")'",
               out) ||
      !HaveTool("webpmux"))
    GTEST_SKIP() << "Pillow with WebP animation or webpmux missing";
  test::TempDir dir;
  const std::string path = Corpus("webp/iss634.webp");
  const std::string raw = dir.File("frames.rgba");
  // The script writes every composed frame as RGBA one after another, so frame n starts at byte n
  // times the frame size in the raw file.
  ASSERT_TRUE(RunTool(python +
                          " -c 'import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                          "with open(sys.argv[2], \"wb\") as f:\n"
                          "  for i in range(im.n_frames):\n"
                          "    im.seek(i); f.write(im.convert(\"RGBA\").tobytes())' " +
                          Quote(path) + " " + Quote(raw),
                      out))
      << out;
  const std::vector<uint8_t> expected = ReadBytes(raw);
  const std::string info = MuxInfo(path);
  std::vector<int32_t> delays;
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // Each frame line of webpmux -info is matched by six leading numeric or word fields, and the
    // seventh number is kept as that frame's delay.
    if (std::regex_search(line, m, std::regex("^ *\\d+: +\\d+ +\\d+ +\\w+ +\\d+ +\\d+ +(\\d+)")))
      delays.push_back(std::stoi(m[1]));
  }
  ASSERT_EQ(IEGetFileFramesCount(path), 42);
  ASSERT_EQ(delays.size(), 42u);

  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  // The animation is 245 x 245 with four bytes per pixel, and the raw file must hold exactly 42
  // such frames before any comparison is made.
  const size_t frameBytes = size_t(245) * 245 * 4;
  ASSERT_EQ(expected.size(), frameBytes * 42);
  // A failed ASSERT inside the lambda ends only that call, so the remaining indices are still
  // checked and reported.
  const auto check = [&](int32_t index) {
    io.Params.SetImageIndex(index);
    ASSERT_TRUE(io.LoadFromFile(path)) << index << ": " << io.LastError();
    EXPECT_EQ(io.Params.ImageCount, 42);
    EXPECT_EQ(io.Params.WEBP_FrameDelay, delays[size_t(index)]) << index;
    const std::vector<uint8_t> actual = Rgba(bitmap);
    EXPECT_TRUE(std::equal(actual.begin(), actual.end(), expected.begin() + index * frameBytes))
        << "frame " << index;
  };
  for (int32_t i = 0; i < 42; ++i) check(i);
  // Jumping backwards and skipping ahead checks that composing a frame does not depend on the
  // frame read just before it.
  for (int32_t i : {20, 3, 4, 41, 0}) check(i);
  // With the cache cleared, frame 30 has to be composed without help from any earlier read.
  IEClearWEBPFrameCache();
  check(30);
  // Index 42 is one past the last frame; the read must fail, and its message must name the frame
  // count.
  io.Params.SetImageIndex(42);
  EXPECT_FALSE(io.LoadFromFile(path));
  EXPECT_NE(io.LastError().find("42 frames"), std::string::npos) << io.LastError();
}

TEST(WebpReadTest, MetadataChunksFillTheParameters) {
  if (!HaveTool("webpmux")) GTEST_SKIP() << "webpmux missing";
  test::TempDir dir;
  const std::string path = Corpus("webp/flower2.webp");
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  ASSERT_TRUE(io.LoadFromFile(path)) << io.LastError();
  std::string out;
  // webpmux extracts the raw ICC, EXIF and XMP payloads into separate files, which become the
  // expected values for the parameters.
  for (const char* kind : {"icc", "exif", "xmp"})
    ASSERT_TRUE(RunTool("webpmux -get " + std::string(kind) + " " + Quote(path) + " -o " +
                            Quote(dir.File(kind)) + " 2>&1",
                        out))
        << out;
  EXPECT_EQ(io.Params.InputICCProfile.Raw, ReadBytes(dir.File("icc")));
  EXPECT_TRUE(io.Params.InputICCProfile.IsValid());
  const std::vector<uint8_t> xmp = ReadBytes(dir.File("xmp"));
  EXPECT_EQ(io.Params.XMP_Info, std::string(xmp.begin(), xmp.end()));
  EXPECT_TRUE(io.Params.EXIF_HasEXIFData);
  EXPECT_EQ(io.Params.DpiX, 72);  // from the EXIF resolution
}

// ---- writing ----

class WebpWrite : public ::testing::Test {
 protected:
  // The options callback runs on the fresh parameters before saving, so each test sets only what
  // it needs; the path is returned even when the save aborted, after the failure has been
  // recorded.
  std::string Save(TIEBitmap& bitmap, const std::string& name,
                   const std::function<void(TIOParams&)>& options) {
    TImageIO io(&bitmap);
    options(io.Params);
    const std::string path = dir.File(name);
    io.SaveToFile(path);
    EXPECT_FALSE(io.Aborting) << io.LastError();
    return path;
  }
  test::TempDir dir;
};

// Lossless output reads back bit for bit, the colour under transparent pixels included.
TEST_F(WebpWrite, LosslessIsExactAsDwebpReadsIt) {
  if (!HaveTool("dwebp")) GTEST_SKIP() << "dwebp missing";
  struct Case {
    int32_t Width, Height;
    bool Alpha;
  };
  // The sizes cover an even block, odd sides with alpha, a single row and a single pixel.
  for (const Case c :
       {Case{64, 40, false}, Case{33, 17, true}, Case{13, 1, true}, Case{1, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    auto image = TestImage(c.Width, c.Height, c.Alpha, 7);
    const std::string path = Save(*image, "lossless.webp", [](TIOParams& p) {
      p.WEBP_Lossless = true;
      p.WEBP_Effort = 1;
    });
    // Comparing with the original bitmap includes its alpha plane, so any change to colour or
    // alpha, at a transparent pixel or anywhere else, fails the comparison.
    EXPECT_TRUE(SameAsDwebp(path, *image, dir));
    std::string info;
    // The exit status is ignored; a missing webpinfo leaves the text empty, and the search below
    // then fails.
    RunTool("webpinfo " + Quote(path), info);
    EXPECT_NE(info.find("Format: Lossless"), std::string::npos) << info;
  }
}

// The lossy bitstream is the one cwebp makes from the same pixels with the same options.
TEST_F(WebpWrite, LossyIsWhatCwebpWritesWithTheSameSettings) {
  if (!HaveTool("cwebp")) GTEST_SKIP() << "cwebp missing";
  // A smooth picture, so that the coder has real work to do.
  TIEBitmap image(97, 61, ie24RGB);
  std::string ppm = "P6\n97 61\n255\n";
  for (int32_t y = 0; y < 61; ++y)
    for (int32_t x = 0; x < 97; ++x) {
      // Each sample is truncated to a byte; x = 10, y = 5 gives r 25, g (20 ^ 10) = 30 and b 50 >>
      // 3 = 6, while x * y above 2047 wraps in b.
      const uint8_t r = uint8_t(x * 2 + y), g = uint8_t(y * 4 ^ x), b = uint8_t((x * y) >> 3);
      uint8_t* p = image.ScanLine(y) + 3 * x;
      // The bitmap stores blue, green, red while the PPM written for cwebp stores red, green,
      // blue, so both tools see the same colours.
      p[0] = b, p[1] = g, p[2] = r;
      ppm += char(r), ppm += char(g), ppm += char(b);
    }
  std::ofstream(dir.File("in.ppm"), std::ios::binary) << ppm;
  // The settings pairs cover a middle, a low and a high quality with three different effort
  // values, each compared separately.
  for (const auto& [quality, effort] : {std::pair{80, 4}, std::pair{30, 6}, std::pair{95, 0}}) {
    SCOPED_TRACE("q" + std::to_string(quality) + " m" + std::to_string(effort));
    const std::string ours =
        Save(image, "ours.webp", [&, quality = quality, effort = effort](TIOParams& p) {
          p.WEBP_Quality = quality;
          p.WEBP_Effort = effort;
        });
    std::string out;
    ASSERT_TRUE(RunTool("cwebp -quiet -q " + std::to_string(quality) + " -m " +
                            std::to_string(effort) + " " + Quote(dir.File("in.ppm")) + " -o " +
                            Quote(dir.File("cwebp.webp")) + " 2>&1",
                        out))
        << out;
    // The whole files, container included, must match byte for byte, not just the decoded pixels.
    EXPECT_EQ(ReadBytes(ours), ReadBytes(dir.File("cwebp.webp")));
  }
}

// ICC, EXIF and XMP go into their chunks; a profile already applied to the pixels does not.
TEST_F(WebpWrite, MetadataGoesIntoItsChunks) {
  if (!HaveTool("webpmux")) GTEST_SKIP() << "webpmux missing";
  TIEBitmap source;
  TImageIO reader(&source);
  ASSERT_TRUE(reader.LoadFromFile(Corpus("webp/flower2.webp"))) << reader.LastError();
  // A copy of the parameters keeps the profile read from the corpus file, which is then given to
  // two separate saves.
  const TIOParams read = reader.Params;
  auto image = TestImage(20, 10, false, 3);
  const std::string path = Save(*image, "meta.webp", [&](TIOParams& p) {
    p.InputICCProfile = read.InputICCProfile;
    p.XMP_Info = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    p.EXIF_HasEXIFData = true;
    p.EXIF_Make = "Quillmere Test Camera";
  });
  const std::string info = MuxInfo(path);
  // webpmux lists the chunks present in one line, so all three names in this order show that each
  // chunk was written.
  EXPECT_NE(info.find("ICC profile EXIF metadata XMP metadata"), std::string::npos) << info;
  TIEBitmap back;
  TImageIO io(&back);
  ASSERT_TRUE(io.LoadFromFile(path)) << io.LastError();
  EXPECT_EQ(io.Params.InputICCProfile.Raw, read.InputICCProfile.Raw);
  EXPECT_EQ(io.Params.XMP_Info, "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  EXPECT_EQ(io.Params.EXIF_Make, "Quillmere Test Camera");
  if (HaveTool("exiftool")) {
    std::string out;
    // exiftool reads the Make tag independently of this reader, checking that the EXIF chunk
    // follows the standard layout.
    RunTool("exiftool -s3 -Make " + Quote(path), out);
    EXPECT_EQ(out, "Quillmere Test Camera\n");
  }

  const std::string applied = Save(*image, "applied.webp", [&](TIOParams& p) {
    p.InputICCProfile = read.InputICCProfile;
    // Once marked as already applied, the same profile must be left out entirely, so the ICC name
    // must not appear anywhere in the listing.
    p.InputICCProfile.Applied = true;
  });
  EXPECT_EQ(MuxInfo(applied).find("ICC"), std::string::npos);
}

// Frames written one after another make one animation: delays and loop count as given, the
// canvas as large as the largest frame, every frame alone on it.
TEST_F(WebpWrite, FramesAddedOneByOneMakeAnAnimation) {
  if (!HaveTool("webpmux")) GTEST_SKIP() << "webpmux missing";
  auto a = TestImage(20, 10, false, 1);
  auto b = TestImage(30, 16, true, 2);
  auto c = TestImage(8, 8, false, 3);
  const std::string path = dir.File("anim.webp");
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  io.Params.WEBP_Lossless = true;
  // The total frame count is set before the first frame is written, so that file is created as the
  // start of an animation.
  io.Params.SetImageCount(3);
  io.Params.WEBP_LoopCount = 3;
  const std::vector<std::pair<TIEBitmap*, int32_t>> frames = {
      {a.get(), 70}, {b.get(), 120}, {c.get(), 40}};
  for (size_t i = 0; i < frames.size(); ++i) {
    bitmap.Assign(frames[i].first);
    io.Params.WEBP_FrameDelay = frames[i].second;
    if (i == 0) {
      // The first frame creates the file; each further frame is inserted, and the insert returns
      // the new frame count, 2 and then 3.
      io.SaveToFileWEBP(path);
    } else {
      io.Params.SetImageIndex(int32_t(i));
      EXPECT_EQ(io.InsertToFileWEBP(path), int32_t(i + 1));
    }
    ASSERT_FALSE(io.Aborting) << io.LastError();
  }
  const std::string info = MuxInfo(path);
  // The canvas is 30 x 16, the size of the second and largest frame, even though it is neither the
  // first nor the last.
  EXPECT_NE(info.find("Canvas size: 30 x 16"), std::string::npos) << info;
  EXPECT_NE(info.find("Loop Count : 3"), std::string::npos) << info;
  EXPECT_NE(info.find("Number of frames: 3"), std::string::npos) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("1: +20 +10 .* 70 ")) &&
              std::regex_search(info, std::regex("2: +30 +16 .* 120 ")) &&
              std::regex_search(info, std::regex("3: +8 +8 .* 40 ")))
      << info;

  TIEBitmap back;
  TImageIO reader(&back);
  for (int32_t i = 0; i < 3; ++i) {
    reader.Params.SetImageIndex(i);
    ASSERT_TRUE(reader.LoadFromFile(path)) << reader.LastError();
    ASSERT_EQ(back.Width(), 30);
    ASSERT_EQ(back.Height(), 16);
    const TIEBitmap& frame = *frames[size_t(i)].first;
    const TIEBitmap* alpha = back.GetAlphaChannelOpt();
    ASSERT_NE(alpha, nullptr);  // the canvas around the smaller frames is transparent
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 30; ++x) {
        // Each frame sits at the canvas's top-left corner; outside it the canvas must be fully
        // transparent, inside it alpha comes from the frame's plane or is 255 without one.
        const bool inside = x < frame.Width() && y < frame.Height();
        const uint8_t expectedAlpha = !inside ? 0
                                      : frame.GetAlphaChannelOpt()
                                          ? frame.GetAlphaChannelOpt()->ScanLine(y)[x]
                                          : 255;
        ASSERT_EQ(alpha->ScanLine(y)[x], expectedAlpha) << i << ": " << x << ", " << y;
        // Colour is compared only inside the frame, since the transparent area around it has no
        // defined colour.
        if (inside) {
          ASSERT_EQ(std::memcmp(back.ScanLine(y) + 3 * x, frame.ScanLine(y) + 3 * x, 3), 0)
              << i << ": " << x << ", " << y;
        }
      }
    EXPECT_EQ(reader.Params.WEBP_FrameDelay, frames[size_t(i)].second);
    EXPECT_EQ(reader.Params.WEBP_LoopCount, 3);
  }
}

// A still image that gets a second frame becomes an animation of two.
TEST_F(WebpWrite, AStillImageTakesAFrame) {
  auto a = TestImage(12, 12, false, 4);
  auto b = TestImage(12, 12, false, 5);
  // The still file is written without an image count, so the insert has to turn a single image
  // into the first frame of an animation.
  const std::string path = Save(*a, "still.webp", [](TIOParams& p) { p.WEBP_Lossless = true; });
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  bitmap.Assign(b.get());
  io.Params.WEBP_Lossless = true;
  io.Params.WEBP_FrameDelay = 250;
  // The return value is the frame count after the insert; the reader then finds the new frame at
  // index 1 with its own delay.
  EXPECT_EQ(io.InsertToFileWEBP(path), 2);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  EXPECT_EQ(IEGetFileFramesCount(path), 2);
  TIEBitmap back;
  TImageIO reader(&back);
  reader.Params.SetImageIndex(1);
  ASSERT_TRUE(reader.LoadFromFile(path)) << reader.LastError();
  EXPECT_TRUE(test::SamePixels(*b, back));
  EXPECT_EQ(reader.Params.WEBP_FrameDelay, 250);

  // Anything but a WebP file is left as it was.
  const std::string other = dir.Write("other.webp", {'R', 'I', 'F', 'F', 1, 2, 3});
  EXPECT_EQ(io.InsertToFileWEBP(other), 0);
  EXPECT_TRUE(io.Aborting);
  // The file is still seven bytes long, which shows a refused insert does not write to it.
  EXPECT_EQ(ReadBytes(other).size(), 7u);
}

TEST_F(WebpWrite, SidesBeyondTheFormatAreRefused) {
  TIEBitmap wide(16384, 1, ie24RGB);
  TImageIO io(&wide);
  // One pixel over the limit on one side is enough to refuse the save, and the error must name the
  // largest allowed side.
  io.SaveToFile(dir.File("wide.webp"));
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.LastError().find("16383"), std::string::npos) << io.LastError();
  // An empty directory shows that no partial file was left behind.
  EXPECT_TRUE(dir.Entries().empty());
}

// ---- damaged and hostile files ----

void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(i < 4 ? uint8_t(value >> (8 * i)) : 0);
}

std::vector<uint8_t> Chunk(const char* tag, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(tag, tag + 4);
  PutLE(out, uint32_t(data.size()), 4);
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
  return out;
}

std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> body{'W', 'E', 'B', 'P'};
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
  PutLE(out, uint32_t(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> Vp8x(uint8_t flags, uint32_t width, uint32_t height) {
  std::vector<uint8_t> data{flags, 0, 0, 0};
  PutLE(data, width - 1, 3);
  PutLE(data, height - 1, 3);
  return Chunk("VP8X", data);
}

// A lossless bitstream header of any size with a few bytes after it.
std::vector<uint8_t> Vp8l(uint32_t width, uint32_t height) {
  std::vector<uint8_t> data{0x2f};
  PutLE(data, (width - 1) | (height - 1) << 14, 4);
  data.resize(data.size() + 20);
  return Chunk("VP8L", data);
}

std::vector<uint8_t> Anmf(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> data;
  PutLE(data, 0, 6);
  PutLE(data, 0, 6);  // a 1 x 1 frame
  PutLE(data, 100, 3);
  data.push_back(0);
  data.insert(data.end(), image.begin(), image.end());
  return Chunk("ANMF", data);
}

// Bytes changed at random anywhere in real files: every read ends, with a picture or a
// reason, and never crashes.
TEST(WebpBrokenTest, DamagedBytesNeverCrashTheReader) {
  std::mt19937 random(4711);
  test::TempDir dir;
  for (const char* name :
       {"webp/hopper.webp", "webp/lossy_alpha1.webp", "webp/lossless1.webp", "webp/iss634.webp"}) {
    const std::vector<uint8_t> original = ReadBytes(Corpus(name));
    for (int round = 0; round < 40; ++round) {
      std::vector<uint8_t> bytes = original;
      // Between one and eight bytes, chosen at random positions, are replaced per round; the fixed
      // seed makes every run damage the same bytes.
      const int changes = 1 + int(random() % 8);
      for (int i = 0; i < changes; ++i) bytes[random() % bytes.size()] = uint8_t(random());
      const std::string path = dir.Write("damaged.webp", bytes);
      TIEBitmap bitmap;
      TImageIO io(&bitmap);
      // The image index is drawn from 0 to 2, so frame lookup on the animated file is exercised
      // too, along with indices past the end of the still files.
      io.Params.SetImageIndex(int32_t(random() % 3));
      // The WebP reader is forced even when the damaged header no longer identifies the file, so
      // the decoder itself sees every damaged copy.
      if (!io.LoadFromFile(path, iofWEBP)) {
        EXPECT_FALSE(io.LastError().empty()) << name;
      }
      // Each round rewrites the same path, so the frame cache is cleared and the next read starts
      // without frames from this one.
      IEClearWEBPFrameCache();
    }
  }
}

}  // namespace
}  // namespace quillmere
