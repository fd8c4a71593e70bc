/*
 * Connects libtiff to a TIEStream: TTiffClient opens a handle whose read, write, seek and size
 * callbacks go to the stream, with every offset shifted by the base where the TIFF structure
 * starts. Per-handle error and warning callbacks gather messages in the client, the first error as
 * the failure reason and the warnings for the progress record. Global libtiff handlers are
 * switched off once per process. TiffStructureStart finds the base by skipping a 12-byte "TIFF"
 * stream header.
 */
#include "imageio/tiff/tiff_glue.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace quillmere {

namespace {

// No single allocation of libtiff (a strip buffer, a tag array) may exceed this: a header
// that claims more is damaged or hostile. Frames themselves are checked by the reader.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t{1} << 30;

std::string Format(const char* module, const char* format, va_list args) {
  char text[1024];
  // Messages longer than the 1024-byte buffer are cut short.
  std::vsnprintf(text, sizeof text, format, args);
  std::string message = text;
  // libtiff names the file or the function; the file is the client's name, which says
  // nothing to the user.
  if (module != nullptr && *module != '\0' && std::strcmp(module, "TIFF") != 0)
    message = std::string(module) + ": " + message;
  return message;
}

// Messages libtiff gives without a handle would go to standard error; they are dropped,
// as every message that matters comes through a handle's own handlers.
void SilenceGlobalHandlers() {
  static std::once_flag once;
  // call_once makes only the first client change the global handlers, even when several are built
  // on different threads.
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

}  // namespace

TTiffClient::TTiffClient(TIEStream& stream, int64_t base) : fStream(stream), fBase(base) {
  SilenceGlobalHandlers();
}

TTiffClient::~TTiffClient() {
  Close();
}

bool TTiffClient::Open(const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    fError = "Out of memory";
    return false;
  }
  // Allocation limit and handlers go through open options so they apply from the first header
  // read.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(options, &TTiffClient::ErrorProc, this);
  TIFFOpenOptionsSetWarningHandlerExtR(options, &TTiffClient::WarningProc, this);
  // The stream is placed at the base so that libtiff's first read finds the TIFF header.
  fStream.Seek(fBase);
  fTif = TIFFClientOpenExt("TIFF", mode, static_cast<thandle_t>(this), &ReadProc, &WriteProc,
                           &SeekProc, &CloseProc, &SizeProc, &MapProc, &UnmapProc, options);
  TIFFOpenOptionsFree(options);
  if (fTif == nullptr && fError.empty()) fError = "Not a readable TIFF file";
  return fTif != nullptr;
}

bool TTiffClient::Close() {
  if (fTif == nullptr) return true;
  const int32_t errorsBefore = fErrorCount;
  TIFFClose(fTif);
  fTif = nullptr;
  // A short write from any earlier write also makes the close fail, not only errors raised by
  // TIFFClose.
  return fErrorCount == errorsBefore && !fWriteFailed;
}

std::string TTiffClient::ErrorOr(const std::string& fallback) const {
  return fError.empty() ? fallback : fError;
}

void TTiffClient::PassWarnings(TProgressRec& progress) {
  // Forwards only the first occurrence of each text; with at most 50 kept, the quadratic search
  // stays small.
  for (size_t i = 0; i < fWarnings.size(); ++i)
    if (std::find(fWarnings.begin(), fWarnings.begin() + static_cast<ptrdiff_t>(i), fWarnings[i]) ==
        fWarnings.begin() + static_cast<ptrdiff_t>(i))
      progress.Warn(fWarnings[i]);
  fWarnings.clear();
}

tmsize_t TTiffClient::ReadProc(thandle_t h, void* buffer, tmsize_t size) {
  auto* self = static_cast<TTiffClient*>(h);
  return static_cast<tmsize_t>(self->fStream.Read(buffer, size));
}

tmsize_t TTiffClient::WriteProc(thandle_t h, void* buffer, tmsize_t size) {
  auto* self = static_cast<TTiffClient*>(h);
  const int64_t written = self->fStream.Write(buffer, size);
  // A short write is recorded for Close and WriteFailed; the short count still goes back to
  // libtiff.
  if (written != size) self->fWriteFailed = true;
  return static_cast<tmsize_t>(written);
}

toff_t TTiffClient::SeekProc(thandle_t h, toff_t offset, int whence) {
  auto* self = static_cast<TTiffClient*>(h);
  TIEStream& s = self->fStream;
  const auto delta = static_cast<int64_t>(offset);
  int64_t target = 0;
  switch (whence) {
    case SEEK_SET:
      target = self->fBase + delta;
      break;
    case SEEK_CUR:
      target = s.Position() + delta;
      break;
    case SEEK_END:
      target = s.Size() + delta;
      break;
    default:
      return static_cast<toff_t>(-1);
  }
  // Offsets are relative to the base: with base 12, SEEK_SET 8 moves the stream to 20 and returns
  // 8. Targets before the base fail with -1.
  if (target < self->fBase || !s.Seek(target)) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(target - self->fBase);
}

int TTiffClient::CloseProc(thandle_t) {
  // The stream is not closed here; it belongs to the caller.
  return 0;
}

toff_t TTiffClient::SizeProc(thandle_t h) {
  auto* self = static_cast<TTiffClient*>(h);
  // The size seen by libtiff excludes the bytes before the base and is never negative.
  return static_cast<toff_t>(std::max<int64_t>(self->fStream.Size() - self->fBase, 0));
}

int TTiffClient::MapProc(thandle_t, void**, toff_t*) {
  // Returning 0 refuses mapping, so libtiff reads through ReadProc.
  return 0;
}

void TTiffClient::UnmapProc(thandle_t, void*, toff_t) {}

int TTiffClient::ErrorProc(TIFF*, void* user, const char* module, const char* format,
                           va_list args) {
  auto* self = static_cast<TTiffClient*>(user);
  // Every error is counted, so Close can detect new ones, but only the first text is kept.
  ++self->fErrorCount;
  if (self->fError.empty()) self->fError = Format(module, format, args);
  return 1;
}

int TTiffClient::WarningProc(TIFF*, void* user, const char* module, const char* format,
                             va_list args) {
  auto* self = static_cast<TTiffClient*>(user);
  std::string text = Format(module, format, args);
  // Private tags that libtiff does not know are normal in real files, not damage.
  if (text.find("Unknown field with tag") != std::string::npos) return 1;
  // At most 50 warnings are kept; later ones are dropped.
  if (self->fWarnings.size() < 50) self->fWarnings.push_back(std::move(text));
  return 1;
}

int64_t TiffStructureStart(TIEStream& stream) {
  const int64_t start = stream.Position();
  char head[5] = {};
  // The comparison covers 5 bytes, so the header must be "TIFF" followed by a 0 byte, and more
  // than 12 bytes must follow the start.
  if (stream.Read(head, 5) == 5 && std::memcmp(head, "TIFF", 5) == 0 &&
      stream.Size() - start > 12) {
    stream.Seek(start + 12);
    return start + 12;
  }
  stream.Seek(start);
  return start;
}

}  // namespace quillmere
