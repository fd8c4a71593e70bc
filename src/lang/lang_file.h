#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

// One line of a section: "key=value", or a plain line without "=" (HasValue false), which
// stays in the file but is never found as a key.
struct TLangEntry {
  std::string Key;
  std::string Value;
  bool HasValue = true;
};

struct TLangSection {
  std::string Name;
  std::vector<TLangEntry> Entries;
};

// Decodes the bytes of a text file into UTF-8: UTF-16 LE or BE and UTF-8 by their
// byte-order marks; without a mark, UTF-16 LE when the bytes hold a zero byte (BE when the
// first zero byte is at an even offset), otherwise UTF-8.
std::string DecodeLangText(std::string_view bytes);
// UTF-16 LE with a byte-order mark.
std::string EncodeUtf16Le(std::string_view utf8);

// Splits at CR LF, CR alone and LF alone.
std::vector<std::string> SplitLangLines(std::string_view text);
// Turns every trimmed, non-empty line without "=" that does not end with "]" into
// "line=". Returns the number of lines changed.
int RepairLangLines(std::vector<std::string>& lines);

// Writes the text as UTF-16 LE with byte-order mark through a unique temporary file in the
// target's folder renamed over the target, so a failed write leaves the old file intact.
// Throws std::runtime_error when it cannot.
void WriteLangText(const std::filesystem::path& path, std::string_view utf8);

// Trims code points up to U+0020 at both ends.
std::string_view TrimBlanks(std::string_view text);

// An INI-style language file held in memory: sections and entries in file order, section
// names and keys compared without regard to case.
class TLangFile {
 public:
  static TLangFile Parse(const std::vector<std::string>& lines);
  // The file's text, decoded; nullopt when it cannot be read.
  static std::optional<std::string> ReadText(const std::filesystem::path& path);
  // Reads and parses; `repair` applies RepairLangLines first. A missing or unreadable file
  // gives an empty TLangFile.
  static TLangFile Load(const std::filesystem::path& path, bool repair = false);

  const TLangSection* FindSection(std::string_view name) const;
  // The value of the first entry with that key; comment keys ("#...") are found like others.
  std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;
  // Keys of the section's "key=value" entries in file order.
  std::vector<std::string> ReadKeys(std::string_view section) const;
  // The section's keys in file order, each with the value of the first entry of that key.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(
      std::string_view section) const;
  // Replaces the first entry with that key or appends one; creates the section at the end.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // "[name]", the entries, an empty line after each section; CR LF line ends.
  std::string Serialize() const;
  // WriteLangText of Serialize().
  void Save(const std::filesystem::path& path) const;

  std::vector<TLangSection> Sections;
};

}  // namespace quillmere
