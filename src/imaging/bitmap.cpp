/*
 * Keeps an image's pixel rows either in a 64-byte-aligned memory block or in a file-backed buffer,
 * choosing between them by the image's byte size against fMinFileSize. Allocate discards the old
 * storage and alpha plane, then AllocateImage sizes the rows, picks the location and falls back to
 * the other one on failure. Every row access goes through RowAddress or GetRow, which apply the
 * origin recorded when the rows were stored. The alpha plane is a separate ie8g TIEBitmap owned
 * through fAlphaChannel, made on demand as fully opaque. Changing origin or bit alignment only
 * sets fFullReallocate, so the next Allocate rebuilds the storage even when the shape is
 * unchanged.
 */
#include "imaging/bitmap.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "imaging/bitmap_storage.h"
#include "imaging/global_settings.h"
#include "imaging/ie_exception.h"
#include "imaging/system_memory.h"

namespace quillmere {

namespace {

// Threshold of 32 MiB used when physical memory cannot be read; images larger than fMinFileSize
// are stored in a file.
constexpr int64_t kFallbackMinFileSize = int64_t{32} << 20;
// Under iemaAuto, blocks above this many bytes come from the operating system.
constexpr size_t kLargestHeapBlock = 1048575;
// Room to move the start of the pixels to a 64-byte boundary.
constexpr int64_t kBlockSlack = 128;
// With kBlockSlack of 128 bytes, moving the start forward by up to 63 bytes still leaves the whole
// image inside the block.
constexpr uintptr_t kPixelAlignment = 64;

int64_t PhysicalMemory() {
  // Computed once and cached; -1 when sysconf reports no usable page count or page size.
  static const int64_t bytes = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? int64_t{pages} * page : int64_t{-1};
  }();
  return bytes;
}

int64_t InitialMinFileSize() {
  const int64_t setting = IEGlobalSettings().DefMinFileSize;
  // A negative setting means automatic: physical memory divided by 1.1, e.g. 8 GiB gives about
  // 7.27 GiB.
  if (setting >= 0) return setting;
  const int64_t physical = PhysicalMemory();
  if (physical <= 0) return kFallbackMinFileSize;
  return static_cast<int64_t>(static_cast<long double>(physical) / 1.1L);
}

// Division by 256 rounding toward minus infinity; C++ division would round a negative
// product toward zero and brighten pixels darker than the background.
constexpr int32_t FloorDiv256(int32_t v) {
  // Example: v = -1 gives -((1 + 255) / 256) = -1, where -1 / 256 would give 0.
  return v >= 0 ? v / 256 : -((-v + 255) / 256);
}

// An opaque pixel keeps its colour: the /256 blend alone would darken white to 254.
constexpr uint8_t Blend(uint8_t channel, uint8_t background, uint8_t alpha) {
  if (alpha == 255) return channel;
  // Example: channel 0 over background 255 at alpha 128: (0 - 255) * 128 = -32640, floored /256 is
  // -128, result 127.
  return static_cast<uint8_t>(background + FloorDiv256((channel - background) * alpha));
}

// Bytes of a row that carry pixels (the rest is padding).
int64_t UsedRowBytes(const TIEBitmap& bitmap) {
  // Example: width 10 at 1 bit per pixel gives (10 + 7) / 8 = 2 bytes.
  return (int64_t{bitmap.Width()} * bitmap.BitCount() + 7) / 8;
}

}  // namespace

TIEBitmap::TIEBitmap() : fMinFileSize(InitialMinFileSize()) {}

TIEBitmap::TIEBitmap(int32_t width, int32_t height, TIEPixelFormat format) : TIEBitmap() {
  Allocate(width, height, format);
}

TIEBitmap::~TIEBitmap() {
  ReleaseStorage();
}

bool TIEBitmap::IsEmpty() const {
  return fWidth == 0 || fHeight == 0 || fRowLen == 0 || fBitCount == 0;
}

bool TIEBitmap::Allocate(int32_t width, int32_t height, TIEPixelFormat format) {
  // Same shape and format without a forced reallocation keeps the existing pixels untouched.
  if (!fFullReallocate && !IsEmpty() && width == fWidth && height == fHeight &&
      format == fPixelFormat)
    return true;
  ReleaseStorage();
  // The old plane would not describe the new pixels, so it is dropped.
  fAlphaChannel.reset();
  fFullReallocate = false;
  fWidth = width;
  fHeight = height;
  // An invalid format becomes ieNull, which AllocateImage rejects, so the call returns false.
  fPixelFormat = IsValidPixelFormat(format) ? format : ieNull;
  if (AllocateImage()) return true;
  // On failure the sizes are zeroed so that IsEmpty reports true.
  fWidth = 0;
  fHeight = 0;
  fRowLen = 0;
  return false;
}

