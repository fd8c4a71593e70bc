/*
 * Handles the file-system side of a batch run: path pieces, existence and identity checks, reasons
 * a path could not be loaded, and temporary files. TTempFile owns either a named file registered
 * through TIETempName or an unnamed O_TMPFILE file reached through /proc/self/fd, and removes it
 * when it goes unless Keep is called. MakeTempCopy opens the source, picks one of those two kinds
 * and streams the data in. NameBeside picks a free hidden name in the target's folder; the caller
 * writes there, and FinishTempBeside flushes that file and renames it over the target.
 */
#include "job/batch_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "imageio/file_formats.h"
#include "imageio/stream.h"

namespace quillmere {

namespace {

// Longest extension kept on a temporary name: the loader only needs the common ones.
constexpr size_t kMaxKeptExtension = 16;

std::string SystemReason(int error) {
  return std::strerror(error);
}

// Loops until every byte is written, since write may take only part; an interrupted call is
// retried, and an error or a zero-byte write stops with false.
bool WriteAllTo(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// mkstemps over `folder` + `stem` + "XXXXXX" + `suffix`; the path on success, empty
// (with errno set) otherwise.
std::string MakeUnique(const std::string& folder, const std::string& stem,
                       const std::string& suffix, int& fd) {
  std::string pattern = folder + stem + "XXXXXX" + suffix;
  // mkostemps replaces the six X's, leaves the suffix after them as it is and creates the file
  // with owner-only permissions; O_CLOEXEC keeps it out of child processes.
  fd = mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  return fd < 0 ? std::string() : pattern;
}

}  // namespace

std::string_view FolderPart(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string LowerExtension(std::string_view path) {
  // Only the part after the folder is searched, so "v1.2/README" has no extension; ".bashrc" gives
  // "bashrc" and "Photo.JPG" gives "jpg".
  const std::string_view name = path.substr(FolderPart(path).size());
  const size_t dot = name.find_last_of('.');
  std::string ext =
      dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (a.empty() || b.empty() || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool CreateFolders(const std::string& folder, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec) return true;
  error = "Cannot create folder " + folder + ": " + ec.message();
  return false;
}

std::string NotRegularFileReason(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
  const char* kind = S_ISFIFO(st.st_mode)   ? "a named pipe"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "a special file";
  return std::string("not a regular file (") + kind + ")";
}

TBatchCode ClassifyUnrecognised(const std::string& path, std::string& detail) {
  if (path.empty()) {
    detail = "the entry names no file";
    return bcFileNotFound;
  }
  struct stat st {};
  // stat comes before any open, so a folder or special file is classified without being opened.
  if (stat(path.c_str(), &st) != 0) {
    const int error = errno;
    // ENOTDIR (a path component is a file) counts as missing too; other stat failures mean the
    // entry may exist but cannot be examined.
    const bool missing = error == ENOENT || error == ENOTDIR;
    detail = missing ? "no such file" : SystemReason(error);
    return missing ? bcFileNotFound : bcCannotRead;
  }
  if (S_ISDIR(st.st_mode)) {
    detail = "a folder, not an image file";
    return bcNotAnImage;
  }
  if (!S_ISREG(st.st_mode)) {
    // Opening a named pipe could wait for ever.
    detail = NotRegularFileReason(path);
    return bcNotAnImage;
  }
  // The open only tests readability and is closed at once; O_NONBLOCK keeps it from waiting.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    detail = SystemReason(errno);
    return bcCannotRead;
  }
  close(fd);
  detail = st.st_size == 0 ? "an empty file" : "not a known image format";
  return bcNotAnImage;
}

TTempFile::TTempFile(std::string path, int fd)
    : fPath(std::move(path)), fFd(fd), fRegistered(fPath) {}

TTempFile TTempFile::Unnamed(int fd, std::string path) {
  TTempFile file;
  file.fPath = std::move(path);
  file.fFd = fd;
  // With fNamed false, Remove closes the descriptor without unlinking the /proc path, and closing
  // it is what frees an O_TMPFILE file; fRegistered stays empty.
  file.fNamed = false;
  return file;
}

TTempFile::TTempFile(TTempFile&& other) noexcept
    : fPath(std::move(other.fPath)),
      fFd(other.fFd),
      fNamed(other.fNamed),
      fRegistered(std::move(other.fRegistered)) {
  // The emptied source has no path to unlink and no descriptor to close when its own destructor
  // runs.
  other.fPath.clear();
  other.fFd = -1;
}

TTempFile& TTempFile::operator=(TTempFile&& other) noexcept {
  if (this != &other) {
    Remove();
    fPath = std::move(other.fPath);
    fFd = other.fFd;
    fNamed = other.fNamed;
    fRegistered = std::move(other.fRegistered);
    other.fPath.clear();
    other.fFd = -1;
  }
  return *this;
}

void TTempFile::Remove() {
  if (!fPath.empty() && fNamed) unlink(fPath.c_str());
  fRegistered.Release();
  if (fFd >= 0) close(fFd);
  fFd = -1;
  fPath.clear();
}

void TTempFile::Keep() {
  fRegistered.Release();
  if (fFd >= 0) close(fFd);
  fFd = -1;
  fPath.clear();
}

namespace {

std::string TempFolder() {
  std::error_code ec;
  std::string folder = std::filesystem::temp_directory_path(ec).string();
  // Falls back to /tmp and always adds a trailing "/", so names can be appended directly.
  if (ec || folder.empty()) folder = "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

// The name through which the open file `fd` can be opened again, or empty when the system
// gives none (no /proc).
std::string DescriptorPath(int fd) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  struct stat byName {
  }, byFd{};
  // The inode and device comparison makes sure the /proc name reaches this very file, not a
  // missing or unrelated entry.
  if (stat(path.c_str(), &byName) != 0 || fstat(fd, &byFd) != 0 || byName.st_ino != byFd.st_ino ||
      byName.st_dev != byFd.st_dev)
    return {};
  return path;
}

// Whether the loader needs the file's extension to choose its reader (a camera raw file
// that looks like a TIFF file, a format read through a plug-in).
bool ExtensionChoosesReader(const std::string& path) {
  // Differing answers mean the extension changes which reader is chosen, so the copy must keep it.
  return FindFileFormat(path, ffFallbackToExtension) != FindFileFormat(path, ffContentOnly);
}

bool CopyData(int in, int out, const std::string& source, std::string& error) {
  for (;;) {
    // Null offsets use and advance the descriptors' own offsets, so after a fallback the read loop
    // goes on where the in-kernel copy stopped; 0 means end of file.
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Some file systems refuse in-kernel copies: go on with plain reads and writes.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EBADF)
      break;
    error = "Cannot write a temporary copy of " + source + ": " + SystemReason(errno);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "Cannot read " + source + ": " + SystemReason(errno);
      return false;
    }
    if (n == 0) return true;
    if (!WriteAllTo(out, buffer.data(), static_cast<size_t>(n))) {
      error = "Cannot write a temporary copy of " + source + ": " + SystemReason(errno);
      return false;
    }
  }
}

}  // namespace

TTempFile MakeTempCopy(const std::string& source, std::string& error) {
  // O_NONBLOCK keeps the open of a named pipe from waiting; fstat then checks the descriptor
  // actually opened, and the flag is cleared before the blocking reads of the copy.
  const int in = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    error = "Cannot read " + source + ": " + SystemReason(errno);
    return {};
  }
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "Cannot copy " + source + ": not a regular file";
    close(in);
    return {};
  }
  fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
  const std::string folder = TempFolder();
  TTempFile copy;
  int out = -1;
  // The unnamed file is tried only when the extension does not matter; if it cannot be made or
  // reached through /proc, a named file with the extension is created instead.
  if (!ExtensionChoosesReader(source)) {
    out = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    std::string path = out >= 0 ? DescriptorPath(out) : std::string();
    if (!path.empty()) {
      copy = TTempFile::Unnamed(out, std::move(path));
    } else if (out >= 0) {
      close(out);
      out = -1;
    }
  }
  if (copy.Empty()) {
    const std::string ext = LowerExtension(source);
    // "RAW.CR2" gives the suffix ".cr2"; an extension longer than 16 characters, or none, gives no
    // suffix.
    const std::string suffix = ext.empty() || ext.size() > kMaxKeptExtension ? "" : "." + ext;
    const auto hold = IEHoldTempNames();
    std::string name = MakeUnique(folder, "quillmere-", suffix, out);
    if (out < 0) {
      error = "Cannot create a temporary copy in " + folder + ": " + SystemReason(errno);
      close(in);
      return {};
    }
    copy = TTempFile(std::move(name), out);
  }
  const bool ok = CopyData(in, out, source, error);
  close(in);
  // On failure `copy` goes out of scope and removes the partial file.
  if (!ok) return {};
  return copy;
}

