/*
 * Converts between UTF-8 byte strings and code-point strings without losing bytes, and folds case
 * one code point at a time. DecodeUtf8 asks ValidSequenceLength at each position and turns any
 * byte that does not start a valid sequence into U+DC00 plus the byte; AppendUtf8 turns those
 * escapes back into the single byte before encoding anything else normally, and EncodeUtf8 runs it
 * over a whole string. FoldCase handles ASCII itself and everything else through a C.UTF-8 locale
 * created once on first use.
 */
#include "filelist/unicode_text.h"

#include <locale.h>
#include <wctype.h>

namespace quillmere {

namespace {

// Only bytes 0x80 and above are ever escaped, since every ASCII byte is a valid one-byte sequence,
// so escapes fall in U+DC80..U+DCFF, lone surrogates that valid UTF-8 never decodes to.
constexpr char32_t kEscapeBase = 0xDC00;

// Length of the valid UTF-8 sequence at `text[pos]`, or 0 when the bytes there do not
// form one (overlong forms, surrogates and values above U+10FFFF are not valid).
size_t ValidSequenceLength(std::string_view text, size_t pos, char32_t& codePoint) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  size_t length;
  char32_t value;
  char32_t minimum;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  // Checked before any continuation byte is read through byte(i); pos is below text.size(), so the
  // subtraction cannot wrap.
  if (text.size() - pos < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    // Each continuation byte must be 10xxxxxx and adds six bits: E2 82 AC gives 0x2, then 0x82,
    // then 0x20AC.
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // E0 80 80 decodes to 0, below the three-byte minimum 0x800, so it is rejected as overlong; ED
  // A0 80 decodes to 0xD800 and is rejected as a surrogate.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  codePoint = value;
  return length;
}

// glibc's built-in C.UTF-8 locale carries the full Unicode case tables whatever the
// user's own locale is.
locale_t CaseLocale() {
  // Created once, on the first call; if newlocale fails the stored value is the null locale, which
  // FoldCase checks for.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

}  // namespace

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string result;
  result.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t codePoint = 0;
    const size_t length = ValidSequenceLength(text, pos, codePoint);
    if (length == 0) {
      // An invalid byte moves on by one, so decoding picks up again at the next byte; a lone FF
      // becomes U+DCFF.
      result.push_back(kEscapeBase + static_cast<unsigned char>(text[pos]));
      ++pos;
    } else {
      result.push_back(codePoint);
      pos += length;
    }
  }
  return result;
}

void AppendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint >= kEscapeBase + 0x80 && codePoint <= kEscapeBase + 0xFF) {
    out.push_back(static_cast<char>(codePoint - kEscapeBase));
    return;
  }
  // Any other surrogate or out-of-range value cannot be encoded and is written as U+FFFD instead.
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) codePoint = 0xFFFD;
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char32_t codePoint : text) AppendUtf8(result, codePoint);
  return result;
}

char32_t FoldCase(char32_t codePoint) {
  if (codePoint < 0x80) {
    return codePoint >= 'A' && codePoint <= 'Z' ? codePoint + ('a' - 'A') : codePoint;
  }
  const locale_t locale = CaseLocale();
  // Without the locale, non-ASCII code points are returned unchanged rather than folded.
  if (locale == locale_t{}) return codePoint;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(codePoint), locale));
}

}  // namespace quillmere
