/*
 * Exercises the image input/output front end: saving and loading through TImageIO by extension, by
 * explicit format entry and by stream, how failures are reported, and the resolution helpers that
 * square non-square pixels. Each test builds a bitmap and attaches it to a TImageIO. It then calls
 * an entry and checks the Aborting flag, the LastError text, the Params record and the files left
 * in a temporary folder. Tests that change process-wide settings hold a GlobalSettingsGuard, so
 * later tests see the saved values again. Several tests look up a coder's Read, Write, Insert,
 * ReadHeader or CountFrames slot and check the missing-codec path only when that slot is empty, so
 * the same file runs against builds with and without a given codec.
 */
#include "imageio/image_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imageio/coders.h"
#include "imageio/external_codec.h"
#include "imageio/file_formats.h"
#include "imageio/file_info.h"
#include "imageio/temp_dir.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/ie_exception.h"

namespace quillmere {
namespace {

// Root folder of the sample image files, taken from the QUILLMERE_CORPUS_DIR macro; every corpus
// path below is appended to it.
const std::string kCorpus = QUILLMERE_CORPUS_DIR;
// Folder beside the corpus holding crafted files whose headers claim sizes or resolutions that
// their bytes do not back.
const std::string kHostile = kCorpus + "/../fixtures/hostile";

// Copies the whole global settings record on construction and assigns it back on destruction, so a
// test can change any setting and later tests start from the same values.
class GlobalSettingsGuard {
 public:
  GlobalSettingsGuard() : fSaved(IEGlobalSettings()) {}
  ~GlobalSettingsGuard() { IEGlobalSettings() = fSaved; }

 private:
  TIEGlobalSettings fSaved;
};

// Writes a byte pattern that changes with both byte position and row, wrapped to 8 bits (row 1,
// byte 2 gives 2*7 + 1*13 = 27), so shifted or swapped rows show up in comparisons; it fills
// RowLen bytes per row, so it works for any pixel format.
void FillGradient(TIEBitmap& bitmap) {
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int64_t i = 0; i < bitmap.RowLen(); ++i) row[i] = static_cast<uint8_t>(i * 7 + y * 13);
  }
}

// Runs the action and returns the message of any EIEException it throws, or an empty string when
// it returns normally; other exception types pass through to the test framework.
std::string ThrowMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const EIEException& e) {
    return e.what();
  }
  return {};
}

// Saving or loading with no bitmap attached, or with an attached bitmap that has no pixels, raises
// instead of setting Aborting; the message is the same for the extension-driven, TIFF, JPEG and
// stream entries.
TEST(ImageIOTest, MisuseRaisesBitmapIsNotValid) {
  TImageIO noBitmap;
  EXPECT_EQ(ThrowMessage([&] { noBitmap.SaveToFile("/tmp/x.jpg"); }), "Bitmap is not valid");
  EXPECT_EQ(ThrowMessage([&] { noBitmap.LoadFromFile(kCorpus + "/jpeg/hopper.jpg"); }),
            "Bitmap is not valid");
  EXPECT_EQ(ThrowMessage([&] { noBitmap.SaveToFileTIFF("/tmp/x.tif"); }), "Bitmap is not valid");

  TIEBitmap empty;
  TImageIO io(&empty);
  EXPECT_EQ(ThrowMessage([&] { io.SaveToFileJpeg("/tmp/x.jpg"); }), "Bitmap is not valid");
  TIEMemoryStream stream;
  EXPECT_EQ(ThrowMessage([&] { io.SaveToStreamJpeg(stream); }), "Bitmap is not valid");
  // An empty name saves nothing and raises nothing.
  EXPECT_NO_THROW(io.SaveToFile(""));
}

