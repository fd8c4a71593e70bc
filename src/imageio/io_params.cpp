/*
 * Keeps the JPEG markers saved from a read, checks ICC profile headers, deep-copies an optional
 * bitmap, and sets, resets and derives the fields of the TIOParams record. TIEMarkerList checks
 * every index and length, so bad input yields -1, false, type 0 or empty data instead of an error,
 * and Sort puts the list in writing order. For TIOParams, the Set* methods write linked fields
 * together. SetDefaultParams rebuilds the record from its member initialisers plus the global
 * settings and keeps the attached bitmap. ResetInfo clears the chosen kinds of metadata, and
 * UpdateBitDepth derives the sample layout and colour spaces from a pixel format.
 */
#include "imageio/io_params.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "imageio/file_formats.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

// APPn is 224 + n, so these are APP1 and APP2.
constexpr uint8_t kAPP1 = 225;
constexpr uint8_t kAPP2 = 226;

// The 12 compared bytes include the literal's terminating zero. Requiring more than 13 bytes
// guarantees that Data[12], the chunk number Sort orders by, exists.
bool IsICCChunk(const TIEMarker& m) {
  return m.Type == kAPP2 && m.Data.size() > 13 &&
         std::memcmp(m.Data.data(), "ICC_PROFILE", 12) == 0;
}

// Matches "Exif" followed by two zero bytes; the literal's own terminator is not compared.
bool IsEXIFBlock(const TIEMarker& m) {
  return m.Type == kAPP1 && m.Data.size() >= 6 && std::memcmp(m.Data.data(), "Exif\0\0", 6) == 0;
}

// Null data is accepted only with length 0, which adds an empty marker. Lengths run from 0 to
// kMaxDataLength.
bool ValidMarkerLength(const uint8_t* data, int32_t length) {
  return length >= 0 && length <= TIEMarkerList::kMaxDataLength && (data || length == 0);
}

// Today at local midnight: the date a TGA footer stamps by default.
std::chrono::system_clock::time_point Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  // Setting tm_isdst to -1 lets mktime work out daylight saving for midnight itself, so a day on
  // which it changes still gives local midnight.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

uint32_t BigEndian32(const uint8_t* p) {
  // For example, the bytes 00 00 02 30 give 560.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

// ---- TIEMarkerList ----

uint8_t TIEMarkerList::MarkerType(int32_t index) const {
  return index >= 0 && index < Count() ? fItems[index].Type : 0;
}

const std::vector<uint8_t>& TIEMarkerList::MarkerData(int32_t index) const {
  // A static empty vector keeps the returned reference valid for bad indexes.
  static const std::vector<uint8_t> kEmpty;
  return index >= 0 && index < Count() ? fItems[index].Data : kEmpty;
}

int32_t TIEMarkerList::AddMarker(uint8_t type, const uint8_t* data, int32_t length) {
  if (!ValidMarkerLength(data, length)) return -1;
  fItems.push_back(TIEMarker{type, std::vector<uint8_t>(data, data + length)});
  return Count() - 1;
}

bool TIEMarkerList::SetMarker(int32_t index, uint8_t type, const uint8_t* data, int32_t length) {
  if (index < 0 || index >= Count() || !ValidMarkerLength(data, length)) return false;
  fItems[index] = TIEMarker{type, std::vector<uint8_t>(data, data + length)};
  return true;
}

void TIEMarkerList::InsertMarker(int32_t index, uint8_t type, const uint8_t* data, int32_t length) {
  if (!ValidMarkerLength(data, length)) return;
  // Out-of-range indexes are clamped rather than rejected: -5 inserts at the front and Count() + 3
  // appends. Only a bad length is silently ignored.
  index = std::clamp(index, 0, Count());
  fItems.insert(fItems.begin() + index, TIEMarker{type, std::vector<uint8_t>(data, data + length)});
}

void TIEMarkerList::DeleteMarker(int32_t index) {
  if (index >= 0 && index < Count()) fItems.erase(fItems.begin() + index);
}

void TIEMarkerList::DeleteMarkerInstances(uint8_t type) {
  std::erase_if(fItems, [type](const TIEMarker& m) { return m.Type == type; });
}

int32_t TIEMarkerList::IndexOf(uint8_t type) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[i].Type == type) return i;
  return -1;
}

