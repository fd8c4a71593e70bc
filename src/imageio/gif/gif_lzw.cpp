/*
 * Decodes and encodes the LZW image data of GIF frames. On the decoding side, GIFLZWDecompress
 * gathers the sub-block bytes and GIFLZWDecode reads variable-width codes through TCodeReader. It
 * rebuilds each code's string from the prefix and suffix tables and hands the pixels to
 * TPixelSink, which maps stored rows to image rows for interlaced frames. On the encoding side,
 * pixels are walked in stored row order and grown into strings through TStringTable, and
 * TCodeWriter packs the codes into length-prefixed sub-blocks. Both sides reset their dictionary
 * on a clear code and widen codes from minCodeSize + 1 up to 12 bits at matching points.
 */
#include "imageio/gif/gif_lzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "imageio/stream.h"

namespace quillmere {

namespace {

constexpr int32_t kMaxCodeBits = 12;
constexpr int32_t kTableSize = 1 << kMaxCodeBits;  // codes 0..4095
constexpr int32_t kSubBlockSize = 254;
// Frames up to this many pixels are allocated whatever their data; larger ones only when
// their data could fill them.
constexpr int64_t kUncheckedPixels = int64_t{1} << 22;

// The most pixels `size` bytes of LZW data can produce: each code takes at least
// minCodeSize + 1 bits, and the n-th code after a clear is at most n (and 4096) pixels long.
int64_t MaxDecodablePixels(int64_t size, int32_t minCodeSize) {
  // Example: 10 bytes at minimum code size 8 give 80 / 9 = 8 codes, so at most 1 + 2 + ... + 8 =
  // 36 pixels. Past 4096 codes, each further code adds at most 4096 pixels.
  const int64_t codes = size * 8 / (minCodeSize + 1);
  if (codes <= kTableSize) return codes * (codes + 1) / 2;
  return int64_t{kTableSize} * (kTableSize + 1) / 2 + (codes - kTableSize) * kTableSize;
}

// Where decoded pixels go: rows left to right, in stored order, mapped to image rows for
// interlaced frames; pixels past the last row are dropped.
class TPixelSink {
 public:
  TPixelSink(uint8_t* buffer, int32_t width, int32_t height, bool interlaced)
      : fBuffer(buffer), fWidth(width), fHeight(height), fInterlaced(interlaced) {
    // Run here so that a zero width or height leaves fRow null from the start and every Put is
    // dropped.
    StartRow();
  }

  // Splits the run at row ends. Once fRow is null, the remaining pixels are discarded instead of
  // being written past the buffer.
  void Put(const uint8_t* pixels, int32_t count) {
    while (count > 0 && fRow != nullptr) {
      const int32_t n = std::min(count, fWidth - fX);
      std::memcpy(fRow + fX, pixels, static_cast<size_t>(n));
      pixels += n;
      count -= n;
      fX += n;
      if (fX == fWidth) {
        fX = 0;
        ++fStoredRow;
        StartRow();
      }
    }
  }

 private:
  // With interlacing, stored row 3 of a 10-row frame lands on image row 2.
  void StartRow() {
    if (fStoredRow >= fHeight || fWidth <= 0) {
      fRow = nullptr;
      return;
    }
    const int32_t row = fInterlaced ? GIFInterlacedRow(fStoredRow, fHeight) : fStoredRow;
    fRow = fBuffer + static_cast<size_t>(row) * static_cast<size_t>(fWidth);
  }