// Every explicit save entry of a format whose writer this build lacks fails cleanly: the
// aborting flag, a message naming the format, no file, and an existing file left alone.
TEST(ImageIOTest, SaveEntriesWithoutAWriterFailWithoutTouchingFiles) {
  using Entry = void (TImageIO::*)(const std::string&);
  // Pairs a format id with its member save entry and the name that must appear in the error; PXM
  // expects "PNM" and PS expects "PostScript", so the name cannot be derived from the id.
  struct Case {
    int32_t id;
    Entry entry;
    const char* name;
  };
  const Case cases[] = {
      {iofTIFF, &TImageIO::SaveToFileTIFF, "TIFF"}, {iofGIF, &TImageIO::SaveToFileGIF, "GIF"},
      {iofDCX, &TImageIO::SaveToFileDCX, "DCX"},    {iofPNG, &TImageIO::SaveToFilePNG, "PNG"},
      {iofBMP, &TImageIO::SaveToFileBMP, "BMP"},    {iofICO, &TImageIO::SaveToFileICO, "ICO"},
      {iofPCX, &TImageIO::SaveToFilePCX, "PCX"},    {iofTGA, &TImageIO::SaveToFileTGA, "TGA"},
      {iofPXM, &TImageIO::SaveToFilePXM, "PNM"},    {iofPSD, &TImageIO::SaveToFilePSD, "PSD"},
      {iofJP2, &TImageIO::SaveToFileJP2, "JP2"},    {iofJ2K, &TImageIO::SaveToFileJ2K, "J2K"},
      {iofWBMP, &TImageIO::SaveToFileWBMP, "WBMP"}, {iofPS, &TImageIO::SaveToFilePS, "PostScript"},
      {iofPDF, &TImageIO::SaveToFilePDF, "PDF"},
  };
  test::TempDir dir;
  TIEBitmap bitmap(8, 6, ie24RGB);
  TImageIO io(&bitmap);
  int checked = 0;
  for (const Case& c : cases) {
    // Formats whose coder has a writer are skipped; only missing writers are exercised, and
    // checked counts them.
    if (IEFindCoder(c.id)->Write) continue;
    SCOPED_TRACE(c.name);
    ++checked;
    // The display name doubles as the extension (new.TIFF, new.GIF, ...), so each case gets its
    // own path.
    const std::string path = dir.File(std::string("new.") + c.name);
    (io.*c.entry)(path);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.LastError(),
              std::string("Saving ") + c.name + " files is not available in this build");
    EXPECT_FALSE(std::filesystem::exists(path));

    // A second file with known bytes checks that a failing save neither truncates nor replaces an
    // existing target.
    const std::string existing = dir.Write(std::string("old.") + c.name, {1, 2, 3});
    (io.*c.entry)(existing);
    EXPECT_EQ(test::ReadAll(existing), (std::vector<uint8_t>{1, 2, 3}));
  }
  // When no case ran, the folder check below would compare against zero entries, so the test is
  // skipped instead; otherwise only the old.* files, one per checked case, may remain.
  if (checked == 0) GTEST_SKIP() << "every format has its writer";
  // Nothing else appeared in the folder: no temporary files either.
  EXPECT_EQ(dir.Entries().size(), static_cast<size_t>(checked));
}

// Without an inserter, each insert entry returns 0 and sets Aborting, leaves the existing target
// byte for byte, and for GIF leaves the logical screen width alone.
TEST(ImageIOTest, InsertWithoutAWriterReturnsZero) {
  test::TempDir dir;
  TIEBitmap bitmap(4, 4, ie24RGB);
  TImageIO io(&bitmap);
  const std::string tiff = dir.Write("pages.tif", {9, 9});
  if (!IEFindCoder(iofTIFF)->Insert) {
    EXPECT_EQ(io.InsertToFileTIFF(tiff), 0);
    EXPECT_TRUE(io.Aborting);
    EXPECT_NE(io.LastError().find("TIFF"), std::string::npos);
    EXPECT_EQ(test::ReadAll(tiff), (std::vector<uint8_t>{9, 9}));
  }
  if (!IEFindCoder(iofGIF)->Insert) {
    io.Params.GIF_WinWidth = 0;
    EXPECT_EQ(io.InsertToFileGIF(dir.File("anim.gif")), 0);
    EXPECT_EQ(io.Params.GIF_WinWidth, 0);  // no page, no change of the screen
  }
  if (!IEFindCoder(iofDCX)->Insert) {
    io.InsertToFileDCX(dir.File("pages.dcx"));
    EXPECT_TRUE(io.Aborting);
  }
  // Only pages.tif, written before the checks, may be present: the failed inserts into anim.gif
  // and pages.dcx create no file.
  EXPECT_EQ(dir.Entries().size(), 1u);
}

