#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "job/job_settings.h"

namespace quillmere {

// Presets: named, complete job settings, one file each in a folder of the user's
// configuration, shared by the window and the command line. A preset file is a settings file
// (the same text format and value names as the stored settings, see SettingsStore) that
// holds every job setting and, first, "PresetVersion"=dword:N, the format it was written in.
// Values a preset leaves out take their defaults.

// The format this version writes; a preset of a later format is refused.
inline constexpr int kPresetVersion = 1;

// $XDG_CONFIG_HOME/quillmere/presets (~/.config when XDG_CONFIG_HOME is not absolute).
std::string DefaultPresetFolder();

// Why `name` cannot name a preset, or empty: it must be 1 to 64 bytes of UTF-8 text without
// control characters, not begin with "." or "-", and hold none of / \ " ' ` $ % < > & *
// ? [ ], so that it is a file name and goes into a menu command unquoted-safe.
std::string PresetNameError(std::string_view name);

// The file of a preset: folder + "/" + name + ".preset".
std::string PresetFile(const std::string& folder, std::string_view name);

// The names of the presets in `folder`, sorted; none when the folder is missing.
std::vector<std::string> ListPresets(const std::string& folder);

// Writes `job` as the preset `name` (replacing one of that name), atomically. False with
// the reason in `error`.
bool SavePreset(const std::string& folder, std::string_view name, const JobSettings& job,
                std::string& error);

// Reads the preset `name` into `job` (defaults for what it leaves out). A preset that is
// missing, cannot be read whole, is no preset or comes from a newer format is refused with
// the reason in `error`, and `job` is left as it was.
bool LoadPreset(const std::string& folder, std::string_view name, JobSettings& job,
                std::string& error);

// Removes the preset. False with the reason in `error`.
bool DeletePreset(const std::string& folder, std::string_view name, std::string& error);

}  // namespace quillmere
