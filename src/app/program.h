#pragma once

#include <QStringList>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lang/lang_changer.h"

namespace quillmere {

class TBatchRunner;
class TGuiBatchHost;
class TQuillmere_Form1;

// The program from start to end: builds the main window with its title and language list,
// loads the stored settings, translates the window, wires the dialogs, the batch runner and
// the help links, and adds the command-line paths. The settings are stored when it ends.
class TProgram {
 public:
  // `settingsFile` empty: the user's settings file.
  explicit TProgram(const QStringList& arguments, std::string settingsFile = {});
  ~TProgram();

  TQuillmere_Form1& Window() { return *fWindow; }
  TLangChanger& Lang() { return fLang; }
  // Points the language layer at the stored language's file and translates the window.
  void TranslateWindow();
  // Stores every setting; false when the file could not be written.
  bool SaveSettings();
  // Sizes the window to its contents once, centred on the screen, and shows it.
  void Show();

 private:
  void WireDialogs();

  std::vector<std::filesystem::path> fFolders;
  std::string fSettingsFile;
  TLangChanger fLang;
  std::unique_ptr<TQuillmere_Form1> fWindow;
  std::unique_ptr<TGuiBatchHost> fHost;
  std::unique_ptr<TBatchRunner> fRunner;
};

}  // namespace quillmere
