/*
 * Writes a bitmap as a JPEG through libjpeg-turbo, changing the bitmap and params as it goes.
 * WriteJpegStream checks the size and pixel format, and PrepareMarkers rebuilds the APP13
 * (resolution, IPTC), EXIF and XMP markers in params.JPEG_MarkerList from the metadata fields.
 * Once the coder has started, AddIccChunks turns the ICC profile into APP2 chunks, and the sorted
 * list is written before any pixel row. WriteRows then feeds each scanline, converted to BGR or
 * CMYK where needed. A coder error is read from the encoder, the TEncoderGuard destroys the
 * encoder, and only then is the error thrown as EIEJpegException.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/iptc.h"
#include "imageio/jpeg/jpeg_glue.h"
#include "imageio/jpeg/jpeg_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

constexpr uint8_t kApp1 = JPEG_APP0 + 1;
constexpr uint8_t kApp2 = JPEG_APP0 + 2;
constexpr uint8_t kApp13 = JPEG_APP0 + 13;
constexpr uint8_t kApp14 = JPEG_APP0 + 14;  // Adobe: libjpeg writes its own when needed
constexpr char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";  // with its zero byte
constexpr char kPhotoshopHeader[] = "Photoshop 3.0";           // with its zero byte
constexpr char kIccSignature[] = "ICC_PROFILE";                // with its zero byte
constexpr size_t kIccChunkBytes = 32000;

bool StartsWith(const TIEMarker& m, const char* text, size_t length) {
  return m.Data.size() >= length && std::memcmp(m.Data.data(), text, length) == 0;
}

bool IsExif(const TIEMarker& m) {
  // The two zero bytes after "Exif" are compared explicitly, so 6 bytes are checked.
  return m.Type == kApp1 && StartsWith(m, "Exif\0\0", 6);
}
// An EXIF APP1 marker whose data does not start a TIFF structure: the rest of a block that
// some writers spread over several markers.
bool IsExifContinuation(const TIEMarker& m) {
  return IsExif(m) && !StartsWith(m, "Exif\0\0II*\0", 10) && !StartsWith(m, "Exif\0\0MM\0*", 10);
}
bool IsXmp(const TIEMarker& m) {
  // sizeof counts the terminating zero, so the header and its zero byte must both match.
  return m.Type == kApp1 && StartsWith(m, kXmpHeader, sizeof(kXmpHeader));
}
bool IsPhotoshop(const TIEMarker& m) {
  return m.Type == kApp13 && StartsWith(m, kPhotoshopHeader, sizeof(kPhotoshopHeader));
}

template <typename Predicate>
int32_t FirstIndex(const TIEMarkerList& list, Predicate predicate) {
  for (int32_t i = 0; i < list.Count(); ++i)
    if (predicate(list.Items()[static_cast<size_t>(i)])) return i;
  // -1 when no marker matches; callers pass this index on without checking it.
  return -1;
}

// JFIF densities are 16-bit; 0 or less means "not stated".
uint16_t Density(int32_t dpi, int32_t fallback) {
  if (dpi <= 0) dpi = fallback;
  // dpi 0 with fallback 96 gives 96, and dpi 100000 gives 65535. A fallback of 0 or less is raised
  // to 1.
  return static_cast<uint16_t>(std::clamp(dpi, 1, 0xFFFF));
}

// The metadata markers made anew from the fields before the coder runs.
void PrepareMarkers(const TIEBitmap& bitmap, TIOParams& params) {
  TIEMarkerList& list = params.JPEG_MarkerList;
  const TIEGlobalSettings& global = IEGlobalSettings();

  const int32_t app13 = FirstIndex(list, IsPhotoshop);
  if (app13 >= 0) {
    std::vector<uint8_t> block = list.MarkerData(app13);
    // The marker is replaced only when IESetAPP13Resolution reports success; otherwise the stored
    // block is written unchanged.
    if (IESetAPP13Resolution(block, Density(params.DpiX, global.DefaultDpiX),
                             Density(params.DpiY, global.DefaultDpiY)))
      list.SetMarker(app13, kApp13, block.data(), static_cast<int32_t>(block.size()));
  }

  const TIEIPTCInfoList& iptc = params.IPTC_Info;
  // IPTC is rebuilt when the user edited it, or when fields exist but the list holds no markers at
  // all.
  if (iptc.UserChanged || (iptc.Count() > 0 && list.Count() == 0)) {
    const int32_t at = list.IndexOf(kApp13);
    std::vector<uint8_t> block;
    if (IESaveIPTCToAPP13(iptc, at >= 0 ? &list.MarkerData(at) : nullptr, block)) {
      // A successful save that yields no bytes means the APP13 marker is removed rather than
      // written empty.
      if (block.empty()) {
        list.DeleteMarker(at);
      } else if (at >= 0) {
        list.SetMarker(at, kApp13, block.data(), static_cast<int32_t>(block.size()));
      } else {
        list.AddMarker(kApp13, block);
      }
    }
  }

  if (params.EXIF_HasEXIFData) {
    // The block read with the fields, if any, is the one rewritten: what the fields do not
    // hold (other tags, the maker note's layout, the thumbnail) comes from it.
    const int32_t stored = FirstIndex(list, IsExif);
    const std::vector<uint8_t> block =
        SaveEXIFToStandardBuffer(params, bitmap.Width(), bitmap.Height(), list.MarkerData(stored));
    // The rewritten block is appended at the end, and the Sort before writing decides its final
    // place.
    list.DeleteMarker(stored);
    // Continuations of a block too long for one marker are stale once it is rewritten.
    for (int32_t i = list.Count() - 1; i >= 0; --i)
      if (IsExifContinuation(list.Items()[static_cast<size_t>(i)])) list.DeleteMarker(i);
    if (!block.empty()) list.AddMarker(kApp1, block);
  }

  // The first XMP marker is always dropped, so no XMP is written when XMP_Info is empty.
  list.DeleteMarker(FirstIndex(list, IsXmp));
  if (!params.XMP_Info.empty()) {
    std::vector<uint8_t> block(kXmpHeader, kXmpHeader + sizeof(kXmpHeader));
    block.insert(block.end(), params.XMP_Info.begin(), params.XMP_Info.end());
    list.AddMarker(kApp1, block);  // a packet too long for one marker is not written
  }
}

// An ICC profile that is valid and not yet applied to the pixels replaces the APP2 markers.
void AddIccChunks(TIOParams& params) {
  const TIEICC& icc = params.InputICCProfile;
  // An applied profile means the pixels were already converted, so tagging them with it again is
  // skipped.
  if (icc.IsEmpty() || !icc.IsValid() || icc.Applied) return;
  // For a 70000-byte profile, count is 3, and the chunks hold 32000, 32000 and 6000 bytes.
  const size_t count = (icc.Raw.size() + kIccChunkBytes - 1) / kIccChunkBytes;
  // The sequence number and count are single bytes, so past 255 chunks nothing is added and the
  // existing APP2 markers are kept.
  if (count > 255) return;
  TIEMarkerList& list = params.JPEG_MarkerList;
  // Every APP2 marker is removed, not only ICC ones, before the new chunks go in.
  list.DeleteMarkerInstances(kApp2);
  for (size_t i = 0; i < count; ++i) {
    const size_t from = i * kIccChunkBytes;
    const size_t to = std::min(icc.Raw.size(), from + kIccChunkBytes);
    std::vector<uint8_t> chunk(kIccSignature, kIccSignature + sizeof(kIccSignature));
    // The chunk's 1-based sequence number comes first, then the total count.
    chunk.push_back(static_cast<uint8_t>(i + 1));
    chunk.push_back(static_cast<uint8_t>(count));
    chunk.insert(chunk.end(), icc.Raw.begin() + static_cast<ptrdiff_t>(from),
                 icc.Raw.begin() + static_cast<ptrdiff_t>(to));
    list.AddMarker(kApp2, chunk);
  }
}

TJpegEncodeSettings SettingsFor(const TIEBitmap& bitmap, const TIOParams& params) {
  const TIEGlobalSettings& global = IEGlobalSettings();
  TJpegEncodeSettings s{};
  s.width = static_cast<JDIMENSION>(bitmap.Width());
  s.height = static_cast<JDIMENSION>(bitmap.Height());
  // RGB input is handed over in the bitmap's own B, G, R order; libjpeg-turbo reorders.
  s.inColorSpace = JCS_EXT_BGR;
  // Three components match the BGR input layout; the CMYK cases below switch to four.
  s.inputComponents = 3;
  switch (params.JPEG_ColorSpace) {
    case ioJPEG_RGB:
      s.jpegColorSpace = JCS_RGB;
      break;
    case ioJPEG_GRAYLEV:
      s.jpegColorSpace = JCS_GRAYSCALE;
      break;
    case ioJPEG_CMYK:
      s.inColorSpace = JCS_CMYK;
      s.inputComponents = 4;
      s.jpegColorSpace = JCS_CMYK;
      s.forceJfifHeader = true;
      break;
    case ioJPEG_YCbCrK:
      s.inColorSpace = JCS_CMYK;
      s.inputComponents = 4;
      s.jpegColorSpace = JCS_YCCK;
      break;
    default:
      s.jpegColorSpace = JCS_YCbCr;
      s.setLumaSampling = true;
      // NONE gives luma factors 1x1, MEDIUM gives 2x1, and any other setting gives 2x2.
      s.lumaH = params.JPEG_CromaSubsampling == ioJPEG_NONE ? 1 : 2;
      s.lumaV = params.JPEG_CromaSubsampling == ioJPEG_MEDIUM ||
                        params.JPEG_CromaSubsampling == ioJPEG_NONE
                    ? 1
                    : 2;
      break;
  }
  s.xDensity = Density(params.DpiX, global.DefaultDpiX);
  s.yDensity = Density(params.DpiY, global.DefaultDpiY);
  s.dctMethod = params.JPEG_DCTMethod == ioJPEG_IFAST   ? JDCT_IFAST
                : params.JPEG_DCTMethod == ioJPEG_FLOAT ? JDCT_FLOAT
                                                        : JDCT_ISLOW;
  s.optimizeCoding = params.JPEG_OptimalHuffman;
  // Smoothing is clamped to 0..100 and quality to 1..100; a quality of 0 becomes 1.
  s.smoothingFactor = std::clamp(params.JPEG_Smooth, 0, 100);
  s.quality = std::clamp(params.JPEG_Quality, 1, 100);
  s.progressive = params.JPEG_Progressive;
  return s;
}

void ExpandBits(const uint8_t* bits, uint8_t* bgr, int32_t width) {
  for (int32_t x = 0; x < width; ++x, bgr += 3) {
    // Pixel 10 reads byte 1, bit 7-2=5, counting from the most significant bit. A set bit becomes
    // white (255) and a clear bit black.
    const uint8_t v = (bits[x >> 3] >> (7 - (x & 7)) & 1) != 0 ? 255 : 0;
    bgr[0] = bgr[1] = bgr[2] = v;
  }
}

// Alpha merged onto white: c' = 255 + floor((c - 255) * alpha / 256).
void MergeOntoWhite(uint8_t* bgr, const uint8_t* alpha, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    for (int i = 0; i < 3; ++i, ++bgr)
      *bgr = static_cast<uint8_t>(255 + (((*bgr - 255) * alpha[x]) >> 8));
  }
}

// B, G, R to the stored (inverted) C, M, Y, K of the conversion without a colour profile.
void BgrToCmyk(const uint8_t* bgr, uint8_t* cmyk, int32_t width) {
  for (int32_t x = 0; x < width; ++x, bgr += 3, cmyk += 4) {
    const unsigned r = bgr[2], g = bgr[1], b = bgr[0];
    // For r=128, g=64, b=0: k=128, so C=255, M=127, Y=0 and K=128. Black (k=0) becomes 255, 255,
    // 255, 0.
    const unsigned k = std::max({r, g, b});
    cmyk[0] = k > 0 ? static_cast<uint8_t>(r * 255 / k) : 255;
    cmyk[1] = k > 0 ? static_cast<uint8_t>(g * 255 / k) : 255;
    cmyk[2] = k > 0 ? static_cast<uint8_t>(b * 255 / k) : 255;
    cmyk[3] = static_cast<uint8_t>(k);
  }
}

// Rows top to bottom, each converted only as far as it must be; false after a coder error.
bool WriteRows(TJpegEncoder& e, TIEBitmap& bitmap, bool cmykInput, TProgressRec& progress) {
  const int32_t width = bitmap.Width();
  const int32_t height = bitmap.Height();
  const bool bits = bitmap.PixelFormat() == ie1g;
  TIEBitmap* alpha = bitmap.HasAlphaChannel() ? bitmap.GetAlphaChannelOpt() : nullptr;
  std::vector<uint8_t> bgr;
  // Rows that must change are copied into this buffer first, so the bitmap's own scanlines are
  // never altered by the merge or expansion.
  if (bits || alpha != nullptr || cmykInput) bgr.resize(size_t(width) * 3);
  std::vector<uint8_t> cmyk(cmykInput ? size_t(width) * 4 : 0);
  while (e.cinfo.next_scanline < e.cinfo.image_height) {
    const auto y = static_cast<int32_t>(e.cinfo.next_scanline);
    uint8_t* row = bitmap.ScanLine(y);
    // A missing row stops the write through Aborting but returns true, so the caller raises no
    // coder error and skips finishing.
    if (row == nullptr) {
      progress.Aborting = true;
      return true;
    }
    if (bits) {
      ExpandBits(row, bgr.data(), width);
      row = bgr.data();
    } else if (!bgr.empty()) {
      std::memcpy(bgr.data(), row, bgr.size());
      row = bgr.data();
    }
    if (alpha != nullptr) {
      const uint8_t* a = alpha->ScanLine(y);
      if (a != nullptr) MergeOntoWhite(row, a, width);
    }
    if (cmykInput) {
      BgrToCmyk(row, cmyk.data(), width);
      row = cmyk.data();
    }
    if (!JpegEncoderWriteRow(e, row)) return false;
    // At y=49 of 200 rows, 50*100/200 gives 25 percent.
    progress.Report(static_cast<int32_t>(int64_t{y + 1} * 100 / height));
    if (progress.Aborting) break;
  }
  return true;
}

// Destroys the encoder when the scope ends, on every path including exceptions. Copying is deleted
// so the destroy runs exactly once.
class TEncoderGuard {
 public:
  explicit TEncoderGuard(TJpegEncoder& e) : fEncoder(e) {}
  ~TEncoderGuard() { JpegEncoderDestroy(fEncoder); }
  TEncoderGuard(const TEncoderGuard&) = delete;
  TEncoderGuard& operator=(const TEncoderGuard&) = delete;

 private:
  TJpegEncoder& fEncoder;
};

std::string CoderMessage(int code) {
  char text[64];
  // The reported number is the coder's code plus one.
  if (code == JERR_SOF_UNSUPPORTED) {
    std::snprintf(text, sizeof(text), "%s (#%d)", "Unsupported JPEG process", code + 1);
  } else {
    std::snprintf(text, sizeof(text), "JPEG Corrupted (#%d)", code + 1);
  }
  return text;
}

}  // namespace

void WriteJpegStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress) {
  // An empty bitmap aborts without a message.
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    progress.Aborting = true;
    return;
  }
  if (bitmap.Width() > kJpegMaxSide || bitmap.Height() > kJpegMaxSide) {
    progress.Fail("JPEG cannot hold a side longer than 65500 pixels (the image is " +
                  std::to_string(bitmap.Width()) + " x " + std::to_string(bitmap.Height()) + ")");
    return;
  }
  if (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB) {
    // The caller's bitmap itself is converted; a failed conversion aborts silently.
    bitmap.ConvertToPixelFormat(ie24RGB);
    if (bitmap.PixelFormat() != ie24RGB) {
      progress.Aborting = true;
      return;
    }
  }
  PrepareMarkers(bitmap, params);

  std::unique_ptr<TJpegEncoder> encoder;
  try {
    encoder = std::make_unique<TJpegEncoder>();
  } catch (const std::bad_alloc&) {
    progress.Aborting = true;
    return;
  }
  TJpegEncoder& e = *encoder;
  // -1 means no coder error was recorded.
  int errorCode = -1;
  {
    const TEncoderGuard guard(e);
    const TJpegEncodeSettings settings = SettingsFor(bitmap, params);
    // Setup must precede Start, and markers can only be written after Start and before the first
    // row.
    bool ok = JpegEncoderCreate(e, stream, progress.Aborting) && !progress.Aborting &&
              JpegEncoderSetup(e, settings) && JpegEncoderStart(e);
    if (ok) {
      // The ICC chunks are added to params only once the coder has started successfully.
      AddIccChunks(params);
      params.JPEG_MarkerList.Sort();
      for (const TIEMarker& m : params.JPEG_MarkerList.Items()) {
        // APP14 markers from the list are skipped because libjpeg writes its own Adobe marker when
        // it needs one.
        if (m.Type == kApp14) continue;
        ok = JpegEncoderWriteMarker(e, m.Type, m.Data.data(), static_cast<unsigned>(m.Data.size()));
        if (!ok) break;
      }
    }
    // Both the CMYK and YCbCrK settings take CMYK input, so both get the BgrToCmyk conversion.
    if (ok) ok = WriteRows(e, bitmap, settings.inColorSpace == JCS_CMYK, progress);
    if (ok && !progress.Aborting) ok = JpegEncoderFinish(e);
    // The code is read here, while the guard still keeps the encoder alive.
    if (!ok) errorCode = e.err.errorCode;
  }
  // The throw comes after the guard's scope, so the encoder is already destroyed.
  // JERR_TOO_LITTLE_DATA is never reported.
  if (errorCode >= 0 && errorCode != JERR_TOO_LITTLE_DATA)
    throw EIEJpegException(CoderMessage(errorCode));
}

}  // namespace quillmere
