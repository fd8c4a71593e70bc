#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// Linux file names are byte strings that are usually, but not always, UTF-8. Decoding
// maps every byte that is not part of a valid UTF-8 sequence to U+DC80 + byte (the
// surrogate escape), so no name is lost or merged with another and encoding gives the
// bytes back.
std::u32string DecodeUtf8(std::string_view text);
void AppendUtf8(std::string& out, char32_t codePoint);
std::string EncodeUtf8(std::u32string_view text);

// Simple Unicode case fold (the lower-case mapping of each code point), independent of the
// user's locale so that matching gives the same answer everywhere.
char32_t FoldCase(char32_t codePoint);

}  // namespace quillmere
