/*
 * Keeps a batch's input rows, each path split into folder and name, and fills them from plain path
 * lists, dropped paths or program arguments. Dropped paths go through CollectDropped, which scans
 * folders with ScanFolder and filters single files by the all-images patterns. AddCollection then
 * sorts the result without regard to case, and AppendPaths splits and appends it while reporting
 * progress to the host. Sorting paths and sorting rows both go through CollatedOrder, which makes
 * one collation key per text in the user's locale and stable-sorts indexes. The file also holds
 * the two dialogs' file-type tables; the folder dialog's table is derived from the add-files table
 * on first use.
 */
#include "filelist/file_list.h"

#include <locale.h>
#include <sys/stat.h>
#include <wchar.h>

#include <algorithm>
#include <iterator>
#include <numeric>

#include "filelist/unicode_text.h"

namespace quillmere {

namespace {

constexpr std::string_view kCommonName = "Common Graphic  files";
constexpr std::string_view kAllFilesName = "All Files (*.*)";

// The first entry of each table lists the patterns of the rows that follow it, in their
// order, leaving out "*.*".
constexpr FilePatternEntry kAddFilesTable[] = {
    {kCommonName,
     "*.jpg;*.jpeg;*.jpe;*.jif;*.gif;*.pcx;*.bmp;*.dib;*.rle;*.tif;*.tiff;*.fax;*.g3n;*.g3f;"
     "*.xif;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.targa;*.vda;*.icb;*.vst;*.pix;*.pxm;*.ppm;"
     "*.pgm;*.pbm;*.wbmp;*.jp2;*.j2k;*.jpc;*.j2c;*.dcx;*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;"
     "*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2;*.dng;*.arw;*.psd;*.dds;*.wdp;*.jxr;*.hdp;"
     "*.heic;*.heif;*.heics;*.avcs;*.heifs;*.avif;*.avifs;*.webp;*.jxl"},
    {"JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)", "*.jpg;*.jpeg;*.jpe;*.jif"},
    {"CompuServe Bitmap (*.gif)", "*.gif"},
    {"PaintBrush (*.pcx)", "*.pcx"},
    {"Windows Bitmap (*.bmp;*.dib;*.rle)", "*.bmp;*.dib;*.rle"},
    {"TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)", "*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif"},
    {"Windows Icon (*.ico)", "*.ico"},
    {"Windows Cursor (*.cur)", "*.cur"},
    {"Portable Network Graphics (*.png)", "*.png"},
    {"Windows Metafile (*.wmf)", "*.wmf"},
    {"Enhanced Windows Metafile (*.emf)", "*.emf"},
    {"Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)",
     "*.tga;*.targa;*.vda;*.icb;*.vst;*.pix"},
    {"Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)", "*.pxm;*.ppm;*.pgm;*.pbm"},
    {"Wireless Bitmap (*.wbmp)", "*.wbmp"},
    {"JPEG2000 (*.jp2)", "*.jp2"},
    {"JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)", "*.j2k;*.jpc;*.j2c"},
    {"Multipage PCX (*.dcx)", "*.dcx"},
    {"Camera RAW (*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2;"
     "*.dng;*.arw)",
     "*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2;*.dng;*.arw"},
    {"Photoshop PSD (*.psd)", "*.psd"},
    {"WIC formats (*.heic;*.heif;*.webp)",
     "*.dds;*.wdp;*.jxr;*.hdp;*.heic;*.heif;*.heics;*.avcs;*.heifs;*.avif;*.avifs;*.webp;*.jxl"},
    {kAllFilesName, "*.*"},
};

// The folder dialog's table is the one above without the system-codec row, whose patterns
// close the first entry's list.
constexpr size_t kSystemCodecRow = std::size(kAddFilesTable) - 2;
// The row just before "All Files (*.*)".
constexpr std::string_view kSystemCodecPatterns = kAddFilesTable[kSystemCodecRow].Patterns;
// The first entry's list must end with exactly these patterns, or the cut below would remove the
// wrong text; the build fails otherwise.
static_assert(kAddFilesTable[0].Patterns.ends_with(kSystemCodecPatterns));
// Drops the system-codec patterns and the ";" before them: for "*.a;*.b" with codec patterns
// "*.b", the length is 7 - 3 - 1 = 3, leaving "*.a".
constexpr std::string_view kCommonFolderPatterns = kAddFilesTable[0].Patterns.substr(
    0, kAddFilesTable[0].Patterns.size() - kSystemCodecPatterns.size() - 1);

std::vector<FilePatternEntry> MakeFolderDialogTable() {
  std::vector<FilePatternEntry> table;
  // The first entry gets the shortened pattern list; rows 1 up to the system-codec row are copied
  // unchanged, and then the "All Files" row closes the table.
  table.push_back({kCommonName, kCommonFolderPatterns});
  for (size_t row = 1; row < kSystemCodecRow; ++row) table.push_back(kAddFilesTable[row]);
  table.push_back(kAddFilesTable[kSystemCodecRow + 1]);
  return table;
}

// The user's collation (LC_ALL, LC_COLLATE, LANG); the C locale, which orders by code point,
// when the environment names no usable locale.
locale_t CollationLocale() {
  // A function-local static, so the locale is created once, on the first sort, and is kept for the
  // whole run.
  static const locale_t locale = [] {
    locale_t user = newlocale(LC_COLLATE_MASK, "", locale_t{});
    // The empty name takes the locale from the environment. If that fails, the "C" locale is used.
    // If both fail, the zero result is handled by the caller returning the uncollated text.
    return user != locale_t{} ? user : newlocale(LC_COLLATE_MASK, "C", locale_t{});
  }();
  return locale;
}

// A key whose plain comparison gives the collation's order, computed once per text so a
// sort of many thousands of paths does not collate each pair afresh.
std::wstring CollationKey(std::string_view text, bool ignoreCase) {
  std::u32string decoded = DecodeUtf8(text);
  if (ignoreCase) {
    for (char32_t& c : decoded) c = FoldCase(c);
  }
  // One wide character per decoded code point, which is what the wcsxfrm_l call below works on.
  const std::wstring wide(decoded.begin(), decoded.end());
  const locale_t locale = CollationLocale();
  if (locale == locale_t{}) return wide;
  // With a null buffer and size 0, wcsxfrm_l only returns the key's length, without the
  // terminator. The key is written into a buffer one longer, and the terminator is then cut off.
  // Comparing two keys in plain order gives the same result as collating the texts.
  const size_t length = wcsxfrm_l(nullptr, wide.c_str(), 0, locale);
  std::wstring key(length + 1, L'\0');
  wcsxfrm_l(key.data(), wide.c_str(), key.size(), locale);
  key.resize(length);
  return key;
}

// Stable order of `count` items by the collation keys of their texts.
template <typename TextOf>
std::vector<size_t> CollatedOrder(size_t count, bool ignoreCase, TextOf textOf) {
  std::vector<std::wstring> keys;
  keys.reserve(count);
  for (size_t i = 0; i < count; ++i) keys.push_back(CollationKey(textOf(i), ignoreCase));
  std::vector<size_t> order(count);
  // Indexes rather than texts are sorted, so each caller moves its items into the new order once,
  // after sorting.
  std::iota(order.begin(), order.end(), size_t{0});
  // Element by element rather than through wmemcmp, whose vector reads past the end of a key
  // (harmless, within the page) would drown memory checkers in reports.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::lexicographical_compare(keys[a].begin(), keys[a].end(), keys[b].begin(),
                                        keys[b].end());
  });
  return order;
}

}  // namespace

