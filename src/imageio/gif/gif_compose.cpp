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
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

// The canvas under a frame's rectangle before the frame was drawn, for a frame that
// restores it: drawing changes nothing outside the rectangle, so this is all that a
// restore needs.
struct TSavedArea {
  TRect Rect;  // within the canvas
  std::vector<TRGB> Pixels;
  std::vector<uint8_t> Alpha;
};

// The animation after frame `Frame`, whose disposal has not been applied yet.
struct TCanvasState {
  std::unique_ptr<TIEBitmap> Canvas;  // ie24RGB with an alpha plane
  std::unique_ptr<TSavedArea> Saved;  // when the last frame restores the canvas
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

// One per thread: the batch decodes several files at once, each on its own thread.
TFrameCache& Cache() {
  thread_local TFrameCache cache;
  return cache;
}

TColor ToColor(TRGB c) {
  return TColor{c.r} | TColor{c.g} << 8 | TColor{c.b} << 16;
}

// The part of `rect` inside the canvas.
TRect Clip(const TRect& rect, const TIEBitmap& canvas) {
  const int32_t x0 = std::clamp(rect.Left, 0, canvas.Width());
  const int32_t x1 = static_cast<int32_t>(
      std::clamp(int64_t{rect.Left} + rect.Width, int64_t{x0}, int64_t{canvas.Width()}));
  const int32_t y0 = std::clamp(rect.Top, 0, canvas.Height());
  const int32_t y1 = static_cast<int32_t>(
      std::clamp(int64_t{rect.Top} + rect.Height, int64_t{y0}, int64_t{canvas.Height()}));
  return TRect{x0, y0, x1 - x0, y1 - y0};
}

// Fills the part of `rect` inside the canvas with `colour` and the alpha value.
void FillRect(TIEBitmap& canvas, const TRect& rect, TRGB colour, uint8_t alphaValue) {
  TIEBitmap* alpha = canvas.GetAlphaChannel();
  const TRect r = Clip(rect, canvas);
  for (int32_t y = r.Top; y < r.Top + r.Height; ++y) {
    auto* row = reinterpret_cast<TRGB*>(canvas.ScanLine(y));
    if (row != nullptr) std::fill(row + r.Left, row + r.Left + r.Width, colour);
    uint8_t* a = alpha != nullptr ? alpha->ScanLine(y) : nullptr;
    if (a != nullptr) std::fill(a + r.Left, a + r.Left + r.Width, alphaValue);
  }
}

std::unique_ptr<TSavedArea> SaveArea(TIEBitmap& canvas, const TRect& rect) {
  auto saved = std::make_unique<TSavedArea>();
  saved->Rect = Clip(rect, canvas);
  const TRect& r = saved->Rect;
  const size_t width = static_cast<size_t>(r.Width);
  saved->Pixels.resize(width * static_cast<size_t>(r.Height));
  saved->Alpha.resize(saved->Pixels.size());
  TIEBitmap* alpha = canvas.GetAlphaChannel();
  for (int32_t y = 0; y < r.Height; ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(canvas.ScanLine(r.Top + y));
    const uint8_t* a = alpha != nullptr ? alpha->ScanLine(r.Top + y) : nullptr;
    if (row != nullptr) std::copy_n(row + r.Left, width, saved->Pixels.begin() + y * width);
    if (a != nullptr) std::copy_n(a + r.Left, width, saved->Alpha.begin() + y * width);
  }
  return saved;
}

void RestoreArea(TIEBitmap& canvas, const TSavedArea& saved) {
  const TRect& r = saved.Rect;
  const size_t width = static_cast<size_t>(r.Width);
  TIEBitmap* alpha = canvas.GetAlphaChannel();
  for (int32_t y = 0; y < r.Height; ++y) {
    auto* row = reinterpret_cast<TRGB*>(canvas.ScanLine(r.Top + y));
    uint8_t* a = alpha != nullptr ? alpha->ScanLine(r.Top + y) : nullptr;
    if (row != nullptr) std::copy_n(saved.Pixels.begin() + y * width, width, row + r.Left);
    if (a != nullptr) std::copy_n(saved.Alpha.begin() + y * width, width, a + r.Left);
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

// Puts frame `frame` on the canvas of `state`, which is width x height at least: the
// previous frame's disposal first, then the canvas grown to that size, the area under the
// frame kept when this frame restores it, and the frame.
bool Compose(const TGIFFrame& frame, const TIOParams& params, int32_t width, int32_t height,
             TCanvasState& state) {
  const TRGB background = params.GIF_Background;
  if (!state.Canvas) {
    state.Canvas = std::make_unique<TIEBitmap>();
    if (!state.Canvas->Allocate(width, height, ToColor(background), 0)) return false;
  } else {
    if (state.PendingDisposal == ioGIF_RestorePrev && state.Saved)
      RestoreArea(*state.Canvas, *state.Saved);
    else if (state.PendingDisposal == ioGIF_DrawBackground)
      FillRect(*state.Canvas, state.PendingRect, background, 0);
    if ((state.Canvas->Width() < width || state.Canvas->Height() < height) &&
        !Enlarge(state.Canvas, std::max(width, state.Canvas->Width()),
                 std::max(height, state.Canvas->Height()), background))
      return false;
  }
  state.Saved.reset();
  const TRect rect{frame.Left, frame.Top, frame.Width, frame.Height};
  if (frame.Disposal == ioGIF_RestorePrev) state.Saved = SaveArea(*state.Canvas, rect);
  Draw(frame, *state.Canvas);
  state.PendingDisposal = frame.Disposal;
  state.PendingRect = rect;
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

// Fails the load when a frame or canvas of width x height may not be allocated.
bool SizeAllowed(int32_t width, int32_t height, TProgressRec& progress) {
  if (width <= 0 || height <= 0 || IEFrameSizeAllowed(width, height)) return true;
  progress.Fail(IEFrameTooLargeMessage(width, height));
  return false;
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
  params.GIF_LoopCount = walk.LoopCount;
  params.SetImageCount(walk.FrameCount);
  const int32_t count = walk.FrameCount;
  if (count == 0) {
    progress.Aborting = true;
    return 0;
  }
  const int32_t last = std::min(wanted, count - 1);
  TProgressRec* frameProgress = wanted == 0 ? &progress : nullptr;

  if (count == 1) {
    const TGIFFrameRef& ref = walk.Frames[0];
    TGIFFrame frame;
    if (!SizeAllowed(ref.Width, ref.Height, progress) ||
        !GIFReadFrame(stream, screen, ref, params, false, frameProgress, frame) ||
        !GIFFrameToBitmap(frame, false, bitmap)) {
      progress.Aborting = true;
      return count;
    }
    IECheckDPI(params);
    progress.Report(100);
    return count;
  }

  int32_t width = 0, height = 0;
  GIFCanvasSize(screen, walk, last, width, height);
  if (!SizeAllowed(width, height, progress)) return count;
  if (int64_t{width} * height > kGIFMaxPixels) {
    progress.Aborting = true;
    return count;
  }
  stream.Seek(start);
  const uint64_t digest = GIFHashStream(stream);
  TCanvasState state = TakeCachedState(size, digest, last);
  for (int32_t i = state.Frame + 1; i <= last; ++i) {
    const TGIFFrameRef& ref = walk.Frames[static_cast<size_t>(i)];
    TGIFFrame frame;
    if (!SizeAllowed(ref.Width, ref.Height, progress) ||
        !GIFReadFrame(stream, screen, ref, params, false, frameProgress, frame) ||
        !Compose(frame, params, width, height, state)) {
      progress.Aborting = true;
      return count;
    }
    state.Frame = i;
    state.KeptFormat = std::max(state.KeptFormat, frame.Format);
    IECheckDPI(params);
    if (wanted > 0) progress.Report(static_cast<int32_t>(std::nearbyint(i * 100.0 / count)));
  }
  // One copy, straight into the kept format; the canvas stays for the next frame.
  const TIEBitmap& canvas = *state.Canvas;
  if (!bitmap.Allocate(canvas.Width(), canvas.Height(), state.KeptFormat)) {
    progress.Aborting = true;
    return count;
  }
  bitmap.CopyAndConvertFormat(canvas);
  params.GIF_Action = ioGIF_DrawBackground;
  params.GIF_XPos = 0;
  params.GIF_YPos = 0;
  params.SetWidth(bitmap.Width());
  params.SetHeight(bitmap.Height());
  params.OriginalWidth = bitmap.Width();
  params.OriginalHeight = bitmap.Height();
  if (wanted == 0) progress.Report(100);
  // After the last frame nothing can continue from the canvas.
  if (last < count - 1) StoreState(size, digest, std::move(state));
  return count;
}

}  // namespace

void GIFCanvasSize(const TGIFScreen& screen, const TGIFWalk& walk, int32_t last, int32_t& width,
                   int32_t& height) {
  // The screen kept whole up to a megapixel, and beyond it while the frames reach a quarter
  // of it or more: only hostile or damaged files lose anything, and only empty margins.
  constexpr int64_t kScreenAlwaysKept = int64_t{1} << 20;
  const int32_t fullWidth = std::max(screen.Width, walk.MaxWidth);
  const int32_t fullHeight = std::max(screen.Height, walk.MaxHeight);
  const int32_t coveredWidth = std::min(fullWidth, walk.MaxRight);
  const int32_t coveredHeight = std::min(fullHeight, walk.MaxBottom);
  const int64_t full = int64_t{fullWidth} * fullHeight;
  if (full > std::max(kScreenAlwaysKept, 4 * int64_t{coveredWidth} * coveredHeight)) {
    width = coveredWidth;
    height = coveredHeight;
    return;
  }
  width = screen.Width;
  height = screen.Height;
  for (int32_t i = 0; i <= last && i < static_cast<int32_t>(walk.Frames.size()); ++i) {
    width = std::max(width, walk.Frames[static_cast<size_t>(i)].Width);
    height = std::max(height, walk.Frames[static_cast<size_t>(i)].Height);
  }
}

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