bool TIEBitmap::Allocate(int32_t width, int32_t height, TColor fillColour, int32_t alpha) {
  if (!Allocate(width, height, ie24RGB)) return false;
  const TRGB colour = TColorToTRGB(fillColour);
  FillRows(reinterpret_cast<const uint8_t*>(&colour), sizeof colour);
  // clNone gives a fully transparent plane; an alpha of 255 needs no plane at all.
  const uint8_t planeValue =
      fillColour == clNone ? 0 : static_cast<uint8_t>(std::clamp(alpha, 0, 255));
  if (planeValue == 255) {
    fAlphaChannel.reset();
    return true;
  }
  TIEBitmap* plane = GetAlphaChannel();
  if (plane == nullptr) {
    // Without a plane the fill would read as opaque, so the whole image is released instead.
    FreeImage(true);
    return false;
  }
  plane->FillRows(&planeValue, 1);
  plane->fFull = false;
  return true;
}

bool TIEBitmap::AllocateImage() {
  fBitCount = IEBitCount(fPixelFormat);
  fChannelCount = IEChannelCount(fPixelFormat);
  if (fPixelFormat == ie8p)
    fRGBPalette.resize(256);
  else
    fRGBPalette.clear();
  if (fWidth <= 0 || fHeight <= 0 || fPixelFormat == ieNull) return false;
  if (!IEFrameSizeAllowed(fWidth, fHeight)) return false;
  fRowLen = IEBitmapRowLen(fWidth, fBitCount, fBitAlignment);
  // Refuses sizes where fRowLen * fHeight plus the alignment slack would overflow int64.
  if (fRowLen <= 0 || fRowLen > (std::numeric_limits<int64_t>::max() - kBlockSlack) / fHeight)
    return false;
  const int64_t size = fRowLen * fHeight;

  // The location is re-chosen from the size in both directions: with a 32 MiB threshold, a 10000 x
  // 10000 ie24RGB image (300,000,000 bytes) goes to a file.
  if (fLocation == ieFile && size <= fMinFileSize)
    fLocation = ieMemory;
  else if (fLocation != ieFile && size > fMinFileSize)
    fLocation = ieFile;
  bool fileTried = false;
  if (fLocation == ieFile) {
    fileTried = true;
    if (!CreateFileStorage(size)) fLocation = ieMemory;
  }
  // Memory failure falls back to a file only when AutoLocateOnDisk is set and the file was not
  // already tried.
  if (fLocation != ieFile && !AllocateMemory(size)) {
    if (!IEGlobalSettings().AutoLocateOnDisk || fileTried || !CreateFileStorage(size)) return false;
    fLocation = ieFile;
  }
  // Row addressing follows this stored origin, not fOrigin, until the storage is rebuilt.
  fStorageOrigin = fOrigin;
  fFull = false;
  return true;
}

bool TIEBitmap::AllocateMemory(int64_t size) {
  const size_t bytes = static_cast<size_t>(size + kBlockSlack);
  void* block = nullptr;
  TIEMemoryAllocator used = iemaSystem;
  switch (fMemoryAllocator) {
    case iemaVCL:
      block = std::malloc(bytes);
      used = iemaVCL;
      break;
    case iemaSystem:
      block = SystemAlloc(bytes);
      break;
    // iemaAuto: blocks up to kLargestHeapBlock come from malloc, larger ones or a failed malloc
    // from SystemAlloc; used records which, so ReleaseStorage frees through the matching call.
    default:
      if (bytes <= kLargestHeapBlock) {
        block = std::malloc(bytes);
        used = iemaVCL;
      }
      if (block == nullptr) {
        block = SystemAlloc(bytes);
        used = iemaSystem;
      }
      break;
  }
  if (block == nullptr) return false;
  fRealMemory = static_cast<uint8_t*>(block);
  fRealMemorySize = bytes;
  fRealMemoryAllocator = used;
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  // Example: an address 40 past a 64-byte boundary moves by (64 - 40) % 64 = 24; an aligned one
  // moves by 0.
  fMemory = fRealMemory + ((kPixelAlignment - address % kPixelAlignment) % kPixelAlignment);
  fLocation = ieMemory;
  return true;
}

bool TIEBitmap::CreateFileStorage(int64_t size) {
  if (!fMemMap) fMemMap = std::make_unique<TIEFileBuffer>();
  if (fMemMap->Create(size)) return true;
  fMemMap.reset();
  return false;
}

