/*
 * Turns job settings and file-list entries into output paths, and applies the run's conflict, skip
 * and keep-date rules around them. BeginRun resets all state once per run. BeginEntry must come
 * before FramePath, which reads the entry and index it stores. EndEntry acts on the paths reported
 * through Written since the last BeginEntry. Validation, the picture check and expansion share one
 * template walker, so all three agree on what a token is. Paths handed out are remembered per
 * entry and then for the whole run, so the rename policy picks the same free names in a dry run as
 * in a real one.
 */
#include "job/output_model.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "imageio/file_info.h"
#include "job/also_sizes.h"
#include "job/batch_files.h"
#include "job/target_size.h"

namespace quillmere {

namespace {

// File names are limited to 255 bytes; ExpandNameTemplate keeps stem, dot and extension within
// this.
constexpr size_t kMaxFileName = 255;

// Calls `literal(text)` for plain text and `token(name, argument)` for each token; returns
// why the template is malformed, or empty.
template <typename Literal, typename Token>
std::string Walk(std::string_view t, Literal literal, Token token) {
  // Each pass consumes one unit: a doubled brace, a whole token, or plain text up to the next
  // brace. The doubled-brace tests come first, so "{{name}" gives a literal "{" and then fails at
  // the stray "}".
  for (size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '{' && i + 1 < t.size() && t[i + 1] == '{') {
      literal("{");
      i += 2;
    } else if (c == '}' && i + 1 < t.size() && t[i + 1] == '}') {
      literal("}");
      i += 2;
    } else if (c == '}') {
      return "a \"}\" without its \"{\" (write \"}}\" for the brace itself)";
    } else if (c == '{') {
      // The token ends at the first "}" after it, so a "{" inside, as in "{a{b}", becomes part of
      // the name and is reported as unknown.
      const size_t close = t.find('}', i);
      if (close == std::string_view::npos) return "a \"{\" without its \"}\"";
      const std::string_view inner = t.substr(i + 1, close - i - 1);
      // Only the first ":" splits: in "{date:%H:%M}" the name is "date" and the argument is
      // "%H:%M". hasArgument tells "{n:}" with its empty argument apart from "{n}".
      const size_t colon = inner.find(':');
      const std::string_view name = inner.substr(0, colon);
      const std::string_view argument =
          colon == std::string_view::npos ? std::string_view() : inner.substr(colon + 1);
      // A non-empty string from the token callback stops the walk and is returned as the error.
      if (std::string error = token(name, argument, colon != std::string_view::npos);
          !error.empty())
        return error;
      i = close + 1;
    } else {
      const size_t next = t.find_first_of("{}", i);
      literal(t.substr(i, next == std::string_view::npos ? t.size() - i : next - i));
      i = next == std::string_view::npos ? t.size() : next;
    }
  }
  return {};
}

bool IsKnown(std::string_view name) {
  for (std::string_view known : {"name", "ext", "width", "height", "frame", "n", "date", "parent"})
    if (name == known) return true;
  return false;
}

std::string CheckToken(std::string_view name, std::string_view argument, bool hasArgument) {
  if (!IsKnown(name))
    return "unknown token {" + std::string(name) +
           "}: use {name}, {ext}, {width}, {height}, {frame}, {n}, {date} or {parent}";
  // A bare known token is always accepted; only n and date take an argument, and every other name
  // rejects one.
  if (!hasArgument) return {};
  if (name == "n") {
    // The argument must be exactly "0" plus one digit from 1 to 9: "04" passes, while "4", "00"
    // and "010" fail. ExpandNameTemplate relies on this when it reads argument[1].
    if (argument.size() != 2 || argument[0] != '0' || argument[1] < '1' || argument[1] > '9')
      return "{n:0D} takes one digit D from 1 to 9, as {n:04}";
    return {};
  }
  if (name == "date") {
    if (argument.empty()) return "{date:FORMAT} needs a format, as {date:%Y-%m-%d}";
    // The expanded format becomes part of the file name, so a "/" in it is refused here.
    if (argument.find('/') != std::string_view::npos) return "a name cannot hold \"/\"";
    return {};
  }
  return "{" + std::string(name) + "} takes no \":\"";
}

// Left-pads with zeros up to width: 7 with width 4 gives "0007". A longer number, or a width of 0,
// stays as it is.
std::string NumberText(int64_t value, size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::string DateText(std::time_t time, std::string_view format) {
  std::tm local{};
  localtime_r(&time, &local);
  // An empty format, as from a bare {date}, falls back to year-month-day. strftime returns 0 when
  // the result does not fit the 256-byte buffer, so such a format expands to an empty text.
  const std::string f = format.empty() ? std::string("%Y-%m-%d") : std::string(format);
  char text[256];
  const size_t n = std::strftime(text, sizeof text, f.c_str(), &local);
  return std::string(text, n);
}

// Cuts `text` to at most `bytes` without splitting a UTF-8 character.
std::string CutUtf8(std::string text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // A byte of the form 10xxxxxx continues a character, so end steps back to the lead byte and cuts
  // before it. For example, "aé" (61 C3 A9) cut to 2 bytes becomes "a".
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string_view BaseOf(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Compares modification times to the nanosecond; equal times count as newer or the same.
bool NewerOrSame(const struct stat& a, const struct stat& b) {
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
  return a.st_mtim.tv_nsec >= b.st_mtim.tv_nsec;
}

}  // namespace

std::string NameTemplateError(std::string_view nameTemplate) {
  // The raw text is checked before parsing, so ".." and "/" are refused even inside literal text
  // or a date format, and a NUL never reaches a file name.
  if (nameTemplate.find("..") != std::string_view::npos)
    return "The name template cannot contain \"..\"";
  if (nameTemplate.find('/') != std::string_view::npos ||
      nameTemplate.find('\0') != std::string_view::npos)
    return "The name template cannot contain \"/\"";
  // Literal text needs no check, and the walk stops at the first malformed brace or rejected
  // token. An empty template walks nothing and is accepted.
  const std::string error = Walk(
      nameTemplate, [](std::string_view) {}, CheckToken);
  return error.empty() ? error : "The name template cannot be used: " + error;
}

bool TemplateNeedsPicture(std::string_view nameTemplate) {
  bool needs = false;
  // Walk's own error is ignored: tokens before a malformed spot still count, and this callback
  // never stops the walk. {date} counts because a run takes the date from the picture's EXIF data.
  Walk(
      nameTemplate, [](std::string_view) {},
      [&](std::string_view name, std::string_view, bool) {
        if (name == "width" || name == "height" || name == "date") needs = true;
        return std::string();
      });
  return needs;
}

std::string ExpandNameTemplate(std::string_view nameTemplate, const TNameFields& f,
                               std::string_view extension) {
  std::string stem;
  Walk(
      nameTemplate, [&](std::string_view text) { stem += text; },
      [&](std::string_view name, std::string_view argument, bool) {
        // Tokens are assumed to have passed NameTemplateError; an unknown name adds nothing.
        if (name == "name") stem += f.Name;
        if (name == "ext") stem += f.Ext;
        if (name == "width") stem += std::to_string(f.Width);
        if (name == "height") stem += std::to_string(f.Height);
        if (name == "frame") stem += std::to_string(f.Frame);
        // A bare {n} has width 0 and is not padded; {n:04} pads to the digit after the 0.
        if (name == "n") stem += NumberText(f.Number, argument.empty() ? 0 : argument[1] - '0');
        if (name == "date") stem += DateText(f.Date, argument);
        if (name == "parent") stem += f.Parent;
        return std::string();
      });
  // Token values such as {parent} or a date can bring in "/" or control bytes; each one becomes
  // "_" so that the stem stays a single file name.
  for (char& c : stem)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  // A stem that would name nothing, or the folder itself or its parent, is replaced by "_".
  if (stem.empty() || stem == "." || stem == "..") stem = "_";
  // One byte is kept for the dot. With extension "jpg" the room is 251, so a 300-byte stem is cut
  // to at most 251 bytes and stem + ".jpg" fits in 255. Callers pass an extra size's suffix
  // together with the extension, so the suffix is counted too.
  const size_t room = kMaxFileName - 1 - extension.size();
  return CutUtf8(std::move(stem), room);
}

bool ParseExifDate(std::string_view text, std::time_t& time) {
  std::tm t{};
  const std::string copy(text);
  const char* end = strptime(copy.c_str(), "%Y:%m:%d %H:%M:%S", &t);
  // tm_year counts from 1900, so a negative value means a year before 1900, which is refused.
  if (end == nullptr || t.tm_year < 0) return false;
  // A value of -1 lets mktime decide whether daylight saving time applies to that local date.
  t.tm_isdst = -1;
  time = std::mktime(&t);
  // mktime returns -1 for a time it cannot represent.
  return time != static_cast<std::time_t>(-1);
}

std::vector<std::string> PreviewNames(const std::vector<FileListEntry>& entries,
                                      const JobSettings& settings, std::size_t count) {
  // A template error replaces the whole preview as its only element.
  if (std::string error = NameTemplateError(settings.NameTemplate); !error.empty()) return {error};
  std::vector<std::string> names;
  TOutputModel model;
  TRunFlags flags;
  JobSettings plain = settings;
  // With cpAsk, BeginRun sets no to-all flag and FramePath never renames, so the preview shows
  // plain names. No rows are passed, so no mirror root is set. plain must outlive model, which
  // keeps only its address.
  plain.OnConflict = cpAsk;
  model.BeginRun(plain, flags, true);
  // The extra sizes' names follow each main name; a list that cannot be used shows its own
  // error beside its field.
  std::vector<TAlsoSize> extras;
  // A list that does not parse gives no extra names instead of failing the preview.
  if (std::string error; !ParseAlsoSizes(settings.AlsoSizes, extras, error)) extras.clear();
  for (std::size_t i = 0; i < entries.size() && i < count; ++i) {
    TIEFileInfo info;
    // The header is read only when the template uses width, height or date. Otherwise the sizes
    // stay 0 and no resampling is recorded.
    if (TemplateNeedsPicture(settings.NameTemplate)) info = IEGetFileInfo(entries[i].FullPath());
    // The record of frame 1 sized by `rule`, with the picture's size when the template
    // needs it.
    const auto recordFor = [&info](const JobSettings& rule) {
      TFrameRecord record;
      record.Frames = 1;
      record.Width = info.Width;
      record.Height = info.Height;
      const TargetSize target = ComputeTargetSize(info.Width, info.Height, rule);
      // A target is recorded only for a known size that the rules actually change; FramePath then
      // names the output by the target instead of the source size.
      if (info.Width > 0 && info.Height > 0 && !KeepsSize(info.Width, info.Height, target, rule) &&
          ApplyCondition(info.Width, info.Height, rule)) {
        record.Target = target;
        record.Resampled = true;
      }
      return record;
    };
    // BeginEntry must come first, since FramePath reads the entry and index it stores. The empty
    // EXIF date makes {date} use the file's modification time.
    model.BeginEntry(entries[i], i);
    const std::string output = OutputPathFor(entries[i], settings);
    std::string path = model.FramePath(output, recordFor(settings), "");
    // Only the file name is shown; the folder prefix is cut off.
    names.push_back(path.substr(FolderPart(path).size()));
    for (const TAlsoSize& extra : extras) {
      // Each extra size is sized by its own rule from AlsoSizeSettings and named with its suffix.
      path =
          model.FramePath(output, recordFor(AlsoSizeSettings(settings, extra)), "", extra.Suffix);
      names.push_back(path.substr(FolderPart(path).size()));
    }
  }
  return names;
}

namespace {

// The absolute, lexically normal form of a folder, with a trailing "/".
std::string NormalFolder(const std::string& folder) {
  std::error_code ec;
  // If absolute fails, the folder is used as given. lexically_normal removes "." and ".." steps
  // without touching the disk, and the trailing "/" makes prefix tests stop at folder boundaries,
  // so "/p/ab/" does not start with "/p/a/".
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  std::string normal = (ec ? std::filesystem::path(folder) : absolute).lexically_normal().string();
  if (normal.empty() || normal.back() != '/') normal += '/';
  return normal;
}

}  // namespace

void TOutputModel::BeginRun(const JobSettings& settings, TRunFlags& flags, bool dryRun,
                            const std::vector<FileListEntry>& rows) {
  // Only the address is kept, so settings must stay alive while the model is used.
  fSettings = &settings;
  fMirrorRoot.clear();
  if (settings.MirrorTree) {
    for (const FileListEntry& row : rows) {
      const std::string folder = NormalFolder(row.Directory);
      // The first row seeds the root; each later row shortens it to the part both share.
      if (fMirrorRoot.empty()) {
        fMirrorRoot = folder;
        continue;
      }
      // The common part, ending at a "/".
      size_t same = 0;
      while (same < fMirrorRoot.size() && same < folder.size() && fMirrorRoot[same] == folder[same])
        ++same;
      // Backs off to the last "/" inside the shared prefix so that the root is a whole folder:
      // "/p/a/x/" and "/p/ab/" share "/p/a", which is cut to "/p/".
      fMirrorRoot.resize(fMirrorRoot.find_last_of('/', same == 0 ? 0 : same - 1) + 1);
    }
  }
  fDryRun = dryRun;
  // Every per-run and per-entry store is emptied, so one model can serve several runs.
  fClaimed.clear();
  fEntryPaths.clear();
  fDocumentPath.clear();
  fExtraDocumentPaths.clear();
  fExtraSuffixes.clear();
  std::vector<TAlsoSize> extras;
  std::string ignored;
  // If the list does not parse, there are no extra suffixes and UpToDate checks only the main
  // output.
  if (ParseAlsoSizes(settings.AlsoSizes, extras, ignored))
    for (const TAlsoSize& extra : extras) fExtraSuffixes.push_back(extra.Suffix);
  fWritten.clear();
  // Overwrite and Skip answer every question through the flags that ConfirmOverwrite reads; Ask
  // and Rename leave the flags as they are.
  if (settings.OnConflict == cpOverwrite) flags.YesToAll = true;
  if (settings.OnConflict == cpSkip) flags.NoToAll = true;
}

std::string TOutputModel::Mirrored(const FileListEntry& entry, const std::string& output) const {
  // Without mirroring, without a root, or when outputs go beside their inputs, the output is
  // returned as given.
  if (!fSettings->MirrorTree || fMirrorRoot.empty() || fSettings->UseSourceFolder) return output;
  const std::string folder = NormalFolder(entry.Directory);
  // An entry outside the root is not moved.
  if (!folder.starts_with(fMirrorRoot)) return output;
  // relative keeps the trailing "/": with root "/p/" and folder "/p/a/x/" it is "a/x/". An entry
  // in the root itself gives an empty relative and stays where it is.
  const std::string relative = folder.substr(fMirrorRoot.size());
  // Built from the entry's own normal folder below the root: no "..", no leading "/".
  if (relative.empty() || relative.starts_with('/') || relative.find("/../") != std::string::npos ||
      relative.starts_with("../"))
    return output;
  const std::string_view out(output);
  const std::string_view outFolder = FolderPart(out);
  // The relative folders go between the output folder and the file name, so "/out/img.jpg" becomes
  // "/out/a/x/img.jpg".
  return std::string(outFolder) + relative + std::string(out.substr(outFolder.size()));
}

TNameFields TOutputModel::EntryFields(const FileListEntry& entry, std::size_t index) const {
  TNameFields f;
  // Name and Ext split at the last dot: "a.tar.gz" gives "a.tar" and "gz". A name without a dot
  // has an empty Ext.
  f.Name = std::string(BaseOf(entry.FileName));
  const size_t dot = entry.FileName.find_last_of('.');
  if (dot != std::string::npos) f.Ext = entry.FileName.substr(dot + 1);
  // Trailing slashes are dropped before the last folder name is taken: "/photos/trip/" gives
  // "trip", and the root "/" gives an empty parent.
  std::string folder = entry.Directory;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.find_last_of('/');
  f.Parent = slash == std::string::npos ? folder : folder.substr(slash + 1);
  // {n} counts list positions from 1.
  f.Number = static_cast<int64_t>(index) + 1;
  struct stat st {};
  // Uses the modification time in whole seconds; if stat fails, Date keeps its default.
  if (stat(entry.FullPath().c_str(), &st) == 0) f.Date = st.st_mtim.tv_sec;
  return f;
}

bool TOutputModel::UpToDate(const FileListEntry& entry, std::size_t index,
                            const std::string& output) const {
  const JobSettings& s = *fSettings;
  // With width, height or date in the template, the name is known only after decoding, so such an
  // entry is never skipped.
  if (!s.SkipExisting || TemplateNeedsPicture(s.NameTemplate)) return false;
  struct stat in {};
  // An input that cannot be stat'ed is never up to date.
  if (stat(entry.FullPath().c_str(), &in) != 0) return false;
  const auto upToDate = [&](std::string_view suffix) {
    std::string path = WithAlsoSuffix(output, suffix);
    // Rebuilds the name as FramePath does, using only the entry's own fields; the suffix is
    // counted with the extension for the length cut.
    if (!s.NameTemplate.empty())
      path = std::string(FolderPart(output)) +
             ExpandNameTemplate(s.NameTemplate, EntryFields(entry, index),
                                std::string(suffix) + s.Extension) +
             std::string(suffix) + "." + s.Extension;
    // A picture of several frames written one file each: its first frame's file, numbered
    // for any count of frames up to 999.
    std::vector<std::string> candidates = {path};
    // FramePathFor pads the frame number to the digits of count + 1, so counts 2, 9 and 99 give
    // the first frame as "_1", "_01" and "_001". A multi-page extension keeps a single file.
    if (!IsMultiPageExtension(s.Extension))
      for (const int32_t count : {2, 9, 99}) candidates.push_back(FramePathFor(path, 0, count));
    for (const std::string& candidate : candidates) {
      struct stat out {};
      // One candidate is enough, but it must be a regular file at least as new as the input.
      if (stat(candidate.c_str(), &out) == 0 && S_ISREG(out.st_mode) && NewerOrSame(out, in))
        return true;
    }
    return false;
  };
  // The main output and every extra size must all be current; the first one that is not decides
  // false.
  if (!upToDate({})) return false;
  for (const std::string& suffix : fExtraSuffixes)
    if (!upToDate(suffix)) return false;
  return true;
}

std::string TOutputModel::FreeName(const std::string& path) {
  const auto taken = [this](const std::string& p) {
    // A name is taken when it exists on disk, or when an earlier entry of this run was given it,
    // even if nothing is on disk yet, as in a dry run.
    return fClaimed.count(p) != 0 || PathExists(p);
  };
  if (!taken(path)) return path;
  const std::string_view folder = FolderPart(path);
  const std::string_view name = std::string_view(path).substr(folder.size());
  const size_t dot = name.find_last_of('.');
  const std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  // Counts up from 2 until a name is free: "/o/a.jpg" tries "/o/a (2).jpg", then "/o/a (3).jpg". A
  // name without a dot gets the number at its end.
  for (int copy = 2;; ++copy) {
    const std::string candidate = std::string(folder) + std::string(base) + " (" +
                                  std::to_string(copy) + ")" + std::string(ext);
    if (!taken(candidate)) return candidate;
  }
}

void TOutputModel::BeginEntry(const FileListEntry& entry, std::size_t index) {
  // The finished entry's paths join the run's claimed names only here, so frames of one entry
  // never block each other in FreeName.
  fClaimed.insert(fEntryPaths.begin(), fEntryPaths.end());
  fEntryPaths.clear();
  // Each entry starts its own multi-page files, and written paths left over without an EndEntry
  // call are dropped.
  fDocumentPath.clear();
  fExtraDocumentPaths.clear();
  fWritten.clear();
  fEntry = entry;
  fEntryIndex = index;
}

std::string TOutputModel::FramePath(const std::string& output, const TFrameRecord& record,
                                    const std::string& exifDate, std::string_view suffix) {
  const JobSettings& s = *fSettings;
  const bool document = IsMultiPageExtension(s.Extension);
  // operator[] creates an empty slot the first time a suffix is seen, so each extra size keeps its
  // own document path.
  std::string& documentPath =
      suffix.empty() ? fDocumentPath : fExtraDocumentPaths[std::string(suffix)];
  // Later frames of a multi-page output reuse the first frame's path; running FreeName again would
  // find that file already written and pick a new name.
  if (document && !documentPath.empty()) return documentPath;
  std::string path;
  // Without a template, the classic name is used, with the suffix added by WithAlsoSuffix and the
  // frame number by FramePathFor.
  if (s.NameTemplate.empty()) {
    path = FramePathFor(WithAlsoSuffix(output, suffix), record.Frame, record.Frames);
  } else {
    TNameFields f = EntryFields(fEntry, fEntryIndex);
    f.Width = record.Width;
    f.Height = record.Height;
    // The name then shows the size written instead of the source size.
    if (record.Resampled) {
      // The resampler's reading of a side of 0 or below: the frame's own, or the magnitude.
      const auto side = [](int32_t t, int32_t own) { return t > 0 ? t : t < 0 ? -t : own; };
      // A target of -800 reads as 800, and a target of 0 as the frame's own side.
      f.Width = side(record.Target.Width, record.Width);
      f.Height = side(record.Target.Height, record.Height);
    }
    // record.Frame counts from 0, while {frame} counts from 1.
    f.Frame = record.Frame + 1;
    // A readable EXIF date replaces the file time; an empty or unparsable one leaves the file time
    // in place.
    if (std::time_t taken = 0; ParseExifDate(exifDate, taken)) f.Date = taken;
    path = std::string(FolderPart(output)) +
           ExpandNameTemplate(s.NameTemplate, f, std::string(suffix) + s.Extension) +
           std::string(suffix) + "." + s.Extension;
    // A template containing {frame} numbers the frames itself; otherwise FramePathFor appends a
    // number when there are several frames.
    if (s.NameTemplate.find("{frame}") == std::string::npos)
      path = FramePathFor(path, record.Frame, record.Frames);
  }
  // Renaming comes after numbering, so " (2)" follows the frame number, as in "a_1 (2).jpg".
  if (s.OnConflict == cpRename) path = FreeName(path);
  // Kept for BeginEntry, which adds these paths to the run's claimed names.
  fEntryPaths.insert(path);
  if (document) documentPath = path;
  return path;
}

void TOutputModel::Written(const std::string& path) {
  for (const std::string& p : fWritten)
    if (p == path) return;
  // A path reported twice, as frames sharing one multi-page file would be, is kept once.
  fWritten.push_back(path);
}

std::string TOutputModel::EndEntry(const std::string& source) {
  std::vector<std::string> written;
  // Swapping empties the list whatever happens below, so the next entry starts clean.
  written.swap(fWritten);
  // Dates are kept only for files actually written, and a dry run writes none.
  if (!fSettings->KeepDates || fDryRun || written.empty()) return {};
  struct stat in {};
  if (stat(source.c_str(), &in) != 0) return "cannot read the date of " + source;
  // UTIME_OMIT leaves the access time alone; the modification time is copied from the source to
  // the nanosecond.
  const struct timespec times[2] = {{0, UTIME_OMIT}, in.st_mtim};
  std::string problems;
  // Each failure is added to the text, separated by "; ", and the loop goes on with the remaining
  // files.
  for (const std::string& path : written)
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
      problems += (problems.empty() ? "" : "; ") + std::string("cannot set the date of ") + path +
                  ": " + std::strerror(errno);
  return problems;
}

}  // namespace quillmere
