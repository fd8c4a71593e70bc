#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "imageio/gif/two_colour.h"
#include "imageio/pcx/pcx_io.h"
#include "imaging/bitmap.h"
#include "imaging/colour_count.h"
#include "imaging/convert_internal.h"
#include "imaging/global_settings.h"
#include "imaging/quantizer.h"

namespace quillmere {

namespace {

constexpr TRGB kBlack{0, 0, 0};
constexpr TRGB kWhite{255, 255, 255};
constexpr const char* kNoMemory = "Not enough memory to write the PCX image";
// Output is written in pieces of about this size.
constexpr size_t kFlushBytes = 1 << 16;

// The depth the parameters ask for: the bits per sample times the samples, where a PCX layout
// exists for it. Samples of 16 bits, 2-bit palettes and the 5-bit samples of 16-bit bitmaps
// have none: they take the nearest layout that holds the picture.
int32_t RequestedMode(const TIOParams& params) {
  if (params.BitsPerSample == 1) return 1;
  if (params.SamplesPerPixel >= 3) return 24;
  return params.BitsPerSample >= 2 && params.BitsPerSample <= 4 ? 4 : 8;
}

// The palette depth in the parameters comes from the colour table of the picture loaded,
// which need not describe the frame written (composed over other frames, resampled). It grows
// to hold the colours the frame uses, so that a coloured picture never becomes black and
// white; it never shrinks. A gray picture asked for in 1 bit stays bilevel, the usual form of
// a resampled black-and-white picture. Coloured pictures never take the 1-bit layout: most
// readers show it in black and white whatever its palette says.
int32_t ModeForColours(const TIEBitmap& image, int32_t requested) {
  if (requested == 24) return 24;
  const TIEPixelFormat format = image.PixelFormat();
  if (format == ie1g || (requested == 8 && (format == ie8p || format == ie8g))) return requested;
  const TIEColourUse use = IECountColours(image, 256);
  if (requested == 1 && use.Gray) return 1;
  const int32_t needed = use.Count <= 2 && use.Gray ? 1
                         : use.Count <= 16          ? 4
                         : use.Count <= 256         ? 8
                                                    : 24;
  return std::max(requested, needed);
}

// The colours of a frame that has few enough of them, in order of first appearance, and the
// index of each.
class TExactColours {
 public:
  // False when the image has more than `limit` colours.
  bool Collect(const TIEBitmap& image, int32_t limit, std::vector<TRGB>& palette) {
    TIERGBRowReader reader(image, false);
    for (int32_t y = 0; y < image.Height(); ++y) {
      const TRGB* row = reader.Row(y);
      if (row == nullptr) return false;
      for (int32_t x = 0; x < image.Width(); ++x) {
        const uint32_t key = KeyOf(row[x]);
        if (fIndexOf.count(key) != 0) continue;
        if (static_cast<int32_t>(fIndexOf.size()) == limit) return false;
        palette[fIndexOf.size()] = row[x];
        fIndexOf.emplace(key, static_cast<uint8_t>(fIndexOf.size()));
      }
    }
    return true;
  }

  void Indexes(const TRGB* row, int32_t count, uint8_t* out) const {
    uint32_t lastKey = 0xFFFFFFFFu;
    uint8_t last = 0;
    for (int32_t x = 0; x < count; ++x) {
      const uint32_t key = KeyOf(row[x]);
      if (key != lastKey) {
        const auto found = fIndexOf.find(key);
        last = found != fIndexOf.end() ? found->second : 0;
        lastKey = key;
      }
      out[x] = last;
    }
  }

 private:
  static uint32_t KeyOf(TRGB c) { return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b; }
  std::unordered_map<uint32_t, uint8_t> fIndexOf;
};

class TPCXWriter {
 public:
  TPCXWriter(TIEStream& stream, const TIEBitmap& image, TIOParams& params, TProgressRec& progress)
      : fStream(stream),
        fImage(image),
        fParams(params),
        fProgress(progress),
        fWidth(image.Width()),
        fHeight(image.Height()) {}

