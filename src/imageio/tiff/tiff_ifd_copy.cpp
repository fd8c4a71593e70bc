/*
 * Copies classic-TIFF directories entry by entry into a byte vector, rebasing every out-of-line
 * value and sub-directory offset and turning values into the target byte order. Source bytes come
 * only through the reader callback, decoded in source order by Read16/Read32. Output goes into
 * fOut through Put16/Put32 in target order, and fBase plus a position in fOut gives the target
 * offset. CopyAt reserves the whole directory first and then appends values and child directories
 * after it, so a child always lands after its parent. fVisited is shared by every Copy on one
 * copier, so each source offset is copied at most once. The two free functions use the copier to
 * lift a page's EXIF directories out of a stream, or to append an EXIF block's directories to one.
 */
#include "imageio/tiff/tiff_ifd_copy.h"

#include <algorithm>
#include <cstring>

namespace quillmere {

namespace {

constexpr uint16_t kExifIFD = 34665;
constexpr uint16_t kGPSIFD = 34853;
constexpr uint16_t kInteropIFD = 40965;
// Directories claiming more entries than this are refused whole, which bounds the table read and
// the slot reservation at 12 000 bytes.
constexpr uint32_t kMaxEntries = 1000;
// Values larger than 1 MiB are dropped rather than copied; the rest of the directory is still
// written.
constexpr uint64_t kMaxValueBytes = uint64_t{1} << 20;
// Depth starts at 0 and only depth > 4 stops, so a chain of five nested directories (levels 0 to
// 4) can be copied.
constexpr int kMaxDepth = 4;

// Bytes per value of a field type; 0 for a type this copier does not know.
uint32_t TypeSize(uint16_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
      return 8;
    default:
      return 0;
  }
}

// The tag alone is not enough: CopyAt also needs a count of 1 and type LONG or IFD before it
// follows the pointer.
bool IsSubIFDTag(uint16_t tag) {
  return tag == kExifIFD || tag == kGPSIFD || tag == kInteropIFD;
}

void Swap(uint8_t* p, uint32_t width) {
  std::reverse(p, p + width);
}

}  // namespace

TTiffIFDCopier::TTiffIFDCopier(TReader reader, bool sourceBigEndian, bool targetBigEndian,
                               uint64_t base)
    : fRead(std::move(reader)),
      fSourceBig(sourceBigEndian),
      fTargetBig(targetBigEndian),
      fBase(base) {}

// Example: bytes 12 34 give 0x1234 from a big-endian source and 0x3412 from a little-endian one.
// The value is left untouched when the read fails.
bool TTiffIFDCopier::Read16(uint64_t offset, uint16_t& value) const {
  uint8_t b[2];
  if (!fRead(offset, b, 2)) return false;
  value = fSourceBig ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
  return true;
}

bool TTiffIFDCopier::Read32(uint64_t offset, uint32_t& value) const {
  uint8_t b[4];
  if (!fRead(offset, b, 4)) return false;
  value = fSourceBig ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                     : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
  return true;
}

// Overwrites bytes already present; the caller must have sized fOut so that at + 1 exists.
void TTiffIFDCopier::Put16(size_t at, uint16_t v) {
  fOut[at] = static_cast<uint8_t>(fTargetBig ? v >> 8 : v);
  fOut[at + 1] = static_cast<uint8_t>(fTargetBig ? v : v >> 8);
}

// Big-endian puts the top byte first (shift 24 at i = 0); little-endian puts the low byte first
// (shift 0 at i = 0).
void TTiffIFDCopier::Put32(size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    fOut[at + static_cast<size_t>(i)] =
        static_cast<uint8_t>(v >> (fTargetBig ? 24 - 8 * i : 8 * i));
}

// Parity is tested on the target offset fBase + size, not on the size alone, so with an odd base
// an even-sized vector still gets a pad byte.
void TTiffIFDCopier::Align() {
  if ((fBase + fOut.size()) % 2 != 0) fOut.push_back(0);
}

// Values are swapped in place. Rationals are swapped as 32-bit halves, so `n` counts swap units,
// not values. Example: 3 RATIONALs give 3*8/4 = 6 four-byte swaps; 2 DOUBLEs give 2 eight-byte
// swaps; 3 SHORTs give 3 two-byte swaps.
void TTiffIFDCopier::Convert(uint16_t type, uint8_t* data, uint32_t count) const {
  if (fSourceBig == fTargetBig) return;
  const uint32_t size = TypeSize(type);
  if (size == 1) return;
  // Rationals are two 32-bit numbers; a double is one 64-bit number.
  const uint32_t width = (type == 5 || type == 10) ? 4 : size;
  const uint64_t n = uint64_t{count} * size / width;
  for (uint64_t i = 0; i < n; ++i) Swap(data + i * width, width);
}

