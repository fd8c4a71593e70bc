#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "filelist/file_list.h"
#include "job/job_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;

namespace quillmere {

// The part of the advanced panel that holds the settings beyond the classic ones (a pixel
// count for the new size, the name template with a preview of the names, what happens to
// outputs that exist, kept dates, extra sizes written from the same picture) and the preset menu:
// save the current settings as a preset, load one in their place, delete one. Each control writes
// its field the moment it changes.
class TJobExtrasPanel : public QWidget {
  Q_OBJECT

 public:
  using TTranslate = std::function<QString(const QString&)>;

  TJobExtrasPanel(JobSettings& job, TTranslate translate, QWidget* parent = nullptr);

  // Where the presets live; the user's configuration folder unless a test says otherwise.
  void SetPresetFolder(std::string folder) { fPresetFolder = std::move(folder); }
  const std::string& PresetFolder() const { return fPresetFolder; }
  // Called after a preset replaced the settings, so that the window shows them.
  std::function<void()> OnSettingsReplaced;
  // The first rows of the file list, for the preview of the names.
  std::function<std::vector<FileListEntry>()> PreviewEntries;
  // Shows the names the first files would get (or why the template cannot be used).
  void UpdatePreview();

  // Fills the controls from the job.
  void ShowValues();

  // The menu's actions, reachable for tests: save under `name` (asking before replacing a
  // preset when `confirm` is set), load, delete. False when the action did not happen;
  // failures are shown in a message box unless quiet.
  bool SavePresetAs(const QString& name, bool confirm = true);
  bool LoadPresetNamed(const QString& name);
  bool DeletePresetNamed(const QString& name);
  // No message boxes: failures are only kept in LastError (for tests).
  void SetQuiet(bool quiet) { fQuiet = quiet; }
  // The message of the last failure.
  const QString& LastError() const { return fLastError; }
  QMenu* PresetMenu() const { return fMenu; }

 private:
  void RebuildMenu();
  // Says why the extra sizes cannot be used, or nothing.
  void UpdateAlsoFeedback();
  void Fail(const QString& text);

  JobSettings& fJob;
  TTranslate fTranslate;
  std::string fPresetFolder;
  QPushButton* fPresetButton = nullptr;
  QMenu* fMenu = nullptr;
  QSpinBox* fAreaEdit = nullptr;
  QLineEdit* fTemplateEdit = nullptr;
  QLabel* fPreview = nullptr;
  QComboBox* fConflictCombo = nullptr;
  QCheckBox* fSkipBox = nullptr;
  QCheckBox* fDatesBox = nullptr;
  QCheckBox* fMirrorBox = nullptr;
  QLineEdit* fAlsoEdit = nullptr;
  QLabel* fAlsoError = nullptr;
  QString fLastError;
  bool fQuiet = false;
};

}  // namespace quillmere
