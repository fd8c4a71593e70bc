#pragma once

#include <openjpeg.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

// OpenJPEG's messages for one codec, kept instead of going to standard error: the first
// error is the reason of a failure, the warnings go to the run report.
class TOpjMessages {
 public:
  // Routes the codec's error and warning messages here; its information messages are
  // dropped.
  void Attach(opj_codec_t* codec);

  const std::string& Error() const { return fError; }
  bool HasError() const { return !fError.empty(); }
  // `what` went wrong, with OpenJPEG's first error as the detail when it gave one.
  std::string Reason(const std::string& what) const;
  // Hands the warnings to the progress record: messages that differ only in their numbers
  // (one for every code-block of a damaged tile) once, with how many more there were.
  void PassWarnings(TProgressRec& progress) const;

 private:
  static void OnError(const char* message, void* self);
  static void OnWarning(const char* message, void* self);

  struct TWarning {
    std::string Text;
    std::string Kind;  // the text without its numbers
    int32_t Count = 0;
  };

  std::string fError;
  std::vector<TWarning> fWarnings;
};

// An OpenJPEG stream over a TIEStream, starting at the stream's current position: OpenJPEG's
// offsets are relative to it. An input stream tells OpenJPEG how many bytes follow.
class TOpjStream {
 public:
  TOpjStream(TIEStream& stream, bool input);
  ~TOpjStream();
  TOpjStream(const TOpjStream&) = delete;
  TOpjStream& operator=(const TOpjStream&) = delete;

  opj_stream_t* Handle() const { return fHandle; }
  // A short write happened: the output is incomplete.
  bool WriteFailed() const { return fWriteFailed; }

 private:
  static OPJ_SIZE_T ReadProc(void* buffer, OPJ_SIZE_T count, void* self);
  static OPJ_SIZE_T WriteProc(void* buffer, OPJ_SIZE_T count, void* self);
  static OPJ_OFF_T SkipProc(OPJ_OFF_T count, void* self);
  static OPJ_BOOL SeekProc(OPJ_OFF_T position, void* self);

  TIEStream& fStream;
  int64_t fBase;
  bool fInput;
  bool fWriteFailed = false;
  opj_stream_t* fHandle = nullptr;
};

struct TOpjCodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
using TOpjCodecPtr = std::unique_ptr<opj_codec_t, TOpjCodecDeleter>;

struct TOpjImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using TOpjImagePtr = std::unique_ptr<opj_image_t, TOpjImageDeleter>;

}  // namespace quillmere
