#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "imaging/pixel_formats.h"

namespace quillmere {

class TIEBitmap;

// Enumerations of the option fields; ordinal values are stored and compared, keep the order.
enum TIOTIFFCompression : int32_t {
  ioTIFF_UNCOMPRESSED = 0,
  ioTIFF_CCITT1D,
  ioTIFF_G3FAX1D,
  ioTIFF_G3FAX2D,
  ioTIFF_G4FAX,
  ioTIFF_LZW,
  ioTIFF_OLDJPEG,
  ioTIFF_JPEG,
  ioTIFF_PACKBITS,
  ioTIFF_ZIP,
  ioTIFF_DEFLATE,
  ioTIFF_UNKNOWN,
};

enum TIOTIFFPhotometInterpret : int32_t {
  ioTIFF_WHITEISZERO = 0,
  ioTIFF_BLACKISZERO,
  ioTIFF_RGB,
  ioTIFF_RGBPALETTE,
  ioTIFF_TRANSPMASK,
  ioTIFF_CMYK,
  ioTIFF_YCBCR,
  ioTIFF_CIELAB,
};

enum TIOByteOrder : int32_t { ioBigEndian = 0, ioLittleEndian };

enum TIOJPEGColorspace : int32_t {
  ioJPEG_RGB = 0,
  ioJPEG_GRAYLEV,
  ioJPEG_YCbCr,
  ioJPEG_CMYK,
  ioJPEG_YCbCrK,
};

enum TIOJPEGDctMethod : int32_t { ioJPEG_ISLOW = 0, ioJPEG_IFAST, ioJPEG_FLOAT };

enum TIOJPEGCromaSubsampling : int32_t { ioJPEG_MEDIUM = 0, ioJPEG_HIGH, ioJPEG_NONE };

enum TIOJPEGScale : int32_t {
  ioJPEG_AUTOCALC = 0,
  ioJPEG_FULLSIZE,
  ioJPEG_HALF,
  ioJPEG_QUARTER,
  ioJPEG_EIGHTH,
};

enum TIOJ2000ColorSpace : int32_t { ioJ2000_GRAYLEV = 0, ioJ2000_RGB, ioJ2000_YCbCr };

enum TIOJ2000ScalableBy : int32_t { ioJ2000_Rate = 0, ioJ2000_Resolution };

enum TIOBMPVersion : int32_t {
  ioBMP_BM = 0,
  ioBMP_BM3,
  ioBMP_BMOS2V1,
  ioBMP_BMOS2V2,
  ioBMP_V3,
  ioBMP_V4,
  ioBMP_V5,
};

enum TIOBMPCompression : int32_t { ioBMP_UNCOMPRESSED = 0, ioBMP_RLE };

enum TIOPCXCompression : int32_t { ioPCX_UNCOMPRESSED = 0, ioPCX_RLE };

enum TIOPNGFilter : int32_t {
  ioPNG_FILTER_NONE = 0,
  ioPNG_FILTER_SUB,
  ioPNG_FILTER_PAETH,
  ioPNG_FILTER_UP,
  ioPNG_FILTER_AVG,
  ioPNG_FILTER_ALL,
};

enum TIEGIFAction : int32_t {
  ioGIF_None = 0,
  ioGIF_DontRemove,
  ioGIF_DrawBackground,
  ioGIF_RestorePrev,
};

enum TIOICOFormat : int32_t { ieifICO = 0, ieifPNG };

enum TIOPSCompression : int32_t { ioPS_RLE = 0, ioPS_G4FAX, ioPS_G3FAX2D, ioPS_JPEG };

enum TIOPDFCompression : int32_t {
  ioPDF_UNCOMPRESSED = 0,
  ioPDF_RLE,
  ioPDF_G4FAX,
  ioPDF_G3FAX2D,
  ioPDF_JPEG,
  ioPDF_LZW,
};

// Chroma subsampling of the HEIF and AVIF writers.
enum TIOHEIFChroma : int32_t { ioHEIF_420 = 0, ioHEIF_422, ioHEIF_444 };

enum TIEFindFormatMethod : int32_t {
  ffContentOnly = 0,
  ffVerifyByExtension,
  ffFallbackToExtension,
};

// Kinds of metadata that ResetInfo clears.
enum TIEMetaInfoItem : int32_t {
  ierAnnotations = 0,
  ierDicomTags,
  ierEXIF,
  ierICC,
  ierIPTC,
  ierJPEGMarkers,
  ierXMP,
  ierOtherTextMeta,
};

class TIEMetaInfoItems {
 public:
  constexpr TIEMetaInfoItems() = default;
  constexpr TIEMetaInfoItems(std::initializer_list<TIEMetaInfoItem> items) {
    for (auto i : items) Include(i);
  }
  constexpr void Include(TIEMetaInfoItem i) {
    if (i >= ierAnnotations && i <= ierOtherTextMeta) fBits |= 1u << i;
  }
  constexpr bool Contains(TIEMetaInfoItem i) const {
    return i >= ierAnnotations && i <= ierOtherTextMeta && (fBits >> i & 1u) != 0;
  }
  constexpr bool Empty() const { return fBits == 0; }

