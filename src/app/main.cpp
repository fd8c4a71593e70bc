#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <exception>

#include "app/program.h"

namespace {

constexpr const char* kHelp =
    "Usage: quillmere [FILE|FOLDER]...\n"
    "Quillmere: resizes and converts photographs in batches, in a window.\n"
    "\n"
    "The files and folders given are put in the window's file list (a folder adds every\n"
    "picture in it). Sizes, formats and the other settings are chosen in the window and kept\n"
    "for the next start; quillmere-cli runs the same batches from the command line.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print this help and exit\n"
    "  --version      Print the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the window's toolkit starts, so that they work without a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("quillmere " QUILLMERE_VERSION_TEXT "\n", stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillmere"));
  // Lets the desktop match the window with its entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(QUILLMERE_APP_ID));
  // The installed theme icon; run from the build folder, the logo built into the program.
  Q_INIT_RESOURCE(dialogs);
  QApplication::setWindowIcon(QIcon::fromTheme(
      QStringLiteral(QUILLMERE_APP_ID), QIcon(QStringLiteral(":/quillmere/quillmere_logo.png"))));
  try {
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    quillmere::TProgram program(arguments);
    program.Show();
    return app.exec();
  } catch (const std::exception& error) {
    // Whatever escapes start-up is shown and ends the program.
    QMessageBox::critical(nullptr, QStringLiteral("Quillmere"), QString::fromUtf8(error.what()));
    return 1;
  }
}
