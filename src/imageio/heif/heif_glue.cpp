/*
 * Glue for libheif. EnsureLibheif initialises the library once per process, and ErrorText turns a
 * heif_error into text. TStreamReader adapts a TIEStream to libheif's reader callbacks; its static
 * callbacks recover the object from `self` and measure positions from where the stream stood at
 * construction.
 */
#include "imageio/heif/heif_glue.h"

#include <algorithm>

namespace quillmere::heif_detail {

void EnsureLibheif() {
  // Its plug-ins are registered here; done lazily by the library, that would not be safe
  // for two threads at once.
  static const bool initialised = [] {
    // A function-local static is initialised once even when threads race, so heif_init runs a
    // single time.
    heif_init(nullptr);
    return true;
  }();
  (void)initialised;
}

std::string ErrorText(const heif_error& error) {
  if (error.message != nullptr && error.message[0] != '\0') return error.message;
  // An empty message with code 2 gives "libheif error 2".
  return "libheif error " + std::to_string(static_cast<int>(error.code));
}

TStreamReader::TStreamReader(TIEStream& stream)
    : fStream(stream),
      fStart(stream.Position()),
      fSize(std::max<int64_t>(0, stream.Size() - stream.Position())) {
  fReader.reader_api_version = 1;
  fReader.get_position = GetPosition;
  fReader.read = Read;
  fReader.seek = Seek;
  fReader.wait_for_file_size = WaitForFileSize;
}

int64_t TStreamReader::GetPosition(void* self) {
  auto* r = static_cast<TStreamReader*>(self);
  return r->fStream.Position() - r->fStart;
}

int TStreamReader::Read(void* data, size_t size, void* self) {
  auto* r = static_cast<TStreamReader*>(self);
  // A request longer than the whole span is refused up front with 1, the failure value; any other
  // request succeeds or fails with ReadExact.
  if (size > static_cast<size_t>(r->fSize)) return 1;
  return r->fStream.ReadExact(data, static_cast<int64_t>(size)) ? 0 : 1;
}

int TStreamReader::Seek(int64_t position, void* self) {
  auto* r = static_cast<TStreamReader*>(self);
  // A seek may land exactly at the end (fSize) but not beyond it.
  if (position < 0 || position > r->fSize) return 1;
  return r->fStream.Seek(r->fStart + position) ? 0 : 1;
}

heif_reader_grow_status TStreamReader::WaitForFileSize(int64_t size, void* self) {
  auto* r = static_cast<TStreamReader*>(self);
  // The size is fixed at construction, so any size beyond it is reported as past the end of file
  // rather than waited for.
  return size > r->fSize ? heif_reader_grow_status_size_beyond_eof
                         : heif_reader_grow_status_size_reached;
}

}  // namespace quillmere::heif_detail
