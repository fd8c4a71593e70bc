#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

// One libtiff handle over a TIEStream. The TIFF structure starts at `base` in the stream
// (offsets in the file are relative to it). libtiff's messages for this handle are kept
// here instead of going to standard error: the first error is the reason of a failure, the
// warnings go to the run report.
class TTiffClient {
 public:
  TTiffClient(TIEStream& stream, int64_t base);
  ~TTiffClient();
  TTiffClient(const TTiffClient&) = delete;
  TTiffClient& operator=(const TTiffClient&) = delete;

  // Opens with a libtiff mode ("r", "w", "a", plus flags); false with Error() set on failure.
  bool Open(const char* mode);
  // Closes (a handle open for writing flushes first); false when libtiff reported an error
  // while closing.
  bool Close();
  TIFF* Handle() const { return fTif; }

  const std::string& Error() const { return fError; }
  // The first error, or `fallback` when libtiff gave none.
  std::string ErrorOr(const std::string& fallback) const;
  bool HasError() const { return !fError.empty(); }
  void ClearError() { fError.clear(); }
  const std::vector<std::string>& Warnings() const { return fWarnings; }
  // Hands the warnings to the progress record (each text once).
  void PassWarnings(TProgressRec& progress);

  TIEStream& Stream() { return fStream; }
  int64_t Base() const { return fBase; }
  // A short write happened: the output is incomplete.
  bool WriteFailed() const { return fWriteFailed; }

 private:
  static tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t size);
  static tmsize_t WriteProc(thandle_t h, void* buffer, tmsize_t size);
  static toff_t SeekProc(thandle_t h, toff_t offset, int whence);
  static int CloseProc(thandle_t h);
  static toff_t SizeProc(thandle_t h);
  static int MapProc(thandle_t h, void** base, toff_t* size);
  static void UnmapProc(thandle_t h, void* base, toff_t size);
  static int ErrorProc(TIFF* tif, void* user, const char* module, const char* format, va_list args);
  static int WarningProc(TIFF* tif, void* user, const char* module, const char* format,
                         va_list args);

  TIEStream& fStream;
  int64_t fBase;
  TIFF* fTif = nullptr;
  std::string fError;
  std::vector<std::string> fWarnings;
  int32_t fErrorCount = 0;
  bool fWriteFailed = false;
};

// Where the TIFF structure starts: 12 after a "TIFF" stream header, else the current
// position. The position is left at that start.
int64_t TiffStructureStart(TIEStream& stream);

}  // namespace quillmere
