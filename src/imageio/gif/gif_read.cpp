/*
 * Reads GIF frames into bitmaps and parameters. GIFScan reads the header and walks the blocks,
 * keeping references to frames up to the one asked for. GIFReadFrame reads that frame's
 * descriptor, copies its fields into the parameters and decodes its indices. GIFFrameToBitmap
 * turns the indices into a 1-bit, palette or RGB bitmap with an optional alpha plane. The three
 * entry points follow this order, setting the logical screen's parameters before the frame's.
 */
#include <algorithm>
#include <cstring>

#include "imageio/gif/gif_frame.h"
#include "imageio/gif/gif_io.h"
#include "imageio/gif/gif_lzw.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

// A frame with a side above this and almost no data after it has a damaged size field.
constexpr int32_t kSuspectSide = 65000;
// Bytes left after the frame's data below which a frame with such a side is refused.
constexpr int64_t kSuspectTail = 2000;

// Exactly black, then white. Such frames load as 1-bit, where index 1 sets a bit.
bool IsBlackAndWhite(const std::vector<TRGB>& table) {
  return table.size() == 2 && table[0] == TRGB{0, 0, 0} && table[1] == TRGB{255, 255, 255};
}

// Smallest bit count, at least 1, whose power of two holds the entries: 2 entries give 1, 3 give
// 2, 16 give 4, 256 give 8.
int32_t TableBits(size_t entries) {
  int32_t bits = 1;
  while ((size_t{1} << bits) < entries) ++bits;
  return bits;
}

}  // namespace

bool GIFScan(TIEStream& stream, TGIFScreen& screen, TGIFWalk& walk, int32_t keepFrames) {
  // Reads from the stream's current position, not from its start.
  TGIFByteReader reader(stream, stream.Position());
  if (!GIFReadScreen(reader, screen)) return false;
  GIFWalkBlocks(reader, walk, keepFrames);
  return true;
}

void GIFSetScreenParams(const TGIFScreen& screen, TIOParams& params) {
  params.GIF_Version = screen.Version;
  params.GIF_WinWidth = screen.Width;
  params.GIF_WinHeight = screen.Height;
  params.GIF_Ratio = screen.Ratio;
  const TIEGlobalSettings& g = IEGlobalSettings();
  params.SetDpiX(g.DefaultDpiX);
  params.SetDpiY(g.DefaultDpiY);
  params.SamplesPerPixel = 1;
  // An index past the table gives black. Without a global table, the background is left as it was.
  if (!screen.GlobalTable.empty()) {
    params.GIF_Background = screen.BackgroundIndex < screen.GlobalTable.size()
                                ? screen.GlobalTable[screen.BackgroundIndex]
                                : TRGB{0, 0, 0};
  }
}

