#include "stuck_buffers.h"

#include <algorithm>

namespace lumora {

void StuckBuffers::add(uint32_t* busy_count) {
    if (busy_count == nullptr) return;
    remove(busy_count);
    watched_.push_back({busy_count, 0});
}

void StuckBuffers::remove(uint32_t* busy_count) {
    watched_.erase(std::remove_if(watched_.begin(), watched_.end(),
                                  [busy_count](const Watched& w) { return w.count == busy_count; }),
                   watched_.end());
}

int StuckBuffers::reclaim(uint64_t now_ns) {
    // After a long gap nobody knows what happened between the looks: the watch starts again.
    const bool fresh = last_look_ns_ == 0 || now_ns - last_look_ns_ > max_gap_ns_;
    last_look_ns_ = now_ns;
    int reclaimed = 0;
    for (Watched& w : watched_) {
        uint32_t count = __atomic_load_n(w.count, __ATOMIC_ACQUIRE);
        if (count == 0) {
            w.busy_since_ns = 0;
            continue;
        }
        if (fresh || w.busy_since_ns == 0) {
            w.busy_since_ns = now_ns;
            continue;
        }
        if (now_ns - w.busy_since_ns < patience_ns_) continue;
        // Only the value seen goes back to zero: a holder that moved it meanwhile is alive after all.
        if (__atomic_compare_exchange_n(w.count, &count, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            ++reclaimed;
            w.busy_since_ns = 0;
        } else {
            w.busy_since_ns = now_ns;
        }
    }
    return reclaimed;
}

}  // namespace lumora
