// The command-line program when its reader goes away or a signal ends it: the run stops,
// and no temporary file is left in the output folder or the temporary folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/cli_child.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

const std::string kCorpus = QUILLMERE_CORPUS_DIR;
const std::string kCli = QUILLMERE_CLI_PATH;

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SignalCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmere-signal-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fDir = pattern + "/";
    fs::create_directories(fDir + "tmp");
    fs::create_directories(fDir + "config");
  }
  void TearDown() override { fs::remove_all(fDir); }

  // Starts the program with `args`; its standard output goes to `out` (a descriptor), its
  // standard error to a file, and its temporary folder is the test's own.
  pid_t Start(const std::vector<std::string>& args, int out) {
    return StartCli(kCli, args, fDir, fDir + "stderr", out);
  }
  static int Wait(pid_t pid) { return WaitForChild(pid); }
  // Many conversions of one photograph into one multi-page output: long enough to be
  // interrupted, with a hidden document beside the output all the while.
  std::vector<std::string> LongRun() {
    std::vector<std::string> args = {"--json", "-o",   fDir + "out",  "-f", "gif",
                                     "-W",     "1200", "--overwrite", "yes"};
    for (int i = 0; i < 100; ++i) args.push_back(kCorpus + "/jpeg/hopper.jpg");
    return args;
  }
  // The first line the program writes on the pipe `in`.
  static std::string FirstLine(int in) {
    std::string line;
    char c;
    while (read(in, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  std::string fDir;
};

TEST_F(SignalCliTest, AClosedStandardOutputStopsTheRunAfterTheCurrentFile) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[0]);  // the reader is gone before the first line
  const pid_t pid = Start({"--json", "-o", fDir + "out", "-W", "40", kCorpus + "/jpeg/hopper.jpg",
                           kCorpus + "/jpeg/testorig.jpg", kCorpus + "/exif/Landscape_1.jpg"},
                          pipeEnds[1]);
  close(pipeEnds[1]);
  const int status = Wait(pid);
  // Not killed by SIGPIPE: the run stopped and ended as stopped runs do.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(Slurp(fDir + "stderr").find("cannot write to standard output"), std::string::npos)
      << Slurp(fDir + "stderr");
  EXPECT_EQ(Names(fDir + "out"), std::vector<std::string>{"hopper.jpg"});
  EXPECT_TRUE(Names(fDir + "tmp").empty());
}

TEST_F(SignalCliTest, TerminatingSignalsStopTheRunOrEndItWithoutLeftovers) {
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "second signal" : "one signal");
    fs::remove_all(fDir + "out");
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t pid = Start(LongRun(), pipeEnds[1]);
    close(pipeEnds[1]);
    // The first frame is done: the run is under way.
    ASSERT_NE(FirstLine(pipeEnds[0]).find("\"source\""), std::string::npos);
    kill(pid, SIGTERM);
    // A second signal of the same kind could merge with the first while both are pending.
    if (twice) kill(pid, SIGINT);
    char drain[4096];
    while (read(pipeEnds[0], drain, sizeof drain) > 0) {
    }
    close(pipeEnds[0]);
    const int status = Wait(pid);
    if (twice) {
      // Ended by the signal handled second, as a caller expects.
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_TRUE(WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGINT) << WTERMSIG(status);
      // Outputs finished before stay; the one in progress leaves no hidden file.
      for (const std::string& name : Names(fDir + "out")) EXPECT_EQ(name, "hopper.gif");
    } else {
      // The file in progress was finished, the rest not touched.
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_NE(Slurp(fDir + "stderr").find("stopping after the current file"), std::string::npos);
      EXPECT_EQ(Names(fDir + "out"), std::vector<std::string>{"hopper.gif"});
    }
    EXPECT_TRUE(Names(fDir + "tmp").empty());
  }
}

TEST_F(SignalCliTest, APrefixWithASeparatorIsAUsageError) {
  const int out = open("/dev/null", O_WRONLY);
  const int status =
      Wait(Start({"--prefix", "../", "-o", fDir + "out", kCorpus + "/jpeg/hopper.jpg"}, out));
  close(out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(Slurp(fDir + "stderr").find("prefix of file names cannot contain \"/\""),
            std::string::npos);
  EXPECT_FALSE(fs::exists(fDir + "out"));
}

}  // namespace
}  // namespace quillmere
