/*
 * Exercises TImageProc's Resample, ResampleTo and CastColorRange on an attached bitmap, and also
 * the lower-level _CastColorRange loop. A Recorder hooks the progress and finish callbacks. The
 * tests use it to count progress values and finish events per call, check their order, and read
 * ProgressTask during and after the work. Expected pixels come from direct calls to
 * _IEResampleIEBitmap or CopyAndConvertFormat, or are built by hand with MakeRGB and PixelAt.
 */
#include "imaging/image_proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/ie_exception.h"
#include "imaging/resample.h"
#include "support/image_helpers.h"

namespace quillmere {
namespace {

using test::MakeTestImage;
using test::SamePixels;

// Records what a component reports: progress values with the task at that moment, and
// finish events.
struct Recorder {
  // Progress values in the order received; tasks holds, at the same index, the task that was
  // current when each value arrived.
  std::vector<int32_t> progress;
  std::vector<TIETask> tasks;
  int32_t finished = 0;

  // Must be called before the operation runs. The lambdas capture both this and proc by reference,
  // so the Recorder and the component must outlive every call that can fire an event. Each
  // callback also checks that the sender is the component itself.
  void Attach(TImageProc& proc) {
    proc.SetOnProgress([this, &proc](void* sender, int32_t p) {
      EXPECT_EQ(sender, &proc);
      progress.push_back(p);
      tasks.push_back(proc.ProgressTask());
    });
    proc.SetOnFinishWork([this, &proc](void* sender) {
      EXPECT_EQ(sender, &proc);
      ++finished;
    });
  }
};

// pixels is row-major with at least w * h entries. Each row is copied separately, w * 3 bytes,
// into its own ScanLine, so row padding in the bitmap is left alone.
std::unique_ptr<TIEBitmap> MakeRGB(int32_t w, int32_t h, const std::vector<TRGB>& pixels) {
  auto bitmap = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(bitmap->ScanLine(y), &pixels[size_t(y * w)], size_t(w) * 3);
  return bitmap;
}

TRGB PixelAt(const TIEBitmap& bitmap, int32_t x, int32_t y) {
  // Reads the three bytes at 3 * x in TRGB field order; there is no bounds check.
  const uint8_t* p = bitmap.ScanLine(y) + 3 * x;
  return TRGB{p[0], p[1], p[2]};
}

TEST(ImageProc, WithoutBitmapRaisesBeforeAnythingElse) {
  TImageProc proc;
  Recorder seen;
  seen.Attach(proc);
  TIEBitmap target;
  // Passes only when the operation throws EIEException with exactly this message. An exception of
  // any other type escapes and fails the test.
  const auto expectRaise = [](const auto& operation) {
    try {
      operation();
      ADD_FAILURE() << "no exception";
    } catch (const EIEException& e) {
      EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
    }
  };
  expectRaise([&] { proc.Resample(10, 10, rfLanczos3); });
  expectRaise([&] { proc.Resample(0.5, rfLanczos3); });
  expectRaise([&] { proc.ResampleTo(&target, 10, 10, rfLanczos3); });
  expectRaise([&] { proc.CastColorRange(TRGB{}, TRGB{}, TRGB{}); });
  expectRaise([&] { proc.CastColorRange(TRGB{}, TRGB{}, 5); });
  // All five calls throw before sending a single progress or finish event.
  EXPECT_TRUE(seen.progress.empty());
  EXPECT_EQ(seen.finished, 0);
}

TEST(ImageProcResample, ReplacesImageAndFinishesTwice) {
  auto image = MakeTestImage(64, 48, ie24RGB, 3);
  TIEBitmap want(40, 30, ie24RGB);
  // Reference result from the low-level resampler with the same filter and no progress callback.
  _IEResampleIEBitmap(*image, want, rfLanczos3, {}, nullptr);

  TImageProc proc(image.get());
  Recorder seen;
  seen.Attach(proc);
  proc.Resample(40, 30, rfLanczos3);
  EXPECT_TRUE(SamePixels(want, *image));
  ASSERT_GE(seen.progress.size(), 3u);
  EXPECT_TRUE(std::is_sorted(seen.progress.begin(), seen.progress.end()));
  // Resample reports 100 twice and finishes twice, and the values never go backwards.
  EXPECT_EQ(std::count(seen.progress.begin(), seen.progress.end(), 100), 2);
  EXPECT_EQ(seen.progress.back(), 100);
  EXPECT_EQ(seen.finished, 2);
  EXPECT_EQ(seen.tasks.front(), ietResampling);
  // Once the work is done, the task goes back to ietUnknown.
  EXPECT_EQ(proc.ProgressTask(), ietUnknown);
}

TEST(ImageProcResample, NothingToDoSendsNoEvent) {
  auto image = MakeTestImage(20, 10, ie8g);
  TImageProc proc(image.get());
  Recorder seen;
  seen.Attach(proc);
  proc.Resample(20, 10, rfMitchell);
  proc.Resample(0, 0, rfMitchell);    // 0 keeps each side
  proc.Resample(-3, -4, rfMitchell);  // cannot be resolved
  proc.Resample(0.0, rfMitchell);
  // An empty bitmap has no pixels, so neither Resample nor ResampleTo into the 20 x 10 image does
  // anything.
  TIEBitmap empty;
  proc.SetAttachedIEBitmap(&empty);
  proc.Resample(5, 5, rfMitchell);
  proc.ResampleTo(image.get(), 5, 5, rfMitchell);
  EXPECT_TRUE(seen.progress.empty());
  EXPECT_EQ(seen.finished, 0);
  // The width is still 20, which shows that none of the calls above touched the image.
  EXPECT_EQ(image->Width(), 20);
}

TEST(ImageProcResample, SizesResolvedOnceAndRoundedHalfToEven) {
  auto image = MakeTestImage(5, 3, ie24RGB);
  TImageProc proc(image.get());
  // 5 * 0.5 = 2.5 and 3 * 0.5 = 1.5 both round half to even, to 2.
  proc.Resample(0.5, rfBicubic);  // 2.5 -> 2, 1.5 -> 2
  EXPECT_EQ(image->Width(), 2);
  EXPECT_EQ(image->Height(), 2);

  // A fit that a second pass would change: 100 x 1 into 250 x 3 keeping the ratio gives
  // 250 x 2 (2.5 rounds to 2); fitting 250 x 2 again would give 200 x 2.
  auto wide = MakeTestImage(100, 1, ie24RGB);
  proc.SetAttachedIEBitmap(wide.get());
  proc.Resample(250, 3, rfFastLinear, true);
  EXPECT_EQ(wide->Width(), 250);
  EXPECT_EQ(wide->Height(), 2);

  auto photo = MakeTestImage(64, 48, ie24RGB);
  proc.SetAttachedIEBitmap(photo.get());
  // A width of -1 is derived from the ratio: 64 * 24 / 48 = 32.
  proc.Resample(-1, 24, rfMitchell);
  EXPECT_EQ(photo->Width(), 32);
  EXPECT_EQ(photo->Height(), 24);
}

TEST(ImageProcResample, KeepsAlphaAndFollowsDispatchFormats) {
  auto palette = MakeTestImage(30, 20, ie8p, 5);
  TImageProc proc(palette.get());
  // With rfBicubic a palette image comes out as 24-bit; with rfNone (next case) it stays ie8p.
  proc.Resample(15, 10, rfBicubic);
  EXPECT_EQ(palette->PixelFormat(), ie24RGB);

  auto indexed = MakeTestImage(30, 20, ie8p, 6);
  proc.SetAttachedIEBitmap(indexed.get());
  proc.Resample(15, 10, rfNone);
  EXPECT_EQ(indexed->PixelFormat(), ie8p);

  auto bits = MakeTestImage(30, 20, ie1g, 7);
  proc.SetAttachedIEBitmap(bits.get());
  proc.Resample(15, 10, rfBicubic);
  ASSERT_EQ(bits->PixelFormat(), ie24RGB);
  // A 1-bit source becomes 24-bit, and every interpolated pixel stays gray, with r == g == b.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 15; ++x) {
      const TRGB p = PixelAt(*bits, x, y);
      EXPECT_TRUE(p.r == p.g && p.g == p.b) << x << ", " << y;
    }

