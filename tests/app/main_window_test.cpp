/*
 * Checks the main window by building a TQuillmere_Form1, writing fields of its Job() or Ui()
 * settings, calling ShowStep so the controls take those values, then driving named controls the
 * way a user would and checking both the widgets and the fields written back. Controls are reached
 * only through their object names, so renaming one in the window breaks these tests. Most cases
 * use a fresh window that is never shown. Only the keyboard and typing cases show it, because key
 * events need an active window. Preset caption parsing, mnemonic marking, the megapixel text and
 * preview decoding are also checked as free functions.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "app/job_extras_panel.h"
#include "app/main_window.h"
#include "app/mnemonics.h"
#include "app/presets.h"
#include "app/preview.h"
#include "app/spin_edit.h"
#include "settings/presets.h"

using namespace quillmere;

class MainWindowTest : public QObject {
  Q_OBJECT

  template <typename T>
  static T* Find(TQuillmere_Form1& w, const char* name) {
    // findChild searches every descendant by object name and also checks the type T. A missing
    // name or a wrong type gives null, and qFatal then aborts the whole run instead of failing one
    // case.
    T* widget = w.findChild<T*>(QString::fromLatin1(name));
    if (!widget) qFatal("no control %s", name);
    return widget;
  }
  static void Choose(QComboBox* combo, int index) {
    // setCurrentIndex never emits activated, which Qt raises only for a user's choice, so it is
    // emitted by hand here to run whatever the window connected to it.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }
  // The control's own visibility; pages of other tabs are hidden as a whole.
  static bool Shown(TQuillmere_Form1& w, const char* name) {
    // isVisible would be false for every control of a window that was never shown, so the widget's
    // own hidden flag is read instead.
    return !Find<QWidget>(w, name)->isHidden();
  }
  static bool Enabled(TQuillmere_Form1& w, const char* name) {
    // Unlike Shown, isEnabled is also false when any ancestor is disabled.
    return Find<QWidget>(w, name)->isEnabled();
  }

 private slots:
  // The C locale makes texts such as "4.50" or "1.05" use a dot and no group separator on any
  // machine.
  void initTestCase() { QLocale::setDefault(QLocale::c()); }

  // 1024 first gives the height 576, then 768 gives the width 1365.33, shown as 1365, whose
  // height 767.8 shows again as 768.
  void PixelPresetThroughSixteenByNine() {
    TQuillmere_Form1 w;
    w.Job().NewAspect = 8;
    w.ShowStep();
    QCOMPARE(w.Job().AspectW, 16);
    QCOMPARE(w.Job().AspectH, 9);
    // The "&" inside the digits is a mnemonic mark, and the caption still parses as 1024x768.
    w.ApplyPixelPreset(QStringLiteral("1024x7&68"));
    QCOMPARE(Find<TSpinEdit>(w, "WidthEdit")->text(), QStringLiteral("1365"));
    QCOMPARE(Find<TSpinEdit>(w, "HeightEdit")->text(), QStringLiteral("768"));
    QCOMPARE(w.Job().NewWidth, 1365);
    QCOMPARE(w.Job().NewHeight, 768);
    // 1365 x 768 = 1,048,320 pixels, which is shown as 1.05 megapixels.
    QCOMPARE(Find<QLabel>(w, "LabelMega0")->text(), QStringLiteral("1.05"));
  }

  void AspectChoiceAppliesAtOnceToBothRows() {
    TQuillmere_Form1 w;
    w.Job().NewWidth = 1000;
    w.Job().NewHeight = 1000;
    w.Job().NewWidthAct = 6;
    w.Job().NewHeightAct = 6;
    w.ShowStep();
    // With index 5 (4x3), width 1000 gives height 1000 * 3 / 4 = 750, and in the same step the
    // actual row's width of 6 gives 6 * 3 / 4 = 4.5, shown with two decimals.
    Choose(Find<QComboBox>(w, "AspectCombo"), 5);  // 4x3
    QCOMPARE(w.Job().NewHeight, 750);
    QCOMPARE(Find<TSpinEdit>(w, "HeightEditAct")->text(), QStringLiteral("4.50"));
    QCOMPARE(w.Job().NewHeightAct, 4.5f);
    // "Original" leaves the numbers and the ratio alone.
    Choose(Find<QComboBox>(w, "AspectCombo"), 0);
    QCOMPARE(w.Job().NewAspect, 0);
    QCOMPARE(w.Job().AspectW, 4);
    // A width of 2000 with no ratio chosen would have given 1500 under 4x3; the height stays at
    // 750.
    Find<TSpinEdit>(w, "WidthEdit")->SetShownValue(2000);
    QCOMPARE(w.Job().NewHeight, 750);
  }

  // In use modes 1 and 2 the two percentages are linked, so a width of 50 drags the height from
  // 100 back to 50. In modes 0 and 3 they stay separate and the height keeps 100.
  void PercentLinkFollowsUseMode_data() {
    QTest::addColumn<int>("use");
    QTest::addColumn<int>("height");
    QTest::newRow("width and height") << 0 << 100;
    QTest::newRow("width") << 1 << 50;
    QTest::newRow("height") << 2 << 50;
    QTest::newRow("width or height") << 3 << 100;
  }
  void PercentLinkFollowsUseMode() {
    QFETCH(int, use);
    QFETCH(int, height);
    TQuillmere_Form1 w;
    w.Job().NewUse = use;
    w.ShowStep();
    // The preset sets both percentages to 50 first, so the later edits start from a known pair.
    w.ApplyPercentPreset(QStringLiteral("&50% (Half size)"));
    Find<TSpinEdit>(w, "HeightEditPer")->SetShownValue(100);
    Find<TSpinEdit>(w, "WidthEditPer")->SetShownValue(50);
    QCOMPARE(w.Job().NewWidthPer, 50);
    QCOMPARE(w.Job().NewHeightPer, height);
  }

  // Mode 1 disables every height edit and mode 2 every width edit, across the pixel, percent and
  // actual rows.
  void UseModeEnablesSides_data() {
    QTest::addColumn<int>("use");
    QTest::addColumn<bool>("width");
    QTest::addColumn<bool>("height");
    QTest::newRow("0") << 0 << true << true;
    QTest::newRow("1") << 1 << true << false;
    QTest::newRow("2") << 2 << false << true;
    QTest::newRow("3") << 3 << true << true;
  }
  void UseModeEnablesSides() {
    QFETCH(int, use);
    QFETCH(bool, width);
    QFETCH(bool, height);
    TQuillmere_Form1 w;
    w.ShowStep();
    Choose(Find<QComboBox>(w, "UseCombo"), use);
    QCOMPARE(w.Job().NewUse, use);
    for (const char* name : {"WidthEdit", "WidthEditPer", "WidthEditAct"})
      QCOMPARE(Enabled(w, name), width);
    for (const char* name : {"HeightEdit", "HeightEditPer", "HeightEditAct"})
      QCOMPARE(Enabled(w, name), height);
  }

  void SizeModeShowsOneRow() {
    TQuillmere_Form1 w;
    // The detect box starts checked so the test can prove that disabling it keeps the check mark.
    w.Job().NewDetect = true;
    w.ShowStep();
    // click() toggles the radio as a user would. The tests show SizeMode 1 for pixels, 2 for
    // percent and 3 for actual size.
    Find<QRadioButton>(w, "PercentRadioBtn")->click();
    QCOMPARE(w.Job().SizeMode, 2);
    QVERIFY(Shown(w, "WidthEditPer"));
    QVERIFY(!Shown(w, "WidthEdit"));
    QVERIFY(!Shown(w, "LabelMega0"));
    QVERIFY(!Shown(w, "ResCombo"));
    // Disabled, but the check mark stays.
    QVERIFY(!Enabled(w, "AspectCombo"));
    QVERIFY(!Enabled(w, "LabelAspect"));
    QVERIFY(!Enabled(w, "DetectBox"));
    QVERIFY(Find<QCheckBox>(w, "DetectBox")->isChecked());
    Find<QRadioButton>(w, "ActualRadioBtn")->click();
    QCOMPARE(w.Job().SizeMode, 3);
    QVERIFY(Shown(w, "ResCombo"));
    QVERIFY(Shown(w, "UnitsCombo"));
    QVERIFY(!Shown(w, "WidthEditPer"));
    QVERIFY(Enabled(w, "DetectBox"));
  }

  // 0 and 4 lie just outside the range 1 to 3. ShowStep turns either of them into pixel mode and
  // writes 1 back to the job.
  void StoredSizeModeOutsideItsRangeMeansPixels_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("0") << 0;
    QTest::newRow("4") << 4;
  }
  void StoredSizeModeOutsideItsRangeMeansPixels() {
    QFETCH(int, mode);
    TQuillmere_Form1 w;
    w.Job().SizeMode = mode;
    w.ShowStep();
    QVERIFY(Find<QRadioButton>(w, "PixelsRadioBtn")->isChecked());
    QVERIFY(Shown(w, "WidthEdit"));
    QCOMPARE(w.Job().SizeMode, 1);
  }

  void ConditionShowsSizesForSizeItems() {
    TQuillmere_Form1 w;
    w.ShowStep();
    auto* combo = Find<QComboBox>(w, "ComboBoxCond");
    for (int item = 0; item < combo->count(); ++item) {
      Choose(combo, item);
      // Only condition items 1, 2, 5 and 6 show the two size edits, while the save box is shown
      // for every item.
      const bool sizes = item == 1 || item == 2 || item == 5 || item == 6;
      QCOMPARE(w.Job().ResCond, item);
      QCOMPARE(Shown(w, "EditWidthCond"), sizes);
      QCOMPARE(Shown(w, "EditHeightCond"), sizes);
      QVERIFY(Shown(w, "chkbxSave"));
    }
  }

  void JpegRadiosEnableTheirRow() {
    TQuillmere_Form1 w;
    // JpegCompr 2 selects target size and 1 selects quality. Each radio enables only its own edit.
    w.Job().JpegCompr = 2;
    w.ShowStep();
    QVERIFY(Find<QRadioButton>(w, "SizeRadio")->isChecked());
    QVERIFY(Enabled(w, "SizeEdit"));
    QVERIFY(!Enabled(w, "QualityEdit"));
    Find<QRadioButton>(w, "QualityRadio")->click();
    QCOMPARE(w.Job().JpegCompr, 1);
    QVERIFY(Enabled(w, "QualityEdit"));
    QVERIFY(!Enabled(w, "SizeEdit"));
  }

  void AdvancedButtonFollowsFormat() {
    TQuillmere_Form1 w;
    // ShowStep lowercases the stored extension and selects its combo item (index 2 here). Picking
    // items 1 and 18 writes "tif" and "webp" back. Of the three formats tried, only gif disables
    // the advanced button.
    w.Job().Extension = "GIF";
    w.ShowStep();
    QCOMPARE(w.Job().Extension, std::string("gif"));
    QCOMPARE(Find<QComboBox>(w, "ComboBox1")->currentIndex(), 2);
    QVERIFY(!Enabled(w, "AdvancedBtn"));
    Choose(Find<QComboBox>(w, "ComboBox1"), 1);
    QCOMPARE(w.Job().Extension, std::string("tif"));
    QVERIFY(Enabled(w, "AdvancedBtn"));
    Choose(Find<QComboBox>(w, "ComboBox1"), 18);
    QCOMPARE(w.Job().Extension, std::string("webp"));
    QVERIFY(Enabled(w, "AdvancedBtn"));
  }

  void OutputFolderRule() {
    TQuillmere_Form1 w;
    // Using the source folder disables the path edit and its browse button and enables the child
    // folder controls. Unchecking it reverses both.
    w.Job().UseSourceFolder = true;
    w.Job().ChildFolder = true;
    w.ShowStep();
    QVERIFY(!Enabled(w, "EditPath"));
    QVERIFY(!Enabled(w, "BrowseBtn"));
    QVERIFY(Enabled(w, "BoxChildFolder"));
    QVERIFY(Enabled(w, "EditChildFolder"));
    auto* source = Find<QCheckBox>(w, "BoxSourceFolder");
    source->click();
    QVERIFY(!w.Job().UseSourceFolder);
    QVERIFY(Enabled(w, "EditPath"));
    QVERIFY(!Enabled(w, "BoxChildFolder"));
    QVERIFY(!Enabled(w, "EditChildFolder"));
    // Disabling the child folder box keeps its check and the stored flag, so checking the source
    // folder again brings the old choice back.
    QVERIFY(Find<QCheckBox>(w, "BoxChildFolder")->isChecked());
    QVERIFY(w.Job().ChildFolder);
    source->click();
    QVERIFY(Enabled(w, "EditChildFolder"));
  }

  // Every control shows its stored value, and the fields read back unchanged.
  void ShowStepFillsControlsFromStoredValues() {
    TQuillmere_Form1 w;
    JobSettings& job = w.Job();
    job.SizeMode = 3;
    job.NewWidth = 1024;
    job.NewHeight = 768;
    job.NewWidthAct = 10;
    job.NewHeightAct = 15;
    job.NewUnit = 1;
    job.NewRes = 300;
    job.ZoomFilter = 5;
    job.ResCond = 5;
    job.CondWidth = 640;
    job.JpegQual = 92;
    job.Path = "/tmp/out";
    job.RenameFiles = true;
    job.FilePrefix = "p_";
    job.ChildFolderName = "small";
    // ShowAdv is a window setting, not a job field, and it is what makes GroupBoxAdv shown.
    w.Ui().ShowAdv = true;
    // The copy is taken before ShowStep, so any field that filling the controls writes back with a
    // changed value shows up in the comparisons below.
    const JobSettings before = job;
    w.ShowStep();
    QVERIFY(Find<QRadioButton>(w, "ActualRadioBtn")->isChecked());
    QCOMPARE(Find<TSpinEdit>(w, "WidthEditAct")->text(), QStringLiteral("10.00"));
    QCOMPARE(Find<TSpinEdit>(w, "HeightEditAct")->text(), QStringLiteral("15.00"));
    QCOMPARE(Find<QComboBox>(w, "UnitsCombo")->currentText(), QStringLiteral("cm"));
    QCOMPARE(Find<QComboBox>(w, "ResCombo")->currentText(), QStringLiteral("300"));
    QCOMPARE(Find<QComboBox>(w, "FilterCombo")->currentIndex(), 5);
    QCOMPARE(Find<TSpinEdit>(w, "QualityEdit")->text(), QStringLiteral("92"));
    QCOMPARE(Find<TSpinEdit>(w, "EditWidthCond")->text(), QStringLiteral("640"));
    QCOMPARE(Find<QLineEdit>(w, "EditPath")->text(), QStringLiteral("/tmp/out"));
    QCOMPARE(Find<QLineEdit>(w, "EditPrefix")->text(), QStringLiteral("p_"));
    QCOMPARE(Find<QLineEdit>(w, "EditChildFolder")->text(), QStringLiteral("small"));
    QVERIFY(Shown(w, "PanelRename"));
    QVERIFY(Shown(w, "GroupBoxAdv"));
    // The progress bar is hidden while no run is going on.
    QVERIFY(!Shown(w, "ProgressBar1"));
    QCOMPARE(job.NewWidth, before.NewWidth);
    QCOMPARE(job.NewHeight, before.NewHeight);
    QCOMPARE(job.NewRes, before.NewRes);
    QCOMPARE(job.ResCond, before.ResCond);
    QCOMPARE(job.FilePrefix, before.FilePrefix);
    // A second show (after a change of language) keeps every value.
    w.ShowStep();
    QCOMPARE(job.NewWidthAct, 10.0f);
    QCOMPARE(job.NewUnit, 1);
  }

  void ResolutionTextThatIsNoNumberGives96() {
    TQuillmere_Form1 w;
    w.ShowStep();
    auto* res = Find<QComboBox>(w, "ResCombo");
    res->setEditText(QStringLiteral("240"));
    QCOMPARE(w.Job().NewRes, 240);
    // "24o" does not parse as a number, so the resolution falls back to 96 rather than keeping the
    // 240 that was there before.
    res->setEditText(QStringLiteral("24o"));
    QCOMPARE(w.Job().NewRes, 96);
  }

  void PrintPresetSetsUnitWithoutConverting() {
    TQuillmere_Form1 w;
    w.ShowStep();
    // The preset's unit word picks the unit (cm is 1) and its numbers go straight into the actual
    // row.
    w.ApplyPrintPreset(QStringLiteral("10x15 cm"));
    QCOMPARE(w.Job().NewUnit, 1);
    QCOMPARE(Find<QComboBox>(w, "UnitsCombo")->currentText(), QStringLiteral("cm"));
    QCOMPARE(w.Job().NewWidthAct, 10.0f);
    QCOMPARE(w.Job().NewHeightAct, 15.0f);
    // Changing the unit afterwards relabels the numbers without converting them, so 10 stays 10.
    Choose(Find<QComboBox>(w, "UnitsCombo"), 2);
    QCOMPARE(w.Job().NewUnit, 2);
    QCOMPARE(w.Job().NewWidthAct, 10.0f);
  }

  void PresetCaptionsParse() {
    QCOMPARE(ParsePixelPreset(QStringLiteral("1280x1024")).Width, 1280);
    QCOMPARE(ParsePixelPreset(QStringLiteral("1280x1024")).Height, 1024);
    // A caption with no numbers gives a width of 1, and "12a0x99" still yields the height 99.
    QCOMPARE(ParsePixelPreset(QStringLiteral("Bildschirm")).Width, 1);
    QCOMPARE(ParsePixelPreset(QStringLiteral("12a0x99")).Height, 99);
    QCOMPARE(ParsePercentPreset(StripAccelerator(QStringLiteral("&300% (Triple size)"))), 300);
    // A percent caption without a number gives 100.
    QCOMPARE(ParsePercentPreset(QStringLiteral("Hälfte")), 100);

    // The three unit words are matched in order to units 0, 1 and 2, and the caption's number pair
    // becomes the width and height.
    const TPrintPreset inch = ParsePrintPreset(QStringLiteral("3.5x5 in"), "in", "cm", "mm");
    QCOMPARE(inch.Unit, 0);
    QCOMPARE(inch.Width, 3.5);
    QCOMPARE(inch.Height, 5.0);
    // Translated unit words are what the caption is searched for.
    const TPrintPreset pouce = ParsePrintPreset(QStringLiteral("4x6 po"), "po", "cm", "mm");
    QCOMPARE(pouce.Unit, 0);
    QCOMPARE(pouce.Width, 4.0);
    const TPrintPreset mm = ParsePrintPreset(QStringLiteral("89x127 mm"), "in", "cm", "mm");
    QCOMPARE(mm.Unit, 2);
    QCOMPARE(mm.Height, 127.0);
    // A comma locale reads its own numbers.
    const TPrintPreset comma =
        ParsePrintPreset(QStringLiteral("3,5x5 in"), "in", "cm", "mm", QLocale(QLocale::German));
    QCOMPARE(comma.Width, 3.5);
    // When no unit word is found the unit is -1 and the size falls back to 6 by 4.
    const TPrintPreset junk = ParsePrintPreset(QStringLiteral("groß"), "in", "cm", "mm");
    QCOMPARE(junk.Unit, -1);
    QCOMPARE(junk.Width, 6.0);
    QCOMPARE(junk.Height, 4.0);
  }

  // The text is width x height / 1,000,000 with two decimals: 800 x 600 = 480,000 gives 0.48, and
  // 1024 x 768 = 786,432 gives 0.79. A product of 2e10 gives 20,000 megapixels, written in
  // exponent form as 2.000E+04.
  void MegaPixelsText_data() {
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<QString>("text");
    QTest::newRow("800x600") << 800.0 << 600.0 << "0.48";
    QTest::newRow("1024x768") << 1024.0 << 768.0 << "0.79";
    QTest::newRow("4000x3000") << 4000.0 << 3000.0 << "12.00";
    QTest::newRow("0x0") << 0.0 << 0.0 << "0.00";
    QTest::newRow("huge") << 200000.0 << 100000.0 << "2.000E+04";
  }
  void MegaPixelsText() {
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(QString, text);
    QCOMPARE(quillmere::MegaPixelsText(width, height, QLocale::c()), text);
  }

  // The window behaves as a dialog with "4 - START" as its default button: Enter presses it
  // from wherever the focus is, except that a focused button takes Enter itself. Esc stops a
  // run, Delete removes the chosen rows, Tab leaves the list at once, F1 opens the guide.
  void KeyboardRules() {
    TQuillmere_Form1 w;
    int runs = 0;
    int stops = 0;
    int guides = 0;
    // The batch runner is replaced by a counter, so Enter never starts a real conversion. The stop
    // and guide hooks count their calls the same way.
    w.SetBatchRunner([&](TQuillmere_Form1&) { ++runs; });
    w.OnStopRequested = [&] { ++stops; };
    w.OnUserGuide = [&] { ++guides; };
    // Key clicks reach the focus widget only in an active window, so this test shows the window
    // and waits for it.
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTemporaryDir dir;
    // The three paths are never created, yet the list still takes all of them, as the counts below
    // show.
    w.AddFiles({dir.filePath("a.jpg"), dir.filePath("b.jpg"), dir.filePath("c.jpg")});
    auto* list = Find<QTableView>(w, "ListView1");

    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(runs, 1);
    auto* width = Find<TSpinEdit>(w, "WidthEdit");
    // Page 1 holds the width edit. It must be the current page for the edit to take focus, and the
    // keypad Enter must start a run just like Return.
    w.findChild<QTabWidget*>(QStringLiteral("PageControl1"))->setCurrentIndex(1);
    width->setFocus();
    QTest::keyClick(width, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(runs, 2);
    // ShowFilesTab brings back the list's page before the list is given focus again.
    w.ShowFilesTab();

    list->setFocus();
    list->selectRow(0);
    // Delete removes the selected row 0 ("a.jpg"), so "b.jpg" moves to the top and the file count
    // label follows.
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(w.Files().Count(), std::size_t(2));
    QCOMPARE(w.Files().Rows()[0].FileName, std::string("b.jpg"));
    QCOMPARE(Find<QLabel>(w, "LabelFiles")->text(), QStringLiteral("Files: 2"));

    auto* remove = Find<QPushButton>(w, "RemoveBtn");
    list->selectRow(0);
    remove->setFocus();
    // The focused Remove button takes Return itself. It removes a row and the run count stays at
    // 2.
    QTest::keyClick(remove, Qt::Key_Return);
    QCOMPARE(w.Files().Count(), std::size_t(1));
    QCOMPARE(runs, 2);

    list->setFocus();
    // Tab leaves the table at once instead of stepping through its cells.
    QTest::keyClick(list, Qt::Key_Tab);
    QVERIFY(!list->hasFocus());

    QTest::keyClick(list, Qt::Key_Escape);
    QCOMPARE(stops, 0);  // idle: nothing to stop
    // SetRunning(true) fakes a run in progress. Only now does Esc call the stop hook and set
    // StopRequested, and Enter is then ignored.
    w.SetRunning(true);
    QTest::keyClick(list, Qt::Key_Escape);
    QCOMPARE(stops, 1);
    QVERIFY(w.StopRequested());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(runs, 2);  // no second run inside the one that is ending

    QTest::keyClick(list, Qt::Key_F1);
    QCOMPARE(guides, 1);
  }

  // Typing a width with an aspect ratio chosen changes the height once the number is
  // finished, not at every keystroke; the arrows link at once.
  void TypedWidthLinksWhenFinished() {
    TQuillmere_Form1 w;
    // Width 800 at 16x9 gives the height 800 * 9 / 16 = 450.
    w.Job().NewAspect = 8;  // 16x9
    w.Job().NewWidth = 800;
    w.ShowStep();
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.findChild<QTabWidget*>(QStringLiteral("PageControl1"))->setCurrentIndex(1);
    auto* width = Find<TSpinEdit>(w, "WidthEdit");
    auto* height = Find<TSpinEdit>(w, "HeightEdit");
    QCOMPARE(height->text(), QStringLiteral("450"));
    width->setFocus();
    width->selectAll();
    // Each keystroke already updates NewWidth, but the height waits, since intermediate values
    // such as 1 or 19 would otherwise rewrite it.
    QTest::keyClicks(width, QStringLiteral("1920"));
    QCOMPARE(w.Job().NewWidth, 1920);
    QCOMPARE(height->text(), QStringLiteral("450"));
    height->setFocus();  // focus leaves the width
    QCOMPARE(height->text(), QStringLiteral("1080"));
    QCOMPARE(w.Job().NewHeight, 1080);
    QCOMPARE(width->text(), QStringLiteral("1920"));
    width->setFocus();
    // The up arrow makes the width 1921, and 1921 * 9 / 16 = 1080.56 is rounded to 1081.
    QTest::keyClick(width, Qt::Key_Up);
    QCOMPARE(height->text(), QStringLiteral("1081"));
  }

  // "taken" holds letters that are already in use elsewhere. Marks go to word starts first ("Add
  // Folder" gets F rather than d). An existing mark is kept and its letter is then taken. "&&" is
  // a literal ampersand and never a mark. A caption whose letters are all taken, such as "S" or
  // "R&&R", stays unmarked. Digits and accented letters can carry a mark.
  void MnemonicsAreUniqueAndKeepGivenMarks_data() {
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QString>("taken");
    QTest::addColumn<QStringList>("marked");
    QTest::newRow("word starts first")
        << QStringList{"Add Files ...", "Add Folder ...", "Clear All"} << QString()
        << QStringList{"&Add Files ...", "Add &Folder ...", "&Clear All"};
    QTest::newRow("given mark kept, taken letters avoided")
        << QStringList{"Sa&ve", "Stop", "S"} << QStringLiteral("t")
        << QStringList{"Sa&ve", "&Stop", "S"};
    QTest::newRow("ampersand in the text")
        << QStringList{"R && D", "R&&R"} << QStringLiteral("r") << QStringList{"R && &D", "R&&R"};
    QTest::newRow("digits and accents") << QStringList{"4 - DÉMARRER", "Éditer"} << QString()
                                        << QStringList{"&4 - DÉMARRER", "&Éditer"};
  }
  void MnemonicsAreUniqueAndKeepGivenMarks() {
    QFETCH(QStringList, captions);
    QFETCH(QString, taken);
    // QTEST compares against the "marked" column. The loop then checks that marking only adds "&"
    // and never changes the visible text.
    QTEST(WithMnemonics(captions, taken), "marked");
    for (const QString& caption : captions)
      QCOMPARE(WithoutMnemonic(WithMnemonics({caption}, taken).first()), WithoutMnemonic(caption));
  }

  void ListSavedAndLoadedKeepsRowsAndCount() {
    QTemporaryDir dir;
    TQuillmere_Form1 w;
    // The list comes out sorted with "A.jpg" first, whatever the order given.
    w.AddFiles({dir.filePath("b.jpg"), dir.filePath("A.jpg"), dir.filePath("c.png")});
    QCOMPARE(w.Files().Count(), std::size_t(3));
    QCOMPARE(w.Files().Rows()[0].FileName, std::string("A.jpg"));
    QCOMPARE(Find<QLabel>(w, "LabelFiles")->text(), QStringLiteral("Files: 3"));
    const QString list = dir.filePath("list.bfl");
    w.SaveList(list);
    w.LoadList(list);
    // Loading a saved list appends it to the rows already there and does not skip duplicates, so
    // three rows become six and row 3 repeats row 0.
    QCOMPARE(w.Files().Count(), std::size_t(6));
    QCOMPARE(w.Files().Rows()[3].FullPath(), w.Files().Rows()[0].FullPath());
    QCOMPARE(Find<QLabel>(w, "LabelFiles")->text(), QStringLiteral("Files: 6"));
  }

  void DroppedFolderIsScannedWithItsSubfolders() {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("sub"));
    // The files are empty, so they are picked by extension alone. The upper-case ".PNG" in the
    // subfolder counts and "notes.txt" does not, which makes two.
    for (const char* name : {"one.jpg", "sub/two.PNG", "notes.txt"}) {
      QFile file(dir.filePath(QString::fromLatin1(name)));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    TQuillmere_Form1 w;
    w.DropPaths({dir.path()});
    QCOMPARE(w.Files().Count(), std::size_t(2));
    QCOMPARE(Find<QLabel>(w, "LabelFiles")->text(), QStringLiteral("Files: 2"));
  }

  // The corpus' Landscape_1 .. 8 carry the eight EXIF orientations of one landscape picture:
  // each preview, thumbnail or reduced decode, comes out upright.
  void PresetsSavedLoadedAndRefused();
  void OutputModelControlsAndNamePreview();
  void PreviewIsUpright() {
    for (int n = 1; n <= 8; ++n) {
      const QString file = QStringLiteral(QUILLMERE_CORPUS_DIR "/exif/Landscape_%1.jpg").arg(n);
      const QImage image = LoadPreviewImage(file, QSize(220, 165));
      QVERIFY2(!image.isNull(), qPrintable(file));
      // Orientations 5 to 8 store the pixels turned by 90 degrees, so a wider-than-tall result
      // proves the orientation was applied to every file.
      QVERIFY2(image.width() > image.height(), qPrintable(file));
    }
    // A missing file gives a null image rather than an error.
    QVERIFY(LoadPreviewImage(QStringLiteral("/nonexistent.jpg"), QSize(220, 165)).isNull());
  }
};

// Presets saved in the window are what the command line reads, and back; a preset that
// cannot be used leaves the window's settings as they were.
void MainWindowTest::PresetsSavedLoadedAndRefused() {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString() + "/presets";
  TQuillmere_Form1 w;
  // The preset folder lives inside the temporary directory, so the test never touches a real
  // preset folder.
  w.Extras().SetPresetFolder(folder);
  w.Extras().SetQuiet(true);
  w.ShowStep();
  // The width and area are set through the controls, not the job, to prove that saving reads what
  // the window shows.
  Find<TSpinEdit>(w, "WidthEdit")->SetShownValue(1111);
  Find<QSpinBox>(w, "EditNewArea")->setValue(2000000);
  w.Job().Extension = "png";
  w.Job().Path = "relative/out";
  QVERIFY(w.Extras().SavePresetAs(QStringLiteral("from window"), false));
  JobSettings read;
  std::string error;
  QVERIFY(LoadPreset(folder, "from window", read, error));
  QCOMPARE(read.NewWidth, 1111);
  QCOMPARE(read.NewArea, 2000000);
  QCOMPARE(read.Extension, std::string("png"));
  // The relative output path is stored as an absolute one.
  QVERIFY(read.Path.starts_with("/"));

  JobSettings other;
  other.NewWidth = 640;
  other.NewArea = 0;
  other.SizeMode = smPercent;
  other.NewWidthPer = 25;
  QVERIFY(SavePreset(folder, "from cli", other, error));
  // Loading a preset updates the controls as well: the percent radio, the percent width of 25 and
  // an area of 0.
  QVERIFY(w.Extras().LoadPresetNamed(QStringLiteral("from cli")));
  QVERIFY(Find<QRadioButton>(w, "PercentRadioBtn")->isChecked());
  QCOMPARE(Find<TSpinEdit>(w, "WidthEditPer")->text(), QStringLiteral("25"));
  QCOMPARE(Find<QSpinBox>(w, "EditNewArea")->value(), 0);

  // A failed load reports why through LastError and leaves the job's values from the last good
  // load alone.
  QVERIFY(!w.Extras().LoadPresetNamed(QStringLiteral("missing")));
  QVERIFY(w.Extras().LastError().contains(QStringLiteral("does not exist")));
  QCOMPARE(w.Job().NewWidthPer, 25);
  // A name containing "/" is refused.
  QVERIFY(!w.Extras().SavePresetAs(QStringLiteral("a/b"), false));
  QVERIFY(w.Extras().DeletePresetNamed(QStringLiteral("from cli")));
  // After the delete, only the preset saved from the window is left in the folder.
  QCOMPARE(ListPresets(folder), std::vector<std::string>{"from window"});
}

// The output model's controls write their fields, and the preview shows the first names.
void MainWindowTest::OutputModelControlsAndNamePreview() {
  QTemporaryDir dir;
  const QString photo = dir.path() + QStringLiteral("/IMG_1.jpg");
  // The photo is copied under a new name so that {name} and {parent} have known values.
  QVERIFY(QFile::copy(QStringLiteral(QUILLMERE_CORPUS_DIR "/jpeg/hopper.jpg"), photo));
  TQuillmere_Form1 w;
  w.ShowStep();
  w.AddFiles({photo});
  Find<QLineEdit>(w, "EditNameTemplate")->setText(QStringLiteral("{parent}_{name}_{width}"));
  QCOMPARE(w.Job().NameTemplate, std::string("{parent}_{name}_{width}"));
  // hopper.jpg is 128 x 128; the default box 800 x 600 makes it 800 wide.
  const QString folder = QDir(dir.path()).dirName();
  QCOMPARE(Find<QLabel>(w, "LabelNamePreview")->text(), folder + QStringLiteral("_IMG_1_800.jpg"));
  Find<QLineEdit>(w, "EditNameTemplate")->setText(QStringLiteral("{nope}"));
  QVERIFY(Find<QLabel>(w, "LabelNamePreview")->text().contains(QStringLiteral("unknown token")));
  // Choosing item 3 writes that index straight into OnConflict.
  Choose(Find<QComboBox>(w, "ComboOnConflict"), 3);
  QCOMPARE(w.Job().OnConflict, 3);
  Find<QCheckBox>(w, "BoxSkipExisting")->click();
  Find<QCheckBox>(w, "BoxKeepDates")->click();
  QVERIFY(w.Job().SkipExisting && w.Job().KeepDates);
  // The extra sizes are kept as typed; a list that cannot be used says why.
  Find<QLineEdit>(w, "EditAlsoSizes")->setText(QStringLiteral("1920x1080:_web, 320x320"));
  QCOMPARE(w.Job().AlsoSizes, std::string("1920x1080:_web, 320x320"));
  QVERIFY(Find<QLabel>(w, "LabelAlsoSizesError")->text().isEmpty());
  // The preview names each extra output after the main one, with its own size.
  Find<QLineEdit>(w, "EditNameTemplate")->setText(QStringLiteral("{name}_{width}"));
  QCOMPARE(Find<QLabel>(w, "LabelNamePreview")->text(),
           QStringLiteral("IMG_1_800.jpg\nIMG_1_1080_web.jpg\nIMG_1_320_320x320.jpg"));
  // A "/" in a suffix is refused, and the error label quotes the character.
  Find<QLineEdit>(w, "EditAlsoSizes")->setText(QStringLiteral("320x320:a/b"));
  QVERIFY(Find<QLabel>(w, "LabelAlsoSizesError")->text().contains(QStringLiteral("\"/\"")));
}

// QTEST_MAIN creates the application object and runs the private slots in order. The .moc include
// is needed because a Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
