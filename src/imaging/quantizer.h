#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/pixel_formats.h"

namespace quillmere {

class TIEBitmap;

// Reduces an image to a palette of at most `colors` (1..256) entries. The constructor
// fills `palette` (room for `colors` entries); GetRGBIndex maps a colour to its entry.
// Gray and palette images take shortcuts; a colour image with few enough distinct
// colours keeps them exactly, in order of first appearance; otherwise NeuQuant
// (method 0) or the box quantizer (method 1) builds the palette.
//
// Any source format is read as its ie24RGB conversion. A count above 256 is taken as 256;
// a count below 1 leaves `palette` untouched (it has no room) and every index is 0.
// Entries the palette does not use are black. GetRGBIndex keeps a private lookup cache, so
// one quantizer must not be used from several threads at once.
class TIEQuantizer {
 public:
  TIEQuantizer(const TIEBitmap& bitmap, int32_t colors, TRGB* palette);
  ~TIEQuantizer();
  TIEQuantizer(const TIEQuantizer&) = delete;
  TIEQuantizer& operator=(const TIEQuantizer&) = delete;

  int32_t GetRGBIndex(TRGB colour) const;
  // GetRGBIndex for a run of `count` colours.
  void GetRGBIndexRow(const TRGB* colours, int32_t count, uint8_t* indexes) const;

  int32_t WantedColors() const { return fWantedColors; }
  int32_t FoundColors() const { return fFoundColors; }
  bool Gray() const { return fGray; }
  // -1 when no reduction was needed (gray, palette or exact colours), else 0 or 1.
  int32_t Method() const { return fMethod; }

 private:
  class ColourTable;
  struct NeuQuant;
  struct BoxQuantizer;
  enum class TLookup : uint8_t { kNone, kGrayRamp, kTable, kNeuQuant, kBox };

  bool IsGray(const TIEBitmap& bitmap) const;
  void UsePalette(const TIEBitmap& bitmap);
  void UseGrayRamp();
  bool TryExactColours(const TIEBitmap& bitmap);
  void Reduce(const TIEBitmap& bitmap);
  void RunNeuQuant(const TIEBitmap& bitmap);
  void RunBoxQuantizer(const TIEBitmap& bitmap);
  // Entry nearest to `colour` (sum of channel differences, first of equal ones), for
  // colours that a table lookup does not know.
  int32_t NearestEntry(TRGB colour) const;

  int32_t fWantedColors = 0;
  int32_t fFoundColors = 0;
  bool fGray = false;
  int32_t fMethod = -1;
  TLookup fLookup = TLookup::kNone;
  std::vector<TRGB> fPalette;  // the fFoundColors entries handed out
  std::unique_ptr<ColourTable> fTable;
  std::unique_ptr<NeuQuant> fNeuQuant;
  std::unique_ptr<BoxQuantizer> fBox;
};

}  // namespace quillmere
