#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// What the file list needs from its front end while it adds files. Every hook has a do-nothing
// default, so a caller without a window (the command line, tests) passes nullptr or
// overrides only what it uses.
class FileListHost {
 public:
  virtual ~FileListHost() = default;
  // Lets the front end handle pending events so that the window stays usable.
  virtual void ProcessEvents() {}
  // Asked after every folder entry: true stops the scan; what was found so far is kept.
  virtual bool Cancelled() { return false; }
  // The path label below the list: the folder being searched, or empty.
  virtual void SetPathLabel(const std::string& /*text*/) {}
  // A folder that could not be read; the scan goes on without it.
  virtual void FolderSkipped(const std::string& /*folder*/, const std::string& /*reason*/) {}
  // A subfolder the scan's options left out on purpose (an output folder); not a problem.
  virtual void FolderLeftOut(const std::string& /*folder*/, const std::string& /*reason*/) {}
  // The progress bar shown while rows are appended, in whole percent.
  virtual void ShowProgress(bool /*visible*/) {}
  virtual void SetProgress(int /*percent*/) {}
};

// A pattern list ("*.jpg;*.jpeg") prepared once for many names.
class NamePatterns {
 public:
  explicit NamePatterns(std::string_view patterns);
  // True when the whole name matches one of the patterns, without regard to case; "*" stands
  // for any run of characters (also none, also "/"), "?" for exactly one character.
  bool Matches(std::string_view name) const;

 private:
  std::vector<std::u32string> fPatterns;
};

bool MatchName(std::string_view name, std::string_view patterns);

// Subfolders a scan leaves out. The folder the scan starts from is always searched: it was
// named on purpose.
struct ScanExclusions {
  // Subfolders whose name begins with "." (.git, .thumbnails).
  bool HiddenFolders = false;
  // These folders, compared by identity (device and inode), so that links and other
  // spellings of them are seen through: a run's own output folder.
  std::vector<std::string> Folders;
  // A folder of this name (or relative path) below any searched folder: the child folders a
  // run writes beside its inputs. Empty for none.
  std::string ChildFolderName;
};

// Adds to `collection` the full path of every non-folder entry of `folderPath` whose name
// matches `patterns`, depth first and pre-order: with `recurse` a subfolder is searched at
// once, before the next entry of its parent. Entries come in the order the file system
// gives them; hidden files are included. Symbolic links are followed, but no folder is
// searched twice in one call, so link loops end. A folder that cannot be read is reported to
// the host and skipped; an empty path names no folder. With `showProgress` the path label
// shows the folder being searched and events are processed after every entry. Subfolders
// that `exclusions` names are left out (and told to the host). Returns false when the host
// cancelled the scan.
bool ScanFolder(const std::string& folderPath, std::string_view patterns, bool recurse,
                bool showProgress, std::vector<std::string>& collection,
                FileListHost* host = nullptr, const ScanExclusions* exclusions = nullptr);

}  // namespace quillmere
