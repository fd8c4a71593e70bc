/*
 * Backs TIEFileBuffer with a temporary file that has no name, or whose name is removed at once,
 * and whose full size is reserved when it is created. Its bytes are reached only through mmap. Map
 * keeps one shared window aligned to 4 MiB blocks and maps it again only when a request falls
 * outside it. MapRow adds independent page-aligned mappings, kept in fRows until ReleaseRow or
 * Close. Close releases the window, every row mapping and then the descriptor. CopyFrom duplicates
 * a file of the same size through the descriptors alone, with no mapping.
 */
#include "imaging/bitmap_storage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>

namespace quillmere {

namespace {

// The shared window covers whole blocks of this size, so walking rows in either
// direction remaps only once per block.
constexpr int64_t kWindowBytes = int64_t{4} << 20;

// Computed once; 4096 is used when sysconf reports no positive page size. Every mmap offset below
// is rounded down to a multiple of this value.
int64_t PageSize() {
  static const int64_t page = [] {
    const long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? int64_t{p} : int64_t{4096};
  }();
  return page;
}

// An unset or empty TMPDIR falls back to /tmp.
std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

// True only for a non-empty range lying wholly inside the file; the test is written as offset <=
// size - length so that offset + length cannot overflow. With size 100: offset 90 and length 10
// pass, length 11 or length 0 fail.
bool RangeInside(int64_t offset, int64_t length, int64_t size) {
  return offset >= 0 && length > 0 && length <= size && offset <= size - length;
}

}  // namespace

TIEFileBuffer::~TIEFileBuffer() {
  Close();
}

bool TIEFileBuffer::Create(int64_t size) {
  // Closing first means a second Create cannot leak the earlier descriptor or its mappings.
  Close();
  if (size <= 0) return false;
  // A file without a name cannot be stranded by a kill; where the file system has none,
  // the named file is unlinked at once.
  int fd = open(TempFolder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // O_TMPFILE is not supported everywhere; the fallback creates a unique file from the mkostemp
  // template and unlinks it, so only the descriptor keeps it alive.
  if (fd < 0) {
    std::string name = TempFolder() + "/IMGXXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    unlink(name.c_str());
  }
  // Refuse early what cannot fit rather than reserving half of it block by block.
  struct statvfs fs {};
  // The check is skipped, leaving the decision to posix_fallocate, when fstatvfs fails or reports
  // a block size of 0. Example: 10 MiB with 4096-byte blocks needs 2560 free blocks.
  const bool fits = fstatvfs(fd, &fs) != 0 || fs.f_frsize == 0 ||
                    static_cast<uint64_t>(size) / fs.f_frsize <= uint64_t{fs.f_bavail};
  if (!fits || posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return false;
  }
  // State is set only on success, so a failed Create leaves the buffer closed.
  fFile = fd;
  fSize = size;
  return true;
}

void TIEFileBuffer::Close() {
  Unmap(fWindow);
  for (Mapping& m : fRows) Unmap(m);
  fRows.clear();
  if (fFile >= 0) ::close(fFile);
  fFile = -1;
  fSize = 0;
}

bool TIEFileBuffer::MapRange(int64_t offset, int64_t length, Mapping& mapping) const {
  const int64_t start = offset - offset % PageSize();
  const size_t bytes = static_cast<size_t>(offset + length - start);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fFile, start);
  if (p == MAP_FAILED) return false;
  mapping.offset = start;
  mapping.base = static_cast<uint8_t*>(p);
  mapping.length = bytes;
  return true;
}

// Resetting to the default mapping makes repeated calls on the same mapping harmless.
void TIEFileBuffer::Unmap(Mapping& mapping) {
  if (mapping.base != nullptr) munmap(mapping.base, mapping.length);
  mapping = Mapping{};
}

uint8_t* TIEFileBuffer::Map(int64_t offset, int64_t length) {
  if (fFile < 0 || !RangeInside(offset, length, fSize)) return nullptr;
  const bool inside = fWindow.base != nullptr && offset >= fWindow.offset &&
                      offset + length <= fWindow.offset + int64_t(fWindow.length);
  if (!inside) {
    // The old window is dropped before remapping, so a failed mmap leaves no window; any pointer
    // from an earlier Map is invalid from here on.
    Unmap(fWindow);
    const int64_t start = offset - offset % kWindowBytes;
    // The window covers from the block start to the block end, or to the end of the request when
    // the request crosses that end, and is capped at the file size. Offset 7.5 MiB with length 1
    // MiB gives the range 4 MiB to 8.5 MiB.
    const int64_t end = std::min(fSize, std::max(start + kWindowBytes, offset + length));
    if (!MapRange(start, end - start, fWindow)) return nullptr;
  }
  return fWindow.base + (offset - fWindow.offset);
}

uint8_t* TIEFileBuffer::MapRow(int64_t offset, int64_t length) {
  if (fFile < 0 || !RangeInside(offset, length, fSize)) return nullptr;
  Mapping m;
  if (!MapRange(offset, length, m)) return nullptr;
  // The requested offset is recorded, not the page-aligned one, because ReleaseRow matches on what
  // the caller passed.
  m.rowOffset = offset;
  fRows.push_back(m);
  return m.base + (offset - m.offset);
}

void TIEFileBuffer::ReleaseRow(int64_t offset) {
  // Searching from the back releases the newest mapping made at that offset first;
  // std::next(it).base() is the forward iterator to the same element.
  for (auto it = fRows.rbegin(); it != fRows.rend(); ++it) {
    if (it->rowOffset == offset) {
      Unmap(*it);
      fRows.erase(std::next(it).base());
      return;
    }
  }
}

bool TIEFileBuffer::CopyFrom(const TIEFileBuffer& source) {
  if (fFile < 0 || source.fFile < 0 || source.fSize != fSize) return false;
  loff_t in = 0;
  loff_t out = 0;
  // copy_file_range advances in and out by the same amount; the loop stops on 0 or on an error
  // other than EINTR.
  while (in < fSize) {
    const ssize_t n =
        copy_file_range(source.fFile, &in, fFile, &out, static_cast<size_t>(fSize - in), 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (in == fSize) return true;
  // Some file systems refuse in-kernel copies: finish with plain reads and writes.
  std::vector<uint8_t> buffer(size_t{1} << 20);
  // The fallback resumes where the kernel copy stopped, 1 MiB at a time. A read that ends early
  // fails the copy, and partial writes are retried until the chunk is done.
  while (in < fSize) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(fSize - in, buffer.size()));
    const ssize_t n = pread(source.fFile, buffer.data(), chunk, in);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = pwrite(fFile, buffer.data() + done, size_t(n - done), in + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
    in += n;
  }
  return true;
}

}  // namespace quillmere
