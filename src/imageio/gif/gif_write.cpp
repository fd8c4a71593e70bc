// GIF writing: one-image files, frames inserted into existing files, and the looping
// extension of animations.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "imageio/gif/gif_format.h"
#include "imageio/gif/gif_io.h"
#include "imageio/gif/gif_lzw.h"
#include "imageio/gif/two_colour.h"
#include "imaging/bitmap.h"
#include "imaging/quantizer.h"

namespace quillmere {

namespace {

constexpr int32_t kMaxSide = 65535;
constexpr char kNetscape[] = "NETSCAPE2.0";
constexpr size_t kNetscapeIdLength = 11;

// An image ready to be coded: its colour table and one index byte per pixel.
struct TGIFImage {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Bits = 8;         // b: the table has 2^b entries
  std::vector<TRGB> Table;  // 2^b entries
  std::vector<uint8_t> Indices;
  int32_t BackgroundIndex = 0;
  int32_t TransparentIndex = 0;
};

void Put16(std::vector<uint8_t>& out, int32_t value) {
  const int32_t v = std::clamp(value, 0, 65535);
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutTable(std::vector<uint8_t>& out, const std::vector<TRGB>& table) {
  for (const TRGB& c : table) {
    out.push_back(c.r);
    out.push_back(c.g);
    out.push_back(c.b);
  }
}

// Entry nearest to `colour` among the first `count` (sum of channel differences, first on
// ties).
int32_t NearestEntry(const std::vector<TRGB>& table, int32_t count, TRGB colour) {
  int32_t best = 0;
  int32_t bestDistance = INT32_MAX;
  for (int32_t i = 0; i < count; ++i) {
    const TRGB& c = table[static_cast<size_t>(i)];
    const int32_t d =
        std::abs(c.r - colour.r) + std::abs(c.g - colour.g) + std::abs(c.b - colour.b);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

// The black-and-white form: index 1 for a set bit.
bool PrepareBilevel(const TIEBitmap& bitmap, TIOParams& params, TGIFImage& image) {
  std::unique_ptr<TIEBitmap> converted;
  const TIEBitmap* work = &bitmap;
  if (bitmap.PixelFormat() != ie1g) {
    converted = IETwoColourBilevel(bitmap);
    if (!converted) return false;
    work = converted.get();
  }
  image.Bits = 1;
  image.Table = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  image.Indices.resize(static_cast<size_t>(image.Width) * image.Height);
  for (int32_t y = 0; y < image.Height; ++y) {
    const uint8_t* row = work->ScanLine(y);
    if (row == nullptr) return false;
    uint8_t* out = image.Indices.data() + static_cast<size_t>(y) * image.Width;
    for (int32_t x = 0; x < image.Width; ++x) out[x] = row[x >> 3] >> (7 - (x & 7)) & 1;
  }
  image.BackgroundIndex = NearestEntry(image.Table, 2, params.GIF_Background);
  image.TransparentIndex = NearestEntry(image.Table, 2, params.GIF_TranspColor);
  // With an alpha plane, transparent pixels need an entry of their own, which black and
  // white leave no room for: the image then takes two bits, the transparent entry last
  // (black), as the palette form has it. Keying transparency on a colour would hide the
  // drawing in that colour.
  const TIEBitmap* alpha = bitmap.GetAlphaChannelOpt();
  if (alpha == nullptr || alpha->Width() != image.Width || alpha->Height() != image.Height)
    return true;
  for (int32_t y = 0; y < image.Height; ++y) {
    const uint8_t* a = alpha->ScanLine(y);
    if (a == nullptr) return false;
    uint8_t* out = image.Indices.data() + static_cast<size_t>(y) * image.Width;
    for (int32_t x = 0; x < image.Width; ++x)
      if (a[x] != 255) out[x] = 3;
  }
  image.Bits = 2;
  image.Table.resize(4, TRGB{0, 0, 0});
  image.TransparentIndex = 3;
  params.GIF_FlagTranspColor = true;
  return true;
}

// The palette form for b > 1: quantized to 2^b colours, or 2^b - 1 and a transparent index
// 2^b - 1 when the bitmap has an alpha plane.
bool PreparePalette(TIEBitmap& bitmap, TIOParams& params, int32_t bits, TGIFImage& image) {
  std::unique_ptr<TIEBitmap> converted;
  const TIEBitmap* work = &bitmap;
  if (bitmap.PixelFormat() != ie8p && bitmap.PixelFormat() != ie24RGB) {
    converted = std::make_unique<TIEBitmap>();
    converted->AssignImage(&bitmap);
    converted->ConvertToPixelFormat(ie24RGB);
    if (converted->PixelFormat() != ie24RGB) return false;
    work = converted.get();
  }
  const TIEBitmap* alpha = bitmap.GetAlphaChannelOpt();
  if (alpha != nullptr && (alpha->Width() != image.Width || alpha->Height() != image.Height))
    alpha = nullptr;
  const int32_t colours = (1 << bits) - (alpha != nullptr ? 1 : 0);
  if (alpha != nullptr) params.GIF_FlagTranspColor = true;

  image.Bits = bits;
  image.Table.assign(size_t{1} << bits, TRGB{0, 0, 0});
  const TIEQuantizer quantizer(*work, colours, image.Table.data());
  image.Indices.resize(static_cast<size_t>(image.Width) * image.Height);
  const bool palette = work->PixelFormat() == ie8p;
  for (int32_t y = 0; y < image.Height; ++y) {
    const uint8_t* row = work->ScanLine(y);
    if (row == nullptr) return false;
    uint8_t* out = image.Indices.data() + static_cast<size_t>(y) * image.Width;
    if (palette) {
      // Own indices, except those the smaller table has no room for.
      for (int32_t x = 0; x < image.Width; ++x)
        out[x] = row[x] < colours
                     ? row[x]
                     : static_cast<uint8_t>(quantizer.GetRGBIndex(work->GetPalette(row[x])));
    } else {
      quantizer.GetRGBIndexRow(reinterpret_cast<const TRGB*>(row), image.Width, out);
    }
    if (alpha != nullptr) {
      const uint8_t* a = alpha->ScanLine(y);
      if (a == nullptr) return false;
      for (int32_t x = 0; x < image.Width; ++x)
        if (a[x] != 255) out[x] = static_cast<uint8_t>(colours);
    }
  }
  const auto entryOf = [&](TRGB colour) {
    return palette ? NearestEntry(image.Table, colours, colour) : quantizer.GetRGBIndex(colour);
  };
  image.BackgroundIndex = entryOf(params.GIF_Background);
  image.TransparentIndex = alpha != nullptr ? colours : entryOf(params.GIF_TranspColor);
  return true;
}

// Depth b from BitsPerSample (kept within 1..8 in the record) and the coded image. An
// appended frame of more than two colours asked for at 1 bit keeps its colours at 8 bits.
bool PrepareImage(TIEBitmap& bitmap, TIOParams& params, bool appending, TGIFImage& image) {
  if (bitmap.IsEmpty() || bitmap.Width() > kMaxSide || bitmap.Height() > kMaxSide) return false;
  params.BitsPerSample =
      params.BitsPerSample > 8 || params.BitsPerSample < 1 ? 8 : params.BitsPerSample;
  image.Width = bitmap.Width();
  image.Height = bitmap.Height();
  int32_t bits = params.BitsPerSample;
  if (bits == 1 && appending && bitmap.PixelFormat() != ie1g && IEHasMoreThanTwoColours(bitmap))
    bits = 8;
  return bits == 1 ? PrepareBilevel(bitmap, params, image)
                   : PreparePalette(bitmap, params, bits, image);
}

void PutGraphicControl(std::vector<uint8_t>& out, const TIOParams& params, const TGIFImage& image) {
  const int32_t disposal = params.GIF_Action >= ioGIF_None && params.GIF_Action <= ioGIF_RestorePrev
                               ? params.GIF_Action
                               : 0;
  out.insert(out.end(), {kGIFExtensionIntroducer, kGIFControlLabel, 4});
  out.push_back(static_cast<uint8_t>(disposal << 2 | (params.GIF_FlagTranspColor ? 1 : 0)));
  Put16(out, params.GIF_DelayTime);
  out.push_back(static_cast<uint8_t>(image.TransparentIndex));
  out.push_back(0);
}

void PutDescriptor(std::vector<uint8_t>& out, const TIOParams& params, const TGIFImage& image,
                   uint8_t flags) {
  out.push_back(kGIFImageSeparator);
  Put16(out, params.GIF_XPos);
  Put16(out, params.GIF_YPos);
  Put16(out, image.Width);
  Put16(out, image.Height);
  out.push_back(flags);
}

std::vector<uint8_t> ImageData(const TIOParams& params, const TGIFImage& image) {
  return GIFLZWCompress(image.Indices.data(), image.Width, image.Height, std::max(image.Bits, 2),
                        params.GIF_Interlaced);
}

// One sub-block per line; lines longer than a sub-block continue in the next ones, empty
// lines are left out (an empty sub-block would end the extension). Without any text no
// extension is written: giflib refuses a comment extension that has no data.
void PutComments(std::vector<uint8_t>& out, const std::vector<std::string>& comments) {
  if (std::all_of(comments.begin(), comments.end(),
                  [](const std::string& line) { return line.empty(); }))
    return;
  out.insert(out.end(), {kGIFExtensionIntroducer, kGIFCommentLabel});
  for (const std::string& line : comments) {
    for (size_t at = 0; at < line.size(); at += 255) {
      const size_t n = std::min<size_t>(255, line.size() - at);
      out.push_back(static_cast<uint8_t>(n));
      out.insert(out.end(), line.begin() + static_cast<std::ptrdiff_t>(at),
                 line.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
  }
  out.push_back(0);
}

bool Emit(TIEStream& stream, std::vector<uint8_t>& out, TProgressRec& progress) {
  if (!out.empty() && !stream.WriteAll(out.data(), static_cast<int64_t>(out.size())))
    progress.Aborting = true;
  out.clear();
  return !progress.Aborting;
}

std::vector<uint8_t> ReadAll(TIEStream& stream) {
  std::vector<uint8_t> data;
  const int64_t size = stream.Size();
  if (size <= 0 || !stream.Seek(0)) return data;
  data.resize(static_cast<size_t>(size));
  data.resize(static_cast<size_t>(std::max<int64_t>(stream.Read(data.data(), size), 0)));
  return data;
}

bool Rewrite(TIEStream& stream, const std::vector<uint8_t>& data) {
  return stream.Seek(0) && stream.WriteAll(data.data(), static_cast<int64_t>(data.size())) &&
         stream.Truncate(static_cast<int64_t>(data.size()));
}

bool IsGIF(const std::vector<uint8_t>& data) {
  return data.size() >= kGIFHeaderSize && std::memcmp(data.data(), "GIF", 3) == 0;
}

// End of the header and global colour table, or 0 when the data ends inside them.
size_t ScreenEnd(const std::vector<uint8_t>& data) {
  size_t end = kGIFHeaderSize;
  if ((data[10] & 0x80) != 0) end += size_t{3} << ((data[10] & 7) + 1);
  return end <= data.size() ? end : 0;
}

// End of the sub-blocks starting at `at` (after their terminator), or 0 when the data ends
// first.
size_t SubBlocksEnd(const std::vector<uint8_t>& data, size_t at) {
  while (at < data.size()) {
    const size_t size = data[at];
    at += 1 + size;
    if (size == 0) return at;
  }
  return 0;
}

// A frame as an insert adds it: graphic control extension, image descriptor with a local
// colour table, image data.
std::vector<uint8_t> FrameBlocks(const TIOParams& params, const TGIFImage& image) {
  std::vector<uint8_t> frame;
  PutGraphicControl(frame, params, image);
  PutDescriptor(frame, params, image,
                static_cast<uint8_t>(0x80 | (params.GIF_Interlaced ? 0x40 : 0) | (image.Bits - 1)));
  PutTable(frame, image.Table);
  const std::vector<uint8_t> pixels = ImageData(params, image);
  frame.insert(frame.end(), pixels.begin(), pixels.end());
  return frame;
}

// The looping extension in the form _GIFMakeAnimate writes: 19 bytes, the loop count at
// 16 and 17.
constexpr int64_t kLoopBlockSize = 19;

bool IsLoopBlock(const uint8_t* block) {
  return block[0] == kGIFExtensionIntroducer && block[1] == kGIFApplicationLabel &&
         block[2] == kNetscapeIdLength &&
         std::memcmp(block + 3, kNetscape, kNetscapeIdLength) == 0 && block[14] == 3 &&
         block[15] == 1 && block[18] == 0;
}

bool ReadAt(TIEStream& stream, int64_t position, void* buffer, int64_t count) {
  return stream.Seek(position) && stream.ReadExact(buffer, count);
}

bool WriteAt(TIEStream& stream, int64_t position, const void* buffer, int64_t count) {
  return stream.Seek(position) && stream.WriteAll(buffer, count);
}

// The file the last append made: its size, a digest of its header and its last bytes, and
// its number of images. Appending to that same file again need not walk it to count its
// images, which for a document of n frames would read n^2 / 2 frames in all.
struct TAppendMemo {
  std::mutex Lock;
  int64_t Size = -1;
  uint64_t Digest = 0;
  int32_t Images = 0;
};

TAppendMemo& Memo() {
  static TAppendMemo memo;
  return memo;
}

// Digest of the 13 header bytes and the last 4 KiB of a stream of `size` bytes; 0 when they
// cannot be read.
uint64_t EndsDigest(TIEStream& stream, int64_t size) {
  constexpr int64_t kTail = 4096;
  uint8_t bytes[kGIFHeaderSize + kTail];
  const int64_t tail = std::min(size, kTail);
  if (!ReadAt(stream, 0, bytes, kGIFHeaderSize) ||
      !ReadAt(stream, size - tail, bytes + kGIFHeaderSize, tail))
    return 0;
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
  for (int64_t i = 0; i < kGIFHeaderSize + tail; ++i) {
    h ^= bytes[i];
    h *= 0x100000001B3ull;
  }
  return h | 1;
}

}  // namespace

void WriteGIFStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
  progress.Report(0);
  TGIFImage image;
  if (!PrepareImage(bitmap, params, false, image)) {
    progress.Aborting = true;
    return;
  }
  std::vector<uint8_t> out;
  // Anything but a six-character GIF signature would make the file unreadable.
  std::string version = params.GIF_Version;
  if (version.size() != 6 || version.compare(0, 3, "GIF") != 0) version = "GIF89a";
  out.insert(out.end(), version.begin(), version.end());
  Put16(out, image.Width);
  Put16(out, image.Height);
  const int32_t b = image.Bits - 1;
  out.push_back(static_cast<uint8_t>(0x80 | b << 4 | b));
  out.push_back(static_cast<uint8_t>(image.BackgroundIndex));
  out.push_back(0);
  PutTable(out, image.Table);
  PutGraphicControl(out, params, image);
  PutDescriptor(out, params, image, params.GIF_Interlaced ? 0x40 : 0);
  if (!Emit(stream, out, progress)) return;
  progress.Report(30);
  if (progress.Aborting) return;
  out = ImageData(params, image);
  if (!Emit(stream, out, progress)) return;
  progress.Report(70);
  if (progress.Aborting) return;
  PutComments(out, params.GIF_Comments);
  out.push_back(kGIFTrailer);
  if (!Emit(stream, out, progress)) return;
  progress.Report(100);
}

int32_t _InsertGIFImStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                           TProgressRec& progress) {
  progress.Report(0);
  const std::vector<uint8_t> data = ReadAll(stream);
  if (!IsGIF(data)) {
    progress.Aborting = true;
    return 0;
  }
  const size_t screenEnd = ScreenEnd(data);
  TGIFImage image;
  if (screenEnd == 0 || !PrepareImage(bitmap, params, true, image)) {
    progress.Aborting = true;
    return 0;
  }
  progress.Report(30);
  const std::vector<uint8_t> frame = FrameBlocks(params, image);
  progress.Report(70);

  std::vector<uint8_t> out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(screenEnd));
  std::memcpy(out.data() + 3, "89a", 3);
  const int32_t wanted = params.GIF_ImageIndex;
  int32_t images = 0;
  bool inserted = false;
  const auto insertAt = [&](bool here) {
    if (inserted || !here) return;
    out.insert(out.end(), frame.begin(), frame.end());
    inserted = true;
  };
  size_t at = screenEnd;
  while (at < data.size()) {
    const uint8_t introducer = data[at];
    size_t end = 0;
    if (introducer == kGIFExtensionIntroducer && at + 1 < data.size()) {
      insertAt(data[at + 1] == kGIFControlLabel && wanted == images);
      end = SubBlocksEnd(data, at + 2);
    } else if (introducer == kGIFImageSeparator && at + 10 <= data.size()) {
      insertAt(wanted == images);
      size_t body = at + 10;
      if ((data[at + 9] & 0x80) != 0) body += size_t{3} << ((data[at + 9] & 7) + 1);
      end = body < data.size() ? SubBlocksEnd(data, body + 1) : 0;
    } else if (introducer == kGIFExtensionIntroducer || introducer == kGIFImageSeparator) {
      end = 0;
    } else {
      break;  // the trailer, or bytes no reader would look at
    }
    if (end == 0) {
      progress.Aborting = true;
      return 0;
    }
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(end));
    if (introducer == kGIFImageSeparator) insertAt(wanted == ++images);
    at = end;
  }
  insertAt(true);
  out.push_back(kGIFTrailer);
  if (!Rewrite(stream, out)) {
    progress.Aborting = true;
    return 0;
  }
  progress.Report(100);
  return images + 1;
}

void _GIFMakeAnimate(TIEStream& stream, int32_t loopCount, int32_t width, int32_t height) {
  const std::vector<uint8_t> data = ReadAll(stream);
  if (!IsGIF(data)) return;
  const size_t screenEnd = ScreenEnd(data);
  if (screenEnd == 0) return;
  std::vector<uint8_t> out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(screenEnd));
  std::memcpy(out.data() + 3, "89a", 3);
  const int32_t storedWidth = out[6] | out[7] << 8;
  const int32_t storedHeight = out[8] | out[9] << 8;
  out.resize(6);
  Put16(out, std::max(storedWidth, width));
  Put16(out, std::max(storedHeight, height));
  out.insert(out.end(), data.begin() + 10, data.begin() + static_cast<std::ptrdiff_t>(screenEnd));

