#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "settings/job_settings_store.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace quillmere {

// "Folder with files": the folder that "Add Folder ..." scans, whether its subfolders are
// scanned too, and which file types are taken. Its three values live in the stored UI
// settings: shown when the dialog opens, written back on OK only.
class TFormBrowseFolder : public QDialog {
  Q_OBJECT

 public:
  // Every text the dialog shows at run time (the folder browser's title, the close check's
  // message) passes through `translate`; without one the English text is shown.
  using TTranslate = std::function<QString(const QString&)>;

  explicit TFormBrowseFolder(StoredUiSettings& ui, TTranslate translate = {},
                             QWidget* parent = nullptr);

  // What "Add Folder ..." reads after OK: the folder as typed, and the pattern list of the
  // chosen file type ("*.jpg;*.jpeg;..."). With no file type chosen the last entry,
  // "All Files (*.*)", is selected and its pattern "*.*" used.
  QString FolderPath() const;
  bool IncludeSubfolders() const;
  QString Patterns();

  // OK: stores the three values, then closes only when the folder exists; otherwise says
  // so and stays open with everything as typed.
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Browse();
  QString Translate(const QString& text) const;

  StoredUiSettings& fUi;
  TTranslate fTranslate;
  QLineEdit* fFolderPath = nullptr;
  QCheckBox* fIncludeSubfolders = nullptr;
  QComboBox* fFileTypes = nullptr;
};

}  // namespace quillmere
