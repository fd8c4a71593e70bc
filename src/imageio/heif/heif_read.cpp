#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imageio/heif/heif_glue.h"
#include "imageio/heif/heif_grid.h"
#include "imageio/heif/heif_io.h"
#include "imageio/jpeg/exif.h"
#include "imaging/bitmap.h"
#include "imaging/colour_management.h"
#include "imaging/global_settings.h"

namespace quillmere {

using namespace heif_detail;

namespace {

constexpr uint8_t kApp1 = 0xE1;
constexpr char kExifHeader[] = "Exif\0";  // with its zero byte: the six bytes of the header
constexpr size_t kExifHeaderLength = 6;
constexpr char kXmpContentType[] = "application/rdf+xml";

// An open file: the reader must outlive the context, which reads through it lazily.
struct TOpenFile {
  explicit TOpenFile(TIEStream& stream)
      : Reader(stream), Start(stream.Position()), Size(stream.Size() - stream.Position()) {}

  TStreamReader Reader;
  int64_t Start;
  int64_t Size;
  TContext Context;
  // Frame order: the primary image, then the other top-level images as the file lists them.
  std::vector<heif_item_id> Frames;
};

// libheif checks the sides of every image and tile it reads against one limit. Ours is a
// number of pixels, which no side can exceed; and no side beyond 65535, twice the library's
// own default, so that wide panoramas still read. The pixels are checked before decoding.
constexpr int64_t kMaxSide = 65535;

int LibrarySideLimit() {
  return static_cast<int>(std::clamp<int64_t>(IEGlobalSettings().MaxFramePixels, 1, kMaxSide));
}

bool Open(TOpenFile& file, std::string& error) {
  EnsureLibheif();
  file.Context.reset(heif_context_alloc());
  if (!file.Context) {
    error = "The HEIF decoder could not be set up";
    return false;
  }
  heif_context* context = file.Context.get();
  heif_context_set_maximum_image_size_limit(context, LibrarySideLimit());
  const heif_error read =
      heif_context_read_from_reader(context, file.Reader.Reader(), file.Reader.UserData(), nullptr);
  if (read.code != heif_error_Ok) {
    error = ErrorText(read);
    return false;
  }
  const int count = heif_context_get_number_of_top_level_images(context);
  if (count <= 0) {
    error = "The HEIF file holds no image";
    return false;
  }
  file.Frames.resize(static_cast<size_t>(count));
  const int listed =
      heif_context_get_list_of_top_level_image_IDs(context, file.Frames.data(), count);
  file.Frames.resize(static_cast<size_t>(std::clamp(listed, 0, count)));
  heif_item_id primary = 0;
  if (heif_context_get_primary_image_ID(context, &primary).code == heif_error_Ok) {
    const auto at = std::find(file.Frames.begin(), file.Frames.end(), primary);
    if (at != file.Frames.end()) std::rotate(file.Frames.begin(), at, at + 1);
  }
  if (file.Frames.empty()) {
    error = "The HEIF file holds no image";
    return false;
  }
  return true;
}

THandle OpenFrame(TOpenFile& file, int32_t index, std::string& error) {
  if (index < 0 || static_cast<size_t>(index) >= file.Frames.size()) {
    error = "The HEIF file holds " + std::to_string(file.Frames.size()) + " image(s); image " +
            std::to_string(index + 1) + " does not exist";
    return nullptr;
  }
  heif_image_handle* handle = nullptr;
  const heif_error e = heif_context_get_image_handle(
      file.Context.get(), file.Frames[static_cast<size_t>(index)], &handle);
  if (e.code != heif_error_Ok || handle == nullptr) {
    error = ErrorText(e);
    return nullptr;
  }
  return THandle(handle);
}

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The item starts with the offset of the TIFF header from the end of that word; what lies
// between is usually "Exif\0\0".
void ReadExif(const std::vector<uint8_t>& item, TIOParams& params) {
  if (item.size() < 4) return;
  const uint64_t offset = BigEndian32(item.data());
  if (offset >= item.size() - 4) return;
  const uint8_t* tiff = item.data() + 4 + offset;
  size_t length = item.size() - 4 - static_cast<size_t>(offset);
  if (length >= kExifHeaderLength && std::memcmp(tiff, kExifHeader, kExifHeaderLength) == 0) {
    tiff += kExifHeaderLength;
    length -= kExifHeaderLength;
  }
  if (!LoadEXIFFromStandardBuffer(tiff, length, params, false)) return;
  // Kept as the JPEG writer's base, so that the tags no field holds travel too.
  std::vector<uint8_t> block(kExifHeader, kExifHeader + kExifHeaderLength);
  block.insert(block.end(), tiff, tiff + length);
  params.JPEG_MarkerList.AddMarker(kApp1, block);
}

void ReadMetadata(const heif_image_handle* handle, int64_t fileSize, TIOParams& params,
                  TProgressRec& progress) {
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  if (count <= 0) return;
  std::vector<heif_item_id> ids(static_cast<size_t>(count));
  ids.resize(static_cast<size_t>(std::clamp(
      heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count), 0,
      count)));
  bool exifDone = false, xmpDone = false;
  for (const heif_item_id id : ids) {
    const std::string type = heif_image_handle_get_metadata_type(handle, id);
    const char* contentType = heif_image_handle_get_metadata_content_type(handle, id);
    const bool exif = type == "Exif" && !exifDone;
    const bool xmp = type == "mime" && contentType != nullptr &&
                     std::strcmp(contentType, kXmpContentType) == 0 && !xmpDone;
    if (!exif && !xmp) continue;
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    // An item is bytes of the file; a size beyond it is a damaged header.
    if (size == 0 || size > static_cast<uint64_t>(fileSize)) continue;
    std::vector<uint8_t> data(size);
    const heif_error e = heif_image_handle_get_metadata(handle, id, data.data());
    if (e.code != heif_error_Ok) {
      progress.Warn("The " + std::string(exif ? "EXIF" : "XMP") +
                    " metadata could not be read: " + ErrorText(e));
      continue;
    }
    if (exif) {
      ReadExif(data, params);
      exifDone = true;
    } else {
      params.XMP_Info.assign(data.begin(), data.end());
      xmpDone = true;
    }
  }
}

void ReadColourProfile(const heif_image_handle* handle, TIOParams& params) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0) return;
    std::vector<uint8_t> raw(size);
    if (heif_image_handle_get_raw_color_profile(handle, raw.data()).code == heif_error_Ok)
      params.InputICCProfile.Raw = std::move(raw);
    return;
  }
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok ||
      nclx == nullptr) {
    // Some errors still come with a profile, which is ours to free.
    if (nclx != nullptr) heif_nclx_color_profile_free(nclx);
    return;
  }
  params.HEIF_ColourPrimaries = nclx->color_primaries;
  params.HEIF_TransferCharacteristics = nclx->transfer_characteristics;
  params.HEIF_MatrixCoefficients = nclx->matrix_coefficients;
  params.HEIF_FullRange = nclx->full_range_flag != 0;
  heif_nclx_color_profile_free(nclx);
  // A wider space than sRGB (a phone's Display P3, BT.2020) also as a profile, so that
  // outputs that cannot hold code points keep the colours, and a conversion can use it.
  if (params.HEIF_ColourPrimaries != 1 && params.HEIF_ColourPrimaries != 2)
    params.InputICCProfile.Raw =
        IEProfileFromCodePoints(params.HEIF_ColourPrimaries, params.HEIF_TransferCharacteristics);
}

