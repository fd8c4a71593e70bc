/*
 * Implements PackBits run-length coding, where each packet starts with a signed header n. A header
 * of 0..127 means n + 1 literal bytes follow, -1..-127 means the next byte repeats 1 - n times,
 * and -128 is skipped. The encoder writes runs of four or more equal bytes as repeats and gathers
 * other bytes into literals of up to 128. The decoder fills a fixed-size output and reports
 * truncated input or output overrun.
 */
#include "imageio/packbits.h"

#include <algorithm>
#include <cstring>

namespace quillmere {

namespace {

// Largest packet either way: header 127 gives 128 literal bytes, header -127 gives 128 repeats.
constexpr size_t kMaxPacket = 128;
// Shorter runs cost no more as part of a literal than as a repeat of their own.
constexpr size_t kMinRun = 4;

void FlushLiteral(const uint8_t* start, size_t length, std::vector<uint8_t>& out) {
  if (length == 0) return;
  // Header is length - 1, so 1..128 bytes map to 0..127.
  out.push_back(static_cast<uint8_t>(length - 1));
  out.insert(out.end(), start, start + length);
}

}  // namespace

size_t IEPackBitsEncode(const uint8_t* data, size_t count, std::vector<uint8_t>& out) {
  const size_t before = out.size();
  size_t p = 0;
  size_t literalStart = 0;
  while (p < count) {
    size_t run = 1;
    while (p + run < count && run < kMaxPacket && data[p + run] == data[p]) ++run;
    if (run >= kMinRun) {
      FlushLiteral(data + literalStart, p - literalStart, out);
      // For example, a run of 5 gives header 1 - 5 = -4 (0xFC).
      out.push_back(static_cast<uint8_t>(1 - static_cast<int>(run)));
      out.push_back(data[p]);
      p += run;
      literalStart = p;
    } else {
      // A full literal is flushed before another byte is added; runs of 2 or 3 join the literal
      // one byte at a time.
      if (p - literalStart == kMaxPacket) {
        FlushLiteral(data + literalStart, kMaxPacket, out);
        literalStart = p;
      }
      ++p;
    }
  }
  FlushLiteral(data + literalStart, p - literalStart, out);
  // Returns only the bytes appended; out is not cleared first, and zero input appends nothing.
  return out.size() - before;
}

TIEPackBitsResult IEPackBitsDecode(const uint8_t* in, size_t inLength, uint8_t* out,
                                   size_t outLength, size_t* consumed) {
  size_t i = 0;
  size_t o = 0;
  TIEPackBitsResult result = TIEPackBitsResult::Complete;
  // Stops once the output is full; any input left over is not read, and consumed tells how much
  // was.
  while (o < outLength) {
    if (i >= inLength) {
      result = TIEPackBitsResult::Truncated;
      break;
    }
    const int n = static_cast<int8_t>(in[i++]);
    if (n >= 0) {
      const size_t want = static_cast<size_t>(n) + 1;
      const size_t room = outLength - o;
      const size_t have = std::min(want, inLength - i);
      const size_t length = std::min(have, room);
      std::memcpy(out + o, in + i, length);
      o += length;
      // Input advances by what was available even when less fit: want 10, room 4 copies 4, moves
      // 10 ahead and reports Overrun.
      i += have;
      if (want > room) {
        result = TIEPackBitsResult::Overrun;
        break;
      }
      if (have < want) {
        result = TIEPackBitsResult::Truncated;
        break;
      }
    } else if (n != -128) {
      if (i >= inLength) {
        result = TIEPackBitsResult::Truncated;
        break;
      }
      // For example, n = -3 repeats the byte 4 times.
      size_t length = static_cast<size_t>(1 - n);
      if (length > outLength - o) {
        result = TIEPackBitsResult::Overrun;
        // The repeat is clipped to the room left and still written before the loop ends with
        // Overrun.
        length = outLength - o;
      }
      std::memset(out + o, in[i++], length);
      o += length;
      if (result != TIEPackBitsResult::Complete) break;
    }
  }
  if (consumed != nullptr) *consumed = i;
  return result;
}

}  // namespace quillmere
