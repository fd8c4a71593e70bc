/*
 * Google Test cases for MatchName and ScanFolder. A table checks name matching; scans of a
 * temporary tree check recursion order, progress callbacks, cancelling, missing and unreadable
 * folders, symbolic links and exclusions. RecordingHost counts events and collects labels and
 * reports. Its Cancelled answer becomes true once Events reaches CancelAfter, and a negative
 * CancelAfter never cancels.
 */
#include "filelist/folder_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "filelist/temp_folder.h"

namespace quillmere {
namespace {

struct MatchCase {
  const char* Name;
  const char* Patterns;
  bool Expected;
};

TEST(MatchNameTest, Table) {
  // The cases show that matching ignores case, that "*.*" needs a dot in the name, and that an
  // empty entry in the list does not block the entries after it. An empty list matches only the
  // empty name. '?' takes exactly one character, counting characters and not bytes. '*' must try
  // again after a partial match, as "abcabd" against "*abd" shows.
  const MatchCase cases[] = {
      {"photo.JPG", "*.jpg", true},
      {"photo.jpg", "*.JPG", true},
      {"PHOTO.Jpg", "photo.jpg", true},
      {"noext", "*.*", false},
      {"a.b", "*.*", true},
      {".hidden", "*.*", true},
      {"x.jpeg", "*.jpg;*.jpeg", true},
      {"x.png", "*.jpg;*.jpeg", false},
      {"x.jpg", ";*.jpg", true},
      {"x.jpg", "", false},
      {"", "", true},
      {"x.jpg.bak", "*.jpg", false},
      {"xjpg", "*.jpg", false},
      {"/home/u/dir.jpg/x.png", "*.jpg", false},
      {"/home/u/x.jpg", "*.jpg", true},
      {"a.jpg", "?.jpg", true},
      {"ab.jpg", "?.jpg", false},
      {".jpg", "?.jpg", false},
      {"\xC3\xA9.jpg", "?.jpg", true},                           // é is one character, two bytes
      {"\xC3\x89T\xC3\x89.JPG", "\xC3\xA9t\xC3\xA9.jpg", true},  // ÉTÉ.JPG against été.jpg
      {"x.JPEG", "*.jp?g", true},
      {"aXbXc", "a*c", true},
      {"abcd", "a*c", false},
      {"aaab", "*a*b", true},
      {"abcabd", "*abd", true},
      {"abc", "a**c", true},
      {"ab", "a*?*b", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(MatchName(c.Name, c.Patterns), c.Expected) << c.Name << " / " << c.Patterns;
  }
}

class RecordingHost : public FileListHost {
 public:
  void ProcessEvents() override { ++Events; }
  bool Cancelled() override { return CancelAfter >= 0 && Events >= CancelAfter; }
  void SetPathLabel(const std::string& text) override { Labels.push_back(text); }
  void FolderSkipped(const std::string& folder, const std::string& reason) override {
    Skipped.push_back(folder);
    Reasons.push_back(reason);
  }
  void FolderLeftOut(const std::string& folder, const std::string&) override {
    LeftOut.push_back(folder);
  }

  int Events = 0;
  int CancelAfter = -1;
  std::vector<std::string> Labels;
  std::vector<std::string> Skipped;
  std::vector<std::string> Reasons;
  std::vector<std::string> LeftOut;
};

class FolderScanTest : public ::testing::Test {
 protected:
  // The tree has upper-case, lower-case and hidden .jpg files, a .txt file, a name with no dot, a
  // .png and a .txt in sub, a .gif in sub/deeper, and an empty folder.
  void SetUp() override {
    ASSERT_FALSE(fTemp.Path().empty());
    for (const char* name : {"B.jpg", "a.jpg", "c.JPG", ".hidden.jpg", "notes.txt", "noext",
                             "sub/d.png", "sub/deeper/e.gif", "sub/f.txt"}) {
      fTemp.Write(name, "x");
    }
    fTemp.MakeFolder("empty");
  }

  std::set<std::string> Set(const std::vector<std::string>& paths) {
    return std::set<std::string>(paths.begin(), paths.end());
  }

  TempFolder fTemp;
};

TEST_F(FolderScanTest, WithoutRecursionIgnoresSubfoldersAndIncludesHiddenFiles) {
  std::vector<std::string> found;
  // Without recursion, only the top folder's files are tested. The hidden file is found, and c.JPG
  // matches "*.jpg" despite its case.
  EXPECT_TRUE(ScanFolder(fTemp.Path(), "*.jpg;*.png;*.gif", false, false, found));
  EXPECT_EQ(Set(found), (std::set<std::string>{fTemp / "B.jpg", fTemp / "a.jpg", fTemp / "c.JPG",
                                               fTemp / ".hidden.jpg"}));
  EXPECT_EQ(found.size(), 4u);
}

TEST_F(FolderScanTest, RecursionIsDepthFirstPreOrder) {
  std::vector<std::string> found;
  // A trailing separator is not doubled.
  EXPECT_TRUE(ScanFolder(fTemp.Path() + "/", "*.*", true, false, found));
  const std::set<std::string> expected = {fTemp / "B.jpg",
                                          fTemp / "a.jpg",
                                          fTemp / "c.JPG",
                                          fTemp / ".hidden.jpg",
                                          fTemp / "notes.txt",
                                          fTemp / "sub/d.png",
                                          fTemp / "sub/deeper/e.gif",
                                          fTemp / "sub/f.txt"};
  EXPECT_EQ(Set(found), expected);  // "noext" has no dot: "*.*" does not take it
  ASSERT_EQ(found.size(), expected.size());
  // Everything below sub/ is found in one run, before the next entry of the top folder, and
  // deeper/ likewise inside it.
  const auto inside = [&](const std::string& prefix) {
    std::vector<size_t> at;
    for (size_t i = 0; i < found.size(); ++i) {
      if (found[i].starts_with(prefix)) at.push_back(i);
    }
    return at;
  };
  const std::vector<size_t> sub = inside(fTemp / "sub/");
  ASSERT_EQ(sub.size(), 3u);
  EXPECT_EQ(sub.back() - sub.front(), 2u);
}

TEST_F(FolderScanTest, ProgressLabelAndEvents) {
  RecordingHost host;
  std::vector<std::string> found;
  // With the fifth argument true, the host gets one event per top-level entry. With it false, as
  // in the second scan, the host gets neither events nor labels, even in a recursive scan.
  EXPECT_TRUE(ScanFolder(fTemp.Path(), "*.jpg", false, true, found, &host));
  // Eight top-level entries: six files and the folders sub/ and empty/. The label shows the
  // folder after every file, matching or not, and is cleared at the end.
  EXPECT_EQ(host.Events, 8);
  ASSERT_FALSE(host.Labels.empty());
  EXPECT_EQ(host.Labels.back(), "");
  EXPECT_EQ(std::count(host.Labels.begin(), host.Labels.end(), fTemp.Path() + "/"), 6);

  RecordingHost quiet;
  found.clear();
  EXPECT_TRUE(ScanFolder(fTemp.Path(), "*.jpg", true, false, found, &quiet));
  EXPECT_EQ(quiet.Events, 0);
  EXPECT_TRUE(quiet.Labels.empty());
}

TEST_F(FolderScanTest, CancelStopsTheScan) {
  RecordingHost host;
  // Cancelled turns true after the first event, so the scan returns false with at most one path
  // found and exactly one event.
  host.CancelAfter = 1;
  std::vector<std::string> found;
  EXPECT_FALSE(ScanFolder(fTemp.Path(), "*.*", true, true, found, &host));
  EXPECT_LE(found.size(), 1u);
  EXPECT_EQ(host.Events, 1);
}

TEST_F(FolderScanTest, MissingFolderAndEmptyPathAddNothing) {
  RecordingHost host;
  std::vector<std::string> found;
  // A missing folder and the empty path both return true, add nothing, and are each reported once
  // through FolderSkipped.
  EXPECT_TRUE(ScanFolder(fTemp / "nothing-here", "*.*", true, false, found, &host));
  EXPECT_TRUE(ScanFolder("", "*.*", true, false, found, &host));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(host.Skipped.size(), 2u);
}

TEST_F(FolderScanTest, UnreadableFolderIsSkippedAndReported) {
  // The root user is not stopped by folder permissions, so the unreadable case cannot happen when
  // running as root.
  if (geteuid() == 0) GTEST_SKIP() << "folder permissions do not apply to root";
  const std::string locked = fTemp.MakeFolder("locked");
  fTemp.Write("locked/g.jpg", "x");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  RecordingHost host;
  std::vector<std::string> found;
  EXPECT_TRUE(ScanFolder(fTemp.Path(), "*.jpg;*.png;*.gif", true, false, found, &host));
  // The six matches are B, a, c, .hidden, sub/d.png and sub/deeper/e.gif. The locked folder is
  // reported with a trailing "/".
  EXPECT_EQ(found.size(), 6u);
  EXPECT_EQ(std::count(found.begin(), found.end(), fTemp / "locked/g.jpg"), 0);
  EXPECT_EQ(host.Skipped, std::vector<std::string>{locked + "/"});
}

TEST_F(FolderScanTest, SymbolicLinksAreFollowedWithoutLooping) {
  // deeper/back leads back to the top of the tree and self points to its own folder, so both make
  // loops; link.jpg points to a file and broken.jpg to nothing.
  ASSERT_EQ(symlink(fTemp.Path().c_str(), (fTemp / "sub/deeper/back").c_str()), 0);
  ASSERT_EQ(symlink(".", (fTemp / "self").c_str()), 0);
  ASSERT_EQ(symlink("a.jpg", (fTemp / "link.jpg").c_str()), 0);
  ASSERT_EQ(symlink("missing.jpg", (fTemp / "broken.jpg").c_str()), 0);
  std::vector<std::string> found;
  EXPECT_TRUE(ScanFolder(fTemp.Path(), "*.jpg;*.png;*.gif", true, false, found));
  // Each real file once; a link to a file, even a broken one, is a file entry.
  EXPECT_EQ(Set(found), (std::set<std::string>{fTemp / "B.jpg", fTemp / "a.jpg", fTemp / "c.JPG",
                                               fTemp / ".hidden.jpg", fTemp / "sub/d.png",
                                               fTemp / "sub/deeper/e.gif", fTemp / "link.jpg",
                                               fTemp / "broken.jpg"}));
  EXPECT_EQ(found.size(), 8u);
}

TEST_F(FolderScanTest, LinkedFolderOutsideTheTreeIsSearched) {
  TempFolder other;
  other.Write("z.jpg", "x");
  ASSERT_EQ(symlink(other.Path().c_str(), (fTemp / "sub/elsewhere").c_str()), 0);
  std::vector<std::string> found;
  // The scan starts at sub, and the linked folder lies outside it; its file is reported under the
  // link's name, not the target's path.
  EXPECT_TRUE(ScanFolder(fTemp / "sub", "*.jpg", true, false, found));
  EXPECT_EQ(found, std::vector<std::string>{fTemp / "sub/elsewhere/z.jpg"});
}

TEST_F(FolderScanTest, ExclusionsLeaveOutHiddenAndOutputFoldersButNeverTheStart) {
  fTemp.Write(".git/objects/x.jpg", "x");
  fTemp.Write("out/old.jpg", "x");
  fTemp.Write("sub/small/old.jpg", "x");
  fTemp.Write("small/old.jpg", "x");
  // The output folder named through a link is the same folder.
  ASSERT_EQ(symlink((fTemp / "out").c_str(), (fTemp / "outlink").c_str()), 0);
  // Hidden folders are left out, the output folder is named only through the link, and any child
  // folder called "small" is left out at any depth.
  ScanExclusions exclusions;
  exclusions.HiddenFolders = true;
  exclusions.Folders = {fTemp / "outlink"};
  exclusions.ChildFolderName = "small";
  RecordingHost host;
  std::vector<std::string> found;
  EXPECT_TRUE(
      ScanFolder(fTemp.Path(), "*.jpg;*.png;*.gif", true, false, found, &host, &exclusions));
  // Hidden files are still found; hidden folders and output folders are not searched.
  EXPECT_EQ(Set(found), (std::set<std::string>{fTemp / "B.jpg", fTemp / "a.jpg", fTemp / "c.JPG",
                                               fTemp / ".hidden.jpg", fTemp / "sub/d.png",
                                               fTemp / "sub/deeper/e.gif"}));
  // out/ and outlink/ are both reported as left out because they are the same folder, and small is
  // left out at the top and inside sub.
  EXPECT_EQ(Set(host.LeftOut), (std::set<std::string>{fTemp / "out/", fTemp / "outlink/",
                                                      fTemp / "small/", fTemp / "sub/small/"}));
  EXPECT_TRUE(host.Skipped.empty());

  // A folder named on purpose is searched, even when it is an output folder.
  found.clear();
  // The start folder is searched even though it is the excluded output folder.
  EXPECT_TRUE(ScanFolder(fTemp / "out", "*.jpg", true, false, found, &host, &exclusions));
  EXPECT_EQ(found, std::vector<std::string>{fTemp / "out/old.jpg"});
  // Without exclusions everything is searched, as the window's scan does.
  found.clear();
  EXPECT_TRUE(ScanFolder(fTemp.Path(), "*.jpg", true, false, found));
  EXPECT_EQ(std::count(found.begin(), found.end(), fTemp / ".git/objects/x.jpg"), 1);
}

}  // namespace
}  // namespace quillmere
