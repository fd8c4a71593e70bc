/*
 * Tests the job settings module as pure functions on plain values: the defaults of a fresh
 * JobSettings, how the default output folder is built, the item tables and index lookups, the
 * output-format extension mapping in both directions, integer parsing with a fallback, aspect
 * ratios read from item text, and PNG colour text matching. No files, host or runner are involved.
 * Case tables run in loops under SCOPED_TRACE, so a failure names the input that caused it.
 */
#include "job/job_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace quillmere {
namespace {

TEST(JobSettings, DefaultsAreThoseOfAFreshInstallation) {
  const JobSettings s;
  EXPECT_EQ(s.SizeMode, 1);
  EXPECT_EQ(s.NewWidth, 800);
  EXPECT_EQ(s.NewHeight, 600);
  EXPECT_EQ(s.NewWidthPer, 100);
  EXPECT_EQ(s.NewHeightPer, 100);
  EXPECT_EQ(s.NewWidthAct, 6.0f);
  EXPECT_EQ(s.NewHeightAct, 4.0f);
  EXPECT_EQ(s.NewUnit, 0);
  EXPECT_EQ(s.NewRes, 96);
  EXPECT_EQ(s.NewUse, 0);
  EXPECT_FALSE(s.NewDetect);
  EXPECT_EQ(s.NewAspect, 0);
  EXPECT_EQ(s.AspectW, 1);
  EXPECT_EQ(s.AspectH, 1);
  EXPECT_FALSE(s.NotResize);
  EXPECT_FALSE(s.RemoveExif);
  // The default filter is FastLinear, not the Bicubic item a form layout might preselect.
  EXPECT_EQ(s.ZoomFilter, rfFastLinear);
  EXPECT_EQ(s.JpegCompr, 1);
  EXPECT_EQ(s.JpegQual, 80);
  EXPECT_EQ(s.JpegSize, 100);
  EXPECT_EQ(s.ResCond, 0);
  EXPECT_EQ(s.CondWidth, 400);
  EXPECT_EQ(s.CondHeight, 300);
  EXPECT_TRUE(s.SaveAnyCase);

  // Path is checked against DefaultOutputPath() rather than a literal folder; the folder's shape
  // is tested through DefaultOutputPathFor below.
  EXPECT_EQ(s.Path, DefaultOutputPath());
  EXPECT_FALSE(s.UseSourceFolder);
  EXPECT_FALSE(s.ChildFolder);
  EXPECT_EQ(s.ChildFolderName, "new");
  EXPECT_FALSE(s.RenameFiles);
  EXPECT_EQ(s.FilePrefix, "");
  EXPECT_EQ(s.FileSuffix, "");
  EXPECT_EQ(s.Extension, "jpg");

  EXPECT_EQ(s.JPG_CS, 2);
  EXPECT_EQ(s.JPG_Sm, 5);
  EXPECT_FALSE(s.JPG_EAO);
  EXPECT_FALSE(s.JPG_Huf);
  EXPECT_FALSE(s.JPG_Progr);
  EXPECT_FALSE(s.BMP_Compr);
  EXPECT_EQ(s.JP2_CS, 1);
  EXPECT_EQ(s.JP2_Rate, 1.0f);
  EXPECT_TRUE(s.PCX_Compr);
  EXPECT_EQ(s.TIFF_Compr, 0);
  EXPECT_EQ(s.PNG_Compr, 5);
  EXPECT_FALSE(s.PNG_Inter);
  EXPECT_EQ(s.PNG_Filter, 0);
  EXPECT_EQ(s.PNG_Colors, "Auto");
  EXPECT_TRUE(s.TGA_Compr);
  EXPECT_EQ(s.ProcessCompletedSound, "process_completed.wav");
}

// The cases show that trailing slashes are trimmed ("/data/photos//" gives
// "/data/photos/Quillmere"). An empty or relative pictures folder falls back to home plus
// "Pictures". With both inputs empty, the result is the relative "Pictures/Quillmere".
TEST(JobSettings, DefaultOutputPathIsAQuillmereFolderInThePicturesFolder) {
  struct Case {
    std::string_view picturesDir, home, expected;
  };
  const Case cases[] = {
      {"/data/photos", "/home/ann", "/data/photos/Quillmere"},
      {"/data/photos//", "/home/ann", "/data/photos/Quillmere"},
      {"", "/home/ann", "/home/ann/Pictures/Quillmere"},
      {"", "/home/ann/", "/home/ann/Pictures/Quillmere"},
      // A relative folder would follow the working directory around.
      {"photos", "/home/ann", "/home/ann/Pictures/Quillmere"},
      {"/", "/home/ann", "/Quillmere"},
      {"", "", "Pictures/Quillmere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.picturesDir) + " | " + std::string(c.home));
    EXPECT_EQ(DefaultOutputPathFor(c.picturesDir, c.home), c.expected);
  }
}

TEST(JobTables, FilterItemIndexIsTheResampleFilterValue) {
  // One item per resample filter value, from rfNone up to rfBicubic, so a filter's value can index
  // kFilterItems directly.
  ASSERT_EQ(kFilterItems.size(), static_cast<size_t>(rfBicubic) + 1);
  EXPECT_EQ(kFilterItems[rfNone], "None");
  EXPECT_EQ(kFilterItems[rfLanczos3], "Lanczos3 (quality)");
  EXPECT_EQ(kFilterItems[rfFastLinear], "FastLinear (speed)");
  EXPECT_EQ(kFilterItems[rfBicubic], "Bicubic (quality)");
}

TEST(JobTables, TiffCompressionItemsNameTheirCompression) {
  EXPECT_EQ(kTiffCompressionItems[6], "JPEG");
  EXPECT_EQ(kTiffCompressionItems[7], "PACKBITS");
  EXPECT_EQ(kTiffCompressionItems[8], "ZIP");
}

TEST(JobTables, ItemTextOutsideTheListIsEmpty) {
  // kUseItems holds five items: index 4 is the last one, and 5 or a negative index give empty text
  // instead of reading outside the table.
  EXPECT_EQ(ItemText(kUseItems, 4), "Cover Width and Height (keep aspect)");
  EXPECT_EQ(ItemText(kUseItems, 5), "");
  EXPECT_EQ(ItemText(kUseItems, -1), "");
  EXPECT_EQ(ItemText(kConditionItems, std::numeric_limits<int32_t>::min()), "");
  // The size-mode items sit one below the sm values, so item smPercent - 1 is the percent item.
  EXPECT_EQ(ItemText(kSizeModeItems, smPercent - 1), "Percents (%)");
}

TEST(OutputFormats, ExtensionOfEveryItem) {
  const std::string_view expected[] = {"jpg", "tif", "gif",  "pcx",  "png",  "bmp", "tga", "pxm",
                                       "ppm", "pgm", "pbm",  "jp2",  "j2k",  "pdf", "ps",  "dcx",
                                       "psd", "ico", "webp", "avif", "heic", "jxl"};
  // Every index from 0 to 21 must round-trip: ExtensionOf gives the text, and FormatIndexOf turns
  // that text back into the same index.
  ASSERT_EQ(std::size(expected), kOutputFormatItems.size());
  for (int32_t index = 0; index < static_cast<int32_t>(std::size(expected)); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(ExtensionOf(index), expected[index]);
    EXPECT_EQ(FormatIndexOf(expected[index]), index);
  }
  EXPECT_EQ(ExtensionOf(ofWEBP), "webp");
  EXPECT_EQ(ExtensionOf(ofAVIF), "avif");
  EXPECT_EQ(ExtensionOf(ofHEIC), "heic");
  EXPECT_EQ(ExtensionOf(ofJXL), "jxl");
}

TEST(OutputFormats, ExtensionOfAnIndexOutsideTheListIsEmpty) {
  EXPECT_EQ(ExtensionOf(-1), "");
  // The first index past the end and both int32 extremes must all be range-checked to empty, not
  // wrap into the table.
  EXPECT_EQ(ExtensionOf(static_cast<int32_t>(kOutputFormatItems.size())), "");
  EXPECT_EQ(ExtensionOf(std::numeric_limits<int32_t>::max()), "");
  EXPECT_EQ(ExtensionOf(std::numeric_limits<int32_t>::min()), "");
}

TEST(OutputFormats, FormatIndexOfComparesInLowerCaseAndFallsBackToJpeg) {
  EXPECT_EQ(FormatIndexOf("JPG"), ofJPG);
  EXPECT_EQ(FormatIndexOf("Png"), ofPNG);
  EXPECT_EQ(FormatIndexOf("PS"), ofPS);
  EXPECT_EQ(FormatIndexOf("xyz"), ofJPG);
  EXPECT_EQ(ExtensionOf(FormatIndexOf("xyz")), "jpg");
  EXPECT_EQ(FormatIndexOf(""), ofJPG);
  // Matching ignores case only. A leading dot, a trailing space and the spellings "jpeg" and
  // "tiff" are not recognized and fall back to ofJPG, like unknown text.
  EXPECT_EQ(FormatIndexOf(".png"), ofJPG);
  EXPECT_EQ(FormatIndexOf("png "), ofJPG);
  EXPECT_EQ(FormatIndexOf("jpeg"), ofJPG);
  EXPECT_EQ(FormatIndexOf("tiff"), ofJPG);
}

TEST(ParseInt32, WholeTextMustBeADecimalInteger) {
  // The fallback differs from every value the table parses, so returning it can only mean the text
  // was rejected.
  constexpr int32_t kFallback = -777;
  struct Case {
    std::string_view text;
    int32_t expected;
  };
  // Surrounding whitespace, one leading sign and leading zeros are accepted. Empty text, a bare
  // sign, two signs, decimals, trailing or inner junk, hex, and anything outside int32 (one past
  // either limit) give the fallback.
  const Case cases[] = {
      {"96", 96},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {" 120 ", 120},
      {"\t16", 16},
      {"2147483647", std::numeric_limits<int32_t>::max()},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"2147483648", kFallback},
      {"-2147483649", kFallback},
      {"", kFallback},
      {"  ", kFallback},
      {"+", kFallback},
      {"-", kFallback},
      {"+-5", kFallback},
      {"--5", kFallback},
      {"1.5", kFallback},
      {"12a", kFallback},
      {"1 2", kFallback},
      {"0x10", kFallback},
      {"abc", kFallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + std::string(c.text) + "\"");
    EXPECT_EQ(ParseInt32(c.text, kFallback), c.expected);
  }
}

TEST(SetAspect, EveryBuiltInItemGivesItsNumbers) {
  struct Numbers {
    int32_t w, h;
  };
  const Numbers expected[] = {{1, 1}, {1, 1}, {2, 3}, {3, 2}, {3, 4},
                              {4, 3}, {4, 5}, {5, 4}, {16, 9}};
  ASSERT_EQ(std::size(expected), kAspectItems.size());
  // Index 0 is skipped because "Original" keeps the earlier numbers, which the next test covers;
  // expected[0] only keeps the table aligned with kAspectItems.
  for (int32_t index = 1; index < static_cast<int32_t>(kAspectItems.size()); ++index) {
    SCOPED_TRACE(kAspectItems[index]);
    JobSettings s;
    s.AspectW = 99;
    s.AspectH = 99;
    SetAspect(s, index, kAspectItems[index]);
    EXPECT_EQ(s.NewAspect, index);
    EXPECT_EQ(s.AspectW, expected[index].w);
    EXPECT_EQ(s.AspectH, expected[index].h);
  }
}

TEST(SetAspect, OriginalKeepsTheLastNumbers) {
  JobSettings s;
  SetAspect(s, 8, "16x9");
  SetAspect(s, 0, "Original");
  EXPECT_EQ(s.NewAspect, 0);
  EXPECT_EQ(s.AspectW, 16);
  EXPECT_EQ(s.AspectH, 9);
}

TEST(SetAspect, TranslatedOrOddItemTexts) {
  struct Case {
    std::string_view text;
    int32_t w, h;
  };
  // Each side of the "x" is read on its own, and a side that fails becomes 1: "16x9 (wide)" gives
  // 16 and 1, because "9 (wide)" is not a whole integer. An uppercase X is not a separator. A side
  // that overflows, is zero or is negative also becomes 1.
  const Case cases[] = {
      {"16 x 9", 16, 9},
      {"+4x+5", 4, 5},
      {"16x9 (wide)", 16, 1},
      {"ax3", 1, 3},
      {"3x", 3, 1},
      {"x", 1, 1},
      {"", 1, 1},
      {"Square", 1, 1},
      {"4X5", 1, 1},
      {"1x2x3", 1, 1},
      {"99999999999x2", 1, 2},
      // Numbers that cannot be a ratio's side: the linked size edits divide by them.
      {"0x5", 1, 5},
      {"-2x3", 1, 3},
      {"4x0", 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + std::string(c.text) + "\"");
    JobSettings s;
    s.AspectW = 99;
    s.AspectH = 99;
    SetAspect(s, 5, c.text);
    // NewAspect always takes the index passed in, whatever the text parses to.
    EXPECT_EQ(s.NewAspect, 5);
    EXPECT_EQ(s.AspectW, c.w);
    EXPECT_EQ(s.AspectH, c.h);
  }
}

TEST(SetAspect, IndexOutsideTheListIsStoredAndItsTextRead) {
  JobSettings s;
  // An index past the list is stored unchanged, and the numbers still come from the text, as with
  // any item other than 0.
  SetAspect(s, 42, "5x4");
  EXPECT_EQ(s.NewAspect, 42);
  EXPECT_EQ(s.AspectW, 5);
  EXPECT_EQ(s.AspectH, 4);
  SetAspect(s, -1, "3x2");
  EXPECT_EQ(s.NewAspect, -1);
  EXPECT_EQ(s.AspectW, 3);
  EXPECT_EQ(s.AspectH, 2);
}

TEST(PngColors, OnlyTheExactItemTextsChooseADepth) {
  // Only these three texts, matched exactly and with case, choose a depth. Anything else gives
  // pcAuto, including a translated "Auto", lowercase "b/w" and " 256" with a leading space.
  EXPECT_EQ(PngColorsOf("B/W"), pcBW);
  EXPECT_EQ(PngColorsOf("256"), pc256);
  EXPECT_EQ(PngColorsOf("16M"), pc16M);
  EXPECT_EQ(PngColorsOf("Auto"), pcAuto);
  EXPECT_EQ(PngColorsOf("Automatisch"), pcAuto);
  EXPECT_EQ(PngColorsOf(""), pcAuto);
  EXPECT_EQ(PngColorsOf("b/w"), pcAuto);
  EXPECT_EQ(PngColorsOf(" 256"), pcAuto);
}

}  // namespace
}  // namespace quillmere
