/*
 * Checks the target-size computation for resize jobs against tables of image sizes, job settings
 * and expected pixel sizes, and also checks the condition filter, the keep-size check and the
 * kHundredth constant. Small builders fill a default JobSettings for one size mode each, and
 * Detect and Aspect add options on top. ExpectSizes runs every table row under a trace named after
 * the row. The expected values pin exact float and extended-precision rounding, so the last pixel
 * of every row is part of the contract.
 */
#include "job/target_size.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

namespace quillmere {

// gtest finds this overload by argument-dependent lookup in the namespace of TargetSize, so
// failing comparisons print sizes as width x height instead of raw bytes.
void PrintTo(const TargetSize& size, std::ostream* os) {
  *os << size.Width << " x " << size.Height;
}

namespace {

// Integer limits used both as extreme inputs and as the saturated results that overflowing sides
// must reach.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Only the pixel fields and the use mode are set; every other field keeps its JobSettings default,
// so detection and aspect stay off unless Detect or Aspect is applied afterwards.
JobSettings Pixels(int32_t width, int32_t height, int32_t use) {
  JobSettings s;
  s.SizeMode = smPixels;
  s.NewWidth = width;
  s.NewHeight = height;
  s.NewUse = use;
  return s;
}

// Sets only the percentage fields, which the percent rows expect to be applied to the image's own
// sides.
JobSettings Percent(int32_t widthPer, int32_t heightPer, int32_t use) {
  JobSettings s;
  s.SizeMode = smPercent;
  s.NewWidthPer = widthPer;
  s.NewHeightPer = heightPer;
  s.NewUse = use;
  return s;
}

// Width and height are taken as float, so an input such as 95.25f is already a float value before
// the computation sees it; unit and resolution pass through unchecked so the out-of-range rows can
// use them.
JobSettings Print(float width, float height, int32_t unit, int32_t res, int32_t use) {
  JobSettings s;
  s.SizeMode = smPrintSize;
  s.NewWidthAct = width;
  s.NewHeightAct = height;
  s.NewUnit = unit;
  s.NewRes = res;
  s.NewUse = use;
  return s;
}

// Takes the settings by value and returns the changed copy, so options nest, as in
// Detect(Aspect(Pixels(...), 8)).
JobSettings Detect(JobSettings s) {
  s.NewDetect = true;
  return s;
}

JobSettings Aspect(JobSettings s, int32_t index) {
  s.NewAspect = index;
  return s;
}

// One table row; name becomes the trace label that identifies a failing row.
struct SizeCase {
  const char* name;
  int32_t imgW, imgH;
  JobSettings settings;
  TargetSize expected;
};

// EXPECT_EQ rather than ASSERT_EQ lets the loop go on past a wrong row, so one run reports every
// failing case, each tagged by its trace.
void ExpectSizes(const std::vector<SizeCase>& cases) {
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ComputeTargetSize(c.imgW, c.imgH, c.settings), c.expected);
  }
}

// Reference cases: the float ratio 1.3333334, truncation and halves to even decide the last
// pixel.
TEST(ComputeTargetSize, ReferenceCases) {
  // Equal ratios are a tie for the fit mode: 800 / 600 matches 4000 / 3000, the height rule is
  // taken, and 600 stays exact. In the print rows, 6 inch at 300 dpi gives a width of 1800, and
  // 1800 / 1.3333334 lies just under 1350 and is rounded to nearest rather than truncated, unlike
  // the pixel rows.
  ExpectSizes({
      {"by width: 800 / 1.3333334 = 599.99998 truncates",
       4000,
       3000,
       Pixels(800, 600, umWidth),
       {800, 599}},
      {"fit with equal ratios takes the height rule",
       4000,
       3000,
       Pixels(800, 600, umWidthOrHeight),
       {800, 600}},
      {"portrait image in landscape box, no detection",
       3000,
       4000,
       Pixels(800, 600, umWidthOrHeight),
       {450, 600}},
      {"portrait image in landscape box, detection",
       3000,
       4000,
       Detect(Pixels(800, 600, umWidthOrHeight)),
       {600, 800}},
      {"50 % by width", 4000, 3000, Percent(50, 50, umWidth), {2000, 1499}},
      {"50 % both", 4000, 3000, Percent(50, 50, umWidthAndHeight), {2000, 1500}},
      {"6 x 4 inch at 300 dpi by width rounds to nearest",
       4000,
       3000,
       Print(6, 4, puInch, 300, umWidth),
       {1800, 1350}},
      {"10 x 15 cm at 300 dpi both",
       4000,
       3000,
       Print(10, 15, puCm, 300, umWidthAndHeight),
       {1181, 1772}},
      {"0.5 inch at 121 dpi: 60.5 goes to the even 60",
       4000,
       3000,
       Print(0.5f, 4, puInch, 121, umWidthAndHeight),
       {60, 484}},
  });
}

