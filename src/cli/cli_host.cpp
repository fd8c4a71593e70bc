/*
 * Serves as the command-line host for a batch run: it turns each frame record into JSON, plan text
 * or a progress-bar update, answers overwrite questions from a policy or a terminal prompt, and
 * turns an interrupt into a stop of the runner. The runner calls EntryStarted once per input file
 * and FrameDone once per frame. In --json-lines mode the frames of one file are gathered into
 * fFile, which is written when the next file starts, when a frame of another source arrives, or
 * when FinishFileLine is called after the run. The progress bar lives on standard error, and every
 * other write to standard error or standard output clears it first. SetRunner must be called
 * before interrupts, fail-fast or output failures can stop anything.
 */
#include "cli/cli_host.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/info_output.h"
#include "job/batch_runner.h"

namespace quillmere {

// Consumed with exchange(false) in ProcessEvents and Prompt, so one interrupt produces one stop
// message.
std::atomic<bool> gCliInterrupted{false};
// Set only around the blocking fgets in Prompt.
std::atomic<bool> gCliWaiting{false};

// The build fails where these atomics would need a lock, since a lock is not usable from a signal
// handler.
static_assert(std::atomic<bool>::is_always_lock_free, "read inside a signal handler");

namespace {

// Used when standard error is not a terminal or the size query fails.
constexpr int kDefaultColumns = 80;
// Cells between the brackets, so the bar always takes kBarWidth + 2 characters.
constexpr int kBarWidth = 20;
// The bar is redrawn at most this often, so that drawing never slows a run of tiny files.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Gives the "code: detail" form shared by the JSON error key, the plan text and the file line.
std::string ErrorText(const TFrameRecord& record) {
  return std::string(BatchCodeName(record.Code)) + ": " + record.Detail;
}

std::string Duration(double seconds) {
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

// Queried on every draw, so a resized terminal takes effect at the next redraw.
int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

// Cuts UTF-8 text to at most `width` code points, keeping the end (the file name) visible.
std::string KeepEnd(std::string_view text, size_t width) {
  // Counts code points by counting every byte that is not a continuation byte (10xxxxxx).
  size_t points = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++points;
  if (points <= width) return std::string(text);
  // The extra one makes room for the one-code-point prefix: with 10 points and a width of 6, five
  // leading points go, five stay and the prefix makes six.
  size_t skip = points - width + 1;
  size_t i = 0;
  while (i < text.size() && skip > 0) {
    // Each pass steps over one lead byte and all of its continuation bytes, so the cut never
    // splits a character.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --skip;
  }
  return "\xe2\x80\xa6" + std::string(text.substr(i));
}

// Divides by 1024 and keeps one decimal: 1536 bytes gives "1.5 KB".
std::string Kilobytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  return text;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C0 controls, DEL, and the C1 controls in their UTF-8 form (U+0080 to U+009F), which
    // terminals also obey.
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (!(c < 0x20 || c == 0x7F || c1)) {
      out += static_cast<char>(c);
      continue;
    }
    const unsigned value = c1 ? static_cast<unsigned char>(text[++i]) : c;
    char escape[8];
    if (value == '\n')
      std::snprintf(escape, sizeof escape, "\\n");
    else if (value == '\t')
      std::snprintf(escape, sizeof escape, "\\t");
    else if (value == '\r')
      std::snprintf(escape, sizeof escape, "\\r");
    else
      std::snprintf(escape, sizeof escape, c1 ? "\\u%04x" : "\\x%02x", value);
    out += escape;
  }
  return out;
}

std::string ForStream(std::string_view text, std::FILE* stream) {
  // Checked on every call, so redirected output keeps the raw bytes.
  if (isatty(fileno(stream)) == 0) return std::string(text);
  return EscapeControls(text);
}

TOverwriteAnswer ParseOverwriteAnswer(std::string_view line) {
  // Strips the newline fgets leaves and any spaces around the answer; tabs are kept.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.remove_suffix(1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  // Single letters match in either case, but whole words match only in lower case, so "Yes" gives
  // oaClosed.
  if (line == "y" || line == "Y" || line == "yes") return oaYes;
  if (line == "n" || line == "N" || line == "no") return oaNo;
  if (line == "c" || line == "C" || line == "cancel") return oaCancel;
  if (line == "a" || line == "A" || line == "all") return oaYesToAll;
  if (line == "s" || line == "S" || line == "none") return oaNoToAll;
  // An empty line, such as the untouched answer after end of input, closes the question.
  return oaClosed;
}

std::string FrameRecordJson(const TFrameRecord& r) {
  const auto number = [](int64_t v) { return std::to_string(v); };
  // A frame that was not loaded reports null for all four sizes rather than zeros.
  const auto size = [&r, &number](int32_t v) { return r.Loaded ? number(v) : "null"; };
  const auto flag = [](bool v) { return v ? "true" : "false"; };
  std::string out = "{\"source\":" + JsonString(r.Source);
  out += ",\"frame\":" + number(r.Frame);
  out += ",\"frames\":" + number(r.Frames);
  out += ",\"format\":" + number(r.Format);
  out += ",\"width\":" + size(r.Width);
  out += ",\"height\":" + size(r.Height);
  out += ",\"target_width\":" + size(r.Target.Width);
  out += ",\"target_height\":" + size(r.Target.Height);
  out += std::string(",\"resampled\":") + flag(r.Resampled);
  out += std::string(",\"written\":") + flag(r.Written);
  out += ",\"output\":" + (r.Output.empty() ? std::string("null") : JsonString(r.Output));
  out += ",\"error\":" + (r.Code == bcOK ? std::string("null") : JsonString(ErrorText(r)));
  // A frame with an error reports it under error, and skipped stays null.
  out += ",\"skipped\":" + (r.Skipped == srNone || r.Code != bcOK
                                ? std::string("null")
                                : JsonString(std::string(SkipReasonName(r.Skipped))));
  out += ",\"warnings\":[";
  for (size_t i = 0; i < r.Warnings.size(); ++i)
    out += (i > 0 ? "," : "") + JsonString(r.Warnings[i]);
  out += "]";
  // A quality of zero or less and a negative file size both mean unknown and become null.
  out += ",\"quality\":" + (r.Quality > 0 ? number(r.Quality) : "null");
  out += ",\"file_size\":" + (r.FileSize >= 0 ? number(r.FileSize) : "null");
  out += ",\"uncertain\":" + (r.Uncertain.empty() ? std::string("null") : JsonString(r.Uncertain));
  // Left out entirely when empty, unlike the other keys, which become null.
  if (!r.Extra.empty()) out += ",\"extra\":" + JsonString(r.Extra);
  return out + "}";
}

std::string SummaryJson(const TRunReport& report, bool dryRun, double seconds) {
  char secondsText[32];
  std::snprintf(secondsText, sizeof secondsText, "%.3f", seconds);
  const auto number = [](const char* key, int64_t v) {
    return ",\"" + std::string(key) + "\":" + std::to_string(v);
  };
  std::string out =
      "{\"summary\":{\"files\":" + std::to_string(report.FilesProcessed + report.FilesNotProcessed);
  out += number("done", report.FilesProcessed - report.FilesFailed - report.FilesNotImages);
  out += number("failed", report.FilesFailed);
  out += number("not_images", report.FilesNotImages);
  out += number("not_processed", report.FilesNotProcessed);
  out += number("frames_loaded", report.FramesLoaded);
  out += number("frames_resampled", report.FramesResampled);
  out += number("frames_written", report.FramesWritten);
  out += number("frames_kept_existing", report.FramesKept);
  out += number("frames_skipped_condition", report.FramesNotSelected);
  out += number("frames_stopped", report.FramesStopped);
  out += number("warnings", report.Warnings);
  out += std::string(",\"stopped\":") + (report.Stopped ? "true" : "false");
  out += std::string(",\"dry_run\":") + (dryRun ? "true" : "false");
  out += ",\"seconds\":" + std::string(secondsText);
  out += ",\"problems\":[";
  for (size_t i = 0; i < report.Lines.size(); ++i) {
    const TReportLine& line = report.Lines[i];
    if (i > 0) out += ",";
    // A negative frame marks a problem with the whole file and is written as null.
    out += "{\"source\":" + JsonString(line.Source) +
           (line.Frame < 0 ? std::string(",\"frame\":null") : number("frame", line.Frame)) +
           ",\"code\":" + JsonString(std::string(BatchCodeName(line.Code))) +
           ",\"detail\":" + JsonString(line.Detail) + ",\"domain\":" + JsonString(line.Domain) +
           "}";
  }
  // Closes the problems array, the summary object and the outer object.
  return out + "]}}";
}

std::string FrameRecordText(const TFrameRecord& r) {
  std::string out = r.Source;
  // The frame number is shown 1-based, and only for files with more than one frame.
  if (r.Frames > 1)
    out += " [" + std::to_string(r.Frame + 1) + "/" + std::to_string(r.Frames) + "]";
  // An error comes first, then a frame that was never loaded; only a loaded frame shows its sizes.
  if (r.Code != bcOK) return out + ": " + ErrorText(r);
  if (!r.Loaded) return out + ": not processed (" + std::string(SkipReasonName(r.Skipped)) + ")";
  out += " " + std::to_string(r.Width) + "x" + std::to_string(r.Height) + " -> " +
         std::to_string(r.Target.Width) + "x" + std::to_string(r.Target.Height);
  out += r.Resampled ? " resample" : " keep size";
  if (r.Written)
    out += " -> " + r.Output;
  else
    out += " (not written: " + std::string(SkipReasonName(r.Skipped)) + ")";
  if (r.Quality > 0) out += " quality " + std::to_string(r.Quality);
  for (const std::string& warning : r.Warnings) out += " (warning: " + warning + ")";
  if (!r.Uncertain.empty()) out += " (uncertain: " + r.Uncertain + ")";
  return out;
}

std::string TargetSizeText(const TFrameRecord& r) {
  std::string out = "target-size: " + r.Source;
  if (r.Frames > 1) out += " [frame " + std::to_string(r.Frame + 1) + "]";
  out += ": quality " + std::to_string(r.Quality);
  if (r.FileSize >= 0) out += ", " + Kilobytes(r.FileSize);
  return out + " (target " + Kilobytes(r.TargetBytes) + ")";
}

std::string ProgressLine(std::size_t done, std::size_t total, std::string_view current,
                         double elapsedSeconds, int columns) {
  // Integer division: 3 of 8 files gives 3 * 20 / 8 = 7 filled cells; with no files the bar stays
  // empty.
  const size_t filled = total == 0 ? 0 : done * kBarWidth / total;
  std::string bar = "[" + std::string(filled, '=') + std::string(kBarWidth - filled, ' ') + "]";
  std::string counts = " " + std::to_string(done) + "/" + std::to_string(total);
  // The time left is the average time per finished file times the files remaining: 30 s for 3 of 8
  // gives 10 s times 5, or "0:50 left". There is no estimate before the first file is done.
  std::string left = done == 0 || done > total
                         ? "  --:-- left"
                         : "  " + Duration(elapsedSeconds / done * (total - done)) + " left";
  // One column stays free so the line never wraps, and two go to the spaces before the name. With
  // 80 columns, a 22-character bar, " 3/8" and "  0:50 left", room is 80 - 1 - 37 - 2 = 40.
  const long room = static_cast<long>(columns) - 1 -
                    static_cast<long>(bar.size() + counts.size() + left.size()) - 2;
  // The name is left out when three or fewer columns remain.
  std::string name = room > 3 ? "  " + KeepEnd(current, static_cast<size_t>(room)) : "";
  return bar + counts + name + left;
}

std::string FileLineJson(const TFileLine& line) {
  // A negative byte count means unknown (a failed stat, or any dry run for bytes_out) and becomes
  // null.
  const auto bytes = [](int64_t v) { return v < 0 ? std::string("null") : std::to_string(v); };
  std::string out = "{\"source\":" + JsonString(line.Source);
  out += ",\"status\":" + JsonString(line.Status);
  out += ",\"frames\":" + std::to_string(line.Frames);
  out += ",\"written\":" + std::to_string(line.Written);
  out += ",\"outputs\":[";
  for (size_t i = 0; i < line.Outputs.size(); ++i)
    out += (i > 0 ? "," : "") + JsonString(line.Outputs[i]);
  out += "],\"bytes_in\":" + bytes(line.BytesIn);
  out += ",\"bytes_out\":" + bytes(line.BytesOut);
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f", line.Milliseconds);
  out += ",\"duration_ms\":" + std::string(ms);
  out += ",\"error\":" + (line.Error.empty() ? std::string("null") : JsonString(line.Error));
  return out + "}";
}

TCliHost::TCliHost(const TConfig& config)
    : fConfig(config), fStart(std::chrono::steady_clock::now()) {}

void TCliHost::ProcessEvents() {
  // Without a runner there is nothing to stop, but the flag is still consumed.
  if (gCliInterrupted.exchange(false) && fRunner) {
    fInterrupted = true;
    ClearProgress();
    std::fputs("quillmere-cli: stopping after the current file\n", stderr);
    fRunner->Stop();
  }
}

void TCliHost::EntryStarted(std::size_t index, std::size_t count, const std::string& source) {
  // The previous file's line is written before a new one is started, so lines come out in file
  // order.
  if (fConfig.JsonLines) {
    FinishFileLine();
    fFileOpen = true;
    fFile = TFileLine();
    fFile.Source = source;
    struct stat st {};
    // BytesIn stays -1, and so null, when the input cannot be stat'ed.
    if (stat(source.c_str(), &st) == 0) fFile.BytesIn = st.st_size;
    fFileStart = std::chrono::steady_clock::now();
  }
  fDone = index;
  fTotal = count;
  fCurrent = source;
  // Forced so the new file name shows at once, whatever the redraw interval.
  DrawProgress(true);
}

void TCliHost::WriteLine(const std::string& line) {
  if (fOutputFailed) return;
  ClearProgress();
  // errno is cleared first so an error left over from an earlier call is not reported as this
  // write's cause.
  errno = 0;
  std::fputs((line + "\n").c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    fOutputFailed = true;
    std::fputs(("quillmere-cli: cannot write to standard output (" +
                std::string(error != 0 ? std::strerror(error) : "write error") +
                "); stopping after the current file\n")
                   .c_str(),
               stderr);
    // After a failure every later line is dropped silently by the check at the top.
    if (fRunner) fRunner->Stop();
  }
}

void TCliHost::AddToFileLine(const TFrameRecord& record) {
  if (!fFileOpen || record.Source != fFile.Source) {
    // A file the run did not start (left alone after a stop) has a line of its own.
    FinishFileLine();
    fFileOpen = true;
    fFile = TFileLine();
    fFile.Source = record.Source;
    fFileStart = std::chrono::steady_clock::now();
  }
  // Frames are overwritten by each record's count; Written counts written frames.
  fFile.Frames = record.Frames;
  if (record.Written) {
    ++fFile.Written;
    // Pages of one multi-page file share an output path, which is listed only once.
    if (std::find(fFile.Outputs.begin(), fFile.Outputs.end(), record.Output) == fFile.Outputs.end())
      fFile.Outputs.push_back(record.Output);
  }
  // Only the first error is kept, and its code picks the status.
  if (record.Code != bcOK && fFile.Error.empty()) {
    fFile.Error = ErrorText(record);
    fFile.Status = record.Code == bcNotAnImage ? "not-an-image"
                   : IsFailure(record.Code)    ? "failed"
                                               : "skipped";
  } else if (record.Skipped != srNone && !record.Written && fFile.Status == "done") {
    // Nothing went wrong, but nothing was written: why (stopped, up-to-date, kept-existing).
    fFile.Status = std::string(SkipReasonName(record.Skipped));
  }
  // Measured from the file's start to its latest frame, so the last frame sets the final value.
  fFile.Milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fFileStart)
          .count();
}

