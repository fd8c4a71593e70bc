#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/stream.h"

namespace quillmere {

// One component as the codestream's SIZ marker declares it.
struct TJ2kComponent {
  int32_t Precision = 8;  // bits, 1..38
  bool Signed = false;
  int32_t Dx = 1;  // sub-sampling on the reference grid
  int32_t Dy = 1;
};

// The codestream's SIZ marker: the image area on the reference grid, the tiling and the
// components.
struct TJ2kSize {
  uint32_t X1 = 0, Y1 = 0, X0 = 0, Y0 = 0;
  uint32_t TileWidth = 0, TileHeight = 0, TileX0 = 0, TileY0 = 0;
  std::vector<TJ2kComponent> Components;

  int64_t Width() const { return int64_t{X1} - X0; }
  int64_t Height() const { return int64_t{Y1} - Y0; }
  int64_t Tiles() const;
  // Samples of every component together at full resolution.
  int64_t Samples() const;
};

// What a JPEG 2000 file says before decoding: its structure, the JP2 header boxes that
// OpenJPEG does not hand on (the resolution, the palette's layout, the ICC profile as
// stored) and the codestream's size marker.
struct TJp2Info {
  bool Boxed = false;           // a JP2 file; otherwise a bare codestream
  int64_t CodestreamStart = 0;  // stream position of the SOC marker
  int64_t CodestreamBytes = 0;  // bytes of the codestream present in the stream
  std::vector<uint8_t> ICC;     // from a "colr" box of method 2 or 3
  uint32_t EnumCS = 0;          // enumerated colour space, 0 when none is given
  int32_t PaletteColumns = 0;   // components a palette makes of the one stored, 0 for none
  int32_t PaletteBits = 0;      // depth of the palette's first column
  bool Alpha = false;           // a channel definition names an opacity channel
  double ResolutionX = 0;       // pixels per metre, 0 when the file gives none
  double ResolutionY = 0;
  TJ2kSize Size;
};

// Reads the box structure of a JP2 file, or takes the stream as a bare codestream, from the
// stream's position, and the codestream's SIZ marker. The position is restored. False,
// with the reason, when neither can be read.
bool ReadJ2000Info(TIEStream& stream, TJp2Info& info, std::string& error);

// Whether the codestream ends where its tile-parts say it does.
enum class TCodestreamEnd { kComplete, kCutShort, kUnknown };

// Walks the main header's marker segments and the tile-parts by their lengths to the end
// marker; kCutShort when a tile-part runs past the bytes present or the end marker is
// missing, kUnknown when the markers are damaged. The stream position is restored.
TCodestreamEnd CheckCodestreamEnd(TIEStream& stream, const TJp2Info& info);

// The boxes of a JP2 file before its codestream box: signature, file type and the header
// box with the image header, an sRGB or gray "colr" box and the capture
// resolution (when both resolutions are positive).
std::vector<uint8_t> Jp2HeaderBoxes(uint32_t width, uint32_t height, uint16_t components,
                                    int32_t precision, bool gray, int32_t dpiX, int32_t dpiY);

}  // namespace quillmere
