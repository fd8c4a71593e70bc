#pragma once

#include <cstdint>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// Camera raw files over LibRaw: every camera LibRaw knows.
//
// Reads the raw data demosaiced into ie48RGB (16 bits a sample, sRGB primaries), with the
// camera's white balance when RAW_UseCameraWB (else automatic with RAW_UseAutoWB, else
// daylight), at half the sensor's size with RAW_HalfSize, and quick (bilinear) interpolation
// with RAW_QuickInterpolate. With RAW_UseEmbeddedPreview the camera's embedded JPEG is loaded
// instead (ie24RGB) when it is at least RAW_EmbeddedMinWidth x RAW_EmbeddedMinHeight. The
// picture is turned upright by the raw's own orientation flag, and the EXIF values LibRaw
// reads (camera, exposure, lens, time, GPS) fill the EXIF fields, orientation 1.
//
// The declared sensor size is checked against the global frame limit and against the file's
// bytes before anything is decoded; LibRaw's own memory limit is set. Unknown cameras and
// damaged data give a reason through progress.Fail.
void ReadRAWStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Size (as the load would give it), depth and EXIF without decoding; with
// JPEG_GetExifThumbnail the embedded preview, reduced, upright, becomes EXIF_Bitmap.
bool ReadRAWHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress);

}  // namespace quillmere