 private:
  uint32_t fBits = 0;
};

// JPEG APPn/COM markers kept from a read, written again by the JPEG writer.
struct TIEMarker {
  uint8_t Type = 0;  // 224..239 for APP0..APP15, 254 for COM
  std::vector<uint8_t> Data;
};

class TIEMarkerList {
 public:
  // A marker's data length must fit its 16-bit length word (which counts itself).
  static constexpr int32_t kMaxDataLength = 65533;

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // Out-of-range indexes give type 0 and empty data.
  uint8_t MarkerType(int32_t index) const;
  const std::vector<uint8_t>& MarkerData(int32_t index) const;
  int32_t MarkerLength(int32_t index) const {
    return static_cast<int32_t>(MarkerData(index).size());
  }

  // Index of the new marker, or -1 (nothing added) for a negative or too long length or
  // missing data.
  int32_t AddMarker(uint8_t type, const uint8_t* data, int32_t length);
  int32_t AddMarker(uint8_t type, const std::vector<uint8_t>& data) {
    return AddMarker(type, data.data(), static_cast<int32_t>(data.size()));
  }
  // Replaces marker `index`; false for a bad index or length.
  bool SetMarker(int32_t index, uint8_t type, const uint8_t* data, int32_t length);
  void InsertMarker(int32_t index, uint8_t type, const uint8_t* data, int32_t length);
  void DeleteMarker(int32_t index);
  void DeleteMarkerInstances(uint8_t type);
  // First marker of the type, or -1.
  int32_t IndexOf(uint8_t type) const;
  // Orders the list for writing: by type; APP2 ICC_PROFILE chunks by their chunk number;
  // the EXIF APP1 marker first among the APP1 markers.
  void Sort();
  void Clear() { fItems.clear(); }
  // Removes every marker except those of `type`.
  void ClearExcept(uint8_t type);

  const std::vector<TIEMarker>& Items() const { return fItems; }

 private:
  std::vector<TIEMarker> fItems;
};

// One IPTC-IIM dataset.
struct TIEIPTCItem {
  uint8_t Record = 2;
  uint8_t DataSet = 0;
  std::vector<uint8_t> Data;
};

struct TIEIPTCInfoList {
  std::vector<TIEIPTCItem> Items;
  // Set by whoever edits the records, so that the JPEG writer re-encodes them.
  bool UserChanged = false;

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  void Clear() {
    Items.clear();
    UserChanged = false;
  }
};

// An ICC colour profile as stored in the file.
struct TIEICC {
  std::vector<uint8_t> Raw;
  // True once the pixels were converted through it; an applied profile is not written again.
  bool Applied = false;