// For these extensions SaveToFile finds no writer, so it sets Aborting instead of raising, and the
// folder stays empty.
TEST(ImageIOTest, OutputWithoutAnyWriterSetsAbortingAndCreatesNothing) {
  test::TempDir dir;
  TIEBitmap bitmap(4, 4, ie24RGB);
  TImageIO io(&bitmap);
  io.SaveToFile(dir.File("pointer.cur"), 0);
  EXPECT_TRUE(io.Aborting);
  io.SaveToFile(dir.File("archive.zip"), 0);
  EXPECT_TRUE(io.Aborting);
  EXPECT_TRUE(dir.Entries().empty());
}

// The extension picks the coder without regard to case, as b.JPEG shows; after each save Params
// holds the path and iofJPEG, and the format is read back with ffContentOnly so the extension
// cannot sway the check.
TEST(ImageIOTest, SaveByExtensionWritesJpegAndNamesTheFile) {
  test::TempDir dir;
  TIEBitmap bitmap(33, 17, ie24RGB);
  FillGradient(bitmap);
  TImageIO io(&bitmap);
  for (const char* name : {"a.jpg", "b.JPEG", "c.jfif"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    io.SaveToFile(path, 0);
    EXPECT_FALSE(io.Aborting) << io.LastError();
    EXPECT_EQ(io.Params.FileName, path);
    EXPECT_EQ(io.Params.FileType, iofJPEG);
    EXPECT_EQ(FindFileFormat(path, ffContentOnly), iofJPEG);
  }
  // An unknown extension falls back to the last file type, then to JPEG.
  io.Params.FileType = 0;
  // FileType 0 leaves no previous type, so the fallback ends at JPEG; the count of 4 below is the
  // three named saves plus this one.
  io.SaveToFile(dir.File("d.unknown"), 0);
  EXPECT_EQ(FindFileFormat(dir.File("d.unknown"), ffContentOnly), iofJPEG);
  EXPECT_EQ(dir.Entries().size(), 4u);
}

// A target that cannot be created raises an EIEException whose message carries the full path after
// "Cannot create file".
TEST(ImageIOTest, SaveIntoAMissingFolderRaisesTheFileError) {
  TIEBitmap bitmap(4, 4, ie24RGB);
  TImageIO io(&bitmap);
  const std::string message = ThrowMessage([&] { io.SaveToFileJpeg("/nonexistent-folder/x.jpg"); });
  EXPECT_NE(message.find("Cannot create file /nonexistent-folder/x.jpg"), std::string::npos);
}

// The same bitmap and quality go to a memory stream and to a file, so any difference between the
// two entries in header, padding or settings shows up as a byte mismatch.
TEST(ImageIOTest, StreamAndFileSavesWriteTheSameBytes) {
  test::TempDir dir;
  TIEBitmap bitmap(40, 30, ie24RGB);
  FillGradient(bitmap);
  TImageIO io(&bitmap);
  io.Params.JPEG_Quality = 65;
  TIEMemoryStream memory;
  io.SaveToStreamJpeg(memory);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  io.SaveToFileJpeg(dir.File("x.jpg"));
  ASSERT_FALSE(io.Aborting) << io.LastError();
  EXPECT_EQ(memory.Data(), test::ReadAll(dir.File("x.jpg")));
}

// JPEG saving converts the attached bitmap itself: an 8-bit gray bitmap is ie24RGB afterwards. A
// 1-bit bitmap still reports ie1g after its save.
TEST(ImageIOTest, JpegSaveConvertsOtherPixelFormatsTo24Bit) {
  TIEBitmap gray(16, 8, ie8g);
  FillGradient(gray);
  TImageIO io(&gray);
  TIEMemoryStream memory;
  io.SaveToStreamJpeg(memory);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(gray.PixelFormat(), ie24RGB);

  TIEBitmap bilevel(16, 8, ie1g);
  TImageIO io1(&bilevel);
  io1.SaveToStreamJpeg(memory);
  EXPECT_EQ(bilevel.PixelFormat(), ie1g);
}

// AutoSetBitDepth decides whether a save first rewrites BitsPerSample, SamplesPerPixel and the
// JPEG colour space from the bitmap's pixel format; for ie1g that gives 1 bit, 1 sample and gray
// levels.
TEST(ImageIOTest, AutoSetBitDepthUpdatesTheDepthFieldsBeforeASave) {
  GlobalSettingsGuard guard;
  TIEBitmap bitmap(8, 8, ie1g);
  TImageIO io(&bitmap);
  io.Params.BitsPerSample = 8;
  io.Params.SamplesPerPixel = 3;
  TIEMemoryStream memory;
  io.SaveToStreamJpeg(memory);
  EXPECT_EQ(io.Params.BitsPerSample, 8);  // off by default: the record stays as it was

  IEGlobalSettings().AutoSetBitDepth = true;
  io.SaveToStreamJpeg(memory);
  EXPECT_EQ(io.Params.BitsPerSample, 1);
  EXPECT_EQ(io.Params.SamplesPerPixel, 1);
  EXPECT_EQ(io.Params.JPEG_ColorSpace, ioJPEG_GRAYLEV);
}

// LoadFromFile picks the reader from the content. On success it resizes the attached bitmap and
// fills Params with size, type and the path as given. Unrecognised content returns false with
// Aborting set. A missing file returns false with a "Cannot open file" message instead of raising.
TEST(ImageIOTest, LoadDispatchByContent) {
  test::TempDir dir;
  TIEBitmap bitmap;
  TImageIO io(&bitmap);

  EXPECT_TRUE(io.LoadFromFile(kCorpus + "/jpeg/hopper.jpg"));
  EXPECT_EQ(bitmap.Width(), 128);
  EXPECT_EQ(io.Params.Width, 128);
  EXPECT_EQ(io.Params.FileType, iofJPEG);
  EXPECT_EQ(io.Params.FileName, kCorpus + "/jpeg/hopper.jpg");

  // Content wins over a wrong extension.
  std::filesystem::copy_file(kCorpus + "/jpeg/hopper.jpg", dir.File("really_jpeg.png"));
  EXPECT_TRUE(io.LoadFromFileAuto(dir.File("really_jpeg.png")));
  EXPECT_EQ(io.Params.FileType, iofJPEG);

  const std::string garbage = dir.Write("garbage.bin", std::vector<uint8_t>(64, 'g'));
  EXPECT_FALSE(io.LoadFromFile(garbage));
  EXPECT_TRUE(io.Aborting);
  EXPECT_FALSE(io.LoadFromFileAuto(garbage));
  EXPECT_FALSE(io.LoadFromFile(dir.File("missing.jpg"), iofJPEG));
  EXPECT_NE(io.LastError().find("Cannot open file"), std::string::npos);
}

// Content detection still names the type when no reader exists, so the error mentions WMF; the
// assertion guards the premise that this build has no WMF reader.
TEST(ImageIOTest, LoadOfAFormatWithoutAReaderFailsWithItsName) {
  ASSERT_FALSE(IEFindCoder(iofWMF)->Read) << "pick a format without a reader";
  // The smallest metafile header: type 1, header size 9 words.
  test::TempDir dir;
  std::vector<uint8_t> header(18, 0);
  header[0] = 1;
  header[2] = 9;
  const std::string path = dir.Write("drawing.wmf", header);
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  EXPECT_FALSE(io.LoadFromFileAuto(path));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.LastError(), "Reading WMF files is not available in this build");
}

