#include "job/output_encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "imageio/file_formats.h"
#include "imageio/product_info.h"
#include "imaging/bitmap.h"
#include "job/batch_test_support.h"

namespace quillmere {
namespace {

using testing_support::kCorpus;

// A size function from a formula that records the qualities asked for.
struct TSizes {
  std::function<int64_t(int32_t)> Formula;
  std::vector<int32_t> Asked;
  TJpegSizeFunction Function() {
    return [this](int32_t q) {
      Asked.push_back(q);
      return Formula(q);
    };
  }
};

JobSettings BySize(int32_t kb) {
  JobSettings s;
  s.JpegCompr = 2;
  s.JpegSize = kb;
  s.JpegQual = 67;
  return s;
}

TEST(JpegQualityForRunTest, SearchTracesComputedByHand) {
  struct Case {
    const char* what;
    int32_t kb;
    std::function<int64_t(int32_t)> size;
    int32_t expected;
    std::vector<int32_t> asked;
  };
  const Case cases[] = {
      // 101 Kb at 80 lies within 2 % of 100 Kb: one encoding.
      {"near start", 100, [](int32_t) { return int64_t{101 * 1024}; }, 80, {80}},
      {"below quality 1", 1, [](int32_t q) { return int64_t{2000} + q; }, 1, {80, 1}},
      {"above quality 100", 500, [](int32_t q) { return int64_t{1000} * q; }, 100, {80, 100}},
      // 1000 bytes per quality step, target 51200: 40 60 50 55 52, and 52000 is within 1024.
      {"bisect down",
       50,
       [](int32_t q) { return int64_t{1000} * q; },
       52,
       {80, 1, 40, 60, 50, 55, 52}},
      // Up from 80, target 99328: 90 95 97 98, and 98000 is within 1987.
      {"bisect up", 97, [](int32_t q) { return int64_t{1000} * q; }, 98, {80, 100, 90, 95, 97, 98}},
      // No quality within reach: the bisection stops where the midpoint stops moving. It
      // comes back to 50 twice; the frame is encoded at 50 once.
      {"step",
       50,
       [](int32_t q) { return q <= 50 ? int64_t{10000} : int64_t{100000}; },
       50,
       {80, 1, 40, 60, 50, 55, 52, 51}},
      // Exactly 2 % off is not "within" at the start, but ends the bisection.
      {"tolerance edge",
       100,
       [](int32_t q) { return q == 1 ? int64_t{1000} : int64_t{104448}; },
       40,
       {80, 1, 40}},
  };
  for (const Case& c : cases) {
    TSizes sizes{c.size, {}};
    EXPECT_EQ(JpegQualityForRun(BySize(c.kb), sizes.Function()), c.expected) << c.what;
    EXPECT_EQ(sizes.Asked, c.asked) << c.what;
    // What the search reports: the quality, its measured size and whether it is in reach.
    const TJpegSearch search = SearchJpegQuality(BySize(c.kb), c.size);
    EXPECT_TRUE(search.Searched);
    EXPECT_EQ(search.Quality, c.expected) << c.what;
    EXPECT_EQ(search.Size, c.size(c.expected)) << c.what;
    EXPECT_EQ(search.Encodings, static_cast<int32_t>(c.asked.size())) << c.what;
    const double off = std::abs(double(search.Size) - c.kb * 1024.0) / (c.kb * 1024.0);
    EXPECT_EQ(search.Reached(), off <= 0.02) << c.what;
  }
}

TEST(JpegQualityForRunTest, ByQualityAndTargetsWithoutSizeEncodeNothing) {
  TSizes sizes{[](int32_t) { return int64_t{1}; }, {}};
  JobSettings s = BySize(0);
  EXPECT_EQ(JpegQualityForRun(s, sizes.Function()), 67);
  s.JpegSize = -5;
  EXPECT_EQ(JpegQualityForRun(s, sizes.Function()), 67);
  s = BySize(100);
  s.JpegCompr = 1;
  EXPECT_EQ(JpegQualityForRun(s, sizes.Function()), 67);
  s.JpegCompr = 7;
  EXPECT_EQ(JpegQualityForRun(s, sizes.Function()), 67);
  EXPECT_TRUE(sizes.Asked.empty());
  // The largest target does not overflow: every size lies below it.
  sizes.Formula = [](int32_t q) { return int64_t{1000} * q; };
  EXPECT_EQ(JpegQualityForRun(BySize(INT32_MAX), sizes.Function()), 100);
}

// WebP follows the JPEG rule unless it has a quality of its own; lossless coding is never
// searched; an animation's frames share the target.
TEST(WebPQualityTest, FollowsTheJpegRuleUnlessSetAndSharesTheTarget) {
  TSizes sizes{[](int32_t q) { return int64_t{q} * q * 10; }, {}};
  JobSettings s = BySize(40);
  TJpegSearch search = SearchWebPQuality(s, 1, sizes.Function());
  EXPECT_TRUE(search.Searched);
  EXPECT_EQ(search.Target, 40 * 1024);
  EXPECT_TRUE(search.Reached());
  search = SearchWebPQuality(s, 4, sizes.Function());
  EXPECT_EQ(search.Target, 10 * 1024);
  EXPECT_NEAR(double(search.Size), 10 * 1024, 0.02 * 10 * 1024);

  sizes.Asked.clear();
  s.WEBP_Lossless = true;
  EXPECT_EQ(SearchWebPQuality(s, 1, sizes.Function()).Quality, 67);
  s.WEBP_Lossless = false;
  s.WEBP_Qual = 55;
  EXPECT_EQ(SearchWebPQuality(s, 1, sizes.Function()).Quality, 55);
  s.WEBP_Qual = 0;
  s.JpegCompr = 1;
  EXPECT_EQ(SearchWebPQuality(s, 1, sizes.Function()).Quality, 67);
  EXPECT_TRUE(sizes.Asked.empty());
}

// Delays and loop count of the frame read: a GIF's in hundredths and repeats (gif2webp's
// reading of them), a WebP's as they are, defaults for anything else.
TEST(WebPQualityTest, AnimationTimingFromTheInput) {
  struct Case {
    int32_t FileType, GifDelay, GifLoop, Frames, WebPDelay, WebPLoop;
    int32_t Delay, Loop;
  };
  for (const Case c :
       {Case{iofGIF, 7, 0, 4, 0, 0, 70, 0}, Case{iofGIF, 1, 3, 4, 0, 0, 100, 4},
        Case{iofGIF, 0, -1, 4, 0, 0, 100, 1}, Case{iofGIF, 12, 65535, 2, 0, 0, 120, 65535},
        Case{iofWEBP, 0, 5, 3, 33, 2, 33, 2}, Case{iofTIFF, 9, 9, 3, 33, 2, 100, 0}}) {
    TIOParams p;
    p.FileType = c.FileType;
    p.GIF_DelayTime = c.GifDelay;
    p.GIF_LoopCount = c.GifLoop;
    p.SetImageCount(c.Frames);
    p.WEBP_FrameDelay = c.WebPDelay;
    p.WEBP_LoopCount = c.WebPLoop;
    SetWebPAnimationTiming(p);
    EXPECT_EQ(p.WEBP_FrameDelay, c.Delay) << c.FileType << " " << c.GifDelay;
    EXPECT_EQ(p.WEBP_LoopCount, c.Loop) << c.FileType << " " << c.GifLoop;
  }
}

TEST(BisectJpegQualityTest, AnyBoundsEnd) {
  TSizes sizes{[](int32_t q) { return int64_t{q}; }, {}};
  EXPECT_EQ(BisectJpegQuality(1, 80, 0, sizes.Function()), 40);
  EXPECT_TRUE(sizes.Asked.empty());
  const int32_t q = BisectJpegQuality(INT32_MIN, INT32_MAX, 1000000, sizes.Function());
  EXPECT_NEAR(q, 1000000, 20000);
  EXPECT_EQ(BisectJpegQuality(90, 10, 50, sizes.Function()), 50);
}

TEST(ApplyOutputOptionsTest, CopiesTheFieldsOfTheOutputFormat) {
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  JobSettings s;
  s.Extension = "png";
  s.JpegCompr = 2;  // "By Size" with a PNG output: no search, no JPEG field
  s.BMP_Compr = true;
  s.PCX_Compr = false;
  s.TGA_Compr = false;
  s.JP2_CS = 2;
  s.JP2_Rate = 0.3f;
  s.PNG_Compr = 9;
  s.PNG_Inter = true;
  s.PNG_Filter = 2;
  s.PNG_Colors = "B/W";
  io.Params.JPEG_Quality = 33;
  io.Params.JPEG_Smooth = 44;
  ApplyOutputOptions(io, s);
  const TIOParams& p = io.Params;
  EXPECT_EQ(p.JPEG_Quality, 33);
  EXPECT_EQ(p.JPEG_Smooth, 44);
  EXPECT_EQ(p.BMP_Compression, ioBMP_RLE);
  EXPECT_EQ(p.PCX_Compression, ioPCX_UNCOMPRESSED);
  EXPECT_FALSE(p.TGA_Compressed);
  EXPECT_EQ(p.J2000_ColorSpace, ioJ2000_YCbCr);
  EXPECT_EQ(p.J2000_Rate, static_cast<double>(0.3f));
  EXPECT_EQ(p.PNG_Compression, 9);
  EXPECT_TRUE(p.PNG_Interlaced);
  EXPECT_EQ(p.PNG_Filter, ioPNG_FILTER_PAETH);
  EXPECT_EQ(p.BitsPerSample, 1);
  EXPECT_EQ(p.SamplesPerPixel, 1);

  for (const auto& [colors, bits, samples] :
       {std::tuple{"256", 8, 1}, std::tuple{"16M", 8, 3}, std::tuple{"Auto", 16, 4},
        std::tuple{"Automatisch", 16, 4}}) {
    s.PNG_Colors = colors;
    io.Params.BitsPerSample = 16;
    io.Params.SamplesPerPixel = 4;
    ApplyOutputOptions(io, s);
    EXPECT_EQ(io.Params.BitsPerSample, bits) << colors;
    EXPECT_EQ(io.Params.SamplesPerPixel, samples) << colors;
  }

  s.Extension = "jpg";
  s.JpegCompr = 1;
  s.JpegQual = 91;
  s.JPG_CS = 1;
  s.JPG_Sm = 7;
  s.JPG_Huf = true;
  s.JPG_Progr = true;
  ApplyOutputOptions(io, s);
  EXPECT_EQ(p.JPEG_Quality, 91);
  EXPECT_EQ(p.JPEG_ColorSpace, ioJPEG_GRAYLEV);
  EXPECT_EQ(p.JPEG_Smooth, 7);
  EXPECT_TRUE(p.JPEG_OptimalHuffman);
  EXPECT_TRUE(p.JPEG_Progressive);
}

TEST(ApplyOutputOptionsTest, GifDepthGrowsToTheColoursTheFrameUses) {
  // The depth a load leaves is that of its colour table; the frame written decides.
  struct Case {
    std::vector<TRGB> colours;
    int32_t loaded, written;
  };
  const TRGB red{0, 0, 255}, blue{255, 0, 0}, gray{128, 128, 128}, black{0, 0, 0};
  const Case cases[] = {
      {{red, blue}, 1, 2},                     // the writer's 1 bit is black and white
      {{red, blue, gray}, 1, 2},               // a coloured frame never becomes bilevel
      {{black, gray, {255, 255, 255}}, 1, 1},  // gray at 1 bit stays bilevel
      {{red, blue, gray, black, {1, 2, 3}}, 2, 4},
      {{red, blue}, 8, 8},  // never shrinks
  };
  JobSettings s;
  s.Extension = "gif";
  for (const Case& c : cases) {
    TIEBitmap bitmap(static_cast<int32_t>(c.colours.size()), 1, ie24RGB);
    for (size_t x = 0; x < c.colours.size(); ++x)
      reinterpret_cast<TRGB*>(bitmap.ScanLine(0))[x] = c.colours[x];
    TImageIO io(&bitmap);
    io.Params.BitsPerSample = c.loaded;
    ApplyOutputOptions(io, s);
    EXPECT_EQ(io.Params.BitsPerSample, c.written) << c.colours.size() << " colours";
  }
}

TEST(ApplyOutputOptionsTest, TiffItemsNameTheirCompression) {
  const std::map<int32_t, TIOTIFFCompression> expected = {
      {0, ioTIFF_UNCOMPRESSED}, {4, ioTIFF_G4FAX},         {5, ioTIFF_LZW},
      {6, ioTIFF_JPEG},         {7, ioTIFF_PACKBITS},      {8, ioTIFF_ZIP},
      {9, ioTIFF_UNCOMPRESSED}, {-1, ioTIFF_UNCOMPRESSED}, {INT32_MIN, ioTIFF_UNCOMPRESSED},
  };
  TImageIO io;
  JobSettings s;
  s.Extension = "tif";
  for (const auto& [item, compression] : expected) {
    s.TIFF_Compr = item;
    ApplyOutputOptions(io, s);
    EXPECT_EQ(io.Params.TIFF_Compression, compression) << item;
  }
}

TEST(JpegSizeAtQualityTest, EncodesTheMetadataToo) {
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  ASSERT_TRUE(io.LoadFromFile(kCorpus + "/exif/Canon_40D.jpg"));
  ASSERT_TRUE(io.Params.EXIF_HasEXIFData);
  JobSettings s;
  const int64_t withExif = JpegSizeAtQuality(io, s, 80);
  EXPECT_EQ(io.Params.JPEG_Quality, 80);
  io.Params.ResetInfo();
  const int64_t bare = JpegSizeAtQuality(io, s, 80);
  EXPECT_GT(withExif, bare + 1000);
  EXPECT_LT(JpegSizeAtQuality(io, s, 20), bare);
}

TEST(PdfOptionsTest, ProducerAndPaperFollowTheFrame) {
  // The name with the build's version, then the build's web site when it names one.
  EXPECT_EQ(PdfProducer().rfind("Quillmere " + IEProductVersion(), 0), 0u);
  EXPECT_EQ(PdfProducer().find("example"), std::string::npos);
  TIOParams p;
  SetPdfPaper(p, 800, 600);
  EXPECT_EQ(std::pair(p.PDF_PaperWidth, p.PDF_PaperHeight), std::pair(842, 595));
  SetPdfPaper(p, 600, 800);
  EXPECT_EQ(std::pair(p.PDF_PaperWidth, p.PDF_PaperHeight), std::pair(595, 842));
  SetPdfPaper(p, 500, 500);
  EXPECT_EQ(std::pair(p.PDF_PaperWidth, p.PDF_PaperHeight), std::pair(842, 595));
}

}  // namespace
}  // namespace quillmere
