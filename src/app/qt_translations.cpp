#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace quillmere {

namespace {

struct TLanguageLocale {
  const char* Name;
  const char* Locale;
};

// The shipped languages and those a translator is likely to add, by file name.
constexpr TLanguageLocale kLocales[] = {
    {"Arabic", "ar"},
    {"Brazilian Portuguese", "pt_BR"},
    {"Chinese", "zh_CN"},
    {"Chinese Simplified", "zh_CN"},
    {"Chinese (Simplified)", "zh_CN"},
    {"Chinese Traditional", "zh_TW"},
    {"Chinese (Traditional)", "zh_TW"},
    {"Czech", "cs"},
    {"Danish", "da"},
    {"Dutch", "nl"},
    {"Finnish", "fi"},
    {"French", "fr"},
    {"German", "de"},
    {"Greek", "el"},
    {"Hebrew", "he"},
    {"Hungarian", "hu"},
    {"Italian", "it"},
    {"Japanese", "ja"},
    {"Korean", "ko"},
    {"Norwegian", "nb"},
    {"Polish", "pl"},
    {"Portuguese", "pt_PT"},
    {"Portuguese (Brazil)", "pt_BR"},
    {"Portuguese Brazil", "pt_BR"},
    {"Russian", "ru"},
    {"Slovak", "sk"},
    {"Slovenian", "sl"},
    {"Spanish", "es"},
    {"Swedish", "sv"},
    {"Turkish", "tr"},
    {"Ukrainian", "uk"},
};

std::unique_ptr<QTranslator>& Installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

QString QtLocaleForLanguage(const QString& language) {
  const QString name = language.trimmed();
  for (const TLanguageLocale& entry : kLocales)
    if (name.compare(QLatin1String(entry.Name), Qt::CaseInsensitive) == 0)
      return QString::fromLatin1(entry.Locale);
  return {};
}

bool InstallQtTranslations(const QString& language) {
  std::unique_ptr<QTranslator>& installed = Installed();
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  const QString locale = QtLocaleForLanguage(language);
  if (locale.isEmpty()) return false;
  auto translator = std::make_unique<QTranslator>();
  // "qt_<locale>" gathers the catalogues of every Qt module; "pt_BR" falls back to "pt".
  if (!translator->load(QLocale(locale), QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  QCoreApplication::installTranslator(translator.get());
  installed = std::move(translator);
  return true;
}

}  // namespace quillmere