void TIEBitmap::ReleaseStorage() {
  if (fRealMemory != nullptr) {
    if (fRealMemoryAllocator == iemaSystem)
      SystemFree(fRealMemory, fRealMemorySize);
    else
      std::free(fRealMemory);
  }
  fRealMemory = nullptr;
  fMemory = nullptr;
  fRealMemorySize = 0;
  // Pixel format, location and dimensions stay as they are; FreeImage resets the dimensions.
  fMemMap.reset();
}

void TIEBitmap::FreeImage(bool freeAlpha) {
  ReleaseStorage();
  fRGBPalette.clear();
  if (freeAlpha) fAlphaChannel.reset();
  fWidth = 0;
  fHeight = 0;
  fBitCount = 0;
  fChannelCount = 0;
  fRowLen = 0;
}

int64_t TIEBitmap::FileRowOffset(int32_t row) const {
  // The file holds the rows top-down for the default origin, bottom-up otherwise.
  const int32_t stored = fStorageOrigin == ieboTOPLEFT ? fHeight - 1 - row : row;
  return int64_t{stored} * fRowLen;
}

uint8_t* TIEBitmap::RowAddress(int32_t row) const {
  if (row < 0 || row >= fHeight) return nullptr;
  if (fMemory != nullptr) {
    const int32_t stored = fStorageOrigin == ieboTOPLEFT ? row : fHeight - 1 - row;
    return fMemory + int64_t{stored} * fRowLen;
  }
  // File rows are reached through a mapping of one row's bytes.
  if (fMemMap) return fMemMap->Map(FileRowOffset(row), fRowLen);
  return nullptr;
}

uint8_t* TIEBitmap::ScanLine(int32_t row) {
  return RowAddress(row);
}

const uint8_t* TIEBitmap::ScanLine(int32_t row) const {
  return RowAddress(row);
}

uint8_t* TIEBitmap::GetRow(int32_t row) {
  if (row < 0 || row >= fHeight) return nullptr;
  // For file storage the row comes from MapRow, which FreeRow releases afterwards.
  if (fMemory == nullptr && fMemMap) return fMemMap->MapRow(FileRowOffset(row), fRowLen);
  return RowAddress(row);
}

void TIEBitmap::FreeRow(int32_t row) {
  if (row < 0 || row >= fHeight || fMemory != nullptr || !fMemMap) return;
  fMemMap->ReleaseRow(FileRowOffset(row));
}

void TIEBitmap::FillRows(const uint8_t* pattern, int64_t patternLen) {
  uint8_t* first = GetRow(0);
  if (first == nullptr) return;
  // The pattern repeats across the first row and the last copy is cut short: a 3-byte TRGB in a
  // 32-byte row gives 10 whole copies and 2 bytes.
  for (int64_t i = 0; i < fRowLen; i += patternLen)
    std::memcpy(first + i, pattern, static_cast<size_t>(std::min(patternLen, fRowLen - i)));
  for (int32_t y = 1; y < fHeight; ++y) {
    // Every other row is copied from the filled first row.
    if (uint8_t* row = ScanLine(y)) std::memcpy(row, first, static_cast<size_t>(fRowLen));
  }
  FreeRow(0);
}

void TIEBitmap::CopyRowsFrom(const TIEBitmap& source) {
  const bool sameFiles = fMemMap && source.fMemMap && fRowLen == source.fRowLen &&
                         fHeight == source.fHeight && fStorageOrigin == source.fStorageOrigin;
  // Buffers of identical layout are copied whole; otherwise rows are copied up to the shorter row
  // length and the smaller height.
  if (sameFiles && fMemMap->CopyFrom(*source.fMemMap)) return;
  const size_t len = static_cast<size_t>(std::min(fRowLen, source.fRowLen));
  const int32_t rows = std::min(fHeight, source.fHeight);
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* to = ScanLine(y);
    const uint8_t* from = source.ScanLine(y);
    if (to != nullptr && from != nullptr) std::memcpy(to, from, len);
  }
}

TRGB TIEBitmap::GetPalette(int32_t index) const {
  // An index outside the palette reads as black.
  if (index < 0 || index >= PaletteLen()) return TRGB{0, 0, 0};
  return fRGBPalette[static_cast<size_t>(index)];
}

void TIEBitmap::SetPalette(int32_t index, TRGB colour) {
  if (index < 0 || index >= PaletteLen()) return;
  fRGBPalette[static_cast<size_t>(index)] = colour;
}

void TIEBitmap::SetPaletteUsed(int32_t used) {
  fPaletteUsed = std::clamp(used, 0, 256);
}

