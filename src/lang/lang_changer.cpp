/*
 * Translates the texts of property objects, such as forms and their components, through language
 * files, and writes their current values into a template language file. TLangChanger reads the
 * file named by FLangFile and repairs it on disk when SetLangFile can, or on every parse when it
 * cannot. It keeps one parse cached under a lock, keyed by path, repair mode and the file's bytes.
 * Captions, LngControls paths and Translations entries are applied in that order. Line breaks
 * travel through the files as the text "{\n}" (RemoveEnter and RestoreEnter). SaveProperties and
 * SaveObject go the other way and write values into Native.lng in the user data folder.
 */
#include "lang/lang_changer.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace quillmere {

namespace {

// Each CR LF pair or lone LF in a key or value becomes this four-character text, and RestoreEnter
// turns every one back into CR LF.
constexpr std::string_view kEnterMark = "{\\n}";
constexpr std::string_view kLngCaptions = "LngCaptions";
constexpr std::string_view kLngControls = "LngControls";
constexpr std::string_view kTranslations = "Translations";
constexpr std::string_view kMessages = "Messages";
// Nesting of object-valued properties the template writer follows; a cycle stops here.
constexpr int kMaxObjectDepth = 16;

// A key whose first non-blank character is '#' is a comment; a blank key is not.
bool IsComment(std::string_view key) {
  const std::string_view trimmed = TrimBlanks(key);
  return !trimmed.empty() && trimmed.front() == '#';
}

// Leading blanks, trimmed text and trailing blanks of a text.
struct TBlankSplit {
  std::string_view Prefix;
  std::string_view Text;
  std::string_view Suffix;
};

// The offset is taken from where the trimmed view starts, so this relies on TrimBlanks returning a
// view into text. "  Open " gives "  ", "Open" and " ". An all-blank text goes wholly into Prefix.
TBlankSplit SplitBlanks(std::string_view text) {
  const std::string_view trimmed = TrimBlanks(text);
  if (trimmed.empty()) return {text, {}, {}};
  const size_t begin = static_cast<size_t>(trimmed.data() - text.data());
  return {text.substr(0, begin), trimmed, text.substr(begin + trimmed.size())};
}

// Scans from left to right and resumes after each match, so matches never overlap and inserted
// text is never searched again.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  result.reserve(text.size());
  size_t start = 0;
  while (true) {
    const size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    result.append(text.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  result.append(text.substr(start));
  return result;
}

// Looks the message up in Messages first and then, unless the key is a comment, in LngCaptions.
// The key is the trimmed text with its line breaks turned into marks, and the blanks around the
// message are put back around the answer. With no file or no match, the message itself comes back,
// with its marks turned into CR LF.
std::string TranslateMessageWith(const TLangFile* file, std::string_view message) {
  if (file == nullptr) return RestoreEnter(message);
  const TBlankSplit parts = SplitBlanks(message);
  const std::string key = RemoveEnter(parts.Text);
  std::optional<std::string> value = file->ReadString(kMessages, key);
  if (!value && !IsComment(key)) value = file->ReadString(kLngCaptions, key);
  std::string result(parts.Prefix);
  result += value ? *value : std::string(parts.Text);
  result += parts.Suffix;
  return RestoreEnter(result);
}

// Only a regular file counts; an empty path or a filesystem error gives false rather than an
// exception.
bool FileExists(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// Surrounding blanks and one leading '+' are allowed, and the rest must parse whole as an int64: "
// +42 " gives 42, while "4x", "" or an out-of-range number gives nullopt.
std::optional<int64_t> ParseInteger(std::string_view text) {
  text = TrimBlanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Both "." and "," are taken as the decimal mark, so a value reads the same in every locale.
std::optional<double> ParseDecimal(std::string_view text) {
  // Every comma becomes a point, so "1,5" reads as 1.5 but "1,000.5" becomes "1.000.5" and is
  // refused. The fixed format refuses exponents, and the isfinite check refuses an infinite or NaN
  // result.
  std::string normal = ReplaceAll(TrimBlanks(text), ",", ".");
  std::string_view digits = normal;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                            std::chars_format::fixed);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// to_chars without a format writes the shortest text that reads back as the same double, always
// with '.', which ParseDecimal accepts; a to_chars error gives "0".
std::string FormatDecimal(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc{} ? std::string(buffer, end) : std::string("0");
}

// The ending is compared with SameText, applied to the last ending.size() characters.
bool EndsWithText(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && SameText(text.substr(text.size() - ending.size()), ending);
}

}  // namespace

// "LngCaptions" as a case-insensitive table, comment keys left out, the first entry of a key
// counting.
class TCaptionTable {
 public:
  // Keys go through FoldedText both here and in Find. emplace leaves an existing folded key
  // untouched, which is why the first entry wins.
  explicit TCaptionTable(const TLangFile& file) {
    for (auto& [key, value] : file.ReadSectionValues(kLngCaptions)) {
      if (!IsComment(key)) fValues.emplace(FoldedText(key), std::move(value));
    }
  }
  // The pointer points into the table and stays valid only as long as the table.
  const std::string* Find(std::string_view key) const {
    const auto found = fValues.find(FoldedText(key));
    return found == fValues.end() ? nullptr : &found->second;
  }

 private:
  std::unordered_map<std::string, std::string> fValues;
};

// A lone CR is kept as it is: "a\r\nb\nc" gives "a{\n}b{\n}c".
std::string RemoveEnter(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      result += kEnterMark;
      ++i;
    } else if (text[i] == '\n') {
      result += kEnterMark;
    } else {
      result.push_back(text[i]);
    }
  }
  return result;
}

std::string RestoreEnter(std::string_view text) {
  return ReplaceAll(text, kEnterMark, "\r\n");
}

// Parses the file on each call, without the cache that TLangChanger keeps.
std::string LngTranslateMessage(const std::filesystem::path& file, std::string_view message) {
  if (!FileExists(file.string())) return TranslateMessageWith(nullptr, message);
  const TLangFile lang = TLangFile::Load(file);
  return TranslateMessageWith(&lang, message);
}

// XDG_DATA_HOME is used only when it is an absolute path. Otherwise the base is HOME, then the
// home directory of the password entry, then /tmp, each with .local/share/quillmere below it. Only
// a path is formed; no folder is created.
std::filesystem::path UserDataFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/')
    return std::filesystem::path(dataHome) / "quillmere";
  std::filesystem::path home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
    home = env;
  } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir) {
    home = entry->pw_dir;
  } else {
    home = "/tmp";
  }
  return home / ".local" / "share" / "quillmere";
}