// The walk starts at depth 0. fVisited is not cleared, so copying an offset that an earlier call
// already copied returns 0.
uint32_t TTiffIFDCopier::Copy(uint32_t offset, const std::function<bool(uint16_t)>& keep) {
  return CopyAt(offset, keep, 0);
}

uint32_t TTiffIFDCopier::CopyAt(uint32_t offset, const std::function<bool(uint16_t)>& keep,
                                int depth) {
  // Offset 0 means the pointer names no directory.
  if (offset == 0 || depth > kMaxDepth) return 0;
  if (std::find(fVisited.begin(), fVisited.end(), offset) != fVisited.end()) return 0;
  // The offset is recorded before anything is read, so a pointer back to any directory on the
  // current path ends the recursion at once.
  fVisited.push_back(offset);
  uint16_t count = 0;
  // An empty directory gives 0, like an unreadable one.
  if (!Read16(offset, count) || count == 0 || count > kMaxEntries) return 0;
  std::vector<uint8_t> entries(size_t{count} * 12);
  // Reading the whole table at once confirms it is all present. The per-field reads below
  // therefore work on bytes known to exist, and their results go unchecked.
  if (!fRead(offset + 2, entries.data(), entries.size())) return 0;

  // Align runs before `ifd` is taken so the directory starts at an even target offset. `ifd` is an
  // index and not a pointer, so it stays valid when later inserts grow fOut.
  Align();
  const size_t ifd = fOut.size();
  // Room is reserved for every entry plus the 2-byte count and the 4-byte next offset; for
  // example, count 3 reserves 2 + 36 + 4 = 42 zero bytes. Entries that are dropped leave unused
  // zeros at the end of the slot.
  fOut.resize(ifd + 2 + size_t{count} * 12 + 4, 0);
  // Kept entries are packed into consecutive slots, so `written` is both the next slot and the
  // final count.
  uint16_t written = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const uint64_t at = offset + 2 + uint64_t{i} * 12;
    uint16_t tag = 0, type = 0;
    uint32_t n = 0, valueField = 0;
    Read16(at, tag);
    Read16(at + 2, type);
    Read32(at + 4, n);
    Read32(at + 8, valueField);
    // An empty `keep` admits every tag; sub-directories are always copied with an empty filter.
    if (keep && !keep(tag)) continue;
    const uint32_t size = TypeSize(type);
    if (size == 0 || n == 0) continue;
    const uint64_t bytes = uint64_t{n} * size;
    if (bytes > kMaxValueBytes) continue;

    uint32_t value = 0;
    uint16_t outType = type;
    // The child is appended now, after this directory's reserved slot, and its target offset
    // becomes the entry's value. The type is written as LONG even when the source used IFD.
    if (IsSubIFDTag(tag) && n == 1 && (type == 4 || type == 13)) {
      value = CopyAt(valueField, {}, depth + 1);
      // An entry whose child was unreadable, already visited, too deep or left empty is dropped.
      if (value == 0) continue;
      outType = 4;
    } else if (bytes <= 4) {
      uint8_t raw[4];
      std::memcpy(raw, entries.data() + size_t{i} * 12 + 8, 4);
      Convert(type, raw, n);
      const size_t entry = ifd + 2 + size_t{written} * 12;
      Put16(entry, tag);
      Put16(entry + 2, type);
      Put32(entry + 4, n);
      std::memcpy(fOut.data() + entry + 8, raw, 4);
      ++written;
      continue;
    } else {
      // The value lives elsewhere in the source: `valueField` is its source offset. It is read,
      // converted, placed at an even offset and referenced by its new target offset. A failed read
      // drops only this entry.
      std::vector<uint8_t> data(static_cast<size_t>(bytes));
      if (!fRead(valueField, data.data(), data.size())) continue;
      Convert(type, data.data(), n);
      Align();
      value = static_cast<uint32_t>(fBase + fOut.size());
      fOut.insert(fOut.end(), data.begin(), data.end());
    }
    const size_t entry = ifd + 2 + size_t{written} * 12;
    Put16(entry, tag);
    Put16(entry + 2, outType);
    Put32(entry + 4, n);
    Put32(entry + 8, value);
    ++written;
  }
  // The count and a zero next-directory offset are written after the last kept slot, so the copied
  // chain always ends with this directory.
  Put16(ifd, written);
  Put32(ifd + 2 + size_t{written} * 12, 0);
  // With no entry kept the function returns 0, yet the reserved bytes stay in fOut.
  return written == 0 ? 0 : static_cast<uint32_t>(fBase + ifd);
}