  auto withAlpha = MakeTestImage(30, 20, ie24RGB, 8);
  ASSERT_NE(withAlpha->GetAlphaChannel(), nullptr);
  // The Full flag set here must still be set on the alpha plane after it is resized to 45 x 12.
  withAlpha->GetAlphaChannel()->SetFull(true);
  proc.SetAttachedIEBitmap(withAlpha.get());
  proc.Resample(45, 12, rfLanczos3);
  const TIEBitmap* alpha = withAlpha->GetAlphaChannelOpt();
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->Width(), 45);
  EXPECT_EQ(alpha->Height(), 12);
  EXPECT_TRUE(alpha->Full());
}

TEST(ImageProcResampleTo, LeavesImageAloneAndFinishesOnce) {
  auto image = MakeTestImage(50, 40, ie24RGB, 4);
  // The same size, format and seed give an identical copy, used to prove the source was not
  // changed.
  const auto copy = MakeTestImage(50, 40, ie24RGB, 4);
  TImageProc proc(image.get());
  Recorder seen;
  seen.Attach(proc);
  TIEBitmap target;
  // 100 x 100 with the 50 x 40 ratio kept resolves to 100 x 80.
  proc.ResampleTo(&target, 100, 100, rfMitchell, true);
  EXPECT_TRUE(SamePixels(*copy, *image));
  EXPECT_EQ(target.Width(), 100);
  EXPECT_EQ(target.Height(), 80);
  // ResampleTo reports 100 once and finishes once, unlike Resample.
  EXPECT_EQ(std::count(seen.progress.begin(), seen.progress.end(), 100), 1);
  EXPECT_EQ(seen.progress.back(), 100);
  EXPECT_EQ(seen.finished, 1);

  // Into the image itself: the source stays readable until the result is complete.
  TIEBitmap want(25, 20, ie24RGB);
  _IEResampleIEBitmap(*copy, want, rfMitchell, {}, nullptr);
  // Target and source are the same bitmap, and the result must still equal the reference made from
  // the untouched copy.
  proc.ResampleTo(image.get(), 25, 20, rfMitchell);
  EXPECT_TRUE(SamePixels(want, *image));
  proc.ResampleTo(nullptr, 25, 20, rfMitchell);
  // The null target added no finish event; both counted events come from the two earlier calls.
  EXPECT_EQ(seen.finished, 2);
}

