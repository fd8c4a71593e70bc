/*
 * Generates shell completion scripts from option descriptions, writes and removes per-user menu
 * entries for Dolphin, Nemo, Nautilus and Thunar, and runs notify-send. Each completion builder
 * renders the same TCompletionOption list in one shell's syntax. For the menus, Actions expands
 * the fixed actions plus one per valid preset into TAction records. Those records are rendered
 * into each manager's format and written through WriteFile, so a failed write never replaces a
 * good file. Thunar keeps its actions in one XML file shared with the user's own, so
 * EditThunarActions edits that file in place. Preset entries are found again later by an id or
 * name prefix alone.
 */
#include "cli/desktop_integration.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings/presets.h"

// This program's environment, which SendDesktopNotification hands to notify-send unchanged.
extern char** environ;

namespace quillmere {

namespace {

namespace fs = std::filesystem;

// ---- completions ----

std::string Join(const std::vector<std::string>& words, const char* separator) {
  std::string out;
  // The separator goes in only before the second and later words, so {"a","b"} with "|" gives
  // "a|b" and an empty list gives "".
  for (const std::string& w : words) out += (out.empty() ? "" : separator) + w;
  return out;
}

// Descriptions inside single quotes (and zsh's brackets) keep only harmless characters.
std::string Plain(std::string_view text) {
  std::string out;
  // A quote would end the single-quoted shell word, and zsh's _arguments reads brackets as the
  // description's bounds and colons as field separators, so each becomes a space: "Size [px]: W"
  // turns into "Size  px   W".
  for (const char c : text) out += (c == '\'' || c == '[' || c == ']' || c == ':') ? ' ' : c;
  return out;
}

// Builds a bash function that looks at the previous word first: after an option that takes a value
// it offers that value's completions, otherwise a word beginning with "-" completes from every
// option name and anything else completes as a file name.
std::string Bash(const std::vector<TCompletionOption>& options) {
  std::vector<std::string> all;
  std::string cases;
  for (const TCompletionOption& o : options) {
    for (const std::string& n : o.Names) all.push_back(n);
    // Flags get no case branch, but their names are already in the list of all option names.
    if (o.Value == TCompletionOption::cvNone) continue;
    // For {"-f","--format"} with choices jpg and png this adds a branch "-f|--format)" whose body
    // runs compgen -W 'jpg png' on the current word.
    cases += "    " + Join(o.Names, "|") + ")\n      ";
    if (o.Value == TCompletionOption::cvFolder)
      cases += "mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")";
    else if (o.Value == TCompletionOption::cvChoice)
      cases += "mapfile -t COMPREPLY < <(compgen -W '" + Join(o.Choices, " ") + "' -- \"$cur\")";
    else
      cases += "COMPREPLY=()";
    // Each branch returns, so a word after a value-taking option never falls through to
    // option-name or file-name completion; a cvText branch leaves COMPREPLY empty, offering
    // nothing for free text.
    cases += "\n      return ;;\n";
  }
  // "-o filenames" makes bash treat the results as file names, adding a slash to folders and
  // quoting special characters.
  return "# bash completion for quillmere-cli\n"
         "_quillmere_cli() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  case $prev in\n" +
         cases +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    mapfile -t COMPREPLY < <(compgen -W '" +
         Join(all, " ") +
         "' -- \"$cur\")\n"
         "    return\n"
         "  fi\n"
         "  mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
         "}\n"
         "complete -o filenames -F _quillmere_cli quillmere-cli\n";
}

// One _arguments call gets a spec per option name, so "-f" and "--format" each get their own line;
// "-s" lets single-letter options be stacked behind one dash, and the closing '*:file:_files'
// completes every other word as a file.
std::string Zsh(const std::vector<TCompletionOption>& options) {
  std::string out =
      "#compdef quillmere-cli\n# zsh completion for quillmere-cli\n_arguments -s \\\n";
  for (const TCompletionOption& o : options) {
    for (const std::string& n : o.Names) {
      // A spec is NAME[description] plus an optional :message:action for the value; --format with
      // choices jpg and png becomes '--format[D]:value:(jpg png)' for its cleaned description D.
      out += "  '" + n + "[" + Plain(o.Description) + "]";
      if (o.Value == TCompletionOption::cvFolder)
        out += ":folder:_files -/";
      else if (o.Value == TCompletionOption::cvChoice)
        out += ":value:(" + Join(o.Choices, " ") + ")";
      else if (o.Value == TCompletionOption::cvText)
        out += ":value: ";
      out += "' \\\n";
    }
  }
  return out + "  '*:file:_files'\n";
}

// Writes one "complete -c" line per option, carrying all of its names.
std::string Fish(const std::vector<TCompletionOption>& options) {
  std::string out = "# fish completion for quillmere-cli\n";
  for (const TCompletionOption& o : options) {
    out += "complete -c quillmere-cli";
    for (const std::string& n : o.Names)
      out += (n.rfind("--", 0) == 0 ? " -l " + n.substr(2) : " -s " + n.substr(1));
    out += " -d '" + Plain(o.Description) + "'";
    // -r says the option needs a value and -f stops fish from also offering file names; folders
    // come from __fish_complete_directories.
    if (o.Value == TCompletionOption::cvFolder)
      out += " -r -f -a '(__fish_complete_directories)'";
    else if (o.Value == TCompletionOption::cvChoice)
      out += " -r -f -a '" + Join(o.Choices, " ") + "'";
    else if (o.Value == TCompletionOption::cvText)
      out += " -r -f";
    out += "\n";
  }
  return out;
}

// ---- file-manager actions ----

struct TAction {
  std::string id;       // suffix of the application id
  std::string name;     // menu text
  std::string comment;  // tool tip
  std::string command;  // program and fixed arguments; the selection follows
  bool preset = false;  // runs a preset: kept in a menu of its own where the manager has one
};

// The fixed actions, then one per preset. A preset's name holds no character that a menu
// command, a shell or XML would read specially (PresetNameError), so it goes in as it is.
std::vector<TAction> Actions(const std::vector<std::string>& presets) {
  // The two fixed actions always come first, so EditThunarActions can read their ids from
  // actions[0] and actions[1] even with no presets.
  std::vector<TAction> actions = {
      {"resize", "Resize with Quillmere", "Open the selection in Quillmere", "quillmere"},
      {"convert", "Convert with Quillmere", "Convert the selection with the last settings used",
       "quillmere-cli --stored --notify"},
  };
  for (size_t i = 0; i < presets.size(); ++i) {
    // A rejected name gets no action but still uses up its number: with presets "a", a bad one and
    // "c" the ids are preset1 and preset3.
    if (!PresetNameError(presets[i]).empty()) continue;
    // The id carries the preset's position and the menu text its name; the --preset argument is
    // wrapped in double quotes so a name with spaces stays one argument.
    actions.push_back({"preset" + std::to_string(i + 1), "Convert with preset " + presets[i],
                       "Convert the selection with the preset " + presets[i],
                       "quillmere-cli --preset \"" + presets[i] + "\" --notify", true});
  }
  return actions;
}

// Matches the "preset" literal Actions puts at the start of each preset id; RemovePresetFiles and
// EditThunarActions find earlier preset entries by it.
constexpr std::string_view kPresetIdPrefix = "preset";
// Name of the Nautilus scripts subfolder holding the preset scripts, and so the text of that
// submenu.
constexpr std::string_view kNautilusPresetFolder = "Quillmere presets";

// kAppId, a dot, then the action's suffix; it names each Nemo file and fills Thunar's unique-id.
std::string Id(const TAction& a) {
  return std::string(kAppId) + "." + a.id;
}

// One service file holds every action: Actions= lists the ids, each closed by ";" (as
// "resize;convert;preset1;"), and each id gets a [Desktop Action ID] group whose Exec ends in %F,
// the selected files.
std::string DolphinMenu(const std::vector<TAction>& actions) {
  std::string ids;
  for (const TAction& a : actions) ids += a.id + ";";
  std::string out =
      "[Desktop Entry]\nType=Service\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
      "MimeType=image/*;inode/directory;\nActions=" +
      ids + "\n";
  for (const TAction& a : actions)
    out += std::string("\n[Desktop Action ") + a.id + "]\nName=" + a.name +
           "\nIcon=" + std::string(kAppId) + "\nExec=" + a.command + " %F\n";
  return out;
}

std::string NemoAction(const TAction& a) {
  const std::string& command = a.command;
  // Dependencies names only the program, the command up to its first space: "quillmere-cli
  // --stored --notify" gives "quillmere-cli", and "quillmere", having no space, is taken whole
  // because find returns npos.
  return std::string("[Nemo Action]\nName=") + a.name + "\nComment=" + a.comment +
         "\nExec=" + command + " %F\nIcon-Name=" + std::string(kAppId) +
         "\nSelection=notnone\nExtensions=any;\nDependencies=" +
         command.substr(0, command.find(' ')) + ";\n";
}

// exec replaces the shell with the command, and "$@" passes each selected name as one argument
// however it is spelt.
std::string NautilusScript(const TAction& a) {
  // Nautilus passes the selected names as arguments, relative to the folder it runs in.
  return std::string("#!/bin/sh\n# ") + a.comment + "\nexec " + a.command + " \"$@\"\n";
}

// The unique-id holds Id(a), the text EditThunarActions later searches for to replace or remove
// this block; the pattern "*" with directories and image-files offers the action on folders and
// pictures.
std::string ThunarAction(const TAction& a) {
  return std::string("<action>\n\t<icon>") + std::string(kAppId) + "</icon>\n\t<name>" + a.name +
         "</name>\n\t<unique-id>" + Id(a) + "</unique-id>\n\t<command>" + a.command +
         " %F</command>\n\t<description>" + a.comment +
         "</description>\n\t<patterns>*</patterns>\n\t<directories/>\n\t<image-files/>\n"
         "</action>\n";
}

// Every install rewrites this one file whole, so the entries of presets deleted since then
// disappear with it.
std::string DolphinFile(const TUserFolders& f) {
  return f.DataHome + "/kio/servicemenus/" + std::string(kAppId) + ".desktop";
}
std::string NemoFile(const TUserFolders& f, const TAction& a) {
  return f.DataHome + "/nemo/actions/" + Id(a) + ".nemo_action";
}
// The script's file name is the action's menu text, so an action always maps to the same file and
// a repeated install replaces it.
std::string NautilusFile(const TUserFolders& f, const TAction& a) {
  // Presets go into a submenu of their own: a folder of scripts.
  if (a.preset)
    return f.DataHome + "/nautilus/scripts/" + std::string(kNautilusPresetFolder) + "/" + a.name;
  return f.DataHome + "/nautilus/scripts/" + a.name;
}

// Removes the preset actions of an earlier install, whatever presets there were then.
void RemovePresetFiles(const TUserFolders& f, std::vector<std::string>& log) {
  // One error_code serves both scans; a folder that does not exist sets it and the loop body never
  // runs, so a first install finds nothing to remove.
  std::error_code ec;
  const std::string nemoPrefix = std::string(kAppId) + "." + std::string(kPresetIdPrefix);
  for (fs::directory_iterator it(f.DataHome + "/nemo/actions", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Both prefix and suffix must match, so other programs' files and the fixed resize and convert
    // actions stay.
    if (name.starts_with(nemoPrefix) && name.ends_with(".nemo_action")) {
      if (unlink(it->path().c_str()) == 0) log.push_back(it->path().string());
    }
  }
  const std::string scripts =
      f.DataHome + "/nautilus/scripts/" + std::string(kNautilusPresetFolder);
  // Only scripts whose menu text starts with "Convert with preset ", as Actions names them, are
  // taken out of the subfolder.
  for (fs::directory_iterator it(scripts, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("Convert with preset ") &&
        unlink(it->path().c_str()) == 0)
      log.push_back(it->path().string());
  // rmdir succeeds only on an empty folder, so a subfolder still holding other scripts is kept;
  // the result is not checked.
  rmdir(scripts.c_str());
}
std::string ThunarFile(const TUserFolders& f) {
  return f.ConfigHome + "/Thunar/uca.xml";
}

// Writes through a temporary file in the same folder, so a reader never sees half a file.
bool WriteFile(const std::string& path, const std::string& text, mode_t mode,
               std::vector<std::string>& log, std::string& error) {
  std::error_code ec;
  // A failure here is not reported by itself; mkstemp then fails and its errno goes into error.
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::string temp = path + ".XXXXXX";
  // mkstemp replaces the six X's with a unique suffix and creates that file; being in the target's
  // folder keeps the later rename on one file system, where it replaces the target in one step.
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp creates the file for its owner only, so the wanted mode is set explicitly; a failure
  // here skips the writing.
  bool ok = fchmod(fd, mode) == 0;
  // write may take fewer bytes than asked; done counts what went in and the next call resumes from
  // there.
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A write interrupted by a signal is retried rather than failing the file.
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure, so the loop cannot spin without progress.
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // close runs even after a failed write, and its own failure also fails the file.
  ok = close(fd) == 0 && ok;
  // On any failure the temporary file is unlinked and the target stays as it was; only a completed
  // rename puts the path into log.
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  log.push_back(path);
  return true;
}

void RemoveFile(const std::string& path, std::vector<std::string>& log) {
  if (unlink(path.c_str()) == 0) log.push_back(path);
}

// Reads the whole file as raw bytes; false only when it cannot be opened, which the caller takes
// as "no file yet".
bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// Reads uca.xml, lets EditThunarActions put in or take out our blocks, and writes the result back
// only when it changed.
bool ThunarEdit(const TUserFolders& folders, const std::vector<std::string>& presets, bool install,
                std::vector<std::string>& log, std::string& error) {
  const std::string path = ThunarFile(folders);
  std::string text;
  if (!ReadFile(path, text)) {
    // Removing from a file that does not exist has nothing to do and succeeds without creating it.
    if (!install) return true;
    // For an install with no file yet, an empty action list is the starting text, so ours become
    // its only entries.
    text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";
  }
  const std::string edited = EditThunarActions(text, install, presets);
  // An empty result means the text is not an action list or a block cannot be delimited; the
  // user's file is then kept, never overwritten.
  if (edited.empty()) {
    error = path + ": not a Thunar custom-action file; left as it is";
    return false;
  }
  // An unchanged text is not rewritten, so a second removal logs nothing for Thunar.
  if (edited == text) return true;
  return WriteFile(path, edited, 0644, log, error);
}

}  // namespace

// Matches the exact, case-sensitive shell name; any other name gives the empty text the caller
// reports as a usage error.
std::string ShellCompletion(std::string_view shell, const std::vector<TCompletionOption>& options) {
  if (shell == "bash") return Bash(options);
  if (shell == "zsh") return Zsh(options);
  if (shell == "fish") return Fish(options);
  return {};
}

TUserFolders UserFoldersFromEnvironment() {
  // Only a value starting with "/" is kept; unset and relative values both count as unusable.
  auto absolute = [](const char* value) {
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
  };
  const std::string home = absolute(std::getenv("HOME"));
  TUserFolders f;
  f.DataHome = absolute(std::getenv("XDG_DATA_HOME"));
  // With XDG_DATA_HOME unset and HOME=/home/u this gives /home/u/.local/share; with neither usable
  // the field stays empty, which install and removal refuse.
  if (f.DataHome.empty() && !home.empty()) f.DataHome = home + "/.local/share";
  f.ConfigHome = absolute(std::getenv("XDG_CONFIG_HOME"));
  if (f.ConfigHome.empty() && !home.empty()) f.ConfigHome = home + "/.config";
  return f;
}

std::string EditThunarActions(std::string_view uca, bool install,
                              const std::vector<std::string>& presets) {
  std::string text(uca);
  // Text without "<actions" is not taken for an action file and gives the empty result.
  if (text.find("<actions") == std::string::npos) return {};
  // Our own actions go first (a repeated install replaces them), found by their ids; those of
  // presets by the ids' common beginning, whatever presets there were.
  const std::vector<TAction> actions = Actions(presets);
  // Three search prefixes: the resize and convert ids, then kAppId followed by ".preset", which
  // matches every preset id whatever its number.
  const std::vector<std::string> ids = {Id(actions[0]), Id(actions[1]),
                                        std::string(kAppId) + "." + std::string(kPresetIdPrefix)};
  for (const std::string& prefix : ids) {
    for (;;) {
      // Each pass removes the first block whose unique-id starts with the prefix, until none is
      // left.
      const size_t id = text.find("<unique-id>" + prefix);
      if (id == std::string::npos) break;
      // The block runs from the nearest "<action>" before the id to the first "</action>" after
      // it; "<actions>" cannot match, because its 's' stands where "<action>" has its '>'.
      const size_t begin = text.rfind("<action>", id);
      size_t end = text.find("</action>", id);
      // A unique-id outside a complete block means a damaged file, which is given up on whole
      // rather than cut at a guessed place.
      if (begin == std::string::npos || end == std::string::npos) return {};
      end += std::string_view("</action>").size();
      // The line break after the closing tag goes too, so repeated installs leave no growing run
      // of blank lines.
      if (end < text.size() && text[end] == '\n') ++end;
      text.erase(begin, end - begin);
    }
  }
  // For a removal the user's remaining actions are the whole answer; no closing tag is needed.
  if (!install) return text;
  // Our blocks go just before the last closing tag, after the user's own actions.
  const size_t close = text.rfind("</actions>");
  if (close == std::string::npos) return {};
  std::string ours;
  for (const TAction& a : actions) ours += ThunarAction(a);
  text.insert(close, ours);
  return text;
}

bool InstallFileManagerActions(const TUserFolders& folders, std::vector<std::string>& log,
                               std::string& error, const std::vector<std::string>& presets) {
  // Both folders are needed: Thunar's file lives below ConfigHome, all the others below DataHome.
  if (folders.DataHome.empty() || folders.ConfigHome.empty()) {
    error = "no home folder is known (set HOME)";
    return false;
  }
  const std::vector<TAction> actions = Actions(presets);
  // The preset files of the last install go first, so presets deleted since then lose their
  // entries; the fixed actions' files are simply overwritten.
  RemovePresetFiles(folders, log);
  // Dolphin runs a service menu from a user folder only when it is executable.
  if (!WriteFile(DolphinFile(folders), DolphinMenu(actions), 0755, log, error)) return false;
  // Stops at the first file that cannot be written; the files before it stay written and stay in
  // log.
  for (const TAction& a : actions) {
    if (!WriteFile(NemoFile(folders, a), NemoAction(a), 0644, log, error) ||
        !WriteFile(NautilusFile(folders, a), NautilusScript(a), 0755, log, error))
      return false;
  }
  return ThunarEdit(folders, presets, true, log, error);
}

bool RemoveFileManagerActions(const TUserFolders& folders, std::vector<std::string>& log,
                              std::string& error) {
  if (folders.DataHome.empty() || folders.ConfigHome.empty()) {
    error = "no home folder is known (set HOME)";
    return false;
  }
  RemoveFile(DolphinFile(folders), log);
  // Actions({}) gives only the two fixed actions, whose file names are known; preset files, named
  // after presets that may no longer exist, are found by RemovePresetFiles.
  for (const TAction& a : Actions({})) {
    RemoveFile(NemoFile(folders, a), log);
    RemoveFile(NautilusFile(folders, a), log);
  }
  RemovePresetFiles(folders, log);
  // No presets and install false make EditThunarActions drop every block with our ids, the preset
  // ones by their shared prefix.
  return ThunarEdit(folders, {}, false, log, error);
}

// Starts notify-send through PATH with the app id as icon name and its output discarded, then
// waits for it; when the tool cannot be started, posix_spawnp fails and the function returns
// without a word.
void SendDesktopNotification(const std::string& summary, const std::string& body) {
  const std::string icon(kAppId);
  const char* argv[] = {"notify-send",   "--app-name=Quillmere", "-i",   icon.c_str(),
                        summary.c_str(), body.c_str(),           nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The notification tool says nothing worth seeing on our output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The command line blocks its terminating signals for a thread of its own; the tool
  // starts with none blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without this flag the mask set above is ignored and the child inherits the caller's mask.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "notify-send", &actions, &attributes, const_cast<char**>(argv), environ) ==
      0) {
    int status = 0;
    // Waiting reaps the child, so no zombie is left, and returns only after notify-send has ended;
    // a wait interrupted by a signal is retried.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace quillmere
