#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The user's home folder with a trailing "/": $HOME when it is an absolute path, else the
// account's home directory, else "/".
std::string HomeFolder();

// The kinds a stored value keeps, as in a registry export: "text", dword:xxxxxxxx and
// hex:xx,xx,... Any other type a hand-edited file holds (hex(b):, hex(2):, ...) is kept as
// Other, with its data text, so that saving gives it back unchanged.
enum class RegValueKind { String, DWord, Binary, Other };

struct RegValue {
  std::string Name;
  RegValueKind Kind = RegValueKind::String;
  std::string Text;            // String: the text; Other: the data after "=", verbatim
  uint32_t DWord = 0;          // DWord
  std::vector<uint8_t> Bytes;  // Binary
};

// The values of the one settings key, kept in a text file in the registry-export format:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Tarnwick\Quillmere\Options]
//   "Language"="English"
//   "NewWidth"=dword:00000320
//   "NewWidthAct"=hex:00,00,00,00,00,00,18,40
//
// Reading is forgiving: comments (";"), other sections, lines that do not parse and values
// in a form their type does not allow are ignored; they are not kept, and the next save
// leaves them out. What was left out is told by Problem(), so that a front end can warn and
// refuse to save over a file it could not read whole. A line "Name"=- removes the value, as on
// import. Value names compare without regard to ASCII case, as registry names do; the last of
// several equal names wins. A quoted string stays on its line and ends at the line's last unescaped
// quote. A string holding a line break is written in the format's binary string form, hex(1): with
// UTF-16 data, and hex(1): is read back as a string. Strings end at their first NUL.
class SettingsStore {
 public:
  SettingsStore() = default;
  explicit SettingsStore(std::string fileName) : fFileName(std::move(fileName)) {}

  // $XDG_CONFIG_HOME/Tarnwick/Quillmere.reg; ~/.config when XDG_CONFIG_HOME is not an
  // absolute path.
  static std::string DefaultFileName();

  const std::string& FileName() const { return fFileName; }

  // Replaces the values by those of the file. A missing or unreadable file leaves the store
  // empty, so every read gives its default; false then, with the reason in `error` when a
  // file existed but could not be read.
  bool Load(std::string* error = nullptr);
  // Writes every value atomically: a unique temporary file in the same folder (created with
  // the folders above it when missing), flushed to disk, then renamed over the file. A
  // failure leaves the previous file as it was; false then, with the system's reason.
  bool Save(std::string* error = nullptr) const;

  void Parse(std::string_view text);
  std::string Serialize() const;
  // Why the text last parsed was not read whole: it does not begin with the export header
  // (not a settings file at all), or lines were left out (named by number); empty when it
  // was read whole or held nothing but blanks.
  std::string Problem() const;
  // The text does not begin with the export header.
  bool NotASettingsFile() const { return fHeaderMissing; }

  const std::vector<RegValue>& Values() const { return fValues; }
  const RegValue* Find(std::string_view name) const;
  // Setting a value that exists replaces its kind and data in place; a new value goes last.
  void SetString(std::string_view name, std::string_view text);
  void SetDWord(std::string_view name, uint32_t value);
  void SetBinary(std::string_view name, std::vector<uint8_t> bytes);
  void Remove(std::string_view name);
  void Clear() { fValues.clear(); }

  // Typed reads with the store's rules; `fallback` when the value is missing or its kind
  // cannot give the wanted type. A string is read as an integer when it holds a decimal
  // integer (blanks around it and a sign allowed); a double needs Binary data of exactly 8
  // bytes (IEEE, little-endian).
  std::string ReadString(std::string_view name, std::string_view fallback) const;
  int32_t ReadInteger(std::string_view name, int32_t fallback) const;
  double ReadDouble(std::string_view name, double fallback) const;
  // Writes an integer as a 32-bit number, or as decimal text when the value already exists as
  // a string.
  void WriteInteger(std::string_view name, int32_t value);
  void WriteDouble(std::string_view name, double value);

 private:
  RegValue& Slot(std::string_view name);

  std::string fFileName;
  std::vector<RegValue> fValues;
  bool fHeaderMissing = false;
  std::vector<size_t> fIgnoredLines;
};

}  // namespace quillmere
