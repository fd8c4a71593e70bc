/*
 * Works out how far fast mode may shrink a JPEG while it is decoded, and installs that choice as
 * the reader's scale hook for one load. The hook records the full picture size whenever it picks a
 * reduced scale, and FullSize hands that size back after the load so that sizing can go on from
 * the true dimensions. Prepare must run before each load: it clears the recorded size first.
 */
#include "job/fast_read.h"

#include <algorithm>

#include "imaging/resample.h"

namespace quillmere {

int32_t FastJpegDenominator(int32_t width, int32_t height, const JobSettings& settings) {
  if (width <= 0 || height <= 0) return 1;
  const TargetSize target = ComputeTargetSize(width, height, settings);
  if (KeepsSize(width, height, target, settings) || !ApplyCondition(width, height, settings))
    return 1;
  // The size the resampler will make, special values resolved.
  int32_t w2 = target.Width, h2 = target.Height;
  // w2 and h2 start as the target and are replaced by what the resampler will actually produce for
  // this source.
  _IEAdjustResampleDimensions(w2, h2, width, height, false);
  for (int32_t d : {8, 4, 2}) {
    // 64-bit sums keep width + d - 1 and 2 * w2 from overflowing near the int32 limit. For 4000 x
    // 3000 to 800 x 600: d = 8 gives 500 x 375 and d = 4 gives 1000 x 750, both too small; d = 2
    // gives 2000 x 1500, which passes 1600 x 1200, so 2 is returned.
    const int64_t w = (int64_t{width} + d - 1) / d;
    const int64_t h = (int64_t{height} + d - 1) / d;
    if (w >= 2 * int64_t{w2} && h >= 2 * int64_t{h2}) return d;
  }
  return 1;
}

void TFastJpegRead::Prepare(TIOParams& params, const JobSettings& settings,
                            const std::vector<JobSettings>& extras) {
  *fFull = {};
  if (!settings.JPG_Fast) {
    params.JPEG_ChooseScale = nullptr;
    return;
  }
  // Copies: the hook stays in the parameters, which may be copied, after the run.
  params.JPEG_ChooseScale = [full = fFull, settings, extras](int32_t width, int32_t height) {
    int32_t d = FastJpegDenominator(width, height, settings);
    for (const JobSettings& extra : extras)
      d = std::min(d, FastJpegDenominator(width, height, extra));
    // Nothing is recorded at full scale, so fFull stays 0 x 0 and FullSize leaves its arguments
    // alone.
    if (d > 1) *full = {width, height};
    return d;
  };
}

void TFastJpegRead::FullSize(int32_t& width, int32_t& height) const {
  if (fFull->Width <= 0 || fFull->Height <= 0) return;
  width = fFull->Width;
  height = fFull->Height;
}

}  // namespace quillmere
