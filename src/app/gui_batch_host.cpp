#include "app/gui_batch_host.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QUrl>

#include "app/app_paths.h"
#include "app/completion_box.h"
#include "app/file_list_model.h"
#include "app/main_window.h"

namespace quillmere {

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

std::string TGuiBatchHost::TranslateMessage(std::string_view english) {
  return fWindow.TranslateMessage(QString::fromUtf8(english.data(), qsizetype(english.size())))
      .toStdString();
}

void TGuiBatchHost::ProcessEvents() {
  QCoreApplication::processEvents();
}

void TGuiBatchHost::RunStateChanged(TBatchState state) {
  if (state == bsRunning) {
    fWindow.SetRunning(true);
    fWindow.ShowFilesTab();
  } else if (state == bsIdle) {
    fWindow.SetRunning(false);
  }
}

void TGuiBatchHost::ResampleProgress(int32_t percent) {
  fWindow.SetProgress(percent);
}

void TGuiBatchHost::EntryStarted(std::size_t index, std::size_t, const std::string&) {
  fWindow.ScrollToRow(static_cast<int>(index));
}

void TGuiBatchHost::FrameDone(const TFrameRecord&) {
  fWindow.FilesModel().RefreshMarks();
}

TOverwriteAnswer TGuiBatchHost::AskOverwrite(const std::string&, const std::string& message) {
  QMessageBox box(QMessageBox::Question, fWindow.windowTitle(), Q(message),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::NoToAll |
                      QMessageBox::YesToAll,
                  &fWindow);
  switch (box.exec()) {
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
      return oaClosed;
  }
}

bool TGuiBatchHost::ConfirmOverwriteAll(const std::string& message) {
  return QMessageBox::question(&fWindow, fWindow.windowTitle(), Q(message),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TGuiBatchHost::Warn(const std::string& message) {
  QMessageBox::warning(&fWindow, fWindow.windowTitle(), Q(message));
}

void TGuiBatchHost::PlaySound(const std::string& file) {
  QString path = Q(file);
  if (QFileInfo(path).isRelative()) path = FindProgramFile(path);
  if (path.isEmpty() || !QFileInfo(path).isFile()) return;
  // Without an audio device the effect just stays silent.
  fSound = std::make_unique<QSoundEffect>();
  fSound->setSource(QUrl::fromLocalFile(path));
  fSound->play();
}

bool TGuiBatchHost::AskOpenOutputFolder(const std::string&, const std::string&,
                                        const TRunReport& report) {
  const QString folder = Q(report.OutputFolder);
  const TCompletionText text =
      CompletionText(report, !folder.isEmpty() && QFileInfo(folder).isDir(),
                     [this](const QString& english) { return fWindow.TranslateMessage(english); });
  QMessageBox box(text.Warning ? QMessageBox::Warning : QMessageBox::Question, text.Title,
                  text.Text, text.OfferOpen ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                  &fWindow);
  box.setInformativeText(text.Counts);
  if (!text.Details.isEmpty()) {
    box.setDetailedText(text.Details);
    // Wide enough for a path and its reason, within the screen.
    if (auto* details = box.findChild<QTextEdit*>()) {
      int width = details->fontMetrics().averageCharWidth() * 90;
      if (const QScreen* screen = fWindow.screen())
        width = std::min(width, screen->availableGeometry().width() * 3 / 4);
      details->setMinimumWidth(width);
      details->setLineWrapMode(QTextEdit::NoWrap);
    }
  }
  return box.exec() == QMessageBox::Yes;
}

void TGuiBatchHost::OpenFolder(const std::string& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder)));
}

}  // namespace quillmere
