/*
 * Tests the language changer, which reads a sectioned .lng file and applies it to messages, string
 * lists and a tree of fake form components, and which writes a template file of a form's texts.
 * Messages are looked up in Messages first and then in LngCaptions. Form translation applies
 * LngCaptions by text, LngControls by control name and Translations by full path, and the path
 * entry wins. Fixtures create a temporary folder and a form of TFakeObject children, write a file
 * with WriteLang and point the changer at it before translating.
 */
#include "lang/lang_changer.h"

#include <gtest/gtest.h>

#include "lang_test_support.h"

namespace quillmere {
namespace {

using testing::ReadBytes;
using testing::TFakeObject;
using testing::TLangTempFolder;
using testing::WriteLang;

TEST(LangChangerTest, EnterMarksBothWays) {
  // CRLF and a bare LF each become one {\n} mark, while a lone CR is left alone. On the way back,
  // only the lowercase {\n} turns into CRLF, so {\N} survives.
  EXPECT_EQ(RemoveEnter("a\r\nb\nc\rd"), "a{\\n}b{\\n}c\rd");
  EXPECT_EQ(RestoreEnter("a{\\n}{\\n}b{\\N}"), "a\r\n\r\nb{\\N}");
  // Replaced text is not scanned again.
  EXPECT_EQ(RestoreEnter("{{\\n}\\n}"), "{\r\n\\n}");
}

// The file puts the key Both in both sections to show which one a message lookup reads first.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteLang(fFolder / "German.lng",
              "[LngCaptions]\r\n"
              "Add Files ...=Dateien hinzufügen ...\r\n"
              "Both=from captions\r\n"
              "#File Name=Dateiname\r\n"
              "Two{\\n}lines=Zwei{\\n}Zeilen\r\n"
              "[Messages]\r\n"
              "Both=from messages\r\n"
              "Ends=Ende{\\n}\r\n");
    // Set after the file is written, since SetLangFile may repair the file and later calls read
    // it.
    fChanger.SetLangFile((fFolder / "German.lng").string());
  }
  TLangTempFolder fFolder;
  TLangChanger fChanger;
};