// What the header tells: size (as displayed, after the file's turns), depth, samples,
// resolution (from EXIF, the only place a HEIF keeps one) and metadata.
void SetParams(const heif_image_handle* handle, const TOpenFile& file, TIOParams& params,
               TProgressRec& progress) {
  const int32_t width = heif_image_handle_get_width(handle);
  const int32_t height = heif_image_handle_get_height(handle);
  const int bits = heif_image_handle_get_luma_bits_per_pixel(handle);
  const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  params.SetImageCount(static_cast<int32_t>(file.Frames.size()));
  params.SetWidth(width);
  params.SetHeight(height);
  params.OriginalWidth = width;
  params.OriginalHeight = height;
  params.BitsPerSample = bits > 0 ? bits : 8;
  params.SamplesPerPixel = alpha ? 4 : 3;
  params.HeaderPixelFormat = params.BitsPerSample > 8 ? ie48RGB : ie24RGB;
  params.ColorMap.clear();
  if (params.GetMetaData) {
    ReadMetadata(handle, file.Size, params, progress);
    ReadColourProfile(handle, params);
  }
  const TIEGlobalSettings& g = IEGlobalSettings();
  const auto dpi = [](double resolution, int32_t fallback) {
    return resolution >= 1 && resolution < 1e6 ? static_cast<int32_t>(std::lround(resolution))
                                               : fallback;
  };
  const double x = params.EXIF_XResolution, y = params.EXIF_YResolution;
  params.SetDpiX(dpi(x, g.DefaultDpiX));
  params.SetDpiY(dpi(y, g.DefaultDpiY));
  // The decoder turns the pixels as the file's transforms say; the EXIF orientation must not
  // turn them again, here or in any program that reads an image written from them.
  if (params.EXIF_Orientation > 1) params.EXIF_Orientation = 1;
}

uint16_t Scale16(uint32_t value, uint32_t max) {
  return static_cast<uint16_t>((value * 65535u + max / 2) / max);
}

