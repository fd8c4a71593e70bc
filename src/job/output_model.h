#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "filelist/file_list.h"
#include "job/job_settings.h"
#include "job/output_naming.h"
#include "job/run_report.h"

namespace quillmere {

// JobSettings::OnConflict: what happens when an output exists. Ask is the classic question
// (the front end's answer); Overwrite and Skip answer every question alike; Rename writes
// "name (2).ext", "name (3).ext" ... beside it.
enum TConflictPolicy : int32_t { cpAsk = 0, cpOverwrite, cpSkip, cpRename };

// Name templates (JobSettings::NameTemplate): the output's file name without its extension,
// from literal text and tokens:
//   {name}    the input's name without its extension     {ext}     the input's extension
//   {width}   {height}  the output's size                 {frame}   the frame number, from 1
//   {n}       the entry's number in the list, from 1; {n:04} pads it with zeros to 4 digits
//   {date}    the EXIF date taken, else the file's time, as 2024-05-31; {date:%Y%m%d_%H%M}
//             in strftime's form
//   {parent}  the name of the input's folder
// "{{" and "}}" stand for a brace. A prefix and suffix are the template PREFIX{name}SUFFIX.

// Why `nameTemplate` cannot be used (an unknown token, a brace left open, a "/", ".."),
// or empty when it can; an empty template can.
std::string NameTemplateError(std::string_view nameTemplate);
// Whether the template names the output by something known only after decoding.
bool TemplateNeedsPicture(std::string_view nameTemplate);

struct TNameFields {
  std::string Name;    // input name without extension
  std::string Ext;     // input extension without the dot
  std::string Parent;  // name of the input's folder
  int32_t Width = 0;   // output size
  int32_t Height = 0;
  int32_t Frame = 1;     // from 1
  int64_t Number = 1;    // entry number from 1
  std::time_t Date = 0;  // local time of the picture
};

// The file name stem the template gives: characters a file name cannot hold ("/", NUL and
// other control characters) become "_", a stem of "", "." or ".." becomes "_", and the stem
// is cut (at a character boundary) so that stem + "." + extension fits in 255 bytes.
std::string ExpandNameTemplate(std::string_view nameTemplate, const TNameFields& fields,
                               std::string_view extension);

// "2024:05:31 12:00:00" (EXIF) as local time; false when the text is no such date.
bool ParseExifDate(std::string_view text, std::time_t& time);

// The file names the first `count` entries would get, for a preview, each followed by the
// names of its extra sizes: sizes from the files' headers and the size rules, dates from
// the files' times (a run takes EXIF dates first), frame 1, no conflict policy. With a
// template that cannot be used, its error alone.
std::vector<std::string> PreviewNames(const std::vector<FileListEntry>& entries,
                                      const JobSettings& settings, std::size_t count);

// The output model of one run: templated names, the conflict policy, up-to-date inputs and
// kept dates. The runner calls it at a few points; with every setting off it gives the
// classic names and changes nothing.
class TOutputModel {
 public:
  // Start of a run: the policy answers the overwrite questions of the whole run.
  // With MirrorTree the deepest folder that holds every entry of `rows` becomes the root
  // whose sub-folders are mirrored.
  void BeginRun(const JobSettings& settings, TRunFlags& flags, bool dryRun,
                const std::vector<FileListEntry>& rows = {});
  // `output` moved into the entry's folder below the mirror root, with MirrorTree; as it is
  // otherwise. The part added is made of the entry's own folder names, lexically normal, so
  // it never leads outside the output folder.
  std::string Mirrored(const FileListEntry& entry, const std::string& output) const;
  // Whether the entry can be left undecoded: SkipExisting is on and its output (`output`, or
  // a numbered frame of it) exists and is at least as new as the input; so does the output
  // of each extra size.
  bool UpToDate(const FileListEntry& entry, std::size_t index, const std::string& output) const;
  // The entry whose frames come next.
  void BeginEntry(const FileListEntry& entry, std::size_t index);
  // The path of a frame: the template (when there is one) with the frame's fields, numbered
  // as FramePathFor does, then a free name under the rename policy. All frames of an input
  // going into one file share the first frame's path. An extra size's output has its
  // `suffix` after the name (before the frame number and the extension) and its own
  // document.
  std::string FramePath(const std::string& output, const TFrameRecord& record,
                        const std::string& exifDate, std::string_view suffix = {});
  // A frame's output was written.
  void Written(const std::string& path);
  // End of an entry: with KeepDates its outputs take the input's modification time. Returns
  // what could not be done, or empty.
  std::string EndEntry(const std::string& source);

 private:
  std::string FreeName(const std::string& path);
  TNameFields EntryFields(const FileListEntry& entry, std::size_t index) const;

  const JobSettings* fSettings = nullptr;
  bool fDryRun = false;
  std::string fMirrorRoot;  // with a trailing "/"
  // Paths given to earlier entries of this run, so that a plan names as the run does.
  std::set<std::string> fClaimed;
  std::set<std::string> fEntryPaths;
  FileListEntry fEntry;
  std::size_t fEntryIndex = 0;
  std::string fDocumentPath;  // the multi-page file of the entry in progress
  std::map<std::string, std::string> fExtraDocumentPaths;  // the same by extra size's suffix
  std::vector<std::string> fExtraSuffixes;                 // of the run's extra sizes
  std::vector<std::string> fWritten;
};

}  // namespace quillmere
