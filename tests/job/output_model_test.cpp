/*
 * Tests the file-name template language. Each token is filled from a TNameFields value into a
 * stem, and characters a file name cannot hold become "_". A stem that is too long is cut to fit
 * beside the extension without splitting a UTF-8 sequence. Malformed templates get an error
 * message, and EXIF date strings are parsed.
 */
#include "job/output_model.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere {
namespace {

TEST(NameTemplate, TokensExpandAndNamesStayFileNames) {
  TNameFields f;
  f.Name = "IMG_0001";
  f.Ext = "JPG";
  f.Parent = "Holiday 2024";
  f.Width = 800;
  f.Height = 533;
  f.Frame = 2;
  f.Number = 7;
  // std::tm counts months from zero and years from 1900; tm_isdst = -1 lets mktime work out
  // daylight saving, so {date} shows the clock time set here in any zone.
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 31;
  t.tm_hour = 13;
  t.tm_min = 5;
  t.tm_isdst = -1;
  f.Date = std::mktime(&t);
  const struct {
    const char* Template;
    const char* Stem;
  } cases[] = {
      {"{name}", "IMG_0001"},
      {"web_{name}_small", "web_IMG_0001_small"},
      {"{parent} {n:04} {width}x{height}", "Holiday 2024 0007 800x533"},
      {"{n}-{frame}.{ext}", "7-2.JPG"},
      {"{date}", "2024-05-31"},
      {"{date:%Y%m%d_%H%M}", "20240531_1305"},
      {"{date:%D}", "05_31_24"},  // a "/" the date format makes becomes "_"
      {"{{{name}}}", "{IMG_0001}"},
      {"", "_"},
  };
  for (const auto& c : cases) {
    // Every good template must pass the validator with an empty message before it is expanded.
    EXPECT_EQ(NameTemplateError(c.Template), "") << c.Template;
    EXPECT_EQ(ExpandNameTemplate(c.Template, f, "jpg"), c.Stem) << c.Template;
  }
  // A field with a control character or a separator, and a name longer than a file name.
  f.Parent = "a\nb/c";
  EXPECT_EQ(ExpandNameTemplate("{parent}", f, "jpg"), "a_b_c");
  // 255 bytes leave 250 for the stem beside ".jpeg"; the "é" across byte 250 goes whole.
  f.Name = std::string(247, 'x') + "\xC3\xA9" + std::string(20, 'y');
  // 2 bytes of prefix plus 247 x's make 249; the next character would need bytes 250 and 251, so
  // it is dropped whole and the stem stays at 249 bytes.
  const std::string longStem = ExpandNameTemplate("\xC3\xA9{name}", f, "jpeg");
  EXPECT_EQ(longStem, "\xC3\xA9" + std::string(247, 'x'));
  f.Name = std::string(300, 'x');
  // With one-byte characters the cut lands exactly on 250.
  EXPECT_EQ(ExpandNameTemplate("{name}", f, "jpeg").size(), 250u);
}

TEST(NameTemplate, BadTemplatesAreRefusedAndPictureTokensKnown) {
  for (const char* bad : {"{nam}", "{name", "name}", "a/{name}", "../{name}", "{name}..x", "{n:4}",
                          "{n:00}", "{width:3}", "{date:}", "{date:%Y/%m}"})
    EXPECT_NE(NameTemplateError(bad), "") << bad;
  // {width} and {date} make the picture necessary, while {parent}, {name} and {n} do not.
  EXPECT_TRUE(TemplateNeedsPicture("{name}_{width}"));
  EXPECT_TRUE(TemplateNeedsPicture("{date:%Y}"));
  EXPECT_FALSE(TemplateNeedsPicture("{parent}_{name}_{n:03}"));
  std::time_t time = 0;
  EXPECT_TRUE(ParseExifDate("2024:05:31 13:05:00", time));
  // A date of blank fields and an empty string are both refused.
  EXPECT_FALSE(ParseExifDate("    :  :     :  :  ", time));
  EXPECT_FALSE(ParseExifDate("", time));
}

}  // namespace
}  // namespace quillmere
