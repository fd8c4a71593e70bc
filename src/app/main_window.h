#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filelist/file_list.h"
#include "filelist/list_file.h"
#include "job/job_settings.h"
#include "settings/job_settings_store.h"

class QAbstractButton;
class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QItemSelection;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableView;
class QWidget;

namespace quillmere {

class TFileListModel;
class TOverallProgress;
class TJobExtrasPanel;
class TPreview;
class TSpinEdit;
class TGuiFileListHost;

// The program's main window: the file list, every control that sets a field of the job, and
// Start, STOP and Close. Each control writes its field the moment it changes; the window never
// checks a whole set of settings.
class TQuillmere_Form1 : public QMainWindow {
  Q_OBJECT

 public:
  // Texts through which every user-visible message passes; the English text is the key.
  using TTranslate = std::function<QString(const QString&)>;
  // Runs when Start is pressed with a non-empty list; the window has already switched to
  // its running state.
  using TRunBatch = std::function<void(TQuillmere_Form1&)>;

  explicit TQuillmere_Form1(QWidget* parent = nullptr);
  ~TQuillmere_Form1() override;

  JobSettings& Job() { return fJob; }
  StoredUiSettings& Ui() { return fUi; }
  FileList& Files() { return fFiles; }
  TFileListModel& FilesModel() { return *fModel; }
  TJobExtrasPanel& Extras() { return *JobExtras; }

  void SetTranslator(TTranslate translate) { fTranslate = std::move(translate); }
  QString TranslateMessage(const QString& text) const;
  void SetBatchRunner(TRunBatch run) { fRunBatch = std::move(run); }
  // Called after the language changed; the language layer translates the window.
  void SetLanguageChanged(std::function<void(const QString&)> handler) {
    fLanguageChanged = std::move(handler);
  }
  // Handlers of the buttons whose dialogs live elsewhere; each is optional.
  std::function<void()> OnAdvanced;
  // The folder dialog of "Add Folder ...": fills the choice and returns true on OK.
  struct TFolderChoice {
    QString Folder;
    QString Patterns;
    bool Recurse = false;
  };
  std::function<bool(TFolderChoice&)> OnAddFolderDialog;
  std::function<void()> OnWriteTemplate;
  std::function<void()> OnStopRequested;
  std::function<void()> OnHowToUse;
  std::function<void()> OnMailUs;
  std::function<void()> OnWebPage;
  std::function<void()> OnAbout;
  // F1: the user guide.
  std::function<void()> OnUserGuide;
  // Hides the help buttons that would lead nowhere (no guide installed, no support address).
  void SetHelpLinksShown(bool howToUse, bool mailUs, bool webPage);

  // Mnemonics of the main buttons and tabs are made from their captions in the current
  // language: they are taken off before the language layer reads or replaces the captions
  // (its keys are the plain texts) and given again afterwards.
  void ClearMnemonics();
  void AssignMnemonics();
  // After a change of language: the count label in the new language, and a window large
  // enough for the new texts, as far as the screen allows.
  void AfterTranslation();
  // Sizes the window to its contents within the available area of its screen; the pages
  // scroll where the screen is smaller than they are.
  void FitToScreen();

  // Fills every control from the job, in the fixed order the links depend on.
  void ShowStep();
  // The first tab becomes the active page; run when the window gets the focus for the first
  // time and after each of the program's own dialogs.
  void ActivateStep();
  // Runs one of the program's own dialogs, then the activate step.
  int RunOwnDialog(QDialog& dialog);

  // The entries of the language box, each with its flag picture (an empty path for none).
  struct TLanguageItem {
    QString Name;
    QString Flag;
  };
  void FillLanguageBox(const std::vector<TLanguageItem>& languages);

  // The file list operations of the buttons, drop and command line.
  void AddFiles(const QStringList& paths);
  void AddFolder(const QString& folder, const QString& patterns, bool recurse);
  void DropPaths(const QStringList& paths);
  void AddFromCommandLine(const QStringList& arguments);
  void LoadList(const QString& fileName);
  void SaveList(const QString& fileName);
  void UpdateCountLabel();
  void PreviewRow(int row);

  // Presets as chosen from their menus.
  void ApplyPixelPreset(const QString& caption);
  void ApplyPercentPreset(const QString& caption);
  void ApplyPrintPreset(const QString& caption);

  // The run's side of the window.
  bool Running() const { return fRunning; }
  void SetRunning(bool running);
  bool StopRequested() const;
  void SetProgress(int percent);
  // Files done of the run's total and the time left, beside the per-image bar.
  TOverallProgress& OverallProgress() { return *ProgressBarAll; }
  void ShowFilesTab();
  void ScrollToRow(int row);

  // The untranslated print-size captions, in menu order (separators left out).
  static const std::vector<QString>& PrintPresetCaptions();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateControls();
  QWidget* CreateFilesTab();
  QWidget* CreateParametersTab();
  QWidget* CreateResultTab();
  QWidget* CreateHelpTab();
  void CreateMenus();
  void ConnectHandlers();

