#pragma once

#include <string>
#include <string_view>

#include "job/job_settings.h"

namespace quillmere {

// Applies a size geometry as other image tools take it onto the size fields of `job`:
//   W, Wx   width W, the height follows the picture       (pixels, "Use Width")
//   xH      height H, the width follows                    (pixels, "Use Height")
//   WxH     inside the W x H box, keeping the ratio        (pixels, "Use Width or Height")
//   WxH^    covering the box, keeping the ratio            (pixels, "Cover Width and Height")
//   WxH!    exactly W x H                                  (pixels, "Use Width and Height")
//   P% PxQ% percentages of the picture                     (percent, both sides)
//   N@      at most N pixels, keeping the ratio            (NewArea)
// followed by at most one of ">" (only shrink: the do-not-enlarge rule) and "<" (only enlarge:
// the condition "smaller than" the box); without them those settings stay as they are. The box
// replaces any aspect item. Sides are computed
// by the job's own size rules, which truncate where other tools may round: a following side
// can come out one pixel smaller than theirs. Returns a usage error text, or empty.
std::string ApplyResizeGeometry(std::string_view geometry, JobSettings& job);

}  // namespace quillmere
