#pragma once

// Fast mode: a JPEG input is decoded at a reduced DCT scale (1/2, 1/4 or 1/8) when the
// frame will be reduced anyway, then resampled as usual. The sizes are worked out from the
// picture's full size, so the result has the size it has without fast mode; its pixels
// differ a little.

#include <cstdint>
#include <memory>
#include <vector>

#include "imageio/io_params.h"
#include "job/job_settings.h"
#include "job/target_size.h"

namespace quillmere {

// The reduction for a frame of width x height (as it stands once upright): the largest of
// 8, 4 and 2 whose decoded size (each side divided and rounded up, as the decoder does)
// still has at least twice the resampled size in both directions; 1 when there is none, or
// when the frame would not be resampled (do-not-enlarge, the condition).
int32_t FastJpegDenominator(int32_t width, int32_t height, const JobSettings& settings);

// Arms the JPEG reader of one load and remembers the full size of what it reduced.
class TFastJpegRead {
 public:
  // Before a load: with JPG_Fast the reader picks its scale by FastJpegDenominator;
  // without, it reads at full scale. With extra sizes (`extras`, the settings that size
  // each) the smallest reduction that serves every size is taken.
  void Prepare(TIOParams& params, const JobSettings& settings,
               const std::vector<JobSettings>& extras = {});
  // After the load: the frame's full-scale size when it was read reduced; otherwise
  // width and height are left as they are.
  void FullSize(int32_t& width, int32_t& height) const;

 private:
  // 0 x 0 unless the last read was reduced; shared with the hook, which may outlive this.
  std::shared_ptr<TargetSize> fFull = std::make_shared<TargetSize>();
};

}  // namespace quillmere
