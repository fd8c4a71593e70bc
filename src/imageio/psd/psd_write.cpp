/*
 * Writes a bitmap, with optional layers, as a PSD document, or as the large-document PSB variant,
 * to a stream. IEWritePSD writes the parts in file order: the header, the colour map, the image
 * resources, the layer section and then the merged image. TPSDWriter writes every number
 * big-endian. It leaves zero placeholders for lengths and row-count tables and patches them in
 * once the data after them is written. The first failed write stops all later writes and patches,
 * and the caller checks Ok() once at the end. Channel rows come from ChannelRow, which turns
 * bitmap byte order, bit sense and Lab signedness into the file's form.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/iptc.h"
#include "imageio/jpeg/jpeg_io.h"
#include "imageio/packbits.h"
#include "imageio/product_info.h"
#include "imageio/psd/psd_format.h"
#include "imageio/psd/psd_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

using namespace psd;

// Colour mode and bits per channel of a pixel format; mode -1 for the formats a document
// cannot hold.
struct TDocumentLayout {
  // Stays -1 for formats LayoutOf does not list, and IEWritePSD rejects those.
  int32_t Mode = -1;
  int32_t Depth = 0;
  int32_t Channels = 0;
};

// ie32RGB gives 4 channels, so its fourth byte goes into the merged image as an extra channel. Its
// layers use ie24RGB instead (see LayerFormatOf).
TDocumentLayout LayoutOf(TIEPixelFormat format) {
  switch (format) {
    case ie1g:
      return {kModeBitmap, 1, 1};
    case ie8p:
      return {kModeIndexed, 8, 1};
    case ie8g:
      return {kModeGray, 8, 1};
    case ie16g:
      return {kModeGray, 16, 1};
    case ie24RGB:
      return {kModeRGB, 8, 3};
    case ieCMYK:
      return {kModeCMYK, 8, 4};
    case ie48RGB:
      return {kModeRGB, 16, 3};
    case ieCIELab:
      return {kModeLab, 8, 3};
    case ie32RGB:
      return {kModeRGB, 8, 4};
    default:
      return {};
  }
}

// The pixel format that layers of a document in `format` take: the colour channels only.
TIEPixelFormat LayerFormatOf(TIEPixelFormat format) {
  return format == ie32RGB ? ie24RGB : format;
}

// Bytes in one channel row, rounded up to whole bytes. Width 10 at depth 1 gives (10+7)/8 = 2; at
// depth 16 it gives 20.
int64_t RowBytes(int32_t width, int32_t depth) {
  return (int64_t{width} * depth + 7) / 8;
}

// The bytes of channel `c` of row `y` as the file stores them.
void ChannelRow(const TIEBitmap& bitmap, int32_t c, int32_t y, uint8_t* out) {
  const int32_t width = bitmap.Width();
  const uint8_t* row = bitmap.ScanLine(y);
  switch (bitmap.PixelFormat()) {
    // Bitmap rows are packed bits here, so the whole row is complemented byte by byte rather than
    // per pixel.
    case ie1g:
      // 1 is black in the file, white in the bitmap.
      for (int64_t i = 0; i < RowBytes(width, 1); ++i) out[i] = static_cast<uint8_t>(~row[i]);
      return;
    case ie16g:
    // Reads each sample in host order through memcpy, so unaligned rows are fine, and writes it
    // high byte first. In ie48RGB with 3 channels, channel 1 of pixel 2 starts at byte 2*(2*3+1) =
    // 14.
    case ie48RGB: {
      const int32_t step = bitmap.ChannelCount();
      for (int32_t x = 0; x < width; ++x) {
        uint16_t v = 0;
        std::memcpy(&v, row + 2 * (int64_t{x} * step + c), 2);
        out[2 * x] = static_cast<uint8_t>(v >> 8);
        out[2 * x + 1] = static_cast<uint8_t>(v);
      }
      return;
    }
    default:
      break;
  }
  // Formats not handled above reach this point: one byte per channel, with pixels `step` bytes
  // apart. ie8p takes this path too and copies its indices unchanged.
  const int32_t step = bitmap.ChannelCount();
  const bool bgr = bitmap.PixelFormat() == ie24RGB || bitmap.PixelFormat() == ie32RGB;
  // The bitmap keeps blue, green, red; the file red, green, blue (and the fourth byte last).
  const int32_t at = bgr && c < 3 ? 2 - c : c;
  // Lab a and b are signed in the bitmap and offset by 128 in the file.
  const uint8_t flip = bitmap.PixelFormat() == ieCIELab && c > 0 ? 0x80 : 0;
  for (int32_t x = 0; x < width; ++x) out[x] = row[int64_t{x} * step + at] ^ flip;
}

// The bytes of channel `c` of a white row of a document in `format`.
void WhiteRow(TIEPixelFormat format, int32_t c, int32_t width, uint8_t white8p, uint8_t* out) {
  // Row length follows the document depth, so a 1-bit row needs only (width+7)/8 bytes of zeros.
  const TDocumentLayout layout = LayoutOf(format);
  const size_t bytes = static_cast<size_t>(RowBytes(width, layout.Depth));
  uint8_t value = 0xFF;
  if (format == ie1g) value = 0;  // no black pixels
  // The caller passes the palette's brightest index (WhitestIndex) so that the blank image shows
  // as white.
  if (format == ie8p) value = white8p;
  // An a or b value of kLabOffset8 stands for zero, so L = 0xFF with neutral a and b gives white.
  if (format == ieCIELab && c > 0) value = kLabOffset8;
  std::memset(out, value, bytes);
}

// The brightest colour of the colour map, for a white indexed image.
uint8_t WhitestIndex(const TIEBitmap& bitmap) {
  // The comparison is strict, so ties go to the lowest index. Two pure-white entries at 3 and 7
  // give 3.
  int32_t best = 0, bestSum = -1;
  for (int32_t i = 0; i < 256; ++i) {
    const TRGB p = bitmap.GetPalette(i);
    const int32_t sum = p.r + p.g + p.b;
    if (sum > bestSum) {
      bestSum = sum;
      best = i;
    }
  }
  return static_cast<uint8_t>(best);
}

// Scans Width() bytes per row, one index per pixel, and skips rows that come back null.
bool UsesIndex(const TIEBitmap& bitmap, uint8_t index) {
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    if (row != nullptr && std::memchr(row, index, static_cast<size_t>(bitmap.Width())) != nullptr)
      return true;
  }
  return false;
}

// Stores a 4-byte count of characters, then each char as a 2-byte unit with a zero high byte. "ab"
// becomes 00 00 00 02 00 61 00 62.
void AppendUnicode(std::vector<uint8_t>& out, const std::string& ascii) {
  const auto n = static_cast<uint32_t>(ascii.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
  for (char ch : ascii) {
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(ch));
  }
}

void Append32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void Append16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Writes big-endian numbers and patches lengths once they are known. The first short write
// is kept as the failure.
class TPSDWriter {
 public:
  TPSDWriter(TIEStream& stream, bool large) : fStream(stream), fLarge(large) {}

  bool Ok() const { return fOk; }
  bool Large() const { return fLarge; }
  int64_t Position() const { return fStream.Position(); }

  // After the first failure fOk stays false and every later write and patch is skipped.
  // Zero-length writes never reach the stream.
  void Bytes(const void* data, size_t count) {
    if (fOk && count > 0 && !fStream.WriteAll(data, static_cast<int64_t>(count))) fOk = false;
  }
  void Bytes(const std::vector<uint8_t>& data) { Bytes(data.data(), data.size()); }
  void U8(uint32_t v) {
    const auto b = static_cast<uint8_t>(v);
    Bytes(&b, 1);
  }
  void U16(uint32_t v) { Number(v, 2); }
  void U32(uint64_t v) { Number(v, 4); }
  // A section or channel length: 8 bytes in the large-document variant, else 4.
  void Length(uint64_t v) { Number(v, fLarge ? 8 : 4); }
  // A PackBits row count: 4 bytes in the large-document variant, else 2.
  void RowCount(uint64_t v) { Number(v, fLarge ? 4 : 2); }
  int32_t RowCountSize() const { return fLarge ? 4 : 2; }
  int32_t LengthSize() const { return fLarge ? 8 : 4; }

  // Takes the low `size` bytes, highest first. v = 0x0102 with size 4 gives 00 00 01 02.
  void Number(uint64_t v, int32_t size) {
    uint8_t b[8];
    for (int32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (size - 1 - i)));
    Bytes(b, static_cast<size_t>(size));
  }

  // Writes `v` in `size` bytes at `position` and comes back to the end.
  void Patch(int64_t position, uint64_t v, int32_t size) {
    uint8_t b[8];
    for (int32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (size - 1 - i)));
    PatchBytes(position, b, static_cast<size_t>(size));
  }
  // Remembers the current end before seeking, so writing can go on from there. A failed seek in
  // either direction marks the writer failed.
  void PatchBytes(int64_t position, const void* data, size_t count) {
    if (!fOk) return;
    const int64_t end = fStream.Position();
    if (!fStream.Seek(position)) {
      fOk = false;
      return;
    }
    Bytes(data, count);
    if (!fStream.Seek(end)) fOk = false;
  }

 private:
  TIEStream& fStream;
  bool fLarge;
  bool fOk = true;
};

// The PackBits channel data of `channels` rows sources: a table of row counts that is
// patched after the rows, then the rows. `rowOf(c, y, buffer)` fills one row of
// `rowBytes` bytes.
template <typename TRowOf>
bool WritePackedChannels(TPSDWriter& w, int32_t channels, int32_t height, int64_t rowBytes,
                         TRowOf rowOf, TProgressRec* progress, int32_t progressFrom,
                         int32_t progressTo) {
  // The table sits in front of the rows but can only be filled in after every row is packed. Zeros
  // hold its place, one entry of RowCountSize() bytes per channel row.
  const int64_t table = w.Position();
  const int64_t entries = int64_t{channels} * height;
  {
    const std::vector<uint8_t> zeros(static_cast<size_t>(entries * w.RowCountSize()), 0);
    w.Bytes(zeros);
  }
  // Entries go channel-major: channel c, row y is at c*height + y. The table is written back in
  // that same order.
  std::vector<uint32_t> counts(static_cast<size_t>(entries));
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  std::vector<uint8_t> packed;
  // Room for about 16 worst-case rows. Packed rows pile up here and go out once 64 KiB have
  // gathered, which keeps small writes to the stream down.
  packed.reserve(IEPackBitsMaxEncodedSize(static_cast<size_t>(rowBytes)) * 16);
  for (int32_t c = 0; c < channels && w.Ok(); ++c) {
    for (int32_t y = 0; y < height && w.Ok(); ++y) {
      rowOf(c, y, row.data());
      counts[static_cast<size_t>(int64_t{c} * height + y)] =
          static_cast<uint32_t>(IEPackBitsEncode(row.data(), row.size(), packed));
      if (packed.size() >= size_t{1} << 16) {
        w.Bytes(packed);
        packed.clear();
      }
      if (progress != nullptr) {
        const int64_t done = int64_t{c} * height + y + 1;
        // Maps finished rows onto progressFrom..progressTo. With 1000 rows in total and the range
        // 10..100, row 500 reports 10 + 500*90/1000 = 55.
        progress->Report(progressFrom +
                         static_cast<int32_t>(done * (progressTo - progressFrom) / entries));
      }
    }
  }
  // Flushes whatever remains below the 64 KiB threshold.
  w.Bytes(packed);
  // The patch is skipped after a failure, since the table position may point at data that was
  // never written.
  if (!w.Ok()) return false;
  // The table, now that the counts are known.
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(entries * w.RowCountSize()));
  for (uint32_t n : counts) {
    for (int32_t shift = (w.RowCountSize() - 1) * 8; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<uint8_t>(n >> shift));
  }
  w.PatchBytes(table, bytes.data(), bytes.size());
  return w.Ok();
}

// The length field counts only `data`, not the pad byte. A 5-byte block takes 4+2+2+4+5+1 = 18
// bytes in all.
void Resource(TPSDWriter& w, uint16_t id, const std::vector<uint8_t>& data) {
  w.Bytes(kResourceSignature, 4);
  w.U16(id);
  w.U16(0);  // empty name, padded to an even length
  w.U32(data.size());
  w.Bytes(data);
  if (data.size() % 2 != 0) w.U8(0);
}

// Each resolution is a 16.16 fixed-point number: 300 dpi becomes 300<<16 = 0x012C0000. The clamp
// to 65535 keeps the shift within 32 bits. Values of 0 or less fall back to the global defaults.
std::vector<uint8_t> ResolutionData(const TIOParams& params) {
  const TIEGlobalSettings& g = IEGlobalSettings();
  const auto fixed = [](int32_t dpi) {
    return static_cast<uint32_t>(std::clamp(dpi, 1, 65535)) << 16;
  };
  std::vector<uint8_t> data;
  Append32(data, fixed(params.DpiX > 0 ? params.DpiX : g.DefaultDpiX));
  Append16(data, 1);  // pixels per inch
  Append16(data, 1);  // width shown in inches
  Append32(data, fixed(params.DpiY > 0 ? params.DpiY : g.DefaultDpiY));
  Append16(data, 1);
  Append16(data, 1);
  return data;
}

// The EXIF thumbnail as a JPEG behind its 28-byte header; empty when it cannot be coded.
std::vector<uint8_t> ThumbnailData(const TIEBitmap& thumbnail) {
  // Works on a copy so the caller's thumbnail keeps its alpha and pixel format. A failed
  // conversion shows up as the wrong format, and no resource is written.
  TIEBitmap rgb;
  rgb.Assign(&thumbnail);
  rgb.RemoveAlphaChannel();
  rgb.ConvertToPixelFormat(ie24RGB);
  if (rgb.IsEmpty() || rgb.PixelFormat() != ie24RGB) return {};
  TIEMemoryStream jpeg;
  TIOParams defaults;
  bool aborting = false;
  TIEProgressEvent none;
  // A progress record with no event, so the thumbnail encoding reports nowhere. Its abort flag is
  // still checked afterwards.
  TProgressRec progress(none, nullptr, aborting);
  try {
    WriteJpegStream(jpeg, rgb, defaults, progress);
  } catch (const std::exception&) {
    return {};
  }
  if (aborting || jpeg.Data().empty()) return {};
  const auto width = static_cast<uint32_t>(rgb.Width());
  const auto height = static_cast<uint32_t>(rgb.Height());
  std::vector<uint8_t> data;
  // A 160x120 thumbnail gives 480 bytes per row and 57600 bytes in total. Six 4-byte fields and
  // two 2-byte fields make up the 28-byte header.
  Append32(data, 1);  // JPEG RGB
  Append32(data, width);
  Append32(data, height);
  Append32(data, width * 3);
  Append32(data, width * height * 3);
  Append32(data, static_cast<uint32_t>(jpeg.Data().size()));
  Append16(data, 24);
  Append16(data, 1);
  data.insert(data.end(), jpeg.Data().begin(), jpeg.Data().end());
  return data;
}

// Version 1, a flag for whether merged data is present, the writer name, the reader name (the
// writer name with a suffix), and then file version 1.
std::vector<uint8_t> VersionData(bool hasMergedImage) {
  const std::string writer = IEProductNameAndVersion();
  std::vector<uint8_t> data;
  Append32(data, 1);
  data.push_back(hasMergedImage ? 1 : 0);
  AppendUnicode(data, writer);
  AppendUnicode(data, writer + " 2023");
  Append32(data, 1);
  return data;
}

// The EXIF block as the resource keeps it: the TIFF structure without the "Exif" header.
std::vector<uint8_t> ExifData(const TIOParams& params, const TIEBitmap& bitmap) {
  // The first APP1 marker (0xE1) that starts with the EXIF header and has data after it is passed
  // on as the stored block. It stays empty when no such marker exists.
  std::span<const uint8_t> stored;
  for (const TIEMarker& m : params.JPEG_MarkerList.Items()) {
    if (m.Type == 0xE1 && m.Data.size() > 6 && std::memcmp(m.Data.data(), "Exif\0\0", 6) == 0) {
      stored = m.Data;
      break;
    }
  }
  std::vector<uint8_t> block =
      SaveEXIFToStandardBuffer(params, bitmap.Width(), bitmap.Height(), stored);
  // An output that is too short or lacks the header gives no resource. Otherwise the 6-byte header
  // is removed.
  if (block.size() <= 6 || std::memcmp(block.data(), "Exif\0\0", 6) != 0) return {};
  block.erase(block.begin(), block.begin() + 6);
  return block;
}

void WriteResources(TPSDWriter& w, const TIOParams& params, const TIEBitmap& bitmap) {
  // The resources length field is 4 bytes even in the large variant, and is patched at the end to
  // the byte count after it.
  const int64_t lengthAt = w.Position();
  w.U32(0);
  Resource(w, kResResolution, ResolutionData(params));
  // Index 255 as the transparent colour, unless a pixel is painted with it.
  if (bitmap.PixelFormat() == ie8p && !UsesIndex(bitmap, 255)) {
    std::vector<uint8_t> index;
    Append16(index, 255);
    Resource(w, kResTransparencyIndex, index);
  }
  if (params.IPTC_Info.Count() > 0) {
    const std::vector<uint8_t> iptc = IEEncodeIPTCRecords(params.IPTC_Info);
    if (!iptc.empty()) Resource(w, kResIPTC, iptc);
  }
  // A profile already applied to the pixels no longer describes them.
  if (params.InputICCProfile.IsValid() && !params.InputICCProfile.Applied)
    Resource(w, kResICC, params.InputICCProfile.Raw);
  if (const TIEBitmap* thumbnail = params.EXIF_Bitmap.Get();
      thumbnail != nullptr && !thumbnail->IsEmpty()) {
    const std::vector<uint8_t> data = ThumbnailData(*thumbnail);
    if (!data.empty()) Resource(w, kResThumbnail, data);
  }
  Resource(w, kResVersionInfo, VersionData(params.PSD_HasMergedImage));
  if (!params.XMP_Info.empty())
    Resource(w, kResXMP, std::vector<uint8_t>(params.XMP_Info.begin(), params.XMP_Info.end()));
  if (params.EXIF_HasEXIFData) {
    const std::vector<uint8_t> exif = ExifData(params, bitmap);
    if (!exif.empty()) Resource(w, kResEXIF, exif);
  }
  // The count excludes the 4-byte field itself.
  w.Patch(lengthAt, static_cast<uint64_t>(w.Position() - lengthAt - 4), 4);
}

// A layer ready to be written: its bitmap in the document's layer format.
struct TPreparedLayer {
  const TIEPSDLayer* Source = nullptr;
  const TIEBitmap* Bitmap = nullptr;
  // Owns the converted copy when one was needed, and Bitmap then points into it. The copy lives on
  // the heap, so moving the struct into the vector leaves Bitmap valid.
  std::unique_ptr<TIEBitmap> Converted;
  int32_t Channels = 0;  // colour channels
  bool Alpha = false;
};

std::vector<TPreparedLayer> PrepareLayers(const std::vector<TIEPSDLayer>& layers,
                                          TIEPixelFormat documentFormat) {
  std::vector<TPreparedLayer> prepared;
  const TIEPixelFormat format = LayerFormatOf(documentFormat);
  for (const TIEPSDLayer& layer : layers) {
    // Layers without pixels are dropped, so record counts and channel order follow the prepared
    // list, not the input.
    if (layer.Bitmap == nullptr || layer.Bitmap->IsEmpty()) continue;
    TPreparedLayer p;
    p.Source = &layer;
    p.Bitmap = layer.Bitmap;
    const TIEPixelFormat own = layer.Bitmap->PixelFormat();
    // An ie32RGB layer in an ie24RGB-layer document is left as it is. ChannelRow uses the bitmap's
    // own channel step and only asks for channels 0 to 2.
    if (own != format && !(own == ie32RGB && format == ie24RGB)) {
      p.Converted = std::make_unique<TIEBitmap>();
      p.Converted->Assign(layer.Bitmap);
      p.Converted->ConvertToPixelFormat(format);
      // A conversion that did not reach the layer format drops the layer without an error.
      if (p.Converted->PixelFormat() != format) continue;
      p.Bitmap = p.Converted.get();
    }
    // The channel count comes from the layer format, not the source bitmap, so a 4-channel source
    // still gives 3 colour channels.
    p.Channels = LayoutOf(format).Channels;
    p.Alpha = p.Bitmap->GetAlphaChannelOpt() != nullptr;
    prepared.push_back(std::move(p));
  }
  return prepared;
}

// The channel ids of a layer in writing order: transparency first, then the colours.
std::vector<int16_t> ChannelIds(const TPreparedLayer& layer) {
  // An RGB layer with alpha gives {kChannelTransparency, 0, 1, 2}.
  std::vector<int16_t> ids;
  if (layer.Alpha) ids.push_back(kChannelTransparency);
  for (int16_t c = 0; c < layer.Channels; ++c) ids.push_back(c);
  return ids;
}

void WriteLayerRecord(TPSDWriter& w, const TPreparedLayer& layer,
                      std::vector<int64_t>& channelLengthAt) {
  const TIEPSDLayer& source = *layer.Source;
  // The rectangle is top, left, bottom, right, with bottom and right taken from the layer bitmap's
  // size.
  const int32_t top = source.PosY, left = source.PosX;
  w.U32(static_cast<uint32_t>(top));
  w.U32(static_cast<uint32_t>(left));
  w.U32(static_cast<uint32_t>(top + layer.Bitmap->Height()));
  w.U32(static_cast<uint32_t>(left + layer.Bitmap->Width()));
  const std::vector<int16_t> ids = ChannelIds(layer);
  w.U16(ids.size());
  for (int16_t id : ids) {
    w.U16(static_cast<uint16_t>(id));
    // Each length placeholder's position is recorded in the order ChannelIds gives.
    // WriteLayerSection depends on that order when it patches the lengths one by one.
    channelLengthAt.push_back(w.Position());
    w.Length(0);
  }
  w.Bytes(kResourceSignature, 4);
  w.Bytes("norm", 4);
  // Opacity 0..1 is scaled to 0..255 and truncated, so 0.5 gives 127.
  w.U8(static_cast<uint32_t>(std::trunc(std::clamp(source.Opacity, 0.0, 1.0) * 255)));
  w.U8(0);  // clipping: base
  // Flag value 2 marks the layer hidden.
  w.U8(source.Visible ? 0 : 2);
  w.U8(0);
  // The extra-data length covers the empty mask and blending fields, the name length byte and the
  // name. It is padded to a multiple of 4: a 2-character name gives 11, padded to 12, and "Layer
  // 1" gives exactly 16.
  const int64_t extraAt = w.Position();
  w.U32(0);
  w.U32(0);  // no layer mask
  w.U32(0);  // no blending ranges
  // Cut to 255 characters so the length fits in the single byte before it.
  const std::string name = source.Name.substr(0, 255);
  w.U8(name.size());
  w.Bytes(name.data(), name.size());
  int64_t extra = 4 + 4 + 1 + static_cast<int64_t>(name.size());
  for (; extra % 4 != 0; ++extra) w.U8(1);
  w.Patch(extraAt, static_cast<uint64_t>(extra), 4);
}

// Compression, row counts and rows of one layer channel; returns the bytes written.
int64_t WriteLayerChannel(TPSDWriter& w, const TPreparedLayer& layer, int16_t id, int32_t depth) {
  const TIEBitmap& bitmap = *layer.Bitmap;
  // The returned length includes the 2-byte compression field as well as the row table.
  const int64_t start = w.Position();
  w.U16(kPackBits);
  const int64_t rowBytes = RowBytes(bitmap.Width(), depth);
  if (id == kChannelTransparency) {
    // Only reached when Alpha was set, which needs GetAlphaChannelOpt() to be non-null. Each alpha
    // row is read one byte per pixel.
    const TIEBitmap& alpha = *bitmap.GetAlphaChannelOpt();
    WritePackedChannels(
        w, 1, bitmap.Height(), rowBytes,
        [&](int32_t, int32_t y, uint8_t* out) {
          const uint8_t* a = alpha.ScanLine(y);
          for (int32_t x = 0; x < bitmap.Width(); ++x) {
            if (depth == 16) {
              out[2 * x] = out[2 * x + 1] = a[x];  // v * 257, big-endian
            } else {
              out[x] = a[x];
            }
          }
        },
        nullptr, 0, 0);
  } else {
    WritePackedChannels(
        w, 1, bitmap.Height(), rowBytes,
        [&](int32_t, int32_t y, uint8_t* out) { ChannelRow(bitmap, id, y, out); }, nullptr, 0, 0);
  }
  return w.Position() - start;
}

void WriteLayerSection(TPSDWriter& w, const std::vector<TPreparedLayer>& layers, int32_t depth,
                       bool noRecords) {
  // With no prepared layers, the section length stays 0 and nothing else is written, not even the
  // global mask field.
  const int64_t sectionAt = w.Position();
  w.Length(0);
  if (layers.empty()) return;
  const int64_t infoAt = w.Position();
  w.Length(0);
  // With noRecords set, the information length is patched to 0. The global layer mask field is
  // still written.
  if (!noRecords) {
    w.U16(layers.size());
    std::vector<int64_t> channelLengthAt;
    for (const TPreparedLayer& layer : layers) WriteLayerRecord(w, layer, channelLengthAt);
    // `next` walks channelLengthAt in the same layer and channel order in which the records stored
    // the placeholders.
    size_t next = 0;
    for (const TPreparedLayer& layer : layers) {
      for (int16_t id : ChannelIds(layer)) {
        const int64_t length = WriteLayerChannel(w, layer, id, depth);
        w.Patch(channelLengthAt[next++], static_cast<uint64_t>(length), w.LengthSize());
      }
    }
    // The layer information keeps an even length.
    if ((w.Position() - infoAt - w.LengthSize()) % 2 != 0) w.U8(0);
  }
  // Both lengths exclude their own fields, which take LengthSize() bytes.
  w.Patch(infoAt, static_cast<uint64_t>(w.Position() - infoAt - w.LengthSize()), w.LengthSize());
  w.U32(0);  // global layer mask information
  w.Patch(sectionAt, static_cast<uint64_t>(w.Position() - sectionAt - w.LengthSize()),
          w.LengthSize());
}

}  // namespace

void IEWritePSD(TIEStream& stream, TIOParams& params, TProgressRec& progress,
                const std::vector<TIEPSDLayer>& layers, TIEBitmap& bitmap) {
  const TIEPixelFormat format = bitmap.PixelFormat();
  const TDocumentLayout layout = LayoutOf(format);
  // An empty bitmap is rejected along with unsupported formats, so later division by the row total
  // never sees zero rows.
  if (layout.Mode < 0 || bitmap.IsEmpty()) {
    progress.Fail("PSD files cannot hold images of this pixel format");
    return;
  }
  const bool large = params.PSD_LargeDocumentFormat;
  const int64_t maxSide = large ? kMaxSidePSB : kMaxSidePSD;
  if (bitmap.Width() > maxSide || bitmap.Height() > maxSide) {
    progress.Fail("The image is " + std::to_string(bitmap.Width()) + " x " +
                  std::to_string(bitmap.Height()) + " pixels; " + (large ? "PSB" : "PSD") +
                  " files take at most " + std::to_string(maxSide) + " pixels a side" +
                  (large ? "" : " (PSB files take larger ones)"));
    return;
  }
  // With no layers, the merged image is the only copy of the pixels, so it is written from the
  // bitmap even if the caller asked otherwise.
  if (layers.empty()) params.PSD_HasMergedImage = true;

  TPSDWriter w(stream, large);
  // Header order: signature, version, 6 reserved zero bytes, channel count, height, width, depth
  // and colour mode.
  w.Bytes(kSignature, 4);
  w.U16(large ? kVersionPSB : kVersionPSD);
  w.Bytes("\0\0\0\0\0\0", 6);
  w.U16(layout.Channels);
  w.U32(static_cast<uint32_t>(bitmap.Height()));
  w.U32(static_cast<uint32_t>(bitmap.Width()));
  w.U16(layout.Depth);
  w.U16(layout.Mode);

  if (format == ie8p) {
    w.U32(kPaletteSize);
    // Planar colour map: all reds, then all greens, then all blues, one byte each for 256 entries.
    std::vector<uint8_t> palette(kPaletteSize);
    for (int32_t i = 0; i < 256; ++i) {
      const TRGB p = bitmap.GetPalette(i);
      palette[i] = p.r;
      palette[256 + i] = p.g;
      palette[512 + i] = p.b;
    }
    w.Bytes(palette);
  } else {
    w.U32(0);
  }

  WriteResources(w, params, bitmap);
  // This uses the document format, not the layer format. PrepareLayers derives the layer format
  // itself.
  const std::vector<TPreparedLayer> prepared = PrepareLayers(layers, format);
  // A bilevel document carries no layer records.
  const bool bilevel = format == ie1g || (!layers.empty() && layers.front().Bitmap != nullptr &&
                                          layers.front().Bitmap->PixelFormat() == ie1g);
  WriteLayerSection(w, prepared, layout.Depth, bilevel);
  // Resources and layers count as the first 10%. The merged rows report 10 through 100.
  progress.Report(10);

  // The merged image.
  w.U16(kPackBits);
  // Only needed for the white rows of an indexed image. It is worked out once here, not on every
  // row.
  const uint8_t white8p = format == ie8p ? WhitestIndex(bitmap) : 0;
  const bool merged = params.PSD_HasMergedImage;
  WritePackedChannels(
      w, layout.Channels, bitmap.Height(), RowBytes(bitmap.Width(), layout.Depth),
      [&](int32_t c, int32_t y, uint8_t* out) {
        if (merged)
          ChannelRow(bitmap, c, y, out);
        else
          WhiteRow(format, c, bitmap.Width(), white8p, out);
      },
      &progress, 10, 100);
  // One message covers every write or seek failure, since TPSDWriter keeps only the fact that one
  // happened.
  if (!w.Ok()) progress.Fail("The PSD data could not be written");
}

void WritePSDStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
  std::vector<TIEPSDLayer> layers;
  // The bitmap becomes its own single layer only when it has alpha, so its transparency reaches
  // the file through the layer's transparency channel. Without alpha there are no layers, and the
  // merged image is always written.
  if (bitmap.GetAlphaChannelOpt() != nullptr) {
    TIEPSDLayer layer;
    layer.Bitmap = &bitmap;
    layer.Name = "Layer 1";
    layers.push_back(layer);
  }
  IEWritePSD(stream, params, progress, layers, bitmap);
}

}  // namespace quillmere
