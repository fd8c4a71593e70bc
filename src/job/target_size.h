#pragma once

#include <cstdint>

#include "job/job_settings.h"

namespace quillmere {

// The new size of one frame. A side of 0 or below is a possible answer and is passed on as is.
struct TargetSize {
  int32_t Width = 0;
  int32_t Height = 0;

  friend bool operator==(const TargetSize&, const TargetSize&) = default;
};

// Divisions by 100 in the percent rules are multiplications by this value, the extended
// number nearest 0.01 (it lies just below 0.01). Applied last to an integer product it still
// truncates to the exact quotient.
inline constexpr long double kHundredth = 0.01L;

// The new size of an imgW x imgH frame under the size fields of settings. The arithmetic is
// exact to the last pixel: 32-bit float ratios, 80-bit extended products and quotients,
// truncation in the pixel and percent modes, nearest (halves to even) in the print mode.
// A NewArea above 0 replaces the size modes: the frame keeps its ratio and gets at most that
// many pixels (each side truncated). Values outside the tables read safely: an unknown SizeMode as pixels, NewUse as
// "Use Width and Height", NewUnit as inch. Any integers are accepted; a result that leaves the
// 32-bit range saturates and an undefined one (0 / 0) gives 0.
TargetSize ComputeTargetSize(int32_t imgW, int32_t imgH, const JobSettings& settings);

// Whether the condition ResCond lets an imgW x imgH frame be resampled; false for a ResCond
// outside the table.
bool ApplyCondition(int32_t imgW, int32_t imgH, const JobSettings& settings);

// The do-not-enlarge rule: true when NotResize is on and neither side of the frame would
// shrink.
bool KeepsSize(int32_t imgW, int32_t imgH, TargetSize target, const JobSettings& settings);

}  // namespace quillmere
