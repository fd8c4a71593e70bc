/*
 * Looks for an external codec library beside the running executable and decides which engine JPEG,
 * PNG and JPEG 2000 coding use. One process-wide state, guarded by its own mutex, records whether
 * the search has run and keeps its log lines. The availability test and the log reader both run
 * the search at most once before answering, so every later call sees the same log. Availability is
 * always false, so any automatic setting resolves to ieenNative. The three active-engine getters
 * each keep their own last setting and result, and they share one mutex in Cached.
 */
#include "imageio/external_codec.h"

#include <climits>
#include <cstdio>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmere {

namespace {

// Shared by the availability test and the log reader. `searched` flips only once, and the log is
// appended only during that first search.
struct TCodecLibState {
  std::mutex lock;
  bool searched = false;
  std::vector<std::string> log;
};

TCodecLibState& State() {
  // A function-local static is built on first use, and the language makes that initialisation
  // thread-safe.
  static TCodecLibState state;
  return state;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  // Only regular files count, so a directory that carries a library's name is reported as not
  // found.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first search of the process fills the log; later calls reuse it.
void SearchOnce(TCodecLibState& s) {
  // The caller holds s.lock. Setting `searched` before the scan means the log is built only once,
  // even when nothing is found.
  if (s.searched) return;
  s.searched = true;
  s.log.push_back("CODECLIB INITIALIZATION...");
  const std::string folder = IEProgramFolder();
  for (const std::string& name : IECodecLibNames()) {
    const std::string path = folder + name;
    if (IsFile(path)) {
      s.log.push_back(path + ": present, not loaded (foreign code is never loaded)");
      // The search stops at the first name that is present, so later names get no line. With no
      // match, every name gets a "not found" line.
      return;
    }
    s.log.push_back(path + ": not found");
  }
}

// Each getter passes its own three statics by reference, and this one mutex serialises all three
// getters. The first call resolves and stores the engine. A later call with the same configured
// value returns the stored engine without resolving again.
TIEImagingEngine Cached(TIEImagingEngine configured, TIEImagingEngine& lastConfigured,
                        TIEImagingEngine& active, bool& resolved) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (!resolved || configured != lastConfigured) {
    lastConfigured = configured;
    active = IEResolveEngine(configured);
    resolved = true;
  }
  return active;
}

}  // namespace

const std::vector<std::string>& IECodecLibNames() {
  static const std::vector<std::string> kNames = {"codecvision.dll", "codecvision32.dll",
                                                  "codeclib.dll", "codeclib32.dll"};
  return kNames;
}

std::string IEProgramFolder() {
  char buffer[PATH_MAX];
  // /proc/self/exe links to the executable. readlink does not add a terminator, so the string is
  // built from the returned length n. One byte of the buffer is left unused.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.find_last_of('/');
  // The trailing slash is kept, so "/opt/app/bin" gives "/opt/app/". A path without a slash gives
  // an empty folder.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string IECodecLibFind(const std::string& folder) {
  std::string base = folder;
  // An empty folder stays empty, so the names are tried relative to the working directory.
  if (!base.empty() && base.back() != '/') base += '/';
  for (const std::string& name : IECodecLibNames())
    if (IsFile(base + name)) return base + name;
  return {};
}

bool IECodecLibAvailable() {
  TCodecLibState& s = State();
  std::lock_guard guard(s.lock);
  SearchOnce(s);
  // The search runs only to fill the log; the answer does not depend on what it found.
  return false;
}

std::vector<std::string> IECodecLibLog() {
  TCodecLibState& s = State();
  std::lock_guard guard(s.lock);
  SearchOnce(s);
  return s.log;
}

std::string IECodecLibMissingMessage() {
  char text[256];
  std::snprintf(text, sizeof text,
                "A required library file (codecvision.dll, codecvision32.dll, codeclib.dll or "
                "codeclib32.dll) was not found, or is outdated (Version expected: %s)",
                kCodecLibExpectedVersion);
  return text;
}

TIEImagingEngine IEResolveEngine(TIEImagingEngine configured) {
  if (configured == ieenNative || configured == ieenDLL) return configured;
  return IECodecLibAvailable() ? ieenDLL : ieenNative;
}

TIEImagingEngine IEActiveJPEGEngine() {
  static TIEImagingEngine last = ieenAuto, active = ieenAuto;
  static bool resolved = false;
  return Cached(IEGlobalSettings().JPEGEngine, last, active, resolved);
}

TIEImagingEngine IEActivePNGEngine() {
  static TIEImagingEngine last = ieenAuto, active = ieenAuto;
  static bool resolved = false;
  return Cached(IEGlobalSettings().PNGEngine, last, active, resolved);
}

TIEImagingEngine IEActiveJPEG2000Engine() {
  static TIEImagingEngine last = ieenAuto, active = ieenAuto;
  static bool resolved = false;
  return Cached(IEGlobalSettings().JPEG2000Engine, last, active, resolved);
}

}  // namespace quillmere
