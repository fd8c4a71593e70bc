#include "imageio/raw/raw_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quillmere::raw_detail {

namespace {

// Large enough that LibRaw's parsing of the file's structure rarely leaves it; the raw data
// itself is read in large blocks that bypass it.
constexpr int64_t kWindowBytes = 64 * 1024;
// The longest number LibRaw asks to parse from text ("%d" or "%f").
constexpr int64_t kNumberBytes = 64;

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

TRawStream::TRawStream(TIEStream& stream)
    : fStream(stream),
      fStart(stream.Position()),
      fSize(std::max<int64_t>(0, stream.Size() - stream.Position())) {}

int64_t TRawStream::ReadAt(int64_t offset, uint8_t* buffer, int64_t count) {
  if (offset != fStreamPosition && !fStream.Seek(fStart + offset)) {
    fStreamPosition = -1;
    return 0;
  }
  const int64_t got = std::max<int64_t>(0, fStream.Read(buffer, count));
  fStreamPosition = got == count ? offset + got : -1;
  return got;
}

bool TRawStream::Fill() {
  fWindowStart = fPosition;
  fWindowLength = 0;
  const int64_t want = std::min(kWindowBytes, fSize - fPosition);
  if (want <= 0) return false;
  if (fWindow.size() < static_cast<size_t>(kWindowBytes))
    fWindow.resize(static_cast<size_t>(kWindowBytes));
  fWindowLength = ReadAt(fPosition, fWindow.data(), want);
  return fWindowLength > 0;
}

int TRawStream::SlowChar() {
  if (fPosition >= fSize || !Fill()) return -1;
  return fWindow[static_cast<size_t>(fPosition++ - fWindowStart)];
}

int TRawStream::read(void* buffer, size_t size, size_t count) {
  if (size == 0 || count == 0 || fPosition >= fSize) return 0;
  const int64_t left = fSize - fPosition;
  // As fread: a request beyond the end takes what is left, a last partial item too, so
  // that a truncated file reads as ended.
  const int64_t wanted =
      count > static_cast<size_t>(left) / size ? left : static_cast<int64_t>(size * count);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // What the window holds of the start.
  if (fPosition >= fWindowStart && fPosition < fWindowStart + fWindowLength) {
    done = std::min(wanted, fWindowStart + fWindowLength - fPosition);
    std::memcpy(out, fWindow.data() + (fPosition - fWindowStart), static_cast<size_t>(done));
    fPosition += done;
  }
  const int64_t rest = wanted - done;
  if (rest >= kWindowBytes) {
    const int64_t got = ReadAt(fPosition, out + done, rest);
    fPosition += got;
    done += got;
  } else if (rest > 0 && Fill()) {
    const int64_t got = std::min(rest, fWindowLength);
    std::memcpy(out + done, fWindow.data(), static_cast<size_t>(got));
    fPosition += got;
    done += got;
  }
  const int64_t items = done / static_cast<int64_t>(size);
  return static_cast<int>(std::min<int64_t>(items, std::numeric_limits<int>::max()));
}

int TRawStream::seek(INT64 offset, int whence) {
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = fPosition;
      break;
    case SEEK_END:
      base = fSize;
      break;
    default:
      return -1;
  }
  // Beyond either end the position stays at that end, where reads find nothing.
  if (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)
    fPosition = fSize;
  else
    fPosition = std::clamp<int64_t>(base + offset, 0, fSize);
  return 0;
}

char* TRawStream::gets(char* text, int capacity) {
  if (capacity <= 0 || fPosition >= fSize) return nullptr;
  int used = 0;
  while (used < capacity - 1) {
    const int c = get_char();
    if (c < 0) break;
    text[used++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  text[used] = '\0';
  return used > 0 ? text : nullptr;
}

int TRawStream::scanf_one(const char* format, void* value) {
  // LibRaw asks for one number at a time: leading white space is skipped, then exactly the
  // characters of the number are taken.
  int c;
  do {
    c = get_char();
  } while (c >= 0 && IsSpace(c));
  if (c < 0) return EOF;
  --fPosition;
  char digits[kNumberBytes + 1];
  const int64_t saved = fPosition;
  int64_t length = 0;
  while (length < kNumberBytes) {
    c = get_char();
    if (c < 0 || IsSpace(c) || c == '\0') break;
    digits[length++] = static_cast<char>(c);
  }
  digits[length] = '\0';
  char* end = digits;
  if (std::strcmp(format, "%d") == 0) {
    const long number = std::strtol(digits, &end, 10);
    if (end != digits) *static_cast<int*>(value) = static_cast<int>(number);
  } else if (std::strcmp(format, "%f") == 0) {
    const float number = std::strtof(digits, &end);
    if (end != digits) *static_cast<float*>(value) = number;
  }
  fPosition = saved + (end - digits);
  return end == digits ? EOF : 1;
}

}  // namespace quillmere::raw_detail
