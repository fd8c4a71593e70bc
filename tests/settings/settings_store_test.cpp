/*
 * Tests SettingsStore, which holds named registry-style values (strings, dwords, binary and other
 * hex kinds) and reads and writes them as registry-export text with one options section. Values
 * are set or parsed in, read through typed accessors with fallbacks, and serialized in insertion
 * order. Parsing tolerates hand edits and records unreadable lines in Problem(). Load and Save tie
 * the store to a file path; the last tests check error text, file mode, links and the default path
 * taken from XDG_CONFIG_HOME.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "filelist/temp_folder.h"

namespace quillmere {
namespace {

// Header and the one section whose values the store keeps; values in other sections are skipped.
constexpr const char* kHead =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_CURRENT_USER\\Software\\Tarnwick\\Quillmere\\Options]\n";

// Entry names in directory order, unsorted; the tests compare only folders expected to hold one
// entry, to catch leftover temporary files.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  return names;
}

TEST(SettingsStoreTest, WritesTheRegistryExportFormat) {
  SettingsStore store;
  store.SetString("Path", "C:\\Users\\\"me\"");
  store.SetDWord("NewWidth", 1000);
  store.SetDWord("Negative", static_cast<uint32_t>(-2));
  store.WriteDouble("NewWidthAct", 6.5);
  store.SetBinary("Empty", {});
  store.SetString("Break", "a\nb");
  // Strings escape backslashes and quotes, and dwords are eight lowercase hex digits, so 1000
  // gives 000003e8 and -2 gives fffffffe. A double is written as its eight raw bytes in hex, and a
  // string with a line break is written as hex(1), UTF-16 little-endian with a closing NUL.
  EXPECT_EQ(store.Serialize(), std::string(kHead) +
                                   "\"Path\"=\"C:\\\\Users\\\\\\\"me\\\"\"\n"
                                   "\"NewWidth\"=dword:000003e8\n"
                                   "\"Negative\"=dword:fffffffe\n"
                                   "\"NewWidthAct\"=hex:00,00,00,00,00,00,1a,40\n"
                                   "\"Empty\"=hex:\n"
                                   "\"Break\"=hex(1):61,00,0a,00,62,00,00,00\n");

  SettingsStore back;
  back.Parse(store.Serialize());
  ASSERT_EQ(back.Values().size(), 6u);
  EXPECT_EQ(back.ReadString("Break", ""), "a\nb");
  EXPECT_EQ(back.ReadString("Path", ""), "C:\\Users\\\"me\"");
  EXPECT_EQ(back.Find("NewWidth")->Kind, RegValueKind::DWord);
  EXPECT_EQ(back.ReadInteger("NewWidth", 0), 1000);
  EXPECT_EQ(back.ReadInteger("Negative", 0), -2);
  EXPECT_EQ(back.ReadDouble("NewWidthAct", 0), 6.5);
  EXPECT_EQ(back.Find("Empty")->Kind, RegValueKind::Binary);
  // Serializing the parsed copy reproduces the text exactly, so the format round-trips.
  EXPECT_EQ(back.Serialize(), store.Serialize());
}

TEST(SettingsStoreTest, HandEditedFileWithBadLines) {
  const std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\"Before\"=dword:00000001\r\n"  // outside any section
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Tarnwick\\Quillmere\\Other]\r\n"
      "\"Elsewhere\"=dword:00000001\r\n"
      "[hkey_current_user\\software\\tarnwick\\quillmere\\options]  \r\n"
      "; a comment\r\n"
      "garbage without quotes\r\n"
      "\"TooLong\"=dword:123456789\r\n"
      "\"NotHex\"=dword:xyz\r\n"
      "\"BadByte\"=hex:0g\r\n"
      "\"NoComma\"=hex:01 02\r\n"
      "\"TrailingComma\"=hex:01,\r\n"
      "\"Trailing\"=\"text\" junk\r\n"
      "\"Open\"=\"never closed\r\n"
      "\"Next\"=dword:0000002A\r\n"
      "\"NoEquals\" dword:00000001\r\n"
      "@=\"default value\"\r\n"
      "  \"Spaced\" = \"ok\"  \r\n"
      "\"Wrapped\"=hex:00,00,00,00,\\\r\n"
      "  00,00,18,40\r\n"
      "\"Qword\"=hex(b):01,02,03,04,05,06,07,08\r\n"
      "\"newwidth\"=dword:00000001\r\n"
      "\"NEWWIDTH\"=dword:00000002\r\n"
      "\"Gone\"=dword:00000001\r\n"
      "\"Gone\"=-\r\n"
      "\"Inner\"=\"a\"b\" \r\n"
      "\"Lines\"=hex(1):6c,00,0d,00,0a,00,3d,d8,00,de,00,00\r\n";
  SettingsStore store;
  // The text has a byte-order mark and CRLF line ends, and the options section is written in lower
  // case with trailing spaces; all of these are accepted.
  store.Parse(text);
  std::vector<std::string> names;
  for (const RegValue& value : store.Values()) names.push_back(value.Name);
  // Only values that parse inside the options section are kept: Before, Elsewhere, the broken
  // lines, NoEquals and the default value @ are dropped, Gone is removed by its =- line, and the
  // three NewWidth spellings share one entry.
  EXPECT_EQ(names, (std::vector<std::string>{"Next", "Spaced", "Wrapped", "Qword", "newwidth",
                                             "Inner", "Lines"}));
  EXPECT_EQ(store.ReadInteger("Next", 0), 42);
  EXPECT_EQ(store.ReadString("Spaced", ""), "ok");
  // The backslash at the line end continues the hex list on the next line.
  EXPECT_EQ(store.ReadDouble("Wrapped", 0), 6.0);
  EXPECT_EQ(store.Find("Qword")->Kind, RegValueKind::Other);
  // An unknown hex kind is kept but is not an integer, so the fallback comes back.
  EXPECT_EQ(store.ReadInteger("Qword", -7), -7);
  // Names compare without regard to case; the last value wins, the first spelling stays.
  EXPECT_EQ(store.ReadInteger("NewWidth", 0), 2);
  // A quoted string ends at the last quote of its line.
  EXPECT_EQ(store.ReadString("Inner", ""), "a\"b");
  // The binary string form: UTF-16 with a surrogate pair (U+1F600) and a line break.
  EXPECT_EQ(store.Find("Lines")->Kind, RegValueKind::String);
  EXPECT_EQ(store.ReadString("Lines", ""), "l\r\n\xF0\x9F\x98\x80");
  // What was left out is told, by line: a value outside any section, the garbage and the
  // values that do not parse (the first five named).
  EXPECT_FALSE(store.NotASettingsFile());
  EXPECT_EQ(store.Problem(), "lines 2, 8, 9, 10, 11, ... cannot be read");

  const std::string saved = store.Serialize();
  EXPECT_NE(saved.find("\"Qword\"=hex(b):01,02,03,04,05,06,07,08\n"), std::string::npos);
  SettingsStore again;
  again.Parse(saved);
  EXPECT_EQ(again.Serialize(), saved);
  // The rewritten text holds only good values, so a fresh parse reports nothing.
  EXPECT_EQ(again.Problem(), "");

  // Text that does not begin with the header is no settings file, whatever follows.
  SettingsStore garbage;
  garbage.Parse("\x89PNG\r\n\x1a\n" + std::string(kHead));
  EXPECT_TRUE(garbage.NotASettingsFile());
  EXPECT_NE(garbage.Problem().find("not a settings file"), std::string::npos);
  SettingsStore blank;
  blank.Parse(" \r\n\n");
  EXPECT_EQ(blank.Problem(), "");
  EXPECT_EQ(again.ReadString("Lines", ""), "l\r\n\xF0\x9F\x98\x80");
  EXPECT_EQ(again.ReadString("Inner", ""), "a\"b");
}

TEST(SettingsStoreTest, TypedReadsAndWrites) {
  SettingsStore store;
  store.Parse(std::string(kHead) +
              "\"Text\"=\"1024\"\n"
              "\"Blank\"=\" -5 \"\n"
              "\"Word\"=\"abc\"\n"
              "\"Big\"=\"2147483648\"\n"
              "\"Small\"=\"-2147483648\"\n"
              "\"Plus\"=\"+7\"\n"
              "\"All\"=dword:ffffffff\n"
              "\"Four\"=hex:00,00,80,3f\n");
  EXPECT_EQ(store.ReadInteger("Text", 0), 1024);
  // String values are parsed as decimal after trimming spaces, with an optional sign.
  EXPECT_EQ(store.ReadInteger("Blank", 0), -5);
  EXPECT_EQ(store.ReadInteger("Word", 800), 800);
  // 2147483648 is one past the int32 range, so the fallback is returned, while -2147483648 still
  // fits.
  EXPECT_EQ(store.ReadInteger("Big", 800), 800);
  EXPECT_EQ(store.ReadInteger("Small", 0), INT32_MIN);
  EXPECT_EQ(store.ReadInteger("Plus", 0), 7);
  // A dword reads as its bits taken as signed, so ffffffff gives -1.
  EXPECT_EQ(store.ReadInteger("All", 0), -1);
  EXPECT_EQ(store.ReadInteger("Four", 3), 3);
  EXPECT_EQ(store.ReadInteger("Missing", 9), 9);
  EXPECT_EQ(store.ReadString("All", "fallback"), "fallback");
  EXPECT_EQ(store.ReadDouble("Four", 1.5), 1.5);  // not 8 bytes
  // A double is read only from 8-byte binary data, never from text.
  EXPECT_EQ(store.ReadDouble("Text", 1.5), 1.5);

  store.WriteInteger("Text", 1280);
  store.WriteInteger("Fresh", -3);
  EXPECT_EQ(store.Find("Text")->Kind, RegValueKind::String);
  // WriteInteger keeps an existing value's string kind and writes decimal text, while a new name
  // becomes a dword.
  EXPECT_EQ(store.Find("Text")->Text, "1280");
  EXPECT_EQ(store.Find("Fresh")->Kind, RegValueKind::DWord);
  EXPECT_EQ(store.Find("Fresh")->DWord, 0xFFFFFFFDu);
  store.SetString("Nul", std::string("ab\0cd", 5));
  // The string read back ends at the first NUL.
  EXPECT_EQ(store.ReadString("Nul", ""), "ab");
}

TEST(SettingsStoreTest, MissingFileGivesAnEmptyStore) {
  TempFolder temp;
  SettingsStore store(temp / "none/Quillmere.reg");
  store.SetDWord("Stale", 1);
  std::string error = "untouched";
  // A missing file is no error: Load returns false, leaves the message alone and clears values set
  // before.
  EXPECT_FALSE(store.Load(&error));
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(store.Values().empty());

  SettingsStore folder(temp.Path());
  EXPECT_FALSE(folder.Load(&error));
  // Other open failures report the system's error text.
  EXPECT_EQ(error, "Is a directory");
}

TEST(SettingsStoreTest, SaveIsAtomicAndKeepsModeAndLinks) {
  TempFolder temp;
  const std::string file = temp / "Tarnwick/Quillmere.reg";
  SettingsStore store(file);
  store.SetDWord("NewWidth", 1024);
  ASSERT_TRUE(store.Save());  // creates the folder
  EXPECT_EQ(ReadBytes(file), std::string(kHead) + "\"NewWidth\"=dword:00000400\n");
  // Only the final file remains, so the save leaves no temporary file beside it.
  EXPECT_EQ(FolderNames(temp / "Tarnwick"), std::vector<std::string>{"Quillmere.reg"});
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // A newly created file is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  store.SetDWord("NewWidth", 2048);
  ASSERT_TRUE(store.Save());
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // Saving over an existing file keeps the mode it had.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(FolderNames(temp / "Tarnwick"), std::vector<std::string>{"Quillmere.reg"});

  SettingsStore loaded(file);
  ASSERT_TRUE(loaded.Load());
  EXPECT_EQ(loaded.ReadInteger("NewWidth", 0), 2048);

  // Saving through a link writes the file it points to and keeps the link.
  const std::string link = temp / "link.reg";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  SettingsStore viaLink(link);
  viaLink.SetDWord("NewWidth", 7);
  ASSERT_TRUE(viaLink.Save());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadBytes(file), std::string(kHead) + "\"NewWidth\"=dword:00000007\n");
}

TEST(SettingsStoreTest, FailedSaveReportsAndLeavesNothingBehind) {
  TempFolder temp;
  temp.Write("plain", "not a folder");
  SettingsStore store(temp / "plain/Tarnwick/Quillmere.reg");
  store.SetDWord("NewWidth", 1);
  std::string error;
  EXPECT_FALSE(store.Save(&error));
  // A plain file where a folder is needed fails the save with the system's message, and nothing is
  // created.
  EXPECT_EQ(error, "Not a directory");
  EXPECT_EQ(FolderNames(temp.Path()), std::vector<std::string>{"plain"});
  // A store without a file name cannot be saved.
  EXPECT_FALSE(SettingsStore().Save(&error));
}

TEST(SettingsStoreTest, DefaultFileNameFollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string savedValue = saved != nullptr ? saved : "";
  setenv("XDG_CONFIG_HOME", "/cfg/", 1);
  // The trailing slash of an absolute value is not doubled.
  EXPECT_EQ(SettingsStore::DefaultFileName(), "/cfg/Tarnwick/Quillmere.reg");
  setenv("XDG_CONFIG_HOME", "relative", 1);
  // A relative value is ignored, and the home folder's .config is used instead.
  EXPECT_EQ(SettingsStore::DefaultFileName(), HomeFolder() + ".config/Tarnwick/Quillmere.reg");
  // Restoring the variable keeps it from leaking into later tests in the same process.
  if (saved != nullptr) {
    setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  EXPECT_TRUE(HomeFolder().ends_with("/"));
}

}  // namespace
}  // namespace quillmere
