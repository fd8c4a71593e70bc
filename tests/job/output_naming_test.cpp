/*
 * Tests how an output path is built from an input file and the job settings: the folder (the
 * output path, the source folder or a child of it), the prefix and suffix used only while
 * renaming, and the output's lower-case extension. It also tests the frame numbers added for
 * formats that hold one picture per file. The overwrite question is covered too: how each dialog
 * answer sets the run flags, when earlier answers decide without asking, and how the message
 * passes through the host's translation.
 */
#include "job/output_naming.h"

#include <gtest/gtest.h>

#include <climits>

#include "job/batch_test_support.h"

namespace quillmere {
namespace {

using testing_support::TScriptedHost;

TEST(EnsureTrailingSeparatorTest, AppendsOneSlashWhereNoneEnds) {
  // An empty folder stays empty rather than becoming "/", which is why an empty Path gives a bare
  // relative name.
  EXPECT_EQ(EnsureTrailingSeparator(""), "");
  EXPECT_EQ(EnsureTrailingSeparator("/"), "/");
  EXPECT_EQ(EnsureTrailingSeparator("out/"), "out/");
  EXPECT_EQ(EnsureTrailingSeparator("out"), "out/");
  // Drive letters and colons mean nothing on POSIX.
  EXPECT_EQ(EnsureTrailingSeparator("D"), "D/");
  EXPECT_EQ(EnsureTrailingSeparator("C:"), "C:/");
}

TEST(OutputPathForTest, FolderNameAndExtensionRules) {
  struct Case {
    const char* directory;
    const char* file;
    const char* path;
    bool sourceFolder, child, rename;
    const char* extension;
    const char* expected;
  };
  // The stem is what comes before the last dot, so ".hidden" has an empty stem and "README", with
  // no dot, keeps its whole name.
  const Case cases[] = {
      // The extension is always the output's own lower-case one.
      {"/in/", "photo.JPG", "/out", false, false, false, "png", "/out/photo.png"},
      {"/in/", "photo.2020.jpg", "/out/", false, false, false, "jpg", "/out/photo.2020.jpg"},
      {"/in/", "README", "/out", false, false, false, "jpg", "/out/README.jpg"},
      {"/in/", ".hidden", "/out", false, false, false, "jpg", "/out/.jpg"},
      // An empty Path leaves the bare file name, relative to the current folder.
      {"/in/", "a.jpg", "", false, false, false, "jpg", "a.jpg"},
      {"/in/", "IMG_0001.jpg", "/out", false, false, true, "jpg", "/out/web_IMG_0001_small.jpg"},
      {"/in/", "IMG_0001.jpg", "/out", true, false, false, "jpg", "/in/IMG_0001.jpg"},
      {"/in", "a.bmp", "/out", true, false, false, "jpg", "/in/a.jpg"},
      {"/in/", "a.bmp", "/out", true, true, false, "jpg", "/in/new/deeper/a.jpg"},
      // The child folder needs the same-folder mode.
      {"/in/", "a.bmp", "/out", false, true, false, "jpg", "/out/a.jpg"},
  };
  // Prefix, suffix and child folder name are the same in every case, so they show up in an
  // expected path only where that case turns renaming or the child folder on.
  for (const Case& c : cases) {
    JobSettings s;
    s.Path = c.path;
    s.UseSourceFolder = c.sourceFolder;
    s.ChildFolder = c.child;
    s.ChildFolderName = "new/deeper";
    s.RenameFiles = c.rename;
    s.FilePrefix = "web_";
    s.FileSuffix = "_small";
    s.Extension = c.extension;
    // The input is passed as its file name and its folder; the "/in" case shows that a folder
    // without a trailing slash still gets one.
    EXPECT_EQ(OutputPathFor({c.file, c.directory}, s), c.expected) << c.directory << c.file;
  }
}

TEST(OutputPathForTest, PrefixAndSuffixOnlyWhileRenaming) {
  JobSettings s;
  s.Path = "/out";
  s.FilePrefix = "web_";
  s.FileSuffix = "_small";
  s.RenameFiles = false;
  EXPECT_EQ(OutputPathFor({"IMG_0001.jpg", "/in/"}, s), "/out/IMG_0001.jpg");
}

TEST(FileNamePartsErrorTest, SeparatorsAreRefusedOnlyWhenTheNamesAreModified) {
  JobSettings settings;
  settings.RenameFiles = true;
  EXPECT_EQ(FileNamePartsError(settings), "");
  settings.FilePrefix = "..web_";  // dots are part of a name
  settings.FileSuffix = "_small..";
  EXPECT_EQ(FileNamePartsError(settings), "");
  settings.FileSuffix = "/../x";
  EXPECT_EQ(FileNamePartsError(settings), "The suffix of file names cannot contain \"/\"");
  // The suffix is still bad here, yet the message names the prefix, so the prefix is checked
  // first; a NUL byte gets the same message as "/".
  settings.FilePrefix = std::string("a\0b", 3);
  EXPECT_EQ(FileNamePartsError(settings), "The prefix of file names cannot contain \"/\"");
  // With renaming off, prefix and suffix are not used and so not checked.
  settings.RenameFiles = false;
  EXPECT_EQ(FileNamePartsError(settings), "");
}

TEST(FramePathForTest, NumbersFramesWithPaddingFromTheCount) {
  struct Case {
    int32_t index, count;
    const char* expected;
  };
  // The frame number is index + 1, padded to the digit count of count + 1: 8 frames give one
  // digit, 9 give two (_01 to _09), and 99 or 100 give three. A count of 1 or less keeps the name
  // unnumbered.
  const Case cases[] = {
      {0, 1, "/o/name.jpg"},
      {0, 2, "/o/name_1.jpg"},
      {7, 8, "/o/name_8.jpg"},
      {0, 9, "/o/name_01.jpg"},
      {8, 9, "/o/name_09.jpg"},
      {9, 10, "/o/name_10.jpg"},
      {0, 99, "/o/name_001.jpg"},
      {98, 99, "/o/name_099.jpg"},
      {0, 100, "/o/name_001.jpg"},
      {0, 0, "/o/name.jpg"},
      {0, -5, "/o/name.jpg"},
      {-1, 3, "/o/name_0.jpg"},
      {INT_MAX - 1, INT_MAX, "/o/name_2147483647.jpg"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FramePathFor("/o/name.jpg", c.index, c.count), c.expected)
        << c.index << " of " << c.count;
  // A dot in the folder is not taken for an extension; in a name without one, the number goes at
  // the end.
  EXPECT_EQ(FramePathFor("/o.d/name", 1, 3), "/o.d/name_2");
}

TEST(FramePathForTest, MultiPageFormatsKeepOneName) {
  for (const char* path :
       {"/o/name.gif", "/o/name.tif", "/o/name.dcx", "/o/name.pdf", "/o/name.ps", "/o/name.PDF"})
    EXPECT_EQ(FramePathFor(path, 2, 3), path);
  // The path check ignores case (".PDF" keeps its name), but the extension must match exactly:
  // "tiff" is not in the list.
  EXPECT_TRUE(IsMultiPageExtension("tif"));
  EXPECT_FALSE(IsMultiPageExtension("tiff"));
}

// The answers, flags and second question of the overwrite dialog.
TEST(ConfirmOverwriteTest, EachAnswer) {
  struct Case {
    TOverwriteAnswer answer;
    bool secondAnswer;
    bool result, yesToAll, noToAll, cancelled, secondAsked;
  };
  // "Yes to All" asks a second question, whose answer alone sets YesToAll; the file is overwritten
  // either way. A closed dialog and an unknown answer act as No and set no flag.
  const Case cases[] = {
      {oaYes, false, true, false, false, false, false},
      {oaNo, false, false, false, false, false, false},
      {oaCancel, false, false, false, false, true, false},
      {oaNoToAll, false, false, false, true, false, false},
      {oaYesToAll, true, true, true, false, false, true},
      {oaYesToAll, false, true, false, false, false, true},
      {oaClosed, false, false, false, false, false, false},
      {static_cast<TOverwriteAnswer>(99), false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    TScriptedHost host;
    host.Answers = {c.answer};
    host.AllAnswers = {c.secondAnswer};
    TRunFlags flags;
    EXPECT_EQ(ConfirmOverwrite("/o/a.jpg", true, flags, host), c.result) << c.answer;
    EXPECT_EQ(flags.YesToAll, c.yesToAll) << c.answer;
    EXPECT_EQ(flags.NoToAll, c.noToAll) << c.answer;
    EXPECT_EQ(flags.CancelPressed, c.cancelled) << c.answer;
    EXPECT_EQ(host.AllMessages.size(), c.secondAsked ? 1u : 0u) << c.answer;
  }
}

// With false as the second argument the result is true and nothing is asked, even under NoToAll.
TEST(ConfirmOverwriteTest, EarlierAnswersDecideWithoutAsking) {
  TScriptedHost host;
  TRunFlags flags;
  EXPECT_TRUE(ConfirmOverwrite("/o/a.jpg", false, flags, host));
  flags.NoToAll = true;
  EXPECT_FALSE(ConfirmOverwrite("/o/a.jpg", true, flags, host));
  EXPECT_TRUE(ConfirmOverwrite("/o/b.jpg", false, flags, host));
  // A confirmation for this file wins over NoToAll, which is still set here.
  flags.OverwriteConfirmedForFile = true;
  EXPECT_TRUE(ConfirmOverwrite("/o/a.jpg", true, flags, host));
  flags = TRunFlags();
  flags.YesToAll = true;
  EXPECT_TRUE(ConfirmOverwrite("/o/a.jpg", true, flags, host));
  // None of these calls reached the dialog.
  EXPECT_TRUE(host.Asked.empty());
}

TEST(ConfirmOverwriteTest, QuestionTextPassesThroughTranslation) {
  class TranslatingHost : public TScriptedHost {
   public:
    std::string Message;
    std::string TranslateMessage(std::string_view english) override {
      return "<" + std::string(english) + ">";
    }
    TOverwriteAnswer AskOverwrite(const std::string&, const std::string& message) override {
      Message = message;
      return oaYes;
    }
  } host;
  TRunFlags flags;
  ConfirmOverwrite("/o/a.jpg", true, flags, host);
  // Each English fragment is translated on its own, and the path is put between them untranslated,
  // with a "\r\n" line break before the question.
  EXPECT_EQ(host.Message,
            "<File> /o/a.jpg <already exists!> \r\n <Are you sure you want to overwrite it?>");
}

}  // namespace
}  // namespace quillmere
