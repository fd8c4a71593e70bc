#include "imaging/sharpen.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/external_tools.h"
#include "support/image_helpers.h"

namespace quillmere {
namespace {

using test::SamePixels;
using test::TestByte;

// Sample count per pixel and bytes per sample of the formats the mask works on.
struct TLayout {
  int32_t Channels;
  int32_t Bytes;
};

TLayout LayoutOf(TIEPixelFormat format) {
  switch (format) {
    case ie8g:
      return {1, 1};
    case ie16g:
      return {1, 2};
    case ie48RGB:
      return {3, 2};
    default:
      return {3, 1};
  }
}

uint32_t Sample(const TIEBitmap& b, int32_t x, int32_t y, int32_t c) {
  const TLayout l = LayoutOf(b.PixelFormat());
  const uint8_t* p = b.ScanLine(y) + (x * l.Channels + c) * l.Bytes;
  if (l.Bytes == 1) return *p;
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void SetSample(TIEBitmap& b, int32_t x, int32_t y, int32_t c, uint32_t v) {
  const TLayout l = LayoutOf(b.PixelFormat());
  uint8_t* p = b.ScanLine(y) + (x * l.Channels + c) * l.Bytes;
  if (l.Bytes == 1) {
    *p = static_cast<uint8_t>(v);
  } else {
    const auto s = static_cast<uint16_t>(v);
    std::memcpy(p, &s, 2);
  }
}

// Hard edges, a ramp and some noise: what a reduced photo holds, in odd sizes.
std::unique_ptr<TIEBitmap> Pattern(TIEPixelFormat format, int32_t w = 53, int32_t h = 41) {
  auto b = std::make_unique<TIEBitmap>(w, h, format);
  const TLayout l = LayoutOf(format);
  const uint32_t top = l.Bytes == 1 ? 255 : 65535;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < l.Channels; ++c) {
        double v = (x * 0.6 + y * 0.3) / (w + h);                    // ramp
        if ((x / 7 + y / 5 + c) % 3 == 0) v = c == 1 ? 0.95 : 0.05;  // blocks
        v += (TestByte(x, y, c, 7) - 127.5) / 255.0 * 0.3;           // noise
        v = std::clamp(v, 0.0, 1.0);
        SetSample(*b, x, y, c, static_cast<uint32_t>(v * top + 0.5));
      }
  return b;
}

class SharpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = std::filesystem::temp_directory_path() /
           ("quillmere-sharpen-" + std::to_string(::getpid()));
    std::filesystem::create_directories(fDir);
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }

  std::string Path(const std::string& name) const { return (fDir / name).string(); }

  // Plain binary PNM: P5 for gray, P6 for colour; 16-bit samples big-endian.
  void WritePnm(const TIEBitmap& b, const std::string& path) const {
    const TLayout l = LayoutOf(b.PixelFormat());
    std::ofstream out(path, std::ios::binary);
    out << (l.Channels == 1 ? "P5\n" : "P6\n") << b.Width() << " " << b.Height() << "\n"
        << (l.Bytes == 1 ? 255 : 65535) << "\n";
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x)
        for (int32_t c = 0; c < l.Channels; ++c) {
          const uint32_t v = Sample(b, x, y, c);
          if (l.Bytes == 2) out.put(static_cast<char>(v >> 8));
          out.put(static_cast<char>(v & 0xFF));
        }
  }

  // Reads what WritePnm writes, into a bitmap of `format`.
  std::unique_ptr<TIEBitmap> ReadPnm(const std::string& path, TIEPixelFormat format) const {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int32_t w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    const TLayout l = LayoutOf(format);
    if (!in || w <= 0 || h <= 0 || (maxval > 255) != (l.Bytes == 2)) return nullptr;
    auto b = std::make_unique<TIEBitmap>(w, h, format);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int32_t c = 0; c < l.Channels; ++c) {
          uint32_t v = static_cast<uint8_t>(in.get());
          if (l.Bytes == 2) v = v << 8 | static_cast<uint8_t>(in.get());
          SetSample(*b, x, y, c, v);
        }
    return in ? std::move(b) : nullptr;
  }

  std::filesystem::path fDir;
};

uint32_t MaxDifference(const TIEBitmap& a, const TIEBitmap& b) {
  const TLayout l = LayoutOf(a.PixelFormat());
  uint32_t worst = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      for (int32_t c = 0; c < l.Channels; ++c) {
        const uint32_t p = Sample(a, x, y, c), q = Sample(b, x, y, c);
        worst = std::max(worst, p > q ? p - q : q - p);
      }
  return worst;
}

