#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "lang/lang_changer.h"
#include "lang/language_list.h"
#include "lang_test_support.h"

namespace quillmere {
namespace {

const std::filesystem::path kLangFolder = std::filesystem::path(QUILLMERE_DATA_DIR) / "lang";

std::set<std::string> Keys(const TLangFile& file, std::string_view section) {
  const std::vector<std::string> keys = file.ReadKeys(section);
  return {keys.begin(), keys.end()};
}

std::string Folded(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Every shipped file but English.lng, by language name.
std::map<std::string, TLangFile> TranslatedFiles() {
  std::map<std::string, TLangFile> files;
  for (const auto& entry : std::filesystem::directory_iterator(kLangFolder)) {
    if (entry.path().extension() == ".lng" && entry.path().stem() != "English")
      files.emplace(entry.path().stem().string(), TLangFile::Load(entry.path()));
  }
  return files;
}

// What a translation must carry over unchanged: printf and numbered placeholders, line
// breaks, file patterns in parentheses and mnemonic marks (a doubled "&" is a plain one).
std::multiset<std::string> Placeholders(const std::string& text) {
  static const std::regex token(R"(%[0-9]*[sdu%]|%[1-9]|\{\\n\}|\([^()]*\*\.[^()]*\)|&&|&)");
  std::multiset<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), token);
       it != std::sregex_iterator(); ++it) {
    if (it->str() != "&&") found.insert(it->str());
  }
  return found;
}

// Every shipped file must read as the translators' format and carry the same entries as the
// others, with item lists that keep their length (a stray separator would shift every item).
TEST(ShippedLanguagesTest, FilesAreCompleteAndConsistent) {
  const TLangFile english = TLangFile::Load(kLangFolder / "English.lng");
  const std::map<std::string, TLangFile> files = TranslatedFiles();
  ASSERT_GE(files.size(), 13u);
  const TLangFile& german = files.at("German");
  const std::set<std::string> translations = Keys(german, "Translations");
  ASSERT_FALSE(translations.empty());
  TLangChanger changer;
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    const auto path = kLangFolder / (name + ".lng");
    EXPECT_EQ(testing::ReadBytes(path).substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(Keys(file, "Translations"), translations);
    // English.lng lists every message the program passes through the language layer.
    const std::set<std::string> messages = Keys(english, "Messages");
    const std::set<std::string> translated = Keys(file, "Messages");
    for (const std::string& message : messages) EXPECT_TRUE(translated.count(message)) << message;
    for (const auto& [key, englishItems] : english.ReadSectionValues("Translations")) {
      const std::string items = file.ReadString("Translations", key).value_or("");
      EXPECT_EQ(std::count(items.begin(), items.end(), ','),
                std::count(englishItems.begin(), englishItems.end(), ','))
          << key;
    }
    changer.SetLangFile(path.string());
    EXPECT_NE(changer.TranslateMessage("There are no images in the files list."),
              "There are no images in the files list.");
    EXPECT_NE(changer.TranslateMessage("Add Files ..."), "Add Files ...");
  }
  // Back to English also from a translated text.
  changer.SetLangFile((kLangFolder / "English.lng").string());
  EXPECT_EQ(changer.TranslateMessage("Dateien hinzufügen ..."), "Add Files ...");
  EXPECT_EQ(changer.TranslateMessage("ファイルを追加 ..."), "Add Files ...");
}

// A translation keeps what the program fills in or reads back: placeholders, line breaks,
// file patterns, mnemonics, and the leading number of the percent presets.
TEST(ShippedLanguagesTest, TranslationsKeepPlaceholders) {
  static const std::regex percentPreset(R"(^(\d+)%.*)");
  for (const auto& [name, file] : TranslatedFiles()) {
    SCOPED_TRACE(name);
    for (const char* section : {"LngCaptions", "Messages"}) {
      for (const auto& [key, value] : file.ReadSectionValues(section)) {
        EXPECT_FALSE(value.empty()) << key;
        EXPECT_EQ(Placeholders(value), Placeholders(key)) << key << " = " << value;
        std::smatch number;
        if (std::regex_match(key, number, percentPreset))
          EXPECT_TRUE(value.starts_with(number[1].str() + "%")) << key << " = " << value;
      }
    }
  }
}

// After a change of language the window shows the previous language's texts, and the caption
// pass finds them only as keys: every file holds every other language's texts (those that
// differ from its own keys). scripts/lang_cross_keys.py writes these entries.
TEST(ShippedLanguagesTest, EveryFileKnowsTheOtherLanguagesTexts) {
  const std::map<std::string, TLangFile> files = TranslatedFiles();
  // The program's English texts: the keys that every translated file holds.
  std::map<std::string, int> counts;
  for (const auto& [name, file] : files)
    for (const std::string& key : Keys(file, "LngCaptions")) ++counts[Folded(key)];
  std::map<std::string, TLangFile> all = files;
  all.emplace("English", TLangFile::Load(kLangFolder / "English.lng"));
  for (const auto& [target, targetFile] : all) {
    std::set<std::string> keys;
    for (const std::string& key : Keys(targetFile, "LngCaptions")) keys.insert(Folded(key));
    for (const auto& [source, sourceFile] : files) {
      if (source == target) continue;
      for (const auto& [key, value] : sourceFile.ReadSectionValues("LngCaptions")) {
        if (counts[Folded(key)] != static_cast<int>(files.size())) continue;
        EXPECT_TRUE(keys.contains(Folded(value)))
            << target << " lacks the " << source << " text \"" << value << "\" (" << key
            << "): run scripts/lang_cross_keys.py";
      }
    }
  }
}

// Each shipped language shows its flag: a picture of 18 x 12 pixels under flags/.
TEST(ShippedLanguagesTest, EveryLanguageHasItsFlag) {
  for (const auto& entry : std::filesystem::directory_iterator(kLangFolder)) {
    if (entry.path().extension() != ".lng") continue;
    const std::string name = entry.path().stem().string();
    const int index = LanguageFlagIndex(name);
    ASSERT_GE(index, 0) << name;
    const auto flag = LanguageFlagFile({QUILLMERE_DATA_DIR}, index);
    ASSERT_FALSE(flag.empty()) << name;
    // The PNG header: signature, then the IHDR chunk with big-endian width and height.
    const std::string png = testing::ReadBytes(flag);
    ASSERT_GE(png.size(), 24u) << name;
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x12\0\0\0\x0c", 8)) << name;
  }
}

}  // namespace
}  // namespace quillmere
