#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quillmere {
namespace {

const std::string kCorpus = QUILLMERE_CORPUS_DIR;
const std::string kCli = QUILLMERE_CLI_PATH;

struct TResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the command-line program on corpus photographs in a private folder and checks the
// results with independent tools: ImageMagick's identify, djpeg, python3's json module.
class BatchCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillmere-batch-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fDir = pattern + "/";
    // Readable by others, for the runs under an unprivileged account.
    chmod(fDir.c_str(), 0755);
    std::filesystem::create_directories(fDir + "config");
  }
  void TearDown() override {
    Shell("chmod -R u+rwx " + Quote(fDir));
    std::filesystem::remove_all(fDir);
  }

  TResult Shell(const std::string& command) {
    const std::string out = fDir + ".stdout", err = fDir + ".stderr";
    const int raw = std::system((command + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
    TResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  std::string Command(const std::vector<std::string>& args, bool noInput = true) {
    std::string command = "XDG_CONFIG_HOME=" + Quote(fDir + "config") + " " + Quote(kCli);
    for (const std::string& a : args) command += " " + Quote(a);
    return noInput ? command + " </dev/null" : command;
  }
  // Runs the program on a pseudo-terminal that types `input`.
  TResult OnTerminal(const std::vector<std::string>& args, const std::string& input) {
    return Shell("printf " + Quote(input) + " | script -qefc " + Quote(Command(args, false)) +
                 " /dev/null");
  }
  TResult Run(const std::vector<std::string>& args) { return Shell(Command(args)); }

  // Checks JSON lines with python3 and prints the result of `expression` for each object.
  std::string Python(const std::string& jsonLines, const std::string& script) {
    const std::string input = fDir + ".input.json", code = fDir + ".check.py";
    std::ofstream(input, std::ios::binary) << jsonLines;
    std::ofstream(code) << script;
    const TResult r = Shell("python3 " + Quote(code) + " " + Quote(input));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  std::string Identify(const std::string& path, const std::string& format = "%wx%h") {
    return Shell("identify -format " + Quote(format) + " " + Quote(path)).out;
  }

  std::string Copy(const std::string& corpusPath, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(fDir + to).parent_path());
    std::filesystem::copy_file(kCorpus + "/" + corpusPath, fDir + to,
                               std::filesystem::copy_options::overwrite_existing);
    return fDir + to;
  }

  std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // As root, permissions do not hold; the command then runs under the unprivileged
  // account "nobody".
  std::string Unprivileged(const std::string& command) {
    if (geteuid() != 0) return command;
    return "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " + Quote(command);
  }

  std::string fDir;
};

TEST_F(BatchCliTest, ConvertsIntoTheOutputFolder) {
  const TResult r =
      Run({"-W", "800", "-H", "600", "--use", "fit", "--quality", "80", "-o", fDir + "out",
           kCorpus + "/exif/Landscape_1.jpg", kCorpus + "/exif/Landscape_6.jpg",
           kCorpus + "/exif/Fujifilm_FinePix_E500.jpg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // 1800 x 1200 (and 1200 x 1800 as stored) fitted in 800 x 600: 800 x trunc(800 / 1.5) and
  // trunc(600 / 1.5) x 600; 59 x 100: 600 x 0.58999997 = 353.99998 truncates to 353.
  EXPECT_EQ(Identify(fDir + "out/Landscape_1.jpg"), "800x533");
  EXPECT_EQ(Identify(fDir + "out/Landscape_6.jpg"), "400x600");
  EXPECT_EQ(Identify(fDir + "out/Fujifilm_FinePix_E500.jpg"), "353x600");
  EXPECT_EQ(Shell("djpeg -pnm " + Quote(fDir + "out/Landscape_1.jpg") + " | head -c 11").out,
            "P6\n800 533\n");
  EXPECT_NE(r.err.find("3 files: 3 done; 3 frames written"), std::string::npos) << r.err;

  const TResult oriented = Run({"-W", "800", "-H", "600", "--use", "fit", "--auto-orient", "-o",
                                fDir + "upright", kCorpus + "/exif/Landscape_6.jpg"});
  EXPECT_EQ(oriented.status, 0) << oriented.err;
  EXPECT_EQ(Identify(fDir + "upright/Landscape_6.jpg"), "800x533");
}

TEST_F(BatchCliTest, DryRunPlanMatchesIndependentlyComputedSizes) {
  const TResult r = Run({"--dry-run", "--json", "-W", "800", "-H", "600", "--use", "fit", "-o",
                         fDir + "out", kCorpus + "/exif"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(fDir + "out"));
  // The fit rule in 32-bit floats, from the frame size that identify reports.
  const std::string check = R"PY(
import json, struct, subprocess, sys
f32 = lambda x: struct.unpack('f', struct.pack('f', x))[0]
keys = ['source', 'frame', 'frames', 'format', 'width', 'height', 'target_width',
        'target_height', 'resampled', 'written', 'output', 'error']
lines = open(sys.argv[1], encoding='utf-8').read().splitlines()
frames, summary = [json.loads(l) for l in lines[:-1]], json.loads(lines[-1])
assert list(summary) == ['summary'], summary
for d in frames:
    assert list(d) == keys, list(d)
    if d['error']:
        print('error', d['source'].rsplit('/', 1)[1]); continue
    w, h = map(int, subprocess.check_output(['identify', '-format', '%w %h\n', d['source']]).split()[:2])
    r, box = f32(w / h), f32(800 / 600)
    expected = (800, int(800 / r)) if r > box else (int(600 * r), 600)
    assert (d['width'], d['height']) == (w, h), d
    assert (d['target_width'], d['target_height']) == expected, (d, expected)
    assert d['resampled'] and d['written'] and d['output'].endswith('.jpg'), d
print('frames', len(frames), 'files', summary['summary']['files'], 'written', summary['summary']['frames_written'])
)PY";
  const std::string out = Python(r.out, check);
  EXPECT_NE(out.find("frames "), std::string::npos) << out;
  EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

TEST_F(BatchCliTest, OverwriteAnswersComeFromTheFlag) {
  const std::string photo = kCorpus + "/jpeg/testorig.jpg";
  ASSERT_EQ(Run({"-W", "100", "-o", fDir + "out", photo}).status, 0);
  const std::string first = Slurp(fDir + "out/testorig.jpg");

  // Without a terminal "ask" answers no: nothing changes, and that is no failure.
  const TResult kept = Run({"-W", "50", "-o", fDir + "out", photo});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(kept.err.find("not-overwritten"), std::string::npos) << kept.err;
  EXPECT_EQ(Slurp(fDir + "out/testorig.jpg"), first);
  EXPECT_EQ(Run({"-W", "50", "--overwrite", "no", "-o", fDir + "out", photo}).status, 0);
  EXPECT_EQ(Identify(fDir + "out/testorig.jpg"), "100x65");

  EXPECT_EQ(Run({"-W", "50", "--overwrite", "yes", "-o", fDir + "out", photo}).status, 0);
  EXPECT_EQ(Identify(fDir + "out/testorig.jpg"), "50x32");
  EXPECT_EQ(Names(fDir + "out"), std::vector<std::string>{"testorig.jpg"});
}

TEST_F(BatchCliTest, ATerminalIsAskedBeforeReplacing) {
  const std::string photo = kCorpus + "/jpeg/testorig.jpg";
  ASSERT_EQ(Run({"-W", "100", "-o", fDir + "out", photo}).status, 0);
  const std::vector<std::string> args = {"-W", "50", "-o", fDir + "out", photo};
  const TResult skipped = OnTerminal(args, "s\n");
  EXPECT_NE(skipped.out.find("already exists!"), std::string::npos) << skipped.out;
  EXPECT_EQ(Identify(fDir + "out/testorig.jpg"), "100x65");
  const TResult cancelled = OnTerminal(args, "c\n");
  EXPECT_EQ(cancelled.status, 1) << cancelled.out;
  EXPECT_EQ(Identify(fDir + "out/testorig.jpg"), "100x65");
  const TResult replaced = OnTerminal(args, "y\n");
  EXPECT_EQ(replaced.status, 0) << replaced.out;
  EXPECT_EQ(Identify(fDir + "out/testorig.jpg"), "50x32");
}

TEST_F(BatchCliTest, CollidingOutputsDoNotOverwriteEachOther) {
  const std::string png = Copy("png/basn2c08.png", "in/a.png");
  const std::string bmp = Copy("bmp/rgb24.bmp", "in/a.bmp");
  const TResult r = Run({"--json", "-o", fDir + "out", png, bmp});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Identify(fDir + "out/a.jpg"), "800x600");
  const std::string problems = Python(r.out, R"PY(
import json, sys
s = json.loads(open(sys.argv[1]).read().splitlines()[-1])['summary']
for p in s['problems']: print(p['code'], p['source'].rsplit('/', 1)[1], 'earlier in this run' in p['detail'])
)PY");
  EXPECT_EQ(problems, "not-overwritten a.bmp True\n");
}

TEST_F(BatchCliTest, BadInputsAreReportedAndDecideTheExitStatus) {
  std::ofstream(fDir + "notes.txt") << "no picture";
  const TResult r =
      Run({"--json", "-W", "64", "-o", fDir + "out", fDir + "missing.jpg", fDir + "notes.txt",
           kCorpus + "/broken/truncated_image.png", kCorpus + "/jpeg/hopper.jpg"});
  EXPECT_EQ(r.status, 1);
  const std::string out = Python(r.out, R"PY(
import json, sys
for line in open(sys.argv[1]).read().splitlines():
    d = json.loads(line)
    if 'summary' in d:
        s = d['summary']; print('summary', s['files'], s['done'], s['failed'], s['not_images'])
    else:
        print(d['source'].rsplit('/', 1)[1], d['error'], d['written'])
)PY");
  EXPECT_EQ(out,
            "missing.jpg file-not-found: no such file False\n"
            "notes.txt not-an-image: not a known image format False\n"
            "truncated_image.png load-failed: Chunk IDAT declares 105514 bytes, more than the 81879 "
            "left in the file False\n"
            "hopper.jpg None True\n"
            "summary 4 1 2 1\n");
  // A picture that is not an image is skipped, not failed.
  EXPECT_EQ(Run({"-o", fDir + "out", fDir + "notes.txt", kCorpus + "/jpeg/hopper.jpg"}).status, 0);
  EXPECT_EQ(Run({"-o", fDir + "out", fDir + "empty-folder-that-is-missing/"}).status, 1);
}

TEST_F(BatchCliTest, UsageErrorsExitTwo) {
  const std::string photo = kCorpus + "/jpeg/hopper.jpg";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"--use", "sideways", photo},
           {"--set", "Bogus=1", photo},
           {"--set", "NewWidth=abc", photo},
           {"--overwrite", "maybe", photo},
           {"-o", fDir, "--same-folder", photo},
           {"--quality", "80", "--target-size", "10", photo},
           {"--width", "wide", photo},
       }) {
    const TResult r = Run(args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]) << r.err;
    EXPECT_FALSE(r.err.empty());
  }
}

