// JPEG XL: what we write is read by libjxl's own tools (djxl, jxlinfo) as written, and what
// cjxl writes we read as djxl decodes it.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imageio/jxl/jxl_io.h"
#include "imageio/temp_dir.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "support/external_tools.h"
#include "support/image_helpers.h"
#include "support/memory_limit.h"

namespace quillmere {
namespace {

using test::MakeTestImage;
using test::SamePixels;
using test::TempDir;
using test_tools::Corpus;
using test_tools::HaveTool;
using test_tools::Quote;
using test_tools::RunTool;

// Every test that runs an external libjxl tool checks this first and skips when any of the three
// is missing. Tests that use only our own writer and reader run without them.
bool HaveJxlTools() {
  return HaveTool("djxl") && HaveTool("cjxl") && HaveTool("jxlinfo");
}

// A binary PGM or PPM with 8- or 16-bit samples (16-bit ones big-endian, as the format says).
struct TNetpbm {
  // MaxValue decides the sample width: above 255 each sample takes two bytes, otherwise one.
  int32_t Width = 0, Height = 0, Channels = 0, MaxValue = 0;
  std::vector<uint8_t> Data;
  uint32_t At(int32_t x, int32_t y, int32_t c) const {
    // i counts samples in row order, with the channels of a pixel side by side. In a 37-wide PPM,
    // x = 1, y = 0, c = 2 gives i = 5: byte 5 at 8 bits, or bytes 10 and 11 at 16 bits.
    const size_t i = (size_t(y) * Width + x) * Channels + c;
    // Deep samples are put together high byte first.
    return MaxValue > 255 ? uint32_t(Data[2 * i]) << 8 | Data[2 * i + 1] : Data[i];
  }
};

bool ReadNetpbm(const std::string& path, TNetpbm& out) {
  std::string bytes;
  // The whole file is read through the shell into one string, so the header and the samples come
  // from the same buffer.
  if (!RunTool("cat " + Quote(path), bytes)) return false;
  std::istringstream in(bytes);
  std::string magic;
  in >> magic >> out.Width >> out.Height >> out.MaxValue;
  // Only the binary gray and colour kinds are taken. A number that fails to parse leaves the
  // stream failed, which also returns false.
  if ((magic != "P5" && magic != "P6") || !in) return false;
  out.Channels = magic == "P5" ? 1 : 3;
  // The header ends in one whitespace byte after the maximum value; the + 1 steps over it to reach
  // the first sample.
  const size_t start = static_cast<size_t>(in.tellg()) + 1;
  // For a 37 x 23 16-bit PPM this is 37 * 23 * 3 * 2 = 5106 bytes.
  const size_t size = size_t(out.Width) * out.Height * out.Channels * (out.MaxValue > 255 ? 2 : 1);
  // A file shorter than its header promises is refused rather than read past its end.
  if (bytes.size() < start + size) return false;
  out.Data.assign(bytes.begin() + static_cast<ptrdiff_t>(start),
                  bytes.begin() + static_cast<ptrdiff_t>(start + size));
  return true;
}

// The bitmap's samples in R, G, B order (one for gray), widened to 16 bits for deep formats.
uint32_t Sample(TIEBitmap& b, int32_t x, int32_t y, int32_t c) {
  // c counts R, G, B; the reads below map it onto each format's memory order.
  const uint8_t* row = b.ScanLine(y);
  switch (b.PixelFormat()) {
    case ie24RGB:
      // 24-bit rows hold each pixel as blue, green, red, so c = 0 reads byte 3x + 2: for x = 1
      // that is row[5].
      return row[3 * x + 2 - c];
    case ie48RGB:
      // 48-bit rows hold 16-bit words in red, green, blue order, so no reversal is needed.
      return reinterpret_cast<const uint16_t*>(row)[3 * x + c];
    case ie16g:
      return reinterpret_cast<const uint16_t*>(row)[x];
    default:
      // Any other format is read as one byte per pixel, the way 8-bit gray is stored.
      return row[x];
  }
}

::testing::AssertionResult SameAsNetpbm(TIEBitmap& bitmap, const TNetpbm& pnm) {
  // The size is checked first so that At never indexes outside the decoded samples.
  if (bitmap.Width() != pnm.Width || bitmap.Height() != pnm.Height)
    return ::testing::AssertionFailure() << "size " << pnm.Width << " x " << pnm.Height;
  // Only the two RGB formats count as three channels; every other format is compared as gray.
  const int32_t channels =
      bitmap.PixelFormat() == ie24RGB || bitmap.PixelFormat() == ie48RGB ? 3 : 1;
  if (channels != pnm.Channels) return ::testing::AssertionFailure() << "channels " << pnm.Channels;
  // The loops stop at the first differing sample and report its position and both values, so a
  // failure points at one pixel.
  for (int32_t y = 0; y < pnm.Height; ++y)
    for (int32_t x = 0; x < pnm.Width; ++x)
      for (int32_t c = 0; c < channels; ++c)
        if (Sample(bitmap, x, y, c) != pnm.At(x, y, c))
          return ::testing::AssertionFailure()
                 << "sample " << c << " of (" << x << ", " << y << "): ours "
                 << Sample(bitmap, x, y, c) << ", djxl " << pnm.At(x, y, c);
  return ::testing::AssertionSuccess();
}

bool Save(TIEBitmap& bitmap, TImageIO& io, const std::string& path) {
  // Success is judged by Aborting after the save. The reason for a failure stays in io.LastError()
  // for the caller to print.
  io.SetAttachedIEBitmap(&bitmap);
  io.SaveToFile(path);
  return !io.Aborting;
}

TEST(JxlWriter, LosslessOutputsDecodeBitExactWithDjxlAndWithOurReader) {
  if (!HaveJxlTools()) GTEST_SKIP() << "libjxl-tools not installed";
  TempDir dir;
  struct TCase {
    TIEPixelFormat Format;
    const char* Netpbm;
    const char* Info;
  } cases[] = {
      {ie24RGB, "ppm", "8-bit RGB"},
      {ie48RGB, "ppm", "16-bit RGB"},
      {ie8g, "pgm", "8-bit Grayscale"},
      {ie16g, "pgm", "16-bit Grayscale"},
  };
  // Each format is written once and checked three ways: by jxlinfo's description, by djxl's
  // decoded Netpbm file and by our own reader.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Info);
    auto image = MakeTestImage(37, 23, c.Format, 5);
    TImageIO io;
    // Lossless mode at effort 3, so djxl must give back exactly the samples written.
    io.Params.JXL_Lossless = true;
    io.Params.JXL_Effort = 3;
    const std::string path = dir.File("out.jxl");
    ASSERT_TRUE(Save(*image, io, path)) << io.LastError();
    std::string info;
    ASSERT_TRUE(RunTool("jxlinfo " + Quote(path), info));
    // jxlinfo must report lossless coding as well as the case's depth and colour kind, such as
    // "16-bit Grayscale".
    EXPECT_NE(info.find("lossless"), std::string::npos) << info;
    EXPECT_NE(info.find(c.Info), std::string::npos) << info;
    // The extension makes djxl write PGM or PPM to match the case's channel count, and ReadNetpbm
    // accepts only those two kinds.
    const std::string decoded = dir.File(std::string("d.") + c.Netpbm);
    std::string out;
    // Standard error is merged into out, so djxl's complaint is shown when it fails.
    ASSERT_TRUE(RunTool("djxl " + Quote(path) + " " + Quote(decoded) + " 2>&1", out)) << out;
    TNetpbm pnm;
    ASSERT_TRUE(ReadNetpbm(decoded, pnm));
    EXPECT_TRUE(SameAsNetpbm(*image, pnm));

    TIEBitmap back;
    TImageIO reader(&back);
    // The same file read by our reader must be detected as JPEG XL and give back the pixels
    // written.
    ASSERT_TRUE(reader.LoadFromFile(path)) << reader.LastError();
    EXPECT_EQ(reader.Params.FileType, iofJXL);
    EXPECT_TRUE(SamePixels(*image, back));
  }
}

// No external tool is needed here: both ends are our own writer and reader.
TEST(JxlWriter, AlphaSurvivesLosslessRoundTrip) {
  TempDir dir;
  auto image = MakeTestImage(16, 9, ie24RGB, 2);
  TIEBitmap* alpha = image->GetAlphaChannel();
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 16; ++x) alpha->ScanLine(y)[x] = static_cast<uint8_t>(x * 16 + y);
  alpha->SetFull(false);
  TImageIO io;
  io.Params.JXL_Lossless = true;
  const std::string path = dir.File("a.jxl");
  ASSERT_TRUE(Save(*image, io, path)) << io.LastError();
  TIEBitmap back;
  TImageIO reader(&back);
  ASSERT_TRUE(reader.LoadFromFile(path)) << reader.LastError();
  EXPECT_TRUE(SamePixels(*image, back, true));
  // Four samples per pixel: three colours plus the alpha channel.
  EXPECT_EQ(reader.Params.SamplesPerPixel, 4);
}

