// A run with several workers must be indistinguishable from a run of one file at a time:
// the same bytes in every output, the same report, the same questions in the same order.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "job/batch_runner.h"
#include "job/batch_test_support.h"
#include "job/ordered_work.h"

namespace quillmere {
namespace {

using testing_support::kCorpus;
using testing_support::TempFolderTest;
using testing_support::TScriptedHost;

std::string Describe(const TFrameRecord& r) {
  std::ostringstream s;
  s << r.Source << " " << r.Frame << "/" << r.Frames << " type " << r.Format << " loaded "
    << r.Loaded << " " << r.Width << "x" << r.Height << " target " << r.Target.Width << "x"
    << r.Target.Height << " resampled " << r.Resampled << " written " << r.Written << " -> "
    << r.Output << " code " << BatchCodeName(r.Code) << " " << r.Detail << " skipped "
    << SkipReasonName(r.Skipped) << " q " << r.Quality << " size " << r.FileSize << " "
    << r.Uncertain;
  for (const std::string& w : r.Warnings) s << " warning " << w;
  return s.str();
}

// Everything a run shows and leaves: the host's view in order, the report and the files.
struct TTranscript {
  std::vector<std::string> Events;
  std::map<std::string, std::string> Files;  // relative path -> bytes

  bool operator==(const TTranscript&) const = default;
};

class ParallelBatchTest : public TempFolderTest {
 protected:
  // Builds the scenario's folder afresh at the same place, runs it with `jobs` workers and
  // records what happened.
  TTranscript RunWith(int32_t jobs) {
    std::filesystem::remove_all(fDir + "w");
    std::filesystem::create_directories(fDir + "w");
    Build();
    TScriptedHost host = fHostTemplate;
    TBatchRunner runner(host);
    FileList list;
    list.AppendPaths(fInputs);
    host.OnEvents = [&] {
      if (host.Events == fStopAtEvent) runner.Stop();
      if (host.Events == fRemoveAtEvent) list.RemoveRows({1});
    };
    TBatchOptions options;
    options.Jobs = jobs;
    options.PixelBudget = fBudget;
    // Only the run's writes meet the file size limit.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    limited.rlim_cur = std::min(fFileSizeLimit, old.rlim_max);
    setrlimit(RLIMIT_FSIZE, &limited);
    EXPECT_TRUE(runner.Start(list, fSettings, options));
    setrlimit(RLIMIT_FSIZE, &old);

    TTranscript t;
    for (const TBatchState state : host.States)
      t.Events.push_back("state " + std::to_string(state));
    for (const std::string& entry : host.Entries) t.Events.push_back("entry " + entry);
    for (const std::string& asked : host.Asked) t.Events.push_back("asked " + asked);
    for (const std::string& message : host.AllMessages) t.Events.push_back("all " + message);
    for (const TFrameRecord& record : host.Frames) t.Events.push_back("frame " + Describe(record));
    t.Events.push_back("events " + std::to_string(host.Events));
    const TRunReport& report = runner.Report();
    for (const TReportLine& line : report.Lines)
      t.Events.push_back("line " + line.Source + " " + std::to_string(line.Frame) + " " +
                         std::string(BatchCodeName(line.Code)) + " " + line.Detail + " " +
                         line.Domain);
    t.Events.push_back("counts " + report.CountsText());
    for (const auto& e : std::filesystem::recursive_directory_iterator(fDir + "w"))
      if (e.is_regular_file())
        t.Files[std::filesystem::relative(e.path(), fDir + "w").string()] =
            Slurp(e.path().string());
    return t;
  }

  // A run with one worker, then with two and with four: all the same.
  void ExpectSameForAnyJobs() {
    const TTranscript one = RunWith(1);
    for (const int32_t jobs : {2, 4}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs));
      const TTranscript many = RunWith(jobs);
      EXPECT_EQ(many.Events, one.Events);
      ASSERT_EQ(many.Files.size(), one.Files.size());
      for (const auto& [name, bytes] : one.Files) {
        const auto found = many.Files.find(name);
        ASSERT_NE(found, many.Files.end()) << name;
        EXPECT_TRUE(found->second == bytes) << name << " differs";
      }
    }
  }

  std::string In(const std::string& name) const { return fDir + "w/in/" + name; }
  void Put(const std::string& corpusPath, const std::string& name) {
    std::filesystem::create_directories(fDir + "w/in");
    std::filesystem::copy_file(kCorpus + "/" + corpusPath, In(name),
                               std::filesystem::copy_options::overwrite_existing);
  }

  // Makes the scenario's inputs (and old outputs) under fDir + "w".
  std::function<void()> Build;
  std::vector<std::string> fInputs;
  JobSettings fSettings;
  TScriptedHost fHostTemplate;
  int fStopAtEvent = 0;
  // The second row of the list is removed at this event, as a window's user may.
  int fRemoveAtEvent = 0;
  int64_t fBudget = 0;
  rlim_t fFileSizeLimit = RLIM_INFINITY;
};

