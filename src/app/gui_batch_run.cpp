#include "app/gui_batch_run.h"

#include <sys/stat.h>
#include <QCloseEvent>
#include <QPushButton>

#include "app/file_list_model.h"
#include "app/main_window.h"
#include "app/overall_progress.h"

namespace quillmere {

TGuiBatchRun::TGuiBatchRun(TQuillmere_Form1& window, std::vector<std::string> soundFolders)
    : fWindow(window), fHost(window), fRunner(fHost) {
  fOptions.SoundFolders = std::move(soundFolders);
  // Loads for the batch make the pixels square.
  fRunner.IO().AutoAdjustDPI = true;
  fHost.SetStopHandler([this] { fRunner.Stop(); });
  fWindow.installEventFilter(this);
}

TGuiBatchRun::~TGuiBatchRun() {
  fWindow.removeEventFilter(this);
  Shutdown();
}

bool TGuiBatchRun::Start() {
  if (fThread) return false;
  fList = fWindow.Files();
  fSettings = fWindow.Job();
  fOptions.Jobs = BatchJobsFor(fSettings);
  fHost.BeginRun();
  fCloseWhenDone = false;
  fThread.reset(QThread::create([this] {
    std::vector<uint64_t> sizes;
    sizes.reserve(fList.Count());
    for (const FileListEntry& row : fList.Rows()) {
      struct stat st {};
      sizes.push_back(stat(row.FullPath().c_str(), &st) == 0 ? uint64_t(st.st_size) : 0);
    }
    fHost.SetEntrySizes(std::move(sizes));
    fRunner.Start(fList, fSettings, fOptions);
  }));
  fThread->setObjectName(QStringLiteral("batch"));
  connect(fThread.get(), &QThread::finished, this, &TGuiBatchRun::OnThreadFinished,
          Qt::QueuedConnection);
  fThread->start();
  return true;
}

void TGuiBatchRun::Stop() {
  if (!fThread) return;
  fHost.RequestStop();
  // Like the per-image bar: the run only finishes the file in progress now.
  fWindow.OverallProgress().End();
}

void TGuiBatchRun::Shutdown() {
  if (!fThread) return;
  fHost.CloseDown();
  OnThreadFinished();
}

void TGuiBatchRun::OnThreadFinished() {
  if (!fThread) return;
  fThread->wait();
  fThread.reset();
  // The run cleared the marks of its copy; the window's rows follow.
  fWindow.Files().ResetStates();
  fWindow.FilesModel().RefreshMarks();
  if (fWindow.Running()) fWindow.SetRunning(false);
  fWindow.OverallProgress().End();
  const bool close = fCloseWhenDone;
  fCloseWhenDone = false;
  emit Finished();
  if (close) fWindow.close();
}

bool TGuiBatchRun::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &fWindow && event->type() == QEvent::Close && fThread) {
    // The window stays until the file in progress is done; then it closes by itself.
    event->ignore();
    fCloseWhenDone = true;
    if (auto* stop = fWindow.findChild<QPushButton*>(QStringLiteral("StopBtn"));
        stop && stop->isEnabled())
      stop->click();
    fHost.CloseDown();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace quillmere
