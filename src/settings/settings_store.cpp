/*
 * Keeps named registry-style values in memory and moves them to and from a text file in the
 * registry export format: a header line, a bracketed options section and lines of "name"=value.
 * Load reads the whole file, and Parse turns it into RegValue entries, one per name, noting a
 * missing header and the numbers of lines it could not use, which Problem() reports. The Set,
 * Write and Read methods change and query entries by name, compared without regard to ASCII case.
 * Save serializes every entry under a fresh header and one options section, then replaces the file
 * atomically through a temporary file.
 */
#include "settings/settings_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace quillmere {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// The header of the older export format, whose value lines read the same.
constexpr std::string_view kOldHeader = "REGEDIT4";
// A problem report names at most this many lines.
constexpr size_t kLinesNamed = 5;
constexpr std::string_view kOptionsKey =
    "HKEY_CURRENT_USER\\Software\\Tarnwick\\Quillmere\\Options";
// A settings file is a few kilobytes; anything far larger is not one, and reading it whole
// would only waste memory.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

// Folds only A to Z, so names that differ in the case of a non-ASCII letter still differ.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Answers -1 for any other character, including the '\0' that Peek gives at the end, which ends
// every hex loop.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Always two lower-case digits, e.g. 10 gives "0a".
void AppendHexByte(std::string& out, uint8_t byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0x0F]);
}

// The inverse of ParseName and ParseStringValue: only a backslash or a quote gets a backslash
// before it.
void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Bytes joined by commas with no line continuation, so the list stays on one line; e.g. bytes 1
// and 171 give "01,ab".
void AppendByteList(std::string& out, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendHexByte(out, bytes[i]);
  }
}

// Registry strings in their binary form: UTF-16 little-endian, ending with a NUL unit.
// Bytes of the UTF-8 text that are not valid UTF-8 become U+FFFD.
std::vector<uint8_t> Utf8ToUtf16Le(std::string_view text) {
  std::vector<uint8_t> bytes;
  const auto unit = [&](uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  };
  size_t pos = 0;
  while (pos < text.size()) {
    const auto byteAt = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byteAt(pos);
    size_t length = 0;
    // A lead byte outside these ranges (a continuation byte, C0, C1, or F5 and up) leaves length 0
    // and so counts as invalid.
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    }
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    // A sequence cut off by the end of the text is invalid, and no byte beyond the end is read.
    bool valid = length > 0 && text.size() - pos >= length;
    for (size_t i = 1; valid && i < length; ++i) {
      valid = (byteAt(pos + i) & 0xC0) == 0x80;
      value = (value << 6) | (byteAt(pos + i) & 0x3F);
    }
    constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (e.g. E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and
    // surrogate code points.
    if (valid &&
        (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))) {
      valid = false;
    }
    if (!valid) {
      unit(0xFFFD);
      // Only the lead byte is replaced; the bytes after it are tried again as leads of their own.
      ++pos;
      continue;
    }
    if (value >= 0x10000) {
      // Split into a surrogate pair, e.g. U+1F600 gives 0xD83D then 0xDE00.
      unit(0xD800 + ((value - 0x10000) >> 10));
      unit(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      unit(value);
    }
    pos += length;
  }
  unit(0);
  return bytes;
}

std::string Utf16LeToUtf8(const std::vector<uint8_t>& bytes) {
  std::string text;
  const auto append = [&](uint32_t value) {
    if (value < 0x80) {
      text.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (value >> 6)));
      text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | (value >> 12)));
      text.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (value >> 18)));
      text.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
  };
  // An odd last byte is ignored, and the text ends at the first NUL unit.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t value = bytes[i] | (uint32_t{bytes[i + 1]} << 8);
    if (value == 0) break;
    // A high surrogate joins only a low one that directly follows it; otherwise it becomes U+FFFD
    // on its own and the next unit is read separately.
    if (value >= 0xD800 && value <= 0xDBFF && i + 3 < bytes.size()) {
      const uint32_t low = bytes[i + 2] | (uint32_t{bytes[i + 3]} << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    append(value >= 0xD800 && value <= 0xDFFF ? 0xFFFD : value);
  }
  return text;
}

