/*
 * Tests the file-format registry and format detection: the order, names, extensions and
 * capabilities of the built-in rows, lookup by id and by extension, plug-in rows, filename-to-id
 * mapping, detection over an image corpus and over synthetic headers, and how FindFileFormat
 * weighs content against the extension. Synthetic files are built from small byte builders (Text,
 * Cat, Zeros and the fixed-width integer writers), then sent through Detect, which wraps them in a
 * memory stream for FindStreamFormat, or written to a temporary folder for FindFileFormat. The
 * plug-in test changes the shared registry and removes its row again before it ends.
 */
#include "imageio/file_formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "imageio/coders.h"
#include "imageio/temp_dir.h"

namespace quillmere {
namespace {

using Bytes = std::vector<uint8_t>;

// The corpus root is fixed at build time; the corpus test walks it and expects a table row for
// every file in its subfolders.
const std::string kCorpus = QUILLMERE_CORPUS_DIR;

// ---- byte builders ----

Bytes Text(const std::string& s) {
  // The characters of `s` as bytes, with no terminating zero, so a literal such as "\x1a" or
  // "\xe2" contributes exactly that byte value.
  return {s.begin(), s.end()};
}

// Joins the parts in order. Brace lists such as {0x89} or {3, 4} convert to Bytes, so builder
// results and literal bytes can be mixed in one call.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Padding used to land a prefix exactly on a detection threshold: "JFIF" plus 9 zeros is 13 bytes
// and is detected, plus 8 zeros is 12 bytes and is not.
Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}

// Low byte first, as in "II" files: LE16(42) gives {42, 0}.
Bytes LE16(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}
Bytes LE32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
// High byte first, as in "MM" files and the JP2 and J2K markers: BE16(0xFF4F) gives {0xFF, 0x4F}.
Bytes BE16(uint16_t v) {
  return {uint8_t(v >> 8), uint8_t(v)};
}
Bytes BE32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A little-endian classic TIFF whose first IFD holds `tags` (SHORT values of 1); `magic`
// replaces bytes 2..3 and `at8` is written over bytes 8.. when given.
Bytes Tiff(std::initializer_list<uint16_t> tags, const std::string& at8 = "") {
  // The 8-byte header is followed by 8 spare bytes, so the IFD starts at byte 16, the offset the
  // header itself records.
  Bytes out = Cat({Text("II"), LE16(42), LE32(16), Zeros(8)});
  // Copies at most 8 bytes of `at8` into the spare area; the tests put "CR" there to make the file
  // look like Canon raw.
  std::memcpy(out.data() + 8, at8.data(), std::min<size_t>(at8.size(), 8));
  // Entry count first, then one 12-byte entry per tag: tag, type 3 (SHORT), count 1, value 1.
  Bytes ifd = LE16(static_cast<uint16_t>(tags.size()));
  for (uint16_t t : tags) ifd = Cat({ifd, LE16(t), LE16(3), LE32(1), LE32(1)});
  // A next-IFD offset of 0 ends the chain. Tiff({256, 257}) is 16 + 2 + 2 * 12 + 4 = 46 bytes.
  return Cat({out, ifd, LE32(0)});
}

// Big-endian classic TIFF with its IFD at byte 8, right after the header, holding tags 256 and 257
// (image width and length) as SHORT values of 1.
Bytes BigEndianTiff() {
  return Cat({Text("MM"), BE16(42), BE32(8), BE16(2), BE16(256), BE16(3), BE32(1), BE32(1),
              BE16(257), BE16(3), BE32(1), BE32(1), BE32(0)});
}

// BigTIFF: version 43, 8-byte offsets, and a 64-bit IFD offset of 16 that points just past the
// 16-byte header. The IFD has a 64-bit entry count of 2, 20-byte entries (tag, type 3, 64-bit
// count 1, 64-bit value 1) and a 64-bit next offset of 0.
Bytes BigTiff() {
  Bytes ifd = Cat({LE32(2), LE32(0)});
  for (uint16_t t : {256, 257})
    ifd = Cat({ifd, LE16(t), LE16(3), LE32(1), LE32(0), LE32(1), LE32(0)});
  return Cat({Text("II"), LE16(43), LE16(8), LE16(0), LE32(16), LE32(0), ifd, LE32(0), LE32(0)});
}

// A TIFF-like header whose version bytes are 0xBC 0x01 instead of 42, with an IFD at byte 8
// holding five LONG entries valued 0; detection must report it as HD Photo (29), not TIFF.
Bytes HDPhoto() {
  Bytes ifd = LE16(5);
  for (uint16_t t : {48129, 48256, 48257, 48320, 48321})
    ifd = Cat({ifd, LE16(t), LE16(4), LE32(1), LE32(0)});
  return Cat({Text("II"), {0xBC, 0x01}, LE32(8), ifd, LE32(0)});
}

// An icon (type 1) or cursor (type 2) with one entry whose data starts at `offset`.
Bytes IconDirectory(uint16_t type, uint32_t offset) {
  // A 6-byte header (reserved 0, type, one entry) plus one 16-byte entry: 16 x 16, no palette, 1
  // plane, 32 bits, 40 data bytes at `offset`. Header and entry end at byte 22, so an offset of 22
  // points just past the directory and is accepted, while 21 points into it and is rejected.
  return Cat({LE16(0),
              LE16(type),
              LE16(1),
              {16, 16, 0, 0},
              LE16(1),
              LE16(32),
              LE32(40),
              LE32(offset),
              Zeros(40)});
}

Bytes Tga(uint8_t type, uint8_t depth, uint16_t width) {
  // Byte 2 is the image type; the 9 zero bytes cover the colour-map fields and the x/y origin, so
  // the width lands at byte 12. The height is fixed at 3, followed by the depth and a zero
  // descriptor byte. Types 2 and 11 are accepted; type 4, depth 15 and width 0 are not.
  return Cat({{0, 0, type}, Zeros(9), LE16(width), LE16(3), {depth, 0}, Zeros(36)});
}

Bytes JpegAt(size_t position) {
  // Puts a JPEG start-of-image followed by an APP0 marker at `position`. The detector looks for it
  // only near the start: a start at 149 is found, one at 150 is not.
  return Cat({Zeros(position), {0xFF, 0xD8, 0xFF, 0xE0}, Zeros(60)});
}

Bytes Dcx(uint32_t pageOffset) {
  // The signature word, the offset of the first page, a zero that ends the page table, then
  // padding to 32 bytes. Offset 12 lies inside the file and is accepted; 5000 lies past the end
  // and is rejected.
  return Cat({LE32(0x3ADE68B1), LE32(pageOffset), LE32(0), Zeros(20)});
}

Bytes WmfHeader() {
  // An 18-byte metafile header. Used alone it is a plain WMF; the placeable case puts a four-byte
  // signature and 18 zero bytes (22 bytes) in front of it.
  return Cat({LE16(1), LE16(9), LE16(0x300), Zeros(10), LE16(0), Zeros(6)});
}

int32_t Detect(const Bytes& bytes) {
  // Detection on an in-memory copy starting at position 0; the result is a format id, or 0 when no
  // test matches.
  TIEMemoryStream stream(bytes);
  return FindStreamFormat(stream);
}

// ---- registry ----

TEST(RegistryTest, RowsInOrderWithNamesAndExtensions) {
  struct Row {
    int32_t id;
    const char* name;
    const char* extensions;
  };
  // The rows in registry order, which is not id order: 21 (Raw Bitmap) sits between 5 and 6, and
  // 28 (DICOM) comes right after 8.
  const Row expected[] = {
      {1, "TIFF Image", "TIF;TIFF;FAX;G3F;G3N"},
      {2, "GIF Image", "GIF"},
      {3, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF"},
      {4, "PaintBrush", "PCX"},
      {5, "Windows Bitmap", "BMP;DIB;RLE"},
      {21, "Raw Bitmap", ""},
      {6, "Windows Icon", "ICO"},
      {7, "Windows Cursor", "CUR"},
      {8, "Portable Network Graphics", "PNG"},
      {28, "DICOM Medical Image", "DICOM;DCM;DIC;V2"},
      {9, "Windows Metafile", "WMF"},
      {10, "Enhanced Metafile", "EMF"},
      {11, "Targa Image", "TARGA;TGA;VDA;ICB;VST"},
      {12, "Portable Pixmap", "PXM;PBM;PGM;PPM"},
      {16, "Wireless Bitmap", "WBMP"},
      {13, "JPEG2000", "JP2"},
      {14, "JPEG2000 Code Stream", "J2K;JPC;J2C"},
      {17, "PostScript", "PS;EPS"},
      {18, "Adobe PDF", "PDF;PDFA;EPDF"},
      {19, "Multipage PCX", "DCX"},
      {20, "Camera Raw Image",
       "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;"
       "CAM;CS1;DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW"},
      {24, "Photoshop PSD", "PSD;PSB"},
      {31, "Scalable Vector Graphics", "SVG"},
      {33, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS"},
      {34, "WebP", "WEBP"},
      {35, "AV1 Image File", "AVIF;AVIFS"},
      {36, "JPEG XL", "JXL"},
  };
  const auto rows = IEFileFormatRows();
  // The counts must match exactly, so adding or dropping a built-in row breaks this test before
  // any single row is compared.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i]->FileType, expected[i].id);
    EXPECT_EQ(rows[i]->FullName, expected[i].name);
    EXPECT_EQ(rows[i]->Extensions, expected[i].extensions);
    // Every built-in row is marked internal; the plug-in test below relies on non-internal rows
    // being handled apart from these.
    EXPECT_TRUE(rows[i]->InternalFormat);
  }
}

// Capabilities are what the build's coders can do, never more than the format allows.
TEST(RegistryTest, CapabilitiesFollowTheCodersOfThisBuild) {
  // Each row needs a coder. CanRead follows the presence of a Read function except for PS and SVG,
  // which never read. CanWrite follows Write except for CUR, WMF, EMF and RAW, which never write.
  for (const TIEFileFormatInfo* row : IEFileFormatRows()) {
    SCOPED_TRACE(row->FullName);
    const TIECoder* coder = IEFindCoder(row->FileType);
    ASSERT_NE(coder, nullptr);
    EXPECT_EQ(row->CanRead,
              coder->Read != nullptr && row->FileType != iofPS && row->FileType != iofSVG);
    EXPECT_EQ(row->CanWrite, coder->Write != nullptr && row->FileType != iofCUR &&
                                 row->FileType != iofWMF && row->FileType != iofEMF &&
                                 row->FileType != iofRAW);
  }
  // The JPEG coders are part of every build.
  EXPECT_TRUE(IEFileFormatGetInfo(iofJPEG)->CanRead);
  EXPECT_TRUE(IEFileFormatGetInfo(iofJPEG)->CanWrite);
  // The extension check ignores case and any folder part of the path. "page.ps" is unknown because
  // PS cannot be read, and "pointer.cur" is not a save format because CUR cannot be written.
  EXPECT_TRUE(IsKnownFormat("photo.JPG"));
  EXPECT_TRUE(IsKnownSaveFormat("/some/dir/out.jpeg"));
  EXPECT_FALSE(IsKnownSaveFormat("pointer.cur"));
  EXPECT_FALSE(IsKnownFormat("page.ps"));
  EXPECT_FALSE(IsKnownFormat("notes.txt"));
  EXPECT_FALSE(IsKnownFormat("no_extension"));
}

TEST(RegistryTest, LookupByIdAndByExtension) {
  // Ids without a row give null; 25 is one of the gaps in the id range.
  EXPECT_EQ(IEFileFormatGetInfo(0), nullptr);
  EXPECT_EQ(IEFileFormatGetInfo(25), nullptr);
  EXPECT_EQ(IEFileFormatGetInfo(-1), nullptr);
  EXPECT_EQ(IEFileFormatGetInfo(iofDCX)->FullName, "Multipage PCX");

  struct Case {
    const char* extension;
    int32_t id;
  };
  // Lookup ignores case and allows one leading dot. "..jpg" and "jpg;" give 0, so only a whole
  // entry of a row's list matches, never a part or a neighbour.
  const Case cases[] = {{"jpg", 3},   {".JPG", 3}, {"Tif", 1},  {"g3n", 1}, {"nef", 20},
                        {".NEF", 20}, {"pgm", 12}, {"icb", 11}, {"V2", 28}, {"webp", 34},
                        {"avif", 35}, {"psb", 24}, {"xyz", 0},  {"", 0},    {".", 0},
                        {"..jpg", 0}, {"jpg;", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const TIEFileFormatInfo* row = IEFileFormatGetInfo(std::string(c.extension));
    // A null row counts as id 0, so unknown extensions compare against 0 in the table.
    EXPECT_EQ(row ? row->FileType : 0, c.id);
  }
}

TEST(RegistryTest, NamesOfFileTypes) {
  // Names also exist for ids with no row (HD Photo, Archive); ids with no name fall back to "file
  // type " followed by the number, negatives included.
  EXPECT_EQ(IEFileTypeName(iofPCX), "PaintBrush");
  EXPECT_EQ(IEFileTypeName(iofHDP), "Microsoft HD Photo");
  EXPECT_EQ(IEFileTypeName(iofArchive), "Archive");
  EXPECT_EQ(IEFileTypeName(0), "file type 0");
  EXPECT_EQ(IEFileTypeName(-7), "file type -7");
}

TEST(RegistryTest, ExtensionsOfARow) {
  // The list is split at ';': TIFF has five entries, indexes 0 to 4. Index 5, a negative index or
  // an unknown id gives an empty string or a count of 0.
  EXPECT_EQ(IEFileFormatGetExtCount(iofTIFF), 5);
  EXPECT_EQ(IEFileFormatGetExt(iofTIFF, 0), "TIF");
  EXPECT_EQ(IEFileFormatGetExt(iofTIFF, 4), "G3N");
  EXPECT_EQ(IEFileFormatGetExt(iofTIFF, 5), "");
  EXPECT_EQ(IEFileFormatGetExt(iofTIFF, -1), "");
  EXPECT_EQ(IEFileFormatGetExtCount(iofBMPRAW), 0);
  EXPECT_EQ(IEFileFormatGetExtCount(77), 0);
  EXPECT_EQ(IEFileFormatGetExt(77, 0), "");
  // The first entry of the list in lower case: "JPEG" gives "jpeg" and "PXM" gives "pxm"; an empty
  // list gives "".
  EXPECT_EQ(IEFileFormatGetInfo(iofJPEG)->GetSuitableExtension(), "jpeg");
  EXPECT_EQ(IEFileFormatGetInfo(iofPXM)->GetSuitableExtension(), "pxm");
  EXPECT_EQ(IEFileFormatGetInfo(iofBMPRAW)->GetSuitableExtension(), "");
}

// A plug-in row: found by its try function, and its extension wins over the content.
TEST(RegistryTest, PluginRowTakesPartInDetection) {
  constexpr int32_t kPluginId = 9001;
  auto row = std::make_unique<TIEFileFormatInfo>();
  row->FileType = kPluginId;
  row->FullName = "Test Plug-in Image";
  row->Extensions = "QMX";
  row->InternalFormat = false;
  row->CanRead = true;
  // Reads four bytes from the stream it is given and matches them against "QMXF"; the second
  // argument is not used.
  row->TryFunction = [](TIEStream& s, int32_t) {
    char magic[4] = {};
    return s.Read(magic, 4) == 4 && std::memcmp(magic, "QMXF", 4) == 0;
  };
  // The registry takes ownership of the row; from here on it takes part in every lookup and
  // detection until it is removed.
  IEFileFormatAdd(std::move(row));

  EXPECT_EQ(Detect(Cat({Text("QMXF"), Zeros(40)})), kPluginId);
  // Earlier tests still win.
  EXPECT_EQ(Detect(Cat({Text("QMXF"), Zeros(4), Text("BM")})), kPluginId);
  test::TempDir dir;
  // PNG content under the plug-in's extension: even content-only detection answers the plug-in id,
  // because the plug-in row's extension wins over the content.
  const std::string png = dir.Write("picture.qmx", Cat({{0x89}, Text("PNG\r\n\x1a\n"), Zeros(20)}));
  EXPECT_EQ(FindFileFormat(png, ffContentOnly), kPluginId);
  // With the third argument true the plug-in extension maps to its id; with false the same name
  // gives 0.
  EXPECT_EQ(IEFilenameToInternalFileType("x.qmx", false, true), kPluginId);
  EXPECT_EQ(IEFilenameToInternalFileType("x.qmx", false, false), 0);

  // After removal neither lookup nor detection sees the row; the second removal must find nothing
  // and do nothing.
  IEFileFormatRemove(kPluginId);
  EXPECT_EQ(IEFileFormatGetInfo(kPluginId), nullptr);
  EXPECT_EQ(Detect(Cat({Text("QMXF"), Zeros(40)})), 0);
  IEFileFormatRemove(kPluginId);  // nothing left to remove
}

// ---- extension to id ----

TEST(ExtensionTest, NamesMapToTheirIds) {
  struct Case {
    const char* name;
    int32_t id;
  };
  // Expected id per file name. "dir.jpg/file" gives 0 because only the last path component can
  // carry the extension; "a.avi" gives 0 here because the second argument is false.
  const Case cases[] = {
      // the batch's output extensions
      {"out.jpg", 3},
      {"out.tif", 1},
      {"out.gif", 2},
      {"out.pcx", 4},
      {"out.png", 8},
      {"out.bmp", 5},
      {"out.tga", 11},
      {"out.pxm", 12},
      {"out.ppm", 12},
      {"out.pgm", 12},
      {"out.pbm", 12},
      {"out.PGM", 12},
      {"out.jp2", 13},
      {"out.j2k", 14},
      {"out.pdf", 18},
      {"out.ps", 17},
      {"out.dcx", 19},
      {"out.psd", 24},
      {"out.ico", 6},
      {"out.webp", 34},
      // other lists
      {"a.JFIF", 3},
      {"a.jpc", 14},
      {"a.fax", 1},
      {"a.rle", 5},
      {"a.vst", 11},
      {"a.wbmp", 16},
      {"a.eps", 17},
      {"a.epdf", 18},
      {"a.psb", 24},
      {"a.jxr", 29},
      {"a.dds", 32},
      {"a.heic", 33},
      {"a.avifs", 35},
      {"a.zip", 8292},
      {"a.tar", 8292},
      {"a.dcm", 28},
      {"a.cur", 7},
      {"a.emf", 10},
      {"a.wmf", 9},
      {"a.svg", 31},
      {"a.cr2", 20},
      {"a.RW2", 20},
      {"a.srw", 20},
      // no extension, unknown extension, dot in a folder name
      {"noext", 0},
      {"a.xyz", 0},
      {"dir.jpg/file", 0},
      {"", 0},
      {"a.avi", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Second argument false, third true throughout the table.
    EXPECT_EQ(IEFilenameToInternalFileType(c.name, false, true), c.id);
  }
  // With the second argument true, an AVI name maps to iofAVI, in any case.
  EXPECT_EQ(IEFilenameToInternalFileType("clip.AVI", true, true), iofAVI);
}

// ---- content detection: the corpus ----

TEST(DetectionTest, EveryCorpusFileGivesTheIdOfItsFormat) {
  struct Case {
    const char* path;
    int32_t id;
  };
  const Case cases[] = {
      {"bmp/pal1.bmp", 5},
      {"bmp/pal1wb.bmp", 5},
      {"bmp/pal2.bmp", 5},
      {"bmp/pal4.bmp", 5},
      {"bmp/pal4rle.bmp", 5},
      {"bmp/pal4rletrns.bmp", 5},
      {"bmp/pal8.bmp", 5},
      {"bmp/pal8os2.bmp", 5},
      {"bmp/pal8os2v2.bmp", 5},
      {"bmp/pal8rle.bmp", 5},
      {"bmp/pal8topdown.bmp", 5},
      {"bmp/pal8v4.bmp", 5},
      {"bmp/pal8v5.bmp", 5},
      {"bmp/pal8w124.bmp", 5},
      {"bmp/rgb16-565.bmp", 5},
      {"bmp/rgb16.bmp", 5},
      {"bmp/rgb24.bmp", 5},
      // Its embedded JPEG stream starts at byte 138; the start-of-image search within 150
      // bytes comes before the BMP signature test, so the JPEG reader gets it.
      {"bmp/rgb24jpeg.bmp", 3},
      {"bmp/rgb24png.bmp", 5},
      {"bmp/rgb24prof.bmp", 5},
      {"bmp/rgb32.bmp", 5},
      {"bmp/rgb32bf.bmp", 5},
      {"bmp/rgb32fakealpha.bmp", 5},
      {"bmp/rgba16-4444.bmp", 5},
      {"bmp/rgba32.bmp", 5},
      {"bmp/rgba32abf.bmp", 5},
      // broken/: whatever the header says, or 0 where the header itself is damaged
      {"broken/01r_00.pcx", 4},
      {"broken/badbitcount.bmp", 5},
      {"broken/badheadersize.bmp", 5},
      {"broken/badrle.bmp", 5},
      {"broken/broken.png", 8},
      {"broken/crash-0da013a13571cc8eb457a39fee8db18f8a3c7127.tif", 1},
      {"broken/crash-2020-10-test.tif", 1},
      {"broken/crash-4fb027452e6988530aa5dabee76eecacb3b79f8a.j2k", 13},  // JP2 signature box
      {"broken/cross_scan_line_truncated.tga", 11},
      {"broken/decompression_bomb.gif", 2},
      {"broken/libtiff_segfault.tif", 1},
      {"broken/negative_size.ppm", 0},
      {"broken/no_cursors.cur", 0},  // a directory without entries is no cursor
      {"broken/ossfuzz-4836216264589312.pcx", 4},
      {"broken/pcx_overrun.bin", 4},
      {"broken/png_decompression_dos.png", 8},
      {"broken/psd-oob-write-x.psd", 24},
      {"broken/reallybig.bmp", 5},
      {"broken/seek_too_large.tif", 0},  // IFD beyond the end
      {"broken/shortfile.bmp", 5},
      {"broken/truncated_image.png", 8},
      {"broken/truncated_jpeg.jpg", 3},
      {"broken/unbound_variable.jp2", 13},
      {"broken/very_short.webp", 34},
      {"broken/xc1n0g08.png", 8},
      {"broken/xcrn0g04.png", 8},
      {"broken/xd0n2c08.png", 8},
      {"broken/xdtn0g01.png", 8},
      {"broken/xhdn0g08.png", 8},
      {"broken/xs1n0g01.png", 0},  // signature byte damaged
      {"broken/zero_width.gif", 2},
      {"exif/BlueSquare.jpg", 3},
      {"exif/Canon_40D.jpg", 3},
      {"exif/DSCN0010.jpg", 3},
      {"exif/Fujifilm_FinePix_E500.jpg", 3},
      {"exif/Kodak_CX7530.jpg", 3},
      {"exif/Landscape_0.jpg", 3},
      {"exif/Landscape_1.jpg", 3},
      {"exif/Landscape_2.jpg", 3},
      {"exif/Landscape_3.jpg", 3},
      {"exif/Landscape_4.jpg", 3},
      {"exif/Landscape_5.jpg", 3},
      {"exif/Landscape_6.jpg", 3},
      {"exif/Landscape_7.jpg", 3},
      {"exif/Landscape_8.jpg", 3},
      {"exif/Nikon_D70.jpg", 3},
      {"exif/Olympus_C8080WZ.jpg", 3},
      {"exif/Panasonic_DMC-FZ30.jpg", 3},
      {"exif/Pentax_K10D.jpg", 3},
      {"exif/Sony_HDR-HC3.jpg", 3},
      {"exif/exif.png", 8},
      {"exif/exif_gps.jpg", 3},
      {"exif/icc_profile_big.jpg", 3},
      {"exif/iptc.jpg", 3},
      {"exif/multiple_exif.jpg", 3},
      {"exif/orientation_rectangle.jpg", 3},
      {"exif/xmp_padded.jpg", 3},
      {"exif/xmp_tags_orientation.png", 8},
      {"gif/animated_loop.gif", 2},
      {"gif/animated_loop_interlaced.gif", 2},
      {"gif/animated_noloop.gif", 2},
      {"gif/animated_transparent_frame_restorebackground_loop.gif", 2},
      {"gif/chi.gif", 2},
      {"gif/different_transparency.gif", 2},
      {"gif/dispose_bgnd.gif", 2},
      {"gif/dispose_none.gif", 2},
      {"gif/dispose_prev.gif", 2},
      {"gif/hopper.gif", 2},
      {"gif/iss634.gif", 2},
      {"gif/multiple_comments.gif", 2},
      {"gif/static_transparent.gif", 2},
      {"gif/transparent.gif", 2},
      {"ico/black_and_white.ico", 6},
      {"ico/deerstalker.cur", 7},
      {"ico/hopper_mask.ico", 6},
      {"ico/hopper_unexpected.ico", 6},
      {"ico/mask_L.cur", 7},
      {"ico/pillow.ico", 6},
      {"ico/python.ico", 6},
      {"jp2/00r0_gray_l.jp2", 13},
      {"jp2/00r1_graya_la.jp2", 13},
      {"jp2/16bit.cropped.j2k", 14},
      {"jp2/16bit.cropped.jp2", 13},
      {"jp2/9bit.j2k", 14},
      {"jp2/balloon_eciRGBv2_aware.jp2", 13},
      {"jp2/comment.jp2", 13},
      {"jp2/rgb_trns_ycbc.j2k", 14},
      {"jp2/rgb_trns_ycbc.jp2", 13},
      {"jp2/test-card-lossless.jp2", 13},
      {"jp2/test-card-lossy-tiled.jp2", 13},
      {"jpeg/exif-72dpi-int.jpg", 3},
      {"jpeg/hopper.jpg", 3},
      {"jpeg/hopper_16bit_qtables.jpg", 3},
      {"jpeg/hopper_gray.jpg", 3},
      {"jpeg/junk_jpeg_header.jpg", 3},
      {"jpeg/monkey12.jpg", 3},
      {"jpeg/photoshop-200dpi.jpg", 3},
      {"jpeg/pil_sample_cmyk.jpg", 3},
      {"jpeg/test.jpg", 3},
      {"jpeg/testimgari.jpg", 3},
      {"jpeg/testorig.jpg", 3},
      {"pcx/hopper.dcx", 19},
      {"pcx/odd_stride.pcx", 4},
      {"pcx/p_4_planes.pcx", 4},
      {"pcx/pil184.pcx", 4},
      {"pcx/test-bpp24.pcx", 4},
      {"pcx/test-bpp8.pcx", 4},
      {"png/basn0g01.png", 8},
      {"png/basn0g02.png", 8},
      {"png/basn0g04.png", 8},
      {"png/basn0g08.png", 8},
      {"png/basn0g16.png", 8},
      {"png/basn2c08.png", 8},
      {"png/basn2c16.png", 8},
      {"png/basn3p01.png", 8},
      {"png/basn3p02.png", 8},
      {"png/basn3p04.png", 8},
      {"png/basn3p08.png", 8},
      {"png/basn4a08.png", 8},
      {"png/basn4a16.png", 8},
      {"png/basn6a08.png", 8},
      {"png/basn6a16.png", 8},
      {"png/ftbbn3p08.png", 8},
      {"png/ftbrn2c08.png", 8},
      {"png/ftp0n0g08.png", 8},
      {"png/ibasn3p08.png", 8},
      {"png/ibasn6a16.png", 8},
      {"png/icc_profile.png", 8},
      {"png/itxt_chunks.png", 8},
      {"png/p_trns_single.png", 8},
      {"png/padded_idat.png", 8},
      {"pnm/hopper.pnm", 12},
      {"pnm/hopper_16bit.pgm", 12},
      {"pnm/hopper_1bit.pbm", 12},
      {"pnm/hopper_1bit_plain.pbm", 12},
      {"pnm/hopper_8bit.pgm", 12},
      {"pnm/hopper_8bit.ppm", 12},
      {"pnm/hopper_8bit_plain.pgm", 12},
      {"pnm/hopper_8bit_plain.ppm", 12},
      {"psd/five_channels.psd", 24},
      {"psd/hopper.psd", 24},
      {"psd/hopper_merged.psd", 24},
      {"psd/negative_top_left_layer.psd", 24},
      {"psd/rgba.psd", 24},
      {"raw/CanonRaw.cr2", 20},
      {"raw/DNG.dng", 20},
      {"raw/Panasonic.rw2", 20},
      {"raw/nikon_z_9_high_efficiency_compressed_dx_cropped_max_overexposed.dng", 20},
      {"tga/200x32_l_bl_raw.tga", 11},
      {"tga/200x32_la_tl_raw.tga", 11},
      {"tga/200x32_p_bl_rle.tga", 11},
      {"tga/200x32_rgb_bl_raw.tga", 11},
      {"tga/200x32_rgb_tl_rle.tga", 11},
      {"tga/200x32_rgba_tl_rle.tga", 11},
      {"tga/p_16.tga", 11},
      {"tga/rgb32rle_top_right.tga", 11},
      {"tga/rgba16.tga", 11},
      {"tga/tga_id_field.tga", 11},
      {"tiff/12bit.cropped.tif", 1},
      {"tiff/16bit.MM.cropped.tif", 1},
      {"tiff/16bit.deflate.tif", 1},
      {"tiff/copyleft.tiff", 1},
      {"tiff/g4-multi.tiff", 1},
      {"tiff/g4_orientation_6.tif", 1},
      {"tiff/hopper.iccprofile.tif", 1},
      {"tiff/hopper_bigtiff.tif", 1},
      {"tiff/hopper_g4.tif", 1},
      {"tiff/hopper_gray_4bpp.tif", 1},
      {"tiff/hopper_jpg.tif", 1},
      {"tiff/hopper_lzw.tif", 1},
      {"tiff/lab.tif", 1},
      {"tiff/minisblack-2c-8b-alpha.tiff", 1},
      {"tiff/miniswhite-1c-1b.tiff", 1},
      {"tiff/multipage.tiff", 1},
      {"tiff/old-style-jpeg-compression.tif", 1},
      {"tiff/palette-1c-8b.tiff", 1},
      {"tiff/quad-tile.jpg.tiff", 1},
      {"tiff/tiff_16bit_RGBa.tiff", 1},
      {"tiff/tiff_adobe_deflate.tif", 1},
      {"tiff/tiff_strip_cmyk_jpeg.tif", 1},
      {"tiff/tiff_tiled_planar_lzw.tiff", 1},
      {"tiff/tiff_tiled_ycbcr_jpeg_2x2_sampling.tif", 1},
      {"webp/flower2.webp", 34},
      {"webp/hopper.webp", 34},
      {"webp/iss634.webp", 34},
      {"webp/lossless1.webp", 34},
      {"webp/lossless_vec_1_0.webp", 34},
      {"webp/lossy_alpha1.webp", 34},
      {"webp/small_13x1.webp", 34},
      {"webp/transparent.webp", 34},
  };
  // Every image of the corpus is in the table.
  size_t images = 0;
  // Counts regular files in subfolders only; files lying directly in the corpus root are left out.
  for (const auto& e : std::filesystem::recursive_directory_iterator(kCorpus))
    if (e.is_regular_file() && e.path().parent_path() != std::filesystem::path(kCorpus)) ++images;
  // A corpus file added without a table row, or a row without a file, changes this count and fails
  // the test.
  EXPECT_EQ(images, std::size(cases));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = kCorpus + "/" + c.path;
    TIEFileStream file(path, TIEFileMode::Read);
    ASSERT_TRUE(file.IsOpen());
    // Detection must leave the file stream where it found it, here at 0; content-only
    // FindFileFormat on the path must agree.
    EXPECT_EQ(FindStreamFormat(file), c.id);
    EXPECT_EQ(file.Position(), 0);
    EXPECT_EQ(FindFileFormat(path, ffContentOnly), c.id);
  }
}

// ---- content detection: each test of the order on a synthetic prefix ----

TEST(DetectionTest, EachHeaderTestInItsOrder) {
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t id;
  };
  // Each case sits just inside or just outside one header test. JFIF needs 13 bytes, GIF 14 and a
  // PCX header 129 with a version of at most 5; a TIFF needs an image-length tag and an IFD inside
  // the file. The last five cases check which test wins when two hold: a JPEG start within 150
  // bytes beats the BMP signature, but not GIF, PCX or TIFF.
  const Case cases[] = {
      {"stream header JFIF", Cat({Text("JFIF"), Zeros(9)}), 3},
      {"stream header JFIF, 12 bytes", Cat({Text("JFIF"), Zeros(8)}), 0},
      {"JFIF text longer than the field", Cat({Text("JFIFX"), Zeros(9)}), 0},
      {"GIF", Cat({Text("GIF89a"), Zeros(8)}), 2},
      {"GIF, 13 bytes", Cat({Text("GIF89a"), Zeros(7)}), 0},
      {"PCX2 text", Cat({Text("PCX2"), Zeros(9)}), 4},
      {"PCX text", Cat({Text("PCX"), Zeros(2)}), 4},
      {"PCX header", Cat({{0x0A, 5}, Zeros(127)}), 4},
      {"PCX header version 0", Cat({{0x0A, 0}, Zeros(127)}), 4},
      {"PCX header, 128 bytes", Cat({{0x0A, 5}, Zeros(126)}), 0},
      {"PCX header version 6", Cat({{0x0A, 6}, Zeros(127)}), 0},
      {"TIFF text", Cat({Text("TIFF"), Zeros(9)}), 1},
      {"HD Photo", HDPhoto(), 29},
      {"TIFF", Tiff({256, 257, 258}), 1},
      {"TIFF big-endian", BigEndianTiff(), 1},
      {"BigTIFF", BigTiff(), 1},
      {"TIFF without ImageLength", Tiff({256, 258}), 0},
      {"TIFF with CR at 8 (Canon raw)", Tiff({256, 257}, "CR"), 20},
      {"DNG", Tiff({256, 257, 50706}), 20},
      {"TIFF with an IFD past the end", Cat({Text("II"), LE16(42), LE32(4000), Zeros(20)}), 0},
      {"Olympus raw", Cat({Text("IIRO"), LE32(8), Zeros(20)}), 20},
      {"PNG", Cat({{0x89}, Text("PNG"), Zeros(5)}), 8},
      {"PNG, 8 bytes", Cat({{0x89}, Text("PNG"), Zeros(4)}), 0},
      {"DICOM", Cat({Zeros(128), Text("DICM"), Zeros(8)}), 28},
      {"icon", IconDirectory(1, 22), 6},
      {"icon with data inside its directory", IconDirectory(1, 21), 0},
      {"cursor", IconDirectory(2, 22), 7},
      {"cursor without entries", Cat({LE16(0), LE16(2), LE16(0), Zeros(30)}), 0},
      {"TGA true colour", Tga(2, 24, 4), 11},
      {"TGA gray RLE", Tga(11, 8, 4), 11},
      {"TGA depth 15", Tga(2, 15, 4), 0},
      {"TGA type 4", Tga(4, 24, 4), 0},
      {"TGA width 0", Tga(2, 24, 0), 0},
      {"PNM with a comment", Text("P6\n# made by hand\n3 2\n255\n" + std::string(18, 'x')), 12},
      {"PNM plain bitmap", Text("P1 2 2 0 1 1 0"), 12},
      {"PNM width 0", Text("P6\n0 2\n255\n" + std::string(18, 'x')), 0},
      {"PNM negative width", Text("P5\n-3 2\n255\n"), 0},
      {"PNM P7", Text("P7\n3 2\n255\n"), 0},
      {"JP2", Cat({BE32(12), BE32(0x6A502020), BE32(0x0D0A870A), Zeros(8)}), 13},
      {"J2K", Cat({BE16(0xFF4F), BE16(0xFF51), Zeros(8)}), 14},
      {"AVI", Cat({Text("RIFF"), LE32(100), Text("AVI LIST"), Zeros(8)}), 15},
      {"DCX", Dcx(12), 19},
      {"DCX with a page past the end", Dcx(5000), 0},
      {"WMF placeable", Cat({LE32(0x9AC6CDD7), Zeros(18), WmfHeader(), Zeros(10)}), 9},
      {"WMF", Cat({WmfHeader(), Zeros(10)}), 9},
      {"EMF", Cat({LE32(1), Zeros(36), LE32(0x464D4520), Zeros(8)}), 10},
      {"PSD", Cat({Text("8BPS"), BE16(1), Zeros(20)}), 24},
      {"PSB", Cat({Text("8BPS"), BE16(2), Zeros(20)}), 24},
      {"PSD version 3", Cat({Text("8BPS"), BE16(3), Zeros(20)}), 0},
      {"JPEG start at 0", JpegAt(0), 3},
      {"JPEG start at 149", JpegAt(149), 3},
      {"JPEG start at 150", JpegAt(150), 0},
      {"JPEG start behind a raw signature", Cat({Text("FUJIFILMCCD-RAW "), JpegAt(4)}), 20},
      {"BMP", Cat({Text("BM"), Zeros(13)}), 5},
      {"BMP, 14 bytes", Cat({Text("BM"), Zeros(12)}), 0},
      {"Minolta raw", Cat({{0}, Text("MRM"), Zeros(20)}), 20},
      {"Canon CRW", Cat({Text("II"), LE32(26), Text("HEAPCCDR"), Zeros(10)}), 20},
      {"PDF", Text("%PDF-1.4\n%\xe2\xe3\n1 0 obj\n"), 18},
      {"WebP", Cat({Text("RIFF"), LE32(100), Text("WEBPVP8 "), Zeros(8)}), 34},
      {"DDS", Cat({Text("DDS "), LE32(124), Zeros(120)}), 32},
      {"HEIF", Cat({BE32(24), Text("ftypheic"), BE32(0), Text("mif1heic"), Zeros(8)}), 33},
      {"AVIF by compatible brand",
       Cat({BE32(20), Text("ftypxxxx"), BE32(0), Text("avif"), Zeros(8)}), 35},
      {"AVIF", Cat({BE32(28), Text("ftypavif"), BE32(0), Text("avifmif1miaf"), Zeros(8)}), 35},
      {"HEVC and AV1 brands: HEIF",
       Cat({BE32(24), Text("ftypmif1"), BE32(0), Text("avifheic"), Zeros(8)}), 33},
      {"ZIP", Cat({Text("PK"), {3, 4}, Zeros(26)}), 8292},
      {"7z", Cat({Text("7z"), {0xBC, 0xAF, 0x27, 0x1C}, Zeros(26)}), 8292},
      {"empty", Bytes{}, 0},
      {"text", Text("hello, world: this is not an image at all"), 0},
      // The order decides between tests that both hold.
      {"GIF that also holds a JPEG start", Cat({Text("GIF89a"), JpegAt(2)}), 2},
      {"PCX header before PNG", Cat({{0x0A, 5}, Text("PNG"), Zeros(127)}), 4},
      {"TIFF that also holds a JPEG start", Cat({Tiff({256, 257}), JpegAt(10)}), 1},
      {"BMP with a JPEG start within 150 bytes", Cat({Text("BM"), JpegAt(40)}), 3},
      {"BMP with a JPEG start after 150 bytes", Cat({Text("BM"), JpegAt(160)}), 5},
  };
  // `what` is printed on a mismatch, because the byte vectors themselves are hard to read in a
  // failure message.
  for (const Case& c : cases) EXPECT_EQ(Detect(c.bytes), c.id) << c.what;
}

TEST(DetectionTest, DetectsFromTheCurrentPositionAndRestoresIt) {
  // "junk-junk-" is 10 bytes, so the PNG signature starts at byte 10.
  TIEMemoryStream stream(Cat({Text("junk-junk-"), {0x89}, Text("PNG"), Zeros(20)}));
  // Detection starts at the current position: from 10 it sees PNG and puts the position back to
  // 10; from 0 the junk prefix matches nothing.
  stream.Seek(10);
  EXPECT_EQ(FindStreamFormat(stream), iofPNG);
  EXPECT_EQ(stream.Position(), 10);
  stream.Seek(0);
  EXPECT_EQ(FindStreamFormat(stream), 0);
}

// A stream that fails loudly: detection answers 0 instead of passing the error on.
class ThrowingStream final : public TIEStream {
 public:
  // Every read throws, while Size reports 1000 bytes so detection goes on to read.
  int64_t Read(void*, int64_t) override { throw std::runtime_error("device gone"); }
  int64_t Write(const void*, int64_t) override { return 0; }
  bool Seek(int64_t) override { return true; }
  int64_t Position() const override { return 0; }
  int64_t Size() const override { return 1000; }
  bool Truncate(int64_t) override { return false; }
};

TEST(DetectionTest, ExceptionsGiveZero) {
  ThrowingStream stream;
  // The exception does not leave FindStreamFormat; the answer is 0.
  EXPECT_EQ(FindStreamFormat(stream), 0);
}

// ---- FindFileFormat: the extension rules of each method ----

TEST(FindFileFormatTest, MethodsCombineContentAndExtension) {
  test::TempDir dir;
  const Bytes png = Cat({{0x89}, Text("PNG\r\n\x1a\n"), Zeros(30)});
  const Bytes tiff = Tiff({256, 257});
  const Bytes garbage = Text("nothing recognisable in these bytes at all");
  const Bytes icon = IconDirectory(1, 22);
  const Bytes avi = Cat({Text("RIFF"), LE32(100), Text("AVI LIST"), Zeros(8)});

  struct Case {
    const char* name;
    const Bytes& bytes;
    // Expected results for ffContentOnly, ffVerifyByExtension and ffFallbackToExtension, in that
    // order. `bytes` is a reference, valid because the named locals above outlive the table.
    int32_t contentOnly, verify, fallback;
  };
  // "png_named.jpg": content gives 8, verifying rejects the mismatched extension with 0, and
  // fallback keeps the content's 8. "garbage.jpg" gives 3 only with fallback. "camera.nef" gives
  // 20 even content-only, while the same bytes as "scan.tif" give 1. "icon.cur" verifies as a
  // cursor (7) and "icon.xyz" fails to verify.
  const Case cases[] = {
      {"png_named.jpg", png, 8, 0, 8},   {"real.png", png, 8, 8, 8},
      {"garbage.jpg", garbage, 0, 0, 3}, {"garbage.xyz", garbage, 0, 0, 0},
      {"garbage", garbage, 0, 0, 0},     {"camera.nef", tiff, 20, 20, 20},
      {"scan.tif", tiff, 1, 1, 1},       {"icon.cur", icon, 6, 7, 6},
      {"icon.xyz", icon, 6, 0, 6},       {"clip.avi", avi, 15, 15, 15},
      {"clip.mov", avi, 15, 0, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(c.name, c.bytes);
    EXPECT_EQ(FindFileFormat(path, ffContentOnly), c.contentOnly);
    EXPECT_EQ(FindFileFormat(path, ffVerifyByExtension), c.verify);
    EXPECT_EQ(FindFileFormat(path, ffFallbackToExtension), c.fallback);
  }
  // The bool form: false answers like content-only (8) and true like verifying by extension (0).
  EXPECT_EQ(FindFileFormat(dir.File("png_named.jpg"), false), 8);
  EXPECT_EQ(FindFileFormat(dir.File("png_named.jpg"), true), 0);
  // A missing file, an empty path or a folder gives 0 even when falling back to the extension.
  EXPECT_EQ(FindFileFormat(dir.File("missing.jpg"), ffFallbackToExtension), 0);
  EXPECT_EQ(FindFileFormat("", ffFallbackToExtension), 0);
  EXPECT_EQ(FindFileFormat(dir.Path(), ffFallbackToExtension), 0);
}

}  // namespace
}  // namespace quillmere
