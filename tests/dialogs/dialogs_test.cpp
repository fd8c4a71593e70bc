/*
 * Qt Test suite that drives the advanced-settings, folder-selection and About dialogs through
 * their child widgets, found by object name, and checks what each dialog writes back into the
 * JobSettings or StoredUiSettings it was built on. Helpers find controls, click buttons, and load
 * every per-format field with non-default values so results can be compared field by field. Modal
 * message boxes are answered from a zero-delay timer. Link tests check how TWebLinks builds
 * addresses, including the fallback to a local user guide. An optional case checks that a language
 * file translates the dialogs by component name.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrlQuery>

#include "dialogs/form_about.h"
#include "dialogs/form_advanced.h"
#include "dialogs/form_browse_folder.h"
#include "dialogs/web_links.h"
#include "settings/job_settings_store.h"

#ifdef QUILLMERE_HAVE_QT_TRANSLATION
#include "app/qt_property_access.h"
#include "lang/lang_changer.h"
#endif

using namespace quillmere;

namespace {

// Searches every descendant of form for a child of type T with this object name. qFatal ends the
// whole test run when nothing matches, so a renamed control fails at once instead of giving a null
// pointer that later code would dereference.
template <typename T>
T* Find(QWidget& form, const char* name) {
  T* widget = form.findChild<T*>(QString::fromLatin1(name));
  if (widget == nullptr) qFatal("no control %s", name);
  return widget;
}

// Sends a real left mouse click, so the button's clicked-signal wiring is tested and not only the
// slot behind it.
void Click(QWidget& form, const char* button) {
  QTest::mouseClick(Find<QAbstractButton>(form, button), Qt::LeftButton);
}

// Every per-format field away from its default, so that a control wired to the wrong field
// shows up as a changed value.
JobSettings UnusualJob() {
  JobSettings job;
  job.JPG_CS = 4;
  job.JPG_Sm = 37;
  job.JPG_EAO = true;
  job.JPG_Fast = true;
  job.JPG_Huf = true;
  job.JPG_Progr = true;
  job.BMP_Compr = true;
  job.JP2_CS = 2;
  // 0.25 is exact in float, so the value can pass through the double spin box and still compare
  // equal after OK.
  job.JP2_Rate = 0.25f;
  job.PCX_Compr = false;
  job.TIFF_Compr = 7;
  job.PNG_Compr = 2;
  job.PNG_Inter = true;
  job.PNG_Filter = 2;
  // The colours field is text that is matched against the combo box entries; "256" has to be one
  // of them, as the check on ComboBoxPngColors below shows.
  job.PNG_Colors = "256";
  job.TGA_Compr = false;
  job.WEBP_Qual = 63;
  job.WEBP_Lossless = true;
  job.WEBP_Effort = 2;
  job.AVIF_Qual = 63;
  job.AVIF_Lossless = true;
  job.AVIF_Depth = 2;
  job.AVIF_Chroma = 2;
  job.AVIF_Speed = 3;
  job.HEIC_Qual = 71;
  job.HEIC_Lossless = true;
  job.HEIC_Depth = 3;
  job.HEIC_Chroma = 1;
  job.HEIC_Speed = 8;
  return job;
}

// Only the per-format fields are compared; Extension and other fields are not. A QCOMPARE that
// fails inside this helper returns only from the helper, so the calling test records the failure
// but keeps running.
void ExpectSameFormatOptions(const JobSettings& a, const JobSettings& b) {
  QCOMPARE(a.JPG_CS, b.JPG_CS);
  QCOMPARE(a.JPG_Sm, b.JPG_Sm);
  QCOMPARE(a.JPG_EAO, b.JPG_EAO);
  QCOMPARE(a.JPG_Fast, b.JPG_Fast);
  QCOMPARE(a.JPG_Huf, b.JPG_Huf);
  QCOMPARE(a.JPG_Progr, b.JPG_Progr);
  QCOMPARE(a.BMP_Compr, b.BMP_Compr);
  QCOMPARE(a.JP2_CS, b.JP2_CS);
  QCOMPARE(a.JP2_Rate, b.JP2_Rate);
  QCOMPARE(a.PCX_Compr, b.PCX_Compr);
  QCOMPARE(a.TIFF_Compr, b.TIFF_Compr);
  QCOMPARE(a.PNG_Compr, b.PNG_Compr);
  QCOMPARE(a.PNG_Inter, b.PNG_Inter);
  QCOMPARE(a.PNG_Filter, b.PNG_Filter);
  QCOMPARE(a.PNG_Colors, b.PNG_Colors);
  QCOMPARE(a.TGA_Compr, b.TGA_Compr);
  QCOMPARE(a.WEBP_Qual, b.WEBP_Qual);
  QCOMPARE(a.WEBP_Lossless, b.WEBP_Lossless);
  QCOMPARE(a.WEBP_Effort, b.WEBP_Effort);
  QCOMPARE(a.AVIF_Qual, b.AVIF_Qual);
  QCOMPARE(a.AVIF_Lossless, b.AVIF_Lossless);
  QCOMPARE(a.AVIF_Depth, b.AVIF_Depth);
  QCOMPARE(a.AVIF_Chroma, b.AVIF_Chroma);
  QCOMPARE(a.AVIF_Speed, b.AVIF_Speed);
  QCOMPARE(a.HEIC_Qual, b.HEIC_Qual);
  QCOMPARE(a.HEIC_Lossless, b.HEIC_Lossless);
  QCOMPARE(a.HEIC_Depth, b.HEIC_Depth);
  QCOMPARE(a.HEIC_Chroma, b.HEIC_Chroma);
  QCOMPARE(a.HEIC_Speed, b.HEIC_Speed);
}

// Answers the next modal message box, remembering its text.
void AnswerNextMessageBox(QString* text) {
  // The timer fires only when an event loop runs, and the message box opened by the caller's next
  // click provides one. If no message box is active at that moment, text stays unchanged and the
  // caller's comparison fails.
  QTimer::singleShot(0, [text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    *text = box->text();
    box->accept();
  });
}

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // With the C locale, spin boxes format with a dot, so texts such as "0.45" compare the same on
  // every machine.
  void initTestCase() { QLocale::setDefault(QLocale::c()); }

  // ----- Advanced settings -----

  void AdvancedStartPage_data() {
    // Each row gives an extension, the page index it should open on, and the tree entry text that
    // page must show; "gif" (a format with no options page) and the empty extension both fall back
    // to page 0, JPG.
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("entry");
    QTest::newRow("jpg") << "jpg" << 0 << "JPG";
    QTest::newRow("bmp") << "bmp" << 1 << "BMP";
    QTest::newRow("jp2") << "jp2" << 2 << "JPEG2000";
    QTest::newRow("pcx") << "pcx" << 3 << "PCX";
    QTest::newRow("tif") << "tif" << 4 << "TIFF";
    QTest::newRow("png") << "png" << 5 << "PNG";
    QTest::newRow("tga") << "tga" << 6 << "TGA";
    QTest::newRow("webp") << "webp" << 7 << "WEBP";
    QTest::newRow("avif") << "avif" << 8 << "AVIF";
    QTest::newRow("heic") << "heic" << 9 << "HEIC";
    QTest::newRow("jxl") << "jxl" << 10 << "JPEG XL";
    QTest::newRow("format without options") << "gif" << 0 << "JPG";
    QTest::newRow("empty") << "" << 0 << "JPG";
  }
  void AdvancedStartPage() {
    QFETCH(QString, extension);
    QFETCH(int, page);
    QFETCH(QString, entry);
    // Only Extension is set, so the starting page can depend on nothing else.
    JobSettings job;
    job.Extension = extension.toStdString();
    TFormAdvanced dialog(job);
    dialog.show();
    QCOMPARE(dialog.CurrentPage(), page);
    QCOMPARE(Find<QTreeWidget>(dialog, "TreeView1")->currentItem()->text(0), entry);
    // After show() the page control has to be visible, not just have the right index.
    QVERIFY(Find<QWidget>(dialog, "PageControl1")->isVisible());
  }

  // Untouched controls give back exactly what they were loaded with, on every page.
  void AdvancedOkWithoutChangesKeepsEveryField() {
    // UnusualJob gives every control a non-default value, so a control loaded from one field and
    // saved to another changes the result. TIFF_Compr 7 is expected to show as PACKBITS.
    JobSettings job = UnusualJob();
    const JobSettings before = job;
    TFormAdvanced dialog(job);
    dialog.show();
    QCOMPARE(Find<QComboBox>(dialog, "ComboBoxPngColors")->currentText(), QStringLiteral("256"));
    QCOMPARE(Find<QComboBox>(dialog, "ComboBoxTiffCompr")->currentText(),
             QStringLiteral("PACKBITS"));
    Click(dialog, "ButtonOK");
    // result() reads Accepted only if the OK click went all the way through to accept().
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    ExpectSameFormatOptions(job, before);
  }

  void AdvancedOkStoresChangesFromTwoPages() {
    // Extension "jpg" opens the JPG page first; the PNG value is then edited after switching
    // pages, so the test shows that OK collects values from pages that are no longer shown.
    JobSettings job = UnusualJob();
    job.Extension = "jpg";
    TFormAdvanced dialog(job);
    dialog.show();
    Find<QSpinBox>(dialog, "SpinEditJpgSm")->setValue(80);
    auto* list = Find<QTreeWidget>(dialog, "TreeView1");
    // Selecting top-level tree item 5 has to switch the page control to page 5, the PNG page, as
    // CurrentPage confirms.
    list->setCurrentItem(list->topLevelItem(5));
    QCOMPARE(dialog.CurrentPage(), 5);
    Find<QSpinBox>(dialog, "SpinEditPngCompr")->setValue(9);
    QCOMPARE(job.JPG_Sm, 37);  // nothing is stored before OK
    Click(dialog, "ButtonOK");
    QCOMPARE(job.JPG_Sm, 80);
    QCOMPARE(job.PNG_Compr, 9);
  }

  void AdvancedCancelAndCloseStoreNothing() {
    // The same edits are made twice: once leaving through ButtonCancel and once through close(),
    // the path the window frame takes. Both must give Rejected and leave every field as it was.
    for (const bool byFrame : {false, true}) {
      JobSettings job = UnusualJob();
      const JobSettings before = job;
      TFormAdvanced dialog(job);
      dialog.show();
      // Each edit differs from UnusualJob's value: JPG_CS 4 becomes index 0, BMP_Compr true
      // becomes false, JP2_Rate 0.25 becomes 0.9, colours "256" becomes index 0, and TGA_Compr
      // false becomes true.
      Find<QComboBox>(dialog, "ComboBoxJpgCS")->setCurrentIndex(0);
      Find<QCheckBox>(dialog, "CheckBoxBmpCompr")->setChecked(false);
      Find<QDoubleSpinBox>(dialog, "SpinEditJp2Rate")->setValue(0.9);
      Find<QComboBox>(dialog, "ComboBoxPngColors")->setCurrentIndex(0);
      Find<QCheckBox>(dialog, "CheckBoxTgaCompr")->setChecked(true);
      if (byFrame)
        dialog.close();
      else
        Click(dialog, "ButtonCancel");
      QCOMPARE(dialog.result(), int(QDialog::Rejected));
      ExpectSameFormatOptions(job, before);
    }
  }

  // Stored values that name no entry show an empty box, and OK then stores -1 (lists) or the
  // empty text ("Colors"); a "Colors" text matches its entry whatever its letter case.
  void AdvancedValuesOutsideTheLists() {
    JobSettings job;
    // JPG_CS 5, JP2_CS -1, TIFF_Compr 1000 and PNG_Filter -7 are outside the lists; "auto" differs
    // from the entry "Auto" only in letter case.
    job.JPG_CS = 5;
    job.JP2_CS = -1;
    job.TIFF_Compr = 1000;
    job.PNG_Filter = -7;
    job.PNG_Colors = "auto";
    TFormAdvanced dialog(job);
    dialog.show();
    QCOMPARE(Find<QComboBox>(dialog, "ComboBoxJpgCS")->currentIndex(), -1);
    QCOMPARE(Find<QComboBox>(dialog, "ComboBoxJpgCS")->currentText(), QString());
    QCOMPARE(Find<QComboBox>(dialog, "ComboBoxPngColors")->currentText(), QStringLiteral("Auto"));
    Click(dialog, "ButtonOK");
    QCOMPARE(job.JPG_CS, -1);
    QCOMPARE(job.JP2_CS, -1);
    QCOMPARE(job.TIFF_Compr, -1);
    QCOMPARE(job.PNG_Filter, -1);
    // The stored text takes the spelling of the matched entry, "Auto", and not the "auto" that was
    // loaded.
    QCOMPARE(job.PNG_Colors, std::string("Auto"));

    // "65536" is not among the colour entries, so the box shows no entry and OK stores the empty
    // text.
    job.PNG_Colors = "65536";
    TFormAdvanced again(job);
    again.show();
    QCOMPARE(Find<QComboBox>(again, "ComboBoxPngColors")->currentIndex(), -1);
    Click(again, "ButtonOK");
    QCOMPARE(job.PNG_Colors, std::string());
  }

  // The WebP quality's lowest value is no quality of its own: the JPEG rule decides.
  void AdvancedWebPQualityFollowsJpegAtItsLowest() {
    JobSettings job;
    // Default JobSettings, so the quality starts at its lowest value and shows the special text
    // instead of a number.
    job.Extension = "webp";
    TFormAdvanced dialog(job);
    dialog.show();
    auto* quality = Find<QSpinBox>(dialog, "SpinEditWebpQual");
    QVERIFY(quality->isVisible());
    QCOMPARE(quality->text(), QStringLiteral("Same as JPEG"));
    QCOMPARE(Find<QSpinBox>(dialog, "SpinEditWebpEffort")->maximum(), 6);
    // One step up from the special value is stored as 1. The effort was never touched, so the 4
    // read back after OK is its default.
    quality->stepUp();
    Find<QCheckBox>(dialog, "CheckBoxWebpLossless")->setChecked(true);
    Click(dialog, "ButtonOK");
    QCOMPARE(job.WEBP_Qual, 1);
    QCOMPARE(job.WEBP_Lossless, true);
    QCOMPARE(job.WEBP_Effort, 4);
  }

  void AdvancedSpinTextThatIsNoNumberReadsAsZero() {
    JobSettings job = UnusualJob();
    TFormAdvanced dialog(job);
    dialog.show();
    // qt_spinbox_lineedit is Qt's own name for the editor inside a spin box. Clearing it leaves
    // text that is not a number, and OK then stores 0 instead of keeping 37.
    Find<QLineEdit>(*Find<QSpinBox>(dialog, "SpinEditJpgSm"), "qt_spinbox_lineedit")->clear();
    Click(dialog, "ButtonOK");
    QCOMPARE(job.JPG_Sm, 0);
  }

  void AdvancedRateArrowsStepByTenthWithinZeroAndOne() {
    JobSettings job;
    // Trace: 0.45 is shown with two decimals; one step up gives 0.55; six more steps would pass
    // 1.0 but stop at the maximum 1.0; twelve steps down stop at 0.0; one step up then gives 0.1,
    // which is stored as 0.1f.
    job.JP2_Rate = 0.45f;
    TFormAdvanced dialog(job);
    dialog.show();
    auto* rate = Find<QDoubleSpinBox>(dialog, "SpinEditJp2Rate");
    QCOMPARE(rate->decimals(), 2);
    QCOMPARE(rate->text(), QStringLiteral("0.45"));
    rate->stepUp();
    QCOMPARE(rate->text(), QStringLiteral("0.55"));
    for (int i = 0; i < 6; ++i) rate->stepUp();
    QCOMPARE(rate->value(), 1.0);
    for (int i = 0; i < 12; ++i) rate->stepDown();
    QCOMPARE(rate->value(), 0.0);
    rate->stepUp();
    Click(dialog, "ButtonOK");
    QCOMPARE(job.JP2_Rate, 0.1f);
  }

  // ----- Folder selection -----

  void FolderEntriesComeFromThePatternTable() {
    StoredUiSettings ui;
    TFormBrowseFolder dialog(ui);
    auto* types = Find<QComboBox>(dialog, "FilterCombo");
    // The folder dialog lists the folder pattern table, which has 20 entries; the first name has
    // two spaces, exactly as it is in the table.
    QCOMPARE(types->count(), 20);
    QCOMPARE(types->itemText(0), QStringLiteral("Common Graphic  files"));
    QCOMPARE(types->itemText(19), QStringLiteral("All Files (*.*)"));
  }

  // The close check refuses a path that names no folder, with the translated message, and
  // keeps what was typed; the values were stored all the same, so a later Cancel keeps them.
  void FolderOkWithoutExistingFolderStaysOpen() {
    // Three typed values are refused: the empty text, a path that does not exist, and a path to a
    // regular file. The file is created so that the third case names something that exists but is
    // not a folder.
    QTemporaryDir temp;
    const QString file = temp.filePath(QStringLiteral("not-a-folder.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    for (const QString& typed : {QString(), temp.filePath(QStringLiteral("missing")), file}) {
      StoredUiSettings ui;
      // The translator adds a "~" in front of each text, so the expected message proves that the
      // text went through it.
      TFormBrowseFolder dialog(ui, [](const QString& text) { return QStringLiteral("~") + text; });
      dialog.show();
      Find<QLineEdit>(dialog, "FolderPathEdit")->setText(typed);
      QString message;
      AnswerNextMessageBox(&message);
      Click(dialog, "ButtonOK");
      QCOMPARE(message, QStringLiteral("~Folder path does not exist."));
      QVERIFY(dialog.isVisible());
      QCOMPARE(dialog.FolderPath(), typed);
      Click(dialog, "ButtonCancel");
      QCOMPARE(dialog.result(), int(QDialog::Rejected));
      QCOMPARE(QString::fromStdString(ui.FolderPath), typed);
    }
  }

  // What OK remembers is shown by the next opening, also after the settings went through
  // the settings file as at a restart.
  void FolderOkRemembersAcrossOpeningsAndRestart() {
    QTemporaryDir temp;
    JobSettings job;
    StoredUiSettings ui;
    {
      TFormBrowseFolder dialog(ui);
      dialog.show();
      Find<QLineEdit>(dialog, "FolderPathEdit")->setText(temp.path());
      Find<QCheckBox>(dialog, "CheckBoxInclude")->setChecked(true);
      Find<QComboBox>(dialog, "FilterCombo")->setCurrentIndex(3);
      Click(dialog, "ButtonOK");
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QCOMPARE(dialog.FolderPath(), temp.path());
      QVERIFY(dialog.IncludeSubfolders());
      // Patterns() returns the data stored with combo entry 3, not its display text.
      QCOMPARE(dialog.Patterns(), Find<QComboBox>(dialog, "FilterCombo")->itemData(3).toString());
    }
    const std::string settingsFile = temp.filePath(QStringLiteral("settings.reg")).toStdString();
    QVERIFY(SaveSettingsFile(settingsFile, job, ui));
    // The dialog is shown first from ui itself, then from a fresh StoredUiSettings loaded from the
    // saved file, as after a restart.
    for (StoredUiSettings* shown : {&ui, new StoredUiSettings}) {
      if (shown != &ui) QVERIFY(LoadSettingsFile(settingsFile, job, *shown));
      TFormBrowseFolder dialog(*shown);
      dialog.show();
      QCOMPARE(Find<QLineEdit>(dialog, "FolderPathEdit")->text(), temp.path());
      QVERIFY(Find<QCheckBox>(dialog, "CheckBoxInclude")->isChecked());
      QCOMPARE(Find<QComboBox>(dialog, "FilterCombo")->currentIndex(), 3);
      if (shown != &ui) delete shown;
    }
  }

  void FolderCancelAndCloseKeepEveryValue() {
    for (const bool byFrame : {false, true}) {
      StoredUiSettings ui;
      // The starting values include a path that does not exist, to show that Cancel and close
      // store nothing and keep all three values as given.
      ui.FolderPath = "/nowhere";
      ui.SubFolder = false;
      ui.FileTypes = 2;
      TFormBrowseFolder dialog(ui);
      dialog.show();
      Find<QCheckBox>(dialog, "CheckBoxInclude")->setChecked(true);
      Find<QLineEdit>(dialog, "FolderPathEdit")->setText(QDir::tempPath());
      Find<QComboBox>(dialog, "FilterCombo")->setCurrentIndex(5);
      if (byFrame)
        dialog.close();
      else
        Click(dialog, "ButtonCancel");
      QCOMPARE(dialog.result(), int(QDialog::Rejected));
      QCOMPARE(ui.SubFolder, false);
      QCOMPARE(ui.FolderPath, std::string("/nowhere"));
      QCOMPARE(ui.FileTypes, 2);
    }
  }

  void FolderFileTypeOutsideTheListFallsBackToAllFiles() {
    StoredUiSettings ui;
    // FileTypes 20 is one past the last entry (indexes 0 to 19). The box first shows no entry;
    // asking for Patterns() gives "*.*" and selects entry 19, All Files.
    ui.FileTypes = 20;
    TFormBrowseFolder dialog(ui);
    dialog.show();
    auto* types = Find<QComboBox>(dialog, "FilterCombo");
    QCOMPARE(types->currentIndex(), -1);
    QCOMPARE(dialog.Patterns(), QStringLiteral("*.*"));
    QCOMPARE(types->currentIndex(), 19);
  }

  // ----- Help, About and links -----

  void VersionTextIsFourDottedNumbers() {
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"))
                .match(ProgramVersionText())
                .hasMatch());
    QCOMPARE(TWebLinks::Configured().Version, ProgramVersionText());
  }

  void WebAndMailAddresses() {
    const TWebLinks links{QStringLiteral("example.org"), QStringLiteral("help@example.org"),
                          QStringLiteral("2.24.8.28")};
    // Both page addresses are https on the given host, with a clickfrom query made of the program
    // name and the version.
    QCOMPARE(links.WebPageAddress().toString(),
             QStringLiteral("https://example.org/quillmere.htm?clickfrom=quillmere_2.24.8.28"));
    QCOMPARE(links.HowToUseAddress().toString(),
             QStringLiteral("https://example.org/howtouse.htm?clickfrom=quillmere_2.24.8.28"));
    QCOMPARE(links.HomePageText(), QStringLiteral("https://example.org"));
    const QUrl mail = links.MailAddress();
    QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
    QCOMPARE(mail.path(), QStringLiteral("help@example.org"));
    // The subject is compared fully decoded, so how its spaces and brackets are encoded in the URL
    // does not matter.
    QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
             QStringLiteral("Feedback (Quillmere 2.24.8.28)"));
  }

  // Without a web site "How to use ..." and "Web page ..." lead to the installed user guide,
  // never to a dead address; without a support address there is no mail link.
  void WithoutHostTheUserGuideIsOpened() {
    // XDG_DATA_HOME points at a temporary folder. The first lookup runs before the guide file
    // exists; both later lookups run after it has been created.
    QTemporaryDir data;
    QVERIFY(QDir(data.path()).mkpath(QStringLiteral("quillmere/docs")));
    const QString guide = data.filePath(QStringLiteral("quillmere/docs/user-guide.html"));
    const TWebLinks links{QString(), QString(), QStringLiteral("1.2.3.4")};
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    const QUrl missing = links.HowToUseAddress();
    QFile(guide).open(QIODevice::WriteOnly);
    const QUrl found = links.HowToUseAddress();
    const QUrl webPage = links.WebPageAddress();
    // The environment is restored before any check can return early, so a failed comparison does
    // not leave XDG_DATA_HOME pointing at the temporary folder, which is deleted afterwards.
    qputenv("XDG_DATA_HOME", savedDataHome);
    // A guide installed beside the test or in the system's data folder is found first.
    if (!missing.isEmpty()) QSKIP("a user guide is installed where it is looked for first");
    QCOMPARE(found, QUrl::fromLocalFile(guide));
    QCOMPARE(webPage, QUrl::fromLocalFile(guide));
    QVERIFY(links.MailAddress().isEmpty());
    QVERIFY(links.HomePageText().isEmpty());
  }

  void AboutShowsVersionAndYear() {
    const TWebLinks links{QStringLiteral("example.org"), QStringLiteral("help@example.org"),
                          QStringLiteral("2.24.8.28")};
    // The year is passed in as 2031, so the notice can be checked without depending on the current
    // date.
    TFormAbout dialog(links, 2031);
    QCOMPARE(dialog.objectName(), QStringLiteral("FormAbout"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("About"));
    QCOMPARE(Find<QLabel>(dialog, "Label4")->text(), QStringLiteral("2.24.8.28"));
    QVERIFY(Find<QLabel>(dialog, "Label5")->text().endsWith(QStringLiteral("-2031")));
    QCOMPARE(Find<QLabel>(dialog, "Label7")->text(), QStringLiteral("https://example.org"));
    QCOMPARE(Find<QLabel>(dialog, "Label9")->text(), QStringLiteral("help@example.org"));
    QVERIFY(!Find<QLabel>(dialog, "Image1")->pixmap().isNull());
    dialog.show();
    // Button1 has to close the dialog; the check only looks at visibility.
    Click(dialog, "Button1");
    QVERIFY(!dialog.isVisible());
  }

#ifdef QUILLMERE_HAVE_QT_TRANSLATION
  // The dialogs are translated after creation through their component names, so language
  // files reach the captions, the notice with its year and the version text.
  void DialogsAreTranslatedByComponentName() {
    QTemporaryDir temp;
    // The language file is written as a byte order mark followed by the string's UTF-16 code
    // units, with CRLF line ends. LngCaptions entries are keyed by caption text; Translations
    // entries are keyed by form, component and property.
    const QString lng = temp.filePath(QStringLiteral("Test.lng"));
    QFile file(lng);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QString text = QStringLiteral(
        "[LngCaptions]\r\nCancel=Abbrechen\r\nInclude subfolders=Unterordner einbeziehen\r\n"
        "[Translations]\r\nFormAbout.Label1.Caption=Produkt :\r\n"
        "FormAbout.Label5.Caption=Hinweis\r\nFormAbout.Label4.Caption=x.y\r\n"
        "FormAdvanced.GroupBoxPng.Caption=PNG-Einstellungen\r\n");
    file.write("\xFF\xFE");
    file.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    file.close();
    TLangChanger changer;
    changer.SetLangFile(lng.toStdString());

    // Label4 normally shows the version text, so "x.y" proves that a translation can replace it.
    TFormAbout about(TWebLinks::Configured(), 2031);
    TranslateQtForm(changer, &about);
    QCOMPARE(Find<QLabel>(about, "Label1")->text(), QStringLiteral("Produkt :"));
    QCOMPARE(Find<QLabel>(about, "Label5")->text(), QStringLiteral("Hinweis"));
    QCOMPARE(Find<QLabel>(about, "Label4")->text(), QStringLiteral("x.y"));

    JobSettings job;
    TFormAdvanced advanced(job);
    TranslateQtForm(changer, &advanced);
    // Cancel is translated through the caption table, and GroupBoxPng through its component name.
    QCOMPARE(Find<QAbstractButton>(advanced, "ButtonCancel")->text(), QStringLiteral("Abbrechen"));
    QCOMPARE(Find<QGroupBox>(advanced, "GroupBoxPng")->title(),
             QStringLiteral("PNG-Einstellungen"));

    StoredUiSettings ui;
    TFormBrowseFolder folder(ui);
    TranslateQtForm(changer, &folder);
    QCOMPARE(Find<QAbstractButton>(folder, "CheckBoxInclude")->text(),
             QStringLiteral("Unterordner einbeziehen"));
  }
#endif
};

// QTEST_MAIN creates the QApplication that the widgets need and runs each private slot in turn.
// The moc include is needed because the test class is declared in this .cpp file.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
