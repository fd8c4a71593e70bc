#include "filelist/list_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "filelist/temp_folder.h"

namespace quillmere {
namespace {

using Lines = std::vector<std::string>;

std::vector<std::string> Paths(const FileList& list) {
  std::vector<std::string> paths;
  for (const FileListEntry& row : list.Rows()) paths.push_back(row.FullPath());
  return paths;
}

// UTF-16 code units as bytes in the given order, after the matching byte-order mark.
std::string Utf16(const std::u16string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

TEST(ListFileTest, DecodeLineBreaks) {
  struct Case {
    std::string Bytes;
    Lines Expected;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"\r\n", {""}},
      {"a\n\n", {"a", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"a\nb\0c\nd", {"a", "b"}},
      {std::string("\0a\r\n", 4), {}},
      {"\xEF\xBB\xBF/x/\xC3\xA9.jpg\r\n", {"/x/\xC3\xA9.jpg"}},
      // Without a mark the bytes are kept even where they are not UTF-8 (a Latin-1 name).
      {"/x/\xE9t\xE9.jpg", {"/x/\xE9t\xE9.jpg"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeListText(c.Bytes), c.Expected) << testing::PrintToString(c.Bytes);
  }
}

TEST(ListFileTest, DecodeUtf16WithByteOrderMark) {
  // é (U+00E9), a CJK character (U+6F22) and a character outside the 16-bit plane (U+1F600),
  // none of which a legacy 8-bit code page holds in full.
  const std::u16string text = u"/p/\u00E9\u6F22\U0001F600.jpg\r\n/q/b.jpg\n";
  const Lines expected = {"/p/\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80.jpg", "/q/b.jpg"};
  EXPECT_EQ(DecodeListText(Utf16(text, false)), expected);
  EXPECT_EQ(DecodeListText(Utf16(text, true)), expected);

  // A NUL ends the text; an unpaired surrogate becomes U+FFFD; an odd last byte is dropped.
  EXPECT_EQ(DecodeListText(Utf16(std::u16string(u"a\r\nb\0c", 6), false)), (Lines{"a", "b"}));
  EXPECT_EQ(DecodeListText(Utf16(std::u16string{u'x', char16_t(0xD800), u'y'}, false)),
            (Lines{"x\xEF\xBF\xBDy"}));
  EXPECT_EQ(DecodeListText(Utf16(u"ab", false) + "c"), (Lines{"ab"}));
}

TEST(ListFileTest, SaveWritesUtf8LinesEndedByCrLfAndLoadGivesTheRowsBack) {
  TempFolder temp;
  FileList list;
  list.AppendPaths({"/p/a.jpg", "/p/sub/\xC3\xA9.png", "relative.gif"});
  const std::string file = temp / "list.bfl";
  temp.Write("list.bfl", "an older and much longer list that must disappear completely\r\n");
  SaveListFile(file, list);
  EXPECT_EQ(ReadBytes(file), "/p/a.jpg\r\n/p/sub/\xC3\xA9.png\r\nrelative.gif\r\n");

  FileList loaded;
  LoadListFile(file, loaded);
  EXPECT_EQ(Paths(loaded), Paths(list));
  EXPECT_EQ(loaded.Rows()[1].Directory, "/p/sub/");
  // Loading again appends every row again, unsorted.
  LoadListFile(file, loaded);
  EXPECT_EQ(loaded.Count(), 6u);
  EXPECT_EQ(loaded.Rows()[3].FullPath(), "/p/a.jpg");

  SaveListFile(temp / "empty.txt", FileList());
  EXPECT_EQ(ReadBytes(temp / "empty.txt"), "");
}

TEST(ListFileTest, LoadTrimsLinesAndSkipsBlankOnes) {
  TempFolder temp;
  // Bytes up to the space are trimmed; DEL (0x7f) and multi-byte characters are not. A line
  // left blank names no file.
  const std::string file =
      temp.Write("hand.txt", "  /x/a.jpg\t\r\n\r\n \t \r\n\x01 \x7f\n\t/y/b.jpg\n \xC3\xA9.png \n");
  FileList list;
  LoadListFile(file, list);
  EXPECT_EQ(Paths(list),
            (std::vector<std::string>{"/x/a.jpg", "\x7f", "/y/b.jpg", "\xC3\xA9.png"}));
}

TEST(ListFileTest, ErrorsNameTheFileAndTheReasonAndLeaveTheListAlone) {
  TempFolder temp;
  FileList list;
  list.AppendPaths({"/kept.jpg"});
  const std::string missing = temp / "missing.bfl";
  try {
    LoadListFile(missing, list);
    FAIL() << "no error";
  } catch (const EListFileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open file \"" + missing + "\". No such file or directory");
    EXPECT_EQ(error.MessageTemplate(), "Cannot open file \"%s\". %s");
    EXPECT_EQ(error.FileName(), missing);
  }
  // A folder opens but cannot be read as a list.
  EXPECT_THROW(LoadListFile(temp.Path(), list), EListFileError);
  EXPECT_EQ(list.Count(), 1u);

  const std::string badFolder = temp / "no-such-folder/list.bfl";
  try {
    SaveListFile(badFolder, list);
    FAIL() << "no error";
  } catch (const EListFileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot create file \"" + badFolder + "\". No such file or directory");
  }
}

}  // namespace
}  // namespace quillmere