TEST_F(BatchCliTest, ListFilesFoldersAndTheirProblems) {
  Copy("jpeg/hopper.jpg", "tree/a/hopper.jpg");
  Copy("png/basn2c08.png", "tree/b/deeper/basn2c08.png");
  std::ofstream(fDir + "tree/notes.txt") << "not matched by the image patterns";
  std::filesystem::create_directories(fDir + "tree/locked");
  Copy("jpeg/testorig.jpg", "tree/locked/testorig.jpg");
  chmod((fDir + "tree/locked").c_str(), 0);
  // UTF-16 with a byte-order mark, CR LF, a blank line in the middle, blanks around a path.
  const std::string photo = kCorpus + "/exif/Canon_40D.jpg";
  std::u16string text = u"\ufeff" + std::u16string(photo.begin(), photo.end()) + u"\r\n\r\n \t" +
                        std::u16string(photo.begin(), photo.end()) + u"\t\r\n";
  std::ofstream(fDir + "list.bfl", std::ios::binary)
      .write(reinterpret_cast<const char*>(text.data()),
             static_cast<std::streamsize>(text.size() * 2));
  chmod((fDir + "list.bfl").c_str(), 0644);
  std::filesystem::create_directories(fDir + "out");
  chmod((fDir + "out").c_str(), 0777);

  const TResult r =
      Shell(Unprivileged(Command({"--json", "-W", "64", "--overwrite", "yes", "-o", fDir + "out",
                                  "@" + fDir + "list.bfl", fDir + "tree"})));
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string out = Python(r.out, R"PY(
import json, sys
lines = open(sys.argv[1]).read().splitlines()
for line in lines[:-1]:
    d = json.loads(line)
    print(d['source'].rsplit('/', 1)[-1] or '(blank)', d['error'] or d['target_width'])
for p in json.loads(lines[-1])['summary']['problems']:
    print(p['code'], p['source'].rstrip('/').rsplit('/', 1)[-1])
)PY");
  EXPECT_EQ(out,
            "Canon_40D.jpg 64\n"
            "(blank) file-not-found: the entry names no file\n"
            "Canon_40D.jpg 64\n"
            "hopper.jpg 64\n"
            "basn2c08.png 64\n"
            "cannot-read locked\n"
            "file-not-found \n"
            "output-replaced Canon_40D.jpg\n");
  EXPECT_EQ(Names(fDir + "out"),
            (std::vector<std::string>{"Canon_40D.jpg", "basn2c08.jpg", "hopper.jpg"}));
}

