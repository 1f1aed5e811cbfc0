// The mix and view kernels of the CPU device (smooth.hlsl: PSFinal and PSMaskView): the passes pixel by
// pixel, the detail blur and PSFinal in one sweep, and every pass of a frame's smoothing with the guided
// filter streamed into that sweep.
#include "gpu/cpu/cpu_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "gpu/cpu/fixed_mix.h"
#include "gpu/cpu/kernel_rows.h"
#include "gpu/cpu/row_loop.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace lumora {

using namespace kernel_rows;

namespace {

// The fallback skin weight while no mask has arrived: a soft box around the skin tones in YCbCr, fading
// out in deep shadow.
inline float skin_likelihood(float r, float g, float b) {
    const float y = r * 0.299f + g * 0.587f + b * 0.114f;
    const float cb = 0.5f - 0.168736f * r - 0.331264f * g + 0.5f * b;
    const float cr = 0.5f + 0.5f * r - 0.418688f * g - 0.081312f * b;
    // Each band is the product of a rising and a falling ramp that never both fall short of 1, which is the
    // smaller ramp, saturated: the same number with fewer clamps.
    const float rise_cr = (cr - 0.55f) * 33.333333f + 1.0f, fall_cr = (0.68f - cr) * 33.333333f + 1.0f;
    const float rise_cb = (cb - 0.30f) * 33.333333f + 1.0f, fall_cb = (0.47f - cb) * 33.333333f + 1.0f;
    const float in_cr = saturate(rise_cr < fall_cr ? rise_cr : fall_cr);
    const float in_cb = saturate(rise_cb < fall_cb ? rise_cb : fall_cb);
    return in_cr * in_cb * saturate((y - 0.08f) * 12.5f);
}

// PSFinal's redness and brighten for one pixel: r after smoothing, smoothed layer s, skin weight m.
inline f4 adjust_pixel(f4 r, f4 s, float m, const PassConstants& c) {
    // Redness: take out the red excess above the surrounding skin tone (the smoothed layer) and half of
    // what a flush adds over a natural skin tone, keeping the luminance.
    const float red = c.c4[2] * m;
    if (red > 0.0f) {
        const float excess = r[0] - 0.5f * (r[1] + r[2]);
        const float around = s[0] - 0.5f * (s[1] + s[2]);
        const float delta = red * (std::max(excess - around, 0.0f) +
                                   0.5f * std::max(std::min(excess, around) - 0.2f * luma(r), 0.0f));
        r += f4{-0.701f, 0.299f, 0.299f, 0.0f} * delta;
    }

    // Brighten: lift the luminance along y + k y (1 - y), which pins black and white; scaling the colour
    // keeps hue and saturation.
    const float lift = c.c4[1] * m * 0.5f;
    if (lift > 0.0f) {
        const float y = luma(r);
        float scale = y > 1e-4f ? (y + lift * y * (1.0f - y)) / y : 1.0f;
        const float top = std::max(std::max(r[0], r[1]), r[2]);
        if (top > 1e-4f) scale = std::min(scale, std::max(1.0f / top, 1.0f));
        r = r * f4{scale, scale, scale, 1.0f};
    }
    return r;
}

// PSFinal for one pixel: frame f, smoothed layer s, the frame's radius-4 blur b, skin weight m.
inline f4 final_pixel(f4 f, f4 s, f4 b, float m, const PassConstants& c) {
    const float weight = c.c1[1] * m;
    const f4 smooth = s + (f - b) * c.c1[2];
    const f4 r = adjust_pixel(f + (smooth - f) * weight, s, m, c);
    f4 out = f + (r - f) * c.c4[0];
    out[3] = f[3];
    return out;
}

// The skin weight of every pixel of a row: the mask's value, or the fallback from the frame's colour.
void skin_weights(const float* frame, const float* mask, int width, float* weights) {
    if (mask) {
        for (int x = 0; x < width; ++x) weights[x] = mask[4 * x];
        return;
    }
    for (int x = 0; x < width; ++x) weights[x] = skin_likelihood(frame[4 * x], frame[4 * x + 1], frame[4 * x + 2]);
}

// --- Row loops of the combined detail blur and final mix ------------------------------------------------
// (Plain loops over a row: see LUMORA_ROW_LOOP.) The blur stays in byte units in 16 bits: at most
// 15 x 15 bytes are summed.

LUMORA_ROW_LOOP void add_bytes(uint16_t* sums, const uint8_t* add, size_t count) {
    for (size_t i = 0; i < count; ++i) sums[i] = static_cast<uint16_t>(sums[i] + add[i]);
}

LUMORA_ROW_LOOP void slide_bytes(uint16_t* sums, const uint8_t* add, const uint8_t* drop, size_t count) {
    for (size_t i = 0; i < count; ++i) sums[i] = static_cast<uint16_t>(sums[i] + add[i] - drop[i]);
}

template <int TAPS>
__attribute__((always_inline)) inline void box_taps(uint16_t* out, const uint16_t* padded, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint16_t sum = padded[i];
        for (int k = 1; k < TAPS; ++k) sum = static_cast<uint16_t>(sum + padded[i + 4 * k]);
        out[i] = sum;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The nine taps of eight pixels from two loads: the pixels between them are the two vectors joined and
// shifted by whole pixels (a pixel's four sums are one 64-bit number), which spares the seven unaligned
// loads that would cross cache lines. (The zero-masking forms: GCC 12's plain ones start from an undefined
// vector it then warns about.)
__attribute__((target("avx512f,avx512bw"))) size_t box9_avx512(uint16_t* out, const uint16_t* padded, size_t count) {
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m512i a = _mm512_loadu_si512(padded + i);
        const __m512i b = _mm512_loadu_si512(padded + i + 32);
        __m512i sum = _mm512_add_epi16(a, b);
        sum = _mm512_add_epi16(sum, _mm512_maskz_alignr_epi64(0xff, b, a, 1));
        sum = _mm512_add_epi16(sum, _mm512_maskz_alignr_epi64(0xff, b, a, 2));
        sum = _mm512_add_epi16(sum, _mm512_maskz_alignr_epi64(0xff, b, a, 3));
        sum = _mm512_add_epi16(sum, _mm512_maskz_alignr_epi64(0xff, b, a, 4));
        sum = _mm512_add_epi16(sum, _mm512_maskz_alignr_epi64(0xff, b, a, 5));
        sum = _mm512_add_epi16(sum, _mm512_maskz_alignr_epi64(0xff, b, a, 6));
        sum = _mm512_add_epi16(sum, _mm512_maskz_alignr_epi64(0xff, b, a, 7));
        _mm512_storeu_si512(out + i, sum);
    }
    return i;
}
#endif

// out[i] = the sum of `taps` numbers 4 apart from padded[i] on.
LUMORA_ROW_LOOP void box_along(uint16_t* out, const uint16_t* padded, size_t count, int taps) {
    // The detail blur's nine taps with every tap in a register.
    if (taps == 9) return box_taps<9>(out, padded, count);
    for (size_t i = 0; i < count; ++i) out[i] = padded[i];
    for (int k = 1; k < taps; ++k) {
        const uint16_t* add = padded + 4 * k;
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(out[i] + add[i]);
    }
}

LUMORA_ROW_LOOP void lerp_rows(float* out, const float* top, const float* bottom, float f, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = top[i] + (bottom[i] - top[i]) * f;
}

// A half-width row of pixels at twice its width, as the linear sampler reads it at the pixel centres:
// pixel 2j mixes j - 1 and j by 1 : 3, pixel 2j + 1 mixes j and j + 1 by 3 : 1 (the ends repeat).
// (This and the next go one pixel at a time in 4-float vectors, which every x86-64 processor holds in one
// register. Written four and sixteen pixels at a time in 16-float vectors, their shuffles came out lane by
// lane through the stack: 4.9 and 4.7 us a 1280-pixel row on an AVX2 processor, 4.6 and 4.1 us built
// without AVX2; now 0.8 and 0.8 us, and 0.8 and 0.9 us; the same floats.)
LUMORA_ROW_LOOP void double_row(float* out, const float* half, int half_width) {
    const int last = half_width - 1;
    for (int j = 0; j < half_width; ++j) {
        const f4 left = load4(half + 4 * (j > 0 ? j - 1 : 0));
        const f4 middle = load4(half + 4 * j);
        const f4 right = load4(half + 4 * (j < last ? j + 1 : last));
        store4(out + 8 * j, middle + (left - middle) * 0.25f);
        store4(out + 8 * j + 4, middle + (right - middle) * 0.25f);
    }
}

// One weight a pixel spread over the colour lanes of its pixel (0 in alpha's).
LUMORA_ROW_LOOP void spread_weights(float* weights, const float* plane, int width) {
    for (int x = 0; x < width; ++x) store4(weights + 4 * x, f4{plane[x], plane[x], plane[x], 0.0f});
}

// The skin likelihood of every pixel of an RGBA8 row in `plane`. (A pixel is read as one 32-bit number
// so that the loop vectorises.)
LUMORA_ROW_LOOP void skin_plane(float* plane, const uint8_t* frame, int width) {
    for (int x = 0; x < width; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, frame + 4 * x, sizeof pixel);
        const float r = static_cast<float>(pixel & 0xff) * INV_255;
        const float g = static_cast<float>((pixel >> 8) & 0xff) * INV_255;
        const float b = static_cast<float>((pixel >> 16) & 0xff) * INV_255;
        plane[x] = skin_likelihood(r, g, b);
    }
}

