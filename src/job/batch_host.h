#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "job/run_report.h"

namespace quillmere {

// The lifecycle of a run as the front end shows it: Start is offered in Idle, STOP in Running;
// in Stopping the run walks the rest of the list without touching it.
enum TBatchState : int32_t { bsIdle = 0, bsRunning, bsStopping };

// Buttons of the overwrite question. Closed: the dialog was closed without a button.
enum TOverwriteAnswer : int32_t {
  oaYes = 0,
  oaNo,
  oaCancel,
  oaNoToAll,
  oaYesToAll,
  oaClosed,
};

// What the batch runner needs from its front end. The runner knows nothing of windows or
// terminals: a GUI answers with dialogs, the command line with flags and a prompt. Every hook
// has a harmless default, so a host overrides only what it shows.
class TBatchHost {
 public:
  virtual ~TBatchHost() = default;

  // Every text the user sees passes through here first; the English text is the key.
  virtual std::string TranslateMessage(std::string_view english) { return std::string(english); }
  // Lets the front end handle pending events; the runner calls it once per list entry and
  // once per frame. STOP pressed here takes effect before the next entry.
  virtual void ProcessEvents() {}
  // Idle, Running or Stopping: the front end enables Start and STOP and shows or hides its
  // progress bar accordingly.
  virtual void RunStateChanged(TBatchState /*state*/) {}
  // Resampling progress of the current frame, in steps of 20. Called from a worker thread of
  // the resampler while the run waits: a host that paints from one thread only must pass the
  // value to that thread, not wait there for the run.
  virtual void ResampleProgress(int32_t /*percent*/) {}
  // The run starts working on list entry `index` (of `count`).
  virtual void EntryStarted(std::size_t /*index*/, std::size_t /*count*/,
                            const std::string& /*source*/) {}
  // A frame went through the write decision, or a file ended before its first frame.
  virtual void FrameDone(const TFrameRecord& /*record*/) {}
  // The output exists: `message` is the whole translated question.
  virtual TOverwriteAnswer AskOverwrite(const std::string& /*path*/,
                                        const std::string& /*message*/) {
    return oaNo;
  }
  // The second question after "Yes to All": true for Yes.
  virtual bool ConfirmOverwriteAll(const std::string& /*message*/) { return false; }
  virtual void Warn(const std::string& /*message*/) {}
  // End of run: the completion sound, when its file exists.
  virtual void PlaySound(const std::string& /*file*/) {}
  // End of run: the completion question (the report adds counts and details to it); true
  // opens `folder`.
  virtual bool AskOpenOutputFolder(const std::string& /*caption*/, const std::string& /*text*/,
                                   const TRunReport& /*report*/) {
    return false;
  }
  virtual void OpenFolder(const std::string& /*folder*/) {}
};

}  // namespace quillmere
