// gpu_device - the seam between the portable smoothing pipeline and the device that runs its passes.
//
// The pipeline (gpu_pipeline.cpp) owns one GpuDevice and speaks to it only through this table of
// operations: make textures, replace a texture's pixels, draw one full-screen pass of a pixel shader of
// smooth.hlsl into a target, read a texture back, and time a run of passes. Each platform supplies one
// device and the factory make_gpu_device() (Direct3D 11 on Windows, the CPU device on Linux); the build
// chooses which. The pipeline checks arguments once; devices trust them.
//
// Threads: the engine's worker thread only (the mask worker reads model-input textures through
// gpu_texture_pixels on that thread too).
// Owns: textures and query sets are owned by whoever holds them; they must not outlive their device.
// Fails: creation calls return null after logging "lumora gpu: <step> failed (hr=0x...)" once; draws
// cannot fail.
#pragma once

#include <cstdint>
#include <memory>

#include "gpu/gpu_texture.h"
#include "gpu/pass_constants.h"

namespace lumora {

// Texture formats, by their DXGI_FORMAT numbers.
inline constexpr uint32_t FORMAT_RGBA16_FLOAT = 10;
inline constexpr uint32_t FORMAT_RGBA8_UNORM = 28;
inline constexpr uint32_t FORMAT_R8_UNORM = 61;

enum class TextureUse {
    render_target,  // drawn into by passes and read by later ones
    picture,        // read by passes, its pixels replaced whole by upload()
    mask,           // read by passes, written by the CPU through write_mask()
    staging,        // the read-back copy
};

struct GpuTexture {
    virtual ~GpuTexture() = default;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
};

// The pixel shaders of smooth.hlsl; passes name theirs by this index.
enum PixelShader : int {
    PS_PACK_LINEAR = 0,
    PS_PACK_PRODUCTS = 1,
    PS_BOX = 2,
    PS_A_COEFF = 3,
    PS_B_BIAS = 4,
    PS_Q = 5,
    PS_REPAIR = 6,
    PS_DOWNSCALE = 7,
    PS_LETTERBOX = 8,
    PS_FINAL = 9,
    PS_MASK_VIEW = 10,
};
inline constexpr int PIXEL_SHADER_COUNT = 11;
extern const char* const PIXEL_SHADER_ENTRY_POINTS[PIXEL_SHADER_COUNT];

// One timing of a run of passes, as the device's timestamp queries report it.
struct TimestampReading {
    uint64_t frequency = 0;  // ticks per second
    bool disjoint = false;   // the clock jumped: the ticks mean nothing
    uint64_t start = 0;
    uint64_t end = 0;
};

// A disjoint query with its start and end timestamps.
struct GpuQuerySet {
    virtual ~GpuQuerySet() = default;
};

struct GpuDevice {
    virtual ~GpuDevice() = default;

    // A width x height texture of `format` for `use`; null after logging "<step> failed".
    virtual std::shared_ptr<GpuTexture> create_texture(uint32_t width, uint32_t height, uint32_t format,
                                                       TextureUse use, const char* step) = 0;
    // Replaces all pixels of an RGBA8 picture texture; rows are `row_bytes` apart in `rgba`.
    virtual void upload(GpuTexture* texture, const uint8_t* rgba, uint32_t row_bytes) = 0;
    // Lets an RGBA8 picture texture read `rgba` (rows packed) where it is instead of a copy, until the next
    // upload() or lend() to it: the caller keeps those bytes valid and unchanged while passes or read-backs
    // read the texture. False when the device has no such path (it reads only its own memory); then upload().
    virtual bool lend(GpuTexture* texture, const uint8_t* rgba) {
        (void)texture, (void)rgba;
        return false;
    }
    // Replaces all bytes of an R8 mask texture (rows packed); false when it cannot be mapped.
    virtual bool write_mask(GpuTexture* texture, const uint8_t* bytes) = 0;
    // One full-screen pass of pixel shader `shader` into `target`, reading inputs t0..t3 (null: an empty
    // slot, which reads as zero) with `constants` in b0 and the linear clamp sampler in s0.
    virtual void draw(GpuTexture* target, int shader, const GpuTexture* const inputs[4],
                      const PassConstants& constants) = 0;
    // The frame's box blur of `detail_radius` (the two PSBox passes) and PSFinal over it, in one sweep
    // without the two full-size intermediate targets: inputs are t0 frame, t1 smoothed layer, t3 mask
    // (t2, the blur, is made on the way). A device that has no such path returns false, and the pipeline
    // draws the three passes instead; one that has it gives the passes' result.
    virtual bool draw_final_with_detail(GpuTexture* target, const GpuTexture* const inputs[4], int detail_radius,
                                        const PassConstants& constants) {
        (void)target, (void)inputs, (void)detail_radius, (void)constants;
        return false;
    }
    // Every pass of a frame's smoothing in one sweep: the half-size guided filter of the frame by itself
    // (PSPackLinear, PSPackProducts, the PSBox passes of radius r1, PSACoeff, PSBBias, PSQ), its repair
    // (the PSBox passes of radius r2, PSRepair) and the detail blur with PSFinal (as above), from the
    // frame and the mask (null: none) to `target`, without the targets between them. Same rule as above:
    // false when the device has no such path (or not for these sizes), and the pipeline takes the others.
    // With `rows` (target->height entries, for a device whose textures are memory the CPU reads), the
    // device may leave the target's rows that the mask leaves alone unwritten, as they are the frame's:
    // it sets rows[y] to the frame's row y for those and to the target's row y for the others, and the
    // picture is then read through `rows` only, while the frame's pixels stay as they are.
    virtual bool draw_smoothing(GpuTexture* target, const GpuTexture* frame, const GpuTexture* mask, BoxRadii radii,
                                int detail_radius, const PassConstants& constants, const uint8_t** rows) {
        (void)target, (void)frame, (void)mask, (void)radii, (void)detail_radius, (void)constants, (void)rows;
        return false;
    }
    // The two model inputs from one frame: PSDownscale into `segmentation` with `segmentation_constants`
    // and PSLetterbox into `face` with `face_constants`, in one sweep of the frame's rows. Same rule as
    // above: false when the device has no such path (or not for these sizes), and the pipeline draws the
    // two passes instead; one that has it gives their result.
    virtual bool draw_model_inputs(GpuTexture* segmentation, GpuTexture* face, const GpuTexture* frame,
                                   const PassConstants& segmentation_constants, const PassConstants& face_constants) {
        (void)segmentation, (void)face, (void)frame, (void)segmentation_constants, (void)face_constants;
        return false;
    }
    // Copies an RGBA8 texture through `staging` (same size) into packed rows; waits for the passes.
    virtual bool read_back(const GpuTexture* source, GpuTexture* staging, uint8_t* rgba) = 0;

    // Timing: begin() before the first pass and end() after the last; read() never waits and is false
    // while the result is not ready.
    virtual std::unique_ptr<GpuQuerySet> create_query_set() = 0;
    virtual void timestamp_begin(GpuQuerySet* set) = 0;
    virtual void timestamp_end(GpuQuerySet* set) = 0;
    virtual bool timestamp_read(GpuQuerySet* set, TimestampReading* reading) = 0;
};

// The platform's device, ready to draw; null (logged) when it cannot be made.
std::unique_ptr<GpuDevice> make_gpu_device();

}  // namespace lumora
