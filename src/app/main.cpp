#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "app/program.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillmere"));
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
