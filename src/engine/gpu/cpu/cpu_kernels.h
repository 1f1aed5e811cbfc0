// cpu_kernels - the pixel shaders of smooth.hlsl as C++ kernels: each computes, for every pixel of its
// target, what its HLSL twin returns, including the linear clamp sampler's result where an input has
// another size than the target. The rows of a pass are shared out over a ThreadPool. The kernels are
// defined in one file a family (see cpu_kernels.cpp).
//
// Threads: draw() from one thread at a time (the engine's worker thread); it returns when the target is
// complete.
// Owns: the pool and per-thread scratch rows, which grow to the largest target and are then reused, so
// a steady stream of frames allocates nothing.
#pragma once

#include <memory>
#include <vector>

#include "gpu/cpu/cpu_texture.h"
#include "gpu/cpu/guided_sweep.h"
#include "gpu/cpu/row_loop.h"
#include "gpu/cpu/thread_pool.h"

namespace lumora {

namespace kernel_rows {
struct InputRows;
}

// Where one target coordinate samples an input: texels i0 and i1 mixed by f (linear, clamped).
struct SampleAxis {
    int i0;
    int i1;
    float f;
};

class CpuKernels {
public:
    explicit CpuKernels(unsigned threads);

    unsigned threads() const { return pool_.size(); }
    void draw(CpuTexture& target, int shader, const CpuTexture* const inputs[4], const PassConstants& constants);
    // The frame's box blur of `radius` and PSFinal over it in one sweep of the rows (see
    // GpuDevice::draw_final_with_detail); false when the inputs are not an RGBA8 frame of the target's
    // size, a float smoothed layer and an R8 mask (or none), or the radius is over 7 (the blur's sums are
    // kept in 16 bits).
    bool final_with_detail(CpuTexture& target, const CpuTexture* frame, const CpuTexture* smooth,
                           const CpuTexture* mask, int radius, const PassConstants& constants);
    // Every pass of a frame's smoothing, from the frame to the processed picture, in one sweep (see
    // GpuDevice::draw_smoothing); false when final_with_detail would be, or the target's size is odd.
    // With `rows`, a row the mask leaves alone is not written: rows[y] is the frame's row y then, else
    // the target's.
    bool smooth(CpuTexture& target, const CpuTexture* frame, const CpuTexture* mask, int r1, int r2,
                int detail_radius, const PassConstants& constants, const uint8_t** rows = nullptr);
    // PSDownscale or PSLetterbox (`*_shader`) into two RGBA8 targets from one RGBA8 picture, in one sweep of
    // its rows (each read once from memory for both); the bytes of the two draws. False (nothing drawn)
    // when either target is not a reduction that resample_row makes.
    bool resample_pair(CpuTexture& first, int first_shader, CpuTexture& second, int second_shader,
                       const CpuTexture& source, const PassConstants& first_constants,
                       const PassConstants& second_constants);
    // Copies an RGBA8 texture into packed rows, and packed rows into one.
    void copy_out(const CpuTexture& source, uint8_t* rgba);
    void copy_in(CpuTexture& target, const uint8_t* rgba);

private:
    struct Scratch {
        RowVector<float> rows[5];
        RowVector<float> sums;
        RowVector<float> source_row;  // one row of an input of another size, on its way to the target's
        RowVector<float> padded;      // a row with its edge pixels repeated, for a box along it
        // The combined detail blur and final mix: the blur's column sums (with the edge columns repeated
        // on both sides) and the blur itself, in byte units; then rows of the target's width: smoothed
        // layer, skin weight (in the colour lanes of a pixel) and the mixed result; one row of the
        // smoothed layer and of the mask.
        RowVector<uint16_t> columns16, blur16;
        RowVector<float> smooth, weights, mixed, smooth_row, mask_row;
        // The fixed-point mix's row of the smoothed layer (64ths of a level) and its weights (32768ths).
        RowVector<int16_t> half16, weights16;
        RowVector<int16_t> half_rows16;  // the three rows of half_rows in 64ths of a level
        RowVector<float> half_rows;  // three rows of the smoothed layer, as the guided filter makes them
        // Rows of an enlarged picture summed across (128ths of a level), and which source row each slot holds.
        RowVector<int16_t> across_rows;
        std::vector<int> across_held;
    };

