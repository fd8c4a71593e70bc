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

namespace quillmere {

namespace {

// Longest extension kept on a temporary name: the loader only needs the common ones.
constexpr size_t kMaxKeptExtension = 16;
// Longest part of a file name kept in the name of a temporary file beside it, so that the
// temporary name stays within the 255 bytes a file name may have.
constexpr size_t kMaxKeptName = 200;

std::string SystemReason(int error) {
  return std::strerror(error);
}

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
  fd = mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  return fd < 0 ? std::string() : pattern;
}

}  // namespace

std::string_view FolderPart(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string LowerExtension(std::string_view path) {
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

TBatchCode ClassifyUnrecognised(const std::string& path, std::string& detail) {
  if (path.empty()) {
    detail = "the entry names no file";
    return bcFileNotFound;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    const int error = errno;
    const bool missing = error == ENOENT || error == ENOTDIR;
    detail = missing ? "no such file" : SystemReason(error);
    return missing ? bcFileNotFound : bcCannotRead;
  }
  if (S_ISDIR(st.st_mode)) {
    detail = "a folder, not an image file";
    return bcNotAnImage;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    detail = SystemReason(errno);
    return bcCannotRead;
  }
  close(fd);
  detail = st.st_size == 0 ? "an empty file" : "not a known image format";
  return bcNotAnImage;
}

TTempFile& TTempFile::operator=(TTempFile&& other) noexcept {
  if (this != &other) {
    Remove();
    fPath = std::move(other.fPath);
    other.fPath.clear();
  }
  return *this;
}

void TTempFile::Remove() {
  if (!fPath.empty()) unlink(fPath.c_str());
  fPath.clear();
}

TTempFile MakeTempCopy(const std::string& source, std::string& error) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = "Cannot read " + source + ": " + SystemReason(errno);
    return {};
  }
  std::error_code ec;
  std::string folder = std::filesystem::temp_directory_path(ec).string();
  if (ec || folder.empty()) folder = "/tmp";
  if (folder.back() != '/') folder += '/';
  const std::string ext = LowerExtension(source);
  const std::string suffix = ext.empty() || ext.size() > kMaxKeptExtension ? "" : "." + ext;
  int out = -1;
  TTempFile copy(MakeUnique(folder, "quillmere-", suffix, out));
  if (out < 0) {
    error = "Cannot create a temporary copy in " + folder + ": " + SystemReason(errno);
    close(in);
    return {};
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "Cannot read " + source + ": " + SystemReason(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!WriteAllTo(out, buffer.data(), static_cast<size_t>(n))) {
      error = "Cannot write a temporary copy of " + source + ": " + SystemReason(errno);
      ok = false;
      break;
    }
  }
  close(in);
  if (close(out) != 0 && ok) {
    error = "Cannot write a temporary copy of " + source + ": " + SystemReason(errno);
    ok = false;
  }
  if (!ok) return {};
  return copy;
}

TTempFile CreateTempBeside(const std::string& path, std::string& error) {
  const std::string folder(FolderPart(path));
  const std::string name = path.substr(folder.size(), kMaxKeptName);
  int fd = -1;
  TTempFile file(MakeUnique(folder, "." + name + ".", "", fd));
  if (fd < 0) {
    error = "Cannot create a file in " + (folder.empty() ? std::string(".") : folder) + ": " +
            SystemReason(errno);
    return {};
  }
  close(fd);
  return file;
}

}  // namespace quillmere
