/*
 * Checks the per-image parameter record TIOParams and the helpers around it: the defaults of a
 * fresh record and of SetDefaultParams, setters that keep linked fields in step, ResetInfo
 * clearing metadata by kind, and UpdateBitDepth deriving depth and colour fields from a pixel
 * format. It also covers TIEMarkerList, the ordered list of JPEG marker payloads with
 * bounds-checked access and sorting, and the validity test of TIEICC. Tests that change global
 * defaults hold a GlobalSettingsGuard, since both a new TIOParams and SetDefaultParams read those
 * defaults.
 */
#include "imageio/io_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imageio/file_formats.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {
namespace {

// Byte copy of a string without a terminator; strings built with an explicit length keep their
// embedded zero bytes.
std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// An APP2 ICC_PROFILE chunk with sequence number `n` of `count`.
std::vector<uint8_t> IccChunk(uint8_t n, uint8_t count) {
  // The 11-byte identifier is followed by a zero byte, so the sequence number lands at index 12
  // and the count at 13, where the sort test reads them back; 0xAA is a single payload byte.
  std::vector<uint8_t> d(Bytes(std::string("ICC_PROFILE", 11)));
  d.push_back(0);
  d.push_back(n);
  d.push_back(count);
  d.push_back(0xAA);
  return d;
}

// Restores the global settings a test changes.
class GlobalSettingsGuard {
 public:
  GlobalSettingsGuard() : fSaved(IEGlobalSettings()) {}
  ~GlobalSettingsGuard() { IEGlobalSettings() = fSaved; }

 private:
  // Full copy taken at construction; the destructor assigns it back, so settings changed after the
  // guard is made do not leak into later tests.
  TIEGlobalSettings fSaved;
};

// A record built without a bitmap holds the stock defaults, including -1 for TIFF page number and
// count, distinct TIFF and PDF compression defaults, and an ICO size table whose entry 31 is 0x0.
TEST(IOParamsTest, DefaultsOfAFreshRecord) {
  TIOParams p;
  EXPECT_EQ(p.FileType, 0);
  EXPECT_TRUE(p.FileName.empty());
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.DpiX, 300);
  EXPECT_EQ(p.DpiY, 300);
  EXPECT_EQ(p.ImageIndex, 0);
  EXPECT_TRUE(p.GetMetaData);
  EXPECT_FALSE(p.EnableAdjustOrientation);
  EXPECT_EQ(p.JPEG_Quality, 80);
  EXPECT_EQ(p.JPEG_ColorSpace, ioJPEG_YCbCr);
  EXPECT_EQ(p.JPEG_DCTMethod, ioJPEG_ISLOW);
  EXPECT_EQ(p.JPEG_CromaSubsampling, ioJPEG_HIGH);
  EXPECT_EQ(p.JPEG_Scale, ioJPEG_FULLSIZE);
  EXPECT_FALSE(p.JPEG_Progressive);
  EXPECT_EQ(p.TIFF_Compression, ioTIFF_UNCOMPRESSED);
  EXPECT_EQ(p.TIFF_PhotometInterpret, ioTIFF_RGB);
  EXPECT_EQ(p.TIFF_PageNumber, -1);
  EXPECT_EQ(p.TIFF_PageCount, -1);
  EXPECT_EQ(p.TIFF_Orientation, 1);
  EXPECT_EQ(p.TIFF_JPEGQuality, 80);
  EXPECT_EQ(p.TIFF_JPEGColorSpace, ioJPEG_YCbCr);
  EXPECT_EQ(p.TIFF_ByteOrder, ioLittleEndian);
  EXPECT_EQ(p.GIF_Version, "GIF89a");
  EXPECT_EQ(p.GIF_Action, ioGIF_DrawBackground);
  EXPECT_DOUBLE_EQ(p.J2000_Rate, 0.95);
  EXPECT_EQ(p.J2000_ColorSpace, ioJ2000_RGB);
  EXPECT_EQ(p.PCX_Version, 5);
  EXPECT_EQ(p.PCX_Compression, ioPCX_RLE);
  EXPECT_EQ(p.BMP_Version, ioBMP_BM3);
  EXPECT_EQ(p.BMP_Compression, ioBMP_UNCOMPRESSED);
  EXPECT_EQ(p.ICO_Background, (TRGB{255, 255, 255}));
  EXPECT_EQ(p.ICO_BitCount[0], 8);
  EXPECT_EQ(p.ICO_BitCount[1], 0);
  EXPECT_EQ(p.ICO_Sizes[31], (TIOICOSize{0, 0}));
  EXPECT_EQ(p.PNG_Compression, 5);
  EXPECT_EQ(p.PNG_Filter, ioPNG_FILTER_NONE);
  EXPECT_TRUE(p.TGA_Compressed);
  EXPECT_DOUBLE_EQ(p.TGA_Gamma, 2.2);
  EXPECT_DOUBLE_EQ(p.TGA_AspectRatio, 1.0);
  EXPECT_TRUE(p.PSD_HasMergedImage);
  EXPECT_FALSE(p.PSD_LargeDocumentFormat);
  EXPECT_EQ(p.PS_Title, "No Title");
  EXPECT_EQ(p.PS_PaperWidth, 595);
  EXPECT_EQ(p.PS_Compression, ioPS_G4FAX);
  EXPECT_EQ(p.PDF_PaperHeight, 842);
  EXPECT_EQ(p.PDF_Compression, ioPDF_G4FAX);
  EXPECT_DOUBLE_EQ(p.DICOM_RescaleSlope, 1.0);
  EXPECT_EQ(p.RAW_EmbeddedMinWidth, 800);
  EXPECT_TRUE(p.RAW_QuickInterpolate);
}

