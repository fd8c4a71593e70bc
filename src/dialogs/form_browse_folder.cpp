/*
 * Builds a folder-scan dialog with a path field and browse button, a subfolder check box, and a
 * file-type list filled from FolderDialogPatternTable. Each file-type entry shows its translated
 * name and carries its pattern string as item data. Each show started by the program loads the
 * three values from the stored UI settings. accept writes them back and closes only when the path
 * is an existing directory. After exec the caller reads FolderPath, IncludeSubfolders and
 * Patterns.
 */
#include "dialogs/form_browse_folder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "dialogs/dialog_support.h"
#include "filelist/file_list.h"

namespace quillmere {

namespace {

constexpr QSize kDesignSize(640, 315);

// The length comes from the view, so the text need not be null-terminated.
QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TFormBrowseFolder::TFormBrowseFolder(StoredUiSettings& ui, TTranslate translate, QWidget* parent)
    : QDialog(parent), fUi(ui), fTranslate(std::move(translate)) {
  setObjectName(QStringLiteral("FormBrowseFolder"));
  setWindowTitle(QStringLiteral("Folder with files"));

  auto* pathGroup = new QGroupBox(QStringLiteral("Folder path"), this);
  pathGroup->setObjectName(QStringLiteral("GroupBox1"));
  fFolderPath = new QLineEdit(pathGroup);
  fFolderPath->setObjectName(QStringLiteral("FolderPathEdit"));
  auto* browse = new QPushButton(QStringLiteral("Browse ..."), pathGroup);
  browse->setObjectName(QStringLiteral("BrowseButton"));
  // With auto-default off, Browse does not take over the Return key when it has focus; Return
  // keeps pressing OK.
  browse->setAutoDefault(false);
  connect(browse, &QPushButton::clicked, this, &TFormBrowseFolder::Browse);
  auto* pathRow = new QHBoxLayout(pathGroup);
  pathRow->addWidget(fFolderPath, 1);
  pathRow->addWidget(browse);

  fIncludeSubfolders = new QCheckBox(QStringLiteral("Include subfolders"), this);
  fIncludeSubfolders->setObjectName(QStringLiteral("CheckBoxInclude"));

  auto* typesGroup = new QGroupBox(QStringLiteral("File types"), this);
  typesGroup->setObjectName(QStringLiteral("GroupBox2"));
  fFileTypes = new QComboBox(typesGroup);
  fFileTypes->setObjectName(QStringLiteral("FilterCombo"));
  fFileTypes->setEditable(false);
  // Long pattern names must not widen the dialog beyond its design size.
  fFileTypes->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Twenty characters is the width the combo keeps to, whatever the entries' lengths.
  fFileTypes->setMinimumContentsLength(20);
  for (const FilePatternEntry& entry : FolderDialogPatternTable())
    fFileTypes->addItem(Translate(FromView(entry.Name)), FromView(entry.Patterns));
  auto* typesRow = new QHBoxLayout(typesGroup);
  typesRow->addWidget(fFileTypes);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ButtonOK"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pathGroup);
  layout->addWidget(fIncludeSubfolders);
  layout->addWidget(typesGroup);
  layout->addStretch();
  layout->addLayout(buttons);
}

QString TFormBrowseFolder::FolderPath() const {
  return fFolderPath->text();
}

bool TFormBrowseFolder::IncludeSubfolders() const {
  // Reads the stored setting, not the check box, so it matches the box only after accept has
  // stored it.
  return fUi.SubFolder;
}

QString TFormBrowseFolder::Patterns() {
  // With no selection the last entry is chosen. If the list is empty, count() - 1 is -1, the data
  // is empty, and "*.*" is returned.
  if (fFileTypes->currentIndex() < 0) fFileTypes->setCurrentIndex(fFileTypes->count() - 1);
  const QString patterns = fFileTypes->currentData().toString();
  return patterns.isEmpty() ? QStringLiteral("*.*") : patterns;
}

void TFormBrowseFolder::showEvent(QShowEvent* event) {
  // Spontaneous shows, such as restoring from minimised, keep what the user has typed.
  if (!event->spontaneous()) {
    fIncludeSubfolders->setChecked(fUi.SubFolder);
    fFolderPath->setText(QString::fromStdString(fUi.FolderPath));
    // The stored file type is an entry index; SelectEntry receives it as stored.
    dialogs_detail::SelectEntry(fFileTypes, fUi.FileTypes);
    dialogs_detail::FitAndCentre(this, kDesignSize);
  }
  QDialog::showEvent(event);
}

void TFormBrowseFolder::accept() {
  // Stored before the check: a path that fails it is still remembered if the user cancels.
  fUi.SubFolder = fIncludeSubfolders->isChecked();
  fUi.FolderPath = fFolderPath->text().toStdString();
  fUi.FileTypes = fFileTypes->currentIndex();

  const QString path = fFolderPath->text();
  // An empty path is rejected outright, and a path naming a file rather than a directory fails
  // too. Returning without QDialog::accept keeps the dialog open.
  if (path.isEmpty() || !QFileInfo(path).isDir()) {
    QMessageBox::warning(this, QGuiApplication::applicationDisplayName(),
                         Translate(QStringLiteral("Folder path does not exist.")));
    return;
  }
  QDialog::accept();
}

void TFormBrowseFolder::Browse() {
  const QString typed = fFolderPath->text();
  // Starts the browser at the typed folder if it exists, otherwise at the home folder.
  const QString start = !typed.isEmpty() && QFileInfo(typed).isDir() ? typed : QDir::homePath();
  const QString folder = QFileDialog::getExistingDirectory(
      this, Translate(QStringLiteral("Choose the folder:")), start);
  // An empty result means the browser was cancelled, and the field is left as typed. Separators
  // are made native, e.g. "C:/Photos" becomes "C:\Photos" on Windows.
  if (!folder.isEmpty()) fFolderPath->setText(QDir::toNativeSeparators(folder));
}

QString TFormBrowseFolder::Translate(const QString& text) const {
  // With no translator set, the English text is returned unchanged.
  return fTranslate ? fTranslate(text) : text;
}

}  // namespace quillmere