// Multi-frame GIFs and ICOs, a damaged file, a file that is not an image, a missing one and
// outputs that exist already, answered Yes, No, then "Yes to All".
TEST_F(ParallelBatchTest, AMixedFolderGivesTheSameRunForAnyNumberOfJobs) {
  Build = [&] {
    Put("gif/animated_loop.gif", "anim.gif");
    Put("ico/python.ico", "python.ico");
    Put("broken/broken.png", "broken.png");
    Put("exif/exif.png", "exif.png");
    Put("jpeg/hopper.jpg", "hopper.jpg");
    Put("gif/transparent.gif", "transparent.gif");
    Put("ico/hopper_mask.ico", "mask.ico");
    Put("bmp/pal8.bmp", "pal8.bmp");
    Put("tiff/multipage.tiff", "multi.tiff");
    Put("exif/Canon_40D.jpg", "canon.jpg");
    testing_support::TempFolderTest::Write(In("notes.txt"), "not an image");
    std::filesystem::create_directories(fDir + "w/out");
    for (const char* old : {"hopper.jpg", "python_2.jpg", "pal8.jpg", "canon.jpg"})
      testing_support::TempFolderTest::Write(fDir + "w/out/" + old, "old output");
  };
  fInputs = {In("anim.gif"), In("python.ico"), In("broken.png"), In("missing.jpg"),
             In("exif.png"), In("hopper.jpg"), In("notes.txt"),  In("transparent.gif"),
             In("mask.ico"), In("pal8.bmp"),   In("multi.tiff"), In("canon.jpg")};
  fSettings.Path = fDir + "w/out/";
  fSettings.NewUse = umWidthOrHeight;
  fSettings.NewWidth = 40;
  fSettings.NewHeight = 30;
  fHostTemplate.Answers = {oaYes, oaNo, oaYesToAll};
  fHostTemplate.AllAnswers = {true};
  for (const char* format : {"jpg", "png", "gif", "tif"}) {
    SCOPED_TRACE(format);
    fSettings.Extension = format;
    ExpectSameForAnyJobs();
  }
}

// An output that replaces a later entry's input: that input is read as it was at the start,
// also when a worker had begun it before the output was written.
TEST_F(ParallelBatchTest, InputsReplacedByEarlierOutputsAreReadAsTheyWere) {
  Build = [&] {
    Put("bmp/rgb24.bmp", "a.bmp");
    Put("jpeg/testorig.jpg", "a.jpg");
    Put("gif/dispose_none.gif", "d.gif");
    Put("jpeg/hopper.jpg", "d_2.jpg");
  };
  fInputs = {In("a.bmp"), In("a.jpg"), In("d.gif"), In("d_2.jpg")};
  fSettings.UseSourceFolder = true;
  fSettings.Extension = "jpg";
  fHostTemplate.Answers = {oaYesToAll};
  fHostTemplate.AllAnswers = {true};
  ExpectSameForAnyJobs();
  const TTranscript two = RunWith(2);
  // The photo (227 x 149) was read, not the picture written over it.
  EXPECT_NE(std::find_if(two.Events.begin(), two.Events.end(),
                         [&](const std::string& e) {
                           return e.starts_with("frame " + In("a.jpg") + " 0/1") &&
                                  e.find("227x149") != std::string::npos;
                         }),
            two.Events.end());
}

// STOP in the second file's turn, and "Cancel" at a question: the file in its turn ends,
// later ones are not touched, whatever the workers had begun ahead.
TEST_F(ParallelBatchTest, StopAndCancelLeaveLaterFilesUntouched) {
  Build = [&] {
    Put("jpeg/hopper.jpg", "1.jpg");
    Put("gif/animated_loop.gif", "2.gif");
    Put("exif/exif.png", "3.png");
    Put("bmp/pal8.bmp", "4.bmp");
    std::filesystem::create_directories(fDir + "w/out");
    testing_support::TempFolderTest::Write(fDir + "w/out/3.jpg", "old output");
  };
  fInputs = {In("1.jpg"), In("2.gif"), In("3.png"), In("4.bmp")};
  fSettings.Path = fDir + "w/out/";
  fSettings.Extension = "jpg";
  fSettings.NewUse = umWidthOrHeight;
  fSettings.NewWidth = 40;
  fSettings.NewHeight = 30;
  // Events: 1 per entry, 1 per frame sized; the 4th comes while the second file's first
  // frame is sized.
  fStopAtEvent = 4;
  ExpectSameForAnyJobs();
  const TTranscript stopped = RunWith(2);
  EXPECT_EQ(stopped.Files.count("out/4.jpg"), 0u);
  EXPECT_EQ(stopped.Files.count("out/2_1.jpg"), 1u);

  fStopAtEvent = 0;
  fHostTemplate.Answers = {oaCancel};
  ExpectSameForAnyJobs();
  const TTranscript cancelled = RunWith(2);
  EXPECT_EQ(cancelled.Files.at("out/3.jpg"), "old output");
  EXPECT_EQ(cancelled.Files.count("out/4.jpg"), 0u);
}

