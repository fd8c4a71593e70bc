#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmere {

// Where an encoder puts its output; false stops the encoder (the sink could not write).
using TIEByteSink = std::function<bool(const uint8_t* data, size_t count)>;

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
// succeeded; Error() holds the system's reason when it did not, or when a write, flush or
// sync failed later (the first such reason).
//
// Opening never blocks: a named pipe or device is opened without waiting for a writer, and
// for reading only regular files are taken ("not a regular file" otherwise).
class TIEFileStream final : public TIEStream {
 public:
  TIEFileStream(const std::string& fileName, TIEFileMode mode);
  // Creates a new file with a unique name in `folder` (exclusive create, `mode` less the
  // user's umask), open for reading and writing; its name goes to `fileName`. The name is
  // `prefix` (cut to fit the folder's name limit) + 10 random characters + ".tmp". Not open
  // on failure.
  static std::unique_ptr<TIEFileStream> CreateUnique(const std::string& folder,
                                                     const std::string& prefix,
                                                     std::string& fileName, mode_t mode = 0666);
  // Creates a file without a name in `folder` (O_TMPFILE), open for reading and writing: it
  // disappears with its descriptor unless it is linked into the folder. Not open when the
  // system or the file system has no such files, or on any other failure.
  static std::unique_ptr<TIEFileStream> CreateUnnamed(const std::string& folder, mode_t mode);
  ~TIEFileStream() override;
  TIEFileStream(const TIEFileStream&) = delete;
  TIEFileStream& operator=(const TIEFileStream&) = delete;

  bool IsOpen() const { return fFile != nullptr; }
  const std::string& Error() const { return fError; }
  // The descriptor, -1 when not open.
  int Descriptor() const;
  // Flushes and closes; false when buffered data could not be written.
  bool Close();
  // Flushes the buffer and the file's data to the disk; false (with Error()) on failure.
  bool Sync();

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  bool Seek(int64_t position) override;
  int64_t Position() const override;
  int64_t Size() const override;
  bool Truncate(int64_t size) override;

 private:
  TIEFileStream() = default;
  void Failed(int error);

  std::FILE* fFile = nullptr;
  std::string fError;
};

// The longest file name `folder` takes, in bytes (255 when the system does not say).
size_t IEFileNameMax(const std::string& folder);
// `text` cut to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string IECutUtf8(const std::string& text, size_t bytes);
// A name for a new temporary file in `folder` (which ends in "/" or is empty for the
// current folder): `prefix`, cut to fit, + 10 random characters + ".tmp". Nothing is created.
std::string IEUniqueTempName(const std::string& folder, const std::string& prefix);

// The file a write to `fileName` replaces: symbolic links are followed to the file they lead
// to, so that the link stays a link, and what that file is now.
struct TIEReplaceTarget {
  std::string Path;  // `fileName`, or where its links lead
  bool Exists = false;
  mode_t Mode = 0;  // permission bits of the existing file
  uid_t Owner = 0;
  gid_t Group = 0;
};
// False, with the system's reason, for a chain of links that does not end.
bool IEResolveReplaceTarget(const std::string& fileName, TIEReplaceTarget& target,
                            std::string& error);
// Gives the new file open as `fd` the permission bits of the file it replaces, and its owner
// and group where the system allows (the group alone otherwise; neither for a plain user
// when the file belonged to another). Set-user and set-group bits are not carried over.
void IETakeOwnership(int fd, const TIEReplaceTarget& target);
// Gives the file without a name open as `fd` the name `path`, replacing atomically whatever
// file has that name (linked beside it under a unique name, then renamed over it). Returns
// 0, or the system's error.
int IEPlaceUnnamed(int fd, const std::string& path);
// Makes a name just linked or renamed into `folder` durable; failures are ignored (some
// file systems cannot sync a folder).
void IESyncFolder(const std::string& folder);

}  // namespace quillmere
