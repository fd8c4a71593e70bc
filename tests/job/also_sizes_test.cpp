/*
 * Tests how the text of the "also sizes" setting is read: entries of WxH with an optional
 * ":suffix", separated by ";" or ",", become TAlsoSize records with a normalized stored form, and
 * bad text gets an explaining error. The good cases check that ParseAlsoSizes, AlsoSizesText and
 * AlsoSizesError agree on each input. The bad cases check that the same message comes back from
 * FileNamePartsError on a JobSettings, so the run is refused. The last test covers where a suffix
 * goes in an output path.
 */
#include "job/also_sizes.h"

#include <gtest/gtest.h>

#include "job/output_naming.h"

namespace quillmere {
namespace {

TEST(AlsoSizesTest, GoodValuesReadAsTheirSizesAndSuffixes) {
  struct Case {
    const char* Text;
    std::vector<TAlsoSize> Sizes;
    const char* Stored;
  };
  // A missing suffix becomes "_" plus the size, an upper-case X reads as x, outer spaces are
  // trimmed and a comma is stored as ";". 1000000 is accepted as a side while 1000001 fails below.
  const Case cases[] = {
      {"", {}, ""},
      {"  ", {}, ""},
      {"320x320", {{320, 320, "_320x320"}}, "320x320"},
      {"1920X1080:_web", {{1920, 1080, "_web"}}, "1920x1080:_web"},
      {" 1920x1080:_web ; 320x320:_thumb ",
       {{1920, 1080, "_web"}, {320, 320, "_thumb"}},
       "1920x1080:_web;320x320:_thumb"},
      {"100x50, 50x100", {{100, 50, "_100x50"}, {50, 100, "_50x100"}}, "100x50;50x100"},
      // Literal text: braces, dots and spaces inside are name characters.
      {"1x1:.small {x} é", {{1, 1, ".small {x} é"}}, "1x1:.small {x} é"},
      {"1000000x1", {{1000000, 1, "_1000000x1"}}, "1000000x1"},
  };
  for (const Case& c : cases) {
    std::vector<TAlsoSize> sizes;
    std::string error;
    EXPECT_TRUE(ParseAlsoSizes(c.Text, sizes, error)) << c.Text << ": " << error;
    EXPECT_EQ(sizes, c.Sizes) << c.Text;
    EXPECT_EQ(AlsoSizesText(sizes), c.Stored) << c.Text;
    EXPECT_EQ(AlsoSizesError(c.Text), "") << c.Text;
  }
}

TEST(AlsoSizesTest, BadValuesSayWhyAndStopTheRun) {
  // Each pair is an input and a fragment its error must contain. A trailing ";" leaves an empty
  // entry, which fails as "use WxH". A default suffix counts for duplicates too: "_10x10" collides
  // with the unnamed 10x10.
  const std::pair<const char*, const char*> cases[] = {
      {"320", "use WxH"},
      {"x320", "use WxH"},
      {"0x10", "use WxH"},
      {"-5x5", "use WxH"},
      {"1000001x1", "use WxH"},
      {"99999999999x1", "use WxH"},
      {"10 x 10", "use WxH"},
      {"1x1x1", "use WxH"},
      {"10x10:", "the suffix is empty"},
      {"10x10:a/b", "\"/\""},
      {"10x10:..", "\"..\""},
      {"10x10:a..b", "\"..\""},
      {"10x10:a\tb", "control characters"},
      {"10x10;", "use WxH"},
      {"10x10:_a;20x20:_a", "same names"},
      {"10x10;20x20:_10x10", "same names"},
  };
  for (const auto& [text, why] : cases) {
    const std::string error = AlsoSizesError(text);
    EXPECT_NE(error.find(why), std::string::npos) << text << ": " << error;
    JobSettings job;
    job.AlsoSizes = text;
    EXPECT_EQ(FileNamePartsError(job), error) << text;
  }
}

// Only the dot in the file name counts, not one in a folder. With no extension the suffix is
// appended, and an empty suffix leaves the path as it was.
TEST(AlsoSizesTest, TheSuffixGoesBeforeTheExtension) {
  EXPECT_EQ(WithAlsoSuffix("/out/photo.jpg", "_web"), "/out/photo_web.jpg");
  EXPECT_EQ(WithAlsoSuffix("/out.d/photo.x.jpg", "_t"), "/out.d/photo.x_t.jpg");
  EXPECT_EQ(WithAlsoSuffix("/out.d/photo", "_t"), "/out.d/photo_t");
  EXPECT_EQ(WithAlsoSuffix("/out/photo.jpg", ""), "/out/photo.jpg");
}

}  // namespace
}  // namespace quillmere
