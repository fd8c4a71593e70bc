/*
 * Builds an entry's classic output path, checks the naming settings, numbers frames that are saved
 * one file each, and asks before overwriting. OutputPathFor gives the base path that TOutputModel
 * then mirrors, templates and numbers. FramePathFor serves both branches of FramePath and
 * UpToDate's candidates, so written names and up-to-date checks agree. ConfirmOverwrite reads and
 * sets the to-all flags that BeginRun may preset from the conflict policy.
 */
#include "job/output_naming.h"

#include <array>

#include "job/also_sizes.h"
#include "job/batch_files.h"
#include "job/output_model.h"

namespace quillmere {

namespace {

// These formats hold every frame in one file. The comparison is exact, so case matters to callers
// that do not lower the extension first.
constexpr std::array<std::string_view, 6> kMultiPageExtensions = {"gif", "tif", "dcx",
                                                                  "pdf", "ps",  "webp"};

// The name without the text from its last "." on; a name without "." stays whole.
std::string_view BaseName(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

}  // namespace

std::string EnsureTrailingSeparator(std::string_view folder) {
  // An empty folder stays empty, so an empty output path gives a bare file name.
  if (folder.empty() || folder.back() == '/') return std::string(folder);
  return std::string(folder) + "/";
}

std::string OutputPathFor(const FileListEntry& entry, const JobSettings& settings) {
  std::string name;
  // Prefix and suffix apply only with RenameFiles. For example, "/in/cat.png" with prefix "s_",
  // extension "jpg" and child folder "out" beside the source gives "/in/out/s_cat.jpg".
  if (settings.RenameFiles) name += settings.FilePrefix;
  name += BaseName(entry.FileName);
  if (settings.RenameFiles) name += settings.FileSuffix;
  name += "." + settings.Extension;
  if (!settings.UseSourceFolder) return EnsureTrailingSeparator(settings.Path) + name;
  std::string folder = EnsureTrailingSeparator(entry.Directory);
  if (settings.ChildFolder) folder += settings.ChildFolderName + "/";
  return folder + name;
}

std::string FileNamePartsError(const JobSettings& settings) {
  // The checks run in order and the first problem is returned; an empty result means the settings
  // can be used.
  if (std::string error = NameTemplateError(settings.NameTemplate); !error.empty()) return error;
  // Whether an output is newer is decided before the picture is read.
  if (settings.SkipExisting && TemplateNeedsPicture(settings.NameTemplate))
    return "Skipping existing outputs cannot be used with {width}, {height} or {date} in the "
           "name template";
  if (settings.MirrorTree && settings.UseSourceFolder)
    return "Mirroring the input folders needs an output folder";
  if (std::string error = AlsoSizesError(settings.AlsoSizes); !error.empty()) return error;
  // Prefix and suffix are checked only when they are used.
  if (!settings.RenameFiles) return {};
  const auto bad = [](const std::string& part) {
    return part.find('/') != std::string::npos || part.find('\0') != std::string::npos;
  };
  if (bad(settings.FilePrefix)) return "The prefix of file names cannot contain \"/\"";
  if (bad(settings.FileSuffix)) return "The suffix of file names cannot contain \"/\"";
  return {};
}

bool IsMultiPageExtension(std::string_view extension) {
  for (std::string_view e : kMultiPageExtensions)
    if (extension == e) return true;
  return false;
}

std::string FramePathFor(std::string_view path, int32_t frameIndex, int32_t frameCount) {
  // A single frame, or a format that holds every frame, leaves the path unchanged.
  if (frameCount <= 1 || IsMultiPageExtension(LowerExtension(path))) return std::string(path);
  const std::string_view folder = FolderPart(path);
  const std::string_view name = path.substr(folder.size());
  const size_t dot = name.find_last_of('.');
  const std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  // 64-bit, so that the largest frame count still has a successor.
  const size_t width = std::to_string(int64_t{frameCount} + 1).size();
  // Frame index 4 of 12 in "/o/a.png": the width is the digit count of 13, which is 2, so the
  // result is "/o/a_05.png".
  std::string digits = std::to_string(int64_t{frameIndex} + 1);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return std::string(folder) + std::string(base) + "_" + digits + std::string(ext);
}

bool ConfirmOverwrite(const std::string& path, bool exists, TRunFlags& flags, TBatchHost& host) {
  // A file already confirmed, or one that does not exist, needs no question. NoToAll is tested
  // before YesToAll, so a preset skip wins.
  if (flags.OverwriteConfirmedForFile || !exists) return true;
  if (flags.NoToAll) return false;
  if (flags.YesToAll) return true;
  const std::string message = host.TranslateMessage("File") + " " + path + " " +
                              host.TranslateMessage("already exists!") + " \r\n " +
                              host.TranslateMessage("Are you sure you want to overwrite it?");
  switch (host.AskOverwrite(path, message)) {
    case oaYes:
      return true;
    case oaCancel:
      flags.CancelPressed = true;
      return false;
    case oaNoToAll:
      flags.NoToAll = true;
      return false;
    case oaYesToAll:
      // Yes to all sticks only after a second confirmation, but this file is overwritten either
      // way.
      if (host.ConfirmOverwriteAll(
              host.TranslateMessage("Are you sure to overwrite all existing files?")))
        flags.YesToAll = true;
      return true;
    // Any other answer skips this file without setting a flag.
    default:
      return false;
  }
}

}  // namespace quillmere
