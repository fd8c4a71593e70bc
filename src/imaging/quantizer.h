#pragma once

#include <cstdint>
#include <vector>

#include "imaging/pixel_formats.h"

namespace quillmere {

class TIEBitmap;

// Reduces an image to a palette of at most `colors` (1..256) entries. The constructor
// fills `palette` (room for `colors` entries); GetRGBIndex maps a colour to its entry.
// Gray and palette images take shortcuts; a colour image with few enough distinct
// colours keeps them exactly, in order of first appearance; otherwise NeuQuant
// (method 0) or the box quantizer (method 1) builds the palette.
class TIEQuantizer {
 public:
  TIEQuantizer(const TIEBitmap& bitmap, int32_t colors, TRGB* palette);
  ~TIEQuantizer();
  TIEQuantizer(const TIEQuantizer&) = delete;
  TIEQuantizer& operator=(const TIEQuantizer&) = delete;

  int32_t GetRGBIndex(TRGB colour) const;

  int32_t WantedColors() const { return fWantedColors; }
  int32_t FoundColors() const { return fFoundColors; }
  bool Gray() const { return fGray; }
  // -1 when no reduction was needed (gray, palette or exact colours), else 0 or 1.
  int32_t Method() const { return fMethod; }

 private:
  struct NeuQuant;
  struct BoxQuantizer;
  // ... private state chosen by the implementation
  int32_t fWantedColors = 0;
  int32_t fFoundColors = 0;
  bool fGray = false;
  int32_t fMethod = -1;
};

}  // namespace quillmere
