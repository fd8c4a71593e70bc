#pragma once

#include <string>
#include <string_view>

#include "job/run_report.h"

namespace quillmere {

// The folder part of a path with its trailing "/", or empty when the path has none.
std::string_view FolderPart(std::string_view path);
// The extension after the last "." of the file name, lower-cased, without the dot.
std::string LowerExtension(std::string_view path);

// Whether anything (also a dangling symbolic link) exists at `path`.
bool PathExists(const std::string& path);
// Whether the two paths name one file: same device and inode, so that hard links, symbolic
// links and case-folding file systems are seen through. False when either does not exist.
bool IsSameFile(const std::string& a, const std::string& b);

// Creates `folder` with every missing parent; false with the system's reason on failure.
bool CreateFolders(const std::string& folder, std::string& error);

// Why a file that content detection could not recognise was not taken: missing, unreadable,
// a folder, empty or not an image. Returns the code; `detail` gets a short English text.
TBatchCode ClassifyUnrecognised(const std::string& path, std::string& detail);

// A temporary file that is removed when this object goes, unless Keep() was called.
class TTempFile {
 public:
  TTempFile() = default;
  explicit TTempFile(std::string path) : fPath(std::move(path)) {}
  TTempFile(TTempFile&& other) noexcept : fPath(std::move(other.fPath)) { other.fPath.clear(); }
  TTempFile& operator=(TTempFile&& other) noexcept;
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  ~TTempFile() { Remove(); }

  const std::string& Path() const { return fPath; }
  bool Empty() const { return fPath.empty(); }
  void Remove();
  // Gives up ownership: the file stays.
  void Keep() { fPath.clear(); }

 private:
  std::string fPath;
};

// A private copy of `source` in the system's temporary folder, under a new unique name that
// keeps the source's extension (the loader falls back on it). Empty, with the reason in
// `error`, when the copy could not be made completely.
TTempFile MakeTempCopy(const std::string& source, std::string& error);

// A new empty file with a unique name in the folder of `path`, for building a result that
// is renamed over `path` when complete. Empty, with the reason in `error`, on failure.
TTempFile CreateTempBeside(const std::string& path, std::string& error);

}  // namespace quillmere