  uint8_t* fBuffer;
  int32_t fWidth;
  int32_t fHeight;
  bool fInterlaced;
  // Rows counted in data order, the column within the current row, and that row's start, which is
  // null when no row is left.
  int32_t fStoredRow = 0;
  int32_t fX = 0;
  uint8_t* fRow = nullptr;
};

// Codes read least significant bit first.
class TCodeReader {
 public:
  TCodeReader(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

  // Adds one byte at a time until `width` bits are held. Widths are at most 12, so the buffer
  // never holds more than 19 bits. False when the data ends before a whole code; the leftover bits
  // are ignored.
  bool Read(int32_t width, int32_t& code) {
    while (fBits < width) {
      if (fPos >= fSize) return false;
      fBuffer |= uint32_t{fData[fPos++]} << fBits;
      fBits += 8;
    }
    code = static_cast<int32_t>(fBuffer & ((1u << width) - 1));
    fBuffer >>= width;
    fBits -= width;
    return true;
  }
  // Whole bytes not yet touched.
  size_t Remaining() const { return fSize - fPos; }

 private:
  const uint8_t* fData;
  size_t fSize;
  size_t fPos = 0;
  uint32_t fBuffer = 0;
  int32_t fBits = 0;
};

// Packs codes least significant bit first into data sub-blocks.
class TCodeWriter {
 public:
  explicit TCodeWriter(std::vector<uint8_t>& out) : fOut(out) {}

  // Appends the code above the pending bits and flushes each complete byte, so fewer than 8 bits
  // stay pending after each call.
  void Write(int32_t code, int32_t width) {
    fBuffer |= uint64_t(code) << fBits;
    fBits += width;
    while (fBits >= 8) {
      PutByte(static_cast<uint8_t>(fBuffer));
      fBuffer >>= 8;
      fBits -= 8;
    }
  }

  // The last partial byte is zero-padded in its high bits. The zero-length sub-block that follows
  // terminates the image data; with no bytes at all, only the terminator is written.
  void Finish() {
    if (fBits > 0) PutByte(static_cast<uint8_t>(fBuffer));
    fBits = 0;
    fBuffer = 0;
    fOut.push_back(0);
  }

 private:
  void PutByte(uint8_t b) {
    // A placeholder length byte opens a new sub-block when none is open or the open one holds 254
    // bytes. Each data byte then increments that length byte.
    if (fBlockStart == kNoBlock || fOut.size() - fBlockStart - 1 == kSubBlockSize) {
      fBlockStart = fOut.size();
      fOut.push_back(0);
    }
    fOut.push_back(b);
    ++fOut[fBlockStart];
  }

  static constexpr size_t kNoBlock = ~size_t{0};
  std::vector<uint8_t>& fOut;
  size_t fBlockStart = kNoBlock;
  uint64_t fBuffer = 0;
  int32_t fBits = 0;
};

// The encoder's dictionary: (prefix code, pixel) -> code, open addressing, cleared with the
// code table.
class TStringTable {
 public:
  // fKeys has no initializer, so Clear must run before any lookup.
  TStringTable() { Clear(); }
  void Clear() { fKeys.fill(0); }

  // Probes linearly from the hash slot. Keys are stored plus one so that 0 marks an empty slot
  // while key 0 (prefix 0, pixel 0) stays findable. The search ends at an empty slot, and one
  // always exists because fewer than 4096 entries share 8192 slots.
  int32_t Find(uint32_t key) const {
    for (uint32_t i = Hash(key);; i = (i + 1) & kMask) {
      if (fKeys[i] == 0) return -1;
      if (fKeys[i] == key + 1) return fCodes[i];
    }
  }
  void Insert(uint32_t key, int32_t code) {
    uint32_t i = Hash(key);
    while (fKeys[i] != 0) i = (i + 1) & kMask;
    fKeys[i] = key + 1;
    fCodes[i] = static_cast<uint16_t>(code);
  }

 private:
  static constexpr uint32_t kBits = 13;  // twice the codes, so probes stay short
  static constexpr uint32_t kMask = (1u << kBits) - 1;
  // Multiplicative hash that keeps the top 13 bits of the 32-bit product as the slot index.
  static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> (32 - kBits); }

