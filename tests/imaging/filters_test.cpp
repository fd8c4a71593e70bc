/*
 * Checks the resampling filter kernels through Kernel, SupportRadius and HasKernel. It covers a
 * table of exact and near values at chosen points, the equality of the triangle and linear
 * filters, zero at and past each radius, the radius of each filter, and zero results for values
 * without a kernel or for non-finite distances. The loops over rfTriangle..rfLinear step through
 * plain int32_t values, so they rely on those enumerators being consecutive.
 */
#include "imaging/filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmere {
namespace {

TEST(ResampleFilters, KernelValuesAtTheEdges) {
  struct Case {
    TResampleFilter filter;
    double x;
    double expected;
    double tolerance;  // 0: exact
  };
  const Case cases[] = {
      // The box is open on the left and closed on the right.
      {rfNearest, 0.5, 1.0, 0},
      {rfNearest, -0.5, 0.0, 0},
      {rfNearest, 0.0, 1.0, 0},
      {rfNearest, 0.50001, 0.0, 0},
      {rfLanczos3, 0.0, 1.0, 0},
      {rfLanczos3, 1.0, 0.0, 1e-15},
      {rfLanczos3, 2.0, 0.0, 1e-15},
      {rfLanczos3, -2.0, 0.0, 1e-15},
      {rfLanczos3, 3.0, 0.0, 0},
      {rfLanczos3, 0.5, 0.6079271018540267, 1e-15},  // sinc(1/2) x sinc(1/6)
      {rfMitchell, 0.0, 16.0 / 18.0, 1e-15},
      {rfMitchell, 1.0, 1.0 / 18.0, 1e-15},
      {rfMitchell, -1.0, 1.0 / 18.0, 1e-15},
      {rfMitchell, 2.0, 0.0, 0},
      {rfBSpline, 0.0, 2.0 / 3.0, 1e-15},
      {rfBSpline, 1.0, 1.0 / 6.0, 1e-15},
      {rfBSpline, 2.0, 0.0, 0},
      {rfBell, 0.0, 0.75, 0},
      {rfBell, 0.5, 0.5, 0},
      {rfBell, -0.5, 0.5, 0},
      {rfBell, 1.5, 0.0, 0},
      {rfHermite, 0.5, 0.5, 0},
      {rfHermite, 0.0, 1.0, 0},
      {rfHermite, 1.0, 0.0, 0},
      {rfTriangle, 0.25, 0.75, 0},
      {rfTriangle, -0.25, 0.75, 0},
      {rfTriangle, 1.0, 0.0, 0},
      // The left end belongs to the first branch: x + 1 = 0.
      {rfLinear, -1.0, 0.0, 0},
      {rfLinear, -0.25, 0.75, 0},
      {rfLinear, 0.0, 1.0, 0},
      {rfLinear, 0.25, 0.75, 0},
      {rfLinear, 1.0, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "filter " << c.filter << " at " << c.x);
    // A zero tolerance picks EXPECT_EQ, for points where the kernel must give exactly the
    // constant, such as the ends of a branch.
    if (c.tolerance == 0) {
      EXPECT_EQ(Kernel(c.filter, c.x), c.expected);
    } else {
      EXPECT_NEAR(Kernel(c.filter, c.x), c.expected, c.tolerance);
    }
  }
}

TEST(ResampleFilters, TriangleAndLinearAreOneKernel) {
  // A step of 0.125 is exact in binary, so x lands exactly on -1.5 … 1.5, including the branch
  // ends -1, 0 and 1, with no accumulated drift.
  for (double x = -1.5; x <= 1.5; x += 0.125) {
    EXPECT_EQ(Kernel(rfTriangle, x), Kernel(rfLinear, x)) << x;
  }
}

TEST(ResampleFilters, KernelsVanishAtAndBeyondTheirRadius) {
  for (int32_t f = rfTriangle; f <= rfLinear; ++f) {
    const double r = SupportRadius(f);
    // The kernel must be exactly zero at +r and just past -r; -r itself is not checked by this
    // loop.
    EXPECT_EQ(Kernel(f, r), 0.0) << f;
    EXPECT_EQ(Kernel(f, -r - 0.01), 0.0) << f;
    EXPECT_EQ(Kernel(f, r + 10), 0.0) << f;
  }
}

TEST(ResampleFilters, SupportRadii) {
  // Listed in enumerator order and indexed by f - rfTriangle; for example Lanczos3 gets 3.0 and
  // Bell 1.5.
  const double expected[] = {1.0, 1.0, 1.5, 2.0, 3.0, 2.0, 1.0, 1.0};  // rfTriangle..rfLinear
  for (int32_t f = rfTriangle; f <= rfLinear; ++f) {
    EXPECT_EQ(SupportRadius(f), expected[f - rfTriangle]) << f;
  }
}

TEST(ResampleFilters, ValuesWithoutAKernelGiveZero) {
  // Mixes enumerators that have no kernel with out-of-range integers, kResampleFilterCount and the
  // int32_t extremes, so every lookup has to reject values outside the table and not index with
  // them.
  for (int32_t f : {int32_t(rfNone), int32_t(rfFastLinear), int32_t(rfBilinear), int32_t(rfBicubic),
                    int32_t(rfProjectBW), int32_t(rfWICCubicHQ), kResampleFilterCount, -1, 1000,
                    std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    EXPECT_FALSE(HasKernel(f)) << f;
    EXPECT_EQ(Kernel(f, 0.0), 0.0) << f;
    EXPECT_EQ(SupportRadius(f), 0.0) << f;
  }
}

TEST(ResampleFilters, NonFiniteDistancesGiveZero) {
  // NaN and both infinities must give 0 for every kernel, never a NaN that would compare unequal.
  for (int32_t f = rfTriangle; f <= rfLinear; ++f) {
    for (double x :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
      EXPECT_EQ(Kernel(f, x), 0.0) << f << " " << x;
    }
  }
}

}  // namespace
}  // namespace quillmere
