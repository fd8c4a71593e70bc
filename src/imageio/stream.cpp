#include "imageio/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {

int64_t TIEMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || fPosition >= Size()) return 0;
  const int64_t n = std::min(count, Size() - fPosition);
  std::memcpy(buffer, fData.data() + fPosition, static_cast<size_t>(n));
  fPosition += n;
  return n;
}

int64_t TIEMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = fPosition + count;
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
  fPosition = std::min(fPosition, size);
  return true;
}

TIEFileStream::TIEFileStream(const std::string& fileName, TIEFileMode mode) {
  const char* how = mode == TIEFileMode::Read     ? "rbe"
                    : mode == TIEFileMode::Create ? "wbe"
                                                  : "r+be";
  fFile = std::fopen(fileName.c_str(), how);
  if (!fFile) fError = std::strerror(errno);
}

std::unique_ptr<TIEFileStream> TIEFileStream::CreateUnique(const std::string& folder,
                                                           const std::string& prefix,
                                                           std::string& fileName) {
  std::unique_ptr<TIEFileStream> stream(new TIEFileStream());
  std::random_device random;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder.empty() ? std::string(".") : folder;
    if (name.back() != '/') name += '/';
    name += prefix;
    for (int i = 0; i < 10; ++i) name += kDigits[random() % 36];
    name += ".tmp";
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      stream->fError = std::strerror(errno);
      return stream;
    }
    stream->fFile = fdopen(fd, "w+b");
    if (!stream->fFile) {
      stream->fError = std::strerror(errno);
      close(fd);
      unlink(name.c_str());
      return stream;
    }
    fileName = name;
    return stream;
  }
  stream->fError = "no unique file name found";
  return stream;
}

TIEFileStream::~TIEFileStream() {
  Close();
}

bool TIEFileStream::Close() {
  if (!fFile) return true;
  const bool ok = std::fclose(fFile) == 0;
  fFile = nullptr;
  return ok;
}

int64_t TIEFileStream::Read(void* buffer, int64_t count) {
  if (!fFile || count <= 0) return 0;
  return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), fFile));
}

int64_t TIEFileStream::Write(const void* buffer, int64_t count) {
  if (!fFile || count <= 0) return 0;
  return static_cast<int64_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), fFile));
}

bool TIEFileStream::Seek(int64_t position) {
  return fFile && position >= 0 && fseeko(fFile, position, SEEK_SET) == 0;
}

int64_t TIEFileStream::Position() const {
  return fFile ? ftello(fFile) : 0;
}

int64_t TIEFileStream::Size() const {
  if (!fFile) return 0;
  std::fflush(fFile);
  struct stat st {};
  return fstat(fileno(fFile), &st) == 0 ? st.st_size : 0;
}

bool TIEFileStream::Truncate(int64_t size) {
  if (!fFile || size < 0 || std::fflush(fFile) != 0) return false;
  return ftruncate(fileno(fFile), size) == 0;
}

}  // namespace quillmere
