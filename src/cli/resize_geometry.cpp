/*
 * Turns a --resize geometry string into the size fields of a job. Flag characters are first peeled
 * off the end and checked for repeats and clashes. The rest is read either as an N@ pixel count or
 * split at the first "x" into width and height. Each form then writes its own group of fields. A
 * problem returns a usage text instead of the empty string.
 */
#include "cli/resize_geometry.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "job/job_tables.h"

namespace quillmere {

namespace {

// Decimal digits only, within the 32-bit range; empty text is no number.
std::optional<int32_t> Number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int32_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "12a" leaves ptr short of the end and is refused;
  // a value past the 32-bit range sets an error code; "-5" parses but is refused by the sign test.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < 0)
    return std::nullopt;
  return value;
}

// A non-empty result is what tells the caller the geometry was refused.
std::string Bad(std::string_view geometry, std::string_view why) {
  return "invalid value \"" + std::string(geometry) + "\" for --resize: " + std::string(why);
}

}  // namespace

std::string ApplyResizeGeometry(std::string_view geometry, JobSettings& job) {
  std::string_view text = geometry;
  bool shrinkOnly = false, enlargeOnly = false, cover = false, exact = false;
  bool percent = false, area = false;
  // The flags may come in any order after the numbers.
  while (!text.empty()) {
    // Flags are read from the right, so "800x600>!" yields "!" then ">" and stops at the digit
    // "0".
    const char c = text.back();
    bool* flag = c == '>'   ? &shrinkOnly
                 : c == '<' ? &enlargeOnly
                 : c == '^' ? &cover
                 : c == '!' ? &exact
                 : c == '%' ? &percent
                 : c == '@' ? &area
                            : nullptr;
    if (flag == nullptr) break;
    // A repeat such as "50%%" is refused rather than ignored.
    if (*flag) return Bad(geometry, std::string("\"") + c + "\" given twice");
    *flag = true;
    text.remove_suffix(1);
  }
  if (shrinkOnly && enlargeOnly) return Bad(geometry, "choose one of \">\" and \"<\"");
  if (int(cover) + int(exact) + int(percent) + int(area) > 1)
    return Bad(geometry, "choose one of \"^\", \"!\", \"%\" and \"@\"");

  // N@ touches only NewArea and NotResize; SizeMode and the width and height fields keep their
  // earlier values, e.g. "5000@>" sets NewArea 5000 and NotResize.
  if (area) {
    const auto pixels = Number(text);
    if (!pixels || *pixels < 1) return Bad(geometry, "N@ takes a pixel count of 1 or more");
    if (enlargeOnly) return Bad(geometry, "N@ takes \">\" but not \"<\"");
    job.NewArea = *pixels;
    if (shrinkOnly) job.NotResize = true;
    return {};
  }
  // Only the first "x" splits. "800x" gives an empty second part, so hasH is false and width alone
  // is used; "x600" gives an empty first part.
  const size_t x = text.find_first_of("xX");
  const std::string_view first = text.substr(0, x);
  // With no "x" the second part repeats the first only so that Number has text; hasH stays false
  // and h is not used.
  const std::string_view second = x == std::string_view::npos ? first : text.substr(x + 1);
  const auto w = Number(first);
  const auto h = Number(second);
  const bool hasW = !first.empty(), hasH = x != std::string_view::npos && !second.empty();
  // A bare "x" has neither side and "0x5" has a zero side; both are refused here.
  if ((hasW && !w) || (hasH && !h) || (!hasW && !hasH) || (hasW && *w < 1) || (hasH && *h < 1))
    return Bad(geometry, "use W, WxH, xH, P%, PxQ% or N@ with whole numbers of 1 or more");

  job.NewArea = 0;
  if (percent) {
    if (!hasW) return Bad(geometry, "P% or PxQ% needs the width percentage");
    if (shrinkOnly || enlargeOnly) return Bad(geometry, "a percentage takes no \">\" or \"<\"");
    job.SizeMode = smPercent;
    job.NewWidthPer = *w;
    // "50%" scales both sides by 50, and "50x25%" scales width by 50 and height by 25.
    job.NewHeightPer = hasH ? *h : *w;
    job.NewUse = umWidthAndHeight;
    return {};
  }
  if ((exact || cover) && !(hasW && hasH))
    return Bad(geometry, std::string("\"") + (exact ? "!" : "^") + "\" needs both WxH");
  job.SizeMode = smPixels;
  job.NewAspect = 0;
  if (hasW) job.NewWidth = *w;
  if (hasH) job.NewHeight = *h;
  job.NewUse = exact   ? umWidthAndHeight
               : cover ? umFill
               : !hasH ? umWidth
               : !hasW ? umHeight
                       : umWidthOrHeight;
  if (shrinkOnly) job.NotResize = true;
  if (enlargeOnly) {
    // Only pictures smaller than the box on both given sides are resampled; the others are
    // written as they are (or left out with --skip-others).
    job.ResCond = rcSmaller;
    // A side that was not given gets the largest int32 value, so for "800<" only the width
    // decides.
    job.CondWidth = hasW ? *w : std::numeric_limits<int32_t>::max();
    job.CondHeight = hasH ? *h : std::numeric_limits<int32_t>::max();
  }
  return {};
}

}  // namespace quillmere
