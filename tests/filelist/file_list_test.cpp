/*
 * Google Test cases for the file list. They cover splitting paths into directory and name,
 * appending rows while a host reports progress, sorting on add and by column, removing rows, row
 * states and the count text. They also check the file-type pattern tables and adding files from
 * dropped items and from the command line, using a temporary folder. Helpers turn the rows into
 * full paths or names, so a whole list can be compared in one expectation.
 */
#include "filelist/file_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filelist/temp_folder.h"

namespace quillmere {
namespace {

std::vector<std::string> Paths(const FileList& list) {
  std::vector<std::string> paths;
  // Rebuilding each row through FullPath also checks that Directory and FileName join back into
  // the path that was added.
  for (const FileListEntry& row : list.Rows()) paths.push_back(row.FullPath());
  return paths;
}

std::vector<std::string> Names(const FileList& list) {
  std::vector<std::string> names;
  for (const FileListEntry& row : list.Rows()) names.push_back(row.FileName);
  return names;
}

TEST(SplitPathTest, SplitsAfterTheLastSeparatorAndJoinsBack) {
  struct Case {
    const char* Path;
    const char* Directory;
    const char* FileName;
  };
  // Each path is split just after its last '/'. A path with no '/' is all file name, the empty
  // path gives two empty parts, and doubled separators stay in the directory.
  const Case cases[] = {
      {"/home/u/Photos/IMG_1.JPG", "/home/u/Photos/", "IMG_1.JPG"},
      {"IMG_1.JPG", "", "IMG_1.JPG"},
      {"/home/u/", "/home/u/", ""},
      {"/", "/", ""},
      {"", "", ""},
      {"dir\\name.jpg", "", "dir\\name.jpg"},  // a backslash is part of a Linux name
      {"//two//x.jpg", "//two//", "x.jpg"},
  };
  for (const Case& c : cases) {
    const FileListEntry entry = SplitPath(c.Path);
    EXPECT_EQ(entry.Directory, c.Directory) << c.Path;
    EXPECT_EQ(entry.FileName, c.FileName) << c.Path;
    EXPECT_EQ(entry.FullPath(), c.Path);
    // A newly split entry always starts in the normal state.
    EXPECT_EQ(entry.State, FileListEntry::kStateNormal);
  }
}

// Records each callback as a string in the order it arrives, so the interleaving of show, percent,
// events and hide can be checked.
class ProgressHost : public FileListHost {
 public:
  void ProcessEvents() override { Calls.push_back("events"); }
  void ShowProgress(bool visible) override { Calls.push_back(visible ? "show" : "hide"); }
  void SetProgress(int percent) override { Calls.push_back(std::to_string(percent)); }

  std::vector<std::string> Calls;
};

TEST(FileListTest, AppendSplitsAndKeepsPathsAndOrder) {
  FileList list;
  // The first call has no host and still appends. The host is passed only to the second call, so
  // every recorded callback comes from its five paths.
  list.AppendPaths({"/first/z.jpg"});
  ProgressHost host;
  // With five paths, the percent for row i is i*100/5: 0, 20, 40, 60, 80. No 100 is reported
  // before hide. The empty path still becomes a row.
  list.AppendPaths({" /x/lead.jpg", "/x/trail.jpg ", "/x/a b.jpg", "", "/x/\xC3\xA9t\xC3\xA9.jpg"},
                   &host);
  // Linux names may begin or end with blanks: paths are taken as they are.
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/first/z.jpg", " /x/lead.jpg", "/x/trail.jpg ",
                                                   "/x/a b.jpg", "", "/x/\xC3\xA9t\xC3\xA9.jpg"}));
  EXPECT_EQ(list.Rows()[1].Directory, " /x/");
  EXPECT_EQ(list.Rows()[4].Directory, "");
  EXPECT_EQ(list.Rows()[4].FileName, "");
  // Progress in truncated whole percent before each row; 0 is shown once.
  EXPECT_EQ(host.Calls,
            (std::vector<std::string>{"show", "0", "events", "20", "events", "40", "events", "60",
                                      "events", "80", "events", "hide"}));
}

TEST(FileListTest, AfterAddSortIgnoresCaseAndFollowsExistingRows) {
  FileList list;
  list.AppendPaths({"/old/Z.jpg", "/old/a.jpg"});
  // AddCollection leaves the existing rows in place, even though "Z" would sort after "a", and
  // sorts only the new paths, without regard to case.
  list.AddCollection({"/d/c.JPG", "/d/B.jpg", "/d/a.jpg"});
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/old/Z.jpg", "/old/a.jpg", "/d/a.jpg",
                                                   "/d/B.jpg", "/d/c.JPG"}));

  // "b" after "A", and the fold is Unicode-aware: É and é are one letter.
  std::vector<std::string> paths = {"/x/b.jpg",
                                    "/x/\xC3\xA9"
                                    "b.jpg",
                                    "/x/A.jpg",
                                    "/x/\xC3\x89"
                                    "a.jpg"};
  SortPaths(paths, true);
  EXPECT_EQ(paths, (std::vector<std::string>{"/x/A.jpg", "/x/b.jpg",
                                             "/x/\xC3\x89"
                                             "a.jpg",
                                             "/x/\xC3\xA9"
                                             "b.jpg"}));
}

