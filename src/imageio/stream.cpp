/*
 * Implements the two byte streams the coders use, and the file-system steps for writing a file in
 * place of another. TIEMemoryStream is a growable byte vector with a cursor; TIEFileStream wraps a
 * stdio FILE made from a raw descriptor and keeps only the first system error in fError, so later
 * failures never hide the first cause. The free functions resolve the real file behind a chain of
 * symbolic links together with its permissions, give a new file that file's owner and mode, link a
 * file without a name under the final name, and sync a folder. IEPlaceUnnamed holds the temp-name
 * lock while each temporary name it makes exists under a registration.
 */
#include "imageio/stream.h"

#include "imageio/temp_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {

int64_t TIEMemoryStream::Read(void* buffer, int64_t count) {
  // A position left beyond the end by Seek reads as end of data and gives 0, not an error.
  if (count <= 0 || fPosition >= Size()) return 0;
  // Short reads happen only at the end; for example, 10 bytes asked at position 95 of a 100-byte
  // vector give 5.
  const int64_t n = std::min(count, Size() - fPosition);
  std::memcpy(buffer, fData.data() + fPosition, static_cast<size_t>(n));
  fPosition += n;
  return n;
}

int64_t TIEMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = fPosition + count;
  // Growing with resize zero-fills any gap between the old end and fPosition before the copy
  // lands.
  if (end > Size()) fData.resize(static_cast<size_t>(end));
  std::memcpy(fData.data() + fPosition, buffer, static_cast<size_t>(count));
  fPosition = end;
  return count;
}

bool TIEMemoryStream::Seek(int64_t position) {
  if (position < 0) return false;
  fPosition = position;  // writing past the end fills the gap with zeros
  return true;
}

bool TIEMemoryStream::Truncate(int64_t size) {
  if (size < 0) return false;
  fData.resize(static_cast<size_t>(size));
  // The cursor is pulled back only when it lay past the new end; extending leaves it where it was.
  fPosition = std::min(fPosition, size);
  return true;
}

namespace {

// Symbolic links followed before a chain counts as endless, as the kernel does.
constexpr int kMaxLinks = 40;
// Random characters and the ending of a temporary name.
constexpr size_t kRandomChars = 10;
constexpr std::string_view kTempEnding = ".tmp";

// Create truncates an existing file. ReadWrite, and any other value, has no O_CREAT, so it needs a
// file that already exists.
int OpenFlags(TIEFileMode mode) {
  switch (mode) {
    case TIEFileMode::Read:
      return O_RDONLY;
    case TIEFileMode::Create:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case TIEFileMode::ReadWrite:
    default:
      return O_RDWR;
  }
}

// "file" gives ".", "/x" gives "/", and "/a/b" gives "/a".
std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

TIEFileStream::TIEFileStream(const std::string& fileName, TIEFileMode mode) {
  // Without O_NONBLOCK, opening a named pipe waits for its other end for ever.
  const int fd = open(fileName.c_str(), OpenFlags(mode) | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    fError = std::strerror(errno);
    return;
  }
  struct stat st {};
  // In Read mode only regular files pass, and writing modes accept anything fstat succeeds on.
  if (fstat(fd, &st) != 0 || (mode == TIEFileMode::Read && !S_ISREG(st.st_mode))) {
    // When fstat itself fails, st stays zero-filled, so that case is reported as "not a regular
    // file".
    fError = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
    close(fd);
    return;
  }
  const int flags = fcntl(fd, F_GETFL);
  // O_NONBLOCK was only for the open; clearing it makes later reads and writes wait as stdio
  // expects.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // The stdio mode must match the descriptor's access, and "wb" does not truncate again here
  // because O_TRUNC already did.
  const char* how = mode == TIEFileMode::Read ? "rb" : mode == TIEFileMode::Create ? "wb" : "r+b";
  fFile = fdopen(fd, how);
  if (!fFile) {
    fError = std::strerror(errno);
    close(fd);
  }
}

std::unique_ptr<TIEFileStream> TIEFileStream::CreateUnique(const std::string& folder,
                                                           const std::string& prefix,
                                                           std::string& fileName, mode_t mode) {
  std::unique_ptr<TIEFileStream> stream(new TIEFileStream());
  // An empty folder means the current one; the trailing slash is added because IEUniqueTempName
  // appends the name directly.
  std::string dir = folder.empty() ? std::string("./") : folder;
  if (dir.back() != '/') dir += '/';
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = IEUniqueTempName(dir, prefix);
    // O_EXCL makes a name that already exists fail with EEXIST. Only that error takes another
    // random name; any other error ends the search.
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      stream->fError = std::strerror(errno);
      return stream;
    }
    stream->fFile = fdopen(fd, "w+b");
    if (!stream->fFile) {
      stream->fError = std::strerror(errno);
      close(fd);
      // The name was created by this call, so it is removed again rather than left empty on disk.
      unlink(name.c_str());
      return stream;
    }
    // fileName is written only on success, and stays untouched on every failure path.
    fileName = name;
    return stream;
  }
  stream->fError = "no unique file name found";
  return stream;
}

