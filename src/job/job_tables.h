#pragma once

// The item lists of the job's choices: the GUI fills its combo boxes from them and the CLI
// matches its arguments against them, so both front ends offer exactly the same values. An
// item's position is the value stored in the matching JobSettings field.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillmere {

// JobSettings::SizeMode. Item kSizeModeItems[i] names mode i + 1.
enum TSizeMode : int32_t {
  smPixels = 1,
  smPercent = 2,
  smPrintSize = 3,
};

inline constexpr std::array<std::string_view, 3> kSizeModeItems = {
    "Pixels",
    "Percents (%)",
    "Actual/Print Size in",
};

// JobSettings::NewUse: which of the requested sides rule.
enum TUseMode : int32_t {
  umWidthAndHeight = 0,
  umWidth = 1,
  umHeight = 2,
  umWidthOrHeight = 3,
  // The mirror of umWidthOrHeight: the picture covers the box, one side may go beyond it.
  umFill = 4,
};

inline constexpr std::array<std::string_view, 5> kUseItems = {
    "Use Width and Height",
    "Use Width (keep aspect)",
    "Use Height (keep aspect)",
    "Use Width or Height (keep aspect)",
    "Cover Width and Height (keep aspect)",
};

// JobSettings::NewUnit: the unit of the print size.
enum TPrintUnit : int32_t {
  puInch = 0,
  puCm = 1,
  puMm = 2,
};

inline constexpr std::array<std::string_view, 3> kUnitItems = {"inch", "cm", "mm"};

// The resolutions offered for the print size; any other integer may be typed.
inline constexpr std::array<std::string_view, 5> kResolutionItems = {"72", "96", "120", "300",
                                                                     "600"};

// JobSettings::NewAspect. Item 0 keeps the image's own ratio; the others are read as
// "<AspectW>x<AspectH>" (see SetAspect), so a translated item keeps working.
inline constexpr std::array<std::string_view, 9> kAspectItems = {
    "Original", "1x1", "2x3", "3x2", "3x4", "4x3", "4x5", "5x4", "16x9",
};

// JobSettings::ZoomFilter. The index is the TResampleFilter value handed to the resampler;
// only rfNone .. rfBicubic are offered.
inline constexpr std::array<std::string_view, 12> kFilterItems = {
    "None",
    "Triangle (speed)",
    "Hermite (quality)",
    "Bell (quality)",
    "BSpline (quality)",
    "Lanczos3 (quality)",
    "Mitchell (quality)",
    "Nearest (quality)",
    "Linear (speed)",
    "FastLinear (speed)",
    "Bilinear (quality)",
    "Bicubic (quality)",
};

// JobSettings::ResCond: which images are resampled.
enum TResizeCondition : int32_t {
  rcAllImages = 0,
  rcLarger = 1,
  rcSmaller = 2,
  rcLandscape = 3,
  rcPortrait = 4,
  rcEqual = 5,
  rcNotEqual = 6,
};

inline constexpr std::array<std::string_view, 7> kConditionItems = {
    "All images",
    "If image Larger than",
    "If image Smaller than",
    "If image in Landscape mode",
    "If image in Portrait mode",
    "If image Equal to",
    "If image Not Equal to",
};

// The output formats in the order of their items. JobSettings stores the extension, not the
// index: see ExtensionOf and FormatIndexOf.
enum OutputFormat : int32_t {
  ofJPG = 0,
  ofTIF = 1,
  ofGIF = 2,
  ofPCX = 3,
  ofPNG = 4,
  ofBMP = 5,
  ofTGA = 6,
  ofPXM = 7,
  ofPPM = 8,
  ofPGM = 9,
  ofPBM = 10,
  ofJP2 = 11,
  ofJ2K = 12,
  ofPDF = 13,
  ofPS = 14,
  ofDCX = 15,
  ofPSD = 16,
  ofICO = 17,
  ofWEBP = 18,
  // Beyond the classic list, appended so that stored extensions keep their meaning.
  ofAVIF = 19,
  ofHEIC = 20,
  ofJXL = 21,
};

