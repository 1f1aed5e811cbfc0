// The scaling kernels of the CPU device (smooth.hlsl: PSDownscale and PSLetterbox): the frame's region, or
// the frame letterboxed, averaged over each target pixel's footprint, for the models' inputs.
#include "gpu/cpu/cpu_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "gpu/cpu/footprint_row.h"
#include "gpu/cpu/kernel_rows.h"
#include "gpu/cpu/row_loop.h"

namespace lumora {

using namespace kernel_rows;

namespace {

// out = bytes * weight, and out += bytes * weight.
LUMORA_ROW_LOOP void scale_bytes(float* out, const uint8_t* bytes, float weight, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(bytes[i]) * weight;
}
LUMORA_ROW_LOOP void add_scaled_bytes(float* out, const uint8_t* bytes, float weight, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] += static_cast<float>(bytes[i]) * weight;
}

// How many linear taps PSDownscale and PSLetterbox take across and down a target pixel's footprint.
void resample_taps(const CpuTexture& target, bool letterbox, const CpuTexture* source, const PassConstants& c,
                   int* taps_x, int* taps_y) {
    const float source_width = source ? static_cast<float>(source->width) : 1.0f;
    const float source_height = source ? static_cast<float>(source->height) : 1.0f;
    const float step_u = letterbox ? 1.0f / c.c2[2] : c.c3[0] / static_cast<float>(target.width);
    const float step_v = letterbox ? 1.0f / c.c2[3] : c.c3[1] / static_cast<float>(target.height);
    *taps_x = std::clamp(static_cast<int>(std::ceil(step_u * source_width * 0.5f - 0.01f)), 1, 8);
    *taps_y = std::clamp(static_cast<int>(std::ceil(step_v * source_height * 0.5f - 0.01f)), 1, 8);
}

// The letterbox's padding, as PSLetterbox writes it.
constexpr uint8_t OPAQUE_BLACK[4] = {0, 0, 0, 255};

}  // namespace

// PSDownscale and PSLetterbox: the frame's region (cropped by c3, or placed in the top-left c2.z x c2.w
// pixels) averaged over the target pixel's footprint with up to 8 x 8 linear taps.
void CpuKernels::resample(CpuTexture& target, int shader, const CpuTexture* source, const PassConstants& c) {
    const int width = static_cast<int>(target.width);
    const int height = static_cast<int>(target.height);
    const bool letterbox = shader == PS_LETTERBOX;
    // Texture-coordinate footprint of one target pixel in the source.
    const float step_u = letterbox ? 1.0f / c.c2[2] : c.c3[0] / static_cast<float>(width);
    const float step_v = letterbox ? 1.0f / c.c2[3] : c.c3[1] / static_cast<float>(height);
    int taps_x = 1, taps_y = 1;
    resample_taps(target, letterbox, source, c, &taps_x, &taps_y);
    const float weight = 1.0f / static_cast<float>(taps_x * taps_y);

    if (source && source->format == FORMAT_RGBA8_UNORM && resample_bytes(target, *source, letterbox, c, taps_x, taps_y)) {
        return;
    }

    pool_.run(height, static_cast<int>(pool_.size()) * 4, [&](int begin, int end, unsigned thread) {
        float* const out_scratch = scratch_[thread].rows[4].data();
        for (int y = begin; y < end; ++y) {
            float* const out = target_row(target, y, out_scratch);
            const float py = static_cast<float>(y) + 0.5f;
            for (int x = 0; x < width; ++x) {
                const float px = static_cast<float>(x) + 0.5f;
                float u, v;
                if (letterbox) {
                    if (px >= c.c2[2] || py >= c.c2[3]) {
                        store4(out + 4 * x, f4{0.0f, 0.0f, 0.0f, 1.0f});
                        continue;
                    }
                    u = px / c.c2[2];
                    v = py / c.c2[3];
                } else {
                    u = px / static_cast<float>(width) * c.c3[0] + c.c3[2];
                    v = py / static_cast<float>(height) * c.c3[1] + c.c3[3];
                }
                f4 sum = splat(0.0f);
                for (int j = 0; j < taps_y; ++j) {
                    const float tv = v + ((static_cast<float>(j) + 0.5f) / static_cast<float>(taps_y) - 0.5f) * step_v;
                    for (int i = 0; i < taps_x; ++i) {
                        const float tu =
                            u + ((static_cast<float>(i) + 0.5f) / static_cast<float>(taps_x) - 0.5f) * step_u;
                        sum += sample(source, tu, tv);
                    }
                }
                store4(out + 4 * x, sum * weight);
            }
            store_row(target, y, out);
        }
    });
}

