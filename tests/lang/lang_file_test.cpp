/*
 * Tests the language-file layer from raw bytes to lookups. DecodeLangText turns bytes in any
 * accepted encoding into UTF-8, SplitLangLines breaks that text into lines, and TLangFile::Parse
 * builds sections that ReadString, ReadKeys and ReadSectionValues query with names matched
 * regardless of case. On the write side, WriteString fills a TLangFile and Save emits UTF-16 LE
 * with a byte-order mark, while Load reads a file back and yields no sections when the file cannot
 * be used. RepairLangLines is checked on its own, as an in-place edit of a line vector that
 * reports how many lines it changed.
 */
#include "lang/lang_file.h"

#include <gtest/gtest.h>

#include "lang_test_support.h"

namespace quillmere {
namespace {

using testing::ReadBytes;
using testing::TLangTempFolder;
using testing::WriteBytes;

// "[a]" CR LF "k=ö😀" written out by hand in each encoding.
const std::string kUtf16Le("[\0a\0]\0\r\0\n\0k\0=\0\xF6\0\x3D\xD8\x00\xDE", 20);
// The same UTF-16 units as kUtf16Le with the two bytes of each unit swapped, again without a mark,
// since the cases below prepend it.
const std::string kUtf16Be("\0[\0a\0]\0\r\0\n\0k\0=\0\xF6\xD8\x3D\xDE\x00", 20);
// The expected decoding of every case: UTF-8 without a mark, so a decoder must drop any mark
// rather than carry it into the first line.
const std::string kUtf8 = "[a]\r\nk=\xC3\xB6\xF0\x9F\x98\x80";

TEST(LangFileTest, DecodesEveryEncodingToTheSameText) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-16 LE with mark", "\xFF\xFE" + kUtf16Le},
      {"UTF-16 LE without mark", kUtf16Le},
      {"UTF-16 BE with mark", "\xFE\xFF" + kUtf16Be},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + kUtf8},
      {"UTF-8 without mark", kUtf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = DecodeLangText(c.bytes);
    EXPECT_EQ(text, kUtf8);
    // Parsing the decoded text shows that the header "[a]" and the key "k" are found as "A" and
    // "K", and that the non-ASCII characters of the value come through intact.
    const TLangFile file = TLangFile::Parse(SplitLangLines(text));
    EXPECT_EQ(file.ReadString("A", "K"), "\xC3\xB6\xF0\x9F\x98\x80");
  }
  // Encoding runs the other way and prepends the LE mark, so converting kUtf8 back reproduces the
  // first case byte for byte.
  EXPECT_EQ(EncodeUtf16Le(kUtf8), "\xFF\xFE" + kUtf16Le);
}

TEST(LangFileTest, LoneSurrogateAndOddByteDoNotBreakDecoding) {
  // The input is an LE mark, a high surrogate with no partner, the unit "x" and one trailing byte.
  // The lone surrogate becomes the replacement character, "x" survives, and the odd byte is
  // dropped without failing the whole decode.
  EXPECT_EQ(DecodeLangText(std::string("\xFF\xFE\x3D\xD8x\0y", 7)), "\xEF\xBF\xBDx");
}