void TIEBitmap::CopyPaletteTo(TIEBitmap& target) const {
  if (&target == this) return;
  target.fRGBPalette = fRGBPalette;
  target.fPaletteUsed = fPaletteUsed;
}

std::unique_ptr<TIEBitmap> TIEBitmap::NewAlphaPlane() const {
  // The plane takes over the owner's storage settings but gets no pixels until it is allocated.
  auto plane = std::make_unique<TIEBitmap>();
  plane->fIsAlpha = true;
  plane->fLocation = fLocation;
  plane->fMinFileSize = fMinFileSize;
  plane->fMemoryAllocator = fMemoryAllocator;
  return plane;
}

TIEBitmap* TIEBitmap::GetAlphaChannel() {
  if (fAlphaChannel) return fAlphaChannel.get();
  // Alpha planes never get a plane of their own, and an empty image has nothing to cover.
  if (fIsAlpha || IsEmpty()) return nullptr;
  std::unique_ptr<TIEBitmap> plane = NewAlphaPlane();
  if (!plane->Allocate(fWidth, fHeight, ie8g)) return nullptr;
  const uint8_t opaque = 255;
  plane->FillRows(&opaque, 1);
  // fFull marks a plane that holds only 255.
  plane->fFull = true;
  fAlphaChannel = std::move(plane);
  return fAlphaChannel.get();
}

bool TIEBitmap::HasAlphaChannel(bool validate) {
  if (!fAlphaChannel) return false;
  if (!validate) return true;
  const TIEBitmap& plane = *fAlphaChannel;
  // Only the bytes that carry pixels are checked, so row padding cannot keep the plane alive.
  const int64_t used = UsedRowBytes(plane);
  for (int32_t y = 0; y < plane.Height(); ++y) {
    const uint8_t* row = plane.ScanLine(y);
    if (row != nullptr && std::any_of(row, row + used, [](uint8_t a) { return a != 255; }))
      return true;
  }
  // A plane that is opaque everywhere is dropped.
  fAlphaChannel.reset();
  return false;
}

void TIEBitmap::RemoveAlphaChannel(bool merge, TColor backgroundColour) {
  // The plane is moved out first, so it is removed even when no merge takes place.
  const std::unique_ptr<TIEBitmap> plane = std::move(fAlphaChannel);
  if (!plane || !merge || fPixelFormat != ie24RGB || plane->fPixelFormat != ie8g ||
      plane->fWidth != fWidth || plane->fHeight != fHeight)
    return;
  const TRGB bg = TColorToTRGB(backgroundColour);
  for (int32_t y = 0; y < fHeight; ++y) {
    uint8_t* px = ScanLine(y);
    const uint8_t* alpha = plane->ScanLine(y);
    if (px == nullptr || alpha == nullptr) continue;
    for (int32_t x = 0; x < fWidth; ++x, px += 3) {
      // Pixels are stored blue, green, red.
      px[0] = Blend(px[0], bg.b, alpha[x]);
      px[1] = Blend(px[1], bg.g, alpha[x]);
      px[2] = Blend(px[2], bg.r, alpha[x]);
    }
  }
}

void TIEBitmap::ReplaceAlphaChannel(std::unique_ptr<TIEBitmap> plane) {
  if (!plane) {
    fAlphaChannel.reset();
    return;
  }
  if (fIsAlpha) throw EIEException("An alpha channel cannot have an alpha channel");
  if (plane->fPixelFormat != ie8g || plane->fWidth != fWidth || plane->fHeight != fHeight)
    throw EIEException("The alpha channel does not match the image");
  // Clearing the plane's own plane keeps alpha from nesting.
  plane->fAlphaChannel.reset();
  plane->fIsAlpha = true;
  fAlphaChannel = std::move(plane);
}

std::unique_ptr<TIEBitmap> TIEBitmap::DetachAlphaChannel(bool create) {
  if (create) GetAlphaChannel();
  // The detached plane loses its alpha mark, so it can be used as an ordinary image.
  if (fAlphaChannel) fAlphaChannel->fIsAlpha = false;
  return std::move(fAlphaChannel);
}