// ParamsFromFile needs no attached bitmap: it fills Params from the header (here 100x68 and the
// EXIF flag). A missing file returns false, and a coder without a ReadHeader slot returns false
// with a message naming the format.
TEST(ImageIOTest, ParamsFromFileReadsTheHeaderOnly) {
  TImageIO io;
  ASSERT_TRUE(io.ParamsFromFile(kCorpus + "/exif/Canon_40D.jpg"));
  EXPECT_EQ(io.Params.FileType, iofJPEG);
  EXPECT_EQ(io.Params.Width, 100);
  EXPECT_EQ(io.Params.Height, 68);
  EXPECT_TRUE(io.Params.EXIF_HasEXIFData);

  EXPECT_FALSE(io.ParamsFromFile(kCorpus + "/no/such/file.jpg"));
  if (!IEFindCoder(iofGIF)->ReadHeader) {
    EXPECT_FALSE(io.ParamsFromFile(kCorpus + "/gif/hopper.gif"));
    EXPECT_EQ(io.LastError(), "Reading the header of GIF files is not available in this build");
  }
}

// The engine setting picks which implementation handles JPEG; forcing the external library while
// it cannot be loaded makes both save and load raise the library-missing message, which is
// compared verbatim.
TEST(ImageIOTest, ForcedExternalEngineRaisesTheLibraryMissingMessage) {
  GlobalSettingsGuard guard;
  TIEBitmap bitmap(4, 4, ie24RGB);
  TImageIO io(&bitmap);
  TIEMemoryStream memory;
  const std::string expected =
      "A required library file (codecvision.dll, codecvision32.dll, codeclib.dll or "
      "codeclib32.dll) was not found, or is outdated (Version expected: 8.0.0.2)";
  EXPECT_EQ(IECodecLibMissingMessage(), expected);

  IEGlobalSettings().JPEGEngine = ieenDLL;
  EXPECT_EQ(IEActiveJPEGEngine(), ieenDLL);
  EXPECT_EQ(ThrowMessage([&] { io.SaveToStreamJpeg(memory); }), expected);
  EXPECT_EQ(ThrowMessage([&] { io.LoadFromFile(kCorpus + "/jpeg/hopper.jpg"); }), expected);

  // Changing the configured engine drops the cached choice.
  for (TIEImagingEngine engine : {ieenAuto, ieenWIC, ieenLegacy, ieenNative}) {
    IEGlobalSettings().JPEGEngine = engine;
    // Every other setting, Native included, resolves to the built-in engine here, which lets the
    // save below succeed where the forced one raised.
    EXPECT_EQ(IEActiveJPEGEngine(), ieenNative);
  }
  EXPECT_NO_THROW(io.SaveToStreamJpeg(memory));
  EXPECT_EQ(IEActivePNGEngine(), ieenNative);
  EXPECT_EQ(IEActiveJPEG2000Engine(), ieenNative);
}