  bool IsEmpty() const { return Raw.empty(); }
  // A profile header of at least 128 bytes with the "acsp" signature and a declared size
  // that the data holds.
  bool IsValid() const;
  void Clear() {
    Raw.clear();
    Applied = false;
  }
};

// Owns an optional bitmap and copies it deeply, so that a copied TIOParams never shares one.
class TIEBitmapHolder {
 public:
  TIEBitmapHolder();
  TIEBitmapHolder(const TIEBitmapHolder& other);
  TIEBitmapHolder& operator=(const TIEBitmapHolder& other);
  TIEBitmapHolder(TIEBitmapHolder&&) noexcept;
  TIEBitmapHolder& operator=(TIEBitmapHolder&&) noexcept;
  ~TIEBitmapHolder();

  TIEBitmap* Get() const { return fBitmap.get(); }
  // Creates an empty bitmap when there is none.
  TIEBitmap& Ensure();
  void Reset(std::unique_ptr<TIEBitmap> bitmap = nullptr);
  explicit operator bool() const { return fBitmap != nullptr; }

 private:
  std::unique_ptr<TIEBitmap> fBitmap;
};

struct TIOICOSize {
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(const TIOICOSize&, const TIOICOSize&) = default;
};

inline constexpr int32_t kIOICOMaxImages = 32;

// EXIF fields of TIOParams, kept in one base so that a reset is one assignment. Reset values:
// texts empty, integer tags -1 (not present) except EXIF_Orientation 0, real tags -1.0 except
// the three APEX values at -1000.0, resolutions and GPS values 0. Texts are UTF-8; the XP tags
// are written as 16-bit text.
struct TIEEXIFFields {
  bool EXIF_HasEXIFData = false;
  TIEBitmapHolder EXIF_Bitmap;
  std::vector<int32_t> EXIF_Tags;  // the tag numbers the source carried
  std::vector<uint8_t> EXIF_MakerNote;
  std::string EXIF_ImageDescription;
  std::string EXIF_Make;
  std::string EXIF_Model;
  int32_t EXIF_Orientation = 0;
  double EXIF_XResolution = 0;
  double EXIF_YResolution = 0;
  int32_t EXIF_ResolutionUnit = -1;
  std::string EXIF_Software;
  std::string EXIF_Artist;
  std::string EXIF_DateTime;
  std::array<double, 2> EXIF_WhitePoint{-1, -1};
  std::array<double, 6> EXIF_PrimaryChromaticities{-1, -1, -1, -1, -1, -1};
  std::array<double, 3> EXIF_YCbCrCoefficients{-1, -1, -1};
  int32_t EXIF_YCbCrPositioning = -1;
  std::array<double, 6> EXIF_ReferenceBlackWhite{-1, -1, -1, -1, -1, -1};
  std::string EXIF_Copyright;
  int32_t EXIF_XPRating = -1;
  std::string EXIF_XPTitle;
  std::string EXIF_XPComment;
  std::string EXIF_XPAuthor;
  std::string EXIF_XPKeywords;
  std::string EXIF_XPSubject;
  double EXIF_ExposureTime = -1;
  double EXIF_FNumber = -1;
  int32_t EXIF_ExposureProgram = -1;
  std::array<int32_t, 2> EXIF_ISOSpeedRatings{-1, -1};  // the second only when set
  std::string EXIF_ExifVersion;
  std::string EXIF_DateTimeOriginal;
  std::string EXIF_DateTimeDigitized;
  double EXIF_CompressedBitsPerPixel = -1;
  double EXIF_ShutterSpeedValue = -1000;
  double EXIF_ApertureValue = -1000;
  double EXIF_BrightnessValue = -1000;
  double EXIF_ExposureBiasValue = -1;
  double EXIF_MaxApertureValue = -1;
  double EXIF_SubjectDistance = -1;
  int32_t EXIF_MeteringMode = -1;
  int32_t EXIF_LightSource = -1;
  int32_t EXIF_Flash = -1;
  double EXIF_FocalLength = -1;
  std::array<int32_t, 4> EXIF_SubjectArea{-1, -1, -1, -1};  // two, three or four values set
  std::string EXIF_UserComment;
  std::string EXIF_UserCommentCode;  // the 8-byte character-code prefix
  std::string EXIF_SubsecTime;
  std::string EXIF_SubsecTimeOriginal;
  std::string EXIF_SubsecTimeDigitized;
  std::string EXIF_FlashPixVersion;
  int32_t EXIF_ColorSpace = -1;
  int32_t EXIF_ExifImageWidth = -1;
  int32_t EXIF_ExifImageHeight = -1;
  std::string EXIF_RelatedSoundFile;
  double EXIF_FocalPlaneXResolution = -1;
  double EXIF_FocalPlaneYResolution = -1;
  int32_t EXIF_FocalPlaneResolutionUnit = -1;
  int32_t EXIF_SubjectLocationX = -1;
  int32_t EXIF_SubjectLocationY = -1;
  double EXIF_ExposureIndex = -1;
  int32_t EXIF_SensingMethod = -1;
  int32_t EXIF_FileSource = -1;
  int32_t EXIF_SceneType = -1;
  int32_t EXIF_ExposureMode = -1;
  int32_t EXIF_WhiteBalance = -1;
  double EXIF_DigitalZoomRatio = -1;
  int32_t EXIF_FocalLengthIn35mmFilm = -1;
  int32_t EXIF_SceneCaptureType = -1;
  int32_t EXIF_GainControl = -1;
  int32_t EXIF_Contrast = -1;
  int32_t EXIF_Saturation = -1;
  int32_t EXIF_Sharpness = -1;
  int32_t EXIF_SubjectDistanceRange = -1;
  std::string EXIF_ImageUniqueID;
  std::string EXIF_CameraOwnerName;
  std::string EXIF_BodySerialNumber;
  std::string EXIF_LensMake;
  std::string EXIF_LensModel;
  std::string EXIF_LensSerialNumber;
  double EXIF_Gamma = -1;
  std::string EXIF_InteropIndex;
  std::string EXIF_InteropVersion;
  // GPS sub-IFD; empty EXIF_GPSVersionID means "no GPS data".
  std::string EXIF_GPSVersionID;
  std::string EXIF_GPSLatitudeRef;
  double EXIF_GPSLatitudeDegrees = 0;
  double EXIF_GPSLatitudeMinutes = 0;
  double EXIF_GPSLatitudeSeconds = 0;
  std::string EXIF_GPSLongitudeRef;
  double EXIF_GPSLongitudeDegrees = 0;
  double EXIF_GPSLongitudeMinutes = 0;
  double EXIF_GPSLongitudeSeconds = 0;
  int32_t EXIF_GPSAltitudeRef = 0;
  double EXIF_GPSAltitude = 0;
  double EXIF_GPSTimeStampHour = 0;
  double EXIF_GPSTimeStampMinute = 0;
  double EXIF_GPSTimeStampSecond = 0;
  std::string EXIF_GPSSatellites;
  std::string EXIF_GPSStatus;
  std::string EXIF_GPSMeasureMode;
  double EXIF_GPSDOP = 0;
  std::string EXIF_GPSSpeedRef;
  double EXIF_GPSSpeed = 0;
  std::string EXIF_GPSTrackRef;
  double EXIF_GPSTrack = 0;
  std::string EXIF_GPSImgDirectionRef;
  double EXIF_GPSImgDirection = 0;
  std::string EXIF_GPSMapDatum;
  std::string EXIF_GPSDestLatitudeRef;
  double EXIF_GPSDestLatitudeDegrees = 0;
  double EXIF_GPSDestLatitudeMinutes = 0;
  double EXIF_GPSDestLatitudeSeconds = 0;
  std::string EXIF_GPSDestLongitudeRef;
  double EXIF_GPSDestLongitudeDegrees = 0;
  double EXIF_GPSDestLongitudeMinutes = 0;
  double EXIF_GPSDestLongitudeSeconds = 0;
  std::string EXIF_GPSDestBearingRef;
  double EXIF_GPSDestBearing = 0;
  std::string EXIF_GPSDestDistanceRef;
  double EXIF_GPSDestDistance = 0;
  std::string EXIF_GPSDateStamp;
};

// The parameter record that travels with one image: what a read found and every option the
// writers obey. Fields are plain data; the Set* methods keep linked fields together.
class TIOParams : public TIEEXIFFields {
 public:
  TIOParams();

