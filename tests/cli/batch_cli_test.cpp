/*
 * End-to-end tests of the batch command-line program, whose path comes from QUILLMERE_CLI_PATH,
 * run through the shell on sample pictures below QUILLMERE_CORPUS_DIR. Each test gets a fresh
 * temporary folder, fDir. XDG_CONFIG_HOME points into that folder, so stored settings and presets
 * are read and written there. Command builds a fully quoted command line, Shell runs it with
 * standard output and error sent to files and reads them back, and Unprivileged wraps the line
 * when the tests run as root. Results are checked against the files on disk with identify, djpeg
 * and small python3 scripts that parse the program's JSON lines; SettingsStoreProbe reads a saved
 * settings file back through SettingsStore.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imageio/coders.h"
#include "imageio/file_formats.h"
#include "settings/settings_store.h"

namespace quillmere {
namespace {

// Every test input is a path below this folder or a copy of one placed in fDir, so expected sizes
// and names depend on these sample files.
const std::string kCorpus = QUILLMERE_CORPUS_DIR;
const std::string kCli = QUILLMERE_CLI_PATH;

// status stays -1 when the shell did not exit normally, for instance when a signal killed it, so
// such a run never matches an expected exit code.
struct TResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen); for example it's becomes 'it'\''s'. Blanks, line breaks and escape bytes in the test's
// file names then reach the program unchanged.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which tests
// use when checking that output stays absent or unchanged.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The values of a stored settings file.
struct SettingsStoreProbe {
  // The store is constructed before the body runs, so Load fills it before any read.
  explicit SettingsStoreProbe(const std::string& file) : Store(file) { Store.Load(); }
  // The defaults -1 and "(none)" let a test tell a missing value from a stored one.
  int32_t Integer(const char* name) const { return Store.ReadInteger(name, -1); }
  std::string Text(const char* name) const { return Store.ReadString(name, "(none)"); }
  SettingsStore Store;
};

// Runs the command-line program on corpus photographs in a private folder and checks the
// results with independent tools: ImageMagick's identify, djpeg, python3's json module.
class BatchCliTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place inside the string's buffer, so pattern holds the real
  // folder's name afterwards; a failure ends SetUp through the assertion before fDir is set.
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillmere-batch-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // fDir always ends in "/", so the helpers append names to it directly.
    fDir = pattern + "/";
    // Readable by others, for the runs under an unprivileged account.
    chmod(fDir.c_str(), 0755);
    // This folder becomes XDG_CONFIG_HOME in every Command, which is why tests find the program's
    // files under config/Tarnwick and config/quillmere.
    std::filesystem::create_directories(fDir + "config");
  }
  // Tests lock folders with modes 0 and 0555; giving the owner full rights again first lets
  // remove_all reach and delete everything inside them.
  void TearDown() override {
    Shell("chmod -R u+rwx " + Quote(fDir));
    std::filesystem::remove_all(fDir);
  }

  // Each call overwrites the two hidden capture files, so a result holds only this command's
  // output. The redirections attach to the last command of the line, so prefixes such as ulimit or
  // cd add nothing to the captured text.
  TResult Shell(const std::string& command) {
    const std::string out = fDir + ".stdout", err = fDir + ".stderr";
    const int raw = std::system((command + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
    TResult r;
    // WEXITSTATUS is only meaningful when WIFEXITED holds; otherwise the status stays -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  // The variable assignment in front of the program applies only to that one process. With noInput
  // the program reads /dev/null, so it sees no terminal and can ask no questions; OnTerminal
  // passes false because there the pseudo-terminal supplies the input.
  std::string Command(const std::vector<std::string>& args, bool noInput = true) {
    std::string command = "XDG_CONFIG_HOME=" + Quote(fDir + "config") + " " + Quote(kCli);
    for (const std::string& a : args) command += " " + Quote(a);
    return noInput ? command + " </dev/null" : command;
  }
  // Runs the program on a pseudo-terminal that types `input`.
  TResult OnTerminal(const std::vector<std::string>& args, const std::string& input) {
    // script runs the command on a pseudo-terminal and discards its transcript file, while
    // printf's text becomes what is typed; -e hands back the child's exit status. On a
    // pseudo-terminal the program's standard output and error both arrive on script's standard
    // output, which is why these tests search r.out for messages.
    return Shell("printf " + Quote(input) + " | script -qefc " + Quote(Command(args, false)) +
                 " /dev/null");
  }
  // The usual case: no terminal and empty standard input.
  TResult Run(const std::vector<std::string>& args) { return Shell(Command(args)); }

  // Checks JSON lines with python3 and prints the result of `expression` for each object.
  std::string Python(const std::string& jsonLines, const std::string& script) {
    // The JSON and the script go through files rather than a pipe, so the script receives the JSON
    // file's path as its first argument.
    const std::string input = fDir + ".input.json", code = fDir + ".check.py";
    std::ofstream(input, std::ios::binary) << jsonLines;
    std::ofstream(code) << script;
    const TResult r = Shell("python3 " + Quote(code) + " " + Quote(input));
    // A failed assert in the script gives a nonzero status, and the traceback on standard error
    // becomes the failure message.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // identify repeats the format once per frame, so tests of multi-frame files end the format with
  // a separator, as in "%wx%h,".
  std::string Identify(const std::string& path, const std::string& format = "%wx%h") {
    return Shell("identify -format " + Quote(format) + " " + Quote(path)).out;
  }

  // `to` is relative to fDir; missing parent folders are created, and the returned path is the
  // copy's full path.
  std::string Copy(const std::string& corpusPath, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(fDir + to).parent_path());
    std::filesystem::copy_file(kCorpus + "/" + corpusPath, fDir + to,
                               std::filesystem::copy_options::overwrite_existing);
    return fDir + to;
  }

  // directory_iterator gives no set order, so the names are sorted byte-wise: capitals come before
  // small letters, as in "Canon_40D.jpg" before "basn2c08.jpg". Only direct entries are listed,
  // folders included.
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
    // Under another account the file modes already apply, and the command runs as it is.
    if (geteuid() != 0) return command;
    // --clear-groups drops root's supplementary groups, so group permissions cannot let the
    // command into a locked folder; sh -c takes the whole command as one quoted argument.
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
  // Without --auto-orient the picture is fitted as stored, 1200 x 1800: trunc(600 / 1.5) = 400
  // wide and 600 high.
  EXPECT_EQ(Identify(fDir + "out/Landscape_6.jpg"), "400x600");
  EXPECT_EQ(Identify(fDir + "out/Fujifilm_FinePix_E500.jpg"), "353x600");
  // djpeg decodes independently of the program; the binary PNM header "P6\n800 533\n" is exactly
  // 11 bytes, so head -c 11 keeps only the header.
  EXPECT_EQ(Shell("djpeg -pnm " + Quote(fDir + "out/Landscape_1.jpg") + " | head -c 11").out,
            "P6\n800 533\n");
  // The summary goes to standard error, which leaves standard output empty, as the check above
  // requires.
  EXPECT_NE(r.err.find("3 files: 3 done; 3 frames written"), std::string::npos) << r.err;

  const TResult oriented = Run({"-W", "800", "-H", "600", "--use", "fit", "--auto-orient", "-o",
                                fDir + "upright", kCorpus + "/exif/Landscape_6.jpg"});
  EXPECT_EQ(oriented.status, 0) << oriented.err;
  // Turned upright the picture is 1800 x 1200 and fits like Landscape_1, at 800 x 533.
  EXPECT_EQ(Identify(fDir + "upright/Landscape_6.jpg"), "800x533");
}

TEST_F(BatchCliTest, DryRunPlanMatchesIndependentlyComputedSizes) {
  const TResult r = Run({"--dry-run", "--json", "-W", "800", "-H", "600", "--use", "fit", "-o",
                         fDir + "out", kCorpus + "/exif"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A plan creates not even the output folder.
  EXPECT_FALSE(std::filesystem::exists(fDir + "out"));
  // The fit rule in 32-bit floats, from the frame size that identify reports.
  const std::string check = R"PY(
import json, struct, subprocess, sys
f32 = lambda x: struct.unpack('f', struct.pack('f', x))[0]
keys = ['source', 'frame', 'frames', 'format', 'width', 'height', 'target_width',
        'target_height', 'resampled', 'written', 'output', 'error', 'skipped', 'warnings',
        'quality', 'file_size', 'uncertain']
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
    assert d['skipped'] is None and d['quality'] == 80 and d['file_size'] is None, d
    assert d['uncertain'] is None, d
    # One file stores a resolution of 2147483647 x 300 dpi: its pixels are left unsquared.
    squared = not d['source'].endswith('exif_gps.jpg')
    assert d['warnings'] == ([] if squared else [d['warnings'][0]]), d
    assert squared or 'too far apart' in d['warnings'][0], d
print('frames', len(frames), 'files', summary['summary']['files'], 'written', summary['summary']['frames_written'])
)PY";
  // The script asserts every frame; the checks below then require that it reached its final print
  // and that no frame reported an error.
  const std::string out = Python(r.out, check);
  EXPECT_NE(out.find("frames "), std::string::npos) << out;
  EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

TEST_F(BatchCliTest, OverwriteAnswersComeFromTheFlag) {
  const std::string photo = kCorpus + "/jpeg/testorig.jpg";
  // The first output, 100 wide, is the file that the later runs may or may not replace.
  ASSERT_EQ(Run({"-W", "100", "-o", fDir + "out", photo}).status, 0);
  const std::string first = Slurp(fDir + "out/testorig.jpg");

  // Without a terminal "ask" answers no: nothing changes, and that is no failure.
  const TResult kept = Run({"-W", "50", "-o", fDir + "out", photo});
  // Declining to replace counts as no failure, so the status stays 0 while the reason shows on
  // standard error.
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(kept.err.find("not-overwritten"), std::string::npos) << kept.err;
  EXPECT_EQ(Slurp(fDir + "out/testorig.jpg"), first);
  // "no" keeps the file just as a declined question does: it is still the first run's 100 x 65.
  EXPECT_EQ(Run({"-W", "50", "--overwrite", "no", "-o", fDir + "out", photo}).status, 0);
  EXPECT_EQ(Identify(fDir + "out/testorig.jpg"), "100x65");

  EXPECT_EQ(Run({"-W", "50", "--overwrite", "yes", "-o", fDir + "out", photo}).status, 0);
  EXPECT_EQ(Identify(fDir + "out/testorig.jpg"), "50x32");
  // Replacing writes over the same name, and no second or renamed copy appears.
  EXPECT_EQ(Names(fDir + "out"), std::vector<std::string>{"testorig.jpg"});
}

TEST_F(BatchCliTest, ATerminalIsAskedBeforeReplacing) {
  const std::string photo = kCorpus + "/jpeg/testorig.jpg";
  ASSERT_EQ(Run({"-W", "100", "-o", fDir + "out", photo}).status, 0);
  const std::vector<std::string> args = {"-W", "50", "-o", fDir + "out", photo};
  // "s" skips this file; the question itself reaches r.out through the pseudo-terminal.
  const TResult skipped = OnTerminal(args, "s\n");
  EXPECT_NE(skipped.out.find("already exists!"), std::string::npos) << skipped.out;
  EXPECT_EQ(Identify(fDir + "out/testorig.jpg"), "100x65");
  const TResult cancelled = OnTerminal(args, "c\n");
  // "c" cancels the whole run, which exits with 1 and leaves the file unchanged.
  EXPECT_EQ(cancelled.status, 1) << cancelled.out;
  EXPECT_EQ(Identify(fDir + "out/testorig.jpg"), "100x65");
  // "y" replaces the file, and the run succeeds with the new 50 x 32 picture.
  const TResult replaced = OnTerminal(args, "y\n");
  EXPECT_EQ(replaced.status, 0) << replaced.out;
  EXPECT_EQ(Identify(fDir + "out/testorig.jpg"), "50x32");
}

TEST_F(BatchCliTest, CollidingOutputsDoNotOverwriteEachOther) {
  const std::string png = Copy("png/basn2c08.png", "in/a.png");
  const std::string bmp = Copy("bmp/rgb24.bmp", "in/a.bmp");
  // Both inputs are named a and both map to a.jpg in the output folder.
  const TResult r = Run({"--json", "-o", fDir + "out", png, bmp});
  EXPECT_EQ(r.status, 0) << r.err;
  // The first input's output is the one that stays.
  EXPECT_EQ(Identify(fDir + "out/a.jpg"), "800x600");
  const std::string problems = Python(r.out, R"PY(
import json, sys
s = json.loads(open(sys.argv[1]).read().splitlines()[-1])['summary']
for p in s['problems']: print(p['code'], p['source'].rsplit('/', 1)[1], 'earlier in this run' in p['detail'])
)PY");
  // The later input is not written and is listed as not-overwritten, with a detail naming the
  // earlier output of this run, while the status stays 0.
  EXPECT_EQ(problems, "not-overwritten a.bmp True\n");
}

TEST_F(BatchCliTest, BadInputsAreReportedAndDecideTheExitStatus) {
  std::ofstream(fDir + "notes.txt") << "no picture";
  const TResult r =
      Run({"--json", "-W", "64", "-o", fDir + "out", fDir + "missing.jpg", fDir + "notes.txt",
           kCorpus + "/broken/truncated_image.png", kCorpus + "/jpeg/hopper.jpg"});
  // One good picture is not enough: any failed or unusable input makes the status 1.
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
  // The summary adds up as 4 files = 1 done + 2 failed (missing, truncated) + 1 not an image
  // (notes.txt).
  EXPECT_EQ(out,
            "missing.jpg file-not-found: no such file False\n"
            "notes.txt not-an-image: not a known image format False\n"
            "truncated_image.png load-failed: Chunk IDAT declares 105514 bytes, more than the 81879 "
            "left in the file False\n"
            "hopper.jpg None True\n"
            "summary 4 1 2 1\n");
  // A file that is not an image was not handled: alone or among pictures, the run says so.
  EXPECT_EQ(Run({"-o", fDir + "out", fDir + "notes.txt"}).status, 1);
  // --overwrite yes keeps the good picture from being a question, so only notes.txt decides the
  // status.
  EXPECT_EQ(Run({"-o", fDir + "out", "--overwrite", "yes", fDir + "notes.txt",
                 kCorpus + "/jpeg/hopper.jpg"})
                .status,
            1);
  const TResult quiet = Run({"-q", "-o", fDir + "out", fDir + "notes.txt"});
  EXPECT_EQ(quiet.status, 1);
  // -q still prints the problem line on standard error.
  EXPECT_NE(quiet.err.find("not-an-image"), std::string::npos) << quiet.err;
  // A folder argument that does not exist fails in the same way.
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
    // The first argument names the failing case in the message; the empty list has none.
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
  // Mode 0 blocks the unprivileged run from reading the folder; as root, Unprivileged makes the
  // permissions hold.
  chmod((fDir + "tree/locked").c_str(), 0);
  // UTF-16 with a byte-order mark, CR LF, a blank line in the middle, blanks around a path.
  const std::string photo = kCorpus + "/exif/Canon_40D.jpg";
  // Each byte of the path is widened to a UTF-16 unit, which works for an ASCII path; the units
  // are written in the machine's own byte order, which the byte-order mark announces.
  std::u16string text = u"\ufeff" + std::u16string(photo.begin(), photo.end()) + u"\r\n\r\n \t" +
                        std::u16string(photo.begin(), photo.end()) + u"\t\r\n";
  std::ofstream(fDir + "list.bfl", std::ios::binary)
      .write(reinterpret_cast<const char*>(text.data()),
             static_cast<std::streamsize>(text.size() * 2));
  // Readable by the unprivileged account.
  chmod((fDir + "list.bfl").c_str(), 0644);
  std::filesystem::create_directories(fDir + "out");
  // Mode 0777 lets the unprivileged account write the outputs.
  chmod((fDir + "out").c_str(), 0777);

  // "@" in front of an argument names a list file rather than a picture.
  const TResult r =
      Shell(Unprivileged(Command({"--json", "-W", "64", "--overwrite", "yes", "-o", fDir + "out",
                                  "@" + fDir + "list.bfl", fDir + "tree"})));
  // The unreadable folder alone makes the status 1; the other inputs are still handled.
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
  // The blank line names no file and adds none.
  EXPECT_EQ(out,
            "Canon_40D.jpg 64\n"
            "Canon_40D.jpg 64\n"
            "hopper.jpg 64\n"
            "basn2c08.png 64\n"
            "cannot-read locked\n"
            "output-replaced Canon_40D.jpg\n");
  // Canon_40D is listed twice but writes one file, which the second copy replaced (output-replaced
  // above); notes.txt and the locked folder add nothing.
  EXPECT_EQ(Names(fDir + "out"),
            (std::vector<std::string>{"Canon_40D.jpg", "basn2c08.jpg", "hopper.jpg"}));
}

TEST_F(BatchCliTest, AReadOnlyOutputFolderFailsEveryWriteCleanly) {
  std::filesystem::create_directories(fDir + "out");
  // Mode 0555 lets the program list the folder but not create files in it.
  chmod((fDir + "out").c_str(), 0555);
  const TResult r =
      Shell(Unprivileged(Command({"-W", "64", "-o", fDir + "out", kCorpus + "/jpeg/hopper.jpg",
                                  kCorpus + "/jpeg/testorig.jpg"})));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("write-failed: " + kCorpus + "/jpeg/hopper.jpg"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("2 files: 0 done, 2 failed"), std::string::npos) << r.err;
  // Both failed writes leave no partial or temporary file behind.
  EXPECT_TRUE(Names(fDir + "out").empty());
}

TEST_F(BatchCliTest, AFullDiskLeavesTheOldOutputIntactAndNoPartialFile) {
  // The file already there, under the large picture's output name, is the one the failed write
  // must not damage.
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
  // The old file keeps every byte, although the run was allowed to overwrite it.
  EXPECT_EQ(Slurp(old), before);
  EXPECT_EQ(Names(fDir + "out"), (std::vector<std::string>{"Landscape_1.jpg", "hopper.jpg"}));
  // --no-enlarge keeps hopper at its 128 x 128 despite -W 800, so its small output fits within the
  // limit.
  EXPECT_EQ(Identify(fDir + "out/hopper.jpg"), "128x128");
}

TEST_F(BatchCliTest, SameFolderReplacesInputsWhenAllowed) {
  const std::string jpeg = Copy("jpeg/testorig.jpg", "in/testorig.jpg");
  const std::string gif = Copy("gif/dispose_none.gif", "in/anim.gif");
  // With --same-folder the output has the input's name and place, so the input itself is replaced.
  EXPECT_EQ(Run({"--same-folder", "--overwrite", "yes", "-W", "50", jpeg}).status, 0);
  EXPECT_EQ(Identify(jpeg), "50x32");
  EXPECT_EQ(Run({"--same-folder", "--overwrite", "yes", "-f", "gif", "-W", "40", gif}).status, 0);
  // identify prints the format once for each of the GIF's five frames; every frame was resized.
  EXPECT_EQ(Identify(gif, "%wx%h "), "40x40 40x40 40x40 40x40 40x40 ");
  // The child folder is created below the input's folder.
  EXPECT_EQ(Run({"--child-folder", "small", "-W", "20", jpeg}).status, 0);
  EXPECT_EQ(Identify(fDir + "in/small/testorig.jpg"), "20x12");
  // Only the child folder is added; the two replaced inputs keep their names.
  EXPECT_EQ(Names(fDir + "in"), (std::vector<std::string>{"anim.gif", "small", "testorig.jpg"}));
}

TEST_F(BatchCliTest, StoredSettingsAreSavedAndUsed) {
  const std::string file = fDir + "config/Tarnwick/Quillmere.reg";
  std::filesystem::create_directories(fDir + "config/Tarnwick");
  // A value stored beforehand, used to check that saving keeps keys it does not set.
  std::ofstream(file) << "Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_CURRENT_USER\\Software\\Tarnwick\\Quillmere\\Options]\r\n"
                         "\"Language\"=\"Deutsch\"\r\n";
  // --save-settings with no input files is a complete run and succeeds.
  EXPECT_EQ(Run({"--set", "NewWidth=321", "--set", "NewUse=1", "--save-settings"}).status, 0);
  const std::string stored = Slurp(file);
  // 321 is 0x141, written as an 8-digit hexadecimal dword.
  EXPECT_NE(stored.find("\"NewWidth\"=dword:00000141"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"Language\"=\"Deutsch\""), std::string::npos) << stored;

  const TResult r =
      Run({"--stored", "--dry-run", "--json", "-o", fDir + "out", kCorpus + "/jpeg/hopper.jpg"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The square hopper is planned at the stored width on both sides.
  EXPECT_NE(r.out.find("\"target_width\":321,\"target_height\":321"), std::string::npos) << r.out;
  const TResult defaults =
      Run({"--dry-run", "--json", "-o", fDir + "out", kCorpus + "/jpeg/hopper.jpg"});
  // Without --stored the stored values are not used, and the defaults give a box of 800 x 600.
  EXPECT_NE(defaults.out.find("\"target_width\":800,\"target_height\":600"), std::string::npos);
}

// Every case is planned and then run: the plan's frames and summary must agree with the run's
// field by field (a plan cannot know the bytes written), also where the run fails.
TEST_F(BatchCliTest, DryRunAgreesWithTheRunThatFollows) {
  // Runs as an unprivileged account when the tests run as root: a folder open to it.
  const std::string area = fDir + "area/";
  std::filesystem::create_directories(area + "locked");
  chmod(area.c_str(), 0777);
  chmod((area + "locked").c_str(), 0555);
  // A regular file, so a folder below it can never be created.
  std::ofstream(area + "afile") << "a file, not a folder";
  // Every case converts this one small picture, appended as the last argument.
  const std::string small = kCorpus + "/png/basn2c08.png";  // 32 x 32
  // Whether this build can write TIFF decides the tif case's expected result; the null check comes
  // first because IEFindCoder's result is dereferenced.
  const bool tiffWriter = IEFindCoder(iofTIFF) && IEFindCoder(iofTIFF)->Write;
  struct Case {
    std::vector<std::string> args;
    std::string error;  // a part of the error both must give; empty: both succeed
  };
  // Each case pairs arguments with a piece of the error expected from both plan and run; an empty
  // piece means both succeed.
  const std::vector<Case> cases = {
      {{"-W", "64", "-o", area + "ok"}, ""},
      {{"-W", "64", "-o", area + "afile/sub"}, "afile is not a folder"},
      {{"-W", "64", "-o", area + "locked"}, "Cannot write in folder " + area + "locked"},
      {{"-W", "64", "-o", area + "locked/sub"}, "Cannot create folder " + area + "locked/sub"},
      {{"-f", "tif", "-o", area + "tif"},
       tiffWriter ? "" : "Saving TIFF files is not available in this build"},
      {{"-W", "70000", "-H", "10", "--use", "both", "-o", area + "wide"},
       "JPEG cannot hold sides above 65500 pixels"},
      {{"-f", "gif", "-W", "70000", "-H", "10", "--use", "both", "-o", area + "wide"},
       "GIF cannot hold sides above 65535 pixels"},
      {{"--max-pixels", "5000", "-W", "100", "-H", "100", "--use", "both", "-o", area + "big"},
       "more than the limit of 5000 pixels"},
  };
  // The script requires the same number of lines, the same keys in the same order and equal
  // values, except file_size and uncertain for frames and seconds and dry_run in the summary; it
  // prints the first frame's error or "ok".
  const std::string compare = R"PY(
import json, sys
plan, run = [[json.loads(l) for l in open(f).read().splitlines()] for f in sys.argv[1:3]]
assert len(plan) == len(run), (plan, run)
for p, r in zip(plan[:-1], run[:-1]):
    assert list(p) == list(r)
    for k in p:
        if k not in ('file_size', 'uncertain'):
            assert p[k] == r[k], (k, p[k], r[k])
ps, rs = plan[-1]['summary'], run[-1]['summary']
for k in ps:
    if k not in ('seconds', 'dry_run'):
        assert ps[k] == rs[k], (k, ps[k], rs[k])
print(run[0]['error'] or 'ok')
)PY";
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    // --json goes first and the picture last, so the plan's extra --dry-run is the only difference
    // between the two commands.
    args.push_back(small);
    std::vector<std::string> planArgs = args;
    planArgs.insert(planArgs.begin(), "--dry-run");
    // Plan and run use the same account, so permissions affect both alike.
    const TResult plan = Shell(Unprivileged(Command(planArgs)));
    const TResult run = Shell(Unprivileged(Command(args)));
    // The case's last argument, an output folder, names the failing case.
    EXPECT_EQ(plan.status, run.status) << c.args[c.args.size() - 1];
    // A case with an expected error must fail with status 1; any other must succeed.
    EXPECT_EQ(run.status, c.error.empty() ? 0 : 1) << run.out;
    std::ofstream(fDir + "plan.json") << plan.out;
    std::ofstream(fDir + "run.json") << run.out;
    // The comparison script goes inline through python3 -c, with the two result files as its
    // arguments.
    const TResult checked = Shell("python3 -c " + Quote(compare) + " " + Quote(fDir + "plan.json") +
                                  " " + Quote(fDir + "run.json"));
    EXPECT_EQ(checked.status, 0) << checked.err << plan.out << run.out;
    if (c.error.empty())
      EXPECT_EQ(checked.out, "ok\n");
    else
      EXPECT_NE(checked.out.find(c.error), std::string::npos) << checked.out;
  }
  // Nothing was left behind by the failed runs.
  EXPECT_FALSE(std::filesystem::exists(area + "wide/basn2c08.jpg"));
  // The pixel limit stopped the run before any file appeared in big.
  EXPECT_TRUE(Names(area + "big").empty());
  // The successful case wrote its picture, enlarged from 32 x 32 to 64 x 64.
  EXPECT_EQ(Identify(area + "ok/basn2c08.jpg"), "64x64");
}

TEST_F(BatchCliTest, SkippedOutputsSayWhyAndAreCounted) {
  const std::string landscape = kCorpus + "/exif/Landscape_1.jpg";  // 1800 x 1200
  const std::string hopper = kCorpus + "/jpeg/hopper.jpg";          // 128 x 128
  // This existing output is what the next run keeps.
  ASSERT_EQ(Run({"-W", "64", "-o", fDir + "out", landscape}).status, 0);
  const std::string before = Slurp(fDir + "out/Landscape_1.jpg");
  // The landscape's output exists and is kept; hopper is not larger than 200 x 200 and is
  // not written. Neither is searched for a quality.
  const std::vector<std::string> args = {
      "--if", "larger", "--if-size", "200x200",    "--skip-others", "--target-size", "10",
      "-W",   "64",     "-o",        fDir + "out", landscape,       hopper};
  std::vector<std::string> json = args;
  json.insert(json.begin(), "--json");
  // Both outputs are skipped and nothing fails, so the status is 0.
  const TResult r = Run(json);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Python(r.out, R"PY(
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()]
for d in lines[:-1]:
    print(d['source'].rsplit('/', 1)[1], d['written'], d['error'], d['skipped'], d['quality'])
s = lines[-1]['summary']
print(s['frames_written'], s['frames_kept_existing'], s['frames_skipped_condition'], s['frames_stopped'])
)PY"),
            "Landscape_1.jpg False None kept-existing None\n"
            "hopper.jpg False None condition None\n"
            "0 1 1 0\n");
  const TResult text = Run(args);
  // Plain text mode gives the same counts as the JSON summary above.
  EXPECT_NE(text.err.find("2 files: 2 done; 0 frames written, 1 kept (output exists), 1 skipped "
                          "by condition"),
            std::string::npos)
      << text.err;
  // The kept output is unchanged byte for byte.
  EXPECT_EQ(Slurp(fDir + "out/Landscape_1.jpg"), before);
}

TEST_F(BatchCliTest, TargetSizeSaysWhatItAchieved) {
  const TResult r = Run({"--json", "--target-size", "40", "-W", "800", "-o", fDir + "out",
                         kCorpus + "/exif/Landscape_1.jpg"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string written = fDir + "out/Landscape_1.jpg";
  const std::string fields = Python(r.out, R"PY(
import json, sys
d = json.loads(open(sys.argv[1]).read().splitlines()[0])
print(d['quality'], d['file_size'])
)PY");
  // stoi reads the leading quality and stops at the blank before file_size.
  const int quality = std::stoi(fields);
  const auto size = std::filesystem::file_size(written);
  // The reported file_size must equal the written file's real size.
  EXPECT_EQ(fields, std::to_string(quality) + " " + std::to_string(size) + "\n");
  // Within 2% of 40 Kb: 40960 bytes, plus or minus 819.2.
  EXPECT_NEAR(static_cast<double>(size), 40 * 1024, 0.02 * 40 * 1024);
  // ImageMagick estimates the quality from the file's quantisation tables.
  EXPECT_EQ(Identify(written, "%Q"), std::to_string(quality));
  // The size search does not change the picture's size: 1800 x 1200 fitted into 800 x 600 is still
  // 800 x 533.
  EXPECT_EQ(Shell("djpeg -pnm " + Quote(written) + " | head -c 11").out, "P6\n800 533\n");

  // Missed: even quality 1 is larger than 5 Kb, because of the camera's metadata.
  const TResult missed = Run(
      {"--target-size", "5", "-W", "100", "-o", fDir + "small", kCorpus + "/exif/Canon_40D.jpg"});
  // Missing the target is reported but is no failure.
  EXPECT_EQ(missed.status, 0) << missed.err;
  EXPECT_NE(missed.err.find("target-size: " + kCorpus + "/exif/Canon_40D.jpg: quality 1, "),
            std::string::npos)
      << missed.err;
  EXPECT_NE(missed.err.find("target-missed: "), std::string::npos) << missed.err;
  EXPECT_NE(missed.err.find("the metadata alone takes"), std::string::npos) << missed.err;
  // The file really was written at quality 1, the lowest the search reached.
  EXPECT_EQ(Identify(fDir + "small/Canon_40D.jpg", "%Q"), "1");
}

TEST_F(BatchCliTest, PathsComeBackByteForByteAndTerminalsGetNoControls) {
  // Byte 0xE9 alone is not valid UTF-8, so the name cannot be carried as plain UTF-8 text.
  const std::string latin1 = Copy("jpeg/hopper.jpg", "in/caf\xe9.jpg");
  // A name that holds a terminal escape sequence.
  const std::string escape = Copy("jpeg/hopper.jpg", "in/x\x1b[31mred.jpg");
  const TResult r = Run({"--json", "--dry-run", "-o", fDir + "out", fDir + "in"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Python's surrogateescape gives back the bytes of every path.
  EXPECT_EQ(Python(r.out, R"PY(
import json, os, sys
for line in open(sys.argv[1], encoding='utf-8').read().splitlines()[:-1]:
    d = json.loads(line)
    for key in ('source', 'output'):
        raw = d[key].encode('utf-8', 'surrogateescape')
        print(key, raw.rsplit(b'/', 1)[1], os.path.exists(raw) if key == 'source' else '')
)PY"),
            "source b'caf\\xe9.jpg' True\n"
            "output b'caf\\xe9.jpg' \n"
            "source b'x\\x1b[31mred.jpg' True\n"
            "output b'x\\x1b[31mred.jpg' \n");

  // On a terminal the name is escaped; in a pipe it stays as it is.
  const TResult terminal = Shell(
      "script -qefc " + Quote(Command({"--dry-run", "-o", fDir + "out", escape})) + " /dev/null");
  // On a pseudo-terminal the escape byte is shown as the text \x1b.
  EXPECT_NE(terminal.out.find("x\\x1b[31mred.jpg"), std::string::npos) << terminal.out;
  // No raw colour sequence reaches the terminal.
  EXPECT_EQ(terminal.out.find("\x1b[31m"), std::string::npos) << terminal.out;
  const TResult piped = Run({"--dry-run", "-o", fDir + "out", escape});
  // Through a pipe the name keeps its raw bytes.
  EXPECT_NE(piped.out.find("x\x1b[31mred.jpg"), std::string::npos) << piped.out;
}

TEST_F(BatchCliTest, SettingsFilesThatCannotBeReadAreLeftAlone) {
  const std::string file = fDir + "config/Tarnwick/Quillmere.reg";
  std::filesystem::create_directories(fDir + "config/Tarnwick");
  // The length 24 is needed because the literal holds three NUL bytes, at which a plain C-string
  // constructor would stop.
  const std::string garbage("\x89PNG\r\n\x1a\n\0\0\0 not settings", 24);
  std::ofstream(file, std::ios::binary) << garbage;
  const std::string photo = kCorpus + "/jpeg/hopper.jpg";
  const TResult stored = Run({"--stored", "-o", fDir + "out", photo});
  // With an unreadable settings file, --stored fails before any output folder is made.
  EXPECT_EQ(stored.status, 1);
  EXPECT_NE(stored.err.find("not a settings file"), std::string::npos) << stored.err;
  EXPECT_FALSE(std::filesystem::exists(fDir + "out"));
  // Saving is refused with or without --stored, and the file keeps every byte.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--stored", "--save-settings", "-W", "10"},
        std::vector<std::string>{"--save-settings", "-W", "10"}}) {
    const TResult save = Run(args);
    EXPECT_EQ(save.status, 1) << args[0];
    EXPECT_NE(save.err.find("not a settings file"), std::string::npos) << save.err;
    EXPECT_EQ(Slurp(file), garbage);
  }
  // A settings file with a line that cannot be read: the rest is used, with a warning, and
  // the file is not replaced.
  const std::string partly =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\Software\\Tarnwick\\Quillmere\\Options]\n"
      "\"NewWidth\"=dword:00000141\n\"NewHeight\"=dword:xyz\n";
  std::ofstream(file, std::ios::binary) << partly;
  const TResult warned = Run({"--stored", "--dry-run", "--json", "-o", fDir + "out", photo});
  EXPECT_EQ(warned.status, 0) << warned.err;
  EXPECT_NE(warned.err.find("line 5 cannot be read"), std::string::npos) << warned.err;
  EXPECT_NE(warned.out.find("\"target_width\":321"), std::string::npos) << warned.out;
  // A file with an unreadable line is never replaced by a save.
  EXPECT_EQ(Run({"--save-settings", "-W", "10"}).status, 1);
  EXPECT_EQ(Slurp(file), partly);
}

TEST_F(BatchCliTest, SavingSettingsChangesOnlyWhatIsGivenAndStoresAbsolutePaths) {
  const std::string file = fDir + "config/Tarnwick/Quillmere.reg";
  ASSERT_EQ(
      Run({"--set", "JpegQual=91", "--set", "NewAspect=3", "--set", "NewUse=3", "--save-settings"})
          .status,
      0);
  // Without --stored the options given change the stored settings; the rest stays.
  ASSERT_EQ(
      Shell("cd " + Quote(fDir) + " && " + Command({"-o", "rel/out", "--save-settings"})).status,
      0);
  SettingsStoreProbe probe(file);
  // Values saved by the first run survive the second save, which gave only -o.
  EXPECT_EQ(probe.Integer("JpegQual"), 91);
  EXPECT_EQ(probe.Integer("NewAspect"), 3);
  EXPECT_EQ(probe.Text("Path"), fDir + "rel/out");

  // -W alone keeps the stored aspect ratio (3x2) and use mode (fit): the box is 900 x 600.
  const TResult r =
      Run({"--stored", "--dry-run", "--json", "-W", "900", kCorpus + "/exif/Landscape_1.jpg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"target_width\":900,\"target_height\":600"), std::string::npos) << r.out;
  // Without -o the stored folder is used.
  EXPECT_NE(r.out.find("\"output\":\"" + fDir + "rel/out/Landscape_1.jpg\""), std::string::npos)
      << r.out;
}

TEST_F(BatchCliTest, ScansLeaveOutOutputsAndHiddenFoldersAndArgumentsKeepTheirBlanks) {
  Copy("jpeg/hopper.jpg", "tree/hopper.jpg");
  Copy("jpeg/testorig.jpg", "tree/.thumbnails/thumb.jpg");
  // The leading blank in this name must survive both scanning and output naming.
  const std::string blank = Copy("png/basn2c08.png", "tree/ lead.png");
  const std::vector<std::string> args = {"--json",          "-W",         "32", "-o",
                                         fDir + "tree/out", fDir + "tree"};
  const std::string names = R"PY(
import json, sys
print(sorted(json.loads(l)['source'].rsplit('/', 1)[1] for l in open(sys.argv[1]).read().splitlines()[:-1]))
)PY";
  const TResult first = Run(args);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Python(first.out, names), "[' lead.png', 'hopper.jpg']\n");
  // The second run does not take the first one's outputs for inputs.
  const TResult second = Run(args);
  // The outputs that the first run wrote into tree/out are not taken as new inputs.
  EXPECT_EQ(Python(second.out, names), "[' lead.png', 'hopper.jpg']\n");
  std::vector<std::string> hidden = args;
  hidden.push_back("--hidden");
  // --hidden lets the scan enter .thumbnails.
  EXPECT_EQ(Python(Run(hidden).out, names), "[' lead.png', 'hopper.jpg', 'thumb.jpg']\n");
  // Child folders below every input folder are outputs too.
  Copy("jpeg/hopper.jpg", "tree2/hopper.jpg");
  Copy("jpeg/hopper.jpg", "tree2/sub/hopper.jpg");
  const std::vector<std::string> child = {"--json",         "-W",    "32",
                                          "--child-folder", "small", fDir + "tree2"};
  EXPECT_EQ(Run(child).status, 0);
  // The second run's sources are only the two originals; the small folders made by the first run
  // are left out.
  EXPECT_EQ(Python(Run(child).out, names), "['hopper.jpg', 'hopper.jpg']\n");
  // Each input folder, sub included, gets its own child folder.
  EXPECT_EQ(Identify(fDir + "tree2/sub/small/hopper.jpg"), "32x32");
  // A name that begins with a blank is taken as it is.
  const TResult named = Run({"-W", "32", "-o", fDir + "one", blank});
  EXPECT_EQ(named.status, 0) << named.err;
  // The output keeps the leading blank: " lead.jpg".
  EXPECT_EQ(Identify(fDir + "one/ lead.jpg"), "32x32");
}

TEST_F(BatchCliTest, AnInterruptAtTheOverwriteQuestionStopsTheRun) {
  const std::string photo = kCorpus + "/jpeg/hopper.jpg";
  ASSERT_EQ(Run({"-W", "100", "-o", fDir + "out", photo}).status, 0);
  // The existing output, which must survive the interrupted run.
  const std::string before = Slurp(fDir + "out/hopper.jpg");
  // A terminal that types ^C once the question is on the screen, then waits for the end.
  const std::string driver = R"PY(
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen = b''
while b'already exists!' not in seen:
    seen += os.read(fd, 4096)
os.write(fd, b'\x03')
try:
    while True:
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        seen += chunk
except OSError:
    pass
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status))
print(seen.decode('utf-8', 'replace'))
)PY";
  // timeout bounds the test if the question never appears. The driver's own arguments become the
  // program's command line, and standard input is /dev/null because the driver's pseudo-terminal
  // is the program's input.
  const TResult r =
      Shell("XDG_CONFIG_HOME=" + Quote(fDir + "config") + " timeout 60 python3 -c " +
            Quote(driver) + " " + Quote(kCli) + " -W 50 -o " + Quote(fDir + "out") + " " +
            Quote(photo) + " " + Quote(kCorpus + "/jpeg/testorig.jpg") + " </dev/null");
  // The driver prints the exit code first, so a stopped run must give 1.
  EXPECT_EQ(r.out.substr(0, 2), "1\n") << r.out << r.err;
  EXPECT_NE(r.out.find("stopping after the current file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 files: 1 done, 1 not processed; 0 frames written, 1 cancelled; stopped"),
            std::string::npos)
      << r.out;
  // The questioned file is untouched, and the second input was never handled.
  EXPECT_EQ(Slurp(fDir + "out/hopper.jpg"), before);
  EXPECT_FALSE(std::filesystem::exists(fDir + "out/testorig.jpg"));
}

TEST_F(BatchCliTest, AResampleThatCannotAllocateIsOutOfMemory) {
#ifdef QUILLMERE_SANITIZED
  // The skip macro returns from the test body, so nothing below runs in sanitized builds.
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit in a lowered address space";
#endif
  // The bitmap falls back on temporary files for large images; without a folder for them
  // and with little address space, the resampler's result cannot be made.
  const TResult r = Shell("ulimit -v 700000; TMPDIR=" + Quote(fDir + "none") + " " +
                          Command({"-W", "16000", "-H", "16000", "--use", "both", "-o",
                                   fDir + "out", kCorpus + "/jpeg/hopper.jpg"}));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("out-of-memory: " + kCorpus +
                       "/jpeg/hopper.jpg [frame 1]: not enough "
                       "memory to resample to 16000 x 16000 pixels"),
            std::string::npos)
      << r.err;
  // The failed resample writes no output.
  EXPECT_FALSE(std::filesystem::exists(fDir + "out/hopper.jpg"));
}

TEST_F(BatchCliTest, VersionAndShortQuiet) {
  const TResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind with start 0 can only match at position 0, so this checks that the output begins with
  // the name.
  EXPECT_EQ(version.out.rfind("quillmere-cli ", 0), 0u) << version.out;
  const TResult quiet = Run({"-q", "-W", "32", "-o", fDir + "out", kCorpus + "/jpeg/hopper.jpg"});
  EXPECT_EQ(quiet.status, 0);
  // On success -q leaves standard error fully empty.
  EXPECT_EQ(quiet.err, "");
}

TEST_F(BatchCliTest, ProgressBarOnlyOnATerminal) {
  const std::string command = Command({"-W", "64", "-o", fDir + "out", kCorpus + "/jpeg/hopper.jpg",
                                       kCorpus + "/jpeg/testorig.jpg"});
  const TResult plain = Shell(command);
  // Without a terminal, no carriage-return progress line appears.
  EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
  const TResult terminal =
      Shell("script -qefc " + Quote(command + " --overwrite yes") + " /dev/null");
  EXPECT_EQ(terminal.status, 0) << terminal.out;
  EXPECT_NE(terminal.out.find("[====="), std::string::npos) << terminal.out;
  EXPECT_NE(terminal.out.find(" left"), std::string::npos) << terminal.out;
  EXPECT_NE(terminal.out.find("hopper.jpg"), std::string::npos) << terminal.out;
  const TResult quiet =
      Shell("script -qefc " + Quote(command + " --overwrite yes --quiet") + " /dev/null");
  // --quiet drops the progress bar even on a terminal.
  EXPECT_EQ(quiet.out.find(" left"), std::string::npos) << quiet.out;
}

TEST_F(BatchCliTest, HelpDocumentsEveryOption) {
  const TResult r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  // Each entry is looked for as a substring of the help text, including the examples and exit
  // status sections.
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
                             "-q,",
                             "--hidden",
                             "--max-pixels",
                             "--version",
                             "udc80",
                             "kept-existing",
                             "uncertain",
                             "@LIST",
                             "NewWidth",
                             "TGA_Compr",
                             "--resize",
                             "--files-from",
                             "-0,--null",
                             "--include",
                             "--exclude",
                             "--fail-fast",
                             "-v,--verbose",
                             "--json-lines",
                             "Examples:",
                             "Exit status"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST_F(BatchCliTest, ListsFromStandardInputAndScanPatternsChooseTheInputs) {
  Copy("jpeg/hopper.jpg", "tree/a.jpg");
  Copy("png/basn2c08.png", "tree/b.png");
  Copy("jpeg/hopper.jpg", "tree/raw/c.jpg");
  Copy("jpeg/hopper.jpg", "tree/keep/d.jpg");
  const std::string names = R"PY(
import json, sys
print(sorted(json.loads(l)['source'].split('/tree/', 1)[1] for l in open(sys.argv[1]).read().splitlines()[:-1]))
)PY";
  // Every scan is a plan, so nothing is written; the tree folder comes last, after the patterns.
  const auto scan = [&](const std::vector<std::string>& patterns) {
    std::vector<std::string> args = {"--json", "--dry-run", "-W", "16", "-o", fDir + "out"};
    args.insert(args.end(), patterns.begin(), patterns.end());
    args.push_back(fDir + "tree");
    const TResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return Python(r.out, names);
  };
  // The pattern also matches files in subfolders.
  EXPECT_EQ(scan({"--include", "*.jpg"}), "['a.jpg', 'keep/d.jpg', 'raw/c.jpg']\n");
  EXPECT_EQ(scan({"--exclude", "raw/*", "--exclude", "*.png"}), "['a.jpg', 'keep/d.jpg']\n");
  EXPECT_EQ(scan({"--include", "*.jpg", "--exclude", "raw/*"}), "['a.jpg', 'keep/d.jpg']\n");

  // NUL-separated names from standard input, one of them with a line break in its name; a
  // file named in the list is taken whatever the patterns say.
  const std::string odd = Copy("jpeg/hopper.jpg", "tree/line\nbreak.jpg");
  // Two NUL-terminated names; b.png is excluded by the pattern below but taken because the list
  // names it.
  std::ofstream(fDir + "list0", std::ios::binary) << odd << '\0' << fDir << "tree/b.png" << '\0';
  // No /dev/null here, because the list arrives on standard input.
  const TResult nul = Shell(
      Command({"--files-from", "-", "-0", "--exclude", "*.png", "-W", "16", "-o", fDir + "nul"},
              false) +
      " <" + Quote(fDir + "list0"));
  EXPECT_EQ(nul.status, 0) << nul.err;
  // The line break in the name survives into the output name.
  EXPECT_EQ(Names(fDir + "nul"), (std::vector<std::string>{"b.jpg", "line\nbreak.jpg"}));
  // One a line from a file, "@" taken literally there.
  std::ofstream(fDir + "list") << fDir << "tree/a.jpg\n\n" << fDir << "tree/keep\n";
  const TResult lines = Run({"--files-from", fDir + "list", "-W", "16", "-o", fDir + "lines"});
  EXPECT_EQ(lines.status, 0) << lines.err;
  // The blank line is skipped, and the named folder keep is scanned for d.jpg.
  EXPECT_EQ(Names(fDir + "lines"), (std::vector<std::string>{"a.jpg", "d.jpg"}));
  // A list file that cannot be read fails the run with status 1.
  EXPECT_EQ(Run({"--files-from", fDir + "missing", "-o", fDir + "x"}).status, 1);
  // -0 without --files-from is a usage error.
  EXPECT_EQ(Run({"-0", fDir + "tree"}).status, 2);
}

TEST_F(BatchCliTest, JsonLinesReportEachFileWithItsBytesAndFailFastStops) {
  const std::string a = Copy("jpeg/hopper.jpg", "in/a.jpg");
  const std::string broken = fDir + "in/b.jpg";
  // JPEG start bytes followed by text, so the file is recognised as a JPEG but fails to load.
  std::ofstream(broken, std::ios::binary) << std::string("\xff\xd8\xff\xe0", 4) << "broken";
  Copy("gif/animated_loop.gif", "in/c.gif");
  // Each file's line agrees with the files on disk, as os.stat sees them.
  const std::string check = R"PY(
import json, os, sys
lines = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()]
for l in lines[:-1]:
    name = l['source'].rsplit('/', 1)[1]
    assert l['bytes_in'] == os.path.getsize(l['source']), l
    assert l['bytes_out'] == sum(os.path.getsize(o) for o in l['outputs']), l
    assert l['duration_ms'] >= 0, l
    print(name, l['status'], l['frames'], l['written'], len(l['outputs']), l['error'] is None)
print('summary' in lines[-1])
)PY";
  const TResult all = Run({"--json-lines", "-W", "16", "-o", fDir + "out", fDir + "in"});
  // The broken file makes the status 1 while the other files are still done.
  EXPECT_EQ(all.status, 1) << all.err;
  // The format "x" prints one x per frame, so the string's length is the GIF's frame count.
  const std::string frames = std::to_string(Identify(fDir + "in/c.gif", "x").size());
  // The JPEG output holds one frame, so the GIF writes one output file for each of its frames.
  EXPECT_EQ(Python(all.out, check),
            "a.jpg done 1 1 1 True\n"
            "b.jpg failed 1 0 0 False\n"
            "c.gif done " +
                frames + " " + frames + " " + frames +
                " True\n"
                "True\n");
  // The first failure stops the run: the files after it are not touched.
  std::filesystem::remove_all(fDir + "out");
  const TResult fast =
      Run({"--json-lines", "--fail-fast", "-W", "16", "-o", fDir + "out", fDir + "in"});
  EXPECT_EQ(fast.status, 1);
  EXPECT_EQ(Python(fast.out, R"PY(
import json, sys
for l in open(sys.argv[1]).read().splitlines()[:-1]:
    l = json.loads(l)
    print(l['source'].rsplit('/', 1)[1], l['status'])
)PY"),
            "a.jpg done\nb.jpg failed\nc.gif stopped\n");
  // --fail-fast stops at b.jpg, so c.gif is reported as stopped and writes nothing.
  EXPECT_EQ(Names(fDir + "out"), std::vector<std::string>{"a.jpg"});
  EXPECT_NE(fast.err.find("--fail-fast"), std::string::npos);
  // -v tells each frame on standard error; -q and -v do not go together.
  const TResult verbose = Run({"-v", "-W", "16", "-o", fDir + "v", a});
  // -v prints each frame as source size, target size, action and output path.
  EXPECT_NE(verbose.err.find("128x128 -> 16x16 resample -> " + fDir + "v/a.jpg"), std::string::npos)
      << verbose.err;
  EXPECT_EQ(Run({"-q", "-v", a}).status, 2);
  EXPECT_EQ(Run({"--json", "--json-lines", a}).status, 2);
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

TEST_F(BatchCliTest, PresetsAreSavedListedUsedAndBadOnesTouchNothing) {
  const std::string photo = Copy("jpeg/hopper.jpg", "in/a.jpg");
  // No inputs: the run only saves the preset.
  const TResult saved =
      Run({"--resize", "40x40", "-f", "png", "-o", "rel", "--save-preset", "small png"});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(Run({"--list-presets"}).out, "small png\n");
  // The preset holds the output folder as an absolute path, as stored settings do.
  EXPECT_NE(Slurp(fDir + "config/quillmere/presets/small png.preset").find("\"Path\"=\"/"),
            std::string::npos);
  const TResult used = Run({"--preset", "small png", "-o", fDir + "out", photo});
  EXPECT_EQ(used.status, 0) << used.err;
  EXPECT_EQ(Identify(fDir + "out/a.png"), "40x40");
  // Options given on top of a preset win.
  EXPECT_EQ(Run({"--preset", "small png", "-W", "20", "-o", fDir + "out2", photo}).status, 0);
  // -W 20 on top of the preset wins over the preset's 40x40.
  EXPECT_EQ(Identify(fDir + "out2/a.png"), "20x20");

  // A preset whose PresetVersion this run rejects.
  std::ofstream(fDir + "config/quillmere/presets/future.preset")
      << "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_CURRENT_USER\\Software\\Tarnwick\\Quillmere\\Options]\n"
         "\"PresetVersion\"=dword:00000009\n";
  for (const char* name : {"future", "missing"}) {
    const TResult bad = Run({"--preset", name, "-o", fDir + "bad", photo});
    EXPECT_EQ(bad.status, 1) << name;
    EXPECT_NE(bad.err.find("nothing was done"), std::string::npos) << bad.err;
    // A bad or missing preset stops the run before the output folder is created.
    EXPECT_FALSE(std::filesystem::exists(fDir + "bad")) << name;
  }
  // A preset and --stored together are a usage error.
  EXPECT_EQ(Run({"--preset", "small png", "--stored", photo}).status, 2);
  // A preset name that climbs out of the preset folder is refused.
  EXPECT_EQ(Run({"--save-preset", "../x"}).status, 2);
}

TEST_F(BatchCliTest, FileManagerActionsRunEachPresetAndGoAwayWithIt) {
  for (const char* name : {"web 1200", "thumbs"})
    ASSERT_EQ(Run({"-W", "100", "--save-preset", name}).status, 0);
  const std::string data = fDir + "data";
  const auto actions = [&](const char* option) {
    // XDG_DATA_HOME sends the menus for Dolphin, Nemo and Nautilus into the test folder; Thunar's
    // file goes below the config home.
    return Shell("XDG_DATA_HOME=" + Quote(data) + " " + Command({option}));
  };
  ASSERT_EQ(actions("--install-file-manager-actions").status, 0);
  const std::string id = QUILLMERE_APP_ID;
  const std::string dolphin = Slurp(data + "/kio/servicemenus/" + id + ".desktop");
  // Presets are numbered in byte order of their names, so "thumbs" is preset1 and "web 1200" is
  // preset2.
  EXPECT_NE(dolphin.find("Actions=resize;convert;preset1;preset2;"), std::string::npos) << dolphin;
  EXPECT_NE(dolphin.find("Exec=quillmere-cli --preset \"thumbs\" --notify %F"), std::string::npos);
  EXPECT_NE(Slurp(data + "/nemo/actions/" + id + ".preset2.nemo_action")
                .find("Name=Convert with preset web 1200"),
            std::string::npos);
  const std::string script =
      data + "/nautilus/scripts/Quillmere presets/Convert with preset thumbs";
  // The Nautilus script must be executable to appear in the menu.
  EXPECT_EQ(access(script.c_str(), X_OK), 0);
  // The script runs the preset: the shell hands the name over whole.
  EXPECT_NE(Slurp(script).find("exec quillmere-cli --preset \"thumbs\" --notify \"$@\""),
            std::string::npos);
  const std::string uca = fDir + "config/Thunar/uca.xml";
  EXPECT_EQ(Python(Slurp(uca), R"PY(
import sys, xml.etree.ElementTree as t
print(sorted(a.find('name').text for a in t.parse(sys.argv[1]).getroot()))
)PY"),
            "['Convert with Quillmere', 'Convert with preset thumbs', 'Convert with preset web "
            "1200', 'Resize with Quillmere']\n");
  // A preset deleted goes from the menus at the next install; a removal leaves nothing.
  std::filesystem::remove(fDir + "config/quillmere/presets/thumbs.preset");
  ASSERT_EQ(actions("--install-file-manager-actions").status, 0);
  EXPECT_FALSE(std::filesystem::exists(data + "/nemo/actions/" + id + ".preset2.nemo_action"));
  EXPECT_FALSE(std::filesystem::exists(script));
  EXPECT_EQ(Slurp(uca).find("preset thumbs"), std::string::npos);
  ASSERT_EQ(actions("--remove-file-manager-actions").status, 0);
  // Removal leaves no file and, below, no empty script folder.
  EXPECT_EQ(Shell("find " + Quote(data) + " -type f").out, "");
  EXPECT_FALSE(std::filesystem::exists(data + "/nautilus/scripts/Quillmere presets"));
}

TEST_F(BatchCliTest, NameTemplatesConflictsUpToDateInputsAndDates) {
  Copy("jpeg/hopper.jpg", "tree/a/photo.jpg");
  Copy("png/basn2c08.png", "tree/b/photo.png");
  Copy("jpeg/hopper.jpg", "tree/b/other.jpg");
  const std::string out = fDir + "out";
  const std::vector<std::string> named = {
      "-W", "20", "-o", out, "--name", "{parent}-{name}-{width}x{height}", fDir + "tree"};
  const TResult first = Run(named);
  EXPECT_EQ(first.status, 0) << first.err;
  // Both photo inputs get distinct names from their parent folders.
  EXPECT_EQ(Names(out), (std::vector<std::string>{"a-photo-20x20.jpg", "b-other-20x20.jpg",
                                                  "b-photo-20x20.jpg"}));
  EXPECT_EQ(Identify(out + "/b-photo-20x20.jpg"), "20x20");

  // Rename: the two "photo" inputs and the output already there get three names; the plan
  // names them as the run does.
  const std::string renamed = fDir + "renamed";
  // The output already there takes "photo.jpg", so the two photo inputs get (2) and (3).
  Copy("jpeg/hopper.jpg", "renamed/photo.jpg");
  const std::vector<std::string> rename = {"--json",        "-W",     "20",         "-o", renamed,
                                           "--on-conflict", "rename", fDir + "tree"};
  const std::string outputs = R"PY(
import json, sys
print(sorted(json.loads(l)['output'].rsplit('/', 1)[1] for l in open(sys.argv[1]).read().splitlines()[:-1]))
)PY";
  std::vector<std::string> plan = rename;
  plan.insert(plan.begin(), "--dry-run");
  const std::string planned = Python(Run(plan).out, outputs);
  EXPECT_EQ(planned, "['other.jpg', 'photo (2).jpg', 'photo (3).jpg']\n");
  // The run's names equal the plan's.
  EXPECT_EQ(Python(Run(rename).out, outputs), planned);
  EXPECT_EQ(Names(renamed),
            (std::vector<std::string>{"other.jpg", "photo (2).jpg", "photo (3).jpg", "photo.jpg"}));

  // Skip existing: a re-run with kept dates reads nothing; a new input is the only one done.
  const std::string kept = fDir + "kept";
  const std::vector<std::string> again = {
      "--json",          "-W",           "20",         "-o", kept, "--name", "{parent}_{name}",
      "--skip-existing", "--keep-dates", fDir + "tree"};
  ASSERT_EQ(Run(again).status, 0);
  // The nanosecond modification times of input and output are compared, as --keep-dates requires.
  EXPECT_EQ(Shell("python3 -c 'import os,sys; print(os.stat(sys.argv[1]).st_mtime_ns == "
                  "os.stat(sys.argv[2]).st_mtime_ns)' " +
                  Quote(fDir + "tree/b/other.jpg") + " " + Quote(kept + "/b_other.jpg"))
                .out,
            "True\n");
  Copy("jpeg/hopper.jpg", "tree/c/new.jpg");
  const std::string counts = R"PY(
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()]
print(lines[-1]['summary']['frames_loaded'], sorted(l['skipped'] or 'written' for l in lines[:-1]))
)PY";
  // Only the new file is decoded, loading one frame; the three others are found up to date without
  // being read.
  EXPECT_EQ(Python(Run(again).out, counts),
            "1 ['up-to-date', 'up-to-date', 'up-to-date', 'written']\n");

  // Templates that cannot be used stop the run before anything is touched.
  for (const char* bad : {"{nope}", "../{name}", "{name}/x"}) {
    const TResult r = Run({"-o", fDir + "bad", "--name", bad, fDir + "tree"});
    EXPECT_EQ(r.status, 2) << bad;
    // A bad template stops the run before the output folder is made.
    EXPECT_FALSE(std::filesystem::exists(fDir + "bad")) << bad;
  }
  // --skip-existing is refused with this template, as a usage error.
  EXPECT_EQ(Run({"-o", fDir + "bad", "--name", "{width}", "--skip-existing", fDir + "tree"}).status,
            2);
}


TEST_F(BatchCliTest, ExtraSizesComeFromOneDecodeWithTheMainOutputUnchanged) {
  const std::string a = Copy("exif/Landscape_1.jpg", "in/a.jpg");  // 1800 x 1200
  const std::string b = Copy("jpeg/hopper.jpg", "in/b.jpg");       // 128 x 128
  const std::vector<std::string> size = {"--resize", "400x400"};
  // The run's size comes first and the extra options after it; the two inputs come last.
  const auto run = [&](const std::string& out, std::vector<std::string> more) {
    std::vector<std::string> args = size;
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--json", "-o", fDir + out, a, b});
    const TResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::vector<std::string> also = {"--also", "100x100", "--also", "64x48:_thumb"};
  // Main outputs with no extra sizes, for comparison below.
  run("plain", {"-j", "1"});
  std::vector<std::string> jobs = also;
  jobs.insert(jobs.end(), {"-j", "1"});
  const std::string report = run("one", jobs);
  // The same options with two workers.
  jobs.back() = "2";
  run("two", jobs);

  const std::vector<std::string> names = {"a.jpg", "a_100x100.jpg", "a_thumb.jpg",
                                          "b.jpg", "b_100x100.jpg", "b_thumb.jpg"};
  EXPECT_EQ(Names(fDir + "one"), names);
  // Each inside its box with the picture's aspect, sides truncated; hopper is enlarged as
  // the main output is.
  const std::pair<const char*, const char*> sizes[] = {
      {"a.jpg", "400x266"}, {"a_100x100.jpg", "100x66"},  {"a_thumb.jpg", "64x42"},
      {"b.jpg", "400x400"}, {"b_100x100.jpg", "100x100"}, {"b_thumb.jpg", "48x48"}};
  for (const auto& [name, wxh] : sizes) {
    const std::string path = fDir + "one/" + name;
    EXPECT_EQ(Identify(path), wxh) << name;
    // Splits "400x266" into w = "400" and h = "266".
    std::string w(wxh), h = w.substr(w.find('x') + 1);
    w.resize(w.find('x'));
    EXPECT_EQ(Shell("djpeg -pnm " + Quote(path) + " | head -c 3").out, "P6\n") << name;
    EXPECT_NE(Shell("djpeg -pnm " + Quote(path) + " | head -c 16").out.find(w + " " + h),
              std::string::npos)
        << name;
    // Two workers write what one does, byte for byte.
    EXPECT_TRUE(Slurp(path) == Slurp(fDir + "two/" + name)) << name;
  }
  // An extra size is what a run of that size alone writes; the main outputs are those of a
  // run without extra sizes.
  ASSERT_EQ(Run({"--resize", "100x100", "--suffix", "_100x100", "-o", fDir + "alone", a, b}).status,
            0);
  for (const char* name : {"a_100x100.jpg", "b_100x100.jpg"})
    EXPECT_TRUE(Slurp(fDir + "one/" + name) == Slurp(fDir + "alone/" + name)) << name;
  for (const char* name : {"a.jpg", "b.jpg"})
    EXPECT_TRUE(Slurp(fDir + "one/" + name) == Slurp(fDir + "plain/" + name)) << name;
  // The report has an object per output; the extra ones say which size they are.
  const std::string outputs = R"PY(
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()]
print(lines[-1]['summary']['frames_loaded'], lines[-1]['summary']['frames_written'])
for l in lines[:-1]: print(l['output'].rsplit('/', 1)[1], l.get('extra'), l['target_width'], l['target_height'])
)PY";
  const std::string listed = Python(report, outputs);
  // Two files are decoded once each, for six outputs; an extra size with no suffix is given the
  // suffix _WxH, as in "100x100:_100x100".
  EXPECT_EQ(listed,
            "2 6\na.jpg None 400 266\na_100x100.jpg 100x100:_100x100 100 66\n"
            "a_thumb.jpg 64x48:_thumb 64 42\nb.jpg None 400 400\n"
            "b_100x100.jpg 100x100:_100x100 100 100\nb_thumb.jpg 64x48:_thumb 48 48\n");
  // The plan names the same outputs and writes nothing.
  std::vector<std::string> plan = also;
  plan.insert(plan.begin(), "--dry-run");
  // The plan lists the same outputs as the run and creates no folder.
  EXPECT_EQ(Python(run("plan", plan), outputs), listed);
  EXPECT_FALSE(std::filesystem::exists(fDir + "plan"));

  // Up to date only when every output is: a missing thumbnail has the file read again.
  const std::vector<std::string> again = {"--skip-existing", "--on-conflict", "skip"};
  std::vector<std::string> rerun = also;
  rerun.insert(rerun.end(), again.begin(), again.end());
  const std::string counts = R"PY(
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()]
print(lines[-1]['summary']['frames_loaded'], lines[-1]['summary']['frames_written'])
)PY";
  // Every output already exists, so nothing is loaded or written.
  EXPECT_EQ(Python(run("one", rerun), counts), "0 0\n");
  std::filesystem::remove(fDir + "one/b_thumb.jpg");
  // The missing thumbnail alone has b.jpg decoded again, and only that file is written.
  EXPECT_EQ(Python(run("one", rerun), counts), "1 1\n");
  EXPECT_EQ(Identify(fDir + "one/b_thumb.jpg"), "48x48");

  // A multi-page output is a document per size, each with every frame.
  const std::string gif = Copy("gif/animated_loop.gif", "in/anim.gif");
  ASSERT_EQ(
      Run({"-f", "tif", "--resize", "40x40", "--also", "20x20", "-o", fDir + "doc", gif}).status,
      0);
  // The GIF's four frames are written as four pages in each document.
  EXPECT_EQ(Identify(fDir + "doc/anim.tif", "%wx%h,"), "40x40,40x40,40x40,40x40,");
  EXPECT_EQ(Identify(fDir + "doc/anim_20x20.tif", "%wx%h,"), "20x20,20x20,20x20,20x20,");

  // Without enlarging, a picture inside the box is written as it is; the setting and
  // presets carry the list.
  ASSERT_EQ(Run({"--resize", "64x64", "--no-enlarge", "--set", "AlsoSizes=1000x1000:_big",
                 "--save-preset", "sizes"})
                .status,
            0);
  ASSERT_EQ(Run({"--preset", "sizes", "-o", fDir + "big", b}).status, 0);
  EXPECT_EQ(Identify(fDir + "big/b.jpg"), "64x64");
  // The 1000 x 1000 box holds the 128 x 128 picture, so with no enlarging it keeps its size, while
  // the main output shrinks to 64 x 64.
  EXPECT_EQ(Identify(fDir + "big/b_big.jpg"), "128x128");

  // Bad values are usage errors before anything is touched.
  for (const char* bad : {"100", "0x10", "10x10:", "10x10:a/b", "10x10:..", "10x10:x;y"}) {
    const TResult r = Run({"--also", bad, "-o", fDir + "bad", a});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--also"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(fDir + "bad")) << bad;
  }
  // The first size's default suffix _10x10 collides with the suffix given to the second.
  EXPECT_EQ(Run({"--also", "10x10", "--also", "20x20:_10x10", "-o", fDir + "bad", a}).status, 2);
  // Sizes from --set are checked just like --also.
  EXPECT_EQ(Run({"--set", "AlsoSizes=10x10:/", "-o", fDir + "bad", a}).status, 2);
  EXPECT_FALSE(std::filesystem::exists(fDir + "bad"));
}

TEST_F(BatchCliTest, MirrorKeepsTheInputFoldersBelowTheOutputFolder) {
  Copy("jpeg/hopper.jpg", "tree/top.jpg");
  Copy("jpeg/hopper.jpg", "tree/2024/05/deep.jpg");
  Copy("png/basn2c08.png", "tree/2024/flat.png");
  const std::string out = fDir + "out";
  const std::vector<std::string> args = {"--json", "-W", "16", "--mirror", "-o", out,
                                         fDir + "tree"};
  const std::string outputs = R"PY(
import json, sys
print(sorted(json.loads(l)['output'] for l in open(sys.argv[1]).read().splitlines()[:-1]))
)PY";
  std::vector<std::string> plan = args;
  plan.insert(plan.begin(), "--dry-run");
  // The plan's output paths, compared with the real run below; the plan creates nothing.
  const std::string planned = Python(Run(plan).out, outputs);
  EXPECT_FALSE(std::filesystem::exists(out));
  const TResult run = Run(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Python(run.out, outputs), planned);
  // The subfolders below the input folder are rebuilt below the output folder.
  EXPECT_EQ(Shell("cd " + Quote(out) + " && find . -type f | sort").out,
            "./2024/05/deep.jpg\n./2024/flat.jpg\n./top.jpg\n");
  EXPECT_EQ(Identify(out + "/2024/05/deep.jpg"), "16x16");
  // Beside the inputs there is no output folder to mirror into.
  EXPECT_EQ(Run({"--mirror", "--same-folder", fDir + "tree"}).status, 2);
}

}  // namespace
}  // namespace quillmere