TEST(JxlWriter, MetadataGoesIntoBoxesAndOrientationIntoTheCodestream) {
  if (!HaveJxlTools()) GTEST_SKIP() << "libjxl-tools not installed";
  TempDir dir;
  auto image = MakeTestImage(20, 10, ie24RGB, 3);
  TImageIO io;
  // Quality 80 makes the picture lossy, so this test checks dimensions and metadata, not samples.
  io.Params.JXL_Quality = 80;
  io.Params.EXIF_HasEXIFData = true;
  io.Params.EXIF_Model = "Quillmere Test Camera";
  // Orientation 6 turns the 20 x 10 picture a quarter turn, so both decoders must give an image 10
  // wide and 20 high.
  io.Params.EXIF_Orientation = 6;
  io.Params.XMP_Info = "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";
  const std::string path = dir.File("m.jxl");
  ASSERT_TRUE(Save(*image, io, path)) << io.LastError();
  EXPECT_EQ(FindFileFormat(path), iofJXL);  // a container
  std::string info;
  ASSERT_TRUE(RunTool("jxlinfo " + Quote(path), info));
  EXPECT_NE(info.find("Exif metadata"), std::string::npos) << info;
  EXPECT_NE(info.find("xml  metadata"), std::string::npos) << info;
  if (HaveTool("exiftool")) {
    std::string model;
    // exiftool is optional. Its -s3 output is the bare value followed by a newline.
    RunTool("exiftool -s3 -Model " + Quote(path), model);
    EXPECT_EQ(model, "Quillmere Test Camera\n");
  }
  // djxl turns the picture by the codestream's orientation, and so do we, once.
  std::string out;
  ASSERT_TRUE(RunTool("djxl " + Quote(path) + " " + Quote(dir.File("m.ppm")) + " 2>&1", out));
  TNetpbm pnm;
  ASSERT_TRUE(ReadNetpbm(dir.File("m.ppm"), pnm));
  EXPECT_EQ(pnm.Width, 10);
  TIEBitmap back;
  TImageIO reader(&back);
  ASSERT_TRUE(reader.LoadFromFile(path)) << reader.LastError();
  EXPECT_EQ(back.Width(), 10);
  EXPECT_EQ(back.Height(), 20);
  EXPECT_EQ(reader.Params.EXIF_Model, "Quillmere Test Camera");
  // Once the reader has applied the turn it reports orientation 1, so a caller does not turn the
  // picture a second time.
  EXPECT_EQ(reader.Params.EXIF_Orientation, 1);
  EXPECT_EQ(reader.Params.XMP_Info, io.Params.XMP_Info);

  TImageIO header;
  // The header-only read must also report the turned width and find both the EXIF and the XMP
  // data.
  ASSERT_TRUE(header.ParamsFromFile(path)) << header.LastError();
  EXPECT_EQ(header.Params.Width, 10);
  EXPECT_TRUE(header.Params.EXIF_HasEXIFData);
  EXPECT_FALSE(header.Params.XMP_Info.empty());
}