TEST_F(SharpenTest, MatchesImageMagicksUnsharpMask) {
  if (!test_tools::HaveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is missing";
  struct Case {
    TIEPixelFormat Format;
    double Ratio;
    uint32_t Tolerance;  // in sample units
  };
  // 8-bit within 2 levels, 16-bit within 16 (a sixteenth of an 8-bit level); both are
  // 1 here, the rest is room for rounding in other builds of the tool.
  const Case cases[] = {
      {ie24RGB, 1.3, 2}, {ie24RGB, 2.0, 2},  {ie24RGB, 4.0, 2}, {ie24RGB, 12.5, 2},
      {ie8g, 3.0, 2},    {ie48RGB, 2.5, 16}, {ie16g, 6.0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.Format << " ratio " << c.Ratio);
    auto ours = Pattern(c.Format);
    const TIEUnsharpMask mask = IEReductionSharpening(c.Ratio);
    const bool gray = LayoutOf(c.Format).Channels == 1;
    const std::string in = Path(gray ? "in.pgm" : "in.ppm");
    const std::string out = Path(gray ? "out.pgm" : "out.ppm");
    WritePnm(*ours, in);
    char geometry[128];
    std::snprintf(geometry, sizeof geometry, "%dx%.17g+%.17g+0", mask.Radius, mask.Sigma,
                  mask.Amount);
    std::string ignored;
    ASSERT_TRUE(test_tools::RunTool("convert " + test_tools::Quote(in) + " -unsharp " + geometry +
                                        " " + test_tools::Quote(out) + " 2>&1",
                                    ignored))
        << ignored;
    auto theirs = ReadPnm(out, c.Format);
    ASSERT_NE(theirs, nullptr);
    const auto before = Pattern(c.Format);
    ASSERT_TRUE(IEUnsharpMask(*ours, mask));
    EXPECT_LE(MaxDifference(*ours, *theirs), c.Tolerance);
    // And it did something well beyond the tolerance.
    EXPECT_GT(MaxDifference(*ours, *before), 4 * c.Tolerance);
  }
}

TEST_F(SharpenTest, FlatStaysFlatAndAlphaIsLeftAlone) {
  for (TIEPixelFormat format : {ie8g, ie16g, ie24RGB, ie48RGB}) {
    SCOPED_TRACE(::testing::Message() << "format " << format);
    TIEBitmap flat(19, 7, format);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 19; ++x)
        for (int32_t c = 0; c < LayoutOf(format).Channels; ++c) SetSample(flat, x, y, c, 100 + c);
    auto expected = std::make_unique<TIEBitmap>();
    expected->Assign(&flat);
    EXPECT_TRUE(IEUnsharpMask(flat, IEReductionSharpening(8)));
    EXPECT_TRUE(SamePixels(*expected, flat));
  }
  auto image = Pattern(ie24RGB);
  TIEBitmap* alpha = image->GetAlphaChannel();
  ASSERT_NE(alpha, nullptr);
  test::FillTestImage(*alpha, 3);
  TIEBitmap alphaBefore;
  alphaBefore.Assign(alpha);
  const auto colourBefore = Pattern(ie24RGB);
  EXPECT_TRUE(IEUnsharpMask(*image, IEReductionSharpening(4)));
  EXPECT_TRUE(SamePixels(alphaBefore, *image->GetAlphaChannelOpt()));
  EXPECT_GT(MaxDifference(*image, *colourBefore), 10u);
}