// IECodecLibFind returns the full path of a library file found in the folder. Once
// codecvision32.dll exists it is returned instead of codeclib32.dll, and a trailing slash on the
// folder gives the same joined path. Finding a file never makes the library available.
TEST(ExternalCodecTest, LookUpReportsPresenceButNeverUsesTheFile) {
  test::TempDir dir;
  EXPECT_EQ(IECodecLibFind(dir.Path()), "");
  dir.Write("codeclib32.dll", {'M', 'Z'});
  EXPECT_EQ(IECodecLibFind(dir.Path()), dir.File("codeclib32.dll"));
  dir.Write("codecvision32.dll", {'M', 'Z'});
  EXPECT_EQ(IECodecLibFind(dir.Path() + "/"), dir.File("codecvision32.dll"));

  EXPECT_FALSE(IECodecLibAvailable());
  const auto log = IECodecLibLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "CODECLIB INITIALIZATION...");
  // IEProgramFolder is the running executable's folder as an absolute path ending in a slash;
  // appending the executable's own file name, read through /proc/self/exe, must give an existing
  // file.
  const std::string folder = IEProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(folder.front(), '/');
  EXPECT_TRUE(std::filesystem::exists(
      folder + std::filesystem::read_symlink("/proc/self/exe").filename().string()));
  // Auto resolves to the built-in engine, while an explicit ieenDLL request comes back unchanged
  // even though the library is not available.
  EXPECT_EQ(IEResolveEngine(ieenAuto), ieenNative);
  EXPECT_EQ(IEResolveEngine(ieenDLL), ieenDLL);
}

