/*
 * Tests the Qt binding of the language layer on a real widget tree. TTestForm builds a small form
 * with named widgets. TLangChanger is given a language file and then drives TranslateQtForm, which
 * replaces visible texts through the [LngCaptions] table and applies [Translations] entries
 * addressed by dotted object-name paths. SaveQtForm writes the form's current strings as a
 * template. TQtPropertyObject wraps one widget for direct ChangeProperty calls and component
 * lookup. main must create the QApplication before any widget exists.
 */
#include "app/qt_property_access.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "lang_test_support.h"

namespace quillmere {
namespace {

using testing::TLangTempFolder;
using testing::WriteLang;

// A small main window built the way the program builds its own.
struct TTestForm {
  // The object names set here become the segments of the dotted [Translations] keys, with the
  // form's name first.
  TTestForm() {
    Form.setObjectName("Quillmere_Form1");
    Form.setWindowTitle("Quillmere");
    // The layout is parented to Form, so every widget added to it becomes Form's child and is
    // deleted with it. The raw pointer members do not own anything.
    auto* layout = new QVBoxLayout(&Form);
    Tabs = new QTabWidget;
    Tabs->setObjectName("PageControl1");
    Page = new QWidget;
    Page->setObjectName("TabList");
    // The page has no caption of its own; its tab text is what the translation and the template
    // treat as its Caption.
    Tabs->addTab(Page, "1 - FILES");
    layout->addWidget(Tabs);
    // The surrounding blanks check that the caption is looked up trimmed but written back with its
    // blanks kept.
    Label = new QLabel("  Add Files ...  ");
    Label->setObjectName("LabelAdd");
    Button = new QPushButton("4 - START");
    Button->setObjectName("StartBtn");
    Button->setToolTip("Start the batch");
    Edit = new QLineEdit("web_");
    Edit->setObjectName("EditPrefix");
    EditLabel = new QLabel("Prefix");
    // Linking the label to the edit makes it reachable under the path "EditPrefix.EditLabel".
    SetEditLabel(Edit, EditLabel);
    Combo = new QComboBox;
    Combo->setObjectName("UseCombo");
    Combo->addItems({"Use Width and Height", "Use Width (keep aspect)"});
    // Index 1 is selected so the test can check that replacing the items keeps the selection and
    // emits no index-change signal.
    Combo->setCurrentIndex(1);
    Spin = new QSpinBox;
    Spin->setObjectName("QualityEdit");
    Spin->setRange(0, 100);
    for (QWidget* widget : {static_cast<QWidget*>(Label), static_cast<QWidget*>(Button),
                            static_cast<QWidget*>(EditLabel), static_cast<QWidget*>(Edit),
                            static_cast<QWidget*>(Combo), static_cast<QWidget*>(Spin)}) {
      layout->addWidget(widget);
    }
    // The menu is parented to Form but not in the layout; its action is still reached by object
    // name.
    Menu = new QMenu(&Form);
    Menu->setObjectName("MenuPer");
    // The caption table key "Open" matches the text "&Open".
    Action = Menu->addAction("&Open");
    Action->setObjectName("ActionOpen");
  }
  QWidget Form;
  QTabWidget* Tabs;
  QWidget* Page;
  QLabel* Label;
  QPushButton* Button;
  QLineEdit* Edit;
  QLabel* EditLabel;
  QComboBox* Combo;
  QSpinBox* Spin;
  QMenu* Menu;
  QAction* Action;
};

TEST(QtPropertyAccessTest, TranslatesAFormThroughALanguageFile) {
  TLangTempFolder folder;
  WriteLang(folder / "German.lng",
            "[LngCaptions]\r\n"
            "Add Files ...=Dateien hinzufügen ...\r\n"
            "1 - FILES=1 - DATEIEN\r\n"
            "Open=Öffnen\r\n"
            "4 - START=4 - START\r\n"
            "Start the batch=Stapel{\\n}starten\r\n"
            "[Translations]\r\n"
            "Quillmere_Form1.StartBtn.Caption=4 - LOS\r\n"
            "Quillmere_Form1.EditPrefix.EditLabel.Caption=Präfix\r\n"
            "Quillmere_Form1.UseCombo.Items=Breite und Höhe, Breite\r\n"
            "Quillmere_Form1.QualityEdit.Value=75\r\n"
            "Quillmere_Form1.Caption=Quillmere deutsch\r\n");
  TTestForm test;
  int changes = 0;
  // Counting the signal proves that translating the items does not disturb the current selection.
  QObject::connect(test.Combo, &QComboBox::currentIndexChanged, [&] { ++changes; });
  TLangChanger changer;
  changer.SetLangFile((folder / "German.lng").string());
  TranslateQtForm(changer, &test.Form);

  EXPECT_EQ(test.Form.windowTitle(), "Quillmere deutsch");
  EXPECT_EQ(test.Label->text(), "  Dateien hinzufügen ...  ");
  EXPECT_EQ(test.Tabs->tabText(0), "1 - DATEIEN");
  EXPECT_EQ(test.Action->text(), "Öffnen");
  EXPECT_EQ(test.Button->text(), "4 - LOS");
  EXPECT_EQ(test.Button->toolTip(), "Stapel\nstarten");
  EXPECT_EQ(test.EditLabel->text(), "Präfix");
  // The edit's own text has no entry anywhere, so it stays unchanged.
  EXPECT_EQ(test.Edit->text(), "web_");
  EXPECT_EQ(test.Combo->count(), 2);
  EXPECT_EQ(test.Combo->itemText(0), "Breite und Höhe");
  EXPECT_EQ(test.Combo->currentIndex(), 1);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(test.Spin->value(), 75);
  // Messages go through the same caption table and line-break marker as control texts.
  EXPECT_EQ(TranslateQtMessage(changer, "Start the batch"), "Stapel\nstarten");
}

TEST(QtPropertyAccessTest, TemplateHoldsTheEditLabelPath) {
  TLangTempFolder folder;
  TTestForm test;
  TLangChanger changer;
  changer.SetTemplateFile(folder / "Native.lng");
  // Only string properties are saved. Captions are stored trimmed but with "&" kept, a combo box
  // is stored as its current item's Text, and a tooltip is stored as Hint.
  SaveQtForm(changer, &test.Form, {TSaveKindProperties::skStringProperties});
  const TLangFile file = TLangFile::Load(folder / "Native.lng");
  const struct {
    const char* key;
    const char* value;
  } cases[] = {
      {"Quillmere_Form1.Caption", "Quillmere"},
      {"Quillmere_Form1.TabList.Caption", "1 - FILES"},
      {"Quillmere_Form1.LabelAdd.Caption", "Add Files ..."},
      {"Quillmere_Form1.StartBtn.Hint", "Start the batch"},
      {"Quillmere_Form1.EditPrefix.EditLabel.Caption", "Prefix"},
      {"Quillmere_Form1.UseCombo.Text", "Use Width (keep aspect)"},
      {"Quillmere_Form1.ActionOpen.Caption", "&Open"},
  };
  for (const auto& c : cases) EXPECT_EQ(file.ReadString("Translations", c.key), c.value) << c.key;
}

TEST(QtPropertyAccessTest, RefusesWhatAControlCannotTake) {
  TTestForm test;
  TQtPropertyObject form(&test.Form);
  TLangChanger changer;
  // ChangeProperty is refused for a number too large for the spin box and for a combo Text that
  // names no item.
  EXPECT_FALSE(changer.ChangeProperty(&form, "QualityEdit.Value", "99999999999"));
  EXPECT_FALSE(changer.ChangeProperty(&form, "UseCombo.Text", "No such item"));
  // A QLabel takes Caption, not Text.
  EXPECT_FALSE(changer.ChangeProperty(&form, "LabelAdd.Text", "x"));
  // A path through the tab widget's internal stacked widget is refused.
  EXPECT_FALSE(changer.ChangeProperty(&form, "qt_tabwidget_stackedwidget.Hint", "x"));
  // A Text that matches an item selects that item, so the index moves from 1 to 0.
  EXPECT_TRUE(changer.ChangeProperty(&form, "UseCombo.Text", "Use Width and Height"));
  EXPECT_EQ(test.Combo->currentIndex(), 0);
  // FindComponent matches the lowercase name and reports the Qt class name. The form's own
  // ClassName is its object name prefixed with "T".
  EXPECT_EQ(form.FindComponent("editprefix")->ClassName(), "QLineEdit");
  EXPECT_EQ(form.ClassName(), "TQuillmere_Form1");
  delete test.Label;
  // Once the widget has been deleted, the wrapper no longer finds it under its name.
  EXPECT_EQ(form.FindComponent("LabelAdd"), nullptr);
}

}  // namespace
}  // namespace quillmere

int main(int argc, char** argv) {
  // Listing the tests at build time needs a platform too.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication takes argc by reference and must exist before InitGoogleTest runs any test that
  // builds widgets.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