  std::array<uint32_t, 1u << kBits> fKeys;
  std::array<uint16_t, 1u << kBits> fCodes{};
};

}  // namespace

// Subtracts each pass's row count until storedRow falls inside a pass of ceil((height - start) /
// step) rows. For height 10 the passes hold 2, 1, 2 and 5 rows, so stored row 3 is the first row
// of pass 2, which is image row 2. Past all passes, height is returned.
int32_t GIFInterlacedRow(int32_t storedRow, int32_t height) {
  static constexpr int32_t kStart[4] = {0, 4, 2, 1};
  static constexpr int32_t kStep[4] = {8, 8, 4, 2};
  for (int32_t pass = 0; pass < 4; ++pass) {
    const int32_t rows =
        height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
    if (storedRow < rows) return kStart[pass] + storedRow * kStep[pass];
    storedRow -= rows;
  }
  return height;
}

bool GIFLZWDecode(const uint8_t* data, size_t size, int32_t minCodeSize, int32_t height,
                  int32_t width, uint8_t* buffer, bool interlaced) {
  if (minCodeSize < 2 || minCodeSize > 9) return false;
  const int32_t clear = 1 << minCodeSize;
  const int32_t end = clear + 1;
  // For each code: its prefix code, its last and first bytes, and its length. With the first byte
  // and length at hand, a new entry can be added without walking the chain.
  std::vector<uint16_t> prefix(kTableSize);
  std::vector<uint8_t> suffix(kTableSize);
  std::vector<uint8_t> first(kTableSize);
  std::vector<uint16_t> length(kTableSize);
  for (int32_t c = 0; c < clear; ++c) {
    suffix[c] = first[c] = static_cast<uint8_t>(c);
    length[c] = 1;
  }
  // One byte more than the longest string, to hold the extra byte of the code-equals-next case.
  std::array<uint8_t, kTableSize + 1> string{};

  TPixelSink sink(buffer, width, height, interlaced);
  TCodeReader reader(data, size);
  int32_t codeWidth = minCodeSize + 1;
  int32_t next = clear + 2;
  int32_t previous = -1;  // none: the next code starts a new run
  bool lastWasClear = false;

  // Writes the string of `code` followed by `extra` (when >= 0) to the sink.
  const auto output = [&](int32_t code, int32_t extra) {
    const int32_t n = length[code];
    int32_t pos = n;
    if (extra >= 0) string[n] = static_cast<uint8_t>(extra);
    for (int32_t c = code; pos > 0; c = prefix[c]) string[--pos] = suffix[c];
    sink.Put(string.data(), n + (extra >= 0 ? 1 : 0));
  };

  int32_t code = 0;
  while (reader.Read(codeWidth, code)) {
    if (code == clear) {
      codeWidth = minCodeSize + 1;
      next = clear + 2;
      previous = -1;
      lastWasClear = true;
      continue;
    }
    if (code == end) {
      // An end code elsewhere stops decoding even if bytes remain.
      if (lastWasClear && reader.Remaining() > 0) return false;
      break;
    }
    lastWasClear = false;
    // After a clear, or at the start, no entry is added. A code not yet defined is taken as pixel
    // 0 instead of failing.
    if (previous < 0) {
      if (code >= next) code = 0;
      output(code, -1);
      previous = code;
      continue;
    }
    if (code > next) return false;
    // A code equal to next is not yet in the table. Its string is the previous string plus that
    // string's first byte; for example, a previous string "ab" gives "aba".
    const bool known = code < next;
    const uint8_t head = known ? first[code] : first[previous];
    if (known)
      output(code, -1);
    else
      output(previous, head);
    // At 4096 entries the table stops growing and codes stay 12 bits wide until a clear. Otherwise
    // the width grows when next reaches a power of two, for example from 9 to 10 bits at 512.
    if (next < kTableSize) {
      prefix[next] = static_cast<uint16_t>(previous);
      suffix[next] = head;
      first[next] = first[previous];
      length[next] = static_cast<uint16_t>(length[previous] + 1);
      ++next;
      if (next == (1 << codeWidth) && codeWidth < kMaxCodeBits) ++codeWidth;
    }
    previous = code;
  }
  return true;
}

bool GIFLZWDecompress(TIEStream& stream, int32_t height, int32_t width,
                      std::vector<uint8_t>& buffer, bool interlaced) {
  const int64_t start = stream.Position();
  // Every failure seeks back to the frame's start, so a refused frame leaves the caller's position
  // unchanged.
  const auto fail = [&] {
    stream.Seek(start);
    return false;
  };
  uint8_t minCodeSize = 0;
  if (!stream.ReadExact(&minCodeSize, 1) || minCodeSize < 2 || minCodeSize > 9) return fail();
  std::vector<uint8_t> data;
  uint8_t blockSize = 0;
  // A short read keeps what arrived and stops collecting, so truncated data still decodes as far
  // as it reaches.
  while (stream.ReadExact(&blockSize, 1) && blockSize != 0) {
    const size_t at = data.size();
    data.resize(at + blockSize);
    const int64_t got = std::max<int64_t>(stream.Read(data.data() + at, blockSize), 0);
    data.resize(at + static_cast<size_t>(got));
    if (got != blockSize) break;
  }
  // Negative sides count as 0. Example: 1000 x 5000 pixels with 100 bytes of data at minimum code
  // size 8 give 88 codes, at most 3916 pixels, so the frame is refused before allocating.
  const int64_t pixels = int64_t{std::max(width, 0)} * std::max(height, 0);
  if (pixels > kUncheckedPixels &&
      pixels > MaxDecodablePixels(static_cast<int64_t>(data.size()), minCodeSize))
    return fail();
  try {
    // The buffer is zero-filled, so pixels the data never reaches are index 0. An allocation
    // failure is treated like any other failure.
    buffer.assign(static_cast<size_t>(pixels), 0);
  } catch (const std::bad_alloc&) {
    return fail();
  }
  if (!GIFLZWDecode(data.data(), data.size(), minCodeSize, height, width, buffer.data(),
                    interlaced))
    return fail();
  return true;
}

std::vector<uint8_t> GIFLZWCompress(const uint8_t* pixels, int32_t width, int32_t height,
                                    int32_t minCodeSize, bool interlaced) {
  // After clamping, the mask keeps only the low minCodeSize bits of each pixel, so a larger index
  // is coded as its low bits.
  minCodeSize = std::clamp(minCodeSize, 2, 8);
  const int32_t clear = 1 << minCodeSize;
  const int32_t end = clear + 1;
  const uint8_t pixelMask = static_cast<uint8_t>(clear - 1);
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(minCodeSize));
  TCodeWriter writer(out);
  // On the heap, since the two arrays take 48 KB.
  auto table = std::make_unique<TStringTable>();
  int32_t codeWidth = minCodeSize + 1;
  int32_t next = clear + 2;

