// Fast mode: which reduction a JPEG is read at, and that a fast run writes the sizes and
// orientations of a normal run, with pixels close to its pixels.

#include "job/fast_read.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "job/batch_runner.h"
#include "job/batch_test_support.h"

namespace quillmere {
namespace {

using testing_support::Identify;
using testing_support::kCorpus;
using testing_support::Quote;
using testing_support::Shell;
using testing_support::TempFolderTest;
using testing_support::TScriptedHost;

JobSettings Box(int32_t width, int32_t height) {
  JobSettings s;
  s.NewUse = umWidthOrHeight;
  s.NewWidth = width;
  s.NewHeight = height;
  return s;
}

TEST(FastJpegDenominator, LargestScaleThatKeepsTwiceTheNewSize) {
  JobSettings noEnlarge = Box(4000, 3000);
  noEnlarge.NotResize = true;
  JobSettings condition = Box(100, 100);
  condition.ResCond = rcLandscape;
  JobSettings stretch = Box(100, 700);
  stretch.NewUse = umWidthAndHeight;
  const struct {
    int32_t w, h;
    JobSettings settings;
    int32_t expected;
  } cases[] = {
      {6028, 3391, Box(800, 600), 2},    // 800 x 450: a quarter would leave 1507 < 1600
      {1800, 1200, Box(64, 48), 8},      // 64 x 42: 225 x 150 is still twice that
      {1800, 1200, Box(800, 600), 1},    // 800 x 533: half is 900, below 1600
      {1600, 1200, Box(400, 300), 2},    // exactly twice at half; a quarter is 400
      {1601, 1201, Box(200, 150), 4},    // rounded up: 401 x 301 at a quarter, 201 x 151 at 1/8
      {1599, 1200, Box(200, 150), 4},    // 199 < 2 x 100 at an eighth
      {1200, 1800, Box(100, 700), 4},    // fitted to 100 x 150: an eighth leaves 150 < 200
      {1200, 1800, stretch, 1},          // stretched to 100 x 700: height too
      {4000, 3000, Box(8000, 6000), 1},  // enlarged
      {400, 300, noEnlarge, 1},          // kept by do-not-enlarge
      {300, 400, condition, 1},          // not selected by the condition: written as it is
      {400, 300, condition, 2},         {0, 300, Box(10, 10), 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FastJpegDenominator(c.w, c.h, c.settings), c.expected)
        << c.w << "x" << c.h << " into " << c.settings.NewWidth << "x" << c.settings.NewHeight;
}

class FastRun : public TempFolderTest {
 protected:
  // Runs one file into `folder` and returns its output path.
  std::string Run(const std::string& source, const JobSettings& base, bool fast,
                  const std::string& folder) {
    JobSettings settings = base;
    settings.JPG_Fast = fast;
    settings.Path = fDir + folder + "/";
    TScriptedHost host;
    TBatchRunner runner(host);
    FileList list;
    list.AppendPaths({source});
    EXPECT_TRUE(runner.Start(list, settings, {}));
    EXPECT_TRUE(runner.Report().Lines.empty()) << source;
    if (!host.Frames.empty()) fFrames.push_back(host.Frames.back());
    return settings.Path + std::filesystem::path(source).filename().string();
  }

  // The pixels as an independent decoder reads them, as 8-bit RGB.
  static std::string Rgb(const std::string& path) {
    return Shell("convert " + Quote(path) + " -depth 8 rgb:-");
  }

  // The mean absolute difference of two equally long sample strings.
  static double MeanDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
      sum += std::abs(int(static_cast<uint8_t>(a[i])) - int(static_cast<uint8_t>(b[i])));
    return sum / static_cast<double>(a.size());
  }

  std::vector<TFrameRecord> fFrames;
};

// Every orientation, read as stored and turned upright, into boxes read at an eighth and
// at a half: the fast run has the normal run's size and reported sizes, and its pixels
// stay close to them. Turned upright, every orientation shows the same picture as the
// plain file does.
TEST_F(FastRun, SameSizesAndOrientationsAsANormalRun) {
  const std::pair<int32_t, int32_t> boxes[] = {{64, 48}, {450, 300}};  // an eighth, a half
  for (const auto& [bw, bh] : boxes)
    for (bool upright : {false, true}) {
      JobSettings settings = Box(bw, bh);
      settings.JPG_EAO = upright;
      const std::string tag = std::to_string(bw) + (upright ? "u" : "s");
      const std::string reference =
          upright ? Rgb(Run(kCorpus + "/exif/Landscape_1.jpg", settings, false, "r" + tag)) : "";
      for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::string name = "Landscape_" + std::to_string(orientation) + ".jpg";
        const std::string what = name + " into " + std::to_string(bw) + "x" + std::to_string(bh) +
                                 (upright ? " upright" : " as stored");
        fFrames.clear();
        const std::string normal = Run(kCorpus + "/exif/" + name, settings, false, "n" + tag);
        const std::string fast = Run(kCorpus + "/exif/" + name, settings, true, "f" + tag);
        const std::string size = Identify("%wx%h", normal);
        ASSERT_FALSE(size.empty()) << what;
        EXPECT_EQ(Identify("%wx%h", fast), size) << what;
        ASSERT_EQ(fFrames.size(), 2u) << what;
        EXPECT_EQ(fFrames[1].Width, fFrames[0].Width) << what;
        EXPECT_EQ(fFrames[1].Height, fFrames[0].Height) << what;
        EXPECT_EQ(fFrames[1].Target, fFrames[0].Target) << what;
        // The stored orientation tag goes along unchanged, or is gone when turned.
        EXPECT_EQ(Identify("%[EXIF:Orientation]", fast), Identify("%[EXIF:Orientation]", normal))
            << what;

        const std::string normalPixels = Rgb(normal), fastPixels = Rgb(fast);
        EXPECT_LT(MeanDifference(normalPixels, fastPixels), 6.0) << what;
        if (upright) EXPECT_LT(MeanDifference(reference, fastPixels), 6.0) << what;
        // 1800 x 1200 always allows at least a half-scale read for these boxes.
        EXPECT_NE(normalPixels, fastPixels) << what << ": not read at a reduced scale";
      }
    }
}

}  // namespace
}  // namespace quillmere
