#include "app/program.h"

#include <QDate>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>

#include "app/app_paths.h"
#include "app/file_list_model.h"
#include "app/gui_batch_host.h"
#include "app/main_window.h"
#include "app/qt_property_access.h"
#include "dialogs/form_about.h"
#include "dialogs/form_advanced.h"
#include "dialogs/form_browse_folder.h"
#include "dialogs/web_links.h"
#include "job/batch_runner.h"
#include "lang/language_list.h"
#include "settings/job_settings_store.h"
#include "settings/settings_store.h"

namespace quillmere {

TProgram::TProgram(const QStringList& arguments, std::string settingsFile)
    : fFolders(LanguageSearchFolders(QUILLMERE_INSTALL_DATADIR)),
      fSettingsFile(settingsFile.empty() ? SettingsStore::DefaultFileName()
                                         : std::move(settingsFile)),
      fWindow(std::make_unique<TQuillmere_Form1>()) {
  TQuillmere_Form1& window = *fWindow;
  window.setWindowTitle(QStringLiteral("Quillmere ") + ProgramVersionText());

  std::vector<TQuillmere_Form1::TLanguageItem> languages;
  for (const TLanguageEntry& entry : ListLanguages(fFolders))
    languages.push_back(
        {QString::fromStdString(entry.Name), QString::fromStdString(entry.Flag.string())});
  window.FillLanguageBox(languages);

  LoadSettingsFile(fSettingsFile, window.Job(), window.Ui());

  window.SetTranslator([this](const QString& text) { return TranslateQtMessage(fLang, text); });
  window.SetLanguageChanged([this](const QString&) { TranslateWindow(); });
  WireDialogs();

  fHost = std::make_unique<TGuiBatchHost>(window);
  fRunner = std::make_unique<TBatchRunner>(*fHost);
  // Loads for the batch make the pixels square.
  fRunner->IO().AutoAdjustDPI = true;
  window.SetBatchRunner([this](TQuillmere_Form1& w) {
    TBatchOptions options;
    for (const QString& folder : ProgramFolders())
      options.SoundFolders.push_back(folder.toStdString());
    fRunner->Start(w.Files(), w.Job(), options);
    w.FilesModel().RefreshMarks();
  });
  window.OnStopRequested = [this] { fRunner->Stop(); };

  TranslateWindow();
  window.AddFromCommandLine(arguments);
}

TProgram::~TProgram() {
  fRunner->Stop();
  SaveSettings();
}

void TProgram::TranslateWindow() {
  fLang.SetLangFile(LanguageFile(fFolders, fWindow->Ui().Language).string());
  TranslateQtForm(fLang, fWindow.get());
}

bool TProgram::SaveSettings() {
  return SaveSettingsFile(fSettingsFile, fWindow->Job(), fWindow->Ui());
}

void TProgram::Show() {
  TQuillmere_Form1& window = *fWindow;
  window.resize(window.sizeHint().expandedTo(QSize(900, 580)));
  window.setFixedSize(window.size());
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    window.move(screen->availableGeometry().center() - window.rect().center());
  window.show();
}

void TProgram::WireDialogs() {
  TQuillmere_Form1& window = *fWindow;
  auto message = [this](const QString& text) { return TranslateQtMessage(fLang, text); };
  // Dialogs are made for each opening and translated with the current language file.
  auto translateDialog = [this](QDialog& dialog) {
    fLang.SetLangFile(LanguageFile(fFolders, fWindow->Ui().Language).string());
    TranslateQtForm(fLang, &dialog);
  };
  window.OnAdvanced = [this, translateDialog] {
    TFormAdvanced dialog(fWindow->Job(), fWindow.get());
    translateDialog(dialog);
    fWindow->RunOwnDialog(dialog);
  };
  window.OnAddFolderDialog = [this, message,
                              translateDialog](TQuillmere_Form1::TFolderChoice& choice) {
    TFormBrowseFolder dialog(fWindow->Ui(), message, fWindow.get());
    translateDialog(dialog);
    if (fWindow->RunOwnDialog(dialog) != QDialog::Accepted) return false;
    choice = {dialog.FolderPath(), dialog.Patterns(), dialog.IncludeSubfolders()};
    return true;
  };
  window.OnAbout = [this, translateDialog] {
    TFormAbout dialog(TWebLinks::Configured(), QDate::currentDate().year(), fWindow.get());
    translateDialog(dialog);
    fWindow->RunOwnDialog(dialog);
  };
  window.OnHowToUse = [] { OpenHowToUse(); };
  window.OnWebPage = [] { OpenWebPage(); };
  window.OnMailUs = [] { OpenMailUs(); };
  // The hidden "LNG" button: every text of the window and of the dialogs as they show them.
  window.OnWriteTemplate = [this, message] {
    const TSaveKindsProperties kinds{TSaveKindProperties::skStringProperties};
    SaveQtForm(fLang, fWindow.get(), kinds);
    {
      TFormAbout about(TWebLinks::Configured(), QDate::currentDate().year(), fWindow.get());
      SaveQtForm(fLang, &about, kinds);
    }
    {
      TFormAdvanced advanced(fWindow->Job(), fWindow.get());
      SaveQtForm(fLang, &advanced, kinds);
    }
    TFormBrowseFolder folder(fWindow->Ui(), message, fWindow.get());
    SaveQtForm(fLang, &folder, kinds);
  };
}

}  // namespace quillmere