// Per the rows, spaces around a message are kept around the translation, line breaks of either
// kind are looked up as {\n}, and keys starting with # never match. An unmatched message still
// gets its {\n} marks turned into CRLF.
TEST_F(MessageTest, TranslatesThroughMessagesThenCaptions) {
  const struct {
    const char* message;
    const char* expected;
  } cases[] = {
      {"  Add Files ...  ", "  Dateien hinzufügen ...  "},
      {"Both", "from messages"},
      {"Two\r\nlines", "Zwei\r\nZeilen"},
      {"Two\nlines", "Zwei\r\nZeilen"},
      {"#File Name", "#File Name"},
      {"Unknown {\\n} text ", "Unknown \r\n text "},
      {"Ends", "Ende\r\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(fChanger.TranslateMessage(c.message), c.expected);
    // The free function given the same path must agree with the member, so both paths share one
    // lookup.
    EXPECT_EQ(LngTranslateMessage(fChanger.LangFile(), c.message), c.expected);
  }
}

// An empty path and a missing file both leave only the line-break conversion, with spaces and text
// kept.
TEST_F(MessageTest, WithoutUsableFileOnlyLineBreaksChange) {
  for (const std::string file : {std::string(), (fFolder / "Missing.lng").string()}) {
    TLangChanger changer;
    changer.SetLangFile(file);
    EXPECT_EQ(changer.TranslateMessage(" Both{\\n}x "), " Both\r\nx ");
  }
}

TEST_F(MessageTest, ChangedFileShowsWithTheNextMessage) {
  // Each message reads the current file contents. The rows after this edit require that the
  // changer never keeps serving an older copy.
  EXPECT_EQ(fChanger.TranslateMessage("Both"), "from messages");
  WriteLang(fFolder / "German.lng", "[Messages]\r\nBoth=neu\r\n");
  EXPECT_EQ(fChanger.TranslateMessage("Both"), "neu");
  // Also an edit of the same size right after, and a file that goes away.
  WriteLang(fFolder / "German.lng", "[Messages]\r\nBoth=alt\r\n");
  EXPECT_EQ(fChanger.TranslateMessage("Both"), "alt");
  std::filesystem::remove(fFolder / "German.lng");
  EXPECT_EQ(fChanger.TranslateMessage("Both"), "Both");
}

// Blank values, empty or only spaces, put the default back; any other separator is kept with its
// spaces, and the language file path is trimmed.
TEST(LangChangerTest, SettersKeepDefaultsForBlankValues) {
  TLangChanger changer;
  EXPECT_EQ(changer.Separator(), ",");
  EXPECT_EQ(changer.LngPostfix(), "_lng");
  EXPECT_EQ(changer.ExcludeProperties(), (std::vector<std::string>{"Category", "DefaultExt"}));
  changer.SetSeparator(" ; ");
  EXPECT_EQ(changer.Separator(), " ; ");
  changer.SetSeparator("  ");
  EXPECT_EQ(changer.Separator(), ",");
  changer.SetLngPostfix("");
  EXPECT_EQ(changer.LngPostfix(), "_lng");
  changer.SetLangFile("  /no/such/file.lng  ");
  EXPECT_EQ(changer.LangFile(), "/no/such/file.lng");
}

// In LngCaptions a line without = gets one appended, while the blank line and other sections stay.
// The rewritten file is compared as UTF-16LE.
TEST(LangChangerTest, SetLangFileRepairsTheFileOnce) {
  TLangTempFolder folder;
  const auto path = folder / "German.lng";
  WriteLang(path, "[LngCaptions]\r\nHello\r\nA=B\r\n\r\n[Other]\r\n");
  TLangChanger changer;
  changer.SetLangFile(path.string());
  EXPECT_EQ(ReadBytes(path), EncodeUtf16Le("[LngCaptions]\r\nHello=\r\nA=B\r\n\r\n[Other]\r\n"));
  std::vector<std::string> lines;
  // TranslateStrings lists the section's keys in file order, so the repaired Hello line shows up
  // as a key.
  changer.TranslateStrings(lines, "LngCaptions");
  EXPECT_EQ(lines, (std::vector<std::string>{"Hello", "A"}));

  // The same path again does not repair: a plain line added since stays as it is.
  WriteLang(path, "[LngCaptions]\r\nLater\r\n");
  changer.SetLangFile(path.string());
  EXPECT_EQ(ReadBytes(path), EncodeUtf16Le("[LngCaptions]\r\nLater\r\n"));
}

// Plain single-byte text with LF line ends comes back byte for byte, so no repair means no rewrite
// in another encoding.
TEST(LangChangerTest, FileThatNeedsNoRepairIsLeftAlone) {
  TLangTempFolder folder;
  const auto path = folder / "English.lng";
  testing::WriteBytes(path, "[LngCaptions]\nA=B\n");
  TLangChanger changer;
  changer.SetLangFile(path.string());
  EXPECT_EQ(ReadBytes(path), "[LngCaptions]\nA=B\n");
}

// The section name matches regardless of case. Keys, not values, fill the list: {\n} becomes CRLF
// and the {enter} key becomes an empty line.
TEST(LangChangerTest, TranslateStringsTurnsEnterLinesEmpty) {
  TLangTempFolder folder;
  WriteLang(folder / "L.lng", "[Help]\r\nFirst{\\n}line=\r\n{enter}=\r\nLast=\r\n");
  TLangChanger changer;
  changer.SetLangFile((folder / "L.lng").string());
  std::vector<std::string> lines{"untouched"};
  changer.TranslateStrings(lines, "help");
  // The earlier untouched entry is gone, so the list is replaced rather than appended to.
  EXPECT_EQ(lines, (std::vector<std::string>{"First\r\nline", "", "Last"}));
  changer.SetLangFile((folder / "None.lng").string());
  changer.TranslateStrings(lines, "help");
  // A missing file leaves the list as it was.
  EXPECT_EQ(lines.size(), 3u);
}

// The main window with a few controls of each kind.
class FormTest : public ::testing::Test {
 protected:
  // Each child covers one rule: a hint, a menu item with an ampersand, a # caption, a labeled edit
  // with integer, float and sub-object properties, a string list, a name ending in _lng and a web
  // browser. The edit label is owned by the fixture because it is a sub-object, not a child of the
  // form.
  FormTest() : fForm("Quillmere_Form1", "TQuillmere_Form1") {
    fForm.Text("Caption", "Quillmere 1.0");
    fLabel = &fForm.Child("LabelAdd").Text("Caption", "  Add Files ...  ").Text("Hint", "Files");
    fOpen = &fForm.Child("MenuOpen", "TMenuItem").Text("Caption", "&Open");
    fOpen->MenuItem = true;
    fButton = &fForm.Child("StartBtn", "TButton").Text("Caption", "4 - START");
    fColumn = &fForm.Child("LabelName").Text("Caption", "#File Name");
    fEditLabel = std::make_unique<TFakeObject>("SubLabel", "TBoundLabel");
    fEditLabel->Text("Caption", "Prefix");
    fEdit = &fForm.Child("EditPrefix", "TLabeledEdit")
                 .Text("Text", " web_ ")
                 .Object("EditLabel", fEditLabel.get())
                 .Integer("Width", 100)
                 .Float("Step", 0.5);
    fCombo = &fForm.Child("UseCombo", "TComboBox").Strings("Items", {"x"});
    fShared = &fForm.Child("LabelUnits_lng").Text("Caption", "Units:");
    fBrowser = &fForm.Child("Browser", "TWebBrowser").Text("Caption", "4 - START");
    fBrowser->WebBrowser = true;
  }

  // The file is written before SetLangFile, and translation runs last, so it sees the new
  // contents.
  void Translate(const std::string& content) {
    WriteLang(fFolder / "German.lng", content);
    fChanger.SetLangFile((fFolder / "German.lng").string());
    fChanger.TranslateForm(&fForm);
  }

  TLangTempFolder fFolder;
  TLangChanger fChanger;
  TFakeObject fForm;
  std::unique_ptr<TFakeObject> fEditLabel;
  TFakeObject* fLabel;
  TFakeObject* fOpen;
  TFakeObject* fButton;
  TFakeObject* fColumn;
  TFakeObject* fEdit;
  TFakeObject* fCombo;
  TFakeObject* fShared;
  TFakeObject* fBrowser;
};

// Caption keys match regardless of case and ignore the spaces around a text, which are kept in the
// result. Hints are translated as well, and _lng controls take their text from LngCaptions.
TEST_F(FormTest, CaptionPassTranslatesMatchingTexts) {
  Translate(
      "[LngCaptions]\r\n"
      "add files ...=Dateien hinzufügen ...\r\n"
      "Open=Öffnen\r\n"
      "#File Name=Dateiname\r\n"
      "4 - START=4 - LOS\r\n"
      "Files=Dateien\r\n"
      "Units:=Einheit:\r\n"
      "Quillmere 1.0=Quillmere 1.0 deutsch\r\n");
  EXPECT_EQ(fForm.TextOf("Caption"), "Quillmere 1.0 deutsch");
  EXPECT_EQ(fLabel->TextOf("Caption"), "  Dateien hinzufügen ...  ");
  EXPECT_EQ(fLabel->TextOf("Hint"), "Dateien");
  EXPECT_EQ(fOpen->TextOf("Caption"), "Öffnen");
  EXPECT_EQ(fColumn->TextOf("Caption"), "#File Name");
  EXPECT_EQ(fButton->TextOf("Caption"), "4 - LOS");
  EXPECT_EQ(fShared->TextOf("Caption"), "Einheit:");
  // Web browser controls are skipped even when their caption has a translation.
  EXPECT_EQ(fBrowser->TextOf("Caption"), "4 - START");
  // A sub-object is no component of the form: only a path reaches it.
  EXPECT_EQ(fEditLabel->TextOf("Caption"), "Prefix");
}

// Open matches the menu item's &Open only because the ampersand is dropped for menu items; the
// button's &Open finds no key.
TEST_F(FormTest, AmpersandIsDroppedOnlyForMenuItemCaptions) {
  fButton->Text("Caption", "&Open");
  Translate("[LngCaptions]\r\nOpen=Öffnen\r\n");
  EXPECT_EQ(fOpen->TextOf("Caption"), "Öffnen");
  EXPECT_EQ(fButton->TextOf("Caption"), "&Open");
}

// A faulty control does not stop the pass; the controls after it are still translated.
TEST_F(FormTest, FaultyControlIsSkippedAlone) {
  fLabel->Faulty = true;
  Translate("[LngCaptions]\r\n4 - START=4 - LOS\r\nOpen=Öffnen\r\n");
  EXPECT_EQ(fButton->TextOf("Caption"), "4 - LOS");
  EXPECT_EQ(fOpen->TextOf("Caption"), "Öffnen");
}

// The form name in a Translations key matches regardless of case, keys for another form are
// ignored, and a # key in LngControls is a comment. Paths reach the form itself and, through
// EditLabel, a sub-object.
TEST_F(FormTest, TranslationsWinAndOtherFormsAreIgnored) {
  Translate(
      "[LngCaptions]\r\n"
      "4 - START=from captions\r\n"
      "[LngControls]\r\n"
      "StartBtn.Caption=from controls\r\n"
      "LabelUnits_lng.Caption=Einheit:\r\n"
      "#LabelAdd.Caption=comment\r\n"
      "[Translations]\r\n"
      "quillmere_form1.StartBtn.Caption=from translations\r\n"
      "FormAbout.LabelAdd.Caption=About text\r\n"
      "Quillmere_Form1.EditPrefix.EditLabel.Caption=Präfix\r\n"
      "Quillmere_Form1.EditPrefix.Text=  pre_  \r\n"
      "Quillmere_Form1.Caption=Titel\r\n");
  EXPECT_EQ(fButton->TextOf("Caption"), "from translations");
  EXPECT_EQ(fShared->TextOf("Caption"), "Einheit:");
  EXPECT_EQ(fLabel->TextOf("Caption"), "  Add Files ...  ");
  EXPECT_EQ(fEditLabel->TextOf("Caption"), "Präfix");
  EXPECT_EQ(fEdit->TextOf("Text"), " pre_ ");
  EXPECT_EQ(fForm.TextOf("Caption"), "Titel");
}

// Per the rows: integers accept surrounding spaces but reject junk, empty text and out-of-range
// text. Floats accept a comma as decimal point but reject words and inf. Object properties,
// unknown names and paths through a non-object fail.
TEST_F(FormTest, ValuesConvertToTheKindOfTheProperty) {
  const struct {
    const char* path;
    const char* value;
    bool changed;
  } cases[] = {
      {"EditPrefix.Width", " 250 ", true},
      {"EditPrefix.Width", "12x", false},
      {"EditPrefix.Width", "", false},
      {"EditPrefix.Width", "99999999999999999999", false},
      {"EditPrefix.Step", "1.5", true},
      {"EditPrefix.Step", "2,25", true},
      {"EditPrefix.Step", "abc", false},
      {"EditPrefix.Step", "inf", false},
      {"UseCombo.Items", "a, b ,c", true},
      {"EditPrefix.EditLabel", "x", false},
      {"EditPrefix.Missing", "x", false},
      {"Missing.Caption", "x", false},
      {"EditPrefix.Missing.Caption", "x", false},
      {"EditPrefix.Text.Caption", "x", false},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + "=" + c.value);
    EXPECT_EQ(fChanger.ChangeProperty(&fForm, c.path, c.value), c.changed);
  }
  // Width keeps the last accepted value, and Step ends at 2.25, so later calls overwrite earlier
  // ones.
  EXPECT_EQ(fEdit->IntegerOf("Width"), 250);
  EXPECT_DOUBLE_EQ(fEdit->FloatOf("Step"), 2.25);
  EXPECT_EQ(fCombo->StringsOf("Items"), (std::vector<std::string>{"a", "b", "c"}));
  // The edit's Text still has its original value, because the bad path that ends in Text.Caption
  // changed nothing.
  EXPECT_EQ(fEdit->TextOf("Text"), " web_ ");
}

