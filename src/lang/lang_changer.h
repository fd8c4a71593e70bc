#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lang/lang_file.h"
#include "lang/property_access.h"

namespace quillmere {

class TCaptionTable;

enum class TSaveKindProperties { skStringProperties, skIntegerProperties, skFloatProperties };

// A set of TSaveKindProperties: {TSaveKindProperties::skStringProperties}.
class TSaveKindsProperties {
 public:
  constexpr TSaveKindsProperties() = default;
  constexpr TSaveKindsProperties(std::initializer_list<TSaveKindProperties> kinds) {
    for (const TSaveKindProperties kind : kinds) fBits |= Bit(kind);
  }
  constexpr bool Contains(TSaveKindProperties kind) const { return (fBits & Bit(kind)) != 0; }

 private:
  static constexpr uint32_t Bit(TSaveKindProperties kind) {
    return 1u << (static_cast<uint32_t>(kind) & 31u);
  }
  uint32_t fBits = 0;
};

// Every CR LF (and, for texts written on this platform, every lone LF) becomes "{\n}".
std::string RemoveEnter(std::string_view text);
// Every "{\n}" becomes CR LF.
std::string RestoreEnter(std::string_view text);
// The translation of one message through the file's "Messages", then "LngCaptions"; blanks
// around the message are kept. Without a usable file the message comes back with only
// "{\n}" restored. Line breaks in the result are CR LF.
std::string LngTranslateMessage(const std::filesystem::path& file, std::string_view message);

// The folder for files the program writes ($XDG_DATA_HOME/quillmere, default
// ~/.local/share/quillmere).
std::filesystem::path UserDataFolder();

// Puts forms and messages into the language of one language file. The file is read afresh by
// every operation, so a change to it shows with the next message or form.
class TLangChanger {
 public:
  TLangChanger();

  const std::string& LangFile() const { return FLangFile; }
  // Trims the path; when it is new and the file exists, repairs the file (in memory only when
  // the file cannot be rewritten).
  void SetLangFile(std::string_view value);
  const std::string& Separator() const { return FSeparator; }
  void SetSeparator(std::string_view value);
  const std::string& LngPostfix() const { return FLngPostfix; }
  void SetLngPostfix(std::string_view value);
  const std::vector<std::string>& ExcludeProperties() const { return FExcludeProperties; }
  void SetExcludeProperties(const std::vector<std::string>& list) { FExcludeProperties = list; }
  // Where SaveProperties writes; default UserDataFolder() / "Native.lng".
  const std::filesystem::path& TemplateFile() const { return FTemplateFile; }
  void SetTemplateFile(std::filesystem::path path) { FTemplateFile = std::move(path); }

  // Caption pass over the form and its components, then "LngControls", then the form's
  // "Translations" entries. A null form changes nothing (the user-interface layer walks its
  // open forms itself).
  void TranslateForm(TPropertyObject* Form);
  std::string TranslateMessage(std::string_view UserMessage) const;
  // Fills Lines from the keys of one section ("{ENTER}" gives an empty line).
  void TranslateStrings(std::vector<std::string>& Lines, std::string_view Section) const;
  // The caption pass for one object.
  void TranslateObjLngProperties(TPropertyObject* Object);
  // Sets the property named by a dotted path; false (and nothing changed) when the path does
  // not lead to a property or the value does not convert to its kind.
  bool ChangeProperty(TPropertyObject* Instance, std::string_view Path, std::string_view Value);

  // Adds the form's texts to the template file. Throws std::runtime_error when the file cannot
  // be written.
  void SaveProperties(TPropertyObject* Form, TSaveKindsProperties SaveKind);
  void SaveObject(TPropertyObject* AObject, const std::string& ObjectName,
                  TSaveKindsProperties SaveKind);

 private:
  // The language file, read afresh for every operation so that a change shows with the next
  // one, but parsed again only when its bytes differ from the last parse: a run of messages
  // does not parse the whole file for each.
  std::shared_ptr<const TLangFile> LoadLangFile() const;
  void TranslateCaptions(TPropertyObject* Object, const TCaptionTable& captions);
  void SaveObjectTo(TLangFile& file, TPropertyObject* AObject, const std::string& ObjectName,
                    TSaveKindsProperties SaveKind, int depth);

  std::string FLangFile;
  bool FRepairInMemory = false;
  std::string FSeparator = ",";
  std::string FLngPostfix = "_lng";
  std::vector<std::string> FExcludeProperties{"Category", "DefaultExt"};
  std::filesystem::path FTemplateFile;
  TPropertyObject* SavedForm = nullptr;

  // The last parse, behind a lock of its own (messages may come from a worker thread).
  struct TParsedFile;
  std::shared_ptr<TParsedFile> fParsed;
};

}  // namespace quillmere