// The template path is fixed from the environment at construction time. fParsed exists from the
// start, so LoadLangFile can lock it without a null check.
TLangChanger::TLangChanger()
    : FTemplateFile(UserDataFolder() / "Native.lng"), fParsed(std::make_shared<TParsedFile>()) {}

// The early return compares the untrimmed value, so " x " after "x" does the work again. Each new
// file first clears FRepairInMemory. When RepairLangLines changes any line, the file is rewritten;
// if it is not writable or the write throws, the flag makes LoadLangFile repair each parse
// instead.
void TLangChanger::SetLangFile(std::string_view value) {
  if (value == FLangFile) return;
  FLangFile = std::string(TrimBlanks(value));
  FRepairInMemory = false;
  if (!FileExists(FLangFile)) return;
  const std::optional<std::string> text = TLangFile::ReadText(FLangFile);
  if (!text) return;
  std::vector<std::string> lines = SplitLangLines(*text);
  if (RepairLangLines(lines) == 0) return;
  // A file we may not rewrite (a shared, read-only install) is repaired on every read.
  if (::access(FLangFile.c_str(), W_OK) != 0) {
    FRepairInMemory = true;
    return;
  }
  std::string repaired;
  // Every line, the last one included, ends in CR LF.
  for (const std::string& line : lines) repaired += line + "\r\n";
  try {
    WriteLangText(FLangFile, repaired);
  } catch (const std::exception&) {
    FRepairInMemory = true;
  }
}

void TLangChanger::SetSeparator(std::string_view value) {
  if (value == FSeparator) return;
  // A blank value falls back to ","; any other value is kept untrimmed, so " ; " is split on with
  // its blanks.
  FSeparator = TrimBlanks(value).empty() ? "," : std::string(value);
}

void TLangChanger::SetLngPostfix(std::string_view value) {
  if (value == FLngPostfix) return;
  // A blank value falls back to "_lng"; SaveObjectTo compares object names against this ending.
  FLngPostfix = TrimBlanks(value).empty() ? "_lng" : std::string(value);
}

// Lock guards the other fields, and Path, Repaired and Bytes record what File was parsed from.
struct TLangChanger::TParsedFile {
  std::mutex Lock;
  std::shared_ptr<const TLangFile> File;
  std::string Path;
  bool Repaired = false;
  std::string Bytes;
};