// IECheckDPI replaces each axis on its own with the global default when it is below 2: 0 and 1
// become 300 and 200, a negative Y becomes 200 while X = 2 stays, and 72x96 is untouched.
TEST(DpiTest, CheckDPIReplacesResolutionsBelowTwo) {
  GlobalSettingsGuard guard;
  IEGlobalSettings().DefaultDpiX = 300;
  IEGlobalSettings().DefaultDpiY = 200;
  struct Case {
    int32_t x, y, wantX, wantY;
  };
  for (const Case& c : {Case{0, 1, 300, 200}, Case{2, -5, 2, 200}, Case{72, 96, 72, 96}}) {
    TIOParams p;
    p.DpiX = c.x;
    p.DpiY = c.y;
    IECheckDPI(p);
    EXPECT_EQ(p.DpiX, c.wantX);
    EXPECT_EQ(p.DpiY, c.wantY);
  }
}

// New sizes computed by hand from round(side / dpi × other dpi), halves to even.
TEST(DpiTest, AdjustDPIMakesPixelsSquare) {
  struct Case {
    int32_t width, height, dpiX, dpiY;
    int32_t wantWidth, wantHeight, wantDpi;
  };
  const Case cases[] = {
      {100, 50, 300, 150, 100, 100, 300},  // landscape: the height changes, DpiY := DpiX
      {40, 80, 72, 96, 53, 80, 96},        // portrait: 40 / 72 × 96 = 53.33
      {5, 9, 2, 1, 2, 9, 1},               // 5 / 2 × 1 = 2.5 rounds to 2
      {7, 9, 2, 1, 4, 9, 1},               // 7 / 2 × 1 = 3.5 rounds to 4
      {9, 5, 1, 2, 9, 2, 1},               // landscape: 5 / 2 × 1 = 2.5 rounds to 2
      {10, 20, 72, 576, 80, 20, 576},      // 8:1, the widest ratio still squared
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    TIEBitmap bitmap(c.width, c.height, ie24RGB);
    FillGradient(bitmap);
    TIOParams p;
    p.Width = c.width;
    p.Height = c.height;
    p.DpiX = c.dpiX;
    p.DpiY = c.dpiY;
    // Landscape images keep their width and DpiX and rescale the height by DpiX / DpiY. Portrait
    // ones keep the height and DpiY and rescale the width by DpiY / DpiX, so the changed side can
    // shrink as well as grow. The bitmap is resized to match Params and keeps its pixel format.
    IEAdjustDPI(bitmap, p, false);
    EXPECT_EQ(p.Width, c.wantWidth);
    EXPECT_EQ(p.Height, c.wantHeight);
    EXPECT_EQ(p.DpiX, c.wantDpi);
    EXPECT_EQ(p.DpiY, c.wantDpi);
    EXPECT_EQ(bitmap.Width(), c.wantWidth);
    EXPECT_EQ(bitmap.Height(), c.wantHeight);
    EXPECT_EQ(bitmap.PixelFormat(), ie24RGB);
  }
}

// The stretch copies whole source rows without blending and without leaving ie8g; with the height
// doubled from 2 to 4, rows 0 and 1 come from source row 0 and rows 2 and 3 from row 1.
TEST(DpiTest, AdjustDPIStretchesByNearestPixelInTheOwnFormat) {
  TIEBitmap bitmap(4, 2, ie8g);
  FillGradient(bitmap);
  TIEBitmap original(4, 2, ie8g);
  FillGradient(original);
  TIOParams p;
  p.Width = 4;
  p.Height = 2;
  p.DpiX = 100;
  p.DpiY = 50;
  IEAdjustDPI(bitmap, p, false);
  ASSERT_EQ(bitmap.Height(), 4);
  ASSERT_EQ(bitmap.PixelFormat(), ie8g);
  // Output row i takes source row trunc(2 / 4 × i).
  for (int32_t y = 0; y < 4; ++y)
    EXPECT_EQ(std::memcmp(bitmap.ScanLine(y), original.ScanLine(y / 2), 4), 0) << y;
}

