/*
 * Writes and reads list files, which hold one path per line. Saving writes each row's full path
 * followed by CRLF. Loading reads the raw bytes; DecodeListText honours a UTF-16 or UTF-8
 * byte-order mark and splits lines at CR, LF or CRLF. ListFilePaths then trims each line and drops
 * blank ones, and LoadListFile appends the rest to the list in file order. Failures to create,
 * open, read or write throw EListFileError, which holds the message template, the file name and
 * the system's reason.
 */
#include "filelist/list_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "filelist/unicode_text.h"

namespace quillmere {

namespace {

// Each "%s" is replaced in turn by the file name and then the reason; a third "%s" stays as text.
// For example, "%s (%s)" with "a.txt" and "denied" gives "a.txt (denied)".
std::string FillMessage(std::string_view messageTemplate, const std::string& fileName,
                        const std::string& reason) {
  std::string message;
  const std::string_view arguments[] = {fileName, reason};
  size_t next = 0;
  for (size_t i = 0; i < messageTemplate.size(); ++i) {
    if (messageTemplate.substr(i, 2) == "%s" && next < std::size(arguments)) {
      message.append(arguments[next++]);
      // Skips the "s" of the "%s" just replaced.
      ++i;
    } else {
      message.push_back(messageTemplate[i]);
    }
  }
  return message;
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD, an odd last byte is dropped and
// the text ends at a NUL.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  const auto unitAt = [&](size_t i) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  };
  std::string text;
  text.reserve(bytes.size());
  // The condition stops before a lone last byte, which is how an odd last byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t unit = unitAt(i);
    if (unit == 0) break;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unitAt(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // A high and a low surrogate combine into one code point: 0xD83D followed by 0xDE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate whose follower is not a low
        // one is appended alone, and the follower is read on the next pass.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(text, unit);
  }
  return text;
}

std::string SystemReason(int error) {
  return std::strerror(error);
}

}  // namespace

EListFileError::EListFileError(std::string_view messageTemplate, std::string fileName,
                               std::string reason)
    : std::runtime_error(FillMessage(messageTemplate, fileName, reason)),
      fTemplate(messageTemplate),
      fFileName(std::move(fileName)),
      fReason(std::move(reason)) {}

std::string EncodeListText(const FileList& list) {
  std::string text;
  for (const FileListEntry& row : list.Rows()) {
    // Every line ends in CRLF, including the last; DecodeListText reads this back as separate
    // lines with no empty line after the last one.
    text.append(row.Directory).append(row.FileName).append("\r\n");
  }
  return text;
}

std::vector<std::string> DecodeListText(std::string_view bytes) {
  std::string text;
  // A UTF-16 byte-order mark chooses the byte order and is not decoded itself.
  if (bytes.starts_with("\xFF\xFE")) {
    text = Utf16ToUtf8(bytes.substr(2), false);
  } else if (bytes.starts_with("\xFE\xFF")) {
    text = Utf16ToUtf8(bytes.substr(2), true);
  } else {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    // 8-bit text is taken as it is and ends at the first NUL, or at the end when there is none.
    text = std::string(bytes.substr(0, bytes.find('\0')));
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    // CRLF counts as one break, while a lone CR or LF each end a line: "a\r\n\nb" gives "a", ""
    // and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A last line without a break is kept; a trailing break adds no empty line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

void SaveListFile(const std::string& fileName, const FileList& list) {
  // An existing file is cut to zero length and overwritten; the 0666 mode is narrowed by the
  // process's umask.
  const int fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw EListFileError(kCannotCreateFile, fileName, SystemReason(errno));
  const std::string text = EncodeListText(list);
  std::string_view rest = text;
  int failure = 0;
  // write may take only part of the text, so the loop goes on with the rest; an interrupted call
  // is retried, and any other error stops it.
  while (!rest.empty() && failure == 0) {
    const ssize_t written = write(fd, rest.data(), rest.size());
    if (written >= 0) {
      rest.remove_prefix(static_cast<size_t>(written));
    } else if (errno != EINTR) {
      failure = errno;
    }
  }
  // A failure reported by close counts only when writing had not already failed, so the first
  // error is the one reported.
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) throw EListFileError(kCannotCreateFile, fileName, SystemReason(failure));
}

std::vector<std::string> ReadListFile(const std::string& fileName) {
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EListFileError(kCannotOpenFile, fileName, SystemReason(errno));
  std::string bytes;
  char buffer[65536];
  int failure = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got > 0) {
      bytes.append(buffer, static_cast<size_t>(got));
    } else if (errno != EINTR) {
      failure = errno;
      break;
    }
  }
  // Closed before decoding; a failure of close is not checked after reading.
  close(fd);
  if (failure != 0) throw EListFileError(kCannotOpenFile, fileName, SystemReason(failure));
  return DecodeListText(bytes);
}

std::vector<std::string> ListFilePaths(const std::vector<std::string>& lines) {
  std::vector<std::string> paths;
  paths.reserve(lines.size());
  for (const std::string& line : lines) {
    // Blanks and control characters at either end of a line are removed here, and lines that end
    // up empty are dropped.
    const std::string_view path = TrimControlAndBlanks(line);
    if (!path.empty()) paths.emplace_back(path);
  }
  return paths;
}

void LoadListFile(const std::string& fileName, FileList& list, FileListHost* host) {
  list.AppendPaths(ListFilePaths(ReadListFile(fileName)), host);
}

}  // namespace quillmere