TEST(JxlWriter, QualityMapsOntoCjxlDistances) {
  // Quality 100 maps to distance 0, 90 to 1 and 30 to 6.4. The last check only requires quality 1
  // to give a larger distance than 29.
  EXPECT_FLOAT_EQ(JXLDistanceFromQuality(100), 0.0f);
  EXPECT_FLOAT_EQ(JXLDistanceFromQuality(90), 1.0f);
  EXPECT_NEAR(JXLDistanceFromQuality(30), 6.4f, 1e-5);
  EXPECT_GT(JXLDistanceFromQuality(1), JXLDistanceFromQuality(29));
}

TEST(JxlReader, ReadsWhatCjxlWritesAsDjxlDecodesIt) {
  if (!HaveJxlTools()) GTEST_SKIP() << "libjxl-tools not installed";
  TempDir dir;
  struct TCase {
    const char* Source;
    const char* Options;
    const char* Netpbm;
  } cases[] = {
      {"jpeg/hopper.jpg", "-d 1 --lossless_jpeg=0", "ppm"},
      {"png/basn2c16.png", "-d 0", "ppm"},
      {"png/basn0g08.png", "-d 2", "pgm"},
  };
  // Each source is encoded by cjxl with the case's options, then decoded by djxl and by our
  // reader; the two must agree sample for sample, even at lossy distances. --lossless_jpeg=0 makes
  // cjxl encode the JPEG's pixels, and -d 0 is lossless.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Source);
    const std::string jxl = dir.File("c.jxl");
    const std::string ppm = dir.File(std::string("c.") + c.Netpbm);
    std::string out;
    ASSERT_TRUE(RunTool(std::string("cjxl ") + c.Options + " " + Quote(Corpus(c.Source)) + " " +
                            Quote(jxl) + " 2>&1",
                        out))
        << out;
    ASSERT_TRUE(RunTool("djxl " + Quote(jxl) + " " + Quote(ppm) + " 2>&1", out)) << out;
    TNetpbm pnm;
    ASSERT_TRUE(ReadNetpbm(ppm, pnm));
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    ASSERT_TRUE(io.LoadFromFile(jxl)) << io.LastError();
    EXPECT_TRUE(SameAsNetpbm(bitmap, pnm));
  }
}

