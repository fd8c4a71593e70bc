// JPEG 2000 reader and writer. OpenJPEG's own command-line tools are the oracles: files we
// read must give what opj_decompress gives, files we write must decode in opj_decompress to
// what we wrote (exactly when lossless, as well as opj_compress does at the same ratio when
// lossy). Hostile headers are crafted here from a small file of our own.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imageio/temp_dir.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "job/job_settings.h"
#include "job/output_encoding.h"
#include "support/external_tools.h"
#include "support/image_helpers.h"

namespace quillmere {
namespace {

using test_tools::Corpus;
using test_tools::HaveTool;
using test_tools::Quote;
using test_tools::RunTool;

bool HaveOracles() {
  return HaveTool("opj_decompress") && HaveTool("opj_compress") && HaveTool("opj_dump");
}

// ---- PNM and PAM files: what opj_decompress writes and opj_compress reads ----

struct TPnm {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Depth = 0;  // samples per pixel
  uint32_t MaxVal = 0;
  std::vector<uint32_t> Samples;  // interleaved, row by row
};

// Reads what opj_decompress writes: P5 (gray), P6 (RGB) or P7 (PAM) with any depth. The header is
// parsed from at most the first 512 bytes of the file, so it must fit there. Returns false for any
// other magic, or when the file holds fewer bytes than width × height × depth samples need.
// std::stoi and std::stoul throw on a token that is not a number.
bool ReadPnm(const std::string& path, TPnm& p) {
  const std::vector<uint8_t> bytes = test::ReadAll(path);
  std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 512));
  size_t at = 0;
  // Each call skips whitespace and '#' comments up to the end of their line, then returns the next
  // run of non-space characters. It returns an empty string once the text is used up.
  auto token = [&]() {
    for (;;) {
      while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
      if (at < text.size() && text[at] == '#') {
        while (at < text.size() && text[at] != '\n') ++at;
        continue;
      }
      break;
    }
    const size_t start = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    return text.substr(start, at - start);
  };
  const std::string magic = token();
  if (magic == "P5" || magic == "P6") {
    p.Depth = magic == "P5" ? 1 : 3;
    p.Width = std::stoi(token());
    p.Height = std::stoi(token());
    p.MaxVal = static_cast<uint32_t>(std::stoul(token()));
    // Steps over the single whitespace byte between MAXVAL and the binary samples. Without this
    // step every sample would be read one byte early.
    ++at;
  } else if (magic == "P7") {
    // The loop also stops on an empty token, so a header with no ENDHDR ends at the end of the
    // text instead of looping forever.
    for (std::string key = token(); key != "ENDHDR" && !key.empty(); key = token()) {
      // The tuple type's value is read and dropped; the layout comes from DEPTH alone.
      if (key == "TUPLTYPE") {
        token();
        continue;
      }
      const std::string value = token();
      if (key == "WIDTH") p.Width = std::stoi(value);
      if (key == "HEIGHT") p.Height = std::stoi(value);
      if (key == "DEPTH") p.Depth = std::stoi(value);
      if (key == "MAXVAL") p.MaxVal = static_cast<uint32_t>(std::stoul(value));
    }
    // Steps over the newline after ENDHDR.
    ++at;
  } else {
    return false;
  }
  // For example, 100 × 70 × 3 gives 21000 samples.
  const size_t count = size_t(p.Width) * p.Height * p.Depth;
  // A MAXVAL above 255 means two bytes per sample, so 4095 or 65535 both use width 2.
  const size_t width = p.MaxVal > 255 ? 2 : 1;
  if (bytes.size() < at + count * width) return false;
  p.Samples.resize(count);
  // Two-byte samples are big-endian: the bytes 0x0F 0xFF give 4095.
  for (size_t i = 0; i < count; ++i)
    p.Samples[i] =
        width == 2 ? uint32_t(bytes[at + 2 * i]) << 8 | bytes[at + 2 * i + 1] : bytes[at + i];
  return true;
}

// Writes a P5 or P6 file for depth 1 or 3. Any other depth gets a P7 header, with GRAYSCALE_ALPHA
// for depth 2 and RGB_ALPHA for the rest. Returns the path that dir.Write gives back, which the
// tests hand to opj_compress.
std::string WritePnm(const test::TempDir& dir, const std::string& name, const TPnm& p) {
  std::ostringstream head;
  if (p.Depth == 1 || p.Depth == 3)
    head << (p.Depth == 1 ? "P5\n" : "P6\n") << p.Width << " " << p.Height << "\n"
         << p.MaxVal << "\n";
  else
    head << "P7\nWIDTH " << p.Width << "\nHEIGHT " << p.Height << "\nDEPTH " << p.Depth
         << "\nMAXVAL " << p.MaxVal << "\nTUPLTYPE "
         << (p.Depth == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") << "\nENDHDR\n";
  const std::string h = head.str();
  std::vector<uint8_t> bytes(h.begin(), h.end());
  for (uint32_t v : p.Samples) {
    // The high byte goes first, the same order ReadPnm expects.
    if (p.MaxVal > 255) bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
  }
  return dir.Write(name, bytes);
}

// A smooth picture with some grain, so that lossy coding has something real to do.
TPnm MakePicture(int32_t width, int32_t height, int32_t depth, uint32_t maxVal) {
  // Samples are appended in y, x, c order, which gives the interleaved row-by-row layout TPnm
  // describes.
  TPnm p{width, height, depth, maxVal, {}};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int32_t c = 0; c < depth; ++c) {
        // Since sin·cos lies in [-1, 1], wave stays within 0.1 to 0.9. The periods depend on c, so
        // the colour channels differ from each other.
        const double wave = std::sin(x / (5.0 + 2 * c)) * std::cos(y / (7.0 + c)) * 0.4 + 0.5;
        // If TestByte gives values 0 to 255, the grain spans about ±0.0625.
        const double grain = (test::TestByte(x, y, c, 3) - 128) / 2048.0;
        // The alpha channel (c 3 of four, or c 1 of two) is a diagonal ramp from 0 at the top-left
        // corner. This way alpha takes values across its whole range.
        const double v =
            c == 3 || (depth == 2 && c == 1) ? double(x + y) / (width + height) : wave + grain;
        // After clamping, 0.5 at maxVal 255 gives lround(127.5) = 128.
        p.Samples.push_back(static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * maxVal)));
      }
  return p;
}

