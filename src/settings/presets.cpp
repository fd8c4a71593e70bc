/*
 * Keeps named job presets as settings files in one folder, through SettingsStore and the same
 * stored-value list as the main settings. Each entry point checks the name with PresetNameError
 * before PresetFile builds the path, and ListPresets shows only files whose names pass that check.
 * SavePreset writes PresetVersion, and LoadPreset refuses a file without it or with a larger one.
 */
#include "settings/presets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "settings/job_settings_store.h"
#include "settings/settings_store.h"

namespace quillmere {

namespace {

constexpr std::string_view kExtension = ".preset";
constexpr size_t kMaxNameBytes = 64;

// The window's own values, which a settings file holds besides the job.
constexpr std::string_view kUiValues[] = {"Language",    "SubFolder", "FolderPath",
                                          "FolderPath1", "FileTypes", "ShowAdv"};

}  // namespace

std::string DefaultPresetFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored; HomeFolder ends with "/", so the fallback is, for
  // instance, "/home/u/.config".
  std::string base =
      config != nullptr && config[0] == '/' ? std::string(config) : HomeFolder() + ".config";
  if (base.back() != '/') base += '/';
  return base + "quillmere/presets";
}

std::string PresetNameError(std::string_view name) {
  if (name.empty()) return "a preset needs a name";
  if (name.size() > kMaxNameBytes) return "a preset name has at most 64 bytes";
  if (name.front() == '.' || name.front() == '-')
    return "a preset name cannot begin with \".\" or \"-\"";
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "a preset name cannot hold control characters";
    if (std::string_view("/\\\"'`$%<>&*?[]").find(c) != std::string_view::npos)
      return std::string("a preset name cannot hold \"") + c + "\"";
  }
  return {};
}

std::string PresetFile(const std::string& folder, std::string_view name) {
  std::string file = folder;
  if (!file.empty() && file.back() != '/') file += '/';
  return file + std::string(name) + std::string(kExtension);
}

std::vector<std::string> ListPresets(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form turns a missing or unreadable folder into an empty list instead of an
  // exception.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!file.ends_with(kExtension)) continue;
    const std::string name = file.substr(0, file.size() - kExtension.size());
    // A file such as ".x.preset" gives a name the other calls would refuse, so it is not listed.
    if (PresetNameError(name).empty()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool SavePreset(const std::string& folder, std::string_view name, const JobSettings& job,
                std::string& error) {
  if (error = PresetNameError(name); !error.empty()) return false;
  // Numbers already held as text are written as decimal text ("NewWidth"="1024"), which
  // reads better than the 32-bit form; the store reads both alike.
  SettingsStore kinds;
  // A scratch store shows which values WriteInteger keeps as dwords, that is integers and
  // booleans. Each is first set as an empty string in the real store, so the second write sees
  // text and stores NewWidth 1024 as "1024"; floats stay 8-byte binary.
  WriteStoredSettings(kinds, job, StoredUiSettings());
  SettingsStore store(PresetFile(folder, name));
  // Set before any job value, so in a store that starts empty it is the first value written.
  store.SetDWord("PresetVersion", kPresetVersion);
  for (const RegValue& v : kinds.Values())
    if (v.Kind == RegValueKind::DWord) store.SetString(v.Name, "");
  WriteStoredSettings(store, job, StoredUiSettings());
  for (const std::string_view ui : kUiValues) store.Remove(ui);
  // ReplaceFile creates the preset folder when it is missing.
  return store.Save(&error);
}

bool LoadPreset(const std::string& folder, std::string_view name, JobSettings& job,
                std::string& error) {
  if (error = PresetNameError(name); !error.empty()) return false;
  const std::string file = PresetFile(folder, name);
  const auto refuse = [&](const std::string& why) {
    error = "the preset \"" + std::string(name) + "\" (" + file + ") " + why;
    return false;
  };
  SettingsStore store(file);
  std::string reason;
  if (!store.Load(&reason))
    return refuse(reason.empty() ? "does not exist" : "cannot be read: " + reason);
  // A file missing its header or with unreadable lines is refused whole, unlike the main settings
  // file, which is read in part.
  if (store.NotASettingsFile() || !store.Problem().empty())
    return refuse("cannot be read: " + store.Problem());
  const RegValue* version = store.Find("PresetVersion");
  if (version == nullptr || version->Kind != RegValueKind::DWord)
    return refuse("is not a preset: it has no PresetVersion");
  if (version->DWord > static_cast<uint32_t>(kPresetVersion))
    return refuse("comes from a newer version of Quillmere (preset format " +
                  std::to_string(version->DWord) + "; this version reads up to " +
                  std::to_string(kPresetVersion) + ")");
  // Any window values the file holds are read into `ui` and then discarded.
  JobSettings read;
  StoredUiSettings ui;
  ReadStoredSettings(store, read, ui);
  job = std::move(read);
  return true;
}

bool DeletePreset(const std::string& folder, std::string_view name, std::string& error) {
  if (error = PresetNameError(name); !error.empty()) return false;
  // The checked name holds no "/", so the removed file lies inside `folder`.
  const std::string file = PresetFile(folder, name);
  if (std::remove(file.c_str()) != 0) {
    error = "cannot remove " + file + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace quillmere
