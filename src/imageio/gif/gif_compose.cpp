// Composition of animated GIFs on the logical screen, with the one-entry canvas cache.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "imageio/file_formats.h"
#include "imageio/gif/gif_frame.h"
#include "imageio/gif/gif_io.h"
#include "imageio/image_io.h"
#include "imaging/bitmap.h"

namespace quillmere {

namespace {

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

// The animation after frame `Frame`, whose disposal has not been applied yet.
struct TCanvasState {
  std::unique_ptr<TIEBitmap> Canvas;  // ie24RGB with an alpha plane
  // The canvas as it was before the last frame was drawn, when that frame restores it.
  std::unique_ptr<TIEBitmap> Saved;
  int32_t Frame = -1;
  TIEGIFAction PendingDisposal = ioGIF_None;
  TRect PendingRect;
  TIEPixelFormat KeptFormat = ieNull;  // the highest pixel format among the frames read
};

// One entry: the state of the last multi-frame load, for the stream of that size and digest.
struct TFrameCache {
  std::mutex Lock;
  int64_t Size = -1;
  uint64_t Digest = 0;
  TCanvasState State;
};

TFrameCache& Cache() {
  static TFrameCache cache;
  return cache;
}

TColor ToColor(TRGB c) {
  return TColor{c.r} | TColor{c.g} << 8 | TColor{c.b} << 16;
}

// Fills the part of `rect` inside the canvas with `colour` and the alpha value.
void FillRect(TIEBitmap& canvas, const TRect& rect, TRGB colour, uint8_t alphaValue) {
  TIEBitmap* alpha = canvas.GetAlphaChannel();
  const int32_t x0 = std::clamp(rect.Left, 0, canvas.Width());
  const int32_t x1 = static_cast<int32_t>(
      std::clamp(int64_t{rect.Left} + rect.Width, int64_t{x0}, int64_t{canvas.Width()}));
  const int32_t y0 = std::clamp(rect.Top, 0, canvas.Height());
  const int32_t y1 = static_cast<int32_t>(
      std::clamp(int64_t{rect.Top} + rect.Height, int64_t{y0}, int64_t{canvas.Height()}));
  for (int32_t y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<TRGB*>(canvas.ScanLine(y));
    if (row != nullptr) std::fill(row + x0, row + x1, colour);
    uint8_t* a = alpha != nullptr ? alpha->ScanLine(y) : nullptr;
    if (a != nullptr) std::fill(a + x0, a + x1, alphaValue);
  }
}

// A canvas of the new size holding the old one at its top left; the new area gets the
// background colour, opaque.
bool Enlarge(std::unique_ptr<TIEBitmap>& canvas, int32_t width, int32_t height, TRGB background) {
  auto larger = std::make_unique<TIEBitmap>();
  if (!larger->Allocate(width, height, ToColor(background), 255)) return false;
  TIEBitmap* alpha = larger->GetAlphaChannel();
  TIEBitmap* oldAlpha = canvas->GetAlphaChannel();
  if (alpha == nullptr || oldAlpha == nullptr) return false;
  const size_t rowBytes = static_cast<size_t>(canvas->Width()) * 3;
  for (int32_t y = 0; y < canvas->Height(); ++y) {
    const uint8_t* from = canvas->ScanLine(y);
    uint8_t* to = larger->ScanLine(y);
    if (from != nullptr && to != nullptr) std::memcpy(to, from, rowBytes);
    const uint8_t* fromAlpha = oldAlpha->ScanLine(y);
    uint8_t* toAlpha = alpha->ScanLine(y);
    if (fromAlpha != nullptr && toAlpha != nullptr)
      std::memcpy(toAlpha, fromAlpha, static_cast<size_t>(canvas->Width()));
  }
  canvas = std::move(larger);
  return true;
}

// Draws the frame's opaque pixels at its position and keeps the larger alpha.
void Draw(const TGIFFrame& frame, TIEBitmap& canvas) {
  TIEBitmap* alpha = canvas.GetAlphaChannel();
  const int32_t x0 = std::min(frame.Left, canvas.Width());
  const int32_t x1 =
      static_cast<int32_t>(std::min(int64_t{frame.Left} + frame.Width, int64_t{canvas.Width()}));
  const int32_t y1 =
      static_cast<int32_t>(std::min(int64_t{frame.Top} + frame.Height, int64_t{canvas.Height()}));
  const size_t width = static_cast<size_t>(frame.Width);
  for (int32_t y = frame.Top; y < y1; ++y) {
    auto* row = reinterpret_cast<TRGB*>(canvas.ScanLine(y));
    uint8_t* a = alpha != nullptr ? alpha->ScanLine(y) : nullptr;
    if (row == nullptr || a == nullptr) continue;
    const uint8_t* in = frame.Indices.data() + static_cast<size_t>(y - frame.Top) * width;
    for (int32_t x = x0; x < x1; ++x) {
      const uint8_t index = in[x - frame.Left];
      if (frame.Transparent && index == frame.TransparentIndex) continue;
      row[x] = frame.Colour(index);
      a[x] = 255;
    }
  }
  if (alpha != nullptr) alpha->SetFull(false);
}

std::unique_ptr<TIEBitmap> Copy(const TIEBitmap& source) {
  auto copy = std::make_unique<TIEBitmap>();
  copy->Assign(&source);
  return copy;
}

// Puts frame `frame` on the canvas of `state`: the previous frame's disposal first, then the
// canvas grown to hold the frame, a copy kept when this frame restores it, and the frame.
bool Compose(const TGIFFrame& frame, const TIOParams& params, TCanvasState& state) {
  const int32_t width = std::max(params.GIF_WinWidth, frame.Width);
  const int32_t height = std::max(params.GIF_WinHeight, frame.Height);
  if (int64_t{width} * height > kGIFMaxPixels) return false;
  const TRGB background = params.GIF_Background;
  if (!state.Canvas) {
    state.Canvas = std::make_unique<TIEBitmap>();
    if (!state.Canvas->Allocate(width, height, ToColor(background), 0)) return false;
  } else {
    if (state.PendingDisposal == ioGIF_RestorePrev && state.Saved)
      state.Canvas = std::move(state.Saved);
    else if (state.PendingDisposal == ioGIF_DrawBackground)
      FillRect(*state.Canvas, state.PendingRect, background, 0);
    if ((state.Canvas->Width() < width || state.Canvas->Height() < height) &&
        !Enlarge(state.Canvas, std::max(width, state.Canvas->Width()),
                 std::max(height, state.Canvas->Height()), background))
      return false;
  }
  state.Saved.reset();
  if (frame.Disposal == ioGIF_RestorePrev) state.Saved = Copy(*state.Canvas);
  Draw(frame, *state.Canvas);
  state.PendingDisposal = frame.Disposal;
  state.PendingRect = TRect{frame.Left, frame.Top, frame.Width, frame.Height};
  return true;
}

// Takes the cached state when it belongs to this stream and to a frame before `last`.
TCanvasState TakeCachedState(int64_t size, uint64_t digest, int32_t last) {
  TFrameCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.Lock);
  TCanvasState state;
  if (cache.State.Canvas && cache.Size == size && cache.Digest == digest &&
      cache.State.Frame < last)
    state = std::move(cache.State);
  cache.State = TCanvasState{};
  cache.Size = -1;
  return state;
}

void StoreState(int64_t size, uint64_t digest, TCanvasState state) {
  TFrameCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.Lock);
  cache.Size = size;
  cache.Digest = digest;
  cache.State = std::move(state);
}

