/*
 * Reads and writes INI-style language files: raw bytes are decoded to UTF-8 by DecodeLangText,
 * split into lines, optionally repaired, and parsed into TLangFile sections whose lookups compare
 * names and keys without regard to case. Writing goes the other way, from Serialize through
 * EncodeUtf16Le to WriteLangText, which replaces the target with a temporary file. A TLangFile
 * holds no link to its path, so Load and Save can be called in any order and on any paths.
 */
#include "lang/lang_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "filelist/unicode_text.h"
#include "lang/property_access.h"

namespace quillmere {

namespace {

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::string result;
  result.reserve(bytes.size());
  // An odd trailing byte is dropped, since count rounds down to whole 16-bit units.
  const size_t count = bytes.size() / 2;
  const auto unit = [&](size_t i) -> char32_t {
    const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
    const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
    return bigEndian ? (char32_t{b0} << 8) | b1 : (char32_t{b1} << 8) | b0;
  };
  for (size_t i = 0; i < count; ++i) {
    char32_t codePoint = unit(i);
    // A high surrogate joins the next unit only when that unit is a low surrogate; for example
    // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < count) {
      const char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // A lone surrogate cannot be carried in UTF-8.
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) codePoint = 0xFFFD;
    AppendUtf8(result, codePoint);
  }
  return result;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string DecodeLangText(std::string_view bytes) {
  if (StartsWith(bytes, "\xFF\xFE")) return DecodeUtf16(bytes.substr(2), false);
  if (StartsWith(bytes, "\xFE\xFF")) return DecodeUtf16(bytes.substr(2), true);
  if (StartsWith(bytes, "\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  // Without a mark, a zero byte is taken as UTF-16: "A" stored big-endian is 00 41, with its first
  // zero at offset 0 (even), so it is read as BE; stored little-endian it is 41 00, with the zero
  // at offset 1, so it is read as LE.
  const size_t zero = bytes.find('\0');
  if (zero == std::string_view::npos) return std::string(bytes);
  return DecodeUtf16(bytes, zero % 2 == 0);
}

std::string EncodeUtf16Le(std::string_view utf8) {
  std::string result = "\xFF\xFE";
  result.reserve(2 + utf8.size() * 2);
  const auto put = [&](char32_t unit) {
    result.push_back(static_cast<char>(unit & 0xFF));
    result.push_back(static_cast<char>(unit >> 8));
  };
  for (char32_t codePoint : DecodeUtf8(utf8)) {
    // Undecodable bytes come back as lone surrogates, which UTF-16 cannot hold.
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) codePoint = 0xFFFD;
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      put(0xD800 + (codePoint >> 10));
      put(0xDC00 + (codePoint & 0x3FF));
    } else {
      put(codePoint);
    }
  }
  return result;
}

void WriteLangText(const std::filesystem::path& path, std::string_view utf8) {
  const std::string bytes = EncodeUtf16Le(utf8);
  std::error_code error;
  // Resolving the path first makes the rename replace the file a symbolic link points to, not the
  // link itself; when resolution fails the path is used as given.
  std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
  if (error) target = path;
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  std::filesystem::create_directories(folder, error);

  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the XXXXXX in place, so pattern holds the temporary file's real name for the
  // rename and unlink below.
  const int fd = mkstemp(pattern.data());
  const auto fail = [&](const char* what) {
    throw std::runtime_error(std::string(what) + " " + target.string() + ": " +
                             std::strerror(errno));
  };
  if (fd < 0) fail("Cannot write");
  struct stat old {};
  // The temporary file is created with owner-only rights, so the old file's mode is copied onto
  // it, or 0644 when there is no old file.
  const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  size_t done = 0;
  // write may store fewer bytes than asked; the loop keeps going, retries on EINTR, and stops on
  // an error or a zero return, which leaves done short and fails the check below.
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  const bool ok = done == bytes.size() && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // errno is saved before close can overwrite it, so the message names the write, chmod or fsync
  // failure; when only the rename fails, errno comes from the rename.
  const int saved = errno;
  ::close(fd);
  if (!ok || std::rename(pattern.c_str(), target.c_str()) != 0) {
    const int reason = ok ? errno : saved;
    ::unlink(pattern.c_str());
    errno = reason;
    fail("Cannot write");
  }
}

std::vector<std::string> SplitLangLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    // CR LF counts as one break, so "a\r\n\r\nb" gives "a", "", "b"; a break at the very end adds
    // no empty line, so "a\n" gives only "a".
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

int RepairLangLines(std::vector<std::string>& lines) {
  int changed = 0;
  for (std::string& line : lines) {
    if (line.find('=') != std::string::npos) continue;
    const std::string_view trimmed = TrimBlanks(line);
    // Blank lines and lines ending in "]", such as section headers, are left as they are; "  Hello
    // " becomes "Hello=".
    if (trimmed.empty() || trimmed.back() == ']') continue;
    line = std::string(trimmed) + "=";
    ++changed;
  }
  return changed;
}

std::string_view TrimBlanks(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return text.substr(begin, end - begin);
}

TLangFile TLangFile::Parse(const std::vector<std::string>& lines) {
  TLangFile file;
  TLangSection* current = nullptr;
  for (const std::string& raw : lines) {
    const std::string_view line = TrimBlanks(raw);
    // Lines starting with ";" are dropped here, unlike plain lines, so Serialize does not write
    // them back.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      file.Sections.push_back({std::string(TrimBlanks(line.substr(1, line.size() - 2))), {}});
      // current is taken after push_back, because push_back may move the earlier sections. A
      // repeated section name opens a separate section, but FindSection returns only the first
      // one.
      current = &file.Sections.back();
      continue;
    }
    // Entries that come before the first section header are discarded.
    if (current == nullptr) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      current->Entries.push_back({std::string(line), {}, false});
    } else {
      current->Entries.push_back({std::string(TrimBlanks(line.substr(0, equals))),
                                  std::string(TrimBlanks(line.substr(equals + 1))), true});
    }
  }
  return file;
}