bool GIFReadFrame(TIEStream& stream, const TGIFScreen& screen, const TGIFFrameRef& ref,
                  TIOParams& params, bool headerOnly, TProgressRec* progress, TGIFFrame& frame) {
  if (progress != nullptr) progress->Report(30);
  TGIFDescriptor d;
  if (!GIFReadDescriptor(stream, ref.DescriptorOffset, d)) return false;
  frame.Left = d.Left;
  frame.Top = d.Top;
  frame.Width = d.Width;
  frame.Height = d.Height;
  // A local table is moved out of the descriptor, and otherwise the global table is copied, so the
  // frame owns its table.
  frame.Table = d.LocalTable.empty() ? screen.GlobalTable : std::move(d.LocalTable);
  // Bit 0 of the control flags is transparency and bits 2..4 are the disposal method. Without a
  // control extension, both are 0.
  frame.Transparent = (ref.ControlFlags & 1) != 0;
  frame.TransparentIndex = ref.TransparentIndex;
  // Disposal values 4..7 are undefined; like 0 and 1 they leave the canvas as drawn.
  const int32_t disposal = (ref.ControlFlags >> 2) & 7;
  frame.Disposal = disposal <= ioGIF_RestorePrev ? static_cast<TIEGIFAction>(disposal) : ioGIF_None;
  // A black-and-white table takes precedence over NativePixelFormat. Otherwise native reads give
  // palette bitmaps and all others 24-bit RGB.
  frame.Format = IsBlackAndWhite(frame.Table) ? ie1g : params.NativePixelFormat ? ie8p : ie24RGB;
  const bool interlaced = (d.Flags & 0x40) != 0;

  // All fields are set before the headerOnly return, so a header read reports the same frame
  // fields as a load. A transparent index outside the table gives black.
  params.GIF_TranspColor = frame.Colour(frame.TransparentIndex);
  params.GIF_XPos = frame.Left;
  params.GIF_YPos = frame.Top;
  params.SetWidth(frame.Width);
  params.SetHeight(frame.Height);
  params.OriginalWidth = frame.Width;
  params.OriginalHeight = frame.Height;
  params.GIF_DelayTime = ref.DelayTime;
  params.GIF_FlagTranspColor = frame.Transparent;
  params.GIF_Interlaced = interlaced;
  params.GIF_Action = frame.Disposal;
  params.ColorMap = frame.Table;
  params.BitsPerSample = frame.Table.empty() ? 8 : TableBits(frame.Table.size());
  if (headerOnly) return true;

  // Without any colour table the indices mean nothing.
  if (frame.Table.empty() || frame.Width <= 0 || frame.Height <= 0 ||
      int64_t{frame.Width} * frame.Height > kGIFMaxPixels)
    return false;
  // Decoding starts at the minimum code size byte recorded by the descriptor read.
  if (!stream.Seek(d.DataOffset)) return false;
  if (!GIFLZWDecompress(stream, frame.Height, frame.Width, frame.Indices, interlaced)) return false;
  if (progress != nullptr) progress->Report(70);
  // Checked after decoding, because the tail is measured from where the data ended. 1-bit frames
  // are exempt.
  if (frame.Format != ie1g && std::max(frame.Width, frame.Height) > kSuspectSide &&
      stream.Size() - stream.Position() < kSuspectTail)
    return false;
  return true;
}

bool GIFFrameToBitmap(const TGIFFrame& frame, bool noMask, TIEBitmap& bitmap) {
  if (!bitmap.Allocate(frame.Width, frame.Height, frame.Format)) return false;
  // Any existing alpha plane is removed, so only this frame's transparency can add one.
  bitmap.RemoveAlphaChannel();
  if (frame.Format == ie8p) {
    // All 256 entries are set, those past the table as black. The used count still gives the real
    // table size.
    for (int32_t i = 0; i < 256; ++i) bitmap.SetPalette(i, frame.Colour(static_cast<uint8_t>(i)));
    bitmap.SetPaletteUsed(static_cast<int32_t>(frame.Table.size()));
  }
  const size_t width = static_cast<size_t>(frame.Width);
  for (int32_t y = 0; y < frame.Height; ++y) {
    const uint8_t* in = frame.Indices.data() + y * width;
    uint8_t* out = bitmap.ScanLine(y);
    if (out == nullptr) continue;
    switch (frame.Format) {
      case ie1g:
        // The row is cleared first because bits are only ORed in, most significant first; for
        // example, x = 10 sets 0x20 in byte 1.
        std::memset(out, 0, static_cast<size_t>(bitmap.RowLen()));
        for (size_t x = 0; x < width; ++x)
          if (in[x] == 1) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        break;
      case ie8p:
        std::memcpy(out, in, width);
        break;
      default: {
        auto* rgb = reinterpret_cast<TRGB*>(out);
        for (size_t x = 0; x < width; ++x) rgb[x] = frame.Colour(in[x]);
      }
    }
  }
  if (noMask || !frame.Transparent) return true;
  const uint8_t key = frame.TransparentIndex;
  // The alpha plane is only made when the transparent index occurs, so a frame that declares
  // transparency but never uses it stays opaque.
  if (std::find(frame.Indices.begin(), frame.Indices.end(), key) == frame.Indices.end())
    return true;
  TIEBitmap* alpha = bitmap.GetAlphaChannel();
  if (alpha == nullptr) return false;
  for (int32_t y = 0; y < frame.Height; ++y) {
    const uint8_t* in = frame.Indices.data() + y * width;
    uint8_t* out = alpha->ScanLine(y);
    if (out == nullptr) continue;
    for (size_t x = 0; x < width; ++x) out[x] = in[x] == key ? 0 : 255;
  }
  alpha->SetFull(false);
  return true;
}

