#pragma once

// The resampling engine: size adjustment, dispatch by filter and pixel format, and the
// nearest-pixel, kernel-weighted, gray, 1-bit and projection paths. The area and linear
// resamplers are declared in resample_internal.h.
//
// Every entry point takes any filter value: 14..18 (an operating-system scaler elsewhere)
// and values outside the enumeration are first mapped by IEEffectiveFilter.
//
// Progress callbacks go through a TIEProgressReporter (a value is sent only when it
// changes). The kernel-weighted 24-bit path calls it from a worker thread while the
// caller waits; hosts that update a user interface from one thread must marshal it.

#include <cstdint>
#include <functional>

#include "imaging/bitmap.h"
#include "imaging/filters.h"
#include "imaging/progress.h"

namespace quillmere {

// The filter actually used for a requested value. There is no operating-system scaler on
// this platform, so its five modes take the closest algorithm of our own: 14 nearest
// neighbour -> rfNone, 15 linear -> rfFastLinear, 16 cubic and 18 high-quality cubic ->
// rfBicubic, 17 Fant (an area average) -> rfBilinear. A value outside 0..18 means the
// process-wide default filter (itself mapped the same way; rfFastLinear when that is out
// of range too).
TResampleFilter IEEffectiveFilter(int32_t filter);

// Resolves the special size values of a request against the current size W x H:
// -1 keeps the aspect ratio from the other side, 0 keeps the current side, another
// negative value means its absolute value; results are at least 1. With
// maintainAspectRatio (ignored when a side is not positive) the result is the largest
// size of ratio W : H inside the request. Both sides negative: nothing changes.
void _IEAdjustResampleDimensions(int32_t& newWidth, int32_t& newHeight, int32_t origWidth,
                                 int32_t origHeight, bool maintainAspectRatio);

// round(scaleBy x side), half to even, clamped to the 32-bit range (0 for NaN).
int32_t IEScaledSide(double scaleBy, int32_t side);

// Whether the kernel-weighted, linear and area resamplers may use the processor's vector
// unit (AVX2 with FMA, when present) for 8-bit samples. The pixels are the same either way; switching it
// off serves comparisons with the plain integer loops.
void IESetResampleVectorUnit(bool allowed);

// Bands for the threaded pass of an image of this size: 1 below ImageProcThreadsMinSize
// pixels, else the smaller of ImageProcMaxThreads (at least 1) and the processor count.
int32_t IEGetRequiredThreads(int32_t width, int32_t height);

// Resamples `source` into `target`, which is allocated at the wanted size (in the source's
// pixel format; another format is reallocated to it). The target's format afterwards
// depends on filter and source format (1-bit and non-RGB sources mostly become ie24RGB,
// projections ie1g). A source alpha plane is resampled into the target's.
void _IEResampleIEBitmap(const TIEBitmap& source, TIEBitmap& target, TResampleFilter filterType,
                         const TIEProgressEvent& onProgress, void* sender);
// The same into a new bitmap that then replaces `bitmap`. Non-positive sizes do nothing;
// a result that cannot be allocated leaves `bitmap` empty.
void _IEResampleIEBitmap2(TIEBitmap& bitmap, TResampleFilter filterType, int32_t newWidth,
                          int32_t newHeight, const TIEProgressEvent& onProgress, void* sender);

// Nearest-pixel stretch in the source's pixel format (colour map copied for ie8p). Does
// nothing when the target is empty or in another format.
void _IEBmpStretchEx(const TIEBitmap& source, TIEBitmap& target, const TIEProgressEvent& onProgress,
                     void* sender);

// Dispatcher for sources other than ie1g, with the kernel-weighted 24-bit path.
// `sourceAlpha` (may be null) only steers the area resampler.
void _ResampleEx(const TIEBitmap& source, TIEBitmap& target, const TIEBitmap* sourceAlpha,
                 TResampleFilter filterType, const TIEProgressEvent& onProgress, void* sender);

// The kernel-weighted two-pass resampler on an ie24RGB source with an explicit number of
// bands for the horizontal pass (the vertical pass uses the same number when the target
// is in memory). _ResampleEx chooses the count; the output does not depend on it.
void _ResampleKernel24(const TIEBitmap& source, TIEBitmap& target, TResampleFilter filterType,
                       int32_t threadsCount, const TIEProgressEvent& onProgress, void* sender);

// Gray resamplers, single-threaded; filters without a kernel go to the area or linear
// resamplers.
void _Resampleie8g(const TIEBitmap& source, TIEBitmap& target, TResampleFilter filterType,
                   const TIEProgressEvent& onProgress, void* sender);
void _Resampleie16g(const TIEBitmap& source, TIEBitmap& target, TResampleFilter filterType,
                    const TIEProgressEvent& onProgress, void* sender);

// 1-bit paths. The target is ie24RGB (gray) except for the projections, which give ie1g,
// and rfNone, which stretches into ie1g; a target in another format is reallocated.
void _Resample1bitEx(const TIEBitmap& source, TIEBitmap& target, TResampleFilter filterType,
                     const TIEProgressEvent& onProgress, void* sender);
// Interpolation in 17-bit fixed point; the area average when both sides shrink.
void _ResampleLinear1BitEx(const TIEBitmap& source, TIEBitmap& target,
                           const TIEProgressEvent& onProgress, void* sender);
void _SubResample1bitFilteredEx(const TIEBitmap& source, TIEBitmap& target,
                                const TIEProgressEvent& onProgress, void* sender);
// Projection to ie1g: dark ink on light paper, or light on dark with `whiteOnBlack`.
void _ResampleProject24Bit(const TIEBitmap& source, TIEBitmap& target, bool whiteOnBlack,
                           const TIEProgressEvent& onProgress, void* sender);
void _ResampleProject1Bit(const TIEBitmap& source, TIEBitmap& target, bool whiteOnBlack,
                          const TIEProgressEvent& onProgress, void* sender);

// Rows of interleaved samples for the kernel-weighted resampler, so that paths whose
// pixels are not stored as such (1-bit sources, gray written as RGB) can use it.
// ReadRow returns source row y: a pointer that stays valid until the pass ends, or
// `scratch` (srcWidth x channels samples, distinct for rows in use together) after
// filling it. WriteRow stores a finished target row. With threads > 1 both are called
// from worker threads, for distinct rows.
template <typename Sample>
struct TKernelRows {
  int32_t srcWidth = 0;
  int32_t srcHeight = 0;
  int32_t dstWidth = 0;
  int32_t dstHeight = 0;
  int32_t channels = 1;  // 1 or 3
  int32_t threads = 1;
  bool threadedVertical = false;  // spread the vertical pass over the threads as well
  std::function<const Sample*(int32_t y, Sample* scratch)> ReadRow;
  std::function<void(int32_t row, const Sample* samples)> WriteRow;
};

// Runs the kernel-weighted two passes of a filter 1..8 (other values do nothing);
// instantiated for uint8_t and uint16_t samples.
template <typename Sample>
void ResampleKernelRows(const TKernelRows<Sample>& rows, TResampleFilter filterType,
                        TIEProgressReporter& progress);

}  // namespace quillmere