void TIEMarkerList::ClearExcept(uint8_t type) {
  std::erase_if(fItems, [type](const TIEMarker& m) { return m.Type != type; });
}

void TIEMarkerList::Sort() {
  // A stable sort, so markers of one type keep the order they were read in.
  std::stable_sort(fItems.begin(), fItems.end(),
                   [](const TIEMarker& a, const TIEMarker& b) { return a.Type < b.Type; });
  // ICC chunks take the places the ICC chunks hold, in chunk-number order; other APP2
  // markers keep theirs.
  std::vector<size_t> iccPlaces;
  std::vector<TIEMarker> chunks;
  for (size_t i = 0; i < fItems.size(); ++i) {
    if (IsICCChunk(fItems[i])) {
      iccPlaces.push_back(i);
      chunks.push_back(std::move(fItems[i]));
    }
  }
  // Example: ICC chunks 2 and 1 sit at places 3 and 5, with another APP2 marker at 4. Afterwards
  // chunk 1 is at 3, the other marker stays at 4, and chunk 2 is at 5.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const TIEMarker& a, const TIEMarker& b) { return a.Data[12] < b.Data[12]; });
  for (size_t k = 0; k < iccPlaces.size(); ++k) fItems[iccPlaces[k]] = std::move(chunks[k]);

  const auto firstApp1 = std::find_if(fItems.begin(), fItems.end(),
                                      [](const TIEMarker& m) { return m.Type == kAPP1; });
  const auto exif = std::find_if(fItems.begin(), fItems.end(), IsEXIFBlock);
  // After the type sort the APP1 markers are contiguous. The rotation moves the EXIF block to the
  // first APP1 place and shifts the APP1 markers before it back one place, keeping their order. An
  // EXIF block is an APP1 marker, so firstApp1 is found whenever exif is.
  if (exif != fItems.end() && exif != firstApp1) std::rotate(firstApp1, exif, exif + 1);
}

// ---- TIEICC ----

bool TIEICC::IsValid() const {
  // The signature sits at offset 36 and the declared size in the first four bytes. A 3000-byte
  // profile that declares 2000 passes; one that declares 4000 fails.
  if (Raw.size() < 128 || std::memcmp(Raw.data() + 36, "acsp", 4) != 0) return false;
  const uint32_t declared = BigEndian32(Raw.data());
  return declared >= 128 && declared <= Raw.size();
}

// ---- TIEBitmapHolder ----

TIEBitmapHolder::TIEBitmapHolder() = default;
TIEBitmapHolder::~TIEBitmapHolder() = default;
TIEBitmapHolder::TIEBitmapHolder(TIEBitmapHolder&&) noexcept = default;
TIEBitmapHolder& TIEBitmapHolder::operator=(TIEBitmapHolder&&) noexcept = default;

TIEBitmapHolder::TIEBitmapHolder(const TIEBitmapHolder& other) {
  // A holder without a bitmap copies as one without; otherwise a new bitmap takes the other's
  // contents through Assign.
  if (other.fBitmap) {
    fBitmap = std::make_unique<TIEBitmap>();
    fBitmap->Assign(other.fBitmap.get());
  }
}

TIEBitmapHolder& TIEBitmapHolder::operator=(const TIEBitmapHolder& other) {
  if (this != &other) {
    // The copy is completed before anything is replaced, so an exception while copying leaves this
    // holder as it was.
    TIEBitmapHolder copy(other);
    fBitmap = std::move(copy.fBitmap);
  }
  return *this;
}

TIEBitmap& TIEBitmapHolder::Ensure() {
  if (!fBitmap) fBitmap = std::make_unique<TIEBitmap>();
  return *fBitmap;
}

void TIEBitmapHolder::Reset(std::unique_ptr<TIEBitmap> bitmap) {
  fBitmap = std::move(bitmap);
}

// ---- TIOParams ----

TIOParams::TIOParams() {
  // No bitmap is attached yet, so Width and Height stay 0 and, since fOwnedByImageIO starts true,
  // the global default resolution is used.
  SetDefaultParams();
}

