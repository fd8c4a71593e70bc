#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "imageio/stream.h"

namespace quillmere {

// Copies classic-TIFF directories, with their values and sub-directories (EXIF, GPS,
// interoperability), from one TIFF structure to a block meant for another: offsets are
// rebased and values turned to the target's byte order. This carries the EXIF directories
// between a page and the EXIF coder's own block, which knows every EXIF field.
class TTiffIFDCopier {
 public:
  // Reads `count` bytes at `offset` of the source structure; false when they are not there.
  using TReader = std::function<bool(uint64_t offset, void* buffer, size_t count)>;

  // `base` is the target offset of the block's first byte.
  TTiffIFDCopier(TReader reader, bool sourceBigEndian, bool targetBigEndian, uint64_t base);

  // Appends the directory at `offset` (entries whose tag `keep` admits; all when empty), its
  // values and its sub-directories. Returns its target offset, 0 when it cannot be read.
  // Loops, deep nesting and oversized values are left out.
  uint32_t Copy(uint32_t offset, const std::function<bool(uint16_t)>& keep = {});

  std::vector<uint8_t>& Data() { return fOut; }

  // Helpers for reading a structure: the 16/32-bit value at `offset` in source order.
  bool Read16(uint64_t offset, uint16_t& value) const;
  bool Read32(uint64_t offset, uint32_t& value) const;

 private:
  uint32_t CopyAt(uint32_t offset, const std::function<bool(uint16_t)>& keep, int depth);
  void Put16(size_t at, uint16_t v);
  void Put32(size_t at, uint32_t v);
  void Align();
  // Turns `count` values of `type` in `data` from source to target order.
  void Convert(uint16_t type, uint8_t* data, uint32_t count) const;

  TReader fRead;
  bool fSourceBig;
  bool fTargetBig;
  uint64_t fBase;
  std::vector<uint8_t> fOut;
  std::vector<uint32_t> fVisited;
};

// The page directory at `ifdOffset` of a classic TIFF (the tags the EXIF coder reads from
// the first directory, and the EXIF and GPS directories) as a compact TIFF structure of its
// own; empty when it cannot be read.
std::vector<uint8_t> TiffPageExifStructure(TIEStream& stream, int64_t base, bool bigEndian,
                                           uint64_t ifdOffset);

// Appends the EXIF and GPS directories of an EXIF block (as the EXIF coder writes it, with
// or without its "Exif" header) at the even end of `stream`, in the target's byte order, and
// gives their offsets relative to `base` (0 for a directory the block does not hold).
void TiffAppendExifDirectories(const std::vector<uint8_t>& exifBlock, TIEStream& stream,
                               int64_t base, bool bigEndian, uint64_t& exifOffset,
                               uint64_t& gpsOffset);

}  // namespace quillmere