// The GIF becomes an animated JPEG XL whose frames must number 4, both by the frame counter and in
// ImageCount after a load.
TEST(JxlReader, AnimationFramesAreCountedAndChosenByImageIndex) {
  if (!HaveJxlTools()) GTEST_SKIP() << "libjxl-tools not installed";
  TempDir dir;
  const std::string jxl = dir.File("anim.jxl");
  std::string out;
  ASSERT_TRUE(RunTool(
      "cjxl -d 0 " + Quote(Corpus("gif/animated_loop.gif")) + " " + Quote(jxl) + " 2>&1", out))
      << out;
  EXPECT_EQ(IEGetFileFramesCount(jxl), 4);
  TIEBitmap first, last;
  TImageIO io(&first);
  ASSERT_TRUE(io.LoadFromFile(jxl)) << io.LastError();
  EXPECT_EQ(io.Params.ImageCount, 4);
  // The same TImageIO is reused with a second bitmap. SetImageIndex(3) picks the fourth and last
  // frame, which must differ from the first.
  io.SetAttachedIEBitmap(&last);
  io.Params.SetImageIndex(3);
  ASSERT_TRUE(io.LoadFromFile(jxl)) << io.LastError();
  EXPECT_FALSE(SamePixels(first, last, false));
  // Index 4 is past the last frame. Messages count frames from 1, hence "no frame 5".
  io.Params.SetImageIndex(4);
  EXPECT_FALSE(io.LoadFromFile(jxl));
  EXPECT_NE(io.LastError().find("no frame 5"), std::string::npos) << io.LastError();
}

