#pragma once

#include <QString>

namespace quillmere {

// The locale of Qt's own translations (message-box buttons, file dialogs) for a language
// file's name: "French" gives "fr", "Portuguese (Brazil)" gives "pt_BR". The name is
// compared without regard to case; an unknown name and "English" give an empty text.
QString QtLocaleForLanguage(const QString& language);

// Installs Qt's own translations for the language in place of those installed before, from
// Qt's translations folder; English, an unknown language or a missing catalogue leaves Qt's
// built-in English. True when a catalogue was installed.
bool InstallQtTranslations(const QString& language);

}  // namespace quillmere