// A cursor over the file's text. Every Parse* step either consumes what it read and
// succeeds, or fails; the caller then drops the rest of the line.
class Reader {
 public:
  explicit Reader(std::string_view text) : fText(text) {}

  bool AtEnd() const { return fPos >= fText.size(); }
  size_t Position() const { return fPos; }
  // Answering '\0' at the end lets callers test characters without checking AtEnd first.
  char Peek() const { return AtEnd() ? '\0' : fText[fPos]; }
  void Advance() { ++fPos; }

  void SkipBlanks() {
    while (Peek() == ' ' || Peek() == '\t') Advance();
  }

  // CR LF, a lone CR or a lone LF each count as one break.
  bool SkipLineBreak() {
    if (Peek() == '\r') {
      Advance();
      if (Peek() == '\n') Advance();
      return true;
    }
    if (Peek() == '\n') {
      Advance();
      return true;
    }
    return false;
  }

  bool AtLineEnd() const { return AtEnd() || Peek() == '\r' || Peek() == '\n'; }

  void SkipToNextLine() {
    while (!AtLineEnd()) Advance();
    SkipLineBreak();
  }

  std::string_view RestOfLine() {
    const size_t start = fPos;
    while (!AtLineEnd()) Advance();
    return fText.substr(start, fPos - start);
  }

  bool Consume(std::string_view word) {
    // substr stops at the end of the text, so a shorter rest fails on its size; the match ignores
    // ASCII case, so "DWORD:" is accepted too.
    if (!EqualsIgnoreAsciiCase(fText.substr(fPos, word.size()), word)) return false;
    fPos += word.size();
    return true;
  }

  // Only blanks remain on the line; the line break is consumed.
  bool FinishLine() {
    SkipBlanks();
    if (!AtLineEnd()) return false;
    SkipLineBreak();
    return true;
  }

  // A value name: one line at most, ending at the first unescaped quote.
  bool ParseName(std::string& name) {
    if (Peek() != '"') return false;
    Advance();
    while (!AtLineEnd()) {
      char c = Peek();
      Advance();
      if (c == '"') return true;
      // Only a backslash before a backslash or a quote is an escape; a backslash before anything
      // else is kept as it is.
      if (c == '\\' && (Peek() == '\\' || Peek() == '"')) {
        c = Peek();
        Advance();
      }
      name.push_back(c);
    }
    return false;
  }

  // A string value ends at the last unescaped quote of its line, which only blanks may
  // follow; an unescaped quote before it is kept as text, as a hand-edited value means it.
  bool ParseStringValue(std::string& text) {
    // Skips the opening quote, which ParseValue has already seen.
    Advance();
    std::string content;
    size_t closedLength = std::string::npos;
    size_t afterClose = 0;
    while (!AtLineEnd()) {
      char c = Peek();
      Advance();
      if (c == '"') {
        // Marks where the text would end if this quote closes it, and a later quote moves the
        // mark; e.g. the value "a"b" gives a"b.
        closedLength = content.size();
        afterClose = fPos;
      } else if (c == '\\' && (Peek() == '\\' || Peek() == '"')) {
        c = Peek();
        Advance();
      }
      content.push_back(c);
    }
    if (closedLength == std::string::npos) return false;
    // Goes back to just after the last quote, so FinishLine checks only what follows it.
    fPos = afterClose;
    if (!FinishLine()) return false;
    content.resize(closedLength);
    text = std::move(content);
    return true;
  }