std::unique_ptr<TIEFileStream> TIEFileStream::CreateUnnamed(const std::string& folder,
                                                            mode_t mode) {
  std::unique_ptr<TIEFileStream> stream(new TIEFileStream());
  const std::string dir = folder.empty() ? std::string(".") : folder;
  // With O_TMPFILE the path names the folder, not the file; an empty folder means ".".
  const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0) {
    stream->fError = std::strerror(errno);
    return stream;
  }
  stream->fFile = fdopen(fd, "w+b");
  if (!stream->fFile) {
    stream->fError = std::strerror(errno);
    close(fd);
  }
  return stream;
}

TIEFileStream::~TIEFileStream() {
  Close();
}

void TIEFileStream::Failed(int error) {
  // Only the first failure is kept, so a later flush or close error cannot replace the reason a
  // write gave.
  if (fError.empty()) fError = std::strerror(error);
}

int TIEFileStream::Descriptor() const {
  return fFile ? fileno(fFile) : -1;
}

bool TIEFileStream::Close() {
  if (!fFile) return true;
  // errno is cleared so that a failing fclose that sets no errno is reported as EIO and not as
  // some stale value.
  errno = 0;
  const bool ok = std::fclose(fFile) == 0;
  if (!ok) Failed(errno != 0 ? errno : EIO);
  // The FILE is gone even when fclose failed, so a second Close, or the destructor, returns true
  // without touching it.
  fFile = nullptr;
  return ok;
}

bool TIEFileStream::Sync() {
  if (!fFile) return false;
  // The stdio buffer must reach the kernel before fsync, or the bytes still in it would not be
  // synced.
  if (std::fflush(fFile) != 0) {
    Failed(errno);
    return false;
  }
  if (fsync(fileno(fFile)) != 0) {
    Failed(errno);
    return false;
  }
  return true;
}

int64_t TIEFileStream::Read(void* buffer, int64_t count) {
  if (!fFile || count <= 0) return 0;
  return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), fFile));
}

int64_t TIEFileStream::Write(const void* buffer, int64_t count) {
  if (!fFile || count <= 0) return 0;
  errno = 0;
  const size_t n = std::fwrite(buffer, 1, static_cast<size_t>(count), fFile);
  // The system's reason (no space, file too large) is what the user needs to hear.
  if (static_cast<int64_t>(n) != count) Failed(errno != 0 ? errno : EIO);
  return static_cast<int64_t>(n);
}

bool TIEFileStream::Seek(int64_t position) {
  return fFile && position >= 0 && fseeko(fFile, position, SEEK_SET) == 0;
}

int64_t TIEFileStream::Position() const {
  return fFile ? ftello(fFile) : 0;
}

int64_t TIEFileStream::Size() const {
  if (!fFile) return 0;
  // Flushing first lets bytes still in the stdio buffer count in st_size.
  std::fflush(fFile);
  struct stat st {};
  return fstat(fileno(fFile), &st) == 0 ? st.st_size : 0;
}

bool TIEFileStream::Truncate(int64_t size) {
  if (!fFile || size < 0) return false;
  // Pending buffered writes are flushed before cutting, so a later flush cannot write them past
  // the new size.
  if (std::fflush(fFile) != 0 || ftruncate(fileno(fFile), size) != 0) {
    Failed(errno);
    return false;
  }
  return true;
}

// ---- names and replacement ----

size_t IEFileNameMax(const std::string& folder) {
  const long max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  // pathconf returns -1 when the limit is unknown, and 255 is taken then.
  return max > 0 ? static_cast<size_t>(max) : size_t{255};
}