uint8_t Scale8(uint32_t value, uint32_t max) {
  return static_cast<uint8_t>((value * 255u + max / 2) / max);
}

// Allocates the bitmap (and with `alpha` its plane) for a decoded image; the alpha plane, or
// nullptr without alpha. False with the reason.
bool AllocateFor(int width, int height, bool deep, bool alpha, TIEBitmap& bitmap, TIEBitmap*& mask,
                 std::string& error) {
  if (width <= 0 || height <= 0) {
    error = "The HEIF decoder gave no pixels";
    return false;
  }
  if (!IEFrameSizeAllowed(width, height)) {
    error = IEFrameTooLargeMessage(width, height);
    return false;
  }
  if (!bitmap.Allocate(width, height, deep ? ie48RGB : ie24RGB)) {
    error = "Not enough memory for an image of " + std::to_string(width) + " x " +
            std::to_string(height) + " pixels";
    return false;
  }
  bitmap.RemoveAlphaChannel();
  mask = alpha ? bitmap.GetAlphaChannel() : nullptr;
  if (alpha && mask == nullptr) {
    error = "Not enough memory for the alpha channel";
    return false;
  }
  if (mask != nullptr) mask->SetFull(false);
  return true;
}

uint32_t SampleMax(const heif_image* image, heif_channel channel) {
  return (1u << std::clamp(heif_image_get_bits_per_pixel_range(image, channel), 1, 16)) - 1;
}

// The decoder's planar RGB (and alpha) interleaved straight into the bitmap's rows, the one
// pass over the pixels after the decoder's own conversion. False when the image does not
// have the planes (the caller then asks for interleaved samples).
bool CopyPlanes(const heif_image* image, bool deep, bool alpha, TIEBitmap& bitmap,
                std::string& error, bool& planar) {
  int strides[4] = {};
  const heif_channel channels[4] = {heif_channel_R, heif_channel_G, heif_channel_B,
                                    heif_channel_Alpha};
  const uint8_t* planes[4] = {};
  const int width = heif_image_get_width(image, heif_channel_R);
  const int height = heif_image_get_height(image, heif_channel_R);
  planar = width > 0 && height > 0;
  for (int c = 0; c < (alpha ? 4 : 3) && planar; ++c) {
    planes[c] = heif_image_get_plane_readonly(image, channels[c], &strides[c]);
    // Colour samples are stored in two bytes exactly when the image is deep.
    planar = planes[c] != nullptr && heif_image_get_width(image, channels[c]) == width &&
             heif_image_get_height(image, channels[c]) == height &&
             (c == 3 || (heif_image_get_bits_per_pixel(image, channels[c]) > 8) == deep);
  }
  if (!planar) return false;
  TIEBitmap* mask = nullptr;
  if (!AllocateFor(width, height, deep, alpha, bitmap, mask, error)) return false;
  const uint32_t max = SampleMax(image, heif_channel_R);
  const uint32_t alphaMax = alpha ? SampleMax(image, heif_channel_Alpha) : 255;
  const bool deepAlpha = alpha && heif_image_get_bits_per_pixel(image, heif_channel_Alpha) > 8;
  for (int y = 0; y < height; ++y) {
    uint8_t* out = bitmap.ScanLine(y);
    uint8_t* a = mask != nullptr ? mask->ScanLine(y) : nullptr;
    if (out == nullptr) continue;
    const auto row = [&](int c) { return planes[c] + static_cast<int64_t>(y) * strides[c]; };
    if (deep) {
      const auto* r = reinterpret_cast<const uint16_t*>(row(0));
      const auto* g = reinterpret_cast<const uint16_t*>(row(1));
      const auto* b = reinterpret_cast<const uint16_t*>(row(2));
      auto* rgb = reinterpret_cast<TRGB48*>(out);
      for (int x = 0; x < width; ++x)
        rgb[x] = {Scale16(r[x], max), Scale16(g[x], max), Scale16(b[x], max)};
    } else {
      const uint8_t *r = row(0), *g = row(1), *b = row(2);
      for (int x = 0; x < width; ++x) {
        out[3 * x] = b[x];
        out[3 * x + 1] = g[x];
        out[3 * x + 2] = r[x];
      }
    }
    if (a != nullptr) {
      if (deepAlpha) {
        const auto* s = reinterpret_cast<const uint16_t*>(row(3));
        for (int x = 0; x < width; ++x) a[x] = Scale8(s[x], alphaMax);
      } else {
        std::memcpy(a, row(3), static_cast<size_t>(width));
      }
    }
  }
  return true;
}