// Expected values computed apart from this code, with exact rational arithmetic rounded
// step by step to 24-bit (float) and 64-bit (extended) significands.
TEST(ComputeTargetSize, IndependentlyComputedCases) {
  // Worked traces: without detection, the 600 x 800 box on a 4000 x 3000 image fits by width, and
  // 600 / 1.3333334 = 449.99998 truncates to 449. With detection, the box is turned to 800 x 600
  // and matches the image exactly. For 1234 x 987 in 1024 x 768, the height rules, and 768 x 1234
  // / 987 is about 960.2, which truncates to 960. With a box height of 0, fit takes the height
  // rule and both sides become 0.
  ExpectSizes({
      {"detect, portrait box, fit",
       4000,
       3000,
       Detect(Pixels(600, 800, umWidthOrHeight)),
       {800, 600}},
      {"detect, portrait box, by width", 4000, 3000, Detect(Pixels(600, 800, umWidth)), {800, 600}},
      {"detect, portrait box, by height",
       4000,
       3000,
       Detect(Pixels(600, 800, umHeight)),
       {800, 600}},
      {"no detect, portrait box, fit", 4000, 3000, Pixels(600, 800, umWidthOrHeight), {600, 449}},
      {"detect, odd ratio, fit", 1234, 987, Detect(Pixels(768, 1024, umWidthOrHeight)), {960, 768}},
      {"detect, square image never mismatches",
       500,
       500,
       Detect(Pixels(600, 800, umWidth)),
       {600, 600}},
      {"detect, both sides stretched and turned",
       3000,
       4000,
       Detect(Pixels(800, 600, umWidthAndHeight)),
       {600, 800}},
      {"aspect 16x9, by width", 3000, 4000, Aspect(Pixels(1600, 900, umWidth), 8), {1600, 899}},
      {"aspect 16x9, by height", 3000, 4000, Aspect(Pixels(1600, 900, umHeight), 8), {1600, 900}},
      {"aspect 16x9, fit, detect",
       3000,
       4000,
       Detect(Aspect(Pixels(1600, 900, umWidthOrHeight), 8)),
       {900, 1600}},
      {"aspect 16x9, wide image, fit picks by the image ratio",
       4000,
       1000,
       Aspect(Pixels(1600, 900, umWidthOrHeight), 8),
       {1600, 899}},
      {"aspect 3x2, box 1000 x 666, by width",
       4000,
       3000,
       Aspect(Pixels(1000, 666, umWidth), 3),
       {1000, 665}},
      {"aspect 3x2, box 1000 x 666, by height",
       4000,
       3000,
       Aspect(Pixels(1000, 666, umHeight), 3),
       {1000, 666}},
      {"height 0, by width", 4000, 3000, Pixels(800, 0, umWidth), {800, 599}},
      {"height 0, fit takes the height rule", 4000, 3000, Pixels(800, 0, umWidthOrHeight), {0, 0}},
      {"height 0, aspect: the box ratio is the width itself",
       4000,
       3000,
       Aspect(Pixels(800, 0, umWidth), 1),
       {800, 1}},
      {"height 0, detect on a portrait image",
       3000,
       4000,
       Detect(Pixels(800, 0, umWidth)),
       {599, 800}},
      {"odd image, fit by height", 1234, 987, Pixels(1024, 768, umWidthOrHeight), {960, 768}},
      {"odd image, fit by width", 1999, 1001, Pixels(1024, 768, umWidthOrHeight), {1024, 512}},
      {"enlarge by height", 300, 200, Pixels(1000, 1000, umHeight), {1500, 1000}},

      {"print 100 x 150 mm at 300 dpi, both",
       4000,
       3000,
       Print(100, 150, puMm, 300, umWidthAndHeight),
       {1181, 1772}},
      {"print 100 x 150 mm at 300 dpi, fit",
       4000,
       3000,
       Print(100, 150, puMm, 300, umWidthOrHeight),
       {1181, 886}},
      {"print 100 x 150 mm at 300 dpi, fit, detect",
       4000,
       3000,
       Detect(Print(100, 150, puMm, 300, umWidthOrHeight)),
       {1575, 1181}},
      {"print 13 x 18 cm at 254 dpi, by height",
       1234,
       987,
       Print(13, 18, puCm, 254, umHeight),
       {2250, 1800}},
      {"print 2.5 x 3.5 inch at 1 dpi, halves to even",
       100,
       100,
       Print(2.5f, 3.5f, puInch, 1, umWidthAndHeight),
       {2, 4}},
      {"print 6.5 x 4 inch at 72 dpi, by height",
       3000,
       2000,
       Print(6.5f, 4, puInch, 72, umHeight),
       {432, 288}},
      {"print 5 x 7 inch, aspect item, by width keeps the box",
       4000,
       3000,
       Aspect(Print(5, 7, puInch, 300, umWidth), 7),
       {1500, 2100}},
      // 95.25 mm at 150 dpi is 562.5 exactly; the float pixels-per-unit lies just above, and
      // the side must not be stored to float before rounding.
      {"print 95.25 mm at 150 dpi, the side stays extended",
       7195,
       6084,
       Print(95.25f, 30, puMm, 150, umWidth),
       {563, 476}},

      {"percent 50 / 25, fit: the smaller percentage rules",
       4000,
       3000,
       Percent(50, 25, umWidthOrHeight),
       {1000, 750}},
      {"percent 25 / 50, fit", 4000, 3000, Percent(25, 50, umWidthOrHeight), {1000, 749}},
      {"percent 33, odd image, by height", 1023, 767, Percent(33, 33, umHeight), {337, 253}},
      {"percent 33, odd image, by width", 1023, 767, Percent(33, 33, umWidth), {337, 253}},
      {"percent 70 / 40, both", 1001, 999, Percent(70, 40, umWidthAndHeight), {700, 399}},
      {"percent 150, fit with equal ratios takes the height rule",
       640,
       480,
       Percent(150, 150, umWidthOrHeight),
       {960, 720}},
      {"percent height 0, fit", 4000, 3000, Percent(50, 0, umWidthOrHeight), {0, 0}},
      {"percent height 0, by width", 4000, 3000, Percent(50, 0, umWidth), {2000, 1499}},
      {"percent ignores detection and aspect",
       3000,
       4000,
       Detect(Aspect(Percent(50, 50, umWidth), 8)),
       {1500, 2000}},
  });
}