// For "aé" (61 C3 A9) cut to 2 bytes, text[2] is the continuation byte A9, so end backs off to 1
// and "a" is returned.
std::string IECutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  // Back off over continuation bytes to the start of the cut sequence.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string IEUniqueTempName(const std::string& folder, const std::string& prefix) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random{std::random_device{}()};
  const size_t room = IEFileNameMax(folder);
  // The folder's name limit applies to the last path component only. With a limit of 255 the
  // prefix keeps at most 255 - 14 = 241 bytes, and a limit of 14 or less drops it entirely.
  const size_t fixed = kRandomChars + kTempEnding.size();
  std::string name = folder + IECutUtf8(prefix, room > fixed ? room - fixed : 0);
  // Each of the 10 characters is one of the 36 in kDigits; the generator is per thread, so no
  // state is shared between threads.
  for (size_t i = 0; i < kRandomChars; ++i) name += kDigits[random() % 36];
  name += kTempEnding;
  return name;
}

bool IEResolveReplaceTarget(const std::string& fileName, TIEReplaceTarget& target,
                            std::string& error) {
  std::string path = fileName;
  for (int hop = 0;; ++hop) {
    struct stat st {};
    // Any lstat failure ends the walk here with Exists false and the other fields at their
    // defaults.
    if (lstat(path.c_str(), &st) != 0) {
      // Nothing there yet (also the end of a dangling link): a new file is made.
      target = TIEReplaceTarget{path};
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      target.Path = path;
      target.Exists = true;
      target.Mode = st.st_mode & 07777;
      target.Owner = st.st_uid;
      target.Group = st.st_gid;
      return true;
    }
    // The check comes after kMaxLinks links have been followed, so a chain of exactly 40 links
    // still resolves.
    if (hop == kMaxLinks) {
      error = std::strerror(ELOOP);
      return false;
    }
    // readlink writes no terminator and may truncate silently, so the buffer is one byte larger
    // than lstat reports, or 4097 bytes when lstat reports 0.
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0) {
      error = std::strerror(errno);
      return false;
    }
    link.resize(static_cast<size_t>(n));
    // A relative link is read from the folder the link lies in.
    path = !link.empty() && link[0] == '/' ? link : FolderOfPath(path) + "/" + link;
  }
}

void IETakeOwnership(int fd, const TIEReplaceTarget& target) {
  if (fd < 0 || !target.Exists) return;
  if (fchown(fd, target.Owner, target.Group) != 0) {
    // Owner -1 leaves the owner as it is, which keeps the group when a plain user may not give the
    // file away; a failure here is ignored too.
    const int ignored = fchown(fd, static_cast<uid_t>(-1), target.Group);
    (void)ignored;
  }
  // The mask drops the set-user, set-group and sticky bits, and the result of fchmod is not
  // checked.
  fchmod(fd, target.Mode & 0777);
}

namespace {

// Links the unnamed file open as `fd` to `name`; 0 or the system's error.
int LinkUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // Linking through the /proc path with AT_SYMLINK_FOLLOW links the file the descriptor refers to,
  // not the symbolic link /proc shows.
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  // An existing name is returned at once, so the caller can take the rename route without a second
  // linkat.
  if (error == EEXIST) return error;
  // Without /proc, linking the descriptor itself may still be allowed.
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  // When both attempts fail, the first attempt's error is reported.
  return error;
}

}  // namespace

int IEPlaceUnnamed(int fd, const std::string& path) {
  // The lock spans every link and rename below, so a removal running on another thread sees each
  // temporary name either registered or not yet made.
  const auto hold = IEHoldTempNames();
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    // Nothing to replace: the name itself is given, atomically.
    const int error = LinkUnnamed(fd, path);
    // EEXIST here means a file appeared since the lstat, and the replacing route below is taken
    // instead.
    if (error != EEXIST) return error;
  }
  // A link cannot replace a name: link beside it, then rename over it.
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // For "dir/out.tga" the temporary file becomes "dir/.out.tga." + 10 random characters + ".tmp",
  // in the same folder, so that rename stays on one file system.
  const std::string prefix = "." + path.substr(folder.size()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = IEUniqueTempName(folder, prefix);
    // The registration exists before the link makes the name, and it ends when the function
    // returns, after the rename has moved the name away or unlink has removed it.
    TIETempName registered(name);
    const int error = LinkUnnamed(fd, name);
    if (error == EEXIST) continue;
    if (error != 0) return error;
    if (std::rename(name.c_str(), path.c_str()) != 0) {
      const int renameError = errno;
      unlink(name.c_str());
      return renameError;
    }
    return 0;
  }
  // After 100 names that all existed, EEXIST is returned.
  return EEXIST;
}

void IESyncFolder(const std::string& folder) {
  // O_RDONLY is enough for fsync on a folder; every failure returns quietly, as the declaration
  // promises.
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace quillmere