  size_t rest = screenEnd;
  const size_t idAt = screenEnd + 3;
  if (idAt + kNetscapeIdLength <= data.size() && data[screenEnd] == kGIFExtensionIntroducer &&
      data[screenEnd + 1] == kGIFApplicationLabel && data[screenEnd + 2] == kNetscapeIdLength &&
      std::memcmp(data.data() + idAt, kNetscape, kNetscapeIdLength) == 0) {
    const size_t end = SubBlocksEnd(data, idAt + kNetscapeIdLength);
    if (end != 0) rest = end;
  }
  out.insert(out.end(), {kGIFExtensionIntroducer, kGIFApplicationLabel,
                         static_cast<uint8_t>(kNetscapeIdLength)});
  out.insert(out.end(), kNetscape, kNetscape + kNetscapeIdLength);
  out.insert(out.end(), {3, 1});
  Put16(out, loopCount);
  out.push_back(0);
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(rest), data.end());
  Rewrite(stream, out);
}

int32_t AppendToStreamGIF(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                          TProgressRec& progress) {
  const int64_t size = stream.Size();
  uint8_t header[kGIFHeaderSize];
  if (size < kGIFHeaderSize || !ReadAt(stream, 0, header, kGIFHeaderSize) ||
      std::memcmp(header, "GIF", 3) != 0)
    return -1;
  const int64_t screenEnd =
      kGIFHeaderSize + ((header[10] & 0x80) != 0 ? int64_t{3} << ((header[10] & 7) + 1) : 0);
  uint8_t loop[kLoopBlockSize];
  if (screenEnd + kLoopBlockSize > size || !ReadAt(stream, screenEnd, loop, kLoopBlockSize) ||
      !IsLoopBlock(loop))
    return -1;
  // The number of images, and that the data is complete and ends at its trailer: from the
  // memo when this file is the one the last append made, else from a walk.
  TAppendMemo& memo = Memo();
  int32_t images = -1;
  const uint64_t digest = EndsDigest(stream, size);
  {
    std::lock_guard<std::mutex> lock(memo.Lock);
    if (digest != 0 && memo.Size == size && memo.Digest == digest) images = memo.Images;
  }
  if (images < 0) {
    TGIFByteReader reader(stream, 0);
    TGIFScreen screen;
    TGIFWalk walk;
    if (!GIFReadScreen(reader, screen)) return -1;
    GIFWalkBlocks(reader, walk, 0);
    if (walk.TrailerOffset != size - 1) return -1;
    images = walk.FrameCount;
  }
  const int32_t wanted = params.GIF_ImageIndex;
  if (wanted >= 0 && wanted < images) return -1;

  progress.Report(0);
  TGIFImage image;
  if (!PrepareImage(bitmap, params, true, image)) {
    progress.Aborting = true;
    return 0;
  }
  progress.Report(30);
  std::vector<uint8_t> frame = FrameBlocks(params, image);
  frame.push_back(kGIFTrailer);
  progress.Report(70);
  // What _GIFMakeAnimate would make of the header and the looping extension.
  uint8_t newHeader[kGIFHeaderSize];
  std::memcpy(newHeader, header, kGIFHeaderSize);
  std::memcpy(newHeader + 3, "89a", 3);
  const auto put16 = [](uint8_t* at, int32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
  };
  put16(newHeader + 6, std::clamp(params.GIF_WinWidth, header[6] | header[7] << 8, 65535));
  put16(newHeader + 8, std::clamp(params.GIF_WinHeight, header[8] | header[9] << 8, 65535));
  uint8_t newLoop[kLoopBlockSize];
  std::memcpy(newLoop, loop, kLoopBlockSize);
  put16(newLoop + 16, 0);

  // The frame goes after the old trailer first, so that until the last step the file ends,
  // for every reader, where it ended before; then the header, and the old trailer becomes
  // the frame's first byte. Cutting the stream to its own length makes sure that all has
  // been written. A failure on the way puts everything back.
  const int64_t rest = static_cast<int64_t>(frame.size()) - 1;
  if (!WriteAt(stream, size, frame.data() + 1, rest) || !stream.Truncate(size + rest) ||
      !WriteAt(stream, 0, newHeader, kGIFHeaderSize) ||
      !WriteAt(stream, screenEnd, newLoop, kLoopBlockSize) ||
      !WriteAt(stream, size - 1, frame.data(), 1) || !stream.Truncate(size + rest)) {
    WriteAt(stream, 0, header, kGIFHeaderSize);
    WriteAt(stream, screenEnd, loop, kLoopBlockSize);
    WriteAt(stream, size - 1, &kGIFTrailer, 1);
    stream.Truncate(size);
    progress.Aborting = true;
    return 0;
  }
  const uint64_t newDigest = EndsDigest(stream, size + rest);
  {
    std::lock_guard<std::mutex> lock(memo.Lock);
    memo.Size = newDigest != 0 ? size + rest : -1;
    memo.Digest = newDigest;
    memo.Images = images + 1;
  }
  progress.Report(100);
  return images + 1;
}

int32_t InsertToStreamGIF(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                          TProgressRec& progress) {
  const int32_t images = _InsertGIFImStream(stream, bitmap, params, progress);
  if (!progress.Aborting && images > 0)
    _GIFMakeAnimate(stream, 0, params.GIF_WinWidth, params.GIF_WinHeight);
  return images;
}

}  // namespace quillmere
