/*
 * Runs one command-line batch. It first checks for conflicting options, then builds the job
 * settings from the defaults, the stored settings or a preset, with the command's options applied
 * on top, and optionally stores them. It then collects the inputs and hands them to a TBatchRunner
 * driven by a TCliHost. Inputs are the command-line paths (files, folders, @LIST files) followed
 * by the paths read with --files-from. Problems met while collecting become report lines placed
 * ahead of the runner's own, so the printed report, the JSON summary and the exit status all count
 * them.
 */
#include "cli/batch_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cli/cli_host.h"
#include "cli/desktop_integration.h"
#include "cli/input_paths.h"
#include "filelist/file_list.h"
#include "filelist/folder_scan.h"
#include "filelist/list_file.h"
#include "job/batch_runner.h"
#include "settings/job_settings_store.h"
#include "settings/presets.h"
#include "settings/settings_store.h"

namespace quillmere {

namespace {

// Folders that cannot be read while inputs are collected, and those left out on purpose.
class TCollectHost final : public FileListHost {
 public:
  // Problems go into the caller's vector, which must outlive this host; quiet silences only the
  // left-out notices.
  TCollectHost(std::vector<TReportLine>& problems, bool quiet)
      : fProblems(problems), fQuiet(quiet) {}
  void FolderSkipped(const std::string& folder, const std::string& reason) override {
    // Frame -1 marks a line about a whole path; as a bcCannotRead line it is printed with the
    // run's other problems and makes the run fail.
    fProblems.push_back({folder, -1, bcCannotRead, "folder skipped: " + reason, "file"});
  }
  void FolderLeftOut(const std::string& folder, const std::string& reason) override {
    if (fQuiet) return;
    std::fputs(("quillmere-cli: left out of the scan: " + ForStream(folder, stderr) + " (" +
                reason + ")\n")
                   .c_str(),
               stderr);
  }

