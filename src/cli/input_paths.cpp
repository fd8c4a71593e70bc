/*
 * Reads the path lists of --files-from and applies the include and exclude globs of folder scans.
 * ReadPathList splits a file or standard input on newlines or NUL bytes. TScanFilter::Keeps
 * decides for each relative path through Matches, which chooses whether a pattern sees the whole
 * relative path or only its last part.
 */
#include "cli/input_paths.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillmere {

namespace {

bool Matches(const std::string& pattern, std::string_view relativePath) {
  const std::string path(relativePath);
  if (pattern.find('/') != std::string::npos) return fnmatch(pattern.c_str(), path.c_str(), 0) == 0;
  const size_t slash = path.find_last_of('/');
  // "*.jpg" against "raw/a.jpg" is tried on "a.jpg" alone.
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

}  // namespace

bool ReadPathList(const std::string& file, bool nulSeparated, std::vector<std::string>& paths,
                  std::string& error) {
  const bool standardInput = file == "-";
  std::FILE* in = standardInput ? stdin : std::fopen(file.c_str(), "rb");
  if (in == nullptr) {
    error = "cannot read the list " + file + ": " + std::strerror(errno);
    return false;
  }
  const char separator = nulSeparated ? '\0' : '\n';
  std::string current;
  char buffer[65536];
  size_t n = 0;
  // current survives between reads, so a path split across two 64 KiB chunks comes out whole.
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      if (buffer[i] != separator) {
        current += buffer[i];
      } else if (!current.empty()) {
        paths.push_back(std::move(current));
        current.clear();
      }
    }
  }
  const bool failed = std::ferror(in) != 0;
  // errno is saved before fclose can change it.
  const int readError = errno;
  // Standard input is left open for the rest of the program.
  if (!standardInput) std::fclose(in);
  if (failed) {
    error = "cannot read the list " + file + ": " + std::strerror(readError);
    return false;
  }
  // The last path needs no trailing separator.
  if (!current.empty()) paths.push_back(std::move(current));
  return true;
}

bool TScanFilter::Keeps(std::string_view relativePath) const {
  // With no include patterns every path starts included; otherwise the first matching pattern
  // settles it.
  bool included = Include.empty();
  for (const std::string& pattern : Include)
    if (!included && Matches(pattern, relativePath)) included = true;
  if (!included) return false;
  for (const std::string& pattern : Exclude)
    if (Matches(pattern, relativePath)) return false;
  return true;
}

}  // namespace quillmere
