/*
 * Turns file descriptions into either one JSON object or an indented text block, and writes
 * arbitrary byte strings as JSON string literals. JsonString walks its input with Utf8Length,
 * copying valid UTF-8 sequences and escaping quotes, backslashes and control characters. Any other
 * byte becomes a lone-surrogate escape. Both formatters give the same facts in the same order:
 * format fields when the file type is known, header fields when the header was read, otherwise a
 * note, and the error last.
 */
#include "cli/info_output.h"

#include <cstdio>

namespace quillmere {

namespace {

constexpr const char* kNoHeader = "header not readable in this build";

// Length of the valid UTF-8 sequence at `i`, or 0.
size_t Utf8Length(const std::string& s, size_t i) {
  // Refuses stray continuation bytes and lead bytes from 0xF8 up (no mask matches them), truncated
  // sequences, overlong forms, values above U+10FFFF and surrogates.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  size_t n = 0;
  uint32_t min = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0)
    n = 2, min = 0x80;
  else if ((c & 0xF0) == 0xE0)
    n = 3, min = 0x800;
  else if ((c & 0xF8) == 0xF0)
    n = 4, min = 0x10000;
  else
    return 0;
  if (i + n > s.size()) return 0;
  // 0x7F >> n keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four; C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9, at least 0x80, so length 2.
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  // C0 80 decodes to 0, below the two-byte minimum 0x80, and is refused as an overlong form.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string JoinedMetadata(const TIEFileInfo& info, bool json) {
  std::string out;
  for (const std::string& m : info.Metadata) {
    // JSON joins with bare commas inside an array, text with ", ".
    if (!out.empty()) out += json ? "," : ", ";
    out += json ? JsonString(m) : m;
  }
  return out;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = Utf8Length(text, i);
    if (n == 0) {
      // A byte that is not part of valid UTF-8 (Linux names may hold any byte) keeps its
      // value as a lone low surrogate, U+DC80 to U+DCFF, as Python's "surrogateescape" does:
      // the path comes back byte for byte.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\udc%02x", c);
      out += escape;
      ++i;
      continue;
    }
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      // A multi-byte sequence is copied whole, and i then skips all n of its bytes.
      out.append(text, i, n);
    }
    i += n;
  }
  return out + "\"";
}

std::string FileInfoJson(const TIEFileInfo& info) {
  std::string out = "{\"path\":" + JsonString(info.FileName);
  const auto number = [&out](const char* key, int64_t value) {
    out += ",\"" + std::string(key) + "\":" + std::to_string(value);
  };
  // A FileType of 0 leaves out format, format_name and frames.
  if (info.FileType != 0) {
    number("format", info.FileType);
    out += ",\"format_name\":" + JsonString(info.FormatName);
    number("frames", info.Frames);
  }
  if (info.HeaderRead) {
    number("width", info.Width);
    number("height", info.Height);
    if (info.PixelFormat != ieNull)
      out += ",\"pixel_format\":" + JsonString(IEPixelFormatName(info.PixelFormat));
    number("bits_per_sample", info.BitsPerSample);
    number("samples_per_pixel", info.SamplesPerPixel);
    number("dpi_x", info.DpiX);
    number("dpi_y", info.DpiY);
    out += ",\"metadata\":[" + JoinedMetadata(info, true) + "]";
  } else if (info.FileType != 0 && info.Error.empty()) {
    // The note appears only for a known type without an error, since an error already accounts for
    // the missing dimensions.
    out += ",\"header\":" + JsonString(kNoHeader);
  }
  if (!info.Error.empty()) out += ",\"error\":" + JsonString(info.Error);
  return out + "}";
}

std::string FileInfoText(const TIEFileInfo& info) {
  std::string out = info.FileName + "\n";
  const auto line = [&out](const char* name, const std::string& value) {
    char label[24];
    // The label is two spaces and "name:" padded to 20, 22 characters in a 24-byte buffer; the
    // longest, "samples per pixel:", fits, so "dpi" gives "  dpi:" with 16 spaces before "300 x
    // 300".
    std::snprintf(label, sizeof label, "  %-20s", (std::string(name) + ":").c_str());
    out += label + value + "\n";
  };
  if (info.FileType != 0) {
    line("format", std::to_string(info.FileType) + " " + info.FormatName);
    line("frames", std::to_string(info.Frames));
  }
  if (info.HeaderRead) {
    line("size", std::to_string(info.Width) + " x " + std::to_string(info.Height));
    if (info.PixelFormat != ieNull) line("pixel format", IEPixelFormatName(info.PixelFormat));
    line("bits per sample", std::to_string(info.BitsPerSample));
    line("samples per pixel", std::to_string(info.SamplesPerPixel));
    line("dpi", std::to_string(info.DpiX) + " x " + std::to_string(info.DpiY));
    // An empty list prints "none" rather than an empty value.
    line("metadata", info.Metadata.empty() ? "none" : JoinedMetadata(info, false));
  } else if (info.FileType != 0 && info.Error.empty()) {
    line("header", kNoHeader);
  }
  if (!info.Error.empty()) line("error", info.Error);
  return out;
}

}  // namespace quillmere