  bool ParseDWord(uint32_t& value) {
    value = 0;
    int digits = 0;
    for (int digit; (digit = HexDigit(Peek())) >= 0; Advance()) {
      // More than 8 digits fail rather than shift digits out of the 32 bits; e.g. dword:0000000a
      // gives 10.
      if (++digits > 8) return false;
      value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return digits > 0 && FinishLine();
  }

  // Comma-separated bytes of one or two hex digits; a "\" at the end of a line continues the
  // list on the next.
  bool ParseByteList(std::vector<uint8_t>& bytes) {
    // True right after a comma, when a byte must come next, so a list cannot end on a comma.
    bool needByte = false;
    for (;;) {
      SkipBlanks();
      if (Peek() == '\\') {
        Advance();
        SkipBlanks();
        // A continuing backslash must be the last thing on its line, apart from blanks.
        if (!SkipLineBreak()) return false;
        continue;
      }
      if (AtLineEnd()) return !needByte && FinishLine();
      // Two bytes with no comma between them fail; e.g. "abc" reads the byte ab and then fails on
      // c.
      if (!bytes.empty() && !needByte) return false;
      int value = 0;
      int digits = 0;
      for (int digit; digits < 2 && (digit = HexDigit(Peek())) >= 0; ++digits) {
        value = value * 16 + digit;
        Advance();
      }
      if (digits == 0) return false;
      bytes.push_back(static_cast<uint8_t>(value));
      SkipBlanks();
      needByte = Peek() == ',';
      if (needByte) Advance();
    }
  }

  // The registry type number of hex(N):, in hex digits.
  bool ParseTypeNumber(std::string& number) {
    // At most 8 digits, so the std::stoul in ParseValue never gets a number too large for it.
    while (HexDigit(Peek()) >= 0 && number.size() < 8) {
      number.push_back(Peek());
      Advance();
    }
    return !number.empty() && Consume("):");
  }

 private:
  std::string_view fText;
  size_t fPos = 0;
};

bool ParseValue(Reader& reader, RegValue& value, bool& remove) {
  remove = false;
  if (reader.Peek() == '"') {
    value.Kind = RegValueKind::String;
    if (!reader.ParseStringValue(value.Text)) return false;
    // A registry string ends at its first NUL.
    if (const size_t nul = value.Text.find('\0'); nul != std::string::npos) value.Text.resize(nul);
    return true;
  }
  if (reader.Peek() == '-') {
    reader.Advance();
    // A value of "-" marks the name for removal from the store.
    remove = true;
    return reader.FinishLine();
  }
  if (reader.Consume("dword:")) {
    value.Kind = RegValueKind::DWord;
    return reader.ParseDWord(value.DWord);
  }
  if (reader.Consume("hex:")) {
    value.Kind = RegValueKind::Binary;
    return reader.ParseByteList(value.Bytes);
  }
  if (reader.Consume("hex(")) {
    std::string number;
    std::vector<uint8_t> bytes;
    if (!reader.ParseTypeNumber(number) || !reader.ParseByteList(bytes)) return false;
    // Any spelling of type 1, such as hex(01), counts.
    if (std::stoul(number, nullptr, 16) == 1) {  // REG_SZ in its binary form
      value.Kind = RegValueKind::String;
      value.Text = Utf16LeToUtf8(bytes);
      return true;
    }
    // Other types keep their text, type number as written and bytes in lower case, so Serialize
    // writes them back on one line.
    value.Kind = RegValueKind::Other;
    value.Text = "hex(" + number + "):";
    AppendByteList(value.Text, bytes);
    return true;
  }
  return false;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = write(fd, data.data(), data.size());
    if (written < 0) {
      // A write interrupted by a signal is tried again, and a short write continues with the rest.
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Creates the folder and the folders above it that are missing; private to the user, as
// settings folders are.
bool MakeFolders(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Trailing slashes go but a lone "/" stays; e.g. "/a/b/" becomes "/a/b", whose parent "/a" is
  // made first.
  if (folder.empty()) return true;
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  const size_t slash = folder.find_last_of('/');
  // slash > 0 stops the recursion at a top-level folder, whose parent is the root.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) {
    return false;
  }
  // EEXIST is accepted in case the folder appeared after the stat above.
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// A decimal integer with an optional sign, blanks around it allowed, within 32 bits.
std::optional<int32_t> ParseDecimal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  // A sign alone, or nothing, is no number.
  if (text.empty()) return std::nullopt;
  int64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // The bound stops the loop before int64 can overflow on a long text and still admits
    // -2147483648; +2147483648 fails at the check below.
    if (magnitude > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// Reads the whole file; 0, or the errno of the failure.
int ReadWholeFile(const std::string& fileName, std::string& text) {
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int failure = 0;
  char buffer[16384];
  while (failure == 0) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      // EINTR retries the read; any other error ends the loop.
      if (errno != EINTR) failure = errno;
      continue;
    }
    text.append(buffer, static_cast<size_t>(got));
    // Stops once the text grows past kMaxFileSize, so a huge file is never read whole.
    if (text.size() > kMaxFileSize) failure = EFBIG;
  }
  close(fd);
  return failure;
}

// Writes `data` to a unique temporary file beside `fileName`, flushes it to the disk and
// renames it over `fileName`, so that the file is either the old one or the new one, never
// a mix. 0, or the errno of the failure; the temporary file is gone either way.
int ReplaceFile(const std::string& fileName, std::string_view data) {
  // Writing through a link keeps the link: settings folders are often links into a
  // dotfiles checkout.
  std::string target = fileName;
  // realpath fails for a file that does not exist yet; the name is then used as given.
  if (char* resolved = realpath(fileName.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
  }
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  if (!MakeFolders(folder)) return errno;
  std::string temporary = target + ".XXXXXX";
  // mkostemp replaces the XXXXXX in place with a unique suffix and creates the file for the user
  // alone.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int failure = 0;
  struct stat existing {};
  // The fsync before the rename puts the data on disk before the name points at it.
  if (!WriteAll(fd, data) || fsync(fd) != 0) failure = errno;
  // A replaced file keeps its permissions; a new one stays private to the user.
  if (failure == 0 && stat(target.c_str(), &existing) == 0 &&
      fchmod(fd, existing.st_mode & 07777) != 0) {
    failure = errno;
  }
  // A close failure counts only when nothing failed before it, so the first errno is kept.
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    unlink(temporary.c_str());
    return failure;
  }
  // The rename itself is durable only once its folder is.
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    // Its result does not change the answer, since the file has already been replaced.
    fsync(folderFd);
    close(folderFd);
  }
  return 0;
}

}  // namespace