// The footprint averages of an RGBA8 picture, separably: the linear taps of one target pixel along one
// axis add up to one weight per source texel, the same for every pixel of its row (or column). So each
// target row is first the weighted sum of a few source rows, then each pixel the weighted sum of a few
// texels of that sum. False (nothing made) when a footprint spans more texels than FOOTPRINT_SPAN.
bool CpuKernels::plan_resample(ResamplePlan& plan, const CpuTexture& target, const CpuTexture& source, bool letterbox,
                               const PassConstants& c, int taps_x, int taps_y) {
    const int width = static_cast<int>(target.width);
    const int height = static_cast<int>(target.height);
    // Where target pixel i of an axis samples, in texture coordinates; false in the letterbox padding.
    auto centre_x = [&](int x, float* u) {
        const float px = static_cast<float>(x) + 0.5f;
        if (letterbox) {
            *u = px / c.c2[2];
            return px < c.c2[2];
        }
        *u = px / static_cast<float>(width) * c.c3[0] + c.c3[2];
        return true;
    };
    auto centre_y = [&](int y, float* v) {
        const float py = static_cast<float>(y) + 0.5f;
        if (letterbox) {
            *v = py / c.c2[3];
            return py < c.c2[3];
        }
        *v = py / static_cast<float>(height) * c.c3[1] + c.c3[3];
        return true;
    };
    auto make = [](std::vector<Footprint>& axis, int count, int size, int taps, float step, auto centre) {
        axis.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            Footprint& f = axis[static_cast<size_t>(i)];
            float middle = 0.0f;
            if (!centre(i, &middle)) {
                f.count = 0;
                continue;
            }
            SampleAxis taps_at[8];
            int first = size, last = 0;
            for (int k = 0; k < taps; ++k) {
                const float at = middle + ((static_cast<float>(k) + 0.5f) / static_cast<float>(taps) - 0.5f) * step;
                taps_at[k] = sample_axis(at, size);
                first = std::min(first, taps_at[k].i0);
                last = std::max(last, taps_at[k].i1);
            }
            if (last - first + 1 > FOOTPRINT_SPAN) return false;
            f.first = first;
            f.count = last - first + 1;
            std::fill(f.weights, f.weights + f.count, 0.0f);
            const float share = 1.0f / static_cast<float>(taps);
            for (int k = 0; k < taps; ++k) {
                f.weights[taps_at[k].i0 - first] += (1.0f - taps_at[k].f) * share;
                f.weights[taps_at[k].i1 - first] += taps_at[k].f * share;
            }
        }
        return true;
    };
    const float step_u = letterbox ? 1.0f / c.c2[2] : c.c3[0] / static_cast<float>(width);
    const float step_v = letterbox ? 1.0f / c.c2[3] : c.c3[1] / static_cast<float>(height);
    if (!make(plan.columns, width, static_cast<int>(source.width), taps_x, step_u, centre_x) ||
        !make(plan.rows, height, static_cast<int>(source.height), taps_y, step_v, centre_y)) {
        return false;
    }

    // The columns inside the picture come first (the letterbox pads on the right): they are made four at a
    // time, the padding after them.
    plan.inside = 0;
    plan.taps = 1;
    while (plan.inside < width && plan.columns[static_cast<size_t>(plan.inside)].count > 0) {
        plan.taps = std::max(plan.taps, plan.columns[static_cast<size_t>(plan.inside)].count);
        ++plan.inside;
    }
    const int taps = plan.taps;
    plan.in_blocks = target.format == FORMAT_RGBA8_UNORM && plan.inside > 0;
    plan.blocks = (plan.inside + 3) / 4;
    if (plan.in_blocks) {
        plan.block_offsets.assign(static_cast<size_t>(plan.blocks) * taps * 4, 0);
        plan.block_weights.assign(static_cast<size_t>(plan.blocks) * taps * 16, 0.0f);
        for (int x = 0; x < plan.inside; ++x) {
            const Footprint& fx = plan.columns[static_cast<size_t>(x)];
            for (int k = 0; k < taps; ++k) {
                const size_t slot = (static_cast<size_t>(x / 4) * taps + k) * 4 + static_cast<size_t>(x % 4);
                // A padding tap reads the first texel with weight zero, which leaves the sum as it is.
                plan.block_offsets[slot] = 4 * (fx.first + (k < fx.count ? k : 0));
                const float w = k < fx.count ? fx.weights[k] : 0.0f;
                for (int lane = 0; lane < 4; ++lane) plan.block_weights[slot * 4 + static_cast<size_t>(lane)] = w;
            }
        }
    }
    plan.first_row = static_cast<int>(source.height);
    plan.end_row = 0;
    plan.most_rows = 0;
    int picture_rows = 0;
    for (const Footprint& fy : plan.rows) {
        if (fy.count == 0) continue;
        plan.first_row = std::min(plan.first_row, fy.first);
        plan.end_row = std::max(plan.end_row, fy.first + fy.count);
        plan.most_rows = std::max(plan.most_rows, fy.count);
        ++picture_rows;
    }
    plan.enlarged = plan.end_row - plan.first_row < picture_rows;
    return true;
}

