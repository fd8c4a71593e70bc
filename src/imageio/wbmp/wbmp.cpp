/*
 * Reads and writes wireless bitmaps of type 0. Both readers use ReadCheckedHeader, which decodes
 * the type byte, the fixed header byte and the two multi-byte sides, and refuses the file before
 * anything is allocated unless the stream still holds every row. SetReadParams then fills the
 * params the same way for a full read and a header-only read. ReadWBMPStream copies each
 * byte-padded row unchanged into the scanlines of an ie1g bitmap. WriteWBMPStream does the
 * reverse: it builds the header and rows in a buffer and writes the buffer whenever it reaches 64
 * KiB and after the last row.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/wbmp/wbmp_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

// A multi-byte integer: seven bits a byte, most significant first, the top bit set on every
// byte but the last. More than four bytes would exceed the sides any reader takes.
bool ReadMultiByte(TIEStream& stream, int64_t& value) {
  // Each byte shifts the value left by seven and adds its low bits. For example, 0x81 gives 1 and
  // continues, then 0x00 gives 1 << 7 | 0 = 128 and stops.
  value = 0;
  for (int n = 0; n < 4; ++n) {
    uint8_t b = 0;
    if (!stream.ReadExact(&b, 1)) return false;
    value = value << 7 | (b & 0x7F);
    if ((b & 0x80) == 0) return true;
  }
  // All four bytes had the continuation bit set, so the number would run past 28 bits and is
  // refused.
  return false;
}

// Splits the value into 7-bit groups from the lowest group up, then emits them highest first with
// 0x80 on all but the last. For example, 300 gives the groups 0x2C and 0x02 and is written as 0x82
// 0x2C.
void WriteMultiByte(uint32_t value, std::vector<uint8_t>& out) {
  // A 32-bit value needs at most five 7-bit groups.
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

std::string SizeText(int64_t w, int64_t h) {
  return std::to_string(w) + " x " + std::to_string(h);
}

// On success the stream is left at the first row's byte. On failure the reason has already gone to
// progress.Fail.
bool ReadCheckedHeader(TIEStream& stream, int64_t& width, int64_t& height, TProgressRec& progress) {
  const auto fail = [&](const std::string& why) {
    progress.Fail(why);
    return false;
  };
  int64_t type = 0;
  uint8_t fixed = 0;
  if (!ReadMultiByte(stream, type) || !stream.ReadExact(&fixed, 1))
    return fail("Not a WBMP file: the header is cut short");
  if (type != 0) return fail("WBMP type " + std::to_string(type) + " is not supported");
  if (fixed != 0) return fail("WBMP extension headers are not supported");
  if (!ReadMultiByte(stream, width) || !ReadMultiByte(stream, height))
    return fail("The WBMP header's size cannot be read");
  if (width == 0 || height == 0)
    return fail("The WBMP image is empty (" + SizeText(width, height) + " pixels)");
  if (!IEFrameSizeAllowed(width, height)) return fail(IEFrameTooLargeMessage(width, height));
  // Rows are padded to whole bytes, so a 10 x 3 image needs (10 + 7) / 8 = 2 bytes per row, which
  // is 6 bytes.
  const int64_t needed = (width + 7) / 8 * height;
  // The rows still in the stream are checked before the bitmap is allocated, so a few header bytes
  // cannot demand a huge allocation.
  const int64_t held = stream.Size() - stream.Position();
  if (held < needed)
    return fail("The WBMP file is cut short: the " + SizeText(width, height) + " image needs " +
                std::to_string(needed) + " bytes, the file holds " + std::to_string(held));
  return true;
}

void SetReadParams(int64_t width, int64_t height, TIOParams& params) {
  params.SetWidth(static_cast<int32_t>(width));
  params.SetHeight(static_cast<int32_t>(height));
  params.OriginalWidth = static_cast<int32_t>(width);
  params.OriginalHeight = static_cast<int32_t>(height);
  const TIEGlobalSettings& g = IEGlobalSettings();
  params.SetDpiX(g.DefaultDpiX);
  params.SetDpiY(g.DefaultDpiY);
  params.SetImageCount(1);
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.HeaderPixelFormat = ie1g;
}

}  // namespace

void ReadWBMPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
  // Clears earlier info first, so a read that fails at the header leaves no fields from a previous
  // file.
  params.ResetInfo();
  int64_t width = 0, height = 0;
  if (!ReadCheckedHeader(stream, width, height, progress)) return;
  SetReadParams(width, height, params);
  if (!bitmap.Allocate(static_cast<int32_t>(width), static_cast<int32_t>(height), ie1g))
    return progress.Fail("Not enough memory for a " + SizeText(width, height) + " image");
  // An ie1g image has no alpha, so any alpha plane the bitmap held is dropped.
  bitmap.RemoveAlphaChannel();
  const auto rowBytes = static_cast<int64_t>((width + 7) / 8);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int32_t y = 0; y < height; ++y) {
    // Reports the share of rows done; row 50 of 200 reports 25.
    progress.Report(static_cast<int32_t>(int64_t{y} * 100 / height));
    if (!stream.ReadExact(row.data(), rowBytes)) return progress.Fail("The WBMP rows end early");
    // A row whose scanline is null is still consumed from the stream, so the rows after it stay
    // aligned.
    if (uint8_t* out = bitmap.ScanLine(y)) std::copy(row.begin(), row.end(), out);
  }
  progress.Report(100);
}

bool ReadWBMPHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  params.ResetInfo();
  int64_t width = 0, height = 0;
  if (!ReadCheckedHeader(stream, width, height, progress)) return false;
  SetReadParams(width, height, params);
  return true;
}

void WriteWBMPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams&, TProgressRec& progress) {
  // Any other pixel format returns without writing anything and without calling progress.Fail.
  if (bitmap.PixelFormat() != ie1g) return;
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  if (width <= 0 || height <= 0) return progress.Fail("The image is empty");
  // Type 0 and fixed header 0, the two bytes that ReadCheckedHeader requires.
  std::vector<uint8_t> out = {0, 0};
  WriteMultiByte(static_cast<uint32_t>(width), out);
  WriteMultiByte(static_cast<uint32_t>(height), out);
  // A width of 10 gives 2 bytes per row. The last byte is masked with 0xFF00 >> 2, which narrows
  // to 0xC0 and keeps only the two pixels that exist.
  const auto rowBytes = static_cast<size_t>((width + 7) / 8);
  for (int32_t y = 0; y < height; ++y) {
    progress.Report(static_cast<int32_t>(int64_t{y} * 100 / height));
    const uint8_t* row = bitmap.ScanLine(y);
    if (row != nullptr)
      out.insert(out.end(), row, row + rowBytes);
    else
      out.insert(out.end(), rowBytes, 0);
    // Bits past the last pixel are 0.
    if (width % 8 != 0) out.back() &= static_cast<uint8_t>(0xFF00 >> (width % 8));
    // Writes in chunks of at least 64 KiB, with the last chunk possibly smaller, instead of one
    // write per row.
    if (out.size() >= (1u << 16) || y == height - 1) {
      // After a failed write Aborting stays set, so later chunks are built and dropped but never
      // written.
      if (!progress.Aborting && !stream.WriteAll(out.data(), static_cast<int64_t>(out.size())))
        progress.Aborting = true;
      out.clear();
    }
  }
  progress.Report(100);
}

}  // namespace quillmere
