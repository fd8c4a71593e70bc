#pragma once

#include <cstdint>

#include "imaging/progress.h"

namespace quillmere {

// Progress record of one load or save: the percentage callback (sent only when the value
// changes) and the aborting flag shared with the TImageIO. A reader or writer sets
// Aborting on failure; a short write to the output stream sets it too.
struct TProgressRec {
  TProgressRec(const TIEProgressEvent& event, void* sender, bool& aborting)
      : Reporter(event, sender), Aborting(aborting) {}

  void Report(int32_t percent) { Reporter.Report(percent); }

  TIEProgressReporter Reporter;
  bool& Aborting;
};

}  // namespace quillmere