// Paths that differ only in case keep the order they came in, so the case-blind sort is stable.
TEST(FileListTest, PathsEqualButForCaseKeepTheirOrder) {
  std::vector<std::string> upperFirst = {"/x/A.jpg", "/x/a.jpg"};
  std::vector<std::string> lowerFirst = {"/x/a.jpg", "/x/A.jpg"};
  SortPaths(upperFirst, true);
  SortPaths(lowerFirst, true);
  EXPECT_EQ(upperFirst, (std::vector<std::string>{"/x/A.jpg", "/x/a.jpg"}));
  EXPECT_EQ(lowerFirst, (std::vector<std::string>{"/x/a.jpg", "/x/A.jpg"}));
}

TEST(FileListTest, SortByColumn) {
  FileList list;
  list.AppendPaths({"/b/a.jpg", "/a/z.jpg"});
  // Sorting by Directory orders "/a/" before "/b/"; sorting by FileName then reverses the rows,
  // because "a.jpg" comes before "z.jpg".
  list.SortByColumn(FileListColumn::Directory);
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/a/z.jpg", "/b/a.jpg"}));
  list.SortByColumn(FileListColumn::FileName);
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/b/a.jpg", "/a/z.jpg"}));
  // Always ascending: a second click changes nothing.
  list.SortByColumn(FileListColumn::FileName);
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/b/a.jpg", "/a/z.jpg"}));
  // A column value outside the enumeration leaves the rows alone.
  list.SortByColumn(static_cast<FileListColumn>(7));
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/b/a.jpg", "/a/z.jpg"}));
}

TEST(FileListTest, ColumnSortTellsCaseApart) {
  // Case-sensitive collation gives one order whatever the starting order; a case-blind
  // stable sort would keep each starting order.
  FileList one;
  FileList two;
  one.AppendPaths({"/x/b.jpg", "/x/B.jpg"});
  two.AppendPaths({"/x/B.jpg", "/x/b.jpg"});
  one.SortByColumn(FileListColumn::FileName);
  two.SortByColumn(FileListColumn::FileName);
  EXPECT_EQ(Names(one), Names(two));
}

TEST(FileListTest, RemoveRowsIgnoresBadIndexes) {
  FileList list;
  list.AppendPaths({"/0", "/1", "/2", "/3"});
  // An empty index list removes nothing.
  list.RemoveRows({});
  EXPECT_EQ(list.Count(), 4u);
  // Index 99, the largest size_t value and the second 2 are all ignored; only rows 2 and 0 go,
  // which leaves /1 and /3.
  list.RemoveRows({2, 0, 99, 2, static_cast<std::size_t>(-1)});
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/1", "/3"}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
}

TEST(FileListTest, RunnerStates) {
  FileList list;
  list.AppendPaths({"/a.jpg", "/b.jpg"});
  list.SetState(1, FileListEntry::kStateDone);
  // Index 5 is beyond the two rows and is ignored; row 0 keeps its normal state.
  list.SetState(5, FileListEntry::kStateDone);
  EXPECT_EQ(list.Rows()[0].State, FileListEntry::kStateNormal);
  EXPECT_EQ(list.Rows()[1].State, FileListEntry::kStateDone);
  list.ResetStates();
  EXPECT_EQ(list.Rows()[1].State, FileListEntry::kStateNormal);
}

TEST(FileListTest, CountText) {
  // The label and the count are joined by ": ", and the count is printed without separators, as in
  // 1234.
  EXPECT_EQ(FilesCountText("Files", 0), "Files: 0");
  EXPECT_EQ(FilesCountText("Dateien", 1234), "Dateien: 1234");
}