// The value is split on the whole separator and each piece is trimmed. An empty inner piece is
// kept, a blank last piece is dropped, and an empty value gives an empty list.
TEST_F(FormTest, StringListPiecesFollowTheSeparator) {
  const struct {
    const char* separator;
    const char* value;
    std::vector<std::string> items;
  } cases[] = {
      {",", "a,,b, ", {"a", "", "b"}},
      {",", "", {}},
      {" | ", "one | two", {"one", "two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    fChanger.SetSeparator(c.separator);
    EXPECT_TRUE(fChanger.ChangeProperty(&fForm, "UseCombo.Items", c.value));
    EXPECT_EQ(fCombo->StringsOf("Items"), c.items);
  }
}

// A missing component, a value that does not convert and a line without a path are each skipped,
// and a valid entry after them still applies.
TEST_F(FormTest, BadEntriesLeaveTheOthersApplied) {
  Translate(
      "[Translations]\r\n"
      "Quillmere_Form1.Nothing.Caption=x\r\n"
      "Quillmere_Form1.EditPrefix.Width=wide\r\n"
      "Quillmere_Form1\r\n"
      "Quillmere_Form1.StartBtn.Caption=LOS\r\n");
  EXPECT_EQ(fButton->TextOf("Caption"), "LOS");
  EXPECT_EQ(fEdit->IntegerOf("Width"), 100);
}

// Translating before any file is set, with a missing file or with a null form changes nothing, and
// ChangeProperty on a null form reports false.
TEST_F(FormTest, NothingHappensWithoutFileOrForm) {
  fChanger.TranslateForm(&fForm);
  fChanger.SetLangFile((fFolder / "Missing.lng").string());
  fChanger.TranslateForm(&fForm);
  fChanger.TranslateForm(nullptr);
  EXPECT_EQ(fButton->TextOf("Caption"), "4 - START");
  EXPECT_FALSE(fChanger.ChangeProperty(nullptr, "A.B", "x"));
}

class TemplateTest : public FormTest {
 protected:
  // The out folder is never made by the test, so saving the template has to create it.
  TemplateTest() { fChanger.SetTemplateFile(fFolder / "out/Native.lng"); }
  TLangFile Written() { return TLangFile::Load(fFolder / "out/Native.lng"); }
};

// Texts are trimmed and written as Form.Control.Property in component order, ampersands kept.
// Excluded Category, action-linked controls and the web browser are left out, _lng controls go to
// LngControls and a sub-object is written under its path.
TEST_F(TemplateTest, WritesEveryTextUnderItsPath) {
  fButton->Action = true;
  fLabel->Text("Category", "never");
  fChanger.SaveProperties(&fForm, {TSaveKindProperties::skStringProperties});
  const TLangFile file = Written();
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(file.ReadSectionValues("Translations"),
            (Pairs{{"Quillmere_Form1.Caption", "Quillmere 1.0"},
                   {"Quillmere_Form1.LabelAdd.Caption", "Add Files ..."},
                   {"Quillmere_Form1.LabelAdd.Hint", "Files"},
                   {"Quillmere_Form1.MenuOpen.Caption", "&Open"},
                   {"Quillmere_Form1.LabelName.Caption", "#File Name"},
                   {"Quillmere_Form1.EditPrefix.Text", "web_"},
                   {"Quillmere_Form1.EditPrefix.EditLabel.Caption", "Prefix"}}));
  EXPECT_EQ(file.ReadSectionValues("LngControls"), (Pairs{{"LabelUnits_lng.Caption", "Units:"}}));
}

// Exclusion matches regardless of case, so width drops Width. The Hint is not written because its
// text Files is already a key in the existing LngCaptions, which survives the save.
TEST_F(TemplateTest, KindsAndExclusionsAndCaptionsAlreadyShared) {
  testing::WriteLang(fFolder / "out/Native.lng", "[LngCaptions]\r\nFiles=\r\n");
  fChanger.SetExcludeProperties({"width"});
  fChanger.SaveProperties(
      &fForm, {TSaveKindProperties::skIntegerProperties, TSaveKindProperties::skFloatProperties,
               TSaveKindProperties::skStringProperties});
  const TLangFile file = Written();
  EXPECT_EQ(file.ReadString("Translations", "Quillmere_Form1.EditPrefix.Step"), "0.5");
  EXPECT_EQ(file.ReadString("Translations", "Quillmere_Form1.EditPrefix.Width"), std::nullopt);
  EXPECT_EQ(file.ReadString("Translations", "Quillmere_Form1.LabelAdd.Hint"), std::nullopt);
  EXPECT_EQ(file.ReadString("LngCaptions", "Files"), "");
}

TEST_F(TemplateTest, ComponentReachedThroughAPropertyIsNotWrittenTwice) {
  // EditLabel now points to a form component, which is written under its own name and not again
  // under this path.
  fEdit->Object("EditLabel", fLabel);
  fChanger.SaveProperties(&fForm, {TSaveKindProperties::skStringProperties});
  EXPECT_EQ(Written().ReadString("Translations", "Quillmere_Form1.EditPrefix.EditLabel.Caption"),
            std::nullopt);
}

// The Owner loop must end, and a second save must give the same bytes, so existing entries are not
// added twice. The file starts with the UTF-16LE byte-order mark.
TEST_F(TemplateTest, SelfReferenceEndsAndWritingTwiceGivesTheSameFile) {
  fEditLabel->Object("Owner", fEditLabel.get());
  fChanger.SaveProperties(&fForm, {TSaveKindProperties::skStringProperties});
  const std::string first = ReadBytes(fFolder / "out/Native.lng");
  ASSERT_EQ(first.substr(0, 2), "\xFF\xFE");
  fChanger.SaveProperties(&fForm, {TSaveKindProperties::skStringProperties});
  EXPECT_EQ(ReadBytes(fFolder / "out/Native.lng"), first);
}

// A regular file stands where a folder is needed, so creating the template fails and
// SaveProperties throws instead of hiding the error.
TEST_F(TemplateTest, UnwritableTemplateReachesTheCaller) {
  testing::WriteBytes(fFolder / "file", "x");
  fChanger.SetTemplateFile(fFolder / "file/Native.lng");
  EXPECT_THROW(fChanger.SaveProperties(&fForm, {TSaveKindProperties::skStringProperties}),
               std::runtime_error);
}

TEST(LangChangerTest, TemplateDefaultsToTheUserDataFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied into a string, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/tmp/quillmere-data-home", 1);
  EXPECT_EQ(TLangChanger().TemplateFile(), "/tmp/quillmere-data-home/quillmere/Native.lng");
  // A relative XDG_DATA_HOME is ignored, so the folder keeps the name quillmere but does not start
  // with relative.
  setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(UserDataFolder().filename(), "quillmere");
  EXPECT_NE(UserDataFolder().string().rfind("relative", 0), 0u);
  // Restores the caller's environment so later tests see the original value or none.
  if (old) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace quillmere