bool CopyPixels(const heif_image* image, bool deep, bool alpha, TIEBitmap& bitmap,
                std::string& error) {
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image, heif_channel_interleaved);
  const int height = heif_image_get_height(image, heif_channel_interleaved);
  if (plane == nullptr) {
    error = "The HEIF decoder gave no pixels";
    return false;
  }
  TIEBitmap* mask = nullptr;
  if (!AllocateFor(width, height, deep, alpha, bitmap, mask, error)) return false;
  const uint32_t max = SampleMax(image, heif_channel_interleaved);
  const int channels = alpha ? 4 : 3;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = plane + static_cast<int64_t>(y) * stride;
    uint8_t* out = bitmap.ScanLine(y);
    uint8_t* a = mask != nullptr ? mask->ScanLine(y) : nullptr;
    if (out == nullptr) continue;
    if (deep) {
      const auto* samples = reinterpret_cast<const uint16_t*>(in);
      auto* rgb = reinterpret_cast<TRGB48*>(out);
      for (int x = 0; x < width; ++x) {
        const uint16_t* s = samples + static_cast<ptrdiff_t>(x) * channels;
        rgb[x] = {Scale16(s[0], max), Scale16(s[1], max), Scale16(s[2], max)};
        if (a != nullptr) a[x] = Scale8(s[3], max);
      }
    } else {
      auto* rgb = reinterpret_cast<TRGB*>(out);
      for (int x = 0; x < width; ++x) {
        const uint8_t* s = in + static_cast<ptrdiff_t>(x) * channels;
        rgb[x] = {s[2], s[1], s[0]};
        if (a != nullptr) a[x] = s[3];
      }
    }
  }
  return true;
}

void ReportWarnings(heif_image* image, TProgressRec& progress) {
  // One at a time: the library keeps the text of only the warning it handed out last.
  for (int i = 0; i < 8; ++i) {
    heif_error warning;
    if (heif_image_get_decoding_warnings(image, i, &warning, 1) != 1) break;
    progress.Warn("HEIF decoding: " + ErrorText(warning));
  }
}

struct TDecodingOptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

}  // namespace

void ReadHEIFStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
  params.ResetInfo();
  TOpenFile file(stream);
  std::string error;
  if (!Open(file, error)) return progress.Fail(error);
  const THandle handle = OpenFrame(file, params.ImageIndex, error);
  if (!handle) return progress.Fail(error);
  SetParams(handle.get(), file, params, progress);
  const int64_t width = params.Width, height = params.Height;
  if (!IEFrameSizeAllowed(width, height))
    return progress.Fail(IEFrameTooLargeMessage(width, height));
  error = HEIFGridProblem(stream, file.Start, file.Frames[static_cast<size_t>(params.ImageIndex)]);
  if (!error.empty()) return progress.Fail(error);

  const bool deep = params.BitsPerSample > 8;
  const bool alpha = params.SamplesPerPixel == 4;
  std::unique_ptr<heif_decoding_options, TDecodingOptionsFree> options(
      heif_decoding_options_alloc());
  if (!options) return progress.Fail("The HEIF decoder could not be set up");
  options->ignore_transformations = 0;
  options->convert_hdr_to_8bit = 0;
  // Planar RGB is the decoder's own conversion without its pass that interleaves the
  // samples into a second full-size image: the rows are interleaved once, here, into the
  // bitmap. The same samples either way.
  heif_image* decoded = nullptr;
  heif_error e = heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_444,
                                   options.get());
  TImage image(decoded);
  bool planar = false;
  if (e.code == heif_error_Ok && image) {
    if (CopyPlanes(image.get(), deep, alpha, bitmap, error, planar))
      ReportWarnings(image.get(), progress);
    else if (planar)
      return progress.Fail(error);
  } else if (e.code != heif_error_Unsupported_feature) {
    return progress.Fail(ErrorText(e));
  }
  if (!planar) {
    // Interleaved samples, for images the decoder gives no planar RGB of.
    image.reset();
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    decoded = nullptr;
    e = heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, chroma, options.get());
    image.reset(decoded);
    if (e.code != heif_error_Ok || !image) return progress.Fail(ErrorText(e));
    ReportWarnings(image.get(), progress);
    if (!CopyPixels(image.get(), deep, alpha, bitmap, error)) return progress.Fail(error);
  }
  params.SetWidth(bitmap.Width());
  params.SetHeight(bitmap.Height());
  progress.Report(100);
}

bool ReadHEIFHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  params.ResetInfo();
  TOpenFile file(stream);
  std::string error;
  if (!Open(file, error)) {
    progress.Fail(error);
    return false;
  }
  const THandle handle = OpenFrame(file, params.ImageIndex, error);
  if (!handle) {
    progress.Fail(error);
    return false;
  }
  SetParams(handle.get(), file, params, progress);
  return true;
}

int32_t HEIFCountFrames(TIEStream& stream) {
  try {
    TOpenFile file(stream);
    std::string error;
    return Open(file, error) ? static_cast<int32_t>(file.Frames.size()) : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace quillmere
