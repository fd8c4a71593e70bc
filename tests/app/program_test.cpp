#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/main_window.h"
#include "app/mnemonics.h"
#include "app/program.h"
#include "settings/job_settings_store.h"

using namespace quillmere;

// Start-up, translation and change of language with the language files shipped in data/lang.
class ProgramTest : public QObject {
  Q_OBJECT

  QTemporaryDir fData;
  QString fSettings;

  template <typename T>
  static T* Find(TQuillmere_Form1& w, const char* name) {
    T* widget = w.findChild<T*>(QString::fromLatin1(name));
    if (!widget) qFatal("no control %s", name);
    return widget;
  }

 private slots:
  void initTestCase() {
    QLocale::setDefault(QLocale::c());
    // The user's data folder is one of the program's folders.
    qputenv("XDG_DATA_HOME", fData.path().toUtf8());
    QDir(fData.path()).mkpath(QStringLiteral("quillmere"));
    const QDir shipped(QStringLiteral(QUILLMERE_SOURCE_DIR "/data/lang"));
    for (const QString& name : shipped.entryList({QStringLiteral("*.lng")}))
      QVERIFY(
          QFile::copy(shipped.filePath(name), fData.filePath(QStringLiteral("quillmere/")) + name));
    fSettings = fData.filePath(QStringLiteral("Quillmere.reg"));
  }

  void StartsTranslatedAndFollowsAChangeOfLanguage() {
    JobSettings job;
    job.NewWidth = 1024;
    job.NewHeight = 700;
    StoredUiSettings ui;
    ui.Language = "German";
    QVERIFY(SaveSettingsFile(fSettings.toStdString(), job, ui));
    QTemporaryDir photos;
    QFile(photos.filePath(QStringLiteral("a.jpg"))).open(QIODevice::WriteOnly);
    {
      TProgram program({photos.path()}, fSettings.toStdString());
      TQuillmere_Form1& w = program.Window();
      w.ShowStep();
      QCOMPARE(w.Files().Count(), std::size_t(1));
      QCOMPARE(Find<QLabel>(w, "LabelFiles")->text(), QStringLiteral("Dateien: 1"));
      QCOMPARE(WithoutMnemonic(Find<QPushButton>(w, "ExitBtn")->text()),
               QString::fromUtf8("Schließen"));
      auto* languages = Find<QComboBox>(w, "ComboBoxLang");
      QCOMPARE(languages->currentText(), QStringLiteral("German"));
      QCOMPARE(Find<QComboBox>(w, "FilterCombo")->itemText(9),
               QStringLiteral("FastLinear (schnell)"));
      w.ApplyPrintPreset(QStringLiteral("4x6 Zoll"));
      QCOMPARE(w.Job().NewUnit, 0);

      const int english = languages->findText(QStringLiteral("English"));
      QVERIFY(english >= 0);
      languages->setCurrentIndex(english);
      emit languages->activated(english);
      QCOMPARE(w.Ui().Language, std::string("English"));
      QCOMPARE(languages->currentText(), QStringLiteral("English"));
      QCOMPARE(Find<QLabel>(w, "LabelFiles")->text(), QStringLiteral("Files: 1"));
      QCOMPARE(Find<QComboBox>(w, "FilterCombo")->itemText(9),
               QStringLiteral("FastLinear (speed)"));
      QCOMPARE(w.Job().NewWidth, 1024);
      QCOMPARE(w.Job().NewHeight, 700);
    }
    // Ending the program stores the settings.
    JobSettings stored;
    StoredUiSettings storedUi;
    QVERIFY(LoadSettingsFile(fSettings.toStdString(), stored, storedUi));
    QCOMPARE(storedUi.Language, std::string("English"));
    QCOMPARE(stored.NewWidth, 1024);
  }