// The mask's value at each pixel centre: `mask_row` is the mask between its two rows.
void mask_plane(float* plane, const float* mask_row, const SampleAxis* columns, int width) {
    for (int x = 0; x < width; ++x) {
        const SampleAxis mx = columns[x];
        plane[x] = mask_row[mx.i0] + (mask_row[mx.i1] - mask_row[mx.i0]) * mx.f;
    }
}

// PSFinal without brighten and redness, straight to bytes: f + (s + (f - b) detail - f) strength m amount.
// A zero weight (alpha's lane) gives the frame's byte back.
LUMORA_ROW_LOOP void mix_to_bytes(uint8_t* out, const uint8_t* frame, const float* smooth, const uint16_t* blur,
                                  float blur_scale, const float* weights, float detail, float gain, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const float f = frame[i] * INV_255;
        const float b = static_cast<float>(blur[i]) * blur_scale;
        out[i] = to_byte(f + (smooth[i] + (f - b) * detail - f) * (gain * weights[i]));
    }
}

// PSFinal's smoothing with detail: r = f + (s + (f - b) detail - f) strength m.
LUMORA_ROW_LOOP void smooth_with_detail(float* mixed, const uint8_t* frame, const float* smooth, const uint16_t* blur,
                                        float blur_scale, const float* weights, float detail, float strength,
                                        size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const float f = frame[i] * INV_255;
        const float b = static_cast<float>(blur[i]) * blur_scale;
        mixed[i] = f + (smooth[i] + (f - b) * detail - f) * (strength * weights[i]);
    }
}

