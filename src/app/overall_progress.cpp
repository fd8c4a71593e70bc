/*
 * Shows how many files of a run are done and estimates the time left. Begin stores each entry's
 * size, starts the clock and a one-second tick. SetDone sums the bytes of the finished entries and
 * notes the time of that completion. UpdateText, run by Begin, SetDone and every tick, sets the
 * bar's range, value and text. Because the estimate is fixed at the last completion while the
 * elapsed time keeps growing, the time left counts down between files.
 */
#include "app/overall_progress.h"

#include <algorithm>
#include <cmath>

namespace quillmere {

TOverallProgress::TOverallProgress(QWidget* parent) : QProgressBar(parent) {
  setRange(0, 1);
  setValue(0);
  setTextVisible(true);
  fTick.setInterval(1000);
  connect(&fTick, &QTimer::timeout, this, [this] { UpdateText(); });
}

void TOverallProgress::Begin(std::vector<uint64_t> sizes) {
  fSizes = std::move(sizes);
  fCount = fSizes.size();
  fDone = 0;
  fDoneBytes = 0;
  fTotalBytes = 0;
  // An empty file still takes its turn: every entry weighs at least one byte.
  for (uint64_t& size : fSizes) fTotalBytes += (size = std::max<uint64_t>(size, 1));
  fElapsedAtDone = 0;
  fFilesWord = Translate(QStringLiteral("Files"));
  fTimeLeftWord = Translate(QStringLiteral("Time left:"));
  fClock.start();
  fTick.start();
  UpdateText();
  setVisible(true);
}

void TOverallProgress::SetDone(std::size_t done, std::size_t count) {
  if (count != fCount) {
    // The run's list differs from the sizes given (it should not): count entries alike.
    fSizes.assign(count, 1);
    fTotalBytes = count;
    fCount = count;
  }
  // Clamping keeps the sum below within fSizes.
  fDone = std::min(done, fCount);
  fDoneBytes = 0;
  for (std::size_t i = 0; i < fDone; ++i) fDoneBytes += fSizes[i];
  // The time of the latest completion is the basis of the estimate; UpdateText subtracts the
  // current elapsed time from it.
  fElapsedAtDone = fClock.isValid() ? fClock.elapsed() / 1000.0 : 0;
  UpdateText();
}

void TOverallProgress::End() {
  fTick.stop();
  setVisible(false);
}

double TOverallProgress::SecondsLeft(double elapsedAtDone, double elapsed, uint64_t doneBytes,
                                     uint64_t totalBytes) {
  // With nothing done there is no rate yet, so -1 tells UpdateText to show no time.
  if (doneBytes == 0 || totalBytes < doneBytes) return -1;
  // Example: 25 of 100 bytes done at 10 s projects 40 s in all; at 12 s elapsed, 28 s are left.
  const double total = elapsedAtDone * double(totalBytes) / double(doneBytes);
  return std::max(0.0, total - elapsed);
}

QString TOverallProgress::DurationText(double seconds) {
  // Rounds up, so 3723.2 s becomes 3724: h 1, m 2, s 4, shown "1:02:04".
  const auto whole = static_cast<long long>(std::ceil(std::max(0.0, seconds)));
  const long long h = whole / 3600;
  const long long m = whole / 60 % 60;
  const long long s = whole % 60;
  if (h > 0)
    return QStringLiteral("%1:%2:%3")
        .arg(h)
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString TOverallProgress::Translate(const QString& text) const {
  return fTranslate ? fTranslate(text) : text;
}

void TOverallProgress::UpdateText() {
  // A maximum of at least 1 keeps an empty run from giving a zero-width range.
  setRange(0, int(std::max<std::size_t>(fCount, 1)));
  setValue(int(fDone));
  QString text = QStringLiteral("%1: %2 / %3").arg(fFilesWord).arg(fDone).arg(fCount);
  const double elapsed = fClock.isValid() ? fClock.elapsed() / 1000.0 : 0;
  const double left = SecondsLeft(fElapsedAtDone, elapsed, fDoneBytes, fTotalBytes);
  if (left >= 0)
    text += QStringLiteral("    ") + fTimeLeftWord + QLatin1Char(' ') + DurationText(left);
  // The bar reads '%' as the start of a placeholder.
  text.replace(QLatin1Char('%'), QStringLiteral("%%"));
  setFormat(text);
}

}  // namespace quillmere
