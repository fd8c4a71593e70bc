// The vector unit's forms of the linear and area resamplers against their plain loops:
// the same pixels, alpha planes and progress, over shapes that reach every edge case of
// the vector code (runs longer than one vector window, reads near the end of a row,
// one-pixel sides, enlarging, reducing and mixed).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/global_settings.h"
#include "imaging/resample.h"
#include "imaging/resample_internal.h"
#include "support/image_helpers.h"

namespace quillmere {
namespace {

struct Shape {
  int32_t w, h, tw, th;
};

const Shape kShapes[] = {
    {603, 339, 80, 45},  // a photo fitted into a thumbnail: runs of 8 to 9 pixels
    {23, 17, 7, 5},      // odd ratios
    {20, 12, 10, 6},     // halving
    {500, 13, 13, 7},    // runs of about 40 pixels: several RGB windows
    {700, 3, 9, 2},      // runs of about 78 pixels: several gray windows
    {31, 11, 97, 37},    // enlarging, odd sizes
    {97, 37, 31, 121},   // narrower and taller
    {33, 5, 32, 5},      // near-unit reduction, every run two pixels
    {255, 2, 256, 3},    // near-unit enlargement
    {64, 40, 64, 41},    // width kept
    {1, 9, 6, 4},        // one-pixel sides
    {9, 1, 2, 5},        //
    {7, 7, 1, 1},        //
    {1, 1, 3, 2},        //
    {2, 2, 3, 3},        //
    {3, 300, 5, 299},    //
};

// Random samples, or stripes of 0 and the maximum, which drive extrapolation to the
// clamps.
std::unique_ptr<TIEBitmap> Source(const Shape& s, TIEPixelFormat format, bool stripes, bool alpha) {
  auto b = test::MakeTestImage(s.w, s.h, format, uint32_t(s.w * 13 + s.h));
  if (stripes)
    for (int32_t y = 0; y < s.h; ++y) {
      uint8_t* row = b->ScanLine(y);
      for (int32_t i = 0; i < b->RowLen(); ++i) row[i] = ((i / 3 + y) & 1) ? 0xFF : 0;
    }
  if (alpha) b->ReplaceAlphaChannel(test::MakeTestImage(s.w, s.h, ie8g, 77));
  return b;
}

struct Outcome {
  std::unique_ptr<TIEBitmap> target;
  std::vector<int32_t> progress;
};

Outcome Resample(const TIEBitmap& source, const Shape& s, TResampleFilter filter, bool vector) {
  IESetResampleVectorUnit(vector);
  Outcome run{std::make_unique<TIEBitmap>(s.tw, s.th, source.PixelFormat()), {}};
  _IEResampleIEBitmap(
      source, *run.target, filter, [&](void*, int32_t p) { run.progress.push_back(p); }, nullptr);
  IESetResampleVectorUnit(true);
  return run;
}

class VectorUnit : public ::testing::Test {
 protected:
  // Small images are split into bands too, so band edges are covered.
  void SetUp() override { IEGlobalSettings().ImageProcThreadsMinSize = 1; }
  void TearDown() override {
    IEGlobalSettings() = fSaved;
    IESetResampleVectorUnit(true);
  }

 private:
  TIEGlobalSettings fSaved = IEGlobalSettings();
};

TEST_F(VectorUnit, GivesThePlainLoopsPixelsForEveryShapeFormatAndFilter) {
  if (!IEResampleVectorUnit()) GTEST_SKIP() << "no AVX2 on this processor";
  const struct {
    TIEPixelFormat format;
    bool alpha;
  } kinds[] = {{ie24RGB, false}, {ie24RGB, true}, {ie32RGB, false},
               {ie8g, false},    {ie16g, false},  {ie48RGB, false}};
  for (TResampleFilter filter : {rfFastLinear, rfBilinear, rfBicubic})
    for (const auto& kind : kinds)
      for (const Shape& s : kShapes)
        for (bool stripes : {false, true}) {
          const auto source = Source(s, kind.format, stripes, kind.alpha);
          const Outcome plain = Resample(*source, s, filter, false);
          const Outcome vector = Resample(*source, s, filter, true);
          const std::string what = "filter " + std::to_string(filter) + " format " +
                                   std::to_string(kind.format) + (kind.alpha ? "+alpha " : " ") +
                                   std::to_string(s.w) + "x" + std::to_string(s.h) + " -> " +
                                   std::to_string(s.tw) + "x" + std::to_string(s.th) +
                                   (stripes ? " stripes" : " random");
          EXPECT_TRUE(test::SamePixels(*plain.target, *vector.target)) << what;
          EXPECT_EQ(plain.progress, vector.progress) << what;
        }
}

}  // namespace
}  // namespace quillmere
