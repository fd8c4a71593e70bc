#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "job/target_size.h"

namespace quillmere {

// What happened to a file, or to one frame of it. The names BatchCodeName gives are stable:
// scripts and the JSON report compare them.
enum TBatchCode : int32_t {
  bcOK = 0,
  // Failures: the file or frame could not be processed or written.
  bcFileNotFound,
  bcCannotRead,
  bcLoadFailed,
  bcWriteFailed,
  bcCopyFailed,
  bcOutOfMemory,
  bcError,
  // Skips: nothing went wrong, but nothing was written for the file or frame.
  bcNotAnImage,
  bcNotOverwritten,
  // Notes: the work was done; something the user may want to know.
  bcOutputReplaced,
  // An output of the run replaced an input before that input was read: it was read from a
  // copy made before.
  bcInputProtected,
  // The reader worked around damage (a truncated file decoded to its end, say).
  bcWarning,
  // The JPEG size search ended outside the tolerance of the target.
  bcTargetMissed,
};

// "ok", "file-not-found", "cannot-read", "load-failed", "write-failed", "copy-failed",
// "out-of-memory", "error", "not-an-image", "not-overwritten", "output-replaced",
// "input-protected", "warning", "target-missed"; "error" for a value outside the enumeration.
std::string_view BatchCodeName(TBatchCode code);
bool IsFailure(TBatchCode code);
bool IsSkip(TBatchCode code);
bool IsNote(TBatchCode code);

// Why a frame that went through the write decision was not written.
enum TSkipReason : int32_t {
  srNone = 0,
  srKeptExisting,  // its output exists and was not to be replaced
  srCondition,     // not resampled (condition or do-not-enlarge) and not saved in any case
  srStopped,       // the run was cancelled at this frame's overwrite question
  srUpToDate,      // the whole file: its output exists and is newer (SkipExisting), not read
};

// "kept-existing", "condition", "stopped", "up-to-date"; empty for srNone.
std::string_view SkipReasonName(TSkipReason reason);

// One line of the run's report: a file that failed or was skipped, or a note about it.
struct TReportLine {
  std::string Source;  // the entry's path as listed
  int32_t Frame = -1;  // zero-based frame, -1 when the line is about the whole file
  TBatchCode Code = bcOK;
  std::string Detail;  // short English text
  std::string Domain;  // where it happened: a format name ("JPEG") or "file"
};

// One frame as the run saw it, or as a dry run plans it.
struct TFrameRecord {
  std::string Source;
  int32_t Frame = 0;
  int32_t Frames = 0;   // 0 when the file was not recognised
  int32_t Format = 0;   // file-type id found by content, 0 when unknown
  bool Loaded = false;  // the frame was read; the sizes below are known
  int32_t Width = 0;
  int32_t Height = 0;
  TargetSize Target;  // the computed size, also when the frame is not resampled
  bool Resampled = false;
  bool Written = false;
  std::string Output;  // the frame's output path; empty when none was formed
  TBatchCode Code = bcOK;
  std::string Detail;
  TSkipReason Skipped = srNone;       // why a frame without error was not written
  std::vector<std::string> Warnings;  // what the reader worked around
  int32_t Quality = 0;                // JPEG quality written (or planned); 0 for none
  int64_t FileSize = -1;              // bytes of the written single-page file; -1 unknown
  int64_t TargetBytes = 0;            // the JPEG size searched for; 0 when none was
  // A plan's doubts: what could not be checked without writing; empty when none.
  std::string Uncertain;
  // The extra size this output was made for ("320x320:_thumb"); empty for the main output.
  std::string Extra;
};

// A failure of one step for the current file, caught by the runner, which goes on with the
// next entry.
class EBatchError : public std::runtime_error {
 public:
  EBatchError(TBatchCode code, const std::string& detail, std::string domain)
      : std::runtime_error(detail), fCode(code), fDomain(std::move(domain)) {}
  TBatchCode Code() const { return fCode; }
  const std::string& Domain() const { return fDomain; }

 private:
  TBatchCode fCode;
  std::string fDomain;
};

struct TRunReport {
  std::vector<TReportLine> Lines;  // in the order things happened

  int32_t FilesProcessed = 0;     // entries the run worked on
  int32_t FilesFailed = 0;        // entries with a failure
  int32_t FilesNotImages = 0;     // entries skipped as not an image
  int32_t FilesNotProcessed = 0;  // entries left alone after STOP
  int32_t FramesLoaded = 0;
  int32_t FramesResampled = 0;
  int32_t FramesWritten = 0;
  int32_t FramesKept = 0;         // not written: the output exists and was kept
  int32_t FramesNotSelected = 0;  // not written: not resampled and not saved in any case
  int32_t FramesStopped = 0;      // not written: the run was cancelled at its question
  int32_t Warnings = 0;           // reader warnings, over all frames
  bool Stopped = false;
  // Where the run's outputs went: the folder the end of the run offers to open.
  std::string OutputFolder;

  bool HasFailures() const { return FilesFailed > 0; }
  // Every entry the run worked on was done: none failed or was not an image, and the run
  // was not stopped before its end.
  bool AllDone() const { return FilesFailed == 0 && FilesNotImages == 0 && !Stopped; }
  // One line of counts in English, such as "3 files: 2 done, 1 failed; 4 frames written";
  // for a dry run's plan, "... 4 frames to write". Frames not written and warnings follow
  // when there are any: ", 2 kept (output exists), 1 skipped by condition; 1 warning". The
  // file count includes the files a stop left alone.
  std::string CountsText(bool plan = false) const;
};

}  // namespace quillmere
