/*
 * Builds the ordered folder list the program searches, dropping empty and duplicate folders after
 * cleaning their paths, and finds a named file in the first folder that holds it.
 */
#include "app/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quillmere {

QStringList ProgramFolders() {
  QStringList folders;
  auto add = [&folders](const QString& folder) {
    if (folder.isEmpty()) return;
    const QString clean = QDir::cleanPath(folder);
    if (!folders.contains(clean)) folders << clean;
  };
  add(QCoreApplication::applicationDirPath());
  add(QStringLiteral(QUILLMERE_INSTALL_DATADIR));
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  // An unset or relative XDG_DATA_HOME falls back to ~/.local/share under the home folder.
  if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/share");
  add(base + QStringLiteral("/quillmere"));
  return folders;
}

QString FindProgramFile(const QString& name) {
  if (name.isEmpty()) return {};
  for (const QString& folder : ProgramFolders()) {
    const QFileInfo file(folder + QLatin1Char('/') + name);
    if (file.isFile()) return file.filePath();
  }
  return {};
}

}  // namespace quillmere
