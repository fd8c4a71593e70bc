/*
 * Carries the batch runner's hooks from its thread to the window's thread. Display-only hooks go
 * through Post, which queues a lambda on fContext; questions go through Ask, which queues one and
 * blocks on fMutex and fAnswered until the lambda fills a shared hand-off. Each queued lambda
 * captures the run number and checks it and fClosing when it runs, so BeginRun and CloseDown
 * decide what is dropped. ExecQuestion records the open box so CloseDown can reject it.
 */
#include "app/gui_batch_host.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QThread>
#include <QUrl>

#include "app/app_paths.h"
#include "app/completion_box.h"
#include "app/file_list_model.h"
#include "app/main_window.h"
#include "app/overall_progress.h"

namespace quillmere {

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

TGuiBatchHost::TGuiBatchHost(TQuillmere_Form1& window) : fWindow(window) {}

TGuiBatchHost::~TGuiBatchHost() = default;

void TGuiBatchHost::BeginRun() {
  // Posted lambdas compare their captured run with fRun, so anything an earlier run still has
  // queued drops itself.
  ++fRun;
  fStopRequested = false;
  fClosing = false;
  fEntry = 0;
}

void TGuiBatchHost::CloseDown() {
  fStopRequested = true;
  {
    // Set under the mutex so a waiting Ask cannot test its predicate between the store and the
    // notify and then sleep through the wake-up.
    std::lock_guard lock(fMutex);
    fClosing = true;
  }
  fAnswered.notify_all();
  // Rejecting the box ends its exec, so the question's lambda returns and its waiter wakes.
  if (fOpenQuestion) fOpenQuestion->reject();
}

void TGuiBatchHost::SetEntrySizes(std::vector<uint64_t> sizes) {
  Post([this, sizes = std::move(sizes)]() mutable {
    fWindow.OverallProgress().Begin(std::move(sizes));
    // The bar is shown only while the window is marked running, so sizes arriving after the run
    // ended leave it hidden.
    fWindow.OverallProgress().setVisible(fWindow.Running());
  });
}

bool TGuiBatchHost::OnWindowThread() const {
  // fContext belongs to the thread that constructed the host, taken as the window's thread.
  return QThread::currentThread() == fContext.thread();
}

void TGuiBatchHost::Post(std::function<void()> show) {
  if (OnWindowThread()) {
    if (!fClosing) show();
    return;
  }
  QMetaObject::invokeMethod(
      &fContext,
      [this, run = fRun.load(), show = std::move(show)] {
        // Checked when the call runs rather than when it is posted, so a CloseDown or a new
        // BeginRun in between drops it.
        if (!fClosing && run == fRun) show();
      },
      Qt::QueuedConnection);
}

template <typename R>
R TGuiBatchHost::Ask(std::function<R()> ask, R closed) {
  if (OnWindowThread()) return fClosing ? closed : ask();
  struct THandOff {
    bool Done = false;
    R Value;
  };
  // Shared so the queued lambda can still write its answer after a waiter woken by closing has
  // returned; Value starts as the closed answer.
  auto handOff = std::make_shared<THandOff>(THandOff{false, closed});
  QMetaObject::invokeMethod(
      &fContext,
      [this, run = fRun.load(), handOff, ask = std::move(ask)] {
        R value = handOff->Value;
        // A stale or closing question skips the dialog but still sets Done, so the waiter wakes.
        if (!fClosing && run == fRun) value = ask();
        {
          std::lock_guard lock(fMutex);
          handOff->Value = value;
          handOff->Done = true;
        }
        fAnswered.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(fMutex);
  // A window that closes down answers for the user: the run must not wait for a dialog
  // that will never be shown.
  fAnswered.wait(lock, [&] { return handOff->Done || fClosing; });
  // When closing wakes the wait first, the closed answer wins and a later one is discarded.
  return handOff->Done ? handOff->Value : closed;
}

int TGuiBatchHost::ExecQuestion(QMessageBox& box) {
  // fOpenQuestion is a QPointer, so CloseDown sees null once the box is gone.
  fOpenQuestion = &box;
  const int answer = box.exec();
  fOpenQuestion = nullptr;
  return answer;
}

std::string TGuiBatchHost::TranslateMessage(std::string_view english) {
  // The language can change while the run goes on: read it where it changes.
  const std::string text(english);
  // The English text is also the answer when the window is closing down.
  return Ask<std::string>(
      [this, text] { return fWindow.TranslateMessage(QString::fromStdString(text)).toStdString(); },
      text);
}

void TGuiBatchHost::ProcessEvents() {
  if (OnWindowThread()) QCoreApplication::processEvents();
  // STOP takes effect here, on the run's own thread, as the runner expects it.
  if (fStopRequested.exchange(false) && fStop) fStop();
}

void TGuiBatchHost::RunStateChanged(TBatchState state) {
  Post([this, state] {
    if (state == bsRunning) {
      fWindow.SetRunning(true);
      fWindow.ShowFilesTab();
      fWindow.OverallProgress().setVisible(true);
    } else if (state == bsIdle) {
      fWindow.SetRunning(false);
      fWindow.OverallProgress().End();
    } else {
      fWindow.OverallProgress().End();
    }
  });
}

void TGuiBatchHost::ResampleProgress(int32_t percent) {
  // Called from the resampler's threads too; the window paints it on its own thread.
  if (!fClosing) fWindow.SetProgress(percent);
}

void TGuiBatchHost::EntryStarted(std::size_t index, std::size_t count, const std::string&) {
  Post([this, index, count] {
    // The row in progress, tried first by FrameDone.
    fEntry = index;
    fWindow.ScrollToRow(static_cast<int>(index));
    fWindow.OverallProgress().SetDone(index, count);
  });
}

void TGuiBatchHost::FrameDone(const TFrameRecord& record) {
  // The run marks its own copy of the list; the window's rows get the same marks. The user
  // may have edited the list meanwhile: the row is found by its path when it moved.
  const bool marked = record.Loaded && !IsFailure(record.Code);
  Post([this, marked, source = record.Source] {
    if (!marked) return;
    FileList& list = fWindow.Files();
    std::size_t row = fEntry;
    // The row at fEntry is kept while its path still matches; otherwise the first row with that
    // path is taken.
    if (row >= list.Count() || list.Rows()[row].FullPath() != source) {
      row = list.Count();
      for (std::size_t i = 0; i < list.Count(); ++i)
        if (list.Rows()[i].FullPath() == source) {
          row = i;
          break;
        }
    }
    list.SetState(row, FileListEntry::kStateDone);
    fWindow.FilesModel().RefreshMarks();
  });
}

TOverwriteAnswer TGuiBatchHost::AskOverwrite(const std::string&, const std::string& message) {
  return Ask<TOverwriteAnswer>(
      [this, message] {
        QMessageBox box(QMessageBox::Question, fWindow.windowTitle(), Q(message),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel |
                            QMessageBox::NoToAll | QMessageBox::YesToAll,
                        &fWindow);
        switch (ExecQuestion(box)) {
          case QMessageBox::Yes:
            return oaYes;
          case QMessageBox::No:
            return oaNo;
          case QMessageBox::Cancel:
            return oaCancel;
          case QMessageBox::NoToAll:
            return oaNoToAll;
          case QMessageBox::YesToAll:
            return oaYesToAll;
          default:
            // Closed by the window closing down: as STOP, nothing overwritten.
            return fClosing ? oaCancel : oaClosed;
        }
      },
      oaCancel);
}

bool TGuiBatchHost::ConfirmOverwriteAll(const std::string& message) {
  return Ask<bool>(
      [this, message] {
        QMessageBox box(QMessageBox::Question, fWindow.windowTitle(), Q(message),
                        QMessageBox::Yes | QMessageBox::No, &fWindow);
        // A Yes given while closing counts as No.
        return ExecQuestion(box) == QMessageBox::Yes && !fClosing;
      },
      false);
}

void TGuiBatchHost::Warn(const std::string& message) {
  Ask<bool>(
      [this, message] {
        QMessageBox box(QMessageBox::Warning, fWindow.windowTitle(), Q(message), QMessageBox::Ok,
                        &fWindow);
        ExecQuestion(box);
        // The value only lets Warn wait until the box is dismissed.
        return true;
      },
      false);
}

void TGuiBatchHost::PlaySound(const std::string& file) {
  Post([this, file] {
    QString path = Q(file);
    // A relative name is looked up in the program folders; if none holds it, the path is empty and
    // nothing plays.
    if (QFileInfo(path).isRelative()) path = FindProgramFile(path);
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    // Without an audio device the effect just stays silent.
    fSound = std::make_unique<QSoundEffect>();
    fSound->setSource(QUrl::fromLocalFile(path));
    fSound->play();
  });
}

bool TGuiBatchHost::AskOpenOutputFolder(const std::string&, const std::string&,
                                        const TRunReport& report) {
  // The report is copied: the run's own is not to be read from another thread.
  return Ask<bool>(
      [this, report] {
        const QString folder = Q(report.OutputFolder);
        const TCompletionText text = CompletionText(
            report, !folder.isEmpty() && QFileInfo(folder).isDir(),
            [this](const QString& english) { return fWindow.TranslateMessage(english); });
        QMessageBox box(
            text.Warning ? QMessageBox::Warning : QMessageBox::Question, text.Title, text.Text,
            text.OfferOpen ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, &fWindow);
        box.setInformativeText(text.Counts);
        if (!text.Details.isEmpty()) {
          box.setDetailedText(text.Details);
          // Wide enough for a path and its reason, within the screen.
          if (auto* details = box.findChild<QTextEdit*>()) {
            // With an average character width of 7 pixels this gives 630, capped at three quarters
            // of the screen width.
            int width = details->fontMetrics().averageCharWidth() * 90;
            if (const QScreen* screen = fWindow.screen())
              width = std::min(width, screen->availableGeometry().width() * 3 / 4);
            details->setMinimumWidth(width);
            details->setLineWrapMode(QTextEdit::NoWrap);
          }
        }
        return ExecQuestion(box) == QMessageBox::Yes && !fClosing;
      },
      false);
}

void TGuiBatchHost::OpenFolder(const std::string& folder) {
  // Posted, so the run does not wait for the file manager.
  Post([folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder))); });
}

}  // namespace quillmere
