// The command-line program when the system works against it: a file-size limit, an output
// folder it may not write, and a kill at any moment. Whatever happens, every output is either
// the old file untouched or the complete new one (byte for byte what an undisturbed run
// writes), and nothing else is left in the output folder or the temporary folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/cli_child.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

const std::string kCorpus = QUILLMERE_CORPUS_DIR;
const std::string kCli = QUILLMERE_CLI_PATH;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::directory_iterator(folder))
    files[e.path().filename().string()] = Slurp(e.path().string());
  return files;
}

struct TRunLimits {
  rlim_t FileSizeBytes = RLIM_INFINITY;
  bool Unprivileged = false;  // as "nobody" when the test runs as root
};

class FaultCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmere-fault-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fDir = pattern + "/";
    // Reachable by an unprivileged account; its temporary folder writable by it.
    chmod(fDir.c_str(), 0755);
    fs::create_directories(fDir + "tmp");
    fs::create_directories(fDir + "config");
    chmod((fDir + "tmp").c_str(), 0777);
    chmod((fDir + "config").c_str(), 0777);
  }
  void TearDown() override {
    for (const auto& e : fs::recursive_directory_iterator(fDir))
      if (e.is_directory()) chmod(e.path().c_str(), 0755);
    fs::remove_all(fDir);
  }

  // Starts the program; its standard output goes to the pipe end `out` (or nowhere).
  pid_t Start(const std::vector<std::string>& args, int out = -1, TRunLimits limits = {}) {
    return StartCli(kCli, args, fDir, fDir + "stderr", out, [limits] {
      if (limits.FileSizeBytes != RLIM_INFINITY) {
        const rlimit limit{limits.FileSizeBytes, limits.FileSizeBytes};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (limits.Unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        _exit(126);
    });
  }
  static int Wait(pid_t pid) { return WaitForChild(pid); }
  int Run(const std::vector<std::string>& args, TRunLimits limits = {}) {
    const int status = Wait(Start(args, -1, limits));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Single photographs and files of several frames, into the output format `format`; the
  // large photographs are made smaller, the small pictures keep their size.
  std::vector<std::string> Job(const std::string& format, const std::string& folder,
                               bool json = false) {
    std::vector<std::string> args = {"-o",  folder,         "-f",          format, "-W",
                                     "600", "--no-enlarge", "--overwrite", "yes"};
    if (json) args.insert(args.begin(), "--json");
    for (const char* input : {"/exif/Landscape_1.jpg", "/jpeg/hopper.jpg", "/gif/dispose_none.gif",
                              "/tiff/multipage.tiff", "/exif/Canon_40D.jpg"})
      args.push_back(kCorpus + input);
    return args;
  }

  // The outputs of an undisturbed run, and an output folder where every other one of those
  // names already holds an old file.
  void Prepare(const std::string& format) {
    if (format == fPrepared) return;
    fPrepared = format;
    fs::remove_all(fDir + "reference");
    fs::remove_all(fDir + "again");
    ASSERT_EQ(Run(Job(format, fDir + "reference")), 0) << Slurp(fDir + "stderr");
    fReference = Contents(fDir + "reference");
    ASSERT_GE(fReference.size(), 4u);
    // Byte for byte the same on a second run: the oracle below relies on it.
    ASSERT_EQ(Run(Job(format, fDir + "again")), 0);
    ASSERT_EQ(Contents(fDir + "again"), fReference);
    fOld.clear();
    bool old = true;
    for (const auto& [name, bytes] : fReference) {
      if (old) fOld[name] = "old " + name;
      old = !old;
    }
  }
  void ResetOutput() {
    fs::remove_all(fDir + "out");
    fs::create_directories(fDir + "out");
    for (const auto& [name, bytes] : fOld) std::ofstream(fDir + "out/" + name) << bytes;
  }
  // Every output old or complete, and nothing else in the output folder (with `strandable`,
  // hidden files aside) or the temporary folder.
  void ExpectOldOrComplete(bool strandable = false) {
    for (const auto& [name, bytes] : Contents(fDir + "out")) {
      SCOPED_TRACE(name);
      if (strandable && name.front() == '.') continue;
      ASSERT_EQ(fReference.count(name), 1u) << "not an output of the job";
      const bool isOld = fOld.count(name) == 1 && bytes == fOld[name];
      EXPECT_TRUE(isOld || bytes == fReference[name])
          << "neither the old file nor the complete new one (" << bytes.size() << " bytes)";
    }
    EXPECT_TRUE(Contents(fDir + "tmp").empty());
  }

  std::string fDir;
  std::string fPrepared;
  std::map<std::string, std::string> fReference;
  std::map<std::string, std::string> fOld;
};

TEST_F(FaultCliTest, AKillAtAnyMomentLeavesEachOutputOldOrComplete) {
  struct TCase {
    const char* Format;
    bool Handled;  // ended by two terminating signals (handled) or by SIGKILL
  };
  std::mt19937 random(19);
  for (const TCase c : {TCase{"jpg", false}, TCase{"gif", false}, TCase{"gif", true}}) {
    SCOPED_TRACE(std::string(c.Format) + (c.Handled ? " SIGTERM, SIGINT" : " SIGKILL"));
    Prepare(c.Format);
    // Killed after each number of finished frames, at a random moment within the next one.
    for (size_t done = 0; done < 8; ++done) {
      SCOPED_TRACE("after " + std::to_string(done) + " frames");
      ResetOutput();
      int pipeEnds[2];
      ASSERT_EQ(pipe(pipeEnds), 0);
      const pid_t pid = Start(Job(c.Format, fDir + "out", true), pipeEnds[1]);
      close(pipeEnds[1]);
      size_t lines = 0;
      char ch;
      while (lines < done && read(pipeEnds[0], &ch, 1) == 1)
        if (ch == '\n') ++lines;
      usleep(std::uniform_int_distribution<useconds_t>(0, 30000)(random));
      if (c.Handled) {
        kill(pid, SIGTERM);
        kill(pid, SIGINT);
      } else {
        kill(pid, SIGKILL);
      }
      close(pipeEnds[0]);
      Wait(pid);
      // A multi-page document is built under a hidden name beside its output until its
      // last page, and a finished file that replaces an old one is named beside it for an
      // instant before it moves over it; only a signal the program handles can remove them.
      ExpectOldOrComplete(!c.Handled);
    }
  }
}

TEST_F(FaultCliTest, AFileSizeLimitFailsLargeOutputsAndKeepsTheOldOnes) {
  for (const std::string format : {"jpg", "gif", "tif"}) {
    SCOPED_TRACE(format);
    Prepare(format);
    ResetOutput();
    // 24 KB per file: the small pictures fit, the photographs do not.
    const int status = Run(Job(format, fDir + "out"), {24 * 1024, false});
    EXPECT_EQ(status, 1) << Slurp(fDir + "stderr");
    EXPECT_NE(Slurp(fDir + "stderr").find("write-failed"), std::string::npos);
    ExpectOldOrComplete();
    // Something fitted: the limit did not end the run.
    size_t complete = 0;
    for (const auto& [name, bytes] : Contents(fDir + "out"))
      complete += bytes == fReference[name] ? 1 : 0;
    EXPECT_GT(complete, 0u);
  }
}

TEST_F(FaultCliTest, AReadOnlyOutputFolderFailsEveryWriteAndChangesNothing) {
  for (const std::string format : {"jpg", "gif", "tif", "pdf"}) {
    SCOPED_TRACE(format);
    ResetOutput();
    std::ofstream(fDir + "out/hopper." + format) << "old";
    chmod((fDir + "out").c_str(), 0555);
    const int status = Run(Job(format, fDir + "out"), {RLIM_INFINITY, true});
    chmod((fDir + "out").c_str(), 0755);
    EXPECT_EQ(status, 1) << Slurp(fDir + "stderr");
    EXPECT_NE(Slurp(fDir + "stderr").find("5 files: 0 done, 5 failed"), std::string::npos)
        << Slurp(fDir + "stderr");
    EXPECT_EQ(Contents(fDir + "out"),
              (std::map<std::string, std::string>{{"hopper." + format, "old"}}));
    EXPECT_TRUE(Contents(fDir + "tmp").empty());
  }
}

}  // namespace
}  // namespace quillmere