int32_t ComposeFrames(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress) {
  const int32_t wanted = params.GIF_ImageIndex;
  if (wanted < 0) {
    progress.Aborting = true;
    return 0;
  }
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  TGIFScreen screen;
  TGIFWalk walk;
  if (wanted == 0) progress.Report(0);
  if (!GIFScan(stream, screen, walk, wanted == INT32_MAX ? wanted : wanted + 1)) {
    progress.Aborting = true;
    return 0;
  }
  GIFSetScreenParams(screen, params);
  params.GIF_Comments = walk.Comments;
  params.SetImageCount(walk.FrameCount);
  const int32_t count = walk.FrameCount;
  if (count == 0) {
    progress.Aborting = true;
    return 0;
  }
  const int32_t last = std::min(wanted, count - 1);
  TProgressRec* frameProgress = wanted == 0 ? &progress : nullptr;

  if (count == 1) {
    TGIFFrame frame;
    if (!GIFReadFrame(stream, screen, walk.Frames[0], params, false, frameProgress, frame) ||
        !GIFFrameToBitmap(frame, false, bitmap)) {
      progress.Aborting = true;
      return count;
    }
    IECheckDPI(params);
    progress.Report(100);
    return count;
  }

  stream.Seek(start);
  const uint64_t digest = GIFHashStream(stream);
  TCanvasState state = TakeCachedState(size, digest, last);
  for (int32_t i = state.Frame + 1; i <= last; ++i) {
    TGIFFrame frame;
    if (!GIFReadFrame(stream, screen, walk.Frames[static_cast<size_t>(i)], params, false,
                      frameProgress, frame) ||
        !Compose(frame, params, state)) {
      progress.Aborting = true;
      return count;
    }
    state.Frame = i;
    state.KeptFormat = std::max(state.KeptFormat, frame.Format);
    IECheckDPI(params);
    if (wanted > 0) progress.Report(static_cast<int32_t>(std::nearbyint(i * 100.0 / count)));
  }
  bitmap.Assign(state.Canvas.get());
  if (state.KeptFormat != ie24RGB) bitmap.ConvertToPixelFormat(state.KeptFormat);
  params.GIF_Action = ioGIF_DrawBackground;
  params.GIF_XPos = 0;
  params.GIF_YPos = 0;
  params.SetWidth(bitmap.Width());
  params.SetHeight(bitmap.Height());
  params.OriginalWidth = bitmap.Width();
  params.OriginalHeight = bitmap.Height();
  if (wanted == 0) progress.Report(100);
  StoreState(size, digest, std::move(state));
  return count;
}

}  // namespace

int32_t SyncLoadFromStreamGIF(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                              TProgressRec& progress) {
  progress.Aborting = false;
  params.ResetInfo();
  bitmap.RemoveAlphaChannel();
  int32_t count = 0;
  if (params.GIF_RAWLoad) {
    count = ReadGIFStream(stream, bitmap, params, progress, false, false);
    IECheckDPI(params);
  } else {
    count = ComposeFrames(stream, bitmap, params, progress);
  }
  if (!progress.Aborting) params.FileType = iofGIF;
  return count;
}

void IEClearGIFFrameCache() {
  TFrameCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.Lock);
  cache.State = TCanvasState{};
  cache.Size = -1;
}

}  // namespace quillmere