std::string HomeFolder() {
  std::string home;
  // Only an absolute HOME is used, otherwise the password entry's home, and if both fail the
  // answer is "/"; e.g. HOME=/home/u gives "/home/u/".
  if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') {
    home = variable;
  } else {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (home.empty() || home.back() != '/') home += '/';
  return home;
}

std::string SettingsStore::DefaultFileName() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base =
      config != nullptr && config[0] == '/' ? std::string(config) : HomeFolder() + ".config";
  if (base.back() != '/') base += '/';
  return base + "Tarnwick/Quillmere.reg";
}

bool SettingsStore::Load(std::string* error) {
  // State is cleared first, so a failed load leaves an empty store and no earlier problem report.
  fValues.clear();
  fHeaderMissing = false;
  fIgnoredLines.clear();
  std::string text;
  const int failure = ReadWholeFile(fFileName, text);
  if (failure != 0) {
    // A missing file gives false with `error` untouched; callers that pass an empty string tell a
    // missing file from an unreadable one by whether it is still empty.
    if (failure != ENOENT) SetError(error, std::strerror(failure));
    return false;
  }
  Parse(text);
  return true;
}

void SettingsStore::Parse(std::string_view text) {
  fValues.clear();
  fHeaderMissing = false;
  fIgnoredLines.clear();
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The line a position lies on, from 1, for the report of lines that are left out.
  const auto lineAt = [text](size_t pos) {
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + pos, '\n'));
  };
  Reader reader(text);
  bool inOptions = false;
  bool inSection = false;
  bool first = true;
  while (!reader.AtEnd()) {
    reader.SkipBlanks();
    // Blank lines are skipped before the header test, so the header may follow empty lines.
    if (reader.SkipLineBreak()) continue;
    const size_t lineStart = reader.Position();
    if (first) {
      // Whatever else the file holds, a registry export begins with its header.
      first = false;
      std::string_view line = reader.RestOfLine();
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      // An exact match apart from trailing blanks; parsing goes on without the header, but
      // Problem() then reports only that.
      fHeaderMissing = line != kHeader && line != kOldHeader;
      if (fHeaderMissing) fIgnoredLines.push_back(lineAt(lineStart));
      reader.SkipLineBreak();
      continue;
    }
    if (reader.Peek() == '[') {
      std::string_view line = reader.RestOfLine();
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      // A bracket line without a closing bracket ends any section, so value lines after it are
      // counted as unreadable.
      inSection = line.size() >= 2 && line.back() == ']';
      // Only values in the options section are kept; values in other sections are parsed and
      // dropped.
      inOptions = inSection && EqualsIgnoreAsciiCase(line.substr(1, line.size() - 2), kOptionsKey);
      if (!inSection) fIgnoredLines.push_back(lineAt(lineStart));
      reader.SkipLineBreak();
      continue;
    }
    if (reader.Peek() == ';') {
      reader.SkipToNextLine();
      continue;
    }
    if (reader.Peek() != '"') {
      fIgnoredLines.push_back(lineAt(lineStart));
      reader.SkipToNextLine();
      continue;
    }
    RegValue value;
    bool remove = false;
    bool ok = reader.ParseName(value.Name);
    if (ok) {
      reader.SkipBlanks();
      ok = reader.Consume("=");
    }
    if (ok) {
      reader.SkipBlanks();
      ok = ParseValue(reader, value, remove);
    }
    // A well-formed value before any section still counts as unreadable; a successful parse has
    // already consumed its line, a failed one skips the rest of it.
    if (!ok || !inSection) {
      fIgnoredLines.push_back(lineAt(lineStart));
      if (!ok) reader.SkipToNextLine();
      continue;
    }
    if (!inOptions) continue;
    if (remove) {
      Remove(value.Name);
    } else {
      // A repeated name overwrites the earlier value in place and keeps its first spelling; e.g.
      // "a"=dword:1 then "A"=dword:2 leaves one "a" holding 2.
      RegValue& slot = Slot(value.Name);
      value.Name = slot.Name;
      slot = std::move(value);
    }
  }
}