  // The width grows once a code has gone out while the next free code no longer fits: the
  // decoder, one entry behind, grows at the same point of the data.
  const auto emit = [&](int32_t code) {
    writer.Write(code, codeWidth);
    if (next >= (1 << codeWidth) && codeWidth < kMaxCodeBits) ++codeWidth;
  };

  // The stream opens with a clear code, so the decoder starts from a fresh dictionary.
  emit(clear);
  // -1 until the first pixel, afterwards the code of the longest string matched so far.
  int32_t current = -1;
  for (int32_t storedRow = 0; storedRow < height; ++storedRow) {
    const int32_t row = interlaced ? GIFInterlacedRow(storedRow, height) : storedRow;
    const uint8_t* p = pixels + static_cast<size_t>(row) * static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t pixel = p[x] & pixelMask;
      if (current < 0) {
        current = pixel;
        continue;
      }
      const uint32_t key = uint32_t(current) << 8 | pixel;
      const int32_t found = table->Find(key);
      if (found >= 0) {
        current = found;
        continue;
      }
      // When the match ends, the matched string goes out and the extended string takes the next
      // code. Once code 4095 is taken, a clear goes out at 12 bits and both sides start over.
      emit(current);
      table->Insert(key, next++);
      if (next == kTableSize) {
        emit(clear);
        table->Clear();
        codeWidth = minCodeSize + 1;
        next = clear + 2;
      }
      current = pixel;
    }
  }
  // With no pixels at all, only the clear and end codes are written.
  if (current >= 0) emit(current);
  emit(end);
  writer.Finish();
  return out;
}

}  // namespace quillmere
