#pragma once

// Algorithm entry points of the resampling engine, shared by the dispatcher and the
// individual paths. Target is allocated at the output size by the caller.

#include <cstdint>
#include <functional>

#include "imaging/bitmap.h"
#include "imaging/progress.h"

namespace quillmere {

// Footprint-exact area resampler, 8-bit channels (ie8g, ie24RGB, ie32RGB; source and
// target in the same format). SourceAlpha may be null.
void _IEQResampleBytes(const TIEBitmap& Source, TIEBitmap& Target, const TIEBitmap* SourceAlpha,
                       bool Bicubic, const TIEProgressEvent& OnProgress, void* Sender);
// The same for 16-bit channels (ie16g, ie48RGB).
void _IEQResampleWords(const TIEBitmap& Source, TIEBitmap& Target, bool Bicubic,
                       const TIEProgressEvent& OnProgress, void* Sender);

// Linear resampler: ie24RGB source and target (rfFastLinear and the fallback).
void _ResampleLinearEx(const TIEBitmap& Source, TIEBitmap& Target,
                       const TIEProgressEvent& OnProgress, void* Sender);
// Its one-channel forms for ie8g and ie16g.
void _ResampleLinear8g(const TIEBitmap& Source, TIEBitmap& Target,
                       const TIEProgressEvent& OnProgress, void* Sender);
void _ResampleLinear16g(const TIEBitmap& Source, TIEBitmap& Target,
                        const TIEProgressEvent& OnProgress, void* Sender);

// Whether the AVX2 forms of the resampler's loops run: the processor has AVX2 (with FMA)
// and IESetResampleVectorUnit has not switched them off. Every path gives the same pixels
// either way; the plain loops beside the vector ones are the portable form.
bool IEResampleVectorUnit();

// Adding and subtracting 1.5 x 2^52 rounds a double of magnitude below 2^51 to an integer,
// half to even in the default rounding mode: the sum has no fraction bits left.
inline constexpr double kRoundHalfEvenShift = 6755399441055744.0;

// Round half to even for |x| < 2^51; cheaper than std::nearbyint, which saves and
// restores the floating-point environment.
inline double RoundHalfEven(double x) {
  return (x + kRoundHalfEvenShift) - kRoundHalfEvenShift;
}

// Runs `band(first, end)` over consecutive bands of the target's rows. Large images in
// memory get IEGetRequiredThreads bands (of the larger of source and target), band 0 on
// the calling thread and each other one on a thread of its own; a file-backed bitmap maps
// one row at a time, so then there is one band. Returns when all are done and rethrows
// the first error any band raised. `alpha` (may be null) is a further bitmap read.
void RunRowBands(const TIEBitmap& source, const TIEBitmap& target, const TIEBitmap* alpha,
                 const std::function<void(int32_t, int32_t)>& band);

}  // namespace quillmere
