/*
 * Helpers shared by the language tests: a temporary folder that removes itself, raw byte file
 * reading and writing, a writer for UTF-16 LE language files, and TFakeObject, an in-memory
 * TPropertyObject set up by chained calls. TFakeObject keeps each property kind in its own map,
 * with a separate declaration list so that Properties reports names, with their kind, in the order
 * they were first declared. Lookups and updates go through SameText against the stored names.
 * Setters only change properties that were already declared and never add new ones. Components are
 * owned by their parent and handed out as plain pointers.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lang/lang_file.h"
#include "lang/property_access.h"

namespace quillmere::testing {

// A fresh folder under the temporary folder, removed with its content at the end.
class TLangTempFolder {
 public:
  // mkdtemp creates the folder and rewrites the trailing "XXXXXX" of the buffer in place, which is
  // why the path is copied into a writable string first. If mkdtemp fails, fPath stays empty, so
  // Path() is empty and the destructor removes nothing.
  TLangTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-lang-XXXXXX");
    if (mkdtemp(pattern.data()) != nullptr) fPath = pattern;
  }
  ~TLangTempFolder() {
    // The error_code overload of remove_all keeps a failed cleanup from throwing out of the
    // destructor.
    std::error_code error;
    if (!fPath.empty()) std::filesystem::remove_all(fPath, error);
  }
  // Copying is deleted so that two objects never remove the same folder.
  TLangTempFolder(const TLangTempFolder&) = delete;
  TLangTempFolder& operator=(const TLangTempFolder&) = delete;

  const std::filesystem::path& Path() const { return fPath; }
  // The name may contain subfolders, as in "flags/0.png", because it is joined as a relative path.
  std::filesystem::path operator/(std::string_view name) const { return fPath / name; }

 private:
  std::filesystem::path fPath;
};

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  // Parent folders are created first so that nested names can be written in one call.
  std::filesystem::create_directories(path.parent_path());
  // Binary mode writes the bytes unchanged, with no newline translation. The stream is a
  // temporary, so it is flushed and closed at the end of the statement.
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  // A file that cannot be opened yields an empty string, because both iterators then compare equal
  // at once.
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// A language file written the way translators save them: UTF-16 LE with byte-order mark.
inline void WriteLang(const std::filesystem::path& path, std::string_view utf8) {
  // EncodeUtf16Le also prepends the LE byte-order mark, as the lang_file tests show.
  WriteBytes(path, EncodeUtf16Le(utf8));
}

// A control of a plain test form: named properties of each kind, owned components and
// object-valued properties pointing at other fakes.
class TFakeObject : public TPropertyObject {
 public:
  TFakeObject(std::string name, std::string className)
      : fName(std::move(name)), fClassName(std::move(className)) {}

  // Each property setter declares the name once, then stores or overwrites the value, and returns
  // *this so calls can be chained.
  TFakeObject& Text(const std::string& name, const std::string& value) {
    Declare(name, TPropertyKind::pkText);
    fTexts[name] = value;
    return *this;
  }
  TFakeObject& Integer(const std::string& name, int64_t value) {
    Declare(name, TPropertyKind::pkInteger);
    fIntegers[name] = value;
    return *this;
  }
  TFakeObject& Float(const std::string& name, double value) {
    Declare(name, TPropertyKind::pkFloat);
    fFloats[name] = value;
    return *this;
  }
  TFakeObject& Strings(const std::string& name, std::vector<std::string> items) {
    Declare(name, TPropertyKind::pkStringList);
    fStrings[name] = std::move(items);
    return *this;
  }
  TFakeObject& Object(const std::string& name, TPropertyObject* object) {
    Declare(name, TPropertyKind::pkObject);
    fObjects[name] = object;
    return *this;
  }
  // The returned reference is to the new component, so calls chained after Add or Child configure
  // the child rather than the parent. The reference stays valid as more children are added,
  // because the vector moves only the unique_ptr and not the object.
  TFakeObject& Add(std::unique_ptr<TFakeObject> component) {
    fComponents.push_back(std::move(component));
    return *fComponents.back();
  }
  TFakeObject& Child(const std::string& name, const std::string& className = "TLabel") {
    return Add(std::make_unique<TFakeObject>(name, className));
  }

  // These flags are plain public fields, read directly by IsMenuItem, IsWebBrowser and HasAction.
  bool MenuItem = false;
  bool WebBrowser = false;
  bool Action = false;
  bool Faulty = false;  // every read fails, as a control that went away

  std::string Name() const override { return fName; }
  std::string ClassName() const override { return fClassName; }
  bool IsMenuItem() const override { return MenuItem; }
  bool IsWebBrowser() const override { return WebBrowser; }
  bool HasAction() const override { return Action; }
  std::vector<TPropertyInfo> Properties() const override { return fOrder; }

  // Only GetText checks Faulty; all other getters and every setter behave normally.
  std::optional<std::string> GetText(std::string_view name) const override {
    if (Faulty) throw std::runtime_error("control gone");
    return Find(fTexts, name);
  }
  // Returns false and changes nothing when no text property of that name was declared.
  bool SetText(std::string_view name, const std::string& value) override {
    return Set(fTexts, name, value);
  }
  std::optional<int64_t> GetInteger(std::string_view name) const override {
    return Find(fIntegers, name);
  }
  bool SetInteger(std::string_view name, int64_t value) override {
    return Set(fIntegers, name, value);
  }
  std::optional<double> GetFloat(std::string_view name) const override {
    return Find(fFloats, name);
  }
  bool SetFloat(std::string_view name, double value) override { return Set(fFloats, name, value); }
  std::optional<std::vector<std::string>> GetStrings(std::string_view name) const override {
    return Find(fStrings, name);
  }
  bool SetStrings(std::string_view name, const std::vector<std::string>& items) override {
    return Set(fStrings, name, items);
  }
  // Unknown names give nullptr. The stored pointers are not owned, so the pointed-to fakes must
  // outlive this object.
  TPropertyObject* GetObject(std::string_view name) override {
    return Find(fObjects, name).value_or(nullptr);
  }
  // The list holds non-owning pointers, in the order the components were added.
  std::vector<TPropertyObject*> Components() override {
    std::vector<TPropertyObject*> list;
    for (auto& component : fComponents) list.push_back(component.get());
    return list;
  }

  // Test access by exact name.
  const std::string& TextOf(const std::string& name) { return fTexts.at(name); }
  // Unlike the getters, these accessors use map::at with the exact name and throw
  // std::out_of_range for an unknown one.
  int64_t IntegerOf(const std::string& name) { return fIntegers.at(name); }
  double FloatOf(const std::string& name) { return fFloats.at(name); }
  const std::vector<std::string>& StringsOf(const std::string& name) { return fStrings.at(name); }

 private:
  // A name declared again is ignored, even with another kind, so the first kind and the first
  // position in the order are kept.
  void Declare(const std::string& name, TPropertyKind kind) {
    for (const TPropertyInfo& info : fOrder) {
      if (info.Name == name) return;
    }
    fOrder.push_back({name, kind});
  }
  template <typename T>
  static std::optional<T> Find(const std::map<std::string, T>& map, std::string_view name) {
    // The scan is linear because matching goes through SameText rather than map ordering. The
    // first match in map order wins: if both "A" and "a" were stored, "A" sorts first and is
    // returned.
    for (const auto& [key, value] : map) {
      if (SameText(key, name)) return value;
    }
    return std::nullopt;
  }
  template <typename T>
  static bool Set(std::map<std::string, T>& map, std::string_view name, const T& value) {
    // As in Find, only the first matching key is updated.
    for (auto& [key, current] : map) {
      if (SameText(key, name)) {
        current = value;
        return true;
      }
    }
    return false;
  }

  std::string fName;
  std::string fClassName;
  // The declaration order reported by Properties; each entry also appears as a key in the map of
  // its kind.
  std::vector<TPropertyInfo> fOrder;
  std::map<std::string, std::string> fTexts;
  std::map<std::string, int64_t> fIntegers;
  std::map<std::string, double> fFloats;
  std::map<std::string, std::vector<std::string>> fStrings;
  std::map<std::string, TPropertyObject*> fObjects;
  // Owned children; the Components list and the references returned by Add point into these.
  std::vector<std::unique_ptr<TFakeObject>> fComponents;
};

}  // namespace quillmere::testing
