#pragma once

#include <QSoundEffect>
#include <memory>

#include "job/batch_host.h"

namespace quillmere {

class TQuillmere_Form1;

// The batch runner's window side: the run's state on Start, STOP and the progress bar,
// questions as message boxes, the completion sound and the output folder in the file manager.
class TGuiBatchHost : public TBatchHost {
 public:
  explicit TGuiBatchHost(TQuillmere_Form1& window) : fWindow(window) {}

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
  TQuillmere_Form1& fWindow;
  std::unique_ptr<QSoundEffect> fSound;
};

}  // namespace quillmere
