#pragma once

#include <cstdint>

namespace quillmere {

// Ordinal values are stored in the job settings and passed to the resampler.
enum TResampleFilter : int32_t {
  rfNone = 0,
  rfTriangle = 1,
  rfHermite = 2,
  rfBell = 3,
  rfBSpline = 4,
  rfLanczos3 = 5,
  rfMitchell = 6,
  rfNearest = 7,
  rfLinear = 8,
  rfFastLinear = 9,
  rfBilinear = 10,
  rfBicubic = 11,
  rfProjectBW = 12,
  rfProjectWB = 13,
  rfWICNearestNeighbor = 14,
  rfWICLinear = 15,
  rfWICCubic = 16,
  rfWICFant = 17,
  rfWICCubicHQ = 18,
};

inline constexpr int32_t kResampleFilterCount = 19;

// True for the kernel-weighted filters, rfTriangle .. rfLinear.
constexpr bool HasKernel(int32_t filter) {
  return filter >= rfTriangle && filter <= rfLinear;
}

// Kernel value at distance x (source pixels) and its support radius; 0 for a filter
// without a kernel.
double Kernel(int32_t filter, double x);
double SupportRadius(int32_t filter);

}  // namespace quillmere