 private:
  std::vector<TReportLine>& fProblems;
  bool fQuiet;
};

// stat follows links, so a link to a folder is scanned as a folder; a path stat cannot read counts
// as no folder and is then added as a file.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each argument is one add operation: a list file's paths in file order, a folder's images
// sorted as the window's folder scan adds them, a file as named (whatever its name, so that
// a missing or mistyped file is reported rather than silently left out).
// A folder scan leaves out hidden subfolders (unless asked) and the run's own output folders,
// so that a second run does not take the first one's results for inputs.
// Paths of --files-from come after the arguments and are taken literally (`literalFrom`).
FileList CollectInputs(const std::vector<std::string>& paths, std::size_t literalFrom,
                       const ScanExclusions& exclusions, const TScanFilter& filter, bool quiet,
                       std::vector<TReportLine>& problems) {
  FileList list;
  TCollectHost host(problems, quiet);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    // Only arguments from the command line may be @LIST files, and a lone "@" is taken as a file
    // name.
    if (i < literalFrom && path.size() > 1 && path[0] == '@') {
      try {
        list.AppendPaths(ListFilePaths(ReadListFile(path.substr(1))), &host);
      } catch (const EListFileError& e) {
        problems.push_back({path.substr(1), -1, bcCannotRead, e.Reason(), "file"});
      }
    } else if (IsFolder(path)) {
      std::vector<std::string> found;
      ScanFolder(path, AllImagesPatterns(), true, false, found, &host, &exclusions);
      if (!filter.Empty()) {
        // The filter sees paths relative to the scanned folder: for "/pics" or "/pics/" the offset
        // is 6, so "/pics/a/b.jpg" is matched as "a/b.jpg"; std::min keeps substr inside a shorter
        // path.
        const std::size_t root = path.ends_with('/') ? path.size() : path.size() + 1;
        std::erase_if(found, [&](const std::string& file) {
          return !filter.Keeps(std::string_view(file).substr(std::min(root, file.size())));
        });
      }
      list.AddCollection(std::move(found), &host);
    } else {
      list.AppendPaths({path}, &host);
    }
  }
  return list;
}

std::string LineText(const TReportLine& line) {
  std::string text = std::string(BatchCodeName(line.Code)) + ": " + line.Source;
  // Frames are counted from 0 in the report and shown from 1.
  if (line.Frame >= 0) text += " [frame " + std::to_string(line.Frame + 1) + "]";
  text += ": " + line.Detail;
  // "file" is the usual domain and is left out of the text.
  if (!line.Domain.empty() && line.Domain != "file") text += " (" + line.Domain + ")";
  return "quillmere-cli: " + ForStream(text, stderr) + "\n";
}

void Say(const std::string& text) {
  std::fputs(("quillmere-cli: " + ForStream(text, stderr) + "\n").c_str(), stderr);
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

// Joins a relative path to the current folder, then rebuilds the whole path part by part.
std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::string joined = path;
  if (path[0] != '/') {
    std::string folder(4096, '\0');
    // getcwd fails with ERANGE while the folder name does not fit, so the buffer doubles until it
    // does.
    while (getcwd(folder.data(), folder.size()) == nullptr && errno == ERANGE)
      folder.resize(folder.size() * 2);
    folder.resize(std::strlen(folder.c_str()));
    // Without a current folder the relative path is returned unchanged.
    if (folder.empty()) return path;
    joined = folder + "/" + path;
  }
  std::string out;
  size_t start = 0;
  // Splits on every "/", dropping empty and "." parts; the `<=` lets the text after the last slash
  // count. With the current folder "/home/u", "./a//b/" becomes "/home/u/a/b", while "/" or "//"
  // leave out empty, so "/" is returned.
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string_view part(joined.data() + start, end - start);
    if (!part.empty() && part != ".") (out += '/') += part;
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

int RunBatchCommand(const TBatchCommand& command) {
  const std::string presetFolder = DefaultPresetFolder();
  if (command.ListPresets) {
    for (const std::string& name : ListPresets(presetFolder))
      std::printf("%s\n", ForStream(name, stdout).c_str());
    return kExitOk;
  }
  // Both name a starting point for the settings, so giving both is a usage error (exit 2).
  if (!command.Preset.empty() && command.Stored)
    return Usage("choose one of --preset and --stored");
  TOverwritePolicy policy = TOverwritePolicy::Ask;
  if (!ParsePolicy(command.Overwrite, policy))
    return Usage("--overwrite takes ask, yes or no, not \"" + command.Overwrite + "\"");
  const std::string settingsFile = SettingsStore::DefaultFileName();
  std::string settingsProblem;
  // The settings file is inspected only when it will be read or written; otherwise it counts as
  // missing and cannot block the run.
  const TSettingsFileState settingsState = command.Stored || command.SaveSettings
                                               ? SettingsFileState(settingsFile, &settingsProblem)
                                               : TSettingsFileState::Missing;
  const bool settingsUnusable = settingsState == TSettingsFileState::Unreadable ||
                                settingsState == TSettingsFileState::NotSettings;
  JobSettings job;
  StoredUiSettings ui;
  if (command.Stored) {
    // Asked for the stored settings, the run does not quietly use others.
    if (settingsUnusable) {
      Say("cannot use the stored settings in " + settingsFile + ": " + settingsProblem +
          "; nothing was done");
      return kExitFailed;
    }
    if (settingsState == TSettingsFileState::PartlyRead)
      Say("the stored settings in " + settingsFile + " were read in part (" + settingsProblem +
          "); those lines are ignored");
    LoadSettingsFile(settingsFile, job, ui);
  }
  if (!command.Preset.empty()) {
    // A preset that cannot be used stops the run before any file is touched.
    if (std::string error; !LoadPreset(presetFolder, command.Preset, job, error)) {
      Say(error + "; nothing was done");
      return kExitFailed;
    }
  }
  if (!command.SavePreset.empty()) {
    if (std::string error = PresetNameError(command.SavePreset); !error.empty())
      return Usage("--save-preset: " + error);
  }
  // The command's options go on top of the stored settings or the preset, so an option given
  // replaces the value it starts from; a bad value is a usage error.
  if (std::string error = ApplyCliJobOptions(command.Job, job); !error.empty()) return Usage(error);
  // A relative output folder means the one below the current folder, now and when stored.
  if (!job.UseSourceFolder) job.Path = AbsolutePath(job.Path);
  if (command.Json && command.JsonLines) return Usage("choose one of --json and --json-lines");
  if (command.Quiet && command.Verbose) return Usage("choose one of --quiet and --verbose");
  if (command.NulSeparated && command.FilesFrom.empty()) return Usage("-0 goes with --files-from");
  std::vector<std::string> paths = command.Paths;
  // Paths at this index and after come from --files-from and are never taken as @LIST files.
  const std::size_t literalFrom = paths.size();
  if (!command.FilesFrom.empty()) {
    if (std::string error; !ReadPathList(command.FilesFrom, command.NulSeparated, paths, error)) {
      Say(error);
      return kExitFailed;
    }
    if (paths.empty()) {
      Say("the list " + command.FilesFrom + " names no file; nothing was done");
      return kExitFailed;
    }
  }
  // A run that only stores settings or a preset needs no PATH.
  if (paths.empty() && !command.SaveSettings && command.SavePreset.empty())
    return Usage("no PATH given");

  if (command.SaveSettings && command.DryRun) {
    Say("a dry run stores no settings");
  } else if (command.SaveSettings) {
    // The options given change the stored settings; the rest stays as stored, as do the
    // values that are not job settings (language, dialog folders).
    JobSettings stored;
    StoredUiSettings storedUi;
    // Starts again from the stored file, not from `job`, so a preset given with --preset does not
    // reach the stored settings; only the command's options change them.
    LoadSettingsFile(settingsFile, stored, storedUi);
    ApplyCliJobOptions(command.Job, stored);
    if (!stored.UseSourceFolder) stored.Path = AbsolutePath(stored.Path);
    // A settings file that cannot be read whole is refused here: it is never replaced.
    if (std::string error; !SaveSettingsFile(settingsFile, stored, storedUi, &error)) {
      Say("cannot store the settings in " + settingsFile + ": " + error);
      return kExitFailed;
    }
  }
  if (!command.SavePreset.empty() && command.DryRun) {
    Say("a dry run stores no preset");
  } else if (!command.SavePreset.empty()) {
    if (std::string error; !SavePreset(presetFolder, command.SavePreset, job, error)) {
      Say("cannot store the preset \"" + command.SavePreset + "\": " + error);
      return kExitFailed;
    }
    if (!command.Quiet)
      Say("stored the preset \"" + command.SavePreset + "\" in " +
          PresetFile(presetFolder, command.SavePreset));
  }
  // Storing settings or a preset without any paths ends here with success.
  if (paths.empty()) return kExitOk;

  ScanExclusions exclusions;
  exclusions.HiddenFolders = !command.Hidden;
  if (!job.UseSourceFolder)
    exclusions.Folders.push_back(job.Path);
  else if (job.ChildFolder)
    exclusions.ChildFolderName = job.ChildFolderName;
  std::vector<TReportLine> problems;
  TScanFilter filter;
  filter.Include = command.Include;
  filter.Exclude = command.Exclude;
  FileList list = CollectInputs(paths, literalFrom, exclusions, filter, command.Quiet, problems);
  // With --fail-fast a collection problem counts as the first failure and stops the run before the
  // runner starts.
  if (command.FailFast && !problems.empty()) {
    for (const TReportLine& line : problems) std::fputs(LineText(line).c_str(), stderr);
    Say("stopping at the first failure (--fail-fast); nothing was converted");
    return kExitFailed;
  }

  TCliHost::TConfig config;
  config.Overwrite = policy;
  config.Json = command.Json;
  config.JsonLines = command.JsonLines;
  config.Verbose = command.Verbose;
  config.FailFast = command.FailFast;
  config.DryRun = command.DryRun;
  config.Quiet = command.Quiet;
  // Progress is drawn only on a terminal; asking about overwrites needs a terminal both for the
  // question and for the answer.
  config.ShowProgress = isatty(STDERR_FILENO) != 0;
  config.CanPrompt = isatty(STDIN_FILENO) != 0 && isatty(STDERR_FILENO) != 0;
  TCliHost host(config);
  TBatchRunner runner(host);
  // The host and the runner point at each other: the runner is built on the host, then the host is
  // given the runner.
  host.SetRunner(&runner);
  TBatchOptions options;
  options.DryRun = command.DryRun;
  // A count of 0 (the default) lets the job settings decide through BatchJobsFor.
  options.Jobs = command.Jobs > 0 ? command.Jobs : BatchJobsFor(job);
  const auto start = std::chrono::steady_clock::now();
  const bool ran = runner.Start(list, job, options);
  host.FinishFileLine();
  host.ClearProgress();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // If Start refuses the run, the report is empty and only the collection problems are listed.
  TRunReport report = ran ? runner.Report() : TRunReport();
  report.Lines.insert(report.Lines.begin(), problems.begin(), problems.end());
  if (command.Json || command.JsonLines) {
    std::fputs((SummaryJson(report, command.DryRun, seconds) + "\n").c_str(), stdout);
  } else {
    // With --quiet, failures and files that are not images are still printed.
    for (const TReportLine& line : report.Lines)
      if (!command.Quiet || IsFailure(line.Code) || line.Code == bcNotAnImage)
        std::fputs(LineText(line).c_str(), stderr);
    if (!command.Quiet && ran) {
      char time[32];
      std::snprintf(time, sizeof time, " (%.1f s)", seconds);
      const std::string summary =
          "quillmere-cli: " + std::string(command.DryRun ? "dry run: " : "") +
          report.CountsText(command.DryRun) + time + "\n";
      std::fputs(summary.c_str(), stderr);
    }
  }
  // Any file not handled (failed, not an image, not processed after a stop) fails the run.
  const bool allDone = ran && report.AllDone() && problems.empty();
  // The notification is sent whether or not the run succeeded; its title says which.
  if (command.Notify)
    SendDesktopNotification(
        allDone ? "Quillmere: done" : "Quillmere: some files were not converted",
        ran ? report.CountsText(command.DryRun) : "Nothing was converted");
  return allDone ? kExitOk : kExitFailed;
}

}  // namespace quillmere
