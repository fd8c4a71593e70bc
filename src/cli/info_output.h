#pragma once

#include <string>

#include "imageio/file_info.h"

namespace quillmere {

// A JSON string literal of `text` (quotes included). A byte that is not part of valid UTF-8
// is written as the escape of a lone low surrogate, "\udc80" to "\udcff" for the bytes 0x80
// to 0xFF (Python's "surrogateescape"), so that any path comes back byte for byte.
std::string JsonString(const std::string& text);

// One object on one line, without a line break.
std::string FileInfoJson(const TIEFileInfo& info);
// A block of "name: value" lines, ending with a line break.
std::string FileInfoText(const TIEFileInfo& info);

}  // namespace quillmere