// The offset must fit in 32 bits because the copier only takes classic-TIFF offsets.
std::vector<uint8_t> TiffPageExifStructure(TIEStream& stream, int64_t base, bool bigEndian,
                                           uint64_t ifdOffset) {
  if (ifdOffset == 0 || ifdOffset > UINT32_MAX) return {};
  const int64_t size = stream.Size();
  // Offsets are relative to the TIFF structure, which starts at `base` in the stream; each read is
  // bounds-checked against the stream size before seeking.
  auto reader = [&stream, base, size](uint64_t offset, void* buffer, size_t count) {
    const auto at = static_cast<int64_t>(offset) + base;
    if (offset > uint64_t(size) || at + static_cast<int64_t>(count) > size) return false;
    return stream.Seek(at) && stream.ReadExact(buffer, static_cast<int64_t>(count));
  };
  // The first-directory tags the EXIF coder reads, and the pointers to its directories.
  static constexpr uint16_t kFirstIFDTags[] = {
      270, 271, 272, 274,   282,   283,   296,   305,   306,   315,   318,   319,
      529, 531, 532, 18246, 33432, 34665, 34853, 40091, 40092, 40093, 40094, 40095};
  auto keep = [](uint16_t tag) {
    return std::find(std::begin(kFirstIFDTags), std::end(kFirstIFDTags), tag) !=
           std::end(kFirstIFDTags);
  };
  // Source and target share one byte order and target base 0, so Convert never swaps here and
  // offsets are positions in `out`.
  TTiffIFDCopier copier(reader, bigEndian, bigEndian, 0);
  std::vector<uint8_t>& out = copier.Data();
  // An 8-byte TIFF header whose first-directory offset is 8. Because 8 is even, Align adds
  // nothing, and a directory with at least one kept entry lands exactly at 8.
  out = bigEndian ? std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8}
                  : std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0};
  // Any other result means nothing usable was kept, so the header alone is not returned.
  if (copier.Copy(static_cast<uint32_t>(ifdOffset), keep) != 8) return {};
  return std::move(out);
}

void TiffAppendExifDirectories(const std::vector<uint8_t>& exifBlock, TIEStream& stream,
                               int64_t base, bool bigEndian, uint64_t& exifOffset,
                               uint64_t& gpsOffset) {
  // Both offsets are cleared before any return that comes before copying.
  exifOffset = gpsOffset = 0;
  size_t start = 0;
  // The 6-byte APP1 identifier is optional; after it at least a full 8-byte TIFF header must
  // remain.
  if (exifBlock.size() >= 6 && std::memcmp(exifBlock.data(), "Exif\0\0", 6) == 0) start = 6;
  if (exifBlock.size() < start + 8) return;
  const uint8_t* tiff = exifBlock.data() + start;
  const size_t length = exifBlock.size() - start;
  const bool sourceBig = tiff[0] == 'M';
  auto reader = [tiff, length](uint64_t offset, void* buffer, size_t count) {
    // The check is written as `count > length - offset`, so a huge count or offset cannot overflow
    // the sum.
    if (offset > length || count > length - offset) return false;
    std::memcpy(buffer, tiff + offset, count);
    return true;
  };
  // The stream's end, relative to `base`, is rounded up to even; the copier's base is that rounded
  // position, so every offset it writes is already relative to `base`.
  int64_t end = stream.Size();
  if ((end - base) % 2 != 0) ++end;
  TTiffIFDCopier copier(reader, sourceBig, bigEndian, static_cast<uint64_t>(end - base));
  uint32_t first = 0;
  uint16_t count = 0;
  // Only the block's first directory is scanned for the EXIF and GPS pointers.
  if (!copier.Read32(4, first) || !copier.Read16(first, count)) return;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t tag = 0;
    uint32_t value = 0;
    if (!copier.Read16(first + 2 + uint64_t{i} * 12, tag)) return;
    if (tag != kExifIFD && tag != kGPSIFD) continue;
    // If this read fails, `value` stays 0 and Copy returns 0 for that tag.
    copier.Read32(first + 2 + uint64_t{i} * 12 + 8, value);
    const uint32_t copied = copier.Copy(value);
    (tag == kExifIFD ? exifOffset : gpsOffset) = copied;
  }
  std::vector<uint8_t>& data = copier.Data();
  if (data.empty()) return;
  const uint8_t zero = 0;
  // Writing happens at the stream's real end. When the end was rounded up, one zero byte is
  // written first so the data lands where the copier's offsets assume.
  if (!stream.Seek(stream.Size())) return;
  if (end != stream.Size() && !stream.WriteAll(&zero, 1)) return;
  // A short write leaves offsets that point at nothing, so both are reset to 0.
  if (!stream.WriteAll(data.data(), static_cast<int64_t>(data.size()))) exifOffset = gpsOffset = 0;
}

}  // namespace quillmere
