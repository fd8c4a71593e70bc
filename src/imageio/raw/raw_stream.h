#pragma once

// LibRaw reads the file through this: the raw data streams from our TIEStream into LibRaw's
// own buffers, so the file is never held in memory whole.

#include <libraw/libraw_datastream.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "imageio/stream.h"

namespace quillmere::raw_detail {

// Serves LibRaw from `stream`, from its current position to its end (offsets are relative to
// that start). Small reads and LibRaw's byte-wise parsing go through a window of the file
// held here; large reads (the raw data) go straight into LibRaw's buffer. A read error
// reads as the end of the file, which LibRaw reports as damaged or truncated data.
class TRawStream final : public LibRaw_abstract_datastream {
 public:
  explicit TRawStream(TIEStream& stream);
  TRawStream(const TRawStream&) = delete;
  TRawStream& operator=(const TRawStream&) = delete;

  int valid() override { return 1; }
  int read(void* buffer, size_t size, size_t count) override;
  int seek(INT64 offset, int whence) override;
  INT64 tell() override { return fPosition; }
  INT64 size() override { return fSize; }
  int get_char() override {
    if (fPosition >= fWindowStart && fPosition < fWindowStart + fWindowLength)
      return fWindow[static_cast<size_t>(fPosition++ - fWindowStart)];
    return SlowChar();
  }
  char* gets(char* text, int capacity) override;
  int scanf_one(const char* format, void* value) override;
  int eof() override { return fPosition >= fSize ? 1 : 0; }
  // JPEG 2000 raw data (RED) needs a JasPer stream; Debian's LibRaw is built without it.
  void* make_jas_stream() override { return nullptr; }
  // Loaders that decode strips in parallel take turns at the stream.
  int lock() override {
    fLock.lock();
    return 1;
  }
  void unlock() override { fLock.unlock(); }

 private:
  int SlowChar();
  // Reads the window at the current position; false at the end or on a read error.
  bool Fill();
  // Reads `count` bytes at `offset` straight from the stream.
  int64_t ReadAt(int64_t offset, uint8_t* buffer, int64_t count);

  TIEStream& fStream;
  int64_t fStart;
  int64_t fSize;
  int64_t fPosition = 0;
  // Where the stream itself stands, relative to fStart (-1: unknown), to save seeks.
  int64_t fStreamPosition = 0;
  std::vector<uint8_t> fWindow;
  int64_t fWindowStart = 0;
  int64_t fWindowLength = 0;
  std::mutex fLock;
};

}  // namespace quillmere::raw_detail
