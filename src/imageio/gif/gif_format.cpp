/*
 * Parses GIF structure through a buffered reader that tracks absolute stream offsets. The logical
 * screen and colour tables are read in place, and a block walk indexes image descriptors by offset
 * while collecting comments and the loop count. Descriptors are later re-read from those offsets
 * with a fresh reader. The whole-stream hash, paired with the stream size, identifies a file for
 * the composition cache.
 */
#include "imageio/gif/gif_format.h"

#include <algorithm>
#include <cstring>

#include "imageio/stream.h"

namespace quillmere {

namespace {

// Serves as both the reader's buffer size and the hashing block size.
constexpr int64_t kReadBlock = 65536;

uint16_t LittleEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

TGIFByteReader::TGIFByteReader(TIEStream& stream, int64_t start)
    : fStream(stream), fSize(stream.Size()), fBufferStart(start) {}

bool TGIFByteReader::Fill() {
  // Moves the window start past the bytes already buffered, so positions stay absolute. After a
  // Skip, fBufferLen is 0 and the window starts at the skip target.
  fBufferStart += fBufferLen;
  fBufferPos = 0;
  fBufferLen = 0;
  if (fBufferStart >= fSize || !fStream.Seek(fBufferStart)) return false;
  fBuffer.resize(static_cast<size_t>(kReadBlock));
  // A negative read result counts as 0, so a read error looks like end of data.
  fBufferLen = std::max<int64_t>(fStream.Read(fBuffer.data(), kReadBlock), 0);
  return fBufferLen > 0;
}

bool TGIFByteReader::ReadByte(uint8_t& value) {
  if (fBufferPos >= fBufferLen && !Fill()) return false;
  value = fBuffer[static_cast<size_t>(fBufferPos++)];
  return true;
}

bool TGIFByteReader::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // Fails when the stream ends first. Bytes copied before that point stay in `buffer`.
    if (fBufferPos >= fBufferLen && !Fill()) return false;
    const int64_t n = std::min(count, fBufferLen - fBufferPos);
    std::memcpy(out, fBuffer.data() + fBufferPos, static_cast<size_t>(n));
    out += n;
    count -= n;
    fBufferPos += n;
  }
  return true;
}

bool TGIFByteReader::Skip(int64_t count) {
  if (count < 0) return false;
  if (count <= fBufferLen - fBufferPos) {
    fBufferPos += count;
    return true;
  }
  // A skip past the buffer does no I/O. It only moves the window start, so landing beyond the end
  // is caught here against fSize. Landing exactly at the end succeeds, and the next Fill then
  // fails.
  const int64_t target = Position() + count;
  fBufferStart = target;
  fBufferLen = 0;
  fBufferPos = 0;
  return target <= fSize;
}

bool TGIFByteReader::AtEnd() {
  return Position() >= fSize;
}

// Skips a chain of length-prefixed sub-blocks up to its zero-length terminator. It fails if the
// data ends before that terminator.
bool TGIFByteReader::SkipSubBlocks() {
  uint8_t size = 0;
  while (ReadByte(size)) {
    if (size == 0) return true;
    if (!Skip(size)) return false;
  }
  return false;
}

bool GIFReadColourTable(TGIFByteReader& reader, int32_t sizeBits, std::vector<TRGB>& table) {
  // A table holds 2^(n+1) entries for n in 0..7. For example, n = 7 gives 256 entries, or 768
  // bytes, which exactly fills `raw`.
  const int32_t count = 1 << ((sizeBits & 7) + 1);
  uint8_t raw[3 * 256];
  if (!reader.Read(raw, 3 * count)) return false;
  table.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    table[i] = CreateRGB(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]);
  return true;
}

