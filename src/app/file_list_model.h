#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>

#include "filelist/file_list.h"

namespace quillmere {

// The two columns of the file list ("File Name", "Directory") over the core's FileList, which
// stays free of Qt. The list is changed by the window through the core; Refresh() tells the
// view afterwards. A row marked done by the batch carries a check mark.
class TFileListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TFileListModel(FileList& list, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  void SetColumnCaptions(const QString& fileName, const QString& directory);
  // After the rows were added, removed or reordered.
  void Refresh();
  // After only the marks of rows changed.
  void RefreshMarks();

  FileList& List() { return fList; }

 private:
  FileList& fList;
  QString fCaptions[2] = {QStringLiteral("File Name"), QStringLiteral("Directory")};
  QIcon fDoneIcon;
};

}  // namespace quillmere