  // The image whose size SetDefaultParams takes; `ownedByImageIO` false means the record
  // belongs to a bitmap, which keeps its resolution on SetDefaultParams.
  void Attach(const TIEBitmap* bitmap, bool ownedByImageIO);
  const TIEBitmap* AttachedBitmap() const { return fAttachedBitmap; }

  void SetDefaultParams();
  // An empty set clears every kind.
  void ResetInfo(TIEMetaInfoItems items = {});
  void UpdateBitDepth(int32_t pixelFormat, int32_t outputFileType);

  void SetDpi(int32_t dpi);
  void SetDpiX(int32_t dpi);
  void SetDpiY(int32_t dpi);
  void SetWidth(int32_t width);
  void SetHeight(int32_t height);
  void SetImageIndex(int32_t index);
  void SetImageCount(int32_t count);
  void SetEnableAdjustOrientation(bool enable);

  // General fields.
  std::string FileName;
  int32_t FileType = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t OriginalWidth = 0;
  int32_t OriginalHeight = 0;
  int32_t BitsPerSample = 8;
  int32_t SamplesPerPixel = 3;
  int32_t DpiX = 300;
  int32_t DpiY = 300;
  int32_t ImageIndex = 0;
  int32_t ImageCount = 0;
  bool EnableAdjustOrientation = false;
  bool AutoScaleImport = false;
  int32_t LoadToWidth = 0;
  int32_t LoadToHeight = 0;
  bool GetThumbnail = false;
  bool GetMetaData = true;
  // Readers allocate the pixel format of the file instead of 24-bit RGB.
  bool NativePixelFormat = false;
  // The pixel format a load of the image produces, when its header reader can tell it
  // (ieNull otherwise), so that a question about the file needs no decoding.
  TIEPixelFormat HeaderPixelFormat = ieNull;
  // The BMP reader is reading a resource (icon image) without a file header.
  bool IsResource = false;
  std::vector<TRGB> ColorMap;

