/*
 * Case-insensitive name matching for property objects. FoldedText lower-cases plain ASCII text
 * directly and folds any other text code point by code point. SameText compares the folded forms,
 * and the two finders walk an object's components or properties for the first matching name.
 */
#include "lang/property_access.h"

#include "filelist/unicode_text.h"

namespace quillmere {

std::string FoldedText(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  bool ascii = true;
  // Any byte of 0x80 or above sends the whole text through the Unicode path; otherwise only A to Z
  // change.
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    for (const char c : text)
      result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return result;
  }
  for (const char32_t codePoint : DecodeUtf8(text)) AppendUtf8(result, FoldCase(codePoint));
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return FoldedText(a) == FoldedText(b);
}

TPropertyObject* TPropertyObject::FindComponent(std::string_view name) {
  if (name.empty()) return nullptr;
  for (TPropertyObject* component : Components()) {
    if (component != nullptr && SameText(component->Name(), name)) return component;
  }
  return nullptr;
}

std::optional<TPropertyInfo> TPropertyObject::FindProperty(std::string_view name) const {
  for (TPropertyInfo& info : Properties()) {
    if (SameText(info.Name, name)) return std::move(info);
  }
  return std::nullopt;
}

}  // namespace quillmere
