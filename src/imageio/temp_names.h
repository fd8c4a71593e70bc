#pragma once

#include <mutex>
#include <string>

namespace quillmere {

// Names of temporary files that exist only while the program writes them (a file built
// beside its final name, a named copy where the system has no unnamed files). A front end
// that is told to end calls IERemoveRegisteredTempNames, so that a run that is ended does
// not leave them behind.

// Registers `path`; returns its slot, or -1 when the table is full or the name too long
// (the file is then only removed the ordinary way).
int IERegisterTempName(const std::string& path);
// Forgets a slot (the file was renamed or removed). Does nothing for -1.
void IEUnregisterTempName(int slot);
// Held around every step that makes a registered name exist (the file created, linked or
// renamed into place, with its registration), so that the removal cannot miss a file that
// appears while it runs on another thread.
std::unique_lock<std::recursive_mutex> IEHoldTempNames();
// Unlinks every registered name and keeps the lock above for good, so that none appears
// again: for a program that ends right after. Not for a signal handler, which could
// interrupt a thread holding the lock.
void IERemoveRegisteredTempNames();

// A registration that ends with the object.
class TIETempName {
 public:
  TIETempName() = default;
  explicit TIETempName(const std::string& path) : fSlot(IERegisterTempName(path)) {}
  TIETempName(TIETempName&& other) noexcept : fSlot(other.fSlot) { other.fSlot = -1; }
  TIETempName& operator=(TIETempName&& other) noexcept {
    if (this != &other) {
      IEUnregisterTempName(fSlot);
      fSlot = other.fSlot;
      other.fSlot = -1;
    }
    return *this;
  }
  TIETempName(const TIETempName&) = delete;
  TIETempName& operator=(const TIETempName&) = delete;
  ~TIETempName() { IEUnregisterTempName(fSlot); }

  void Release() {
    IEUnregisterTempName(fSlot);
    fSlot = -1;
  }

 private:
  int fSlot = -1;
};

}  // namespace quillmere
