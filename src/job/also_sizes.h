#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "job/job_settings.h"

namespace quillmere {

// Extra sizes written from the same decoded frame (JobSettings::AlsoSizes): each adds one
// output per frame, resampled to fit inside its box with the picture's aspect, in the main
// output's format, folder and naming, with its suffix before the extension.
//
// Stored and typed form: items "WxH" or "WxH:SUFFIX" separated by ";" or ",", blanks around
// an item ignored, e.g. "1920x1080:_web; 320x320". W and H are whole pixels from 1 to
// kAlsoMaxSide. Without a suffix the item writes "_WxH" (photo_320x320.jpg). A suffix is
// literal text (not a template) and may not hold "/", "..", ";", ",", NUL or other control
// characters; two items may not give the same suffix.
struct TAlsoSize {
  int32_t Width = 0;
  int32_t Height = 0;
  std::string Suffix;

  friend bool operator==(const TAlsoSize&, const TAlsoSize&) = default;
};

inline constexpr int32_t kAlsoMaxSide = 1000000;

// Reads one item; on failure returns false with why in `error`.
bool ParseAlsoSize(std::string_view text, TAlsoSize& size, std::string& error);
// Reads a whole list; an empty list (or one of blanks) is no extra size.
bool ParseAlsoSizes(std::string_view text, std::vector<TAlsoSize>& sizes, std::string& error);
// Why the list cannot be used, or empty when it can.
std::string AlsoSizesError(std::string_view text);
// The stored form: items joined by ";", a suffix written only when it is not the default.
std::string AlsoSizesText(const std::vector<TAlsoSize>& sizes);

// The settings that size a frame for `size`: pixel mode, inside the box, the picture's own
// aspect; do-not-enlarge and the resize condition as the job has them.
JobSettings AlsoSizeSettings(const JobSettings& job, const TAlsoSize& size);

// `path` with `suffix` put before its extension (at the end of a name without one).
std::string WithAlsoSuffix(std::string_view path, std::string_view suffix);

}  // namespace quillmere
