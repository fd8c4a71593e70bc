#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/filters.h"
#include "imaging/pixel_formats.h"

namespace quillmere {

enum TIEBitmapOrigin : int32_t { ieboBOTTOMLEFT = 0, ieboTOPLEFT = 1 };
enum TIELocation : int32_t { ieMemory = 0, ieFile = 1, ieTBitmap = 2 };
enum TIEDitherMethod : int32_t { ieOrdered = 0, ieThreshold = 1, ieDithering = 2 };
enum TIEMemoryAllocator : int32_t { iemaVCL = 0, iemaSystem = 1, iemaAuto = 2 };

class TIEFileBuffer;  // temporary-file store, bitmap_storage.h

// The one in-memory raster of the system.
//
// Row addressing: ScanLine(0) is always the top row of the picture as displayed,
// whatever the storage and origin. For a file-backed bitmap (location ieFile) only the
// address of the most recent ScanLine call is valid; code that needs several rows at
// once uses GetRow/FreeRow. Memory bitmaps may be read row-wise from several threads.
class TIEBitmap {
 public:
  TIEBitmap();
  TIEBitmap(int32_t width, int32_t height, TIEPixelFormat format);
  ~TIEBitmap();
  TIEBitmap(const TIEBitmap&) = delete;
  TIEBitmap& operator=(const TIEBitmap&) = delete;

  // Reallocates when fFullReallocate is set or size or format differ; false (and
  // size 0 x 0) for non-positive sizes, ieNull or a value outside the enumeration.
  bool Allocate(int32_t width, int32_t height, TIEPixelFormat format);
  // ie24RGB filled with `fillColour`; clNone gives a fully transparent alpha plane,
  // an alpha below 255 an alpha plane filled with it.
  bool Allocate(int32_t width, int32_t height, TColor fillColour, int32_t alpha);

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  TIEPixelFormat PixelFormat() const { return fPixelFormat; }
  // Converts the pixels when the format differs (ConvertToPixelFormat).
  void SetPixelFormat(TIEPixelFormat format);
  int32_t BitCount() const { return fBitCount; }
  int32_t ChannelCount() const { return fChannelCount; }
  int64_t RowLen() const { return fRowLen; }
  bool IsEmpty() const;

  uint8_t* ScanLine(int32_t row);
  const uint8_t* ScanLine(int32_t row) const;
  // Row access that stays valid until FreeRow, also for file-backed bitmaps.
  uint8_t* GetRow(int32_t row);
  void FreeRow(int32_t row);

  // Colour map: 256 entries for ie8p, none otherwise; out-of-range indexes are ignored
  // (GetPalette then returns black).
  TRGB GetPalette(int32_t index) const;
  void SetPalette(int32_t index, TRGB colour);
  TRGB* GetPaletteBuffer() { return fRGBPalette.data(); }
  const TRGB* GetPaletteBuffer() const { return fRGBPalette.data(); }
  int32_t PaletteLen() const { return static_cast<int32_t>(fRGBPalette.size()); }
  int32_t PaletteUsed() const { return fPaletteUsed; }
  void SetPaletteUsed(int32_t used);
  void CopyPaletteTo(TIEBitmap& target) const;

  // Alpha plane: an ie8g bitmap of the same size, 0 transparent .. 255 opaque.
  TIEBitmap* GetAlphaChannel();  // created on demand, filled with 255
  TIEBitmap* GetAlphaChannelOpt() { return fAlphaChannel.get(); }
  const TIEBitmap* GetAlphaChannelOpt() const { return fAlphaChannel.get(); }
  bool HasAlphaChannel(bool validate = false);
  void RemoveAlphaChannel(bool merge = false, TColor backgroundColour = 0x00FFFFFF);
  void ReplaceAlphaChannel(std::unique_ptr<TIEBitmap> plane);
  std::unique_ptr<TIEBitmap> DetachAlphaChannel(bool create = false);
  bool IsAlpha() const { return fIsAlpha; }
  bool Full() const { return fFull; }
  void SetFull(bool full) { fFull = full; }

  void FreeImage(bool freeAlpha = true);

  void Assign(const TIEBitmap* source) { AssignEx(source, true); }
  void AssignEx(const TIEBitmap* source, bool assignParams);
  void AssignImage(const TIEBitmap* source);
  void SwitchTo(TIEBitmap& target);
  void ConvertToPixelFormat(TIEPixelFormat format);
  bool CheckFormat(TIEPixelFormatSet allowedFormats, bool autoConvert);
  // Fills this allocated bitmap from a source of the same size; nothing otherwise.
  void CopyAndConvertFormat(const TIEBitmap& source);

  // Resizes in place; with shrinkOnly only when both new sides are smaller.
  void Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filterType = rfFastLinear,
                bool maintainAspectRatio = false, bool shrinkOnly = false);
  void Resample(double scaleBy, TResampleFilter filterType = rfFastLinear);

  TIEBitmapOrigin Origin() const { return fOrigin; }
  void SetOrigin(TIEBitmapOrigin origin);  // takes effect at the next allocation
  TIELocation Location() const { return fLocation; }
  void SetLocation(TIELocation location);  // takes effect at the next allocation
  int64_t MinFileSize() const { return fMinFileSize; }
  void SetMinFileSize(int64_t bytes) { fMinFileSize = bytes; }
  TIEDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TIEDitherMethod m) { fDefaultDitherMethod = m; }
  double BlackValue() const { return fBlackValue; }
  double WhiteValue() const { return fWhiteValue; }
  void SetBlackValue(double v) { fBlackValue = v; }
  void SetWhiteValue(double v) { fWhiteValue = v; }
  int32_t BitAlignment() const { return fBitAlignment; }
  void SetBitAlignment(int32_t bits);  // 8, 16, 32 or 64; takes effect at next allocation
  TIEMemoryAllocator MemoryAllocator() const { return fMemoryAllocator; }
  void SetMemoryAllocator(TIEMemoryAllocator a) { fMemoryAllocator = a; }
  void SetFullReallocate() { fFullReallocate = true; }

 private:
  bool AllocateImage();
  void ReleaseStorage();

  std::unique_ptr<TIEFileBuffer> fMemMap;
  std::vector<TRGB> fRGBPalette;
  int32_t fPaletteUsed = 256;
  std::unique_ptr<TIEBitmap> fAlphaChannel;
  uint8_t* fMemory = nullptr;
  uint8_t* fRealMemory = nullptr;
  TIEMemoryAllocator fRealMemoryAllocator = iemaVCL;  // how fRealMemory was obtained
  TIEBitmapOrigin fOrigin = ieboBOTTOMLEFT;
  int32_t fWidth = 0;
  int32_t fHeight = 0;
  int32_t fBitCount = 0;
  int32_t fChannelCount = 0;
  int64_t fRowLen = 0;
  TIEPixelFormat fPixelFormat = ieNull;
  bool fIsAlpha = false;
  TIELocation fLocation = ieFile;
  bool fFull = false;
  int64_t fMinFileSize = 0;
  TIEDitherMethod fDefaultDitherMethod = ieThreshold;
  double fBlackValue = 0;
  double fWhiteValue = 0;
  int32_t fBitAlignment = 32;
  TIEMemoryAllocator fMemoryAllocator = iemaAuto;
  bool fFullReallocate = true;
};

}  // namespace quillmere
