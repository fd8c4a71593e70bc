/*
 * Reads an EXIF block, with or without the six-byte signature ahead of its TIFF structure, into
 * the EXIF_ fields of TIOParams, and writes those fields back as a new block. Reading goes through
 * TTiffReader, which bounds-checks every offset, and DecodeIfd, which matches each entry against
 * the tag tables and hands back sub-IFD pointers to follow. Writing collects entries per IFD in
 * TIfdBuilder objects through FieldEntries, merges them with a previously stored block so
 * untouched entries keep their bytes, and Assemble then computes offsets, patches the pointers and
 * serializes. SaveEXIFToStandardBuffer retries without the thumbnail and then without the maker
 * note when the block is too large for one marker.
 */
#include "imageio/jpeg/exif.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <type_traits>

#include "imageio/jpeg/jpeg_io.h"
#include "imageio/jpeg/orientation.h"
#include "imaging/bitmap.h"

namespace quillmere {

namespace {

// Signature ahead of the TIFF structure; all offsets inside the structure count from just after
// it.
constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

enum TTiffType : uint16_t {
  ttByte = 1,
  ttAscii = 2,
  ttShort = 3,
  ttLong = 4,
  ttRational = 5,
  ttSByte = 6,
  ttUndefined = 7,
  ttSShort = 8,
  ttSLong = 9,
  ttSRational = 10,
  ttFloat = 11,
  ttDouble = 12,
  ttIfd = 13,
};

// Bytes per value of each type; 0 for unknown types, which makes count * size zero so ReadIfd
// drops such entries.
uint32_t TypeSize(uint16_t type) {
  switch (type) {
    case ttByte:
    case ttAscii:
    case ttSByte:
    case ttUndefined:
      return 1;
    case ttShort:
    case ttSShort:
      return 2;
    case ttLong:
    case ttSLong:
    case ttFloat:
    case ttIfd:
      return 4;
    case ttRational:
    case ttSRational:
    case ttDouble:
      return 8;
    default:
      return 0;
  }
}

// Which IFD an entry belongs to; tag numbers are only unique within one IFD, e.g. 1 is the
// interoperability index in Interop but the latitude reference in GPS.
enum class TIfd : uint8_t { Zero, Exif, Gps, Interop };

// Tags whose values are offsets of other IFDs.
constexpr uint16_t kExifIfdPointer = 34665;
constexpr uint16_t kGpsIfdPointer = 34853;
constexpr uint16_t kInteropIfdPointer = 40965;
constexpr uint16_t kOrientation = 274;
constexpr uint16_t kResolutionUnit = 296;
constexpr uint16_t kMakerNote = 37500;
constexpr uint16_t kUserComment = 37510;
constexpr uint16_t kPixelXDimension = 40962;
constexpr uint16_t kPixelYDimension = 40963;
constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kThumbnailOffset = 513;
constexpr uint16_t kThumbnailLength = 514;

// When a field is written.
enum class TRule : uint8_t {
  NotMinusOne,  // integer tags
  Positive,
  NotZero,
  InTags,    // the source carried the tag
  GpsValue,  // the source carried the tag or the value is not 0
};

struct TTextTag {
  TIfd ifd;
  uint16_t tag;
  // The std::string member of TIOParams the tag is read into and written from.
  std::string TIOParams::*field;
};

struct TIntTag {
  TIfd ifd;
  uint16_t tag;
  uint16_t type;  // ttShort (LONG when the value needs it), ttLong, ttByte or ttUndefined
  TRule rule;
  int32_t TIOParams::*field;
};

struct TRealTag {
  TIfd ifd;
  uint16_t tag;
  uint16_t type;  // ttRational or ttSRational
  TRule rule;
  double TIOParams::*field;
};

// GPS positions and times: three rationals.
struct TTripleTag {
  // GPS-only tags, so no IFD field is needed.
  uint16_t tag;
  double TIOParams::*a;
  double TIOParams::*b;
  double TIOParams::*c;
};

using P = TIOParams;

// ASCII tags: read up to the first zero, written with a terminating zero.
const TTextTag kTextTags[] = {
    {TIfd::Zero, 270, &P::EXIF_ImageDescription},
    {TIfd::Zero, 271, &P::EXIF_Make},
    {TIfd::Zero, 272, &P::EXIF_Model},
    {TIfd::Zero, 305, &P::EXIF_Software},
    {TIfd::Zero, 306, &P::EXIF_DateTime},
    {TIfd::Zero, 315, &P::EXIF_Artist},
    {TIfd::Zero, 33432, &P::EXIF_Copyright},
    {TIfd::Exif, 36867, &P::EXIF_DateTimeOriginal},
    {TIfd::Exif, 36868, &P::EXIF_DateTimeDigitized},
    {TIfd::Exif, 37520, &P::EXIF_SubsecTime},
    {TIfd::Exif, 37521, &P::EXIF_SubsecTimeOriginal},
    {TIfd::Exif, 37522, &P::EXIF_SubsecTimeDigitized},
    {TIfd::Exif, 40964, &P::EXIF_RelatedSoundFile},
    {TIfd::Exif, 42016, &P::EXIF_ImageUniqueID},
    {TIfd::Exif, 42032, &P::EXIF_CameraOwnerName},
    {TIfd::Exif, 42033, &P::EXIF_BodySerialNumber},
    {TIfd::Exif, 42035, &P::EXIF_LensMake},
    {TIfd::Exif, 42036, &P::EXIF_LensModel},
    {TIfd::Exif, 42037, &P::EXIF_LensSerialNumber},
    {TIfd::Interop, 1, &P::EXIF_InteropIndex},
    {TIfd::Gps, 1, &P::EXIF_GPSLatitudeRef},
    {TIfd::Gps, 3, &P::EXIF_GPSLongitudeRef},
    {TIfd::Gps, 8, &P::EXIF_GPSSatellites},
    {TIfd::Gps, 9, &P::EXIF_GPSStatus},
    {TIfd::Gps, 10, &P::EXIF_GPSMeasureMode},
    {TIfd::Gps, 12, &P::EXIF_GPSSpeedRef},
    {TIfd::Gps, 14, &P::EXIF_GPSTrackRef},
    {TIfd::Gps, 16, &P::EXIF_GPSImgDirectionRef},
    {TIfd::Gps, 18, &P::EXIF_GPSMapDatum},
    {TIfd::Gps, 19, &P::EXIF_GPSDestLatitudeRef},
    {TIfd::Gps, 21, &P::EXIF_GPSDestLongitudeRef},
    {TIfd::Gps, 23, &P::EXIF_GPSDestBearingRef},
    {TIfd::Gps, 25, &P::EXIF_GPSDestDistanceRef},
    {TIfd::Gps, 29, &P::EXIF_GPSDateStamp},
};

// Four-character versions stored as UNDEFINED.
const TTextTag kVersionTags[] = {
    {TIfd::Exif, 36864, &P::EXIF_ExifVersion},
    {TIfd::Exif, 40960, &P::EXIF_FlashPixVersion},
    {TIfd::Interop, 2, &P::EXIF_InteropVersion},
};

// 16-bit little-endian text in BYTE tags.
const TTextTag kXPTags[] = {
    {TIfd::Zero, 40091, &P::EXIF_XPTitle},   {TIfd::Zero, 40092, &P::EXIF_XPComment},
    {TIfd::Zero, 40093, &P::EXIF_XPAuthor},  {TIfd::Zero, 40094, &P::EXIF_XPKeywords},
    {TIfd::Zero, 40095, &P::EXIF_XPSubject},
};

// Integer tags. ToInt32 clamps what is read; on writing, a negative field value is never written,
// whatever the rule.
const TIntTag kIntTags[] = {
    {TIfd::Zero, kOrientation, ttShort, TRule::Positive, &P::EXIF_Orientation},
    {TIfd::Zero, 531, ttShort, TRule::Positive, &P::EXIF_YCbCrPositioning},
    {TIfd::Zero, 18246, ttShort, TRule::NotMinusOne, &P::EXIF_XPRating},
    {TIfd::Exif, 34850, ttShort, TRule::NotMinusOne, &P::EXIF_ExposureProgram},
    {TIfd::Exif, 37383, ttShort, TRule::NotMinusOne, &P::EXIF_MeteringMode},
    {TIfd::Exif, 37384, ttShort, TRule::NotMinusOne, &P::EXIF_LightSource},
    {TIfd::Exif, 37385, ttShort, TRule::NotMinusOne, &P::EXIF_Flash},
    {TIfd::Exif, 40961, ttShort, TRule::NotMinusOne, &P::EXIF_ColorSpace},
    {TIfd::Exif, kPixelXDimension, ttLong, TRule::NotMinusOne, &P::EXIF_ExifImageWidth},
    {TIfd::Exif, kPixelYDimension, ttLong, TRule::NotMinusOne, &P::EXIF_ExifImageHeight},
    {TIfd::Exif, 41488, ttShort, TRule::NotMinusOne, &P::EXIF_FocalPlaneResolutionUnit},
    {TIfd::Exif, 41495, ttShort, TRule::NotMinusOne, &P::EXIF_SensingMethod},
    {TIfd::Exif, 41728, ttUndefined, TRule::InTags, &P::EXIF_FileSource},
    {TIfd::Exif, 41729, ttUndefined, TRule::InTags, &P::EXIF_SceneType},
    {TIfd::Exif, 41986, ttShort, TRule::NotMinusOne, &P::EXIF_ExposureMode},
    {TIfd::Exif, 41987, ttShort, TRule::NotMinusOne, &P::EXIF_WhiteBalance},
    {TIfd::Exif, 41989, ttShort, TRule::NotMinusOne, &P::EXIF_FocalLengthIn35mmFilm},
    {TIfd::Exif, 41990, ttShort, TRule::NotMinusOne, &P::EXIF_SceneCaptureType},
    {TIfd::Exif, 41991, ttShort, TRule::NotMinusOne, &P::EXIF_GainControl},
    {TIfd::Exif, 41992, ttShort, TRule::NotMinusOne, &P::EXIF_Contrast},
    {TIfd::Exif, 41993, ttShort, TRule::NotMinusOne, &P::EXIF_Saturation},
    {TIfd::Exif, 41994, ttShort, TRule::NotMinusOne, &P::EXIF_Sharpness},
    {TIfd::Exif, 41996, ttShort, TRule::NotMinusOne, &P::EXIF_SubjectDistanceRange},
    {TIfd::Gps, 5, ttByte, TRule::GpsValue, &P::EXIF_GPSAltitudeRef},
};

// Real tags: read as the first value divided out by Number, written back through ToFraction.
const TRealTag kRealTags[] = {
    {TIfd::Zero, 282, ttRational, TRule::NotZero, &P::EXIF_XResolution},
    {TIfd::Zero, 283, ttRational, TRule::NotZero, &P::EXIF_YResolution},
    {TIfd::Exif, 33434, ttRational, TRule::InTags, &P::EXIF_ExposureTime},
    {TIfd::Exif, 33437, ttRational, TRule::InTags, &P::EXIF_FNumber},
    {TIfd::Exif, 37122, ttRational, TRule::InTags, &P::EXIF_CompressedBitsPerPixel},
    {TIfd::Exif, 37377, ttSRational, TRule::InTags, &P::EXIF_ShutterSpeedValue},
    {TIfd::Exif, 37378, ttRational, TRule::InTags, &P::EXIF_ApertureValue},
    {TIfd::Exif, 37379, ttSRational, TRule::InTags, &P::EXIF_BrightnessValue},
    {TIfd::Exif, 37380, ttSRational, TRule::InTags, &P::EXIF_ExposureBiasValue},
    {TIfd::Exif, 37381, ttRational, TRule::InTags, &P::EXIF_MaxApertureValue},
    {TIfd::Exif, 37382, ttRational, TRule::InTags, &P::EXIF_SubjectDistance},
    {TIfd::Exif, 37386, ttRational, TRule::InTags, &P::EXIF_FocalLength},
    {TIfd::Exif, 41486, ttRational, TRule::InTags, &P::EXIF_FocalPlaneXResolution},
    {TIfd::Exif, 41487, ttRational, TRule::InTags, &P::EXIF_FocalPlaneYResolution},
    {TIfd::Exif, 41493, ttRational, TRule::InTags, &P::EXIF_ExposureIndex},
    {TIfd::Exif, 41988, ttRational, TRule::NotMinusOne, &P::EXIF_DigitalZoomRatio},
    {TIfd::Exif, 42240, ttRational, TRule::NotMinusOne, &P::EXIF_Gamma},
    {TIfd::Gps, 6, ttRational, TRule::GpsValue, &P::EXIF_GPSAltitude},
    {TIfd::Gps, 11, ttRational, TRule::GpsValue, &P::EXIF_GPSDOP},
    {TIfd::Gps, 13, ttRational, TRule::GpsValue, &P::EXIF_GPSSpeed},
    {TIfd::Gps, 15, ttRational, TRule::GpsValue, &P::EXIF_GPSTrack},
    {TIfd::Gps, 17, ttRational, TRule::GpsValue, &P::EXIF_GPSImgDirection},
    {TIfd::Gps, 24, ttRational, TRule::GpsValue, &P::EXIF_GPSDestBearing},
    {TIfd::Gps, 26, ttRational, TRule::GpsValue, &P::EXIF_GPSDestDistance},
};

// GPS tags of three RATIONALs each; read only in the GPS IFD and written only together with a GPS
// version.
const TTripleTag kTripleTags[] = {
    {2, &P::EXIF_GPSLatitudeDegrees, &P::EXIF_GPSLatitudeMinutes, &P::EXIF_GPSLatitudeSeconds},
    {4, &P::EXIF_GPSLongitudeDegrees, &P::EXIF_GPSLongitudeMinutes, &P::EXIF_GPSLongitudeSeconds},
    {7, &P::EXIF_GPSTimeStampHour, &P::EXIF_GPSTimeStampMinute, &P::EXIF_GPSTimeStampSecond},
    {20, &P::EXIF_GPSDestLatitudeDegrees, &P::EXIF_GPSDestLatitudeMinutes,
     &P::EXIF_GPSDestLatitudeSeconds},
    {22, &P::EXIF_GPSDestLongitudeDegrees, &P::EXIF_GPSDestLongitudeMinutes,
     &P::EXIF_GPSDestLongitudeSeconds},
};

// Rational arrays of IFD0, written when the source carried them.
constexpr uint16_t kRealArrayTags[] = {318, 319, 529, 532};

// Maps an array tag to its fixed-size double array in params; templated so a const TIOParams
// yields a span of const double and a mutable one a span of double. Any other tag gives an empty
// span, so loops over it do nothing.
template <typename Params>
auto RealArray(Params& p, uint16_t tag) {
  using TSpan = std::span<std::remove_reference_t<decltype(p.EXIF_WhitePoint[0])>>;
  switch (tag) {
    case 318:
      return TSpan(p.EXIF_WhitePoint);
    case 319:
      return TSpan(p.EXIF_PrimaryChromaticities);
    case 529:
      return TSpan(p.EXIF_YCbCrCoefficients);
    case 532:
      return TSpan(p.EXIF_ReferenceBlackWhite);
    default:
      return TSpan();
  }
}

// ---- text conversions ----

void AppendUtf8(std::string& out, uint32_t cp) {
  // Encodes one code point as UTF-8 in 1 to 4 bytes; U+00E9 gives 0xC3 0xA9 (0xC0 | 0x3, 0x80 |
  // 0x29).
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 code units up to the first zero; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint16_t>& units) {
  std::string out;
  // Stops at the first zero unit, so terminators and padding after the text are dropped.
  for (size_t i = 0; i < units.size() && units[i] != 0; ++i) {
    uint32_t cp = units[i];
    // A high surrogate followed by a low one combine: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Bytes that are not valid UTF-8 are taken as Latin-1.
std::vector<uint16_t> Utf8ToUtf16(const std::string& text) {
  std::vector<uint16_t> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    uint32_t cp = s[i];
    size_t len = 1;
    // Lead bytes C0 to F7 start 2-, 3- or 4-byte sequences; any other byte, a stray continuation
    // byte included, is one Latin-1 character whose code point equals the byte.
    if (cp >= 0xC0 && cp < 0xF8) {
      len = cp < 0xE0 ? 2 : cp < 0xF0 ? 3 : 4;
      // Keeps the payload bits of the lead byte: 5 for two-byte sequences, 4 for three, 3 for four
      // (0x3F >> 1, >> 2, >> 3).
      uint32_t v = cp & (0x3F >> (len - 1));
      // A sequence cut off by the end of the text fails, and its lead byte falls back to Latin-1.
      bool ok = i + len <= n;
      for (size_t k = 1; ok && k < len; ++k) {
        ok = (s[i + k] & 0xC0) == 0x80;
        v = v << 6 | (s[i + k] & 0x3F);
      }
      // On failure only the lead byte is consumed as Latin-1; the following bytes are then read
      // again as characters of their own.
      if (ok && v <= 0x10FFFF) {
        cp = v;
      } else {
        len = 1;
      }
    }
    i += len;
    // Code points above the BMP become a surrogate pair; 0x1F600 gives D83D DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
  }
  return out;
}

// ---- reading ----

struct TEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  size_t offset;  // of the value, inside the block
};

// A TIFF structure held in memory. Every offset is checked against the block; each IFD is
// read at most once, so IFDs that point at each other end the walk.
class TTiffReader {
 public:
  // Keeps only a pointer to the data, so the buffer must outlive the reader.
  TTiffReader(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

  // Needs at least the 8-byte header: byte-order mark, magic 42, offset of IFD0.
  bool ReadHeader(uint32_t& ifd0) {
    if (fSize < 8) return false;
    if (fData[0] == 'I' && fData[1] == 'I') {
      fLittle = true;
    } else if (fData[0] == 'M' && fData[1] == 'M') {
      fLittle = false;
    } else {
      return false;
    }
    // U16 uses the byte order just set, so this read must follow the mark check.
    if (U16(2) != 42) return false;
    ifd0 = U32(4);
    return true;
  }

  bool LittleEndian() const { return fLittle; }

  // Entries whose type is known and whose value lies inside the block.
  bool ReadIfd(uint32_t offset, std::vector<TEntry>& entries, uint32_t* next) {
    entries.clear();
    // Offsets below 8 would overlap the header. An offset already read on this reader is refused,
    // which ends loops of IFDs that point at each other and makes any second read of the same IFD
    // fail.
    if (offset < 8 || !InRange(offset, 2) || !fVisited.insert(offset).second) return false;
    const uint32_t n = U16(offset);
    // Each entry is 12 bytes (tag, type, count, and a value or value offset), and the whole table
    // must lie in the block; counted in 64 bits so it cannot wrap.
    if (!InRange(offset + 2, uint64_t{n} * 12)) return false;
    for (uint32_t i = 0; i < n; ++i) {
      const size_t pos = offset + 2 + size_t{i} * 12;
      TEntry e{U16(pos), U16(pos + 2), U32(pos + 4), 0};
      // Value size in bytes, computed in 64 bits so a huge count cannot wrap; unknown types and
      // zero counts are skipped.
      const uint64_t bytes = uint64_t{e.count} * TypeSize(e.type);
      if (bytes == 0) continue;
      // Values of up to 4 bytes sit in the entry itself at pos + 8; longer ones lie at the offset
      // stored there.
      e.offset = bytes <= 4 ? pos + 8 : U32(pos + 8);
      // An entry whose value runs past the block is dropped on its own; the IFD still reads.
      if (InRange(e.offset, bytes)) entries.push_back(e);
    }
    if (next != nullptr) {
      // The next-IFD offset follows the entries; 0 when it lies outside the block, which callers
      // take as no next IFD.
      const size_t nextPos = offset + 2 + size_t{n} * 12;
      *next = InRange(nextPos, 4) ? U32(nextPos) : 0;
    }
    return true;
  }

  // Value `index` of a numeric entry; false for a zero denominator or an index past the end.
  bool Number(const TEntry& e, uint32_t index, double& value) const {
    // Because ReadIfd keeps only entries whose count * size lies in the block, index < count keeps
    // p in range.
    if (index >= e.count) return false;
    const size_t p = e.offset + size_t{index} * TypeSize(e.type);
    switch (e.type) {
      case ttByte:
      case ttUndefined:
        value = fData[p];
        return true;
      case ttSByte:
        value = static_cast<int8_t>(fData[p]);
        return true;
      case ttShort:
        value = U16(p);
        return true;
      case ttSShort:
        value = static_cast<int16_t>(U16(p));
        return true;
      case ttLong:
      case ttIfd:
        value = U32(p);
        return true;
      case ttSLong:
        value = static_cast<int32_t>(U32(p));
        return true;
      case ttRational:
        // A zero denominator gives no value, so the caller's field keeps what it had.
        if (U32(p + 4) == 0) return false;
        value = double(U32(p)) / double(U32(p + 4));
        return true;
      case ttSRational:
        if (U32(p + 4) == 0) return false;
        value = double(static_cast<int32_t>(U32(p))) / double(static_cast<int32_t>(U32(p + 4)));
        return true;
      case ttFloat: {
        const uint32_t bits = U32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        value = f;
        // NaN and infinities count as no value.
        return std::isfinite(value);
      }
      case ttDouble: {
        // Builds the 64-bit pattern high half first: in little-endian data the high half is at p +
        // 4, in big-endian at p. memcpy then reads it as a host double.
        const uint64_t bits = uint64_t{U32(fLittle ? p + 4 : p)} << 32 | U32(fLittle ? p : p + 4);
        std::memcpy(&value, &bits, 8);
        return std::isfinite(value);
      }
      default:
        return false;
    }
  }

  // All count * size bytes of the value; ReadIfd has checked the range.
  std::vector<uint8_t> Bytes(const TEntry& e) const {
    const size_t n = size_t{e.count} * TypeSize(e.type);
    return std::vector<uint8_t>(fData + e.offset, fData + e.offset + n);
  }

  // ASCII value up to its first zero byte.
  std::string Text(const TEntry& e) const {
    const auto* begin = reinterpret_cast<const char*>(fData + e.offset);
    const size_t n = size_t{e.count} * TypeSize(e.type);
    // strnlen stops at the first zero or at the end of the value, so a value with no terminator is
    // taken whole.
    return std::string(begin, strnlen(begin, n));
  }

  // 16-bit units in the block's byte order, starting `skip` bytes into the value; an odd trailing
  // byte is ignored.
  std::vector<uint16_t> Units(const TEntry& e, size_t skip) const {
    const size_t n = size_t{e.count} * TypeSize(e.type);
    std::vector<uint16_t> units;
    for (size_t p = skip; p + 1 < n; p += 2) units.push_back(U16(e.offset + p));
    return units;
  }

  bool InRange(uint64_t offset, uint64_t length) const {
    // Written so it cannot overflow: offset is checked first, then length against the room left.
    // With size 100, (96, 4) passes and (97, 4) fails.
    return offset <= fSize && length <= fSize - offset;
  }

  const uint8_t* Data() const { return fData; }

 private:
  // Callers must have checked p + 1 against the block (p + 3 for U32).
  uint16_t U16(size_t p) const {
    return fLittle ? static_cast<uint16_t>(fData[p] | fData[p + 1] << 8)
                   : static_cast<uint16_t>(fData[p] << 8 | fData[p + 1]);
  }
  uint32_t U32(size_t p) const {
    const uint32_t a = U16(p);
    const uint32_t b = U16(p + 2);
    // In little-endian data the first 16-bit half is the low one.
    return fLittle ? b << 16 | a : a << 16 | b;
  }

  const uint8_t* fData;
  size_t fSize;
  bool fLittle = true;
  // Offsets of IFDs already read; see ReadIfd.
  std::set<uint32_t> fVisited;
};

// Clamps into the int32 range before converting, since converting an out-of-range double is
// undefined; 4294967295 from a LONG becomes 2147483647.
int32_t ToInt32(double v) {
  return static_cast<int32_t>(std::clamp(v, double(std::numeric_limits<int32_t>::min()),
                                         double(std::numeric_limits<int32_t>::max())));
}

// Reads an IFD's entries into `params`; sub-IFD pointers are returned through `pointers`.
void DecodeIfd(const TTiffReader& tiff, TIfd ifd, const std::vector<TEntry>& entries,
               TIOParams& params, std::vector<std::pair<uint16_t, uint32_t>>& pointers) {
  for (const TEntry& e : entries) {
    // Interoperability tags share their numbers with GPS tags and are written by value.
    if (ifd != TIfd::Interop) params.EXIF_Tags.push_back(e.tag);
    double v = 0;
    // Pointer tags are only collected, not decoded as fields; every one found is returned,
    // whatever IFD it sits in, and the caller decides which to follow.
    if (e.tag == kExifIfdPointer || e.tag == kGpsIfdPointer || e.tag == kInteropIfdPointer) {
      if (tiff.Number(e, 0, v)) pointers.emplace_back(e.tag, static_cast<uint32_t>(v));
      continue;
    }
    // Text is read whatever the entry's type: count * size bytes up to the first zero.
    for (const TTextTag& t : kTextTags)
      if (t.ifd == ifd && t.tag == e.tag) params.*t.field = tiff.Text(e);
    for (const TTextTag& t : kVersionTags) {
      if (t.ifd == ifd && t.tag == e.tag) {
        const std::vector<uint8_t> b = tiff.Bytes(e);
        // Keeps at most the first four bytes, the fixed length of these version values.
        params.*t.field = std::string(b.begin(), b.begin() + std::min<size_t>(b.size(), 4));
      }
    }
    for (const TTextTag& t : kXPTags) {
      if (t.ifd == ifd && t.tag == e.tag) {
        const std::vector<uint8_t> b = tiff.Bytes(e);
        std::vector<uint16_t> units;
        // XP text is always decoded as little-endian, whatever the block's byte order; an odd
        // trailing byte is dropped.
        for (size_t p = 0; p + 1 < b.size(); p += 2)
          units.push_back(static_cast<uint16_t>(b[p] | b[p + 1] << 8));
        params.*t.field = Utf16ToUtf8(units);
      }
    }
    // Only the first value of an integer or real tag is read; when Number fails, the field keeps
    // its previous value.
    for (const TIntTag& t : kIntTags)
      if (t.ifd == ifd && t.tag == e.tag && tiff.Number(e, 0, v)) params.*t.field = ToInt32(v);
    for (const TRealTag& t : kRealTags)
      if (t.ifd == ifd && t.tag == e.tag && tiff.Number(e, 0, v)) params.*t.field = v;
    if (ifd == TIfd::Zero) {
      // ResolutionUnit has no table entry; LoadEXIFFromStandardBuffer converts unit 3 after all
      // IFDs are read.
      if (e.tag == kResolutionUnit && tiff.Number(e, 0, v)) params.EXIF_ResolutionUnit = ToInt32(v);
      // For the four array tags each value present is read; missing trailing values leave the
      // field's earlier contents.
      const std::span<double> values = RealArray(params, e.tag);
      for (uint32_t i = 0; i < values.size(); ++i)
        if (tiff.Number(e, i, v)) values[i] = v;
    } else if (ifd == TIfd::Exif) {
      // Two ISO values, each -1 when absent, the marker FieldEntries checks when writing.
      if (e.tag == 34855) {
        for (uint32_t i = 0; i < 2; ++i)
          params.EXIF_ISOSpeedRatings[i] = tiff.Number(e, i, v) ? ToInt32(v) : -1;
      } else if (e.tag == 37396) {
        for (uint32_t i = 0; i < 4; ++i)
          params.EXIF_SubjectArea[i] = tiff.Number(e, i, v) ? ToInt32(v) : -1;
      } else if (e.tag == 41492) {
        // Each coordinate defaults to -1 on its own, so a one-value entry leaves Y absent.
        params.EXIF_SubjectLocationX = tiff.Number(e, 0, v) ? ToInt32(v) : -1;
        params.EXIF_SubjectLocationY = tiff.Number(e, 1, v) ? ToInt32(v) : -1;
      } else if (e.tag == kMakerNote) {
        params.EXIF_MakerNote = tiff.Bytes(e);
      } else if (e.tag == kUserComment && e.count >= 8) {
        // The first 8 bytes are the character code; entries shorter than 8 bytes are ignored
        // entirely.
        const std::vector<uint8_t> b = tiff.Bytes(e);
        params.EXIF_UserCommentCode.assign(b.begin(), b.begin() + 8);
        // Unicode text is read in the block's byte order from byte 8; any other code is taken as
        // 8-bit text up to the first zero.
        if (params.EXIF_UserCommentCode.starts_with("UNICODE")) {
          params.EXIF_UserComment = Utf16ToUtf8(tiff.Units(e, 8));
        } else {
          const auto* text = reinterpret_cast<const char*>(b.data() + 8);
          params.EXIF_UserComment.assign(text, strnlen(text, b.size() - 8));
        }
      }
    } else if (ifd == TIfd::Gps) {
      if (e.tag == 0) {
        std::string version;
        for (uint32_t i = 0; i < 4 && tiff.Number(e, i, v); ++i)
          version += (i > 0 ? "." : "") + std::to_string(ToInt32(v));
        params.EXIF_GPSVersionID = version;
      }
      // Each of the three values is read separately, so a short entry sets only those present.
      for (const TTripleTag& t : kTripleTags) {
        if (t.tag != e.tag) continue;
        if (tiff.Number(e, 0, v)) params.*t.a = v;
        if (tiff.Number(e, 1, v)) params.*t.b = v;
        if (tiff.Number(e, 2, v)) params.*t.c = v;
      }
    }
  }
}

// Where the JPEG thumbnail of the thumbnail IFD lies in the block; false when there is none.
bool FindThumbnail(const TTiffReader& tiff, const std::vector<TEntry>& ifd1, size_t& offset,
                   size_t& length) {
  // Compression defaults to 6 when the tag is absent, so an IFD without it still counts as JPEG;
  // offset and length start at -1, meaning missing.
  double compression = 6;
  double at = -1;
  double size = -1;
  for (const TEntry& e : ifd1) {
    if (e.tag == kCompression) tiff.Number(e, 0, compression);
    if (e.tag == kThumbnailOffset) tiff.Number(e, 0, at);
    if (e.tag == kThumbnailLength) tiff.Number(e, 0, size);
  }
  // The thumbnail must be compression 6, have a positive length and lie wholly in the block.
  if (compression != 6 || at < 0 || size <= 0 ||
      !tiff.InRange(static_cast<uint64_t>(at), static_cast<uint64_t>(size)))
    return false;
  offset = static_cast<size_t>(at);
  length = static_cast<size_t>(size);
  return true;
}

// Whether the header of a JPEG thumbnail reads and claims no more pixels than a thumbnail has.
bool PlausibleThumbnail(TIEStream& stream) {
  // A throwaway params object keeps the caller's fields untouched; metadata reading is off.
  TIOParams scratch;
  scratch.GetMetaData = false;
  const int64_t start = stream.Position();
  // Reads only the header; the pixel product is taken in 64 bits so large dimensions cannot
  // overflow.
  const bool plausible = ReadJpegHeader(stream, scratch) &&
                         int64_t{scratch.Width} * scratch.Height <= kExifThumbnailMaxPixels;
  // Always seeks back to where it started, so the caller can decode from the same place; a failed
  // seek also means false.
  return stream.Seek(start) && plausible;
}

// A JPEG thumbnail decoded and turned upright; empty when it does not decode or claims more
// pixels than a thumbnail has, which is checked before anything is allocated.
std::unique_ptr<TIEBitmap> DecodeThumbnail(const uint8_t* data, size_t length,
                                           int32_t orientation) {
  // Copies the bytes into a stream of its own.
  TIEMemoryStream stream(std::vector<uint8_t>(data, data + length));
  if (!PlausibleThumbnail(stream)) return nullptr;
  TIOParams scratch;
  scratch.GetMetaData = false;
  auto thumbnail = std::make_unique<TIEBitmap>();
  bool aborting = false;
  const TIEProgressEvent noEvent;
  // A progress record with no event handler; `aborting` is checked after decoding, and a set flag
  // counts as failure.
  TProgressRec progress(noEvent, nullptr, aborting);
  ReadJpegStream(stream, *thumbnail, scratch, progress, false);
  if (aborting || thumbnail->IsEmpty()) return nullptr;
  // Turned by the picture's orientation so callers get it upright.
  IEAdjustEXIFOrientation(*thumbnail, orientation);
  return thumbnail;
}

// ---- writing ----

// A fraction close to v (continued fractions, terms bounded by 32 bits).
void ToFraction(double v, int64_t maxTerm, int64_t& num, int64_t& den) {
  // Works on |v| and puts the sign back at the end.
  const bool negative = v < 0;
  double x = std::fabs(v);
  // Values above maxTerm, and NaN (for which the comparison is false), are clamped to maxTerm.
  if (!(x <= double(maxTerm))) x = double(maxTerm);
  // h and k hold the numerators and denominators of the last two convergents, seeded so the first
  // step gives a0 / 1.
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double r = x;
  for (int i = 0; i < 32; ++i) {
    const double a = std::floor(r);
    // Stops before a convergent whose numerator or denominator would pass maxTerm; checked in
    // double first so the int64 products cannot overflow.
    if (a * double(h1) + double(h0) > double(maxTerm) ||
        a * double(k1) + double(k0) > double(maxTerm))
      break;
    const int64_t ai = static_cast<int64_t>(a);
    const int64_t h2 = ai * h1 + h0;
    const int64_t k2 = ai * k1 + k0;
    if (h2 > maxTerm || k2 > maxTerm) break;
    h0 = h1;
    h1 = h2;
    k0 = k1;
    k1 = k2;
    // Stops within a relative 1e-12 of x or when the remainder is about zero. For 0.75: a = 0
    // gives 0/1, r = 4/3; a = 1 gives 1/1, r = 3; a = 3 gives 3/4, exact.
    if (std::fabs(x - double(h1) / double(k1)) <= x * 1e-12 || r - a < 1e-12) break;
    r = 1.0 / (r - a);
  }
  // Fallback when no convergent was taken: the integer part over 1.
  if (k1 == 0) {
    h1 = static_cast<int64_t>(x);
    k1 = 1;
  }
  num = negative ? -h1 : h1;
  den = k1;
}

// Writes the low 16 bits of v in the requested order.
void Put16(std::vector<uint8_t>& b, uint32_t v, bool little) {
  const auto low = static_cast<uint8_t>(v);
  const auto high = static_cast<uint8_t>(v >> 8);
  if (little) {
    b.insert(b.end(), {low, high});
  } else {
    b.insert(b.end(), {high, low});
  }
}

// In little-endian order the low half goes first.
void Put32(std::vector<uint8_t>& b, uint32_t v, bool little) {
  Put16(b, little ? v & 0xFFFF : v >> 16, little);
  Put16(b, little ? v >> 16 : v & 0xFFFF, little);
}

// Rounds up to even: 5 gives 6, 6 stays 6.
size_t Even(size_t n) {
  return (n + 1) & ~size_t{1};
}

struct TItem {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> bytes;  // the value, in the byte order of the block
  int64_t fixedAt = -1;        // where a value longer than 4 bytes must lie; -1: anywhere

