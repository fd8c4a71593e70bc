#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {
namespace {

const std::string kCorpus = QUILLMERE_CORPUS_DIR;
const std::string kCli = QUILLMERE_CLI_PATH;
const std::string kProfiles = "/usr/share/color/icc/ghostscript/";

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TRGBImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // R, G, B
};

// CIE L*a*b* (D65) of an sRGB colour.
std::array<double, 3> Lab(const uint8_t* rgb) {
  double lin[3];
  for (int i = 0; i < 3; ++i) {
    const double v = rgb[i] / 255.0;
    lin[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }
  const double x = (0.4124 * lin[0] + 0.3576 * lin[1] + 0.1805 * lin[2]) / 0.95047;
  const double y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
  const double z = (0.0193 * lin[0] + 0.1192 * lin[1] + 0.9505 * lin[2]) / 1.08883;
  const auto f = [](double t) {
    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
  };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// Mean and largest colour difference (CIE 1976) of two images of the same size.
std::pair<double, double> DeltaE(const TRGBImage& a, const TRGBImage& b) {
  double sum = 0, worst = 0;
  const size_t n = a.Pixels.size() / 3;
  for (size_t i = 0; i < n; ++i) {
    const auto p = Lab(&a.Pixels[3 * i]);
    const auto q = Lab(&b.Pixels[3 * i]);
    const double d = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
    sum += d;
    worst = std::max(worst, d);
  }
  return {n == 0 ? 0 : sum / n, worst};
}

// Runs the command-line program and the independent colour-managed converters (Little CMS's
// jpgicc and tificc, ImageMagick) on small pictures made from a corpus photograph, and reads
// the outputs back with ImageMagick and exiftool.
class ColourCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v convert exiftool jpgicc tificc >/dev/null 2>&1") != 0 ||
        !std::filesystem::exists(kProfiles + "a98.icc"))
      GTEST_SKIP() << "ImageMagick, exiftool, lcms2-utils or the ghostscript profiles missing";
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillmere-colour-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fDir = pattern + "/";
    std::filesystem::create_directories(fDir + "config");
    // A small sRGB photograph without metadata.
    ASSERT_EQ(Shell("convert " + Quote(kCorpus + "/exif/DSCN0010.jpg") + " -resize 96x72 -strip " +
                    Quote(fDir + "plain.png"))
                  .first,
              0);
  }
  void TearDown() override {
    if (!fDir.empty()) std::filesystem::remove_all(fDir);
  }

  std::pair<int, std::string> Shell(const std::string& command) {
    const std::string out = fDir + ".out";
    const int raw = std::system((command + " >" + Quote(out) + " 2>&1").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out)};
  }

  // The program on `input` at its own size unless -W is among the options, written as
  // `format`.
  std::string Quillmere(const std::string& input, const std::string& format,
                        const std::vector<std::string>& options = {}) {
    const bool sized = std::find(options.begin(), options.end(), "-W") != options.end();
    std::string command = "XDG_CONFIG_HOME=" + Quote(fDir + "config") + " " + Quote(kCli) +
                          (sized ? "" : " --percent 100") +
                          " --set SaveAnyCase=1 --overwrite yes -f " + format + " -o " +
                          Quote(fDir + "out");
    for (const std::string& o : options) command += " " + Quote(o);
    const auto [status, text] = Shell(command + " " + Quote(input) + " </dev/null");
    EXPECT_EQ(status, 0) << text;
    const std::filesystem::path in(input);
    return fDir + "out/" + in.stem().string() + "." + format;
  }

  // Copies the plain picture as `name` (converted by ImageMagick when the extension asks
  // for it) with the profile embedded as it is, not converted into.
  std::string WithProfile(const std::string& name, const std::string& profile) {
    const std::string path = fDir + name;
    EXPECT_EQ(Shell("convert " + Quote(fDir + "plain.png") + " -quality 95 " + Quote(path)).first,
              0);
    EXPECT_EQ(Shell("exiftool -q -overwrite_original " +
                    Quote("-icc_profile<=" + kProfiles + profile) + " " + Quote(path))
                  .first,
              0);
    return path;
  }

  std::optional<TRGBImage> Pixels(const std::string& path) {
    const auto [status, size] = Shell("identify -format '%w %h' " + Quote(path + "[0]"));
    TRGBImage image;
    if (status != 0 || std::sscanf(size.c_str(), "%d %d", &image.Width, &image.Height) != 2)
      return std::nullopt;
    const std::string raw = fDir + ".rgb";
    // Only the pixel values: no profile is applied on the way.
    if (Shell("convert " + Quote(path + "[0]") + " -depth 8 rgb:" + Quote(raw)).first != 0)
      return std::nullopt;
    const std::string bytes = Slurp(raw);
    if (bytes.size() != size_t(image.Width) * image.Height * 3) return std::nullopt;
    image.Pixels.assign(bytes.begin(), bytes.end());
    return image;
  }

  std::string ProfileOf(const std::string& path) {
    return Shell("exiftool -s -s -s -ProfileDescription " + Quote(path)).second;
  }

  std::string fDir;
};

