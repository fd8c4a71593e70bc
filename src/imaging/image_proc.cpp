/*
 * Resampling and colour-range replacement of the attached bitmap. Each operation gets the bitmap
 * through CurrentImage, which throws when none is attached. It then sets fProgressTask and runs a
 * pixel routine that reports to fOnProgress, and it closes with FinishWork. The in-place Resample
 * builds a resized copy through ResampleTo and assigns it back. The tolerance and TColor forms of
 * CastColorRange convert their arguments and delegate to the TRGB box form.
 */
#include "imaging/image_proc.h"

#include <algorithm>
#include <cmath>

#include "imaging/ie_exception.h"
#include "imaging/resample.h"

namespace quillmere {

TIEBitmap& TImageProc::CurrentImage() const {
  if (fIEBitmap == nullptr) throw EIEException("Active layer does not contain bitmap");
  return *fIEBitmap;
}

void TImageProc::FinishWork() {
  if (fOnProgress) fOnProgress(this, 100);
  if (fOnFinishWork) fOnFinishWork(this);
  // The task is reset only after both events, so a handler that reads ProgressTask still sees the
  // task that just ended.
  fProgressTask = ietUnknown;
}

void TImageProc::Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filterType,
                          bool maintainAspectRatio) {
  TIEBitmap& image = CurrentImage();
  _IEAdjustResampleDimensions(newWidth, newHeight, image.Width(), image.Height(),
                              maintainAspectRatio);
  // The empty-image test comes after CurrentImage, so a missing bitmap still throws rather than
  // returning quietly.
  if (image.IsEmpty() || newWidth <= 0 || newHeight <= 0 ||
      (newWidth == image.Width() && newHeight == image.Height()))
    return;
  TIEBitmap target;
  // The size is final: fitting it to the aspect ratio a second time could round a side
  // differently.
  ResampleTo(&target, newWidth, newHeight, filterType, false);
  image.AssignEx(&target, false);
  target.FreeImage();
  FinishWork();
}

void TImageProc::Resample(double scaleBy, TResampleFilter filterType) {
  TIEBitmap& image = CurrentImage();
  // Zero, NaN and infinite factors return here, before IEScaledSide is reached.
  if (image.IsEmpty() || scaleBy == 0 || !std::isfinite(scaleBy)) return;
  // Both sides are already scaled by one factor, so no aspect-ratio fitting is asked for.
  Resample(IEScaledSide(scaleBy, image.Width()), IEScaledSide(scaleBy, image.Height()), filterType,
           false);
}

void TImageProc::ResampleTo(TIEBitmap* target, int32_t targetWidth, int32_t targetHeight,
                            TResampleFilter filterType, bool maintainAspectRatio) {
  TIEBitmap& image = CurrentImage();
  if (image.Width() == 0 || image.Height() == 0 || target == nullptr) return;
  _IEAdjustResampleDimensions(targetWidth, targetHeight, image.Width(), image.Height(),
                              maintainAspectRatio);
  if (targetWidth <= 0 || targetHeight <= 0) return;
  fProgressTask = ietResampling;
  // Resampling onto the image itself goes through the variant that takes the image alone. A
  // separate target is first allocated at the new size in the source's pixel format.
  if (target == &image) {
    // The source must stay intact until the last row is written.
    _IEResampleIEBitmap2(image, filterType, targetWidth, targetHeight, fOnProgress, this);
  } else {
    target->Allocate(targetWidth, targetHeight, image.PixelFormat());
    _IEResampleIEBitmap(image, *target, filterType, fOnProgress, this);
  }
  FinishWork();
}

void TImageProc::CastColorRange(TRGB beginColor, TRGB endColor, TRGB castColor) {
  TIEBitmap& image = CurrentImage();
  if (!image.CheckFormat(TIEPixelFormatSet{ie24RGB}, fAutoConvertFormat)) return;
  fProgressTask = ietProcessing;
  _CastColorRange(image, 0, 0, image.Width(), image.Height(), beginColor, endColor, castColor,
                  fOnProgress, this);
  FinishWork();
}

void TImageProc::CastColorRange(TColor beginColor, TColor endColor, TColor castColor) {
  CastColorRange(TColorToTRGB(beginColor), TColorToTRGB(endColor), TColorToTRGB(castColor));
}

void TImageProc::CastColorRange(TRGB oldColor, TRGB newColor, int32_t tolerance) {
  // The channel is widened to int64_t before the shift, so even a tolerance near the int32_t limit
  // cannot overflow. For example, r 250 with tolerance 10 gives the range 240 .. 255.
  const auto shifted = [](uint8_t v, int64_t by) {
    return uint8_t(std::clamp<int64_t>(v + by, 0, 255));
  };
  const int64_t t = tolerance;
  // The initialisers follow TRGB's field order, which is b, g, r.
  const TRGB begin{shifted(oldColor.b, -t), shifted(oldColor.g, -t), shifted(oldColor.r, -t)};
  const TRGB end{shifted(oldColor.b, t), shifted(oldColor.g, t), shifted(oldColor.r, t)};
  CastColorRange(begin, end, newColor);
}

}  // namespace quillmere
