#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "job/batch_host.h"

namespace quillmere::testing_support {

inline const std::string kCorpus = QUILLMERE_CORPUS_DIR;

// A host that answers from scripts and records what the runner asked and showed.
class TScriptedHost : public TBatchHost {
 public:
  std::deque<TOverwriteAnswer> Answers;  // for AskOverwrite; empty answers No
  std::deque<bool> AllAnswers;           // for ConfirmOverwriteAll; empty answers No
  bool OpenAnswer = false;
  std::function<void()> OnEvents;  // run inside ProcessEvents
  std::function<void(const TFrameRecord&)> OnFrame;

  std::vector<std::string> Asked;  // paths of the overwrite questions
  std::vector<std::string> AllMessages;
  std::vector<std::string> Warnings;
  std::vector<TFrameRecord> Frames;
  std::vector<TBatchState> States;
  std::vector<std::string> Sounds;
  std::vector<std::string> Opened;
  std::vector<std::string> Entries;
  int CompletionBoxes = 0;
  int Events = 0;

  void ProcessEvents() override {
    ++Events;
    if (OnEvents) OnEvents();
  }
  void RunStateChanged(TBatchState state) override { States.push_back(state); }
  void EntryStarted(std::size_t, std::size_t, const std::string& source) override {
    Entries.push_back(source);
  }
  void FrameDone(const TFrameRecord& record) override {
    Frames.push_back(record);
    if (OnFrame) OnFrame(record);
  }
  TOverwriteAnswer AskOverwrite(const std::string& path, const std::string&) override {
    Asked.push_back(path);
    if (Answers.empty()) return oaNo;
    const TOverwriteAnswer a = Answers.front();
    Answers.pop_front();
    return a;
  }
  bool ConfirmOverwriteAll(const std::string& message) override {
    AllMessages.push_back(message);
    if (AllAnswers.empty()) return false;
    const bool a = AllAnswers.front();
    AllAnswers.pop_front();
    return a;
  }
  void Warn(const std::string& message) override { Warnings.push_back(message); }
  void PlaySound(const std::string& file) override { Sounds.push_back(file); }
  bool AskOpenOutputFolder(const std::string&, const std::string&, const TRunReport&) override {
    ++CompletionBoxes;
    return OpenAnswer;
  }
  void OpenFolder(const std::string& folder) override { Opened.push_back(folder); }
};

// A fresh folder under the system's temporary folder, removed with the fixture.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillmere-batch-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fDir = pattern + "/";
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }

  // Copies a corpus file into the folder (under `name`, or its own name).
  std::string Copy(const std::string& corpusPath, const std::string& name = "") {
    const std::filesystem::path from = kCorpus + "/" + corpusPath;
    const std::string to = fDir + (name.empty() ? from.filename().string() : name);
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The names in a folder, sorted.
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string fDir;
};

// The output of a shell command line (standard error dropped), and its exit status.
inline std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int raw = pclose(pipe);
    if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  return out;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What ImageMagick's identify says about a file, with a -format string.
inline std::string Identify(const std::string& format, const std::string& path) {
  return Shell("identify -format " + Quote(format) + " " + Quote(path));
}

}  // namespace quillmere::testing_support
