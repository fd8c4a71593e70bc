/*
 * Keeps data in an anonymous temporary file behind the TIEStream interface and copies it back out.
 * TIEParkedData opens a tmpfile when it is constructed, callers write through Stream(), and CopyTo
 * replays the whole file from offset 0 into either a PDF output or another stream in 64 KiB
 * chunks. If construction fails, the object has no stream and Error() holds the reason; CopyTo
 * dereferences the stream, so it is only for opened objects. TIEDocumentFile::Commit turns the
 * replacing file's outcome, including a thrown EIEException, into a boolean and a message.
 */
#include "imageio/pdf/parked_data.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imageio/pdf/pdf_objects.h"
#include "imaging/ie_exception.h"

namespace quillmere {

namespace {

// A stdio file as a stream; closed with the object.
class TStdioStream final : public TIEStream {
 public:
  explicit TStdioStream(std::FILE* file) : fFile(file) {}
  // This is the only close the file gets, and closing a tmpfile also removes it, which is why
  // copying is deleted.
  ~TStdioStream() override { std::fclose(fFile); }
  TStdioStream(const TStdioStream&) = delete;
  TStdioStream& operator=(const TStdioStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), fFile));
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    return static_cast<int64_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), fFile));
  }
  bool Seek(int64_t position) override {
    return position >= 0 && fseeko(fFile, static_cast<off_t>(position), SEEK_SET) == 0;
  }
  int64_t Position() const override { return static_cast<int64_t>(ftello(fFile)); }
  int64_t Size() const override {
    // The size comes from the file system, so buffered writes must reach the descriptor first, or
    // the size lags behind what Write accepted.
    std::fflush(fFile);
    struct stat status {};
    return fstat(fileno(fFile), &status) == 0 ? static_cast<int64_t>(status.st_size) : 0;
  }
  bool Truncate(int64_t size) override {
    // Pending buffered bytes are flushed before truncating the descriptor, so that a later flush
    // cannot write them past the new end.
    std::fflush(fFile);
    return ftruncate(fileno(fFile), static_cast<off_t>(size)) == 0;
  }

 private:
  std::FILE* fFile;
};

template <typename Sink>
bool CopyAll(TIEStream& source, Sink&& sink) {
  // Copying starts from offset 0 wherever writing left the position and stops once Size bytes are
  // done. A short or zero read before that fails the copy, and an empty file copies nothing and
  // succeeds.
  if (!source.Seek(0)) return false;
  const int64_t size = source.Size();
  std::vector<uint8_t> buffer(1 << 16);
  int64_t done = 0;
  while (done < size) {
    const int64_t n = source.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n <= 0) return false;
    if (!sink(buffer.data(), n)) return false;
    done += n;
  }
  return true;
}

}  // namespace

TIEParkedData::TIEParkedData() {
  std::FILE* file = std::tmpfile();
  if (!file) {
    fError = std::string("Cannot create a temporary file: ") + std::strerror(errno);
    return;
  }
  fFile = std::make_unique<TStdioStream>(file);
}

TIEParkedData::~TIEParkedData() = default;

bool TIEParkedData::CopyTo(TIEPDFOutput& out) {
  // TIEPDFOutput reports errors through its state rather than through Put, so each chunk is
  // checked with Ok().
  return CopyAll(*fFile, [&out](const uint8_t* data, int64_t n) {
    out.Put(data, static_cast<size_t>(n));
    return out.Ok();
  });
}

bool TIEParkedData::CopyTo(TIEStream& out) {
  return CopyAll(*fFile, [&out](const uint8_t* data, int64_t n) { return out.WriteAll(data, n); });
}

bool TIEDocumentFile::Commit(std::string& error) {
  try {
    if (fFile.Commit()) return true;
    // The message names the target and adds the replacing file's reason only when it gave one.
    error = "Cannot write file " + fTarget + (fFile.Error().empty() ? "" : ": " + fFile.Error());
  } catch (const EIEException& e) {
    error = e.what();
  }
  return false;
}

}  // namespace quillmere
