/*
 * Tests TBatchRunner end to end on a corpus of sample pictures. Each test sets the fixture's
 * JobSettings, calls Run, and then checks three things: the output folder (through ImageMagick,
 * exiftool, webpmux and the JPEG XL tools run by Shell), the TRunReport lines and counts, and what
 * TScriptedHost recorded (frames, overwrite prompts, states, warnings, sounds, opened folders).
 * The host answers prompts from queued Answers and AllAnswers. Its OnEvents and OnFrame hooks let
 * a test act in the middle of a run: stop it, start another, delete inputs or read the runner's
 * state. Several tests run twice on one fixture, so the output of the first run is still there
 * during the second.
 */
#include "job/batch_runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "imageio/coders.h"
#include "imageio/file_formats.h"
#include "imageio/gif/gif_lzw.h"
#include "job/batch_test_support.h"

namespace quillmere {
namespace {

using testing_support::Identify;
using testing_support::kCorpus;
using testing_support::Quote;
using testing_support::Shell;
using testing_support::TempFolderTest;
using testing_support::TScriptedHost;

// Frames of an image file and the size of the first, as ImageMagick reads them.
std::string Frames(const std::string& path) {
  // Identify prints one line per frame, so the newline count is the frame count. A five-frame 48 x
  // 48 GIF gives "5 48x48".
  const std::string sizes = Identify("%wx%h\n", path);
  const size_t lines = static_cast<size_t>(std::count(sizes.begin(), sizes.end(), '\n'));
  return std::to_string(lines) + " " + sizes.substr(0, sizes.find('\n'));
}

// Holds one runner for the whole test. Each Run reuses it with the current fSettings, so a test
// changes settings between runs and checks that the earlier output is still there.
class BatchRunnerTest : public TempFolderTest {
 protected:
  // The base SetUp must run first, because it makes fDir. The default box is 64 x 48, either side
  // ruling.
  void SetUp() override {
    TempFolderTest::SetUp();
    fOut = fDir + "out/";
    fSettings.Path = fOut;
    fSettings.NewUse = umWidthOrHeight;
    fSettings.NewWidth = 64;
    fSettings.NewHeight = 48;
  }

  // Runs the batch over `paths`; true when a run happened.
  bool Run(const std::vector<std::string>& paths, const TBatchOptions& options = {}) {
    // The list is rebuilt on every call, so inputs never pile up across runs. It is kept as a
    // member so a test can read its rows during and after the run.
    fList = FileList();
    fList.AppendPaths(paths);
    // False when no run begins, as with an empty list or settings refused before the run.
    return fRunner.Start(fList, fSettings, options);
  }
  const TRunReport& Report() const { return fRunner.Report(); }
  // Only entries that were not plain successes get a report line, so a clean run gives an empty
  // vector.
  std::vector<TBatchCode> Codes() const {
    std::vector<TBatchCode> codes;
    for (const TReportLine& line : Report().Lines) codes.push_back(line.Code);
    return codes;
  }

