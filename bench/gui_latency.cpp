// How long the window's event loop stalls while a batch runs:
//   gui_latency [--same-thread] PHOTOS [SCREENSHOT.png [SECONDS]]
// Adds every image of the folder PHOTOS, fits them into 800 x 600 JPEG files in a temporary
// folder and presses Start. A precise timer ticks every 5 ms meanwhile; the delay of each
// tick beyond its interval is the time the window could not repaint or answer input. Prints
// the run's wall time and the delays (largest, 99th percentile, median). With SCREENSHOT,
// the screen is saved SECONDS (default 2) into the run. Run it on a display, e.g. under
// xvfb-run; the user's settings are not touched. --same-thread runs the batch on the
// window's thread, which then handles its events only at the run's yield points (once per
// file and per frame), for comparison.
#include <sys/resource.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/gui_batch_run.h"
#include "app/main_window.h"
#include "app/program.h"

using namespace quillmere;

namespace {

// Times the window's own work: the longest single event it handled. A delay much longer
// than that was spent waiting for the processor, not in the window.
class TTimedApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    if (fDepth > 0) return QApplication::notify(receiver, event);
    // The receiver may be gone once the event is handled.
    const char* receiverClass = receiver->metaObject()->className();
    const int type = int(event->type());
    ++fDepth;
    QElapsedTimer clock;
    clock.start();
    const bool result = QApplication::notify(receiver, event);
    const double ms = clock.nsecsElapsed() / 1e6;
    --fDepth;
    if (Timing && ms > Longest) {
      Longest = ms;
      LongestWhat = QStringLiteral("%1 for %2").arg(type).arg(QString::fromLatin1(receiverClass));
    }
    return result;
  }

  bool Timing = false;
  double Longest = 0;
  QString LongestWhat;

 private:
  int fDepth = 0;
};

}  // namespace

int main(int argc, char** argv) {
  TTimedApplication app(argc, argv);
  QStringList args = app.arguments();
  const bool sameThread = args.size() > 1 && args[1] == QStringLiteral("--same-thread");
  if (sameThread) args.removeAt(1);
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: gui_latency [--same-thread] PHOTOS [SCREENSHOT.png [SECONDS]]\n");
    return 2;
  }
  const QString screenshot = args.value(2);
  const qint64 shotAt = qint64(args.value(3, QStringLiteral("2")).toDouble() * 1000);
  QTemporaryDir work;
  TProgram program({args[1]}, work.filePath(QStringLiteral("Quillmere.reg")).toStdString());
  TQuillmere_Form1& window = program.Window();
  window.Job().Path = work.filePath(QStringLiteral("out")).toStdString();
  window.Job().Extension = "jpg";
  window.Job().SizeMode = 1;
  window.Job().NewWidth = 800;
  window.Job().NewHeight = 600;
  window.Job().NewUse = 3;
  program.Show();
  std::printf("%zu files, the batch on %s\n", window.Files().Count(),
              sameThread ? "the window's thread" : "a thread of its own");

  constexpr int kTickMs = 5;
  QElapsedTimer run;
  QElapsedTimer sinceTick;
  std::vector<double> delays;
  bool measuring = false;
  bool completed = false;
  bool shot = false;

  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(kTickMs);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (measuring) {
      const double delay = std::max(0.0, sinceTick.nsecsElapsed() / 1e6 - kTickMs);
      delays.push_back(delay);
      if (delay > 100)
        std::printf("  %.0f ms without events, %.2f s into the run\n", delay,
                    run.elapsed() / 1000.0);
    }
    sinceTick.restart();
    if (measuring && !shot && !screenshot.isEmpty() && run.elapsed() > shotAt) {
      shot = true;
      app.Timing = false;
      if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(screenshot);
      app.Timing = !sameThread;
      // The picture is taken on the window's thread: its time is not the run's.
      sinceTick.restart();
    }
  });
  // The completion box ends the measurement; it is answered No.
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (measuring) {
      measuring = false;
      app.Timing = false;
      completed = true;
    }
    box->button(QMessageBox::No)->click();
  });
  QTimer finished;
  finished.setInterval(20);
  QObject::connect(&finished, &QTimer::timeout, [&] {
    if (completed && !window.Running()) app.quit();
  });

  QTimer::singleShot(500, [&] {
    auto* start = window.findChild<QPushButton*>(QStringLiteral("StartBtn"));
    measuring = true;
    app.Timing = !sameThread;
    run.start();
    sinceTick.start();
    tick.start();
    answer.start();
    finished.start();
    if (sameThread) {
      program.Batch().Host().BeginRun();
      program.Batch().Runner().Start(window.Files(), window.Job());
    } else {
      start->click();
    }
  });
  app.exec();
  const double wall = run.elapsed() / 1000.0;
  // What the window's thread spent itself, the run included when it is on that thread.
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const double windowCpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;

  std::sort(delays.begin(), delays.end());
  const auto at = [&](double q) {
    return delays.empty() ? 0.0 : delays[std::size_t(q * double(delays.size() - 1))];
  };
  const auto over = std::count_if(delays.begin(), delays.end(), [](double d) { return d > 100; });
  std::printf(
      "run %.2f s; event-loop delay: max %.1f ms, p99 %.1f ms, median %.1f ms; "
      "%zu ticks, %ld over 100 ms\n",
      wall, delays.empty() ? 0.0 : delays.back(), at(0.99), at(0.5), delays.size(), long(over));
  std::printf("processor time of the window's thread: %.2f s\n", windowCpu);
  if (!sameThread)
    std::printf("longest event the window handled: %.1f ms (event type %s)\n", app.Longest,
                qPrintable(app.LongestWhat));
  return 0;
}