  // Metadata.
  TIEICC InputICCProfile;
  TIEIPTCInfoList IPTC_Info;
  std::string XMP_Info;
  TIEMarkerList JPEG_MarkerList;

  // TIFF.
  TIOTIFFCompression TIFF_Compression = ioTIFF_UNCOMPRESSED;
  int32_t TIFF_ImageIndex = 0;
  int32_t TIFF_ImageCount = 0;
  TIOTIFFPhotometInterpret TIFF_PhotometInterpret = ioTIFF_RGB;
  int32_t TIFF_PlanarConf = 1;
  int32_t TIFF_NewSubfileType = 0;
  int32_t TIFF_XPos = 0;
  int32_t TIFF_YPos = 0;
  std::string TIFF_DocumentName;
  std::string TIFF_ImageDescription;
  std::string TIFF_PageName;
  int32_t TIFF_PageNumber = -1;
  int32_t TIFF_PageCount = -1;
  int32_t TIFF_Orientation = 1;
  bool TIFF_EnableAdjustOrientation = false;
  int32_t TIFF_JPEGQuality = 80;
  TIOJPEGColorspace TIFF_JPEGColorSpace = ioJPEG_YCbCr;
  int32_t TIFF_ZIPCompression = 1;
  int32_t TIFF_StripCount = 0;
  int32_t TIFF_FillOrder = 1;
  TIOByteOrder TIFF_ByteOrder = ioLittleEndian;
  bool TIFF_BigTIFF = false;
  std::vector<uint8_t> TIFF_PhotoshopImageResources;
  std::vector<uint8_t> TIFF_PhotoshopImageSourceData;

  // GIF.
  std::string GIF_Version = "GIF89a";
  int32_t GIF_ImageIndex = 0;
  int32_t GIF_ImageCount = 0;
  int32_t GIF_XPos = 0;
  int32_t GIF_YPos = 0;
  int32_t GIF_DelayTime = 0;
  bool GIF_FlagTranspColor = false;
  TRGB GIF_TranspColor{0, 0, 0};
  bool GIF_Interlaced = false;
  int32_t GIF_WinWidth = 0;
  int32_t GIF_WinHeight = 0;
  TRGB GIF_Background{0, 0, 0};
  int32_t GIF_Ratio = 0;
  std::vector<std::string> GIF_Comments;
  TIEGIFAction GIF_Action = ioGIF_DrawBackground;
  bool GIF_RAWLoad = false;
  // The NETSCAPE2.0 repeat count of the file read (0 = forever); -1 when it has none.
  int32_t GIF_LoopCount = -1;

