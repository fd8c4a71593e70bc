/*
 * Reads one page of a TIFF through libtiff, with a TTiffClient holding the handle, the stream and
 * any libtiff error. ReadTIFFStream opens the client, and ReadPage runs the steps in order: it
 * counts the pages, selects the requested one, reads its layout into a TPage and fills the params,
 * metadata included. Unless only the header is wanted, it then checks the size against the file,
 * chooses a decoding mode, allocates the bitmap and decodes. Contiguous unsigned layouts the
 * bitmap can take are unpacked row by row (DecodeNative through ForEachRow); all others go through
 * libtiff's RGBA interface (DecodeRGBA). Errors libtiff reports to the client count as failures
 * even when a call itself succeeded.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/orientation.h"
#include "imageio/tiff/tiff_glue.h"
#include "imageio/tiff/tiff_ifd_copy.h"
#include "imageio/tiff/tiff_io.h"
#include "imageio/tiff/tiff_metadata.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

// A tile larger than this is refused: real files use tiles of a few hundred pixels.
constexpr int64_t kMaxTileBytes = int64_t{1} << 28;
// Decoded data beyond the file's own bytes times the best ratio of the compression, plus
// this slack, is more than the file can hold.
constexpr int64_t kDataSlack = int64_t{1} << 20;

// The most bytes one stored byte can decode to, by compression. Bilevel fax codes need
// about a bit per row at best; the others are bounded by their coders' longest match.
int64_t MaxRatio(uint16_t compression) {
  // Plausible multiplies the file's bytes by this ratio. With ratio 1, an uncompressed page cannot
  // claim more data than the file holds plus the slack.
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_LZW:
      return 2048;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1100;
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG:
      return 2048;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      return 16384;
    default:
      return 32768;
  }
}

// For Group 3 fax, the 2D-encoding bit of the T4 options chooses between the 1D and 2D fields.
TIOTIFFCompression CompressionField(uint16_t compression, uint32_t t4Options) {
  switch (compression) {
    case COMPRESSION_NONE:
      return ioTIFF_UNCOMPRESSED;
    case COMPRESSION_CCITTRLE:
      return ioTIFF_CCITT1D;
    case COMPRESSION_CCITTFAX3:
      return (t4Options & GROUP3OPT_2DENCODING) != 0 ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
    case COMPRESSION_CCITTFAX4:
      return ioTIFF_G4FAX;
    case COMPRESSION_LZW:
      return ioTIFF_LZW;
    case COMPRESSION_OJPEG:
      return ioTIFF_OLDJPEG;
    case COMPRESSION_JPEG:
      return ioTIFF_JPEG;
    case COMPRESSION_PACKBITS:
      return ioTIFF_PACKBITS;
    case COMPRESSION_ADOBE_DEFLATE:
      return ioTIFF_ZIP;
    case COMPRESSION_DEFLATE:
      return ioTIFF_DEFLATE;
    default:
      return ioTIFF_UNKNOWN;
  }
}

// Every value not listed, RGB included, is reported as ioTIFF_RGB.
TIOTIFFPhotometInterpret PhotometricField(uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
      return ioTIFF_WHITEISZERO;
    case PHOTOMETRIC_MINISBLACK:
      return ioTIFF_BLACKISZERO;
    case PHOTOMETRIC_PALETTE:
      return ioTIFF_RGBPALETTE;
    case PHOTOMETRIC_MASK:
      return ioTIFF_TRANSPMASK;
    case PHOTOMETRIC_SEPARATED:
      return ioTIFF_CMYK;
    case PHOTOMETRIC_YCBCR:
      return ioTIFF_YCBCR;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return ioTIFF_CIELAB;
    default:
      return ioTIFF_RGB;
  }
}

// Returns an empty string when the field is absent; the text is copied out of libtiff's storage.
std::string Text(TIFF* tif, uint32_t tag) {
  const char* text = nullptr;
  if (TIFFGetField(tif, tag, &text) == 1 && text != nullptr) return text;
  return {};
}

// How the page's samples reach the bitmap.
enum class TMode { kBilevel, kGray, kPalette, kRGB, kCMYK, kRGBA };

// Defaults apply when a tag is absent. Width and height stay 0, which ReadPage rejects.
struct TPage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits = 1;
  uint16_t samples = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  uint16_t inkSet = INKSET_CMYK;
  // 0 none, else EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA for the first extra sample.
  uint16_t alpha = 0;
  TMode mode = TMode::kRGBA;
};

// Width and height are read without defaults so that a missing size stays 0.
void ReadLayout(TIFF* tif, TPage& p) {
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
  // Without a Photometric tag, the interpretation is guessed from the sample count: 3 or more
  // samples are read as RGB, fewer as gray.
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric) != 1)
    p.photometric = p.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &p.sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &p.orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &p.inkSet);
  uint16_t extraCount = 0;
  const uint16_t* extraTypes = nullptr;
  // Only the first extra sample is looked at for alpha.
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  if (extraCount > 0 && extraTypes != nullptr &&
      (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA))
    p.alpha = extraTypes[0];
  // Four RGB samples without ExtraSamples: the fourth is taken as associated alpha, as
  // libtiff's own readers do.
  if (extraCount == 0 && p.photometric == PHOTOMETRIC_RGB && p.samples == 4)
    p.alpha = EXTRASAMPLE_ASSOCALPHA;
}

// The number of colour samples per pixel, excluding alpha; kRGBA counts as 1. CMYK decoding uses
// it as the index of the alpha sample.
int32_t ColourSamples(const TPage& p) {
  switch (p.mode) {
    case TMode::kRGB:
      return 3;
    case TMode::kCMYK:
      return 4;
    default:
      return 1;
  }
}

// kRGBA is the fallback. Planar pages with several samples, non-integer samples and old-style JPEG
// always take the RGBA path.
void ChooseMode(TIFF* tif, TPage& p, bool native) {
  p.mode = TMode::kRGBA;
  const bool contiguous = p.planar == PLANARCONFIG_CONTIG || p.samples == 1;
  if (!contiguous || p.sampleFormat != SAMPLEFORMAT_UINT || p.compression == COMPRESSION_OJPEG)
    return;
  uint16_t photometric = p.photometric;
  // The colour mode has to be set before any row is decoded so that the rows arrive as RGB; the
  // page is then chosen as if it were RGB.
  if (p.compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
    // libjpeg turns the YCbCr data into RGB itself.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    photometric = PHOTOMETRIC_RGB;
  }
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      // Bilevel needs exactly 1 bit and 1 sample; gray takes 2 to 16 bits with any sample count,
      // so a gray-plus-alpha page is gray too.
      if (p.bits == 1 && p.samples == 1)
        p.mode = TMode::kBilevel;
      else if (p.bits <= 16 && p.bits > 1)
        p.mode = TMode::kGray;
      break;
    case PHOTOMETRIC_PALETTE:
      if (p.bits <= 8 && p.samples == 1) p.mode = TMode::kPalette;
      break;
    case PHOTOMETRIC_RGB:
      if ((p.bits == 8 || p.bits == 16) && p.samples >= 3) p.mode = TMode::kRGB;
      break;
    case PHOTOMETRIC_SEPARATED:
      // CMYK stays native only when the caller asked for native formats; otherwise the RGBA
      // interface converts it.
      if (native && p.inkSet == INKSET_CMYK && p.bits == 8 && p.samples >= 4) p.mode = TMode::kCMYK;
      break;
    default:
      break;
  }
  // Alpha is kept only when there is a sample beyond the colours. For example, RGB with 4 samples
  // keeps it, while a gray page with 1 sample loses it.
  if (p.samples <= ColourSamples(p)) p.alpha = 0;
}

// Without native formats, gray and palette pages widen to ie24RGB. 16-bit RGB stays 48-bit only
// when native, and CMYK is reached only in native mode.
TIEPixelFormat TargetFormat(const TPage& p, bool native) {
  switch (p.mode) {
    case TMode::kBilevel:
      return ie1g;
    case TMode::kGray:
      return native ? (p.bits <= 8 ? ie8g : ie16g) : ie24RGB;
    case TMode::kPalette:
      return native ? ie8p : ie24RGB;
    case TMode::kRGB:
      return native && p.bits == 16 ? ie48RGB : ie24RGB;
    case TMode::kCMYK:
      return ieCMYK;
    default:
      return ie24RGB;
  }
}

// The `!(x > 0)` form also rejects NaN. Centimetre units are scaled, so 118.11 per cm becomes
// 299.999 and rounds to 300. Values below 1 or above 10^6 fall back to the default.
int32_t DpiOf(float resolution, uint16_t unit, int32_t fallback) {
  if (!(resolution > 0) || unit == RESUNIT_NONE) return fallback;
  const double dpi = unit == RESUNIT_CENTIMETER ? resolution * 2.54 : resolution;
  if (!(dpi >= 1) || dpi > 1e6) return fallback;
  return static_cast<int32_t>(std::nearbyint(dpi));
}

// The EXIF directories are copied only for classic TIFF, because the copier handles 32-bit offsets
// only.
void ReadMetadata(TTiffClient& c, TIOParams& params) {
  TIFF* tif = c.Handle();
  uint32_t count = 0;
  const uint8_t* data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) == 1 && data != nullptr && count > 0) {
    params.InputICCProfile.Raw.assign(data, data + count);
    params.InputICCProfile.Applied = false;
  }
  if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data) == 1 && data != nullptr && count > 0) {
    params.XMP_Info.assign(reinterpret_cast<const char*>(data), count);
    // Packets often end in padding zeros, which are no part of the text.
    params.XMP_Info.erase(params.XMP_Info.find_last_not_of('\0') + 1);
  }
  if (TIFFGetField(tif, TIFFTAG_PHOTOSHOP, &count, &data) == 1 && data != nullptr && count > 0)
    params.TIFF_PhotoshopImageResources.assign(data, data + count);
  bool iptc = false;
  if (TIFFGetField(tif, TIFFTAG_RICHTIFFIPTC, &count, &data) == 1 && data != nullptr && count > 0)
    iptc = TiffLoadIPTC(data, count, params.IPTC_Info);
  // The Photoshop resources are searched for IPTC only when the dedicated IPTC tag gave nothing
  // readable.
  if (!iptc && !params.TIFF_PhotoshopImageResources.empty())
    TiffLoadIPTCFromResources(params.TIFF_PhotoshopImageResources.data(),
                              params.TIFF_PhotoshopImageResources.size(), params.IPTC_Info);

  uint64_t exif = 0, gps = 0;
  const bool hasExif = TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif) == 1 && exif != 0;
  const bool hasGps = TIFFGetField(tif, TIFFTAG_GPSIFD, &gps) == 1 && gps != 0;
  if ((hasExif || hasGps) && !TIFFIsBigTIFF(tif)) {
    // The copier reads through the same stream libtiff uses, so the position is saved before and
    // restored after.
    const int64_t position = c.Stream().Position();
    const std::vector<uint8_t> block = TiffPageExifStructure(
        c.Stream(), c.Base(), TIFFIsBigEndian(tif) != 0, TIFFCurrentDirOffset(tif));
    c.Stream().Seek(position);
    if (!block.empty()) LoadEXIFFromStandardBuffer(block.data(), block.size(), params, false);
  }
}

// The page count must already be at least 1; ReadPage passes max(pages, 1).
void SetParams(TTiffClient& c, const TPage& p, int32_t pages, TIOParams& params) {
  TIFF* tif = c.Handle();
  params.SetImageCount(pages);
  params.SetWidth(static_cast<int32_t>(p.width));
  params.SetHeight(static_cast<int32_t>(p.height));
  params.OriginalWidth = params.Width;
  params.OriginalHeight = params.Height;
  params.BitsPerSample = p.bits;
  params.SamplesPerPixel = p.samples;
  uint32_t t4Options = 0;
  if (p.compression == COMPRESSION_CCITTFAX3) TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &t4Options);
  params.TIFF_Compression = CompressionField(p.compression, t4Options);
  params.TIFF_PhotometInterpret = PhotometricField(p.photometric);
  params.TIFF_PlanarConf = p.planar;
  // Orientation values outside 1 to 8 are reported as 1.
  params.TIFF_Orientation = p.orientation >= 1 && p.orientation <= 8 ? p.orientation : 1;
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  params.TIFF_FillOrder = fillOrder;
  params.TIFF_ByteOrder = TIFFIsBigEndian(tif) ? ioBigEndian : ioLittleEndian;
  params.TIFF_BigTIFF = TIFFIsBigTIFF(tif) != 0;
  params.TIFF_DocumentName = Text(tif, TIFFTAG_DOCUMENTNAME);
  params.TIFF_ImageDescription = Text(tif, TIFFTAG_IMAGEDESCRIPTION);
  params.TIFF_PageName = Text(tif, TIFFTAG_PAGENAME);
  uint16_t pageNumber = 0, pageCount = 0;
  if (TIFFGetField(tif, TIFFTAG_PAGENUMBER, &pageNumber, &pageCount) == 1) {
    params.TIFF_PageNumber = pageNumber;
    params.TIFF_PageCount = pageCount;
  } else {
    // -1 marks an absent PageNumber tag, as distinct from page 0.
    params.TIFF_PageNumber = params.TIFF_PageCount = -1;
  }
  float position = 0;
  params.TIFF_XPos = TIFFGetField(tif, TIFFTAG_XPOSITION, &position) == 1
                         ? static_cast<int32_t>(std::nearbyint(position))
                         : 0;
  params.TIFF_YPos = TIFFGetField(tif, TIFFTAG_YPOSITION, &position) == 1
                         ? static_cast<int32_t>(std::nearbyint(position))
                         : 0;
  uint32_t subfileType = 0;
  TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfileType);
  params.TIFF_NewSubfileType = static_cast<int32_t>(subfileType);

  params.ColorMap.clear();
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (p.photometric == PHOTOMETRIC_PALETTE && p.bits <= 8 &&
      TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 1) {
    // The map has 2^bits entries, for example 16 for 4 bits. If every entry is at most 255, the
    // map is read as 8-bit values; otherwise each entry's high byte is taken, so 0xFFFF becomes
    // 255.
    const int32_t entries = 1 << p.bits;
    // Some writers store 8-bit values in the 16-bit map; libtiff's readers allow for it.
    bool eightBit = true;
    for (int32_t i = 0; i < entries; ++i)
      if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
    const int shift = eightBit ? 0 : 8;
    for (int32_t i = 0; i < entries; ++i)
      params.ColorMap.push_back(CreateRGB(static_cast<uint8_t>(red[i] >> shift),
                                          static_cast<uint8_t>(green[i] >> shift),
                                          static_cast<uint8_t>(blue[i] >> shift)));
  }

  if (params.GetMetaData) ReadMetadata(c, params);

  // After the EXIF fields: setting the resolution also sets their EXIF copies.
  float xRes = 0, yRes = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xRes);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yRes);
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  const TIEGlobalSettings& g = IEGlobalSettings();
  params.SetDpiX(DpiOf(xRes, unit, g.DefaultDpiX));
  params.SetDpiY(DpiOf(yRes, unit, g.DefaultDpiY));
}

// Calls `put` with every row of a contiguous page, top to bottom, as libtiff decodes it.
// False on a decoding error or a stop.
bool ForEachRow(TTiffClient& c, const TPage& p, TProgressRec& progress,
                const std::function<void(uint32_t, const uint8_t*)>& put) {
  // Strips are read one scanline at a time. Tiles are decoded one tile row at a time and assembled
  // into a band of full-width rows before `put` sees them.
  TIFF* tif = c.Handle();
  const tmsize_t rowBytes = TIFFScanlineSize(tif);
  if (rowBytes <= 0) return false;
  // Percent done, for example 50 of 200 rows gives 25. A false result stops the walk.
  const auto report = [&](uint32_t y) {
    progress.Report(static_cast<int32_t>(int64_t{y} * 100 / p.height));
    return !progress.Aborting;
  };
  if (!TIFFIsTiled(tif)) {
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (uint32_t y = 0; y < p.height; ++y) {
      if (TIFFReadScanline(tif, row.data(), y, 0) < 0) return false;
      put(y, row.data());
      if (!report(y + 1)) return false;
    }
    return true;
  }
  uint32_t tileWidth = 0, tileLength = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
  const tmsize_t tileBytes = TIFFTileSize(tif);
  const tmsize_t tileRowBytes = TIFFTileRowSize(tif);
  // Tiles over 256 MiB or of zero size are refused. The generic message is set only when libtiff
  // has not already reported a reason.
  if (tileWidth == 0 || tileLength == 0 || tileBytes <= 0 || tileBytes > kMaxTileBytes ||
      tileRowBytes <= 0) {
    if (!c.HasError()) progress.Fail("The TIFF page has an unusable tile size");
    return false;
  }
  const int64_t bitsPerPixel = int64_t{p.bits} * p.samples;
  const uint32_t bandRows = std::min(tileLength, p.height);
  std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
  std::vector<uint8_t> band(static_cast<size_t>(rowBytes) * bandRows);
  for (uint32_t y0 = 0; y0 < p.height; y0 += tileLength) {
    const uint32_t rows = std::min(tileLength, p.height - y0);
    for (uint32_t x0 = 0; x0 < p.width; x0 += tileWidth) {
      if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, 0), tile.data(), tileBytes) < 0)
        return false;
      // `at` is the tile's byte offset in a full row; for 8-bit RGB, x0 = 256 gives 256*24/8 =
      // 768.
      const int64_t at = int64_t{x0} * bitsPerPixel / 8;
      // This clips the padding of the last tile. For example, width 300 with 256-wide 8-bit RGB
      // tiles gives rowBytes 900, so the second tile copies min(768, 900 - 768) = 132 bytes per
      // row.
      const int64_t n = std::min<int64_t>(tileRowBytes, rowBytes - at);
      for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(band.data() + int64_t{r} * rowBytes + at,
                    tile.data() + int64_t{r} * tileRowBytes, static_cast<size_t>(n));
    }
    // Only the `rows` valid rows of the reused band are passed on; a short last band leaves older
    // rows unused.
    for (uint32_t r = 0; r < rows; ++r) put(y0 + r, band.data() + int64_t{r} * rowBytes);
    if (!report(y0 + rows)) return false;
  }
  return true;
}

// Sample `index` of a row of `bits`-bit samples, most significant bit first.
inline uint32_t Sample(const uint8_t* row, int64_t index, uint16_t bits) {
  if (bits == 8) return row[index];
  if (bits == 16) {
    uint16_t v;
    std::memcpy(&v, row + 2 * index, 2);
    return v;
  }
  const int64_t bit = index * bits;
  uint32_t v = 0;
  for (uint16_t i = 0; i < bits; ++i) {
    const int64_t b = bit + i;
    v = v << 1 | ((row[b >> 3] >> (7 - (b & 7))) & 1u);
  }
  return v;
}

// Samples scaled to 8 bits with rounding. 16-bit ones as libtiff's own readers take them:
// gray keeps the high byte, colour and alpha are rounded.
inline uint8_t To8Bits(uint32_t v, uint16_t bits, uint32_t maxValue, bool gray = false) {
  if (bits == 8) return static_cast<uint8_t>(v);
  if (bits == 16) return static_cast<uint8_t>(gray ? v >> 8 : (v + 128) / 257);
  return static_cast<uint8_t>((v * 255 + maxValue / 2) / maxValue);
}

// Divides the premultiplied colour by alpha with rounding and clamps to `max`. For example, c = 64
// and a = 128 give (16320 + 64) / 128 = 128. Zero alpha gives 0.
inline uint8_t Unpremultiply(uint32_t c, uint32_t a, uint32_t max) {
  if (a == 0) return 0;
  return static_cast<uint8_t>(std::min<uint32_t>(max, (c * max + a / 2) / a));
}

bool DecodeNative(TTiffClient& c, const TPage& p, TIEBitmap& bitmap, TProgressRec& progress) {
  const uint32_t width = p.width;
  const uint32_t samples = p.samples;
  // For 16 bits, 1 << 16 minus 1 is 65535, which fits uint32_t.
  const uint32_t maxValue = (1u << p.bits) - 1;
  const TIEPixelFormat format = bitmap.PixelFormat();
  TIEBitmap* alpha = p.alpha != 0 ? bitmap.GetAlphaChannel() : nullptr;
  // A page with alpha fails when the bitmap cannot supply an alpha plane.
  if (p.alpha != 0 && alpha == nullptr) return false;
  if (alpha != nullptr) alpha->SetFull(false);
  const bool associated = p.alpha == EXTRASAMPLE_ASSOCALPHA;
  const bool whiteIsZero = p.photometric == PHOTOMETRIC_MINISWHITE;
  const int32_t colours = ColourSamples(p);
  std::vector<TRGB> palette;
  if (p.mode == TMode::kPalette) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(c.Handle(), TIFFTAG_COLORMAP, &red, &green, &blue) != 1) return false;
    // The palette has maxValue + 1 entries, so every index a sample can hold is in range. The same
    // 8-bit check as in SetParams decides whether high bytes are taken.
    bool eightBit = true;
    for (uint32_t i = 0; i <= maxValue; ++i)
      if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
    const int shift = eightBit ? 0 : 8;
    for (uint32_t i = 0; i <= maxValue; ++i)
      palette.push_back(CreateRGB(static_cast<uint8_t>(red[i] >> shift),
                                  static_cast<uint8_t>(green[i] >> shift),
                                  static_cast<uint8_t>(blue[i] >> shift)));
    // An ie8p bitmap always gets 256 entries: unused ones are black, and the used count is the
    // file's map size.
    if (format == ie8p) {
      for (int32_t i = 0; i < 256; ++i)
        bitmap.SetPalette(
            i, i < static_cast<int32_t>(palette.size()) ? palette[size_t(i)] : TRGB{0, 0, 0});
      bitmap.SetPaletteUsed(static_cast<int32_t>(palette.size()));
    }
  }

  auto put = [&](uint32_t y, const uint8_t* in) {
    uint8_t* out = bitmap.ScanLine(static_cast<int32_t>(y));
    uint8_t* a = alpha != nullptr ? alpha->ScanLine(static_cast<int32_t>(y)) : nullptr;
    if (out == nullptr) return;
    switch (p.mode) {
      case TMode::kBilevel: {
        const size_t bytes = (width + 7) / 8;
        // WhiteIsZero bits are inverted, so the bitmap always holds 0 for black.
        if (whiteIsZero)
          for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~in[i]);
        else
          std::memcpy(out, in, bytes);
        break;
      }
      case TMode::kGray:
        for (uint32_t x = 0; x < width; ++x) {
          // Gray samples are interleaved with any extra samples, so pixel x starts at sample x *
          // samples and its alpha is the next sample.
          uint32_t v = Sample(in, int64_t{x} * samples, p.bits);
          if (whiteIsZero) v = maxValue - v;
          if (a != nullptr) {
            const uint32_t av = Sample(in, int64_t{x} * samples + 1, p.bits);
            if (associated) v = av == 0 ? 0 : std::min(maxValue, (v * maxValue + av / 2) / av);
            a[x] = To8Bits(av, p.bits, maxValue, true);
          }
          if (format == ie16g) {
            // Narrower gray is stretched to 16 bits with rounding; for example, 12-bit 4095 gives
            // 65535.
            const auto v16 =
                static_cast<uint16_t>(p.bits == 16 ? v : (v * 65535 + maxValue / 2) / maxValue);
            std::memcpy(out + 2 * x, &v16, 2);
          } else {
            const uint8_t v8 = To8Bits(v, p.bits, maxValue, true);
            if (format == ie8g)
              out[x] = v8;
            else
              out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v8;
          }
        }
        break;
      case TMode::kPalette:
        for (uint32_t x = 0; x < width; ++x) {
          const uint32_t index = Sample(in, x, p.bits);
          if (format == ie8p)
            out[x] = static_cast<uint8_t>(index);
          else
            reinterpret_cast<TRGB*>(out)[x] = palette[index];
        }
        break;
      case TMode::kRGB:
        if (p.bits == 8) {
          for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* s = in + size_t{x} * samples;
            uint8_t* d = out + 3 * size_t{x};
            if (a != nullptr) {
              const uint8_t av = s[3];
              a[x] = av;
              if (associated) {
                d[0] = Unpremultiply(s[2], av, 255);
                d[1] = Unpremultiply(s[1], av, 255);
                d[2] = Unpremultiply(s[0], av, 255);
                continue;
              }
            }
            // The bitmap stores pixels as blue, green, red, so the first and third samples trade
            // places.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
          }
        } else {
          // 16-bit rows are read as host-order words, as libtiff delivers them.
          const auto* s16 = reinterpret_cast<const uint16_t*>(in);
          for (uint32_t x = 0; x < width; ++x) {
            const uint16_t* s = s16 + size_t{x} * samples;
            uint32_t r = s[0], g = s[1], b = s[2];
            if (a != nullptr) {
              const uint32_t av = s[3];
              a[x] = To8Bits(av, 16, 65535);
              if (associated) {
                r = av == 0 ? 0 : std::min<uint32_t>(65535, (r * 65535 + av / 2) / av);
                g = av == 0 ? 0 : std::min<uint32_t>(65535, (g * 65535 + av / 2) / av);
                b = av == 0 ? 0 : std::min<uint32_t>(65535, (b * 65535 + av / 2) / av);
              }
            }
            if (format == ie48RGB) {
              const TRGB48 pixel{static_cast<uint16_t>(r), static_cast<uint16_t>(g),
                                 static_cast<uint16_t>(b)};
              std::memcpy(out + 6 * size_t{x}, &pixel, 6);
            } else {
              uint8_t* d = out + 3 * size_t{x};
              d[0] = To8Bits(b, 16, 65535);
              d[1] = To8Bits(g, 16, 65535);
              d[2] = To8Bits(r, 16, 65535);
            }
          }
        }
        break;
      case TMode::kCMYK:
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t* s = in + size_t{x} * samples;
          uint8_t* d = out + 4 * size_t{x};
          // The bitmap keeps CMYK inverted: 255 is no ink.
          for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(255 - s[i]);
          if (a != nullptr) a[x] = s[colours];
        }
        break;
      case TMode::kRGBA:
        // Not reached: ReadPage sends kRGBA pages to DecodeRGBA.
        break;
    }
  };
  return ForEachRow(c, p, progress, put);
}

// Pages of every other layout, through libtiff's RGBA interface (which gives colours
// premultiplied by alpha), one strip or tile row at a time.
bool DecodeRGBA(TTiffClient& c, const TPage& p, TIEBitmap& bitmap, TProgressRec& progress) {
  TIFF* tif = c.Handle();
  char message[1024] = {};
  // The message buffer receives libtiff's reason for refusing the page.
  if (TIFFRGBAImageOK(tif, message) != 1) {
    progress.Fail(std::string("This kind of TIFF page cannot be read: ") + message);
    return false;
  }
  TIFFRGBAImage image{};
  // The third argument asks libtiff to stop at the first decoding error.
  if (TIFFRGBAImageBegin(&image, tif, 1, message) != 1) {
    progress.Fail(c.ErrorOr(std::string("This kind of TIFF page cannot be read: ") + message));
    return false;
  }
  // Rows as stored: the orientation is the reader's own step.
  image.req_orientation = ORIENTATION_TOPLEFT;
  image.orientation = ORIENTATION_TOPLEFT;
  // The band is one tile row or one strip, clamped to 1..height, so the raster holds only that
  // many rows instead of the whole page.
  uint32_t band = p.height;
  if (TIFFIsTiled(tif))
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
  else
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
  band = std::clamp<uint32_t>(band, 1, p.height);
  TIEBitmap* alpha = image.alpha != 0 ? bitmap.GetAlphaChannel() : nullptr;
  if (alpha != nullptr) alpha->SetFull(false);
  bool ok = true;
  std::vector<uint32_t> raster;
  // An oversized band raster fails the read instead of throwing out of it.
  try {
    raster.resize(size_t{p.width} * band);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  for (uint32_t y0 = 0; ok && y0 < p.height; y0 += band) {
    const uint32_t rows = std::min(band, p.height - y0);
    // The row offset selects the band's first image row for TIFFRGBAImageGet.
    image.row_offset = static_cast<int>(y0);
    image.col_offset = 0;
    if (TIFFRGBAImageGet(&image, raster.data(), p.width, rows) != 1) {
      ok = false;
      break;
    }
    for (uint32_t r = 0; r < rows; ++r) {
      auto* out = reinterpret_cast<TRGB*>(bitmap.ScanLine(static_cast<int32_t>(y0 + r)));
      uint8_t* a = alpha != nullptr ? alpha->ScanLine(static_cast<int32_t>(y0 + r)) : nullptr;
      const uint32_t* in = raster.data() + size_t{r} * p.width;
      if (out == nullptr) continue;
      for (uint32_t x = 0; x < p.width; ++x) {
        const uint32_t v = in[x];
        // Each raster word packs R, G, B and A, and the TIFFGet macros extract them.
        const uint32_t av = TIFFGetA(v);
        if (a != nullptr) {
          a[x] = static_cast<uint8_t>(av);
          out[x] =
              CreateRGB(Unpremultiply(TIFFGetR(v), av, 255), Unpremultiply(TIFFGetG(v), av, 255),
                        Unpremultiply(TIFFGetB(v), av, 255));
        } else {
          out[x] = CreateRGB(static_cast<uint8_t>(TIFFGetR(v)), static_cast<uint8_t>(TIFFGetG(v)),
                             static_cast<uint8_t>(TIFFGetB(v)));
        }
      }
    }
    progress.Report(static_cast<int32_t>(int64_t{y0 + rows} * 100 / p.height));
    if (progress.Aborting) ok = false;
  }
  TIFFRGBAImageEnd(&image);
  return ok;
}

// Refuses pages whose size the file cannot hold, before anything is allocated.
bool Plausible(TTiffClient& c, const TPage& p, TProgressRec& progress) {
  if (!IEFrameSizeAllowed(p.width, p.height)) {
    progress.Fail(IEFrameTooLargeMessage(p.width, p.height));
    return false;
  }
  // Example: 1000 x 1000 8-bit RGB decodes to 3 000 000 bytes. Uncompressed, that needs at least 3
  // 000 000 - 1 048 576 = 1 951 424 bytes after `base`.
  const int64_t rowBytes = (int64_t{p.width} * p.bits * p.samples + 7) / 8;
  const int64_t decoded = rowBytes * p.height;
  const int64_t available = std::max<int64_t>(c.Stream().Size() - c.Base(), 0);
  if (decoded > available * MaxRatio(p.compression) + kDataSlack) {
    progress.Fail("The TIFF page claims " + std::to_string(p.width) + " x " +
                  std::to_string(p.height) + " pixels, more than its " + std::to_string(available) +
                  " bytes can hold");
    return false;
  }
  return true;
}

// The whole read on an open handle; false with the reason in `progress` or in the client.
bool ReadPage(TTiffClient& c, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              bool headerOnly) {
  TIFF* tif = c.Handle();
  // Counting walks the whole directory chain; an error met on the way is reported through the
  // client.
  const auto pages = static_cast<int32_t>(TIFFNumberOfDirectories(tif));
  if (c.HasError()) {
    // The pages before the damage can still be read.
    progress.Warn("The TIFF page chain is damaged after page " + std::to_string(pages) + ": " +
                  c.Error());
    c.ClearError();
  }
  const int32_t index = params.TIFF_ImageIndex;
  // Page 0 is always tried even when the count came back 0.
  if (index < 0 || index >= std::max(pages, 1)) {
    progress.Fail("The TIFF file has " + std::to_string(pages) + " page(s); page " +
                  std::to_string(index + 1) + " does not exist");
    return false;
  }
  // After opening, the first directory is current already, so only later pages need selecting.
  if (index > 0 && TIFFSetDirectory(tif, static_cast<tdir_t>(index)) != 1) {
    progress.Fail(
        c.ErrorOr("Page " + std::to_string(index + 1) + " of the TIFF file cannot be read"));
    return false;
  }
  TPage p;
  ReadLayout(tif, p);
  if (p.width == 0 || p.height == 0) {
    progress.Fail("The TIFF page has no width or height");
    return false;
  }
  SetParams(c, p, std::max(pages, 1), params);
  // The params are complete at this point; with `headerOnly` the bitmap is never touched.
  if (headerOnly) return true;

  if (!Plausible(c, p, progress)) return false;
  ChooseMode(tif, p, params.NativePixelFormat);
  const TIEPixelFormat format = TargetFormat(p, params.NativePixelFormat);
  // Any earlier alpha plane is removed before allocating, so only a page with alpha ends up with
  // one.
  bitmap.RemoveAlphaChannel();
  if (!bitmap.Allocate(static_cast<int32_t>(p.width), static_cast<int32_t>(p.height), format)) {
    progress.Fail("Not enough memory for a TIFF page of " + std::to_string(p.width) + " x " +
                  std::to_string(p.height) + " pixels");
    return false;
  }
  const bool decoded = p.mode == TMode::kRGBA ? DecodeRGBA(c, p, bitmap, progress)
                                              : DecodeNative(c, p, bitmap, progress);
  // libtiff goes on past some damage (a bad fax code word) after reporting it; a page
  // decoded with errors is not the page the file should hold.
  if (!decoded || c.HasError()) {
    // An earlier, more specific failure message is kept.
    if (!progress.Aborting || progress.Error.empty())
      progress.Fail(c.ErrorOr("The TIFF image data could not be decoded"));
    return false;
  }
  if (params.TIFF_EnableAdjustOrientation && params.TIFF_Orientation != 1) {
    // Rotating may swap width and height, so the params take the bitmap's new size, and
    // orientation 1 records that it is applied.
    IEAdjustEXIFOrientation(bitmap, params.TIFF_Orientation);
    params.TIFF_Orientation = 1;
    params.SetWidth(bitmap.Width());
    params.SetHeight(bitmap.Height());
  }
  return true;
}

}  // namespace

void ReadTIFFStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool headerOnly) {
  TTiffClient client(stream, TiffStructureStart(stream));
  // In the mode string, "r" reads and "m" turns off libtiff's memory mapping. Warnings are passed
  // on in both the failure and success paths.
  if (!client.Open("rm")) {
    client.PassWarnings(progress);
    progress.Fail(client.ErrorOr("Not a readable TIFF file"));
    return;
  }
  const bool ok = ReadPage(client, bitmap, params, progress, headerOnly);
  client.PassWarnings(progress);
  // The fallback message is used only when neither libtiff nor an earlier step gave a reason.
  if (!ok) progress.Fail(client.ErrorOr("The TIFF file could not be read"));
}

bool ReadTIFFHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  // Header-only reading never touches this bitmap.
  TIEBitmap unused;
  ReadTIFFStream(stream, unused, params, progress, true);
  return !progress.Aborting;
}

int32_t TIFFEnumImages(TIEStream& stream) {
  TTiffClient client(stream, TiffStructureStart(stream));
  // 0 pages when the stream cannot be opened as a TIFF.
  if (!client.Open("rm")) return 0;
  return static_cast<int32_t>(TIFFNumberOfDirectories(client.Handle()));
}

}  // namespace quillmere
