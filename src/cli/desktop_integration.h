#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The application id of the desktop entry, the metainfo, the icons and the window.
inline constexpr std::string_view kAppId = QUILLMERE_APP_ID;

// One command-line option as the shell completions see it.
struct TCompletionOption {
  enum TValue { cvNone, cvText, cvFolder, cvChoice };
  std::vector<std::string> Names;  // "-f", "--format"
  std::string Description;
  TValue Value = cvNone;
  std::vector<std::string> Choices;  // cvChoice only
};

// A completion script for "bash", "zsh" or "fish" from the options; empty for another shell.
// Words that are not options complete as file names.
std::string ShellCompletion(std::string_view shell, const std::vector<TCompletionOption>& options);

// Where the user's file-manager actions go: the data and configuration folders of the
// XDG base directories (defaults below $HOME).
struct TUserFolders {
  std::string DataHome;    // $XDG_DATA_HOME or $HOME/.local/share
  std::string ConfigHome;  // $XDG_CONFIG_HOME or $HOME/.config
};
// From the environment; empty texts when neither the variable nor $HOME is usable.
TUserFolders UserFoldersFromEnvironment();

// Installs or removes, for one user, "Resize with Quillmere" and "Convert with Quillmere" in
// Dolphin (service menu), Nautilus (scripts), Nemo (actions) and Thunar (custom actions, kept
// beside the user's own ones in uca.xml). Each line of `log` names a file written or removed.
// False with `error` set when a file could not be written; what was done stays done.
// With `presets`, one more action for each, "Convert with preset NAME", which runs
// quillmere-cli --preset NAME; a later install or a removal takes away those of earlier ones.
bool InstallFileManagerActions(const TUserFolders& folders, std::vector<std::string>& log,
                               std::string& error, const std::vector<std::string>& presets = {});
bool RemoveFileManagerActions(const TUserFolders& folders, std::vector<std::string>& log,
                              std::string& error);

// The Thunar custom-action file `uca` with our actions put in (or taken out, when `install`
// is false), the user's own actions untouched; empty when the text is not such a file.
std::string EditThunarActions(std::string_view uca, bool install,
                              const std::vector<std::string>& presets = {});

// Shows a desktop notification through notify-send when it is there; nothing otherwise.
void SendDesktopNotification(const std::string& summary, const std::string& body);

}  // namespace quillmere
