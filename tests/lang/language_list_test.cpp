/*
 * Tests the language catalogue. ListLanguages collects ".lng" files from an ordered list of search
 * folders. LanguageFlagIndex maps an exact language name to a flag number, and LanguageFlagFile
 * turns that number into an existing picture under flags/. LanguageFile picks the folder that
 * holds a given language, and LanguageSearchFolders builds the folder list, which ends with the
 * user data folder.
 */
#include "lang/language_list.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "lang/lang_changer.h"
#include "lang_test_support.h"

namespace quillmere {
namespace {

using testing::TLangTempFolder;
using testing::WriteBytes;

TEST(LanguageListTest, ListsLanguageFilesWithTheirFlags) {
  TLangTempFolder program;
  TLangTempFolder user;
  // The names include a lower-case twin of "German", an upper-case ".LNG" extension, a
  // non-language file, and flag pictures; a folder named like a language file is added next.
  for (const char* name : {"German.lng", "English.lng", "Klingon.lng", "german.lng", "notes.txt",
                           "Old.LNG", "flags/10.png", "flags/0.png"}) {
    WriteBytes(program / name, "");
  }
  std::filesystem::create_directories(program / "Folder.lng");
  WriteBytes(user / "English.lng", "");
  WriteBytes(user / "Native.lng", "");

  const std::vector<TLanguageEntry> entries = ListLanguages({program.Path(), user.Path()});
  std::vector<std::string> names;
  for (const TLanguageEntry& entry : entries) names.push_back(entry.Name);
  // Only lower-case ".lng" regular files count, and "german" stays separate from "German". The
  // program folder's names come first in byte order, with upper case before lower case. The user
  // folder then adds only names not already listed, so its English.lng is dropped and Native comes
  // last.
  EXPECT_EQ(names, (std::vector<std::string>{"English", "German", "Klingon", "german", "Native"}));
  // The duplicate English resolves to the earlier folder in the search list.
  EXPECT_EQ(entries[0].File, program / "English.lng");
  EXPECT_EQ(entries[0].FlagIndex, 0);
  EXPECT_EQ(entries[0].Flag, program / "flags/0.png");
  // German's flag number 10 resolves only because this test wrote "flags/10.png"; for names
  // without a flag, the index is -1 and the path is empty.
  EXPECT_EQ(entries[1].FlagIndex, 10);
  EXPECT_EQ(entries[1].Flag, program / "flags/10.png");
  for (size_t i = 2; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].FlagIndex, -1);
    EXPECT_TRUE(entries[i].Flag.empty());
  }
  EXPECT_EQ(entries[4].File, user / "Native.lng");
}

TEST(LanguageListTest, FlagTableComparesExactly) {
  const struct {
    const char* name;
    int index;
  } cases[] = {{"English", 0},
               {"Hebrew", 15},
               {"Chinese Simplified", 11},
               {"Chinese Traditional", 11},
               {"Spanish", 5},
               {"Portuguese (Brazil)", 20},
               {"spanish", -1},
               {"", -1}};
  // The name must match exactly: "spanish" and "" give -1, while two different names can share one
  // flag number.
  for (const auto& c : cases) EXPECT_EQ(LanguageFlagIndex(c.name), c.index) << c.name;
  // When the picture does not exist in any folder, the result is an empty path, for any index.
  EXPECT_TRUE(LanguageFlagFile({"/nowhere"}, 3).empty());
  EXPECT_TRUE(LanguageFlagFile({"/nowhere"}, -7).empty());
  EXPECT_TRUE(LanguageFlagFile({"/nowhere"}, 16).empty());
  // Index 21 gives nothing even under the shipped data folder.
  EXPECT_TRUE(LanguageFlagFile({QUILLMERE_DATA_DIR}, 21).empty());
}

TEST(LanguageListTest, LanguageFileIsTheFirstExistingOne) {
  TLangTempFolder program;
  TLangTempFolder user;
  WriteBytes(user / "German.lng", "");
  EXPECT_EQ(LanguageFile({program.Path(), user.Path()}, "German"), user / "German.lng");
  // When no folder holds the file, the path in the first folder is returned. With no folders at
  // all, the result is empty.
  EXPECT_EQ(LanguageFile({program.Path(), user.Path()}, "English"), program / "English.lng");
  EXPECT_TRUE(LanguageFile({}, "English").empty());
  // A folder that does not exist gives an empty list rather than an error.
  EXPECT_TRUE(ListLanguages({"/no/such/folder"}).empty());
}

TEST(LanguageListTest, SearchFoldersEndWithTheUserDataFolder) {
  const auto folders = LanguageSearchFolders("/usr/share/quillmere");
  ASSERT_GE(folders.size(), 2u);
  EXPECT_EQ(folders.back(), UserDataFolder());
  // The program data folder passed in appears somewhere in the list, and the user data folder is
  // always last.
  EXPECT_NE(std::find(folders.begin(), folders.end(), "/usr/share/quillmere"), folders.end());
}

}  // namespace
}  // namespace quillmere
