#include "cli/cli_host.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(ParseOverwriteAnswerTest, TerminalAnswers) {
  const std::pair<const char*, TOverwriteAnswer> cases[] = {
      {"y\n", oaYes},    {" yes \r\n", oaYes}, {"n\n", oaNo},
      {"c\n", oaCancel}, {"a\n", oaYesToAll},  {"s\n", oaNoToAll},
      {"", oaClosed},    {"\n", oaClosed},     {"maybe\n", oaClosed},
  };
  for (const auto& [line, answer] : cases) EXPECT_EQ(ParseOverwriteAnswer(line), answer) << line;
}

TEST(ProgressLineTest, BarCountsFileAndTimeLeft) {
  EXPECT_EQ(ProgressLine(0, 4, "/p/a.jpg", 0, 80),
            "[                    ] 0/4  /p/a.jpg  --:-- left");
  // One of four files took 10 s: 30 s remain.
  EXPECT_EQ(ProgressLine(1, 4, "/p/b.jpg", 10, 80),
            "[=====               ] 1/4  /p/b.jpg  0:30 left");
  EXPECT_EQ(ProgressLine(2, 4, "x", 7300, 80), "[==========          ] 2/4  x  2:01:40 left");
  // A narrow terminal keeps the end of the path.
  const std::string narrow = ProgressLine(1, 2, "/a/very/long/folder/name/photo.jpg", 1, 50);
  EXPECT_LE(narrow.size(), 52u);
  EXPECT_NE(narrow.find("photo.jpg  0:01 left"), std::string::npos) << narrow;
  EXPECT_EQ(ProgressLine(0, 0, "x", 0, 10).substr(0, 22), "[                    ]");
}

TEST(FrameRecordJsonTest, UnknownValuesAreNull) {
  TFrameRecord r;
  r.Source = "/p/missing.jpg";
  r.Code = bcFileNotFound;
  r.Detail = "no such file";
  EXPECT_EQ(FrameRecordJson(r),
            "{\"source\":\"/p/missing.jpg\",\"frame\":0,\"frames\":0,\"format\":0,\"width\":null,"
            "\"height\":null,\"target_width\":null,\"target_height\":null,\"resampled\":false,"
            "\"written\":false,\"output\":null,\"error\":\"file-not-found: no such file\","
            "\"skipped\":null,\"warnings\":[],\"quality\":null,\"file_size\":null,"
            "\"uncertain\":null}");
}

TEST(EscapeControlsTest, ControlCharactersCannotReachTheTerminal) {
  // C0 controls, DEL and the C1 controls in UTF-8 (U+009B is a one-character CSI); other
  // text, UTF-8 and invalid bytes alike, passes unchanged.
  EXPECT_EQ(EscapeControls("a\x1b[31mred\nb\tc\rd\x7f\xc2\x9b"
                           "2J caf\xc3\xa9 \xff"),
            "a\\x1b[31mred\\nb\\tc\\rd\\x7f\\u009b2J caf\xc3\xa9 \xff");
}

}  // namespace
}  // namespace quillmere
