// The batch when an input changes after its frames were counted: removed or cut short
// before its next frame is read. Each case ends in a clear result for the frame and the
// run goes on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "job/batch_runner.h"
#include "job/batch_test_support.h"

namespace quillmere {
namespace {

using testing_support::TempFolderTest;
using testing_support::TScriptedHost;

enum class TFault { Remove, Empty, Half, Header };

const char* FaultName(TFault fault) {
  switch (fault) {
    case TFault::Remove:
      return "removed";
    case TFault::Empty:
      return "emptied";
    case TFault::Half:
      return "cut to half";
    case TFault::Header:
      return "cut to 64 bytes";
  }
  return "";
}

class BatchFaultTest : public TempFolderTest {};

TEST_F(BatchFaultTest, AnInputChangedAfterCountingFailsCleanlyFromThatFrameOn) {
  const std::vector<std::string> inputs = {"gif/chi.gif", "tiff/multipage.tiff",
                                           "tiff/g4-multi.tiff", "ico/python.ico",
                                           "webp/iss634.webp"};
  for (const std::string& input : inputs) {
    for (const TFault fault : {TFault::Remove, TFault::Empty, TFault::Half, TFault::Header}) {
      SCOPED_TRACE(input + " " + FaultName(fault));
      const std::string path =
          Copy(input, "in/" + std::filesystem::path(input).filename().string());
      const std::string next = Copy("jpeg/hopper.jpg", "in/next.jpg");
      const std::string out = fDir + "out/";
      std::filesystem::remove_all(out);
      TScriptedHost host;
      // The first frame is done; the count said there are more.
      host.OnFrame = [&](const TFrameRecord& record) {
        if (record.Source != path || record.Frame != 0) return;
        ASSERT_GT(record.Frames, 1);
        const auto size = std::filesystem::file_size(path);
        if (fault == TFault::Remove)
          std::filesystem::remove(path);
        else
          ASSERT_EQ(truncate(path.c_str(), fault == TFault::Empty  ? 0
                                           : fault == TFault::Half ? size / 2
                                                                   : 64),
                    0);
      };
      JobSettings settings;
      settings.Path = out;
      settings.Extension = "png";
      settings.NewUse = umWidthOrHeight;
      settings.NewWidth = 32;
      settings.NewHeight = 32;
      TBatchRunner runner(host);
      FileList list;
      list.AppendPaths({path, next});
      ASSERT_TRUE(runner.Start(list, settings, {}));

      // One failure ends the changed file; frames read before it were written.
      int failures = 0;
      for (const TFrameRecord& record : host.Frames) {
        if (record.Source != path || record.Code == bcOK) continue;
        ++failures;
        EXPECT_EQ(record.Code, bcLoadFailed) << record.Detail;
        EXPECT_FALSE(record.Detail.empty());
      }
      // A removed file is read to its end from the file the run opened; half a file may
      // still hold the next frames.
      EXPECT_EQ(failures, fault == TFault::Remove ? 0
                          : fault == TFault::Half ? std::min(failures, 1)
                                                  : 1);
      EXPECT_TRUE(host.Frames.front().Written);
      // The next file is done as usual.
      ASSERT_FALSE(host.Frames.empty());
      EXPECT_EQ(host.Frames.back().Source, next);
      EXPECT_TRUE(host.Frames.back().Written);
      // Only complete outputs, no temporary files.
      for (const std::string& name : Names(out)) EXPECT_NE(name.front(), '.') << name;
    }
  }
}

}  // namespace
}  // namespace quillmere
