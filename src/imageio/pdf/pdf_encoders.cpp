/*
 * Run-length encodes byte sequences for PostScript/PDF, and turns UTF-8 text and times into PDF
 * text and date strings. TIERunLengthEncoder gathers input in fPending, and Add runs Encode only
 * once 64 KiB is waiting. A non-final Encode leaves at most kLookAhead bytes for the next call, so
 * where the input is split does not change the output. Encoded bytes wait in fOut and reach the
 * sink in batches of at least 64 KiB, or at Finish. fOk ANDs in every sink result, so once one
 * sink call fails, every later return is false.
 */
#include "imageio/pdf/pdf_encoders.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace quillmere {

namespace {

// Decisions at a position look at most 128 bytes ahead (and the byte before the next one),
// so keeping this many bytes back gives the result of encoding the whole input at once.
constexpr size_t kLookAhead = 130;
// Longest run or literal segment. Its length bytes, 257 - run (129..255) and length - 1 (0..127),
// then never reach 128, the end-of-data byte.
constexpr size_t kMaxSegment = 128;

// The code points of a UTF-8 text; malformed sequences give U+FFFD.
std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = 0;
    size_t len = 0;
    // The lead byte sets the sequence length and the payload bits it carries. Continuation bytes,
    // the overlong leads 0xC0 and 0xC1, and 0xF5..0xFF take the last branch and give one U+FFFD
    // each.
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      len = 4;
    } else {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    // A sequence cut short by the end of the text is invalid. On any invalid sequence only the
    // lead byte is replaced and skipped, so "E2 82" at the end gives two U+FFFD; the second comes
    // from 0x82 as a stray continuation byte.
    bool valid = i + len <= text.size();
    for (size_t k = 1; valid && k < len; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are malformed too.
    if (valid && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                  (cp >= 0xD800 && cp <= 0xDFFF)))
      valid = false;
    if (!valid) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += cp;
    i += len;
  }
  return out;
}

// Characters that PDFDocEncoding holds at their own Latin-1 value.
bool InPDFDocEncoding(char32_t cp) {
  // Control codes other than tab, LF and CR are refused, as are 0x7F..0xA0 and 0xAD, so each
  // accepted code point can be written as the one byte of the same value.
  return cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp <= 0x7E) ||
         (cp >= 0xA1 && cp <= 0xFF && cp != 0xAD);
}

}  // namespace

// ---- run length ----

bool TIERunLengthEncoder::Encode(bool final) {
  const auto* data = reinterpret_cast<const uint8_t*>(fPending.data());
  const size_t n = fPending.size();
  size_t j = 0;
  while (j < n && (final || n - j > kLookAhead)) {
    size_t run = 1;
    while (j + run < n && run < kMaxSegment && data[j + run] == data[j]) ++run;
    if (run < 2) {
      // Literal segment: k advances while each byte differs from the one before it. "A B C C C"
      // gives 02 'A' 'B' 'C', and the run scan at the next C then gives FF 'C'.
      size_t k = j + 1;
      while (k < n && k - j < kMaxSegment && data[k] != data[k - 1]) ++k;
      fOut += static_cast<char>(k - j - 1);
      fOut.append(reinterpret_cast<const char*>(data + j), k - j);
      j = k;
    } else {
      // 257 - run: a pair gives 255, and the longest run of 128 gives 129.
      fOut += static_cast<char>(257 - run);
      fOut += static_cast<char>(data[j]);
      j += run;
    }
  }
  // Consumed bytes leave the buffer; the unencoded tail waits for the next call.
  fPending.erase(0, j);
  // Output goes to the sink at Finish or once 64 KiB has gathered, and fOut is cleared even when
  // the sink fails.
  if (!fOut.empty() && (final || fOut.size() >= (1 << 16))) {
    fOk = fSink(reinterpret_cast<const uint8_t*>(fOut.data()), fOut.size()) && fOk;
    fOut.clear();
  }
  return fOk;
}

bool TIERunLengthEncoder::Add(const uint8_t* data, size_t count) {
  fPending.append(reinterpret_cast<const char*>(data), count);
  // Below 64 KiB pending nothing is encoded, so this return only reports sink failures from
  // earlier calls.
  if (fPending.size() < (1 << 16)) return fOk;
  return Encode(false);
}

bool TIERunLengthEncoder::Finish() {
  // Its result is already folded into fOk. The end-of-data byte is sent even after a failure.
  Encode(true);
  static constexpr uint8_t kEndOfData = 128;
  fOk = fSink(&kEndOfData, 1) && fOk;
  return fOk;
}

// Empty input gives the single byte 128, because Encode sends nothing while fOut is empty.
std::string IEPSRunLengthEncode(std::string_view data) {
  std::string out;
  TIERunLengthEncoder encoder([&out](const uint8_t* d, size_t n) {
    out.append(reinterpret_cast<const char*>(d), n);
    return true;
  });
  encoder.Add(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  encoder.Finish();
  return out;
}

// ---- texts ----

std::string IEPDFTextString(std::string_view utf8) {
  const std::u32string text = DecodeUtf8(utf8);
  // Any character outside PDFDocEncoding, including U+FFFD from malformed input, switches the
  // whole string to UTF-16BE.
  bool doc = true;
  for (const char32_t cp : text)
    if (!InPDFDocEncoding(cp)) doc = false;
  std::string out;
  if (doc) {
    for (const char32_t cp : text) out += static_cast<char>(cp);
    return out;
  }
  out = "\xFE\xFF";
  auto unit = [&out](char32_t u) {
    out += static_cast<char>((u >> 8) & 0xFF);
    out += static_cast<char>(u & 0xFF);
  };
  for (const char32_t cp : text) {
    // Code points above U+FFFF become a surrogate pair. For U+1F600, v = 0xF600, the high unit is
    // D800 + 0x3D = D83D and the low unit is DC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::string IEPDFDate(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  // tm_gmtoff is the local offset east of UTC in seconds. 19800 gives '+', 5 hours and 30 minutes,
  // "+05'30'"; leftover seconds are dropped.
  long offset = local.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld'",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, sign, offset / 3600, (offset % 3600) / 60);
  return buffer;
}

}  // namespace quillmere
