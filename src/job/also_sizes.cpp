/*
 * Reads, checks and writes the list of extra output sizes. ParseAlsoSizes splits the text on ";"
 * and "," and hands each item to ParseAlsoSize, which reads the WxH box and either checks the
 * given suffix or builds the default "_WxH"; a set refuses repeated suffixes. AlsoSizesText writes
 * the list back, AlsoSizeSettings derives the job for one size and WithAlsoSuffix names its
 * output.
 */
#include "job/also_sizes.h"

#include <charconv>
#include <set>

#include "job/batch_files.h"
#include "job/job_tables.h"

namespace quillmere {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Only digits pass, so signs and blanks inside a side are refused before from_chars; too many
// digits give out_of_range, and "0" fails the lower bound.
bool Side(std::string_view digits, int32_t& side) {
  if (digits.empty()) return false;
  for (const char c : digits)
    if (c < '0' || c > '9') return false;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), side);
  return ec == std::errc() && end == digits.data() + digits.size() && side >= 1 &&
         side <= kAlsoMaxSide;
}

std::string DefaultSuffix(int32_t width, int32_t height) {
  return "_" + std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

bool ParseAlsoSize(std::string_view text, TAlsoSize& size, std::string& error) {
  const std::string_view item = Trim(text);
  // Only the first colon splits box from suffix; "X" counts as well as "x", and a second x in the
  // height fails the digit check. E.g. "320X240" gives 320, 240 and the suffix "_320x240".
  const size_t colon = item.find(':');
  const std::string_view box = item.substr(0, colon);
  const size_t x = box.find_first_of("xX");
  if (x == std::string_view::npos || !Side(box.substr(0, x), size.Width) ||
      !Side(box.substr(x + 1), size.Height)) {
    error = "use WxH[:SUFFIX] with sides from 1 to " + std::to_string(kAlsoMaxSide);
    return false;
  }
  if (colon == std::string_view::npos) {
    size.Suffix = DefaultSuffix(size.Width, size.Height);
    return true;
  }
  const std::string_view suffix = item.substr(colon + 1);
  if (suffix.empty()) {
    error = "the suffix is empty (leave out the \":\" for \"" +
            DefaultSuffix(size.Width, size.Height) + "\")";
    return false;
  }
  if (suffix.find("..") != std::string_view::npos) {
    error = "a suffix cannot contain \"..\"";
    return false;
  }
  for (const char c : suffix) {
    if (c == '/' || c == ';' || c == ',') {
      error = std::string("a suffix cannot contain \"") + c + "\"";
      return false;
    }
    // The unsigned cast keeps bytes from 0x80 up, such as UTF-8 letters, out of the control range.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      error = "a suffix cannot contain control characters";
      return false;
    }
  }
  size.Suffix = std::string(suffix);
  return true;
}

bool ParseAlsoSizes(std::string_view text, std::vector<TAlsoSize>& sizes, std::string& error) {
  sizes.clear();
  if (Trim(text).empty()) return true;
  std::set<std::string> suffixes;
  for (size_t start = 0;;) {
    // A trailing separator leaves an empty last item, which fails as a bad box: "320x320;" is
    // refused.
    const size_t end = text.find_first_of(";,", start);
    const std::string_view item =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    TAlsoSize size;
    if (!ParseAlsoSize(item, size, error)) {
      // On failure `sizes` keeps the items read before the bad one.
      error = "\"" + std::string(Trim(item)) + "\": " + error;
      return false;
    }
    // An explicit suffix can clash with a default one: "320x320; 64x64:_320x320" is refused.
    if (!suffixes.insert(size.Suffix).second) {
      error = "two sizes would write the same names (suffix \"" + size.Suffix + "\")";
      return false;
    }
    sizes.push_back(std::move(size));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

std::string AlsoSizesError(std::string_view text) {
  std::vector<TAlsoSize> sizes;
  std::string error;
  if (ParseAlsoSizes(text, sizes, error)) return {};
  return "The extra sizes cannot be used: " + error;
}

std::string AlsoSizesText(const std::vector<TAlsoSize>& sizes) {
  std::string text;
  for (const TAlsoSize& size : sizes) {
    if (!text.empty()) text += ';';
    text += std::to_string(size.Width) + "x" + std::to_string(size.Height);
    // Leaving default suffixes out keeps the stored form readable by ParseAlsoSizes:
    // "1920X1080:_web, 320x320" is written "1920x1080:_web;320x320".
    if (size.Suffix != DefaultSuffix(size.Width, size.Height)) text += ":" + size.Suffix;
  }
  return text;
}

JobSettings AlsoSizeSettings(const JobSettings& job, const TAlsoSize& size) {
  // Only the sizing fields are replaced; every other setting comes from the job's copy.
  JobSettings s = job;
  s.SizeMode = smPixels;
  s.NewWidth = size.Width;
  s.NewHeight = size.Height;
  s.NewUse = umWidthOrHeight;
  s.NewDetect = false;
  s.NewAspect = 0;
  s.NewArea = 0;
  return s;
}

std::string WithAlsoSuffix(std::string_view path, std::string_view suffix) {
  // The dot is searched in the file name only, so "a.b/readme" gets the suffix at its end, while
  // "out/photo.jpg" with "_web" gives "out/photo_web.jpg".
  const std::string_view folder = FolderPart(path);
  const std::string_view name = path.substr(folder.size());
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return std::string(path) + std::string(suffix);
  return std::string(folder) + std::string(name.substr(0, dot)) + std::string(suffix) +
         std::string(name.substr(dot));
}

}  // namespace quillmere