// The extension is the text between the leading "(" and the first ")", lower-cased.
inline constexpr std::array<std::string_view, 22> kOutputFormatItems = {
    "(JPG) JPEG Bitmap",
    "(TIF) TIFF Bitmap",
    "(GIF) CompuServe Bitmap",
    "(PCX) PaintBrush",
    "(PNG) Portable Network Graphics",
    "(BMP) Windows & OS/2 Bitmap",
    "(TGA) Targa Bitmap",
    "(PXM) Portable PixMap",
    "(PPM) Portable PixMap",
    "(PGM) Portable GreyMap",
    "(PBM) Portable Bitmap",
    "(JP2) JPEG2000",
    "(J2K) JPEG2000 Code Stream",
    "(PDF) Adobe PDF",
    "(PS) PostScript Level 2",
    "(DCX) Multipage PCX",
    "(PSD) Adobe PSD",
    "(ICO) ICO format",
    "(WEBP) WEBP image",
    "(AVIF) AV1 Image File",
    "(HEIC) High Efficiency Image File",
    "(JXL) JPEG XL",
};

// JobSettings::JPG_CS: JPEG colour space.
inline constexpr std::array<std::string_view, 5> kJpegColorSpaceItems = {
    "RGB", "GRAYLEV", "YCbCr", "CMYK", "YCbCrK",
};

// JobSettings::JP2_CS: JPEG 2000 colour space.
inline constexpr std::array<std::string_view, 3> kJp2ColorSpaceItems = {"GRAYLEV", "RGB", "YCbCr"};

// JobSettings::TIFF_Compr: each item names the TIFF compression it selects.
inline constexpr std::array<std::string_view, 9> kTiffCompressionItems = {
    "UNCOMPRESSED", "CCITT1D", "G3FAX1D", "G3FAX2D", "G4FAX", "LZW", "JPEG", "PACKBITS", "ZIP",
};

// JobSettings::PNG_Filter.
inline constexpr std::array<std::string_view, 3> kPngFilterItems = {"NONE", "SUB", "PAETH"};

// JobSettings::PNG_Colors holds the item text itself, not its index (see PngColorsOf).
enum TPngColors : int32_t {
  pcBW = 0,
  pc256 = 1,
  pc16M = 2,
  pcAuto = 3,
};

inline constexpr std::array<std::string_view, 4> kPngColorsItems = {"B/W", "256", "16M", "Auto"};

// JobSettings::AVIF_Depth and HEIC_Depth: "Auto" keeps the depth of the image (8 bits, or
// that of a deeper file it was read from).
inline constexpr std::array<std::string_view, 4> kHeifDepthItems = {"Auto", "8", "10", "12"};
inline constexpr std::array<int32_t, 4> kHeifDepthOfItem = {0, 8, 10, 12};

// JobSettings::AVIF_Chroma and HEIC_Chroma: the chroma subsampling.
inline constexpr std::array<std::string_view, 3> kHeifChromaItems = {"4:2:0", "4:2:2", "4:4:4"};

// JobSettings::HEIC_Speed: the HEVC encoder's presets, fastest first. AVIF_Speed is the AV1
// encoder's own speed number, 0 (slowest) to 9.
inline constexpr std::array<std::string_view, 10> kHeicSpeedItems = {
    "ultrafast", "superfast", "veryfast", "faster",   "fast",
    "medium",    "slow",      "slower",   "veryslow", "placebo",
};

// The item at index, or the empty text when the index lies outside the list: stored indexes
// come from a hand-editable store and are not validated.
constexpr std::string_view ItemText(std::span<const std::string_view> items, int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return {};
  return items[static_cast<std::size_t>(index)];
}

}  // namespace quillmere