void TCliHost::FinishFileLine() {
  if (!fFileOpen) return;
  // Cleared before writing, so a second call writes nothing.
  fFileOpen = false;
  // In a dry run BytesOut stays -1, so bytes_out is null.
  if (!fConfig.DryRun) {
    // The outputs as they lie on disk now: a multi-page file holds every page.
    fFile.BytesOut = 0;
    for (const std::string& output : fFile.Outputs) {
      struct stat st {};
      if (stat(output.c_str(), &st) == 0) fFile.BytesOut += st.st_size;
    }
  }
  WriteLine(FileLineJson(fFile));
}

void TCliHost::FrameDone(const TFrameRecord& record) {
  // fInterrupted keeps this to one message, and it also skips the stop after an interrupt already
  // asked for one.
  if (fConfig.FailFast && IsFailure(record.Code) && fRunner && !fInterrupted) {
    ClearProgress();
    std::fputs("quillmere-cli: stopping at the first failure (--fail-fast)\n", stderr);
    fInterrupted = true;
    fRunner->Stop();
  }
  // Output modes take precedence in order: JSON lines, then JSON or plan lines on standard output,
  // then verbose lines, then target-size results on standard error.
  if (fConfig.JsonLines) {
    AddToFileLine(record);
  } else if (fConfig.Json || fConfig.DryRun) {
    WriteLine(fConfig.Json ? FrameRecordJson(record) : ForStream(FrameRecordText(record), stdout));
  } else if (fConfig.Verbose && !fConfig.Quiet) {
    // The frame's whole story, the quality found included.
    ClearProgress();
    std::fputs(("quillmere-cli: " + ForStream(FrameRecordText(record), stderr) + "\n").c_str(),
               stderr);
  } else if (!fConfig.Quiet && record.Written && record.TargetBytes > 0) {
    // What the size search achieved, file by file.
    ClearProgress();
    std::fputs(("quillmere-cli: " + ForStream(TargetSizeText(record), stderr) + "\n").c_str(),
               stderr);
  }
  // Not forced, so redraws are throttled to kRedrawInterval.
  DrawProgress(false);
}

