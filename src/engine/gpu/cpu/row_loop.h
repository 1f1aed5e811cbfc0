// row_loop - what the CPU device's kernels share: the float4 pixel type of the shaders, rows on cache
// lines, and the mark of a row loop (core/row_clones.h).
//
// Threads: any (pure helpers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/row_clones.h"

namespace lumora {

// Rows that start on a cache line: a 64-byte vector then never straddles two lines (the rows of every
// picture size the pipeline uses are whole lines long).
template <typename T>
struct CacheLineAllocator {
    using value_type = T;
    CacheLineAllocator() = default;
    template <typename U>
    CacheLineAllocator(const CacheLineAllocator<U>&) {}
    T* allocate(size_t count) { return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t{64})); }
    void deallocate(T* pointer, size_t) { ::operator delete(pointer, std::align_val_t{64}); }
    template <typename U>
    bool operator==(const CacheLineAllocator<U>&) const {
        return true;
    }
};
template <typename T>
using RowVector = std::vector<T, CacheLineAllocator<T>>;

namespace cpu_simd {

using f4 = float __attribute__((vector_size(16)));
using f16 = float __attribute__((vector_size(64)));  // four pixels

inline constexpr float INV_255 = 1.0f / 255.0f;

inline f4 splat(float v) { return f4{v, v, v, v}; }
inline f4 load4(const float* p) {
    f4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, f4 v) { std::memcpy(p, &v, sizeof v); }
inline f4 vmax(f4 a, f4 b) { return a > b ? a : b; }
inline f4 vmin(f4 a, f4 b) { return a < b ? a : b; }
inline f4 saturate(f4 v) { return vmin(vmax(v, splat(0.0f)), splat(1.0f)); }
// Written as selects (not std::min/max) so that loops using it vectorise.
inline float saturate(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace cpu_simd
}  // namespace lumora
