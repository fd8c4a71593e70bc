#pragma once

// What the HEIF reader and writer share: owners of libheif's objects, its errors as text,
// and a libheif reader over a TIEStream.

#include <libheif/heif.h>

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/stream.h"

namespace quillmere::heif_detail {

struct TContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct THandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct TImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct TEncoderFree {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};

using TContext = std::unique_ptr<heif_context, TContextFree>;
using THandle = std::unique_ptr<heif_image_handle, THandleFree>;
using TImage = std::unique_ptr<heif_image, TImageFree>;
using TEncoder = std::unique_ptr<heif_encoder, TEncoderFree>;

// Initialises libheif once per process, before the first context (safe from any thread).
void EnsureLibheif();

// libheif's message, or a general text when it gives none.
std::string ErrorText(const heif_error& error);

// Serves libheif's reads from the stream, from its current position on; lives as long as
// the context that reads through it.
class TStreamReader {
 public:
  explicit TStreamReader(TIEStream& stream);
  TStreamReader(const TStreamReader&) = delete;
  TStreamReader& operator=(const TStreamReader&) = delete;

  const heif_reader* Reader() const { return &fReader; }
  void* UserData() { return this; }

 private:
  static int64_t GetPosition(void* self);
  static int Read(void* data, size_t size, void* self);
  static int Seek(int64_t position, void* self);
  static heif_reader_grow_status WaitForFileSize(int64_t size, void* self);

  TIEStream& fStream;
  int64_t fStart;
  int64_t fSize;
  heif_reader fReader{};
};

}  // namespace quillmere::heif_detail