std::string SettingsStore::Problem() const {
  // A missing header is reported alone, whatever other lines failed.
  if (fHeaderMissing)
    return "not a settings file: it does not begin with \"" + std::string(kHeader) + "\"";
  if (fIgnoredLines.empty()) return {};
  std::string lines;
  for (size_t i = 0; i < fIgnoredLines.size() && i < kLinesNamed; ++i)
    lines += (i > 0 ? ", " : "") + std::to_string(fIgnoredLines[i]);
  if (fIgnoredLines.size() > kLinesNamed) lines += ", ...";
  return (fIgnoredLines.size() == 1 ? "line " : "lines ") + lines + " cannot be read";
}

std::string SettingsStore::Serialize() const {
  std::string out;
  // Always one header and one options section, whatever sections the loaded file had; values
  // follow in the store's order.
  out.append(kHeader).append("\n\n[").append(kOptionsKey).append("]\n");
  for (const RegValue& value : fValues) {
    AppendQuoted(out, value.Name);
    out.push_back('=');
    switch (value.Kind) {
      case RegValueKind::String:
        // A line break cannot stand inside a quoted string of this format; such a text is
        // written as the string's UTF-16 data, as the format allows for any string.
        if (value.Text.find_first_of("\r\n") == std::string::npos) {
          AppendQuoted(out, value.Text);
        } else {
          out.append("hex(1):");
          AppendByteList(out, Utf8ToUtf16Le(value.Text));
        }
        break;
      case RegValueKind::DWord:
        out.append("dword:");
        // The most significant byte first, e.g. 10 gives dword:0000000a.
        for (int shift = 24; shift >= 0; shift -= 8) {
          AppendHexByte(out, static_cast<uint8_t>(value.DWord >> shift));
        }
        break;
      case RegValueKind::Binary:
        out.append("hex:");
        AppendByteList(out, value.Bytes);
        break;
      case RegValueKind::Other:
        // Such values already hold their full "hex(N):" text from ParseValue.
        out.append(value.Text);
        break;
    }
    out.push_back('\n');
  }
  return out;
}

