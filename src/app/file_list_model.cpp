/*
 * Presents the core's FileList as a flat two-column table model, reading the list live on each
 * call. Refresh resets the whole view after structural changes, while RefreshMarks reports only
 * the check-mark column as changed.
 */
#include "app/file_list_model.h"

#include <QApplication>
#include <QStyle>

namespace quillmere {

TFileListModel::TFileListModel(FileList& list, QObject* parent)
    : QAbstractTableModel(parent), fList(list) {
  // Without an application object there is no style to take the icon from, so done rows show no
  // mark.
  if (qApp) fDoneIcon = qApp->style()->standardIcon(QStyle::SP_DialogApplyButton);
}

int TFileListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has rows, so tree views never expand an item.
  return parent.isValid() ? 0 : static_cast<int>(fList.Count());
}

int TFileListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
  // The list may have changed while the view still holds an older row count.
  if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= fList.Count()) return {};
  const FileListEntry& row = fList.Rows()[std::size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(index.column() == 0 ? row.FileName : row.Directory);
    case Qt::DecorationRole:
      if (index.column() == 0 && row.State == FileListEntry::kStateDone) return fDoneIcon;
      return {};
    default:
      return {};
  }
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 2)
    return fCaptions[section];
  return QAbstractTableModel::headerData(section, orientation, role);
}

void TFileListModel::SetColumnCaptions(const QString& fileName, const QString& directory) {
  fCaptions[0] = fileName;
  fCaptions[1] = directory;
  emit headerDataChanged(Qt::Horizontal, 0, 1);
}

void TFileListModel::Refresh() {
  beginResetModel();
  endResetModel();
}

void TFileListModel::RefreshMarks() {
  if (fList.Count() == 0) return;
  // Only column 0 and the decoration role are reported, since the mark shows nowhere else; the
  // empty-list return avoids building index(-1, 0).
  emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
}

}  // namespace quillmere
