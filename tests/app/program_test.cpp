#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/main_window.h"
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
    for (const char* name : {"English.lng", "German.lng"})
      QVERIFY(QFile::copy(QStringLiteral(QUILLMERE_SOURCE_DIR "/data/lang/") + name,
                          fData.filePath(QStringLiteral("quillmere/")) + name));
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
      QCOMPARE(Find<QPushButton>(w, "ExitBtn")->text(), QString::fromUtf8("Schließen"));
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
};

QTEST_MAIN(ProgramTest)
#include "program_test.moc"
