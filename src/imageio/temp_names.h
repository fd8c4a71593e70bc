#pragma once

#include <string>

namespace quillmere {

// Names of temporary files that exist only while the program writes them (a file built
// beside its final name, a named copy where the system has no unnamed files). A front end's
// handler of a terminating signal calls IERemoveRegisteredTempNames, so that a run that is
// ended does not leave them behind. The table has a fixed size and needs no allocation, so
// the removal is safe inside a signal handler.

// Registers `path`; returns its slot, or -1 when the table is full or the name too long
// (the file is then only removed the ordinary way).
int IERegisterTempName(const std::string& path);
// Forgets a slot (the file was renamed or removed). Does nothing for -1.
void IEUnregisterTempName(int slot);
// Unlinks every registered name. Async-signal-safe.
void IERemoveRegisteredTempNames() noexcept;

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
