#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere {

// PackBits run-length coding as PSD, TIFF and other formats use it: a signed count byte n,
// then n + 1 literal bytes (n 0..127) or one byte repeated 1 - n times (n -127..-1); -128
// is a no-op.

// Appends the coded `count` bytes of `data` to `out`: runs of 4 or more equal bytes (at most
// 128) become repeats, everything else literals of at most 128 bytes. Returns the number
// of bytes appended.
size_t IEPackBitsEncode(const uint8_t* data, size_t count, std::vector<uint8_t>& out);

// The most bytes IEPackBitsEncode can produce for `count` input bytes.
constexpr size_t IEPackBitsMaxEncodedSize(size_t count) {
  return count + (count + 127) / 128;
}

enum class TIEPackBitsResult {
  Complete,   // `outLength` bytes decoded
  Truncated,  // the input ended first; the rest of `out` is left as it was
  Overrun,    // a run went past `outLength`; it was cut there
};

// Decodes `in` until `outLength` bytes are written to `out`. `consumed`, when given,
// receives the number of input bytes used.
TIEPackBitsResult IEPackBitsDecode(const uint8_t* in, size_t inLength, uint8_t* out,
                                   size_t outLength, size_t* consumed = nullptr);

}  // namespace quillmere