// Pins the integer value of enumerators from several families; inserting or reordering an
// enumerator mid-list changes these numbers and fails the test.
TEST(IOParamsTest, EnumerationOrdinalsKeepTheirOrder) {
  EXPECT_EQ(ioTIFF_LZW, 5);
  EXPECT_EQ(ioTIFF_UNKNOWN, 11);
  EXPECT_EQ(ioTIFF_CIELAB, 7);
  EXPECT_EQ(ioJPEG_YCbCrK, 4);
  EXPECT_EQ(ioJPEG_EIGHTH, 4);
  EXPECT_EQ(ioBMP_V5, 6);
  EXPECT_EQ(ioPNG_FILTER_PAETH, 2);
  EXPECT_EQ(ioGIF_RestorePrev, 3);
  EXPECT_EQ(ioPDF_LZW, 5);
  EXPECT_EQ(ioPS_JPEG, 3);
  EXPECT_EQ(ffFallbackToExtension, 2);
  EXPECT_EQ(ierOtherTextMeta, 7);
  EXPECT_EQ(ieenLegacy, 4);
}

// SetDefaultParams returns file name, type and format options to their defaults and drops EXIF
// text. It takes DPI and JPEG options from the global settings and copies the JPEG quality into
// TIFF_JPEGQuality and the orientation flag into the JPEG and TIFF copies. It sizes Width and
// Height from the attached 40x30 bitmap and keeps the attachment.
TEST(IOParamsTest, SetDefaultParamsTakesGlobalsAndImageSize) {
  GlobalSettingsGuard guard;
  IEGlobalSettings().DefaultDpiX = 96;
  IEGlobalSettings().DefaultDpiY = 72;
  IEGlobalSettings().IOParamDefaults.JPEG_Quality = 91;
  IEGlobalSettings().IOParamDefaults.JPEG_DCTMethod = ioJPEG_FLOAT;
  IEGlobalSettings().IOParamDefaults.JPEG_Scale = ioJPEG_QUARTER;
  IEGlobalSettings().IOParamDefaults.EnableAdjustOrientation = true;
  TIEBitmap bitmap(40, 30, ie24RGB);

  TIOParams p;
  // Attaching first lets SetDefaultParams read the image size from the bitmap.
  p.Attach(&bitmap, true);
  p.FileName = "x.jpg";
  p.FileType = iofJPEG;
  p.BitsPerSample = 1;
  p.TIFF_Compression = ioTIFF_G4FAX;
  p.XMP_Info = "<x/>";
  p.EXIF_Make = "Camera";
  p.SetDefaultParams();

  EXPECT_TRUE(p.FileName.empty());
  EXPECT_EQ(p.FileType, 0);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.Width, 40);
  EXPECT_EQ(p.Height, 30);
  EXPECT_EQ(p.DpiX, 96);
  EXPECT_EQ(p.DpiY, 72);
  EXPECT_EQ(p.JPEG_Quality, 91);
  EXPECT_EQ(p.TIFF_JPEGQuality, 91);
  EXPECT_EQ(p.JPEG_DCTMethod, ioJPEG_FLOAT);
  EXPECT_EQ(p.JPEG_Scale, ioJPEG_QUARTER);
  EXPECT_TRUE(p.EnableAdjustOrientation);
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation);
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation);
  EXPECT_EQ(p.TIFF_Compression, ioTIFF_UNCOMPRESSED);
  EXPECT_TRUE(p.EXIF_Make.empty());
  EXPECT_EQ(p.AttachedBitmap(), &bitmap);
}

