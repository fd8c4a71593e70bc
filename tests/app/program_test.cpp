#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/gui_batch_run.h"
#include "app/main_window.h"
#include "app/mnemonics.h"
#include "app/overall_progress.h"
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

  // The run works on a thread of its own; these wait for it without a time limit that a
  // slow machine could reach (the outer limit only keeps a broken run from hanging).
  static constexpr int kPatience = 120000;

  // Answers the questions of a run as they come up, in order. Each box is handled inside
  // its own event loop, where the run waits for it.
  class TAnswers {
   public:
    using TStep = std::function<void(QMessageBox&)>;
    explicit TAnswers(std::vector<TStep> steps) : fSteps(std::move(steps)) {
      fTimer.setInterval(10);
      QObject::connect(&fTimer, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool() || fNext >= fSteps.size()) return;
        box->setProperty("answered", true);
        QPointer<QMessageBox> open(box);
        fSteps[fNext++](*box);
        // A failed check leaves the box to the run, which then ends instead of waiting.
        if (QTest::currentTestFailed() && open) open->reject();
      });
      fTimer.start();
    }
    std::size_t Answered() const { return fNext; }

   private:
    std::vector<TStep> fSteps;
    std::size_t fNext = 0;
    QTimer fTimer;
  };

  // A window with a list of corpus photos whose outputs go to `out` as 64 x 48 PNG files.
  void PrepareRun(TQuillmere_Form1& w, const QTemporaryDir& out, const QStringList& names) {
    w.ShowStep();
    w.Job().Path = out.path().toStdString();
    w.Job().Extension = "png";
    w.Job().NewWidth = 64;
    w.Job().NewHeight = 48;
    QStringList paths;
    for (const QString& name : names)
      paths << QStringLiteral(QUILLMERE_CORPUS_DIR "/exif/") + name + QStringLiteral(".jpg");
    w.AddFiles(paths);
  }

  static void WriteOld(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old");
  }

  static QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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

  // The advanced dialog opens in the window's language, its page list included.
  void AdvancedDialogSpeaksTheWindowsLanguage() {
    StoredUiSettings ui;
    ui.Language = "French";
    QVERIFY(SaveSettingsFile(fSettings.toStdString(), JobSettings(), ui));
    QStringList entries;
    {
      TProgram program({}, fSettings.toStdString());
      QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("TreeView1"));
        for (int i = 0; list && i < list->topLevelItemCount(); ++i)
          entries << list->topLevelItem(i)->text(0);
        dialog->reject();
      });
      Find<QPushButton>(program.Window(), "AdvancedBtn")->click();
    }
    // The program stores its settings as it ends; the next tests start in English again.
    QVERIFY(SaveSettingsFile(fSettings.toStdString(), JobSettings(), StoredUiSettings()));
    QVERIFY(entries.size() > 2);
    QCOMPARE(entries.first(), QStringLiteral("JPG"));
    QCOMPARE(entries.last(), QStringLiteral("Couleur"));
    QVERIFY(entries.contains(QStringLiteral("RAW d'appareil photo")));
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
    QSignalSpy finished(&program.Batch(), &TGuiBatchRun::Finished);
    QTest::mouseClick(Find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
    QVERIFY(finished.wait(kPatience));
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

  // The run waits on its thread for the overwrite question while the window stays usable;
  // STOP pressed meanwhile lets the entry finish and touches no later one, and the
  // completion box still comes.
  void QuestionWaitsForTheWindowAndStopFinishesTheEntry() {
    QTemporaryDir out;
    TProgram program({}, fSettings.toStdString());
    TQuillmere_Form1& w = program.Window();
    PrepareRun(w, out,
               {QStringLiteral("BlueSquare"), QStringLiteral("Landscape_1"),
                QStringLiteral("Landscape_2")});
    const QString first = out.filePath(QStringLiteral("BlueSquare.png"));
    WriteOld(first);
    QString completion;
    TAnswers answers({[&](QMessageBox& overwrite) {
                        QVERIFY(overwrite.text().contains(QStringLiteral("already exists")));
                        QVERIFY(w.Running());
                        QVERIFY(!Find<QPushButton>(w, "StartBtn")->isEnabled());
                        // The run cannot have gone on without the answer.
                        QVERIFY(!QFile::exists(out.filePath(QStringLiteral("Landscape_1.png"))));
                        Find<QPushButton>(w, "StopBtn")->click();
                        QVERIFY(Find<QPushButton>(w, "StartBtn")->isEnabled());
                        QVERIFY(Find<TOverallProgress>(w, "ProgressBarAll")->isHidden());
                        overwrite.button(QMessageBox::Yes)->click();
                      },
                      [&](QMessageBox& box) {
                        completion = box.text();
                        box.button(QMessageBox::No)->click();
                      }});
    QSignalSpy finished(&program.Batch(), &TGuiBatchRun::Finished);
    Find<QPushButton>(w, "StartBtn")->click();
    QVERIFY(finished.wait(kPatience));

    QCOMPARE(answers.Answered(), std::size_t(2));
    QCOMPARE(completion, QStringLiteral("The run was stopped before the end of the list.\n\n"
                                        "Would you like to open Output folder?"));
    QVERIFY(!w.Running());
    QCOMPARE(QImage(first).size(), QSize(64, 48));
    QVERIFY(!QFile::exists(out.filePath(QStringLiteral("Landscape_1.png"))));
    QVERIFY(!QFile::exists(out.filePath(QStringLiteral("Landscape_2.png"))));
    for (const FileListEntry& row : w.Files().Rows())
      QCOMPARE(row.State, FileListEntry::kStateNormal);
  }

  // The overall bar counts the files done; the run keeps the settings it started with, and
  // the window's rows get the run's marks.
  void OverallBarFollowsTheRunWhichKeepsItsSettings() {
    QTemporaryDir out;
    TProgram program({}, fSettings.toStdString());
    TQuillmere_Form1& w = program.Window();
    PrepareRun(w, out,
               {QStringLiteral("BlueSquare"), QStringLiteral("Landscape_1"),
                QStringLiteral("Landscape_2")});
    const QString second = out.filePath(QStringLiteral("Landscape_1.png"));
    WriteOld(second);
    auto* overall = Find<TOverallProgress>(w, "ProgressBarAll");
    TAnswers answers({[&](QMessageBox& overwrite) {
                        QVERIFY(overwrite.text().contains(QStringLiteral("Landscape_1.png")));
                        QVERIFY(!overall->isHidden());
                        QCOMPARE(overall->maximum(), 3);
                        QCOMPARE(overall->value(), 1);
                        QVERIFY(overall->text().contains(QStringLiteral("1 / 3")));
                        QCOMPARE(w.Files().Rows()[0].State, FileListEntry::kStateDone);
                        QCOMPARE(w.Files().Rows()[1].State, FileListEntry::kStateNormal);
                        // Edits during the run are for the next one.
                        w.Job().NewWidth = 32;
                        w.Job().NewHeight = 24;
                        overwrite.button(QMessageBox::No)->click();
                      },
                      [&](QMessageBox& box) { box.button(QMessageBox::No)->click(); }});
    QSignalSpy finished(&program.Batch(), &TGuiBatchRun::Finished);
    Find<QPushButton>(w, "StartBtn")->click();
    QVERIFY(finished.wait(kPatience));

    QCOMPARE(answers.Answered(), std::size_t(2));
    QVERIFY(overall->isHidden());
    QCOMPARE(Contents(second), QByteArray("old"));
    QCOMPARE(QImage(out.filePath(QStringLiteral("Landscape_2.png"))).size(), QSize(64, 48));
  }

  // A start the run refuses shows its warning from the run's thread and leaves the window
  // idle, ready for the next start.
  void RefusedStartWarnsAndStaysIdle() {
    QTemporaryDir out;
    TProgram program({}, fSettings.toStdString());
    TQuillmere_Form1& w = program.Window();
    PrepareRun(w, out, {QStringLiteral("BlueSquare")});
    w.Job().RenameFiles = true;
    w.Job().FilePrefix = "a/b";
    QString warning;
    TAnswers answers({[&](QMessageBox& box) {
      warning = box.text();
      box.button(QMessageBox::Ok)->click();
    }});
    QSignalSpy finished(&program.Batch(), &TGuiBatchRun::Finished);
    Find<QPushButton>(w, "StartBtn")->click();
    QVERIFY(finished.wait(kPatience));
    QVERIFY(warning.contains(QStringLiteral("prefix")));
    QVERIFY(!w.Running());
    QVERIFY(Find<QPushButton>(w, "StartBtn")->isEnabled());
    QVERIFY(Find<TOverallProgress>(w, "ProgressBarAll")->isHidden());
    QVERIFY(!program.Batch().Busy());
    QVERIFY(QDir(out.path()).isEmpty());
  }

  // Closing the window during a run closes the open question, stops the run without asking
  // anything more, and closes the window once the run has ended.
  void ClosingTheWindowStopsTheRunFirst() {
    QApplication::setQuitOnLastWindowClosed(false);
    QTemporaryDir out;
    TProgram program({}, fSettings.toStdString());
    TQuillmere_Form1& w = program.Window();
    PrepareRun(w, out, {QStringLiteral("BlueSquare"), QStringLiteral("Landscape_1")});
    const QString first = out.filePath(QStringLiteral("BlueSquare.png"));
    WriteOld(first);
    w.show();
    bool closedAtOnce = true;
    TAnswers answers({[&](QMessageBox&) { closedAtOnce = w.close(); },
                      [&](QMessageBox& box) { box.button(QMessageBox::No)->click(); }});
    QSignalSpy finished(&program.Batch(), &TGuiBatchRun::Finished);
    Find<QPushButton>(w, "StartBtn")->click();
    QVERIFY(finished.wait(kPatience));

    QVERIFY(!closedAtOnce);
    QCOMPARE(answers.Answered(), std::size_t(1));
    QVERIFY(!w.isVisible());
    QCOMPARE(Contents(first), QByteArray("old"));
    QVERIFY(!QFile::exists(out.filePath(QStringLiteral("Landscape_1.png"))));
  }

  // Ending the program while the run waits for a question that was never shown ends the
  // run first: the question gets its harmless answer.
  void EndingTheProgramDuringARunEndsTheRunFirst() {
    QTemporaryDir out;
    {
      TProgram program({}, fSettings.toStdString());
      TQuillmere_Form1& w = program.Window();
      PrepareRun(w, out, {QStringLiteral("BlueSquare"), QStringLiteral("Landscape_1")});
      WriteOld(out.filePath(QStringLiteral("BlueSquare.png")));
      Find<QPushButton>(w, "StartBtn")->click();
      QVERIFY(program.Batch().Busy());
    }
    QCOMPARE(Contents(out.filePath(QStringLiteral("BlueSquare.png"))), QByteArray("old"));
    QVERIFY(!QFile::exists(out.filePath(QStringLiteral("Landscape_1.png"))));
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
    w.Job().RenameFiles = false;  // an earlier case stores a prefix that refuses the run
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
    QSignalSpy finished(&program.Batch(), &TGuiBatchRun::Finished);
    QTest::mouseClick(Find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
    QVERIFY(finished.wait(kPatience));
    QCOMPARE(seen.Icon, QMessageBox::Warning);
    QCOMPARE(seen.Title, QStringLiteral("Process is completed with errors."));
    QVERIFY(seen.Text.startsWith(QStringLiteral("Some files could not be converted")));
    QVERIFY(seen.CanOpen);
    QCOMPARE(seen.Counts, QStringLiteral("Files: 2 (done: 1, not images: 1). Frames written: 1."));

    w.Files().RemoveRows({w.Files().Rows()[0].FileName == "broken.jpg" ? 0u : 1u});
    QTest::mouseClick(Find<QPushButton>(w, "StartBtn"), Qt::LeftButton);
    QVERIFY(finished.wait(kPatience));
    answer.stop();
    QCOMPARE(seen.Icon, QMessageBox::Warning);
    QCOMPARE(seen.Title, QStringLiteral("Nothing was written."));
    QCOMPARE(seen.Counts,
             QStringLiteral("Files: 1 (done: 1). Frames written: 0 (kept, output exists: 1)."));
  }
};

QTEST_MAIN(ProgramTest)
#include "program_test.moc"
