#pragma once

#include <QString>
#include <QTranslator>
#include <memory>
#include <vector>

namespace quillmere {

// Qt's own texts (the buttons of message boxes, the file dialogs, the edit menus) in the
// language the user chose, from the translations Qt installs (Debian: qt6-translations-l10n).
class TQtTranslations {
 public:
  TQtTranslations() = default;
  ~TQtTranslations();
  TQtTranslations(const TQtTranslations&) = delete;
  TQtTranslations& operator=(const TQtTranslations&) = delete;

  // Replaces the translators installed by the previous call with Qt's translations for the
  // language (a language file's name, e.g. "German"). English and languages Qt has no
  // translations for leave Qt's built-in English. Returns whether a translation was loaded.
  bool Load(const QString& language);

 private:
  void Remove();

  std::vector<std::unique_ptr<QTranslator>> fTranslators;
};

}  // namespace quillmere
