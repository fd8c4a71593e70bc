#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The kinds of named property the translation layer reads and writes.
enum class TPropertyKind {
  pkText,
  pkInteger,
  pkFloat,
  pkStringList,
  pkObject,
  pkOther,
};

struct TPropertyInfo {
  std::string Name;
  TPropertyKind Kind = TPropertyKind::pkOther;
};

// A control, form or sub-object seen through its named properties, so translation and the
// template writer work on any widget toolkit (and on plain test objects). Texts are UTF-8;
// a line break may be "\n" or CR LF. Property names are compared without regard to case.
//
// Objects returned by Components() and GetObject() stay owned by the object that returned
// them and live as long as it does.
class TPropertyObject {
 public:
  virtual ~TPropertyObject() = default;

  // The component name ("AddBtn"); empty for an object without one.
  virtual std::string Name() const = 0;
  // For a form: "T" + its name ("TQuillmere_Form1").
  virtual std::string ClassName() const = 0;
  // Two wrappers of the same underlying object give the same identity.
  virtual const void* Identity() const { return this; }
  virtual bool IsMenuItem() const { return false; }
  // Components skipped by the caption pass and by the template writer.
  virtual bool IsWebBrowser() const { return false; }
  // True when an action supplies this object's caption and hint (they are then not written
  // to the template).
  virtual bool HasAction() const { return false; }

  // Published properties in a stable order.
  virtual std::vector<TPropertyInfo> Properties() const = 0;

  // Getters answer nullopt (or nullptr) and setters false when the object has no property of
  // that name and kind, or refuses the value.
  virtual std::optional<std::string> GetText(std::string_view name) const = 0;
  virtual bool SetText(std::string_view name, const std::string& value) = 0;
  virtual std::optional<int64_t> GetInteger(std::string_view name) const = 0;
  virtual bool SetInteger(std::string_view name, int64_t value) = 0;
  virtual std::optional<double> GetFloat(std::string_view name) const = 0;
  virtual bool SetFloat(std::string_view name, double value) = 0;
  virtual std::optional<std::vector<std::string>> GetStrings(std::string_view name) const = 0;
  virtual bool SetStrings(std::string_view name, const std::vector<std::string>& items) = 0;
  virtual TPropertyObject* GetObject(std::string_view name) = 0;

  // The components this object owns, in creation order (a form: all its controls, menus and
  // actions; other objects usually none).
  virtual std::vector<TPropertyObject*> Components() = 0;

  // The owned component of that name (compared without regard to case), or nullptr.
  TPropertyObject* FindComponent(std::string_view name);
  // The descriptor of the property of that name (compared without regard to case).
  std::optional<TPropertyInfo> FindProperty(std::string_view name) const;
};

// Case-insensitive comparison of two UTF-8 texts, independent of the user's locale.
bool SameText(std::string_view a, std::string_view b);
// The text case-folded, for use as a key of a case-insensitive table.
std::string FoldedText(std::string_view text);

}  // namespace quillmere
