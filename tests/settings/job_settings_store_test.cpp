/*
 * Tests how job and interface settings are kept in a registry-export text file. SettingsStore
 * parses, holds and serializes the values, and WriteStoredSettings and ReadStoredSettings map
 * between it and JobSettings and StoredUiSettings. LoadSettingsFile, SaveSettingsFile and
 * SettingsFileState add the file handling on top. The tests pin down the written value list and
 * each value's kind, the defaults for missing or unusable values, the range corrections made on
 * read, and the kind kept when a number was stored as text. They also cover float settings stored
 * as doubles, unknown values carried through a save, and the rule that a file which cannot be read
 * whole is never overwritten.
 */
#include "settings/job_settings_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "filelist/temp_folder.h"

namespace quillmere {
namespace {

// Every parsed body in these tests is prefixed with this header and key line, so the bodies
// themselves hold only value lines.
constexpr const char* kHead =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_CURRENT_USER\\Software\\Tarnwick\\Quillmere\\Options]\n";

// Every stored value in its order, with the kind it is written as; ProcessCompletedSound is
// read only and never written.
const std::vector<std::pair<std::string, RegValueKind>> kWrittenValues = {
    {"Language", RegValueKind::String},       {"SubFolder", RegValueKind::DWord},
    {"FolderPath", RegValueKind::String},     {"FolderPath1", RegValueKind::String},
    {"FileTypes", RegValueKind::DWord},       {"SizeMode", RegValueKind::DWord},
    {"NewWidth", RegValueKind::DWord},        {"NewHeight", RegValueKind::DWord},
    {"NewWidthPer", RegValueKind::DWord},     {"NewHeightPer", RegValueKind::DWord},
    {"NewWidthAct", RegValueKind::Binary},    {"NewHeightAct", RegValueKind::Binary},
    {"NewRes", RegValueKind::DWord},          {"NewUnit", RegValueKind::DWord},
    {"NewUse", RegValueKind::DWord},          {"NewDetect", RegValueKind::DWord},
    {"ShowAdv", RegValueKind::DWord},         {"WindowGeometry", RegValueKind::String},
    {"NotResize", RegValueKind::DWord},       {"RemoveExif", RegValueKind::DWord},
    {"ZoomFilter", RegValueKind::DWord},
    {"NewAspect", RegValueKind::DWord},       {"JpegCompr", RegValueKind::DWord},
    {"JpegQual", RegValueKind::DWord},        {"JpegSize", RegValueKind::DWord},
    {"ResCond", RegValueKind::DWord},         {"CondWidth", RegValueKind::DWord},
    {"CondHeight", RegValueKind::DWord},      {"SaveAnyCase", RegValueKind::DWord},
    {"Extension", RegValueKind::String},      {"Path", RegValueKind::String},
    {"UseSourceFolder", RegValueKind::DWord}, {"RenameFiles", RegValueKind::DWord},
    {"FilePrefix", RegValueKind::String},     {"FileSuffix", RegValueKind::String},
    {"ChildFolder", RegValueKind::DWord},     {"ChildFolderName", RegValueKind::String},
    {"JPG_CS", RegValueKind::DWord},          {"JPG_Sm", RegValueKind::DWord},
    {"JPG_EAO", RegValueKind::DWord},         {"JPG_Huf", RegValueKind::DWord},
    {"JPG_Progr", RegValueKind::DWord},       {"BMP_Compr", RegValueKind::DWord},
    {"JP2_CS", RegValueKind::DWord},          {"JP2_Rate", RegValueKind::Binary},
    {"PCX_Compr", RegValueKind::DWord},       {"TIFF_Compr", RegValueKind::DWord},
    {"PNG_Compr", RegValueKind::DWord},       {"PNG_Inter", RegValueKind::DWord},
    {"PNG_Filter", RegValueKind::DWord},      {"PNG_Colors", RegValueKind::String},
    {"TGA_Compr", RegValueKind::DWord},       {"WEBP_Qual", RegValueKind::DWord},
    {"WEBP_Lossless", RegValueKind::DWord},   {"WEBP_Effort", RegValueKind::DWord},
    {"AVIF_Qual", RegValueKind::DWord},       {"AVIF_Lossless", RegValueKind::DWord},
    {"AVIF_Depth", RegValueKind::DWord},      {"AVIF_Chroma", RegValueKind::DWord},
    {"AVIF_Speed", RegValueKind::DWord},      {"HEIC_Qual", RegValueKind::DWord},
    {"HEIC_Lossless", RegValueKind::DWord},   {"HEIC_Depth", RegValueKind::DWord},
    {"HEIC_Chroma", RegValueKind::DWord},     {"HEIC_Speed", RegValueKind::DWord},
    {"JXL_Qual", RegValueKind::DWord},        {"JXL_Lossless", RegValueKind::DWord},
    {"JXL_Effort", RegValueKind::DWord},      {"JXL_Recompress", RegValueKind::DWord},
    {"RAW_HalfSize", RegValueKind::DWord},    {"RAW_Preview", RegValueKind::DWord},
    {"JPG_Fast", RegValueKind::DWord},
    {"UseAllCores", RegValueKind::DWord},
    {"NewArea", RegValueKind::DWord},         {"NameTemplate", RegValueKind::String},
    {"OnConflict", RegValueKind::DWord},      {"SkipExisting", RegValueKind::DWord},
    {"KeepDates", RegValueKind::DWord},       {"MirrorTree", RegValueKind::DWord},
    {"AlsoSizes", RegValueKind::String},
    {"ToSRGB", RegValueKind::DWord},          {"KeepMeta", RegValueKind::String},
    {"Sharpen", RegValueKind::DWord},
};

// The store is read into a fresh JobSettings, so any value that is missing or rejected shows up as
// its default in the result. The interface settings are copied out only when a pointer is given.
JobSettings Loaded(const std::string& fileBody, StoredUiSettings* ui = nullptr) {
  SettingsStore store;
  store.Parse(std::string(kHead) + fileBody);
  JobSettings job;
  StoredUiSettings uiSettings;
  ReadStoredSettings(store, job, uiSettings);
  if (ui != nullptr) *ui = uiSettings;
  return job;
}

// The file and its parent folder do not exist yet.
TEST(JobSettingsStoreTest, CleanAccountGivesDefaultsAndCloseStoresEveryValue) {
  TempFolder temp;
  const std::string file = temp / "Tarnwick/Quillmere.reg";
  JobSettings job;
  job.NewWidth = 1;  // overwritten by the load
  StoredUiSettings ui;
  ui.Language = "Deutsch";
  std::string error;
  // A missing file is not an error: the call returns false with an empty error, yet still fills in
  // every default. It overwrites the preset NewWidth of 1 and the Language "Deutsch".
  EXPECT_FALSE(LoadSettingsFile(file, job, ui, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(job.NewWidth, 800);
  EXPECT_EQ(job.NewHeight, 600);
  EXPECT_EQ(job.NewWidthAct, 6.0f);
  EXPECT_EQ(job.ZoomFilter, 9);
  EXPECT_EQ(job.Extension, "jpg");
  EXPECT_EQ(job.Path, DefaultOutputPath());
  EXPECT_TRUE(job.SaveAnyCase);
  EXPECT_TRUE(job.PCX_Compr);
  EXPECT_EQ(job.PNG_Colors, "Auto");
  EXPECT_EQ(job.ProcessCompletedSound, "process_completed.wav");
  EXPECT_EQ(ui.Language, "English");
  EXPECT_EQ(ui.FolderPath, HomeFolder());
  EXPECT_EQ(ui.FolderPath1, HomeFolder());
  EXPECT_EQ(ui.FileTypes, 0);

  // Saving must create the missing parent folder as well as the file.
  ASSERT_TRUE(SaveSettingsFile(file, job, ui));
  SettingsStore saved(file);
  ASSERT_TRUE(saved.Load());
  std::vector<std::pair<std::string, RegValueKind>> written;
  for (const RegValue& value : saved.Values()) written.emplace_back(value.Name, value.Kind);
  // Saved values come back in write order, each with its kind, and the list is exactly
  // kWrittenValues.
  EXPECT_EQ(written, kWrittenValues);
  EXPECT_EQ(saved.Find("NewWidth")->DWord, 800u);
  // Booleans are written as DWord 1 or 0.
  EXPECT_EQ(saved.Find("SaveAnyCase")->DWord, 1u);
  // The default 6.0 is written as an eight-byte little-endian double, the same layout that
  // FloatsAreEightByteDoubles reads.
  EXPECT_EQ(saved.Find("NewWidthAct")->Bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x18, 0x40}));
}

TEST(JobSettingsStoreTest, EverySettingSurvivesSaveAndLoad) {
  JobSettings job;
  StoredUiSettings ui;
  ui.Language =
      "Fran\xC3\xA7"
      "ais";
  ui.SubFolder = true;
  ui.FolderPath = "/srv/photos/";
  // Quotes and backslashes in a path exercise the escaping of the text format.
  ui.FolderPath1 = "/home/u/in \"quotes\"\\/";
  ui.FileTypes = 3;
  ui.ShowAdv = true;
  ui.WindowGeometry = "AdnQywADAAAAAAB";
  job.SizeMode = 3;
  job.NewWidth = 1024;
  job.NewHeight = 0;
  job.NewWidthPer = 50;
  job.NewHeightPer = 25;
  job.NewWidthAct = 6.5f;
  job.NewHeightAct = 0.1f;
  job.NewRes = 300;
  job.NewUnit = 2;
  job.NewUse = 3;
  job.NewDetect = true;
  job.NotResize = true;
  job.UseAllCores = false;
  job.RemoveExif = true;
  job.ZoomFilter = 5;
  job.NewAspect = 8;
  job.JpegCompr = 2;
  job.JpegQual = 95;
  job.JpegSize = 250;
  job.ResCond = 6;
  job.CondWidth = 640;
  job.CondHeight = 480;
  job.SaveAnyCase = false;
  job.Extension = "png";
  job.Path = "/out";
  job.UseSourceFolder = true;
  job.RenameFiles = true;
  job.FilePrefix = "pre-";
  job.FileSuffix = "-suf";
  job.ChildFolder = true;
  job.ChildFolderName = "small";
  job.JPG_CS = 0;
  job.JPG_Sm = 20;
  job.JPG_EAO = true;
  job.JPG_Fast = true;
  job.JPG_Huf = true;
  job.JPG_Progr = true;
  job.BMP_Compr = true;
  job.JP2_CS = 2;
  job.JP2_Rate = 0.3f;
  job.PCX_Compr = false;
  job.TIFF_Compr = 8;
  job.PNG_Compr = 9;
  job.PNG_Inter = true;
  job.PNG_Filter = 2;
  job.PNG_Colors = "256";
  job.TGA_Compr = false;
  job.WEBP_Qual = 55;
  job.WEBP_Lossless = true;
  job.WEBP_Effort = 6;
  job.AVIF_Qual = 35;
  job.AVIF_Lossless = true;
  job.AVIF_Depth = 2;
  job.AVIF_Chroma = 1;
  job.AVIF_Speed = 4;
  job.HEIC_Qual = 77;
  job.HEIC_Lossless = true;
  job.HEIC_Depth = 3;
  job.HEIC_Chroma = 2;
  job.HEIC_Speed = 9;

  SettingsStore first;
  WriteStoredSettings(first, job, ui);
  JobSettings readJob;
  StoredUiSettings readUi;
  ReadStoredSettings(first, readJob, readUi);
  SettingsStore second;
  WriteStoredSettings(second, readJob, readUi);
  // Each value survives exactly when writing what was read gives the same file.
  EXPECT_EQ(second.Serialize(), first.Serialize());
  // 6.5 and 0.3f survive because a float widened to a double and narrowed again is unchanged.
  EXPECT_EQ(readJob.NewWidthAct, 6.5f);
  EXPECT_EQ(readJob.JP2_Rate, 0.3f);
  EXPECT_EQ(readUi.FolderPath1, ui.FolderPath1);
  EXPECT_EQ(readUi.WindowGeometry, ui.WindowGeometry);
  EXPECT_EQ(readJob.AspectW, 16);  // derived from the aspect item "16x9"
  EXPECT_EQ(readJob.AspectH, 9);
}

// Numbers stored as text are read as numbers. Text that is not a number ("abc") gives the default,
// 600, and a nonzero DWord (5) reads as true.
TEST(JobSettingsStoreTest, IntegersStoredAsText) {
  SettingsStore store;
  store.Parse(std::string(kHead) +
              "\"NewWidth\"=\"1024\"\n\"NewHeight\"=\"abc\"\n"
              "\"NotResize\"=\"1\"\n\"RemoveExif\"=dword:00000005\n");
  JobSettings job;
  StoredUiSettings ui;
  ReadStoredSettings(store, job, ui);
  EXPECT_EQ(job.NewWidth, 1024);
  EXPECT_EQ(job.NewHeight, 600);
  EXPECT_TRUE(job.NotResize);
  EXPECT_TRUE(job.RemoveExif);

  job.NewWidth = 1280;
  job.NotResize = false;
  WriteStoredSettings(store, job, ui);
  // Writing back keeps the kind the file already uses: text values stay text, with booleans as "0"
  // or "1", and a DWord stays a DWord, rewritten as 1.
  EXPECT_EQ(store.Find("NewWidth")->Kind, RegValueKind::String);
  EXPECT_EQ(store.Find("NewWidth")->Text, "1280");
  EXPECT_EQ(store.Find("NewHeight")->Kind, RegValueKind::String);
  EXPECT_EQ(store.Find("NewHeight")->Text, "600");
  EXPECT_EQ(store.Find("NotResize")->Text, "0");
  EXPECT_EQ(store.Find("RemoveExif")->Kind, RegValueKind::DWord);
  EXPECT_EQ(store.Find("RemoveExif")->DWord, 1u);
}

TEST(JobSettingsStoreTest, FloatsAreEightByteDoubles) {
  // 6.5 = 0x401A000000000000, little-endian.
  EXPECT_EQ(Loaded("\"NewWidthAct\"=hex:00,00,00,00,00,00,1a,40\n").NewWidthAct, 6.5f);
  // 0.1 as a double narrows to the float nearest it.
  EXPECT_EQ(Loaded("\"JP2_Rate\"=hex:9a,99,99,99,99,99,b9,3f\n").JP2_Rate, 0.1f);
  // Other kinds, other sizes, NaN, infinity and 1e300 (beyond the float's range): default.
  EXPECT_EQ(Loaded("\"NewWidthAct\"=dword:00000007\n").NewWidthAct, 6.0f);
  // Four bytes are not a double, so the value is rejected even though it has the right kind.
  EXPECT_EQ(Loaded("\"NewWidthAct\"=hex:00,00,d0,40\n").NewWidthAct, 6.0f);
  EXPECT_EQ(Loaded("\"NewWidthAct\"=\"6.5\"\n").NewWidthAct, 6.0f);
  EXPECT_EQ(Loaded("\"NewWidthAct\"=hex:00,00,00,00,00,00,f8,7f\n").NewWidthAct, 6.0f);
  // NewHeightAct falls back to its own default, 4.0, not to NewWidthAct's.
  EXPECT_EQ(Loaded("\"NewHeightAct\"=hex:00,00,00,00,00,00,f0,7f\n").NewHeightAct, 4.0f);
  EXPECT_EQ(Loaded("\"NewHeightAct\"=hex:9c,75,00,88,3c,e4,37,7e\n").NewHeightAct, 4.0f);
}

// On read, some values are checked against their allowed range and reset to the default when they
// fall outside it. Other values are kept exactly as stored.
TEST(JobSettingsStoreTest, CorrectionsOfStoredValues) {
  struct Case {
    const char* Body;
    int32_t SizeMode;
    int32_t JpegCompr;
    const char* Extension;
    int32_t NewUse;
    int32_t NewUnit;
  };
  const Case cases[] = {
      {"", 1, 1, "jpg", 0, 0},
      {"\"SizeMode\"=dword:00000003\n\"JpegCompr\"=dword:00000002\n", 3, 2, "jpg", 0, 0},
      {"\"SizeMode\"=dword:00000007\n", 1, 1, "jpg", 0, 0},
      {"\"SizeMode\"=dword:00000000\n", 1, 1, "jpg", 0, 0},
      {"\"SizeMode\"=\"2\"\n", 2, 1, "jpg", 0, 0},
      {"\"JpegCompr\"=dword:00000003\n", 1, 1, "jpg", 0, 0},
      {"\"JpegCompr\"=dword:ffffffff\n", 1, 1, "jpg", 0, 0},
      {"\"JpegCompr\"=dword:00000002\n\"JpegSize\"=dword:00000000\n", 1, 1, "jpg", 0, 0},
      {"\"JpegCompr\"=dword:00000002\n\"JpegSize\"=dword:ffffff9c\n", 1, 1, "jpg", 0, 0},
      {"\"Extension\"=\"JPG\"\n", 1, 1, "jpg", 0, 0},
      {"\"Extension\"=\"Png\"\n", 1, 1, "png", 0, 0},
      {"\"Extension\"=\"xyz\"\n", 1, 1, "jpg", 0, 0},
      {"\"Extension\"=\"\"\n", 1, 1, "jpg", 0, 0},
      {"\"NewUse\"=dword:00000003\n\"NewUnit\"=dword:00000002\n", 1, 1, "jpg", 3, 2},
      {"\"NewUse\"=dword:00000005\n\"NewUnit\"=dword:00000003\n", 1, 1, "jpg", 0, 0},
      {"\"NewUse\"=dword:ffffffff\n\"NewUnit\"=dword:80000000\n", 1, 1, "jpg", 0, 0},
  };
  for (const Case& c : cases) {
    const JobSettings job = Loaded(c.Body);
    EXPECT_EQ(job.SizeMode, c.SizeMode) << c.Body;
    EXPECT_EQ(job.JpegCompr, c.JpegCompr) << c.Body;
    EXPECT_EQ(job.Extension, c.Extension) << c.Body;
    EXPECT_EQ(job.NewUse, c.NewUse) << c.Body;
    EXPECT_EQ(job.NewUnit, c.NewUnit) << c.Body;
  }
  // Other values out of their tables are used as stored.
  const JobSettings other = Loaded(
      "\"ZoomFilter\"=dword:00000028\n\"ResCond\"=dword:0000000c\n\"TIFF_Compr\"=dword:ffffffff\n"
      "\"JpegSize\"=dword:00000000\n\"NewRes\"=dword:00000000\n\"NewAspect\"=dword:00000063\n");
  EXPECT_EQ(other.ZoomFilter, 40);
  EXPECT_EQ(other.ResCond, 12);
  EXPECT_EQ(other.TIFF_Compr, -1);
  EXPECT_EQ(other.JpegSize, 0);
  EXPECT_EQ(other.JpegCompr, 1);
  EXPECT_EQ(other.NewRes, 0);
  EXPECT_EQ(other.NewAspect, 99);
  // NewAspect 99 is kept, but no aspect pair is derived from it, so AspectW and AspectH fall back
  // to 1:1.
  EXPECT_EQ(other.AspectW, 1);
  EXPECT_EQ(other.AspectH, 1);
}

TEST(JobSettingsStoreTest, SoundIsReadButNeverWrittenAndForeignValuesStay) {
  TempFolder temp;
  const std::string file =
      temp.Write("Quillmere.reg", std::string(kHead) +
                                      "\"ProcessCompletedSound\"=\"ding.wav\"\n"
                                      "\"Custom\"=hex(b):01,00,00,00,00,00,00,00\n"
                                      "\"Language\"=dword:00000001\n");
  JobSettings job;
  StoredUiSettings ui;
  EXPECT_TRUE(LoadSettingsFile(file, job, ui));
  EXPECT_EQ(job.ProcessCompletedSound, "ding.wav");
  // Language is stored as a DWord where text is expected, so it reads as the default.
  EXPECT_EQ(ui.Language, "English");  // a number where text belongs gives the default

  job.ProcessCompletedSound = "changed.wav";
  ASSERT_TRUE(SaveSettingsFile(file, job, ui));
  SettingsStore saved(file);
  ASSERT_TRUE(saved.Load());
  // The file's sound value survives the save unchanged, even though the job now holds another one.
  EXPECT_EQ(saved.ReadString("ProcessCompletedSound", ""), "ding.wav");
  // An unknown value with an unhandled kind is kept verbatim as its text.
  EXPECT_EQ(saved.Find("Custom")->Text, "hex(b):01,00,00,00,00,00,00,00");
  // Language is rewritten as a String in place, not added a second time.
  EXPECT_EQ(saved.Find("Language")->Kind, RegValueKind::String);
  // The count is the written list plus the two values that are never written: the sound and
  // Custom.
  EXPECT_EQ(saved.Values().size(), kWrittenValues.size() + 2);

  SettingsStore fresh;
  WriteStoredSettings(fresh, JobSettings(), StoredUiSettings());
  // A store that never held the sound does not gain it on write.
  EXPECT_EQ(fresh.Find("ProcessCompletedSound"), nullptr);
}

TEST(JobSettingsStoreTest, AFileThatCannotBeReadWholeIsNeverReplaced) {
  TempFolder temp;
  struct Case {
    const char* what;
    std::string bytes;
    TSettingsFileState state;
  };
  const Case cases[] = {
      {"garbage", std::string("\x00\xff\x10 not a registry export\n", 26),
       TSettingsFileState::NotSettings},
      {"a line that does not parse", std::string(kHead) + "\"NewWidth\"=dword:zz\n",
       TSettingsFileState::PartlyRead},
  };
  for (const Case& c : cases) {
    const std::string file = temp.Write(std::string(c.what) + ".reg", c.bytes);
    std::string reason;
    // Garbage is recognised as not a settings file, and one bad line marks the file as partly
    // read. Either way a reason is reported.
    EXPECT_EQ(SettingsFileState(file, &reason), c.state) << c.what;
    EXPECT_FALSE(reason.empty()) << c.what;
    JobSettings job;
    StoredUiSettings ui;
    std::string error;
    EXPECT_FALSE(LoadSettingsFile(file, job, ui, &error)) << c.what;
    // Loading fails with the same reason that SettingsFileState gives.
    EXPECT_EQ(error, reason) << c.what;
    // Changing a value ensures that a save would alter the bytes, so finding them unchanged proves
    // the save was refused.
    job.NewWidth = 1234;
    EXPECT_FALSE(SaveSettingsFile(file, job, ui, &error)) << c.what;
    EXPECT_NE(error.find("left as it is"), std::string::npos) << c.what << ": " << error;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes) << c.what;
  }
  // A file that exists but cannot be read (here a folder in its place).
  const std::string folder = temp.MakeFolder("folder.reg");
  std::string error;
  // A folder in place of the file is Unreadable. Saving is refused with a "cannot be read" error
  // rather than a replacement.
  EXPECT_EQ(SettingsFileState(folder), TSettingsFileState::Unreadable);
  EXPECT_FALSE(SaveSettingsFile(folder, JobSettings(), StoredUiSettings(), &error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  // Missing and blank files hold nothing to lose.
  EXPECT_EQ(SettingsFileState(temp / "none.reg"), TSettingsFileState::Missing);
  const std::string blank = temp.Write("blank.reg", "\n\n");
  // A file holding only blank lines counts as Sound, so it may be replaced, and after the save it
  // is still Sound.
  EXPECT_EQ(SettingsFileState(blank), TSettingsFileState::Sound);
  EXPECT_TRUE(SaveSettingsFile(blank, JobSettings(), StoredUiSettings()));
  EXPECT_EQ(SettingsFileState(blank), TSettingsFileState::Sound);
}

}  // namespace
}  // namespace quillmere
