/*
 * Writes a bitmap as a PNG through the libpng glue. MakePlan chooses the colour type, depth,
 * palette and background, and the bitmap the rows come from: the caller's own bitmap or a
 * converted copy that the plan owns. The mask is kept only when it holds a pixel that is not
 * opaque. MakeRow turns each row of that bitmap into libpng's layout for the chosen colour type.
 * WritePNGStream gathers the texts (as Latin-1, plus XMP as iTXt), resolution, ICC profile and
 * eXIf into the write settings, then writes the header, the rows of every pass and the end.
 * PNGChooseAutoDepth separately rewrites the depth fields that MakePlan reads.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imageio/gif/two_colour.h"
#include "imageio/jpeg/exif.h"
#include "imageio/png/png_glue.h"
#include "imageio/png/png_io.h"
#include "imaging/bitmap.h"
#include "imaging/colour_count.h"
#include "imaging/colour_management.h"
#include "imaging/global_settings.h"
#include "imaging/quantizer.h"

namespace quillmere {

namespace {

// Mask values below this make a palette pixel transparent.
constexpr uint8_t kOpaqueFrom = 225;

// How the image is coded: colour type, depth, palette and the bitmap the rows come from.
struct TPlan {
  // The bitmap the rows are read from: the caller's bitmap or Copy.get(), so the plan must not
  // outlive the caller's bitmap.
  const TIEBitmap* Work = nullptr;
  std::unique_ptr<TIEBitmap> Copy;  // owns Work when it is not the caller's bitmap
  const TIEBitmap* Mask = nullptr;  // only when it is not fully opaque
  int ColorType = PNG_COLOR_TYPE_RGB;
  int Depth = 8;
  // Set only by PlanPalette; MakeRow maps 24-bit rows through it, and MakePlan takes the bKGD
  // index from it.
  std::unique_ptr<TIEQuantizer> Quantizer;
  std::array<png_color, 256> Palette{};
  int PaletteCount = 0;
  png_byte Transparency[1] = {0};  // entry 0 fully transparent
  // 1 only on the masked palette path; it also stops MakePlan from taking a bKGD index from the
  // quantizer.
  int TransparencyCount = 0;
  uint8_t NearestToZero = 1;  // palette bitmaps with a mask: stands in for opaque index 0
  png_color_16 Background{};
};

// A mask that is null, not ie8g, or not the bitmap's size counts as no transparency, so such a
// mask is ignored entirely.
bool IsTransparent(const TIEBitmap* mask, const TIEBitmap& bitmap) {
  if (mask == nullptr || mask->PixelFormat() != ie8g || mask->Width() != bitmap.Width() ||
      mask->Height() != bitmap.Height())
    return false;
  for (int32_t y = 0; y < mask->Height(); ++y) {
    const uint8_t* row = mask->ScanLine(y);
    if (row != nullptr && std::any_of(row, row + mask->Width(), [](uint8_t a) { return a != 255; }))
      return true;
  }
  return false;
}

// The bitmap itself when its format is one of `formats`, else a converted copy.
void UseWork(TPlan& plan, const TIEBitmap& bitmap, std::initializer_list<TIEPixelFormat> formats,
             TIEPixelFormat convertTo) {
  // For example, UseWork(plan, b, {ie24RGB}, ie24RGB) with an ie8g bitmap yields a 24-bit copy
  // owned by plan.Copy.
  if (std::find(formats.begin(), formats.end(), bitmap.PixelFormat()) != formats.end()) {
    plan.Work = &bitmap;
    return;
  }
  plan.Copy = std::make_unique<TIEBitmap>();
  plan.Copy->AssignImage(&bitmap);
  plan.Copy->ConvertToPixelFormat(convertTo);
  plan.Work = plan.Copy.get();
}

png_color ToPng(TRGB c) {
  return png_color{c.r, c.g, c.b};
}

int32_t DistanceSquared(const png_color& a, const png_color& b) {
  const int32_t dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
  return dr * dr + dg * dg + db * db;
}

// Palette images. With a mask: 8 bits, entry 0 the background colour and fully transparent,
// the colours at 1 and up. Without: 256 quantized colours, or gray when the image is gray.
void PlanPalette(TPlan& plan, const TIOParams& params, int32_t bits, bool transparent) {
  // Zero-initialised, so entries the quantizer does not fill stay black.
  std::array<TRGB, 256> colours{};
  if (transparent) {
    plan.Depth = 8;
    // A palette bitmap keeps its own 256 entries, entry 0 included; entry 0 turns transparent
    // through tRNS, and MakeRow moves opaque index-0 pixels to NearestToZero.
    if (plan.Work->PixelFormat() == ie8p) {
      for (int32_t i = 0; i < 256; ++i) colours[static_cast<size_t>(i)] = plan.Work->GetPalette(i);
    } else {
      // 255 colours, written from entry 1, so that entry 0 is left for the background.
      plan.Quantizer = std::make_unique<TIEQuantizer>(*plan.Work, 255, colours.data() + 1);
      colours[0] = params.PNG_Background;
    }
    plan.PaletteCount = 256;
    plan.TransparencyCount = 1;
    for (int32_t i = 0; i < 256; ++i)
      plan.Palette[static_cast<size_t>(i)] = ToPng(colours[static_cast<size_t>(i)]);
    // The entry nearest to entry 0; a strict < keeps the lowest index on ties. For example, entry
    // 0 (10,10,10) and entry 5 (12,10,10) give d = 4.
    int32_t best = INT32_MAX;
    for (int32_t i = 1; i < 256; ++i) {
      const int32_t d = DistanceSquared(plan.Palette[static_cast<size_t>(i)], plan.Palette[0]);
      if (d < best) {
        best = d;
        plan.NearestToZero = static_cast<uint8_t>(i);
      }
    }
    return;
  }
  plan.Quantizer = std::make_unique<TIEQuantizer>(*plan.Work, 256, colours.data());
  if (plan.Quantizer->Gray()) {
    plan.ColorType = PNG_COLOR_TYPE_GRAY;
    plan.Depth = bits;
    return;
  }
  plan.PaletteCount = 256;
  // Palettes hold at most 8 bits, so a requested 16 becomes 8.
  plan.Depth = std::min(bits, 8);
  for (int32_t i = 0; i < 256; ++i)
    plan.Palette[static_cast<size_t>(i)] = ToPng(colours[static_cast<size_t>(i)]);
}

TPlan MakePlan(const TIEBitmap& bitmap, TIOParams& params, const TIEBitmap* mask) {
  // For example, BitsPerSample 12 becomes 16; a single-sample 2 or 4 becomes 8 on the next line.
  // The result is written back to params.
  int32_t bits = params.BitsPerSample > 8 ? 16 : params.BitsPerSample;
  const bool single = params.SamplesPerPixel <= 1;
  if (single && bits != 1 && bits != 8 && bits != 16) bits = 8;
  params.BitsPerSample = bits;
  const bool transparent = IsTransparent(mask, bitmap);

  TPlan plan;
  // 1-bit output is always gray; any other format is made two-colour first, and the mask is
  // dropped because the gray type never takes one.
  if (single && bits == 1) {
    if (bitmap.PixelFormat() == ie1g) {
      plan.Work = &bitmap;
    } else {
      plan.Copy = IETwoColourBilevel(bitmap);
      plan.Work = plan.Copy.get();
    }
    plan.ColorType = PNG_COLOR_TYPE_GRAY;
    plan.Depth = 1;
  } else if (single) {
    UseWork(plan, bitmap, {ie8p, ie8g, ie16g, ie24RGB}, ie24RGB);
    plan.ColorType = PNG_COLOR_TYPE_PALETTE;
    // Quantizing happens for 24-bit and palette bitmaps and for any masked gray one; unmasked gray
    // bitmaps are written as gray.
    if (plan.Work->PixelFormat() == ie24RGB || plan.Work->PixelFormat() == ie8p || transparent) {
      PlanPalette(plan, params, bits, transparent);
    } else {
      // Gray bitmaps are gray to the quantizer too; no need to ask it.
      plan.ColorType = PNG_COLOR_TYPE_GRAY;
      plan.Depth = bits;
    }
  } else {
    UseWork(plan, bitmap, {ie24RGB}, ie24RGB);
    plan.ColorType = transparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    plan.Depth = 8;
  }
  // Gray output never carries transparency.
  if (transparent && plan.ColorType != PNG_COLOR_TYPE_GRAY) plan.Mask = mask;

  // bKGD: the quantizer's entry for the background colour (entry 0 itself when entry 0 is
  // the background), else the colour at 8 bits.
  const TRGB bg = params.PNG_Background;
  // With the transparent entry 0, the background index stays 0. Without a quantizer (1-bit,
  // unmasked gray, RGB, masked palette), the colour fields are set instead.
  if (plan.Quantizer && plan.TransparencyCount == 0) {
    plan.Background.index = static_cast<png_byte>(plan.Quantizer->GetRGBIndex(bg));
  } else if (!plan.Quantizer) {
    plan.Background.red = bg.r;
    plan.Background.green = bg.g;
    plan.Background.blue = bg.b;
  }
  return plan;
}

int FilterFlags(TIOPNGFilter filter) {
  switch (filter) {
    case ioPNG_FILTER_SUB:
      return PNG_FILTER_SUB;
    case ioPNG_FILTER_PAETH:
      return PNG_FILTER_PAETH;
    case ioPNG_FILTER_UP:
      return PNG_FILTER_UP;
    case ioPNG_FILTER_AVG:
      return PNG_FILTER_AVG;
    case ioPNG_FILTER_ALL:
      return PNG_ALL_FILTERS;
    default:
      return PNG_FILTER_NONE;
  }
}

// A dpi of 0 or less falls back to the default, then to 300. For example, 72 dpi gives 72 * 100 /
// 2.54 = 2834.6, which rounds to 2835.
png_uint_32 PixelsPerMeter(int32_t dpi, int32_t fallback) {
  if (dpi <= 0) dpi = fallback > 0 ? fallback : 300;
  return static_cast<png_uint_32>(std::nearbyint(dpi * 100.0 / 2.54));
}

// tEXt holds Latin-1; characters beyond it become "?".
std::string UTF8ToLatin1(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    // The sequence length comes from the lead byte. A stray continuation byte counts as 1 and
    // becomes "?", as do 3- and 4-byte sequences.
    int32_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text also becomes one "?".
    if (i + length > text.size()) length = 1;
    // For example, C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    if (length == 2)
      out.push_back(
          static_cast<char>((c & 0x1F) << 6 | (static_cast<uint8_t>(text[i + 1]) & 0x3F)));
    else if (length == 1 && c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      out.push_back('?');
    i += static_cast<size_t>(length);
  }
  return out;
}

// A keyword libpng accepts has a printable Latin-1 character other than the space.
bool UsableKey(const std::string& key) {
  // A key of spaces only is dropped, and its value with it.
  return std::any_of(key.begin(), key.end(), [](char ch) {
    const auto c = static_cast<uint8_t>(ch);
    return (c > 32 && c < 127) || c > 160;
  });
}

// One row of the image as libpng takes it.
void MakeRow(const TPlan& plan, int32_t y, std::vector<uint8_t>& row) {
  const TIEBitmap& work = *plan.Work;
  const int32_t width = work.Width();
  const uint8_t* in = work.ScanLine(y);
  const uint8_t* mask = plan.Mask != nullptr ? plan.Mask->ScanLine(y) : nullptr;
  uint8_t* out = row.data();
  // A row without a scanline leaves the buffer as the previous row left it.
  if (in == nullptr) return;
  const TIEPixelFormat format = work.PixelFormat();
  const auto grayOf = [&](int32_t x) -> uint8_t {
    switch (format) {
      case ie8g:
        return in[x];
      case ie16g:
        return in[2 * x + 1];
      case ie8p:
        return work.GetPalette(in[x]).r;
      default:
        return in[3 * x + 2];
    }
  };
  switch (plan.ColorType) {
    case PNG_COLOR_TYPE_PALETTE:
      // 24-bit rows go through the quantizer and palette rows are copied. Gray rows reach this
      // branch only with a mask, and the loop below fills them.
      if (format == ie24RGB)
        plan.Quantizer->GetRGBIndexRow(reinterpret_cast<const TRGB*>(in), width, out);
      else if (format == ie8p)
        std::memcpy(out, in, static_cast<size_t>(width));
      if (mask == nullptr) return;
      for (int32_t x = 0; x < width; ++x) {
        // For example, mask 224 gives transparent index 0 and 225 gives opaque. Quantized indices
        // shift by 1 because the colours start at entry 1.
        if (mask[x] < kOpaqueFrom)
          out[x] = 0;
        else if (format == ie24RGB)
          out[x] = static_cast<uint8_t>(out[x] + 1);
        else if (format == ie8p)
          out[x] = in[x] == 0 ? plan.NearestToZero : in[x];
        else
          out[x] = std::max<uint8_t>(grayOf(x), 1);
      }
      return;
    case PNG_COLOR_TYPE_GRAY:
      if (plan.Depth == 1) {
        std::memcpy(out, in, static_cast<size_t>((width + 7) / 8));
      } else if (plan.Depth == 16) {
        // PNG stores the high byte first. ie16g samples have their two bytes swapped; an 8-bit
        // gray of 200 becomes 200 * 256 = 51200.
        for (int32_t x = 0; x < width; ++x) {
          out[2 * x] = format == ie16g ? in[2 * x + 1] : grayOf(x);
          out[2 * x + 1] = format == ie16g ? in[2 * x] : 0;
        }
      } else if (format == ie24RGB) {
        plan.Quantizer->GetRGBIndexRow(reinterpret_cast<const TRGB*>(in), width, out);
      } else {
        for (int32_t x = 0; x < width; ++x) out[x] = grayOf(x);
      }
      return;
    // The mask is never null here, because RGB_ALPHA is chosen only when MakePlan also sets
    // plan.Mask.
    case PNG_COLOR_TYPE_RGB_ALPHA:
      for (int32_t x = 0; x < width; ++x) {
        std::memcpy(out + 4 * x, in + 3 * x, 3);
        out[4 * x + 3] = mask[x];
      }
      return;
    // Plain RGB copies 3 bytes per pixel in the bitmap's order; the settings tell libpng the rows
    // are BGR.
    default:
      std::memcpy(out, in, static_cast<size_t>(width) * 3);
  }
}

}  // namespace

void PNGChooseAutoDepth(const TIEBitmap& bitmap, TIOParams& params) {
  // Multi-sample settings stay as they are, and so do ie16g and other formats not listed.
  if (params.SamplesPerPixel > 1 || bitmap.IsEmpty()) return;
  const TIEPixelFormat format = bitmap.PixelFormat();
  if (format != ie1g && format != ie8g && format != ie8p && format != ie24RGB) return;
  const TIEColourUse colours = IECountColours(bitmap, 256);
  // A 1-bit gray PNG has no room for transparency; the palette forms have.
  if (colours.BlackAndWhite && !IsTransparent(bitmap.GetAlphaChannelOpt(), bitmap)) {
    params.BitsPerSample = 1;
  } else if (colours.Count <= 256) {
    params.BitsPerSample = 8;
  } else {
    // More than 256 colours: 8-bit RGB. Whether 8 bits becomes gray or a palette is decided later,
    // by MakePlan and the quantizer.
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
  }
}

namespace {

constexpr char kXmpKey[] = "XML:com.adobe.xmp";

// libpng refuses an RGB profile in a gray file, a gray one in a colour file, and one that
// does not read; such a profile is left out rather than failing the write.
bool ProfileFitsColourType(const std::vector<uint8_t>& profile, int colorType) {
  const bool colour = (colorType & PNG_COLOR_MASK_COLOR) != 0;
  // Compares the profile's four-character colour space with "RGB " or "GRAY"; profiles in any
  // other space never fit.
  return IEProfileColourSpace(profile) == (colour ? "RGB " : "GRAY");
}

// The EXIF fields as a TIFF structure for eXIf, keeping what the block read holds beyond
// the fields.
std::vector<uint8_t> ExifChunk(const TIEBitmap& bitmap, const TIOParams& params) {
  if (!params.EXIF_HasEXIFData) return {};
  std::span<const uint8_t> stored;
  // The first APP1 marker with the Exif header is passed in, so that data beyond the known fields
  // is kept.
  for (const TIEMarker& m : params.JPEG_MarkerList.Items())
    if (m.Type == 0xE1 && m.Data.size() >= 6 && std::memcmp(m.Data.data(), "Exif\0\0", 6) == 0) {
      stored = m.Data;
      break;
    }
  std::vector<uint8_t> block =
      SaveEXIFToStandardBuffer(params, bitmap.Width(), bitmap.Height(), stored);
  // eXIf holds the bare TIFF structure, so the 6-byte JPEG identifier is cut off.
  if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0)
    block.erase(block.begin(), block.begin() + 6);
  return block;
}

}  // namespace

void WritePNGStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const TIEBitmap* mask,
                    TProgressRec& progress) {
  // An empty bitmap aborts without throwing and writes nothing.
  if (bitmap.IsEmpty()) {
    progress.Aborting = true;
    return;
  }
  const TPlan plan = MakePlan(bitmap, params, mask);
  if (plan.Work == nullptr || plan.Work->IsEmpty()) {
    progress.Aborting = true;
    return;
  }

  std::vector<std::string> texts;
  // Keys and values are paired up to the shorter list.
  const size_t textCount = std::min(params.PNG_TextKeys.size(), params.PNG_TextValues.size());
  for (size_t i = 0; i < textCount; ++i) {
    std::string key = UTF8ToLatin1(params.PNG_TextKeys[i]);
    // A skipped key skips its value too, which keeps keys at even and values at odd positions of
    // texts.
    if (!UsableKey(key)) continue;
    texts.push_back(std::move(key));
    texts.push_back(UTF8ToLatin1(params.PNG_TextValues[i]));
  }
  // An XMP packet read from another format goes into the iTXt chunk that PNG gives it.
  const bool xmpText = std::find(params.PNG_TextKeys.begin(), params.PNG_TextKeys.end(),
                                 kXmpKey) != params.PNG_TextKeys.end();
  if (!xmpText && !params.XMP_Info.empty()) {
    texts.emplace_back(kXmpKey);
    texts.push_back(params.XMP_Info);
  }
  // text points into the strings of texts, so texts must not change after this point.
  std::vector<png_text> text(texts.size() / 2);
  for (size_t i = 0; i < text.size(); ++i) {
    text[i].compression = PNG_TEXT_COMPRESSION_NONE;
    text[i].key = texts[2 * i].data();
    text[i].text = texts[2 * i + 1].data();
    text[i].text_length = texts[2 * i + 1].size();
    // Only the added packet becomes an uncompressed iTXt chunk with no language. An XMP key
    // already in PNG_TextKeys is written as tEXt, converted to Latin-1.
    if (texts[2 * i] == kXmpKey && !xmpText) {
      text[i].compression = PNG_ITXT_COMPRESSION_NONE;
      text[i].text_length = 0;
      text[i].itxt_length = texts[2 * i + 1].size();
      text[i].lang = nullptr;
      text[i].lang_key = nullptr;
    }
  }

  const TIEGlobalSettings& g = IEGlobalSettings();
  TPngWriteSettings s{};
  s.width = static_cast<png_uint_32>(plan.Work->Width());
  s.height = static_cast<png_uint_32>(plan.Work->Height());
  s.bitDepth = plan.Depth;
  s.colorType = plan.ColorType;
  s.interlaceType = params.PNG_Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
  s.palette = plan.PaletteCount > 0 ? plan.Palette.data() : nullptr;
  s.paletteCount = plan.ColorType == PNG_COLOR_TYPE_PALETTE ? plan.PaletteCount : 0;
  // Always passed, but its count is 0 except on the masked palette path.
  s.transparency = plan.Transparency;
  s.transparencyCount = plan.TransparencyCount;
  s.xPixelsPerMeter = PixelsPerMeter(params.DpiX, g.DefaultDpiX);
  s.yPixelsPerMeter = PixelsPerMeter(params.DpiY, g.DefaultDpiY);
  s.filters = FilterFlags(params.PNG_Filter);
  s.background = plan.Background;
  s.compressionLevel = std::clamp(params.PNG_Compression, 0, 9);
  s.bgr = true;
  s.text = text.empty() ? nullptr : text.data();
  s.textCount = static_cast<int>(text.size());
  const TIEICC& icc = params.InputICCProfile;
  // The profile is written only when it is valid, not already applied, and matches the colour
  // type.
  if (icc.IsValid() && !icc.Applied && ProfileFitsColourType(icc.Raw, plan.ColorType)) {
    s.icc = icc.Raw.data();
    s.iccLength = static_cast<png_uint_32>(icc.Raw.size());
  }
  const std::vector<uint8_t> exif = ExifChunk(*plan.Work, params);
  if (!exif.empty()) {
    s.exif = exif.data();
    s.exifLength = static_cast<png_uint_32>(exif.size());
  }

  TPngWriter w{};
  if (!PngWriterCreate(w, stream, progress.Aborting)) {
    PngWriterDestroy(w);
    throw EIEPNGException("Error on creating PNG");
  }
  // The message is copied before the writer is destroyed, since destroying it releases the record.
  const auto fail = [&] {
    const std::string message = w.message;
    PngWriterDestroy(w);
    throw EIEPNGException(message);
  };
  int passes = 1;
  if (!PngWriteHeader(w, s, passes)) fail();
  const int32_t height = plan.Work->Height();
  const int64_t total = int64_t{height} * passes;
  // Room for the widest layout, 4 bytes per pixel for RGBA; 16-bit gray needs 2.
  std::vector<uint8_t> row(static_cast<size_t>(plan.Work->Width()) * 4 + 8, 0);
  int64_t done = 0;
  // Each pass writes every row; a stop from the progress record leaves the loops without an error.
  for (int pass = 0; pass < passes && !progress.Aborting; ++pass) {
    for (int32_t y = 0; y < height && !progress.Aborting; ++y) {
      MakeRow(plan, y, row);
      if (!PngWriteRow(w, row.data())) fail();
      ++done;
      // For example, height 100 with 7 passes gives a total of 700, so 350 rows report 50.
      progress.Report(static_cast<int32_t>(done * 100 / total));
    }
  }
  // After a stop the end is not written, so the file is left without it.
  if (!progress.Aborting && !PngWriteEnd(w)) fail();
  PngWriterDestroy(w);
}

}  // namespace quillmere
