/*
 * Writes one bitmap as a TIFF page through libtiff, either as a new file at the stream's position
 * or as a page appended to an existing TIFF. TIFFWriteStream first checks an existing file when
 * appending, then Decide turns the parameter record and the bitmap's pixel format into a TPlan and
 * writes the chosen layout back into the record. The tag setters then describe that plan to
 * libtiff, EncodeRow turns each bitmap row into file samples, and the rows go out in strips, or
 * row by row for JPEG, before the directory is written. Any failure or abort is reported through
 * the progress record and returns 0 pages.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/gif/two_colour.h"
#include "imageio/jpeg/exif.h"
#include "imageio/tiff/tiff_glue.h"
#include "imageio/tiff/tiff_ifd_copy.h"
#include "imageio/tiff/tiff_io.h"
#include "imageio/tiff/tiff_metadata.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/quantizer.h"

namespace quillmere {

namespace {

// Strips of about this many bytes of bitmap rows, unless a strip count is asked for.
constexpr int64_t kStripBytes = 524288;

constexpr uint32_t kTagRating = 18246;
// The four tags after kTagXPTitle are the other XP texts, in the order kExtraFields lists them.
constexpr uint32_t kTagXPTitle = 40091;

// The first-directory tags of the EXIF set that libtiff does not know.
const TIFFFieldInfo kExtraFields[] = {
    {kTagRating, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("Rating")},
    {kTagXPTitle, -3, -3, TIFF_BYTE, FIELD_CUSTOM, 1, 1, const_cast<char*>("XPTitle")},
    {kTagXPTitle + 1, -3, -3, TIFF_BYTE, FIELD_CUSTOM, 1, 1, const_cast<char*>("XPComment")},
    {kTagXPTitle + 2, -3, -3, TIFF_BYTE, FIELD_CUSTOM, 1, 1, const_cast<char*>("XPAuthor")},
    {kTagXPTitle + 3, -3, -3, TIFF_BYTE, FIELD_CUSTOM, 1, 1, const_cast<char*>("XPKeywords")},
    {kTagXPTitle + 4, -3, -3, TIFF_BYTE, FIELD_CUSTOM, 1, 1, const_cast<char*>("XPSubject")},
};

// The four CCITT choices are the ones Decide later allows only for 1-bit bitmaps.
bool IsCCITT(TIOTIFFCompression c) {
  return c == ioTIFF_CCITT1D || c == ioTIFF_G3FAX1D || c == ioTIFF_G3FAX2D || c == ioTIFF_G4FAX;
}

bool IsJPEG(TIOTIFFCompression c) {
  return c == ioTIFF_JPEG || c == ioTIFF_OLDJPEG;
}

// An alpha plane that is not fully opaque.
bool HasTransparency(const TIEBitmap& bitmap) {
  // Without an alpha plane the bitmap counts as opaque.
  const TIEBitmap* alpha = bitmap.GetAlphaChannelOpt();
  if (alpha == nullptr) return false;
  for (int32_t y = 0; y < alpha->Height(); ++y) {
    const uint8_t* row = alpha->ScanLine(y);
    // A row the plane cannot give is skipped and counted as opaque.
    if (row == nullptr) continue;
    for (int32_t x = 0; x < alpha->Width(); ++x)
      if (row[x] != 255) return true;
  }
  return false;
}

// Null when the conversion did not reach the asked format; UseCopy then leaves plan.work null,
// which every caller checks.
std::unique_ptr<TIEBitmap> ConvertedCopy(const TIEBitmap& source, TIEPixelFormat format) {
  auto copy = std::make_unique<TIEBitmap>();
  copy->Assign(&source);
  copy->ConvertToPixelFormat(format);
  if (copy->PixelFormat() != format) return nullptr;
  return copy;
}

// UTF-8 to the 16-bit little-endian text of the XP tags, with its 16-bit terminator.
std::vector<uint8_t> XPText(const std::string& text) {
  std::vector<uint8_t> out;
  // Each lead byte sets how many continuation bytes follow and which of its bits are kept; a
  // sequence cut short by the end of the text keeps what was read. Example: "é" is 0xC3 0xA9,
  // giving extra 1, c = 0x03, then 0x03 << 6 | 0x29 = 0xE9, stored as E9 00.
  for (size_t i = 0; i < text.size();) {
    uint32_t c = static_cast<uint8_t>(text[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
    ++i;
    for (; extra > 0 && i < text.size(); --extra, ++i) c = c << 6 | (text[i] & 0x3F);
    auto put = [&out](uint32_t unit) {
      out.push_back(static_cast<uint8_t>(unit));
      out.push_back(static_cast<uint8_t>(unit >> 8));
    };
    // Code points above the 16-bit range become a surrogate pair: 0x1F600 minus 0x10000 is 0xF600,
    // giving 0xD83D and then 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  // Both terminator bytes are counted in the size SetXP passes on.
  out.push_back(0);
  out.push_back(0);
  return out;
}

// What is written, decided from the parameter record and the bitmap.
struct TPlan {
  const TIEBitmap* work = nullptr;  // W: the bitmap whose rows are encoded
  std::unique_ptr<TIEBitmap> copy;  // W when it had to be converted
  std::unique_ptr<TIEQuantizer> quantizer;
  std::vector<TRGB> palette;
  bool gray = false;      // quantizer indexes are gray levels
  bool alpha = false;     // an alpha sample follows the colour samples
  bool invert = false;    // bilevel rows inverted (0 = white)
  bool jpegGray = false;  // JPEG of an RGB image in gray
  int32_t bits = 8;       // bits per sample written
  int32_t colours = 3;    // colour samples written
  uint16_t photometric = PHOTOMETRIC_RGB;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t predictor = PREDICTOR_NONE;
  uint32_t t4Options = 0;
  uint32_t rowsPerStrip = 1;
};

// Takes ownership of the converted copy and makes it the encoded bitmap; a null copy makes
// plan.work null.
void UseCopy(TPlan& plan, std::unique_ptr<TIEBitmap> copy) {
  plan.copy = std::move(copy);
  plan.work = plan.copy.get();
}

// Decides the layout and corrects BitsPerSample, SamplesPerPixel, TIFF_PhotometInterpret
// and TIFF_Compression to describe it. False when a conversion could not be allocated.
bool Decide(const TIEBitmap& bitmap, TIOParams& params, TPlan& plan) {
  // B, S, P and C are worked on as copies and written back to params only once the whole plan is
  // decided.
  int32_t B = params.BitsPerSample;
  int32_t S = params.SamplesPerPixel;
  TIOTIFFPhotometInterpret P = params.TIFF_PhotometInterpret;
  TIOTIFFCompression C = params.TIFF_Compression;
  const bool transparent = HasTransparency(bitmap);
  plan.work = &bitmap;
  TIEPixelFormat wf = bitmap.PixelFormat();
  // Gray and palette bitmaps go the way of 24-bit images, and JPEG takes 8-bit samples;
  // 16-bit gray is written as it is when that is what is asked.
  const bool keep16 = wf == ie16g && B == 16 && S == 1 && !IsJPEG(C);
  // A first conversion to 24-bit RGB, so later steps see only ie1g, ie16g (kept), ie24RGB,
  // ie48RGB, ieCMYK or ieCIELab.
  if (wf == ie8g || wf == ie8p || (wf == ie16g && !keep16) || (IsJPEG(C) && wf == ie48RGB)) {
    UseCopy(plan, ConvertedCopy(bitmap, ie24RGB));
    if (!plan.work) return false;
    wf = ie24RGB;
  }

  if (IsJPEG(C)) {
    B = 8;
    if (S != 1 && S != 3) S = 3;
  }
  if ((wf == ie1g || wf == ie24RGB) && S == 1 && B == 1) P = ioTIFF_BLACKISZERO;
  // An 8-bit request with one or two samples becomes a palette image when opaque; with real
  // transparency it becomes uncompressed 4-sample RGB instead. Traced further, that 4-sample case
  // is reset to 3 samples of 8 bits by the two rules below, and the alpha sample is added back by
  // plan.alpha.
  if (wf == ie24RGB && S <= 2 && B == 8) {
    if (!transparent) {
      P = ioTIFF_RGBPALETTE;
      S = 1;
    } else {
      P = ioTIFF_RGB;
      S = 4;
      B = 8;
      C = ioTIFF_UNCOMPRESSED;
    }
  }
  const bool bilevel = B == 1 && S == 1 && (P == ioTIFF_WHITEISZERO || P == ioTIFF_BLACKISZERO);
  // The bitmap must be 1-bit exactly when a bilevel layout is written: other layouts take it as
  // RGB, and a bilevel layout turns any other bitmap into two colours.
  if (!bilevel && wf == ie1g) {
    UseCopy(plan, ConvertedCopy(*plan.work, ie24RGB));
    if (!plan.work) return false;
    wf = ie24RGB;
  } else if (bilevel && wf != ie1g) {
    UseCopy(plan, IETwoColourBilevel(*plan.work));
    if (!plan.work) return false;
    wf = ie1g;
  }
  // Layouts that cannot come from a quantizer; in the else branches one sample of at most 8 bits
  // (or 16) goes through the quantizer, or 16-bit gray stays as it is.
  if (S != 1 || (B > 8 && B != 16) || (B <= 1 && P != ioTIFF_RGBPALETTE)) {
    if ((S == 1 || S == 4) && wf == ie24RGB) {
      S = 3;
      B = 24;
      P = ioTIFF_BLACKISZERO;
    }
  } else if (wf == ie16g) {
    P = ioTIFF_BLACKISZERO;
  } else if (wf == ie24RGB) {
    // Palette size follows the depth: 4 bits give 16 entries, 1 bit gives 2, and 8 or 16 bits give
    // 256.
    const int32_t colors = B >= 8 ? 256 : 1 << std::max(B, 1);
    plan.palette.assign(static_cast<size_t>(colors), TRGB{0, 0, 0});
    plan.quantizer = std::make_unique<TIEQuantizer>(*plan.work, colors, plan.palette.data());
    // When the quantizer finds only gray levels, the indexes are written as gray values with no
    // colour map.
    if (plan.quantizer->Gray()) {
      P = ioTIFF_BLACKISZERO;
      plan.gray = true;
    } else {
      P = ioTIFF_RGBPALETTE;
      // A palette keeps only the lossless compressions chosen; CCITT or JPEG then becomes
      // uncompressed.
      if (C != ioTIFF_LZW && C != ioTIFF_PACKBITS && C != ioTIFF_ZIP && C != ioTIFF_DEFLATE)
        C = ioTIFF_UNCOMPRESSED;
      if (B == 16) B = 8;
    }
  }
  // From here on the rules repair combinations left over from the request, so that samples, depth
  // and photometric agree with the bitmap's format.
  if (P == ioTIFF_RGBPALETTE && S > 1) P = ioTIFF_RGB;
  if (wf == ie48RGB) S = 3, B = 16, P = ioTIFF_RGB;
  if (B > 8 && S != 1) S = 3, B = 8, P = ioTIFF_RGB;
  if ((P == ioTIFF_BLACKISZERO || P == ioTIFF_WHITEISZERO) && B == 8 && S == 3) P = ioTIFF_RGB;
  if (P == ioTIFF_RGB && S == 1 && B == 1) P = ioTIFF_BLACKISZERO;
  if (P == ioTIFF_YCBCR && !IsJPEG(C)) P = ioTIFF_RGB;
  if (P == ioTIFF_RGB && S > 3) S = 3;
  if (wf == ie48RGB) S = 3, B = 16, P = ioTIFF_RGB;
  if (wf == ieCMYK) S = 4, B = 8, P = ioTIFF_CMYK;
  // Only the quantizer's gray and palette outputs take other depths than 8 and 16.
  if (!plan.quantizer && wf != ie1g && B != 16) B = 8;

  // The photometric code and the sample layout that go with it.
  switch (P) {
    case ioTIFF_WHITEISZERO:
    case ioTIFF_BLACKISZERO:
      plan.photometric = PHOTOMETRIC_MINISBLACK;
      break;
    case ioTIFF_RGBPALETTE:
      plan.photometric = PHOTOMETRIC_PALETTE;
      break;
    case ioTIFF_CMYK:
      plan.photometric = PHOTOMETRIC_SEPARATED;
      S = 4;
      break;
    case ioTIFF_CIELAB:
      plan.photometric = PHOTOMETRIC_CIELAB;
      break;
    default:
      plan.photometric = PHOTOMETRIC_RGB;
      break;
  }
  // Separated or CIELab output of an RGB bitmap needs the bitmap converted into that space so
  // EncodeRow can copy its samples.
  if (plan.photometric == PHOTOMETRIC_SEPARATED && wf == ie24RGB) {
    UseCopy(plan, ConvertedCopy(*plan.work, ieCMYK));
    if (!plan.work) return false;
    wf = ieCMYK;
  } else if (plan.photometric == PHOTOMETRIC_CIELAB && wf == ie24RGB) {
    UseCopy(plan, ConvertedCopy(*plan.work, ieCIELab));
    if (!plan.work) return false;
    wf = ieCIELab;
    S = 3;
    B = 8;
  }

  // Maps the requested compression to libtiff's code; G3 2D is the only case that sets T4 options.
  switch (C) {
    case ioTIFF_CCITT1D:
      plan.compression = COMPRESSION_CCITTRLE;
      break;
    case ioTIFF_G3FAX1D:
      plan.compression = COMPRESSION_CCITTFAX3;
      break;
    case ioTIFF_G3FAX2D:
      plan.compression = COMPRESSION_CCITTFAX3;
      plan.t4Options = GROUP3OPT_2DENCODING;
      break;
    case ioTIFF_G4FAX:
      plan.compression = COMPRESSION_CCITTFAX4;
      break;
    case ioTIFF_LZW:
      plan.compression = COMPRESSION_LZW;
      break;
    case ioTIFF_OLDJPEG:
    case ioTIFF_JPEG:
      // libtiff writes only the JPEG form that replaced the old one.
      C = ioTIFF_JPEG;
      plan.compression = COMPRESSION_JPEG;
      break;
    case ioTIFF_PACKBITS:
      plan.compression = COMPRESSION_PACKBITS;
      break;
    case ioTIFF_ZIP:
    case ioTIFF_DEFLATE:
      plan.compression = COMPRESSION_DEFLATE;
      break;
    default:
      plan.compression = COMPRESSION_NONE;
      break;
  }
  // CCITT stays only on a 1-bit bitmap, written as MinIsWhite with inverted rows; any other bitmap
  // is written uncompressed.
  if (IsCCITT(C)) {
    if (wf == ie1g) {
      plan.photometric = PHOTOMETRIC_MINISWHITE;
      plan.invert = true;
    } else {
      plan.compression = COMPRESSION_NONE;
      C = ioTIFF_UNCOMPRESSED;
    }
  }
  // For JPEG, CMYK and one-sample images keep their colour space, and only colour RGB follows the
  // requested JPEG colour space; gray turns RGB rows into one gray sample.
  if (plan.compression == COMPRESSION_JPEG) {
    if (wf == ieCMYK) {
      plan.photometric = PHOTOMETRIC_SEPARATED;
    } else if (plan.photometric == PHOTOMETRIC_MINISBLACK || S == 1) {
      plan.photometric = PHOTOMETRIC_MINISBLACK;
    } else {
      switch (params.TIFF_JPEGColorSpace) {
        case ioJPEG_GRAYLEV:
          plan.photometric = PHOTOMETRIC_MINISBLACK;
          plan.jpegGray = true;
          S = 1;
          P = ioTIFF_BLACKISZERO;
          break;
        case ioJPEG_YCbCr:
          plan.photometric = PHOTOMETRIC_YCBCR;
          P = ioTIFF_YCBCR;
          break;
        default:
          plan.photometric = PHOTOMETRIC_RGB;
          P = ioTIFF_RGB;
          break;
      }
    }
  }

  // Written depth and colour sample count: 1-bit bitmaps, quantizer indexes, 16-bit gray and JPEG
  // gray each give one sample.
  plan.bits = wf == ie1g ? 1 : B;
  plan.colours = wf == ie1g ? 1 : plan.quantizer || wf == ie16g || plan.jpegGray ? 1 : S;
  if (wf == ie48RGB) plan.colours = 3;
  // Alpha is written only beside three or four colour samples and only with uncompressed or
  // lossless compressions, so never with JPEG or CCITT.
  plan.alpha = transparent && (plan.colours == 3 || plan.colours == 4) &&
               (C == ioTIFF_UNCOMPRESSED || C == ioTIFF_UNKNOWN || C == ioTIFF_LZW ||
                C == ioTIFF_PACKBITS || C == ioTIFF_ZIP || C == ioTIFF_DEFLATE);
  // The horizontal predictor is used only for 8-bit, 3-sample RGB LZW without alpha.
  if (C == ioTIFF_LZW && plan.bits == 8 && plan.colours == 3 &&
      plan.photometric == PHOTOMETRIC_RGB && !plan.alpha)
    plan.predictor = PREDICTOR_HORIZONTAL;

  // Deflate takes the strips of the other compressions instead of one strip of all rows:
  // libtiff's fast deflate coder works a strip at a time, and readers need not hold the
  // whole image as one strip.
  const int32_t height = plan.work->Height();
  // JPEG is one strip of all rows. Otherwise the strip count is the asked one, or rows times row
  // bytes over kStripBytes, at least 1: 1000 rows of 3000 bytes give 5 strips of 200 rows; an
  // asked count of 3 gives 333 rows, so a fourth strip of 1 row follows.
  if (plan.compression == COMPRESSION_JPEG) {
    plan.rowsPerStrip = static_cast<uint32_t>(height);
  } else {
    int64_t strips = params.TIFF_StripCount;
    if (strips <= 0) strips = std::max<int64_t>(1, height * plan.work->RowLen() / kStripBytes);
    plan.rowsPerStrip = static_cast<uint32_t>(std::max<int64_t>(1, height / strips));
  }

  // The record now describes what is written, not what was asked.
  params.BitsPerSample = plan.bits;
  params.SamplesPerPixel = plan.colours;
  params.TIFF_PhotometInterpret = P;
  params.TIFF_Compression = C;
  return true;
}

// Fills `out` with row `y` as the file stores it.
void EncodeRow(const TPlan& plan, int32_t y, const TIEBitmap* alphaPlane,
               std::vector<uint8_t>& indexes, uint8_t* out) {
  const TIEBitmap& w = *plan.work;
  const int32_t width = w.Width();
  const uint8_t* in = w.ScanLine(y);
  // The alpha row is fetched only when alpha is written and the bitmap has a plane; otherwise
  // opaque values are written.
  const uint8_t* a = plan.alpha && alphaPlane != nullptr ? alphaPlane->ScanLine(y) : nullptr;
  switch (w.PixelFormat()) {
    case ie1g: {
      const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
      // With inversion, 1 bits of the bitmap become 0 bits, the white of a MinIsWhite page;
      // padding bits in the last byte are inverted as well.
      if (plan.invert)
        for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~in[i]);
      else
        std::memcpy(out, in, bytes);
      break;
    }
    case ie16g:
      std::memcpy(out, in, static_cast<size_t>(width) * 2);
      break;
    case ie24RGB: {
      const auto* rgb = reinterpret_cast<const TRGB*>(in);
      if (plan.quantizer) {
        plan.quantizer->GetRGBIndexRow(rgb, width, indexes.data());
        // Quantizer indexes are stored as bytes, as 16-bit values scaled by 257 (255 becomes
        // 65535), or packed most significant bit first at smaller depths.
        if (plan.bits == 8) {
          std::memcpy(out, indexes.data(), static_cast<size_t>(width));
        } else if (plan.bits == 16) {
          for (int32_t x = 0; x < width; ++x) {
            const auto v = static_cast<uint16_t>(indexes[size_t(x)] * 257);
            std::memcpy(out + 2 * x, &v, 2);
          }
        } else {
          // The row is cleared first since bits are only ORed in. Example at 4 bits: pixel 3
          // starts at bit 12, so its top bit goes into byte 1 with mask 0x08.
          std::memset(out, 0, (static_cast<size_t>(width) * plan.bits + 7) / 8);
          for (int32_t x = 0; x < width; ++x) {
            const int64_t bit = int64_t{x} * plan.bits;
            const uint32_t v = indexes[size_t(x)];
            for (int32_t i = 0; i < plan.bits; ++i)
              if ((v >> (plan.bits - 1 - i)) & 1u)
                out[(bit + i) >> 3] |= uint8_t(0x80 >> ((bit + i) & 7));
          }
        }
      } else if (plan.jpegGray) {
        // A weighted sum of the channels using the global gray coefficients, divided by 100.
        const TIEGlobalSettings& g = IEGlobalSettings();
        for (int32_t x = 0; x < width; ++x)
          out[x] = static_cast<uint8_t>((rgb[x].r * g.RedToGrayCoef + rgb[x].g * g.GreenToGrayCoef +
                                         rgb[x].b * g.BlueToGrayCoef) /
                                        100);
      } else {
        const size_t step = plan.alpha ? 4 : 3;
        for (int32_t x = 0; x < width; ++x) {
          uint8_t* d = out + size_t(x) * step;
          d[0] = rgb[x].r;
          d[1] = rgb[x].g;
          d[2] = rgb[x].b;
          if (plan.alpha) d[3] = a != nullptr ? a[x] : 255;
        }
      }
      break;
    }
    case ieCMYK: {
      const size_t step = plan.alpha ? 5 : 4;
      for (int32_t x = 0; x < width; ++x) {
        uint8_t* d = out + size_t(x) * step;
        // The bitmap's CMYK values are stored as 255 minus each ink value.
        for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(255 - in[4 * x + i]);
        if (plan.alpha) d[4] = a != nullptr ? a[x] : 255;
      }
      break;
    }
    case ie48RGB: {
      const auto* s = reinterpret_cast<const uint16_t*>(in);
      auto* d = reinterpret_cast<uint16_t*>(out);
      const size_t step = plan.alpha ? 4 : 3;
      for (int32_t x = 0; x < width; ++x) {
        // Alpha is scaled from 8 to 16 bits by 257; the fourth value is copied only when step is
        // 4.
        uint16_t pixel[4] = {s[3 * x], s[3 * x + 1], s[3 * x + 2],
                             static_cast<uint16_t>(a != nullptr ? a[x] * 257 : 65535)};
        std::memcpy(d + size_t(x) * step, pixel, step * 2);
      }
      break;
    }
    case ieCIELab:
      std::memcpy(out, in, static_cast<size_t>(width) * 3);
      break;
    default:
      break;
  }
}

void SetTexts(TIFF* tif, uint32_t tag, const std::string& text) {
  // Empty texts set no tag.
  if (!text.empty()) TIFFSetField(tif, tag, text.c_str());
}

void SetXP(TIFF* tif, uint32_t tag, const std::string& text) {
  if (text.empty()) return;
  const std::vector<uint8_t> data = XPText(text);
  // The byte count is passed before the data, as the -3 counts of the XP entries in kExtraFields
  // take it.
  TIFFSetField(tif, tag, static_cast<uint32_t>(data.size()), data.data());
}

// A negative value marks a value as not known; one unknown value drops the whole tag.
bool Known(const double* values, size_t n) {
  return std::all_of(values, values + n, [](double v) { return v >= 0; });
}

// n is at most 6 in every call here, which is the size of f.
void SetRationals(TIFF* tif, uint32_t tag, const double* values, size_t n) {
  if (!Known(values, n)) return;
  float f[6];
  for (size_t i = 0; i < n; ++i) f[i] = static_cast<float>(values[i]);
  TIFFSetField(tif, tag, f);
}

int32_t OrientationToWrite(const TIOParams& params) {
  // A TIFF orientation of 2 to 8 wins, then the EXIF one when EXIF data is present, else 1
  // (upright).
  if (params.TIFF_Orientation >= 2 && params.TIFF_Orientation <= 8) return params.TIFF_Orientation;
  if (params.EXIF_HasEXIFData && params.EXIF_Orientation >= 2 && params.EXIF_Orientation <= 8)
    return params.EXIF_Orientation;
  return 1;
}

// The tags written before the pixel data: resolution and description, or the EXIF set.
void SetDescriptiveTags(TTiffClient& c, const TIOParams& params, int32_t width, int32_t height) {
  TIFF* tif = c.Handle();
  const TIEGlobalSettings& g = IEGlobalSettings();
  const int32_t orientation = OrientationToWrite(params);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // Without EXIF data only the description, the resolution (asked DPI, else the global default)
  // and a non-upright orientation are written.
  if (!params.EXIF_HasEXIFData) {
    SetTexts(tif, TIFFTAG_IMAGEDESCRIPTION, params.TIFF_ImageDescription);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION,
                 static_cast<float>(params.DpiX > 0 ? params.DpiX : g.DefaultDpiX));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION,
                 static_cast<float>(params.DpiY > 0 ? params.DpiY : g.DefaultDpiY));
    // A picture stored turned must stay shown upright.
    if (orientation != 1) TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    return;
  }
  SetTexts(tif, TIFFTAG_IMAGEDESCRIPTION, params.EXIF_ImageDescription);
  // EXIF resolution comes first, then the asked DPI, then the global default.
  const double xRes = params.EXIF_XResolution > 0 ? params.EXIF_XResolution
                                                  : (params.DpiX > 0 ? params.DpiX : g.DefaultDpiX);
  const double yRes = params.EXIF_YResolution > 0 ? params.EXIF_YResolution
                                                  : (params.DpiY > 0 ? params.DpiY : g.DefaultDpiY);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(xRes));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(yRes));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  SetTexts(tif, TIFFTAG_SOFTWARE, params.EXIF_Software);
  // The extra fields must be merged before any of their tags is set.
  TIFFMergeFieldInfo(tif, kExtraFields, sizeof kExtraFields / sizeof kExtraFields[0]);
  // A negative rating means none is written.
  if (params.EXIF_XPRating >= 0) TIFFSetField(tif, kTagRating, params.EXIF_XPRating);
  SetXP(tif, kTagXPTitle, params.EXIF_XPTitle);
  SetXP(tif, kTagXPTitle + 1, params.EXIF_XPComment);
  SetXP(tif, kTagXPTitle + 2, params.EXIF_XPAuthor);
  SetXP(tif, kTagXPTitle + 3, params.EXIF_XPKeywords);
  SetXP(tif, kTagXPTitle + 4, params.EXIF_XPSubject);
  SetTexts(tif, TIFFTAG_ARTIST, params.EXIF_Artist);
  SetTexts(tif, TIFFTAG_MAKE, params.EXIF_Make);
  SetTexts(tif, TIFFTAG_MODEL, params.EXIF_Model);
  SetTexts(tif, TIFFTAG_DATETIME, params.EXIF_DateTime);
  SetRationals(tif, TIFFTAG_WHITEPOINT, params.EXIF_WhitePoint.data(), 2);
  if (params.EXIF_YCbCrPositioning > 0)
    TIFFSetField(tif, TIFFTAG_YCBCRPOSITIONING, params.EXIF_YCbCrPositioning);
  SetRationals(tif, TIFFTAG_PRIMARYCHROMATICITIES, params.EXIF_PrimaryChromaticities.data(), 6);
  SetRationals(tif, TIFFTAG_YCBCRCOEFFICIENTS, params.EXIF_YCbCrCoefficients.data(), 3);
  SetRationals(tif, TIFFTAG_REFERENCEBLACKWHITE, params.EXIF_ReferenceBlackWhite.data(), 6);
  SetTexts(tif, TIFFTAG_COPYRIGHT, params.EXIF_Copyright);

  // The EXIF and GPS directories, as the EXIF coder builds them, go into the file here.
  uint64_t exif = 0, gps = 0;
  // The EXIF directories are appended to the stream through the client, in the file's byte order,
  // and their offsets, when not 0, go into the main directory.
  TiffAppendExifDirectories(SaveEXIFToStandardBuffer(params, width, height), c.Stream(), c.Base(),
                            TIFFIsBigEndian(tif) != 0, exif, gps);
  if (exif != 0) TIFFSetField(tif, TIFFTAG_EXIFIFD, exif);
  if (gps != 0) TIFFSetField(tif, TIFFTAG_GPSIFD, gps);
}

void SetMetadataTags(TIFF* tif, const TIOParams& params, const TPlan& plan) {
  SetTexts(tif, TIFFTAG_DOCUMENTNAME, params.TIFF_DocumentName);
  SetTexts(tif, TIFFTAG_PAGENAME, params.TIFF_PageName);
  if (params.TIFF_XPos != 0)
    TIFFSetField(tif, TIFFTAG_XPOSITION, static_cast<float>(params.TIFF_XPos));
  if (params.TIFF_YPos != 0)
    TIFFSetField(tif, TIFFTAG_YPOSITION, static_cast<float>(params.TIFF_YPos));
  if (params.TIFF_NewSubfileType != 0)
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, static_cast<uint32_t>(params.TIFF_NewSubfileType));
  // The page tag is written when either value is known; an unknown one is written as 0.
  if (params.TIFF_PageNumber >= 0 || params.TIFF_PageCount >= 0)
    TIFFSetField(tif, TIFFTAG_PAGENUMBER,
                 static_cast<uint16_t>(std::max(params.TIFF_PageNumber, 0)),
                 static_cast<uint16_t>(std::max(params.TIFF_PageCount, 0)));
  const std::vector<uint8_t> iptc = TiffSaveIPTC(params.IPTC_Info);
  if (!iptc.empty())
    TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, static_cast<uint32_t>(iptc.size()), iptc.data());
  if (!params.XMP_Info.empty())
    TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(params.XMP_Info.size()),
                 params.XMP_Info.data());
  // The ICC profile is stored only when it is valid and not marked Applied.
  if (params.InputICCProfile.IsValid() && !params.InputICCProfile.Applied)
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(params.InputICCProfile.Raw.size()),
                 params.InputICCProfile.Raw.data());
  if (!params.TIFF_PhotoshopImageResources.empty())
    TIFFSetField(tif, TIFFTAG_PHOTOSHOP,
                 static_cast<uint32_t>(params.TIFF_PhotoshopImageResources.size()),
                 params.TIFF_PhotoshopImageResources.data());
  // The colour map has 1 << bits entries; the palette's 8-bit values are scaled by 257 and entries
  // past the palette stay black.
  if (plan.photometric == PHOTOMETRIC_PALETTE) {
    const size_t entries = size_t{1} << plan.bits;
    std::vector<uint16_t> red(entries), green(entries), blue(entries);
    for (size_t i = 0; i < entries && i < plan.palette.size(); ++i) {
      red[i] = static_cast<uint16_t>(plan.palette[i].r * 257);
      green[i] = static_cast<uint16_t>(plan.palette[i].g * 257);
      blue[i] = static_cast<uint16_t>(plan.palette[i].b * 257);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  }
}

void SetLayoutTags(TIFF* tif, const TIOParams& params, const TPlan& plan) {
  const TIEBitmap& w = *plan.work;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w.Width()));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(w.Height()));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, plan.bits);
  // The alpha sample is counted on top of the colour samples.
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, plan.colours + (plan.alpha ? 1 : 0));
  if (plan.alpha) {
    // The bitmap holds colours apart from their alpha: unassociated alpha.
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, plan.compression);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, plan.photometric);
  if (plan.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, plan.rowsPerStrip);
  switch (plan.compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      // A fill order of 2 asks for least significant bit first; any other value keeps the usual
      // order.
      TIFFSetField(tif, TIFFTAG_FILLORDER,
                   params.TIFF_FillOrder == 2 ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
      if (plan.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, plan.t4Options);
      if (plan.compression == COMPRESSION_CCITTFAX4) TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, 0);
      if (plan.compression != COMPRESSION_CCITTRLE)
        TIFFSetField(tif, TIFFTAG_CLEANFAXDATA, CLEANFAXDATA_CLEAN);
      break;
    case COMPRESSION_LZW:
      TIFFSetField(tif, TIFFTAG_PREDICTOR, plan.predictor);
      break;
    case COMPRESSION_DEFLATE:
      // ZIP setting 0 takes the fastest deflate level and 2 the best; other values leave libtiff's
      // default.
      if (params.TIFF_ZIPCompression == 0) TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
      if (params.TIFF_ZIPCompression == 2) TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 9);
      break;
    case COMPRESSION_JPEG:
      TIFFSetField(tif, TIFFTAG_JPEGQUALITY, std::clamp(params.TIFF_JPEGQuality, 1, 100));
      // Each strip a complete JPEG stream, tables included.
      TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
      // With JPEG colour mode RGB, libtiff takes RGB rows and does the conversion to YCbCr itself,
      // so EncodeRow writes plain RGB.
      if (plan.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      break;
    default:
      break;
  }
}

// Damage in the file to append to would be carried on or cut the chain: it is refused.
bool CheckExisting(TIEStream& stream, int64_t base, TProgressRec& progress, int32_t& pages) {
  // The "m" mode keeps libtiff from memory-mapping the stream.
  TTiffClient c(stream, base);
  if (!c.Open("rm")) {
    progress.Fail("The file to add a page to is not a readable TIFF: " + c.Error());
    return false;
  }
  pages = static_cast<int32_t>(TIFFNumberOfDirectories(c.Handle()));
  // Reading each later directory walks the whole chain, so damage anywhere in it sets the client's
  // error; the first directory was read on opening.
  for (int32_t i = 1; i < pages && !c.HasError(); ++i)
    TIFFSetDirectory(c.Handle(), static_cast<tdir_t>(i));
  if (c.HasError() || pages < 1) {
    progress.Fail("The TIFF file to add a page to is damaged: " + c.ErrorOr("no pages"));
    return false;
  }
  return true;
}

}  // namespace

int32_t TIFFWriteStream(TIEStream& stream, bool insert, TIEBitmap& bitmap, TProgressRec& progress,
                        TIOParams& params) {
  int32_t pages = 0;
  // A new file starts where the stream stands; appending works from where the existing TIFF
  // structure starts.
  int64_t base = stream.Position();
  if (insert) {
    stream.Seek(0);
    base = TiffStructureStart(stream);
    if (!CheckExisting(stream, base, progress, pages)) return 0;
  }
  TPlan plan;
  // Decide must run before the client opens, as it settles the layout and the bitmap to encode.
  if (!Decide(bitmap, params, plan)) {
    progress.Fail("Not enough memory to convert the image for TIFF");
    return 0;
  }
  TTiffClient c(stream, base);
  if (!c.Open(insert ? "a" : "w")) {
    progress.Fail(c.ErrorOr("The TIFF file cannot be written"));
    return 0;
  }
  TIFF* tif = c.Handle();
  const TIEBitmap& w = *plan.work;
  // The descriptive tags come first, since they append the EXIF directories to the stream before
  // any pixel data is written.
  SetDescriptiveTags(c, params, w.Width(), w.Height());
  SetLayoutTags(tif, params, plan);
  SetMetadataTags(tif, params, plan);

  const TIEBitmap* alphaPlane = plan.alpha ? bitmap.GetAlphaChannelOpt() : nullptr;
  // TIFFScanlineSize gives the bytes of one row in the layout just set, at least 1 here.
  const auto rowBytes = static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(tif), 1));
  // Whole strips go to libtiff at once, except the one JPEG strip of all rows, which
  // libjpeg takes row by row.
  const bool byStrip = plan.compression != COMPRESSION_JPEG;
  const size_t stripRows = byStrip ? plan.rowsPerStrip : 1;
  // The buffer holds one strip of rows, or one row for JPEG, plus 16 bytes of slack.
  std::vector<uint8_t> strip(rowBytes * stripRows + 16);
  std::vector<uint8_t> indexes(static_cast<size_t>(w.Width()));
  bool ok = !c.HasError();
  for (int32_t y = 0; ok && y < w.Height(); ++y) {
    progress.Report(static_cast<int32_t>(int64_t{y} * 100 / w.Height()));
    if (progress.Aborting) {
      ok = false;
      break;
    }
    // Rows fill the strip buffer in order; a strip is written when full or at the last row, so a
    // short last strip is written with only its rows. With 333 rows a strip, row 999 is row 0 of
    // strip 3.
    const size_t inStrip = static_cast<size_t>(y) % stripRows;
    EncodeRow(plan, y, alphaPlane, indexes, strip.data() + inStrip * rowBytes);
    if (!byStrip) {
      // For JPEG, stripRows is 1, so each row is encoded at the start of the buffer and handed
      // over at once.
      ok = TIFFWriteScanline(tif, strip.data(), static_cast<uint32_t>(y), 0) >= 0;
    } else if (inStrip + 1 == stripRows || y + 1 == w.Height()) {
      ok =
          TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(static_cast<size_t>(y) / stripRows),
                                strip.data(), static_cast<tmsize_t>((inStrip + 1) * rowBytes)) >= 0;
    }
    // A write failure of the stream ends the loop even when libtiff reported success.
    if (c.WriteFailed()) ok = false;
  }
  if (ok && TIFFWriteDirectory(tif) != 1) ok = false;
  // The abort state is read before closing, so an abort by the user is not reported again as a
  // failure.
  const bool stopped = progress.Aborting;
  if (!c.Close()) ok = false;
  c.PassWarnings(progress);
  if (!ok || c.WriteFailed()) {
    if (!stopped)
      progress.Fail(c.WriteFailed() ? "The TIFF data could not be written completely"
                                    : c.ErrorOr("The TIFF page could not be written"));
    // Every failure leaves Aborting set, so callers see the page was not written.
    progress.Aborting = true;
    return 0;
  }
  // The page count of the file: the existing pages plus the new one when appending.
  return insert ? pages + 1 : 1;
}

}  // namespace quillmere
