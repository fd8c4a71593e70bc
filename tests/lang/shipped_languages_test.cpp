#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "lang/lang_changer.h"
#include "lang_test_support.h"

namespace quillmere {
namespace {

const std::filesystem::path kLangFolder = std::filesystem::path(QUILLMERE_DATA_DIR) / "lang";

std::set<std::string> Keys(const TLangFile& file, std::string_view section) {
  const std::vector<std::string> keys = file.ReadKeys(section);
  return {keys.begin(), keys.end()};
}

// Every shipped file must read as the translators' format and carry the same entries as the
// others, with item lists that keep their length (a stray separator would shift every item).
TEST(ShippedLanguagesTest, FilesAreCompleteAndConsistent) {
  const TLangFile english = TLangFile::Load(kLangFolder / "English.lng");
  const std::set<std::string> translations = Keys(english, "Translations");
  ASSERT_FALSE(translations.empty());
  TLangChanger changer;
  for (const char* name : {"German", "French", "Spanish"}) {
    SCOPED_TRACE(name);
    const auto path = kLangFolder / (std::string(name) + ".lng");
    EXPECT_EQ(testing::ReadBytes(path).substr(0, 2), "\xFF\xFE");
    const TLangFile file = TLangFile::Load(path);
    EXPECT_EQ(Keys(file, "Translations"), translations);
    for (const std::string& key : translations) {
      const std::string items = *file.ReadString("Translations", key);
      const std::string englishItems = *english.ReadString("Translations", key);
      EXPECT_EQ(std::count(items.begin(), items.end(), ','),
                std::count(englishItems.begin(), englishItems.end(), ','))
          << key;
    }
    // English.lng lists every message the program passes through the language layer.
    const std::set<std::string> messages = Keys(english, "Messages");
    const std::set<std::string> translated = Keys(file, "Messages");
    for (const std::string& message : messages) EXPECT_TRUE(translated.count(message)) << message;
    changer.SetLangFile(path.string());
    EXPECT_NE(changer.TranslateMessage("There are no images in the files list."),
              "There are no images in the files list.");
    EXPECT_NE(changer.TranslateMessage("Add Files ..."), "Add Files ...");
  }
  // Back to English also from a translated text.
  changer.SetLangFile((kLangFolder / "English.lng").string());
  EXPECT_EQ(changer.TranslateMessage("Dateien hinzufügen ..."), "Add Files ...");
}

}  // namespace
}  // namespace quillmere
