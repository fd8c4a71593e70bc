/*
 * Connects a TIEStream to OpenJPEG's stream callbacks and collects OpenJPEG's messages. TOpjStream
 * registers itself as user data, so the static callbacks can reach the stream. Positions OpenJPEG
 * asks for are taken relative to the stream position at construction (fBase). TOpjMessages keeps
 * the first error text and folds warnings that differ only in digits into one entry with a count.
 * PassWarnings forwards these entries to a TProgressRec. Attach registers this object's address
 * with the codec, so the object must stay alive while the codec may call back.
 */
#include "imageio/jp2/jp2_glue.h"

#include <algorithm>

namespace quillmere {

namespace {

// OpenJPEG reads and writes through a buffer of this size.
constexpr OPJ_SIZE_T kStreamBuffer = OPJ_SIZE_T{1} << 20;
// Kinds of warning the report keeps.
constexpr size_t kMaxWarnings = 20;

std::string Trimmed(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

OPJ_BOOL SeekTo(TIEStream& stream, int64_t target, bool input) {
  if (input && target > stream.Size()) return OPJ_FALSE;
  return stream.Seek(target) ? OPJ_TRUE : OPJ_FALSE;
}

}  // namespace

void TOpjMessages::Attach(opj_codec_t* codec) {
  // Passing a null handler drops OpenJPEG's information messages.
  opj_set_info_handler(codec, nullptr, nullptr);
  opj_set_warning_handler(codec, &TOpjMessages::OnWarning, this);
  opj_set_error_handler(codec, &TOpjMessages::OnError, this);
}

std::string TOpjMessages::Reason(const std::string& what) const {
  // With what = "Cannot decode" and fError = "bad marker", this gives "Cannot decode: bad marker".
  return fError.empty() ? what : what + ": " + fError;
}

void TOpjMessages::PassWarnings(TProgressRec& progress) const {
  for (const TWarning& w : fWarnings)
    progress.Warn(w.Count > 1 ? w.Text + " (and " + std::to_string(w.Count - 1) + " more like it)"
                              : w.Text);
}

void TOpjMessages::OnError(const char* message, void* self) {
  auto* m = static_cast<TOpjMessages*>(self);
  if (m->fError.empty()) m->fError = Trimmed(message);
}

void TOpjMessages::OnWarning(const char* message, void* self) {
  auto* m = static_cast<TOpjMessages*>(self);
  std::string text = Trimmed(message);
  // The kind is the text without its digits, so a warning about tile 3 and one about tile 12 count
  // together under the first text seen. Once kMaxWarnings kinds exist, new kinds are dropped.
  std::string kind;
  for (char c : text)
    if (c < '0' || c > '9') kind.push_back(c);
  for (TWarning& w : m->fWarnings)
    if (w.Kind == kind) {
      ++w.Count;
      return;
    }
  if (m->fWarnings.size() < kMaxWarnings) m->fWarnings.push_back({std::move(text), kind, 1});
}

TOpjStream::TOpjStream(TIEStream& stream, bool input)
    : fStream(stream), fBase(stream.Position()), fInput(input) {
  fHandle = opj_stream_create(kStreamBuffer, input ? OPJ_TRUE : OPJ_FALSE);
  // When creation fails, no callbacks are set, and the destructor skips the destroy.
  if (fHandle == nullptr) return;
  opj_stream_set_user_data(fHandle, this, nullptr);
  if (input) {
    opj_stream_set_read_function(fHandle, &TOpjStream::ReadProc);
    // The data length is the bytes from fBase to the end, never negative.
    opj_stream_set_user_data_length(
        fHandle, static_cast<OPJ_UINT64>(std::max<int64_t>(stream.Size() - fBase, 0)));
  } else {
    opj_stream_set_write_function(fHandle, &TOpjStream::WriteProc);
  }
  opj_stream_set_skip_function(fHandle, &TOpjStream::SkipProc);
  opj_stream_set_seek_function(fHandle, &TOpjStream::SeekProc);
}

TOpjStream::~TOpjStream() {
  if (fHandle != nullptr) opj_stream_destroy(fHandle);
}

OPJ_SIZE_T TOpjStream::ReadProc(void* buffer, OPJ_SIZE_T count, void* self) {
  auto* s = static_cast<TOpjStream*>(self);
  const int64_t n = s->fStream.Read(buffer, static_cast<int64_t>(count));
  // OpenJPEG takes (OPJ_SIZE_T)-1 as the end of the data.
  return n > 0 ? static_cast<OPJ_SIZE_T>(n) : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_SIZE_T TOpjStream::WriteProc(void* buffer, OPJ_SIZE_T count, void* self) {
  auto* s = static_cast<TOpjStream*>(self);
  const int64_t n = s->fStream.Write(buffer, static_cast<int64_t>(count));
  // A short write is recorded in fWriteFailed and reported to OpenJPEG as -1.
  if (n != static_cast<int64_t>(count)) {
    s->fWriteFailed = true;
    return static_cast<OPJ_SIZE_T>(-1);
  }
  return count;
}

OPJ_OFF_T TOpjStream::SkipProc(OPJ_OFF_T count, void* self) {
  auto* s = static_cast<TOpjStream*>(self);
  const int64_t target = s->fStream.Position() + count;
  // A skip to before fBase is refused.
  if (target < s->fBase) return -1;
  // Reading, a skip past the end means the data ends there.
  if (s->fInput && target > s->fStream.Size()) {
    s->fStream.Seek(s->fStream.Size());
    return -1;
  }
  return s->fStream.Seek(target) ? count : -1;
}

OPJ_BOOL TOpjStream::SeekProc(OPJ_OFF_T position, void* self) {
  auto* s = static_cast<TOpjStream*>(self);
  if (position < 0) return OPJ_FALSE;
  // Positions are relative to fBase; when reading, SeekTo refuses a target past the end.
  return SeekTo(s->fStream, s->fBase + position, s->fInput);
}

}  // namespace quillmere