  // In every shipped language each main button and tab has a mnemonic, and no letter is used
  // twice among the controls on screen together: the tabs with the rows above and below
  // them, and each page's buttons. Qt's own texts follow the language.
  void MnemonicsAndQtTextsInEveryLanguage() {
    const QStringList files = QDir(QStringLiteral(QUILLMERE_SOURCE_DIR "/data/lang"))
                                  .entryList({QStringLiteral("*.lng")});
    QVERIFY(files.size() >= 4);
    for (const QString& file : files) {
      const QString language = QFileInfo(file).completeBaseName();
      JobSettings job;
      StoredUiSettings ui;
      ui.Language = language.toStdString();
      QVERIFY(SaveSettingsFile(fSettings.toStdString(), job, ui));
      TProgram program({}, fSettings.toStdString());
      TQuillmere_Form1& w = program.Window();
      auto* tabs = Find<QTabWidget>(w, "PageControl1");
      QStringList always;
      for (int i = 0; i < 3; ++i) always << tabs->tabText(i);
      for (const char* name : {"StartBtn", "StopBtn", "ExitBtn", "ButtonHelp"})
        always << Find<QPushButton>(w, name)->text();
      const QList<QStringList> pages = {
          {"AddBtn", "AddFolderBtn", "RemoveBtn", "ClearBtn", "LoadListBtn", "SaveListBtn"},
          {"BrowseBtn", "AdvancedBtn"},
          {"ButtonHowTo", "ButtonMail", "ButtonWeb", "ButtonAbout"}};
      for (const QStringList& page : pages) {
        QStringList captions = always;
        for (const QString& name : page)
          captions << Find<QPushButton>(w, name.toLatin1().constData())->text();
        QSet<QChar> letters;
        for (const QString& caption : captions) {
          const qsizetype mark = caption.indexOf(QRegularExpression(QStringLiteral("&[^&]")));
          QVERIFY2(mark >= 0, qPrintable(language + ": " + caption));
          QVERIFY2(!letters.contains(caption[mark + 1].toLower()),
                   qPrintable(language + ": " + caption));
          letters << caption[mark + 1].toLower();
        }
      }
      const QString qtCatalogue =
          QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_fr.qm");
      if (language == QStringLiteral("French") && QFile::exists(qtCatalogue))
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 QStringLiteral("Annuler"));
      if (language == QStringLiteral("English"))
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }
    StoredUiSettings english;
    QVERIFY(SaveSettingsFile(fSettings.toStdString(), JobSettings(), english));
  }

  // The hidden "LNG" button writes the template into the user's data folder.
  void HiddenButtonWritesTheTemplate() {
    TProgram program({}, fSettings.toStdString());
    auto* button = Find<QPushButton>(program.Window(), "Button1");
    QVERIFY(button->isHidden());
    button->click();
    QFile native(fData.filePath(QStringLiteral("quillmere/Native.lng")));
    QVERIFY(native.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf16(
        reinterpret_cast<const char16_t*>(native.readAll().constData() + 2), native.size() / 2 - 1);
    QVERIFY(text.contains(QStringLiteral("Quillmere_Form1.StartBtn.Caption=4 - START")));
  }

  // Start runs the list, the completion box comes up (answered No here) and the window goes
  // back to idle with every file written.
  void StartRunsTheBatchAndEndsIdle() {
    QTemporaryDir out;
    TProgram program({}, fSettings.toStdString());
    TQuillmere_Form1& w = program.Window();
    w.ShowStep();
    w.Job().Path = out.path().toStdString();
    w.Job().Extension = "png";
    w.Job().NewWidth = 64;
    w.Job().NewHeight = 48;
    w.AddFiles({QStringLiteral(QUILLMERE_CORPUS_DIR "/exif/BlueSquare.jpg"),
                QStringLiteral(QUILLMERE_CORPUS_DIR "/exif/Landscape_1.jpg")});
    QString completion;
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        completion = box->text();
        box->button(QMessageBox::No)->click();
      }
    });
    answer.start(50);
    QTest::mouseClick(Find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
    answer.stop();
    QCOMPARE(completion, QStringLiteral("Would you like to open Output folder?"));
    QVERIFY(!w.Running());
    QVERIFY(Find<QPushButton>(w, "StartBtn")->isEnabled());
    QVERIFY(!Find<QPushButton>(w, "StopBtn")->isEnabled());
    QVERIFY(QFile::exists(out.filePath(QStringLiteral("BlueSquare.png"))));
    QVERIFY(QFile::exists(out.filePath(QStringLiteral("Landscape_1.png"))));
    for (const FileListEntry& row : w.Files().Rows())
      QCOMPARE(row.State, FileListEntry::kStateNormal);
  }

  // A run with a file that is no picture says so in the box's icon, title and first line; a
  // second run that keeps every existing output says that nothing was written.
  void CompletionBoxTellsTheTruth() {
    QTemporaryDir out;
    QTemporaryDir in;
    QFile broken(in.filePath(QStringLiteral("broken.jpg")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("no picture here");
    broken.close();
    TProgram program({}, fSettings.toStdString());
    TQuillmere_Form1& w = program.Window();
    w.ShowStep();
    w.Job().Path = out.path().toStdString();
    w.Job().Extension = "png";
    w.AddFiles({QStringLiteral(QUILLMERE_CORPUS_DIR "/exif/BlueSquare.jpg"), broken.fileName()});
    struct TSeen {
      QMessageBox::Icon Icon = QMessageBox::NoIcon;
      QString Title, Text, Counts;
      bool CanOpen = false;
    } seen;
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      if (box->button(QMessageBox::YesToAll) == nullptr) {
        seen = {box->icon(), box->windowTitle(), box->text(), box->informativeText(),
                box->button(QMessageBox::Yes) != nullptr};
      }
      box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click()
                                   : box->button(QMessageBox::Ok)->click();
    });
    answer.start(50);
    QTest::mouseClick(Find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
    QCOMPARE(seen.Icon, QMessageBox::Warning);
    QCOMPARE(seen.Title, QStringLiteral("Process is completed with errors."));
    QVERIFY(seen.Text.startsWith(QStringLiteral("Some files could not be converted")));
    QVERIFY(seen.CanOpen);
    QCOMPARE(seen.Counts, QStringLiteral("Files: 2 (done: 1, not images: 1). Frames written: 1."));

    w.Files().RemoveRows({w.Files().Rows()[0].FileName == "broken.jpg" ? 0u : 1u});
    QTest::mouseClick(Find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
    answer.stop();
    QCOMPARE(seen.Icon, QMessageBox::Warning);
    QCOMPARE(seen.Title, QStringLiteral("Nothing was written."));
    QCOMPARE(seen.Counts,
             QStringLiteral("Files: 1 (done: 1). Frames written: 0 (kept, output exists: 1)."));
  }
};

QTEST_MAIN(ProgramTest)
#include "program_test.moc"
