#include "imaging/system_memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace quillmere {

namespace {
constexpr size_t kLargePageBytes = size_t{2} << 20;
}  // namespace

void* SystemAlloc(size_t bytes) {
  if (bytes == 0) return nullptr;
#ifdef QUILLMERE_SANITIZED
  // The sanitizers watch only the heap: there an overrun of a pixel block is reported and
  // the fuzz targets' malloc limit counts the block.
  return std::calloc(bytes, 1);  // zeroed, as fresh pages are
#endif
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Pixel blocks are written end to end: large pages take one page fault where small
  // ones take 512, which dominates the first pass over a fresh image.
  if (bytes >= kLargePageBytes) madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

void SystemFree(void* block, size_t bytes) {
#ifdef QUILLMERE_SANITIZED
  std::free(block);
  return;
#endif
  if (block) munmap(block, bytes);
}

}  // namespace quillmere
