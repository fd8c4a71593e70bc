#include "filelist/folder_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "filelist/unicode_text.h"

namespace quillmere {

namespace {

std::u32string Folded(std::string_view text) {
  std::u32string result = DecodeUtf8(text);
  for (char32_t& c : result) c = FoldCase(c);
  return result;
}

// Greedy match with a single back-track point: on a mismatch only the last "*" needs to
// take one more character, which keeps the work at O(name × pattern).
bool WildcardMatch(std::u32string_view pattern, std::u32string_view name) {
  constexpr size_t kNone = std::u32string_view::npos;
  size_t p = 0;
  size_t n = 0;
  size_t star = kNone;
  size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != kNone) {
      p = star + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

struct FolderEntry {
  std::string Name;
  bool IsFolder;
};

class Scanner {
 public:
  Scanner(std::string_view patterns, bool recurse, bool showProgress,
          std::vector<std::string>& collection, FileListHost* host,
          const ScanExclusions* exclusions)
      : fPatterns(patterns),
        fRecurse(recurse),
        fShowProgress(showProgress),
        fCollection(collection),
        fHost(host != nullptr ? *host : fNoHost) {
    if (exclusions != nullptr) {
      fExclusions = *exclusions;
      for (const std::string& folder : fExclusions.Folders) Exclude(folder);
    }
  }

  // False once the host has cancelled.
  bool Scan(std::string folder, bool top = true) {
    if (folder.empty()) {
      fHost.FolderSkipped(folder, std::strerror(ENOENT));
      return true;
    }
    if (folder.back() != '/') folder += '/';
    std::vector<FolderEntry> entries;
    if (!ReadFolder(folder, top, entries)) return true;
    if (!fExclusions.ChildFolderName.empty()) Exclude(folder + fExclusions.ChildFolderName);
    for (const FolderEntry& entry : entries) {
      if (entry.IsFolder) {
        if (fExclusions.HiddenFolders && entry.Name.starts_with('.')) {
          // Hidden folders hold caches and repositories, not pictures to convert.
        } else if (fRecurse && !Scan(folder + entry.Name, false)) {
          return false;
        }
      } else {
        if (fPatterns.Matches(entry.Name)) fCollection.push_back(folder + entry.Name);
        if (fShowProgress) fHost.SetPathLabel(folder);
      }
      if (fShowProgress) fHost.ProcessEvents();
      if (fHost.Cancelled()) return false;
    }
    if (fShowProgress) fHost.SetPathLabel(std::string());
    return true;
  }

 private:
  // Lists the folder's entries and closes it again before any subfolder is searched, so a
  // deep tree holds one open handle at a time. False when the folder cannot be read or was
  // already searched in this scan (a link back into the tree), or is left out.
  bool ReadFolder(const std::string& folder, bool top, std::vector<FolderEntry>& entries) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
      fHost.FolderSkipped(folder, std::strerror(errno));
      return false;
    }
    struct stat folderStat {};
    if (fstat(dirfd(dir), &folderStat) == 0) {
      const std::pair<dev_t, ino_t> identity(folderStat.st_dev, folderStat.st_ino);
      if (!top && fExcluded.count(identity) != 0) {
        closedir(dir);
        fHost.FolderLeftOut(folder, "an output folder of this run");
        return false;
      }
      if (!fVisited.insert(identity).second) {
        closedir(dir);
        return false;
      }
    }
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) fHost.FolderSkipped(folder, std::strerror(errno));
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      entries.push_back({std::string(name), IsFolder(dir, *entry)});
    }
    closedir(dir);
    return true;
  }

  static bool IsFolder(DIR* dir, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    // A link is judged by what it points to; a broken link is a file like any other.
    struct stat target {};
    return fstatat(dirfd(dir), entry.d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
  }

  void Exclude(const std::string& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      fExcluded.emplace(info.st_dev, info.st_ino);
  }

  NamePatterns fPatterns;
  bool fRecurse;
  bool fShowProgress;
  std::vector<std::string>& fCollection;
  FileListHost fNoHost;
  FileListHost& fHost;
  std::set<std::pair<dev_t, ino_t>> fVisited;
  ScanExclusions fExclusions;
  std::set<std::pair<dev_t, ino_t>> fExcluded;
};

}  // namespace

NamePatterns::NamePatterns(std::string_view patterns) {
  for (;;) {
    const size_t separator = patterns.find(';');
    fPatterns.push_back(Folded(patterns.substr(0, separator)));
    if (separator == std::string_view::npos) break;
    patterns.remove_prefix(separator + 1);
  }
}

bool NamePatterns::Matches(std::string_view name) const {
  const std::u32string folded = Folded(name);
  for (const std::u32string& pattern : fPatterns) {
    if (WildcardMatch(pattern, folded)) return true;
  }
  return false;
}

bool MatchName(std::string_view name, std::string_view patterns) {
  return NamePatterns(patterns).Matches(name);
}

bool ScanFolder(const std::string& folderPath, std::string_view patterns, bool recurse,
                bool showProgress, std::vector<std::string>& collection, FileListHost* host,
                const ScanExclusions* exclusions) {
  return Scanner(patterns, recurse, showProgress, collection, host, exclusions).Scan(folderPath);
}

}  // namespace quillmere