TEST_F(BatchCliTest, AReadOnlyOutputFolderFailsEveryWriteCleanly) {
  std::filesystem::create_directories(fDir + "out");
  chmod((fDir + "out").c_str(), 0555);
  const TResult r =
      Shell(Unprivileged(Command({"-W", "64", "-o", fDir + "out", kCorpus + "/jpeg/hopper.jpg",
                                  kCorpus + "/jpeg/testorig.jpg"})));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("write-failed: " + kCorpus + "/jpeg/hopper.jpg"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("2 files: 0 done, 2 failed"), std::string::npos) << r.err;
  EXPECT_TRUE(Names(fDir + "out").empty());
}

TEST_F(BatchCliTest, AFullDiskLeavesTheOldOutputIntactAndNoPartialFile) {
  const std::string old = Copy("jpeg/hopper.jpg", "out/Landscape_1.jpg");
  const std::string before = Slurp(old);
  // 16 Kb may be written per file: the small picture (kept at its size) fits, the large
  // result does not.
  const TResult r =
      Shell("ulimit -f 16; " +
            Command({"--overwrite", "yes", "--no-enlarge", "-W", "800", "-o", fDir + "out",
                     kCorpus + "/exif/Landscape_1.jpg", kCorpus + "/jpeg/hopper.jpg"}));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("write-failed: " + kCorpus + "/exif/Landscape_1.jpg"), std::string::npos)
      << r.err;
  EXPECT_EQ(Slurp(old), before);
  EXPECT_EQ(Names(fDir + "out"), (std::vector<std::string>{"Landscape_1.jpg", "hopper.jpg"}));
  EXPECT_EQ(Identify(fDir + "out/hopper.jpg"), "128x128");
}

