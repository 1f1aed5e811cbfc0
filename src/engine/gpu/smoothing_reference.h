// smoothing_reference - the whole smoothing filter written plainly in double precision: straightforward
// loops, box sums tap by tap, the linear clamp sampler evaluated directly. The device's processed picture
// is checked against it. Test-only.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/gpu_pipeline.h"
#include "gpu/gpu_test_support.h"

namespace lumora::testing {

// The processed picture of `frame` (its size is the output size) as values in [0, 1], four per pixel.
// `mask` is the 256 x 256 skin mask, or null while there is none (params.mask_flags is then ignored).
std::vector<double> reference_processed(const Picture& frame, const RenderParams& params,
                                        const std::vector<uint8_t>* mask);

}  // namespace lumora::testing
