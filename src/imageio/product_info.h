#pragma once

#include <string>

namespace quillmere {

// The program's name, version and web site as the build sets them, for the texts that files
// carry about their producer (PDF document information, PostScript creator).
// "0.1.0.0": the project version in four dotted parts.
const std::string& IEProductVersion();
// "https://<host>", or empty when the build names no web site.
const std::string& IEProductWebSite();
// "Quillmere 0.1.0.0".
std::string IEProductNameAndVersion();

}  // namespace quillmere