TEST_F(BatchCliTest, SameFolderReplacesInputsWhenAllowed) {
  const std::string jpeg = Copy("jpeg/testorig.jpg", "in/testorig.jpg");
  const std::string gif = Copy("gif/dispose_none.gif", "in/anim.gif");
  EXPECT_EQ(Run({"--same-folder", "--overwrite", "yes", "-W", "50", jpeg}).status, 0);
  EXPECT_EQ(Identify(jpeg), "50x32");
  EXPECT_EQ(Run({"--same-folder", "--overwrite", "yes", "-f", "gif", "-W", "40", gif}).status, 0);
  EXPECT_EQ(Identify(gif, "%wx%h "), "40x40 40x40 40x40 40x40 40x40 ");
  EXPECT_EQ(Run({"--child-folder", "small", "-W", "20", jpeg}).status, 0);
  EXPECT_EQ(Identify(fDir + "in/small/testorig.jpg"), "20x12");
  EXPECT_EQ(Names(fDir + "in"), (std::vector<std::string>{"anim.gif", "small", "testorig.jpg"}));
}

TEST_F(BatchCliTest, StoredSettingsAreSavedAndUsed) {
  const std::string file = fDir + "config/Tarnwick/Quillmere.reg";
  std::filesystem::create_directories(fDir + "config/Tarnwick");
  std::ofstream(file) << "Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_CURRENT_USER\\Software\\Tarnwick\\Quillmere\\Options]\r\n"
                         "\"Language\"=\"Deutsch\"\r\n";
  EXPECT_EQ(Run({"--set", "NewWidth=321", "--set", "NewUse=1", "--save-settings"}).status, 0);
  const std::string stored = Slurp(file);
  EXPECT_NE(stored.find("\"NewWidth\"=dword:00000141"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"Language\"=\"Deutsch\""), std::string::npos) << stored;

  const TResult r =
      Run({"--stored", "--dry-run", "--json", "-o", fDir + "out", kCorpus + "/jpeg/hopper.jpg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"target_width\":321,\"target_height\":321"), std::string::npos) << r.out;
  const TResult defaults =
      Run({"--dry-run", "--json", "-o", fDir + "out", kCorpus + "/jpeg/hopper.jpg"});
  EXPECT_NE(defaults.out.find("\"target_width\":800,\"target_height\":600"), std::string::npos);
}

