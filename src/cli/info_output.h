#pragma once

#include <string>

#include "imageio/file_info.h"

namespace quillmere {

// A JSON string literal of `text` (quotes included); invalid UTF-8 bytes become U+FFFD.
std::string JsonString(const std::string& text);

// One object on one line, without a line break.
std::string FileInfoJson(const TIEFileInfo& info);
// A block of "name: value" lines, ending with a line break.
std::string FileInfoText(const TIEFileInfo& info);

}  // namespace quillmere