// out = f + (r - f) amount as bytes; alpha comes from the frame afterwards.
LUMORA_ROW_LOOP void amount_to_bytes(uint8_t* out, const uint8_t* frame, const float* mixed, float amount,
                                     size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const float f = frame[i] * INV_255;
        out[i] = to_byte(f + (mixed[i] - f) * amount);
    }
}

}  // namespace

// PSFinal and PSMaskView pixel by pixel, on input rows as the sampler reads them at the target's pixel
// centres.
void CpuKernels::mix_pass(CpuTexture& target, int shader, const InputRows in[4], const PassConstants& c) {
    const int width = static_cast<int>(target.width);
    const int height = static_cast<int>(target.height);
    const bool from_mask = c.c1[3] > 1.5f;
    const int chunks = static_cast<int>(pool_.size()) * 4;
    pool_.run(height, chunks, [&](int begin, int end, unsigned thread) {
        Scratch& s = scratch_[thread];
        float* const out_scratch = s.rows[4].data();
        for (int y = begin; y < end; ++y) {
            float* const out = target_row(target, y, out_scratch);
            switch (shader) {
            case PS_FINAL: {
                const float* frame = in[0].row(y, s.rows[0].data(), s.source_row.data());
                const float* smooth = in[1].row(y, s.rows[1].data(), s.source_row.data());
                const float* blur = in[2].row(y, s.rows[2].data(), s.source_row.data());
                const float* mask = from_mask ? in[3].row(y, s.rows[3].data(), s.source_row.data()) : nullptr;
                float* weights = s.sums.data();
                skin_weights(frame, mask, width, weights);
                for (int x = 0; x < width; ++x) {
                    store4(out + 4 * x,
                           final_pixel(load4(frame + 4 * x), load4(smooth + 4 * x), load4(blur + 4 * x), weights[x], c));
                }
                break;
            }
            case PS_MASK_VIEW: {
                const float* frame = in[0].row(y, s.rows[0].data(), s.source_row.data());
                const float* mask = from_mask ? in[3].row(y, s.rows[3].data(), s.source_row.data()) : nullptr;
                float* weights = s.sums.data();
                skin_weights(frame, mask, width, weights);
                for (int x = 0; x < width; ++x) {
                    const f4 f = load4(frame + 4 * x);
                    const float m = weights[x];
                    const f4 outside = splat(luma(f) * 0.3f);
                    const f4 inside = f * 0.6f + f4{1.0f, 0.25f, 0.55f, 1.0f} * 0.4f;
                    f4 v = outside + (inside - outside) * m;
                    v[3] = 1.0f;
                    store4(out + 4 * x, v);
                }
                break;
            }
            default:
                break;
            }
            store_row(target, y, out);
        }
    });
}