// Out-of-range enumeration values must fall back to a fixed choice instead of indexing past a
// table: size mode to pixels, use mode to both sides, unit to inch.
TEST(ComputeTargetSize, ValuesOutsideTheTablesReadSafely) {
  // SizeMode is overwritten after building, because the builders only write the named modes.
  JobSettings unknownMode = Pixels(800, 600, umWidth);
  unknownMode.SizeMode = 0;
  JobSettings negativeMode = Pixels(800, 600, umWidth);
  negativeMode.SizeMode = -3;
  JobSettings hugeMode = Pixels(800, 600, umWidth);
  hugeMode.SizeMode = 99;
  // A use mode of 5 keeps the 700 x 700 box although the image is 4:3, which only the both-sides
  // rule does. Unit 3 gives the same 1800 x 1200 as puInch at 300 dpi.
  ExpectSizes({
      {"size mode 0 reads as pixels", 4000, 3000, unknownMode, {800, 599}},
      {"size mode -3 reads as pixels", 4000, 3000, negativeMode, {800, 599}},
      {"size mode 99 reads as pixels", 4000, 3000, hugeMode, {800, 599}},
      {"use mode 5 reads as both sides", 4000, 3000, Pixels(700, 700, 5), {700, 700}},
      {"use mode -1 reads as both sides, percent", 4000, 3000, Percent(50, 10, -1), {2000, 300}},
      {"use mode 7 reads as both sides, print",
       4000,
       3000,
       Print(6, 4, puInch, 300, 7),
       {1800, 1200}},
      {"unit 3 reads as inch", 4000, 3000, Print(6, 4, 3, 300, umWidthAndHeight), {1800, 1200}},
      {"unit -1 reads as inch", 4000, 3000, Print(6, 4, -1, 300, umWidthAndHeight), {1800, 1200}},
  });
}

