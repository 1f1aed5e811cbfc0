// The pixel kernels of the CPU device. Each pass follows its entry point in smooth.hlsl line by line;
// keep the two in step. A pixel is a float4 (four lanes R, G, B, A), like in the shaders. The kernels sit
// in one file a family, as smooth.hlsl groups its entry points:
//   cpu_kernels.cpp          the passes' dispatch and the conversions: pictures in and out, an input's
//                            rows as the sampler reads them, a computed row into its target's format
//   cpu_kernels_guided.cpp   the guided filter: PSPackLinear, PSPackProducts, PSBox, PSACoeff, PSBBias,
//                            PSQ, PSRepair
//   cpu_kernels_scale.cpp    scaling and the model inputs: PSDownscale, PSLetterbox
//   cpu_kernels_mix.cpp      the mix and the views: PSFinal (with the detail blur, and with the guided
//                            filter streamed into it), PSMaskView
// What they share: kernel_rows.h.
#include "gpu/cpu/cpu_kernels.h"

#include <algorithm>
#include <cstring>

#include "gpu/cpu/kernel_rows.h"
#include "gpu/cpu/row_loop.h"

namespace lumora {
namespace kernel_rows {
namespace {

// Between two RGBA8 rows, as unit floats.
LUMORA_ROW_LOOP void lerp_byte_rows(float* out, const uint8_t* top, const uint8_t* bottom, float f, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const float t = static_cast<float>(top[i]);
        out[i] = (t + (static_cast<float>(bottom[i]) - t) * f) * INV_255;
    }
}

}  // namespace

const float* InputRows::row(int y, float* scratch, float* source_scratch) const {
    const int count = width * 4;
    if (!texture) {
        std::fill(scratch, scratch + count, 0.0f);
        return scratch;
    }
    if (!columns) {
        const size_t first = static_cast<size_t>(y) * texture->width;
        if (is_float(texture)) return &texture->texels[first * 4];
        if (texture->format == FORMAT_RGBA8_UNORM) {
            const uint8_t* bytes = texture->pixels() + first * 4;
            for (int i = 0; i < count; ++i) scratch[i] = bytes[i] * INV_255;
        } else {
            for (int x = 0; x < width; ++x) store4(scratch + 4 * x, texel(texture, x, y));
        }
        return scratch;
    }
    const SampleAxis ay = rows[y];
    if (is_float(texture)) {
        const float* top_row = &texture->texels[static_cast<size_t>(ay.i0) * texture->width * 4];
        const float* bottom_row = &texture->texels[static_cast<size_t>(ay.i1) * texture->width * 4];
        for (int x = 0; x < width; ++x) {
            const SampleAxis ax = columns[x];
            const f4 t00 = load4(top_row + 4 * ax.i0), t10 = load4(top_row + 4 * ax.i1);
            const f4 t01 = load4(bottom_row + 4 * ax.i0), t11 = load4(bottom_row + 4 * ax.i1);
            const f4 top = t00 + (t10 - t00) * ax.f;
            const f4 bottom = t01 + (t11 - t01) * ax.f;
            store4(scratch + 4 * x, top + (bottom - top) * ay.f);
        }
    } else if (texture->format == FORMAT_RGBA8_UNORM) {
        // Between the two rows first (a vectorised loop over the whole row), then along it.
        lerp_byte_rows(source_scratch, texture->pixels() + static_cast<size_t>(ay.i0) * texture->width * 4,
                       texture->pixels() + static_cast<size_t>(ay.i1) * texture->width * 4, ay.f,
                       static_cast<size_t>(texture->width) * 4);
        for (int x = 0; x < width; ++x) {
            const SampleAxis ax = columns[x];
            const f4 left = load4(source_scratch + 4 * ax.i0);
            store4(scratch + 4 * x, left + (load4(source_scratch + 4 * ax.i1) - left) * ax.f);
        }
    } else {
        for (int x = 0; x < width; ++x) {
            const SampleAxis ax = columns[x];
            const f4 t00 = texel(texture, ax.i0, ay.i0), t10 = texel(texture, ax.i1, ay.i0);
            const f4 t01 = texel(texture, ax.i0, ay.i1), t11 = texel(texture, ax.i1, ay.i1);
            const f4 top = t00 + (t10 - t00) * ax.f;
            const f4 bottom = t01 + (t11 - t01) * ax.f;
            store4(scratch + 4 * x, top + (bottom - top) * ay.f);
        }
    }
    return scratch;
}

}  // namespace kernel_rows

using namespace kernel_rows;

CpuKernels::CpuKernels(unsigned threads) : pool_(threads), scratch_(pool_.size()), guided_(pool_.size()) {}

// An RGBA8 picture's packed rows, copied by the calling thread alone: a copy is bound by memory, which a
// second thread hardly speeds up, and handing half of it over costs more processor time than it saves.
void CpuKernels::copy_rows(uint8_t* to, const uint8_t* from, uint32_t width, uint32_t height) {
    std::memcpy(to, from, static_cast<size_t>(width) * 4 * height);
}

void CpuKernels::copy_in(CpuTexture& target, const uint8_t* rgba) {
    copy_rows(target.bytes.data(), rgba, target.width, target.height);
}

void CpuKernels::copy_out(const CpuTexture& source, uint8_t* rgba) {
    copy_rows(rgba, source.pixels(), source.width, source.height);
}

void CpuKernels::draw(CpuTexture& target, int shader, const CpuTexture* const inputs[4], const PassConstants& c) {
    const int width = static_cast<int>(target.width);
    const size_t row_floats = static_cast<size_t>(width) * 4;
    for (Scratch& s : scratch_) {
        for (auto& row : s.rows) {
            if (row.size() < row_floats) row.resize(row_floats);
        }
        if (s.sums.size() < row_floats) s.sums.resize(row_floats);
    }

    size_t source_floats = 0;
    for (int k = 0; k < 4; ++k) {
        if (inputs[k]) source_floats = std::max(source_floats, static_cast<size_t>(inputs[k]->width) * 4);
    }
    for (Scratch& s : scratch_) {
        if (s.source_row.size() < source_floats) s.source_row.resize(source_floats);
    }

    if (shader == PS_BOX) return box(target, inputs[0], c);
    if (shader == PS_DOWNSCALE || shader == PS_LETTERBOX) return resample(target, shader, inputs[0], c);

    InputRows in[4];
    for (int k = 0; k < 4; ++k) {
        in[k].texture = inputs[k];
        in[k].width = width;
        if (inputs[k] && (inputs[k]->width != target.width || inputs[k]->height != target.height)) {
            make_axes(columns_[k], target.width, inputs[k]->width);
            make_axes(rows_[k], target.height, inputs[k]->height);
            in[k].columns = columns_[k].data();
            in[k].rows = rows_[k].data();
        }
    }

    if (shader == PS_FINAL || shader == PS_MASK_VIEW) return mix_pass(target, shader, in, c);
    guided_pass(target, shader, in, c);
}

}  // namespace lumora