TEST(ImageProcCastColorRange, OnlyPixelsInsideTheBoxChange) {
  // TRGB fields run b, g, r, so {0, 0, 255} is red.
  const TRGB red{0, 0, 255};
  const TRGB white{255, 255, 255};
  // Neighbours of red that differ by one level in a single channel test the exact edges of a begin
  // == end box.
  auto image = MakeRGB(3, 2, {red, {0, 1, 255}, {0, 0, 254}, {10, 20, 30}, red, red});
  TImageProc proc(image.get());
  Recorder seen;
  seen.Attach(proc);
  proc.CastColorRange(red, red, white);
  EXPECT_EQ(PixelAt(*image, 0, 0), white);
  EXPECT_EQ(PixelAt(*image, 1, 0), (TRGB{0, 1, 255}));
  EXPECT_EQ(PixelAt(*image, 2, 0), (TRGB{0, 0, 254}));
  EXPECT_EQ(PixelAt(*image, 0, 1), (TRGB{10, 20, 30}));
  EXPECT_EQ(PixelAt(*image, 1, 1), white);
  EXPECT_EQ(PixelAt(*image, 2, 1), white);
  ASSERT_FALSE(seen.progress.empty());
  EXPECT_TRUE(std::is_sorted(seen.progress.begin(), seen.progress.end()));
  EXPECT_EQ(seen.progress.back(), 100);
  EXPECT_EQ(seen.tasks.front(), ietProcessing);
  EXPECT_EQ(seen.finished, 1);
  EXPECT_EQ(proc.ProgressTask(), ietUnknown);

  // The platform-colour form: 0x00BBGGRR.
  auto again = MakeRGB(2, 1, {red, {255, 0, 0}});
  proc.SetAttachedIEBitmap(again.get());
  // TColor is 0x00BBGGRR: 0x0000FF is red and 0x00FF00 is green, which is stored as TRGB{0, 255,
  // 0}.
  proc.CastColorRange(TColor(0x0000FF), TColor(0x0000FF), TColor(0x00FF00));
  EXPECT_EQ(PixelAt(*again, 0, 0), (TRGB{0, 255, 0}));
  EXPECT_EQ(PixelAt(*again, 1, 0), (TRGB{255, 0, 0}));
}

