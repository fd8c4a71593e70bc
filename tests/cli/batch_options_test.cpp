/*
 * Tests for how batch job options become a JobSettings. JobValueNames must list the stored job
 * values in store order. SetJobValue parses one named value from text and returns an empty string
 * on success or error text on refusal. ApplyCliJobOptions maps the command-line options onto the
 * fields, with the same empty-or-error result. Its --set entries are applied after every other
 * option.
 */
#include "cli/batch_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "settings/job_settings_store.h"
#include "settings/settings_store.h"

namespace quillmere {
namespace {

// Builds the expected list from a freshly written store, dropping the window-only names and
// appending ProcessCompletedSound. JobValueNames must therefore match the store's order exactly,
// with that name last.
TEST(JobValueNamesTest, AreTheJobSettingsTheStoreKeeps) {
  SettingsStore store;
  WriteStoredSettings(store, JobSettings(), StoredUiSettings());
  // These stored names are expected to be absent from JobValueNames, so the comparison drops them
  // from the store's list.
  const std::set<std::string> windowOnly = {"Language",      "SubFolder", "FolderPath",
                                            "FolderPath1",   "FileTypes", "ShowAdv",
                                            "WindowGeometry"};
  std::vector<std::string> stored;
  for (const RegValue& v : store.Values())
    if (!windowOnly.count(v.Name)) stored.push_back(v.Name);
  // The store only ever reads the completion sound's name.
  stored.push_back("ProcessCompletedSound");
  const std::vector<std::string_view> names = JobValueNames();
  // Vector equality checks order and count together, so both an extra name and a reordered name
  // fail here.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), stored);
}

// The accepted cases show the parsing rules: names match case-insensitively ("newheight"),
// surrounding spaces are trimmed (" 7 "), booleans take words like "yes" and digits like "0", and
// the extension is lowercased ("PNG" becomes "png").
TEST(SetJobValueTest, EveryKindParsesAndBadValuesAreRefused) {
  JobSettings job;
  EXPECT_EQ(SetJobValue(job, "NewWidth", "1024"), "");
  EXPECT_EQ(SetJobValue(job, "newheight", " 7 "), "");
  EXPECT_EQ(SetJobValue(job, "NewWidthAct", "6.5"), "");
  EXPECT_EQ(SetJobValue(job, "RemoveExif", "yes"), "");
  EXPECT_EQ(SetJobValue(job, "SaveAnyCase", "0"), "");
  EXPECT_EQ(SetJobValue(job, "Extension", "PNG"), "");
  EXPECT_EQ(SetJobValue(job, "FilePrefix", "web_"), "");
  EXPECT_EQ(SetJobValue(job, "NewAspect", "8"), "");
  EXPECT_EQ(job.NewWidth, 1024);
  EXPECT_EQ(job.NewHeight, 7);
  EXPECT_EQ(job.NewWidthAct, 6.5f);
  EXPECT_TRUE(job.RemoveExif);
  EXPECT_FALSE(job.SaveAnyCase);
  EXPECT_EQ(job.Extension, "png");
  EXPECT_EQ(job.FilePrefix, "web_");
  // Setting the aspect index also fills the ratio fields: index 8 gives AspectW 16 and AspectH 9.
  EXPECT_EQ(std::tuple(job.NewAspect, job.AspectW, job.AspectH), std::tuple(8, 16, 9));

  // Each of these must be refused: text that is not a number, an int that overflows, a word that
  // is not a boolean, a float out of range, a comma decimal, an unknown extension, a window-only
  // name, an unknown name, and values outside each option's range.
  for (const auto& [name, value] :
       {std::pair{"NewWidth", "abc"}, std::pair{"NewWidth", "99999999999"},
        std::pair{"NotResize", "maybe"}, std::pair{"JP2_Rate", "1e99"},
        std::pair{"NewWidthAct", "6,5"}, std::pair{"Extension", "xyz"},
        std::pair{"Language", "English"}, std::pair{"Bogus", "1"},
        // Values the options refuse are refused here too.
        std::pair{"NewWidth", "-5"}, std::pair{"NewHeightPer", "-1"},
        std::pair{"NewWidthAct", "-2.5"}, std::pair{"NewRes", "0"}, std::pair{"JpegQual", "0"},
        std::pair{"JpegQual", "101"}, std::pair{"JpegSize", "0"}, std::pair{"SizeMode", "4"},
        std::pair{"NewUse", "5"}, std::pair{"ZoomFilter", "12"}, std::pair{"NewAspect", "9"},
        std::pair{"ResCond", "-1"}, std::pair{"JPG_Sm", "101"}, std::pair{"JP2_Rate", "1.5"},
        std::pair{"TIFF_Compr", "9"}, std::pair{"PNG_Colors", "Many"}})
    EXPECT_NE(SetJobValue(job, name, value), "") << name << "=" << value;
  // A refused value leaves its field alone. NewWidth keeps the 1024 set earlier, and JpegQual
  // keeps 80 despite the refused 0 and 101.
  EXPECT_EQ(job.NewWidth, 1024);
  EXPECT_EQ(job.JpegQual, 80);
  // The ends of each range are taken.
  for (const auto& [name, value] :
       {std::pair{"NewWidth", "0"}, std::pair{"JpegQual", "100"}, std::pair{"JpegQual", "1"},
        std::pair{"ZoomFilter", "11"}, std::pair{"JP2_Rate", "0"}, std::pair{"PNG_Colors", "B/W"}})
    EXPECT_EQ(SetJobValue(job, name, value), "") << name << "=" << value;
}

// A width given alone selects pixel sizing (SizeMode 1) and NewUse 1, and the height is expected
// to read 600.
TEST(ApplyCliJobOptionsTest, FriendlyOptionsMapOntoTheFields) {
  {
    TCliJobOptions o;
    o.Width = 1024;
    JobSettings job;
    ASSERT_EQ(ApplyCliJobOptions(o, job), "");
    EXPECT_EQ(std::tuple(job.SizeMode, job.NewWidth, job.NewHeight, job.NewUse),
              std::tuple(1, 1024, 600, 1));
  }
  {
    TCliJobOptions o;
    o.Height = 300;
    // "16x9" is aspect index 8. With a height of 300 alone, the width becomes 300 × 16 / 9 =
    // 533.3, truncated to 533, and NewUse becomes 2.
    o.Aspect = "16x9";
    JobSettings job;
    ASSERT_EQ(ApplyCliJobOptions(o, job), "");
    // The width follows the height given alone, as the window's aspect link does.
    EXPECT_EQ(std::tuple(job.NewAspect, job.NewWidth, job.NewHeight, job.NewUse),
              std::tuple(8, 533, 300, 2));
  }
  {
    // A stored aspect ratio (3x2) and use mode (fit) stay: the other side follows the ratio.
    JobSettings stored;
    SetAspect(stored, 3, "3x2");
    stored.NewUse = umWidthOrHeight;
    // Ratio 3:2. Width 900 gives height 900 × 2 / 3 = 600, and height 300 gives width 300 × 3 / 2
    // = 450. When both sides are given (640 × 640) they are kept as given and the ratio is not
    // applied.
    for (const auto& [width, height, expected] :
         {std::tuple{std::optional<int32_t>(900), std::optional<int32_t>(), std::pair(900, 600)},
          std::tuple{std::optional<int32_t>(), std::optional<int32_t>(300), std::pair(450, 300)},
          std::tuple{std::optional<int32_t>(640), std::optional<int32_t>(640),
                     std::pair(640, 640)}}) {
      TCliJobOptions o;
      o.Width = width;
      o.Height = height;
      JobSettings job = stored;
      ASSERT_EQ(ApplyCliJobOptions(o, job), "");
      EXPECT_EQ(std::tuple(job.NewAspect, job.NewWidth, job.NewHeight, job.NewUse),
                std::tuple(3, expected.first, expected.second, umWidthOrHeight));
    }
  }
  {
    TCliJobOptions o;
    o.Width = 800;
    o.Height = 600;
    o.Use = "fit";
    o.Filter = "lanczos3";
    o.Quality = 92;
    // The condition "not-equal" with an IfSize of "800x600" becomes ResCond 6 with CondWidth 800
    // and CondHeight 600.
    o.If = "not-equal";
    o.IfSize = "800x600";
    o.SkipOthers = o.NoEnlarge = o.StripMetadata = o.AutoOrient = o.DetectOrientation = true;
    o.Fast = true;
    // An output folder also clears UseSourceFolder, and a prefix also turns on RenameFiles.
    o.Output = "/tmp/out";
    o.Prefix = "web_";
    o.Format = "PNG";
    JobSettings job;
    ASSERT_EQ(ApplyCliJobOptions(o, job), "");
    EXPECT_EQ(job.NewUse, umWidthOrHeight);
    EXPECT_EQ(job.ZoomFilter, rfLanczos3);
    // A quality selects JPEG compression mode 1 with that quality, while a target size (below)
    // selects mode 2.
    EXPECT_EQ(std::tuple(job.JpegCompr, job.JpegQual), std::tuple(1, 92));
    EXPECT_EQ(std::tuple(job.ResCond, job.CondWidth, job.CondHeight), std::tuple(6, 800, 600));
    EXPECT_FALSE(job.SaveAnyCase);
    EXPECT_TRUE(job.NotResize && job.RemoveExif && job.JPG_EAO && job.NewDetect);
    EXPECT_TRUE(job.JPG_Fast);
    EXPECT_EQ(job.Path, "/tmp/out");
    EXPECT_FALSE(job.UseSourceFolder);
    EXPECT_TRUE(job.RenameFiles);
    EXPECT_EQ(job.FilePrefix, "web_");
    EXPECT_EQ(job.Extension, "png");
  }
  {
    // A print size is read as width x height in the given unit: "10x15" in cm at 300 dpi gives
    // SizeMode 3, 10.0 by 15.0, NewUnit 1 and NewRes 300. A child folder keeps UseSourceFolder on.
    TCliJobOptions o;
    o.Print = "10x15";
    o.Unit = "cm";
    o.Dpi = 300;
    o.TargetSize = 150;
    o.ChildFolder = "small";
    // A filter may also be given by its number: "11" maps to rfBicubic.
    o.Filter = "11";
    JobSettings job;
    ASSERT_EQ(ApplyCliJobOptions(o, job), "");
    EXPECT_EQ(std::tuple(job.SizeMode, job.NewWidthAct, job.NewHeightAct, job.NewUnit, job.NewRes),
              std::tuple(3, 10.0f, 15.0f, 1, 300));
    EXPECT_EQ(std::tuple(job.JpegCompr, job.JpegSize), std::tuple(2, 150));
    EXPECT_TRUE(job.UseSourceFolder && job.ChildFolder);
    EXPECT_EQ(job.ChildFolderName, "small");
    EXPECT_EQ(job.ZoomFilter, rfBicubic);
  }
  {
    // Percent "50" sets SizeMode 2 and both percentages. The --set entries then override
    // NewWidthPer to 25 and override the JpegCompr 1 that the quality chose.
    TCliJobOptions o;
    o.Percent = "50";
    o.Quality = 70;
    o.Sets = {"NewWidthPer=25", "JpegCompr=2"};
    JobSettings job;
    ASSERT_EQ(ApplyCliJobOptions(o, job), "");
    // --set comes last.
    EXPECT_EQ(std::tuple(job.SizeMode, job.NewWidthPer, job.NewHeightPer, job.JpegCompr),
              std::tuple(2, 25, 50, 2));
  }
}

// Starts from default options and a default job, applies one change, and returns the error text.
TEST(ApplyCliJobOptionsTest, UsageErrors) {
  const auto error = [](auto change) {
    TCliJobOptions o;
    change(o);
    JobSettings job;
    return ApplyCliJobOptions(o, job);
  };
  // Conflicting pairs are refused: width with percent, quality with target size, and output folder
  // with same folder.
  EXPECT_NE(error([](TCliJobOptions& o) { o.Width = 10, o.Percent = "50"; }), "");
  EXPECT_NE(error([](TCliJobOptions& o) { o.Width = -1; }), "");
  EXPECT_NE(error([](TCliJobOptions& o) { o.Percent = "50x"; }), "");
  EXPECT_NE(error([](TCliJobOptions& o) { o.Print = "6"; }), "");
  EXPECT_NE(error([](TCliJobOptions& o) { o.Unit = "furlong"; }), "");
  EXPECT_NE(error([](TCliJobOptions& o) { o.Use = "sideways"; }), "");
  EXPECT_NE(error([](TCliJobOptions& o) { o.Filter = "12"; }), "");
  // Only ratios with an aspect index are accepted, so "7x5" is refused.
  EXPECT_NE(error([](TCliJobOptions& o) { o.Aspect = "7x5"; }), "");
  EXPECT_NE(error([](TCliJobOptions& o) { o.Format = "xyz"; }), "");
  EXPECT_NE(error([](TCliJobOptions& o) { o.Quality = 0; }), "");
  EXPECT_NE(error([](TCliJobOptions& o) { o.Quality = 80, o.TargetSize = 10; }), "");
  EXPECT_NE(error([](TCliJobOptions& o) { o.If = "huge"; }), "");
  EXPECT_NE(error([](TCliJobOptions& o) { o.IfSize = "800"; }), "");
  EXPECT_NE(error([](TCliJobOptions& o) { o.Output = "/o", o.SameFolder = true; }), "");
  // A --set entry needs an "=" and a non-empty name before it.
  EXPECT_NE(error([](TCliJobOptions& o) { o.Sets = {"NewWidth"}; }), "");
  EXPECT_NE(error([](TCliJobOptions& o) { o.Sets = {"=5"}; }), "");
}

}  // namespace
}  // namespace quillmere
