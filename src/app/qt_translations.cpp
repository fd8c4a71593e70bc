#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include "lang/language_list.h"

namespace quillmere {

TQtTranslations::~TQtTranslations() {
  Remove();
}

void TQtTranslations::Remove() {
  for (const std::unique_ptr<QTranslator>& translator : fTranslators)
    QCoreApplication::removeTranslator(translator.get());
  fTranslators.clear();
}

bool TQtTranslations::Load(const QString& language) {
  Remove();
  const QString locale = QString::fromStdString(LanguageLocaleName(language.toStdString()));
  if (locale.isEmpty()) return false;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // qtbase holds the texts of the widgets this program uses; the catalogue "qt_<locale>" would
  // pull in modules it does not load.
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_") + locale, folder)) return false;
  QCoreApplication::installTranslator(translator.get());
  fTranslators.push_back(std::move(translator));
  return true;
}

}  // namespace quillmere
