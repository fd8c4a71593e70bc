/*
 * Checks the box shown at the end of a run: its title, warning flag, open-folder offer, text and
 * counts line built by CompletionText, and the per-file details built by CompletionDetails. Report
 * builds a TRunReport from plain counts. Same is passed as the translation function, so the box
 * comes back in the English of its keys. The last test records every text CompletionText asks to
 * translate and looks each one up under "Messages" in four shipped language files.
 */
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "app/completion_box.h"
#include "lang/lang_file.h"

using namespace quillmere;

// The box at the end of a run, from the run's report.
class CompletionBoxTest : public QObject {
  Q_OBJECT

  static TRunReport Report(int processed, int failed, int notImages, int notProcessed,
                           int written) {
    TRunReport r;
    r.FilesProcessed = processed;
    r.FilesFailed = failed;
    r.FilesNotImages = notImages;
    r.FilesNotProcessed = notProcessed;
    r.FramesWritten = written;
    // Stopped is derived rather than passed, so only rows with unprocessed files take the stopped
    // path.
    r.Stopped = notProcessed > 0;
    return r;
  }
  // Identity translation: each text is returned as asked, so rows can compare against literal
  // English.
  static QString Same(const QString& text) { return text; }

 private slots:
  void SaysWhatHappened_data() {
    QTest::addColumn<int>("processed");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("notImages");
    QTest::addColumn<int>("notProcessed");
    QTest::addColumn<int>("written");
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<bool>("offer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("counts");
    // Columns in order: processed, failed, notImages, notProcessed, written, folderExists, then
    // the expected warning, offer, title, first paragraph and counts line.
    QTest::newRow("all written") << 3 << 0 << 0 << 0 << 3 << true << false << true
                                 << "Process is completed."
                                 << "Would you like to open Output folder?"
                                 << "Files: 3 (done: 3). Frames written: 3.";
    QTest::newRow("folder gone") << 3 << 0 << 0 << 0 << 3 << false << false << false
                                 << "Process is completed."
                                 << "Process is completed."
                                 << "Files: 3 (done: 3). Frames written: 3.";
    // 5 files = done 2 + failed 2 + not images 1, the sum checked at the end of SaysWhatHappened.
    QTest::newRow("some failed") << 5 << 2 << 1 << 0 << 2 << true << true << true
                                 << "Process is completed with errors."
                                 << "Some files could not be converted; the details list them."
                                 << "Files: 5 (done: 2, failed: 2, not images: 1). Frames "
                                    "written: 2.";
    // No failures, yet zero frames written gives its own title and a warning.
    QTest::newRow("nothing written")
        << 2 << 0 << 2 << 0 << 0 << true << true << true << "Nothing was written."
        << "No file was written. Some files could not be converted; the details list them."
        << "Files: 2 (not images: 2). Frames written: 0.";
    // Stopped after 13 of 20: the counts add up to the list.
    QTest::newRow("stopped") << 13 << 0 << 0 << 7 << 13 << true << true << true
                             << "Process was stopped."
                             << "The run was stopped before the end of the list."
                             << "Files: 20 (done: 13, not processed: 7). Frames written: 13.";
  }
  void SaysWhatHappened() {
    QFETCH(int, processed);
    QFETCH(int, failed);
    QFETCH(int, notImages);
    QFETCH(int, notProcessed);
    QFETCH(int, written);
    QFETCH(bool, folderExists);
    const TRunReport report = Report(processed, failed, notImages, notProcessed, written);
    const TCompletionText box = CompletionText(report, folderExists, &Same);
    QTEST(box.Warning, "warning");
    QTEST(box.OfferOpen, "offer");
    QTEST(box.Title, "title");
    // The first paragraph is the text before the first blank line; with no folder to open it is
    // the title sentence alone.
    QTEST(box.Text.split(QStringLiteral("\n\n")).first(), "firstLine");
    // A question is asked only when the folder can be opened, and then it is the last line.
    QCOMPARE(box.Text.endsWith(QStringLiteral("Would you like to open Output folder?")),
             folderExists);
    QTEST(box.Counts, "counts");
    // The parts in brackets add up to the number of files.
    const QRegularExpression files(QStringLiteral("^Files: (\\d+) \\(([^)]*)\\)"));
    // For "Files: 20 (done: 13, not processed: 7)" the captures are "20" and "done: 13, not
    // processed: 7".
    const auto match = files.match(box.Counts);
    QVERIFY(match.hasMatch());
    int sum = 0;
    for (const QString& part : match.captured(2).split(QStringLiteral(", ")))
      sum += part.section(QStringLiteral(": "), 1).toInt();
    QCOMPARE(sum, match.captured(1).toInt());
  }

  void DetailsNameEachFileAndWhatHappened() {
    TRunReport report = Report(2, 1, 1, 0, 0);
    // Fields: path, frame index, code, reason, kind. The expected text shows index -1 with no
    // bracket and index 1 as "[2]".
    report.Lines.push_back({"/p/a.jpg", -1, bcNotAnImage, "empty file", "file"});
    report.Lines.push_back({"/p/b.tif", 1, bcWriteFailed, "No space left on device", "TIFF"});
    QCOMPARE(CompletionDetails(report, &Same),
             QStringLiteral("/p/a.jpg: Not an image - empty file\n"
                            "/p/b.tif [2]: Could not be written - No space left on device"));
  }

  // Every text of the box goes through the language layer, and each one has its entry in
  // the shipped language files, so a translated box is translated whole.
  void EveryTextIsInTheLanguageFiles() {
    QSet<QString> asked;
    const auto record = [&](const QString& text) {
      asked << text;
      return text;
    };
    TRunReport report = Report(20, 2, 1, 0, 0);
    // Nonzero counts of every kind make the counts line ask for each of its labels.
    report.FilesNotProcessed = 4;
    report.FramesKept = 1;
    report.FramesNotSelected = 1;
    report.FramesStopped = 1;
    report.Warnings = 2;
    // One line for each integer code from bcOK to bcTargetMissed, so every code's wording is asked
    // for.
    for (int code = bcOK; code <= bcTargetMissed; ++code)
      report.Lines.push_back({"/p/x", -1, TBatchCode(code), "", "file"});
    // All eight combinations of folder existence, frames written and stopped, to reach every title
    // and closing line.
    for (bool exists : {false, true}) {
      for (int written : {0, 1}) {
        for (bool stopped : {false, true}) {
          TRunReport r = report;
          r.FramesWritten = written;
          r.Stopped = stopped;
          // A stopped run is given no failures or non-images, which sets it apart from the error
          // path.
          r.FilesFailed = stopped ? 0 : 2;
          r.FilesNotImages = stopped ? 0 : 1;
          CompletionText(r, exists, record);
        }
      }
    }
    // Each recorded text must be a key under "Messages"; a failure names the language and the
    // text.
    for (const char* name : {"English", "French", "German", "Spanish"}) {
      const TLangFile file =
          TLangFile::Load(QStringLiteral(QUILLMERE_SOURCE_DIR "/data/lang/%1.lng")
                              .arg(QLatin1String(name))
                              .toStdString());
      for (const QString& text : asked)
        QVERIFY2(file.ReadString("Messages", text.toStdString()).has_value(),
                 qPrintable(QLatin1String(name) + QStringLiteral(": ") + text));
    }
  }
};

QTEST_MAIN(CompletionBoxTest)
#include "completion_box_test.moc"
