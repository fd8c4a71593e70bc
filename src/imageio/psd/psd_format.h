#pragma once

// On-disk facts of layered documents shared by the reader and the writer. Every number in
// the file is big-endian.

#include <cstdint>

namespace quillmere::psd {

inline constexpr char kSignature[4] = {'8', 'B', 'P', 'S'};
inline constexpr char kResourceSignature[4] = {'8', 'B', 'I', 'M'};
inline constexpr int32_t kHeaderSize = 26;

// Version 1 is the ordinary document, 2 the large-document variant, whose section lengths
// take 8 bytes and whose PackBits row counts take 4.
inline constexpr uint16_t kVersionPSD = 1;
inline constexpr uint16_t kVersionPSB = 2;
inline constexpr int64_t kMaxSidePSD = 30000;
inline constexpr int64_t kMaxSidePSB = 300000;
inline constexpr int32_t kMaxChannels = 56;

enum TColourMode : uint16_t {
  kModeBitmap = 0,
  kModeGray = 1,
  kModeIndexed = 2,
  kModeRGB = 3,
  kModeCMYK = 4,
  kModeMultichannel = 7,
  kModeDuotone = 8,
  kModeLab = 9,
};

enum TCompression : uint16_t { kRaw = 0, kPackBits = 1, kZip = 2, kZipPredicted = 3 };

// Image resource ids.
inline constexpr uint16_t kResResolution = 1005;
inline constexpr uint16_t kResIPTC = 1028;
inline constexpr uint16_t kResThumbnail = 1036;
inline constexpr uint16_t kResICC = 1039;
inline constexpr uint16_t kResTransparencyIndex = 1047;
inline constexpr uint16_t kResVersionInfo = 1057;
inline constexpr uint16_t kResEXIF = 1058;
inline constexpr uint16_t kResXMP = 1060;

// Channel ids of layer records.
inline constexpr int16_t kChannelTransparency = -1;
inline constexpr int16_t kChannelUserMask = -2;

// The colour-mode data of an indexed document: 256 reds, 256 greens, 256 blues.
inline constexpr uint32_t kPaletteSize = 768;

// Lab a and b are stored with 128 (32768 at 16 bits) meaning zero.
inline constexpr int32_t kLabOffset8 = 128;

}  // namespace quillmere::psd