TEST_F(ColourCliTest, ConvertsProfiledInputsToSRGBLikeTheColourManagedTools) {
  const std::string srgb = kProfiles + "srgb.icc";
  // A PNG whose gAMA says 1.8 and that has neither a profile nor sRGB and cHRM chunks.
  ASSERT_EQ(Shell("python3 -c " + Quote(R"(
import struct, zlib, sys
w, h = 64, 4
rows = b''.join(b'\0' + bytes(((x * 4 + y * 60) % 256 for x in range(w) for _ in range(3)))
                for y in range(h))
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
    + chunk(b'gAMA', struct.pack('>I', 55556)) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
)") + " " + Quote(fDir + "gamma.png"))
                .first,
            0);

  struct TCase {
    std::string Input;
    std::string Reference;  // the command that makes ref.<ext> from the input
  };
  const std::vector<TCase> cases = {
      {WithProfile("adobe.png", "a98.icc"), "convert IN -profile " + srgb + " OUT.png"},
      {WithProfile("prophoto.png", "rommrgb.icc"), "convert IN -profile " + srgb + " OUT.png"},
      {WithProfile("adobe.jpg", "a98.icc"), "jpgicc -q 100 IN OUT.jpg"},
      {fDir + "cmyk.tif", "tificc IN OUT.tif"},
      // The stored values decoded with exponent 1.8 and encoded as sRGB.
      {fDir + "gamma.png",
       "convert IN -set gamma 1 -fx 'u^1.8' -set colorspace RGB -colorspace sRGB OUT.png"},
  };
  ASSERT_EQ(Shell("convert " + Quote(fDir + "plain.png") + " -profile " + srgb + " -profile " +
                  kProfiles + "default_cmyk.icc " + Quote(fDir + "cmyk.tif"))
                .first,
            0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Input);
    std::string command = c.Reference;
    const std::string stem = fDir + "ref_" + std::filesystem::path(c.Input).stem().string();
    command.replace(command.find("IN"), 2, Quote(c.Input));
    command.replace(command.find("OUT"), 3, stem);
    const auto [status, text] = Shell(command);
    ASSERT_EQ(status, 0) << text;
    const std::string refPath = stem + command.substr(command.rfind('.'));
    const auto reference = Pixels(refPath);
    const auto converted = Pixels(Quillmere(c.Input, "png", {"--to-srgb"}));
    ASSERT_TRUE(reference && converted);
    ASSERT_EQ(converted->Width, reference->Width);
    ASSERT_EQ(converted->Height, reference->Height);
    const auto [mean, worst] = DeltaE(*converted, *reference);
    EXPECT_LE(mean, 1.0);
    EXPECT_LE(worst, 5.0);
    // The check means something: the stored values themselves are far from the reference.
    if (c.Input.ends_with(".png")) {
      const auto stored = Pixels(c.Input);
      ASSERT_TRUE(stored);
      EXPECT_GT(DeltaE(*stored, *reference).first, 2.0);
    }
    EXPECT_NE(ProfileOf(fDir + "out/" + std::filesystem::path(c.Input).stem().string() + ".png")
                  .find("sRGB"),
              std::string::npos);
  }
}

