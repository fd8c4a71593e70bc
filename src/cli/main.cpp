// quillmere-cli: the command-line front end over the core library.

#include <CLI/CLI.hpp>

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch_command.h"
#include "cli/batch_options.h"
#include "cli/cli_host.h"
#include "cli/desktop_integration.h"
#include "cli/info_output.h"
#include "imageio/file_info.h"
#include "imageio/temp_names.h"
#include "imaging/global_settings.h"
#include "job/job_settings.h"
#include "job/job_tables.h"
#include "settings/presets.h"

namespace {

using quillmere::kExitFailed;
using quillmere::kExitOk;
using quillmere::kExitUsage;

// Describes each path as a JSON line or a text block and returns kExitFailed if any file reported
// an error, still describing the rest.
int RunInfo(const std::vector<std::string>& paths, bool json) {
  int status = kExitOk;
  for (const std::string& path : paths) {
    const quillmere::TIEFileInfo info = quillmere::IEGetFileInfo(path);
    if (!info.Error.empty()) status = kExitFailed;
    const std::string text =
        json ? quillmere::FileInfoJson(info) + "\n" : quillmere::FileInfoText(info);
    // Flushing after each file shows every description as soon as it is made and notices a closed
    // reader at once; with SIGPIPE ignored, that shows as a write error instead of ending the
    // process.
    std::fputs(text.c_str(), stdout);
    // The reader went away (--info ... | head -1): nobody hears the rest.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return kExitFailed;
  }
  return status;
}

// The first SIGINT or SIGTERM stops the run after the file in progress, so that its outputs
// are complete. A second one, one that arrives while the program waits for an answer on the
// terminal, or SIGHUP (the terminal went away) ends the program at once: the temporary files
// it has named are removed (files without a name vanish by themselves), and it ends by the
// signal, so that the caller sees the conventional status (128 + the signal's number).
// The signals are taken by a thread of their own rather than a handler: the removal holds
// the lock that every step naming a temporary file holds, so that a file cannot come into
// being on another thread just after its name was removed.
void WaitForTerminatingSignals(sigset_t signals) {
  // requested records that the stop after the current file was already asked for, so the next
  // SIGINT or SIGTERM ends the program at once.
  bool requested = false;
  for (;;) {
    int signal = 0;
    // A failed sigwait is simply retried.
    if (sigwait(&signals, &signal) != 0) continue;
    // The first SIGINT or SIGTERM only sets gCliInterrupted and keeps listening; SIGHUP, a repeat,
    // or any signal while gCliWaiting is set goes on to the immediate end.
    if (signal != SIGHUP && !requested && !quillmere::gCliWaiting.load()) {
      requested = true;
      quillmere::gCliInterrupted = true;
      continue;
    }
    // The temporary names are removed before the process dies, while the others still run.
    quillmere::IERemoveRegisteredTempNames();
    // The default action is restored so that the raised signal ends the process instead of
    // returning to sigwait.
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    // The signal is blocked in every thread; unblocking it in this one lets raise deliver it here,
    // where its default action ends the whole process.
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    // Reached only if the raised signal did not end the process; the status then matches what a
    // shell shows for death by that signal, 130 for SIGINT (2), 129 for SIGHUP (1).
    _exit(128 + signal);
  }
}

void InstallSignalHandlers() {
  // A file-size limit makes writes fail instead of ending the program mid-file; a reader
  // that went away (--json | head -1) makes writes to standard output fail with EPIPE,
  // which stops the run, instead of killing the program mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // Blocked before any other thread starts, so that every thread inherits it and only the
  // waiting thread takes them.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  // The mask applies to the calling thread, and threads created later start with it, hence the
  // call before any thread exists.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // The waiter runs detached for the life of the process; sigwait takes the signals because they
  // stay blocked in it too.
  std::thread(WaitForTerminatingSignals, signals).detach();
}

template <typename T>
void Take(const CLI::Option* option, const T& value, std::optional<T>& field) {
  // count() is non-zero only when the option appeared on the command line, so an option left out
  // leaves the optional empty and the starting settings (defaults, --stored or a preset) keep
  // their value; "-W 0" given explicitly still sets 0.
  if (option->count() > 0) field = value;
}

// The help footer; its --set paragraph lists the stored value names from JobValueNames, joined by
// ", ", so the list follows the job tables.
std::string Footer() {
  std::string names;
  for (std::string_view name : quillmere::JobValueNames()) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return "PATH is an image file, a folder (every image in it and its subfolders) or @LIST (the "
         "paths of a list file, one a line; blanks around a line are trimmed, blank lines "
         "skipped). A PATH argument is taken as it is, blanks included. A folder scan leaves "
         "out subfolders whose name begins with \".\" (unless --hidden) and the run's own output "
         "folder (-o, or the --child-folder folders), so that outputs are not taken for "
         "inputs.\n\n"
         "Settings start from the built-in defaults, or with --stored from the user's stored "
         "settings (a settings file that cannot be read stops the run); the options above "
         "change them and --set is applied last. -W or -H given alone makes that side rule "
         "(--use width or height); with --stored and a stored aspect ratio the other side "
         "follows the ratio instead and the stored --use stays. --aspect makes the box take "
         "the ratio, led by the side given. Without -o, --same-folder or --child-folder the "
         "output folder is the stored Path (by default ~/Pictures/Quillmere). --save-settings "
         "stores the stored settings changed by the options given (with or without --stored), "
         "with the output folder as an absolute path; a settings file that cannot be read "
         "whole is never replaced.\n\n"
         "--set NAME=VALUE sets a job setting by its stored value name: " +
         names +
         ". Integers are decimal, booleans 1 or 0, sizes in print units decimal numbers. "
         "Values are checked as the options check them (NewWidth 0 or more, JpegQual 1 to 100, "
         "item indexes within their lists).\n\n"
         "--overwrite ask asks on a terminal (yes, no, cancel, yes to all, no to all; an "
         "interrupt cancels) and answers no otherwise. A dry run asks nothing: with ask it "
         "plans an existing output as replaced when a terminal would be asked, and as kept "
         "otherwise.\n\n"
         "A dry run loads and sizes every frame and checks what can be known without writing: "
         "the output folder can be made and written in, the format has a writer in this "
         "build and can hold the size (JPEG 65500, GIF 65535 pixels a side), the frame is "
         "within --max-pixels. What it cannot know (the JPEG quality --target-size will find, "
         "free disk space for a large output) it marks as uncertain.\n\n"
         "--json writes one object per frame (source, frame, frames, format, width, height, "
         "target_width, target_height, resampled, written, output, error, skipped, warnings, "
         "quality, file_size, uncertain; an extra size's object adds extra, its WxH:SUFFIX) and "
         "then one summary object with the counts and "
         "every problem (source, frame, code, detail, domain). skipped says why a frame was "
         "not written: kept-existing (its output exists and was kept), condition (not "
         "resampled, with --skip-others) or stopped (the run was cancelled there; files not "
         "processed after a stop get one such object each). warnings lists what the reader "
         "worked around in a damaged file; quality is the JPEG quality written (with "
         "--target-size, the one found); file_size the bytes written. Text is UTF-8; a byte "
         "of a path that is not valid UTF-8 is written as \"\\udc80\" to \"\\udcff\" (a lone "
         "surrogate, as Python's surrogateescape error handler reads and writes it), so "
         "every path comes back byte for byte.\n\n"
         "Without --json, problems and notes go to standard error, control characters in "
         "names escaped (\"\\n\", \"\\x1b\") when it is a terminal; with --target-size each "
         "written file's quality and size, and a target-missed note when the size is not "
         "within 2 % of the target.\n\n"
         "--resize maps a geometry onto the size rules above: W and Wx use the width, xH the "
         "height, WxH fits inside the box (--use fit), WxH^ covers it (\"Cover Width and "
         "Height\"), WxH! stretches to it (--use both), P% and PxQ% are percentages, N@ scales "
         "to at most N pixels. A trailing > leaves pictures that fit alone (--no-enlarge), a "
         "trailing < resamples only pictures smaller than the box on both sides (--if smaller). "
         "Sides are truncated, not rounded, so a side that follows the picture can be one "
         "pixel smaller than other tools make it.\n\n"
         "Presets are files NAME.preset in $XDG_CONFIG_HOME/quillmere/presets (by default "
         "~/.config/quillmere/presets), in the text format of the settings file, with every "
         "job setting (--set names) and the format's version; the window's preset menu uses "
         "the same files. A preset that cannot be read, or that a newer version wrote, stops "
         "the run before any file is touched.\n\n"
         "--name TEMPLATE names each output (its extension follows): {name} the input's name "
         "without extension, {ext} its extension, {width} and {height} the output's size, "
         "{frame} the frame number, {n} the file's number in the run ({n:04}: four digits), "
         "{date} the EXIF date taken or else the file's time ({date:%Y%m%d_%H%M} in "
         "strftime's form), {parent} the name of the input's folder, {{ and }} braces. Unknown "
         "tokens, \"/\" and \"..\" are refused before any file is touched; characters a name "
         "cannot hold become \"_\" and long names are cut to 255 bytes. Several frames go to "
         "name_1, name_2 ... unless {frame} is in the template. --prefix and --suffix are the "
         "template PREFIX{name}SUFFIX.\n\n"
         "--on-conflict overwrite or skip answers every overwrite question alike; rename "
         "writes \"name (2).jpg\", \"name (3).jpg\" ... beside an output that exists or that "
         "an earlier file of the run took. --skip-existing decides before reading a file, so "
         "its template may not use {width}, {height} or {date}; with --keep-dates a re-run "
         "sees outputs exactly as new as their inputs as up to date.\n\n"
         "--mirror puts each output below -o in the same sub-folders as its input, relative "
         "to the deepest folder that holds every input (for one folder given, that folder or "
         "below), created as needed; it needs -o (or the stored output folder), not "
         "--same-folder or --child-folder.\n\n"
         "--also WxH[:SUFFIX] (repeatable) writes one more output per frame from the same "
         "decoded picture: resampled to fit inside W x H with its aspect kept (as --use fit; "
         "--no-enlarge keeps smaller pictures as they are), in the same format and folder and "
         "named as the main output with SUFFIX before the extension (and before a frame "
         "number): --also 320x320 writes photo_320x320.jpg beside photo.jpg. A suffix may not "
         "hold \"/\", \"..\", \";\", \",\" or control characters, and two sizes may not "
         "share one; a bad value is refused before any file is touched. The conflict policy, "
         "--skip-existing (a file is read unless all its outputs are up to date), --keep-dates, "
         "--mirror and --dry-run apply to each output alike; a PDF, TIFF or GIF output gets a "
         "document per size. --target-size aims at the main output's file size; the extra "
         "sizes are written at the quality (--quality). --also replaces the stored list (the "
         "setting AlsoSizes, e.g. "
         "--set AlsoSizes='1920x1080:_web;320x320').\n\n"
         "--include and --exclude apply to the files folder scans find, not to files named "
         "directly or listed.\n\n"
         "Examples:\n"
         "  quillmere-cli --resize '1600x1600>' -o ~/web ~/Pictures/2024\n"
         "      every picture below the folder, shrunk to fit 1600 x 1600, as JPEG in ~/web\n"
         "  quillmere-cli --resize 50% -f png --same-folder IMG_0001.JPG IMG_0002.JPG\n"
         "  find . -name '*.tif' -print0 | quillmere-cli --files-from - -0 --resize 2000000@ "
         "-o out\n"
         "  quillmere-cli --resize 1200x1200 --quality 85 --save-preset web\n"
         "  quillmere-cli --preset web -o ~/web photos\n"
         "  quillmere-cli --also 1920x1080:_web --also 320x320:_thumb -o out photos\n"
         "      each picture as it is, a web copy and a thumbnail, from one decode\n"
         "  quillmere-cli --include '*.jpg' --exclude 'raw/*' --json-lines --fail-fast -o out "
         "photos\n\n"
         "Exit status: 0 when every file was handled, 1 when some file was not (it failed or "
         "is not an image), the run was stopped (an interrupt stops it after the current "
         "file), no input was found or the settings file could not be used, 2 on a usage "
         "error.";
}

// The options as the shell completions see them, taken from the parser itself so that the
// completions never miss an option.
std::vector<quillmere::TCompletionOption> CompletionOptions(const CLI::App& app) {
  using quillmere::TCompletionOption;
  std::vector<TCompletionOption> options;
  for (const CLI::Option* o : app.get_options()) {
    // Positional arguments have no names to complete.
    if (o->get_positional()) continue;
    TCompletionOption c;
    // CLI11 keeps names without dashes; short ones get one back, long ones two.
    for (const std::string& n : o->get_snames()) c.Names.push_back("-" + n);
    for (const std::string& n : o->get_lnames()) c.Names.push_back("--" + n);
    // An option with no short or long name is left out.
    if (c.Names.empty()) continue;
    c.Description = o->get_description();
    const std::string type = o->get_type_name();
    // A flag takes no value, so no shell gets a value branch for it.
    if (o->get_items_expected_max() == 0) {
      c.Value = TCompletionOption::cvNone;
    } else if (type == "DIR") {
      c.Value = TCompletionOption::cvFolder;
    } else if (o->check_lname("format")) {
      c.Value = TCompletionOption::cvChoice;
      for (int32_t i = 0; i < int32_t(quillmere::kOutputFormatItems.size()); ++i)
        c.Choices.push_back(quillmere::ExtensionOf(i));
    } else if (o->check_lname("unit")) {
      c.Value = TCompletionOption::cvChoice;
      for (const std::string_view unit : quillmere::kUnitItems) c.Choices.emplace_back(unit);
    } else if (type.find('|') != std::string::npos && type.find("INDEX") == std::string::npos) {
      c.Value = TCompletionOption::cvChoice;
      // Splits on "|": "ask|overwrite|skip|rename" gives four choices; for the last one bar is
      // npos, substr takes the rest and the loop ends.
      for (size_t start = 0;;) {
        const size_t bar = type.find('|', start);
        c.Choices.push_back(type.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
    } else {
      // Any other value is free text, for which the scripts offer nothing.
      c.Value = TCompletionOption::cvText;
    }
    options.push_back(std::move(c));
  }
  return options;
}

// Installs or removes the menu entries in the user's folders, prints each logged path on standard
// output, and returns kExitFailed with the error on standard error when a step failed.
int FileManagerActions(bool install) {
  std::vector<std::string> log;
  std::string error;
  const quillmere::TUserFolders folders = quillmere::UserFoldersFromEnvironment();
  // Each preset gets its own entry; installing again after saving presets adds theirs.
  const bool ok =
      install ? quillmere::InstallFileManagerActions(
                    folders, log, error, quillmere::ListPresets(quillmere::DefaultPresetFolder()))
              : quillmere::RemoveFileManagerActions(folders, log, error);
  // The log is printed even after a failure, so the user sees what was done before it.
  for (const std::string& path : log)
    std::printf("%s %s\n", install ? "wrote" : "removed", path.c_str());
  if (!ok) std::fprintf(stderr, "quillmere-cli: %s\n", error.c_str());
  return ok ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Quillmere: resizes and converts photographs in batches.", "quillmere-cli"};
  bool info = false;
  bool json = false;
  std::vector<std::string> paths;
  quillmere::TBatchCommand command;
  // Flags bind straight into command.Job; options whose absence must stay distinct from a value go
  // through locals and Take below.
  quillmere::TCliJobOptions& job = command.Job;

  app.add_flag("--info", info,
               "Describe each PATH instead of converting it: file-type id and name, frames, "
               "width, height, pixel format, bits per sample, samples per pixel, dpi and the "
               "metadata present");
  app.add_flag("--json", json, "Write JSON objects on standard output (see below)");
  app.set_version_flag("--version", "quillmere-cli " QUILLMERE_VERSION_TEXT);
  // Checked after parsing and only when given: a value below 1 is a usage error.
  int64_t maxPixels = 0;
  const auto* maxPixelsOption =
      app.add_option("--max-pixels", maxPixels,
                     "Refuse frames of more pixels than this (width x height), read or made; "
                     "default " +
                         std::to_string(quillmere::IEGlobalSettings().MaxFramePixels))
          ->type_name("N");

  // Group names only sort the options into sections of --help.
  const std::string settings = "Settings";
  app.add_flag("--stored", command.Stored, "Start from the user's stored settings")
      ->group(settings);
  app.add_flag("--save-settings", command.SaveSettings,
               "Store the settings for later runs (and the window): the stored ones, changed by "
               "the options given")
      ->group(settings);
  // allow_extra_args(false) makes each --set take exactly one value, so a PATH after "--set
  // NewWidth=1024" is not read as a second setting.
  app.add_option("--set", job.Sets, "Set a job setting by its stored name, e.g. NewWidth=1024")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false)
      ->group(settings);

  const std::string presets = "Presets";
  app.add_option("--preset", command.Preset,
                 "Start from this preset (named settings, see --save-preset) instead of the "
                 "defaults")
      ->type_name("NAME")
      ->group(presets);
  app.add_option("--save-preset", command.SavePreset,
                 "Store the settings this run uses (the options given on top of the defaults, "
                 "--stored or --preset) as a preset of this name")
      ->type_name("NAME")
      ->group(presets);
  app.add_flag("--list-presets", command.ListPresets, "Print the names of the presets and end")
      ->group(presets);

  const std::string size = "Size";
  int32_t width = 0, height = 0, dpi = 0;
  std::string resize, percent, print, unit, use, filter, aspect;
  const auto* resizeOption =
      app.add_option("--resize", resize,
                     "New size as a geometry: W or xH (that side rules), WxH (inside the box), "
                     "WxH^ (cover the box), WxH! (exactly), P% or PxQ% (percent), N@ (at most N "
                     "pixels); a trailing > only shrinks, < only enlarges (see below)")
          ->type_name("GEOMETRY")
          ->group(size);
  const auto* widthOption = app.add_option("-W,--width", width, "New width in pixels")->group(size);
  const auto* heightOption =
      app.add_option("-H,--height", height, "New height in pixels")->group(size);
  const auto* percentOption =
      app.add_option("--percent", percent, "New size in percent of the image")
          ->type_name("W[xH]")
          ->group(size);
  const auto* printOption =
      app.add_option("--print", print, "New print size in --unit")->type_name("WxH")->group(size);
  const auto* unitOption =
      app.add_option("--unit", unit, "Unit of --print: inch, cm or mm")->group(size);
  const auto* dpiOption =
      app.add_option("--dpi", dpi, "Print resolution in dots per inch")->group(size);
  const auto* useOption =
      app.add_option("--use", use,
                     "Which sides rule: both (stretch to W x H), width, height, or fit (inside "
                     "the W x H box)")
          ->group(size);
  const auto* filterOption =
      app.add_option("--filter", filter,
                     "Resample filter: None, Triangle, Hermite, Bell, BSpline, Lanczos3, "
                     "Mitchell, Nearest, Linear, FastLinear (default), Bilinear, Bicubic, or "
                     "its index 0 to 11")
          ->type_name("NAME|INDEX")
          ->group(size);
  const auto* aspectOption =
      app.add_option("--aspect", aspect,
                     "Aspect ratio of the box: original, 1x1, 2x3, 3x2, 3x4, 4x3, 4x5, 5x4, 16x9")
          ->type_name("WxH")
          ->group(size);
  app.add_flag("--detect-orientation", job.DetectOrientation,
               "Turn the box for pictures whose orientation is opposite to it")
      ->group(size);
  app.add_flag("--no-enlarge", job.NoEnlarge, "Leave pictures smaller than the new size alone")
      ->group(size);
  app.add_flag("--strip-metadata", job.StripMetadata,
               "Remove EXIF and all other metadata (pictures kept by --no-enlarge keep theirs)")
      ->group(size);
  app.add_flag("--auto-orient", job.AutoOrient, "Turn JPEG pictures upright by their EXIF tag")
      ->group(size);
  app.add_flag("--fast", job.Fast,
               "Decode JPEG pictures that are reduced at 1/2, 1/4 or 1/8 scale (the largest that "
               "keeps at least twice the new size), then resample: faster, same size, but the "
               "pixels differ slightly from a normal run (off by default)")
      ->group(size);
  app.add_flag("--to-srgb", job.ToSRGB,
               "Convert pictures with a colour profile to sRGB before resizing")
      ->group(size);
  app.add_flag("--sharpen", job.Sharpen,
               "Sharpen pictures after reducing them (an unsharp mask scaled to the reduction); "
               "off by default")
      ->group(size);
  app.add_option("--keep", job.Keep,
                 "Metadata passed on: all, none, safe (no GPS, serial numbers or thumbnail) or a "
                 "list of exif,gps,iptc,xmp,icc,comments,thumbnail,makernotes")
      ->type_name("WHAT")
      ->group(size);

  const std::string which = "Which pictures";
  std::string condition, conditionSize;
  const auto* ifOption =
      app.add_option("--if", condition,
                     "Resample only if the picture is: larger, smaller, landscape, portrait, "
                     "equal, not-equal (sizes of --if-size) or all")
          ->group(which);
  const auto* ifSizeOption =
      app.add_option("--if-size", conditionSize, "The size --if compares with")
          ->type_name("WxH")
          ->group(which);
  app.add_flag("--skip-others", job.SkipOthers,
               "Do not write pictures that are not resampled (by default they are written "
               "unchanged)")
      ->group(which);

  const std::string output = "Output";
  std::string format, outputFolder, childFolder, prefix, suffix;
  int32_t quality = 0, targetSize = 0;
  const auto* formatOption =
      app.add_option("-f,--format", format,
                     "Output format: jpg, tif, gif, pcx, png, bmp, tga, pxm, ppm, pgm, pbm, jp2, "
                     "j2k, pdf, ps, dcx, psd, ico, webp, avif, heic, jxl")
          ->type_name("EXT")
          ->group(output);
  const auto* qualityOption =
      app.add_option("--quality", quality,
                     "Quality, 1 to 100: of AVIF or HEIC when that is the format, else of JPEG")
          ->type_name("Q")
          ->group(output);
  const auto* targetSizeOption =
      app.add_option("--target-size", targetSize,
                     "JPEG, AVIF or HEIC file size to aim at, in KB; the quality found and the "
                     "size reached are reported")
          ->type_name("KB")
          ->group(output);
  const auto* outputOption =
      app.add_option("-o,--output", outputFolder, "Output folder")->type_name("DIR")->group(output);
  app.add_flag("--same-folder", job.SameFolder, "Write each result beside its input")
      ->group(output);
  const auto* childOption =
      app.add_option("--child-folder", childFolder,
                     "Write each result into this folder below its input's folder")
          ->type_name("NAME")
          ->group(output);
  const auto* prefixOption =
      app.add_option("--prefix", prefix, "Text put before each output name")->group(output);
  const auto* suffixOption =
      app.add_option("--suffix", suffix, "Text put after each output name")->group(output);

  std::string nameTemplate, onConflict;
  const auto* nameOption =
      app.add_option("--name", nameTemplate,
                     "Name outputs by a template: {name} {ext} {width} {height} {frame} {n} "
                     "{n:04} {date} {date:%Y%m%d} {parent} (see below)")
          ->type_name("TEMPLATE")
          ->group(output);
  const auto* onConflictOption =
      app.add_option("--on-conflict", onConflict,
                     "An output that exists: ask (as --overwrite says), overwrite, skip, or "
                     "rename (\"name (2).jpg\")")
          ->type_name("ask|overwrite|skip|rename")
          ->group(output);
  app.add_flag("--skip-existing", job.SkipExisting,
               "Do not even read inputs whose output exists and is newer")
      ->group(output);
  app.add_flag("--mirror", job.Mirror,
               "Write each output into its input's sub-folder below the output folder")
      ->group(output);
  app.add_flag("--keep-dates", job.KeepDates, "Give each output the modification time of its input")
      ->group(output);
  // Like --set, each --also takes one value; repeat the option for more sizes.
  app.add_option("--also", job.Also,
                 "Also write each frame at this size, inside the W x H box, named with SUFFIX "
                 "(default _WxH) before the extension; repeatable (see below)")
      ->type_name("WxH[:SUFFIX]")
      ->allow_extra_args(false)
      ->group(output);

  const std::string run = "Run";
  app.add_option("--overwrite", command.Overwrite,
                 "Existing outputs: ask (on a terminal; otherwise no), yes or no")
      ->type_name("ask|yes|no")
      ->group(run);
  app.add_flag("--dry-run", command.DryRun,
               "Plan only: load, size and check every frame, print what would happen, write "
               "nothing")
      ->group(run);
  app.add_flag("-q,--quiet", command.Quiet, "No progress bar, summary or notes; only errors")
      ->group(run);
  // CLI::Range(1, 64) rejects other counts while parsing, which ends with kExitUsage.
  app.add_option("-j,--jobs", command.Jobs,
                 "Files worked on at once (default: one per processor core, or one when the "
                 "setting UseAllCores is 0); the outputs and the report are the same for any "
                 "number")
      ->type_name("N")
      ->check(CLI::Range(1, 64))
      ->group(run);
  app.add_flag("-v,--verbose", command.Verbose,
               "One line per frame on standard error: sizes, output, quality")
      ->group(run);
  app.add_flag("--json-lines", command.JsonLines,
               "Write one JSON object per input file as it is done (source, status, frames, "
               "written, outputs, bytes_in, bytes_out, duration_ms, error), then the summary")
      ->group(run);
  app.add_flag("--fail-fast", command.FailFast,
               "Stop the run at the first file that fails (exit status 1)")
      ->group(run);

  const std::string inputs = "Inputs";
  app.add_option("--files-from", command.FilesFrom,
                 "Also take the paths listed in FILE (\"-\": standard input), one a line")
      ->type_name("FILE")
      ->group(inputs);
  app.add_flag("-0,--null", command.NulSeparated,
               "The --files-from list is separated by NUL bytes (find -print0)")
      ->group(inputs);
  // One pattern per --include; repeat the option for more.
  app.add_option("--include", command.Include,
                 "Folder scans take only files matching this glob (repeatable; a pattern with "
                 "\"/\" matches the path below the folder)")
      ->type_name("GLOB")
      ->allow_extra_args(false)
      ->group(inputs);
  app.add_option("--exclude", command.Exclude,
                 "Folder scans leave out files matching this glob (repeatable)")
      ->type_name("GLOB")
      ->allow_extra_args(false)
      ->group(inputs);
  app.add_flag("--hidden", command.Hidden,
               "Also scan subfolders whose name begins with \".\" (left out by default)")
      ->group(inputs);

  app.add_flag("--notify", command.Notify,
               "Show a desktop notification with the counts when the run ends")
      ->group(run);

  const std::string desktop = "Desktop";
  std::string completionShell;
  bool installActions = false, removeActions = false;
  app.add_option("--completion", completionShell,
                 "Print the completion script for a shell: bash, zsh or fish")
      ->type_name("bash|zsh|fish")
      ->group(desktop);
  app.add_flag("--install-file-manager-actions", installActions,
               "Add \"Resize with Quillmere\" and \"Convert with Quillmere\" to the file "
               "managers' menus of this user (Dolphin, Nautilus, Nemo, Thunar), and \"Convert "
               "with preset NAME\" for each preset (install again after adding presets)")
      ->group(desktop);
  app.add_flag("--remove-file-manager-actions", removeActions, "Take those menu entries out again")
      ->group(desktop);

  // Collects every argument that is not an option; CompletionOptions skips it.
  app.add_option("PATH", paths, "Image files, folders or @LIST files");
  app.footer(Footer());
  // Set up before parsing and before any other thread starts, so every later thread inherits the
  // blocked signals.
  InstallSignalHandlers();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // app.exit prints the help or version text and returns CLI11's status for it.
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the parse error; its returned code is dropped so that every usage error ends
    // with kExitUsage.
    app.exit(e);
    return kExitUsage;
  }
  // The requests that convert nothing come first, in this order: completion, file-manager actions,
  // then --info; each ends the program.
  if (!completionShell.empty()) {
    // The options are read from the parsed app itself, so the script covers whatever was
    // registered above.
    const std::string script = quillmere::ShellCompletion(completionShell, CompletionOptions(app));
    // An unknown shell name gives an empty script.
    if (script.empty()) {
      std::fputs("quillmere-cli: --completion takes bash, zsh or fish\n", stderr);
      return kExitUsage;
    }
    std::fputs(script.c_str(), stdout);
    return kExitOk;
  }
  // With both flags given, installActions wins and the entries are installed.
  if (installActions || removeActions) return FileManagerActions(installActions);
  // The limit goes into the global settings before --info or the batch run starts; the completion
  // and file-manager paths above never read it.
  if (maxPixelsOption->count() > 0) {
    if (maxPixels < 1) {
      std::fputs("quillmere-cli: invalid value for --max-pixels: 1 or more\n", stderr);
      return kExitUsage;
    }
    quillmere::IEGlobalSettings().MaxFramePixels = maxPixels;
  }
  if (info) {
    if (paths.empty()) {
      std::fputs("quillmere-cli: --info needs a PATH\n", stderr);
      return kExitUsage;
    }
    // --info uses none of the conversion options; only --json changes its output.
    return RunInfo(paths, json);
  }

  // Only options actually given reach the job's optionals; the locals above just receive the
  // parsed values.
  Take(resizeOption, resize, job.Resize);
  Take(widthOption, width, job.Width);
  Take(heightOption, height, job.Height);
  Take(percentOption, percent, job.Percent);
  Take(printOption, print, job.Print);
  Take(unitOption, unit, job.Unit);
  Take(dpiOption, dpi, job.Dpi);
  Take(useOption, use, job.Use);
  Take(filterOption, filter, job.Filter);
  Take(aspectOption, aspect, job.Aspect);
  Take(ifOption, condition, job.If);
  Take(ifSizeOption, conditionSize, job.IfSize);
  Take(formatOption, format, job.Format);
  Take(qualityOption, quality, job.Quality);
  Take(targetSizeOption, targetSize, job.TargetSize);
  Take(outputOption, outputFolder, job.Output);
  Take(childOption, childFolder, job.ChildFolder);
  Take(prefixOption, prefix, job.Prefix);
  Take(suffixOption, suffix, job.Suffix);
  Take(nameOption, nameTemplate, job.Name);
  Take(onConflictOption, onConflict, job.OnConflict);
  // --json serves both --info and the batch, so it is bound to a local and copied into the command
  // here.
  command.Json = json;
  command.Paths = paths;

  // The batch run's result is the exit status.
  return quillmere::RunBatchCommand(command);
}
