// Helpers of the smoothing pipeline's tests: photographs as RGBA pictures, a pipeline that is destroyed
// on scope exit, and one-call rendering. Test-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gpu_pipeline.h"

namespace lumora::testing {

struct Picture {
    std::vector<uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;

    const uint8_t* at(uint32_t x, uint32_t y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    uint8_t* at(uint32_t x, uint32_t y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    bool empty() const { return rgba.empty(); }
};

// A photograph of the test data folder as RGBA (alpha 255); empty when it cannot be read.
Picture load_photo(const std::string& name);
Picture crop(const Picture& picture, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
Picture blank(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b);

struct PipelineDeleter {
    void operator()(GpuPipeline* pipeline) const { gpu_destroy(pipeline); }
};
using PipelinePtr = std::unique_ptr<GpuPipeline, PipelineDeleter>;
PipelinePtr make_pipeline();
// A pipeline on the platform's device that takes none of the device's one-sweep paths: every pass of
// smooth.hlsl is drawn on its own, through the targets a GPU device uses.
PipelinePtr make_passes_only_pipeline();

// A mask of one value everywhere, 256 x 256.
std::vector<uint8_t> flat_mask(uint8_t value);

// Real photographs at several sizes with varied controls and masks, for comparing whole renders:
// the astronaut at the "Standard" values with a full mask; a 200 x 150 crop of its face at radius 3 with
// brighten, redness and a graded mask; face.jpg at radius 25 with no mask yet; a 640 x 426 crop of the
// ice block at radius 9 with strength, repair and detail up and a full mask. Empty when a photograph
// cannot be read. The masks live as long as the program.
struct PhotoCase {
    const char* name;
    Picture picture;
    RenderParams params;
    const std::vector<uint8_t>* mask;  // null: none
};
std::vector<PhotoCase> photo_cases();

// Sets the output to the picture's size, uploads it, hands `mask` to the pipeline first when given
// (mask_flags then 2), renders with `params` and reads the processed picture back. Empty on failure.
Picture render_once(GpuPipeline* pipeline, const Picture& frame, RenderParams params,
                    const std::vector<uint8_t>* mask = nullptr);

}  // namespace lumora::testing
