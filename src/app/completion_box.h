#pragma once

#include <QString>
#include <functional>

#include "job/run_report.h"

namespace quillmere {

// What the box at the end of a run says. It tells the truth first: a run that wrote nothing,
// lost files or was stopped says so in its title, icon and first line; the counts add up to
// the files of the list; opening the output folder is offered only when that folder exists.
struct TCompletionText {
  bool Warning = false;    // a warning instead of a question
  bool OfferOpen = false;  // Yes/No to open the output folder; otherwise only OK
  QString Title;
  QString Text;     // first line, then the question when one is asked
  QString Counts;   // one line of counts
  QString Details;  // one line per file that failed, was skipped or has a note
};

using TTranslateText = std::function<QString(const QString&)>;

// Every text passes through `translate` (English text as key; "%1" stands for a number).
TCompletionText CompletionText(const TRunReport& report, bool outputFolderExists,
                               const TTranslateText& translate);

// The counts line alone: "Files: 20 (done: 13, not processed: 7). Frames written: 13."; the
// parts in brackets are those that are not zero and add up to the first number.
QString CompletionCounts(const TRunReport& report, const TTranslateText& translate);

// The details list: "<path> [frame]: <what happened> - <detail>", one line each.
QString CompletionDetails(const TRunReport& report, const TTranslateText& translate);

// The English words for a report code, as the details list shows them.
QString BatchCodeText(TBatchCode code);

}  // namespace quillmere