// The detail blur and PSFinal together. Each thread keeps, for its rows, the sums of the 2r + 1 frame rows
// around the current one (in byte units, so they stay exact), slides them down a row at a time and sums
// them along the row for the blur; the smoothed layer and the mask are sampled as the passes sample them.
struct CpuKernels::FinalMix {
    CpuTexture* target;
    const CpuTexture* frame;
    const CpuTexture* mask;  // null: none
    uint32_t smooth_width, smooth_height;
    int radius;
    const PassConstants* constants;
    const uint8_t** rows;  // null: every row is written into the target
};

bool CpuKernels::prepare_final(const FinalMix& m) {
    const CpuTexture& target = *m.target;
    if (!m.frame || m.frame->format != FORMAT_RGBA8_UNORM || m.frame->width != target.width ||
        m.frame->height != target.height || target.format != FORMAT_RGBA8_UNORM ||
        (m.mask && m.mask->format != FORMAT_R8_UNORM) || m.radius < 0 || m.radius > 7) {
        return false;
    }
    const size_t row_floats = static_cast<size_t>(target.width) * 4;
    const size_t padded_lanes = row_floats + static_cast<size_t>(m.radius) * 8;
    const size_t smooth_floats = static_cast<size_t>(m.smooth_width) * 4;
    // The plain mix of a layer exactly half as wide goes in fixed point, where its numbers fit: weights
    // and detail share in 0 .. 1, and a blur whose sums its factor can scale.
    const PassConstants& c = *m.constants;
    const float gain = c.c1[1] * c.c4[0];
    const bool adjusts = c.c4[1] > 0.0f || c.c4[2] > 0.0f;
    blur_factor_ = blur_q6_factor(2 * m.radius + 1);
    fixed_ = m.smooth_width * 2 == target.width && !adjusts && blur_factor_ != 0 && gain >= 0.0f && gain <= 1.0f &&
             c.c1[2] >= 0.0f && c.c1[2] <= 1.0f;
    detail_q15_ = q15_weight(c.c1[2]);
    make_axes(columns_[1], target.width, m.smooth_width);
    make_axes(rows_[1], target.height, m.smooth_height);
    span_begin_ = 0;
    span_end_ = static_cast<int>(target.width);
    if (m.constants->c1[3] > 1.5f && m.mask) {
        make_axes(columns_[3], target.width, m.mask->width);
        make_axes(rows_[3], target.height, m.mask->height);
        mask_row_empty_.assign(m.mask->height, 0);
        int first = static_cast<int>(m.mask->width), last = -1;  // the mask's columns that are not all 0
        for (uint32_t row = 0; row < m.mask->height; ++row) {
            const uint8_t* bytes = m.mask->pixels() + static_cast<size_t>(row) * m.mask->width;
            const uint8_t* begin = std::find_if(bytes, bytes + m.mask->width, [](uint8_t v) { return v != 0; });
            mask_row_empty_[row] = begin == bytes + m.mask->width;
            if (mask_row_empty_[row]) continue;
            const auto end = std::find_if(std::make_reverse_iterator(bytes + m.mask->width),
                                          std::make_reverse_iterator(begin), [](uint8_t v) { return v != 0; });
            first = std::min(first, static_cast<int>(begin - bytes));
            last = std::max(last, static_cast<int>(end.base() - bytes) - 1);
        }
        // A pixel whose two mask columns both lie outside [first, last] has a zero weight.
        const SampleAxis* axes = columns_[3].data();
        while (span_begin_ < span_end_ && axes[span_begin_].i1 < first) ++span_begin_;
        while (span_end_ > span_begin_ && axes[span_end_ - 1].i0 > last) --span_end_;
    }
    if (span_begin_ < span_end_) {
        half_begin_ = std::max(columns_[1][static_cast<size_t>(span_begin_)].i0 - 1, 0);
        half_end_ = std::min(columns_[1][static_cast<size_t>(span_end_ - 1)].i1 + 2, static_cast<int>(m.smooth_width));
    } else {
        half_begin_ = half_end_ = 0;
    }
    for (Scratch& s : scratch_) {
        if (s.columns16.size() < padded_lanes) s.columns16.resize(padded_lanes);
        if (s.blur16.size() < row_floats) s.blur16.resize(row_floats);
        for (auto* row : {&s.smooth, &s.weights, &s.mixed}) {
            if (row->size() < row_floats) row->resize(row_floats);
        }
        if (s.half16.size() < smooth_floats + 8 * LAYER_SLACK) s.half16.resize(smooth_floats + 8 * LAYER_SLACK);
        if (s.half_rows16.size() < 3 * smooth_floats) s.half_rows16.resize(3 * smooth_floats);
        if (s.weights16.size() < target.width) s.weights16.resize(target.width);
        if (s.smooth_row.size() < smooth_floats) s.smooth_row.resize(smooth_floats);
        if (m.mask && s.mask_row.size() < m.mask->width) s.mask_row.resize(m.mask->width);
    }
    return true;
}