TTempFile NameBeside(const std::string& path, std::string& error) {
  TIEReplaceTarget target;
  if (!IEResolveReplaceTarget(path, target, error)) {
    error = "Cannot create file " + path + ": " + error;
    return {};
  }
  const std::string folder(FolderPart(target.Path));
  // For "out/photo.jpg" the prefix is ".photo.jpg." in "out/", a hidden name beside the target.
  const std::string prefix = "." + target.Path.substr(folder.size()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = IEUniqueTempName(folder, prefix);
    // Only the name is chosen here, not created; up to 100 candidates are tried.
    if (!PathExists(name)) return TTempFile(std::move(name));
  }
  error = "Cannot create a file in " + (folder.empty() ? std::string(".") : folder) +
          ": no unique file name found";
  return {};
}

bool FinishTempBeside(TTempFile& file, const std::string& path, std::string& error) {
  TIEReplaceTarget target;
  if (!IEResolveReplaceTarget(path, target, error)) {
    file.Remove();
    return false;
  }
  const int fd = open(file.Path().c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) IETakeOwnership(fd, target);
  // The data reach the disk before the name does.
  int result = fd < 0 || fsync(fd) != 0 ? errno : 0;
  if (fd >= 0) close(fd);
  if (result == 0 && std::rename(file.Path().c_str(), target.Path.c_str()) != 0) result = errno;
  if (result != 0) {
    error = SystemReason(result);
    file.Remove();
    return false;
  }
  // After the rename the file lives under the target name; Keep stops the destructor from acting
  // on the old temporary name.
  file.Keep();
  const std::string folder(FolderPart(target.Path));
  // Flushing the folder makes the rename itself reach the disk.
  IESyncFolder(folder.empty() ? "." : folder);
  return true;
}

}  // namespace quillmere