bool SettingsStore::Save(std::string* error) const {
  // A store without a file name cannot be saved and reports the not-found error.
  const int failure = fFileName.empty() ? ENOENT : ReplaceFile(fFileName, Serialize());
  if (failure != 0) {
    SetError(error, std::strerror(failure));
    return false;
  }
  return true;
}

const RegValue* SettingsStore::Find(std::string_view name) const {
  for (const RegValue& value : fValues) {
    // Names compare without regard to ASCII case, as in Slot and Remove, and the first match is
    // returned.
    if (EqualsIgnoreAsciiCase(value.Name, name)) return &value;
  }
  return nullptr;
}

RegValue& SettingsStore::Slot(std::string_view name) {
  for (RegValue& value : fValues) {
    if (EqualsIgnoreAsciiCase(value.Name, name)) return value;
  }
  // A new name goes to the end, so values keep the order in which they were first set or read.
  RegValue& added = fValues.emplace_back();
  added.Name = std::string(name);
  return added;
}

void SettingsStore::SetString(std::string_view name, std::string_view text) {
  RegValue& value = Slot(name);
  value.Kind = RegValueKind::String;
  // A registry string ends at its first NUL.
  value.Text = std::string(text.substr(0, text.find('\0')));
  // Clearing the other payload leaves only the new kind's data in the entry.
  value.Bytes.clear();
}

void SettingsStore::SetDWord(std::string_view name, uint32_t dword) {
  RegValue& value = Slot(name);
  value.Kind = RegValueKind::DWord;
  value.DWord = dword;
  value.Text.clear();
  value.Bytes.clear();
}

void SettingsStore::SetBinary(std::string_view name, std::vector<uint8_t> bytes) {
  RegValue& value = Slot(name);
  value.Kind = RegValueKind::Binary;
  value.Bytes = std::move(bytes);
  value.Text.clear();
}

void SettingsStore::Remove(std::string_view name) {
  // Every entry of that name goes, compared without regard to ASCII case.
  std::erase_if(fValues,
                [&](const RegValue& value) { return EqualsIgnoreAsciiCase(value.Name, name); });
}

std::string SettingsStore::ReadString(std::string_view name, std::string_view fallback) const {
  const RegValue* value = Find(name);
  // A value of another kind, even a dword, gives the fallback.
  if (value == nullptr || value->Kind != RegValueKind::String) return std::string(fallback);
  return value->Text;
}

int32_t SettingsStore::ReadInteger(std::string_view name, int32_t fallback) const {
  const RegValue* value = Find(name);
  if (value == nullptr) return fallback;
  // The 32 bits are read as signed, e.g. dword:ffffffff gives -1; a text such as " 42 " gives 42.
  if (value->Kind == RegValueKind::DWord) return static_cast<int32_t>(value->DWord);
  if (value->Kind == RegValueKind::String) return ParseDecimal(value->Text).value_or(fallback);
  return fallback;
}

double SettingsStore::ReadDouble(std::string_view name, double fallback) const {
  const RegValue* value = Find(name);
  if (value == nullptr || value->Kind != RegValueKind::Binary || value->Bytes.size() != 8) {
    return fallback;
  }
  uint64_t bits = 0;
  // The bytes are little-endian: the eighth byte becomes the most significant.
  for (size_t i = 8; i-- > 0;) bits = (bits << 8) | value->Bytes[i];
  double result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

void SettingsStore::WriteInteger(std::string_view name, int32_t number) {
  const RegValue* existing = Find(name);
  // An existing text value stays text, e.g. "800" rewritten with 1024 becomes "1024"; otherwise a
  // negative number is stored as its 32-bit pattern, -1 as 0xFFFFFFFF.
  if (existing != nullptr && existing->Kind == RegValueKind::String) {
    SetString(name, std::to_string(number));
  } else {
    SetDWord(name, static_cast<uint32_t>(number));
  }
}

void SettingsStore::WriteDouble(std::string_view name, double number) {
  uint64_t bits;
  std::memcpy(&bits, &number, sizeof bits);
  std::vector<uint8_t> bytes(8);
  // Lowest byte first, the order ReadDouble expects.
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  SetBinary(name, std::move(bytes));
}

}  // namespace quillmere
