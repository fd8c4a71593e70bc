/*
 * Reads a metadata policy text into keep flags, and strips from a TIOParams whatever those flags
 * drop. It clears the decoded EXIF, IPTC, XMP, ICC and text fields. It also removes the stored
 * JPEG markers and rebuilds the PNG text chunks that would otherwise carry the same data along
 * unchanged. ParseMetadataKeep gives the flags and ApplyMetadataKeep acts on them.
 */
#include "job/metadata_policy.h"

#include <algorithm>
#include <cstring>

#include "imaging/bitmap.h"

namespace quillmere {

namespace {

// JPEG marker codes: APP1 holds the Exif and XMP blocks, APP2 the ICC profile, APP13 the Photoshop
// resources with IPTC, and COM comments.
constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kApp2 = 0xE2;
constexpr uint8_t kApp13 = 0xED;
constexpr uint8_t kCom = 0xFE;
constexpr char kXmpKey[] = "XML:com.adobe.xmp";

bool StartsWith(const TIEMarker& m, const char* text, size_t length) {
  // The size test comes first, so memcmp never reads past a short marker.
  return m.Data.size() >= length && std::memcmp(m.Data.data(), text, length) == 0;
}

void DeleteMarkers(TIEMarkerList& list, uint8_t type, const char* prefix, size_t length) {
  // Walking backwards keeps the indexes of markers not yet visited valid after a deletion.
  for (int32_t i = list.Count() - 1; i >= 0; --i) {
    const TIEMarker& m = list.Items()[static_cast<size_t>(i)];
    // A null prefix matches every marker of that type.
    if (m.Type == type && (prefix == nullptr || StartsWith(m, prefix, length)))
      list.DeleteMarker(i);
  }
}

// Drops spaces and tabs anywhere in the text, not only at its ends, and lower-cases ASCII: " Exif,
// GPS" becomes "exif,gps".
std::string Normal(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t') out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  return out;
}

void DropGps(TIOParams& p) {
  // A default-constructed field set supplies the reference values that mean no position.
  const TIEEXIFFields none;
  // Without a version the GPS directory is not written; the values go too.
  p.EXIF_GPSVersionID.clear();
  p.EXIF_GPSLatitudeRef = none.EXIF_GPSLatitudeRef;
  p.EXIF_GPSLatitudeDegrees = p.EXIF_GPSLatitudeMinutes = p.EXIF_GPSLatitudeSeconds = 0;
  p.EXIF_GPSLongitudeRef = none.EXIF_GPSLongitudeRef;
  p.EXIF_GPSLongitudeDegrees = p.EXIF_GPSLongitudeMinutes = p.EXIF_GPSLongitudeSeconds = 0;
  p.EXIF_GPSAltitudeRef = 0;
  p.EXIF_GPSAltitude = 0;
  p.EXIF_GPSDestLatitudeRef.clear();
  p.EXIF_GPSDestLatitudeDegrees = p.EXIF_GPSDestLatitudeMinutes = 0;
  p.EXIF_GPSDestLatitudeSeconds = 0;
  p.EXIF_GPSDestLongitudeRef.clear();
  p.EXIF_GPSDestLongitudeDegrees = p.EXIF_GPSDestLongitudeMinutes = 0;
  p.EXIF_GPSDestLongitudeSeconds = 0;
  p.EXIF_GPSMapDatum.clear();
  p.EXIF_GPSDateStamp.clear();
}

}  // namespace

std::optional<TMetadataKeep> ParseMetadataKeep(std::string_view text) {
  const std::string words = Normal(text);
  TMetadataKeep keep;
  // An empty policy text keeps everything.
  if (words == "all" || words.empty()) return keep;
  if (words == "safe") {
    // Exif and Icc stay on, so the rest of the EXIF fields and the profile are kept.
    keep.Gps = keep.Iptc = keep.Xmp = keep.Comments = keep.Thumbnail = keep.MakerNotes = false;
    keep.Identifiers = false;
    return keep;
  }
  // A list starts from nothing kept, and each word turns one kind back on.
  keep = TMetadataKeep::None();
  if (words == "none") return keep;
  size_t from = 0;
  // An item left empty, as in "exif,,gps" or a trailing comma, reaches the final else and rejects
  // the whole text. "exif,gps" reads "exif", then "gps" up to size 8, and from becomes 9, which
  // ends the loop.
  while (from <= words.size()) {
    const size_t comma = std::min(words.find(',', from), words.size());
    const std::string word = words.substr(from, comma - from);
    from = comma + 1;
    if (word == "exif")
      keep.Exif = keep.Identifiers = true;
    else if (word == "gps")
      keep.Gps = true;
    else if (word == "iptc")
      keep.Iptc = true;
    else if (word == "xmp")
      keep.Xmp = true;
    else if (word == "icc")
      keep.Icc = true;
    else if (word == "comments")
      keep.Comments = true;
    else if (word == "thumbnail")
      keep.Thumbnail = true;
    else if (word == "makernotes")
      keep.MakerNotes = true;
    else
      return std::nullopt;
  }
  return keep;
}

void ApplyMetadataKeep(TIOParams& p, const TMetadataKeep& keep) {
  if (keep.KeepsAll()) return;
  TIEMarkerList& list = p.JPEG_MarkerList;
  if (!keep.Exif) {
    p.ResetInfo({ierEXIF});
    // Only APP1 markers that begin with the Exif header go; XMP in APP1 is handled on its own
    // below.
    DeleteMarkers(list, kApp1, "Exif\0\0", 6);
  } else {
    // GPS, maker notes, identifiers, comments and the thumbnail live inside EXIF, so they need
    // trimming only when EXIF itself is kept.
    if (!keep.Gps) DropGps(p);
    if (!keep.MakerNotes) p.EXIF_MakerNote.clear();
    if (!keep.Identifiers) {
      p.EXIF_BodySerialNumber.clear();
      p.EXIF_LensSerialNumber.clear();
      p.EXIF_CameraOwnerName.clear();
      p.EXIF_ImageUniqueID.clear();
    }
    if (!keep.Comments) {
      p.EXIF_UserComment.clear();
      p.EXIF_ImageDescription.clear();
      p.EXIF_XPComment.clear();
    }
    if (!keep.Thumbnail) {
      p.EXIF_Bitmap.Reset();
      // The block as read would hand its thumbnail (and any tag no field stands for) on;
      // the block is made from the fields alone instead.
      DeleteMarkers(list, kApp1, "Exif\0\0", 6);
    }
  }
  if (!keep.Iptc) {
    p.ResetInfo({ierIPTC});
    // Every APP13 marker goes, whatever it holds.
    DeleteMarkers(list, kApp13, nullptr, 0);
    p.TIFF_PhotoshopImageResources.clear();
  }
  if (!keep.Xmp) {
    p.ResetInfo({ierXMP});
    // The XMP APP1 marker is recognised by its 28-byte namespace header.
    DeleteMarkers(list, kApp1, "http://ns.adobe.com/xap/1.0/", 28);
  }
  if (!keep.Icc) {
    p.ResetInfo({ierICC});
    DeleteMarkers(list, kApp2, nullptr, 0);
  }
  // PNG text chunks: the XMP packet is one of them.
  std::vector<std::string> keys, values;
  // Pairs are taken only up to the shorter list, so a key or value with no partner is dropped.
  for (size_t i = 0; i < p.PNG_TextKeys.size() && i < p.PNG_TextValues.size(); ++i) {
    const bool xmp = p.PNG_TextKeys[i] == kXmpKey;
    // The XMP chunk follows the Xmp flag, and every other chunk follows Comments.
    if (xmp ? keep.Xmp : keep.Comments) {
      keys.push_back(p.PNG_TextKeys[i]);
      values.push_back(p.PNG_TextValues[i]);
    }
  }
  if (!keep.Comments) {
    p.ResetInfo({ierOtherTextMeta, ierAnnotations});
    DeleteMarkers(list, kCom, nullptr, 0);
  }
  // The filtered lists replace the originals even when nothing was removed.
  p.PNG_TextKeys = std::move(keys);
  p.PNG_TextValues = std::move(values);
}

}  // namespace quillmere
