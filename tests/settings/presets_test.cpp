/*
 * Exercises the preset functions against a temporary folder: a JobSettings saved under a name
 * becomes a registry-export text file that is listed, loaded back field by field and deleted. A
 * second test hand-writes broken preset files and checks that loading refuses them with a message
 * and leaves the target job unchanged. It also checks that unusable preset names are rejected
 * before saving.
 */
#include "settings/presets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "filelist/temp_folder.h"
#include "settings/settings_store.h"

namespace quillmere {
namespace {

// Whole file as raw bytes; an unopenable path gives an empty string, so the find checks below fail
// visibly.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Presets, RoundTripEveryKindOfValueAndListByName) {
  TempFolder dir;
  const std::string folder = dir / "presets";
  JobSettings job;
  job.NewWidth = 1234;
  job.NewHeightAct = 7.25f;
  job.RemoveExif = true;
  job.Extension = "png";
  job.Path = "/srv/out put";
  job.FileSuffix = "_web";
  job.NewUse = umFill;
  std::string error;
  ASSERT_TRUE(SavePreset(folder, "web small", job, error)) << error;
  ASSERT_TRUE(SavePreset(folder, "Archive", JobSettings(), error)) << error;
  // Listed by name, not in the order saved, and the preset holding only default values counts like
  // any other.
  EXPECT_EQ(ListPresets(folder), (std::vector<std::string>{"Archive", "web small"}));

  // Readable: numbers as decimal text, no values of the window.
  const std::string text = Slurp(PresetFile(folder, "web small"));
  // Integer fields are stored as quoted decimal text, while the version marker is a dword.
  EXPECT_NE(text.find("\"NewWidth\"=\"1234\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"PresetVersion\"=dword:00000001"), std::string::npos);
  EXPECT_EQ(text.find("Language"), std::string::npos);

  JobSettings read;
  // Set to a value that differs from the saved one, so the check proves LoadPreset overwrote it.
  read.NewWidth = 1;
  ASSERT_TRUE(LoadPreset(folder, "web small", read, error)) << error;
  EXPECT_EQ(std::tuple(read.NewWidth, read.NewHeightAct, read.RemoveExif, read.Extension, read.Path,
                       read.FileSuffix, read.NewUse),
            std::tuple(1234, 7.25f, true, std::string("png"), std::string("/srv/out put"),
                       std::string("_web"), int32_t(umFill)));
  ASSERT_TRUE(DeletePreset(folder, "Archive", error)) << error;
  EXPECT_EQ(ListPresets(folder), std::vector<std::string>{"web small"});
  // A folder that does not exist lists as empty rather than failing.
  EXPECT_TRUE(ListPresets(dir / "none").empty());
}

TEST(Presets, BadPresetsAreRefusedAndLeaveTheJobAlone) {
  TempFolder dir;
  const std::string folder = dir.Path();
  const std::string header =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\Software\\Tarnwick\\Quillmere\\Options]\n";
  const struct {
    const char* Name;
    std::string Body;
    const char* Says;
  } cases[] = {
      {"newer", header + "\"PresetVersion\"=dword:00000002\n\"NewWidth\"=\"10\"\n",
       "newer version"},
      {"noversion", header + "\"NewWidth\"=\"10\"\n", "not a preset"},
      {"garbled", header + "\"PresetVersion\"=dword:00000001\nNewWidth=10\n", "cannot be read"},
      {"other", "NewWidth=10\n", "cannot be read"},
  };
  for (const auto& c : cases) {
    // Written straight to the preset's path, bypassing SavePreset, to fake a damaged or foreign
    // file.
    std::ofstream(PresetFile(folder, c.Name), std::ios::binary) << c.Body;
    JobSettings job;
    job.NewWidth = 77;
    std::string error;
    EXPECT_FALSE(LoadPreset(folder, c.Name, job, error)) << c.Name;
    EXPECT_NE(error.find(c.Says), std::string::npos) << c.Name << ": " << error;
    // A refused load must not have applied any value, so the sentinel survives.
    EXPECT_EQ(job.NewWidth, 77) << c.Name;
  }
  JobSettings job;
  std::string error;
  EXPECT_FALSE(LoadPreset(folder, "missing", job, error));
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
  // Names that are not file names, or would not survive a menu command, are refused.
  for (const char* bad : {"", "a/b", "..", ".hidden", "-x", "it's", "50%", "a\nb", "$HOME"}) {
    EXPECT_NE(PresetNameError(bad), "") << bad;
    EXPECT_FALSE(SavePreset(folder, bad, job, error)) << bad;
  }
  // Spaces, parentheses and non-ASCII characters are accepted.
  EXPECT_EQ(PresetNameError("Web 1200 (sRGB) – Fotos"), "");
}

}  // namespace
}  // namespace quillmere