  // Compares type, count and bytes only; callers match the tag first.
  bool SameValue(const TItem& o) const {
    return type == o.type && count == o.count && bytes == o.bytes;
  }
};

// The entries of one IFD in one byte order: written in tag order, followed by the values that
// do not fit in an entry, except values that have a fixed place of their own.
class TIfdBuilder {
 public:
  // Values are encoded in this byte order as they are added, so the builder must match the block
  // it goes into.
  explicit TIfdBuilder(bool little) : fLittle(little) {}

  bool Empty() const { return fItems.empty(); }
  bool Little() const { return fLittle; }
  const std::vector<TItem>& Items() const { return fItems; }

  // Add keeps tags unique, so there is at most one match.
  const TItem* Find(uint16_t tag) const {
    for (const TItem& item : fItems)
      if (item.tag == tag) return &item;
    return nullptr;
  }

  // Replaces an entry of the same tag.
  void Add(TItem item) {
    // One item per tag: adding a tag again replaces its value in place, keeping its position.
    for (TItem& existing : fItems) {
      if (existing.tag == item.tag) {
        existing = std::move(item);
        return;
      }
    }
    fItems.push_back(std::move(item));
  }
  void Add(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> bytes) {
    Add(TItem{tag, type, count, std::move(bytes), -1});
  }
  void AddShorts(uint16_t tag, const std::vector<int32_t>& values) {
    // SHORT only when every value fits 0 to 65535, otherwise LONG for all; a width of 70000
    // becomes a LONG. Negative values are written as their 32-bit pattern.
    const bool fitsShort =
        std::all_of(values.begin(), values.end(), [](int32_t v) { return v >= 0 && v <= 0xFFFF; });
    std::vector<uint8_t> b;
    for (int32_t v : values)
      fitsShort ? Put16(b, uint32_t(v), fLittle) : Put32(b, uint32_t(v), fLittle);
    Add(tag, fitsShort ? ttShort : ttLong, static_cast<uint32_t>(values.size()), std::move(b));
  }
  void AddLong(uint16_t tag, uint32_t value) {
    std::vector<uint8_t> b;
    Put32(b, value, fLittle);
    Add(tag, ttLong, 1, std::move(b));
  }
  void AddRationals(uint16_t tag, uint16_t type, const double* values, size_t count) {
    std::vector<uint8_t> b;
    // SRATIONAL terms must fit signed 32 bits, RATIONAL terms unsigned 32 bits.
    const int64_t maxTerm = type == ttSRational ? 0x7FFFFFFF : 0xFFFFFFFF;
    for (size_t i = 0; i < count; ++i) {
      int64_t num = 0, den = 1;
      ToFraction(values[i], maxTerm, num, den);
      // A negative numerator is stored as its two's-complement bit pattern.
      Put32(b, static_cast<uint32_t>(num), fLittle);
      Put32(b, static_cast<uint32_t>(den), fLittle);
    }
    Add(tag, type, static_cast<uint32_t>(count), std::move(b));
  }
  void AddAscii(uint16_t tag, const std::string& text) {
    std::vector<uint8_t> b(text.begin(), text.end());
    b.push_back(0);
    // The count includes the terminating zero.
    const auto count = static_cast<uint32_t>(b.size());
    Add(tag, ttAscii, count, std::move(b));
  }

