#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere {

// Temporary-file store of a file-backed TIEBitmap.
//
// The file is created without a name in $TMPDIR or /tmp (or, where the file system has no
// unnamed files, with a unique "IMG" name that is unlinked at once), so it never outlives
// the process, whatever happens to it; only the descriptor keeps it. Its whole size is reserved up
// front: a sparse file could fail to grow on a full disk while being written through a mapping,
// which kills the process.
//
// Bytes are reached through memory mappings: Map() serves one shared window that is
// reused while the requested range lies inside it, MapRow() gives independent mappings
// that live until ReleaseRow(). Not safe for concurrent use.
class TIEFileBuffer {
 public:
  TIEFileBuffer() = default;
  ~TIEFileBuffer();
  TIEFileBuffer(const TIEFileBuffer&) = delete;
  TIEFileBuffer& operator=(const TIEFileBuffer&) = delete;

  // Creates the temporary file of exactly `size` bytes, closing any earlier one; false
  // when it cannot be had.
  bool Create(int64_t size);
  // Unmaps everything and closes (thereby deletes) the file.
  void Close();
  bool IsOpen() const { return fFile >= 0; }
  int64_t Size() const { return fSize; }

  // Address of file byte `offset`, valid for `length` bytes until the next Map call or
  // Close; nullptr when the range lies outside the file or cannot be mapped.
  uint8_t* Map(int64_t offset, int64_t length);
  // An independent mapping of the range, kept until ReleaseRow(offset) or Close.
  uint8_t* MapRow(int64_t offset, int64_t length);
  // Releases the most recent MapRow mapping made at `offset`; nothing when none exists.
  void ReleaseRow(int64_t offset);

  // Copies the whole content of a file of the same size, without mapping it.
  bool CopyFrom(const TIEFileBuffer& source);

 private:
  struct Mapping {
    int64_t offset = 0;  // file offset of `base`, page aligned
    uint8_t* base = nullptr;
    size_t length = 0;
    int64_t rowOffset = 0;  // for MapRow mappings: the offset that was asked for
  };

  bool MapRange(int64_t offset, int64_t length, Mapping& mapping) const;
  static void Unmap(Mapping& mapping);

  int fFile = -1;
  int64_t fSize = 0;
  Mapping fWindow;  // the window that Map() serves
  std::vector<Mapping> fRows;
};

}  // namespace quillmere
