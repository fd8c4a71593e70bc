#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/pnm/pnm_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

enum TPXMVariant { pvBitmap, pvGraymap, pvPixmap16, pvPixmap8 };

// Whether every pixel of an ie24RGB or ie48RGB bitmap has red = green = blue.
bool AllGray(const TIEBitmap& bitmap) {
  const bool deep = bitmap.PixelFormat() == ie48RGB;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    if (row == nullptr) continue;
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      if (deep) {
        TRGB48 v;
        std::memcpy(&v, row + 6 * static_cast<size_t>(x), 6);
        if (v.r != v.g || v.g != v.b) return false;
      } else {
        const TRGB& v = reinterpret_cast<const TRGB*>(row)[x];
        if (v.r != v.g || v.g != v.b) return false;
      }
    }
  }
  return true;
}

// The depth fields come from the picture loaded: a palette picture says one sample per
// pixel although its colours are not gray. Such a picture is written as a pixmap instead of
// losing its colours to the gray of a graymap or bitmap.
TPXMVariant ChooseVariant(const TIEBitmap& bitmap, const TIOParams& p) {
  const TIEPixelFormat f = bitmap.PixelFormat();
  const bool oneSample = p.SamplesPerPixel == 1 && (p.BitsPerSample == 1 || p.BitsPerSample == 8);
  const bool gray = f == ie1g || (oneSample && AllGray(bitmap));
  if (f == ie1g || (p.BitsPerSample == 1 && p.SamplesPerPixel == 1 && gray)) return pvBitmap;
  // Deep samples stay deep: a graymap here holds 8 bits.
  if (f == ie48RGB) return pvPixmap16;
  if (p.BitsPerSample == 8 && p.SamplesPerPixel == 1 && gray) return pvGraymap;
  if (p.BitsPerSample == 16 && p.SamplesPerPixel == 3) return pvPixmap16;
  return pvPixmap8;
}

}  // namespace

void PXMWriteStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
  const TIEPixelFormat format = bitmap.PixelFormat();
  if (format != ie1g && format != ie24RGB && format != ie48RGB) return;
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  if (width <= 0 || height <= 0) return progress.Fail("The image is empty");
  const TPXMVariant variant = ChooseVariant(bitmap, params);

  std::string header = variant == pvBitmap ? "P4 " : variant == pvGraymap ? "P5 " : "P6 ";
  for (const std::string& line : params.PXM_Comments) {
    // A line break inside a comment would end it: the rest goes on a comment line of its own.
    std::string text = line;
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    header += "\n# " + text + "\n";
  }
  header += std::to_string(width) + " " + std::to_string(height);
  if (variant == pvPixmap16)
    header += " 65535";
  else if (variant != pvBitmap)
    header += " 255";
  header += "\n";
  const auto write = [&](const void* data, size_t size) {
    if (!progress.Aborting && !stream.WriteAll(data, static_cast<int64_t>(size)))
      progress.Aborting = true;
  };
  write(header.data(), header.size());

  // A bitmap from a gray picture takes the bitmap model's two-level conversion of a copy.
  std::unique_ptr<TIEBitmap> bilevel;
  const TIEBitmap* source = &bitmap;
  if (variant == pvBitmap && format != ie1g) {
    bilevel = std::make_unique<TIEBitmap>();
    bilevel->Assign(&bitmap);
    bilevel->ConvertToPixelFormat(ie1g);
    if (bilevel->PixelFormat() != ie1g) return progress.Fail("Not enough memory to write the file");
    source = bilevel.get();
  }
  const TIEGlobalSettings& g = IEGlobalSettings();
  const int64_t red = g.RedToGrayCoef, green = g.GreenToGrayCoef, blue = g.BlueToGrayCoef;
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < height; ++y) {
    progress.Report(static_cast<int32_t>(int64_t{y} * 100 / height));
    const uint8_t* row = source->ScanLine(y);
    if (row == nullptr) continue;
    out.clear();
    switch (variant) {
      case pvBitmap:
        // ie1g's 1 is white, the format's 1 is black.
        for (int32_t i = 0; i < (width + 7) / 8; ++i) out.push_back(static_cast<uint8_t>(~row[i]));
        if (width % 8 != 0) out.back() &= static_cast<uint8_t>(0xFF00 >> (width % 8));
        break;
      case pvGraymap: {
        const TRGB* rgb = reinterpret_cast<const TRGB*>(row);
        for (int32_t x = 0; x < width; ++x) {
          const int64_t v = (rgb[x].r * red + rgb[x].g * green + rgb[x].b * blue) / 100;
          out.push_back(static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v));
        }
        break;
      }
      case pvPixmap16:
        for (int32_t x = 0; x < width; ++x) {
          uint16_t v[3];
          if (format == ie48RGB) {
            TRGB48 p;
            std::memcpy(&p, row + 6 * static_cast<size_t>(x), 6);
            v[0] = p.r, v[1] = p.g, v[2] = p.b;
          } else {
            const TRGB& p = reinterpret_cast<const TRGB*>(row)[x];
            v[0] = static_cast<uint16_t>(p.r * 257), v[1] = static_cast<uint16_t>(p.g * 257),
            v[2] = static_cast<uint16_t>(p.b * 257);
          }
          for (uint16_t s : v) {
            out.push_back(static_cast<uint8_t>(s >> 8));
            out.push_back(static_cast<uint8_t>(s));
          }
        }
        break;
      case pvPixmap8: {
        const TRGB* rgb = reinterpret_cast<const TRGB*>(row);
        for (int32_t x = 0; x < width; ++x) out.insert(out.end(), {rgb[x].r, rgb[x].g, rgb[x].b});
        break;
      }
    }
    write(out.data(), out.size());
  }
  progress.Report(100);
}

}  // namespace quillmere
