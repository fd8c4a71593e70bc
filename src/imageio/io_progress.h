#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/progress.h"

namespace quillmere {

// Progress record of one load or save: the percentage callback (sent only when the value
// changes) and the aborting flag shared with the TImageIO. A reader or writer sets
// Aborting on failure; a short write to the output stream sets it too. Coders say why
// through Fail, and report damage they worked around (a truncated file decoded to its
// end) through Warn; TImageIO passes both on to its caller.
struct TProgressRec {
  TProgressRec(const TIEProgressEvent& event, void* sender, bool& aborting)
      : Reporter(event, sender), Aborting(aborting) {}

  void Report(int32_t percent) { Reporter.Report(percent); }

  // Sets Aborting; the first reason given is kept.
  void Fail(std::string reason) {
    Aborting = true;
    if (Error.empty()) Error = std::move(reason);
  }
  void Warn(std::string text) { Warnings.push_back(std::move(text)); }

  TIEProgressReporter Reporter;
  bool& Aborting;
  std::string Error;                  // short English text; empty when no reason was given
  std::vector<std::string> Warnings;  // short English texts, in the order they arose
};

}  // namespace quillmere
