#pragma once

#include <QElapsedTimer>
#include <QProgressBar>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quillmere {

// The bar beside the per-image bar during a run: the files done of the run's total and the
// time left. The time is estimated from the bytes of the files done so far, so that a few
// large files at the end of the list do not make it run out early.
class TOverallProgress : public QProgressBar {
  Q_OBJECT

 public:
  using TTranslate = std::function<QString(const QString&)>;

  explicit TOverallProgress(QWidget* parent = nullptr);

  void SetTranslator(TTranslate translate) { fTranslate = std::move(translate); }
  // A run starts over entries of these sizes in bytes, in list order; shows the bar.
  void Begin(std::vector<uint64_t> sizes);
  // The entries before `done` are finished, of `count` in the run.
  void SetDone(std::size_t done, std::size_t count);
  // The run ends or stops; hides the bar.
  void End();

  // Seconds left when `doneBytes` of `totalBytes` took `elapsedAtDone` seconds and
  // `elapsed` seconds have gone by now; negative while nothing is done.
  static double SecondsLeft(double elapsedAtDone, double elapsed, uint64_t doneBytes,
                            uint64_t totalBytes);
  // "0:42", "12:05", "1:02:03".
  static QString DurationText(double seconds);

 private:
  void UpdateText();
  QString Translate(const QString& text) const;

  TTranslate fTranslate;
  // Translated once per run: every translation reads the language file.
  QString fFilesWord;
  QString fTimeLeftWord;
  std::vector<uint64_t> fSizes;
  std::size_t fDone = 0;
  std::size_t fCount = 0;
  uint64_t fDoneBytes = 0;
  uint64_t fTotalBytes = 0;
  double fElapsedAtDone = 0;
  QElapsedTimer fClock;
  // The time left counts down between files.
  QTimer fTick;
};

}  // namespace quillmere