void TIEBitmap::AssignEx(const TIEBitmap* source, [[maybe_unused]] bool assignParams) {
  if (source == nullptr || source == this) return;
  // Reallocating releases the alpha plane, which may be the source itself.
  const std::unique_ptr<TIEBitmap> oldPlane = std::move(fAlphaChannel);
  fOrigin = source->fOrigin;
  fBitAlignment = source->fBitAlignment;
  // Forces Allocate to rebuild, so the copied origin and alignment take effect even at the same
  // size.
  fFullReallocate = true;
  Allocate(source->fWidth, source->fHeight, source->fPixelFormat);
  if (!IsEmpty()) {
    CopyRowsFrom(*source);
    fFull = source->fFull;
    if (!fIsAlpha && source->fAlphaChannel) {
      std::unique_ptr<TIEBitmap> plane = NewAlphaPlane();
      plane->AssignEx(source->fAlphaChannel.get(), false);
      // The copied plane is kept only if its allocation succeeded.
      if (!plane->IsEmpty()) fAlphaChannel = std::move(plane);
    }
  }
  fRGBPalette = source->fRGBPalette;
  fPaletteUsed = source->fPaletteUsed;
  fDefaultDitherMethod = source->fDefaultDitherMethod;
  fBlackValue = source->fBlackValue;
  fWhiteValue = source->fWhiteValue;
}

void TIEBitmap::AssignImage(const TIEBitmap* source) {
  if (source == nullptr || source == this || source->IsEmpty()) return;
  // Allocate would discard the plane, so it is held aside and put back only if the size still
  // matches.
  std::unique_ptr<TIEBitmap> plane = std::move(fAlphaChannel);
  if (!Allocate(source->fWidth, source->fHeight, source->fPixelFormat)) return;
  CopyRowsFrom(*source);
  fRGBPalette = source->fRGBPalette;
  fPaletteUsed = source->fPaletteUsed;
  fFull = false;
  // A plane of another size would no longer describe these pixels.
  if (plane && plane->fWidth == fWidth && plane->fHeight == fHeight)
    fAlphaChannel = std::move(plane);
}

void TIEBitmap::SwitchTo(TIEBitmap& target) {
  // Moving into itself or between an image and its own plane would free the storage being handed
  // over.
  if (&target == this || &target == fAlphaChannel.get() || target.fAlphaChannel.get() == this)
    return;
  // The target's old storage is released before it takes this one's blocks.
  target.FreeImage(true);
  target.fMemMap = std::move(fMemMap);
  target.fRGBPalette = std::move(fRGBPalette);
  fRGBPalette.clear();
  target.fPaletteUsed = fPaletteUsed;
  // An alpha target cannot hold a plane, so this one's plane is then discarded.
  if (!target.fIsAlpha) target.fAlphaChannel = std::move(fAlphaChannel);
  fAlphaChannel.reset();
  target.fMemory = fMemory;
  target.fRealMemory = fRealMemory;
  target.fRealMemoryAllocator = fRealMemoryAllocator;
  target.fRealMemorySize = fRealMemorySize;
  target.fOrigin = fOrigin;
  target.fStorageOrigin = fStorageOrigin;
  target.fWidth = fWidth;
  target.fHeight = fHeight;
  target.fBitCount = fBitCount;
  target.fChannelCount = fChannelCount;
  target.fRowLen = fRowLen;
  target.fPixelFormat = fPixelFormat;
  target.fLocation = fLocation;
  target.fFull = fFull;
  target.fMinFileSize = fMinFileSize;
  target.fDefaultDitherMethod = fDefaultDitherMethod;
  target.fBlackValue = fBlackValue;
  target.fWhiteValue = fWhiteValue;
  target.fBitAlignment = fBitAlignment;
  target.fMemoryAllocator = fMemoryAllocator;
  target.fFullReallocate = false;

  // The blocks now belong to the target, so they are forgotten here without being freed.
  fMemory = nullptr;
  fRealMemory = nullptr;
  fRealMemorySize = 0;
  fWidth = 0;
  fHeight = 0;
  fBitCount = 0;
  fChannelCount = 0;
  fRowLen = 0;
  fPixelFormat = ieNull;
  fFull = false;
  fFullReallocate = true;
}

void TIEBitmap::SetOrigin(TIEBitmapOrigin origin) {
  // Only these two origins are accepted; a change takes effect at the next Allocate.
  if ((origin != ieboBOTTOMLEFT && origin != ieboTOPLEFT) || origin == fOrigin) return;
  fOrigin = origin;
  fFullReallocate = true;
}

void TIEBitmap::SetLocation(TIELocation location) {
  if (location == ieMemory || location == ieFile)
    fLocation = location;
  else if (location == ieTBitmap)
    fLocation = ieMemory;
}

void TIEBitmap::SetBitAlignment(int32_t bits) {
  // Only 8, 16, 32 or 64 bits are accepted, and the new alignment applies from the next Allocate.
  if ((bits != 8 && bits != 16 && bits != 32 && bits != 64) || bits == fBitAlignment) return;
  fBitAlignment = bits;
  fFullReallocate = true;
}

}  // namespace quillmere
