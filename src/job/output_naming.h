#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "filelist/file_list.h"
#include "job/batch_host.h"
#include "job/job_settings.h"

namespace quillmere {

// The overwrite answers of a run. YesToAll and NoToAll last from Start to the end of the run;
// OverwriteConfirmedForFile and SkipRestOfFile from the start of one list entry to the start
// of the next.
struct TRunFlags {
  bool YesToAll = false;
  bool NoToAll = false;
  bool OverwriteConfirmedForFile = false;
  bool SkipRestOfFile = false;
  // "Cancel" was pressed in the overwrite question: the run stops as by STOP.
  bool CancelPressed = false;
};

// An empty text stays empty; a text ending in "/" stays as it is; any other gets "/".
std::string EnsureTrailingSeparator(std::string_view folder);

// Folder + prefix + base name + suffix + "." + Extension. The base name is the entry's file
// name without the text from its last "."; prefix and suffix apply only with RenameFiles.
// The folder is Path, or with UseSourceFolder the entry's directory (and ChildFolderName
// below it with ChildFolder). Nothing is resolved or refused: the texts are used as given.
std::string OutputPathFor(const FileListEntry& entry, const JobSettings& settings);

// Why the file-name parts of `settings` cannot be used, or empty when they can: with
// RenameFiles on, FilePrefix and FileSuffix become part of one file name, so they may not
// hold a path separator (which would put the output outside its folder) or a NUL byte.
// The name template must be usable (NameTemplateError), and without {width}, {height} or
// {date} when SkipExisting decides before decoding.
// Both front ends check this before a run; the runner refuses to start otherwise.
std::string FileNamePartsError(const JobSettings& settings);

// Whether the output format collects every frame of an input in one file.
bool IsMultiPageExtension(std::string_view extension);

// The path of frame `frameIndex` of `frameCount`: unchanged for a single frame or a
// multi-page extension; otherwise "_" + the frame number (from 1) before the extension,
// zero-padded to as many digits as frameCount + 1 has ("_01" .. "_09" for 9 frames).
std::string FramePathFor(std::string_view path, int32_t frameIndex, int32_t frameCount);

// Whether the output at `path`, which exists as `exists` says, may be written. Asks the host
// when it exists and no earlier answer decides; "Cancel" sets flags.CancelPressed.
bool ConfirmOverwrite(const std::string& path, bool exists, TRunFlags& flags, TBatchHost& host);

}  // namespace quillmere