// With a null bitmap and false passed to Attach, SetDefaultParams keeps the DPI already set
// instead of loading the global defaults, and Width is 0 because there is no bitmap to size from.
TEST(IOParamsTest, RecordOfABitmapKeepsItsResolutionOnDefaults) {
  TIOParams p;
  p.Attach(nullptr, false);
  p.DpiX = 150;
  p.DpiY = 75;
  p.SetDefaultParams();
  EXPECT_EQ(p.DpiX, 150);
  EXPECT_EQ(p.DpiY, 75);
  EXPECT_EQ(p.Width, 0);
}

// A new record clamps out-of-range global defaults: 77 for the DCT method becomes ioJPEG_FLOAT,
// and -5 for the scale becomes ioJPEG_AUTOCALC.
TEST(IOParamsTest, OutOfRangeGlobalEnumerationsAreClamped) {
  GlobalSettingsGuard guard;
  IEGlobalSettings().IOParamDefaults.JPEG_DCTMethod = 77;
  IEGlobalSettings().IOParamDefaults.JPEG_Scale = -5;
  TIOParams p;
  EXPECT_EQ(p.JPEG_DCTMethod, ioJPEG_FLOAT);
  EXPECT_EQ(p.JPEG_Scale, ioJPEG_AUTOCALC);
}