TEST_F(SharpenTest, TransparencyLeavesNoFringe) {
  // A disc of one colour with a soft edge, its invisible pixels black as after a resampling
  // weighted by alpha: sharpened as stored, its rim would turn lighter.
  for (TIEPixelFormat format : {ie24RGB, ie48RGB}) {
    SCOPED_TRACE(::testing::Message() << "format " << format);
    const int32_t n = 31;
    TIEBitmap sprite(n, n, format);
    TIEBitmap* alpha = sprite.GetAlphaChannel();
    ASSERT_NE(alpha, nullptr);
    const uint32_t colour[3] = {160, 90, 40};
    const uint32_t scale = format == ie48RGB ? 257 : 1;
    for (int32_t y = 0; y < n; ++y)
      for (int32_t x = 0; x < n; ++x) {
        const double r = std::hypot(x - 15.0, y - 15.0);
        const auto a = static_cast<uint8_t>(std::clamp((11.0 - r) * 80.0, 0.0, 255.0));
        alpha->ScanLine(y)[x] = a;
        for (int32_t c = 0; c < 3; ++c) SetSample(sprite, x, y, c, a ? colour[c] * scale : 0);
      }
    TIEBitmap before;
    before.Assign(&sprite);
    EXPECT_TRUE(IEUnsharpMask(sprite, IEReductionSharpening(4)));
    EXPECT_TRUE(SamePixels(*before.GetAlphaChannelOpt(), *sprite.GetAlphaChannelOpt()));
    EXPECT_TRUE(SamePixels(before, sprite));
  }
  // A plane that is 255 everywhere changes nothing: the same bytes as without one.
  auto opaque = Pattern(ie24RGB);
  auto plain = Pattern(ie24RGB);
  ASSERT_NE(opaque->GetAlphaChannel(), nullptr);
  EXPECT_TRUE(IEUnsharpMask(*opaque, IEReductionSharpening(3)));
  EXPECT_TRUE(IEUnsharpMask(*plain, IEReductionSharpening(3)));
  EXPECT_EQ(MaxDifference(*plain, *opaque), 0u);
}

TEST_F(SharpenTest, NothingHappensWithoutAReduction) {
  for (const double ratio : {0.25, 1.0}) EXPECT_EQ(IEReductionSharpening(ratio).Amount, 0);
  // Enlarged in one direction but reduced in the other still counts as reduced.
  EXPECT_DOUBLE_EQ(IEReductionRatio(100, 50, 50, 100), 2.0);
  EXPECT_DOUBLE_EQ(IEReductionRatio(0, 50, 50, 100), 1.0);
  auto image = Pattern(ie24RGB);
  const auto before = Pattern(ie24RGB);
  EXPECT_FALSE(IESharpenReduced(*image, image->Width(), image->Height()));
  EXPECT_FALSE(IESharpenReduced(*image, image->Width() / 2, image->Height() / 2));
  EXPECT_TRUE(SamePixels(*before, *image));
  // Formats the mask does not handle stay as they are.
  auto palette = test::MakeTestImage(20, 20, ie8p);
  auto paletteBefore = test::MakeTestImage(20, 20, ie8p);
  EXPECT_FALSE(IEUnsharpMask(*palette, IEReductionSharpening(4)));
  EXPECT_TRUE(SamePixels(*paletteBefore, *palette));
  EXPECT_TRUE(IESharpenReduced(*image, image->Width() * 2, image->Height()));
}

TEST_F(SharpenTest, FileBackedRowsGiveTheSamePixels) {
  // Only one row of a file-backed bitmap is mapped at a time; the mask must not hold two.
  // Also tiny pictures, narrower and lower than the blur's reach.
  for (const auto& [w, h] : {std::pair{53, 41}, std::pair{2, 3}, std::pair{1, 1}}) {
    SCOPED_TRACE(::testing::Message() << w << " x " << h);
    auto memory = Pattern(ie24RGB, w, h);
    TIEBitmap file;
    file.SetMinFileSize(1);
    ASSERT_TRUE(file.Allocate(w, h, ie24RGB));
    ASSERT_EQ(file.Location(), ieFile);
    for (int32_t y = h - 1; y >= 0; --y)
      std::memcpy(file.ScanLine(y), memory->ScanLine(y), size_t(memory->RowLen()));
    const TIEUnsharpMask mask = IEReductionSharpening(10);
    EXPECT_TRUE(IEUnsharpMask(*memory, mask));
    EXPECT_TRUE(IEUnsharpMask(file, mask));
    EXPECT_TRUE(SamePixels(*memory, file));
    // The same with a partly transparent alpha plane, stored in a file of its own.
    test::FillTestImage(*memory->GetAlphaChannel(), 9);
    TIEBitmap* plane = file.GetAlphaChannel();
    ASSERT_EQ(plane->Location(), ieFile);
    for (int32_t y = h - 1; y >= 0; --y)
      std::memcpy(plane->ScanLine(y), memory->GetAlphaChannelOpt()->ScanLine(y), size_t(w));
    EXPECT_TRUE(IEUnsharpMask(*memory, mask));
    EXPECT_TRUE(IEUnsharpMask(file, mask));
    EXPECT_TRUE(SamePixels(*memory, file));
  }
}

}  // namespace
}  // namespace quillmere