// An 8-bit RGB picture as a bitmap.
void ToBitmap(const TPnm& p, TIEBitmap& bitmap) {
  // Expects depth 3 with samples of at most 255. An ie24RGB row stores blue, green, red, so the
  // first and last channels are swapped while copying.
  bitmap.Allocate(p.Width, p.Height, ie24RGB);
  for (int32_t y = 0; y < p.Height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    const uint32_t* s = p.Samples.data() + size_t(y) * p.Width * 3;
    for (int32_t x = 0; x < p.Width; ++x) {
      row[3 * x] = static_cast<uint8_t>(s[3 * x + 2]);
      row[3 * x + 1] = static_cast<uint8_t>(s[3 * x + 1]);
      row[3 * x + 2] = static_cast<uint8_t>(s[3 * x]);
    }
  }
}

// ---- comparing a bitmap with a decoded reference ----

// The channels of every pixel of a bitmap: gray, or red, green and blue; alpha last.
struct TChannels {
  // 1, 8 or 16, depending on the bitmap's pixel format.
  int32_t Bits = 8;
  int32_t Depth = 0;
  std::vector<uint32_t> Samples;
};

// Flattens a bitmap into the same interleaved order as TPnm, so that the two can be compared index
// by index. Formats other than ie1g, ie8g, ie16g and ie48RGB take the default branch. There they
// are read as three bytes per pixel in blue, green, red order.
TChannels ChannelsOf(TIEBitmap& b) {
  TChannels c;
  const TIEPixelFormat f = b.PixelFormat();
  const bool gray = f == ie1g || f == ie8g || f == ie16g;
  // ie1g gives 1 bit, ie16g and ie48RGB give 16, and every other format gives 8.
  c.Bits = f == ie1g ? 1 : f == ie16g || f == ie48RGB ? 16 : 8;
  TIEBitmap* alpha = b.GetAlphaChannelOpt();
  c.Depth = (gray ? 1 : 3) + (alpha != nullptr ? 1 : 0);
  for (int32_t y = 0; y < b.Height(); ++y) {
    std::vector<uint8_t> a;
    // The alpha plane holds one byte per pixel; its row is copied once per scan line.
    if (alpha != nullptr) a.assign(alpha->ScanLine(y), alpha->ScanLine(y) + b.Width());
    const uint8_t* row = b.ScanLine(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      switch (f) {
        case ie1g:
          // Eight pixels per byte, most significant bit first: x = 10 reads byte 1, shifted right
          // by 5.
          c.Samples.push_back(row[x / 8] >> (7 - x % 8) & 1);
          break;
        case ie8g:
          c.Samples.push_back(row[x]);
          break;
        case ie16g: {
          uint16_t v;
          // memcpy reads the 16-bit value without an unaligned access; the value is in host byte
          // order.
          std::memcpy(&v, row + 2 * x, 2);
          c.Samples.push_back(v);
          break;
        }
        case ie48RGB: {
          TRGB48 v;
          std::memcpy(&v, row + 6 * x, 6);
          c.Samples.insert(c.Samples.end(), {v.r, v.g, v.b});
          break;
        }
        default:
          // Row bytes are blue, green, red; they are pushed as red, green, blue to match the
          // reference.
          c.Samples.insert(c.Samples.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
          break;
      }
      if (alpha != nullptr) c.Samples.push_back(a[size_t(x)]);
    }
  }
  return c;
}

// Scales v from the range 0..from to 0..to, rounding to nearest by adding from/2 before dividing.
// For example, 2048 from 4095 to 255 gives (522240 + 2047) / 4095 = 128. The 64-bit product keeps
// 65535 × 65535 from overflowing. from must not be zero.
uint32_t Rescale(uint32_t v, uint32_t from, uint32_t to) {
  return static_cast<uint32_t>((uint64_t{v} * to + from / 2) / from);
}

// The bitmap holds what the reference holds, each sample scaled to the bitmap's depth
// (alpha to 8 bits).
::testing::AssertionResult SameAsReference(TIEBitmap& bitmap, const TPnm& ref) {
  // Checks the dimensions and channel count first. It then stops at the first differing sample and
  // reports its pixel and channel.
  const TChannels ours = ChannelsOf(bitmap);
  if (bitmap.Width() != ref.Width || bitmap.Height() != ref.Height || ours.Depth != ref.Depth)
    return ::testing::AssertionFailure()
           << "ours " << bitmap.Width() << " x " << bitmap.Height() << " x " << ours.Depth
           << ", reference " << ref.Width << " x " << ref.Height << " x " << ref.Depth;
  const bool alpha = ref.Depth == 2 || ref.Depth == 4;
  for (size_t i = 0; i < ref.Samples.size(); ++i) {
    // With depth 2 or 4, the last channel of each pixel is alpha.
    const bool isAlpha = alpha && int32_t(i % size_t(ref.Depth)) == ref.Depth - 1;
    // Colour samples are scaled to the bitmap's depth: 1 for 1-bit, 255 for 8-bit, 65535 for
    // 16-bit. Alpha always goes to 255, because ChannelsOf reads alpha as bytes.
    const uint32_t top = isAlpha ? 255 : (1u << ours.Bits) - 1;
    const uint32_t expected = Rescale(ref.Samples[i], ref.MaxVal, top);
    if (ours.Samples[i] != expected) {
      // With depth 3 and width 100, sample 305 is pixel 101, reported as (1, 1), channel 2.
      const size_t pixel = i / size_t(ref.Depth);
      return ::testing::AssertionFailure()
             << "pixel (" << pixel % size_t(ref.Width) << ", " << pixel / size_t(ref.Width)
             << ") channel " << i % size_t(ref.Depth) << ": ours " << ours.Samples[i]
             << ", reference " << expected;
    }
  }
  return ::testing::AssertionSuccess();
}

// opj_decompress's reading of a file, by default with sub-sampled components stretched;
// other options such as "-r 2" for a reduced level.
bool Reference(const std::string& file, const test::TempDir& dir, TPnm& ref,
               const std::string& options = "-upsample") {
  const std::string out = dir.File("reference.pnm");
  // Removing the old output keeps a stale reference from an earlier call from being read when the
  // tool writes nothing.
  std::remove(out.c_str());
  std::string log;
  // stderr is merged into the log, so a failure shows opj_decompress's own complaint.
  if (!RunTool("opj_decompress " + options + " -i " + Quote(file) + " -o " + Quote(out) +
                   " 2>&1",
               log)) {
    ADD_FAILURE() << log;
    return false;
  }
  // The output may come as P5, P6 or P7; ReadPnm tells them apart by their magic.
  return ReadPnm(out, ref);
}

// As the corpus cases expect, NativePixelFormat keeps the file's own layout, such as 16-bit gray
// as ie16g. Without it, those files load as ie24RGB.
bool Load(const std::string& file, TImageIO& io, bool native = true) {
  io.Params.NativePixelFormat = native;
  return io.LoadFromFile(file);
}

// Both pictures must hold the same number of samples, and a's MaxVal is taken as the peak. A zero
// error is reported as 99 dB instead of an infinite value. For example, with MaxVal 255 and an MSE
// of 6.5, the result is 10·log10(65025 / 6.5) ≈ 40 dB.
double Psnr(const TPnm& a, const TPnm& b) {
  double sum = 0;
  for (size_t i = 0; i < a.Samples.size(); ++i) {
    const double d = double(a.Samples[i]) - double(b.Samples[i]);
    sum += d * d;
  }
  const double mse = sum / double(a.Samples.size());
  return mse == 0 ? 99 : 10 * std::log10(double(a.MaxVal) * a.MaxVal / mse);
}

// Returns opj_dump's text with stderr discarded. The tests search it for markers such as
// "qmfbid=1" (reversible wavelet), "mct=1" and "numcomps=1".
std::string Dump(const std::string& file) {
  std::string out;
  RunTool("opj_dump -i " + Quote(file) + " 2>/dev/null", out);
  return out;
}

// ---- reading ----

TEST(Jp2Read, CorpusReadsLikeOpjDecompress) {
  if (!HaveOracles()) GTEST_SKIP() << "OpenJPEG tools missing";
  // For each corpus file, the pixel format expected with NativePixelFormat on and with it off.
  struct TCase {
    const char* Name;
    TIEPixelFormat Native;
    TIEPixelFormat Plain;  // without NativePixelFormat
  };
  const TCase cases[] = {
      {"jp2/test-card-lossless.jp2", ie24RGB, ie24RGB},
      {"jp2/test-card-lossy-tiled.jp2", ie24RGB, ie24RGB},
      {"jp2/16bit.cropped.jp2", ie16g, ie24RGB},
      {"jp2/16bit.cropped.j2k", ie16g, ie24RGB},
      {"jp2/9bit.j2k", ie16g, ie24RGB},
      {"jp2/00r0_gray_l.jp2", ie8g, ie24RGB},       // a component sub-sampled by 13
      {"jp2/00r1_graya_la.jp2", ie8g, ie24RGB},     // gray with alpha
      {"jp2/rgb_trns_ycbc.jp2", ie24RGB, ie24RGB},  // RGB with alpha
      {"jp2/rgb_trns_ycbc.j2k", ie24RGB, ie24RGB},
      {"jp2/comment.jp2", ie8g, ie24RGB},
  };
  test::TempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPnm ref;
    // The reference is decoded first, so a failing oracle stops the case before our reader runs.
    ASSERT_TRUE(Reference(Corpus(c.Name), dir, ref));
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    ASSERT_TRUE(Load(Corpus(c.Name), io)) << io.LastError();
    EXPECT_EQ(bitmap.PixelFormat(), c.Native);
    EXPECT_TRUE(SameAsReference(bitmap, ref));
    // After loading, Params.Width reports the same width as the reference.
    EXPECT_EQ(io.Params.Width, ref.Width);
    TIEBitmap plain;
    TImageIO plainIO(&plain);
    // The second load, without the native format, is checked only for its pixel format, not its
    // pixels.
    ASSERT_TRUE(Load(Corpus(c.Name), plainIO, false)) << plainIO.LastError();
    EXPECT_EQ(plain.PixelFormat(), c.Plain);
  }
}