int32_t ReadGIFStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress, bool noMask, bool headerOnly) {
  progress.Report(0);
  const int32_t index = params.GIF_ImageIndex;
  TGIFScreen screen;
  TGIFWalk walk;
  // index + 1 keeps references up to the requested frame; for example, index 2 keeps Frames[0..2].
  // INT32_MAX is passed as is so the addition cannot overflow, and a negative index keeps none.
  const int32_t keep = index < 0 ? 0 : index == INT32_MAX ? index : index + 1;
  if (!GIFScan(stream, screen, walk, keep)) {
    progress.Aborting = true;
    return 0;
  }
  GIFSetScreenParams(screen, params);
  params.GIF_Comments = walk.Comments;
  params.GIF_LoopCount = walk.LoopCount;
  params.SetImageCount(walk.FrameCount);
  TGIFFrame frame;
  // The bounds check runs first, so Frames is indexed only for a frame the walk found. Failure
  // still returns the frame count, and with headerOnly the bitmap is never touched.
  if (index < 0 || index >= walk.FrameCount ||
      !GIFReadFrame(stream, screen, walk.Frames[static_cast<size_t>(index)], params, headerOnly,
                    &progress, frame) ||
      (!headerOnly && !GIFFrameToBitmap(frame, noMask, bitmap))) {
    progress.Aborting = true;
    return walk.FrameCount;
  }
  progress.Report(100);
  return walk.FrameCount;
}

bool ReadGIFHeader(TIEStream& stream, TIOParams& params) {
  const int32_t index = params.GIF_ImageIndex;
  if (index < 0) return false;
  TGIFScreen screen;
  TGIFWalk walk;
  if (!GIFScan(stream, screen, walk, index == INT32_MAX ? index : index + 1)) return false;
  GIFSetScreenParams(screen, params);
  params.GIF_Comments = walk.Comments;
  params.GIF_LoopCount = walk.LoopCount;
  params.SetImageCount(walk.FrameCount);
  if (walk.FrameCount == 0) return false;
  // The frame a load gives: as stored, or composed, which beyond the last frame is the last.
  const bool composed = !params.GIF_RAWLoad && walk.FrameCount > 1;
  // Example: index 10 of a composed 4-frame file reads frame 3 with the canvas through frame 3. A
  // raw or single-frame read past the last frame fails.
  if (!composed && index >= walk.FrameCount) return false;
  const int32_t last = std::min(index, walk.FrameCount - 1);
  TGIFFrame frame;
  if (!GIFReadFrame(stream, screen, walk.Frames[static_cast<size_t>(last)], params, true, nullptr,
                    frame))
    return false;
  // A composed load gives the whole canvas, so the frame's size, position and disposal are
  // replaced by the canvas size, position 0, 0 and background disposal.
  if (composed) {
    int32_t width = 0, height = 0;
    GIFCanvasSize(screen, walk, last, width, height);
    params.SetWidth(width);
    params.SetHeight(height);
    params.OriginalWidth = width;
    params.OriginalHeight = height;
    params.GIF_Action = ioGIF_DrawBackground;
    params.GIF_XPos = 0;
    params.GIF_YPos = 0;
  }
  return true;
}

int32_t EnumGIFIm(TIEStream& stream) {
  TGIFScreen screen;
  TGIFWalk walk;
  // Only the count is needed, so no frame references are kept.
  return GIFScan(stream, screen, walk, 0) ? walk.FrameCount : 0;
}

}  // namespace quillmere