// Each setter writes its field and the linked ones. The DPI setters set the EXIF resolution of the
// same axis only. SetWidth and SetHeight set the load-to size. SetImageIndex fans out to the TIFF,
// GIF, ICO and CUR indexes, SetImageCount to TIFF and GIF, and SetEnableAdjustOrientation to the
// JPEG and TIFF flags.
TEST(IOParamsTest, LinkedSetters) {
  TIOParams p;
  p.SetDpiX(72);
  EXPECT_EQ(p.DpiX, 72);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 72.0);
  EXPECT_EQ(p.DpiY, 300);
  // The EXIF Y resolution is 0 while DpiY is 300: only the setters link the two, the field
  // defaults do not.
  EXPECT_DOUBLE_EQ(p.EXIF_YResolution, 0.0);
  p.SetDpiY(96);
  EXPECT_DOUBLE_EQ(p.EXIF_YResolution, 96.0);
  p.SetDpi(600);
  EXPECT_EQ(p.DpiX, 600);
  EXPECT_EQ(p.DpiY, 600);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 600.0);
  EXPECT_DOUBLE_EQ(p.EXIF_YResolution, 600.0);

  p.SetWidth(320);
  p.SetHeight(200);
  EXPECT_EQ(p.Width, 320);
  EXPECT_EQ(p.LoadToWidth, 320);
  EXPECT_EQ(p.Height, 200);
  EXPECT_EQ(p.LoadToHeight, 200);

  p.SetImageIndex(4);
  EXPECT_EQ(p.ImageIndex, 4);
  EXPECT_EQ(p.TIFF_ImageIndex, 4);
  EXPECT_EQ(p.GIF_ImageIndex, 4);
  EXPECT_EQ(p.ICO_ImageIndex, 4);
  EXPECT_EQ(p.CUR_ImageIndex, 4);

  p.SetImageCount(9);
  EXPECT_EQ(p.ImageCount, 9);
  EXPECT_EQ(p.TIFF_ImageCount, 9);
  EXPECT_EQ(p.GIF_ImageCount, 9);

  p.SetEnableAdjustOrientation(true);
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation);
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation);
  p.SetEnableAdjustOrientation(false);
  EXPECT_FALSE(p.EnableAdjustOrientation);
  EXPECT_FALSE(p.JPEG_EnableAdjustOrientation);
}

// Fills every kind of metadata with something that a reset must remove.
void FillMetadata(TIOParams& p) {
  p.EXIF_HasEXIFData = true;
  // Ensure creates the thumbnail bitmap on demand so it can be allocated; a reset must leave the
  // holder empty, not just the bitmap blank.
  p.EXIF_Bitmap.Ensure().Allocate(2, 2, ie24RGB);
  p.EXIF_Tags = {271, 272};
  p.EXIF_MakerNote = {1, 2, 3};
  p.EXIF_Make = "Maker";
  p.EXIF_XPTitle = "Title";
  p.EXIF_Orientation = 6;
  p.EXIF_XResolution = 72;
  p.EXIF_YResolution = 72;
  p.EXIF_ResolutionUnit = 2;
  p.EXIF_ExposureTime = 0.01;
  p.EXIF_ShutterSpeedValue = 6.6;
  p.EXIF_ApertureValue = 2.8;
  p.EXIF_BrightnessValue = 1.5;
  p.EXIF_ISOSpeedRatings = {100, 200};
  p.EXIF_SubjectArea = {1, 2, 3, 4};
  p.EXIF_WhitePoint = {0.3, 0.3};
  p.EXIF_InteropIndex = "R98";
  p.EXIF_GPSVersionID = "2.2.0.0";
  p.EXIF_GPSLatitudeDegrees = 51;
  p.EXIF_GPSAltitudeRef = 1;
  p.IPTC_Info.Items.push_back({2, 5, Bytes("Title")});
  p.IPTC_Info.UserChanged = true;
  p.XMP_Info = "<x:xmpmeta/>";
  p.InputICCProfile.Raw = std::vector<uint8_t>(200, 1);
  // Three markers: APP1 EXIF, one APP2 ICC chunk and a COM comment; the reset tests use the APP2
  // (226) one to see whether ICC markers survive.
  p.JPEG_MarkerList.AddMarker(225, Bytes(std::string("Exif\0\0data", 10)));
  p.JPEG_MarkerList.AddMarker(226, IccChunk(1, 1));
  p.JPEG_MarkerList.AddMarker(254, Bytes("comment"));
  p.GIF_Comments = {"a"};
  p.PNG_TextKeys = {"k"};
  p.PNG_TextValues = {"v"};
  p.TIFF_DocumentName = "d";
  p.TIFF_ImageDescription = "i";
  p.TIFF_PageName = "p";
  p.TGA_Descriptor = "t";
  p.TGA_Author = "a";
  p.TGA_ImageName = "n";
  p.PXM_Comments = {"c"};
  p.PDF_Title = "t";
  p.PDF_Producer = "p";
  p.PDF_ModifyDate = "d";
  p.PDF_FileVersion = "1.4";
  p.DICOM_RescaleIntercept = 5;
  p.DICOM_RescaleSlope = 2;
  p.DICOM_WindowCenter = 7;
  p.DICOM_WindowWidth = 8;
}

