#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "filelist/file_list.h"

namespace quillmere {

// A list file that could not be opened or written. what() is the English message;
// the front end translates MessageTemplate and fills in FileName and Reason itself.
class EListFileError : public std::runtime_error {
 public:
  EListFileError(std::string_view messageTemplate, std::string fileName, std::string reason);

  const std::string& MessageTemplate() const { return fTemplate; }
  const std::string& FileName() const { return fFileName; }
  const std::string& Reason() const { return fReason; }

 private:
  std::string fTemplate;
  std::string fFileName;
  std::string fReason;
};

inline constexpr std::string_view kCannotOpenFile = "Cannot open file \"%s\". %s";
inline constexpr std::string_view kCannotCreateFile = "Cannot create file \"%s\". %s";

// The file's bytes: every row's full path in display order, each followed by CR LF, in UTF-8
// without a byte-order mark. An empty list gives no bytes.
std::string EncodeListText(const FileList& list);

// The lines of a list file's bytes, as UTF-8. The first bytes choose the encoding: FF FE is
// UTF-16 little-endian, FE FF big-endian, EF BB BF UTF-8 (the mark is skipped); anything else
// is UTF-8, whose bytes are kept as they are even where they are not valid UTF-8, since a
// Linux file name may hold any byte. A NUL ends the text; a line ends at CR, LF or CR LF; a
// line break at the very end makes no empty last line. Lines are not trimmed here.
std::vector<std::string> DecodeListText(std::string_view bytes);

// Writes the list, replacing any file of that name. Throws EListFileError with
// kCannotCreateFile when the file cannot be created or written.
void SaveListFile(const std::string& fileName, const FileList& list);

// Reads the lines of a list file; throws EListFileError with kCannotOpenFile when it cannot
// be read.
std::vector<std::string> ReadListFile(const std::string& fileName);

// The paths a list file's lines name: each line trimmed of blanks and control characters
// (text typed by hand), and lines left blank by that skipped, since they name no file.
std::vector<std::string> ListFilePaths(const std::vector<std::string>& lines);

// Appends the paths of the file's lines (ListFilePaths) to the list in file order, unsorted.
// The list is unchanged when the file cannot be read.
void LoadListFile(const std::string& fileName, FileList& list, FileListHost* host = nullptr);

}  // namespace quillmere