// One row of an RGBA8 target of a plan in blocks that is not an enlargement: the footprint's source rows
// summed across in `across` (a source row of floats), then the columns' footprints over that sum.
void CpuKernels::resample_row(const ResamplePlan& plan, CpuTexture& target, const CpuTexture& source, int y,
                              float* across) {
    const int width = static_cast<int>(target.width);
    const size_t source_floats = static_cast<size_t>(source.width) * 4;
    uint8_t* const bytes = &target.bytes[static_cast<size_t>(y) * target.width * 4];
    const Footprint& fy = plan.rows[static_cast<size_t>(y)];
    if (fy.count == 0) {  // a padding row of the letterbox: opaque black
        for (int x = 0; x < width; ++x) std::memcpy(bytes + 4 * x, OPAQUE_BLACK, 4);
        return;
    }
    const uint8_t* rows[FOOTPRINT_SPAN];
    float weights[FOOTPRINT_SPAN];
    for (int k = 0; k < fy.count; ++k) {
        rows[k] = source.pixels() + static_cast<size_t>(fy.first + k) * source_floats;
        weights[k] = fy.weights[k] * INV_255;
    }
    if (!weighted_byte_rows_fused(across, rows, weights, fy.count, source_floats)) {
        scale_bytes(across, rows[0], weights[0], source_floats);
        for (int k = 1; k < fy.count; ++k) add_scaled_bytes(across, rows[k], weights[k], source_floats);
    }
    footprint_row(bytes, across, plan.block_offsets.data(), plan.block_weights.data(), plan.taps, plan.blocks,
                  plan.inside);
    for (int x = plan.inside; x < width; ++x) std::memcpy(bytes + 4 * x, OPAQUE_BLACK, 4);
}

