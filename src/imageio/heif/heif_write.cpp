/*
 * Encodes one bitmap as a HEIF file, either HEVC-coded HEIC or AV1-coded AVIF, through libheif and
 * writes it to a TIEStream. WriteHEIFStream picks the option group for the format, converts the
 * bitmap to 24- or 48-bit RGB, and settles the chroma and bit depth. It then builds the encoder
 * and an interleaved libheif image from the pixels. It attaches the ICC profile and an NCLX colour
 * description, and encodes with the EXIF orientation as a file transform. Finally it adds EXIF and
 * XMP to the encoded handle and streams the context out through WriteToStream. Every libheif error
 * goes through Check, which fails the progress record, and the caller then returns at once.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/file_formats.h"
#include "imageio/heif/heif_glue.h"
#include "imageio/heif/heif_io.h"
#include "imageio/jpeg/exif.h"
#include "imaging/bitmap.h"

namespace quillmere {

using namespace heif_detail;

namespace {

// APP1 marker type; ExifBlock looks for the stored EXIF among the JPEG markers of this type.
constexpr uint8_t kApp1 = 0xE1;
constexpr size_t kExifHeaderLength = 6;  // "Exif\0\0"

// The HEVC encoder's presets, fastest first; HEIC_Speed indexes them.
constexpr std::array<const char*, 10> kHevcPresets = {
    "ultrafast", "superfast", "veryfast", "faster",   "fast",
    "medium",    "slow",      "slower",   "veryslow", "placebo",
};
// Values of the encoder's "chroma" parameter; MakeEncoder indexes this array with the clamped
// chroma setting itself.
constexpr std::array<const char*, 3> kChromaNames = {"420", "422", "444"};

// H.273 code points.
constexpr uint16_t kPrimariesBT709 = 1;
// Together with kPrimariesBT709, a fallback for when params hold no usable code.
constexpr uint16_t kTransferSRGB = 13;
constexpr uint16_t kMatrixGBR = 0;  // the samples are R, G, B themselves: no loss in the matrix
// Used for lossy coding, where R, G and B are turned into luma and chroma.
constexpr uint16_t kMatrixBT601 = 6;

// The encoder settings of one format, taken from either the AVIF_ or the HEIC_ group of TIOParams.
struct TOptions {
  int32_t Quality;
  bool Lossless;
  int32_t BitDepth;
  TIOHEIFChroma Chroma;
  int32_t Speed;
};

TOptions OptionsOf(const TIOParams& p, bool avif) {
  if (avif) return {p.AVIF_Quality, p.AVIF_Lossless, p.AVIF_BitDepth, p.AVIF_Chroma, p.AVIF_Speed};
  return {p.HEIC_Quality, p.HEIC_Lossless, p.HEIC_BitDepth, p.HEIC_Chroma, p.HEIC_Speed};
}

// 8, 10 or 12. "Automatic" (0, or any other value) follows the image: a 16-bit image keeps
// the depth its file had, as far as the codecs go; an 8-bit one stays 8-bit, whatever depth
// its file once had.
int32_t DepthOf(const TOptions& o, const TIEBitmap& bitmap, const TIOParams& p) {
  // Example: BitDepth 10 is used as it is, while BitDepth 16 falls through to the automatic rule
  // below.
  if (o.BitDepth == 8 || o.BitDepth == 10 || o.BitDepth == 12) return o.BitDepth;
  if (bitmap.PixelFormat() != ie48RGB) return 8;
  // For ie48RGB, a file read at 9 or 10 bits gives 10, while one read at 12 or 16 bits, or at 8 or
  // fewer, gives 12.
  return p.BitsPerSample > 10 || p.BitsPerSample <= 8 ? 12 : 10;
}

// libheif 1.15 asks the AV1 encoder for its "professional" profile at 10 bits, which takes
// only 4:2:2 there, and the encoder then aborts the whole process. Such an image is written
// at 12 bits instead: more precision, nothing lost.
int32_t SafeDepth(bool avif, int32_t depth, int32_t chroma) {
  // Example: AVIF at 10 bits with 4:2:0 or 4:4:4 becomes 12, while HEIC, or AVIF at 4:2:2, keeps
  // 10.
  return avif && depth == 10 && chroma != ioHEIF_422 ? 12 : depth;
}

// Deleters through which unique_ptr releases the libheif objects with libheif's own free
// functions.
struct TNclxFree {
  void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
struct TEncodingOptionsFree {
  void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

// Passes the error's text to progress.Fail; every caller returns as soon as this gives false.
bool Check(const heif_error& e, TProgressRec& progress) {
  if (e.code == heif_error_Ok) return true;
  progress.Fail(ErrorText(e));
  return false;
}

// The frame as interleaved R, G, B (and A) samples of `depth` bits.
TImage MakeImage(const TIEBitmap& bitmap, int32_t depth, TProgressRec& progress) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const TIEBitmap* mask = bitmap.GetAlphaChannelOpt();
  // A mask whose size differs from the frame is ignored, and the image is then built without
  // alpha.
  if (mask != nullptr && (mask->Width() != width || mask->Height() != height)) mask = nullptr;
  const bool alpha = mask != nullptr;
  const bool deep = depth > 8;
  // Above 8 bits each sample takes a 16-bit little-endian word; alpha adds a fourth interleaved
  // channel.
  const heif_chroma chroma =
      deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
           : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* created = nullptr;
  if (!Check(heif_image_create(width, height, heif_colorspace_RGB, chroma, &created), progress))
    return nullptr;
  // From here TImage owns the image and releases it on every early return.
  TImage image(created);
  if (!Check(heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, depth),
             progress))
    return nullptr;
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr) {
    progress.Fail("Not enough memory for the HEIF image");
    return nullptr;
  }
  const int channels = alpha ? 4 : 3;
  // Largest sample value of the target depth: 255, 1023 or 4095.
  const uint32_t max = (1u << depth) - 1;
  const bool from16 = bitmap.PixelFormat() == ie48RGB;
  // Samples of 8 or 16 bits to `depth` bits, rounded.
  const auto from8 = [max](uint32_t v) { return static_cast<uint16_t>((v * max + 127) / 255); };
  // from8 at depth 10 turns 128 into (128*1023+127)/255 = 514, and fromWord at depth 12 turns
  // 65535 into 4095. The products stay far below 2^32, since 65535*4095 is about 2.7e8.
  const auto fromWord = [max](uint32_t v) {
    return static_cast<uint16_t>((v * max + 32767) / 65535);
  };
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = bitmap.ScanLine(y);
    const uint8_t* a = alpha ? mask->ScanLine(y) : nullptr;
    // The 64-bit product keeps y*stride from overflowing int on tall images.
    uint8_t* out = plane + static_cast<int64_t>(y) * stride;
    if (in == nullptr) continue;
    for (int x = 0; x < width; ++x) {
      uint32_t r, g, b;
      if (from16) {
        const TRGB48& p = reinterpret_cast<const TRGB48*>(in)[x];
        r = p.r, g = p.g, b = p.b;
      } else {
        const TRGB& p = reinterpret_cast<const TRGB*>(in)[x];
        r = p.r, g = p.g, b = p.b;
      }
      if (deep) {
        auto* s = reinterpret_cast<uint16_t*>(out) + static_cast<ptrdiff_t>(x) * channels;
        s[0] = from16 ? fromWord(r) : from8(r);
        s[1] = from16 ? fromWord(g) : from8(g);
        s[2] = from16 ? fromWord(b) : from8(b);
        // The alpha plane holds 8-bit values, so it is scaled with from8 even for a 48-bit frame.
        if (a != nullptr) s[3] = from8(a[x]);
      } else {
        uint8_t* s = out + static_cast<ptrdiff_t>(x) * channels;
        // At 8 bits a 16-bit sample is rounded to a byte: 65535 gives 255, and 128 gives 0.
        s[0] = static_cast<uint8_t>(from16 ? (r * 255 + 32767) / 65535 : r);
        s[1] = static_cast<uint8_t>(from16 ? (g * 255 + 32767) / 65535 : g);
        s[2] = static_cast<uint8_t>(from16 ? (b * 255 + 32767) / 65535 : b);
        if (a != nullptr) s[3] = a[x];
      }
    }
  }
  return image;
}

// Gets the HEVC or AV1 encoder and sets quality, lossless mode, chroma and speed, in that order.
// Any refused setting fails the progress record and yields nullptr.
TEncoder MakeEncoder(heif_context* context, bool avif, const TOptions& o, int32_t chroma,
                     TProgressRec& progress) {
  heif_encoder* created = nullptr;
  const heif_compression_format format = avif ? heif_compression_AV1 : heif_compression_HEVC;
  if (!Check(heif_context_get_encoder_for_format(context, format, &created), progress))
    return nullptr;
  TEncoder encoder(created);
  if (!Check(heif_encoder_set_lossy_quality(encoder.get(), std::clamp(o.Quality, 0, 100)),
             progress) ||
      !Check(heif_encoder_set_lossless(encoder.get(), o.Lossless ? 1 : 0), progress))
    return nullptr;
  if (!Check(heif_encoder_set_parameter_string(encoder.get(), "chroma",
                                               kChromaNames[static_cast<size_t>(chroma)]),
             progress))
    return nullptr;
  // The same 0 to 9 value is an AV1 speed number or picks an HEVC preset name: 0 gives
  // "ultrafast", 5 "medium", 9 "placebo".
  const int32_t speed = std::clamp(o.Speed, 0, 9);
  const heif_error e = avif
                           ? heif_encoder_set_parameter_integer(encoder.get(), "speed", speed)
                           : heif_encoder_set_parameter_string(
                                 encoder.get(), "preset", kHevcPresets[static_cast<size_t>(speed)]);
  if (!Check(e, progress)) return nullptr;
  return encoder;
}

// libheif's output callback. userdata is the TIEStream handed to heif_context_write, and a failed
// write becomes an encoding error.
heif_error WriteToStream(heif_context*, const void* data, size_t size, void* userdata) {
  auto* stream = static_cast<TIEStream*>(userdata);
  if (stream->WriteAll(data, static_cast<int64_t>(size)))
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
  return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data,
          "the data could not be written"};
}

// The EXIF block to store: the fields over the block they were read from, with the
// orientation 1, since the file's own transforms now turn the picture.
std::vector<uint8_t> ExifBlock(const TIOParams& params, int32_t width, int32_t height) {
  if (!params.EXIF_HasEXIFData) return {};
  // The orientation is changed on a copy, so the caller's params keep the value that
  // WriteHEIFStream turns into the file's orientation transform.
  TIOParams copy = params;
  if (copy.EXIF_Orientation > 1) copy.EXIF_Orientation = 1;
  std::span<const uint8_t> stored;
  // The first APP1 marker that starts with the EXIF header is passed as the base to
  // SaveEXIFToStandardBuffer; without one the span stays empty.
  for (const TIEMarker& m : params.JPEG_MarkerList.Items())
    if (m.Type == kApp1 && m.Data.size() > kExifHeaderLength &&
        std::memcmp(m.Data.data(), "Exif\0\0", kExifHeaderLength) == 0) {
      stored = m.Data;
      break;
    }
  std::vector<uint8_t> block = SaveEXIFToStandardBuffer(copy, width, height, stored);
  // The block is stored without its 6-byte header, and a block no longer than that header leaves
  // the file with no EXIF.
  if (block.size() <= kExifHeaderLength) return {};
  block.erase(block.begin(), block.begin() + kExifHeaderLength);
  return block;
}

}  // namespace

// libheif is set up first; any file type other than iofAVIF is asked about as HEVC.
bool HEIFCanEncode(int32_t fileType) {
  EnsureLibheif();
  return heif_have_encoder_for_format(fileType == iofAVIF ? heif_compression_AV1
                                                          : heif_compression_HEVC) != 0;
}

// On any error the progress record is failed and nothing more is written; params are updated only
// after the whole file is out.
void WriteHEIFStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress, int32_t fileType) {
  const bool avif = fileType == iofAVIF;
  const TOptions options = OptionsOf(params, avif);
  // Lossless coding keeps every sample: no chroma is left out.
  if (bitmap.PixelFormat() != ie24RGB && bitmap.PixelFormat() != ie48RGB)
    bitmap.ConvertToPixelFormat(ie24RGB);
  // The conversion can fail, so the format is checked again before any pixels are read.
  if (bitmap.PixelFormat() != ie24RGB && bitmap.PixelFormat() != ie48RGB)
    return progress.Fail("The image could not be converted to RGB");
  // Lossless forces 4:4:4; otherwise the setting is clamped to the range from 4:2:0 to 4:4:4.
  const int32_t chroma =
      options.Lossless ? ioHEIF_444 : std::clamp<int32_t>(options.Chroma, ioHEIF_420, ioHEIF_444);
  const int32_t depth = SafeDepth(avif, DepthOf(options, bitmap, params), chroma);

  // libheif must be set up before the context is allocated.
  EnsureLibheif();
  const TContext context(heif_context_alloc());
  if (!context) return progress.Fail("The HEIF encoder could not be set up");
  const TEncoder encoder = MakeEncoder(context.get(), avif, options, chroma, progress);
  if (!encoder) return;
  const TImage image = MakeImage(bitmap, depth, progress);
  if (!image) return;
  progress.Report(10);

  const TIEICC& icc = params.InputICCProfile;
  // Only a valid profile that has not yet been applied to the pixels is stored, as a raw "prof"
  // profile.
  if (icc.IsValid() && !icc.Applied &&
      !Check(heif_image_set_raw_color_profile(image.get(), "prof", icc.Raw.data(), icc.Raw.size()),
             progress))
    return;

  // The samples are coded through this description; a file read with one keeps its
  // primaries and transfer, since the samples are still in them.
  const std::unique_ptr<heif_color_profile_nclx, TNclxFree> nclx(heif_nclx_color_profile_alloc());
  if (!nclx) return progress.Fail("The HEIF encoder could not be set up");
  // Keeps a code read from the file when it fits 16 bits. Anything else, such as a negative value,
  // gives the fallback, so the file is then described as BT.709 with sRGB transfer.
  const auto code = [](int32_t value, uint16_t fallback) {
    return value >= 0 && value <= 0xFFFF ? static_cast<uint16_t>(value) : fallback;
  };
  if (!Check(heif_nclx_color_profile_set_color_primaries(
                 nclx.get(), code(params.HEIF_ColourPrimaries, kPrimariesBT709)),
             progress) ||
      !Check(heif_nclx_color_profile_set_transfer_characteristics(
                 nclx.get(), code(params.HEIF_TransferCharacteristics, kTransferSRGB)),
             progress) ||
      !Check(heif_nclx_color_profile_set_matrix_coefficients(
                 nclx.get(), options.Lossless ? kMatrixGBR : kMatrixBT601),
             progress))
    return;
  // Full range: 8-bit samples span 0 to 255, with no studio-range headroom.
  nclx->full_range_flag = 1;
  // libheif 1.15 converts the samples by the image's own description and passes over the
  // output one, so the image carries it too (without it "lossless" is not).
  if (!Check(heif_image_set_nclx_color_profile(image.get(), nclx.get()), progress)) return;

  const std::unique_ptr<heif_encoding_options, TEncodingOptionsFree> encoding(
      heif_encoding_options_alloc());
  if (!encoding) return progress.Fail("The HEIF encoder could not be set up");
  encoding->save_alpha_channel = bitmap.GetAlphaChannelOpt() != nullptr ? 1 : 0;
  // The encoding options point into nclx, which is declared first and so outlives the encode call
  // below.
  encoding->output_nclx_profile = nclx.get();
  const int32_t orientation = params.EXIF_Orientation;
  // heif_orientation follows the EXIF numbering, so 2 to 8 pass straight through; 1 or any
  // out-of-range value means no transform.
  encoding->image_orientation = orientation >= 2 && orientation <= 8
                                    ? static_cast<heif_orientation>(orientation)
                                    : heif_orientation_normal;

  heif_image_handle* encoded = nullptr;
  if (!Check(heif_context_encode_image(context.get(), image.get(), encoder.get(), encoding.get(),
                                       &encoded),
             progress))
    return;
  // Metadata is attached to this handle, which is why EXIF and XMP are added only after encoding.
  const THandle handle(encoded);
  progress.Report(90);

  const std::vector<uint8_t> exif = ExifBlock(params, bitmap.Width(), bitmap.Height());
  if (!exif.empty() &&
      !Check(heif_context_add_exif_metadata(context.get(), handle.get(), exif.data(),
                                            static_cast<int>(exif.size())),
             progress))
    return;
  if (!params.XMP_Info.empty() &&
      !Check(heif_context_add_XMP_metadata(context.get(), handle.get(), params.XMP_Info.data(),
                                           static_cast<int>(params.XMP_Info.size())),
             progress))
    return;

  // Writer API version 1 has just the write callback; the stream is passed as its userdata.
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = WriteToStream;
  if (!Check(heif_context_write(context.get(), &writer, &stream), progress)) return;
  // Reports what was written: the depth after DepthOf and SafeDepth, and 4 samples with alpha or 3
  // without.
  params.BitsPerSample = depth;
  params.SamplesPerPixel = bitmap.GetAlphaChannelOpt() != nullptr ? 4 : 3;
  progress.Report(100);
}

}  // namespace quillmere