bool GIFReadScreen(TGIFByteReader& reader, TGIFScreen& screen) {
  uint8_t header[kGIFHeaderSize];
  // Only the "GIF" signature is checked; the version bytes are stored as read.
  if (!reader.Read(header, kGIFHeaderSize) || std::memcmp(header, "GIF", 3) != 0) return false;
  screen.Version.assign(reinterpret_cast<const char*>(header), 6);
  screen.Width = LittleEndian16(header + 6);
  screen.Height = LittleEndian16(header + 8);
  screen.Flags = header[10];
  screen.BackgroundIndex = header[11];
  screen.Ratio = header[12];
  screen.GlobalTable.clear();
  // Flag bit 7 means a global table follows, and the low three bits give its size.
  if ((screen.Flags & 0x80) != 0 &&
      !GIFReadColourTable(reader, screen.Flags & 7, screen.GlobalTable))
    return false;
  // End is the offset just after the header and any global table.
  screen.End = reader.Position();
  return true;
}

void GIFWalkBlocks(TGIFByteReader& reader, TGIFWalk& walk, int32_t keepFrames) {
  // Graphic-control values gathered here attach to the next image descriptor and are then reset.
  TGIFFrameRef pending;  // graphic control of the next image
  uint8_t introducer = 0;
  while (reader.ReadByte(introducer)) {
    if (introducer == kGIFImageSeparator) {
      const int64_t offset = reader.Position() - 1;
      uint8_t descriptor[9];
      if (!reader.Read(descriptor, 9)) break;
      // A local table takes 3 << (n+1) bytes, for example 768 when n = 7. It is followed by the
      // LZW code-size byte and the data sub-blocks.
      bool complete = (descriptor[8] & 0x80) == 0 || reader.Skip(3 << ((descriptor[8] & 7) + 1));
      if (complete) complete = reader.Skip(1) && reader.SkipSubBlocks();  // code size, data
      pending.Left = LittleEndian16(descriptor);
      pending.Top = LittleEndian16(descriptor + 2);
      pending.Width = LittleEndian16(descriptor + 4);
      pending.Height = LittleEndian16(descriptor + 6);
      walk.MaxWidth = std::max(walk.MaxWidth, pending.Width);
      walk.MaxHeight = std::max(walk.MaxHeight, pending.Height);
      // Extents are taken over every frame, including those beyond keepFrames.
      walk.MaxRight = std::max(walk.MaxRight, pending.Left + pending.Width);
      walk.MaxBottom = std::max(walk.MaxBottom, pending.Top + pending.Height);
      // Frames holds at most keepFrames entries, while FrameCount counts every descriptor. A
      // truncated image is still counted before the walk stops.
      if (walk.FrameCount < keepFrames) {
        pending.DescriptorOffset = offset;
        walk.Frames.push_back(pending);
      }
      ++walk.FrameCount;
      pending = TGIFFrameRef{};
      if (!complete) break;
    } else if (introducer == kGIFExtensionIntroducer) {
      uint8_t label = 0;
      if (!reader.ReadByte(label)) break;
      if (label == kGIFControlLabel) {
        uint8_t size = 0;
        if (!reader.ReadByte(size)) break;
        uint8_t body[255];
        if (!reader.Read(body, size)) break;
        // Fewer than four body bytes leave the pending control values at their defaults. Any size
        // fits in `body`.
        if (size >= 4) {
          pending.ControlFlags = body[0];
          pending.DelayTime = LittleEndian16(body + 1);
          pending.TransparentIndex = body[3];
        }
        // A nonzero body is followed by a sub-block chain ending in its terminator; a zero size
        // has already ended the block.
        if (size != 0 && !reader.SkipSubBlocks()) break;
      } else if (label == kGIFCommentLabel) {
        uint8_t size = 0;
        bool complete = false;
        while (reader.ReadByte(size)) {
          if (size == 0) {
            complete = true;
            break;
          }
          std::string text(size, '\0');
          if (!reader.Read(text.data(), size)) break;
          // Comments past kGIFMaxComments are still read, so the walk stays aligned, but they are
          // not kept.
          if (walk.Comments.size() < kGIFMaxComments) walk.Comments.push_back(std::move(text));
        }
        if (!complete) break;
      } else if (label == kGIFApplicationLabel) {
        // The looping extension: "NETSCAPE2.0" (or its older twin) and a sub-block 1, count.
        uint8_t size = 0;
        if (!reader.ReadByte(size)) break;
        uint8_t id[255];
        if (!reader.Read(id, size)) break;
        const bool looping = size == 11 && (std::memcmp(id, "NETSCAPE2.0", 11) == 0 ||
                                            std::memcmp(id, "ANIMEXTS1.0", 11) == 0);
        uint8_t sub[255];
        bool complete = false;
        while (reader.ReadByte(size)) {
          if (size == 0) {
            complete = true;
            break;
          }
          if (!reader.Read(sub, size)) break;
          // Only sub-block ID 1 of a looping extension carries the count, as a little-endian
          // 16-bit value.
          if (looping && size >= 3 && sub[0] == 1) walk.LoopCount = LittleEndian16(sub + 1);
        }
        if (!complete) break;
      } else if (!reader.SkipSubBlocks()) {
        break;
      }
    } else {
      // The trailer, or something no reader could continue after.
      if (introducer == kGIFTrailer) walk.TrailerOffset = reader.Position() - 1;
      // Any byte other than an image separator or an extension introducer ends the walk. Only the
      // trailer also records its offset.
      break;
    }
  }
}

