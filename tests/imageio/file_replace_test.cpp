// Saving by file name: what a replaced file keeps, what is left behind, what a failure says,
// and that reading never waits on a pipe.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imageio/stream.h"
#include "imageio/temp_dir.h"
#include "imageio/temp_names.h"
#include "imaging/bitmap.h"
#include "support/external_tools.h"
#include "support/image_helpers.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test_tools::Quote;
using test_tools::RunTool;

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t Umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The size ImageMagick reads, as "WxH".
std::string Size(const std::string& path) {
  std::string out;
  RunTool("identify -format '%wx%h' " + Quote(path), out);
  return out;
}

// Runs `body` in a child process (for process-wide limits and state); true when the child
// exited with 0.
bool InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileReplaceTest, ReplacedFilesKeepTheirModeAndLinksStayLinks) {
  test::TempDir dir;
  fs::create_directories(dir.File("photos"));
  fs::create_directories(dir.File("links"));
  const std::string old = dir.Write("photos/old.jpg", {'o', 'l', 'd'});
  chmod(old.c_str(), 0600);
  const std::string other = dir.Write("photos/other.jpg", {'o', 'l', 'd'});
  chmod(other.c_str(), 0640);
  fs::create_symlink("../photos/other.jpg", dir.File("links/other.jpg"));
  fs::create_symlink("../photos/new.jpg", dir.File("links/dangling.jpg"));

  TIEBitmap bitmap(40, 30, ie24RGB);
  test::FillTestImage(bitmap);
  TImageIO io(&bitmap);
  struct Case {
    std::string written;  // the path saved to
    std::string file;     // the file that must hold the image
    mode_t mode;
  } cases[] = {
      {old, old, 0600},
      {dir.File("links/other.jpg"), other, 0640},
      // A dangling link is written through: its target comes into being.
      {dir.File("links/dangling.jpg"), dir.File("photos/new.jpg"), mode_t(0666 & ~Umask())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    io.SaveToFile(c.written);
    ASSERT_FALSE(io.Aborting) << io.LastError();
    EXPECT_EQ(Size(c.file), "40x30");
    EXPECT_EQ(ModeOf(c.file), c.mode);
  }
  EXPECT_TRUE(fs::is_symlink(dir.File("links/other.jpg")));
  EXPECT_TRUE(fs::is_symlink(dir.File("links/dangling.jpg")));
  // Nothing else appeared in either folder.
  EXPECT_EQ(Names(dir.File("photos")),
            (std::vector<std::string>{"new.jpg", "old.jpg", "other.jpg"}));
  EXPECT_EQ(Names(dir.File("links")), (std::vector<std::string>{"dangling.jpg", "other.jpg"}));
}

TEST(FileReplaceTest, NoNamedTemporaryFileExistsWhileWriting) {
  test::TempDir dir;
  if (!TIEFileStream::CreateUnnamed(dir.Path(), 0600)->IsOpen())
    GTEST_SKIP() << "the file system has no unnamed files";
  const std::string target = dir.Write("photo.jpg", {'o', 'l', 'd'});
  TIEBitmap bitmap(600, 400, ie24RGB);
  test::FillTestImage(bitmap);
  TImageIO io(&bitmap);
  std::vector<std::vector<std::string>> seen;
  io.OnProgress = [&](void*, int32_t) { seen.push_back(dir.Entries()); };
  io.SaveToFile(target);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  ASSERT_FALSE(seen.empty());
  for (const auto& names : seen) EXPECT_EQ(names, std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(Size(target), "600x400");
}

TEST(FileReplaceTest, TemporaryNamesStayWithinTheNameLimit) {
  test::TempDir dir;
  const size_t limit = IEFileNameMax(dir.Path());
  // A name that leaves no room for a temporary name built from it.
  const std::string name = std::string(limit - 4, 'n') + ".jpg";
  TIEBitmap bitmap(20, 10, ie24RGB);
  test::FillTestImage(bitmap);
  TImageIO io(&bitmap);
  for (int round = 0; round < 2; ++round) {  // created, then replaced
    io.SaveToFile(dir.File(name));
    ASSERT_FALSE(io.Aborting) << io.LastError();
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{name});

  // The named temporary used where the system has no unnamed files; a name cut inside a
  // multi-byte character keeps the character whole or drops it.
  std::string created;
  const std::string prefix = "." + std::string(limit - 12, 'x') + "\xc3\xa9" + name;
  auto stream = TIEFileStream::CreateUnique(dir.Path(), prefix, created);
  ASSERT_TRUE(stream->IsOpen()) << stream->Error();
  const std::string base = fs::path(created).filename().string();
  EXPECT_LE(base.size(), limit);
  EXPECT_EQ(base.find('\xc3'), std::string::npos);
  EXPECT_EQ(base.substr(base.size() - 4), ".tmp");
  unlink(created.c_str());
}

TEST(FileReplaceTest, WriteFailuresCarryTheSystemsReason) {
  // A stream onto /dev/full: every flush fails with "no space".
  {
    TIEFileStream full("/dev/full", TIEFileMode::Create);
    ASSERT_TRUE(full.IsOpen()) << full.Error();
    std::vector<uint8_t> data(1 << 17, 7);
    full.Write(data.data(), static_cast<int64_t>(data.size()));
    full.Close();
    EXPECT_EQ(full.Error(), std::strerror(ENOSPC));
  }
  // A whole save under a file-size limit: the message names the system's reason, and the
  // old file and the folder are as they were.
  test::TempDir dir;
  const std::string target = dir.Write("big.bmp", {'o', 'l', 'd'});
  std::string message;
  const std::string expected = std::strerror(EFBIG);
  const bool ok = InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16384, 16384};
    setrlimit(RLIMIT_FSIZE, &limit);
    TIEBitmap bitmap(300, 300, ie24RGB);
    test::FillTestImage(bitmap);
    TImageIO io(&bitmap);
    io.SaveToFile(target);
    const bool reasoned =
        io.Aborting && io.LastError().find("big.bmp failed: " + expected) != std::string::npos;
    if (!reasoned) std::fprintf(stderr, "message: %s\n", io.LastError().c_str());
    return reasoned ? 0 : 1;
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(test::ReadAll(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"big.bmp"});
}

TEST(FileReplaceTest, ReadingTakesOnlyRegularFilesAndNeverWaits) {
  test::TempDir dir;
  const std::string fifo = dir.File("pipe.jpg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Without a writer, opening the pipe the usual way would wait for ever.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    TIEFileStream stream(path, TIEFileMode::Read);
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.Error(), "not a regular file");
    EXPECT_EQ(FindFileFormat(path, ffFallbackToExtension), 0);
  }
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  EXPECT_FALSE(io.LoadFromFile(fifo, iofJPEG));
  EXPECT_NE(io.LastError().find("not a regular file"), std::string::npos) << io.LastError();
}

TEST(FileReplaceTest, RegisteredNamesAreRemovedByTheCleanUpAtTheEnd) {
  test::TempDir dir;
  const std::string kept = dir.Write("kept", {1});
  const std::string gone = dir.Write("gone", {1});
  const std::string late = dir.File("late");
  // The clean-up ends the table's use, so it runs in a child. A name that another thread
  // is bringing into being while the clean-up starts is removed after it exists, not before.
  EXPECT_TRUE(InChild([&] {
    TIETempName released(kept);
    TIETempName registered(gone);
    TIETempName coming(late);
    released.Release();
    std::atomic<bool> holding{false};
    std::thread writer([&] {
      const auto hold = IEHoldTempNames();
      holding = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ofstream(late) << "page";
    });
    while (!holding) std::this_thread::yield();
    IERemoveRegisteredTempNames();
    writer.join();
    return 0;
  }));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace quillmere
