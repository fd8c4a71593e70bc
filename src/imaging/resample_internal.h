#pragma once

// Algorithm entry points of the resampling engine, shared by the dispatcher and the
// individual paths. Target is allocated at the output size by the caller.

#include <cstdint>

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

}  // namespace quillmere
