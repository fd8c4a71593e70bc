#pragma once

#include <cstddef>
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

  // Reallocates when fFullReallocate is set, the bitmap is empty, or size or format
  // differ; false (and size 0 x 0) for non-positive sizes, ieNull, a value outside the
  // enumeration (the format then becomes ieNull) or when no storage can be had.
  bool Allocate(int32_t width, int32_t height, TIEPixelFormat format);
  // ie24RGB filled with `fillColour`; clNone gives a fully transparent alpha plane,
  // an alpha below 255 an alpha plane filled with it (clamped to 0), 255 or more none.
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

  // Address of logical row `row` (0 = top); nullptr for a row outside 0..Height-1 or an
  // empty bitmap.
  uint8_t* ScanLine(int32_t row);
  const uint8_t* ScanLine(int32_t row) const;
  // Row access that stays valid until FreeRow (or the release of the pixels), also for
  // file-backed bitmaps; each GetRow needs its own FreeRow. nullptr like ScanLine.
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
  // Created on demand, filled with 255, stored by the same location rule as this bitmap.
  // nullptr for an empty bitmap, for a bitmap that is itself an alpha plane, or when the
  // plane cannot be allocated.
  TIEBitmap* GetAlphaChannel();
  TIEBitmap* GetAlphaChannelOpt() { return fAlphaChannel.get(); }
  const TIEBitmap* GetAlphaChannelOpt() const { return fAlphaChannel.get(); }
  // With `validate`, a plane that is 255 everywhere is discarded first.
  bool HasAlphaChannel(bool validate = false);
  // With `merge`, an ie24RGB image is first blended onto the background colour.
  void RemoveAlphaChannel(bool merge = false, TColor backgroundColour = 0x00FFFFFF);
  // Takes ownership of `plane` (nullptr removes the plane). Raises EIEException when the
  // plane is not ie8g of this bitmap's size or when this bitmap is itself an alpha plane.
  void ReplaceAlphaChannel(std::unique_ptr<TIEBitmap> plane);
  // Hands the plane (created first when `create` is set) to the caller as an ordinary
  // bitmap; nullptr when there is none.
  std::unique_ptr<TIEBitmap> DetachAlphaChannel(bool create = false);
  bool IsAlpha() const { return fIsAlpha; }
  bool Full() const { return fFull; }
  void SetFull(bool full) { fFull = full; }

  void FreeImage(bool freeAlpha = true);

  void Assign(const TIEBitmap* source) { AssignEx(source, true); }
  // Makes this bitmap an independent copy of `source` (pixels, alpha plane unless this is
  // an alpha plane, colour map, dither method, black and white values), keeping this
  // bitmap's own location rule. `assignParams` copies the source's I/O parameters once
  // bitmaps carry them. A null source does nothing.
  void AssignEx(const TIEBitmap* source, bool assignParams);
  // Copies pixels and colour map only; this bitmap's alpha plane stays as long as its
  // size still matches. Does nothing for a null or empty source.
  void AssignImage(const TIEBitmap* source);
  // Moves the whole image into `target` (released first) without copying; the target
  // also takes this bitmap's settings (location rule, alignment, allocator, dither method,
  // black and white values), and this bitmap is left empty with its settings. Does
  // nothing when `target` is this bitmap, its alpha plane or its owner.
  void SwitchTo(TIEBitmap& target);
  // Keeps the image untouched when the new format cannot be allocated; ieNull releases
  // it; a value outside the enumeration is ignored.
  void ConvertToPixelFormat(TIEPixelFormat format);
  // Makes the pixel format one of `allowedFormats` (an empty set allows all), converting
  // when `autoConvert` is set; false when the format does not fit afterwards.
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
  // Takes effect at the next allocation, where the size still decides between memory and
  // file. There is no platform bitmap in the core: ieTBitmap means memory.
  void SetLocation(TIELocation location);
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
  bool AllocateMemory(int64_t size);
  bool CreateFileStorage(int64_t size);
  // Frees pixels and row mappings; the alpha plane and the size fields stay.
  void ReleaseStorage();
  uint8_t* RowAddress(int32_t row) const;
  int64_t FileRowOffset(int32_t row) const;
  void FillRows(const uint8_t* pattern, int64_t patternLen);
  void CopyRowsFrom(const TIEBitmap& source);
  // An empty alpha plane that follows this bitmap's location rule.
  std::unique_ptr<TIEBitmap> NewAlphaPlane() const;

  std::unique_ptr<TIEFileBuffer> fMemMap;
  std::vector<TRGB> fRGBPalette;
  int32_t fPaletteUsed = 256;
  std::unique_ptr<TIEBitmap> fAlphaChannel;
  uint8_t* fMemory = nullptr;
  uint8_t* fRealMemory = nullptr;
  TIEMemoryAllocator fRealMemoryAllocator = iemaVCL;  // how fRealMemory was obtained
  size_t fRealMemorySize = 0;
  TIEBitmapOrigin fOrigin = ieboBOTTOMLEFT;
  // The origin the current rows are stored in; SetOrigin changes only fOrigin.
  TIEBitmapOrigin fStorageOrigin = ieboBOTTOMLEFT;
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