// An empty set means every kind. EXIF fields go back to their unset values (-1, or -1000 for
// shutter speed, aperture and brightness, 0 for GPS), lists and strings empty, and the ICC profile
// and JPEG markers go. PS_Title empties even though a fresh record holds "No Title", and DICOM
// returns to intercept 0 and slope 1.
TEST(IOParamsTest, ResetInfoWithEmptySetClearsEveryKind) {
  TIOParams p;
  FillMetadata(p);
  p.ResetInfo({});

  EXPECT_FALSE(p.EXIF_HasEXIFData);
  EXPECT_FALSE(p.EXIF_Bitmap);
  EXPECT_TRUE(p.EXIF_Tags.empty());
  EXPECT_TRUE(p.EXIF_MakerNote.empty());
  EXPECT_TRUE(p.EXIF_Make.empty());
  EXPECT_TRUE(p.EXIF_XPTitle.empty());
  EXPECT_TRUE(p.EXIF_InteropIndex.empty());
  EXPECT_EQ(p.EXIF_Orientation, 0);
  EXPECT_EQ(p.EXIF_ResolutionUnit, -1);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 0.0);
  EXPECT_DOUBLE_EQ(p.EXIF_YResolution, 0.0);
  EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime, -1.0);
  EXPECT_DOUBLE_EQ(p.EXIF_ShutterSpeedValue, -1000.0);
  EXPECT_DOUBLE_EQ(p.EXIF_ApertureValue, -1000.0);
  EXPECT_DOUBLE_EQ(p.EXIF_BrightnessValue, -1000.0);
  EXPECT_DOUBLE_EQ(p.EXIF_ExposureBiasValue, -1.0);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings, (std::array<int32_t, 2>{-1, -1}));
  EXPECT_EQ(p.EXIF_SubjectArea, (std::array<int32_t, 4>{-1, -1, -1, -1}));
  EXPECT_EQ(p.EXIF_WhitePoint, (std::array<double, 2>{-1, -1}));
  EXPECT_EQ(p.EXIF_XPRating, -1);
  EXPECT_TRUE(p.EXIF_GPSVersionID.empty());
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeDegrees, 0.0);
  EXPECT_EQ(p.EXIF_GPSAltitudeRef, 0);

  EXPECT_EQ(p.IPTC_Info.Count(), 0);
  EXPECT_FALSE(p.IPTC_Info.UserChanged);
  EXPECT_TRUE(p.XMP_Info.empty());
  EXPECT_TRUE(p.InputICCProfile.IsEmpty());
  EXPECT_EQ(p.JPEG_MarkerList.Count(), 0);

  EXPECT_TRUE(p.GIF_Comments.empty());
  EXPECT_TRUE(p.PNG_TextKeys.empty());
  EXPECT_TRUE(p.PNG_TextValues.empty());
  EXPECT_TRUE(p.TIFF_DocumentName.empty());
  EXPECT_TRUE(p.TIFF_ImageDescription.empty());
  EXPECT_TRUE(p.TIFF_PageName.empty());
  EXPECT_TRUE(p.TGA_Descriptor.empty());
  EXPECT_TRUE(p.TGA_Author.empty());
  EXPECT_TRUE(p.TGA_ImageName.empty());
  EXPECT_TRUE(p.PXM_Comments.empty());
  EXPECT_TRUE(p.PS_Title.empty());
  EXPECT_TRUE(p.PDF_Title.empty());
  EXPECT_TRUE(p.PDF_Producer.empty());
  EXPECT_TRUE(p.PDF_ModifyDate.empty());
  EXPECT_TRUE(p.PDF_FileVersion.empty());

  EXPECT_DOUBLE_EQ(p.DICOM_RescaleIntercept, 0.0);
  EXPECT_DOUBLE_EQ(p.DICOM_RescaleSlope, 1.0);
  EXPECT_DOUBLE_EQ(p.DICOM_WindowCenter, 0.0);
  EXPECT_DOUBLE_EQ(p.DICOM_WindowWidth, 0.0);
}