// A bare codestream whose size header declares width x height, followed by image metadata
// that is all default but for `extraChannels` (8-bit alpha each); nothing else.
std::vector<uint8_t> CodestreamHeader(uint32_t width, uint32_t height, uint32_t extraChannels = 0) {
  // These two bytes are the JPEG XL bare-codestream signature, which FindFileFormat must
  // recognise.
  std::vector<uint8_t> out = {0xFF, 0x0A};
  std::vector<bool> bits;
  // put appends the n low bits of value, least significant first, in the order the packing loop
  // below writes them.
  const auto put = [&bits](uint32_t value, int n) {
    for (int i = 0; i < n; ++i) bits.push_back((value >> i & 1) != 0);
  };
  put(0, 1);  // not small
  put(3, 2);  // height: 30 bits follow
  put(height - 1, 30);
  put(0, 3);  // no ratio: the width follows
  put(3, 2);
  put(width - 1, 30);
  if (extraChannels == 0) {
    put(1, 1);  // all_default metadata
  } else {
    put(0, 1);  // not all default
    put(0, 1);  // no extra fields
    put(0, 1);  // integer samples,
    put(0, 2);  // 8 bits
    put(1, 1);  // 16-bit buffers suffice
    put(3, 2);  // the count of extra channels: 12 bits, plus one
    put(extraChannels - 1, 12);
    for (uint32_t i = 0; i < extraChannels; ++i) put(1, 1);  // default (alpha) channel
    put(1, 1);                                               // XYB
    put(1, 1);                                               // default colour encoding
    put(0, 2);                                               // no extensions
  }
  // Bits are packed eight to a byte, starting at the lowest bit; a last partial byte is padded
  // with zeros. Without extra channels the header is 1 + 2 + 30 + 3 + 2 + 30 + 1 = 69 bits, so 9
  // bytes.
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t byte = 0;
    for (size_t k = 0; k < 8 && i + k < bits.size(); ++k) byte |= uint8_t(bits[i + k]) << k;
    out.push_back(byte);
  }
  // Sixteen zero bytes follow the header. With no extra channels the file is 2 + 9 + 16 = 27 bytes
  // and holds no picture data.
  out.resize(out.size() + 16, 0);
  return out;
}

