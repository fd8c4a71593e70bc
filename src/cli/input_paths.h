#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Reads the paths of --files-from: from the file, or from standard input for "-"; one a
// line, or with `nulSeparated` separated by NUL bytes (find -print0). Each path is taken as
// it is, blanks included; empty entries (a trailing separator, blank lines) are skipped.
// False with `error` when the file cannot be read.
bool ReadPathList(const std::string& file, bool nulSeparated, std::vector<std::string>& paths,
                  std::string& error);

// The --include and --exclude glob patterns of folder scans ("*", "?", "[...]"). A pattern
// without "/" is matched against the file name, one with "/" against the path below the
// scanned folder ("*" then also spans folders). A file is kept when it matches some include
// pattern (or none is given) and no exclude pattern.
struct TScanFilter {
  std::vector<std::string> Include;
  std::vector<std::string> Exclude;

  bool Empty() const { return Include.empty() && Exclude.empty(); }
  bool Keeps(std::string_view relativePath) const;
};

}  // namespace quillmere
