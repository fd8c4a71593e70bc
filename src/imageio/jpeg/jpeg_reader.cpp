/*
 * Reads JPEG files into bitmaps and TIOParams. First it locates the start-of-image bytes and
 * collects any APP2 ICC profile with its own marker scan. It then reads the header through the
 * jpeg_glue wrappers, keeps the markers, loads IPTC, EXIF and XMP, and picks a reduction. Before
 * allocating anything it checks the output size and that enough coded data remains. Rows are
 * decoded into the bitmap, with CMYK converted through a row buffer when RGB is wanted. Warnings
 * become a message, and the EXIF orientation may then be applied. ReadJpegStream adds the
 * thumbnail path, reading the header first and falling back to a reduced decode.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "imageio/jpeg/adobe_rgb.h"
#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/iptc.h"
#include "imageio/jpeg/jpeg_glue.h"
#include "imageio/jpeg/jpeg_io.h"
#include "imageio/jpeg/orientation.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

constexpr int kApp0 = JPEG_APP0;
constexpr int kApp1 = JPEG_APP0 + 1;
constexpr int kApp2 = JPEG_APP0 + 2;
constexpr int kApp13 = JPEG_APP0 + 13;
constexpr JDIMENSION kMaxSide = kJpegMaxSide;
// Number of start positions tried. JpegTryStream reads two bytes beyond them, so a signature
// starting at the last position still has all three bytes.
constexpr int64_t kSearchPositions = 150;
constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kXmpPrefixLength = 24;
constexpr char kIccSignature[] = "ICC_PROFILE";  // with its zero byte: 12 bytes

// Chosen by the public entry points and passed down to ReadJpeg; the entry points do not change
// params for them.
struct TReadOptions {
  bool nativeFormat = false;
  bool readICC = true;
  bool headerOnly = false;
  bool autoScale = false;      // pick the reduction from LoadToWidth x LoadToHeight
  bool readThumbnail = false;  // decode the EXIF thumbnail into EXIF_Bitmap
};

// Round half to even, kept inside the int32 range.
int32_t RoundToInt(double v) {
  const double r = std::nearbyint(v);
  // NaN fails this comparison too and yields the minimum.
  if (!(r >= double(std::numeric_limits<int32_t>::min())))
    return std::numeric_limits<int32_t>::min();
  if (r > double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

// An explicit half, quarter or eighth is used as given. Auto mode picks the largest of 8, 4 and 2
// whose reduced image still covers the box-fitted size. For a 4000 x 3000 image and a 300 x 300
// box, s = 0.075 and the fitted size is 300 x 225; 4000/8 = 500 and 3000/8 = 375 cover it, so the
// result is 8.
int32_t ScaleDenominator(const TIOParams& params, bool autoScale, JDIMENSION width,
                         JDIMENSION height) {
  switch (autoScale ? ioJPEG_AUTOCALC : params.JPEG_Scale) {
    case ioJPEG_HALF:
      return 2;
    case ioJPEG_QUARTER:
      return 4;
    case ioJPEG_EIGHTH:
      return 8;
    case ioJPEG_AUTOCALC:
      break;
    default:
      return 1;
  }
  const int32_t boxW = params.LoadToWidth;
  const int32_t boxH = params.LoadToHeight;
  // Without a box, auto mode keeps full size.
  if (boxW <= 0 || boxH <= 0) return 1;
  // The size that fits the image into the box keeping its proportions.
  const double s = std::min(double(boxW) / width, double(boxH) / height);
  // The fitted size is clamped into 1..box, so rounding never asks for more than the box or for
  // zero.
  const int64_t fw = std::max<int64_t>(1, std::min<int64_t>(boxW, RoundToInt(width * s)));
  const int64_t fh = std::max<int64_t>(1, std::min<int64_t>(boxH, RoundToInt(height * s)));
  for (int32_t d : {8, 4, 2}) {
    if (int64_t{width / d} >= fw && int64_t{height / d} >= fh) return d;
  }
  return 1;
}

// Any method other than the two fast ones falls back to the accurate integer DCT.
J_DCT_METHOD DctMethod(TIOJPEGDctMethod method) {
  switch (method) {
    case ioJPEG_IFAST:
      return JDCT_IFAST;
    case ioJPEG_FLOAT:
      return JDCT_FLOAT;
    default:
      return JDCT_ISLOW;
  }
}

// CMYK as stored (Adobe files keep it inverted, as TCMYK does) to B, G, R without a profile.
void CmykRowToBgr(const uint8_t* cmyk, uint8_t* bgr, JDIMENSION width) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    const unsigned k = cmyk[3];
    // Each channel is scaled by k. For example, a stored 255 with k = 128 gives 128, and k = 0
    // gives black whatever the other channels hold.
    bgr[0] = static_cast<uint8_t>(cmyk[2] * k / 255);
    bgr[1] = static_cast<uint8_t>(cmyk[1] * k / 255);
    bgr[2] = static_cast<uint8_t>(cmyk[0] * k / 255);
  }
}

// Lives in ReadJpeg, so every return path destroys the decoder. Destroy does nothing unless
// creation got as far as marking it created.
class TDecoderGuard {
 public:
  explicit TDecoderGuard(TJpegDecoder& d) : fDecoder(d) {}
  ~TDecoderGuard() { JpegDecoderDestroy(fDecoder); }
  TDecoderGuard(const TDecoderGuard&) = delete;
  TDecoderGuard& operator=(const TDecoderGuard&) = delete;

 private:
  TJpegDecoder& fDecoder;
};

// Makes three passes over the saved markers. IPTC comes from the first APP13 that loads and EXIF
// from the first APP1 that loads. XMP comes from the first APP1 that starts with the XMP
// namespace. applyOrientation is only ever set once EXIF has loaded.
void ReadMetadata(const jpeg_decompress_struct& c, TIOParams& params, bool& applyOrientation,
                  const TReadOptions& options) {
  for (auto* m = c.marker_list; m != nullptr; m = m->next) {
    if (m->marker == kApp13 && IELoadIPTCFromAPP13(m->data, m->data_length, params.IPTC_Info))
      break;
  }
  // The JFIF values ReadJpeg stored, captured before the EXIF load, which receives the same
  // params.
  const int32_t jfifDpiX = params.DpiX;
  const int32_t jfifDpiY = params.DpiY;
  for (auto* m = c.marker_list; m != nullptr; m = m->next) {
    if (m->marker != kApp1 ||
        !LoadEXIFFromStandardBuffer(m->data, m->data_length, params, true, options.readThumbnail))
      continue;
    // A JFIF density of 1 x 1 only gives the aspect ratio; the EXIF resolution then counts.
    if (jfifDpiX == 1 && jfifDpiY == 1) {
      // Unit 3 counts per centimetre. For example, 118.11 per cm x 2.54 gives 300 DPI.
      const double f = params.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
      params.DpiX = RoundToInt(params.EXIF_XResolution * f);
      params.DpiY = RoundToInt(params.EXIF_YResolution * f);
    }
    applyOrientation = params.JPEG_EnableAdjustOrientation && !options.headerOnly;
    break;
  }
  for (auto* m = c.marker_list; m != nullptr; m = m->next) {
    if (m->marker != kApp1 || m->data_length < 30 ||
        std::memcmp(m->data, kXmpNamespace, kXmpPrefixLength) != 0)
      continue;
    const uint8_t* begin = m->data;
    const uint8_t* end = begin + m->data_length;
    // The packet follows the first zero byte. Without one, XMP_Info stays as it was.
    const uint8_t* zero = std::find(begin, end, uint8_t{0});
    if (zero != end) params.XMP_Info.assign(zero + 1, end);
    break;
  }
}

// Other spaces leave JPEG_ColorSpace and SamplesPerPixel untouched.
void SetColorSpaceFields(J_COLOR_SPACE space, TIOParams& params) {
  switch (space) {
    case JCS_GRAYSCALE:
      params.JPEG_ColorSpace = ioJPEG_GRAYLEV;
      params.SamplesPerPixel = 1;
      break;
    case JCS_RGB:
      params.JPEG_ColorSpace = ioJPEG_RGB;
      params.SamplesPerPixel = 3;
      break;
    case JCS_YCbCr:
      params.JPEG_ColorSpace = ioJPEG_YCbCr;
      params.SamplesPerPixel = 3;
      break;
    case JCS_CMYK:
      params.JPEG_ColorSpace = ioJPEG_CMYK;
      params.SamplesPerPixel = 4;
      break;
    case JCS_YCCK:
      params.JPEG_ColorSpace = ioJPEG_YCbCrK;
      params.SamplesPerPixel = 4;
      break;
    default:
      break;
  }
}

// "what failed: libjpeg's reason" when libjpeg gave one.
std::string CoderFailure(const TJpegDecoder& d, const std::string& what) {
  return d.err.message[0] != '\0' ? what + ": " + d.err.message : what;
}

// The fewest bytes of coded data that can describe every block of the frame. Each block of
// each component codes at least its DC difference, and a Huffman code is at least one bit
// long, in sequential and progressive files alike; a real file needs far more. Arithmetic
// coding can spend as little as 1/32768 bit on a decision, so its bound is much looser.
int64_t MinimumCodedBytes(const jpeg_decompress_struct& c) {
  int64_t blocks = 0;
  for (int i = 0; i < c.num_components; ++i)
    blocks += int64_t{c.comp_info[i].width_in_blocks} * c.comp_info[i].height_in_blocks;
  // For example, 1,000,000 blocks need at least 125,000 bytes with Huffman coding but only 3 with
  // arithmetic coding (1,000,000 >> 18).
  return c.arith_code ? blocks >> 18 : blocks / 8;
}

// Bytes of the stream that libjpeg has not consumed yet; -1 when the stream cannot tell its
// size (not a regular file).
int64_t UnreadBytes(const TJpegDecoder& d, const TIEStream& stream) {
  // The end-of-image marker has already been inserted, so nothing real remains.
  if (d.src.atEnd) return 0;
  const int64_t size = stream.Size();
  const int64_t position = stream.Position();
  if (size <= 0 || position < 0) return -1;
  // Adds what is still buffered to what the stream has left. For a 100000-byte file after one
  // block, the position is 65536 and 60000 bytes may remain buffered, giving 34464 + 60000 =
  // 94464.
  return std::max<int64_t>(0, size - position) + static_cast<int64_t>(d.src.pub.bytes_in_buffer);
}

// Whether the pixels of the frame may be decoded: a size within the frame limit, and data
// that can at least in principle fill it. Checked before libjpeg or the bitmap allocate.
bool FrameDecodable(const TJpegDecoder& d, const TIEStream& stream, int32_t denominator,
                    TProgressRec& progress) {
  const jpeg_decompress_struct& c = d.cinfo;
  const int64_t width = c.image_width;
  const int64_t height = c.image_height;
  // Rounds up, as a reduced decode does. For example, 4001 / 8 gives 501.
  const int64_t outWidth = (width + denominator - 1) / denominator;
  const int64_t outHeight = (height + denominator - 1) / denominator;
  if (!IEFrameSizeAllowed(outWidth, outHeight)) {
    progress.Fail(IEFrameTooLargeMessage(outWidth, outHeight));
    return false;
  }
  // Files of several scans are buffered whole by libjpeg, whatever the reduction.
  const bool buffered = c.progressive_mode || c.comps_in_scan < c.num_components;
  if (buffered && !IEFrameSizeAllowed(width, height)) {
    progress.Fail(IEFrameTooLargeMessage(width, height));
    return false;
  }
  const int64_t needed = MinimumCodedBytes(c);
  const int64_t available = UnreadBytes(d, stream);
  // An unknown size (-1) skips the data check.
  if (available >= 0 && available < needed) {
    progress.Fail("The JPEG file is cut short: a " + std::to_string(width) + " x " +
                  std::to_string(height) + " image needs at least " + std::to_string(needed) +
                  " bytes of image data, and only " + std::to_string(available) + " remain");
    return false;
  }
  return true;
}

bool IsCmyk(J_COLOR_SPACE space) {
  return space == JCS_CMYK || space == JCS_YCCK;
}

// Chooses the pixel format, then decodes row by row into the bitmap. It stops at the first failed
// row, or when something else sets progress.Aborting.
void ReadPixels(TJpegDecoder& d, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                bool nativeFormat) {
  jpeg_decompress_struct& c = d.cinfo;
  const J_COLOR_SPACE source = c.jpeg_color_space;
  TIEPixelFormat format = ie24RGB;
  if (nativeFormat && source == JCS_GRAYSCALE) format = ie8g;
  if (nativeFormat && IsCmyk(source)) format = ieCMYK;
  // libjpeg delivers gray and colour rows directly in the bitmap's B, G, R order; only CMYK
  // wanted as RGB goes through the row buffer.
  const bool convertCmyk = IsCmyk(source) && format == ie24RGB;
  // Must be set before JpegDecoderStart, because libjpeg fixes its colour conversion when
  // decompression starts.
  c.out_color_space = format == ie8g ? JCS_GRAYSCALE : IsCmyk(source) ? JCS_CMYK : JCS_EXT_BGR;
  if (!JpegDecoderStart(d)) {
    progress.Fail(CoderFailure(d, "The JPEG data could not be decoded"));
    return;
  }
  params.SetWidth(static_cast<int32_t>(c.output_width));
  params.SetHeight(static_cast<int32_t>(c.output_height));
  const auto width = static_cast<int32_t>(c.output_width);
  const auto height = static_cast<int32_t>(c.output_height);
  if (!bitmap.Allocate(width, height, format)) {
    progress.Fail("Not enough memory for a " + std::to_string(width) + " x " +
                  std::to_string(height) + " image");
    return;
  }
  std::vector<uint8_t> buffer;
  // One CMYK row, 4 bytes per pixel, which CmykRowToBgr then turns into the bitmap's 3-byte row.
  if (convertCmyk) buffer.resize(size_t{c.output_width} * 4);
  const double percentPerRow = 100.0 / height;
  int32_t rowsRead = 0;
  while (c.output_scanline < c.output_height && !progress.Aborting) {
    uint8_t* row = bitmap.ScanLine(static_cast<int32_t>(c.output_scanline));
    if (row == nullptr) break;
    if (JpegDecoderReadRow(d, convertCmyk ? buffer.data() : row) != 1) {
      progress.Fail(CoderFailure(d, "The JPEG data could not be decoded"));
      break;
    }
    if (convertCmyk) CmykRowToBgr(buffer.data(), row, c.output_width);
    ++rowsRead;
    progress.Report(RoundToInt(rowsRead * percentPerRow));
  }
  // A loop that ended early without a failure message, for example on a null scanline or a
  // caller's abort, still leaves the read marked aborted.
  if (rowsRead < height) progress.Aborting = true;
}

// The shared path of every entry point. A null bitmap or headerOnly stops after filling params;
// otherwise the frame is decoded.
void ReadJpeg(TIEStream& stream, TIEBitmap* bitmap, TIOParams& params, TProgressRec& progress,
              const TReadOptions& options) {
  params.JPEG_WarningTot = 0;
  params.JPEG_WarningCode = 0;
  const int64_t start = JpegTryStream(stream, true);
  if (start < 0 || !stream.Seek(start)) {
    progress.Fail("No JPEG data within the first 150 bytes");
    return;
  }
  // Done before the decoder consumes the stream; IEGetJpegICC puts the position back.
  if (options.readICC) IEGetJpegICC(stream, params);

  std::unique_ptr<TJpegDecoder> decoder;
  try {
    // The decoder holds a kJpegStreamBufferSize input buffer inline. Failing to allocate it aborts
    // without a reason text.
    decoder = std::make_unique<TJpegDecoder>();
  } catch (const std::bad_alloc&) {
    progress.Aborting = true;
    return;
  }
  TJpegDecoder& d = *decoder;
  const TDecoderGuard guard(d);
  if (!JpegDecoderCreate(d, stream, progress.Aborting) || progress.Aborting) return;
  // 0xFFFF is the largest segment length the format can state, so every saved marker is kept
  // whole.
  if (!JpegDecoderReadHeader(d, 0xFFFF)) {
    progress.Fail(CoderFailure(d, "The JPEG header could not be read"));
    return;
  }
  jpeg_decompress_struct& c = d.cinfo;
  if (c.image_width > kMaxSide || c.image_height > kMaxSide) {
    progress.Fail("A JPEG image cannot be wider or taller than 65500 pixels");
    return;
  }

  // Unit 2 is dots per centimetre. For example, 118 gives 299.72, stored as 300. Other units are
  // copied as they stand, so unit 0 yields only the aspect ratio.
  if (c.density_unit == 2) {
    params.DpiX = RoundToInt(c.X_density * 2.54);
    params.DpiY = RoundToInt(c.Y_density * 2.54);
  } else {
    params.DpiX = c.X_density;
    params.DpiY = c.Y_density;
  }

  // The first APP0 is the JFIF header, which the writer makes anew.
  params.JPEG_MarkerList.Clear();
  bool firstApp0 = true;
  // All other markers, later APP0s included, keep their file order.
  for (auto* m = c.marker_list; m != nullptr; m = m->next) {
    if (m->marker == kApp0 && firstApp0) {
      firstApp0 = false;
      continue;
    }
    params.JPEG_MarkerList.AddMarker(static_cast<uint8_t>(m->marker), m->data,
                                     static_cast<int32_t>(m->data_length));
  }

  bool applyOrientation = false;
  // With GetMetaData off, no EXIF is read, so the orientation is never applied.
  if (params.GetMetaData) ReadMetadata(c, params, applyOrientation, options);
  // "R03" declares Adobe RGB; without a profile of its own the file gets that space's.
  if (params.EXIF_InteropIndex == "R03" && params.InputICCProfile.IsEmpty())
    params.InputICCProfile.Raw = IEAdobeRGBProfile();

  params.SetImageCount(1);
  params.BitsPerSample = 8;
  SetColorSpaceFields(c.jpeg_color_space, params);
  c.dct_method = DctMethod(params.JPEG_DCTMethod);
  params.ColorMap.clear();
  params.JPEG_Progressive = c.progressive_mode != FALSE;
  params.OriginalWidth = static_cast<int32_t>(c.image_width);
  params.OriginalHeight = static_cast<int32_t>(c.image_height);

  int32_t denominator = ScaleDenominator(params, options.autoScale, c.image_width, c.image_height);
  // The callback is consulted only when no reduction was chosen, for a real decode. Any answer
  // other than 2, 4 or 8 leaves full size.
  if (denominator == 1 && params.JPEG_ChooseScale && !options.headerOnly && bitmap != nullptr) {
    // Orientations 5 to 8 turn the picture a quarter, so its sides swap.
    const bool turned =
        applyOrientation && params.EXIF_Orientation >= 5 && params.EXIF_Orientation <= 8;
    const auto w = static_cast<int32_t>(c.image_width), h = static_cast<int32_t>(c.image_height);
    const int32_t chosen = params.JPEG_ChooseScale(turned ? h : w, turned ? w : h);
    if (chosen == 2 || chosen == 4 || chosen == 8) denominator = chosen;
  }
  c.scale_num = 1;
  c.scale_denom = static_cast<unsigned int>(denominator);
  params.JPEG_ScaleUsed = denominator;

  // A header-only read reports the stored size, not the reduced one.
  if (options.headerOnly || bitmap == nullptr) {
    params.SetWidth(static_cast<int32_t>(c.image_width));
    params.SetHeight(static_cast<int32_t>(c.image_height));
  } else if (c.jpeg_color_space == JCS_UNKNOWN) {
    // Without a known colour space the samples cannot be turned into any pixel format.
    progress.Fail("The JPEG colour space is unknown");
  } else if (FrameDecodable(d, stream, denominator, progress)) {
    ReadPixels(d, *bitmap, params, progress, options.nativeFormat);
    // Finishing runs only after every row was read, and its own failure does not set
    // progress.Aborting.
    if (!progress.Aborting) JpegDecoderFinish(d);
  }
  // Warnings are counted in params even for header reads. The message is issued only for a pixel
  // decode that finished without aborting.
  if (d.err.pub.num_warnings > 0) {
    params.JPEG_WarningTot = static_cast<int32_t>(
        std::min<long>(d.err.pub.num_warnings, std::numeric_limits<int32_t>::max()));
    params.JPEG_WarningCode = d.err.lastWarningCode;
    if (!options.headerOnly && bitmap != nullptr && !progress.Aborting) {
      std::string text = "Damaged or incomplete JPEG data, decoded as far as it goes (";
      text += d.err.firstWarning;
      if (params.JPEG_WarningTot > 1)
        text += "; " + std::to_string(params.JPEG_WarningTot) + " warnings in all";
      progress.Warn(text + ")");
    }
  }
  // Applied after decoding, then reset to 1 so a later step does not turn the picture again. The
  // reported size follows the turned bitmap.
  if (applyOrientation && bitmap != nullptr && !bitmap->IsEmpty()) {
    IEAdjustEXIFOrientation(*bitmap, params.EXIF_Orientation);
    params.EXIF_Orientation = 1;
    params.SetWidth(bitmap->Width());
    params.SetHeight(bitmap->Height());
  }
}

// Reads the stream in blocks for the marker scan of IEGetJpegICC.
class TByteReader {
 public:
  explicit TByteReader(TIEStream& stream) : fStream(stream), fBuffer(kJpegStreamBufferSize) {}

  bool Next(uint8_t& b) {
    if (fPos == fLength && !Fill()) return false;
    b = fBuffer[fPos++];
    return true;
  }

  bool Read(uint8_t* out, size_t n) {
    while (n > 0) {
      if (fPos == fLength && !Fill()) return false;
      const size_t take = std::min(n, fLength - fPos);
      if (out != nullptr) {
        std::memcpy(out, fBuffer.data() + fPos, take);
        out += take;
      }
      fPos += take;
      n -= take;
    }
    return true;
  }

 private:
  bool Fill() {
    const int64_t got = fStream.Read(fBuffer.data(), static_cast<int64_t>(fBuffer.size()));
    fPos = 0;
    // A zero or negative read counts as the end of the stream.
    fLength = got > 0 ? static_cast<size_t>(got) : 0;
    return fLength > 0;
  }

  TIEStream& fStream;
  std::vector<uint8_t> fBuffer;
  size_t fPos = 0;
  size_t fLength = 0;
};

// Segments that carry a length and are passed over on the way to the profile: the frame
// header and the tables as well, since some writers put the profile after them.
bool SkippedByLength(uint8_t m) {
  // Takes in the frame headers, DHT and DAC (C0..CF), then DQT through APP1, then APP3 through
  // COM. APP2 is read separately, and SOS (DA) and EOI (D9) end the scan.
  return (m >= 0xC0 && m <= 0xCF) || (m >= 0xDB && m <= 0xE1) || (m >= 0xE3 && m <= 0xFE);
}

}  // namespace

// With search, up to 152 bytes are read and positions 0..149 are tried. A stream of 100 bytes
// tries only positions 0..97, since i + 3 must fit within what was read.
int64_t JpegTryStream(TIEStream& stream, bool search) {
  const int64_t position = stream.Position();
  uint8_t head[kSearchPositions + 2] = {};
  const int64_t got = stream.Read(head, search ? int64_t{sizeof(head)} : 3);
  stream.Seek(position);
  const int64_t candidates = search ? kSearchPositions : 1;
  for (int64_t i = 0; i < candidates && i + 3 <= got; ++i) {
    if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF)
      return search ? position + i : 0;
  }
  return -1;
}

// Walks the segments from the current position up to the first scan or the end of the image. It
// keeps APP2 chunks by sequence number and stops early once all of them are in.
void IEGetJpegICC(TIEStream& stream, TIOParams& params) {
  const int64_t position = stream.Position();
  TByteReader reader(stream);
  std::map<int, std::vector<uint8_t>> chunks;
  int count = 0;
  uint8_t b = 0;
  while (reader.Next(b)) {
    if (b != 0xFF) continue;
    uint8_t m = 0;
    // Fill bytes of 0xFF before a marker code are skipped.
    do {
      if (!reader.Next(m)) break;
    } while (m == 0xFF);
    if (m == 0xFF) break;
    // Stuffed zeros, low codes, RST0..7 and SOI have no length, so the scan just moves on.
    if (m <= 0xBF || (m >= 0xD0 && m <= 0xD8)) continue;
    if (!SkippedByLength(m) && m != kApp2) break;  // the first scan or the end of the image
    uint8_t lengthBytes[2];
    if (!reader.Read(lengthBytes, 2)) break;
    // The big-endian length includes its own two bytes, so length - 2 bytes of data follow.
    const size_t length = size_t{lengthBytes[0]} << 8 | lengthBytes[1];
    if (length < 2) break;
    if (m != kApp2) {
      if (!reader.Read(nullptr, length - 2)) break;
      continue;
    }
    std::vector<uint8_t> data(length - 2);
    if (!reader.Read(data.data(), data.size())) break;
    if (data.size() < 14 || std::memcmp(data.data(), kIccSignature, 12) != 0) continue;
    const int sequence = data[12];
    const int total = data[13];
    // The first valid chunk fixes the count. A chunk that disagrees with it, is out of range or
    // repeats a number is ignored.
    if (count == 0) count = total;
    if (sequence < 1 || sequence > count || total != count || chunks.contains(sequence)) continue;
    chunks.emplace(sequence, std::vector<uint8_t>(data.begin() + 14, data.end()));
    if (static_cast<int>(chunks.size()) == count) break;
  }
  stream.Seek(position);
  // An incomplete set leaves InputICCProfile untouched.
  if (count == 0 || static_cast<int>(chunks.size()) != count) return;
  std::vector<uint8_t> profile;
  // std::map iterates in ascending key order, so the chunks join in sequence 1, 2, ... order.
  for (const auto& chunk : chunks)
    profile.insert(profile.end(), chunk.second.begin(), chunk.second.end());
  params.InputICCProfile.Raw = std::move(profile);
  params.InputICCProfile.Applied = false;
}

// Without JPEG_GetExifThumbnail this is a plain read. Otherwise a header read loads the EXIF
// thumbnail into the bitmap when there is one. If not, a full-size request becomes a 300 x 300
// auto-reduced read, and any other scale is read as asked.
void ReadJpegStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool preview) {
  TReadOptions options;
  options.nativeFormat = params.NativePixelFormat;
  options.autoScale = preview;
  if (!params.JPEG_GetExifThumbnail) {
    ReadJpeg(stream, &bitmap, params, progress, options);
    return;
  }
  // The embedded thumbnail is wanted: read the header with its EXIF first.
  params.EXIF_Bitmap.Reset();
  // Cleared for the header read and set again once that read returns.
  params.JPEG_GetExifThumbnail = false;
  // Saved because the header read overwrites these fields in params.
  const int32_t width = params.Width;
  const int32_t height = params.Height;
  const int32_t loadToWidth = params.LoadToWidth;
  const int32_t loadToHeight = params.LoadToHeight;
  const int64_t position = stream.Position();
  TReadOptions header = options;
  header.headerOnly = true;
  header.readICC = false;
  header.readThumbnail = true;
  ReadJpeg(stream, nullptr, params, progress, header);
  params.JPEG_GetExifThumbnail = true;
  const TIEBitmap* thumbnail = params.EXIF_Bitmap.Get();
  if (thumbnail != nullptr && !thumbnail->IsEmpty()) {
    bitmap.Assign(thumbnail);
    return;
  }
  // The header read moved the stream, so the decode restarts from where the file began.
  if (progress.Aborting || !stream.Seek(position)) return;
  if (params.JPEG_Scale == ioJPEG_FULLSIZE) {
    // No thumbnail stored: a reduced read stands in for one.
    params.LoadToWidth = 300;
    params.LoadToHeight = 300;
    params.JPEG_Scale = ioJPEG_AUTOCALC;
    ReadJpeg(stream, &bitmap, params, progress, options);
    params.JPEG_Scale = ioJPEG_FULLSIZE;
    params.LoadToWidth = loadToWidth;
    params.LoadToHeight = loadToHeight;
    return;
  }
  // Puts back the sizes the caller had before the header read replaced them.
  params.Width = width;
  params.Height = height;
  params.OriginalWidth = width;
  params.OriginalHeight = height;
  ReadJpeg(stream, &bitmap, params, progress, options);
}

bool ReadJpegHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  TReadOptions options;
  options.headerOnly = true;
  options.readThumbnail = params.JPEG_GetExifThumbnail;
  ReadJpeg(stream, nullptr, params, progress, options);
  return !progress.Aborting;
}

// Uses a local progress record with no event, so the only result is the return value.
bool ReadJpegHeader(TIEStream& stream, TIOParams& params) {
  bool aborting = false;
  const TIEProgressEvent noEvent;
  TProgressRec progress(noEvent, nullptr, aborting);
  return ReadJpegHeader(stream, params, progress);
}

}  // namespace quillmere
