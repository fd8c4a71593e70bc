#pragma once

#include <string>
#include <string_view>

#include "imageio/temp_names.h"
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
// a folder or another file that is not a regular file, empty or not an image. Returns the
// code; `detail` gets a short English text. Never opens anything but a regular file.
TBatchCode ClassifyUnrecognised(const std::string& path, std::string& detail);

// For an existing path that is not a regular file (a named pipe, a device, a socket): a
// short English text such as "not a regular file (a named pipe)"; empty for a regular file,
// a folder or a path that cannot be examined.
std::string NotRegularFileReason(const std::string& path);

// A temporary file that is removed when this object goes, unless Keep() was called.
//
// Either a named file (registered, so that a terminating signal removes it too) or a file
// without a name held open by this object and reached as "/proc/self/fd/N", which nothing
// can strand.
class TTempFile {
 public:
  TTempFile() = default;
  // Takes a named file, and `fd` when the file is still open.
  explicit TTempFile(std::string path, int fd = -1);
  // Takes an unnamed file open as `fd`, reached through `path`.
  static TTempFile Unnamed(int fd, std::string path);
  TTempFile(TTempFile&& other) noexcept;
  TTempFile& operator=(TTempFile&& other) noexcept;
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  ~TTempFile() { Remove(); }

  const std::string& Path() const { return fPath; }
  bool Empty() const { return fPath.empty(); }
  // Whether Path() is a name in a folder (false: a descriptor path).
  bool Named() const { return fNamed; }
  void Remove();
  // Gives up ownership of a named file (it was renamed into place): the file stays.
  void Keep();

 private:
  std::string fPath;
  int fFd = -1;
  bool fNamed = true;
  TIETempName fRegistered;
};

// A private copy of `source` in the system's temporary folder (readable only by the user).
// It has no name where the system allows (nothing is left behind if the program is killed);
// it keeps a name with the source's extension where the loader needs that extension to
// choose the reader. Empty, with the reason in `error`, when the copy could not be made
// completely or `source` is not a regular file.
TTempFile MakeTempCopy(const std::string& source, std::string& error);

// A unique hidden name, not yet taken, beside the file that a write to `path` replaces
// (links followed), for a result that is built under that name and then moved over it with
// FinishTempBeside. Empty, with the reason in `error`, on failure.
TTempFile NameBeside(const std::string& path, std::string& error);

// Moves a file named by NameBeside over the file `path` leads to:
// it takes the permissions of the file it replaces and is flushed to the disk before it gets
// the name; then the folder is flushed. False, with the system's reason in `error`, on
// failure (the temporary file is then removed).
bool FinishTempBeside(TTempFile& file, const std::string& path, std::string& error);

}  // namespace quillmere
