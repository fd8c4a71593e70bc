#pragma once

#include <QString>
#include <QStringList>

namespace quillmere {

// The folders that stand for the program's folder, in the order files are looked up: the
// executable's folder, the installed data folder, then the user's data folder.
QStringList ProgramFolders();
// The first existing file of that name in the program's folders, or the empty text.
QString FindProgramFile(const QString& name);

}  // namespace quillmere
