#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quillmere {

// Byte stream read and written by the coders: a file or a block of memory.
class TIEStream {
 public:
  virtual ~TIEStream() = default;
  // Both return the number of bytes moved; a short count means end of data or an error.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Absolute position; false when it cannot be reached (negative, or beyond a read-only end).
  virtual bool Seek(int64_t position) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
  // Cuts or extends the stream to `size` bytes.
  virtual bool Truncate(int64_t size) = 0;

  bool Skip(int64_t count) { return Seek(Position() + count); }
  // Reads exactly `count` bytes or fails.
  bool ReadExact(void* buffer, int64_t count) { return Read(buffer, count) == count; }
  bool WriteAll(const void* buffer, int64_t count) { return Write(buffer, count) == count; }
};

class TIEMemoryStream final : public TIEStream {
 public:
  TIEMemoryStream() = default;
  explicit TIEMemoryStream(std::vector<uint8_t> data) : fData(std::move(data)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  bool Seek(int64_t position) override;
  int64_t Position() const override { return fPosition; }
  int64_t Size() const override { return static_cast<int64_t>(fData.size()); }
  bool Truncate(int64_t size) override;

  const std::vector<uint8_t>& Data() const { return fData; }
  std::vector<uint8_t>& Data() { return fData; }

 private:
  std::vector<uint8_t> fData;
  int64_t fPosition = 0;
};

enum class TIEFileMode { Read, Create, ReadWrite };

// A file opened for one operation; buffered by stdio. IsOpen() tells whether the open
// succeeded; Error() holds the system's reason when it did not.
class TIEFileStream final : public TIEStream {
 public:
  TIEFileStream(const std::string& fileName, TIEFileMode mode);
  // Creates a new file with a unique name in `folder` (exclusive create, the user's umask),
  // open for reading and writing; its name goes to `fileName`. Not open on failure.
  static std::unique_ptr<TIEFileStream> CreateUnique(const std::string& folder,
                                                     const std::string& prefix,
                                                     std::string& fileName);
  ~TIEFileStream() override;
  TIEFileStream(const TIEFileStream&) = delete;
  TIEFileStream& operator=(const TIEFileStream&) = delete;

  bool IsOpen() const { return fFile != nullptr; }
  const std::string& Error() const { return fError; }
  // Flushes and closes; false when buffered data could not be written.
  bool Close();

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  bool Seek(int64_t position) override;
  int64_t Position() const override;
  int64_t Size() const override;
  bool Truncate(int64_t size) override;

 private:
  TIEFileStream() = default;

  std::FILE* fFile = nullptr;
  std::string fError;
};

}  // namespace quillmere