TEST(Jp2Read, OpjCompressOutputsReadLikeOpjDecompress) {
  if (!HaveOracles()) GTEST_SKIP() << "OpenJPEG tools missing";
  test::TempDir dir;
  struct TCase {
    const char* Name;
    int32_t Depth;
    uint32_t MaxVal;
    const char* Options;
    const char* Extension;
  };
  // Each case sets the picture's depth and range and the opj_compress options. Together they reach
  // lossy coding, tiling, progression order, image offsets, sub-sampling, code-block and precinct
  // sizes, higher bit depths and alpha.
  const TCase cases[] = {
      {"lossless", 3, 255, "", "jp2"},
      {"lossy 9/7", 3, 255, "-r 20 -I", "jp2"},
      {"tiles, RLCP", 3, 255, "-t 48,40 -p RLCP", "j2k"},
      {"no colour transform", 3, 255, "-mct 0 -r 8", "j2k"},
      {"image offset", 3, 255, "-d 5,3", "j2k"},
      {"every component sub-sampled", 3, 255, "-s 2,2", "j2k"},
      {"small code-blocks and precincts", 1, 255, "-n 3 -b 16,16 -c '[32,32]'", "jp2"},
      {"12-bit gray", 1, 4095, "", "jp2"},
      {"16-bit RGB", 3, 65535, "-r 4", "j2k"},
      {"RGB with alpha", 4, 255, "", "jp2"},
      {"gray with alpha", 2, 255, "", "jp2"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // opj_compress picks its input format by extension: .pgm for depth 1, .ppm for depth 3, and
    // .pam for depths 2 and 4.
    const std::string source = WritePnm(dir,
                                        std::string("source") + (c.Depth == 1   ? ".pgm"
                                                                 : c.Depth == 3 ? ".ppm"
                                                                                : ".pam"),
                                        MakePicture(100, 70, c.Depth, c.MaxVal));
    const std::string file = dir.File(std::string("coded.") + c.Extension);
    std::string log;
    ASSERT_TRUE(RunTool(
        "opj_compress -i " + Quote(source) + " -o " + Quote(file) + " " + c.Options + " 2>&1", log))
        << log;
    TPnm ref;
    ASSERT_TRUE(Reference(file, dir, ref));
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    ASSERT_TRUE(Load(file, io)) << io.LastError();
    EXPECT_TRUE(SameAsReference(bitmap, ref));
    // The streamed front() is only evaluated when the assertion fails, that is, when there is a
    // warning to show.
    EXPECT_TRUE(io.Warnings().empty()) << io.Warnings().front();
  }
}

TEST(Jp2Read, SubSampledYccReadsLikeOpjDecompress) {
  if (!HaveOracles()) GTEST_SKIP() << "OpenJPEG tools missing";
  test::TempDir dir;
  // Raw planes: full-size luminance and colour planes sub-sampled 2 x 2 (4:2:0) or 2 x 1
  // (4:2:2); OpenJPEG takes three such components as YCC.
  for (const auto& [name, dy] : {std::pair{"4:2:0", 2}, std::pair{"4:2:2", 1}}) {
    SCOPED_TRACE(name);
    const int32_t w = 64, h = 48;
    std::vector<uint8_t> raw;
    for (int32_t c = 0; c < 3; ++c) {
      // Colour planes are half as wide. With dy 2 (4:2:0) they are 32 × 24; with dy 1 (4:2:2) they
      // are 32 × 48.
      const int32_t cw = c == 0 ? w : w / 2, ch = c == 0 ? h : h / dy;
      for (int32_t y = 0; y < ch; ++y)
        for (int32_t x = 0; x < cw; ++x)
          raw.push_back(c == 0 ? static_cast<uint8_t>(x * 4 - y)
                               : static_cast<uint8_t>(96 + test::TestByte(x, y, c, 5) / 4));
    }
    const std::string source = dir.Write("planes.raw", raw);
    const std::string file = dir.File("ycc.j2k");
    std::string log;
    // -F describes raw input: width, height, three components, 8 bits, unsigned. After '@' come
    // each component's sub-sampling factors: 1x1 for luminance and 2xdy for both colour planes.
    ASSERT_TRUE(RunTool("opj_compress -i " + Quote(source) + " -o " + Quote(file) + " -F " +
                            std::to_string(w) + "," + std::to_string(h) + ",3,8,u@1x1:2x" +
                            std::to_string(dy) + ":2x" + std::to_string(dy) + " 2>&1",
                        log))
        << log;
    TPnm ref;
    // The reference is made with -upsample, so it is full size; our reader must stretch the colour
    // planes to match.
    ASSERT_TRUE(Reference(file, dir, ref));
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    ASSERT_TRUE(Load(file, io)) << io.LastError();
    EXPECT_TRUE(SameAsReference(bitmap, ref));
  }
}

TEST(Jp2Read, PreviewDecodesAReducedLevel) {
  if (!HaveOracles()) GTEST_SKIP() << "OpenJPEG tools missing";
  test::TempDir dir;
  const std::string source = WritePnm(dir, "source.ppm", MakePicture(203, 161, 3, 255));
  const std::string file = dir.File("big.jp2");
  std::string log;
  ASSERT_TRUE(RunTool("opj_compress -i " + Quote(source) + " -o " + Quote(file) + " 2>&1", log));
  TPnm ref;
  // "-r 2" drops two resolution levels. The reference is therefore 203/4 rounded up = 51 wide and
  // 161/4 rounded up = 41 high.
  ASSERT_TRUE(Reference(file, dir, ref, "-r 2"));
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  // What the preview asks for: a box, with the scale left to the reader.
  io.Params.SetWidth(50);
  io.Params.SetHeight(40);
  // AUTOCALC leaves the choice of reduction level to the reader, given the requested box.
  io.Params.JPEG_Scale = ioJPEG_AUTOCALC;
  ASSERT_TRUE(Load(file, io)) << io.LastError();
  EXPECT_EQ(bitmap.Width(), 51);  // 203 / 4, rounded up: the coarsest level covering 50
  EXPECT_TRUE(SameAsReference(bitmap, ref));
  // OriginalWidth keeps the full-size width even after a reduced decode.
  EXPECT_EQ(io.Params.OriginalWidth, 203);
  // A box larger than the image, or no preview at all: the full image.
  io.Params.JPEG_Scale = ioJPEG_FULLSIZE;
  // The same io object is reused. Only JPEG_Scale has changed, and that alone brings back the full
  // width.
  ASSERT_TRUE(Load(file, io));
  EXPECT_EQ(bitmap.Width(), 203);
}

TEST(Jp2Read, HeaderGivesSizeDepthAndProfile) {
  TImageIO io;
  // Only the header is read, so this test needs no oracle tools and no whole codestream.
  ASSERT_TRUE(io.ParamsFromFile(Corpus("jp2/16bit.cropped.jp2"))) << io.LastError();
  EXPECT_EQ(io.Params.FileType, iofJP2);
  EXPECT_EQ(io.Params.Width, 64);
  EXPECT_EQ(io.Params.BitsPerSample, 16);
  EXPECT_EQ(io.Params.SamplesPerPixel, 1);
  // The header of this file is whole though its codestream is cut short: the profile of
  // its colour box is there to read.
  ASSERT_TRUE(io.ParamsFromFile(Corpus("jp2/balloon_eciRGBv2_aware.jp2"))) << io.LastError();
  EXPECT_TRUE(io.Params.InputICCProfile.IsValid());
  EXPECT_EQ(io.Params.SamplesPerPixel, 3);
  ASSERT_TRUE(io.ParamsFromFile(Corpus("jp2/rgb_trns_ycbc.j2k"))) << io.LastError();
  EXPECT_EQ(io.Params.FileType, iofJ2K);
  EXPECT_EQ(io.Params.SamplesPerPixel, 4);
}

// ---- writing ----

struct TWriteCase {
  const char* Name;
  TIEPixelFormat Format;
  TIOJ2000ColorSpace ColorSpace;
  int32_t BitsPerSample;
  const char* Extension;
  // When set, the test fills an alpha plane, and the file is expected to carry the colour merged
  // onto white, without alpha.
  bool Alpha = false;
};

// What opj_decompress should read from a lossless file of the case: the bitmap's values at
// the file's precision (gray made by the global weights, alpha merged onto white).
TPnm Expected(TIEBitmap& bitmap, const TWriteCase& c, int32_t precision) {
  TIEBitmap copy;
  copy.Assign(&bitmap);
  const TChannels ch = ChannelsOf(copy);
  // The file is gray when gray output is requested or when the bitmap has a single colour channel.
  const bool grayFile = c.ColorSpace == ioJ2000_GRAYLEV || ch.Depth - (c.Alpha ? 1 : 0) == 1;
  // The peak follows the file's precision: 12 bits give 4095, 1 bit gives 1.
  TPnm p{bitmap.Width(), bitmap.Height(), grayFile ? 1 : 3, (1u << precision) - 1, {}};
  const int32_t colours = ch.Depth - (c.Alpha ? 1 : 0);
  const uint32_t top = (1u << ch.Bits) - 1;
  for (size_t px = 0; px < ch.Samples.size() / size_t(ch.Depth); ++px) {
    uint32_t v[3];
    for (int32_t i = 0; i < 3; ++i) {
      // A single-channel source repeats channel 0 for all three slots.
      uint32_t s = ch.Samples[px * size_t(ch.Depth) + size_t(colours == 1 ? 0 : i)];
      if (c.Alpha) {
        const uint32_t a = ch.Samples[px * size_t(ch.Depth) + size_t(colours)];
        // Merges onto white with rounding: alpha 255 keeps s, and alpha 0 gives top. For example,
        // s 100, alpha 128, top 255 gives (12800 + 32385 + 127) / 255 = 177.
        s = (s * a + top * (255 - a) + 127) / 255;
      }
      v[i] = s;
    }
    const auto stretch = [&](uint32_t s) {
      // At equal depth a value passes unchanged. A 16-bit value is scaled with rounding. Other
      // depths are scaled up with truncation: 200 from 8 to 12 bits gives 819000 / 255 = 3211.
      if (ch.Bits == precision) return s;
      if (ch.Bits == 16) return Rescale(s, top, p.MaxVal);
      return static_cast<uint32_t>(uint64_t{s} * p.MaxVal / top);  // truncated, as specified
    };
    if (p.Depth == 1)
      p.Samples.push_back(stretch(colours == 1 ? v[0] : (v[0] * 21 + v[1] * 71 + v[2] * 8) / 100));
    else
      for (uint32_t s : v) p.Samples.push_back(stretch(s));
  }
  return p;
}

TEST(Jp2Write, LosslessFilesDecodeExactlyInOpjDecompress) {
  if (!HaveOracles()) GTEST_SKIP() << "OpenJPEG tools missing";
  const TWriteCase cases[] = {
      {"RGB", ie24RGB, ioJ2000_RGB, 8, "jp2"},
      {"YCbCr", ie24RGB, ioJ2000_YCbCr, 8, "j2k"},
      {"gray from colour", ie24RGB, ioJ2000_GRAYLEV, 8, "jp2"},
      {"12 bits from 8", ie24RGB, ioJ2000_RGB, 12, "j2k"},
      {"depth below 8 written with 8", ie24RGB, ioJ2000_RGB, 4, "jp2"},
      {"8-bit gray", ie8g, ioJ2000_RGB, 8, "jp2"},
      {"16-bit gray", ie16g, ioJ2000_YCbCr, 8, "j2k"},
      {"16-bit RGB", ie48RGB, ioJ2000_YCbCr, 16, "jp2"},
      {"bilevel", ie1g, ioJ2000_RGB, 8, "jp2"},
      {"alpha merged onto white", ie24RGB, ioJ2000_RGB, 8, "j2k", true},
  };
  test::TempDir dir;
  for (const TWriteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The odd sizes, 37 × 23, keep rows from lining up with any power of two.
    auto bitmap = test::MakeTestImage(37, 23, c.Format);
    if (c.Alpha) {
      TIEBitmap* alpha = bitmap->GetAlphaChannel();
      // Test bytes give the alpha plane varying coverage, so the merge onto white is exercised
      // across many alpha values.
      for (int32_t y = 0; y < alpha->Height(); ++y)
        for (int32_t x = 0; x < alpha->Width(); ++x)
          alpha->ScanLine(y)[x] = test::TestByte(x, y, 9, 7);
    }
    // A copy taken before saving lets the check below tell whether the writer altered the caller's
    // bitmap.
    TIEBitmap original;
    original.Assign(bitmap.get());
    TImageIO io(bitmap.get());
    io.Params.J2000_ColorSpace = c.ColorSpace;
    io.Params.BitsPerSample = c.BitsPerSample;
    // A rate of 1.0 requests lossless coding, checked below as the reversible wavelet (qmfbid=1).
    io.Params.J2000_Rate = 1.0;
    const std::string file = dir.File(std::string("out.") + c.Extension);
    io.SaveToFile(file);
    ASSERT_FALSE(io.Aborting) << io.LastError();
    EXPECT_TRUE(test::SamePixels(original, *bitmap)) << "the bitmap was changed";
    const bool gray = c.Format == ie1g || c.Format == ie8g || c.Format == ie16g;
    // Gray formats keep their own depth. Colour uses the requested bits clamped to 8..16, so 4
    // becomes 8 and 12 stays 12.
    const int32_t precision = c.Format == ie1g    ? 1
                              : c.Format == ie8g  ? 8
                              : c.Format == ie16g ? 16
                                                  : std::clamp(c.BitsPerSample, 8, 16);
    // For a gray source, the writer is expected to report back the gray colour space and the
    // precision it used.
    if (gray) {
      EXPECT_EQ(io.Params.J2000_ColorSpace, ioJ2000_GRAYLEV);
      EXPECT_EQ(io.Params.BitsPerSample, precision);
    }
    const std::string dump = Dump(file);
    EXPECT_NE(dump.find("qmfbid=1"), std::string::npos) << "not the reversible wavelet";
    // The colour transform is expected only when YCbCr is requested for a colour source.
    EXPECT_NE(dump.find(c.ColorSpace == ioJ2000_YCbCr && !gray ? "mct=1" : "mct=0"),
              std::string::npos);
    TPnm ref;
    ASSERT_TRUE(Reference(file, dir, ref));
    const TPnm expected = Expected(original, c, precision);
    ASSERT_EQ(ref.Depth, expected.Depth);
    EXPECT_EQ(ref.MaxVal, expected.MaxVal);
    EXPECT_EQ(ref.Samples, expected.Samples);
  }
}

TEST(Jp2Write, LossyRateCodesLikeOpjCompressAtTheSameRatio) {
  if (!HaveOracles()) GTEST_SKIP() << "OpenJPEG tools missing";
  test::TempDir dir;
  const TPnm picture = MakePicture(256, 192, 3, 255);
  const std::string source = WritePnm(dir, "source.ppm", picture);
  // The two passes use rates 0.1 with YCbCr and 0.05 with RGB, that is, ratios 10 and 20.
  for (const auto& [rate, cs] : {std::pair{0.1, ioJ2000_YCbCr}, std::pair{0.05, ioJ2000_RGB}}) {
    SCOPED_TRACE(rate);
    TIEBitmap bitmap;
    ToBitmap(picture, bitmap);
    TImageIO io(&bitmap);
    io.Params.J2000_ColorSpace = cs;
    io.Params.J2000_Rate = rate;
    const std::string ours = dir.File("ours.jp2");
    io.SaveToFile(ours);
    ASSERT_FALSE(io.Aborting) << io.LastError();
    const std::string theirs = dir.File("theirs.jp2");
    std::string log;
    // 1 / 0.1 rounds to "10", and 1 / 0.05 to "20", the ratio opj_compress takes for -r.
    const std::string ratio = std::to_string(std::lround(1 / rate));
    ASSERT_TRUE(RunTool("opj_compress -I -r " + ratio + " -mct " +
                            (cs == ioJ2000_YCbCr ? "1" : "0") + " -i " + Quote(source) + " -o " +
                            Quote(theirs) + " 2>&1",
                        log))
        << log;
    EXPECT_NE(Dump(ours).find("qmfbid=0"), std::string::npos) << "not the 9/7 wavelet";
    const int64_t raw = 256 * 192 * 3;
    // raw is 147456 bytes; at rate 0.1 the file may be at most 147456 × 0.1 × 1.05 = 15482 bytes.
    EXPECT_LE(test::ReadAll(ours).size(), size_t(raw * rate * 1.05));
    TPnm ourPixels, theirPixels;
    ASSERT_TRUE(Reference(ours, dir, ourPixels));
    ASSERT_TRUE(Reference(theirs, dir, theirPixels));
    // Both PSNRs are measured on opj_decompress's decoding; ours may fall at most 0.1 dB below
    // opj_compress's.
    EXPECT_GE(Psnr(picture, ourPixels), Psnr(picture, theirPixels) - 0.1);
  }
}

TEST(Jp2Write, ResolutionAndProgressionAreStored) {
  if (!HaveOracles()) GTEST_SKIP() << "OpenJPEG tools missing";
  test::TempDir dir;
  auto bitmap = test::MakeTestImage(40, 30, ie24RGB);
  TImageIO io(bitmap.get());
  io.Params.SetDpiX(150);
  io.Params.SetDpiY(600);
  // Scalability by resolution is expected to give the RLCP progression order, which opj_dump shows
  // as "prg=0x1".
  io.Params.J2000_ScalableBy = ioJ2000_Resolution;
  io.Params.J2000_Rate = 1;
  const std::string file = dir.File("res.jp2");
  io.SaveToFile(file);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  EXPECT_NE(Dump(file).find("prg=0x1"), std::string::npos) << "not RLCP";
  TIEBitmap back;
  TImageIO reader(&back);
  ASSERT_TRUE(reader.LoadFromFile(file)) << reader.LastError();
  EXPECT_EQ(reader.Params.DpiX, 150);
  EXPECT_EQ(reader.Params.DpiY, 600);
  if (HaveTool("exiftool")) {
    std::string out;
    RunTool("exiftool -s -CaptureXResolution -CaptureYResolution " + Quote(file), out);
    // exiftool reports capture resolution in pixels per metre: 150 / 0.0254 = 5905.5, so 5906; 600
    // / 0.0254 = 23622.
    EXPECT_NE(out.find("CaptureXResolution              : 5906"), std::string::npos) << out;
    EXPECT_NE(out.find("CaptureYResolution              : 23622"), std::string::npos) << out;
  }
}

TEST(Jp2Write, JobSettingsReachTheWriter) {
  if (!HaveOracles()) GTEST_SKIP() << "OpenJPEG tools missing";
  test::TempDir dir;
  auto bitmap = test::MakeTestImage(64, 64, ie24RGB);
  TImageIO io(bitmap.get());
  JobSettings settings;
  settings.Extension = "j2k";
  settings.JP2_CS = 2;  // YCbCr
  settings.JP2_Rate = 0.25f;
  // Job settings are copied into io.Params. The dump checks below show the YCbCr colour space and
  // the lossy rate arriving at the writer.
  ApplyOutputOptions(io, settings, false);
  const std::string file = dir.File("job.j2k");
  io.SaveToFile(file);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  const std::string dump = Dump(file);
  EXPECT_NE(dump.find("mct=1"), std::string::npos);
  EXPECT_NE(dump.find("qmfbid=0"), std::string::npos);
  // The second pass expects colour space 0 with rate 1.0 to produce a single-component file with
  // the reversible wavelet. The file is rewritten in place.
  settings.JP2_CS = 0;
  settings.JP2_Rate = 1.0f;
  ApplyOutputOptions(io, settings, false);
  io.SaveToFile(file);
  EXPECT_NE(Dump(file).find("numcomps=1"), std::string::npos);
  EXPECT_NE(Dump(file).find("qmfbid=1"), std::string::npos);
}

// ---- bad input ----

// A small codestream of our own, to craft headers from.
std::vector<uint8_t> SmallCodestream(const test::TempDir& dir) {
  // A lossless 64 × 64 RGB codestream. Its SIZ marker follows SOC at fixed offsets, so the width,
  // height, tile size and tile origin can be overwritten in place.
  auto bitmap = test::MakeTestImage(64, 64, ie24RGB);
  TImageIO io(bitmap.get());
  io.Params.J2000_Rate = 1;
  const std::string file = dir.File("small.j2k");
  io.SaveToFile(file);
  return test::ReadAll(file);
}

// Codestream fields are big-endian, so the most significant byte goes first.
void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Loads `file` in a child process under a 512 MB address-space limit, so that a reader
// which allocated what a header claims fails there instead of refusing cleanly; the
// child's exit status says whether the load failed with a reason containing `reason`.
bool RefusedWithinMemory(const std::string& file, const std::string& reason) {
  // The load runs in a forked child, so an allocation that hits the limit ends only the child and
  // not the test run.
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Not under the sanitizers, whose shadow memory alone exceeds the limit; the fuzz
    // targets' malloc limit checks these readers there.
#ifndef QUILLMERE_SANITIZED
    rlimit limit{512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &limit);
#endif
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    const bool loaded = io.LoadFromFile(file);
    // _exit leaves without running the parent's exit handlers in the child. The status is 0 only
    // when the load failed with a message containing reason.
    _exit(!loaded && io.LastError().find(reason) != std::string::npos ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal, or one that exits with 1, counts as not refused.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Jp2Read, HostileHeadersAreRefusedBeforeDecoding) {
  test::TempDir dir;
  const std::vector<uint8_t> small = SmallCodestream(dir);
  ASSERT_GT(small.size(), 100u);
  struct TCase {
    const char* Name;
    uint32_t Width, Height, TileWidth, TileHeight, TileX0;
    size_t Keep;  // bytes kept, 0 for all
    const char* Reason;
  };
  // Each case overwrites the width, height, tile size and tile x origin. Keep is the byte count
  // kept, 0 for all. Reason is the text the load error must contain. The first case claims 100000
  // × 100000 = 10^10 pixels. The third has 3750 tiles per side, over 14 million tiles.
  const TCase cases[] = {
      {"10 gigapixels in a few kilobytes", 100000, 100000, 100000, 100000, 0, 0, "bytes of data"},
      {"a cut-short file claiming 20000 x 20000", 20000, 20000, 20000, 20000, 0, 300,
       "bytes of data"},
      {"a tile for every 16 x 16 pixels", 60000, 60000, 16, 16, 0, 0, "tiles"},
      {"tiles that start past the image", 64, 64, 8, 8, 80, 0, "describes no image"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes = small;
    // The offsets are those of Xsiz, Ysiz, XTsiz, YTsiz and XTOsiz in the SIZ marker that follows
    // the 2-byte SOC.
    PutBE32(bytes, 8, c.Width);
    PutBE32(bytes, 12, c.Height);
    PutBE32(bytes, 24, c.TileWidth);
    PutBE32(bytes, 28, c.TileHeight);
    PutBE32(bytes, 32, c.TileX0);
    // The second case keeps only the first 300 bytes, so the file is cut short as well as
    // oversized.
    if (c.Keep > 0) bytes.resize(c.Keep);
    EXPECT_TRUE(RefusedWithinMemory(dir.Write("hostile.j2k", bytes), c.Reason));
  }
  // Within what the file can hold but beyond the global frame limit.
  TIEGlobalSettings& g = IEGlobalSettings();
  const int64_t saved = g.MaxFramePixels;
  // 1000 is below 64 × 64 = 4096 pixels, so the untouched file must be refused with the
  // frame-too-large message.
  g.MaxFramePixels = 1000;
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  EXPECT_FALSE(io.LoadFromFile(dir.Write("small.j2k", small)));
  EXPECT_EQ(io.LastError(), IEFrameTooLargeMessage(64, 64));
  // The limit is restored so later tests see the global setting as it was; EXPECT failures above
  // do not skip this line.
  g.MaxFramePixels = saved;
}

TEST(Jp2Read, CutShortCodestreamsDecodeAsFarAsTheyGoOrFail) {
  if (!HaveOracles()) GTEST_SKIP() << "OpenJPEG tools missing";
  test::TempDir dir;
  const std::string source = WritePnm(dir, "source.ppm", MakePicture(120, 90, 3, 255));
  const std::string whole = dir.File("whole.jp2");
  std::string log;
  ASSERT_TRUE(RunTool("opj_compress -i " + Quote(source) + " -o " + Quote(whole) + " 2>&1", log));
  const std::vector<uint8_t> bytes = test::ReadAll(whole);
  // The cut points run from a few header bytes to all but the last three bytes.
  for (const size_t keep : {size_t{60}, size_t{150}, bytes.size() / 3, bytes.size() - 3}) {
    SCOPED_TRACE(keep);
    const std::string file =
        dir.Write("cut.jp2", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep)));
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    // Either outcome is accepted. A success must still give the full width and a first warning
    // mentioning "cut short". A failure must give an error message.
    if (io.LoadFromFile(file)) {
      EXPECT_EQ(bitmap.Width(), 120);
      ASSERT_FALSE(io.Warnings().empty());
      EXPECT_NE(io.Warnings().front().find("cut short"), std::string::npos);
    } else {
      EXPECT_FALSE(io.LastError().empty());
    }
  }
}

TEST(Jp2Read, CorpusBrokenFilesFailCleanlyWithinMemory) {
  // Both corpus files must fail under the memory limit with the given reasons. The second one's
  // header reads whole, as the header test shows.
  EXPECT_TRUE(RefusedWithinMemory(Corpus("broken/unbound_variable.jp2"), "no codestream"));
  EXPECT_TRUE(RefusedWithinMemory(Corpus("jp2/balloon_eciRGBv2_aware.jp2"), "Stream too short"));
  // A fuzzed file with a 25-bit signed alpha channel: read, with OpenJPEG's complaint.
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  // This file must load, with at least one warning passed on from OpenJPEG.
  EXPECT_TRUE(io.LoadFromFile(Corpus("broken/crash-4fb027452e6988530aa5dabee76eecacb3b79f8a.j2k")))
      << io.LastError();
  EXPECT_FALSE(io.Warnings().empty());
}

}  // namespace
}  // namespace quillmere