    void copy_rows(uint8_t* to, const uint8_t* from, uint32_t width, uint32_t height);

    struct FinalMix;
    bool prepare_final(const FinalMix& mix);
    template <typename HalfRow, typename HalfRowQ6>
    void final_band(const FinalMix& mix, Scratch& scratch, int begin, int end, HalfRow half_row,
                    HalfRowQ6 half_row_q6);

    // The passes computed pixel by pixel from their inputs' rows: the guided filter's (cpu_kernels_guided.cpp)
    // and PSFinal's and PSMaskView's (cpu_kernels_mix.cpp).
    void guided_pass(CpuTexture& target, int shader, const kernel_rows::InputRows in[4], const PassConstants& constants);
    void mix_pass(CpuTexture& target, int shader, const kernel_rows::InputRows in[4], const PassConstants& constants);
    void box(CpuTexture& target, const CpuTexture* source, const PassConstants& constants);
    void resample(CpuTexture& target, int shader, const CpuTexture* source, const PassConstants& constants);
    bool resample_bytes(CpuTexture& target, const CpuTexture& source, bool letterbox, const PassConstants& constants,
                        int taps_x, int taps_y);

    // The texels one target pixel's footprint reads along one axis, from `first` on, with their weights.
    static constexpr int FOOTPRINT_SPAN = 24;
    struct Footprint {
        int first = 0;
        int count = 0;  // 0: outside the picture (letterbox padding)
        float weights[FOOTPRINT_SPAN];
    };
    // What a resample of an RGBA8 picture into one target reads: the footprints of its columns and rows
    // and, for an RGBA8 target (in_blocks), the columns' footprints four pixels at a time, each padded to
    // the same number of taps with taps of weight zero: per block and tap, the four texels' float offsets
    // in a row and the four weights, each repeated in the four lanes of its pixel.
    struct ResamplePlan {
        std::vector<Footprint> columns, rows;
        std::vector<int32_t> block_offsets;
        RowVector<float> block_weights;
        int inside = 0;  // the columns inside the picture (the letterbox pads on the right)
        int taps = 1;
        int blocks = 0;
        bool in_blocks = false;
        // The source rows the footprints read, the most one reads, and whether the picture is enlarged in
        // height (fewer source rows than target rows inside the picture).
        int first_row = 0, end_row = 0, most_rows = 0;
        bool enlarged = false;
    };
    bool plan_resample(ResamplePlan& plan, const CpuTexture& target, const CpuTexture& source, bool letterbox,
                       const PassConstants& constants, int taps_x, int taps_y);
    void resample_row(const ResamplePlan& plan, CpuTexture& target, const CpuTexture& source, int y, float* across);
    // A row of one of resample_pair's targets.
    struct PairRow {
        int target;
        int y;
    };

    ThreadPool pool_;
    std::vector<Scratch> scratch_;                 // one per pool thread
    std::vector<GuidedSweep> guided_;              // one per pool thread
    std::vector<SampleAxis> columns_[4], rows_[4];  // per input, made before each pass
    ResamplePlan plans_[2];  // a resample's, or resample_pair's two
    std::vector<PairRow> pair_order_;
    std::vector<uint8_t> mask_row_empty_;  // per mask row: every byte 0 (made with the final mix's axes)
    // The final mix's columns [span_begin_, span_end_) are the ones a mask reaches (all of them without a
    // mask); the others keep the frame's bytes. [half_begin_, half_end_) are the smoothed layer's columns
    // they sample, with one more on each side.
    int span_begin_ = 0, span_end_ = 0, half_begin_ = 0, half_end_ = 0;
    // The final mix goes in fixed point (see fixed_mix.h) with these factors.
    bool fixed_ = false;
    uint16_t blur_factor_ = 0;
    int16_t detail_q15_ = 0;
};

}  // namespace lumora
