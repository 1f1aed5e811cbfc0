// guided_sweep - the half-size guided filter and its repair (the passes PSPackLinear, PSPackProducts,
// PSBox, PSACoeff, PSBBias, PSQ and PSRepair of smooth.hlsl) computed in one sweep down a band of rows,
// without the five half-size targets between them.
//
// The frame may be a strip of a wider picture: its edges then repeat like the picture's, so only the
// columns further than 2 r1 + r2 from a cut edge come out as from the whole picture.
//
// Each stage keeps only the rows the next stage's vertical box still needs (a ring of 2r + 2 rows), and
// the vertical boxes are running sums, so the cost does not grow with the radii and the working set of a
// band stays in the processor's caches. Rows at the picture's edges repeat, as the clamp sampler does.
//
// Threads: one GuidedSweep per thread; bands of one picture may run at the same time on different
// GuidedSweeps.
// Owns: its rings and sums, which grow to the largest picture and are then reused (no allocation per
// frame).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu/cpu/row_loop.h"

namespace lumora {

struct GuidedSweepParams {
    const uint8_t* frame = nullptr;  // RGBA8, 2 * width x 2 * height, rows `frame_row_bytes` apart
    size_t frame_row_bytes = 0;
    uint32_t width = 0;              // the half size
    uint32_t height = 0;
    int r1 = 1;                      // box radius of the filter's means
    int r2 = 1;                      // box radius of the repair's wider blur
    float regularisation = 0.03f;    // eps; the filter adds eps * eps to the variance
    float repair = 0.0f;
};

class GuidedSweep {
public:
    // Starts a sweep of the picture `params` describes (which must stay valid until the last row).
    void start(const GuidedSweepParams& params);
    // Writes row y of the repaired result (4 * width floats: RGBA, alpha 1) into `out`. Rows are made
    // best in increasing order, one after the other: each then costs the same whatever the radii.
    void row(int y, float* out);

private:
    // Rows of one stage: slot k % count holds row k.
    struct Ring {
        RowVector<float> data;
        std::vector<int> held;
        size_t row_floats = 0;
        int count = 0;
        void reset(int rows, size_t floats);
        bool has(int k) const { return held[static_cast<size_t>(k % count)] == k; }
        float* slot(int k) {
            held[static_cast<size_t>(k % count)] = k;
            return &data[static_cast<size_t>(k % count) * row_floats];
        }
        const float* row(int k) const { return &data[static_cast<size_t>(k % count) * row_floats]; }
    };
    // A vertical box: the sums of the 2r + 1 rows around the last row made.
    struct Column {
        RowVector<float> sums;
        int last = -2;
    };

    const float* centred(int k);   // I, with its end pixels repeated r1 times on each side
    const float* packed(int k);    // I and I * I (lanes 0-3, 4-7), boxed along the row
    const float* coeffs(int k);    // a and b, boxed along the row
    const float* q_across(int k);  // q boxed along the row (q itself goes to q_)
    template <typename Source, typename Fused, typename Plain>
    void slide(Column& column, int k, int radius, Source source, size_t floats, Fused fused, Plain plain);

    GuidedSweepParams p_;
    // centred_: I. The rows of centred_ and q_ have room for their end pixels repeated (r1, r2 of them).
    Ring centred_, packed_, coeffs_, q_, q_across_;
    Column means_, coeff_means_, wide_;
    RowVector<float> padded_;  // a and b of one row with its edge pixels repeated, for their box along it
};

// Tests: whether the sweeps that follow take their row steps two pixels at a time (where this build and
// processor can) or one at a time; returns whether two at a time is possible here at all.
bool guided_sweep_pairs_for_testing(bool pairs);

}  // namespace lumora
