/*
 * Runs the built command-line program through the shell on corpus pictures and on files made in a
 * temporary folder. It checks the --info text and JSON output, the exit statuses 0, 1 and 2, and
 * the help text. Each run's stdout and stderr are captured to files in the test's folder and read
 * back. JSON output is checked with Python's json module rather than the program's own code.
 * JsonString's escaping is also tested directly.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/info_output.h"
#include "imageio/coders.h"
#include "imageio/file_formats.h"

namespace quillmere {
namespace {

// Both paths come from build-time macros.
const std::string kCorpus = QUILLMERE_CORPUS_DIR;
const std::string kCli = QUILLMERE_CLI_PATH;

struct TResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Single-quotes a word for the shell, turning each embedded quote into '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillmere-cli-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the created folder's name ends up in pattern.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fDir = pattern;
  }
  // Removes the folder and everything the runs wrote into it.
  void TearDown() override { std::filesystem::remove_all(fDir); }

  // Runs a command line through the shell; standard output and error are kept apart.
  TResult Shell(const std::string& command) {
    // The same two capture files are reused by every call, and the > redirections truncate them
    // each time.
    const std::string out = fDir + "/stdout", err = fDir + "/stderr";
    const int raw = std::system((command + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
    TResult r;
    // A run ended by a signal reports -1 instead of an exit code.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  TResult Run(const std::vector<std::string>& args) {
    std::string command = Quote(kCli);
    for (const std::string& a : args) command += " " + Quote(a);
    return Shell(command);
  }

  // Checks the JSON lines with an independent parser and prints the fields asked for, one
  // object per line, as "key=value" pairs separated by spaces.
  std::string PythonFields(const std::string& jsonLines, const std::string& keys) {
    const std::string input = fDir + "/input.json";
    std::ofstream(input, std::ios::binary) << jsonLines;
    const std::string script =
        "import json,sys\n"
        "for line in open(sys.argv[1], encoding='utf-8'):\n"
        "    d = json.loads(line)\n"
        "    print(' '.join(k + '=' + str(d.get(k)) for k in sys.argv[2].split(',')))\n";
    const TResult r = Shell("python3 -c " + Quote(script) + " " + Quote(input) + " " + Quote(keys));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  std::string fDir;
};

TEST(JsonStringTest, EscapesWhatJsonRequires) {
  struct Case {
    std::string text, json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nfeed\ttab\rcr", "\"line\\nfeed\\ttab\\rcr\""},
      {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7\""},
      // Bytes that are not valid UTF-8 keep their value as lone surrogates U+DC80..U+DCFF.
      {"bad \xff byte", "\"bad \\udcff byte\""},
      {"cut \xe2\x82", "\"cut \\udce2\\udc82\""},
      {"overlong \xc0\xaf", "\"overlong \\udcc0\\udcaf\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \\udced\\udca0\\udc80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST_F(CliTest, InfoAsText) {
  const TResult r = Run({"--info", kCorpus + "/jpeg/hopper.jpg", kCorpus + "/exif/Canon_40D.jpg"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string hopper = kCorpus +
                             "/jpeg/hopper.jpg\n"
                             "  format:             3 JPEG Image\n"
                             "  frames:             1\n"
                             "  size:               128 x 128\n"
                             "  pixel format:       ie24RGB\n"
                             "  bits per sample:    8\n"
                             "  samples per pixel:  3\n";
  // compare(0, size, hopper) == 0 means the output starts with hopper's block. The second file's
  // lines are then searched for anywhere.
  EXPECT_EQ(r.out.compare(0, hopper.size(), hopper), 0) << r.out;
  EXPECT_NE(r.out.find("  size:               100 x 68\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  dpi:                72 x 72\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  metadata:           EXIF"), std::string::npos) << r.out;
}

TEST_F(CliTest, InfoAsJsonOneObjectPerFile) {
  const TResult r = Run({"--info", "--json", kCorpus + "/jpeg/hopper_gray.jpg",
                         kCorpus + "/exif/Canon_40D.jpg", kCorpus + "/jpeg/pil_sample_cmyk.jpg"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Gray, RGB and CMYK JPEGs give 1, 3 and 4 samples per pixel.
  EXPECT_EQ(PythonFields(r.out, "format,format_name,frames,width,height,samples_per_pixel"),
            "format=3 format_name=JPEG Image frames=1 width=128 height=128 samples_per_pixel=1\n"
            "format=3 format_name=JPEG Image frames=1 width=100 height=68 samples_per_pixel=3\n"
            "format=3 format_name=JPEG Image frames=1 width=100 height=100 samples_per_pixel=4\n");
  EXPECT_NE(PythonFields(r.out, "metadata").find("'EXIF'"), std::string::npos);
}

// Every file still gets an object, in argument order, but any failure makes the exit status 1.
TEST_F(CliTest, MissingAndUnknownFilesGiveErrorsAndExitOne) {
  const std::string garbage = fDir + "/notes.txt";
  std::ofstream(garbage) << "just some text, no picture";
  const TResult r =
      Run({"--info", "--json", fDir + "/missing.jpg", garbage, kCorpus + "/jpeg/hopper.jpg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(PythonFields(r.out, "error,width"),
            "error=file not found width=None\n"
            "error=not a known image format width=None\n"
            "error=None width=128\n");

  const TResult text = Run({"--info", fDir + "/missing.jpg"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, fDir + "/missing.jpg\n  error:              file not found\n");
}

TEST_F(CliTest, FormatWithoutHeaderReaderReportsTheDetectedType) {
  // The test only means something if this format has no header reader, so it stops early
  // otherwise.
  ASSERT_FALSE(IEFindCoder(iofWMF)->ReadHeader) << "pick a format without a header reader";
  // The smallest metafile header: type 1, header size 9 words.
  std::string header(18, '\0');
  // Little-endian words: byte 0 sets the type to 1, and byte 2 sets the header size to 9.
  header[0] = 1;
  header[2] = 9;
  std::ofstream(fDir + "/drawing.wmf", std::ios::binary) << header;
  const TResult r = Run({"--info", "--json", fDir + "/drawing.wmf"});
  EXPECT_EQ(r.status, 0);
  // The format is still detected and reported, while header carries a message and width is null.
  EXPECT_EQ(PythonFields(r.out, "format,format_name,header,width"),
            "format=9 format_name=Windows Metafile header=header not readable in this build "
            "width=None\n");
}

TEST_F(CliTest, PathsAreEscapedInJson) {
  // A quote, a backslash and a UTF-8 é in the name must come back unchanged through the JSON.
  const std::string odd = fDir + "/we\"ird\\name \xc3\xa9.jpg";
  std::filesystem::copy_file(kCorpus + "/jpeg/hopper.jpg", odd);
  const TResult r = Run({"--info", "--json", odd});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(PythonFields(r.out, "path"), "path=" + odd + "\n");
}

TEST_F(CliTest, UsageErrorsExitTwoAndHelpDocumentsTheOptions) {
  // No arguments, --info without files, and an unknown option each exit with status 2.
  EXPECT_EQ(Run({}).status, 2);
  EXPECT_EQ(Run({"--info"}).status, 2);
  EXPECT_EQ(Run({"--bogus", kCorpus + "/jpeg/hopper.jpg"}).status, 2);

  const TResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--info"), std::string::npos);
  EXPECT_NE(help.out.find("--json"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
}

}  // namespace
}  // namespace quillmere