// An AVIF that describes its colours by code points (Display P3 primaries, the sRGB transfer)
// instead of a profile, as phones write them: converted like the published P3-to-sRGB matrix
// does on linear values, and without conversion passed on with a profile of its own.
TEST_F(ColourCliTest, ConvertsAHeifDescribedByCodePoints) {
  if (std::system("command -v heif-enc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no heif-enc";
  const std::string input = fDir + "p3.avif";
  ASSERT_EQ(
      Shell("heif-enc -A -L -p chroma=444 " + Quote(fDir + "plain.png") + " -o " + Quote(input))
          .first,
      0);
  // The encoder writes "unspecified" primaries and transfer; the box says P3 and sRGB instead.
  ASSERT_EQ(Shell("python3 -c " + Quote(R"(
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
at = b.find(b'colrnclx') + 8
b[at:at + 4] = bytes([0, 12, 0, 13])
open(sys.argv[1], 'wb').write(b)
)") + " " + Quote(input))
                .first,
            0);
  const std::string reference = fDir + "ref_p3.png";
  ASSERT_EQ(Shell("convert " + Quote(fDir + "plain.png") +
                  " -colorspace RGB -color-matrix '1.2249 -0.2247 0 -0.0420 1.0419 0 -0.0197 "
                  "-0.0786 1.0983' -colorspace sRGB " +
                  Quote(reference))
                .first,
            0);
  const auto expected = Pixels(reference);
  const auto converted = Pixels(Quillmere(input, "png", {"--to-srgb"}));
  const auto stored = Pixels(fDir + "plain.png");
  ASSERT_TRUE(expected && converted && stored);
  const auto [mean, worst] = DeltaE(*converted, *expected);
  EXPECT_LE(mean, 1.0);
  EXPECT_LE(worst, 5.0);
  EXPECT_GT(DeltaE(*stored, *expected).first, 2.0);
  EXPECT_NE(ProfileOf(fDir + "out/p3.png").find("sRGB"), std::string::npos);
  // Not converted, the pixels stay and a profile says what they are.
  const auto kept = Pixels(Quillmere(input, "png"));
  ASSERT_TRUE(kept);
  EXPECT_LE(DeltaE(*kept, *stored).first, 1.0);
  EXPECT_FALSE(Shell("exiftool -b -icc_profile " + Quote(fDir + "out/p3.png")).second.empty());
}

TEST_F(ColourCliTest, CarriesTheProfileIntoEveryFormatThatHoldsIt) {
  const std::string input = WithProfile("adobe.jpg", "a98.icc");
  const std::string a98 = Slurp(kProfiles + "a98.icc");
  for (const std::string format : {"jpg", "png", "tif", "webp", "heic", "avif", "psd"}) {
    SCOPED_TRACE(format);
    const std::string out = Quillmere(input, format);
    EXPECT_EQ(Shell("exiftool -b -icc_profile " + Quote(out)).second, a98);
  }
  // JPEG XL holds the profile in its codestream, where the reference tools see it.
  if (std::system("command -v jxlinfo >/dev/null 2>&1") == 0) {
    const std::string info = Shell("jxlinfo " + Quote(Quillmere(input, "jxl"))).second;
    EXPECT_NE(info.find(std::to_string(a98.size()) + "-byte ICC profile"), std::string::npos)
        << info;
  }
  // PDF: the image's colour space is ICCBased on the profile, stored as it is.
  const std::string pdf = Slurp(Quillmere(input, "pdf"));
  EXPECT_NE(pdf.find("/ICCBased"), std::string::npos);
  EXPECT_NE(pdf.find(a98), std::string::npos);
  // A profile that does not read is left out of a PNG, and the picture written all the same.
  std::string junk(200, '\0');
  junk.replace(0, 4, std::string("\0\0\0\xC8", 4));
  junk.replace(12, 4, "mntr");
  junk.replace(16, 4, "RGB ");
  junk.replace(20, 4, "XYZ ");
  junk.replace(36, 4, "acsp");
  junk.replace(128, 4, std::string("\0\0\x13\x88", 4));  // 5000 tags in 200 bytes
  std::ofstream(fDir + "junk.icc", std::ios::binary) << junk;
  const std::string bad = fDir + "junk.jpg";
  ASSERT_EQ(Shell("convert " + Quote(fDir + "plain.png") + " " + Quote(bad) +
                  " && exiftool -q -overwrite_original " +
                  Quote("-icc_profile<=" + fDir + "junk.icc") + " " + Quote(bad))
                .first,
            0);
  for (const std::vector<std::string> options : {std::vector<std::string>{}, {"--to-srgb"}}) {
    const std::string out = Quillmere(bad, "png", options);
    EXPECT_EQ(Shell("pngcheck " + Quote(out)).first, 0);
  }
  // Converted, the outputs say sRGB instead.
  EXPECT_NE(ProfileOf(Quillmere(input, "tif", {"--to-srgb"})).find("sRGB"), std::string::npos);
}

// A camera photograph with GPS, a thumbnail, a maker note, a serial number, XMP and an ICC
// profile, written with each metadata policy and read back with exiftool.
TEST_F(ColourCliTest, KeepsTheMetadataThePolicyNames) {
  const std::string input = fDir + "camera.jpg";
  // ImageMagick puts the profile before the frame header, where readers look for it.
  ASSERT_EQ(Shell("convert " + Quote(kCorpus + "/exif/DSCN0010.jpg") + " -profile " + kProfiles +
                  "a98.icc " + Quote(input))
                .first,
            0);
  ASSERT_EQ(Shell("exiftool -q -overwrite_original -SerialNumber=A1234567 "
                  "-Copyright='Jo Photographer' -XMP:Creator=Jo " +
                  Quote(input))
                .first,
            0);
  const std::vector<std::string> tags = {
      "GPSLatitude", "ThumbnailLength",  "SerialNumber", "MakerNoteVersion", "XMP:Creator",
      "Make",        "DateTimeOriginal", "Orientation",  "Copyright",        "ProfileDescription"};
  // Per policy, which of the tags above the output has (1) or lacks (0).
  const std::vector<std::pair<std::string, std::string>> policies = {
      {"all", "1111111111"},
      {"safe", "0000011111"},
      {"none", "0000000000"},
      {"exif,gps,icc", "1010011111"},
      {"exif,thumbnail,makernotes", "0111011110"},
      {"xmp, ICC", "0000100001"},
  };
  for (const std::string format : {"jpg", "png", "webp"}) {
    for (const auto& [policy, expected] : policies) {
      SCOPED_TRACE(format + " --keep " + policy);
      const std::string out = Quillmere(input, format, {"--keep", policy});
      std::string found;
      for (const std::string& tag : tags) {
        const std::string value = Shell("exiftool -s -s -s -" + tag + " " + Quote(out)).second;
        found += value.empty() ? '0' : '1';
      }
      EXPECT_EQ(found, expected);
    }
  }
  const auto [status, text] = Shell(Quote(kCli) + " --keep gps,location -f jpg -o " +
                                    Quote(fDir + "bad") + " " + Quote(input) + " </dev/null");
  EXPECT_NE(status, 0);
  EXPECT_NE(text.find("--keep"), std::string::npos) << text;
}

// A red sprite on transparent black, halved: the edge pixels stay red, with the alpha
// between, instead of darkening towards the colour of the invisible pixels.
TEST_F(ColourCliTest, ResamplesTransparentEdgesWithoutFringes) {
  const std::string sprite = fDir + "sprite.png";
  ASSERT_EQ(
      Shell("convert -size 33x33 xc:none -fill red -draw 'circle 16,16 16,26' " + Quote(sprite))
          .first,
      0);
  const std::string out =
      Quillmere(sprite, "png", {"-W", "13", "-H", "13", "--set", "PNG_Colors=16M"});
  const std::string raw = Shell("convert " + Quote(out) + " -depth 8 rgba:-").second;
  ASSERT_EQ(raw.size(), 13u * 13 * 4);
  int edges = 0;
  for (size_t i = 0; i < raw.size(); i += 4) {
    const auto a = static_cast<uint8_t>(raw[i + 3]);
    if (a == 0 || a == 255) continue;
    ++edges;
    EXPECT_GE(static_cast<uint8_t>(raw[i]), 250) << "pixel " << i / 4 << " alpha " << int(a);
    EXPECT_LE(static_cast<uint8_t>(raw[i + 1]), 5);
  }
  EXPECT_GT(edges, 8);
}

}  // namespace
}  // namespace quillmere