  void Write() {
    if (fParams.SamplesPerPixel > 3) fParams.SamplesPerPixel = 3;
    if (fWidth <= 0 || fHeight <= 0) return Fail("The image is empty");
    fMode = ModeForColours(fImage, RequestedMode(fParams));
    fBitsPerPlane = fMode == 24 ? 8 : fMode;
    fPlanes = fMode == 24 ? 3 : 1;
    fSourceBytes = fMode == 1   ? (int64_t{fWidth} + 7) / 8
                   : fMode == 4 ? (int64_t{fWidth} + 1) / 2
                                : int64_t{fWidth};
    fBytesPerLine = fSourceBytes + fSourceBytes % 2;
    // The header holds the last column and row and the line length in 16 bits.
    if (fWidth > 65536 || fHeight > 65536 || fBytesPerLine > 65535)
      return Fail("A PCX file cannot hold an image of " + std::to_string(fWidth) + " x " +
                  std::to_string(fHeight) + " pixels at " + std::to_string(fMode) + " bits");
    fRunLength = fParams.PCX_Compression != ioPCX_UNCOMPRESSED;
    switch (fMode) {
      case 1:
        WriteBilevel();
        break;
      case 4:
      case 8:
        WriteIndexed();
        break;
      default:
        WriteTrueColour();
        break;
    }
  }

 private:
  void Fail(const std::string& why) { fProgress.Fail(why); }

  void Put16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
  }

  void WriteHeader(const std::vector<TRGB>& headerPalette) {
    const TIEGlobalSettings& g = IEGlobalSettings();
    std::array<uint8_t, 128> h{};
    h[0] = 10;
    h[1] = static_cast<uint8_t>(fParams.PCX_Version);
    h[2] = fRunLength ? 1 : 0;
    h[3] = static_cast<uint8_t>(fBitsPerPlane);
    Put16(&h[8], static_cast<uint32_t>(fWidth - 1));
    Put16(&h[10], static_cast<uint32_t>(fHeight - 1));
    Put16(&h[12], static_cast<uint32_t>(fParams.DpiX != 0 ? fParams.DpiX : g.DefaultDpiX));
    Put16(&h[14], static_cast<uint32_t>(fParams.DpiY != 0 ? fParams.DpiY : g.DefaultDpiY));
    for (size_t i = 0; i < headerPalette.size() && i < 16; ++i) {
      h[16 + 3 * i] = headerPalette[i].r;
      h[17 + 3 * i] = headerPalette[i].g;
      h[18 + 3 * i] = headerPalette[i].b;
    }
    h[65] = static_cast<uint8_t>(fPlanes);
    Put16(&h[66], static_cast<uint32_t>(fBytesPerLine));
    Put16(&h[68], fMode == 24 ? 0 : 1);
    fOut.insert(fOut.end(), h.begin(), h.end());
    Flush();
  }

  // Adds one plane line of fSourceBytes bytes, coded or padded to the line length.
  void AddLine(const uint8_t* data) {
    if (fRunLength) {
      IEPCXEncodeLine(data, static_cast<int32_t>(fSourceBytes), fOut);
    } else {
      fOut.insert(fOut.end(), data, data + fSourceBytes);
      fOut.resize(fOut.size() + static_cast<size_t>(fBytesPerLine - fSourceBytes), 0);
    }
  }

  void Flush() {
    if (!fProgress.Aborting && !fOut.empty() &&
        !fStream.WriteAll(fOut.data(), static_cast<int64_t>(fOut.size())))
      fProgress.Aborting = true;
    fOut.clear();
  }

  // Writes the rows top to bottom; `row(y)` adds the plane lines of image row y.
  template <typename RowWriter>
  void WriteRows(RowWriter row) {
    for (int32_t y = 0; y < fHeight && !fProgress.Aborting; ++y) {
      fProgress.Report(static_cast<int32_t>(int64_t{y} * 100 / fHeight));
      if (!row(y)) return Fail("A row of the image cannot be read");
      if (fOut.size() >= kFlushBytes) Flush();
    }
    Flush();
  }