  // Overwrites the value of an existing item and does nothing for a tag never added, so Assemble
  // can patch placeholder offsets without checking which IFDs exist.
  void SetLong(uint16_t tag, uint32_t value) {
    for (TItem& item : fItems) {
      if (item.tag != tag) continue;
      item.bytes.clear();
      Put32(item.bytes, value, fLittle);
    }
  }

  // A fixed place only matters for values too long to sit in the entry.
  static bool Fixed(const TItem& item) { return item.fixedAt >= 0 && item.bytes.size() > 4; }

  // Bytes of the IFD and its data area.
  size_t Size() const {
    // Entry count, 12 bytes per entry, next-IFD offset, plus each out-of-line value padded to
    // even; fixed values lie outside this area. Two entries, one an 8-byte rational: 2 + 24 + 4 +
    // 8 = 38.
    size_t size = 2 + 12 * fItems.size() + 4;
    for (const TItem& item : fItems)
      if (item.bytes.size() > 4 && !Fixed(item)) size += Even(item.bytes.size());
    return size;
  }

  // The IFD as it lies at `start` in the TIFF structure, followed by its data area.
  std::vector<uint8_t> Serialize(size_t start, uint32_t next) const {
    // Entries must go out in ascending tag order, while the builder keeps insertion order;
    // pointers are sorted so fItems is left as it is.
    std::vector<const TItem*> items;
    for (const TItem& item : fItems) items.push_back(&item);
    std::stable_sort(items.begin(), items.end(),
                     [](const TItem* a, const TItem* b) { return a->tag < b->tag; });
    std::vector<uint8_t> out;
    // Out-of-line values follow the entries and the next pointer; offsets are absolute in the TIFF
    // structure.
    size_t dataOffset = start + 2 + 12 * items.size() + 4;
    Put16(out, static_cast<uint32_t>(items.size()), fLittle);
    for (const TItem* item : items) {
      Put16(out, item->tag, fLittle);
      Put16(out, item->type, fLittle);
      Put32(out, item->count, fLittle);
      if (Fixed(*item)) {
        Put32(out, static_cast<uint32_t>(item->fixedAt), fLittle);
      } else if (item->bytes.size() <= 4) {
        // Short values are left-justified in the 4-byte field and zero-padded.
        std::vector<uint8_t> inline4 = item->bytes;
        inline4.resize(4, 0);
        out.insert(out.end(), inline4.begin(), inline4.end());
      } else {
        // These offsets must follow the same order and padding as the data loop below and as
        // Size().
        Put32(out, static_cast<uint32_t>(dataOffset), fLittle);
        dataOffset += Even(item->bytes.size());
      }
    }
    Put32(out, next, fLittle);
    for (const TItem* item : items) {
      // The second pass writes data in the same sorted order, so each value lands at the offset
      // given above.
      if (item->bytes.size() <= 4 || Fixed(*item)) continue;
      out.insert(out.end(), item->bytes.begin(), item->bytes.end());
      if (item->bytes.size() % 2 != 0) out.push_back(0);
    }
    return out;
  }

