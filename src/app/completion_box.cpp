/*
 * Builds the texts of the end-of-run box from a run report. CompletionText picks the title, icon
 * kind and first line by checking the report's cases in a fixed order, then adds the counts line
 * from CompletionCounts and the per-file lines from CompletionDetails. Each shown text goes
 * through the caller's translate function, with counts put in after translation.
 */
#include "app/completion_box.h"

#include <QStringList>

namespace quillmere {

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

QString Count(const TTranslateText& tr, const char* english, int32_t n) {
  // The English pattern with "%1" still in it is the translation key; the number goes in
  // afterwards, so "done: %1" with 13 gives "done: 13".
  return tr(QString::fromLatin1(english)).replace(QStringLiteral("%1"), QString::number(n));
}

}  // namespace

QString BatchCodeText(TBatchCode code) {
  switch (code) {
    case bcOK:
      return QStringLiteral("Done");
    case bcFileNotFound:
      return QStringLiteral("File not found");
    case bcCannotRead:
      return QStringLiteral("Cannot be read");
    case bcLoadFailed:
      return QStringLiteral("Could not be loaded");
    case bcWriteFailed:
      return QStringLiteral("Could not be written");
    case bcCopyFailed:
      return QStringLiteral("Could not be copied");
    case bcOutOfMemory:
      return QStringLiteral("Out of memory");
    case bcError:
      return QStringLiteral("Error");
    case bcNotAnImage:
      return QStringLiteral("Not an image");
    case bcNotOverwritten:
      return QStringLiteral("Not overwritten");
    case bcOutputReplaced:
      return QStringLiteral("Existing output replaced");
    case bcInputProtected:
      return QStringLiteral("Read from a copy");
    case bcWarning:
      return QStringLiteral("Warning");
    case bcTargetMissed:
      return QStringLiteral("Target size missed");
  }
  // Reached only for a value outside the listed codes.
  return QStringLiteral("Error");
}

QString CompletionCounts(const TRunReport& r, const TTranslateText& tr) {
  // Done is processed minus failed minus not images: 20 processed, 3 failed and 2 not images give
  // 15 done.
  const int32_t done = r.FilesProcessed - r.FilesFailed - r.FilesNotImages;
  QStringList files;
  if (done > 0) files << Count(tr, "done: %1", done);
  if (r.FilesFailed > 0) files << Count(tr, "failed: %1", r.FilesFailed);
  if (r.FilesNotImages > 0) files << Count(tr, "not images: %1", r.FilesNotImages);
  if (r.FilesNotProcessed > 0) files << Count(tr, "not processed: %1", r.FilesNotProcessed);
  // The total adds the processed and the unprocessed files, so the bracketed parts sum to it: 13
  // done and 7 not processed give "Files: 20".
  QString text = Count(tr, "Files: %1", r.FilesProcessed + r.FilesNotProcessed);
  if (!files.isEmpty()) text += QStringLiteral(" (") + files.join(QStringLiteral(", ")) + ')';
  text += QStringLiteral(". ") + Count(tr, "Frames written: %1", r.FramesWritten);
  QStringList frames;
  if (r.FramesKept > 0) frames << Count(tr, "kept, output exists: %1", r.FramesKept);
  if (r.FramesNotSelected > 0) frames << Count(tr, "skipped by condition: %1", r.FramesNotSelected);
  if (r.FramesStopped > 0) frames << Count(tr, "cancelled: %1", r.FramesStopped);
  if (!frames.isEmpty()) text += QStringLiteral(" (") + frames.join(QStringLiteral(", ")) + ')';
  text += '.';
  if (r.Warnings > 0) text += ' ' + Count(tr, "Warnings: %1", r.Warnings) + '.';
  return text;
}

QString CompletionDetails(const TRunReport& report, const TTranslateText& tr) {
  QStringList lines;
  for (const TReportLine& line : report.Lines) {
    QString text = Q(line.Source);
    // Frame is zero-based and negative when the line is about the whole file; frame 0 shows as
    // "[1]".
    if (line.Frame >= 0) text += QStringLiteral(" [%1]").arg(line.Frame + 1);
    text += QStringLiteral(": ") + tr(BatchCodeText(line.Code));
    // Fixed details have their translation; those that carry a path or a number stay English.
    if (!line.Detail.empty()) text += QStringLiteral(" - ") + tr(Q(line.Detail));
    lines << text;
  }
  return lines.join(QLatin1Char('\n'));
}

TCompletionText CompletionText(const TRunReport& r, bool outputFolderExists,
                               const TTranslateText& tr) {
  TCompletionText box;
  box.Counts = CompletionCounts(r, tr);
  box.Details = CompletionDetails(r, tr);
  box.OfferOpen = outputFolderExists;
  const QString question = tr(QStringLiteral("Would you like to open Output folder?"));
  QString first;
  // The order sets precedence: nothing written outranks failures, which outrank a stop, so a
  // stopped run that also lost files gets the error title.
  if (r.FramesWritten == 0) {
    box.Warning = true;
    box.Title = tr(QStringLiteral("Nothing was written."));
    first = tr(QStringLiteral("No file was written."));
    if (r.FilesFailed > 0 || r.FilesNotImages > 0)
      first +=
          ' ' + tr(QStringLiteral("Some files could not be converted; the details list them."));
  } else if (r.FilesFailed > 0 || r.FilesNotImages > 0) {
    box.Warning = true;
    box.Title = tr(QStringLiteral("Process is completed with errors."));
    first = tr(QStringLiteral("Some files could not be converted; the details list them."));
  } else if (r.Stopped) {
    box.Warning = true;
    box.Title = tr(QStringLiteral("Process was stopped."));
    first = tr(QStringLiteral("The run was stopped before the end of the list."));
  } else {
    box.Title = tr(QStringLiteral("Process is completed."));
  }
  // With the question, the first line comes before it after a blank line; without it, a clean run
  // repeats its title as the text.
  if (box.OfferOpen)
    box.Text = first.isEmpty() ? question : first + QStringLiteral("\n\n") + question;
  else
    box.Text = first.isEmpty() ? box.Title : first;
  return box;
}

}  // namespace quillmere