bool TCliHost::Prompt(const std::string& question, std::string& answer) {
  ClearProgress();
  std::fputs(question.c_str(), stderr);
  std::fflush(stderr);
  // Waiting in short polls rather than in a read lets an interrupt, which another thread
  // takes, end the question.
  for (;;) {
    if (gCliInterrupted.exchange(false)) {
      std::fputs("\nquillmere-cli: stopping after the current file\n", stderr);
      fInterrupted = true;
      return false;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // Waits 100 ms at a time; a timeout or an interrupted poll loops back to check the flag, and
    // any other result falls through to the read.
    const int ready = poll(&input, 1, 100);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    break;
  }
  // A line longer than 255 bytes is read in parts; the rest stays in stdin for the next question.
  char line[256];
  gCliWaiting = true;
  const char* read = std::fgets(line, sizeof line, stdin);
  gCliWaiting = false;
  // At end of input the answer is left untouched, and ParseOverwriteAnswer then closes the
  // question.
  if (read == nullptr) {
    std::fputs("\n", stderr);
    return true;
  }
  answer = line;
  return true;
}

TOverwriteAnswer TCliHost::AskOverwrite(const std::string& path, const std::string&) {
  // Asking needs both the Ask policy and a terminal on standard input and error.
  const bool ask = fConfig.Overwrite == TOverwritePolicy::Ask && fConfig.CanPrompt;
  // A dry run under Ask answers yes without prompting.
  if (fConfig.Overwrite == TOverwritePolicy::Yes || (ask && fConfig.DryRun)) return oaYes;
  // A No policy, or Ask without a terminal, refuses every overwrite.
  if (!ask) return oaNo;
  // After an interrupt the run is stopping: no more questions, nothing more replaced.
  if (fInterrupted) return oaCancel;
  std::string answer;
  if (!Prompt("File " + ForStream(path, stderr) +
                  " already exists! Are you sure you want to overwrite it?\n"
                  "  [y]es, [n]o, [c]ancel the run, yes to [a]ll, no to all ([s]kip all): ",
              answer))
    return oaCancel;
  return ParseOverwriteAnswer(answer);
}

bool TCliHost::ConfirmOverwriteAll(const std::string& message) {
  // Only an explicit yes confirms; no terminal, an interrupt or any other answer means no.
  if (!fConfig.CanPrompt || fInterrupted) return false;
  std::string answer;
  return Prompt(message + " [y/n]: ", answer) && ParseOverwriteAnswer(answer) == oaYes;
}

void TCliHost::Warn(const std::string& message) {
  ClearProgress();
  std::fputs(("quillmere-cli: " + ForStream(message, stderr) + "\n").c_str(), stderr);
}

void TCliHost::DrawProgress(bool force) {
  if (!fConfig.ShowProgress || fConfig.Quiet) return;
  const auto now = std::chrono::steady_clock::now();
  // The interval check applies only to unforced redraws while the bar is already shown.
  if (!force && fBarShown && now - fLastDraw < kRedrawInterval) return;
  fLastDraw = now;
  const double elapsed = std::chrono::duration<double>(now - fStart).count();
  const std::string line =
      ProgressLine(fDone, fTotal, EscapeControls(fCurrent), elapsed, TerminalColumns());
  // The carriage return and erase-line sequence redraw the bar in place over the old one.
  std::fputs(("\r\x1b[K" + line).c_str(), stderr);
  std::fflush(stderr);
  fBarShown = true;
}

void TCliHost::ClearProgress() {
  // A no-op when no bar is shown, so callers may call it before every write.
  if (!fBarShown) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  fBarShown = false;
}

}  // namespace quillmere
