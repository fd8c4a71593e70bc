#include "cli/batch_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "cli/cli_host.h"
#include "filelist/file_list.h"
#include "filelist/folder_scan.h"
#include "filelist/list_file.h"
#include "job/batch_runner.h"
#include "settings/job_settings_store.h"
#include "settings/settings_store.h"

namespace quillmere {

namespace {

// Folders that cannot be read while inputs are collected.
class TCollectHost final : public FileListHost {
 public:
  explicit TCollectHost(std::vector<TReportLine>& problems) : fProblems(problems) {}
  void FolderSkipped(const std::string& folder, const std::string& reason) override {
    fProblems.push_back({folder, -1, bcCannotRead, "folder skipped: " + reason, "file"});
  }

 private:
  std::vector<TReportLine>& fProblems;
};

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each argument is one add operation: a list file's paths in file order, a folder's images
// sorted as the window's folder scan adds them, a file as named (whatever its name, so that
// a missing or mistyped file is reported rather than silently left out).
FileList CollectInputs(const std::vector<std::string>& paths, std::vector<TReportLine>& problems) {
  FileList list;
  TCollectHost host(problems);
  for (const std::string& path : paths) {
    if (path.size() > 1 && path[0] == '@') {
      try {
        list.AppendPaths(ReadListFile(path.substr(1)), &host);
      } catch (const EListFileError& e) {
        problems.push_back({path.substr(1), -1, bcCannotRead, e.Reason(), "file"});
      }
    } else if (IsFolder(path)) {
      std::vector<std::string> found;
      ScanFolder(path, AllImagesPatterns(), true, false, found, &host);
      list.AddCollection(std::move(found), &host);
    } else {
      list.AppendPaths({path}, &host);
    }
  }
  return list;
}

std::string LineText(const TReportLine& line) {
  std::string text = "quillmere-cli: " + std::string(BatchCodeName(line.Code)) + ": " + line.Source;
  if (line.Frame >= 0) text += " [frame " + std::to_string(line.Frame + 1) + "]";
  text += ": " + line.Detail;
  if (!line.Domain.empty() && line.Domain != "file") text += " (" + line.Domain + ")";
  return text + "\n";
}

bool ParsePolicy(const std::string& text, TOverwritePolicy& policy) {
  if (text == "ask")
    policy = TOverwritePolicy::Ask;
  else if (text == "yes")
    policy = TOverwritePolicy::Yes;
  else if (text == "no")
    policy = TOverwritePolicy::No;
  else
    return false;
  return true;
}

int Usage(const std::string& message) {
  std::fputs(("quillmere-cli: " + message + "\nRun with --help for more information.\n").c_str(),
             stderr);
  return kExitUsage;
}

}  // namespace

int RunBatchCommand(const TBatchCommand& command) {
  TOverwritePolicy policy = TOverwritePolicy::Ask;
  if (!ParsePolicy(command.Overwrite, policy))
    return Usage("--overwrite takes ask, yes or no, not \"" + command.Overwrite + "\"");
  const std::string settingsFile = SettingsStore::DefaultFileName();
  JobSettings job;
  StoredUiSettings ui;
  if (command.Stored) LoadSettingsFile(settingsFile, job, ui);
  if (std::string error = ApplyCliJobOptions(command.Job, job); !error.empty()) return Usage(error);
  if (command.Paths.empty() && !command.SaveSettings) return Usage("no PATH given");

  if (command.SaveSettings && command.DryRun) {
    std::fputs("quillmere-cli: a dry run stores no settings\n", stderr);
  } else if (command.SaveSettings) {
    // The values that are not job settings (language, dialog folders) stay as stored.
    JobSettings stored;
    StoredUiSettings storedUi;
    LoadSettingsFile(settingsFile, stored, storedUi);
    std::string error;
    if (!SaveSettingsFile(settingsFile, job, storedUi, &error)) {
      std::fputs(
          ("quillmere-cli: cannot store the settings in " + settingsFile + ": " + error + "\n")
              .c_str(),
          stderr);
      return kExitFailed;
    }
  }
  if (command.Paths.empty()) return kExitOk;

  std::vector<TReportLine> problems;
  FileList list = CollectInputs(command.Paths, problems);

  TCliHost::TConfig config;
  config.Overwrite = policy;
  config.Json = command.Json;
  config.DryRun = command.DryRun;
  config.Quiet = command.Quiet;
  config.ShowProgress = isatty(STDERR_FILENO) != 0;
  config.CanPrompt = isatty(STDIN_FILENO) != 0 && isatty(STDERR_FILENO) != 0;
  TCliHost host(config);
  TBatchRunner runner(host);
  host.SetRunner(&runner);
  TBatchOptions options;
  options.DryRun = command.DryRun;
  const auto start = std::chrono::steady_clock::now();
  const bool ran = runner.Start(list, job, options);
  host.ClearProgress();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  TRunReport report = ran ? runner.Report() : TRunReport();
  report.Lines.insert(report.Lines.begin(), problems.begin(), problems.end());
  if (command.Json) {
    std::fputs((SummaryJson(report, command.DryRun, seconds) + "\n").c_str(), stdout);
  } else {
    for (const TReportLine& line : report.Lines)
      if (IsFailure(line.Code) || !command.Quiet) std::fputs(LineText(line).c_str(), stderr);
    if (!command.Quiet && ran) {
      char time[32];
      std::snprintf(time, sizeof time, " (%.1f s)", seconds);
      const std::string summary =
          "quillmere-cli: " + std::string(command.DryRun ? "dry run: " : "") +
          report.CountsText(command.DryRun) + time + "\n";
      std::fputs(summary.c_str(), stderr);
    }
  }
  const bool allDone = ran && !report.HasFailures() && !report.Stopped && problems.empty();
  return allDone ? kExitOk : kExitFailed;
}

}  // namespace quillmere