void TIOParams::Attach(const TIEBitmap* bitmap, bool ownedByImageIO) {
  // Only the pointer is stored, with no ownership. Width and Height follow the bitmap only at the
  // next SetDefaultParams.
  fAttachedBitmap = bitmap;
  fOwnedByImageIO = ownedByImageIO;
}

void TIOParams::SetDpi(int32_t dpi) {
  SetDpiX(dpi);
  SetDpiY(dpi);
}

void TIOParams::SetDpiX(int32_t dpi) {
  // The resolution is mirrored into the EXIF field so that both say the same thing.
  DpiX = dpi;
  EXIF_XResolution = dpi;
}

void TIOParams::SetDpiY(int32_t dpi) {
  DpiY = dpi;
  EXIF_YResolution = dpi;
}

void TIOParams::SetWidth(int32_t width) {
  Width = width;
  LoadToWidth = width;
}

void TIOParams::SetHeight(int32_t height) {
  Height = height;
  LoadToHeight = height;
}

void TIOParams::SetImageIndex(int32_t index) {
  // One index is copied into each format's own index field.
  ImageIndex = index;
  TIFF_ImageIndex = index;
  GIF_ImageIndex = index;
  ICO_ImageIndex = index;
  CUR_ImageIndex = index;
}

void TIOParams::SetImageCount(int32_t count) {
  ImageCount = count;
  TIFF_ImageCount = count;
  GIF_ImageCount = count;
}

void TIOParams::SetEnableAdjustOrientation(bool enable) {
  EnableAdjustOrientation = enable;
  TIFF_EnableAdjustOrientation = enable;
  JPEG_EnableAdjustOrientation = enable;
}

void TIOParams::SetDefaultParams() {
  // The private constructor only runs the member initialisers. Using the public one here would
  // call SetDefaultParams again without end.
  TIOParams fresh{TInitialValues{}};
  fresh.fAttachedBitmap = fAttachedBitmap;
  fresh.fOwnedByImageIO = fOwnedByImageIO;
  if (fAttachedBitmap) {
    fresh.Width = fAttachedBitmap->Width();
    fresh.Height = fAttachedBitmap->Height();
  }
  const TIEGlobalSettings& g = IEGlobalSettings();
  // A record owned by the image I/O object takes the global default resolution, while one
  // belonging to a bitmap keeps its own DpiX and DpiY.
  if (fOwnedByImageIO) {
    fresh.DpiX = g.DefaultDpiX;
    fresh.DpiY = g.DefaultDpiY;
  } else {
    fresh.DpiX = DpiX;
    fresh.DpiY = DpiY;
  }
  const TIOParamDefaults& d = g.IOParamDefaults;
  fresh.SetEnableAdjustOrientation(d.EnableAdjustOrientation);
  fresh.JPEG_Quality = d.JPEG_Quality;
  // TIFF's JPEG compression takes the same default quality as JPEG.
  fresh.TIFF_JPEGQuality = d.JPEG_Quality;
  // Out-of-range globals are clamped into the enumerations: a DCT method of 7 becomes
  // ioJPEG_FLOAT, and a scale of -1 becomes ioJPEG_AUTOCALC.
  fresh.JPEG_DCTMethod = static_cast<TIOJPEGDctMethod>(std::clamp(d.JPEG_DCTMethod, 0, 2));
  fresh.JPEG_Scale = static_cast<TIOJPEGScale>(std::clamp(d.JPEG_Scale, 0, 4));
  fresh.PSD_LoadLayers = d.PSD_LoadLayers;
  fresh.RAW_EmbeddedMinWidth = d.RAW_EmbeddedMinWidth;
  fresh.RAW_EmbeddedMinHeight = d.RAW_EmbeddedMinHeight;
  fresh.RAW_QuickInterpolate = d.RAW_QuickInterpolate;
  fresh.RAW_UseAutoWB = d.RAW_UseAutoWB;
  fresh.RAW_UseCameraWB = d.RAW_UseCameraWB;
  fresh.TGA_Date = Today();
  *this = std::move(fresh);
}