  // Rules and handlers.
  void SizeModeRule();
  void UseModeRule();
  void JpegRule();
  void ConditionRule();
  void OutputFolderRule();
  void OutputFormatChoice();
  void AspectChoice();
  void UpdateMegaPixels();
  void RebuildTranslatedTexts();
  void OnWidthChanged();
  void OnHeightChanged();
  void OnWidthActChanged();
  void OnHeightActChanged();
  void LinkHeightToWidth();
  void LinkWidthToHeight();
  void LinkHeightActToWidthAct();
  void LinkWidthActToHeightAct();
  void FitFileNameColumn();
  std::vector<QAbstractButton*> MnemonicButtons() const;
  void OnWidthPerChanged();
  void OnHeightPerChanged();
  void OnResComboChanged(const QString& text);
  void OnLanguageChosen(int index);
  void OnStart();
  void OnStop();
  void OnBrowse();
  void OnAddFilesButton();
  void OnAddFolderButton();
  void OnRemove();
  void OnClearAll();
  void OnLoadListButton();
  void OnSaveListButton();
  void OnSortColumn(int column);
  void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void AfterAdd(std::vector<std::string> collection);
  void ShowMenuBelow(QMenu* menu, QPushButton* button);
  void ShowError(const QString& text);
  QString ListFileErrorText(const EListFileError& error) const;

  JobSettings fJob;
  StoredUiSettings fUi;
  FileList fFiles;
  TFileListModel* fModel = nullptr;
  std::unique_ptr<TGuiFileListHost> fListHost;
  TTranslate fTranslate;
  TRunBatch fRunBatch;
  std::function<void(const QString&)> fLanguageChanged;
  bool fRunning = false;
  bool fActivatedOnce = false;
  int fAddsRunning = 0;
  // Untranslated copies taken when the window was made, so that the texts can be
  // translated again after every change of language.
  QStringList fFilterItems;
  QStringList fAspectItems;

  // Top and bottom rows.
  QComboBox* ComboBoxLang = nullptr;
  QPushButton* ButtonHelp = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  TOverallProgress* ProgressBarAll = nullptr;
  QPushButton* StartBtn = nullptr;
  QPushButton* StopBtn = nullptr;
  QPushButton* ExitBtn = nullptr;
  QPushButton* Button1 = nullptr;

  // "1 - FILES".
  QTableView* ListView1 = nullptr;
  QLabel* LabelFiles = nullptr;
  QLabel* LabelPath = nullptr;
  TPreview* ImagePreview = nullptr;

  // "2 - PARAMETERS".
  QRadioButton* PixelsRadioBtn = nullptr;
  QRadioButton* PercentRadioBtn = nullptr;
  QRadioButton* ActualRadioBtn = nullptr;
  TSpinEdit* WidthEdit = nullptr;
  TSpinEdit* HeightEdit = nullptr;
  QPushButton* ButtonV = nullptr;
  QLabel* LabelMega = nullptr;
  QLabel* LabelMega0 = nullptr;
  TSpinEdit* WidthEditPer = nullptr;
  TSpinEdit* HeightEditPer = nullptr;
  QPushButton* ButtonVPer = nullptr;
  TSpinEdit* WidthEditAct = nullptr;
  TSpinEdit* HeightEditAct = nullptr;
  QPushButton* ButtonVAct = nullptr;
  QComboBox* ResCombo = nullptr;
  QComboBox* UnitsCombo = nullptr;
  QComboBox* UseCombo = nullptr;
  QLabel* LabelAspectRat = nullptr;
  QCheckBox* DetectBox = nullptr;
  QCheckBox* ShowAdvBox = nullptr;
  QGroupBox* GroupBoxAdv = nullptr;
  TJobExtrasPanel* JobExtras = nullptr;  // pixel count, presets and the output model
  QCheckBox* BoxSmall = nullptr;
  QCheckBox* BoxExif = nullptr;
  QComboBox* FilterCombo = nullptr;
  QComboBox* AspectCombo = nullptr;
  QLabel* LabelAspect = nullptr;
  QRadioButton* QualityRadio = nullptr;
  QRadioButton* SizeRadio = nullptr;
  TSpinEdit* QualityEdit = nullptr;
  TSpinEdit* SizeEdit = nullptr;
  QComboBox* ComboBoxCond = nullptr;
  TSpinEdit* EditWidthCond = nullptr;
  TSpinEdit* EditHeightCond = nullptr;
  QCheckBox* chkbxSave = nullptr;
  std::vector<QWidget*> fPixelRow;
  std::vector<QWidget*> fPercentRow;
  std::vector<QWidget*> fPrintRow;
  std::vector<QWidget*> fQualityRow;
  std::vector<QWidget*> fSizeRow;
  std::vector<QWidget*> fConditionSizes;

  // "3 - RESULT".
  QLineEdit* EditPath = nullptr;
  QLabel* LabelPath2 = nullptr;
  QPushButton* BrowseBtn = nullptr;
  QCheckBox* BoxSourceFolder = nullptr;
  QCheckBox* BoxChildFolder = nullptr;
  QLineEdit* EditChildFolder = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QPushButton* AdvancedBtn = nullptr;
  QCheckBox* CheckBoxRename = nullptr;
  QWidget* PanelRename = nullptr;
  QLineEdit* EditPrefix = nullptr;
  QLineEdit* EditSuffix = nullptr;

  // Preset menus.
  QMenu* MenuPixels = nullptr;
  QMenu* MenuPer = nullptr;
  QMenu* MenuAct = nullptr;
  std::vector<QAction*> fPrintActions;
  QString fHelpTabCaption;
};

}  // namespace quillmere
