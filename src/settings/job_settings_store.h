#pragma once

#include <cstdint>
#include <string>

#include "job/job_settings.h"
#include "settings/settings_store.h"

namespace quillmere {

// The stored values that are not job parameters: the language and the file dialogs' state.
struct StoredUiSettings {
  std::string Language = "English";        // language file name without ".lng"
  bool SubFolder = false;                  // "Include subfolders" of the folder dialog
  std::string FolderPath = HomeFolder();   // last folder chosen for "Add Folder ..."
  std::string FolderPath1 = HomeFolder();  // where "Add Files ..." opens
  int32_t FileTypes = 0;                   // file-type entry of the folder dialog
  bool ShowAdv = false;                    // the advanced parameters panel is shown
  std::string WindowGeometry;              // the main window's place and size, as Qt saves it
};

// Reads every stored value, in the store's order, into `job` and `ui`; a value that is
// missing or cannot be read gives the field's default. Then derives AspectW and AspectH from
// the aspect item (the front end derives them again from its translated item) and applies
// CorrectStoredValues.
void ReadStoredSettings(const SettingsStore& store, JobSettings& job, StoredUiSettings& ui);

// Writes every stored value in the same order, except ProcessCompletedSound, which is only
// ever read. Integers and booleans already stored as text stay text; floats are written as
// 8-byte doubles. Values the store holds besides these are kept.
void WriteStoredSettings(SettingsStore& store, const JobSettings& job, const StoredUiSettings& ui);

// The corrections made when stored values reach the controls: a SizeMode other than 1, 2
// or 3 becomes 1; a JpegCompr other than 1 or 2 becomes 1; an Extension that no output format
// carries becomes "jpg" (and a known one is lower-cased). Values a hand-edited file may put
// out of range are also brought to the meaning every reader gives them, so that the
// controls show what a run will do: NewUse outside 0..4 becomes 0, a negative NewArea 0, an OnConflict outside 0..3 0 (ask), NewUnit outside 0..2
// becomes 0 (inch), and "By Size" with a JpegSize of 0 or less becomes "By Quality".
void CorrectStoredValues(JobSettings& job);

// The start-up load and the closing save of the settings file. Loading a missing or unreadable
// file gives every default; a file read only in part gives what could be read. False then
// (with the reason when a file existed), for the front end's log or warning. Saving reads the
// file again first, so that values stored as text and values kept for others are judged by
// the file as it is at that moment, as a registry write would be. A file that exists but
// cannot be read, is not a settings file or has lines that cannot be read is never
// replaced: false then with the reason, as when the file could not be written.
bool LoadSettingsFile(const std::string& fileName, JobSettings& job, StoredUiSettings& ui,
                      std::string* error = nullptr);
bool SaveSettingsFile(const std::string& fileName, const JobSettings& job,
                      const StoredUiSettings& ui, std::string* error = nullptr);

enum class TSettingsFileState {
  Missing,      // no file: the defaults hold, and a save creates it
  Sound,        // read whole
  PartlyRead,   // a settings file with lines that cannot be read
  NotSettings,  // something else: it does not begin with the export header
  Unreadable,   // it exists but cannot be read
};
// What a load of the file would find; `reason` says what is wrong with it.
TSettingsFileState SettingsFileState(const std::string& fileName, std::string* reason = nullptr);

}  // namespace quillmere
