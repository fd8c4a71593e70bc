#include "job/target_size.h"

#include <cmath>
#include <limits>
#include <utility>

namespace quillmere {
namespace {

// Products and quotients are formed in the 80-bit x87 format; a wider or narrower long double
// would move some results by a pixel.
using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64,
              "target sizes need long double to be the 80-bit extended format");

// Print sizes are converted to inches with these constants, exactly as written.
constexpr Extended kInchFactor = 1.0L;
constexpr Extended kCmFactor = 0.3937007874015747976L;
constexpr Extended kMmFactor = 0.0393700787401574825L;

// A quotient with the IEEE result for a zero divisor (an infinity, or NaN for 0 / 0) made
// explicit: the sides and ratios may be 0 and the language leaves x / 0 undefined.
Extended Divide(Extended dividend, Extended divisor) {
  if (divisor != 0) return dividend / divisor;
  if (dividend == 0 || std::isnan(dividend)) return std::numeric_limits<Extended>::quiet_NaN();
  const bool negative = std::signbit(dividend) != std::signbit(divisor);
  return negative ? -std::numeric_limits<Extended>::infinity()
                  : std::numeric_limits<Extended>::infinity();
}

// Rounds to float as the hardware does, overflowing to infinity: the language leaves the plain
// cast of an out-of-range value undefined, and a print-size ratio can leave the float range.
float ToFloat(Extended value) {
  constexpr Extended kFloatMax = std::numeric_limits<float>::max();
  // Half a unit above the largest float: from here on nearest rounding gives infinity.
  constexpr Extended kFloatOverflow = 0x1p128L - 0x1p103L;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  const Extended magnitude = std::fabs(value);
  if (magnitude >= kFloatOverflow) {
    return std::signbit(value) ? -std::numeric_limits<float>::infinity()
                               : std::numeric_limits<float>::infinity();
  }
  if (magnitude > kFloatMax) return std::signbit(value) ? -kFloatMax : kFloatMax;
  return static_cast<float>(value);
}

// Toward zero, saturating at the int32 range; NaN (an undefined size) gives 0.
int32_t Truncate(Extended value) {
  if (std::isnan(value)) return 0;
  if (value >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// To the nearest integer, halves to even: nearbyint does so in the default rounding mode,
// which nothing in the program changes.
int32_t Nearest(Extended value) {
  return Truncate(std::nearbyint(value));
}

Extended UnitFactor(int32_t unit) {
  switch (unit) {
    case puCm:
      return kCmFactor;
    case puMm:
      return kMmFactor;
    default:  // inch, and the reading of a unit outside the table
      return kInchFactor;
  }
}

// The requested box in pixels, before shaping, and its ratio in the units of the size mode.
struct Box {
  Extended Width;
  Extended Height;
  float Ratio;
};

// Pixel and print modes share the shaping rules; they differ in the box and in how a side
// becomes whole pixels.
TargetSize ShapeBox(const Box& box, float imageRatio, const JobSettings& settings,
                    int32_t (*toPixels)(Extended)) {
  const bool mismatch = settings.NewDetect &&
                        ((imageRatio < 1 && box.Ratio > 1) || (imageRatio > 1 && box.Ratio < 1));
  // Sizing against the box turned by a quarter is sizing with the inverse ratio and exchanging
  // the sides at the end. The inverse is stored to float like every ratio.
  const float r = mismatch ? ToFloat(Divide(1, imageRatio)) : imageRatio;
  // With an aspect item the box's own ratio shapes the result: the image is stretched to it.
  const float R = settings.NewAspect != 0 ? box.Ratio : r;

  const auto byWidth = [&] {
    return TargetSize{toPixels(box.Width), toPixels(Divide(box.Width, R))};
  };
  const auto byHeight = [&] { return TargetSize{toPixels(box.Height * R), toPixels(box.Height)}; };
  TargetSize size;
  switch (settings.NewUse) {
    case umWidth:
      size = byWidth();
      break;
    case umHeight:
      size = byHeight();
      break;
    case umWidthOrHeight:
      size = r > box.Ratio ? byWidth() : byHeight();
      break;
    case umFill:
      // Equal ratios take the height rule, as they do above, so that both give the box.
      size = r >= box.Ratio ? byHeight() : byWidth();
      break;
    default:  // both sides as requested, and the reading of a use mode outside the table
      size = {toPixels(box.Width), toPixels(box.Height)};
      break;
  }
  if (mismatch) std::swap(size.Width, size.Height);
  return size;
}

TargetSize PixelSize(float imageRatio, const JobSettings& settings) {
  const float boxRatio = settings.NewHeight == 0
                             ? static_cast<float>(settings.NewWidth)
                             : ToFloat(Divide(settings.NewWidth, settings.NewHeight));
  return ShapeBox({Extended(settings.NewWidth), Extended(settings.NewHeight), boxRatio}, imageRatio,
                  settings, Truncate);
}

TargetSize PrintSize(float imageRatio, const JobSettings& settings) {
  const float pixelsPerUnit = ToFloat(settings.NewRes * UnitFactor(settings.NewUnit));
  const float boxRatio = settings.NewHeightAct == 0.0f
                             ? settings.NewWidthAct
                             : ToFloat(Divide(settings.NewWidthAct, settings.NewHeightAct));
  // The pixel sides stay extended: only the final conversion rounds them.
  return ShapeBox({Extended(settings.NewWidthAct) * pixelsPerUnit,
                   Extended(settings.NewHeightAct) * pixelsPerUnit, boxRatio},
                  imageRatio, settings, Nearest);
}

// Orientation and aspect play no part here: the percentages apply to the image itself.
TargetSize PercentSize(int32_t imgW, int32_t imgH, float imageRatio, const JobSettings& settings) {
  // 64-bit products: a large percentage of a large image must not overflow.
  const int64_t pw = int64_t{imgW} * settings.NewWidthPer;
  const int64_t ph = int64_t{imgH} * settings.NewHeightPer;
  const float boxRatio = settings.NewHeightPer == 0 ? static_cast<float>(settings.NewWidthPer)
                                                    : ToFloat(Divide(pw, ph));

  const auto byWidth = [&] {
    return TargetSize{Truncate(pw * kHundredth), Truncate(Divide(pw, 100 * Extended(imageRatio)))};
  };
  // The height follows the width percentage's rule mirrored, evaluated left to right.
  const auto byHeight = [&] {
    return TargetSize{Truncate(Extended(imgH) * imageRatio * settings.NewHeightPer * kHundredth),
                      Truncate(ph * kHundredth)};
  };
  switch (settings.NewUse) {
    case umWidth:
      return byWidth();
    case umHeight:
      return byHeight();
    case umWidthOrHeight:
      // The smaller percentage rules.
      return imageRatio > boxRatio ? byWidth() : byHeight();
    case umFill:
      // The larger percentage rules.
      return imageRatio >= boxRatio ? byHeight() : byWidth();
    default:  // both percentages, and the reading of a use mode outside the table
      return {Truncate(pw * kHundredth), Truncate(ph * kHundredth)};
  }
}

// A pixel count: both sides scaled by one factor so that their product comes to at most
// NewArea. Orientation, aspect and use mode play no part.
TargetSize AreaSize(int32_t imgW, int32_t imgH, const JobSettings& settings) {
  const Extended scale = std::sqrt(Divide(settings.NewArea, Extended(imgW) * imgH));
  return {Truncate(imgW * scale), Truncate(imgH * scale)};
}

}  // namespace

TargetSize ComputeTargetSize(int32_t imgW, int32_t imgH, const JobSettings& settings) {
  if (settings.NewArea > 0 && imgW > 0 && imgH > 0) return AreaSize(imgW, imgH, settings);
  // Divided in extended, then stored to float: every later comparison and product sees the
  // float ratio.
  const float imageRatio = ToFloat(Divide(imgW, imgH));
  switch (settings.SizeMode) {
    case smPercent:
      return PercentSize(imgW, imgH, imageRatio, settings);
    case smPrintSize:
      return PrintSize(imageRatio, settings);
    default:  // pixels, and the reading of a size mode outside the table
      return PixelSize(imageRatio, settings);
  }
}

bool ApplyCondition(int32_t imgW, int32_t imgH, const JobSettings& settings) {
  switch (settings.ResCond) {
    case rcAllImages:
      return true;
    case rcLarger:
      return imgW > settings.CondWidth && imgH > settings.CondHeight;
    case rcSmaller:
      return imgW < settings.CondWidth && imgH < settings.CondHeight;
    case rcLandscape:
      return imgW > imgH;
    case rcPortrait:
      return imgW < imgH;
    case rcEqual:
      return imgW == settings.CondWidth && imgH == settings.CondHeight;
    case rcNotEqual:
      // Both sides must differ; one equal side is enough to skip the image.
      return imgW != settings.CondWidth && imgH != settings.CondHeight;
    default:
      return false;
  }
}

bool KeepsSize(int32_t imgW, int32_t imgH, TargetSize target, const JobSettings& settings) {
  return settings.NotResize && target.Width >= imgW && target.Height >= imgH;
}

}  // namespace quillmere