// A non-empty set clears only the kinds listed: here XMP and IPTC go while EXIF, ICC, markers,
// format texts and DICOM stay. A later EXIF reset clears the EXIF fields only, and the APP1 EXIF
// marker in the list survives it.
TEST(IOParamsTest, ResetInfoClearsOnlyTheKindsNamed) {
  TIOParams p;
  FillMetadata(p);
  p.ResetInfo({ierXMP, ierIPTC});
  EXPECT_TRUE(p.XMP_Info.empty());
  EXPECT_EQ(p.IPTC_Info.Count(), 0);
  EXPECT_TRUE(p.EXIF_HasEXIFData);
  EXPECT_EQ(p.EXIF_Make, "Maker");
  EXPECT_FALSE(p.InputICCProfile.IsEmpty());
  EXPECT_EQ(p.JPEG_MarkerList.Count(), 3);
  EXPECT_EQ(p.TIFF_PageName, "p");
  EXPECT_DOUBLE_EQ(p.DICOM_RescaleSlope, 2.0);

  p.ResetInfo({ierEXIF});
  EXPECT_FALSE(p.EXIF_HasEXIFData);
  EXPECT_EQ(p.EXIF_Orientation, 0);
  // The option fields around the EXIF ones are not touched.
  EXPECT_EQ(p.JPEG_MarkerList.Count(), 3);
  EXPECT_EQ(p.PDF_Title, "t");
}

// A markers-only reset keeps the APP2 ICC chunk, matching InputICCProfile, which is also kept;
// naming ierICC as well removes both.
TEST(IOParamsTest, ResetOfJpegMarkersKeepsTheICCMarkersUnlessICCIsResetToo) {
  TIOParams p;
  FillMetadata(p);
  p.ResetInfo({ierJPEGMarkers});
  ASSERT_EQ(p.JPEG_MarkerList.Count(), 1);
  EXPECT_EQ(p.JPEG_MarkerList.MarkerType(0), 226);
  EXPECT_FALSE(p.InputICCProfile.IsEmpty());

  p.ResetInfo({ierJPEGMarkers, ierICC});
  EXPECT_EQ(p.JPEG_MarkerList.Count(), 0);
  EXPECT_TRUE(p.InputICCProfile.IsEmpty());
}

