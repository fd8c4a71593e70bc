/*
 * Finds the language files a user can pick and the flag picture that goes with each one.
 * LanguageSearchFolders gives the folder order, ListLanguages and LanguageFile search those
 * folders in that order, and kFlags maps a language name to the index of a picture under "flags".
 */
#include "lang/language_list.h"

#include <algorithm>
#include <array>

#include "lang/lang_changer.h"

namespace quillmere {

namespace {

struct TFlag {
  std::string_view Language;
  int Index;
};

// Both Chinese entries share picture 11, so the 22 names use the 21 indexes 0 to 20.
constexpr std::array<TFlag, 22> kFlags{{
    {"English", 0},
    {"Russian", 1},
    {"Hungarian", 2},
    {"French", 3},
    {"Hindi", 4},
    {"Spanish", 5},
    {"Arabic", 6},
    {"Dutch", 7},
    {"Portuguese", 8},
    {"Italian", 9},
    {"German", 10},
    {"Chinese Simplified", 11},
    {"Chinese Traditional", 11},
    {"Japanese", 12},
    {"Korean", 13},
    {"Greek", 14},
    {"Hebrew", 15},
    // Languages shipped later, after the pictures of the first table.
    {"Polish", 16},
    {"Czech", 17},
    {"Ukrainian", 18},
    {"Turkish", 19},
    {"Portuguese (Brazil)", 20},
}};

// The number of distinct picture indexes; LanguageFlagFile looks for no file for an index at or
// above it.
constexpr int kFlagCount = 21;

bool IsFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::vector<std::filesystem::path> LanguageSearchFolders(
    const std::filesystem::path& installDataFolder) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  // On Linux this link names the running executable; when it cannot be read, that folder is simply
  // left out.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) folders.push_back(program.parent_path());
  for (std::filesystem::path folder : {installDataFolder, UserDataFolder()}) {
    // An empty path, or a folder already in the list, is skipped, so each folder is searched at
    // most once.
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(std::move(folder));
    }
  }
  return folders;
}

int LanguageFlagIndex(std::string_view name) {
  for (const TFlag& flag : kFlags) {
    if (flag.Language == name) return flag.Index;
  }
  return -1;
}

std::filesystem::path LanguageFlagFile(const std::vector<std::filesystem::path>& folders,
                                       int index) {
  if (index < 0 || index >= kFlagCount) return {};
  const std::string fileName = std::to_string(index) + ".png";
  for (const std::filesystem::path& folder : folders) {
    std::filesystem::path candidate = folder / "flags" / fileName;
    if (IsFile(candidate)) return candidate;
  }
  return {};
}

std::vector<TLanguageEntry> ListLanguages(const std::vector<std::filesystem::path>& folders) {
  std::vector<TLanguageEntry> entries;
  for (const std::filesystem::path& folder : folders) {
    std::vector<TLanguageEntry> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      const std::filesystem::path& file = it->path();
      if (file.extension() != ".lng" || file.stem().empty() || !IsFile(file)) continue;
      std::string name = file.stem().string();
      // The check runs only against earlier folders; within one folder names are already unique,
      // because files there differ by name.
      const bool known = std::any_of(entries.begin(), entries.end(),
                                     [&](const TLanguageEntry& e) { return e.Name == name; });
      if (known) continue;
      const int index = LanguageFlagIndex(name);
      found.push_back({std::move(name), file, index, LanguageFlagFile(folders, index)});
    }
    // Sorted so the box reads the same whatever order the file system lists the folder in.
    std::sort(found.begin(), found.end(),
              [](const TLanguageEntry& a, const TLanguageEntry& b) { return a.Name < b.Name; });
    entries.insert(entries.end(), found.begin(), found.end());
  }
  return entries;
}

std::filesystem::path LanguageFile(const std::vector<std::filesystem::path>& folders,
                                   std::string_view language) {
  // When no folder holds the file, the fallback path in the first folder lets a file saved there
  // be found later.
  if (folders.empty()) return {};
  const std::string fileName = std::string(language) + ".lng";
  for (const std::filesystem::path& folder : folders) {
    if (IsFile(folder / fileName)) return folder / fileName;
  }
  return folders.front() / fileName;
}

}  // namespace quillmere