 private:
  bool fLittle;
  std::vector<TItem> fItems;
};

// Exactly four bytes: longer text is cut, shorter text is zero-padded.
std::vector<uint8_t> FourBytes(const std::string& text) {
  std::vector<uint8_t> b(text.begin(), text.end());
  b.resize(4, 0);
  return b;
}

// An upright thumbnail coded as JPEG and stored the way the orientation tag describes the
// picture; empty when it cannot be coded.
std::vector<uint8_t> EncodeThumbnail(const TIEBitmap& upright, int32_t orientation) {
  // Works on a copy so the caller's upright bitmap is left as it is.
  TIEBitmap copy;
  copy.Assign(&upright);
  // Applies the inverse orientation, so a reader that applies the orientation tag sees the
  // thumbnail upright.
  IEAdjustEXIFOrientation(copy, IEInverseEXIFOrientation(orientation));
  // Default parameters for the thumbnail's own coding, independent of the picture's.
  TIOParams defaults;
  TIEMemoryStream stream;
  bool aborting = false;
  const TIEProgressEvent noEvent;
  TProgressRec progress(noEvent, nullptr, aborting);
  // A coding failure gives an empty result, which callers treat as no thumbnail.
  try {
    WriteJpegStream(stream, copy, defaults, progress);
  } catch (const EIEException&) {
    return {};
  }
  return aborting ? std::vector<uint8_t>{} : stream.Data();
}

// The IFDs of a block.
struct TIfds {
  // All five builders share one byte order.
  explicit TIfds(bool little)
      : zero(little), exif(little), gps(little), interop(little), thumbnail(little) {}
  TIfdBuilder zero, exif, gps, interop, thumbnail;
};

// The entries the EXIF fields give, in one byte order: all but the sub-IFD pointers, the
// maker note and the thumbnail IFD. Pixel dimensions that were present become width x height
// when both are positive.
TIfds FieldEntries(const TIOParams& p, int32_t width, int32_t height, bool little) {
  // Tags the source block carried, as EXIF_Tags recorded on reading; the InTags and GpsValue rules
  // consult it.
  const std::set<int32_t> tags(p.EXIF_Tags.begin(), p.EXIF_Tags.end());
  // v is taken as double so one predicate serves integer and real tags.
  auto wanted = [&](TRule rule, uint16_t tag, double v) {
    switch (rule) {
      case TRule::NotMinusOne:
        return v != -1;
      case TRule::Positive:
        return v > 0;
      case TRule::NotZero:
        return v != 0;
      case TRule::InTags:
        return tags.contains(tag);
      case TRule::GpsValue:
        return v != 0 || tags.contains(tag);
    }
    return false;
  };
  TIfds ifds(little);
  TIfdBuilder& zero = ifds.zero;
  TIfdBuilder& exif = ifds.exif;
  TIfdBuilder& gps = ifds.gps;
  // TIfd::Zero and any other value map to IFD0.
  auto builder = [&](TIfd ifd) -> TIfdBuilder& {
    switch (ifd) {
      case TIfd::Exif:
        return ifds.exif;
      case TIfd::Gps:
        return ifds.gps;
      case TIfd::Interop:
        return ifds.interop;
      default:
        return ifds.zero;
    }
  };

  // Empty text fields are left out.
  for (const TTextTag& t : kTextTags)
    if (!(p.*t.field).empty()) builder(t.ifd).AddAscii(t.tag, p.*t.field);
  // Versions go out as UNDEFINED with count 4.
  for (const TTextTag& t : kVersionTags)
    if (!(p.*t.field).empty()) builder(t.ifd).Add(t.tag, ttUndefined, 4, FourBytes(p.*t.field));
  for (const TTextTag& t : kXPTags) {
    if ((p.*t.field).empty()) continue;
    // These BYTE tags hold little-endian 16-bit text in either byte order.
    std::vector<uint8_t> b;
    for (uint16_t u : Utf8ToUtf16(p.*t.field)) Put16(b, u, true);
    // A zero unit ends the text; count is in bytes, so "Hi" gives 6.
    Put16(b, 0, true);
    const auto count = static_cast<uint32_t>(b.size());
    zero.Add(t.tag, ttByte, count, std::move(b));
  }
  for (const TIntTag& t : kIntTags) {
    int32_t v = p.*t.field;
    // Negative values are skipped first, so the Exif pixel size is replaced by width and height
    // only when the source had a non-negative one.
    if (!wanted(t.rule, t.tag, v) || v < 0) continue;
    if (t.tag == kPixelXDimension && width > 0 && height > 0) v = width;
    if (t.tag == kPixelYDimension && width > 0 && height > 0) v = height;
    if (t.type == ttUndefined || t.type == ttByte) {
      // BYTE and UNDEFINED keep only the low 8 bits.
      builder(t.ifd).Add(t.tag, t.type, 1, {static_cast<uint8_t>(v)});
    } else if (t.type == ttLong) {
      builder(t.ifd).AddLong(t.tag, static_cast<uint32_t>(v));
    } else {
      builder(t.ifd).AddShorts(t.tag, {v});
    }
  }
  for (const TRealTag& t : kRealTags) {
    const double v = p.*t.field;
    // Unsigned rationals skip negative values; signed ones keep them.
    if (!wanted(t.rule, t.tag, v) || (t.type == ttRational && v < 0)) continue;
    builder(t.ifd).AddRationals(t.tag, t.type, &v, 1);
  }
  // FieldEntries always adds unit 2, the unit the reader converts unit 3 into by scaling the
  // resolutions by 2.54.
  zero.AddShorts(kResolutionUnit, {2});
  for (uint16_t tag : kRealArrayTags) {
    const std::span<const double> values = RealArray(p, tag);
    // Written only when the source carried the tag and no value is negative; the array always goes
    // out at its full fixed length.
    if (tags.contains(tag) &&
        std::all_of(values.begin(), values.end(), [](double v) { return v >= 0; }))
      zero.AddRationals(tag, ttRational, values.data(), values.size());
  }
  // A second ISO value is written only after a first one.
  if (p.EXIF_ISOSpeedRatings[0] >= 0) {
    std::vector<int32_t> iso{p.EXIF_ISOSpeedRatings[0]};
    if (p.EXIF_ISOSpeedRatings[1] >= 0) iso.push_back(p.EXIF_ISOSpeedRatings[1]);
    exif.AddShorts(34855, iso);
  }
  std::vector<int32_t> area;
  for (int32_t v : p.EXIF_SubjectArea) {
    // Stops at the first negative value; 2 to 4 values are written, fewer are dropped.
    if (v < 0) break;
    area.push_back(v);
  }
  if (area.size() >= 2) exif.AddShorts(37396, area);
  if (p.EXIF_SubjectLocationX >= 0 && p.EXIF_SubjectLocationY >= 0)
    exif.AddShorts(41492, {p.EXIF_SubjectLocationX, p.EXIF_SubjectLocationY});
  if (!p.EXIF_UserComment.empty()) {
    std::string code = p.EXIF_UserCommentCode;
    // Padded or cut to exactly 8 bytes.
    code.resize(8, '\0');
    // An unknown code becomes ASCII padded with zeros; the known prefixes and the all-zero code
    // are kept as they are.
    if (!code.starts_with("ASCII") && !code.starts_with("UNICODE") && !code.starts_with("JIS") &&
        code != std::string(8, '\0'))
      code = std::string("ASCII\0\0\0", 8);
    std::vector<uint8_t> b(code.begin(), code.end());
    if (code.starts_with("UNICODE")) {
      // Unicode comments are written in the block's byte order, as they are read, with no
      // terminator.
      for (uint16_t u : Utf8ToUtf16(p.EXIF_UserComment)) Put16(b, u, little);
    } else {
      // Other codes get the 8-bit text, again with no terminator.
      b.insert(b.end(), p.EXIF_UserComment.begin(), p.EXIF_UserComment.end());
    }
    const auto count = static_cast<uint32_t>(b.size());
    exif.Add(kUserComment, ttUndefined, count, std::move(b));
  }
  if (!p.EXIF_GPSVersionID.empty()) {
    std::vector<uint8_t> version(4, 0);
    size_t start = 0;
    // Splits the dotted version into at most four parts, each clamped to a byte; "2.3" gives 2 3 0
    // 0, and a part that is not a number gives 0 through atoi.
    for (size_t i = 0; i < 4 && start <= p.EXIF_GPSVersionID.size(); ++i) {
      const size_t dot = p.EXIF_GPSVersionID.find('.', start);
      const std::string part = p.EXIF_GPSVersionID.substr(start, dot - start);
      version[i] = static_cast<uint8_t>(std::clamp(std::atoi(part.c_str()), 0, 255));
      // The last part has been read.
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    gps.Add(0, ttByte, 4, version);
    // Written only when a value is non-zero or the source had the tag, and no value is negative.
    for (const TTripleTag& t : kTripleTags) {
      const double v[3] = {p.*t.a, p.*t.b, p.*t.c};
      if ((v[0] != 0 || v[1] != 0 || v[2] != 0 || tags.contains(t.tag)) && v[0] >= 0 && v[1] >= 0 &&
          v[2] >= 0)
        gps.AddRationals(t.tag, ttRational, v, 3);
    }
  }
  return ifds;
}

// The thumbnail IFD of a newly coded thumbnail (its offset and length are added on layout).
TIfdBuilder NewThumbnailIfd(bool little) {
  // Compression 6 is the value FindThumbnail requires; resolution 72 in both axes with unit 2.
  TIfdBuilder ifd(little);
  ifd.AddShorts(kCompression, {6});
  const double resolution = 72;
  ifd.AddRationals(282, ttRational, &resolution, 1);
  ifd.AddRationals(283, ttRational, &resolution, 1);
  ifd.AddShorts(kResolutionUnit, {2});
  return ifd;
}

// Lays the IFDs out after the 8-byte header in the order IFD0, Exif, interoperability, GPS,
// thumbnail IFD, thumbnail, each at an even offset; a part that would overlap a value with a
// fixed place goes after that value. The Exif IFD is written when it or the
// interoperability IFD has entries, the GPS IFD with `withGps`, the thumbnail IFD with a
// thumbnail. Empty when the structure would not fit 32-bit offsets.
std::vector<uint8_t> Assemble(TIfds& ifds, bool withGps, const std::vector<uint8_t>& thumbnail) {
  // IFD0's byte order is used for the header; all builders of one TIfds share it.
  const bool little = ifds.zero.Little();
  const bool withInterop = !ifds.interop.Empty();
  // Placeholder pointers go in first so each IFD's Size counts them; SetLong sets their values
  // once the layout is known. The interop pointer is added before Exif's emptiness is tested, so
  // an interop IFD alone forces an Exif IFD.
  if (withInterop) ifds.exif.AddLong(kInteropIfdPointer, 0);
  const bool withExif = !ifds.exif.Empty();
  if (withExif) ifds.zero.AddLong(kExifIfdPointer, 0);
  if (withGps) ifds.zero.AddLong(kGpsIfdPointer, 0);
  const bool withThumbnail = !thumbnail.empty();
  if (withThumbnail) {
    ifds.thumbnail.AddLong(kThumbnailOffset, 0);
    // The length is final now; only the offset waits for the layout.
    ifds.thumbnail.AddLong(kThumbnailLength, static_cast<uint32_t>(thumbnail.size()));
  }

  // [begin, end) of values with a fixed place. Some maker notes read a few bytes past their
  // end, which in camera files are mostly zeros; a zeroed gap after them keeps it so.
  constexpr size_t kGapAfterFixed = 16;
  // Ranges of fixed values, each stretched by the gap; only the IFD0, Exif, GPS and interop
  // builders are searched.
  std::vector<std::pair<size_t, size_t>> fixed;
  for (const TIfdBuilder* ifd : {&ifds.zero, &ifds.exif, &ifds.gps, &ifds.interop})
    for (const TItem& item : ifd->Items())
      if (TIfdBuilder::Fixed(item))
        fixed.emplace_back(static_cast<size_t>(item.fixedAt),
                           static_cast<size_t>(item.fixedAt) + item.bytes.size() + kGapAfterFixed);
  // end grows to cover every fixed range, even one beyond all placed parts, so the buffer holds
  // it.
  size_t end = 8;
  for (const auto& range : fixed) end = std::max(end, range.second);
  size_t next = 8;
  // Puts a part at the next even offset, moving it past any fixed range it overlaps, and repeats
  // until no range is hit, since one move can land in another range. next = 8, size 100, fixed
  // range [50, 90): 8 + 100 > 50, so the part moves to 90.
  auto place = [&](size_t size) {
    size_t at = Even(next);
    for (bool moved = true; moved;) {
      moved = false;
      for (const auto& [begin, stop] : fixed) {
        if (at < stop && at + size > begin) {
          at = Even(stop);
          moved = true;
        }
      }
    }
    next = at + size;
    end = std::max(end, next);
    return at;
  };
  // Order matters: each call places after the previous one, giving the layout order described
  // above.
  const size_t zeroAt = place(ifds.zero.Size());
  const size_t exifAt = withExif ? place(ifds.exif.Size()) : 0;
  const size_t interopAt = withInterop ? place(ifds.interop.Size()) : 0;
  const size_t gpsAt = withGps ? place(ifds.gps.Size()) : 0;
  const size_t thumbnailIfdAt = withThumbnail ? place(ifds.thumbnail.Size()) : 0;
  const size_t thumbnailAt = withThumbnail ? place(thumbnail.size()) : 0;
  // Offsets in the structure are 32-bit; a larger layout gives an empty result.
  if (end > 0xFFFFFFFF) return {};
  ifds.zero.SetLong(kExifIfdPointer, static_cast<uint32_t>(exifAt));
  ifds.zero.SetLong(kGpsIfdPointer, static_cast<uint32_t>(gpsAt));
  ifds.exif.SetLong(kInteropIfdPointer, static_cast<uint32_t>(interopAt));
  ifds.thumbnail.SetLong(kThumbnailOffset, static_cast<uint32_t>(thumbnailAt));

  // Zero-filled, so padding, gaps around fixed values and unused space read as zeros.
  std::vector<uint8_t> out(sizeof(kExifHeader) + end, 0);
  std::memcpy(out.data(), kExifHeader, sizeof(kExifHeader));
  uint8_t* tiff = out.data() + sizeof(kExifHeader);
  // Byte-order mark, "II" or "MM".
  tiff[0] = tiff[1] = little ? 'I' : 'M';
  std::vector<uint8_t> header;
  Put16(header, 42, little);
  // Magic 42 and the offset of IFD0, which is 8 unless a fixed value occupies that place.
  Put32(header, static_cast<uint32_t>(zeroAt), little);
  std::memcpy(tiff + 2, header.data(), header.size());
  auto put = [&](size_t at, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) std::memcpy(tiff + at, bytes.data(), bytes.size());
  };
  // IFD0's next pointer links the thumbnail IFD as the second IFD.
  put(zeroAt, ifds.zero.Serialize(zeroAt, withThumbnail ? uint32_t(thumbnailIfdAt) : 0));
  if (withExif) put(exifAt, ifds.exif.Serialize(exifAt, 0));
  if (withInterop) put(interopAt, ifds.interop.Serialize(interopAt, 0));
  if (withGps) put(gpsAt, ifds.gps.Serialize(gpsAt, 0));
  if (withThumbnail) {
    put(thumbnailIfdAt, ifds.thumbnail.Serialize(thumbnailIfdAt, 0));
    put(thumbnailAt, thumbnail);
  }
  // Fixed values are copied last, at their stored offsets; Serialize left them out of each data
  // area.
  for (const TIfdBuilder* ifd : {&ifds.zero, &ifds.exif, &ifds.gps, &ifds.interop})
    for (const TItem& item : ifd->Items())
      if (TIfdBuilder::Fixed(item)) put(static_cast<size_t>(item.fixedAt), item.bytes);
  return out;
}

// ---- writing a block read earlier ----

// Entries of a stored block that cannot be copied as they are: pointers to other IFDs and to
// image data, which a new layout moves, and the maker note, which is placed by itself.
bool CopiedAsStored(const TEntry& e) {
  // False for entries whose values are offsets into the old layout; any other entry of IFD type is
  // excluded as well.
  switch (e.tag) {
    case kExifIfdPointer:
    case kGpsIfdPointer:
    case kInteropIfdPointer:
    case kMakerNote:
    case kThumbnailOffset:
    case kThumbnailLength:
    case 273:  // strip offsets and byte counts
    case 279:
    case 324:  // tile offsets and byte counts
    case 325:
    case 330:  // sub-IFDs
      return false;
    default:
      return e.type != ttIfd;
  }
}

// A block as read: its byte order, the entries of its IFDs as stored, its maker note with
// the offset it had, its JPEG thumbnail and the fields it gives.
struct TStoredBlock {
  explicit TStoredBlock(bool little) : ifds(little) {}
  TIfds ifds;
  std::vector<uint8_t> makerNote;
  // Relative to the TIFF header, like every offset in the block.
  size_t makerNoteAt = 0;
  std::vector<uint8_t> thumbnail;
  TIOParams fields;
};

// Nullptr when the block is empty or does not read as EXIF; checkHeader is false, so a block with
// or without the signature is accepted.
std::unique_ptr<TStoredBlock> ReadStoredBlock(std::span<const uint8_t> block) {
  TIOParams fields;
  if (block.empty() || !LoadEXIFFromStandardBuffer(block.data(), block.size(), fields, false))
    return nullptr;
  // Skips the signature so offsets count from the TIFF header.
  if (block.size() >= sizeof(kExifHeader) &&
      std::memcmp(block.data(), kExifHeader, sizeof(kExifHeader)) == 0)
    block = block.subspan(sizeof(kExifHeader));
  TTiffReader tiff(block.data(), block.size());
  uint32_t ifd0 = 0;
  uint32_t ifd1 = 0;
  std::vector<TEntry> entries;
  if (!tiff.ReadHeader(ifd0) || !tiff.ReadIfd(ifd0, entries, &ifd1)) return nullptr;
  auto stored = std::make_unique<TStoredBlock>(tiff.LittleEndian());
  stored->fields = std::move(fields);
  // The same walk as the reader's: sub-IFDs in the order found, each offset once.
  std::vector<std::pair<TIfdBuilder*, std::vector<TEntry>>> walk;
  // walk serves as a queue: IFDs found are appended and handled in turn.
  walk.emplace_back(&stored->ifds.zero, entries);
  for (size_t i = 0; i < walk.size(); ++i) {
    TIfdBuilder& ifd = *walk[i].first;
    // Copied, because emplace_back below may reallocate walk and leave a reference into it
    // dangling.
    const std::vector<TEntry> found = walk[i].second;
    for (const TEntry& e : found) {
      double offset = 0;
      const bool fromZero = &ifd == &stored->ifds.zero;
      const bool fromExif = &ifd == &stored->ifds.exif;
      // Exif and GPS pointers are followed only from IFD0, the interop pointer from IFD0 or Exif.
      TIfdBuilder* sub = fromZero && e.tag == kExifIfdPointer  ? &stored->ifds.exif
                         : fromZero && e.tag == kGpsIfdPointer ? &stored->ifds.gps
                         : (fromZero || fromExif) && e.tag == kInteropIfdPointer
                             ? &stored->ifds.interop
                             : nullptr;
      // ReadIfd refuses offsets seen before; entries is reused as scratch.
      if (sub != nullptr && tiff.Number(e, 0, offset) &&
          tiff.ReadIfd(static_cast<uint32_t>(offset), entries, nullptr))
        walk.emplace_back(sub, entries);
      // Only the first maker note in the Exif IFD is kept, with its offset from the TIFF header.
      if (e.tag == kMakerNote && fromExif && stored->makerNote.empty()) {
        stored->makerNote = tiff.Bytes(e);
        stored->makerNoteAt = e.offset;
      }
      // The first entry of each tag is kept; pointers, maker note and image-data entries are left
      // to the new layout.
      if (CopiedAsStored(e) && ifd.Find(e.tag) == nullptr)
        ifd.Add(e.tag, e.type, e.count, tiff.Bytes(e));
    }
  }
  size_t at = 0;
  size_t length = 0;
  // The thumbnail IFD's entries are kept only when a thumbnail is found; its offset and length
  // entries are dropped and made anew by Assemble.
  if (ifd1 != 0 && tiff.ReadIfd(ifd1, entries, nullptr) &&
      FindThumbnail(tiff, entries, at, length)) {
    stored->thumbnail.assign(block.begin() + static_cast<ptrdiff_t>(at),
                             block.begin() + static_cast<ptrdiff_t>(at + length));
    for (const TEntry& e : entries)
      if (CopiedAsStored(e) && stored->ifds.thumbnail.Find(e.tag) == nullptr)
        stored->ifds.thumbnail.Add(e.tag, e.type, e.count, tiff.Bytes(e));
  }
  return stored;
}

// One IFD written again: an entry whose field is unchanged keeps its stored bytes, one whose
// field changed is written from the field (or left out when the field was cleared), and an
// entry that no field stands for is kept as stored. The tags of a group change together.
TIfdBuilder MergeIfd(const TIfdBuilder& stored, const TIfdBuilder& before, const TIfdBuilder& after,
                     std::span<const uint16_t> group = {}) {
  // Union of the tags of the stored IFD, of the entries the old fields give and of those the new
  // fields give.
  std::set<uint16_t> tags;
  for (const TIfdBuilder* ifd : {&stored, &before, &after})
    for (const TItem& item : ifd->Items()) tags.insert(item.tag);
  // A tag changed when it is on one side only or differs in type, count or bytes. Comparing
  // field-derived entries on both sides keeps stored entries that encode the same value
  // differently.
  auto changed = [&](uint16_t tag) {
    const TItem* a = before.Find(tag);
    const TItem* b = after.Find(tag);
    return (a == nullptr) != (b == nullptr) || (a != nullptr && !a->SameValue(*b));
  };
  // If any group tag changed, all of them come from the new fields; a new XResolution brings
  // YResolution and ResolutionUnit along.
  const bool groupChanged = std::any_of(group.begin(), group.end(), changed);
  TIfdBuilder out(stored.Little());
  for (uint16_t tag : tags) {
    const bool inGroup = std::find(group.begin(), group.end(), tag) != group.end();
    const TItem* fresh = after.Find(tag);
    const TItem* kept = stored.Find(tag);
    // A changed tag missing from after is left out, which clears it.
    if (changed(tag) || (inGroup && groupChanged)) {
      if (fresh != nullptr) out.Add(*fresh);
    } else if (kept != nullptr) {
      // Unchanged: the stored bytes go out as they were.
      out.Add(*kept);
    } else if (fresh != nullptr) {
      // Unchanged but not stored, e.g. the ResolutionUnit FieldEntries adds when the source had
      // none.
      out.Add(*fresh);
    }
  }
  return out;
}

int32_t NormalOrientation(int32_t orientation) {
  // Values outside 1 to 8 count as 1, so an absent or invalid orientation compares equal to 1.
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

struct TThumbnail {
  explicit TThumbnail(bool little) : ifd(little) {}
  std::vector<uint8_t> bytes;
  TIfdBuilder ifd;
};

// The thumbnail to write: a bitmap set in EXIF_Bitmap is coded anew; otherwise the stored
// thumbnail is kept byte for byte, or turned when the orientation changed, unless its header
// does not read or claims more than a thumbnail has.
TThumbnail ThumbnailFor(const TIOParams& p, const TStoredBlock* stored, bool little) {
  TThumbnail t(little);
  const TIEBitmap* bitmap = p.EXIF_Bitmap.Get();
  // A bitmap set by the caller wins over any stored thumbnail and is coded for the current
  // orientation.
  if (bitmap != nullptr && !bitmap->IsEmpty()) {
    t.bytes = EncodeThumbnail(*bitmap, p.EXIF_Orientation);
    t.ifd = NewThumbnailIfd(little);
    return t;
  }
  if (stored == nullptr || stored->thumbnail.empty()) return t;
  // The orientation the stored thumbnail was written for.
  const int32_t was = stored->fields.EXIF_Orientation;
  TIEMemoryStream check(stored->thumbnail);
  if (!PlausibleThumbnail(check)) return t;  // a forged one is not passed on
  // Same orientation: the stored bytes and thumbnail IFD entries are reused; Assemble adds the
  // offset and length.
  if (NormalOrientation(was) == NormalOrientation(p.EXIF_Orientation)) {
    t.bytes = stored->thumbnail;
    t.ifd = stored->ifds.thumbnail;
    return t;
  }
  const std::unique_ptr<TIEBitmap> upright =
      DecodeThumbnail(stored->thumbnail.data(), stored->thumbnail.size(), was);
  if (upright == nullptr) return t;
  t.bytes = EncodeThumbnail(*upright, p.EXIF_Orientation);
  t.ifd = NewThumbnailIfd(little);
  return t;
}

std::vector<uint8_t> BuildBlock(const TIOParams& p, int32_t width, int32_t height,
                                const TStoredBlock* stored, const TThumbnail& thumbnail,
                                bool withThumbnail, bool withMakerNote) {
  // The stored block's byte order is kept; a new block is little-endian.
  const bool little = stored == nullptr || stored->ifds.zero.Little();
  TIfds ifds = FieldEntries(p, width, height, little);
  if (stored != nullptr) {
    // Entries the stored fields give, with width and height 0 so the pixel size is not replaced;
    // the new entries are compared against these.
    const TIfds before = FieldEntries(stored->fields, 0, 0, little);
    static constexpr uint16_t kResolutionGroup[] = {282, 283, kResolutionUnit};
    ifds.zero = MergeIfd(stored->ifds.zero, before.zero, ifds.zero, kResolutionGroup);
    ifds.exif = MergeIfd(stored->ifds.exif, before.exif, ifds.exif);
    ifds.interop = MergeIfd(stored->ifds.interop, before.interop, ifds.interop);
    ifds.gps = MergeIfd(stored->ifds.gps, before.gps, ifds.gps);
    // The image size that some writers also put into IFD0 follows the pixels written.
    if (width > 0 && height > 0) {
      // Only entries already present are updated; IFD0 does not gain them otherwise.
      if (ifds.zero.Find(kImageWidth) != nullptr) ifds.zero.AddShorts(kImageWidth, {width});
      if (ifds.zero.Find(kImageLength) != nullptr) ifds.zero.AddShorts(kImageLength, {height});
    }
  }
  // The maker note comes from the fields and is left out without withMakerNote. A stored offset
  // below 8 would overlap the TIFF header, so the note is then placed like any other value.
  if (withMakerNote && !p.EXIF_MakerNote.empty()) {
    TItem note{kMakerNote, ttUndefined, static_cast<uint32_t>(p.EXIF_MakerNote.size()),
               p.EXIF_MakerNote, -1};
    // Maker notes often point at their own parts by offsets from the TIFF header, so an
    // unchanged one stays exactly where it was.
    if (stored != nullptr && stored->makerNote == p.EXIF_MakerNote && stored->makerNoteAt >= 8)
      note.fixedAt = static_cast<int64_t>(stored->makerNoteAt);
    ifds.exif.Add(std::move(note));
  }
  // GPS is written only with a version; otherwise the merged GPS IFD is dropped entirely.
  const bool withGps = !p.EXIF_GPSVersionID.empty();
  if (!withGps) ifds.gps = TIfdBuilder(little);
  static const std::vector<uint8_t> kNone;
  // The chosen thumbnail IFD goes in only when a thumbnail is written; otherwise Assemble gets an
  // empty thumbnail and writes no thumbnail IFD.
  if (withThumbnail && !thumbnail.bytes.empty()) ifds.thumbnail = thumbnail.ifd;
  return Assemble(ifds, withGps, withThumbnail ? thumbnail.bytes : kNone);
}

}  // namespace

bool LoadEXIFFromStandardBuffer(const uint8_t* data, size_t length, TIOParams& params,
                                bool checkHeader, bool readThumbnail) {
  if (data == nullptr) return false;
  const bool hasHeader =
      length >= sizeof(kExifHeader) && std::memcmp(data, kExifHeader, sizeof(kExifHeader)) == 0;
  // With checkHeader the signature is required; without it, data may start with the signature or
  // directly with the TIFF header.
  if (checkHeader && !hasHeader) return false;
  if (hasHeader) {
    data += sizeof(kExifHeader);
    length -= sizeof(kExifHeader);
  }
  TTiffReader tiff(data, length);
  uint32_t ifd0 = 0;
  std::vector<TEntry> entries;
  uint32_t ifd1 = 0;
  if (!tiff.ReadHeader(ifd0) || !tiff.ReadIfd(ifd0, entries, &ifd1)) return false;

  // EXIF_Tags is rebuilt; other fields the block lacks keep whatever params held.
  params.EXIF_Tags.clear();
  std::vector<std::pair<uint16_t, uint32_t>> pointers;
  DecodeIfd(tiff, TIfd::Zero, entries, params, pointers);
  // Sub-IFDs found along the way are appended and read in turn; each offset only once.
  for (size_t i = 0; i < pointers.size(); ++i) {
    const auto [tag, offset] = pointers[i];
    // A pointer to an offset already read, or out of range, is skipped.
    if (!tiff.ReadIfd(offset, entries, nullptr)) continue;
    // Any pointer tag other than Exif or GPS is treated as interop.
    const TIfd kind = tag == kExifIfdPointer  ? TIfd::Exif
                      : tag == kGpsIfdPointer ? TIfd::Gps
                                              : TIfd::Interop;
    std::vector<std::pair<uint16_t, uint32_t>> nested;
    DecodeIfd(tiff, kind, entries, params, nested);
    // Some cameras leave out the mandatory version; without one the GPS data would be lost.
    if (kind == TIfd::Gps && !entries.empty() && params.EXIF_GPSVersionID.empty())
      params.EXIF_GPSVersionID = "2.2.0.0";
    // From the Exif IFD only interop pointers are queued; pointers inside GPS or interop IFDs are
    // ignored, while all pointers from IFD0 are queued.
    if (kind == TIfd::Exif) {
      for (const auto& n : nested)
        if (n.first == kInteropIfdPointer) pointers.push_back(n);
    }
  }
  // Tags of all IFDs merged, sorted and deduplicated; interop tags were left out in DecodeIfd.
  std::sort(params.EXIF_Tags.begin(), params.EXIF_Tags.end());
  params.EXIF_Tags.erase(std::unique(params.EXIF_Tags.begin(), params.EXIF_Tags.end()),
                         params.EXIF_Tags.end());
  // Unit 3 is converted to unit 2 by multiplying by 2.54, so after reading the fields hold unit 2,
  // the unit FieldEntries writes.
  if (params.EXIF_ResolutionUnit == 3) {
    params.EXIF_XResolution *= 2.54;
    params.EXIF_YResolution *= 2.54;
    params.EXIF_ResolutionUnit = 2;
  }
  // Cleared first, so the bitmap is empty unless a thumbnail is decoded now.
  params.EXIF_Bitmap.Reset();
  size_t at = 0;
  size_t size = 0;
  // Reading IFD1 fails if its offset was already visited in this walk.
  if (readThumbnail && ifd1 != 0 && tiff.ReadIfd(ifd1, entries, nullptr) &&
      FindThumbnail(tiff, entries, at, size))
    params.EXIF_Bitmap.Reset(DecodeThumbnail(data + at, size, params.EXIF_Orientation));
  params.EXIF_HasEXIFData = true;
  return true;
}

std::vector<uint8_t> SaveEXIFToStandardBuffer(const TIOParams& params, int32_t width,
                                              int32_t height, std::span<const uint8_t> stored) {
  // A block must be non-empty and fit one marker's data.
  const auto fits = [](const std::vector<uint8_t>& block) {
    return !block.empty() && block.size() <= size_t{TIEMarkerList::kMaxDataLength};
  };
  // Nullptr when no readable stored block is given; everything is then built from the fields
  // alone.
  const std::unique_ptr<TStoredBlock> base = ReadStoredBlock(stored);
  const TThumbnail thumbnail =
      ThumbnailFor(params, base.get(), base == nullptr || base->ifds.zero.Little());
  const TStoredBlock* b = base.get();
  // First try with thumbnail and maker note.
  std::vector<uint8_t> block = BuildBlock(params, width, height, b, thumbnail, true, true);
  // Too large with a thumbnail: drop it; still too large: drop the maker note too. An empty result
  // from Assemble also leads to these retries.
  if (!fits(block) && !thumbnail.bytes.empty())
    block = BuildBlock(params, width, height, b, thumbnail, false, true);
  if (!fits(block)) block = BuildBlock(params, width, height, b, thumbnail, false, false);
  // Empty when even the smallest block does not fit.
  return fits(block) ? block : std::vector<uint8_t>{};
}

}  // namespace quillmere