// For each pixel format UpdateBitDepth sets bits and samples and the JPEG, JPEG 2000 and TIFF
// colour fields, mirrors the JPEG colour space into TIFF_JPEGColorSpace, and turns BMP
// transparency on only for ie32RGB. Starting from ioJPEG_RGB shows that every case overwrites it:
// gray formats get GRAYLEV, CMYK gets CMYK, the rest YCbCr.
TEST(IOParamsTest, UpdateBitDepthFollowsThePixelFormat) {
  struct Case {
    TIEPixelFormat format;
    int32_t bits, samples;
    TIOJPEGColorspace jpeg;
    TIOJ2000ColorSpace j2000;
    TIOTIFFPhotometInterpret tiff;
  };
  const Case cases[] = {
      {ie1g, 1, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},
      {ie8p, 8, 1, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGBPALETTE},
      {ie8g, 8, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},
      {ie16g, 16, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},
      {ie24RGB, 8, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB},
      {ie32f, 32, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},
      {ieCMYK, 8, 4, ioJPEG_CMYK, ioJ2000_RGB, ioTIFF_CMYK},
      {ie48RGB, 16, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB},
      {ieCIELab, 8, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_CIELAB},
      {ie32RGB, 8, 4, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    TIOParams p;
    p.JPEG_ColorSpace = ioJPEG_RGB;
    p.UpdateBitDepth(c.format, iofTIFF);
    EXPECT_EQ(p.BitsPerSample, c.bits);
    EXPECT_EQ(p.SamplesPerPixel, c.samples);
    EXPECT_EQ(p.JPEG_ColorSpace, c.jpeg);
    EXPECT_EQ(p.J2000_ColorSpace, c.j2000);
    EXPECT_EQ(p.TIFF_PhotometInterpret, c.tiff);
    EXPECT_EQ(p.TIFF_JPEGColorSpace, c.jpeg);
    EXPECT_EQ(p.BMP_HandleTransparency, c.format == ie32RGB);
  }
}

// For GIF, 48-bit RGB is capped at 8 bits per sample. For PCX, 32-bit RGB is capped at 3 samples.
// PNG keeps 16 bits. A null, negative or unknown pixel format changes nothing, not even the TIFF
// JPEG colour space.
TEST(IOParamsTest, UpdateBitDepthCapsGifAndPcxAndIgnoresUnknownFormats) {
  TIOParams p;
  p.UpdateBitDepth(ie48RGB, iofGIF);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  p.UpdateBitDepth(ie32RGB, iofPCX);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  p.UpdateBitDepth(ie48RGB, iofPNG);
  EXPECT_EQ(p.BitsPerSample, 16);

  for (int32_t format : {int32_t(ieNull), -1, 11, 1000}) {
    TIOParams q;
    q.BitsPerSample = 4;
    q.SamplesPerPixel = 2;
    q.JPEG_ColorSpace = ioJPEG_CMYK;
    q.UpdateBitDepth(format, iofTIFF);
    EXPECT_EQ(q.BitsPerSample, 4);
    EXPECT_EQ(q.SamplesPerPixel, 2);
    EXPECT_EQ(q.TIFF_JPEGColorSpace, ioJPEG_CMYK);
  }
}

// Copying the record copies the thumbnail into a bitmap of its own, so resetting the original's
// leaves the copy's 3x2 bitmap intact.
TEST(IOParamsTest, CopyingTheRecordCopiesTheThumbnail) {
  TIOParams a;
  a.EXIF_Bitmap.Ensure().Allocate(3, 2, ie24RGB);
  TIOParams b = a;
  ASSERT_TRUE(b.EXIF_Bitmap);
  EXPECT_NE(b.EXIF_Bitmap.Get(), a.EXIF_Bitmap.Get());
  EXPECT_EQ(b.EXIF_Bitmap.Get()->Width(), 3);
  a.EXIF_Bitmap.Reset();
  EXPECT_EQ(b.EXIF_Bitmap.Get()->Height(), 2);
}

// AddMarker returns the new index, or -1 when the length exceeds kMaxDataLength, is negative, or
// is positive with null data. Exactly kMaxDataLength, and zero length with null data, are
// accepted. Out-of-range reads give type 0 or empty data, set and delete ignore bad indexes, and
// an insert index past the end appends.
TEST(MarkerListTest, AddRefusesBadLengthsAndIndexesAreSafe) {
  TIEMarkerList list;
  const std::vector<uint8_t> big(TIEMarkerList::kMaxDataLength + 1, 0);
  EXPECT_EQ(list.AddMarker(225, big.data(), static_cast<int32_t>(big.size())), -1);
  EXPECT_EQ(list.AddMarker(225, big.data(), -1), -1);
  EXPECT_EQ(list.AddMarker(225, nullptr, 5), -1);
  EXPECT_EQ(list.AddMarker(225, big.data(), TIEMarkerList::kMaxDataLength), 0);
  EXPECT_EQ(list.AddMarker(254, nullptr, 0), 1);
  EXPECT_EQ(list.MarkerLength(0), TIEMarkerList::kMaxDataLength);
  EXPECT_EQ(list.MarkerType(-1), 0);
  EXPECT_EQ(list.MarkerType(2), 0);
  EXPECT_TRUE(list.MarkerData(7).empty());
  EXPECT_FALSE(list.SetMarker(5, 224, nullptr, 0));
  list.DeleteMarker(-3);
  list.DeleteMarker(2);
  EXPECT_EQ(list.Count(), 2);
  list.InsertMarker(99, 224, nullptr, 0);
  EXPECT_EQ(list.MarkerType(2), 224);
}

// IndexOf gives the first position of a type or -1; DeleteMarkerInstances removes every marker of
// a type, and ClearExcept keeps only markers of the given type.
TEST(MarkerListTest, FindDeleteAndClearExcept) {
  TIEMarkerList list;
  for (uint8_t type : {225, 226, 225, 254, 226}) list.AddMarker(type, Bytes("x"));
  EXPECT_EQ(list.IndexOf(254), 3);
  EXPECT_EQ(list.IndexOf(237), -1);
  list.DeleteMarkerInstances(225);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf(225), -1);
  list.ClearExcept(226);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.MarkerType(0), 226);
  EXPECT_EQ(list.MarkerType(1), 226);
}

