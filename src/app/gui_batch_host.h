#pragma once

#include <QObject>
#include <QPointer>
#include <QSoundEffect>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "job/batch_host.h"

class QMessageBox;

namespace quillmere {

class TQuillmere_Form1;

// The batch runner's window side: the run's state on Start, STOP and the progress bars,
// questions as message boxes, the completion sound and the output folder in the file manager.
//
// The runner works on a thread of its own while the window keeps its event loop. Every call
// of the runner is carried over to the window's thread: what only shows something is posted
// and the run goes on; a question waits for its answer there. STOP reaches the runner at its
// next yield point, on the run's own thread. Called on the window's thread, every hook runs
// at once, as it would without a run thread.
class TGuiBatchHost : public TBatchHost {
 public:
  explicit TGuiBatchHost(TQuillmere_Form1& window);
  ~TGuiBatchHost() override;

  // Before a run: no stop pending, questions shown again. Window thread.
  void BeginRun();
  // What STOP does on the run's thread: it is called at the runner's next yield point.
  void SetStopHandler(std::function<void()> stop) { fStop = std::move(stop); }
  // Any thread: the run stops at its next yield point.
  void RequestStop() { fStopRequested = true; }
  // The window is going away: no more dialogs or sounds, an open question is closed, and
  // every question from here on gets its harmless answer at once (Cancel for overwriting,
  // No for the others). Window thread.
  void CloseDown();
  bool ClosingDown() const { return fClosing; }
  // The sizes of the run's entries in list order, for the overall bar's time estimate.
  void SetEntrySizes(std::vector<uint64_t> sizes);

  std::string TranslateMessage(std::string_view english) override;
  void ProcessEvents() override;
  void RunStateChanged(TBatchState state) override;
  void ResampleProgress(int32_t percent) override;
  void EntryStarted(std::size_t index, std::size_t count, const std::string& source) override;
  void FrameDone(const TFrameRecord& record) override;
  TOverwriteAnswer AskOverwrite(const std::string& path, const std::string& message) override;
  bool ConfirmOverwriteAll(const std::string& message) override;
  void Warn(const std::string& message) override;
  void PlaySound(const std::string& file) override;
  bool AskOpenOutputFolder(const std::string& caption, const std::string& text,
                           const TRunReport& report) override;
  void OpenFolder(const std::string& folder) override;

 private:
  bool OnWindowThread() const;
  // Runs `show` on the window's thread later; dropped when the window is closing down.
  void Post(std::function<void()> show);
  // Runs `ask` on the window's thread and waits for its value; `closed` when the window
  // is closing down, also while the question waits.
  template <typename R>
  R Ask(std::function<R()> ask, R closed);
  // A message box as the current question, so that CloseDown can close it.
  int ExecQuestion(QMessageBox& box);

  TQuillmere_Form1& fWindow;
  // Posted calls go through this object: they are dropped with it.
  QObject fContext;
  std::unique_ptr<QSoundEffect> fSound;
  std::function<void()> fStop;
  std::atomic<bool> fStopRequested{false};
  std::atomic<bool> fClosing{false};
  // Counts the runs: what an earlier run posted and the window has not handled yet is
  // dropped.
  std::atomic<uint64_t> fRun{0};
  std::mutex fMutex;
  std::condition_variable fAnswered;
  // Window thread only.
  QPointer<QMessageBox> fOpenQuestion;
  std::size_t fEntry = 0;
};

}  // namespace quillmere
