// The conversion is compiled once per SIMD target and dispatched at run time (Highway).
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further SIMD target, so it has to name this
// very file. The scalar helpers keep their own guard and the public functions sit under HWY_ONCE,
// because a second copy of either would not compile.
#define HWY_TARGET_INCLUDE "output/rgba_to_nv12.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#ifndef LUMORA_RGBA_TO_NV12_SCALAR
#define LUMORA_RGBA_TO_NV12_SCALAR
namespace lumora::nv12_detail {

// The weights add up to 220, so black gives 16 and white gives (220 * 255 + 128) >> 8 = 219, plus
// 16 = 235. The result fits a byte without clamping.
inline uint8_t luma(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

// One 2 x 2 block at column x of the row pair starting at rows top and bottom.
inline void convert_block(const uint8_t* top, const uint8_t* bottom, uint8_t* y_top, uint8_t* y_bottom,
                          uint8_t* uv) {
    const uint8_t* p[4] = {top, top + 4, bottom, bottom + 4};
    uint8_t* out[4] = {y_top, y_top + 1, y_bottom, y_bottom + 1};
    // Signed sums, because the chroma formulas below subtract; unsigned ones would wrap for
    // saturated colours.
    int32_t r = 0, g = 0, b = 0;
    for (int i = 0; i < 4; ++i) {
        *out[i] = luma(p[i][0], p[i][1], p[i][2]);
        r += p[i][0];
        g += p[i][1];
        b += p[i][2];
    }
    // Adding 2 rounds to nearest: reds 10, 10, 11, 11 sum to 42, and 44 >> 2 gives 11.
    r = (r + 2) >> 2;
    g = (g + 2) >> 2;
    b = (b + 2) >> 2;
    // The shift rounds down, also below zero. A pure red block (255, 0, 0) gives U = (-9562 >> 8)
    // + 128 = -38 + 128 = 90 and V = (28688 >> 8) + 128 = 240. Dividing by 256 would truncate to
    // -37 and no longer match the vector path.
    uv[0] = static_cast<uint8_t>(((112 * b - 74 * g - 38 * r + 128) >> 8) + 128);
    uv[1] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

}  // namespace lumora::nv12_detail
#endif

// Code from here to HWY_AFTER_NAMESPACE is compiled with the current target's instructions
// enabled, so it is reached through the run-time dispatch at the end.
HWY_BEFORE_NAMESPACE();
namespace lumora::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Rows y and y + 1. Each vector of N bytes per channel holds N pixels; seen as N / 2 16-bit lanes, the
// low byte of a lane is an even pixel and the high byte the odd one, which gives the horizontal pairs of
// the 2 x 2 blocks for free. Every intermediate fits 16 bits: 66 + 129 + 25 = 220, 220 * 255 + 128 < 2^16,
// and the chroma sums lie within +-28688.
void ConvertRowPair(const uint8_t* HWY_RESTRICT top, const uint8_t* HWY_RESTRICT bottom, uint32_t width,
                    uint8_t* HWY_RESTRICT y_top, uint8_t* HWY_RESTRICT y_bottom, uint8_t* HWY_RESTRICT uv) {
    // Shared by both loops: the scalar loop goes on at the column where the vector loop stopped.
    size_t x = 0;
#if HWY_TARGET != HWY_SCALAR  // one-lane vectors cannot be seen as pairs
    // Luma needs the unsigned 16-bit lanes, as its sums reach 56228, beyond a signed lane. Chroma
    // needs the signed ones for its negative sums and the arithmetic shift.
    const hn::ScalableTag<uint8_t> d8;
    const hn::RepartitionToWide<decltype(d8)> d16;
    const hn::Rebind<int16_t, decltype(d16)> di16;
    const size_t n = hn::Lanes(d8);
    const auto low = hn::Set(d16, 0x00FF);
    const auto k66 = hn::Set(d16, 66), k129 = hn::Set(d16, 129), k25 = hn::Set(d16, 25);
    const auto k128 = hn::Set(d16, 128), k16 = hn::Set(d16, 16), k2 = hn::Set(d16, 2);
    const auto s112 = hn::Set(di16, 112), s74 = hn::Set(di16, 74), s38 = hn::Set(di16, 38);
    const auto s94 = hn::Set(di16, 94), s18 = hn::Set(di16, 18), s128 = hn::Set(di16, 128);

    // Computes even and odd pixels apart, then puts the odd results back into the high bytes. Both
    // are at most 235, so the Or mixes no bits and the bytes come out in pixel order.
    auto luma_pairs = [&](auto re, auto ge, auto be, auto ro, auto go, auto bo) {
        const auto ye = hn::Add(hn::ShiftRight<8>(hn::Add(hn::Add(hn::Mul(re, k66), hn::Mul(ge, k129)),
                                                          hn::Add(hn::Mul(be, k25), k128))),
                                k16);
        const auto yo = hn::Add(hn::ShiftRight<8>(hn::Add(hn::Add(hn::Mul(ro, k66), hn::Mul(go, k129)),
                                                          hn::Add(hn::Mul(bo, k25), k128))),
                                k16);
        return hn::BitCast(d8, hn::Or(ye, hn::ShiftLeft<8>(yo)));
    };

    if (width >= n) {
        // The bound keeps loads and stores within the row. With width 100 and n = 32 this covers
        // columns 0 to 95 and leaves four to the scalar loop. n is even here, so x stays on a
        // block boundary.
        for (; x + n <= width; x += n) {
            hn::Vec<decltype(d8)> r0, g0, b0, a0, r1, g1, b1, a1;
            hn::LoadInterleaved4(d8, top + 4 * x, r0, g0, b0, a0);
            hn::LoadInterleaved4(d8, bottom + 4 * x, r1, g1, b1, a1);
            const auto r0w = hn::BitCast(d16, r0), g0w = hn::BitCast(d16, g0), b0w = hn::BitCast(d16, b0);
            const auto r1w = hn::BitCast(d16, r1), g1w = hn::BitCast(d16, g1), b1w = hn::BitCast(d16, b1);
            const auto r0e = hn::And(r0w, low), g0e = hn::And(g0w, low), b0e = hn::And(b0w, low);
            const auto r0o = hn::ShiftRight<8>(r0w), g0o = hn::ShiftRight<8>(g0w), b0o = hn::ShiftRight<8>(b0w);
            const auto r1e = hn::And(r1w, low), g1e = hn::And(g1w, low), b1e = hn::And(b1w, low);
            const auto r1o = hn::ShiftRight<8>(r1w), g1o = hn::ShiftRight<8>(g1w), b1o = hn::ShiftRight<8>(b1w);

            hn::StoreU(luma_pairs(r0e, g0e, b0e, r0o, g0o, b0o), d8, y_top + x);
            hn::StoreU(luma_pairs(r1e, g1e, b1e, r1o, g1o, b1o), d8, y_bottom + x);

            // Four bytes plus 2 are at most 1022 and the average at most 255, so reading the lanes
            // as signed changes no value.
            const auto ra = hn::BitCast(di16, hn::ShiftRight<2>(hn::Add(hn::Add(hn::Add(r0e, r0o), hn::Add(r1e, r1o)), k2)));
            const auto ga = hn::BitCast(di16, hn::ShiftRight<2>(hn::Add(hn::Add(hn::Add(g0e, g0o), hn::Add(g1e, g1o)), k2)));
            const auto ba = hn::BitCast(di16, hn::ShiftRight<2>(hn::Add(hn::Add(hn::Add(b0e, b0o), hn::Add(b1e, b1o)), k2)));
            // Same formula as convert_block, so a column gives the same bytes whichever loop
            // handles it. U and V land in 16..240 and thus fit the byte each gets in uv16.
            const auto u = hn::Add(hn::ShiftRight<8>(hn::Add(hn::Sub(hn::Mul(ba, s112), hn::Add(hn::Mul(ga, s74), hn::Mul(ra, s38))), s128)), s128);
            const auto v = hn::Add(hn::ShiftRight<8>(hn::Add(hn::Sub(hn::Mul(ra, s112), hn::Add(hn::Mul(ga, s94), hn::Mul(ba, s18))), s128)), s128);
            const auto uv16 = hn::Or(hn::BitCast(d16, u), hn::ShiftLeft<8>(hn::BitCast(d16, v)));
            // N pixels give N / 2 pairs of U and V, again N bytes, so the chroma offset equals the
            // column x.
            hn::StoreU(hn::BitCast(d8, uv16), d8, uv + x);
        }
    }
#endif
    // Handles the columns left over, or the whole row when the vector loop did not run. The
    // condition drops an unpaired last column.
    for (; x + 1 < width; x += 2) {
        nv12_detail::convert_block(top + 4 * x, bottom + 4 * x, y_top + x, y_bottom + x, uv + x);
    }
}

// A row_begin of 5 starts at row 4, and a pair that starts before row_end is converted whole.
// Ranges that meet at an odd row therefore both write that pair; ranges that meet at an even row
// do not overlap.
void ConvertRows(const uint8_t* HWY_RESTRICT rgba, uint32_t width, uint32_t height, uint32_t row_begin,
                 uint32_t row_end, uint8_t* HWY_RESTRICT nv12) {
    const size_t stride = static_cast<size_t>(width) * 4;
    // Chroma follows the whole Y plane, whatever the row range: for 1280 x 720 at byte 921600,
    // with row pair 4 and 5 at chroma row 2, 2560 bytes further. The casts make the products
    // size_t before they can overflow 32 bits.
    uint8_t* const chroma = nv12 + static_cast<size_t>(width) * height;
    for (uint32_t y = row_begin & ~1u; y + 1 < height && y < row_end; y += 2) {
        const uint8_t* top = rgba + y * stride;
        ConvertRowPair(top, top + stride, width, nv12 + static_cast<size_t>(y) * width,
                       nv12 + static_cast<size_t>(y + 1) * width, chroma + static_cast<size_t>(y / 2) * width);
    }
}

// Looks up just the table entries of the pairs it converts, so rows may lie apart or in any order
// in memory.
void ConvertRowTable(const uint8_t* const* HWY_RESTRICT rows, uint32_t width, uint32_t height, uint32_t row_begin,
                     uint32_t row_end, uint8_t* HWY_RESTRICT nv12) {
    uint8_t* const chroma = nv12 + static_cast<size_t>(width) * height;
    for (uint32_t y = row_begin & ~1u; y + 1 < height && y < row_end; y += 2) {
        ConvertRowPair(rows[y], rows[y + 1], width, nv12 + static_cast<size_t>(y) * width,
                       nv12 + static_cast<size_t>(y + 1) * width, chroma + static_cast<size_t>(y / 2) * width);
    }
}

}  // namespace lumora::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "output/rgba_to_nv12.h"

namespace lumora {

// Builds the table of per-target functions that HWY_DYNAMIC_DISPATCH picks from, so it has to
// stand before the dispatching functions.
HWY_EXPORT(ConvertRows);
HWY_EXPORT(ConvertRowTable);

void rgba_to_nv12(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* nv12) {
    rgba_to_nv12_rows(rgba, width, height, 0, height, nv12);
}

void rgba_to_nv12_rows(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t row_begin, uint32_t row_end,
                       uint8_t* nv12) {
    // A null picture or target makes the call do nothing; nv12 keeps what it held.
    if (rgba == nullptr || nv12 == nullptr) return;
    HWY_DYNAMIC_DISPATCH(ConvertRows)(rgba, width, height, row_begin, row_end, nv12);
}

void rgba_rows_to_nv12(const uint8_t* const* rows, uint32_t width, uint32_t height, uint32_t row_begin,
                       uint32_t row_end, uint8_t* nv12) {
    if (rows == nullptr || nv12 == nullptr) return;
    HWY_DYNAMIC_DISPATCH(ConvertRowTable)(rows, width, height, row_begin, row_end, nv12);
}

}  // namespace lumora
#endif
