#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The folders language files are read from, in order: the executable's folder, the installed
// data folder (<prefix>/share/quillmere), then UserDataFolder(). Folders that do not exist
// are kept; they simply hold no files.
std::vector<std::filesystem::path> LanguageSearchFolders(
    const std::filesystem::path& installDataFolder);

struct TLanguageEntry {
  std::string Name;            // the file name without ".lng", shown in the language box
  std::filesystem::path File;  // the language file
  int FlagIndex = -1;          // picture index in the flag table, -1 for none
  std::filesystem::path Flag;  // the flag picture, empty when there is none
};

// Flag picture index of a language name, compared exactly (case included); -1 for none.
int LanguageFlagIndex(std::string_view name);
// The flag picture file of an index ("flags/10.png" under the first search folder that holds
// it); empty when the index has none or no folder holds the file.
std::filesystem::path LanguageFlagFile(const std::vector<std::filesystem::path>& folders,
                                       int index);

// Every "*.lng" file of the folders; a name found in an earlier folder hides the same name in
// later ones. Within a folder the entries are sorted by name.
std::vector<TLanguageEntry> ListLanguages(const std::vector<std::filesystem::path>& folders);

// The file of a language: the first folder holding `language` + ".lng"; when none does, the
// path in the first folder (which does not exist, so nothing is translated). Empty for an
// empty folder list.
std::filesystem::path LanguageFile(const std::vector<std::filesystem::path>& folders,
                                   std::string_view language);

}  // namespace quillmere
