/*
 * Builds and runs the main window. The constructor fills the language list, loads the stored
 * settings into the window's Job and Ui data, installs the translation and language-change hooks,
 * and wires the dialogs, help links and batch runner. It then translates the window and only after
 * that adds the command-line paths. fLang is shared by the window, its messages and every dialog,
 * and is pointed at the current language file before each translation. The destructor shuts the
 * batch run down and writes the settings back to the file they came from.
 */
#include "app/program.h"

#include <QDate>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "app/app_paths.h"
#include "app/file_list_model.h"
#include "app/gui_batch_run.h"
#include "app/main_window.h"
#include "app/qt_property_access.h"
#include "app/qt_translations.h"
#include "dialogs/form_about.h"
#include "dialogs/form_advanced.h"
#include "dialogs/form_browse_folder.h"
#include "dialogs/web_links.h"
#include "job/batch_runner.h"
#include "lang/language_list.h"
#include "settings/job_settings_store.h"
#include "settings/settings_store.h"

namespace quillmere {

// An empty settingsFile means SettingsStore::DefaultFileName(); the same path is read here and
// written by SaveSettings.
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

  // Loaded before TranslateWindow below, which takes its language from Ui().Language.
  LoadSettingsFile(fSettingsFile, window.Job(), window.Ui());

  // The lambda reads fLang when it is called, so messages follow whichever language file was set
  // last.
  window.SetTranslator([this](const QString& text) { return TranslateQtMessage(fLang, text); });
  window.SetLanguageChanged([this](const QString&) { TranslateWindow(); });
  WireDialogs();

  std::vector<std::string> soundFolders;
  for (const QString& folder : ProgramFolders()) soundFolders.push_back(folder.toStdString());
  fBatch = std::make_unique<TGuiBatchRun>(window, std::move(soundFolders));
  // fBatch exists before the hooks that use it are installed.
  window.SetBatchRunner([this](TQuillmere_Form1&) { fBatch->Start(); });
  window.OnStopRequested = [this] { fBatch->Stop(); };

  TranslateWindow();
  window.AddFromCommandLine(arguments);
}

TProgram::~TProgram() {
  fBatch->Shutdown();
  SaveSettings();
}

void TProgram::TranslateWindow() {
  InstallQtTranslations(QString::fromStdString(fWindow->Ui().Language));
  fLang.SetLangFile(LanguageFile(fFolders, fWindow->Ui().Language).string());
  // The language files know the captions without their mnemonics.
  fWindow->ClearMnemonics();
  TranslateQtForm(fLang, fWindow.get());
  // Mnemonics are assigned after translation, on the translated captions.
  fWindow->AssignMnemonics();
}

bool TProgram::SaveSettings() {
  return SaveSettingsFile(fSettingsFile, fWindow->Job(), fWindow->Ui());
}

void TProgram::Show() {
  TQuillmere_Form1& window = *fWindow;
  // The place and size of the last run, brought onto a screen that exists now; the first
  // time, the size the contents ask for within the screen, centred.
  const QByteArray geometry =
      QByteArray::fromBase64(QByteArray::fromStdString(window.Ui().WindowGeometry));
  const bool restored = !geometry.isEmpty() && window.restoreGeometry(geometry);
  if (!restored) window.FitToScreen();
  window.show();
  // Once the window manager has framed the window, the frame too must fit.
  QTimer::singleShot(0, &window, [&window, restored] {
    if (restored) return;
    window.FitToScreen();
  });
}

void TProgram::WireDialogs() {
  TQuillmere_Form1& window = *fWindow;
  auto message = [this](const QString& text) { return TranslateQtMessage(fLang, text); };
  // Dialogs are made for each opening and translated with the current language file.
  auto translateDialog = [this](QDialog& dialog) {
    // The language file is set again for each dialog, so it follows the language currently chosen
    // in the window.
    fLang.SetLangFile(LanguageFile(fFolders, fWindow->Ui().Language).string());
    TranslateQtForm(fLang, &dialog);
  };
  window.OnAdvanced = [this, translateDialog, message] {
    TFormAdvanced dialog(fWindow->Job(), fWindow.get());
    translateDialog(dialog);
    dialog.TranslateEntries(message);
    fWindow->RunOwnDialog(dialog);
  };
  window.OnAddFolderDialog = [this, message,
                              translateDialog](TQuillmere_Form1::TFolderChoice& choice) {
    TFormBrowseFolder dialog(fWindow->Ui(), message, fWindow.get());
    translateDialog(dialog);
    // On cancel, choice is left untouched and the caller gets false.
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
  // No control that does nothing: a button shows only where its address leads somewhere.
  const TWebLinks links = TWebLinks::Configured();
  // The arguments are in the order how-to-use, mail, web page.
  window.SetHelpLinksShown(!links.HowToUseAddress().isEmpty(), !links.MailAddress().isEmpty(),
                           !links.WebPageAddress().isEmpty());
  window.OnUserGuide = [] {
    const QUrl guide = LocalUserGuideAddress();
    // A local user guide is preferred; without one, the configured how-to-use address opens.
    OpenAddress(guide.isEmpty() ? TWebLinks::Configured().HowToUseAddress() : guide);
  };
  // The hidden "LNG" button: every text of the window and of the dialogs as they show them.
  window.OnWriteTemplate = [this, message] {
    const TSaveKindsProperties kinds{TSaveKindProperties::skStringProperties};
    // The window's texts are saved without mnemonics, the form TranslateWindow expects, and the
    // marks are then put back.
    fWindow->ClearMnemonics();
    SaveQtForm(fLang, fWindow.get(), kinds);
    fWindow->AssignMnemonics();
    {
      // Each dialog is built only for its texts, is never shown, and is destroyed when its scope
      // ends.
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