void TIOParams::ResetInfo(TIEMetaInfoItems items) {
  // An empty set selects every kind.
  const bool all = items.Empty();
  const auto has = [&](TIEMetaInfoItem i) { return all || items.Contains(i); };
  if (has(ierIPTC)) IPTC_Info.Clear();
  if (has(ierJPEGMarkers)) {
    // Unless ICC is also being cleared, the APP2 markers survive; they include any ICC_PROFILE
    // chunks.
    if (has(ierICC))
      JPEG_MarkerList.Clear();
    else
      JPEG_MarkerList.ClearExcept(kAPP2);
  }
  // Assigning a fresh base resets every EXIF field, EXIF_Bitmap included, and leaves the rest of
  // the record alone.
  if (has(ierEXIF)) static_cast<TIEEXIFFields&>(*this) = TIEEXIFFields{};
  if (has(ierDicomTags)) {
    // These are the neutral values: slope 1 and intercept 0 leave stored values unchanged.
    DICOM_RescaleIntercept = 0;
    DICOM_RescaleSlope = 1.0;
    DICOM_WindowCenter = 0;
    DICOM_WindowWidth = 0;
  }
  if (has(ierOtherTextMeta)) {
    GIF_Comments.clear();
    PNG_TextKeys.clear();
    PNG_TextValues.clear();
    TIFF_DocumentName.clear();
    TIFF_ImageDescription.clear();
    TIFF_PageName.clear();
    TGA_Descriptor.clear();
    TGA_Author.clear();
    TGA_ImageName.clear();
    PXM_Comments.clear();
    PS_Title.clear();
    PDF_Title.clear();
    PDF_Author.clear();
    PDF_Subject.clear();
    PDF_Keywords.clear();
    PDF_Creator.clear();
    PDF_Producer.clear();
    PDF_CreateDate.clear();
    PDF_ModifyDate.clear();
    PDF_FileVersion.clear();
  }
  if (has(ierXMP)) XMP_Info.clear();
  if (has(ierICC)) {
    // The ICC kind also covers the PNG colour chunks and the HEIF numeric colour description.
    PNG_Gamma = 0;
    PNG_HasChromaticities = false;
    PNG_SRGBIntent = -1;
    InputICCProfile.Clear();
    HEIF_ColourPrimaries = -1;
    HEIF_TransferCharacteristics = -1;
    HEIF_MatrixCoefficients = -1;
    HEIF_FullRange = true;
  }
}

void TIOParams::UpdateBitDepth(int32_t pixelFormat, int32_t outputFileType) {
  struct Row {
    int32_t bits, samples;
    TIOJPEGColorspace jpeg;
    TIOJ2000ColorSpace j2000;
    TIOTIFFPhotometInterpret tiff;
  };
  // Indexed by pixel format; ieNull changes nothing.
  static constexpr Row kRows[kIEPixelFormatCount] = {
      {0, 0, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB},                 // ieNull
      {1, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},   // ie1g
      {8, 1, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGBPALETTE},          // ie8p
      {8, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},   // ie8g
      {16, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},  // ie16g
      {8, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB},                 // ie24RGB
      {32, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},  // ie32f
      {8, 4, ioJPEG_CMYK, ioJ2000_RGB, ioTIFF_CMYK},                 // ieCMYK
      {16, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB},                // ie48RGB
      {8, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_CIELAB},              // ieCIELab
      {8, 4, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB},                 // ie32RGB
  };
  // ieNull and formats that IsValidPixelFormat rejects leave the table fields alone. The steps
  // after this block still run for them.
  if (IsValidPixelFormat(pixelFormat) && pixelFormat != ieNull) {
    const Row& r = kRows[pixelFormat];
    BitsPerSample = r.bits;
    SamplesPerPixel = r.samples;
    JPEG_ColorSpace = r.jpeg;
    J2000_ColorSpace = r.j2000;
    TIFF_PhotometInterpret = r.tiff;
    // This only ever turns transparency handling on; other formats never turn it off.
    if (pixelFormat == ie32RGB) BMP_HandleTransparency = true;
  }
  TIFF_JPEGColorSpace = JPEG_ColorSpace;
  if (outputFileType == iofGIF || outputFileType == iofPCX) {
    // Example: ie48RGB saved as GIF goes from 16 bits × 3 samples to 8 × 3, and ieCMYK saved as
    // PCX goes from 8 × 4 to 8 × 3.
    BitsPerSample = std::min(BitsPerSample, 8);
    SamplesPerPixel = std::min(SamplesPerPixel, 3);
  }
}

}  // namespace quillmere