// umFill makes the box cover the picture, so the side that would overshoot in fit mode is the one
// derived: for 4000 x 3000 in 800 x 800, the height is 800 and the width is 800 x 1.3333334 =
// 1066.67, truncated to 1066.
TEST(ComputeTargetSize, CoverAndPixelCount) {
  // A nonzero NewArea overrides the 800 x 600 pixel box: the scale is the square root of 1000000 /
  // 12000000, about 0.2887, so 4000 gives 1154.7 and 3000 gives 866.03, which truncate to 1154 and
  // 866.
  JobSettings area = Pixels(800, 600, umWidth);
  area.NewArea = 1000000;
  ExpectSizes({
      // The mirror of "Use Width or Height": the height rules a wide picture.
      {"cover, wide picture", 4000, 3000, Pixels(800, 800, umFill), {1066, 800}},
      {"cover, tall picture", 3000, 4000, Pixels(800, 800, umFill), {800, 1066}},
      {"cover, equal ratios give the box", 4000, 3000, Pixels(800, 600, umFill), {800, 600}},
      {"cover, percent: the larger percentage rules", 4000, 3000, Percent(50, 10, umFill),
       {2000, 1499}},
      // sqrt(1000000 / 12000000) scales both sides, each truncated.
      {"pixel count replaces the size mode", 4000, 3000, area, {1154, 866}},
  });
}

// Zero, negative and out-of-float-range sizes must still give fixed integers. Per the rows, a side
// derived from an undefined ratio comes out 0, an infinite one saturates to kMax, and negative
// inputs or resolutions carry their sign into the result.
TEST(ComputeTargetSize, ImpossibleSizesGiveDefinedResults) {
  ExpectSizes({
      // 0 / 0: the image ratio is undefined and so is every side derived from it.
      {"empty image, by width", 0, 0, Pixels(800, 600, umWidth), {800, 0}},
      {"empty image, by height", 0, 0, Pixels(800, 600, umHeight), {0, 600}},
      {"empty image, fit", 0, 0, Pixels(800, 600, umWidthOrHeight), {0, 600}},
      {"empty image, detect", 0, 0, Detect(Pixels(800, 600, umWidth)), {800, 0}},
      // An infinite ratio: the derived height is 0, the derived width saturates.
      {"zero height, by width", 4000, 0, Pixels(800, 600, umWidth), {800, 0}},
      {"zero height, by height", 4000, 0, Pixels(800, 600, umHeight), {kMax, 600}},
      {"zero width, detect turns the box",
       0,
       3000,
       Detect(Pixels(800, 600, umHeight)),
       {600, kMax}},
      {"negative width", -4000, 3000, Pixels(800, 600, umWidth), {800, -599}},
      {"negative height, percent", 4000, -3000, Percent(50, 50, umWidthAndHeight), {2000, -1500}},
      {"zero height, percent by width", 4000, 0, Percent(50, 50, umWidth), {2000, 0}},
      {"zero box with an aspect: 0 / 0", 4000, 3000, Aspect(Pixels(0, 0, umWidth), 1), {0, 0}},
      {"zero box with an aspect, by height", 4000, 3000, Aspect(Pixels(0, 0, umHeight), 1), {0, 0}},
      {"zero print height, fit", 4000, 3000, Print(6, 0, puInch, 300, umWidthOrHeight), {0, 0}},
      {"print ratio beyond the float range",
       4000,
       3000,
       Aspect(Print(FLT_MAX, FLT_TRUE_MIN, puInch, 96, umWidth), 1),
       {kMax, 0}},
      {"negative resolution",
       4000,
       3000,
       Print(6, 4, puInch, -300, umWidthAndHeight),
       {-1800, -1200}},
  });
}

// Percent products exceed int32 before the division by 100: 100000 x 30000 = 3e9. The exact result
// of 30000000 shows the product is formed in a wider type. Out-of-range results saturate, so kMin
// x kMin percent of kMin gives kMax.
TEST(ComputeTargetSize, PercentProductsDoNotOverflow) {
  ExpectSizes({
      {"30000 % of a 100000 x 50000 image",
       100000,
       50000,
       Percent(30000, 30000, umWidthAndHeight),
       {30000000, 15000000}},
      {"30000 % by width", 100000, 50000, Percent(30000, 30000, umWidth), {30000000, 15000000}},
      {"30000 % by height", 100000, 50000, Percent(30000, 30000, umHeight), {30000000, 15000000}},
      {"saturates at the int32 range",
       kMax,
       3000,
       Percent(kMax, kMin, umWidthAndHeight),
       {kMax, kMin}},
      {"largest products, fit", kMax, kMax, Percent(kMax, kMax, umWidthOrHeight), {kMax, kMax}},
      {"smallest products, both", kMin, kMin, Percent(kMin, kMin, umWidthAndHeight), {kMax, kMax}},
  });
}