bool CpuKernels::resample_bytes(CpuTexture& target, const CpuTexture& source, bool letterbox, const PassConstants& c,
                                int taps_x, int taps_y) {
    ResamplePlan& plan = plans_[0];
    if (!plan_resample(plan, target, source, letterbox, c, taps_x, taps_y)) return false;
    const int width = static_cast<int>(target.width);
    const int height = static_cast<int>(target.height);
    const size_t source_floats = static_cast<size_t>(source.width) * 4;
    const int blocks = plan.blocks;
    const int taps = plan.taps;
    const int inside = plan.inside;

    // A picture enlarged in height (a camera or test picture smaller than the output): each source row is
    // summed across once, and the target rows only mix the few summed rows their footprint covers,
    // instead of summing across again for every target row. The summed rows are kept in 128ths of a level
    // and mixed in fixed point, which rounds within a fiftieth of a level of the float sums and takes a
    // third of their time.
    if (plan.in_blocks && plan.enlarged) {
        const size_t block_values = static_cast<size_t>(blocks) * 16;
        const int ring = plan.most_rows + 1;
        pool_.run(height, static_cast<int>(pool_.size()) * 4, [&](int begin, int end, unsigned thread) {
            Scratch& s = scratch_[thread];
            if (s.across_rows.size() < block_values * static_cast<size_t>(ring)) {
                s.across_rows.resize(block_values * static_cast<size_t>(ring));
            }
            s.across_held.assign(static_cast<size_t>(ring), -1);
            float* const source_row = s.source_row.data();
            const int16_t* rows[FOOTPRINT_SPAN];
            int16_t weights[FOOTPRINT_SPAN];
            for (int y = begin; y < end; ++y) {
                uint8_t* const bytes = &target.bytes[static_cast<size_t>(y) * target.width * 4];
                const Footprint& fy = plan.rows[static_cast<size_t>(y)];
                if (fy.count == 0) {
                    for (int x = 0; x < width; ++x) std::memcpy(bytes + 4 * x, OPAQUE_BLACK, 4);
                    continue;
                }
                for (int k = 0; k < fy.count; ++k) {
                    const int j = fy.first + k;
                    const size_t slot = static_cast<size_t>(j % ring);
                    int16_t* const row = &s.across_rows[slot * block_values];
                    if (s.across_held[slot] != j) {
                        scale_bytes(source_row, source.pixels() + static_cast<size_t>(j) * source_floats, 128.0f,
                                    source_floats);
                        footprint_row_q7(row, source_row, plan.block_offsets.data(), plan.block_weights.data(), taps,
                                         blocks);
                        s.across_held[slot] = j;
                    }
                    rows[k] = row;
                    weights[k] = q15_weight(fy.weights[k]);
                }
                weighted_q7_rows_to_bytes(bytes, rows, weights, fy.count, static_cast<size_t>(inside) * 4);
                for (int x = inside; x < width; ++x) std::memcpy(bytes + 4 * x, OPAQUE_BLACK, 4);
            }
        });
        return true;
    }
    if (plan.in_blocks) {
        pool_.run(height, static_cast<int>(pool_.size()) * 4, [&](int begin, int end, unsigned thread) {
            float* const across = scratch_[thread].source_row.data();
            for (int y = begin; y < end; ++y) resample_row(plan, target, source, y, across);
        });
        return true;
    }
    pool_.run(height, static_cast<int>(pool_.size()) * 4, [&](int begin, int end, unsigned thread) {
        Scratch& s = scratch_[thread];
        float* const out_scratch = s.rows[4].data();
        float* const across = s.source_row.data();  // the weighted sum of the source rows
        for (int y = begin; y < end; ++y) {
            float* const out = target_row(target, y, out_scratch);
            const Footprint& fy = plan.rows[static_cast<size_t>(y)];
            if (fy.count == 0) {
                for (int x = 0; x < width; ++x) store4(out + 4 * x, f4{0.0f, 0.0f, 0.0f, 1.0f});
                store_row(target, y, out);
                continue;
            }
            for (int k = 0; k < fy.count; ++k) {
                const uint8_t* row = source.pixels() + static_cast<size_t>(fy.first + k) * source_floats;
                if (k == 0) {
                    scale_bytes(across, row, fy.weights[k] * INV_255, source_floats);
                } else {
                    add_scaled_bytes(across, row, fy.weights[k] * INV_255, source_floats);
                }
            }
            for (int x = 0; x < width; ++x) {
                const Footprint& fx = plan.columns[static_cast<size_t>(x)];
                if (fx.count == 0) {
                    store4(out + 4 * x, f4{0.0f, 0.0f, 0.0f, 1.0f});
                    continue;
                }
                f4 sum = splat(0.0f);
                for (int k = 0; k < fx.count; ++k) sum += load4(across + 4 * (fx.first + k)) * fx.weights[k];
                store4(out + 4 * x, sum);
            }
            store_row(target, y, out);
        }
    });
    return true;
}

