// The guided filter's kernels of the CPU device (smooth.hlsl: PSPackLinear to PSRepair): the box means
// and the passes pixel by pixel. (The filter streamed into the final mix is in cpu_kernels_mix.cpp.)
#include "gpu/cpu/cpu_kernels.h"

#include <algorithm>
#include <cstring>

#include "gpu/cpu/kernel_rows.h"
#include "gpu/cpu/row_loop.h"

namespace lumora {

using namespace kernel_rows;

// The guided filter's passes pixel by pixel: PSPackLinear, PSPackProducts, PSACoeff, PSBBias, PSQ and
// PSRepair, on input rows as the sampler reads them at the target's pixel centres. Any other shader draws
// zeros.
void CpuKernels::guided_pass(CpuTexture& target, int shader, const InputRows in[4], const PassConstants& c) {
    const int width = static_cast<int>(target.width);
    const int height = static_cast<int>(target.height);
    const size_t row_floats = static_cast<size_t>(width) * 4;
    // The parameter is squared once here because it is added to a variance, which is in squared
    // colour units: 0.1 becomes 0.01.
    const float eps = c.c0[3] * c.c0[3];
    const int chunks = static_cast<int>(pool_.size()) * 4;
    // No pass here carries anything from one row to the next, so the rows can be cut into chunks
    // anywhere without changing a pixel.
    pool_.run(height, chunks, [&](int begin, int end, unsigned thread) {
        Scratch& s = scratch_[thread];
        // The output takes the fifth scratch row because the inputs below use up to the first
        // three, which are still being read while the output is written.
        float* const out_scratch = s.rows[4].data();
        for (int y = begin; y < end; ++y) {
            float* const out = target_row(target, y, out_scratch);
            switch (shader) {
            case PS_PACK_LINEAR: {
                const float* frame = in[0].row(y, s.rows[0].data(), s.source_row.data());
                for (int x = 0; x < width; ++x) {
                    // Centring moves colours from 0 .. 1 to -0.5 .. 0.5; PS_Q takes off the same
                    // 0.5 and adds it back at the end.
                    f4 v = load4(frame + 4 * x) - 0.5f;
                    v[3] = 0.0f;
                    store4(out + 4 * x, v);
                }
                break;
            }
            case PS_PACK_PRODUCTS: {
                const float* frame = in[0].row(y, s.rows[0].data(), s.source_row.data());
                for (int x = 0; x < width; ++x) {
                    f4 v = load4(frame + 4 * x) - 0.5f;
                    v[3] = 0.0f;
                    // The squares must be of the same centred values as PS_PACK_LINEAR writes, or
                    // the difference taken in PS_A_COEFF is no variance.
                    store4(out + 4 * x, v * v);
                }
                break;
            }
            case PS_A_COEFF:
            case PS_B_BIAS: {
                const float* mean = in[0].row(y, s.rows[0].data(), s.source_row.data());
                // Both calls can share source_row: row() uses it only as working space and returns
                // either the other scratch row or the texture's own texels, so this call leaves
                // the first result intact.
                const float* mean_sq = in[1].row(y, s.rows[1].data(), s.source_row.data());
                const bool bias = shader == PS_B_BIAS;
                for (int x = 0; x < width; ++x) {
                    const f4 m = load4(mean + 4 * x);
                    // Mean of squares minus square of the mean. Rounding can bring it slightly
                    // below 0 in flat areas, hence the clamp.
                    const f4 variance = vmax(load4(mean_sq + 4 * x) - m * m, splat(0.0f));
                    const f4 a = variance / (variance + eps);
                    // With eps above 0, a is 0 in a flat area and the bias is the mean itself;
                    // where the variance is far above eps, a nears 1, the bias nears 0 and the
                    // pixel is kept. Variance 0.01 with eps 0.01 gives a = 0.5.
                    store4(out + 4 * x, bias ? m - a * m : a);
                }
                break;
            }
            case PS_Q: {
                const float* frame = in[0].row(y, s.rows[0].data(), s.source_row.data());
                const float* mean_a = in[1].row(y, s.rows[1].data(), s.source_row.data());
                const float* mean_b = in[2].row(y, s.rows[2].data(), s.source_row.data());
                for (int x = 0; x < width; ++x) {
                    // For a = 0.5 and a centred mean of 0.2 the bias is 0.1, and a frame value of
                    // 0.9 gives 0.5 * 0.4 + 0.1 + 0.5 = 0.8, halfway between the mean 0.7 and the
                    // pixel.
                    f4 q = load4(mean_a + 4 * x) * (load4(frame + 4 * x) - 0.5f) + load4(mean_b + 4 * x) + 0.5f;
                    q[3] = 1.0f;
                    store4(out + 4 * x, q);
                }
                break;
            }
            case PS_REPAIR: {
                const float* q_row = in[0].row(y, s.rows[0].data(), s.source_row.data());
                const float* wide = in[1].row(y, s.rows[1].data(), s.source_row.data());
                for (int x = 0; x < width; ++x) {
                    const f4 q = load4(q_row + 4 * x);
                    const f4 d = load4(wide + 4 * x) - q;
                    const f4 magnitude = vmax(d, -d);
                    const float largest = std::max(std::max(magnitude[0], magnitude[1]), magnitude[2]);
                    // Full weight up to a difference of 0.03, half at 0.065 and none from 0.10 on.
                    // The largest colour difference sets one weight for all lanes, so the colour
                    // moves straight towards the second input.
                    const float weight = c.c1[0] * saturate((0.10f - largest) * 14.285714f);
                    f4 r = q + d * weight;
                    r[3] = 1.0f;
                    store4(out + 4 * x, r);
                }
                break;
            }
            default:
                std::fill(out, out + row_floats, 0.0f);
                break;
            }
            store_row(target, y, out);
        }
    });
}

// PSBox: the mean of 2r + 1 texels along the step. Same-size inputs stepping one texel (every box pass of
// the pipeline) use running sums, so the cost does not grow with the radius; the clamp of the sampler
// repeats the edge texels.
void CpuKernels::box(CpuTexture& target, const CpuTexture* source, const PassConstants& c) {
    const int width = static_cast<int>(target.width);
    const int height = static_cast<int>(target.height);
    const int radius = static_cast<int>(c.c0[2]);
    const float inverse = 1.0f / static_cast<float>(2 * radius + 1);
    // A null source makes this false, so neither running-sum path reads through it.
    const bool same_size = source && source->width == target.width && source->height == target.height;
    // The comparison is exact: a step that does not multiply out to 1 goes to the tap-by-tap loop
    // at the end.
    const bool horizontal = c.c0[1] == 0.0f && c.c0[0] * static_cast<float>(target.width) == 1.0f;
    const bool vertical = c.c0[0] == 0.0f && c.c0[1] * static_cast<float>(target.height) == 1.0f;
    const int threads = static_cast<int>(pool_.size());

    if (same_size && horizontal) {
        InputRows in{source, nullptr, nullptr, width};
        // Sized before the pool starts, since the length depends on the radius, which draw() does
        // not allow for.
        for (Scratch& s : scratch_) {
            const size_t padded = static_cast<size_t>(width + 2 * radius + 2) * 4;
            if (s.padded.size() < padded) s.padded.resize(padded);
        }
        pool_.run(height, threads * 4, [&](int begin, int end, unsigned thread) {
            Scratch& s = scratch_[thread];
            float* const out_scratch = s.rows[4].data();
            for (int y = begin; y < end; ++y) {
                float* const out = target_row(target, y, out_scratch);
                const float* row = in.row(y, s.rows[0].data(), s.source_row.data());
                // The row with its edge texels repeated r + 1 times on each side, then a running sum.
                float* padded = s.padded.data();
                // At k = radius the left copy lands on the row's own first texel, which the copy
                // of the whole row writes again. The last one on the right is needed by the final
                // slide of the sum.
                for (int k = 0; k <= radius; ++k) {
                    std::memcpy(padded + 4 * k, row, 4 * sizeof(float));
                    std::memcpy(padded + 4 * (radius + width + k), row + 4 * (width - 1), 4 * sizeof(float));
                }
                std::memcpy(padded + 4 * radius, row, static_cast<size_t>(width) * 4 * sizeof(float));
                f4 sum = splat(0.0f);
                // The window of the first pixel. With radius 1 a row A B C is padded to A A B C C
                // C: the sum starts as A + A + B, and the first slide adds C and drops A.
                for (int k = 0; k <= 2 * radius; ++k) sum += load4(padded + 4 * k);
                const float* add = padded + 4 * (2 * radius + 1);
                for (int x = 0; x < width; ++x) {
                    store4(out + 4 * x, sum * inverse);
                    sum += load4(add + 4 * x) - load4(padded + 4 * x);
                }
                store_row(target, y, out);
            }
        });
        return;
    }

    // Only float sources, because the loops add the texels in place without converting them.
    if (same_size && vertical && is_float(source)) {
        const size_t row_floats = static_cast<size_t>(width) * 4;
        // Half as many chunks as for the other paths, as each one has to add up 2r + 1 rows before
        // its first output.
        pool_.run(height, threads * 2, [&](int begin, int end, unsigned thread) {
            Scratch& s = scratch_[thread];
            float* sum = s.sums.data();
            float* const out_scratch = s.rows[4].data();
            auto row = [&](int y) { return &source->texels[static_cast<size_t>(std::clamp(y, 0, height - 1)) * row_floats]; };
            std::fill(sum, sum + row_floats, 0.0f);
            // Each chunk builds the window of its own first row and so needs no sum from its
            // neighbour. At row 0 with radius 2 it adds rows 0, 0, 0, 1 and 2.
            for (int k = -radius; k <= radius; ++k) {
                const float* add = row(begin + k);
                for (size_t i = 0; i < row_floats; ++i) sum[i] += add[i];
            }
            for (int y = begin; y < end; ++y) {
                float* const out = target_row(target, y, out_scratch);
                const float* add = row(y + radius + 1);
                // This row lies above the current one and is read after its own output was stored,
                // so source and target must not share their texels.
                const float* drop = row(y - radius);
                for (size_t i = 0; i < row_floats; ++i) {
                    out[i] = sum[i] * inverse;
                    sum[i] += add[i] - drop[i];
                }
                store_row(target, y, out);
            }
        });
        return;
    }

    // Any other step or size: the taps one by one, as the shader takes them.
    pool_.run(height, threads * 4, [&](int begin, int end, unsigned thread) {
        float* const out_scratch = scratch_[thread].rows[4].data();
        for (int y = begin; y < end; ++y) {
            float* const out = target_row(target, y, out_scratch);
            // Pixel centres in 0 .. 1 coordinates: pixel 1 of 4 lies at 0.375.
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
            for (int x = 0; x < width; ++x) {
                const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
                f4 sum = splat(0.0f);
                for (int k = -radius; k <= radius; ++k) {
                    // The step is in the same 0 .. 1 coordinates, so taps may fall between texels;
                    // the cost here grows with the radius.
                    sum += sample(source, u + c.c0[0] * static_cast<float>(k), v + c.c0[1] * static_cast<float>(k));
                }
                store4(out + 4 * x, sum * inverse);
            }
            store_row(target, y, out);
        }
    });
}

}  // namespace lumora
