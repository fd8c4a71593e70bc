/*
 * Decodes a JPEG 2000 file or bare codestream with OpenJPEG into a bitmap. ReadImage first reads
 * the boxes and main header through ReadJ2000Info, fills the record from them and refuses sizes
 * the file's bytes cannot hold. It then rewinds and lets OpenJPEG read the same bytes through a
 * TOpjStream. ChooseLayout decides from the decoded components how they make pixels and
 * OutputFormat picks the pixel format; Convert then walks the rows, mapping each output pixel to a
 * component sample through per-plane column and row tables. Progress reaches 10 before decoding,
 * 80 after it and 100 over the conversion, and one TOpjMessages gathers OpenJPEG's errors and
 * warnings for the whole read.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/jp2/jp2_boxes.h"
#include "imageio/jp2/jp2_glue.h"
#include "imageio/jp2/jp2_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/resample.h"

namespace quillmere {

namespace {

// Decoded samples a file may claim per byte of its codestream, plus a slack for small
// files. JPEG 2000 codes a flat area in almost nothing, so a complete codestream may claim
// much; one that is cut short (or damaged in its markers) is held to a ratio real pictures
// keep. A header that claims more is refused before OpenJPEG allocates for it.
constexpr int64_t kSamplesPerByte = 65536;
// A cut-short codestream gets a quarter of the complete ratio. Example: 10000 x 10000 pixels in 3
// components are 3e8 samples; after the slack of 2^25 (33554432) they need about 4066 bytes when
// complete and about 16263 when cut short.
constexpr int64_t kSamplesPerByteCutShort = 16384;
constexpr int64_t kSampleSlack = int64_t{1} << 25;
// Tile indexes are 16-bit numbers: a codestream cannot have more tiles.
constexpr int64_t kMaxTiles = 65535;
// The enumerated colour space of CIELab.
constexpr uint32_t kEnumCIELab = 14;
// The coarsest level a preview asks for.
constexpr uint32_t kMaxReduction = 5;

// Rounds up for non-negative a and positive b, as the reference-grid sizes need: CeilDiv(5, 2) is
// 3.
int64_t CeilDiv(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}
// Division by 2^shift rounded up, the size of a reduced resolution level: CeilDivPow2(5, 1) is 3,
// and a shift of 0 returns a unchanged.
int64_t CeilDivPow2(int64_t a, uint32_t shift) {
  return (a + (int64_t{1} << shift) - 1) >> shift;
}
// Rounds toward minus infinity even for negative a: FloorDiv(-3, 2) is -2, where plain division
// gives -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Converts pixels per metre to dots per inch: 11811 gives 299.99, rounded to 300. Anything below
// 1, NaN, or above a million falls back to the default.
int32_t DpiOf(double pixelsPerMetre, int32_t fallback) {
  const double dpi = pixelsPerMetre * 0.0254;
  if (!(dpi >= 1) || dpi > 1e6) return fallback;
  return static_cast<int32_t>(std::nearbyint(dpi));
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Refuses a header whose image the file cannot hold, before anything is decoded.
bool Plausible(const TJp2Info& info, TCodestreamEnd end, TProgressRec& progress) {
  const TJ2kSize& s = info.Size;
  // Checked first because the tile count comes straight from the header and a larger one cannot be
  // indexed.
  if (s.Tiles() > kMaxTiles) {
    progress.Fail("The JPEG 2000 codestream claims " + std::to_string(s.Tiles()) +
                  " tiles, more than the format allows");
    return false;
  }
  int64_t samples = s.Samples();
  // A palette turns each index into PaletteColumns samples per pixel, so the decoded size counts
  // those on top of the stored components.
  if (info.PaletteColumns > 0) samples += s.Width() * s.Height() * info.PaletteColumns;
  // A negative byte count is taken as 0, leaving only the slack.
  const int64_t bytes = std::max<int64_t>(info.CodestreamBytes, 0);
  const int64_t ratio =
      end == TCodestreamEnd::kComplete ? kSamplesPerByte : kSamplesPerByteCutShort;
  if (samples > bytes * ratio + kSampleSlack) {
    progress.Fail("The JPEG 2000 image claims " + std::to_string(s.Width()) + " x " +
                  std::to_string(s.Height()) + " pixels in " +
                  Plural(int64_t(s.Components.size()), "component", "components") +
                  ", more than its " + std::to_string(bytes) + " bytes of data can hold");
    return false;
  }
  return true;
}

// The resolution level a preview decodes: the coarsest whose size still covers the
// LoadToWidth x LoadToHeight box, as the JPEG reader chooses its scale.
uint32_t PreviewReduction(int32_t boxWidth, int32_t boxHeight, const TJ2kSize& s, uint32_t levels) {
  // Without a box the full resolution is decoded.
  if (boxWidth <= 0 || boxHeight <= 0) return 0;
  const double w = double(s.Width()), h = double(s.Height());
  // The image fitted inside the box with its aspect kept: 4000 x 3000 in a 500 x 500 box gives
  // scale 0.125 and a fit of 500 x 375.
  const double scale = std::min(boxWidth / w, boxHeight / h);
  const int64_t fitW = std::max<int64_t>(1, std::llround(w * scale));
  const int64_t fitH = std::max<int64_t>(1, std::llround(h * scale));
  uint32_t r = 0;
  // Steps down while the next level still covers the fit, always leaving at least one level and
  // going no coarser than kMaxReduction. For 4000 x 3000 at origin 0 with six levels: 2000 x 1500,
  // 1000 x 750 and 500 x 375 cover 500 x 375, but 250 x 188 does not, so 3 is returned.
  while (r + 1 < levels && r < kMaxReduction &&
         CeilDivPow2(s.X1, r + 1) - CeilDivPow2(s.X0, r + 1) >= fitW &&
         CeilDivPow2(s.Y1, r + 1) - CeilDivPow2(s.Y0, r + 1) >= fitH)
    ++r;
  return r;
}

// Resolution levels every component of the main header has.
uint32_t ResolutionLevels(opj_codec_t* codec) {
  // Reads the coding parameters of the main header; without them only full resolution is offered.
  opj_codestream_info_v2_t* cs = opj_get_cstr_info(codec);
  if (cs == nullptr) return 1;
  // Starts above what any component reports so the loop keeps the smallest count; a header without
  // per-component parameters counts as one level.
  uint32_t levels = 33;
  if (cs->m_default_tile_info.tccp_info != nullptr)
    for (OPJ_UINT32 c = 0; c < cs->nbcomps; ++c)
      levels = std::min(levels, cs->m_default_tile_info.tccp_info[c].numresolutions);
  else
    levels = 1;
  opj_destroy_cstr_info(&cs);
  // A component claiming zero levels still counts as one, so PreviewReduction then stays at full
  // resolution.
  return std::max<uint32_t>(levels, 1);
}

// How the decoded components make pixels.
enum class TModel { kGray, kRGB, kYCC, kCMYK };

// The pixel layout chosen from the decoded components; colour and alpha are indexes into
// image->comps.
struct TLayout {
  TModel model = TModel::kRGB;
  std::vector<uint32_t> colour;  // component indexes of the colour channels
  int32_t alpha = -1;            // component index of the opacity channel
  bool premultiplied = false;
  int32_t precision = 8;  // the largest of the colour channels
};

// The colour channels are always the first one, three or four components; precision is the largest
// of their precisions, at least 1.
TLayout ChooseLayout(opj_image_t* image, uint32_t enumCS, TProgressRec& progress) {
  TLayout l;
  const uint32_t n = image->numcomps;
  const opj_image_comp_t* c = image->comps;
  OPJ_COLOR_SPACE space = image->color_space;
  // As OpenJPEG's own decoder takes a codestream that does not say: three components with
  // sub-sampled colour are YCC, one or two are gray.
  if (space != OPJ_CLRSPC_SYCC && n == 3 && c[0].dx == c[0].dy && c[1].dx != 1)
    space = OPJ_CLRSPC_SYCC;
  else if (n <= 2)
    space = OPJ_CLRSPC_GRAY;
  // YCC is turned into RGB for the sub-samplings pictures use (none, 4:2:2, 4:2:0); other
  // layouts are shown as they are stored, as OpenJPEG's decoder does.
  if (space == OPJ_CLRSPC_SYCC &&
      !(n >= 3 && c[0].dx == 1 && c[0].dy == 1 && c[1].dx == c[2].dx && c[1].dy == c[2].dy &&
        ((c[1].dx == 1 && c[1].dy == 1) || (c[1].dx == 2 && c[1].dy <= 2))))
    space = OPJ_CLRSPC_SRGB;
  // The count stays 3 for RGB, for spaces not handled here and for CMYK with fewer than four
  // components.
  uint32_t colours = 3;
  switch (space) {
    case OPJ_CLRSPC_GRAY:
      l.model = TModel::kGray;
      colours = 1;
      break;
    case OPJ_CLRSPC_SYCC:
      l.model = TModel::kYCC;
      break;
    case OPJ_CLRSPC_CMYK:
      if (n >= 4) {
        l.model = TModel::kCMYK;
        colours = 4;
      }
      break;
    case OPJ_CLRSPC_EYCC:
      progress.Warn("The JPEG 2000 colour space e-sYCC is not converted");
      break;
    default:
      break;
  }
  if (enumCS == kEnumCIELab) progress.Warn("The JPEG 2000 colour space CIELab is not converted");
  for (uint32_t i = 0; i < colours; ++i) l.colour.push_back(i);
  // The first component after the colours that OpenJPEG marks as opacity becomes alpha.
  for (uint32_t i = colours; i < n && l.alpha < 0; ++i)
    if (c[i].alpha != 0) l.alpha = static_cast<int32_t>(i);
  // Failing a mark, a single extra component still counts as opacity: two gray components give
  // gray with alpha.
  if (l.alpha < 0 && n == colours + 1) l.alpha = static_cast<int32_t>(colours);
  // An alpha type of 2 marks premultiplied opacity, which Convert divides out.
  l.premultiplied = l.alpha >= 0 && c[l.alpha].alpha == 2;
  l.precision = 1;
  for (uint32_t i : l.colour) l.precision = std::max<int32_t>(l.precision, int32_t(c[i].prec));
  return l;
}

// One component as the pixels read it: which of its samples each output column and row
// takes (the nearest one on the reference grid, so sub-sampled components are stretched).
struct TPlane {
  const OPJ_INT32* data = nullptr;
  int64_t width = 0;
  // The stored column each output column reads; rows likewise. Both are clamped into the
  // component.
  std::vector<int32_t> columns;
  std::vector<int32_t> rows;
  int32_t precision = 8;
  bool isSigned = false;
};

// Fails on a component without data or with a zero size or step, which Convert reports as
// undisplayable. Output column x takes stored column floor((x0 + x) / dx) - cx0, where x0 and cx0
// are the image and component origins at the reduced level. Example: X0 = 3, dx = 2, no reduction:
// x0 = 3, cx0 = 2, so columns 0 to 3 read 0 (from -1, clamped), 0, 0, 1.
bool MakePlane(const opj_image_comp_t& c, const TJ2kSize& s, uint32_t r, int64_t outW, int64_t outH,
               TPlane& p) {
  if (c.data == nullptr || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0) return false;
  p.data = c.data;
  p.width = c.w;
  // Clamped so the shifts in Unsigned and Scale stay within 64 bits and never use a zero or
  // negative count.
  p.precision = std::clamp<int32_t>(int32_t(c.prec), 1, 31);
  p.isSigned = c.sgnd != 0;
  const int64_t x0 = CeilDivPow2(s.X0, r), y0 = CeilDivPow2(s.Y0, r);
  const int64_t cx0 = CeilDivPow2(CeilDiv(s.X0, c.dx), r);
  const int64_t cy0 = CeilDivPow2(CeilDiv(s.Y0, c.dy), r);
  p.columns.resize(static_cast<size_t>(outW));
  p.rows.resize(static_cast<size_t>(outH));
  for (int64_t x = 0; x < outW; ++x)
    p.columns[size_t(x)] =
        static_cast<int32_t>(std::clamp<int64_t>(FloorDiv(x0 + x, c.dx) - cx0, 0, c.w - 1));
  for (int64_t y = 0; y < outH; ++y)
    p.rows[size_t(y)] =
        static_cast<int32_t>(std::clamp<int64_t>(FloorDiv(y0 + y, c.dy) - cy0, 0, c.h - 1));
  return true;
}

// The samples of row `y` as stored (sub-sampled components stretched).
void RawRow(const TPlane& p, int64_t y, std::vector<int32_t>& out) {
  // The row offset is taken in 64 bits because a row index times a wide component can pass 32
  // bits.
  const OPJ_INT32* in = p.data + int64_t{p.rows[size_t(y)]} * p.width;
  const size_t n = p.columns.size();
  out.resize(n);
  for (size_t x = 0; x < n; ++x) out[x] = in[p.columns[x]];
}

// Samples made unsigned and clamped to `precision` bits.
void Unsigned(std::vector<int32_t>& row, int32_t precision, bool isSigned) {
  // Signed samples are shifted up by half the range: at 8 bits -128 becomes 0 and 127 becomes 255;
  // values outside the range are clamped.
  const int64_t offset = isSigned ? int64_t{1} << (precision - 1) : 0;
  const int64_t max = (int64_t{1} << precision) - 1;
  for (int32_t& v : row) v = static_cast<int32_t>(std::clamp<int64_t>(v + offset, 0, max));
}

// sYCC to RGB in place, with the rounding of OpenJPEG's own decoder.
void YccToRgb(std::vector<int32_t>& y, std::vector<int32_t>& cb, std::vector<int32_t>& cr,
              int32_t precision) {
  // All three components use the precision of Y, and chroma is centred on half the range. Example
  // at 8 bits: Y 128, Cb 128, Cr 255 give red 128 + 178 = 306, clamped to 255. The float products
  // are truncated toward zero.
  const int32_t offset = 1 << (precision - 1);
  const int32_t max = (1 << precision) - 1;
  for (size_t i = 0; i < y.size(); ++i) {
    const int32_t l = y[i], u = cb[i] - offset, v = cr[i] - offset;
    const int32_t r = l + static_cast<int32_t>(1.402 * static_cast<float>(v));
    const int32_t g =
        l - static_cast<int32_t>(0.344 * static_cast<float>(u) + 0.714 * static_cast<float>(v));
    const int32_t b = l + static_cast<int32_t>(1.772 * static_cast<float>(u));
    y[i] = std::clamp(r, 0, max);
    cb[i] = std::clamp(g, 0, max);
    cr[i] = std::clamp(b, 0, max);
  }
}

// Unsigned samples of `precision` bits scaled to `bits` (8 or 16) bits, rounded.
void Scale(std::vector<int32_t>& row, int32_t precision, int32_t bits) {
  // Example: 12 to 8 bits maps v to (v * 255 + 2047) / 4095, so 4095 gives 255 and 2048 gives 128.
  // Unsigned 64-bit arithmetic keeps v * 65535 from overflowing.
  if (precision == bits) return;
  const uint64_t from = (uint64_t{1} << precision) - 1;
  const uint64_t to = (uint64_t{1} << bits) - 1;
  for (int32_t& v : row) v = static_cast<int32_t>((uint64_t(v) * to + from / 2) / from);
}

// One-bit gray without opacity stays bilevel; a native request keeps gray as gray and colour above
// 8 bits at 16 bits per channel; every other case is 24-bit RGB.
TIEPixelFormat OutputFormat(const TLayout& l, bool native) {
  if (l.model == TModel::kGray) {
    if (l.precision == 1 && l.alpha < 0) return ie1g;
    if (native) return l.precision > 8 ? ie16g : ie8g;
    return ie24RGB;
  }
  return native && l.precision > 8 ? ie48RGB : ie24RGB;
}

// Fills the bitmap from the decoded components; false on a stop.
bool Convert(opj_image_t* image, const TLayout& l, const TJ2kSize& s, uint32_t reduction,
             TIEBitmap& bitmap, TProgressRec& progress) {
  const int64_t width = bitmap.Width(), height = bitmap.Height();
  const TIEPixelFormat format = bitmap.PixelFormat();
  // Samples are scaled to 16 bits for the 16-bit formats and to 8 bits otherwise; ie1g keeps its
  // 1-bit values unscaled below.
  const int32_t bits = format == ie16g || format == ie48RGB ? 16 : 8;
  std::vector<TPlane> planes(l.colour.size());
  for (size_t i = 0; i < l.colour.size(); ++i)
    if (!MakePlane(image->comps[l.colour[i]], s, reduction, width, height, planes[i])) return false;
  TPlane alphaPlane;
  TIEBitmap* alpha = nullptr;
  if (l.alpha >= 0) {
    if (!MakePlane(image->comps[l.alpha], s, reduction, width, height, alphaPlane)) return false;
    alpha = bitmap.GetAlphaChannel();
    if (alpha == nullptr) return false;
    alpha->SetFull(false);
  }
  std::vector<std::vector<int32_t>> rows(planes.size());
  std::vector<int32_t> a;
  for (int64_t y = 0; y < height; ++y) {
    for (size_t i = 0; i < planes.size(); ++i) RawRow(planes[i], y, rows[i]);
    if (l.model == TModel::kYCC) {
      // The YCC path converts the samples as decoded, then scales all three from the precision of
      // Y; the other models are first made unsigned.
      YccToRgb(rows[0], rows[1], rows[2], planes[0].precision);
      for (size_t i = 0; i < 3; ++i) Scale(rows[i], planes[0].precision, bits);
    } else {
      for (size_t i = 0; i < planes.size(); ++i) {
        Unsigned(rows[i], planes[i].precision, planes[i].isSigned);
        // Bilevel output keeps the 0 or 1 of a 1-bit component, so the packing below can test for
        // non-zero.
        if (format != ie1g) Scale(rows[i], planes[i].precision, bits);
      }
    }
    if (l.model == TModel::kCMYK) {
      // Ink amounts to light, as OpenJPEG's own decoder does without a profile.
      const int64_t max = (int64_t{1} << bits) - 1;
      for (size_t x = 0; x < rows[0].size(); ++x) {
        // Each colour becomes (max - ink) * (max - K) / max: at 8 bits, cyan 0 with K 128 gives
        // 255 * 127 / 255 = 127 for red.
        const int64_t k = max - rows[3][x];
        for (size_t i = 0; i < 3; ++i)
          rows[i][x] = static_cast<int32_t>((max - rows[i][x]) * k / max);
      }
    }
    if (alpha != nullptr) {
      RawRow(alphaPlane, y, a);
      Unsigned(a, alphaPlane.precision, alphaPlane.isSigned);
      // Opacity always ends at 8 bits, the depth of the alpha plane.
      Scale(a, alphaPlane.precision, 8);
      // Premultiplied colour is divided by the 8-bit opacity with rounding and capped at the
      // maximum: 64 with opacity 128 gives (64 * 255 + 64) / 128 = 128; zero opacity gives 0.
      if (l.premultiplied) {
        const int64_t max = (int64_t{1} << bits) - 1;
        for (size_t i = 0; i < (l.model == TModel::kGray ? 1u : 3u); ++i)
          for (size_t x = 0; x < a.size(); ++x)
            rows[i][x] = a[x] == 0 ? 0
                                   : static_cast<int32_t>(std::min<int64_t>(
                                         max, (int64_t{rows[i][x]} * 255 + a[x] / 2) / a[x]));
      }
      uint8_t* out = alpha->ScanLine(static_cast<int32_t>(y));
      if (out == nullptr) return false;
      for (int64_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(a[size_t(x)]);
    }
    uint8_t* out = bitmap.ScanLine(static_cast<int32_t>(y));
    if (out == nullptr) return false;
    const bool gray = l.model == TModel::kGray;
    const std::vector<int32_t>& r = rows[0];
    const std::vector<int32_t>& g = gray ? rows[0] : rows[1];
    const std::vector<int32_t>& b = gray ? rows[0] : rows[2];
    switch (format) {
      case ie1g:
        // Clearing the row leaves padding bits and unset pixels at 0. Pixels are packed most
        // significant bit first: pixel 10 sets bit 0x20 of byte 1.
        std::memset(out, 0, size_t(bitmap.RowLen()));
        for (int64_t x = 0; x < width; ++x)
          if (r[size_t(x)] != 0) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        break;
      case ie8g:
        for (int64_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(r[size_t(x)]);
        break;
      case ie16g:
        for (int64_t x = 0; x < width; ++x) {
          const auto v = static_cast<uint16_t>(r[size_t(x)]);
          std::memcpy(out + 2 * x, &v, 2);
        }
        break;
      case ie48RGB:
        for (int64_t x = 0; x < width; ++x) {
          const TRGB48 p{static_cast<uint16_t>(r[size_t(x)]), static_cast<uint16_t>(g[size_t(x)]),
                         static_cast<uint16_t>(b[size_t(x)])};
          std::memcpy(out + 6 * x, &p, 6);
        }
        break;
      default:
        // 24-bit rows are stored blue, green, red, the order the writer's Fill reads back.
        for (int64_t x = 0; x < width; ++x) {
          out[3 * x] = static_cast<uint8_t>(b[size_t(x)]);
          out[3 * x + 1] = static_cast<uint8_t>(g[size_t(x)]);
          out[3 * x + 2] = static_cast<uint8_t>(r[size_t(x)]);
        }
        break;
    }
    // Every 64 rows progress moves across 80 to 100: row 63 of 1000 reports 80 + 64 * 20 / 1000 =
    // 81. An abort stops the fill.
    if ((y & 63) == 63) {
      progress.Report(static_cast<int32_t>(80 + (y + 1) * 20 / height));
      if (progress.Aborting) return false;
    }
  }
  return true;
}

// Fills the record from the boxes and main header alone, so ReadJ2000Header and ReadImage report
// the same values before decoding; ReadImage later overwrites size, depth and samples with what
// was decoded.
void SetHeaderParams(const TJp2Info& info, TIOParams& params) {
  const TJ2kSize& s = info.Size;
  params.ResetInfo();
  params.SetImageCount(1);
  // Sides beyond the record's range are refused before decoding; the header shows them cut.
  params.SetWidth(static_cast<int32_t>(std::min<int64_t>(s.Width(), INT32_MAX)));
  params.SetHeight(static_cast<int32_t>(std::min<int64_t>(s.Height(), INT32_MAX)));
  params.OriginalWidth = params.Width;
  params.OriginalHeight = params.Height;
  params.ColorMap.clear();
  int32_t precision = 1;
  for (const TJ2kComponent& c : s.Components) precision = std::max(precision, c.Precision);
  // With a palette, the channels and depth are those of the palette's columns, not of the single
  // index component.
  const int32_t components =
      info.PaletteColumns > 0 ? info.PaletteColumns : static_cast<int32_t>(s.Components.size());
  params.BitsPerSample = info.PaletteColumns > 0 ? info.PaletteBits : s.Components[0].Precision;
  // An enumerated colour space of 17, or at most two channels, counts as gray; 18 is reported as
  // YCbCr.
  const bool gray = info.EnumCS == 17 || components <= 2;
  const int32_t colours = gray ? 1 : 3;
  // One channel beyond the colours counts as opacity even when no box marks it.
  const bool alpha = info.Alpha || components == colours + 1;
  params.SamplesPerPixel = colours + (alpha ? 1 : 0);
  params.J2000_ColorSpace = gray                ? ioJ2000_GRAYLEV
                            : info.EnumCS == 18 ? ioJ2000_YCbCr
                                                : ioJ2000_RGB;
  // The ICC profile is kept raw and marked not applied, and only when metadata is asked for.
  if (params.GetMetaData && !info.ICC.empty()) {
    params.InputICCProfile.Raw = info.ICC;
    params.InputICCProfile.Applied = false;
  }
  const TIEGlobalSettings& g = IEGlobalSettings();
  params.SetDpiX(DpiOf(info.ResolutionX, g.DefaultDpiX));
  params.SetDpiY(DpiOf(info.ResolutionY, g.DefaultDpiY));
}

bool ReadImage(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
               TOpjMessages& messages) {
  // Kept because ReadJ2000Info and CheckCodestreamEnd move the stream, and OpenJPEG must start
  // from the same first byte.
  const int64_t start = stream.Position();
  TJp2Info info;
  std::string error;
  if (!ReadJ2000Info(stream, info, error)) {
    progress.Fail(error);
    return false;
  }
  // The preview's box, before the header's size replaces it.
  const bool preview = params.JPEG_Scale == ioJPEG_AUTOCALC;
  const int32_t boxWidth = params.LoadToWidth, boxHeight = params.LoadToHeight;
  SetHeaderParams(info, params);
  // Whether the codestream reaches its end decides which samples-per-byte ratio Plausible applies.
  const TCodestreamEnd end = CheckCodestreamEnd(stream, info);
  if (!Plausible(info, end, progress)) return false;
  if (end == TCodestreamEnd::kCutShort)
    progress.Warn("The JPEG 2000 codestream is cut short; the image is decoded as far as it goes");

  // A file with boxes needs the JP2 decoder, a bare codestream the J2K one.
  TOpjCodecPtr codec(opj_create_decompress(info.Boxed ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) {
    progress.Fail("The JPEG 2000 decoder could not be started");
    return false;
  }
  // Messages are routed before setup so that setup errors can give the reason.
  messages.Attach(codec.get());
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) {
    progress.Fail(messages.Reason("The JPEG 2000 decoder could not be set up"));
    return false;
  }
  // A cut-short codestream is decoded as far as it goes.
  opj_decoder_set_strict_mode(codec.get(), OPJ_FALSE);
  // The thread count follows the declared full size, already known from the header.
  opj_codec_set_threads(codec.get(), IEGetRequiredThreads(params.Width, params.Height));
  // Rewinds so that OpenJPEG's offsets, relative to this position, match the file.
  stream.Seek(start);
  TOpjStream input(stream, true);
  if (input.Handle() == nullptr) {
    progress.Fail("Not enough memory to read the JPEG 2000 file");
    return false;
  }
  opj_image_t* header = nullptr;
  const bool headerRead = opj_read_header(input.Handle(), codec.get(), &header);
  // The image is owned from here even when the header read fails, so a partial header is released
  // on every return.
  TOpjImagePtr image(header);
  if (!headerRead || !image || image->numcomps == 0) {
    progress.Fail(messages.Reason("The JPEG 2000 header could not be read"));
    return false;
  }
  // Only a preview decodes below full resolution.
  const uint32_t reduction =
      preview ? PreviewReduction(boxWidth, boxHeight, info.Size, ResolutionLevels(codec.get())) : 0;
  // The size of the decoded level on the reference grid. It is checked against the int32 range and
  // the frame limit before any pixel buffer is made.
  const int64_t width = CeilDivPow2(info.Size.X1, reduction) - CeilDivPow2(info.Size.X0, reduction);
  const int64_t height =
      CeilDivPow2(info.Size.Y1, reduction) - CeilDivPow2(info.Size.Y0, reduction);
  if (width > INT32_MAX || height > INT32_MAX || !IEFrameSizeAllowed(width, height)) {
    progress.Fail(IEFrameTooLargeMessage(width, height));
    return false;
  }
  // Level 0 needs no call; any other level must be set before opj_decode.
  if (reduction > 0 && !opj_set_decoded_resolution_factor(codec.get(), reduction)) {
    progress.Fail(messages.Reason("The JPEG 2000 resolution level could not be chosen"));
    return false;
  }
  progress.Report(10);
  const bool decoded = opj_decode(codec.get(), input.Handle(), image.get());
  if (!decoded) {
    progress.Fail(messages.Reason("The JPEG 2000 image data could not be decoded"));
    return false;
  }
  // A codestream whose end cannot be finished keeps its decoded pixels, with a warning.
  if (!opj_end_decompress(codec.get(), input.Handle()))
    progress.Warn(messages.Reason("The JPEG 2000 codestream does not end properly"));
  progress.Report(80);

  const TLayout layout = ChooseLayout(image.get(), info.EnumCS, progress);
  const TIEPixelFormat format = OutputFormat(layout, params.NativePixelFormat);
  // Drops an alpha plane left from an earlier image; Convert asks for one only when the layout has
  // opacity.
  bitmap.RemoveAlphaChannel();
  if (!bitmap.Allocate(static_cast<int32_t>(width), static_cast<int32_t>(height), format)) {
    progress.Fail("Not enough memory for a JPEG 2000 image of " + std::to_string(width) + " x " +
                  std::to_string(height) + " pixels");
    return false;
  }
  // Convert may stop on an abort, which already carries its reason; any other false means a
  // component could not be mapped.
  if (!Convert(image.get(), layout, info.Size, reduction, bitmap, progress)) {
    if (!progress.Aborting) progress.Fail("The decoded JPEG 2000 components cannot be shown");
    return false;
  }
  // The record now holds the decoded size, reduced for a preview, and the depth and channels of
  // the layout rather than those of the header.
  params.SetWidth(static_cast<int32_t>(width));
  params.SetHeight(static_cast<int32_t>(height));
  params.BitsPerSample = layout.precision;
  params.SamplesPerPixel = (layout.model == TModel::kGray ? 1 : 3) + (layout.alpha >= 0 ? 1 : 0);
  progress.Report(100);
  return true;
}

}  // namespace

void ReadJ2000Stream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress) {
  // The messages outlive ReadImage so that warnings reach progress even after a failure.
  TOpjMessages messages;
  const bool ok = ReadImage(stream, bitmap, params, progress, messages);
  messages.PassWarnings(progress);
  // A reason already given leaves progress aborting and is kept; a failure without one gets
  // OpenJPEG's first error.
  if (!ok && !progress.Aborting)
    progress.Fail(messages.Reason("The JPEG 2000 file could not be read"));
}

// Reads only the boxes and header through ReadJ2000Info; OpenJPEG is not started.
bool ReadJ2000Header(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  TJp2Info info;
  std::string error;
  if (!ReadJ2000Info(stream, info, error)) {
    progress.Fail(error);
    return false;
  }
  SetHeaderParams(info, params);
  return true;
}

}  // namespace quillmere