TEST_F(BatchCliTest, ProgressBarOnlyOnATerminal) {
  const std::string command = Command({"-W", "64", "-o", fDir + "out", kCorpus + "/jpeg/hopper.jpg",
                                       kCorpus + "/jpeg/testorig.jpg"});
  const TResult plain = Shell(command);
  EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
  const TResult terminal =
      Shell("script -qefc " + Quote(command + " --overwrite yes") + " /dev/null");
  EXPECT_EQ(terminal.status, 0) << terminal.out;
  EXPECT_NE(terminal.out.find("[====="), std::string::npos) << terminal.out;
  EXPECT_NE(terminal.out.find(" left"), std::string::npos) << terminal.out;
  EXPECT_NE(terminal.out.find("hopper.jpg"), std::string::npos) << terminal.out;
  const TResult quiet =
      Shell("script -qefc " + Quote(command + " --overwrite yes --quiet") + " /dev/null");
  EXPECT_EQ(quiet.out.find(" left"), std::string::npos) << quiet.out;
}

TEST_F(BatchCliTest, HelpDocumentsEveryOption) {
  const TResult r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--info",
                             "--json",
                             "--stored",
                             "--save-settings",
                             "--set",
                             "-W,--width",
                             "-H,--height",
                             "--percent",
                             "--print",
                             "--unit",
                             "--dpi",
                             "--use",
                             "--filter",
                             "--aspect",
                             "--detect-orientation",
                             "--no-enlarge",
                             "--strip-metadata",
                             "--auto-orient",
                             "-f,--format",
                             "--quality",
                             "--target-size",
                             "--if",
                             "--if-size",
                             "--skip-others",
                             "-o,--output",
                             "--same-folder",
                             "--child-folder",
                             "--prefix",
                             "--suffix",
                             "--overwrite",
                             "--dry-run",
                             "--quiet",
                             "@LIST",
                             "NewWidth",
                             "TGA_Compr",
                             "Exit status"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace quillmere
