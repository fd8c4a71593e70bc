// Writes a picture of the main window for each of its pages, for the user guide:
//   app_screenshots OUTPUT_FOLDER [FILES...]
// The settings are read from and stored to a file of their own inside OUTPUT_FOLDER's parent
// temporary folder, so the user's settings stay untouched.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "app/main_window.h"
#include "app/program.h"

using namespace quillmere;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString folder = args.value(1, QStringLiteral("."));
  QDir().mkpath(folder);
  QTemporaryDir settings;
  TProgram program(args.mid(2), settings.filePath(QStringLiteral("Quillmere.reg")).toStdString());
  TQuillmere_Form1& window = program.Window();
  window.Ui().ShowAdv = true;
  program.Show();
  auto* pages = window.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
  const char* const names[] = {"main-files", "main-parameters", "main-result", "main-help"};
  QTimer::singleShot(300, [&] {
    for (int i = 0; i < pages->count(); ++i) {
      pages->setCurrentIndex(i);
      app.processEvents();
      window.grab().save(folder + QLatin1Char('/') + QLatin1String(names[i]) + ".png");
    }
    app.quit();
  });
  return app.exec();
}