// Taken together, the checks prove that kHundredth is the extended value nearest to 0.01 and lies
// below it.
TEST(Hundredth, IsTheExtendedNumberNearestOneHundredthAndLiesBelowIt) {
  // fmal forms 100 x c - 1 exactly, so the signs and sizes are those of the true errors.
  const long double below = std::fmal(100, kHundredth, -1);
  // nextafterl toward 1 gives the next representable value above kHundredth, the only other
  // candidate for nearest.
  const long double above = std::fmal(100, std::nextafterl(kHundredth, 1), -1);
  EXPECT_LT(below, 0);
  EXPECT_GT(above, 0);
  // The distance below is smaller than the distance above, so kHundredth is the nearer neighbour.
  EXPECT_LT(-below, above);
}

// Multiplying by kHundredth and truncating must equal C++ integer division by 100, which also
// truncates toward zero, for both signs. Offsets -1 through 99 around multiples of 100 cover the
// quotient edges. The last base stays under 2^62 / 100, so base x 100 + 99 still fits int64.
TEST(Hundredth, MultiplyingAnIntegerTruncatesToItsExactQuotient) {
  const int64_t bases[] = {0,         1,
                           2,         7,
                           64,        1000,
                           1 << 20,   21474836,
                           1LL << 40, (1LL << 53) + 1,
                           1LL << 56, (1LL << 62) / 100 - 1};
  for (const int64_t base : bases) {
    for (const int64_t offset : {-1, 0, 1, 50, 99}) {
      for (const int64_t sign : {1, -1}) {
        const int64_t product = sign * (base * 100 + offset);
        SCOPED_TRACE(product);
        // Exact multiples of 100 are the hard case: because kHundredth lies below 0.01, the
        // rounded product must still land on the whole quotient for trunc to match.
        EXPECT_EQ(std::trunc(static_cast<long double>(product) * kHundredth),
                  static_cast<long double>(product / 100));
      }
    }
  }
}

// Against an 800 x 600 condition, as the rows show: larger and smaller need both sides strictly
// beyond, landscape and portrait need a strict difference, equal needs both sides equal and
// not-equal needs both to differ. Values 7, -1 and kMin match nothing. rcAllImages accepts even 0
// x -5.
TEST(ApplyCondition, EachConditionOnItsBoundaries) {
  struct Case {
    int32_t resCond, imgW, imgH;
    bool expected;
  };
  const Case cases[] = {
      {rcAllImages, 1, 1, true},      {rcAllImages, 0, -5, true},    {rcLarger, 801, 601, true},
      {rcLarger, 800, 601, false},    {rcLarger, 801, 600, false},   {rcSmaller, 799, 599, true},
      {rcSmaller, 800, 599, false},   {rcSmaller, 799, 600, false},  {rcLandscape, 501, 500, true},
      {rcLandscape, 500, 500, false}, {rcPortrait, 500, 501, true},  {rcPortrait, 500, 500, false},
      {rcEqual, 800, 600, true},      {rcEqual, 800, 601, false},    {rcNotEqual, 801, 601, true},
      {rcNotEqual, 800, 500, false},  {rcNotEqual, 700, 600, false}, {7, 800, 600, false},
      {-1, 800, 600, false},          {kMin, 800, 600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "condition " << c.resCond << ", " << c.imgW << " x " << c.imgH);
    JobSettings s;
    s.ResCond = c.resCond;
    s.CondWidth = 800;
    s.CondHeight = 600;
    EXPECT_EQ(ApplyCondition(c.imgW, c.imgH, s), c.expected);
  }
}

// KeepsSize needs NotResize set and no side of the image above the target, with equal sides
// allowed.
TEST(KeepsSize, OnlyWhenNeitherSideWouldShrink) {
  JobSettings on;
  on.NotResize = true;
  const JobSettings off;
  EXPECT_TRUE(KeepsSize(640, 480, {800, 600}, on));
  EXPECT_TRUE(KeepsSize(800, 600, {800, 600}, on));
  EXPECT_FALSE(KeepsSize(1000, 400, {800, 600}, on));
  EXPECT_FALSE(KeepsSize(640, 700, {800, 600}, on));
  EXPECT_FALSE(KeepsSize(640, 480, {800, 600}, off));
  EXPECT_TRUE(KeepsSize(0, 0, {0, 0}, on));
  // Width 1 is above the kMin target width, so that side would shrink and the size is not kept.
  EXPECT_FALSE(KeepsSize(1, 1, {kMin, kMax}, on));
}

}  // namespace
}  // namespace quillmere