TEST(LangFileTest, ParsesSectionsKeysAndComments) {
  // The line ends mix CR LF, a bare LF and a bare CR, so SplitLangLines must break on each of the
  // three.
  const TLangFile file =
      TLangFile::Parse(SplitLangLines("orphan=before any section\r\n"
                                      "  [ First ]  \n"
                                      "; a comment=not an entry\r"
                                      "  Key  =  a = b  \r\n"
                                      "key=second of the same key\r\n"
                                      "Plain line\r\n"
                                      "\r\n"
                                      "#Note=comment entry\r\n"
                                      "[second]\r\n"
                                      "Empty=\r\n"));
  // Only two sections result: the entry before any header opens no section of its own, and
  // comment, plain and blank lines add nothing.
  ASSERT_EQ(file.Sections.size(), 2u);
  // Blanks around the brackets and around the name inside them are trimmed.
  EXPECT_EQ(file.Sections[0].Name, "First");
  // Key and value are trimmed at their outer edges only, and the value is everything after the
  // first '=', so "a = b" keeps its inner blanks and its second '='.
  EXPECT_EQ(file.ReadString("FIRST", "KEY"), "a = b");
  EXPECT_EQ(file.ReadString("first", "orphan"), std::nullopt);
  EXPECT_EQ(file.ReadString("first", "; a comment"), std::nullopt);
  EXPECT_EQ(file.ReadString("first", "Plain line"), std::nullopt);
  // '#' does not mark a comment: "#Note" is an ordinary key, unlike the ';' line above.
  EXPECT_EQ(file.ReadString("first", "#Note"), "comment entry");
  // An empty value reads as "", which is distinct from the nullopt returned for a key that is
  // absent.
  EXPECT_EQ(file.ReadString("Second", "empty"), "");
  // A key repeated with another case is kept twice, in file order, with the spelling of each line.
  EXPECT_EQ(file.ReadKeys("first"), (std::vector<std::string>{"Key", "key", "#Note"}));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Each key is paired with the value that ReadString finds for it, which is the first match, so
  // the duplicate "key" reports "a = b" and not its own value.
  EXPECT_EQ(file.ReadSectionValues("first"),
            (Pairs{{"Key", "a = b"}, {"key", "a = b"}, {"#Note", "comment entry"}}));
}

// The second WriteString differs from the first only in case, so it replaces the value in place
// and keeps the spellings "S" and "K". The expected file is 23 UTF-16 units plus the two-byte
// mark, 48 bytes in all, with a blank line after each section.
TEST(LangFileTest, WritesUtf16WithMarkAndEmptyLineAfterEachSection) {
  TLangTempFolder folder;
  TLangFile file;
  file.WriteString("S", "K", "v");
  file.WriteString("s", "k", "w");
  file.WriteString("T", "\xC3\xA9", "");
  file.Save(folder / "out.lng");
  // Written out by hand: "[S]\r\nK=w\r\n\r\n[T]\r\né=\r\n\r\n".
  const std::string expected(
      "\xFF\xFE[\0S\0]\0\r\0\n\0K\0=\0w\0\r\0\n\0\r\0\n\0"
      "[\0T\0]\0\r\0\n\0\xE9\0=\0\r\0\n\0\r\0\n\0",
      48);
  EXPECT_EQ(ReadBytes(folder / "out.lng"), expected);
}

// The return value counts the lines that were changed. Only "  Hello  ", a plain line inside a
// section, is trimmed and given a trailing '='. The entry, the blank and whitespace-only lines,
// the "[Other] " header and "x]" are all left as they are.
TEST(LangFileTest, RepairTurnsPlainLinesIntoKeys) {
  std::vector<std::string> lines{"[Section]", "  Hello  ", "a=b", "", "   ", "[Other] ", "x]"};
  EXPECT_EQ(RepairLangLines(lines), 1);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[Section]", "Hello=", "a=b", "", "   ", "[Other] ", "x]"}));
}

// Load does not throw for a missing file, for a folder passed as the file, or for a zero-byte
// file; each gives an empty TLangFile.
TEST(LangFileTest, MissingOrUnreadableFileLoadsEmpty) {
  TLangTempFolder folder;
  EXPECT_TRUE(TLangFile::Load(folder / "none.lng").Sections.empty());
  EXPECT_TRUE(TLangFile::Load(folder.Path()).Sections.empty());
  WriteBytes(folder / "empty.lng", "");
  EXPECT_TRUE(TLangFile::Load(folder / "empty.lng").Sections.empty());
}

// Save creates the missing "deep/er" folders. An ordinary file standing where a folder is needed
// makes Save throw std::runtime_error instead of failing silently.
TEST(LangFileTest, SaveIntoMissingFolderCreatesItAndFailureThrows) {
  TLangTempFolder folder;
  TLangFile file;
  file.WriteString("S", "k", "v");
  file.Save(folder / "deep/er/Native.lng");
  EXPECT_EQ(TLangFile::Load(folder / "deep/er/Native.lng").ReadString("S", "k"), "v");
  WriteBytes(folder / "blocker", "x");
  EXPECT_THROW(file.Save(folder / "blocker/Native.lng"), std::runtime_error);
}

}  // namespace
}  // namespace quillmere
