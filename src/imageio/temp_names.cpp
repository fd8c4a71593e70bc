#include "imageio/temp_names.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace quillmere {

namespace {

// More than a run ever holds at once: one output being replaced, one multi-page document,
// a few input copies.
constexpr int kSlots = 64;
constexpr size_t kMaxPath = 4096;

enum TSlotState : int { ssFree = 0, ssFilling, ssReady, ssRemoving };

struct TSlot {
  std::atomic<int> State{ssFree};
  char Name[kMaxPath];
};

static_assert(std::atomic<int>::is_always_lock_free);

TSlot gSlots[kSlots];
std::recursive_mutex gHold;

}  // namespace

int IERegisterTempName(const std::string& path) {
  if (path.empty() || path.size() >= kMaxPath) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = ssFree;
    if (!gSlots[i].State.compare_exchange_strong(expected, ssFilling)) continue;
    std::memcpy(gSlots[i].Name, path.c_str(), path.size() + 1);
    gSlots[i].State.store(ssReady, std::memory_order_release);
    return i;
  }
  return -1;
}

void IEUnregisterTempName(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  // A slot a handler is removing stays its own: the process is ending anyway.
  int expected = ssReady;
  gSlots[slot].State.compare_exchange_strong(expected, ssFree);
}

std::unique_lock<std::recursive_mutex> IEHoldTempNames() {
  return std::unique_lock<std::recursive_mutex>(gHold);
}

void IERemoveRegisteredTempNames() {
  gHold.lock();
  for (TSlot& slot : gSlots) {
    int expected = ssReady;
    if (slot.State.compare_exchange_strong(expected, ssRemoving, std::memory_order_acquire))
      unlink(slot.Name);
  }
}

}  // namespace quillmere