// Rows [begin, end) of the final mix; half_row(i) gives row i of the smoothed layer, asked for in
// increasing order, with gaps where the mask leaves rows alone, and half_row_q6(i) the same row in the
// fixed-point mix's units (after half_row(i); null when there is none).
template <typename HalfRow, typename HalfRowQ6>
void CpuKernels::final_band(const FinalMix& m, Scratch& s, int begin, int end, HalfRow half_row,
                            HalfRowQ6 half_row_q6) {
    CpuTexture& target = *m.target;
    const CpuTexture* mask = m.mask;
    const PassConstants& c = *m.constants;
    const int width = static_cast<int>(target.width);
    const int height = static_cast<int>(target.height);
    const int radius = m.radius;
    const size_t row_floats = static_cast<size_t>(width) * 4;
    const bool from_mask = c.c1[3] > 1.5f;
    const bool doubles = m.smooth_width * 2 == target.width;  // the smoothed layer is exactly half as wide
    const int taps = 2 * radius + 1;
    const float blur_scale = INV_255 / static_cast<float>(taps * taps);
    const bool adjusts = c.c4[1] > 0.0f || c.c4[2] > 0.0f;  // brighten or redness
    const float gain = c.c1[1] * c.c4[0];                    // strength times amount
    const int16_t gain_q15 = q15_weight(gain);
    const bool fixed = fixed_;
    [[maybe_unused]] const bool blur_in_avx512 = taps == 9 && best_row_form() == RowForm::avx512;
    const SampleAxis* smooth_columns = columns_[1].data();
    const SampleAxis* smooth_rows = rows_[1].data();
    const SampleAxis* mask_columns = columns_[3].data();
    const SampleAxis* mask_rows = rows_[3].data();
    const uint8_t* frame_bytes = m.frame->pixels();
    auto frame_row = [&](int y) { return frame_bytes + static_cast<size_t>(std::clamp(y, 0, height - 1)) * row_floats; };

    uint16_t* padded = s.columns16.data();
    uint16_t* columns = padded + 4 * radius;
    uint16_t* blur = s.blur16.data();
    float* smoothed = s.smooth.data();
    float* weights = s.weights.data();
    float* mixed = s.mixed.data();
    int16_t* weights16 = s.weights16.data();
    int16_t* half16 = s.half16.data() + 4 * LAYER_SLACK;  // with room for the row's ends repeated

    // Only the columns the mask reaches are mixed: [x0, x1), whose blur reads the column sums of
    // [c0, c1), which sample the smoothed layer's [h0, h1).
    const int x0 = span_begin_, x1 = span_end_, span = x1 - x0;
    const size_t span_floats = static_cast<size_t>(span) * 4;
    const int c0 = std::max(x0 - radius, 0), c1 = std::min(x1 + radius, width);
    const size_t sums_at = static_cast<size_t>(c0) * 4, sums_floats = static_cast<size_t>(c1 - c0) * 4;
    const size_t half_at = static_cast<size_t>(half_begin_) * 4;
    const size_t half_floats = static_cast<size_t>(half_end_ - half_begin_) * 4;
    // The column sums are slid down from row to row, and made afresh (2r + 1 rows added) for the first
    // row of the band and for a row after rows the mask left alone, over which they are not slid.
    bool sums_made = false;
    for (int y = begin; y < end; ++y) {
        const uint8_t* f_row = frame_row(y);

        // A row the mask leaves alone keeps the frame's bytes (a zero weight gives every pixel's own byte
        // back, whatever the smoothed layer and the blur hold), and its rows of the smoothed layer are not
        // asked for. With a table of rows, the frame's row itself stands for it, uncopied.
        if (from_mask && mask && mask_row_empty_[static_cast<size_t>(mask_rows[y].i0)] &&
            mask_row_empty_[static_cast<size_t>(mask_rows[y].i1)]) {
            if (m.rows) {
                m.rows[y] = f_row;
            } else {
                std::memcpy(&target.bytes[static_cast<size_t>(y) * row_floats], f_row, row_floats);
            }
            sums_made = false;
            continue;
        }
        if (!sums_made) {
            std::fill(columns + sums_at, columns + sums_at + sums_floats, uint16_t{0});
            for (int k = -radius; k <= radius; ++k) add_bytes(columns + sums_at, frame_row(y + k) + sums_at, sums_floats);
            sums_made = true;
        }

        // The blur: the column sums along the row, the edge columns repeated.
        for (int k = 0; k < radius; ++k) {
            if (c0 == 0) std::memcpy(padded + 4 * k, columns, 4 * sizeof(uint16_t));
            if (c1 == width) std::memcpy(columns + row_floats + 4 * k, columns + row_floats - 4, 4 * sizeof(uint16_t));
        }
        {
            size_t done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
            if (blur_in_avx512) done = box9_avx512(blur + 4 * x0, columns + 4 * (x0 - radius), span_floats);
#endif
            box_along(blur + 4 * x0 + done, columns + 4 * (x0 - radius) + done, span_floats - done, taps);
        }

        // The smoothed layer as the linear sampler reads it at each pixel centre. (A doubled row is right
        // from the second of its pixels to the last but one, which [h0, h1) leaves room for; so is the
        // fixed-point mix's doubling.)
        const SampleAxis ay = smooth_rows[y];
        const float* half_top = half_row(ay.i0);
        const float* half_bottom = half_row(ay.i1);
        if (fixed) {
            // Rows of a layer exactly half as high mix 1 : 3 or 3 : 1 (up to the rounding of the sampling
            // position, far below a 64th), or are the same row at the edges: that mix is made from the rows
            // in fixed point when they are at hand.
            const int16_t* q6_top = half_row_q6(ay.i0);
            const int16_t* q6_bottom = half_row_q6(ay.i1);
            const bool quarter = std::fabs(ay.f - 0.25f) < 1e-5f || std::fabs(ay.f - 0.75f) < 1e-5f;
            if (q6_top && q6_bottom && (quarter || ay.i0 == ay.i1)) {
                const bool top_nearer = ay.f < 0.5f;
                three_to_one_q6(half16 + half_at, (top_nearer ? q6_top : q6_bottom) + half_at,
                                (top_nearer ? q6_bottom : q6_top) + half_at, half_floats);
            } else {
                lerp_rows_q6(half16 + half_at, half_top + half_at, half_bottom + half_at, ay.f, half_floats);
            }
            const int last = static_cast<int>(m.smooth_width) - 1;
            if (half_begin_ == 0) std::memcpy(half16 - 4, half16, 4 * sizeof(int16_t));
            if (half_end_ == last + 1) std::memcpy(half16 + 4 * (last + 1), half16 + 4 * last, 4 * sizeof(int16_t));
        } else {
            lerp_rows(s.smooth_row.data() + half_at, half_top + half_at, half_bottom + half_at, ay.f, half_floats);
            const float* half = s.smooth_row.data();
            if (doubles) {
                double_row(smoothed + 2 * half_at, half + half_at, half_end_ - half_begin_);
            } else {
                for (int x = x0; x < x1; ++x) {
                    const SampleAxis ax = smooth_columns[x];
                    const f4 s0 = load4(half + 4 * ax.i0);
                    store4(smoothed + 4 * x, s0 + (load4(half + 4 * ax.i1) - s0) * ax.f);
                }
            }
        }

        // Skin weights, one a pixel (in `mixed`, which is free here): the mask's, or the likelihood from the
        // frame's colour.
        float* plane = mixed + x0;
        if (!from_mask && fixed) {
            skin_weights_q15(weights16 + x0, f_row + 4 * x0, span, gain_q15);
        } else if (!from_mask) {
            skin_plane(plane, f_row + 4 * x0, span);
        } else if (!mask) {
            std::fill(plane, plane + span, 0.0f);
        } else {
            const SampleAxis my = mask_rows[y];
            const uint8_t* mask_top = mask->pixels() + static_cast<size_t>(my.i0) * mask->width;
            const uint8_t* mask_bottom = mask->pixels() + static_cast<size_t>(my.i1) * mask->width;
            float* mask_row = s.mask_row.data();
            for (uint32_t i = 0; i < mask->width; ++i) {
                const float t = mask_top[i] * INV_255;
                mask_row[i] = t + (mask_bottom[i] * INV_255 - t) * my.f;
            }
            mask_plane(plane, mask_row, mask_columns + x0, span);
        }

        // The final mix; the columns the mask does not reach keep the frame's bytes.
        uint8_t* out = &target.bytes[static_cast<size_t>(y) * row_floats];
        if (m.rows) m.rows[y] = out;
        std::memcpy(out, f_row, static_cast<size_t>(x0) * 4);
        std::memcpy(out + 4 * x1, f_row + 4 * x1, static_cast<size_t>(width - x1) * 4);
        const size_t at = static_cast<size_t>(x0) * 4;
        if (fixed) {
            if (from_mask) weights_q15(weights16 + x0, plane, gain, span);
            // The layer is doubled in width on the way.
            mix_q6_row({out, f_row, half16, static_cast<int>(m.smooth_width), blur, blur_factor_, weights16,
                        detail_q15_, x0, x1, true});
        } else if (!adjusts) {
            spread_weights(weights + 4 * x0, plane, span);
            mix_to_bytes(out + at, f_row + at, smoothed + at, blur + at, blur_scale, weights + at, c.c1[2], gain,
                         span_floats);
        } else {
            spread_weights(weights + 4 * x0, plane, span);
            smooth_with_detail(mixed + at, f_row + at, smoothed + at, blur + at, blur_scale, weights + at, c.c1[2],
                               c.c1[1], span_floats);
            for (int x = x0; x < x1; ++x) {
                store4(mixed + 4 * x, adjust_pixel(load4(mixed + 4 * x), load4(smoothed + 4 * x), weights[4 * x], c));
            }
            amount_to_bytes(out + at, f_row + at, mixed + at, c.c4[0], span_floats);
            for (int x = x0; x < x1; ++x) out[4 * x + 3] = f_row[4 * x + 3];
        }

        slide_bytes(columns + sums_at, frame_row(y + radius + 1) + sums_at, frame_row(y - radius) + sums_at, sums_floats);
    }
}

