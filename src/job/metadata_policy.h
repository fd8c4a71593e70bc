#pragma once

// Which metadata a run passes on: "all", "none", "safe", or a comma-separated list of the
// kinds exif, gps, iptc, xmp, icc, comments, thumbnail and makernotes. GPS, the thumbnail
// and the maker notes live in the EXIF block and go with it.

#include <optional>
#include <string>
#include <string_view>

#include "imageio/io_params.h"

namespace quillmere {

struct TMetadataKeep {
  bool Exif = true;
  bool Gps = true;
  bool Iptc = true;
  bool Xmp = true;
  bool Icc = true;
  bool Comments = true;
  bool Thumbnail = true;
  bool MakerNotes = true;
  // Serial numbers, the owner's name and the image's unique id.
  bool Identifiers = true;

  static TMetadataKeep None() {
    return {false, false, false, false, false, false, false, false, false};
  }
  bool KeepsAll() const {
    return Exif && Gps && Iptc && Xmp && Icc && Comments && Thumbnail && MakerNotes && Identifiers;
  }
};

// The policy a text names (letter case and spaces do not matter); nullopt for an unknown
// word. "safe" keeps the ICC profile and the EXIF fields (orientation, dates, camera,
// exposure, copyright) without GPS, serial numbers, owner, unique id, maker notes,
// thumbnail and EXIF comments, and drops IPTC, XMP and comments.
std::optional<TMetadataKeep> ParseMetadataKeep(std::string_view text);

// Removes from `params` what the policy does not keep, including the stored JPEG markers
// that would otherwise carry it on unchanged.
void ApplyMetadataKeep(TIOParams& params, const TMetadataKeep& keep);

}  // namespace quillmere
