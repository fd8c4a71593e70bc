#pragma once

#include <string>
#include <vector>

#include "cli/batch_options.h"
#include "cli/cli_host.h"

namespace quillmere {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct TBatchCommand {
  TCliJobOptions Job;
  bool Stored = false;        // start from the user's stored settings, not the defaults
  bool SaveSettings = false;  // store the resulting settings
  std::string Preset;         // start from this preset, not the defaults
  std::string SavePreset;     // store the resulting settings as this preset
  bool ListPresets = false;   // print the presets' names and end
  std::string Overwrite = "ask";
  bool DryRun = false;
  bool Json = false;
  bool Quiet = false;
  // Folder scans also search subfolders whose name begins with ".".
  bool Hidden = false;
  // A desktop notification with the counts at the end (for runs started from a file manager).
  bool Notify = false;
  // Files worked on at once; 0: as the setting UseAllCores says.
  int32_t Jobs = 0;
  // Files, folders (every image below them) and @LIST files.
  std::vector<std::string> Paths;
  // More paths, read from this file ("-": standard input), one a line or NUL-separated;
  // each is a file or a folder, taken as it is ("@" has no meaning there).
  std::string FilesFrom;
  bool NulSeparated = false;
  // Glob patterns that choose the files of folder scans (see TScanFilter).
  std::vector<std::string> Include;
  std::vector<std::string> Exclude;
  bool FailFast = false;   // the first failure stops the run
  bool Verbose = false;    // one line per frame on standard error
  bool JsonLines = false;  // one JSON object per input file, then the summary
};

// Builds the settings, collects the inputs, runs the batch and prints its report. Returns
// the exit status: 0 when every file was done, 1 when some file was not (it failed or is not
// an image), the run was stopped, no input was found or the settings file could not be used,
// 2 for a usage error.
int RunBatchCommand(const TBatchCommand& command);

// `path` as an absolute path: a relative one is taken from the current folder, with "."
// parts dropped; ".." parts stay, since a link may lie before them. Empty stays empty.
std::string AbsolutePath(const std::string& path);

}  // namespace quillmere