TEST(ImageProcCastColorRange, ToleranceBoxIsClampedPerChannel) {
  // (b 250, g 5, r 128) +- 10 is the box (240, 0, 118) .. (255, 15, 138).
  const std::vector<TRGB> pixels = {{240, 0, 118},  {255, 15, 138}, {239, 0, 118},
                                    {250, 16, 128}, {250, 5, 117},  {250, 5, 139}};
  auto image = MakeRGB(6, 1, pixels);
  TImageProc proc(image.get());
  // The tolerance form builds the box as base ± 10 per channel, clamped to 0..255.
  proc.CastColorRange(TRGB{250, 5, 128}, TRGB{1, 2, 3}, 10);
  // The first two pixels are the box corners; each of the others lies one level outside it in a
  // single channel.
  const bool changed[] = {true, true, false, false, false, false};
  for (int32_t x = 0; x < 6; ++x)
    EXPECT_EQ(PixelAt(*image, x, 0), (changed[x] ? TRGB{1, 2, 3} : pixels[size_t(x)])) << x;
}

TEST(ImageProcCastColorRange, OtherFormatsComeOutAs24Bit) {
  auto gif = MakeTestImage(8, 4, ie8p, 2);
  TIEBitmap want(8, 4, ie24RGB);
  // The expected result is the plain 24-bit conversion of the palette image.
  want.CopyAndConvertFormat(*gif);
  TImageProc proc(gif.get());
  Recorder seen;
  seen.Attach(proc);
  // An empty box (begin above end) matches nothing but the conversion still happens.
  proc.CastColorRange(TRGB{255, 255, 255}, TRGB{0, 0, 0}, TRGB{1, 1, 1});
  EXPECT_TRUE(SamePixels(want, *gif));
  EXPECT_EQ(seen.finished, 1);

  auto bits = MakeTestImage(8, 4, ie1g, 3);
  proc.SetAttachedIEBitmap(bits.get());
  // White becomes red on a 1-bit image, so after conversion every pixel is either black or red.
  proc.CastColorRange(TRGB{255, 255, 255}, TRGB{255, 255, 255}, TRGB{0, 0, 255});
  ASSERT_EQ(bits->PixelFormat(), ie24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const TRGB p = PixelAt(*bits, x, y);
      EXPECT_TRUE(p == (TRGB{0, 0, 0}) || p == (TRGB{0, 0, 255})) << x << ", " << y;
    }

  // Without automatic conversion nothing happens at all.
  auto kept = MakeTestImage(8, 4, ie8p, 2);
  proc.SetAttachedIEBitmap(kept.get());
  proc.SetAutoConvertFormat(false);
  proc.CastColorRange(TRGB{0, 0, 0}, TRGB{255, 255, 255}, TRGB{1, 1, 1});
  EXPECT_EQ(kept->PixelFormat(), ie8p);
  // The count is still 2 from the two earlier calls, so the unconverted call sent no finish event
  // either.
  EXPECT_EQ(seen.finished, 2);
}

TEST(CastColorRangeLoop, WorksInsideTheClippedRectangleOnly) {
  const TRGB grey{9, 9, 9};
  auto image = MakeRGB(4, 3, std::vector<TRGB>(12, grey));
  // The rectangle is clipped to the 4 x 3 image. As the expectation shows, the far edges are
  // exclusive, so y 1..2 covers row 1 only and x from 1 covers columns 1..3.
  _CastColorRange(*image, 1, 1, 99, 2, grey, grey, TRGB{7, 7, 7}, {}, nullptr);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(PixelAt(*image, x, y), ((y == 1 && x >= 1) ? TRGB{7, 7, 7} : grey))
          << x << ", " << y;

  auto gray = MakeTestImage(4, 3, ie8g);
  const auto before = MakeTestImage(4, 3, ie8g);
  // For an ie8g bitmap the loop changes nothing, even with a box that covers every colour.
  _CastColorRange(*gray, 0, 0, 4, 3, TRGB{0, 0, 0}, TRGB{255, 255, 255}, TRGB{}, {}, nullptr);
  EXPECT_TRUE(SamePixels(*before, *gray));
}

}  // namespace
}  // namespace quillmere