// The list edited while workers had begun the rows after the one in its turn: the run
// follows the list as it is at each row, as a run of one file at a time does.
TEST_F(ParallelBatchTest, ARowRemovedDuringTheRunIsNotProcessed) {
  Build = [&] {
    Put("jpeg/hopper.jpg", "1.jpg");
    Put("gif/animated_loop.gif", "2.gif");
    Put("exif/exif.png", "3.png");
    Put("bmp/pal8.bmp", "4.bmp");
  };
  fInputs = {In("1.jpg"), In("2.gif"), In("3.png"), In("4.bmp")};
  fSettings.Path = fDir + "w/out/";
  fSettings.Extension = "png";
  fRemoveAtEvent = 2;
  ExpectSameForAnyJobs();
  const TTranscript two = RunWith(2);
  EXPECT_EQ(two.Files.count("out/2_1.png"), 0u);
  EXPECT_EQ(two.Files.count("out/4.png"), 1u);
}

// Outputs encoded by the workers ahead of their turn, some too large for the file size
// limit: the same files and the same failures as when each is encoded in its turn.
TEST_F(ParallelBatchTest, OutputsEncodedAheadFailAndSucceedAsInTheirTurn) {
  Build = [&] {
    Put("jpeg/hopper.jpg", "a.jpg");
    Put("exif/Canon_40D.jpg", "b.jpg");
    Put("bmp/pal8.bmp", "c.bmp");
  };
  fInputs = {In("a.jpg"), In("b.jpg"), In("c.bmp")};
  fSettings.Path = fDir + "w/out/";
  fSettings.NewUse = umWidthOrHeight;
  fSettings.NewWidth = 100;
  fSettings.NewHeight = 100;
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  for (const char* format : {"png", "jpg", "jp2", "jxl", "avif"}) {
    SCOPED_TRACE(format);
    fSettings.Extension = format;
    fFileSizeLimit = RLIM_INFINITY;
    ExpectSameForAnyJobs();
    for (const rlim_t limit : {6 * 1024, 22 * 1024}) {
      fFileSizeLimit = limit;
      ExpectSameForAnyJobs();
    }
  }
  fSettings.Extension = "png";
  const TTranscript limited = RunWith(2);
  std::signal(SIGXFSZ, previous);
  EXPECT_NE(std::find_if(limited.Events.begin(), limited.Events.end(),
                         [](const std::string& e) {
                           return e.starts_with("line ") &&
                                  e.find("write-failed Writing the PNG file") !=
                                      std::string::npos &&
                                  e.find("File too large") != std::string::npos;
                         }),
            limited.Events.end());
  EXPECT_EQ(limited.Files.count("out/c.png"), 1u);
}

// A budget smaller than any file: the files ahead wait for their turn, the run is the same.
TEST_F(ParallelBatchTest, ATightPixelBudgetChangesNothingButTheOverlap) {
  Build = [&] {
    Put("exif/Canon_40D.jpg", "a.jpg");
    Put("jpeg/hopper.jpg", "b.jpg");
    Put("gif/animated_loop.gif", "c.gif");
  };
  fInputs = {In("a.jpg"), In("b.jpg"), In("c.gif")};
  fSettings.Path = fDir + "w/out/";
  fSettings.Extension = "png";
  fBudget = 1;
  ExpectSameForAnyJobs();
}

TEST(PixelBudgetTest, OnlyTheEntryInItsTurnGoesBeyondTheLimit) {
  TPixelBudget budget(100);
  const auto never = [] { return false; };
  const auto giveUp = [] { return true; };
  budget.SetTurn(0);
  // Nothing held: any claim goes, also one beyond the limit.
  ASSERT_TRUE(budget.Acquire(150, 1, never));
  // Held: an entry ahead that does not fit would wait (here it gives up at once)...
  EXPECT_FALSE(budget.Acquire(10, 2, giveUp));
  // ...while the entry in its turn always goes on.
  EXPECT_TRUE(budget.Acquire(500, 0, giveUp));
  budget.Release(500);
  budget.Release(150);
  EXPECT_TRUE(budget.Acquire(60, 2, giveUp));
  EXPECT_TRUE(budget.Acquire(40, 3, giveUp));
  EXPECT_FALSE(budget.Acquire(1, 4, giveUp));
}

TEST(BatchJobsTest, TheSettingChoosesOneWorkerOrOnePerCore) {
  JobSettings settings;
  EXPECT_TRUE(settings.UseAllCores);
  EXPECT_EQ(BatchJobsFor(settings), 0);
  EXPECT_GE(ResolveBatchJobs(0), 1);
  settings.UseAllCores = false;
  EXPECT_EQ(BatchJobsFor(settings), 1);
  EXPECT_EQ(ResolveBatchJobs(3), 3);
}

}  // namespace
}  // namespace quillmere
