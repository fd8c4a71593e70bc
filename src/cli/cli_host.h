#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "job/batch_host.h"
#include "job/run_report.h"

namespace quillmere {

class TBatchRunner;

enum class TOverwritePolicy { Ask, Yes, No };

// A terminal answer to the overwrite question: y(es), n(o), c(ancel), a(ll: yes to all),
// s(kip all: no to all); anything else, or end of input, closes the question.
TOverwriteAnswer ParseOverwriteAnswer(std::string_view line);

// Text for a terminal: control characters (C0, DEL and the C1 range in UTF-8) become escapes
// such as "\n", "\x1b" or "\u009b", so that a file name cannot move the cursor or change the
// terminal's state.
std::string EscapeControls(std::string_view text);
// `text` as it may go to `stream`: escaped when the stream is a terminal, unchanged otherwise.
std::string ForStream(std::string_view text, std::FILE* stream);

// One JSON object on one line with exactly the keys source, frame, frames, format, width,
// height, target_width, target_height, resampled, written, output, error, skipped, warnings,
// quality, file_size and uncertain. Sizes are null for a frame that was not loaded, output
// is null when none was formed, error is null or "code: detail", skipped is null or why a
// frame was not written ("kept-existing", "condition", "stopped"), warnings lists what the
// reader worked around, quality is the JPEG quality written (null for other formats),
// file_size the bytes of a written single-page file, uncertain what a plan could not check.
std::string FrameRecordJson(const TFrameRecord& record);
// {"summary":{...}}: the counts, whether the run stopped, the seconds it took and every
// report line (problems) with its source, frame, code, detail and domain.
std::string SummaryJson(const TRunReport& report, bool dryRun, double seconds);
// One line of a dry run's plan: "source [i/n] WxH -> TWxTH resample -> output", then the
// JPEG quality, warnings and what is uncertain; a frame not written says why.
std::string FrameRecordText(const TFrameRecord& record);
// "target-size: source: quality Q, N KB (target T KB)".
std::string TargetSizeText(const TFrameRecord& record);
// The progress line: a bar, files done of all, the current file and the time left, cut to
// `columns` characters.
std::string ProgressLine(std::size_t done, std::size_t total, std::string_view current,
                         double elapsedSeconds, int columns);

// One --json-lines object for a whole input file: its source, status (done, failed,
// not-an-image, skipped, or why nothing was written: stopped, up-to-date, kept-existing,
// condition), frames, frames written, outputs, bytes_in (the input's
// size), bytes_out (what its outputs hold; null in a dry run), duration_ms and error.
struct TFileLine {
  std::string Source;
  int32_t Frames = 0;
  int32_t Written = 0;
  std::vector<std::string> Outputs;  // each written output once
  int64_t BytesIn = -1;
  int64_t BytesOut = -1;
  double Milliseconds = 0;
  std::string Status = "done";
  std::string Error;  // the first problem, "code: detail"
};
std::string FileLineJson(const TFileLine& line);

// Set by the interrupt signal; the host turns it into STOP at the next yield point.
extern std::atomic<bool> gCliInterrupted;
// True while the host waits for an answer on the terminal, where STOP would not be seen:
// a terminating signal then ends the program at once.
extern std::atomic<bool> gCliWaiting;

// The command line's host: answers overwrite questions from --overwrite or a terminal
// prompt, writes JSON or plan lines to standard output and a progress bar to standard error
// when that is a terminal.
class TCliHost final : public TBatchHost {
 public:
  struct TConfig {
    TOverwritePolicy Overwrite = TOverwritePolicy::No;
    bool Json = false;
    bool DryRun = false;
    bool Quiet = false;
    bool ShowProgress = false;  // standard error is a terminal
    bool CanPrompt = false;     // standard input and error are terminals
    bool JsonLines = false;     // one object per input file (TFileLine)
    bool Verbose = false;       // one line per frame on standard error
    bool FailFast = false;      // the first failure stops the run
  };

  explicit TCliHost(const TConfig& config);
  void SetRunner(TBatchRunner* runner) { fRunner = runner; }
  // Removes the progress bar before other text goes to standard error.
  void ClearProgress();
  // Writes the --json-lines object of the file in progress, once the run has ended.
  void FinishFileLine();

  void ProcessEvents() override;
  void EntryStarted(std::size_t index, std::size_t count, const std::string& source) override;
  void FrameDone(const TFrameRecord& record) override;
  TOverwriteAnswer AskOverwrite(const std::string& path, const std::string& message) override;
  bool ConfirmOverwriteAll(const std::string& message) override;
  void Warn(const std::string& message) override;

 private:
  void DrawProgress(bool force);
  void WriteLine(const std::string& line);
  void AddToFileLine(const TFrameRecord& record);
  // Asks on the terminal; false when an interrupt ended the question.
  bool Prompt(const std::string& question, std::string& answer);

  TConfig fConfig;
  TBatchRunner* fRunner = nullptr;
  std::chrono::steady_clock::time_point fStart;
  std::chrono::steady_clock::time_point fLastDraw;
  std::size_t fDone = 0;
  std::size_t fTotal = 0;
  std::string fCurrent;
  bool fBarShown = false;
  // Standard output could not be written (its reader went away): the run stops and no
  // further lines are written.
  bool fOutputFailed = false;
  bool fInterrupted = false;  // an interrupt came: the run is stopping, nothing more is asked
  // The --json-lines object being gathered, and when its file started.
  bool fFileOpen = false;
  TFileLine fFile;
  std::chrono::steady_clock::time_point fFileStart;
};

}  // namespace quillmere
