#pragma once

#include <QObject>
#include <QThread>
#include <memory>
#include <string>
#include <vector>

#include "app/gui_batch_host.h"
#include "filelist/file_list.h"
#include "job/batch_runner.h"
#include "job/job_settings.h"

namespace quillmere {

class TQuillmere_Form1;

// Runs the window's batch on a thread of its own, so that the window repaints and answers
// while the files are worked on. The run takes the list and the settings as they are at
// Start: edits made during the run apply to the next one, and the window never shares
// them with the run. Closing the window during a run stops the run first; the window closes
// when the run has finished its current file.
class TGuiBatchRun : public QObject {
  Q_OBJECT

 public:
  TGuiBatchRun(TQuillmere_Form1& window, std::vector<std::string> soundFolders);
  ~TGuiBatchRun() override;

  TBatchRunner& Runner() { return fRunner; }
  TGuiBatchHost& Host() { return fHost; }
  // Starts a run of the window's list with its settings; false while one is in progress.
  bool Start();
  // STOP: the file in progress is finished, no later file is touched.
  void Stop();
  // From Start until the run's thread has ended.
  bool Busy() const { return fThread != nullptr; }
  // Ends a run in progress without asking anything more and waits for it.
  void Shutdown();

 signals:
  // The run's thread has ended and the window is idle again.
  void Finished();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnThreadFinished();

  TQuillmere_Form1& fWindow;
  TGuiBatchHost fHost;
  TBatchRunner fRunner;
  TBatchOptions fOptions;
  // The run's own copies, read only by the run's thread.
  FileList fList;
  JobSettings fSettings;
  std::unique_ptr<QThread> fThread;
  bool fCloseWhenDone = false;
};

}  // namespace quillmere