  // JPEG.
  TIOJPEGColorspace JPEG_ColorSpace = ioJPEG_YCbCr;
  int32_t JPEG_Quality = 80;
  TIOJPEGDctMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  TIOJPEGCromaSubsampling JPEG_CromaSubsampling = ioJPEG_HIGH;
  bool JPEG_OptimalHuffman = false;
  int32_t JPEG_Smooth = 0;
  bool JPEG_Progressive = false;
  TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
  int32_t JPEG_ScaleUsed = 1;  // denominator of the last read's scale
  // When set, a read at full scale asks it for a reduction (1, 2, 4 or 8) given the size
  // the picture has once upright; JPEG_Scale takes precedence.
  std::function<int32_t(int32_t width, int32_t height)> JPEG_ChooseScale;
  bool JPEG_EnableAdjustOrientation = false;
  bool JPEG_GetExifThumbnail = false;
  int32_t JPEG_WarningTot = 0;
  int32_t JPEG_WarningCode = 0;

  // JPEG 2000.
  TIOJ2000ColorSpace J2000_ColorSpace = ioJ2000_RGB;
  double J2000_Rate = 0.95;
  TIOJ2000ScalableBy J2000_ScalableBy = ioJ2000_Rate;

  // WebP.
  int32_t WEBP_Quality = 80;  // lossy quality 0..100; for lossless, how hard to compress
  bool WEBP_Lossless = false;
  int32_t WEBP_Effort = 4;  // 0 fastest .. 6 smallest
  // Timing of an animation: how long the frame read shows, in milliseconds, and how many
  // times it plays (0 = forever). Written when frames are added as an animation.
  int32_t WEBP_FrameDelay = 100;
  int32_t WEBP_LoopCount = 0;

  // PCX and DCX.
  int32_t PCX_Version = 5;
  TIOPCXCompression PCX_Compression = ioPCX_RLE;

  // BMP.
  TIOBMPVersion BMP_Version = ioBMP_BM3;
  TIOBMPCompression BMP_Compression = ioBMP_UNCOMPRESSED;
  bool BMP_HandleTransparency = false;

  // ICO and CUR.
  TRGB ICO_Background{255, 255, 255};
  TIOICOFormat ICO_Format = ieifICO;
  std::array<TIOICOSize, kIOICOMaxImages> ICO_Sizes{};
  std::array<int32_t, kIOICOMaxImages> ICO_BitCount{8};
  int32_t ICO_ImageIndex = 0;
  int32_t CUR_ImageIndex = 0;
  TRGB CUR_Background{255, 255, 255};

  // PNG.
  bool PNG_Interlaced = false;
  TRGB PNG_Background{0, 0, 0};
  TIOPNGFilter PNG_Filter = ioPNG_FILTER_NONE;
  int32_t PNG_Compression = 5;
  std::vector<std::string> PNG_TextKeys;
  std::vector<std::string> PNG_TextValues;
  // The colour description of a PNG without a profile: gAMA's file gamma (0: none), cHRM's
  // white, red, green and blue x, y, and sRGB's rendering intent (-1: none).
  double PNG_Gamma = 0;
  bool PNG_HasChromaticities = false;
  std::array<double, 8> PNG_Chromaticities{};
  int32_t PNG_SRGBIntent = -1;

  // TGA.
  int32_t TGA_XPos = 0;
  int32_t TGA_YPos = 0;
  bool TGA_Compressed = true;
  std::string TGA_Descriptor;
  std::string TGA_Author;
  std::string TGA_ImageName;
  std::chrono::system_clock::time_point TGA_Date;
  TRGB TGA_Background{0, 0, 0};
  double TGA_AspectRatio = 1.0;
  double TGA_Gamma = 2.2;
  bool TGA_GrayLevel = false;