  void WriteBilevel() {
    std::unique_ptr<TIEBitmap> converted;
    const TIEBitmap* source = &fImage;
    std::vector<TRGB> palette{kBlack, kWhite};
    if (fImage.PixelFormat() != ie1g) {
      converted = IETwoColourBilevel(fImage);
      if (!converted) return Fail(kNoMemory);
      source = converted.get();
      if (!IEHasMoreThanTwoColours(fImage)) IETwoColourPalette(fImage, *source, palette);
    }
    WriteHeader(palette);
    std::vector<uint8_t> line(static_cast<size_t>(fSourceBytes));
    const auto lastMask = static_cast<uint8_t>(0xFF00 >> (fWidth % 8 == 0 ? 8 : fWidth % 8));
    WriteRows([&](int32_t y) {
      const uint8_t* bits = source->ScanLine(y);
      if (bits == nullptr) return false;
      std::copy(bits, bits + fSourceBytes, line.begin());
      line.back() &= lastMask;
      AddLine(line.data());
      return true;
    });
  }

  void WriteIndexed() {
    const int32_t colours = 1 << fMode;
    std::vector<TRGB> palette(static_cast<size_t>(colours), kBlack);
    // A frame whose colours fit keeps them exactly; the quantizer would put a gray one on
    // its evenly spaced ramp, which moves the levels of a 16-level picture.
    TExactColours exact;
    std::unique_ptr<TIEQuantizer> quantizer;
    if (!exact.Collect(fImage, colours, palette))
      quantizer = std::make_unique<TIEQuantizer>(fImage, colours, palette.data());
    WriteHeader(fMode == 4 ? palette : std::vector<TRGB>());
    TIERGBRowReader reader(fImage, false);
    std::vector<uint8_t> indexes(static_cast<size_t>(fWidth));
    std::vector<uint8_t> line(static_cast<size_t>(fSourceBytes));
    WriteRows([&](int32_t y) {
      const TRGB* rgb = reader.Row(y);
      if (rgb == nullptr) return false;
      if (quantizer)
        quantizer->GetRGBIndexRow(rgb, fWidth, indexes.data());
      else
        exact.Indexes(rgb, fWidth, indexes.data());
      if (fMode == 8) {
        AddLine(indexes.data());
        return true;
      }
      for (int32_t x = 0; x < fWidth; x += 2) {
        const int hi = indexes[size_t(x)] & 15;
        const int lo = x + 1 < fWidth ? indexes[size_t(x) + 1] & 15 : 0;
        line[size_t(x) / 2] = static_cast<uint8_t>(hi << 4 | lo);
      }
      AddLine(line.data());
      return true;
    });
    if (fMode != 8 || fProgress.Aborting) return;
    fOut.push_back(12);
    for (const TRGB& c : palette) fOut.insert(fOut.end(), {c.r, c.g, c.b});
    Flush();
  }

  void WriteTrueColour() {
    WriteHeader({});
    TIERGBRowReader reader(fImage, false);
    std::vector<uint8_t> plane(static_cast<size_t>(fWidth));
    WriteRows([&](int32_t y) {
      const TRGB* rgb = reader.Row(y);
      if (rgb == nullptr) return false;
      for (int channel = 0; channel < 3; ++channel) {
        for (int32_t x = 0; x < fWidth; ++x)
          plane[size_t(x)] = channel == 0 ? rgb[x].r : channel == 1 ? rgb[x].g : rgb[x].b;
        AddLine(plane.data());
      }
      return true;
    });
  }

  TIEStream& fStream;
  const TIEBitmap& fImage;
  TIOParams& fParams;
  TProgressRec& fProgress;
  int32_t fWidth;
  int32_t fHeight;
  int32_t fMode = 24;
  int32_t fBitsPerPlane = 8;
  int32_t fPlanes = 3;
  int64_t fSourceBytes = 0;
  int64_t fBytesPerLine = 0;
  bool fRunLength = true;
  std::vector<uint8_t> fOut;
};

}  // namespace

void IEPCXEncodeLine(const uint8_t* data, int32_t count, std::vector<uint8_t>& out) {
  int32_t i = 0;
  while (i < count) {
    const uint8_t value = data[i];
    int32_t run = 1;
    while (i + run < count && run < 63 && data[i + run] == value) ++run;
    if (run > 1 || value >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
    out.push_back(value);
    i += run;
  }
  if (count % 2 != 0) out.push_back(0);
}

void WritePcxStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
  TPCXWriter(stream, bitmap, params, progress).Write();
}

}  // namespace quillmere