bool CpuKernels::final_with_detail(CpuTexture& target, const CpuTexture* frame, const CpuTexture* smooth,
                                   const CpuTexture* mask, int radius, const PassConstants& c) {
    if (!smooth || !is_float(smooth)) return false;
    const FinalMix mix{&target, frame, mask, smooth->width, smooth->height, radius, &c, nullptr};
    if (!prepare_final(mix)) return false;
    const size_t smooth_floats = static_cast<size_t>(smooth->width) * 4;
    // Fewer, longer runs of rows: each starts by summing 2r + 1 rows.
    pool_.run(static_cast<int>(target.height), static_cast<int>(pool_.size()), [&](int begin, int end, unsigned thread) {
        final_band(
            mix, scratch_[thread], begin, end,
            [&](int i) { return &smooth->texels[static_cast<size_t>(i) * smooth_floats]; },
            [](int) { return static_cast<const int16_t*>(nullptr); });
    });
    return true;
}

// The guided filter streams its rows straight into the final mix: each thread filters the half-size rows
// its band of output rows reads (one more at each end, which the neighbouring band makes too) into a
// ring of three rows, so the smoothed layer never leaves the cache. Rows the mask leaves alone are not
// filtered at all.
bool CpuKernels::smooth(CpuTexture& target, const CpuTexture* frame, const CpuTexture* mask, int r1, int r2,
                        int detail_radius, const PassConstants& c, const uint8_t** rows) {
    if (!frame || target.width % 2 != 0 || target.height % 2 != 0 || r1 < 0 || r2 < 0) return false;
    const uint32_t half_width = target.width / 2;
    const uint32_t half_height = target.height / 2;
    const FinalMix mix{&target, frame, mask, half_width, half_height, detail_radius, &c, rows};
    if (!prepare_final(mix)) return false;
    const size_t half_floats = static_cast<size_t>(half_width) * 4;
    for (Scratch& s : scratch_) {
        if (s.half_rows.size() < 3 * half_floats) s.half_rows.resize(3 * half_floats);
    }
    // The filter is run over the columns the mix samples and as many again on each side as its boxes
    // reach (2 r1 + r2), so that those columns come out as from a sweep over the whole width.
    const int margin = 2 * r1 + r2 + 1;
    const int g0 = std::max(half_begin_ - margin, 0);
    const int g1 = std::min(half_end_ + margin, static_cast<int>(half_width));
    const GuidedSweepParams params{frame->pixels() + static_cast<size_t>(g0) * 8,
                                   static_cast<size_t>(target.width) * 4,
                                   static_cast<uint32_t>(std::max(g1 - g0, 1)),
                                   half_height,
                                   r1,
                                   r2,
                                   c.c0[3],
                                   c.c1[0]};
    pool_.run(static_cast<int>(target.height), static_cast<int>(pool_.size()), [&](int begin, int end, unsigned thread) {
        Scratch& s = scratch_[thread];
        GuidedSweep& guided = guided_[thread];
        int held[3] = {-1, -1, -1};
        int last_made = -2;
        final_band(
            mix, s, begin, end,
            [&](int i) {
                const size_t slot = static_cast<size_t>(i % 3) * half_floats;
                float* row = &s.half_rows[slot];
                if (held[i % 3] != i) {
                    // After rows the mask left alone the sweep starts afresh, as at the top of a band.
                    if (i != last_made + 1) guided.start(params);
                    guided.row(i, row + static_cast<size_t>(g0) * 4);
                    // The fixed-point mix takes each row in its units once, for both output rows it reaches.
                    if (fixed_) {
                        const size_t at = static_cast<size_t>(half_begin_) * 4;
                        rows_q6(&s.half_rows16[slot] + at, row + at, static_cast<size_t>(half_end_ - half_begin_) * 4);
                    }
                    held[i % 3] = i;
                    last_made = i;
                }
                return static_cast<const float*>(row);
            },
            [&](int i) {
                return held[i % 3] == i && fixed_ ? &s.half_rows16[static_cast<size_t>(i % 3) * half_floats] : nullptr;
            });
    });
    return true;
}

}  // namespace lumora