// Reads the bytes on every call and parses again only when the path, the repair mode or the
// content differs from the cache, so an edit on disk is seen at the next call. A missing or
// unreadable file gives an empty TLangFile and leaves the cache as it is. The returned shared
// pointer keeps a parse alive even after a later call replaces it.
std::shared_ptr<const TLangFile> TLangChanger::LoadLangFile() const {
  std::optional<std::string> bytes;
  if (FileExists(FLangFile)) {
    std::ifstream stream(FLangFile, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    // The bytes are kept only when the input stream reports no failure after reading.
    if (stream) bytes = std::move(content).str();
  }
  if (!bytes) return std::make_shared<const TLangFile>();
  const std::lock_guard<std::mutex> lock(fParsed->Lock);
  TParsedFile& parsed = *fParsed;
  if (!parsed.File || parsed.Path != FLangFile || parsed.Repaired != FRepairInMemory ||
      parsed.Bytes != *bytes) {
    std::vector<std::string> lines = SplitLangLines(DecodeLangText(*bytes));
    if (FRepairInMemory) RepairLangLines(lines);
    parsed.File = std::make_shared<const TLangFile>(TLangFile::Parse(lines));
    parsed.Path = FLangFile;
    parsed.Repaired = FRepairInMemory;
    parsed.Bytes = std::move(*bytes);
  }
  return parsed.File;
}

std::string TLangChanger::TranslateMessage(std::string_view UserMessage) const {
  if (!FileExists(FLangFile)) return TranslateMessageWith(nullptr, UserMessage);
  const std::shared_ptr<const TLangFile> file = LoadLangFile();
  return TranslateMessageWith(file.get(), UserMessage);
}

// Lines is replaced by the keys of Section, not their values. A key matching "{ENTER}" by SameText
// becomes an empty line, and the others get their marks turned into CR LF. Without the file, Lines
// stays as it was.
void TLangChanger::TranslateStrings(std::vector<std::string>& Lines,
                                    std::string_view Section) const {
  if (!FileExists(FLangFile)) return;
  Lines = LoadLangFile()->ReadKeys(Section);
  for (std::string& line : Lines) {
    line = SameText(line, "{ENTER}") ? std::string() : RestoreEnter(line);
  }
}

void TLangChanger::TranslateObjLngProperties(TPropertyObject* Object) {
  // Only an empty path is refused here; a missing file gives an empty table, so nothing changes.
  if (Object == nullptr || FLangFile.empty()) return;
  TranslateCaptions(Object, TCaptionTable(*LoadLangFile()));
}

// Each text property is tried with its line breaks as marks, in up to three ways: as it is, then
// for a menu item's Caption with every '&' removed, then trimmed. Only in the trimmed case are the
// original blanks put back around the translation. A property without a value or without a match
// keeps its text.
void TLangChanger::TranslateCaptions(TPropertyObject* Object, const TCaptionTable& captions) {
  for (const TPropertyInfo& info : Object->Properties()) {
    if (info.Kind != TPropertyKind::pkText) continue;
    const std::optional<std::string> current = Object->GetText(info.Name);
    if (!current) continue;
    const std::string value = RemoveEnter(*current);
    std::string_view prefix;
    std::string_view suffix;
    const std::string* found = captions.Find(value);
    if (found == nullptr && Object->IsMenuItem() && SameText(info.Name, "Caption")) {
      found = captions.Find(ReplaceAll(value, "&", ""));
    }
    if (found == nullptr) {
      const TBlankSplit parts = SplitBlanks(value);
      prefix = parts.Prefix;
      suffix = parts.Suffix;
      found = captions.Find(parts.Text);
    }
    if (found == nullptr) continue;
    Object->SetText(info.Name, std::string(prefix) + RestoreEnter(*found) + std::string(suffix));
  }
}

// The passes run in order, and a later pass wins: captions, then LngControls paths, then
// Translations. A Translations key "MainForm.Label1.Caption" applies to class "TMainForm" and sets
// the path "Label1.Caption".
void TLangChanger::TranslateForm(TPropertyObject* Form) {
  if (Form == nullptr || FLangFile.empty()) return;
  // parsed is held for the whole call because file refers into it.
  const std::shared_ptr<const TLangFile> parsed = LoadLangFile();
  const TLangFile& file = *parsed;
  const TCaptionTable captions(file);

  // One faulty control must not keep the rest of the form in the old language.
  const auto captionPass = [&](TPropertyObject* object) {
    try {
      TranslateCaptions(object, captions);
    } catch (const std::exception&) {
    }
  };
  captionPass(Form);
  for (TPropertyObject* component : Form->Components()) {
    if (component != nullptr && !component->IsWebBrowser()) captionPass(component);
  }

  for (const auto& [key, value] : file.ReadSectionValues(kLngControls)) {
    if (!IsComment(key)) ChangeProperty(Form, key, RestoreEnter(value));
  }

  const std::string className = Form->ClassName();
  for (const auto& [key, value] : file.ReadSectionValues(kTranslations)) {
    if (IsComment(key)) continue;
    const size_t dot = key.find('.');
    if (dot == std::string::npos) continue;
    if (SameText("T" + key.substr(0, dot), className)) {
      ChangeProperty(Form, std::string_view(key).substr(dot + 1), RestoreEnter(value));
    }
  }
}

// The first segment is tried as a component name of Instance; when no component has that name, the
// whole path is walked as object properties. For "Button1.Font.Size", Button1 is the component,
// Font must be an object property that holds an object, and Size is the property set. Returns what
// the setter reports; an unknown property, a value that does not parse, an object or other kind,
// or an exception gives false.
bool TLangChanger::ChangeProperty(TPropertyObject* Instance, std::string_view Path,
                                  std::string_view Value) {
  if (Instance == nullptr) return false;
  size_t dot = Path.find('.');
  if (dot != std::string_view::npos) {
    if (TPropertyObject* component = Instance->FindComponent(Path.substr(0, dot))) {
      Instance = component;
      Path.remove_prefix(dot + 1);
    }
  }
  while ((dot = Path.find('.')) != std::string_view::npos) {
    const std::string_view part = Path.substr(0, dot);
    const std::optional<TPropertyInfo> info = Instance->FindProperty(part);
    if (!info || info->Kind != TPropertyKind::pkObject) return false;
    Instance = Instance->GetObject(info->Name);
    if (Instance == nullptr) return false;
    Path.remove_prefix(dot + 1);
  }
  const std::optional<TPropertyInfo> info = Instance->FindProperty(Path);
  if (!info) return false;

  try {
    switch (info->Kind) {
      case TPropertyKind::pkInteger: {
        const std::optional<int64_t> number = ParseInteger(Value);
        return number && Instance->SetInteger(info->Name, *number);
      }
      case TPropertyKind::pkFloat: {
        const std::optional<double> number = ParseDecimal(Value);
        return number && Instance->SetFloat(info->Name, *number);
      }
      case TPropertyKind::pkText: {
        const std::string current = Instance->GetText(info->Name).value_or(std::string());
        const TBlankSplit parts = SplitBlanks(current);
        // The blanks around the current text are kept, and the new value goes in trimmed.
        return Instance->SetText(
            info->Name,
            std::string(parts.Prefix) + std::string(TrimBlanks(Value)) + std::string(parts.Suffix));
      }
      case TPropertyKind::pkStringList: {
        std::vector<std::string> items;
        size_t start = 0;
        size_t at;
        // With "," as separator, "a, ,b," gives "a", "" and "b": empty items inside are kept and
        // only a blank last item is dropped.
        while ((at = Value.find(FSeparator, start)) != std::string_view::npos) {
          items.emplace_back(TrimBlanks(Value.substr(start, at - start)));
          start = at + FSeparator.size();
        }
        const std::string_view rest = TrimBlanks(Value.substr(start));
        if (!rest.empty()) items.emplace_back(rest);
        return Instance->SetStrings(info->Name, items);
      }
      case TPropertyKind::pkObject:
      case TPropertyKind::pkOther:
        return false;
    }
  } catch (const std::exception&) {
  }
  return false;
}

// Form is recorded so that SaveObjectTo can skip object properties that point at the form or one
// of its components, which are saved under their own names. The template is loaded first, so
// entries from earlier saves stay in the file. Components without a name are skipped.
void TLangChanger::SaveProperties(TPropertyObject* Form, TSaveKindsProperties SaveKind) {
  if (Form == nullptr) return;
  SavedForm = Form;
  TLangFile file = TLangFile::Load(FTemplateFile);
  // The entries gathered so far are written even when a control fails.
  try {
    const std::string formName = Form->Name();
    SaveObjectTo(file, Form, formName, SaveKind, 0);
    for (TPropertyObject* component : Form->Components()) {
      if (component == nullptr || component->IsWebBrowser() || component->Name().empty()) continue;
      SaveObjectTo(file, component, formName + "." + component->Name(), SaveKind, 0);
    }
  } catch (...) {
    // Saves what was gathered before the exception, then rethrows it.
    file.Save(FTemplateFile);
    throw;
  }
  file.Save(FTemplateFile);
}

// The owned check in SaveObjectTo uses SavedForm from the last SaveProperties; before any such
// call, no child object is skipped.
void TLangChanger::SaveObject(TPropertyObject* AObject, const std::string& ObjectName,
                              TSaveKindsProperties SaveKind) {
  if (AObject == nullptr) return;
  TLangFile file = TLangFile::Load(FTemplateFile);
  try {
    SaveObjectTo(file, AObject, ObjectName, SaveKind, 0);
  } catch (...) {
    file.Save(FTemplateFile);
    throw;
  }
  file.Save(FTemplateFile);
}

// An object whose name ends with FLngPostfix writes to LngControls under its last name segment
// alone ("Main.Tools_lng" gives keys such as "Tools_lng.Caption"). Any other object writes to
// Translations under its full dotted name. Properties named in FExcludeProperties are skipped in
// the kinds that are saved.
void TLangChanger::SaveObjectTo(TLangFile& file, TPropertyObject* AObject,
                                const std::string& ObjectName, TSaveKindsProperties SaveKind,
                                int depth) {
  if (depth > kMaxObjectDepth) return;
  const bool shared = EndsWithText(ObjectName, FLngPostfix);
  const std::string_view section = shared ? kLngControls : kTranslations;
  const std::string keyPrefix =
      shared ? ObjectName.substr(
                   ObjectName.rfind('.') == std::string::npos ? 0 : ObjectName.rfind('.') + 1)
             : ObjectName;
  const auto excluded = [&](const std::string& name) {
    for (const std::string& exclude : FExcludeProperties) {
      if (SameText(exclude, name)) return true;
    }
    return false;
  };

  for (const TPropertyInfo& info : AObject->Properties()) {
    const std::string key = keyPrefix + "." + info.Name;
    switch (info.Kind) {
      case TPropertyKind::pkText: {
        if (!SaveKind.Contains(TSaveKindProperties::skStringProperties) || excluded(info.Name)) {
          break;
        }
        const std::string text =
            RemoveEnter(TrimBlanks(AObject->GetText(info.Name).value_or(std::string())));
        if (text.empty() || SameText(info.Name, "Name")) break;
        // A Caption or Hint of an object with an action is not written.
        if ((SameText(info.Name, "Caption") || SameText(info.Name, "Hint")) &&
            AObject->HasAction()) {
          break;
        }
        // Outside shared objects, a text that is already a key in LngCaptions is not written,
        // since TranslateCaptions finds it there.
        if (!shared && file.ReadString(kLngCaptions, text)) break;
        file.WriteString(section, key, text);
        break;
      }
      case TPropertyKind::pkInteger:
        if (SaveKind.Contains(TSaveKindProperties::skIntegerProperties) && !excluded(info.Name)) {
          if (const auto value = AObject->GetInteger(info.Name)) {
            file.WriteString(section, key, std::to_string(*value));
          }
        }
        break;
      case TPropertyKind::pkFloat:
        if (SaveKind.Contains(TSaveKindProperties::skFloatProperties) && !excluded(info.Name)) {
          if (const auto value = AObject->GetFloat(info.Name)) {
            file.WriteString(section, key, FormatDecimal(*value));
          }
        }
        break;
      case TPropertyKind::pkObject: {
        TPropertyObject* child = AObject->GetObject(info.Name);
        if (child == nullptr) break;
        // Identity decides sameness; the loop marks the child as owned when it is the saved form
        // or any of its components.
        bool owned = SavedForm != nullptr && child->Identity() == SavedForm->Identity();
        if (SavedForm != nullptr) {
          for (TPropertyObject* component : SavedForm->Components()) {
            owned = owned || (component != nullptr && component->Identity() == child->Identity());
          }
        }
        if (!owned) SaveObjectTo(file, child, ObjectName + "." + info.Name, SaveKind, depth + 1);
        break;
      }
      // String lists and other kinds are never written to the template.
      case TPropertyKind::pkStringList:
      case TPropertyKind::pkOther:
        break;
    }
  }
}

}  // namespace quillmere