TEST(JxlReader, RefusesHostileSizesBeforeAllocatingAndSurvivesTruncation) {
  TempDir dir;
  // Beyond the frame limit, and within it but far more than 25 bytes can hold.
  // Within both but with more channels (each a full plane) than the frame limit's samples.
  const int64_t limit = IEGlobalSettings().MaxFramePixels;
  // Each case pairs declared sizes with a word the refusal must contain. 100000 x 100000 is 10^10
  // pixels; 20000 x 20000 is 4 * 10^8.
  for (const auto& [w, h, extra, text] :
       {std::tuple{100000u, 100000u, 0u, "the limit"}, std::tuple{20000u, 20000u, 0u, "can hold"},
        std::tuple{4000u, 4000u, 300u, "channels"}}) {
    SCOPED_TRACE(text);
    const std::string path = dir.Write("h.jxl", CodestreamHeader(w, h, extra));
    EXPECT_EQ(FindFileFormat(path), iofJXL);
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    // The full load and the header-only read must both refuse, with the same reason, and the
    // bitmap must stay unallocated.
    EXPECT_FALSE(io.LoadFromFile(path));
    EXPECT_NE(io.LastError().find(text), std::string::npos) << io.LastError();
    EXPECT_TRUE(bitmap.IsEmpty());
    TImageIO header;
    EXPECT_FALSE(header.ParamsFromFile(path));
    EXPECT_NE(header.LastError().find(text), std::string::npos) << header.LastError();
#if !defined(__SANITIZE_ADDRESS__)
    // Refused before the decoder takes memory for the pixels: in 64 MB more than the test has.
    EXPECT_TRUE(WithinMemory(int64_t(64) << 20, [&path, text = std::string(text)] {
      TIEBitmap b;
      TImageIO io(&b);
      return !io.LoadFromFile(path) && io.LastError().find(text) != std::string::npos;
    }));
#endif
  }
  // The same channels fit a larger frame limit: only the declared samples decide.
  IEGlobalSettings().MaxFramePixels = int64_t(4000) * 4000 * 100;
  {
    TImageIO io;
    io.ParamsFromFile(dir.Write("c.jxl", CodestreamHeader(4000, 4000, 300)));
    EXPECT_EQ(io.LastError().find("channels"), std::string::npos) << io.LastError();
  }
  IEGlobalSettings().MaxFramePixels = limit;

  // A real file cut at several points: a clear failure, never a crash.
  auto image = MakeTestImage(64, 48, ie24RGB, 9);
  TImageIO writer;
  writer.Params.JXL_Quality = 85;
  writer.Params.EXIF_HasEXIFData = true;
  writer.Params.EXIF_Model = "cut";
  const std::string whole = dir.File("w.jxl");
  ASSERT_TRUE(Save(*image, writer, whole));
  std::string bytes;
  ASSERT_TRUE(RunTool("cat " + Quote(whole), bytes));
  // Cuts at 1, 12 and 40 bytes, half way, and one byte short of the whole file.
  for (size_t cut : {size_t(1), size_t(12), size_t(40), bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    const std::string path =
        dir.Write("cut.jxl", std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    // The format is named, so even a 1-byte prefix reaches the JPEG XL reader instead of failing
    // detection. Each cut must fail with a message.
    EXPECT_FALSE(io.LoadFromFile(path, iofJXL));
    EXPECT_FALSE(io.LastError().empty());
  }
}

TEST(JxlWriter, RecompressesAJpegLosslesslyAndDropsClearedMetadata) {
  if (!HaveJxlTools() || !HaveTool("djpeg")) GTEST_SKIP() << "libjxl-tools or djpeg missing";
  TempDir dir;
  const std::string jpeg = Corpus("exif/Canon_40D.jpg");
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  ASSERT_TRUE(io.LoadFromFile(jpeg));
  // Naming the source JPEG makes the writer store it for reconstruction, so djxl rebuilds the
  // exact bytes of the original file.
  io.Params.JXL_RecompressFrom = jpeg;
  const std::string path = dir.File("r.jxl");
  ASSERT_TRUE(Save(bitmap, io, path)) << io.LastError();
  std::string out, original, rebuilt;
  ASSERT_TRUE(RunTool("djxl " + Quote(path) + " " + Quote(dir.File("r.jpg")) + " 2>&1", out));
  ASSERT_TRUE(RunTool("cat " + Quote(jpeg), original));
  ASSERT_TRUE(RunTool("cat " + Quote(dir.File("r.jpg")), rebuilt));
  EXPECT_TRUE(original == rebuilt) << "the JPEG is not rebuilt bit for bit";

  // With the metadata removed the markers go, the coded picture stays.
  io.Params.ResetInfo();
  ASSERT_TRUE(Save(bitmap, io, path)) << io.LastError();
  ASSERT_TRUE(RunTool("djxl " + Quote(path) + " " + Quote(dir.File("s.jpg")) + " 2>&1", out));
  std::string a, b;
  ASSERT_TRUE(RunTool("djpeg " + Quote(jpeg) + " | md5sum", a));
  ASSERT_TRUE(RunTool("djpeg " + Quote(dir.File("s.jpg")) + " | md5sum", b));
  EXPECT_EQ(a, b);
  std::string info;
  RunTool("jxlinfo " + Quote(path), info);
  EXPECT_EQ(info.find("Exif"), std::string::npos) << info;

  // A JPEG of another size than the image is not taken: the pixels are encoded.
  io.Params.JXL_RecompressFrom = Corpus("jpeg/hopper.jpg");
  ASSERT_TRUE(Save(bitmap, io, path)) << io.LastError();
  RunTool("jxlinfo " + Quote(path), info);
  EXPECT_EQ(info.find("reconstruction"), std::string::npos) << info;
}

}  // namespace
}  // namespace quillmere
