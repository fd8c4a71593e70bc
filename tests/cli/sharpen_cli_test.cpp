/*
 * Runs the program through the shell on photographs from the corpus. It checks that --sharpen
 * changes and crispens reduced pictures, that enlarged pictures are left as they would be without
 * it, and that the number of parallel jobs does not change the output bytes. Crispness is measured
 * by EdgeEnergy on the gray image ImageMagick decodes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/external_tools.h"

namespace quillmere {
namespace {

const std::string kCli = QUILLMERE_CLI_PATH;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sum of the absolute differences between horizontal neighbours of the gray image that
// ImageMagick decodes from `path`: larger for a crisper picture of the same size.
double EdgeEnergy(const std::string& path) {
  std::string pgm;
  // Returns -1 when convert fails, which makes any comparison with a real sum fail.
  if (!test_tools::RunTool("convert " + test_tools::Quote(path) + " -colorspace gray pgm:-", pgm))
    return -1;
  // "P5\n<w> <h>\n255\n" then the samples.
  size_t at = 0;
  int fields = 0;
  int width = 0;
  // Four header fields are read: magic, width, height and maximum value. The second field is the
  // width, and afterwards at points at the first sample.
  while (fields < 4 && at < pgm.size()) {
    const size_t end = pgm.find_first_of(" \n", at);
    if (fields == 1) width = std::atoi(pgm.substr(at, end - at).c_str());
    at = end + 1;
    ++fields;
  }
  double sum = 0;
  // Starting at at+1 gives every sample a left neighbour. An offset that is a multiple of the
  // width is the first pixel of a row, so it is skipped, leaving out the pair that spans two rows;
  // with width 600, offset 600 is skipped.
  for (size_t i = at + 1; i < pgm.size(); ++i)
    if ((i - at) % width != 0)
      sum += std::abs(static_cast<uint8_t>(pgm[i]) - static_cast<uint8_t>(pgm[i - 1]));
  return sum;
}

class SharpenCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns before mkdtemp, leaving fDir empty, which the check in TearDown relies
    // on.
    if (!test_tools::HaveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is missing";
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillmere-sharpen-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fDir = pattern + "/";
    std::filesystem::create_directories(fDir + "config");
  }
  void TearDown() override {
    if (!fDir.empty()) std::filesystem::remove_all(fDir);
  }

  // Runs the program on the inputs into folder `out` (under the test's folder).
  void Run(const std::string& out, const std::vector<std::string>& options,
           const std::vector<std::string>& inputs) {
    // XDG_CONFIG_HOME points at the test's own empty folder, so any configuration read from there
    // comes from the test.
    std::string command = "XDG_CONFIG_HOME=" + test_tools::Quote(fDir + "config") + " " +
                          test_tools::Quote(kCli) + " --overwrite yes -f jpg -o " +
                          test_tools::Quote(fDir + out);
    for (const std::string& o : options) command += " " + test_tools::Quote(o);
    for (const std::string& i : inputs) command += " " + test_tools::Quote(i);
    std::string text;
    // Standard input is closed and standard error is merged in, so a failing run reports its
    // messages.
    EXPECT_TRUE(test_tools::RunTool(command + " </dev/null 2>&1", text)) << text;
  }

  std::string fDir;
};

TEST_F(SharpenCliTest, SharpensReducedPicturesOnlyAndTheSameForAnyNumberOfJobs) {
  const std::string photo = test_tools::Corpus("exif/Landscape_1.jpg");  // 1800 x 1200
  // Reduced: other bytes, and crisper.
  Run("plain", {"-W", "600"}, {photo});
  Run("sharp", {"-W", "600", "--sharpen"}, {photo});
  const std::string plain = fDir + "plain/Landscape_1.jpg";
  const std::string sharp = fDir + "sharp/Landscape_1.jpg";
  ASSERT_FALSE(Slurp(plain).empty());
  EXPECT_NE(Slurp(plain), Slurp(sharp));
  // The sharpened picture must have at least 15% more edge energy than the plain one.
  EXPECT_GT(EdgeEnergy(sharp), 1.15 * EdgeEnergy(plain));
  // Enlarged: resampled, but nothing to sharpen.
  Run("plain-up", {"-W", "2000"}, {photo});
  Run("sharp-up", {"-W", "2000", "--sharpen"}, {photo});
  ASSERT_FALSE(Slurp(fDir + "plain-up/Landscape_1.jpg").empty());
  // 2000 is wider than 1800, so this is an enlargement; sharpening applies only to reductions, so
  // the bytes must match.
  EXPECT_EQ(Slurp(fDir + "plain-up/Landscape_1.jpg"), Slurp(fDir + "sharp-up/Landscape_1.jpg"));

  // Several files at once write what one at a time does.
  const std::vector<std::string> names = {"Landscape_0.jpg", "Landscape_2.jpg", "DSCN0010.jpg",
                                          "Landscape_3.jpg"};
  std::vector<std::string> inputs;
  for (const std::string& n : names) inputs.push_back(test_tools::Corpus("exif/" + n));
  Run("one", {"-W", "500", "--sharpen", "-j", "1"}, inputs);
  Run("two", {"-W", "500", "--sharpen", "-j", "2"}, inputs);
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    // Requiring non-empty output stops two missing files, which both read as empty, from counting
    // as equal.
    ASSERT_FALSE(Slurp(fDir + "one/" + n).empty());
    EXPECT_EQ(Slurp(fDir + "one/" + n), Slurp(fDir + "two/" + n));
  }
}

}  // namespace
}  // namespace quillmere
