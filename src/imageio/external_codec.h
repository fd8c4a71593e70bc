#pragma once

#include <string>
#include <vector>

#include "imaging/global_settings.h"

namespace quillmere {

// The optional external codec library that could take over JPEG, PNG and JPEG 2000 coding.
// Quillmere never loads foreign code: the look-up only reports whether a file of that name
// lies beside the program, and such a file never counts as usable, so the automatic engine
// always resolves to the compiled-in coders.

inline constexpr const char* kCodecLibExpectedVersion = "8.0.0.2";

// The file names looked for, in search order.
const std::vector<std::string>& IECodecLibNames();

// The folder of the running executable, with a trailing "/"; empty if unknown.
std::string IEProgramFolder();

// The first of IECodecLibNames() present in `folder` (full path), or empty.
std::string IECodecLibFind(const std::string& folder);

// Whether the library can be used: found with the expected version. Always false here,
// since it is never loaded and its version cannot be asked.
bool IECodecLibAvailable();

// The look-up's log lines of this process.
std::vector<std::string> IECodecLibLog();

// The error text when a coder needs the library and it is absent.
std::string IECodecLibMissingMessage();

// Resolves a configured engine: ieenNative stays, ieenDLL stays (a forced choice, which
// then fails with the library-missing error), anything else is automatic: the library when
// usable, else the compiled-in coder. No platform imaging service exists here.
TIEImagingEngine IEResolveEngine(TIEImagingEngine configured);

// The active engines of the three coders; resolved on first use and cached until the
// configured value in the global settings changes.
TIEImagingEngine IEActiveJPEGEngine();
TIEImagingEngine IEActivePNGEngine();
TIEImagingEngine IEActiveJPEG2000Engine();

}  // namespace quillmere