FileListEntry SplitPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  // "/a/b.jpg" gives Directory "/a/" and FileName "b.jpg"; "b.jpg" gives an empty Directory;
  // "dir/" gives an empty FileName.
  const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  FileListEntry entry;
  entry.Directory = std::string(path.substr(0, nameStart));
  entry.FileName = std::string(path.substr(nameStart));
  return entry;
}

std::string_view TrimControlAndBlanks(std::string_view text) {
  // The cast keeps bytes 0x80 and above from turning negative, so UTF-8 bytes never count as
  // blanks.
  const auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

std::span<const FilePatternEntry> AddFilesPatternTable() {
  return kAddFilesTable;
}

std::span<const FilePatternEntry> FolderDialogPatternTable() {
  // Built on the first call; the static vector outlives every span handed out.
  static const std::vector<FilePatternEntry> table = MakeFolderDialogTable();
  return table;
}

std::string_view AllImagesPatterns() {
  return kAddFilesTable[0].Patterns;
}

std::string FilesCountText(std::string_view translatedFiles, std::size_t count) {
  // "Files" and 3 give "Files: 3".
  return std::string(translatedFiles) + ": " + std::to_string(count);
}

void SortPaths(std::vector<std::string>& paths, bool ignoreCase) {
  const std::vector<size_t> order =
      CollatedOrder(paths.size(), ignoreCase, [&](size_t i) { return paths[i]; });
  std::vector<std::string> sorted;
  sorted.reserve(paths.size());
  // Each string is moved once into its sorted place; `paths` is then replaced by the sorted vector
  // as a whole.
  for (const size_t i : order) sorted.push_back(std::move(paths[i]));
  paths = std::move(sorted);
}

void FileList::AppendPaths(const std::vector<std::string>& paths, FileListHost* host) {
  // A do-nothing host stands in for a null one, so the loop calls every hook without checks.
  FileListHost noHost;
  FileListHost& h = host != nullptr ? *host : noHost;
  h.ShowProgress(true);
  h.SetProgress(0);
  int shown = 0;
  fRows.reserve(fRows.size() + paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    // The percentage is taken before row i is added, so it runs from 0 to 99 and is sent only when
    // it changes: 3 paths give 0, 33 and 66. The division sits inside the loop, so an empty list
    // never divides by zero.
    const int percent = static_cast<int>(i * 100 / paths.size());
    if (percent != shown) {
      h.SetProgress(percent);
      shown = percent;
    }
    fRows.push_back(SplitPath(paths[i]));
    // Events are processed after every row, so a long list does not freeze the window.
    h.ProcessEvents();
  }
  h.ShowProgress(false);
}

void FileList::AddCollection(std::vector<std::string> paths, FileListHost* host) {
  // Sorted without regard to case before appending; rows already in the list keep their place.
  SortPaths(paths, true);
  AppendPaths(paths, host);
}

std::vector<std::string> FileList::CollectDropped(const std::vector<std::string>& paths,
                                                  FileListHost* host) const {
  // The patterns are prepared once for all the dropped files rather than for each one.
  const NamePatterns patterns(AllImagesPatterns());
  std::vector<std::string> collection;
  for (const std::string& path : paths) {
    struct stat attributes {};
    // A path that cannot be stat'ed is handed to the scan as well, whose failed open reports it to
    // the host as a skipped folder.
    if (stat(path.c_str(), &attributes) != 0 || S_ISDIR(attributes.st_mode)) {
      // Scanned recursively, without the path label; a false return means the host cancelled, and
      // what was collected so far is kept.
      if (!ScanFolder(path, AllImagesPatterns(), true, false, collection, host)) break;
    } else if (patterns.Matches(path)) {
      collection.push_back(path);
    }
    if (host != nullptr) {
      host->ProcessEvents();
      // Cancelling is checked after each top-level path, and also inside each scan.
      if (host->Cancelled()) break;
    }
  }
  return collection;
}

void FileList::AddDropped(const std::vector<std::string>& paths, FileListHost* host) {
  // The after-add step runs even on an empty collection.
  AddCollection(CollectDropped(paths, host), host);
}

bool FileList::AddFromCommandLine(const std::vector<std::string>& arguments, FileListHost* host) {
  std::vector<std::string> collection = CollectDropped(arguments, host);
  // Nothing found leaves the rows as they were, and the caller learns this from the false result.
  if (collection.empty()) return false;
  AddCollection(std::move(collection), host);
  return true;
}

void FileList::RemoveRows(const std::vector<std::size_t>& selected) {
  // Marks first, so duplicate or unordered indexes in `selected` remove each row only once.
  std::vector<bool> remove(fRows.size(), false);
  for (const std::size_t index : selected) {
    if (index < fRows.size()) remove[index] = true;
  }
  std::size_t kept = 0;
  // Compacts in place and keeps the order: rows A B C D with {1, 3} selected leave A C, and kept
  // ends at 2.
  for (std::size_t i = 0; i < fRows.size(); ++i) {
    if (remove[i]) continue;
    if (kept != i) fRows[kept] = std::move(fRows[i]);
    ++kept;
  }
  fRows.resize(kept);
}

void FileList::SortByColumn(FileListColumn column) {
  // Any other column value leaves the rows unchanged.
  if (column != FileListColumn::FileName && column != FileListColumn::Directory) return;
  const bool byName = column == FileListColumn::FileName;
  const std::vector<size_t> order = CollatedOrder(fRows.size(), false, [&](size_t i) {
    // The Directory column compares full paths, so rows of one folder end up ordered by name
    // within it.
    return byName ? fRows[i].FileName : fRows[i].FullPath();
  });
  std::vector<FileListEntry> sorted;
  sorted.reserve(fRows.size());
  for (const size_t i : order) sorted.push_back(std::move(fRows[i]));
  fRows = std::move(sorted);
}

void FileList::SetState(std::size_t index, int state) {
  // The row's mark is overwritten until ResetStates sets every row back to kStateNormal.
  if (index < fRows.size()) fRows[index].State = state;
}

void FileList::ResetStates() {
  for (FileListEntry& row : fRows) row.State = FileListEntry::kStateNormal;
}

}  // namespace quillmere