bool CpuKernels::resample_pair(CpuTexture& first, int first_shader, CpuTexture& second, int second_shader,
                               const CpuTexture& source, const PassConstants& first_constants,
                               const PassConstants& second_constants) {
    if (source.format != FORMAT_RGBA8_UNORM) return false;
    CpuTexture* const targets[2] = {&first, &second};
    const int shaders[2] = {first_shader, second_shader};
    const PassConstants* const constants[2] = {&first_constants, &second_constants};
    for (int t = 0; t < 2; ++t) {
        const bool letterbox = shaders[t] == PS_LETTERBOX;
        int taps_x = 1, taps_y = 1;
        resample_taps(*targets[t], letterbox, &source, *constants[t], &taps_x, &taps_y);
        ResamplePlan& plan = plans_[t];
        if (!plan_resample(plan, *targets[t], source, letterbox, *constants[t], taps_x, taps_y) || !plan.in_blocks ||
            plan.enlarged) {
            return false;
        }
    }
    const size_t source_floats = static_cast<size_t>(source.width) * 4;
    for (Scratch& s : scratch_) {
        if (s.source_row.size() < source_floats) s.source_row.resize(source_floats);
    }
    // Both targets' rows in the order of the source rows they start at (the letterbox's padding rows
    // last), so that the rows of the frame one target reads are still in the cache when the other does:
    // in bands of 32 source rows (160 kB at 1280x720, which the core's cache keeps), each target's rows of
    // a band together, so that within a band the second target reads the rows from the cache and each
    // target's column tables stay at hand for a run of rows. A target's rows start at source rows in
    // order, its padding rows last, so the two are merged band by band.
    constexpr int BAND = 32;
    auto band_of = [&](int t, size_t y) {
        const Footprint& fy = plans_[t].rows[y];
        return fy.count > 0 ? fy.first / BAND : std::numeric_limits<int>::max();
    };
    pair_order_.clear();
    size_t next[2] = {0, 0};
    const size_t rows[2] = {plans_[0].rows.size(), plans_[1].rows.size()};
    while (next[0] < rows[0] || next[1] < rows[1]) {
        int band = std::numeric_limits<int>::max();
        for (int t = 0; t < 2; ++t) {
            if (next[t] < rows[t]) band = std::min(band, band_of(t, next[t]));
        }
        for (int t = 0; t < 2; ++t) {
            for (; next[t] < rows[t] && band_of(t, next[t]) == band; ++next[t]) {
                pair_order_.push_back({t, static_cast<int>(next[t])});
            }
        }
    }
    pool_.run(static_cast<int>(pair_order_.size()), static_cast<int>(pool_.size()) * 4,
              [&](int begin, int end, unsigned thread) {
                  float* const across = scratch_[thread].source_row.data();
                  for (int i = begin; i < end; ++i) {
                      const PairRow& row = pair_order_[static_cast<size_t>(i)];
                      resample_row(plans_[row.target], *targets[row.target], source, row.y, across);
                  }
              });
    return true;
}

}  // namespace lumora
