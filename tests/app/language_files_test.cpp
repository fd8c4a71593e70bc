#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_window.h"
#include "app/program.h"
#include "app/qt_property_access.h"
#include "dialogs/form_about.h"
#include "dialogs/form_advanced.h"
#include "dialogs/form_browse_folder.h"
#include "lang/lang_changer.h"
#include "lang/lang_file.h"
#include "settings/job_settings_store.h"

using namespace quillmere;

namespace {

const std::filesystem::path kLangFolder = std::filesystem::path(QUILLMERE_SOURCE_DIR) / "data/lang";

// Texts that read the same in every language: what an edit or a combo box holds (a value,
// or the current item, whose list is translated), numbers and signs, the program's name,
// version and copyright line, and the caption of the hidden template button.
bool SameInEveryLanguage(const std::string& key, const std::string& text) {
  if (key.ends_with(".Text")) return true;
  bool word = false;  // two letters in a row
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    word = word || (std::isalpha(static_cast<unsigned char>(text[i])) &&
                    std::isalpha(static_cast<unsigned char>(text[i + 1])));
  return !word || text.starts_with("Quillmere") || text.starts_with("Copyright") || text == "LNG";
}

std::string WithoutAccelerators(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '&') {
      out += '&';
      ++i;
    }
  }
  return out;
}

// A caption as shown, without the mnemonic marks the window gives it.
QString Shown(const QString& caption) {
  return QString::fromStdString(WithoutAccelerators(caption.toStdString()));
}

// How the caption pass finds a text: as it is, without its "&" marks, or trimmed.
bool HasCaption(const TLangFile& file, const std::string& text) {
  for (const std::string& key : {text, WithoutAccelerators(text), std::string(TrimBlanks(text))})
    if (file.ReadString("LngCaptions", key)) return true;
  return false;
}

}  // namespace

// Every shipped language file against the template the program itself writes (the hidden
// "LNG" button): each text of the window and of its dialogs must have a translation, either
// for its control under "Translations" or for the text itself under "LngCaptions"; and every
// entry under "Translations" must still reach a property of a form that takes its value.
class LanguageFilesTest : public QObject {
  Q_OBJECT

  QTemporaryDir fData;

 private slots:
  void initTestCase() {
    QLocale::setDefault(QLocale::c());
    qputenv("XDG_DATA_HOME", fData.path().toUtf8());
    QVERIFY(QDir(fData.path()).mkpath(QStringLiteral("quillmere")));
  }

  void EveryFileCoversEveryTextOfTheTemplate() {
    TProgram program({}, fData.filePath(QStringLiteral("Quillmere.reg")).toStdString());
    program.Window().findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    const TLangFile native =
        TLangFile::Load(fData.filePath(QStringLiteral("quillmere/Native.lng")).toStdString());
    const auto texts = native.ReadSectionValues("Translations");
    QVERIFY(texts.size() > 50);

    TFormAdvanced advanced(program.Window().Job());
    TFormAbout about;
    TFormBrowseFolder folder(program.Window().Ui());
    std::vector<QObject*> forms{&program.Window(), &advanced, &about, &folder};
    TLangChanger changer;

    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kLangFolder)) {
      if (entry.path().extension() != ".lng" || entry.path().stem() == "English") continue;
      ++files;
      const std::string name = entry.path().filename().string();
      const TLangFile file = TLangFile::Load(entry.path());
      std::string missing;
      for (const auto& [key, text] : texts) {
        if (SameInEveryLanguage(key, text)) continue;
        if (!file.ReadString("Translations", key) && !HasCaption(file, text))
          missing += "\n  " + key + "=" + text;
      }
      QVERIFY2(missing.empty(), (name + " lacks:" + missing).c_str());

      std::string unknown;
      std::string shortened;
      for (const auto& [key, value] : file.ReadSectionValues("Translations")) {
        const std::string formName = key.substr(0, key.find('.'));
        bool applied = false;
        for (QObject* form : forms) {
          if (form->objectName().toStdString() != formName) continue;
          // A translated item list with fewer entries would take the last choices away.
          const std::string property = key.substr(formName.size() + 1);
          const QComboBox* combo =
              property.ends_with(".Items")
                  ? form->findChild<QComboBox*>(QString::fromStdString(
                        property.substr(0, property.size() - std::string_view(".Items").size())))
                  : nullptr;
          const int items = combo ? combo->count() : 0;
          TQtPropertyObject wrapper(form);
          applied = changer.ChangeProperty(&wrapper, property, value);
          if (combo && combo->count() < items) shortened += "\n  " + key + "=" + value;
        }
        if (!applied) unknown += "\n  " + key + "=" + value;
      }
      QVERIFY2(unknown.empty(), (name + " has entries that reach no property:" + unknown).c_str());
      QVERIFY2(shortened.empty(), (name + " has item lists that lost items:" + shortened).c_str());
    }
    QVERIFY(files >= 13);
  }

  // A change of language through the language box reaches the texts that only the caption
  // pass translates, whichever language the window showed before.
  void EveryChangeOfLanguageReachesEveryText() {
    for (const auto& entry : std::filesystem::directory_iterator(kLangFolder))
      std::filesystem::copy_file(
          entry.path(),
          fData.filePath(QStringLiteral("quillmere/")).toStdString() / entry.path().filename(),
          std::filesystem::copy_options::overwrite_existing);
    const QString settings = fData.filePath(QStringLiteral("Japanese.reg"));
    JobSettings job;
    StoredUiSettings ui;
    ui.Language = "Japanese";
    QVERIFY(SaveSettingsFile(settings.toStdString(), job, ui));
    TProgram program({}, settings.toStdString());
    TQuillmere_Form1& w = program.Window();
    auto* add = w.findChild<QPushButton*>(QStringLiteral("AddBtn"));
    auto* detect = w.findChild<QCheckBox*>(QStringLiteral("DetectBox"));
    QCOMPARE(Shown(add->text()), QString::fromUtf8("ファイルを追加 ..."));
    auto* languages = w.findChild<QComboBox*>(QStringLiteral("ComboBoxLang"));
    const struct {
      const char* Language;
      const char* Add;
      const char* Detect;
    } steps[] = {
        {"Ukrainian", "Додати файли ...", "Враховувати альбомну/книжкову орієнтацію"},
        {"French", "Ajouter des fichiers ...", "Détecter paysage/portrait"},
        {"Chinese Simplified", "添加文件 ...", "识别横向/纵向"},
        {"Portuguese (Brazil)", "Adicionar arquivos ...", "Detectar paisagem/retrato"},
        {"English", "Add Files ...", "Detect Landscape/Portrait"},
    };
    for (const auto& step : steps) {
      const int index = languages->findText(QString::fromUtf8(step.Language));
      QVERIFY2(index >= 0, step.Language);
      languages->setCurrentIndex(index);
      emit languages->activated(index);
      QCOMPARE(Shown(add->text()), QString::fromUtf8(step.Add));
      QCOMPARE(Shown(detect->text()), QString::fromUtf8(step.Detect));
    }
  }
};

QTEST_MAIN(LanguageFilesTest)
#include "language_files_test.moc"