// The result is true only when there was nothing to do because the resolutions are equal or one is
// not positive. A ratio above 8:1 (577 against 72, either way round) returns false. In every case
// here the bitmap and Params are left unchanged.
TEST(DpiTest, AdjustDPILeavesEqualUnknownOrAbsurdResolutionsAlone) {
  struct Case {
    int32_t dpiX, dpiY;
  };
  // Resolutions more than 8:1 apart are a damaged header, not a pixel shape.
  for (const Case& c : {Case{72, 72}, Case{0, 72}, Case{72, -1}, Case{1, 2000000000}, Case{72, 577},
                        Case{577, 72}}) {
    TIEBitmap bitmap(10, 20, ie24RGB);
    TIOParams p;
    p.Width = 10;
    p.Height = 20;
    p.DpiX = c.dpiX;
    p.DpiY = c.dpiY;
    EXPECT_EQ(IEAdjustDPI(bitmap, p, false), c.dpiX == c.dpiY || c.dpiX <= 0 || c.dpiY <= 0);
    EXPECT_EQ(bitmap.Width(), 10);
    EXPECT_EQ(p.Width, 10);
    EXPECT_EQ(p.DpiX, c.dpiX);
  }
  // A bitmap without pixels leaves Params alone even though 10 by 20 DPI would otherwise ask for a
  // stretch.
  TIEBitmap empty;
  TIOParams p;
  p.Width = 10;
  p.Height = 20;
  p.DpiX = 10;
  p.DpiY = 20;
  IEAdjustDPI(empty, p, false);
  EXPECT_EQ(p.Width, 10);
}

// With AutoAdjustDPI on, a load whose resolution pair is beyond the ratio limit still succeeds at
// the stored 3x3 size and records exactly one warning instead of stretching.
TEST(DpiTest, LoadWarnsInsteadOfSquaringAHostileResolutionPair) {
  // A 3 x 3 BMP whose vertical resolution is 54 million times its horizontal one.
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  io.AutoAdjustDPI = true;
  ASSERT_TRUE(io.LoadFromFile(kHostile + "/bmp_dpi_stretch_3x3_90B.bmp"));
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 3);
  ASSERT_EQ(io.Warnings().size(), 1u);
  EXPECT_NE(io.Warnings()[0].find("too far apart"), std::string::npos);
}

// A JPEG saved at 200x100 DPI loads at its stored 60x40 size by default; with AutoAdjustDPI set,
// the height becomes 40 / 100 × 200 = 80 and DpiY becomes 200, in both the bitmap and Params.
TEST(DpiTest, LoadSquaresPixelsOnlyWithAutoAdjustDPI) {
  test::TempDir dir;
  TIEBitmap source(60, 40, ie24RGB);
  FillGradient(source);
  TImageIO writer(&source);
  writer.Params.DpiX = 200;
  writer.Params.DpiY = 100;
  writer.SaveToFileJpeg(dir.File("wide.jpg"));
  ASSERT_FALSE(writer.Aborting) << writer.LastError();

  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  ASSERT_TRUE(io.LoadFromFile(dir.File("wide.jpg")));
  EXPECT_EQ(bitmap.Height(), 40);
  EXPECT_EQ(io.Params.DpiY, 100);
  io.AutoAdjustDPI = true;
  ASSERT_TRUE(io.LoadFromFile(dir.File("wide.jpg")));
  EXPECT_EQ(bitmap.Height(), 80);
  EXPECT_EQ(io.Params.Height, 80);
  EXPECT_EQ(io.Params.DpiY, 200);
}