std::optional<std::string> TLangFile::ReadText(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) return std::nullopt;
  return DecodeLangText(bytes);
}

TLangFile TLangFile::Load(const std::filesystem::path& path, bool repair) {
  std::error_code error;
  // An empty path or a folder gives an empty file without any attempt to read it.
  if (path.empty() || std::filesystem::is_directory(path, error)) return {};
  const std::optional<std::string> text = ReadText(path);
  if (!text) return {};
  std::vector<std::string> lines = SplitLangLines(*text);
  if (repair) RepairLangLines(lines);
  return Parse(lines);
}

const TLangSection* TLangFile::FindSection(std::string_view name) const {
  for (const TLangSection& section : Sections) {
    if (SameText(section.Name, name)) return &section;
  }
  return nullptr;
}

std::optional<std::string> TLangFile::ReadString(std::string_view section,
                                                 std::string_view key) const {
  const TLangSection* found = FindSection(section);
  if (found == nullptr) return std::nullopt;
  const std::string folded = FoldedText(key);
  for (const TLangEntry& entry : found->Entries) {
    if (entry.HasValue && FoldedText(entry.Key) == folded) return entry.Value;
  }
  return std::nullopt;
}

std::vector<std::string> TLangFile::ReadKeys(std::string_view section) const {
  std::vector<std::string> keys;
  if (const TLangSection* found = FindSection(section)) {
    for (const TLangEntry& entry : found->Entries) {
      if (entry.HasValue) keys.push_back(entry.Key);
    }
  }
  return keys;
}

std::vector<std::pair<std::string, std::string>> TLangFile::ReadSectionValues(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> result;
  const TLangSection* found = FindSection(section);
  if (found == nullptr) return result;
  std::unordered_map<std::string, size_t> first;
  for (const TLangEntry& entry : found->Entries) {
    if (!entry.HasValue) continue;
    // A repeated key keeps its own spelling but takes the value of the first entry: "Ok=A" then
    // "OK=B" gives ("Ok","A") and ("OK","A").
    const auto [at, inserted] = first.emplace(FoldedText(entry.Key), result.size());
    result.emplace_back(entry.Key, inserted ? entry.Value : result[at->second].second);
  }
  return result;
}

void TLangFile::WriteString(std::string_view section, std::string_view key,
                            std::string_view value) {
  TLangSection* target = nullptr;
  for (TLangSection& candidate : Sections) {
    if (SameText(candidate.Name, section)) {
      target = &candidate;
      break;
    }
  }
  // A new section keeps the caller's spelling of its name; plain lines (HasValue false) are never
  // replaced, so a key that matches only a plain line is added as a new entry.
  if (target == nullptr) {
    Sections.push_back({std::string(section), {}});
    target = &Sections.back();
  }
  const std::string folded = FoldedText(key);
  for (TLangEntry& entry : target->Entries) {
    if (entry.HasValue && FoldedText(entry.Key) == folded) {
      entry.Value = std::string(value);
      return;
    }
  }
  target->Entries.push_back({std::string(key), std::string(value), true});
}

std::string TLangFile::Serialize() const {
  std::string text;
  for (const TLangSection& section : Sections) {
    text += "[" + section.Name + "]\r\n";
    for (const TLangEntry& entry : section.Entries) {
      text += entry.Key;
      // Plain lines are written back without "=", so a plain line survives a Parse and Serialize
      // round trip unchanged.
      if (entry.HasValue) text += "=" + entry.Value;
      text += "\r\n";
    }
    text += "\r\n";
  }
  return text;
}

void TLangFile::Save(const std::filesystem::path& path) const {
  WriteLangText(path, Serialize());
}

}  // namespace quillmere
