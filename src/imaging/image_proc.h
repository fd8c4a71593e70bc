#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "imaging/bitmap.h"
#include "imaging/filters.h"
#include "imaging/pixel_formats.h"
#include "imaging/progress.h"

namespace quillmere {

// What an image component is busy with.
enum TIETask : int32_t {
  ietUnknown = 0,
  ietLoading,
  ietSaving,
  ietOtherIO,
  ietAcquisition,
  ietPrinting,
  ietFilling,
  ietProcessing,
  ietAnalysis,
  ietResampling,
  ietRotating,
  ietLayers,
  ietSearching,
};

using TIENotifyEvent = std::function<void(void* sender)>;

// The processing component: resampling and colour-range replacement of the bitmap it is
// attached to (not owned). Operations without an attached bitmap raise EIEException
// "Active layer does not contain bitmap". Every operation that does its work ends by
// sending progress 100 and the finish event, with the component as sender, and setting
// the task back to ietUnknown.
class TImageProc {
 public:
  explicit TImageProc(TIEBitmap* bitmap = nullptr) : fIEBitmap(bitmap) {}

  TIEBitmap* AttachedIEBitmap() const { return fIEBitmap; }
  void SetAttachedIEBitmap(TIEBitmap* bitmap) { fIEBitmap = bitmap; }

  /// Progress in percent. While a resample runs its threaded pass, the event is called
  /// from a worker thread and the calling thread waits: a host that may update its user
  /// interface from one thread only must marshal the call to that thread (and must not
  /// wait there for the resample to end).
  void SetOnProgress(TIEProgressEvent event) { fOnProgress = std::move(event); }
  void SetOnFinishWork(TIENotifyEvent event) { fOnFinishWork = std::move(event); }
  TIETask ProgressTask() const { return fProgressTask; }
  // Whether an image in another pixel format may be converted in place before
  // processing (CastColorRange needs ie24RGB); on when created.
  bool AutoConvertFormat() const { return fAutoConvertFormat; }
  void SetAutoConvertFormat(bool on) { fAutoConvertFormat = on; }

  // Resizes the image in place. Sizes go through _IEAdjustResampleDimensions; a request
  // for the current size, an empty image or an unresolvable size (both negative) does
  // nothing and sends no event. The result's pixel format follows the resampling engine
  // (see _IEResampleIEBitmap). Progress 100 and the finish event come twice: once from
  // ResampleTo and once for the whole operation.
  void Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filterType = rfFastLinear,
                bool maintainAspectRatio = false);
  // Scales both sides by `scaleBy` (rounded half to even); 0 does nothing.
  void Resample(double scaleBy, TResampleFilter filterType = rfFastLinear);
  // Fills `target` with a resized copy and leaves the image unchanged. Does nothing for
  // an image with a side of 0, a null target or an unresolvable size.
  void ResampleTo(TIEBitmap* target, int32_t targetWidth, int32_t targetHeight,
                  TResampleFilter filterType = rfFastLinear, bool maintainAspectRatio = false);

  // Replaces every pixel inside the box beginColor .. endColor (each channel, both ends
  // included) by castColor. The image is first converted to ie24RGB in place when
  // AutoConvertFormat allows; otherwise an image in another format is left alone and no
  // event is sent. The alpha plane is not touched.
  void CastColorRange(TRGB beginColor, TRGB endColor, TRGB castColor);
  void CastColorRange(TColor beginColor, TColor endColor, TColor castColor);
  // The box oldColor - tolerance .. oldColor + tolerance, clamped to 0 .. 255.
  void CastColorRange(TRGB oldColor, TRGB newColor, int32_t tolerance);

 private:
  TIEBitmap& CurrentImage() const;
  void FinishWork();

  TIEBitmap* fIEBitmap = nullptr;
  TIEProgressEvent fOnProgress;
  TIENotifyEvent fOnFinishWork;
  TIETask fProgressTask = ietUnknown;
  bool fAutoConvertFormat = true;
};

// The pixel loop of CastColorRange over columns x1 .. x2 - 1 and rows y1 .. y2 - 1 of an
// ie24RGB bitmap (clipped to the image; other formats are left alone), reporting
// progress after each row.
void _CastColorRange(TIEBitmap& bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     TRGB beginColor, TRGB endColor, TRGB castColor,
                     const TIEProgressEvent& onProgress, void* sender);

}  // namespace quillmere
