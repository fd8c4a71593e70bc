#include "imageio/jpeg/adobe_rgb.h"

#include <cmath>
#include <string>

namespace quillmere {

namespace {

// Appends v big-endian, the byte order ICC profiles use throughout.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

void PutText(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Signed 15.16 fixed point, rounded to nearest: 1.0 becomes 0x00010000, and 0.9642 * 65536 =
// 63189.8 becomes 63190.
uint32_t S15Fixed16(double v) {
  return static_cast<uint32_t>(std::lround(v * 65536.0));
}

// An XYZ element: four-byte type signature, four reserved zero bytes, then three 15.16 numbers, 20
// bytes in all.
std::vector<uint8_t> XYZTag(double x, double y, double z) {
  std::vector<uint8_t> t;
  PutText(t, "XYZ ");
  Put32(t, 0);
  Put32(t, S15Fixed16(x));
  Put32(t, S15Fixed16(y));
  Put32(t, S15Fixed16(z));
  return t;
}

std::vector<uint8_t> Build() {
  const std::string name = "Compatible with Adobe RGB (1998)";
  std::vector<uint8_t> desc;
  PutText(desc, "desc");
  Put32(desc, 0);
  // The count includes the terminating zero pushed after the name.
  Put32(desc, static_cast<uint32_t>(name.size() + 1));
  PutText(desc, name);
  desc.push_back(0);
  // 4+4 bytes of Unicode language code and count, 2+1 of ScriptCode code and count, and the fixed
  // 67-byte ScriptCode field, all left zero.
  desc.resize(desc.size() + 4 + 4 + 2 + 1 + 67, 0);  // no Unicode or ScriptCode text
  std::vector<uint8_t> cprt;
  PutText(cprt, "text");
  Put32(cprt, 0);
  PutText(cprt, "No copyright, use freely");
  cprt.push_back(0);
  std::vector<uint8_t> curve;
  PutText(curve, "curv");
  Put32(curve, 0);
  // A curve element with count 1 holds a single u8Fixed8 gamma exponent instead of a table.
  Put32(curve, 1);
  curve.insert(curve.end(), {0x02, 0x33});  // gamma 563/256 as u8Fixed8

  struct TTag {
    const char* signature;
    std::vector<uint8_t> data;
  };
  const TTag tags[] = {
      {"desc", desc},
      {"cprt", cprt},
      {"wtpt", XYZTag(0.95045, 1.0, 1.08905)},
      {"rXYZ", XYZTag(0.60974, 0.31111, 0.01947)},
      {"gXYZ", XYZTag(0.20528, 0.62567, 0.06087)},
      {"bXYZ", XYZTag(0.14919, 0.06322, 0.74457)},
      {"rTRC", curve},
      {"gTRC", curve},
      {"bTRC", curve},
  };
  constexpr uint32_t kTagCount = sizeof(tags) / sizeof(tags[0]);

  std::vector<uint8_t> table;
  std::vector<uint8_t> data;
  // Tag data starts after the 128-byte header, the 4-byte tag count and 12 bytes per tag
  // (signature, offset, size); with nine tags that is 128 + 4 + 108 = 240.
  const uint32_t dataStart = 128 + 4 + 12 * kTagCount;
  Put32(table, kTagCount);
  for (const TTag& tag : tags) {
    PutText(table, tag.signature);
    Put32(table, dataStart + static_cast<uint32_t>(data.size()));
    Put32(table, static_cast<uint32_t>(tag.data.size()));
    data.insert(data.end(), tag.data.begin(), tag.data.end());
    // Pads each element to a multiple of four so the next offset stays aligned; the recorded size
    // excludes the padding. A 20-byte XYZ element needs none, the 14-byte curve gets 2.
    data.resize((data.size() + 3) & ~size_t{3}, 0);
  }

  std::vector<uint8_t> header;
  // The profile size covers header, table and padded data, so it is known only after the loop.
  Put32(header, dataStart + static_cast<uint32_t>(data.size()));
  Put32(header, 0);           // preferred colour-management module
  Put32(header, 0x02100000);  // version 2.1
  PutText(header, "mntrRGB XYZ ");
  header.insert(header.end(), {0x07, 0xCF, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0});  // 1999-01-01
  PutText(header, "acsp");
  header.resize(64, 0);               // platform, flags, device and attributes: none
  Put32(header, 0);                   // perceptual intent
  Put32(header, S15Fixed16(0.9642));  // D50, the connection space's illuminant
  Put32(header, S15Fixed16(1.0));
  Put32(header, S15Fixed16(0.8249));
  // Zero-fills the rest of the header to its fixed 128 bytes.
  header.resize(128, 0);

  std::vector<uint8_t> profile = header;
  profile.insert(profile.end(), table.begin(), table.end());
  profile.insert(profile.end(), data.begin(), data.end());
  return profile;
}

}  // namespace

const std::vector<uint8_t>& IEAdobeRGBProfile() {
  // Built once on first call; C++ makes initialisation of a function-local static thread-safe.
  static const std::vector<uint8_t> profile = Build();
  return profile;
}

}  // namespace quillmere
