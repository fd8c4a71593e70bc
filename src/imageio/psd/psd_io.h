#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/stream.h"

namespace quillmere {

class TIEBitmap;

// One layer record of a layered document: the layer's own bitmap (its alpha plane, when it
// has one, becomes the layer's transparency) placed at PosX, PosY of the document.
struct TIEPSDLayer {
  const TIEBitmap* Bitmap = nullptr;
  int32_t PosX = 0;
  int32_t PosY = 0;
  double Opacity = 1.0;  // 0 .. 1
  bool Visible = true;
  std::string Name;
};

// Writes `bitmap` as one layered document from the stream's position: header, colour-mode
// data, the image resources (resolution, IPTC, ICC profile, EXIF thumbnail, version
// information, XMP, EXIF), the layer records of `layers` and the PackBits merged image
// (params.PSD_HasMergedImage false: a white one). params.PSD_LargeDocumentFormat writes the
// large-document variant. An empty `layers` sets params.PSD_HasMergedImage. Failure (a pixel
// format the format cannot hold, a side too long for the variant, a short write) sets
// progress.Aborting with the reason.
void IEWritePSD(TIEStream& stream, TIOParams& params, TProgressRec& progress,
                const std::vector<TIEPSDLayer>& layers, TIEBitmap& bitmap);

// The document save: a bitmap with an alpha plane is written with one layer carrying it,
// any other without layers.
void WritePSDStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);

// Reads the merged image of a layered document (either variant; bitmap, gray, indexed, RGB,
// CMYK, Lab, and multichannel and duotone as gray; 1, 8, 16 and 32 bits; raw or PackBits)
// and fills size, depth, resolution and the metadata of `params`. Bitmap data becomes ie1g
// and CMYK ieCMYK; with params.NativePixelFormat gray, indexed, 16-bit RGB and Lab keep
// their layout (ie8g or ie16g, ie8p, ie48RGB, ieCIELab); everything else becomes ie24RGB.
// The first channel after the colour ones is the alpha plane; without one, the
// transparency of a lone layer that covers the whole document is. Every length is checked
// against the file before it is used, and a size the file cannot hold is refused before
// anything is allocated: progress.Fail with the reason.
void ReadPSDStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Header, colour-mode data and resources only; false (with the reason through
// progress.Fail) when they cannot be read.
bool ReadPSDHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress);

}  // namespace quillmere
