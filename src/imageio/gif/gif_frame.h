#pragma once

// One decoded GIF frame and the steps the reader and the composer share. Internal to the
// GIF coder.

#include <cstdint>
#include <vector>

#include "imageio/gif/gif_format.h"
#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imaging/pixel_formats.h"

namespace quillmere {

class TIEBitmap;
class TIEStream;

struct TGIFFrame {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<TRGB> Table;  // the local colour table, else the global one
  bool Transparent = false;
  uint8_t TransparentIndex = 0;
  TIEGIFAction Disposal = ioGIF_None;
  std::vector<uint8_t> Indices;  // Width x Height, top row first
  // The pixel format the frame loads in on its own.
  TIEPixelFormat Format = ie24RGB;

  TRGB Colour(uint8_t index) const { return index < Table.size() ? Table[index] : TRGB{0, 0, 0}; }
};

// Header, global colour table and block walk of the stream from its position; false when
// it is not a GIF.
bool GIFScan(TIEStream& stream, TGIFScreen& screen, TGIFWalk& walk, int32_t keepFrames);

// The fields a read takes from the header: version, logical screen, aspect byte, background
// colour, default resolution, one sample per pixel.
void GIFSetScreenParams(const TGIFScreen& screen, TIOParams& params);

// Reads the frame of `ref` and sets its fields in `params` (position, size, delay, disposal,
// transparency, interlacing, colour map and depth); unless `headerOnly`, decodes its
// indices. Reports progress 30 and 70 when `progress` is given. False when the frame cannot
// be decoded or is too large.
bool GIFReadFrame(TIEStream& stream, const TGIFScreen& screen, const TGIFFrameRef& ref,
                  TIOParams& params, bool headerOnly, TProgressRec* progress, TGIFFrame& frame);

// Size of the composed canvas of frame `last` of a file of several frames, whose references
// up to `last` are in walk.Frames: the logical screen, grown to hold every frame read so far.
// A screen far larger than the part the frames reach (from its top left corner) is cut to
// that part, the same for every frame: a few header bytes must not ask for a canvas that
// the data never paints.
void GIFCanvasSize(const TGIFScreen& screen, const TGIFWalk& walk, int32_t last, int32_t& width,
                   int32_t& height);

// The frame as a bitmap of its own size in frame.Format; unless `noMask`, a transparent
// colour that occurs becomes the alpha plane. False when the bitmap cannot be allocated.
bool GIFFrameToBitmap(const TGIFFrame& frame, bool noMask, TIEBitmap& bitmap);

}  // namespace quillmere
