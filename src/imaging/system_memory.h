#pragma once

#include <cstddef>

namespace quillmere {

// Zero-filled blocks straight from the operating system (anonymous mappings): no memset and,
// for large blocks, large pages, so a fresh image costs few page faults. nullptr on failure.
void* SystemAlloc(size_t bytes);
void SystemFree(void* block, size_t bytes);

}  // namespace quillmere
