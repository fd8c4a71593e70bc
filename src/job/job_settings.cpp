/*
 * Turns stored or typed setting texts into usable values. It covers the default output folder
 * taken from the environment, strict decimal parsing, and the lookup between format items and
 * lower-case extensions. It also reads aspect numbers from an item text and matches the PNG colour
 * choice. Each reader falls back to a fixed value when the text does not fit, instead of failing.
 */
#include "job/job_settings.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace quillmere {
namespace {

std::string_view EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable gives the empty view, which DefaultOutputPathFor treats as absent.
  return value != nullptr ? std::string_view(value) : std::string_view();
}

std::string_view WithoutTrailingSlashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  // For "  12\t", first is 2 and last is 3, giving "12"; a text of blanks only gives the empty
  // view.
  return text.substr(first, last - first + 1);
}

// Extensions are ASCII; other bytes of a UTF-8 text pass unchanged.
std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

int32_t AspectNumber(std::string_view text) {
  const int32_t number = ParseInt32(text, 1);
  // Zero, negative and unparsable parts all become 1, so the result can divide safely.
  return number >= 1 ? number : 1;
}

}  // namespace

std::string DefaultOutputPath() {
  return DefaultOutputPathFor(EnvOrEmpty("XDG_PICTURES_DIR"), EnvOrEmpty("HOME"));
}

std::string DefaultOutputPathFor(std::string_view xdgPicturesDir, std::string_view home) {
  std::string pictures;
  // A relative value is not a usable folder setting: the output would move with the working
  // directory.
  if (xdgPicturesDir.starts_with('/')) {
    pictures = WithoutTrailingSlashes(xdgPicturesDir);
  } else if (!home.empty()) {
    // A home of "/home/u/" gives "/home/u/Pictures".
    pictures = std::string(WithoutTrailingSlashes(home)) + "/Pictures";
  } else {
    pictures = "Pictures";
  }
  return pictures + "/Quillmere";
}

int32_t ParseInt32(std::string_view text, int32_t fallback) {
  text = TrimBlanks(text);
  if (text.empty()) return fallback;
  // std::from_chars takes "-" but not "+"; a "+" must still be followed by a digit.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // Without this check "+-5" would pass, because from_chars would accept the "-5" that remains.
    if (text.empty() || text.front() < '0' || text.front() > '9') return fallback;
  }
  int32_t value = 0;
  const char* end = text.data() + text.size();
  // An out-of-range number is reported through error and so gives fallback.
  const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  // stop short of end means trailing text, as in "12a", which is rejected whole.
  if (error != std::errc() || stop != end) return fallback;
  return value;
}

std::string ExtensionOf(int32_t formatIndex) {
  const std::string_view item = ItemText(kOutputFormatItems, formatIndex);
  // An index outside the list gives an empty item, which fails this test and yields the empty
  // extension.
  if (!item.starts_with('(')) return {};
  const auto close = item.find(')');
  if (close == std::string_view::npos) return {};
  // "(JPG) JPEG Bitmap" has its ")" at 4, so the text taken is "JPG", returned as "jpg".
  return AsciiLower(item.substr(1, close - 1));
}

OutputFormat FormatIndexOf(std::string_view extension) {
  const std::string wanted = AsciiLower(extension);
  for (int32_t index = 0; index < static_cast<int32_t>(kOutputFormatItems.size()); ++index) {
    // The first match in list order wins. An empty extension matches no item and falls through to
    // ofJPG.
    if (ExtensionOf(index) == wanted) return static_cast<OutputFormat>(index);
  }
  return ofJPG;
}

void SetAspect(JobSettings& settings, int32_t index, std::string_view itemText) {
  settings.NewAspect = index;
  if (index == 0) return;
  const auto x = itemText.find('x');
  // With no "x", before is the whole text and after is empty, so AspectH becomes 1. "16x9" gives
  // 16 and 9.
  const std::string_view before = itemText.substr(0, x);
  const std::string_view after =
      x == std::string_view::npos ? std::string_view() : itemText.substr(x + 1);
  settings.AspectW = AspectNumber(before);
  settings.AspectH = AspectNumber(after);
}

TPngColors PngColorsOf(std::string_view text) {
  for (int32_t index = 0; index < static_cast<int32_t>(kPngColorsItems.size()); ++index) {
    // The comparison is exact and case-sensitive, so "auto" does not match "Auto".
    if (kPngColorsItems[static_cast<std::size_t>(index)] == text) {
      return static_cast<TPngColors>(index);
    }
  }
  return pcAuto;
}

}  // namespace quillmere