// IEGetFileFramesCount gives 1 for a single-image JPEG and 0 for unrecognised or missing files.
// The per-format Enum functions give 0 for a missing file and, when the coder has no frame
// counter, 1 for an existing one.
TEST(FrameCountTest, FormatsWithoutACounterReportOneUnknownFilesZero) {
  test::TempDir dir;
  EXPECT_EQ(IEGetFileFramesCount(kCorpus + "/jpeg/hopper.jpg"), 1);
  EXPECT_EQ(IEGetFileFramesCount(dir.Write("x.bin", std::vector<uint8_t>(40, 'x'))), 0);
  EXPECT_EQ(IEGetFileFramesCount(dir.File("missing.gif")), 0);
  EXPECT_EQ(EnumGIFIm(dir.File("missing.gif")), 0);
  EXPECT_EQ(EnumTIFFIm(dir.File("missing.tif")), 0);
  if (!IEFindCoder(iofGIF)->CountFrames) {
    EXPECT_EQ(EnumGIFIm(kCorpus + "/gif/chi.gif"), 1);
  }
  if (!IEFindCoder(iofICO)->CountFrames) {
    EXPECT_EQ(EnumICOIm(kCorpus + "/ico/python.ico"), 1);
  }
  if (!IEFindCoder(iofDCX)->CountFrames) {
    EXPECT_EQ(EnumDCXIm(kCorpus + "/pcx/hopper.dcx"), 1);
  }
}

}  // namespace
// IEGetFileInfo answers from the header alone. The pixel format it reports is the one a load would
// produce, not the file's own sample layout, and oversized claims in small hostile files come back
// as stated, with no error.
TEST(FileInfoTest, PixelFormatIsToldByTheHeader) {
  struct Case {
    std::string file;
    TIEPixelFormat format;
    int32_t width, height;
  };
  const Case cases[] = {
      {kCorpus + "/png/basn0g01.png", ie1g, 32, 32},
      {kCorpus + "/png/basn0g04.png", ie8g, 32, 32},
      {kCorpus + "/png/basn3p02.png", ie8p, 32, 32},
      {kCorpus + "/png/basn4a08.png", ie24RGB, 32, 32},  // what a load gives
      {kCorpus + "/png/basn6a16.png", ie24RGB, 32, 32},
      {kCorpus + "/jpeg/hopper_gray.jpg", ie8g, 128, 128},
      {kCorpus + "/jpeg/pil_sample_cmyk.jpg", ieCMYK, 100, 100},
      // Headers that claim far more than their files hold: nothing is decoded to answer.
      {kHostile + "/png_pal1bit_23000_64KB.png", ie8p, 23000, 23000},
      {kHostile + "/bmp_rle8_23170_1080B.bmp", ie8p, 23170, 23170},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const TIEFileInfo info = IEGetFileInfo(c.file);
    EXPECT_EQ(info.Error, "");
    EXPECT_TRUE(info.HeaderRead);
    EXPECT_EQ(info.PixelFormat, c.format);
    EXPECT_EQ(info.Width, c.width);
    EXPECT_EQ(info.Height, c.height);
    EXPECT_EQ(info.Frames, 1);
  }
}

// MaxFramePixels caps width × height for each frame. With 1000, JPEG, PNG and BMP loads of larger
// samples fail with a message naming the limit. Allocate refuses 41 × 25 = 1025 pixels but accepts
// 40 × 25 = 1000, so the limit itself is allowed.
TEST(ImageIOTest, FramesBeyondThePixelLimitAreRefusedNamingTheLimit) {
  GlobalSettingsGuard guard;
  IEGlobalSettings().MaxFramePixels = 1000;
  for (const std::string file : {"/jpeg/hopper.jpg", "/png/basn2c08.png", "/bmp/rgb24.bmp"}) {
    SCOPED_TRACE(file);
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    EXPECT_FALSE(io.LoadFromFile(kCorpus + file));
    EXPECT_NE(io.LastError().find("more than the limit of 1000 pixels"), std::string::npos)
        << io.LastError();
  }
  EXPECT_FALSE(TIEBitmap().Allocate(41, 25, ie8g));
  EXPECT_TRUE(TIEBitmap().Allocate(40, 25, ie8g));
}

}  // namespace quillmere