bool GIFReadDescriptor(TIEStream& stream, int64_t offset, TGIFDescriptor& descriptor) {
  TGIFByteReader reader(stream, offset);
  uint8_t raw[10];
  // Reads the 10 bytes from the separator through the flags byte, and rejects an offset that does
  // not start with a separator.
  if (!reader.Read(raw, 10) || raw[0] != kGIFImageSeparator) return false;
  descriptor.Left = LittleEndian16(raw + 1);
  descriptor.Top = LittleEndian16(raw + 3);
  descriptor.Width = LittleEndian16(raw + 5);
  descriptor.Height = LittleEndian16(raw + 7);
  descriptor.Flags = raw[9];
  descriptor.LocalTable.clear();
  if ((descriptor.Flags & 0x80) != 0 &&
      !GIFReadColourTable(reader, descriptor.Flags & 7, descriptor.LocalTable))
    return false;
  // DataOffset is the LZW code-size byte that follows any local table.
  descriptor.DataOffset = reader.Position();
  return true;
}

uint64_t GIFHashStream(TIEStream& stream) {
  // Hashes the whole stream from offset 0, whatever the current position, and seeks back to it at
  // the end.
  const int64_t saved = stream.Position();
  // 64-bit multiply-xorshift over 8-byte words; the tail is padded with its length.
  uint64_t h = 0x9E3779B97F4A7C15ull;
  const auto mix = [&h](uint64_t word) {
    h ^= word;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  };
  std::vector<uint8_t> block(static_cast<size_t>(kReadBlock));
  int64_t total = 0;
  if (stream.Seek(0)) {
    for (;;) {
      const int64_t got = stream.Read(block.data(), kReadBlock);
      if (got <= 0) break;
      int64_t i = 0;
      for (; i + 8 <= got; i += 8) {
        uint64_t word;
        std::memcpy(&word, block.data() + i, 8);
        mix(word);
      }
      if (i < got) {
        uint64_t word = 0;
        std::memcpy(&word, block.data() + i, static_cast<size_t>(got - i));
        // A short tail is zero-padded and carries its length in the top byte. This makes tails
        // that differ only in trailing zero bytes hash differently.
        mix(word ^ uint64_t(got - i) << 56);
      }
      total += got;
      if (got < kReadBlock) break;
    }
  }
  // Mixing in the total length last separates streams whose final words coincide. If Seek(0)
  // fails, only the zero total is mixed in.
  mix(static_cast<uint64_t>(total));
  stream.Seek(saved);
  return h;
}

}  // namespace quillmere