TEST(PatternTablesTest, NamesAndPatterns) {
  const std::string common =
      "*.jpg;*.jpeg;*.jpe;*.jif;*.gif;*.pcx;*.bmp;*.dib;*.rle;*.tif;*.tiff;*.fax;*.g3n;*.g3f;"
      "*.xif;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.targa;*.vda;*.icb;*.vst;*.pix;*.pxm;*.ppm;"
      "*.pgm;*.pbm;*.wbmp;*.jp2;*.j2k;*.jpc;*.j2c;*.dcx;*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;"
      "*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2;*.dng;*.arw;*.psd";
  // Formats beyond the classic list join the last row, so that stored row indexes keep
  // their meaning.
  const std::string system =
      "*.dds;*.wdp;*.jxr;*.hdp;*.heic;*.heif;*.heics;*.avcs;*.heifs;*.avif;*.avifs;*.webp;*.jxl";

  // The add table has 21 rows and the folder table 20. The folder table has no row for the system
  // formats, and its first row lists only the classic patterns.
  const auto add = AddFilesPatternTable();
  const auto folder = FolderDialogPatternTable();
  ASSERT_EQ(add.size(), 21u);
  ASSERT_EQ(folder.size(), 20u);
  EXPECT_EQ(add[0].Name, "Common Graphic  files");
  EXPECT_EQ(folder[0].Name, "Common Graphic  files");
  EXPECT_EQ(add[0].Patterns, common + ";" + system);
  EXPECT_EQ(folder[0].Patterns, common);
  EXPECT_EQ(AllImagesPatterns(), add[0].Patterns);
  EXPECT_EQ(add[1].Name, "JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)");
  EXPECT_EQ(add[12].Name, "Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)");
  EXPECT_EQ(add[19].Name, "WIC formats (*.heic;*.heif;*.webp)");
  EXPECT_EQ(add[19].Patterns, system);
  EXPECT_EQ(add[20].Name, "All Files (*.*)");
  EXPECT_EQ(add[20].Patterns, "*.*");
  EXPECT_EQ(folder[19].Name, "All Files (*.*)");

  // The rows between the first and "All Files" are the same in both tables, and their
  // patterns, in order, make up the first entry.
  std::string joined;
  // i runs from 1 to 19, skipping the first row and "All Files". Only rows below 19 are compared
  // with the folder table, because folder[19] is already "All Files".
  for (size_t i = 1; i + 1 < add.size(); ++i) {
    joined += (i > 1 ? ";" : "") + std::string(add[i].Patterns);
    if (i < 19) {
      EXPECT_EQ(folder[i].Name, add[i].Name);
      EXPECT_EQ(folder[i].Patterns, add[i].Patterns);
    }
  }
  EXPECT_EQ(joined, add[0].Patterns);
}

class DropTest : public ::testing::Test {
 protected:
  // Creates six files: two .jpg files and a .txt in Photos, c.JPG one level deeper, and IMG_1.JPG
  // and notes.txt at the top. This gives matching and non-matching files at several depths.
  void SetUp() override {
    ASSERT_FALSE(fTemp.Path().empty());
    for (const char* name : {"Photos/B.jpg", "Photos/a.jpg", "Photos/readme.txt",
                             "Photos/deep/c.JPG", "IMG_1.JPG", "notes.txt"}) {
      fTemp.Write(name, "x");
    }
  }
  TempFolder fTemp;
};

TEST_F(DropTest, FoldersAreScannedWithSubfoldersAndFilesMustMatch) {
  FileList list;
  list.AppendPaths({"/kept/first.jpg"});
  // notes.txt is dropped as a file and does not match, so it is left out. Photos/readme.txt is
  // left out while scanning, and the missing path adds nothing.
  list.AddDropped(
      {fTemp / "notes.txt", fTemp / "IMG_1.JPG", fTemp / "Photos", fTemp / "does-not-exist"});
  // Collected, then sorted without regard to case, after the existing row.
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/kept/first.jpg", fTemp / "IMG_1.JPG",
                                                   fTemp / "Photos/a.jpg", fTemp / "Photos/B.jpg",
                                                   fTemp / "Photos/deep/c.JPG"}));
  // Dropping the same folder again gives every file twice.
  list.AddDropped({fTemp / "Photos"});
  // The second drop adds Photos' three matching files again: 5 + 3 = 8 rows.
  EXPECT_EQ(list.Count(), 8u);
}

TEST_F(DropTest, CommandLineKeepsCaseAndLeavesTheListAloneWhenNothingMatches) {
  FileList list;
  // An empty argument list, and arguments that match nothing or do not exist, return false and add
  // no rows.
  EXPECT_FALSE(list.AddFromCommandLine({}));
  EXPECT_FALSE(list.AddFromCommandLine({fTemp / "notes.txt", fTemp / "missing"}));
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_TRUE(list.AddFromCommandLine({fTemp / "IMG_1.JPG"}));
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Rows()[0].FileName, "IMG_1.JPG");
  // Directory keeps its trailing "/", so joining it with FileName gives back the full path.
  EXPECT_EQ(list.Rows()[0].Directory, fTemp.Path() + "/");
}

}  // namespace
}  // namespace quillmere