  std::string fOut;
  JobSettings fSettings;
  TScriptedHost fHost;
  // fHost is declared before fRunner, so it is constructed before it is handed to the runner.
  TBatchRunner fRunner{fHost};
  FileList fList;
};

TEST_F(BatchRunnerTest, FitsPicturesInsideTheBox) {
  fSettings.NewWidth = 800;
  fSettings.NewHeight = 600;
  ASSERT_TRUE(
      Run({kCorpus + "/exif/Landscape_1.jpg", kCorpus + "/exif/Fujifilm_FinePix_E500.jpg"}));
  // 1800 x 1200: the ratio 1.5 exceeds the box's, the width rules: 800 x trunc(800 / 1.5).
  EXPECT_EQ(Identify("%m %wx%h", fOut + "Landscape_1.jpg"), "JPEG 800x533");
  // 59 x 100: the float ratio 0.58999997 makes 600 x 0.59 = 353.99998, truncated.
  EXPECT_EQ(Identify("%m %wx%h", fOut + "Fujifilm_FinePix_E500.jpg"), "JPEG 353x600");
  // Nothing went wrong, so there are no report lines. The host saw the run go Running, then Idle,
  // with one completion box.
  EXPECT_EQ(Report().FramesWritten, 2);
  EXPECT_TRUE(Report().Lines.empty());
  ASSERT_EQ(fHost.Frames.size(), 2u);
  EXPECT_EQ(fHost.Frames[0].Target, (TargetSize{800, 533}));
  EXPECT_EQ(fHost.Frames[0].Format, iofJPEG);
  EXPECT_EQ(fHost.States, (std::vector<TBatchState>{bsRunning, bsIdle}));
  EXPECT_EQ(fHost.CompletionBoxes, 1);
}

TEST_F(BatchRunnerTest, EmptyListOnlyWarns) {
  // Start refuses an empty list with a single warning. The state never changes and no completion
  // box appears.
  EXPECT_FALSE(Run({}));
  EXPECT_EQ(fHost.Warnings, std::vector<std::string>{"There are no images in the files list."});
  EXPECT_TRUE(fHost.States.empty());
  EXPECT_EQ(fHost.CompletionBoxes, 0);
}

TEST_F(BatchRunnerTest, StopFinishesTheCurrentEntryOnly) {
  const std::string gif = kCorpus + "/gif/dispose_none.gif";
  bool refused = false;
  // OnEvents fires at each yield of the runner, and fHost.Events counts them. On the second one
  // the test requests the stop and tries a nested Start.
  fHost.OnEvents = [&] {
    // The first yield inside a frame: STOP, then a Start that must not begin a second run.
    if (fHost.Events == 2) {
      fRunner.Stop();
      FileList other;
      other.AppendPaths({kCorpus + "/jpeg/hopper.jpg"});
      refused = !fRunner.Start(other, fSettings);
    }
  };
  ASSERT_TRUE(Run({gif, kCorpus + "/jpeg/hopper.jpg", kCorpus + "/jpeg/testorig.jpg"}));
  EXPECT_TRUE(refused);
  // Stop takes effect only between entries, so all five frames of the GIF are still written.
  EXPECT_EQ(Names(fOut), (std::vector<std::string>{"dispose_none_1.jpg", "dispose_none_2.jpg",
                                                   "dispose_none_3.jpg", "dispose_none_4.jpg",
                                                   "dispose_none_5.jpg"}));
  EXPECT_EQ(fHost.Entries, std::vector<std::string>{gif});
  // The two entries after the GIF are never opened and count as not processed.
  EXPECT_EQ(Report().FilesNotProcessed, 2);
  EXPECT_TRUE(Report().Stopped);
  EXPECT_EQ(fHost.CompletionBoxes, 1);
  // The stop shows as its own state between running and idle.
  EXPECT_EQ(fHost.States, (std::vector<TBatchState>{bsRunning, bsStopping, bsIdle}));
  // Idle again: the next Start runs.
  EXPECT_TRUE(Run({kCorpus + "/jpeg/hopper.jpg"}));
}

TEST_F(BatchRunnerTest, BadInputsAreReportedAndTheRunGoesOn) {
  Write(fDir + "notes.txt", "just some text, no picture");
  Write(fDir + "empty.jpg", "");
  std::filesystem::create_directory(fDir + "folder.jpg");
  ASSERT_TRUE(
      Run({fDir + "notes.txt", fDir + "missing.jpg", "", fDir + "empty.jpg", fDir + "folder.jpg",
           kCorpus + "/broken/truncated_image.png", kCorpus + "/jpeg/hopper.jpg"}));
  // Seven inputs give six lines, because hopper succeeds. An empty path reads as not found. An
  // empty file and a folder named .jpg are not images, and a truncated PNG fails while loading.
  EXPECT_EQ(Codes(), (std::vector<TBatchCode>{bcNotAnImage, bcFileNotFound, bcFileNotFound,
                                              bcNotAnImage, bcNotAnImage, bcLoadFailed}));
  EXPECT_EQ(Report().Lines[0].Detail, "not a known image format");
  EXPECT_EQ(Report().Lines[5].Domain, "PNG");
  // Every input counts as processed, good or bad. Three were not images (notes, empty, folder) and
  // three failed (missing, empty path, truncated).
  EXPECT_EQ(Report().FilesProcessed, 7);
  EXPECT_EQ(Report().FilesNotImages, 3);
  EXPECT_EQ(Report().FilesFailed, 3);
  EXPECT_EQ(Names(fOut), std::vector<std::string>{"hopper.jpg"});
  // Each input gets a frame record, even one that was never loaded.
  EXPECT_EQ(fHost.Frames.size(), 7u);
  EXPECT_EQ(fHost.Frames[1].Code, bcFileNotFound);
}

TEST_F(BatchRunnerTest, SameFolderOutputReplacesItsInputAfterConfirmation) {
  const std::string input = Copy("gif/dispose_none.gif", "a.gif");
  const std::string original = Slurp(input);
  // With the source folder and the GIF extension, the output name equals the input's, so the
  // runner asks before replacing it.
  fSettings.UseSourceFolder = true;
  fSettings.Extension = "gif";
  fHost.Answers = {oaNo};
  ASSERT_TRUE(Run({input}));
  EXPECT_EQ(fHost.Asked, std::vector<std::string>{input});
  EXPECT_EQ(Slurp(input), original);
  EXPECT_EQ(Codes(), std::vector<TBatchCode>{bcNotOverwritten});

  // With a yes, all five frames survive because they are read from a private copy while the output
  // takes the input's place.
  fHost.Answers = {oaYes};
  ASSERT_TRUE(Run({input}));
  // Every frame was read from the private copy while the result took the input's place.
  EXPECT_EQ(Frames(input), "5 48x48");
  // No copy or temporary file is left next to the input.
  EXPECT_EQ(Names(fDir), std::vector<std::string>{"a.gif"});
}

TEST_F(BatchRunnerTest, AnInputThatIsItsOwnOutputIsProtectedInEveryMode) {
  // The output folder holds a hard link to the input: another name, the same file.
  std::filesystem::create_directories(fOut);
  const std::string input = Copy("jpeg/testorig.jpg", "in/testorig.jpg");
  std::filesystem::create_hard_link(input, fOut + "testorig.jpg");
  const std::string original = Slurp(input);
  fHost.Answers = {oaYes};
  ASSERT_TRUE(Run({input}));
  // 227 x 149 fitted in 64 x 48: the width rules, because 227 / 149 is above 64 / 48, and 64 x 149
  // / 227 truncates to 42.
  EXPECT_EQ(Identify("%wx%h", fOut + "testorig.jpg"), "64x42");
  // The result took the output name's place; the input's own name still reads the original.
  EXPECT_EQ(Slurp(input), original);
  // A replacement the user confirmed leaves no report line here.
  EXPECT_TRUE(Report().Lines.empty());
}

TEST_F(BatchRunnerTest, OutputsThatCollideAskBeforeReplacing) {
  const std::string png = Copy("png/basn2c08.png", "a.png");
  const std::string bmp = Copy("bmp/rgb24.bmp", "a.bmp");
  fHost.Answers = {oaNo};
  // a.png and a.bmp both map to out/a.jpg. The prompt is for the second, which the refusal keeps
  // from replacing the first (48 x 48).
  ASSERT_TRUE(Run({png, bmp}));
  EXPECT_EQ(fHost.Asked, std::vector<std::string>{fOut + "a.jpg"});
  EXPECT_EQ(Identify("%wx%h", fOut + "a.jpg"), "48x48");
  ASSERT_EQ(Codes(), std::vector<TBatchCode>{bcNotOverwritten});
  // The detail names the input whose output is already there.
  EXPECT_NE(Report().Lines[0].Detail.find("earlier in this run from " + png), std::string::npos);

  std::filesystem::remove_all(fOut);
  fHost.Answers = {oaYes};
  ASSERT_TRUE(Run({png, bmp}));
  // On yes the 127 x 64 BMP, fitted to 64 x 32, replaces the first output. This is reported as
  // bcOutputReplaced and not as a failure.
  EXPECT_EQ(Identify("%wx%h", fOut + "a.jpg"), "64x32");
  EXPECT_EQ(Codes(), std::vector<TBatchCode>{bcOutputReplaced});
  EXPECT_FALSE(Report().HasFailures());
}

TEST_F(BatchRunnerTest, CancelSkipsTheFrameFinishesTheEntryAndStops) {
  std::filesystem::create_directories(fOut);
  for (const char* name : {"d_1.jpg", "d_2.jpg", "d_3.jpg", "d_4.jpg", "d_5.jpg"})
    Write(fOut + name, "old");
  const std::string gif = Copy("gif/dispose_none.gif", "d.gif");
  fHost.Answers = {oaCancel, oaYes, oaNo};
  ASSERT_TRUE(Run({gif, kCorpus + "/jpeg/hopper.jpg"}));
  // Frame 1 cancelled, frame 2 replaced, frame 3 refused, frames 4 and 5 asked with no
  // answers left (no); the next entry is not processed.
  EXPECT_EQ(fHost.Asked.size(), 5u);
  EXPECT_EQ(Slurp(fOut + "d_1.jpg"), "old");
  EXPECT_EQ(Identify("%wx%h", fOut + "d_2.jpg"), "48x48");
  EXPECT_EQ(Slurp(fOut + "d_3.jpg"), "old");
  EXPECT_FALSE(std::filesystem::exists(fOut + "hopper.jpg"));
  EXPECT_TRUE(Report().Stopped);
  EXPECT_EQ(fHost.CompletionBoxes, 1);
  // Every frame says why it was not written, and the entry the stop left alone is reported.
  std::vector<TSkipReason> reasons;
  // Frame 1 and the never-opened JPEG are srStopped, frame 2 has no reason because it was written,
  // and frames 3 to 5 kept the existing files.
  for (const TFrameRecord& frame : fHost.Frames) reasons.push_back(frame.Skipped);
  EXPECT_EQ(reasons, (std::vector<TSkipReason>{srStopped, srNone, srKeptExisting, srKeptExisting,
                                               srKeptExisting, srStopped}));
  EXPECT_FALSE(fHost.Frames.back().Loaded);
  EXPECT_EQ(fHost.Frames.back().Source, kCorpus + "/jpeg/hopper.jpg");
  // One written (d_2), three kept (d_3 to d_5), one cancelled (d_1) and one file not processed
  // (hopper).
  EXPECT_EQ(std::tuple(Report().FramesWritten, Report().FramesKept, Report().FramesStopped,
                       Report().FilesNotProcessed),
            std::tuple(1, 3, 1, 1));
  EXPECT_EQ(Report().CountsText(),
            "2 files: 1 done, 1 not processed; 1 frame written, 3 kept (output exists), "
            "1 cancelled; stopped");
  // A stopped run with kept frames is not all done.
  EXPECT_FALSE(Report().AllDone());
}

TEST_F(BatchRunnerTest, ReaderWarningsAreReportedAndCounted) {
  const std::string damaged = kCorpus + "/broken/truncated_jpeg.jpg";
  {
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    // The test needs a reader that warns on this file, so it skips when this build's reader loads
    // it without a warning.
    if (!io.LoadFromFile(damaged) || io.Warnings().empty())
      GTEST_SKIP() << "the JPEG reader of this build does not warn about " << damaged;
  }
  ASSERT_TRUE(Run({damaged, kCorpus + "/jpeg/hopper.jpg"}));
  ASSERT_EQ(fHost.Frames.size(), 2u);
  EXPECT_FALSE(fHost.Frames[0].Warnings.empty());
  EXPECT_TRUE(fHost.Frames[0].Written);
  EXPECT_TRUE(fHost.Frames[1].Warnings.empty());
  // Each warning message counts once and gets its own bcWarning line. The second file adds none.
  EXPECT_EQ(Report().Warnings, static_cast<int32_t>(fHost.Frames[0].Warnings.size()));
  EXPECT_EQ(Codes(), std::vector<TBatchCode>(fHost.Frames[0].Warnings.size(), bcWarning));
  // Work done with a warning is still done.
  EXPECT_TRUE(Report().AllDone());
}

TEST_F(BatchRunnerTest, YesToAllNeedsTheSecondYes) {
  std::filesystem::create_directories(fOut);
  Write(fOut + "hopper.jpg", "old");
  Write(fOut + "testorig.jpg", "old");
  // The yes-to-all needs a second confirmation from AllAnswers. Refused here, it acts as a single
  // yes: hopper is replaced, and testorig is asked again and kept by the no.
  fHost.Answers = {oaYesToAll, oaNo};
  fHost.AllAnswers = {false};
  ASSERT_TRUE(Run({kCorpus + "/jpeg/hopper.jpg", kCorpus + "/jpeg/testorig.jpg"}));
  EXPECT_EQ(fHost.AllMessages,
            std::vector<std::string>{"Are you sure to overwrite all existing files?"});
  EXPECT_EQ(fHost.Asked.size(), 2u);
  // hopper is 128 x 128. In the 64 x 48 box the height rules, giving 48 x 48.
  EXPECT_EQ(Identify("%wx%h", fOut + "hopper.jpg"), "48x48");
  EXPECT_EQ(Slurp(fOut + "testorig.jpg"), "old");

  fHost.Asked.clear();
  fHost.Answers = {oaYesToAll};
  fHost.AllAnswers = {true};
  // Once confirmed, yes-to-all covers the remaining existing files, so testorig is not asked
  // about.
  ASSERT_TRUE(Run({kCorpus + "/jpeg/hopper.jpg", kCorpus + "/jpeg/testorig.jpg"}));
  EXPECT_EQ(fHost.Asked.size(), 1u);
  EXPECT_EQ(Identify("%wx%h", fOut + "testorig.jpg"), "64x42");
}

TEST_F(BatchRunnerTest, MultiFrameInputsGiveNumberedFilesOrOneMultiPageFile) {
  const std::string gif = kCorpus + "/gif/dispose_none.gif";
  ASSERT_TRUE(Run({gif}));
  // A JPEG output holds one frame, so each GIF frame becomes a numbered file, _1 to _5.
  EXPECT_EQ(Names(fOut).size(), 5u);
  EXPECT_EQ(Identify("%wx%h", fOut + "dispose_none_5.jpg"), "48x48");

  fSettings.Extension = "gif";
  fSettings.NewWidth = 30;
  fSettings.NewHeight = 30;
  ASSERT_TRUE(Run({gif}));
  // A GIF output takes all five frames in one file.
  EXPECT_EQ(Frames(fOut + "dispose_none.gif"), "5 30x30");
  EXPECT_EQ(Report().FramesWritten, 5);
}

// A DCX takes every frame of an input as a page, with the compression the settings ask for;
// a DCX input gives a frame per page.
TEST_F(BatchRunnerTest, DcxOutputTakesEveryFrameAndDcxInputGivesEveryPage) {
  const std::string gif = kCorpus + "/gif/dispose_none.gif";
  fSettings.Extension = "dcx";
  fSettings.PCX_Compr = false;
  fSettings.NewWidth = 30;
  fSettings.NewHeight = 30;
  ASSERT_TRUE(Run({gif}));
  const std::string dcx = fOut + "dispose_none.dcx";
  EXPECT_EQ(Frames(dcx), "5 30x30");
  EXPECT_EQ(Names(fOut), std::vector<std::string>{"dispose_none.dcx"});
  const std::string bytes = Slurp(dcx);
  // Five page offsets plus a terminating zero follow the 4-byte DCX id. Byte 2 of the first PCX
  // header is its encoding, and it must be 0 with PCX_Compr off.
  ASSERT_GT(bytes.size(), 4u + 6 * 4 + 128);
  EXPECT_EQ(bytes[4 + 6 * 4 + 2], '\0') << "the first page is uncompressed";

  fSettings.Extension = "png";
  fSettings.Path = fDir + "back/";
  // Reading the DCX back gives one PNG per page.
  ASSERT_TRUE(Run({dcx}));
  EXPECT_EQ(Names(fDir + "back/").size(), 5u);
  EXPECT_EQ(Report().FramesWritten, 5);
}

TEST_F(BatchRunnerTest, MultiPageOutputWithoutWriterFailsWithoutTouchingTheOldFile) {
  // The test needs a build without a TIFF writer. With one, the write would succeed, so the test
  // is skipped.
  if (IEFindCoder(iofTIFF)->Write) GTEST_SKIP() << "TIFF output is available in this build";
  std::filesystem::create_directories(fOut);
  Write(fOut + "hopper.tif", "old tiff");
  fSettings.Extension = "tif";
  // The yes lets the run try to write over the old file. The write still fails because there is no
  // writer.
  fHost.Answers = {oaYes};
  ASSERT_TRUE(Run({kCorpus + "/jpeg/hopper.jpg", kCorpus + "/jpeg/testorig.jpg"}));
  // Both inputs fail at writing with the TIFF domain. The old file keeps its bytes, and no partial
  // or temporary file is left beside it.
  EXPECT_EQ(Codes(), (std::vector<TBatchCode>{bcWriteFailed, bcWriteFailed}));
  EXPECT_EQ(Report().Lines[0].Domain, "TIFF");
  EXPECT_EQ(Slurp(fOut + "hopper.tif"), "old tiff");
  EXPECT_EQ(Names(fOut), std::vector<std::string>{"hopper.tif"});
}

TEST_F(BatchRunnerTest, DoNotEnlargeKeepsSmallPicturesAndTheirMetadata) {
  fSettings.NewWidth = 800;
  fSettings.NewHeight = 600;
  fSettings.NotResize = true;
  fSettings.RemoveExif = true;
  const std::string canon = kCorpus + "/exif/Canon_40D.jpg";
  ASSERT_TRUE(Run({canon}));
  // 100 x 68 fits inside 800 x 600, and NotResize forbids enlarging, so nothing is resampled. The
  // EXIF Make survives even though RemoveExif is set.
  EXPECT_FALSE(fHost.Frames.at(0).Resampled);
  EXPECT_EQ(Identify("%wx%h", fOut + "Canon_40D.jpg"), "100x68");
  EXPECT_EQ(Shell("exiftool -s3 -Make " + Quote(fOut + "Canon_40D.jpg")), "Canon\n");

  std::filesystem::remove_all(fOut);
  // With SaveAnyCase off, a frame that was not resampled is not written at all.
  fSettings.SaveAnyCase = false;
  ASSERT_TRUE(Run({canon}));
  EXPECT_FALSE(std::filesystem::exists(fOut + "Canon_40D.jpg"));
  EXPECT_FALSE(fHost.Frames.back().Written);
}

TEST_F(BatchRunnerTest, MetadataIsRemovedOnlyWhenAsked) {
  fSettings.NewWidth = 50;
  const std::string canon = kCorpus + "/exif/Canon_40D.jpg";
  // The default is to keep metadata. The second run needs a yes, because the first one's output is
  // in the way.
  ASSERT_TRUE(Run({canon}));
  EXPECT_EQ(Shell("exiftool -s3 -Make " + Quote(fOut + "Canon_40D.jpg")), "Canon\n");
  fSettings.RemoveExif = true;
  fHost.Answers = {oaYes};
  ASSERT_TRUE(Run({canon}));
  EXPECT_EQ(Shell("exiftool -s3 -Make " + Quote(fOut + "Canon_40D.jpg")), "");
}

TEST_F(BatchRunnerTest, ATargetEqualToTheFrameIsStillResampledAndWritten) {
  // umWidthAndHeight asks for exactly 128 x 128, which is hopper's own size. The frame is still
  // resampled and written although SaveAnyCase is off.
  fSettings.NewUse = umWidthAndHeight;
  fSettings.NewWidth = 128;
  fSettings.NewHeight = 128;
  fSettings.SaveAnyCase = false;
  ASSERT_TRUE(Run({kCorpus + "/jpeg/hopper.jpg"}));
  EXPECT_TRUE(fHost.Frames.at(0).Resampled);
  EXPECT_TRUE(fHost.Frames.at(0).Written);
  EXPECT_EQ(Identify("%wx%h", fOut + "hopper.jpg"), "128x128");
}

TEST_F(BatchRunnerTest, PrintModeStampsTheResolutionAlsoWithoutResampling) {
  fSettings.SizeMode = smPrintSize;
  fSettings.NewWidthAct = 6;
  fSettings.NewHeightAct = 4;
  fSettings.NewRes = 300;
  fSettings.NotResize = true;
  ASSERT_TRUE(Run({kCorpus + "/jpeg/hopper.jpg"}));
  // 6 x 4 inch at 300 dpi, fitted: 1800 x 1200 would enlarge, so the frame keeps its size.
  EXPECT_EQ(fHost.Frames.at(0).Target, (TargetSize{1200, 1200}));
  EXPECT_FALSE(fHost.Frames.at(0).Resampled);
  // The 300 dpi is written into the file even though no resampling took place.
  EXPECT_EQ(Identify("%wx%h %x %y %U", fOut + "hopper.jpg"), "128x128 300 300 PixelsPerInch");
}

TEST_F(BatchRunnerTest, JpegBySizeLandsWithinTwoPercent) {
  fSettings.NewWidth = 800;
  fSettings.NewHeight = 600;
  // JpegCompr 2 picks the search by size, with JpegSize in KiB: 40 means 40960 bytes, to within
  // 2%.
  fSettings.JpegCompr = 2;
  fSettings.JpegSize = 40;
  ASSERT_TRUE(Run({kCorpus + "/exif/Landscape_1.jpg"}));
  const auto size = static_cast<double>(std::filesystem::file_size(fOut + "Landscape_1.jpg"));
  EXPECT_NEAR(size, 40 * 1024, 0.02 * 40 * 1024);
  EXPECT_EQ(Identify("%wx%h", fOut + "Landscape_1.jpg"), "800x533");
}

// An animated GIF becomes one animated WebP with its delays and loop count (as webpmux reads
// them); a still input one still WebP, its quality searched for the target size.
TEST_F(BatchRunnerTest, WebPOutputAnimatesMultiFrameInputs) {
  if (Shell("command -v webpmux").empty()) GTEST_SKIP() << "webpmux missing";
  fSettings.Extension = "webp";
  fSettings.NewWidth = 30;
  fSettings.NewHeight = 30;
  ASSERT_TRUE(Run({kCorpus + "/gif/dispose_prev.gif", kCorpus + "/gif/animated_noloop.gif"}));
  // Each GIF gives one WebP file, with its frames inside.
  EXPECT_EQ(Names(fOut), (std::vector<std::string>{"animated_noloop.webp", "dispose_prev.webp"}));
  const std::string info = Shell("webpmux -info " + Quote(fOut + "dispose_prev.webp"));
  EXPECT_NE(info.find("Number of frames: 5"), std::string::npos) << info;
  EXPECT_NE(info.find("Loop Count : 0"), std::string::npos) << info;
  // Its first frame's delay of 0 plays as 100 ms, the others' 1 s as they are.
  EXPECT_NE(info.find(" 100 background"), std::string::npos) << info;
  EXPECT_EQ(Shell("webpmux -info " + Quote(fOut + "dispose_prev.webp") + " | grep -c ' 1000 '"),
            "4\n");
  // The GIF that does not loop keeps a loop count of 1.
  EXPECT_NE(Shell("webpmux -info " + Quote(fOut + "animated_noloop.webp")).find("Loop Count : 1"),
            std::string::npos);

  fSettings.NewWidth = 800;
  fSettings.NewHeight = 600;
  fSettings.JpegCompr = 2;
  // The still input follows the by-size search, as JPEG does, here 30 KiB.
  fSettings.JpegSize = 30;
  ASSERT_TRUE(Run({kCorpus + "/exif/Landscape_1.jpg"}));
  const auto size = static_cast<double>(std::filesystem::file_size(fOut + "Landscape_1.webp"));
  EXPECT_NEAR(size, 30 * 1024, 0.02 * 30 * 1024);
  EXPECT_EQ(Shell("webpmux -info " + Quote(fOut + "Landscape_1.webp") + " | head -1"),
            "Canvas size: 800 x 533\n");
}

TEST_F(BatchRunnerTest, DryRunPlansWithoutWriting) {
  const std::string png = Copy("png/basn2c08.png", "a.png");
  const std::string bmp = Copy("bmp/rgb24.bmp", "a.bmp");
  fHost.Answers = {oaNo};
  TBatchOptions options;
  options.DryRun = true;
  // A dry run creates nothing, not even the output folder. It still records each frame as the real
  // run would, with its output path.
  ASSERT_TRUE(Run({png, bmp}, options));
  EXPECT_FALSE(std::filesystem::exists(fOut));
  ASSERT_EQ(fHost.Frames.size(), 2u);
  EXPECT_TRUE(fHost.Frames[0].Written);
  EXPECT_TRUE(fHost.Frames[0].Resampled);
  EXPECT_EQ(fHost.Frames[0].Output, fOut + "a.jpg");
  // The first output is planned, so the second one asks as a real run would.
  EXPECT_EQ(fHost.Asked, std::vector<std::string>{fOut + "a.jpg"});
  // The refusal keeps the second frame from being planned over the first. Its source width (127)
  // and fitted target (64 x 32) are still recorded.
  EXPECT_FALSE(fHost.Frames[1].Written);
  EXPECT_EQ(fHost.Frames[1].Width, 127);
  EXPECT_EQ(fHost.Frames[1].Target, (TargetSize{64, 32}));
}

TEST_F(BatchRunnerTest, AnOutputFolderThatCannotBeMadeFailsEachFile) {
  Write(fDir + "plain", "a file, not a folder");
  // The parent of the output folder is a regular file, so the folder cannot be created. Each file
  // fails on its own and the run goes on.
  fSettings.Path = fDir + "plain/sub";
  ASSERT_TRUE(Run({kCorpus + "/jpeg/hopper.jpg", kCorpus + "/jpeg/testorig.jpg"}));
  EXPECT_EQ(Codes(), (std::vector<TBatchCode>{bcWriteFailed, bcWriteFailed}));
  EXPECT_NE(Report().Lines[0].Detail.find("Cannot create folder"), std::string::npos);
  EXPECT_EQ(Report().FilesFailed, 2);
}

TEST_F(BatchRunnerTest, AnInputRemovedDuringTheRunIsReported) {
  const std::string gif = Copy("gif/dispose_none.gif", "d.gif");
  const std::string jpeg = Copy("jpeg/hopper.jpg", "h.jpg");
  // Both go while the first frame of the first file is being sized.
  fHost.OnEvents = [&] {
    if (fHost.Events == 2) {
      std::filesystem::remove(gif);
      std::filesystem::remove(jpeg);
    }
  };
  fSettings.Extension = "gif";
  // The GIF output keeps all frames of d.gif in one file, so the whole file is read through one
  // open.
  ASSERT_TRUE(Run({gif, jpeg}));
  // The file being read is read to its end from the one open it was read through; the one
  // not opened yet is missing.
  ASSERT_EQ(Codes(), (std::vector<TBatchCode>{bcFileNotFound}));
  // Only the JPEG, never opened before its removal, gets a line.
  EXPECT_EQ(Report().Lines[0].Source, jpeg);
  EXPECT_EQ(Frames(fOut + "d.gif"), "5 48x48");
  EXPECT_EQ(Names(fOut), std::vector<std::string>{"d.gif"});
}

TEST_F(BatchRunnerTest, InputFormatsSetTheHolderBackground) {
  std::vector<std::pair<TRGB, TRGB>> seen;  // background, GIF_Background
  fHost.OnFrame = [&](const TFrameRecord&) {
    // The hook reads the runner's background and its GIF parameter while the frame of each input
    // is being done.
    seen.emplace_back(fRunner.Background(), fRunner.IO().Params.GIF_Background);
  };
  ASSERT_TRUE(Run({kCorpus + "/gif/transparent.gif", kCorpus + "/png/basn2c08.png"}));
  ASSERT_EQ(seen.size(), 2u);
  const TRGB white{255, 255, 255};
  EXPECT_EQ(seen[0].first, white);
  EXPECT_EQ(seen[0].second, white);
  // For a PNG the background comes from the PNG parameter, not from GIF white.
  EXPECT_EQ(seen[1].first, fRunner.IO().Params.PNG_Background);
}

// A GIF whose drawing uses its background colour (black, index 1) and whose transparent
// index is 2: a 4 x 1 frame red, black, transparent, black on a 4 x 2 screen, then a blue
// 1 x 1 frame at (0, 1).
std::string TransparentGIF() {
  std::string gif = "GIF89a";
  gif += std::string("\x04\x00\x02\x00\x81\x01\x00", 7);
  gif += std::string("\xFF\x00\x00\x00\x00\x00\x00\xFF\x00\x00\x00\xFF", 12);
  // Both top and the number of indices are written as single bytes, so each must stay below 256.
  // Every call adds one one-row frame.
  const auto frame = [&](int32_t top, std::vector<uint8_t> indices) {
    gif += std::string("\x21\xF9\x04\x01\x00\x00\x02\x00", 8);
    gif += std::string("\x2C\x00\x00", 3) + char(top) + '\0' + char(indices.size()) +
           std::string("\x00\x01\x00\x00", 4);
    const std::vector<uint8_t> data =
        GIFLZWCompress(indices.data(), int32_t(indices.size()), 1, 2, false);
    gif.append(data.begin(), data.end());
  };
  frame(0, {0, 1, 2, 1});
  frame(1, {3});
  return gif + ';';
}

TEST_F(BatchRunnerTest, OnlyTransparentGIFPixelsBecomeWhite) {
  const std::string input = fDir + "t.gif";
  Write(input, TransparentGIF());
  // No resizing, and BMP output is one file per frame, so the test compares the exact pixels of
  // both frames.
  fSettings.NotResize = true;
  fSettings.Extension = "bmp";
  ASSERT_TRUE(Run({input}));
  ASSERT_EQ(Names(fOut), (std::vector<std::string>{"t_1.bmp", "t_2.bmp"}));
  // Each string is one pixel as R, G, B. Eight of them cover the 4 x 2 screen, row by row.
  const std::string red("\xFF\0\0", 3), black("\0\0\0", 3), white("\xFF\xFF\xFF", 3),
      blue("\0\0\xFF", 3);
  // The black drawing stays black; the transparent pixel and the uncovered row are white.
  EXPECT_EQ(Shell("convert " + Quote(fOut + "t_1.bmp") + " -depth 8 rgb:-"),
            red + black + white + black + white + white + white + white);
  EXPECT_EQ(Shell("convert " + Quote(fOut + "t_2.bmp") + " -depth 8 rgb:-"),
            red + black + white + black + blue + white + white + white);
}

TEST_F(BatchRunnerTest, MarksAreSetDuringTheRunAndClearedAtItsEnd) {
  std::vector<int> marks;
  // OnFrame reads the first row's mark while its frame is being done.
  fHost.OnFrame = [&](const TFrameRecord&) { marks.push_back(fList.Rows()[0].State); };
  ASSERT_TRUE(Run({kCorpus + "/jpeg/hopper.jpg"}));
  EXPECT_EQ(marks, std::vector<int>{FileListEntry::kStateDone});
  // After the run, every mark is back to normal.
  EXPECT_EQ(fList.Rows()[0].State, FileListEntry::kStateNormal);
}

TEST_F(BatchRunnerTest, EndOfRunPlaysTheSoundAndOpensTheOutputFolder) {
  const std::string sounds = fDir + "share/";
  std::filesystem::create_directories(sounds);
  Write(sounds + "process_completed.wav", "RIFF");
  TBatchOptions options;
  // The first sound folder does not exist, so the sound is found in the second.
  options.SoundFolders = {fDir + "nowhere", sounds};
  fHost.OpenAnswer = true;
  fSettings.UseSourceFolder = true;
  fSettings.ChildFolder = true;
  const std::string first = Copy("jpeg/hopper.jpg", "one/hopper.jpg");
  const std::string second = Copy("jpeg/testorig.jpg", "two/testorig.jpg");
  ASSERT_TRUE(Run({first, second}, options));
  EXPECT_EQ(fHost.Sounds, std::vector<std::string>{sounds + "process_completed.wav"});
  // With ChildFolder set, outputs go to "new" in each input's folder. Only the first input's
  // output folder is opened.
  EXPECT_EQ(fHost.Opened, std::vector<std::string>{fDir + "one/new"});
  EXPECT_EQ(Identify("%wx%h", fDir + "two/new/testorig.jpg"), "64x42");

  // A sound file that none of the folders hold plays nothing, and the run still ends as usual.
  fSettings.ProcessCompletedSound = "missing.wav";
  fSettings.UseSourceFolder = false;
  fHost.Sounds.clear();
  fHost.Opened.clear();
  fHost.Answers = {oaYes};
  ASSERT_TRUE(Run({first}, options));
  EXPECT_TRUE(fHost.Sounds.empty());
  // Without the source folder, the folder that is opened is Path.
  EXPECT_EQ(fHost.Opened, std::vector<std::string>{fOut});
}

// Points $TMPDIR at a folder of the test for its lifetime, to see what is left there.
class TempDirOverride {
 public:
  // Keeps the old value so that the destructor can restore it. Without one, the destructor removes
  // the variable.
  explicit TempDirOverride(const std::string& folder) {
    if (const char* old = std::getenv("TMPDIR")) fOld = old;
    std::filesystem::create_directories(folder);
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TempDirOverride() {
    if (fOld.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", fOld.c_str(), 1);
  }

 private:
  std::string fOld;
};

TEST_F(BatchRunnerTest, AnOutputNeverReplacesALaterInputBeforeItIsRead) {
  // The whole test runs with TMPDIR set to fDir/tmp, so that it can check at the end that the run
  // left nothing there.
  const TempDirOverride tmp(fDir + "tmp");
  // a.bmp and a.jpg both give a.jpg, in the inputs' folder whether it is chosen as the same
  // folder or through Path; the photo must be read before the first output replaces it.
  for (const bool sameFolder : {true, false}) {
    SCOPED_TRACE(sameFolder ? "same folder" : "Path");
    const std::string bmp = Copy("bmp/rgb24.bmp", "in/a.bmp");
    const std::string jpg = Copy("jpeg/testorig.jpg", "in/a.jpg");
    fSettings.UseSourceFolder = sameFolder;
    fSettings.Path = fDir + "in";
    // Each pass starts with a fresh host, so answers and records do not carry over. The fixture's
    // runner keeps working with the same fHost member.
    fHost = TScriptedHost();
    fHost.Answers = {oaYesToAll};
    fHost.AllAnswers = {true};
    ASSERT_TRUE(Run({bmp, jpg}));
    ASSERT_EQ(fHost.Frames.size(), 2u);
    // The photo (227 x 149) was read, not the 127 x 64 picture written over it.
    EXPECT_EQ(fHost.Frames[1].Width, 227);
    EXPECT_EQ(Identify("%wx%h", jpg), "64x42");
    // The JPEG's line says that it was protected from the earlier output. Its own output then
    // replaced the first one, and nothing counts as a failure.
    ASSERT_EQ(Codes(), (std::vector<TBatchCode>{bcInputProtected, bcOutputReplaced}));
    EXPECT_EQ(Report().Lines[0].Source, jpg);
    EXPECT_FALSE(Report().HasFailures());
    EXPECT_EQ(Names(fDir + "in"), (std::vector<std::string>{"a.bmp", "a.jpg"}));
    // No copy made for the protection is left under TMPDIR.
    EXPECT_TRUE(Names(fDir + "tmp").empty());
  }

  // The numbered outputs of a multi-frame input are planned against the inputs too.
  const std::string gif = Copy("gif/dispose_none.gif", "frames/d.gif");
  // The name d_2.jpg is both the second input and the output name of the GIF's frame 2.
  const std::string second = Copy("jpeg/testorig.jpg", "frames/d_2.jpg");
  fSettings.UseSourceFolder = true;
  fHost = TScriptedHost();
  fHost.Answers = {oaYesToAll};
  fHost.AllAnswers = {true};
  ASSERT_TRUE(Run({gif, second}));
  // Five GIF frames and the JPEG. The JPEG was read as the photo, not as frame 2's output.
  ASSERT_EQ(fHost.Frames.size(), 6u);
  EXPECT_EQ(fHost.Frames[5].Width, 227);
  EXPECT_EQ(Codes(), (std::vector<TBatchCode>{bcInputProtected, bcOutputReplaced}));

  // A dry run notes the collision and writes nothing; a refusal needs no protection.
  const std::string jpg = Copy("jpeg/testorig.jpg", "in/a.jpg");
  const std::string original = Slurp(jpg);
  const std::string bmp = fDir + "in/a.bmp";
  fSettings.UseSourceFolder = false;
  fHost = TScriptedHost();
  // The dry run uses both yeses and reports the same codes as a real run. Nothing is written, so
  // the input is unchanged.
  fHost.Answers = {oaYes, oaYes};
  TBatchOptions dry;
  dry.DryRun = true;
  ASSERT_TRUE(Run({bmp, jpg}, dry));
  EXPECT_EQ(Codes(), (std::vector<TBatchCode>{bcInputProtected, bcOutputReplaced}));
  // A fresh host has no answers, which count as no. Both outputs are refused, so the input needs
  // no protection and keeps its bytes.
  fHost = TScriptedHost();
  ASSERT_TRUE(Run({bmp, jpg}));
  EXPECT_EQ(Codes(), (std::vector<TBatchCode>{bcNotOverwritten, bcNotOverwritten}));
  EXPECT_EQ(Slurp(jpg), original);

  // A listed input that did not exist when the run started is not read from an output of
  // the run that took its name.
  std::filesystem::remove(jpg);
  // The missing input is not read from the BMP's output that took its name. It is reported as not
  // found, and a.jpg is now the 64 x 32 output.
  ASSERT_TRUE(Run({bmp, jpg}));
  EXPECT_EQ(Codes(), std::vector<TBatchCode>{bcFileNotFound});
  EXPECT_EQ(Identify("%wx%h", jpg), "64x32");
}

TEST_F(BatchRunnerTest, FilesThatAreNotRegularAreSkippedWithoutBeingOpened) {
  const std::string fifo = fDir + "pipe.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Without a writer, opening the pipe for reading would wait for ever.
  ASSERT_TRUE(Run({fifo, "/dev/null", kCorpus + "/jpeg/hopper.jpg"}));
  // Both are recognised from the file type without opening. Only hopper reaches the output.
  ASSERT_EQ(Codes(), (std::vector<TBatchCode>{bcNotAnImage, bcNotAnImage}));
  EXPECT_EQ(Report().Lines[0].Detail, "not a regular file (a named pipe)");
  EXPECT_EQ(Report().Lines[1].Detail, "not a regular file (a character device)");
  EXPECT_EQ(Names(fOut), std::vector<std::string>{"hopper.jpg"});
}

TEST_F(BatchRunnerTest, APrefixOrSuffixWithASeparatorIsRefusedBeforeTheRun) {
  fSettings.RenameFiles = true;
  // A prefix with "/" could place outputs outside the folder. It is refused before any run, so
  // Start returns false with one warning each time.
  for (const char* prefix : {"../", "sub/"}) {
    fSettings.FilePrefix = prefix;
    fHost.Warnings.clear();
    EXPECT_FALSE(Run({kCorpus + "/jpeg/hopper.jpg"}));
    EXPECT_EQ(fHost.Warnings,
              std::vector<std::string>{"The prefix of file names cannot contain \"/\""});
  }
  // Neither refusal created the output folder or recorded any frame.
  EXPECT_FALSE(std::filesystem::exists(fOut));
  EXPECT_TRUE(fHost.Frames.empty());
}

TEST_F(BatchRunnerTest, ReplacedOutputsKeepTheirModeAndLinks) {
  // Single-page and multi-page outputs, each reached through a link into another folder.
  std::filesystem::create_directories(fOut);
  std::filesystem::create_directories(fDir + "keep");
  for (const char* name : {"hopper.jpg", "dispose_none.gif"}) {
    const std::string kept = fDir + "keep/" + name;
    Write(kept, "old");
    chmod(kept.c_str(), 0640);
    // Each output name in out/ is a relative symbolic link to a file in keep/ with mode 0640.
    std::filesystem::create_symlink(std::string("../keep/") + name, fOut + name);
  }
  // One yes for each of the two runs, because each output exists.
  fHost.Answers = {oaYes, oaYes};
  fSettings.Extension = "jpg";
  ASSERT_TRUE(Run({kCorpus + "/jpeg/hopper.jpg"}));
  fSettings.Extension = "gif";
  ASSERT_TRUE(Run({kCorpus + "/gif/dispose_none.gif"}));
  // The new content went to the files in keep/, through the links.
  EXPECT_EQ(Identify("%wx%h", fDir + "keep/hopper.jpg"), "48x48");
  EXPECT_EQ(Frames(fDir + "keep/dispose_none.gif"), "5 48x48");
  for (const char* name : {"hopper.jpg", "dispose_none.gif"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::filesystem::is_symlink(fOut + name));
    struct stat st {};
    ASSERT_EQ(stat((fDir + "keep/" + name).c_str(), &st), 0);
    // The replaced files keep their mode, the links stay links, and no extra file appears in
    // either folder.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  EXPECT_EQ(Names(fOut), (std::vector<std::string>{"dispose_none.gif", "hopper.jpg"}));
  EXPECT_EQ(Names(fDir + "keep"), (std::vector<std::string>{"dispose_none.gif", "hopper.jpg"}));
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

// The same fixture under its own name, for the JPEG XL cases.
class JpegXlBatchTest : public BatchRunnerTest {};

TEST_F(JpegXlBatchTest, UnresizedJpegIsRecompressedResizedOneIsEncoded) {
  if (Shell("command -v djxl jxlinfo").empty()) GTEST_SKIP() << "libjxl-tools not installed";
  const std::string jpeg = kCorpus + "/exif/Canon_40D.jpg";
  fSettings.Extension = "jxl";
  fSettings.JXL_Recompress = true;
  // Without resampling, JXL_Recompress stores the JPEG itself. djxl then rebuilds the original
  // bytes exactly.
  fSettings.NotResize = true;  // the box is larger than the picture: nothing is resampled
  fSettings.NewWidth = 4000;
  fSettings.NewHeight = 3000;
  ASSERT_TRUE(Run({jpeg}));
  const std::string jxl = fOut + "Canon_40D.jxl";
  Shell("djxl " + Quote(jxl) + " " + Quote(fDir + "rebuilt.jpg") + " 2>/dev/null");
  EXPECT_EQ(Shell("cmp " + Quote(jpeg) + " " + Quote(fDir + "rebuilt.jpg") + " && echo same"),
            "same\n");

  std::filesystem::remove(jxl);
  fSettings.NotResize = false;
  fSettings.NewWidth = 50;
  fSettings.NewHeight = 40;
  ASSERT_TRUE(Run({jpeg}));
  const std::string info = Shell("jxlinfo " + Quote(jxl));
  // A resized frame is encoded from pixels, so there is no reconstruction data. 100 x 68 in a 50 x
  // 40 box: the width rules, and 50 x 68 / 100 gives 34.
  EXPECT_EQ(info.find("reconstruction"), std::string::npos) << info;
  EXPECT_NE(info.find("JPEG XL image, 50x34"), std::string::npos) << info;
}

TEST_F(JpegXlBatchTest, ByTargetSizeSearchesTheJpegXlQuality) {
  fSettings.Extension = "jxl";
  fSettings.NotResize = true;
  fSettings.NewWidth = 4000;
  fSettings.NewHeight = 3000;
  fSettings.JpegCompr = 2;
  // JpegCompr 2 with JpegSize 3 searches the JPEG XL quality for 3072 bytes.
  fSettings.JpegSize = 3;
  ASSERT_TRUE(Run({kCorpus + "/jpeg/hopper.jpg"}));
  ASSERT_EQ(fHost.Frames.size(), 1u);
  const TFrameRecord& frame = fHost.Frames[0];
  EXPECT_EQ(frame.TargetBytes, 3 * 1024);
  // The search must settle strictly between the ends of the quality scale.
  EXPECT_GT(frame.Quality, 0);
  EXPECT_LT(frame.Quality, 100);
  const int64_t size = std::filesystem::file_size(fOut + "hopper.jxl");
  const std::vector<TBatchCode> codes = Codes();
  const bool reported = std::count(codes.begin(), codes.end(), bcTargetMissed) > 0;
  // The result is either within 2% of 3072 bytes, or reported with bcTargetMissed.
  EXPECT_TRUE(std::abs(size - 3 * 1024) <= 3 * 1024 * 0.02 || reported) << size;
}

}  // namespace
}  // namespace quillmere
