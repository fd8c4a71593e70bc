#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "imageio/bmp/bmp_dib.h"
#include "imageio/file_formats.h"
#include "imageio/ico/ico_io.h"
#include "imageio/png/png_io.h"
#include "imaging/bitmap.h"

namespace quillmere {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct TIconEntry {
  int32_t Position = 0;  // in the directory
  int64_t Offset = 0;    // from the start of the icon
  bool Png = false;
  // Read from the image itself; 0 when it cannot be read.
  int64_t Width = 0;
  int64_t Height = 0;
  int32_t Depth = 0;
};

int32_t PngChannels(uint8_t colorType) {
  switch (colorType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

uint32_t GetBE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Size and depth from the first bytes of the image: a PNG's IHDR, or a DIB header whose
// height counts the mask rows too.
void PeekImage(TIEStream& stream, int64_t position, TIconEntry& entry) {
  std::array<uint8_t, 26> b{};
  if (!stream.Seek(position) || !stream.ReadExact(b.data(), b.size())) return;
  entry.Png = std::equal(std::begin(kPngSignature), std::end(kPngSignature), b.begin());
  if (entry.Png) {
    // PNG sides stay below 2^31; larger values only make the product overflow.
    entry.Width = std::min<uint32_t>(GetBE32(b.data() + 16), INT32_MAX);
    entry.Height = std::min<uint32_t>(GetBE32(b.data() + 20), INT32_MAX);
    entry.Depth = b[24] * PngChannels(b[25]);
  } else if (IEGetLE32(b.data()) == 12) {
    entry.Width = IEGetLE16(b.data() + 4);
    entry.Height = IEGetLE16(b.data() + 6) / 2;
    entry.Depth = IEGetLE16(b.data() + 10);
  } else {
    entry.Width = static_cast<int32_t>(IEGetLE32(b.data() + 4));
    const int64_t height = static_cast<int32_t>(IEGetLE32(b.data() + 8));
    entry.Height = (height < 0 ? -height : height) / 2;
    entry.Depth = IEGetLE16(b.data() + 14);
  }
  if (entry.Width < 0) entry.Width = 0;
}

// The header and the directory: the number of entries, 0 when either cannot be read.
int32_t ReadDirectory(TIEStream& stream, std::vector<uint8_t>& directory) {
  uint8_t header[6];
  if (!stream.ReadExact(header, sizeof header)) return 0;
  const uint16_t type = IEGetLE16(header + 2);
  const uint16_t count = IEGetLE16(header + 4);
  if (IEGetLE16(header) != 0 || (type != 1 && type != 2) || count == 0) return 0;
  directory.resize(size_t{count} * 16);
  if (!stream.ReadExact(directory.data(), static_cast<int64_t>(directory.size()))) return 0;
  return count;
}

// The entries in frame order: largest first, then deepest, then as in the directory.
std::vector<TIconEntry> ReadEntries(TIEStream& stream, int64_t start) {
  std::vector<uint8_t> directory;
  const int32_t count = ReadDirectory(stream, directory);
  std::vector<TIconEntry> entries(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TIconEntry& e = entries[static_cast<size_t>(i)];
    e.Position = i;
    e.Offset = IEGetLE32(directory.data() + 16 * i + 12);
    PeekImage(stream, start + e.Offset, e);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const TIconEntry& a, const TIconEntry& b) {
    const int64_t areaA = a.Width * a.Height, areaB = b.Width * b.Height;
    return areaA != areaB ? areaA > areaB : a.Depth > b.Depth;
  });
  return entries;
}

// Moves what the reader of the image found into the load's parameters.
void TakeParams(const TIOParams& image, int32_t frames, bool transparent, TIOParams& params) {
  params.SetWidth(image.Width);
  params.SetHeight(image.Height);
  params.OriginalWidth = image.Width;
  params.OriginalHeight = image.Height;
  params.SetDpiX(image.DpiX);
  params.SetDpiY(image.DpiY);
  params.BitsPerSample = transparent ? 8 : image.BitsPerSample;
  params.SamplesPerPixel = transparent ? 4 : image.SamplesPerPixel;
  params.ColorMap = image.ColorMap;
  params.InputICCProfile = image.InputICCProfile;
  params.SetImageCount(frames);
}

// Reads the chosen frame; with `headerOnly` only the parameters. Failure is given a reason
// through progress.Fail, unless the progress record asked to stop.
bool ReadFrame(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
               int32_t fileType, bool headerOnly) {
  params.ResetInfo();
  const char* kind = fileType == iofCUR ? "cursor" : "icon";
  const auto fail = [&progress](const std::string& why) {
    progress.Fail(why);
    return false;
  };
  const int64_t start = stream.Position();
  const std::vector<TIconEntry> entries = ReadEntries(stream, start);
  if (entries.empty())
    return fail(std::string("Not an ") + kind + " file: its directory cannot be read");
  const int32_t index = fileType == iofCUR ? params.CUR_ImageIndex : params.ICO_ImageIndex;
  if (index < 0 || static_cast<size_t>(index) >= entries.size())
    return fail("The " + std::string(kind) + " holds " + std::to_string(entries.size()) +
                (entries.size() == 1 ? " image" : " images") + "; there is no image " +
                std::to_string(int64_t{index} + 1));
  const TIconEntry& entry = entries[static_cast<size_t>(index)];
  // Frames are ordered by size; the message names the image by its place in the directory.
  const std::string image =
      "Entry " + std::to_string(entry.Position + 1) + " of the " + kind + "'s directory";
  if (start + entry.Offset >= stream.Size() || !stream.Seek(start + entry.Offset))
    return fail(image + " would begin past the end of the file");

  // The image's own reader fills a record of its own, so that the BMP and PNG options of
  // the load's parameters stay as they were.
  TIOParams own;
  own.NativePixelFormat = params.NativePixelFormat;
  // The image's reader has usually said why; the message then names the image.
  const auto failed = [&]() {
    if (progress.Error.empty())
      progress.Fail(image + " cannot be read");
    else
      progress.Error = image + ": " + progress.Error;
    return false;
  };
  if (entry.Png) {
    if (headerOnly) {
      if (!ReadPNGHeader(stream, own)) return fail(image + ": its PNG header cannot be read");
    } else {
      ReadPNGStream(stream, bitmap, own, false, progress);
      if (progress.Aborting) return failed();
    }
  } else {
    TDIBReadOptions options;
    options.DataEnd = stream.Size();
    options.HeaderOnly = headerOnly;
    options.IconImage = true;
    std::unique_ptr<TIEBitmap> alpha, mask;
    if (!IEReadDIB(stream, bitmap, own, progress, options, alpha, &mask)) return failed();
    if (!headerOnly && (alpha || mask))
      bitmap.ReplaceAlphaChannel(alpha ? std::move(alpha) : std::move(mask));
  }
  const bool transparent = !headerOnly && bitmap.HasAlphaChannel(true);
  // Transparency would be lost on the way to the writers' 1-bit and palette forms.
  if (transparent && bitmap.PixelFormat() != ie24RGB) bitmap.ConvertToPixelFormat(ie24RGB);
  if (transparent && bitmap.PixelFormat() != ie24RGB)
    return fail("Not enough memory for the " + std::to_string(bitmap.Width()) + " x " +
                std::to_string(bitmap.Height()) + " image of the " + kind);
  TakeParams(own, static_cast<int32_t>(entries.size()), transparent, params);
  return true;
}

}  // namespace

int32_t EnumICOIm(TIEStream& stream) {
  std::vector<uint8_t> directory;
  return ReadDirectory(stream, directory);
}

void ICOReadStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   int32_t fileType) {
  if (!ReadFrame(stream, bitmap, params, progress, fileType, false)) progress.Aborting = true;
}

bool ICOReadHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress, int32_t fileType) {
  TIEBitmap unused;
  if (ReadFrame(stream, unused, params, progress, fileType, true)) return true;
  progress.Aborting = true;
  return false;
}

}  // namespace quillmere
