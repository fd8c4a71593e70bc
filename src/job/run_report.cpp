/*
 * Turns batch codes and skip reasons into the fixed names that scripts and reports compare, sorts
 * each code into failure, skip or note, and builds the one-line count summary of a run. IsFailure
 * is defined by exclusion: any code that is not bcOK, not a skip and not a note counts as a
 * failure, so a new code is a failure unless IsSkip or IsNote lists it.
 */
#include "job/run_report.h"

namespace quillmere {

std::string_view BatchCodeName(TBatchCode code) {
  switch (code) {
    case bcOK:
      return "ok";
    case bcFileNotFound:
      return "file-not-found";
    case bcCannotRead:
      return "cannot-read";
    case bcLoadFailed:
      return "load-failed";
    case bcWriteFailed:
      return "write-failed";
    case bcCopyFailed:
      return "copy-failed";
    case bcOutOfMemory:
      return "out-of-memory";
    case bcError:
      return "error";
    case bcNotAnImage:
      return "not-an-image";
    case bcNotOverwritten:
      return "not-overwritten";
    case bcOutputReplaced:
      return "output-replaced";
    case bcInputProtected:
      return "input-protected";
    case bcWarning:
      return "warning";
    case bcTargetMissed:
      return "target-missed";
  }
  // Reached only for a value outside the enumeration, since every listed case returns.
  return "error";
}

bool IsFailure(TBatchCode code) {
  return code != bcOK && !IsSkip(code) && !IsNote(code);
}

bool IsSkip(TBatchCode code) {
  return code == bcNotAnImage || code == bcNotOverwritten;
}

bool IsNote(TBatchCode code) {
  return code == bcOutputReplaced || code == bcInputProtected || code == bcWarning ||
         code == bcTargetMissed;
}

std::string_view SkipReasonName(TSkipReason reason) {
  switch (reason) {
    case srKeptExisting:
      return "kept-existing";
    case srCondition:
      return "condition";
    case srStopped:
      return "stopped";
    case srUpToDate:
      return "up-to-date";
    case srNone:
      break;
  }
  // srNone breaks out of the switch to here, as does any value outside the enumeration, and both
  // give an empty view.
  return {};
}

std::string TRunReport::CountsText(bool plan) const {
  const auto count = [](int32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // Failed and not-an-image entries are counted in FilesProcessed as well, so they are taken out:
  // 5 processed, 1 failed and 1 not an image gives 3 done.
  const int32_t done = FilesProcessed - FilesFailed - FilesNotImages;
  // The files a stop left alone belong to the run's list too.
  std::string text = count(FilesProcessed + FilesNotProcessed, "file", "files") + ": " +
                     std::to_string(done) + " done";
  if (FilesFailed > 0) text += ", " + std::to_string(FilesFailed) + " failed";
  if (FilesNotImages > 0) text += ", " + std::to_string(FilesNotImages) + " not an image";
  if (FilesNotProcessed > 0) text += ", " + std::to_string(FilesNotProcessed) + " not processed";
  // The frame count is always printed, even "0 frames written"; every other part is added only
  // when its count is above zero.
  text += "; " + count(FramesWritten, "frame", "frames") + (plan ? " to write" : " written");
  if (FramesKept > 0) text += ", " + std::to_string(FramesKept) + " kept (output exists)";
  if (FramesNotSelected > 0)
    text += ", " + std::to_string(FramesNotSelected) + " skipped by condition";
  if (FramesStopped > 0) text += ", " + std::to_string(FramesStopped) + " cancelled";
  if (Warnings > 0) text += "; " + count(Warnings, "warning", "warnings");
  if (Stopped) text += "; stopped";
  return text;
}

}  // namespace quillmere
