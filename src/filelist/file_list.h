#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filelist/folder_scan.h"

namespace quillmere {

// One row of the file list. The full path is `Directory` followed directly by `FileName`.
struct FileListEntry {
  static constexpr int kStateNormal = -1;
  static constexpr int kStateDone = 0;

  std::string FileName;
  std::string Directory;     // with its trailing "/", or empty
  int State = kStateNormal;  // owned by the batch runner

  std::string FullPath() const { return Directory + FileName; }
};

// Splits after the last "/", so that Directory + FileName gives the path back unchanged.
FileListEntry SplitPath(std::string_view path);

// Removes leading and trailing bytes up to and including the space: blanks and control
// characters. UTF-8 continuation and lead bytes are all above the space, so multi-byte
// characters are never cut.
std::string_view TrimControlAndBlanks(std::string_view text);

enum class FileListColumn { FileName, Directory };

// A named pattern list of the "Add Files ..." dialog or of the folder dialog.
struct FilePatternEntry {
  std::string_view Name;
  std::string_view Patterns;
};

// The file-type tables, in display order: the first entry names every image pattern, the
// last is "All Files (*.*)". The folder dialog's table leaves out the formats read only
// through system codecs.
std::span<const FilePatternEntry> AddFilesPatternTable();
std::span<const FilePatternEntry> FolderDialogPatternTable();
// The pattern list used for dropped paths and the command line.
std::string_view AllImagesPatterns();

// Count label text: the translated word "Files", ": " and the number of rows.
std::string FilesCountText(std::string_view translatedFiles, std::size_t count);

// The ordered input files of a batch. Rows are kept in display order, which is the order of
// work; duplicates are allowed. Selection, preview and labels belong to the front end: after
// the add operations it clears the selection, rewrites the count label and previews row 0.
class FileList {
 public:
  const std::vector<FileListEntry>& Rows() const { return fRows; }
  std::size_t Count() const { return fRows.size(); }

  // The common last step of every add: splits each path and appends one row per path, in
  // the given order. Paths are taken as they are: on Linux a name may begin or end with a
  // blank, so only text typed by hand (list files) is trimmed, before it gets here.
  void AppendPaths(const std::vector<std::string>& paths, FileListHost* host = nullptr);

  // The after-add step: sorts the collected paths without regard to case in the user's
  // collation, then appends them after the existing rows.
  void AddCollection(std::vector<std::string> paths, FileListHost* host = nullptr);

  // Dropped paths: a folder (or a path whose attributes cannot be read) is scanned with
  // its subfolders, a file is taken when it matches the all-images patterns; then the
  // after-add step runs, also when nothing was found.
  void AddDropped(const std::vector<std::string>& paths, FileListHost* host = nullptr);

  // Program arguments, each handled like one dropped path. Paths keep their case: Linux
  // file systems tell case apart. Returns true when anything was found; otherwise the list
  // is untouched and the front end leaves its labels alone.
  bool AddFromCommandLine(const std::vector<std::string>& arguments, FileListHost* host = nullptr);

  // Deletes the rows whose indexes are given; indexes outside the list are ignored.
  void RemoveRows(const std::vector<std::size_t>& selected);
  void Clear() { fRows.clear(); }

  // Ascending, case-sensitive, in the user's collation: by FileName, or by full path for
  // the Directory column. Rows that compare equal keep their order.
  void SortByColumn(FileListColumn column);

  // The batch runner's marks; an index outside the list is ignored.
  void SetState(std::size_t index, int state);
  void ResetStates();

 private:
  std::vector<std::string> CollectDropped(const std::vector<std::string>& paths,
                                          FileListHost* host) const;

  std::vector<FileListEntry> fRows;
};

// Orders `paths` ascending by the user's collation (the locale of LC_ALL / LC_COLLATE /
// LANG), comparing case-folded text when `ignoreCase`; a stable sort, so equal texts keep
// their order. Without a usable user locale the order is that of Unicode code points.
void SortPaths(std::vector<std::string>& paths, bool ignoreCase);

}  // namespace quillmere