// Sort orders markers by ascending type; among APP1 the EXIF payload comes first, and among APP2
// the ICC chunks are reordered by sequence number within the slots they already hold.
TEST(MarkerListTest, SortOrdersTypesICCChunksAndPutsExifFirstAmongApp1) {
  TIEMarkerList list;
  list.AddMarker(254, Bytes("comment"));
  list.AddMarker(225, Bytes("http://ns.adobe.com/xap/1.0/"));
  list.AddMarker(226, IccChunk(3, 3));
  list.AddMarker(226, Bytes("FPXR other"));
  list.AddMarker(226, IccChunk(1, 3));
  list.AddMarker(225, Bytes(std::string("Exif\0\0II", 8)));
  list.AddMarker(237, Bytes("Photoshop 3.0"));
  list.AddMarker(226, IccChunk(2, 3));
  list.Sort();

  const std::vector<uint8_t> types = {225, 225, 226, 226, 226, 226, 237, 254};
  ASSERT_EQ(list.Count(), 8);
  for (int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list.MarkerType(i), types[i]) << i;
  EXPECT_EQ(std::memcmp(list.MarkerData(0).data(), "Exif", 4), 0);
  EXPECT_EQ(std::memcmp(list.MarkerData(1).data(), "http", 4), 0);
  // The ICC chunks take the ICC places in number order; the other APP2 keeps its place.
  EXPECT_EQ(list.MarkerData(2)[12], 1);
  EXPECT_EQ(std::memcmp(list.MarkerData(3).data(), "FPXR", 4), 0);
  EXPECT_EQ(list.MarkerData(4)[12], 2);
  EXPECT_EQ(list.MarkerData(5)[12], 3);
}

// IsValid needs a 128-byte header with "acsp" at offset 36 and a big-endian size in bytes 0 to 3
// that the data covers: byte 3 set to 128 declares 128 against 128 held and passes, while an empty
// or all-zero profile fails.
TEST(ICCTest, ValidityNeedsTheHeaderSignatureAndTheDeclaredSize) {
  TIEICC icc;
  EXPECT_FALSE(icc.IsValid());
  icc.Raw.assign(128, 0);
  EXPECT_FALSE(icc.IsValid());
  std::memcpy(icc.Raw.data() + 36, "acsp", 4);
  icc.Raw[3] = 128;
  EXPECT_TRUE(icc.IsValid());
  icc.Raw[2] = 1;  // declares 384 bytes, holds 128
  EXPECT_FALSE(icc.IsValid());
}

}  // namespace
}  // namespace quillmere
