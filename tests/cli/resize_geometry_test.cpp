/*
 * Checks that ApplyResizeGeometry reads ImageMagick-style geometry strings into JobSettings.
 * OurSize turns a parsed geometry into a final size with the job's own size rules, and MagickSizes
 * asks ImageMagick's convert for its sizes, so the two can be compared image by image. Further
 * tests check which size fields each form sets, and that malformed strings are refused. An empty
 * return from ApplyResizeGeometry means the string was accepted; any other text is its error.
 */
#include "cli/resize_geometry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../support/external_tools.h"
#include "job/target_size.h"

namespace quillmere {
namespace {

using test_tools::HaveTool;
using test_tools::RunTool;

// A width and height in pixels, used both for the input images and for the sizes a resize gives.
struct TSide {
  int32_t Width;
  int32_t Height;
};

// The size a run gives an image under the geometry: the target, unless the do-not-enlarge
// rule keeps the picture or the condition leaves it alone.
TSide OurSize(const std::string& geometry, TSide image) {
  JobSettings job;
  // A non-empty return is an error message, reported here with the geometry that caused it.
  EXPECT_EQ(ApplyResizeGeometry(geometry, job), "") << geometry;
  const TargetSize target = ComputeTargetSize(image.Width, image.Height, job);
  // The do-not-enlarge rule is checked first, then the condition; if either keeps the picture, the
  // original size is returned unchanged.
  if (KeepsSize(image.Width, image.Height, target, job) ||
      !ApplyCondition(image.Width, image.Height, job))
    return image;
  return {target.Width, target.Height};
}

// ImageMagick's answer for every image at once: the sizes its -resize gives.
std::vector<TSide> MagickSizes(const std::string& geometry, const std::vector<TSide>& images) {
  // All images go into one command, so a single convert process answers for the whole list, one
  // line per image.
  std::string command = "convert";
  for (const TSide& s : images)
    command += " -size " + std::to_string(s.Width) + "x" + std::to_string(s.Height) + " xc:white";
  // The geometry is single-quoted so the shell passes the characters >, <, ^ and ! to convert
  // unchanged; point filtering keeps the resize cheap, and info: prints one "w h" line per image.
  command += " -filter point -resize '" + geometry + "' -format '%w %h\\n' info:";
  std::string out;
  EXPECT_TRUE(RunTool(command, out)) << command;
  std::istringstream lines(out);
  std::vector<TSide> sizes;
  TSide s{};
  while (lines >> s.Width >> s.Height) sizes.push_back(s);
  return sizes;
}

TEST(ResizeGeometry, AgreesWithImageMagickUpToTheTruncatedSide) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const std::vector<TSide> images = {{400, 300}, {300, 400}, {300, 200}, {1234, 567},
                                     {640, 480}, {999, 333}, {7, 5},     {200, 150}};
  const std::vector<std::string> geometries = {
      "200",      "200x",       "x150",       "200x150",  "200x150^", "200x150!",
      "200x150>", "1000x1000>", "1000x1000<", "200x150<", "50%",      "33x50%",
      "20000@",   "20000@>",    "500x500",    "500x500^", "150x150^"};
  for (const std::string& geometry : geometries) {
    const std::vector<TSide> theirs = MagickSizes(geometry, images);
    // Equal counts keep theirs[i] in range below.
    ASSERT_EQ(theirs.size(), images.size()) << geometry;
    for (size_t i = 0; i < images.size(); ++i) {
      const TSide ours = OurSize(geometry, images[i]);
      const std::string what = geometry + " on " + std::to_string(images[i].Width) + "x" +
                               std::to_string(images[i].Height) + ": ours " +
                               std::to_string(ours.Width) + "x" + std::to_string(ours.Height) +
                               ", theirs " + std::to_string(theirs[i].Width) + "x" +
                               std::to_string(theirs[i].Height);
      // The size rules truncate where ImageMagick rounds: a side can be one pixel below
      // theirs, never above. Outside percentages one side is the one asked for, exactly.
      const int dw = theirs[i].Width - ours.Width, dh = theirs[i].Height - ours.Height;
      // Theirs 200x150 against ours 200x149 passes; ours 201 wide, or 198 wide, fails.
      EXPECT_TRUE(dw >= 0 && dw <= 1 && dh >= 0 && dh <= 1) << what;
      // A percentage scales both sides, so both may be truncated at once.
      if (!geometry.ends_with('%')) EXPECT_TRUE(dw == 0 || dh == 0) << what;
    }
  }
}

TEST(ResizeGeometry, MapsOntoTheSizeFields) {
  struct TCase {
    const char* Geometry;
    int32_t SizeMode, NewUse, NewWidth, NewHeight, NewArea;
    bool NotResize;
    int32_t ResCond;
  };
  const JobSettings d;
  // d holds the defaults. The area form ("@") sets only NewArea and leaves the other fields at
  // their defaults. ">" sets NotResize, while "<" sets ResCond to rcSmaller instead.
  const TCase cases[] = {
      {"800", smPixels, umWidth, 800, d.NewHeight, 0, false, rcAllImages},
      {"x600", smPixels, umHeight, d.NewWidth, 600, 0, false, rcAllImages},
      {"1024X768>", smPixels, umWidthOrHeight, 1024, 768, 0, true, rcAllImages},
      {"800x600^", smPixels, umFill, 800, 600, 0, false, rcAllImages},
      {"800x600!", smPixels, umWidthAndHeight, 800, 600, 0, false, rcAllImages},
      {"800x600<", smPixels, umWidthOrHeight, 800, 600, 0, false, rcSmaller},
      {"2000000@", d.SizeMode, d.NewUse, d.NewWidth, d.NewHeight, 2000000, false, rcAllImages},
  };
  for (const TCase& c : cases) {
    JobSettings job;
    // An aspect ratio is set first, so the check below can see that the geometry clears it; area
    // cases skip that check.
    SetAspect(job, 4, "3x4");
    ASSERT_EQ(ApplyResizeGeometry(c.Geometry, job), "") << c.Geometry;
    EXPECT_EQ(std::tuple(job.SizeMode, job.NewUse, job.NewWidth, job.NewHeight, job.NewArea,
                         job.NotResize, job.ResCond),
              std::tuple(c.SizeMode, c.NewUse, c.NewWidth, c.NewHeight, c.NewArea, c.NotResize,
                         c.ResCond))
        << c.Geometry;
    // The geometry's box replaces a chosen aspect ratio, which would stretch the picture.
    if (c.NewArea == 0) EXPECT_EQ(job.NewAspect, 0) << c.Geometry;
  }
  // A percentage fills its own fields, NewWidthPer and NewHeightPer, so it is checked apart from
  // the table.
  JobSettings percent;
  ASSERT_EQ(ApplyResizeGeometry("25x40%", percent), "");
  EXPECT_EQ(std::tuple(percent.SizeMode, percent.NewWidthPer, percent.NewHeightPer, percent.NewUse),
            std::tuple(smPercent, 25, 40, umWidthAndHeight));
}

TEST(ResizeGeometry, RefusesWhatItCannotMean) {
  // Each string must give an error message. The list covers empty and bare separators, a zero
  // side, doubled or mixed flags, fractional or flagged percentages, a zero or conditional area, a
  // number too large, and spaces.
  for (const char* bad : {"", "x", "abc", "800x600x2", "-800", "0x600", "800x0", "800x600>>",
                          "800x600><", "800x600!^", "50.5%", "x50%", "50%>", "0@", "100@<", "800!",
                          "x600^", "99999999999", "800 x 600"}) {
    JobSettings job;
    EXPECT_NE(ApplyResizeGeometry(bad, job), "") << bad;
  }
}

}  // namespace
}  // namespace quillmere
