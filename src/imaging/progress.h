#pragma once

#include <cstdint>
#include <functional>

namespace quillmere {

// Progress callback (Sender, percent). May be called from a worker thread of the
// resampler while the caller waits; hosts marshal it to their own thread.
using TIEProgressEvent = std::function<void(void* sender, int32_t percent)>;

// Sends a percentage only when it differs from the last one sent; the first always goes.
class TIEProgressReporter {
 public:
  TIEProgressReporter(const TIEProgressEvent& event, void* sender)
      : fEvent(event), fSender(sender) {}

  void Report(int32_t percent) {
    if (!fEvent || (fSent && percent == fLast)) return;
    fSent = true;
    fLast = percent;
    fEvent(fSender, percent);
  }

 private:
  const TIEProgressEvent& fEvent;
  void* fSender;
  bool fSent = false;
  int32_t fLast = 0;
};

}  // namespace quillmere