  // PNM.
  std::vector<std::string> PXM_Comments;

  // PSD.
  bool PSD_HasMergedImage = true;
  bool PSD_LargeDocumentFormat = false;
  bool PSD_LoadLayers = false;

  // PostScript.
  int32_t PS_PaperWidth = 595;
  int32_t PS_PaperHeight = 842;
  TIOPSCompression PS_Compression = ioPS_G4FAX;
  std::string PS_Title = "No Title";

  // PDF.
  int32_t PDF_PaperWidth = 595;
  int32_t PDF_PaperHeight = 842;
  int32_t PDF_PageMargin = 0;
  int32_t PDF_ImageOptions = 0;
  TIOPDFCompression PDF_Compression = ioPDF_G4FAX;
  std::string PDF_Title;
  std::string PDF_Author;
  std::string PDF_Subject;
  std::string PDF_Keywords;
  std::string PDF_Creator;
  std::string PDF_Producer;
  std::string PDF_CreateDate;
  std::string PDF_ModifyDate;
  std::string PDF_FileVersion;

  // DICOM.
  double DICOM_RescaleIntercept = 0;
  double DICOM_RescaleSlope = 1.0;
  double DICOM_WindowCenter = 0;
  double DICOM_WindowWidth = 0;

  // HEIF and AVIF. The colour description a file gave as numbers (nclx) instead of an ICC
  // profile: code points of ITU-T H.273, -1 when the file had none.
  int32_t HEIF_ColourPrimaries = -1;
  int32_t HEIF_TransferCharacteristics = -1;
  int32_t HEIF_MatrixCoefficients = -1;
  bool HEIF_FullRange = true;
  // The writers' options; a bit depth of 0 follows BitsPerSample, a chroma is one of
  // ioHEIF_420, ioHEIF_422, ioHEIF_444. AVIF speed is the AV1 encoder's 0 (slowest) to 9;
  // HEIC speed the index of the HEVC encoder's preset, 0 ("ultrafast") to 9 ("placebo").
  int32_t AVIF_Quality = 50;
  bool AVIF_Lossless = false;
  int32_t AVIF_BitDepth = 0;
  TIOHEIFChroma AVIF_Chroma = ioHEIF_420;
  int32_t AVIF_Speed = 6;
  int32_t HEIC_Quality = 50;
  bool HEIC_Lossless = false;
  int32_t HEIC_BitDepth = 0;
  TIOHEIFChroma HEIC_Chroma = ioHEIF_420;
  int32_t HEIC_Speed = 6;

  // Camera raw.
  bool RAW_UseCameraWB = false;
  bool RAW_UseAutoWB = false;
  bool RAW_QuickInterpolate = true;
  int32_t RAW_EmbeddedMinWidth = 800;  // an embedded JPEG at least this large is used
  int32_t RAW_EmbeddedMinHeight = 800;
  // Decode at half the sensor's size (each 2 x 2 block of the mosaic is one pixel).
  bool RAW_HalfSize = false;
  // Load the camera's embedded JPEG instead of the raw data when it is at least
  // RAW_EmbeddedMinWidth x RAW_EmbeddedMinHeight.
  bool RAW_UseEmbeddedPreview = false;

  // JPEG XL.
  int32_t JXL_Quality = 90;  // 1..100, mapped onto a distance; 100 is lossless
  bool JXL_Lossless = false;
  int32_t JXL_Effort = 7;  // 1 (fastest) .. 9
  // A JPEG file whose coded data the writer recompresses losslessly instead of encoding the
  // pixels, when that file still holds exactly the image to write; empty: the pixels.
  std::string JXL_RecompressFrom;

 private:
  struct TInitialValues {};
  // Only the member initialisers: the values SetDefaultParams starts from.
  explicit TIOParams(TInitialValues) {}

  const TIEBitmap* fAttachedBitmap = nullptr;
  bool fOwnedByImageIO = true;
};

}  // namespace quillmere
