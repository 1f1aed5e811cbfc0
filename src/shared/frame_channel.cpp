#include "frame_channel.h"

#include <atomic>
#include <cstring>

#include "racy_copy.h"

namespace lumora {
namespace {

// Every header field is shared with other processes: it is only touched through atomic loads and stores,
// and the protocol's ordering comes from the explicit full fences.
template <typename T>
T load(const T& field) {
    // atomic_ref is given a non-const object here, hence the cast; the field is still only read.
    // Relaxed order prevents torn values but orders nothing.
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
void store(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
// The sequence number is also stored with release and loaded with acquire: free on x86, and it lets
// ThreadSanitizer (which does not model standalone fences) see the ordering the fences give.
void store_sequence(uint32_t& field, uint32_t value) {
    std::atomic_ref<uint32_t>(field).store(value, std::memory_order_release);
}
uint32_t load_sequence(const uint32_t& field) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(field)).load(std::memory_order_acquire);
}

#if defined(LUMORA_TSAN)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
void full_fence() { std::atomic_thread_fence(std::memory_order_seq_cst); }
#if defined(LUMORA_TSAN)
#pragma GCC diagnostic pop
#endif

}  // namespace

uint32_t channel_sequence(ChannelView view) { return view ? load_sequence(view.header()->sequence) : 0; }

// The fields are loaded one after another, so a snapshot taken during an update can mix old and
// new values. An unusable view yields all zeros.
ChannelHeaderSnapshot channel_snapshot(ChannelView view) {
    ChannelHeaderSnapshot s;
    if (!view) return s;
    const FrameChannelHeader* h = view.header();
    s.magic = load(h->magic);
    s.version = load(h->version);
    s.width = load(h->width);
    s.height = load(h->height);
    s.pixel_format = load(h->pixel_format);
    s.frame_bytes = load(h->frame_bytes);
    s.sequence = load(h->sequence);
    s.publish_tick = load(h->publish_tick);
    s.capture_time = load(h->capture_time);
    return s;
}

void channel_init_header(ChannelView view, bool created, uint32_t width, uint32_t height) {
    if (!view) return;
    FrameChannelHeader* h = view.header();
    if (created || load(h->magic) != FRAME_CHANNEL_MAGIC) {
        // While the magic is zero, readers and the writer refuse the header, so it is cleared
        // before the other fields and set again at the very end.
        store(h->magic, 0u);
        store(h->version, 0u);
        store(h->width, 0u);
        store(h->height, 0u);
        store(h->pixel_format, 0u);
        store(h->frame_bytes, 0u);
        store(h->sequence, 0u);
        store(h->reserved0, 0u);
        store(h->publish_tick, uint64_t{0});
        store(h->capture_time, uint64_t{0});
        for (uint8_t& b : h->reserved1) store(b, uint8_t{0});
        store(h->pixel_format, FRAME_CHANNEL_NV12);
        store(h->version, FRAME_CHANNEL_VERSION);
    }
    channel_set_size(view, width, height);
    // Orders the field stores before the magic; without it another process could meet the magic
    // next to fields not yet written.
    full_fence();
    store(h->magic, FRAME_CHANNEL_MAGIC);
}

void channel_set_size(ChannelView view, uint32_t width, uint32_t height) {
    if (!view) return;
    FrameChannelHeader* h = view.header();
    store(h->width, width);
    store(h->height, height);
    // Three separate stores make up a size change. A writer that meets the new width and height
    // with the old frame_bytes gets header_inconsistent and drops that frame. For 1280 x 720 the
    // value is 1382400.
    store(h->frame_bytes, header_frame_bytes(width, height));
}

void ChannelReader::drop_cache() {
    cache_valid_ = false;
    shown_ = false;
    cache_.clear();
    cache_.shrink_to_fit();
}

void ChannelReader::expect_new_frames(ChannelView view) {
    drop_cache();
    if (!view) return;
    // read refuses this one number: if it is 41 when the size changes, the caller gets the pattern
    // until 42 arrives.
    old_size_sequence_ = load(view.header()->sequence);
    old_size_pending_ = true;
}

ChannelPeek ChannelReader::peek(ChannelView view, uint32_t width, uint32_t height, uint64_t now) {
    ChannelPeek peeked;
    const uint64_t frame_bytes = nv12_frame_bytes(width, height);
    if (!view) return peeked;
    const FrameChannelHeader* h = view.header();
    // A size whose two slots do not fit the view is never read, whatever the header says.
    if (frame_bytes == 0 || !channel_slots_fit(frame_bytes, view.size)) return peeked;
    if (load(h->magic) != FRAME_CHANNEL_MAGIC || load(h->frame_bytes) != frame_bytes) return peeked;
    const uint32_t sequence = load_sequence(h->sequence);
    if (sequence == 0) return peeked;
    if (old_size_pending_ && sequence == old_size_sequence_) return peeked;

    // The writer stores the heartbeat before its fence and the sequence: this is the frame's own, unless
    // the next frame's publish stood still between those two stores for the whole slot copy after this.
    const uint64_t tick = load(h->publish_tick);
    if (!channel_fresh(tick, now)) {
        if ((cache_valid_ || shown_) && !stale_reported_) {
            peeked.stale_to_report = true;
            peeked.stale_ms = static_cast<int64_t>(now - tick);
            stale_reported_ = true;
        }
        cache_valid_ = false;
        shown_ = false;
        return peeked;
    }
    stale_reported_ = false;
    peeked.frame = true;
    peeked.sequence = sequence;
    peeked.publish_tick = tick;
    return peeked;
}

bool ChannelReader::copy_frame(ChannelView view, uint32_t width, uint32_t height, uint32_t sequence,
                               uint8_t* destination) {
    const uint64_t frame_bytes = nv12_frame_bytes(width, height);
    if (!view || frame_bytes == 0 || !channel_slots_fit(frame_bytes, view.size)) return false;
    const FrameChannelHeader* h = view.header();
    racy_copy(destination, view.base + FRAME_CHANNEL_HEADER_BYTES + (sequence & 1u) * frame_bytes, frame_bytes);
    if (on_slot_copied_for_testing) on_slot_copied_for_testing();
    full_fence();
    // The copy is good only if no frame completed meanwhile. A counter that moved by one is not enough:
    // the writer starts the frame after next, in this very slot, right after it announced the next one.
    if (load_sequence(h->sequence) != sequence) return false;
    old_size_pending_ = false;
    shown_ = true;
    return true;
}

ChannelReadResult ChannelReader::read(ChannelView view, uint32_t width, uint32_t height, uint64_t now) {
    ChannelReadResult result;
    const ChannelPeek peeked = peek(view, width, height, now);
    result.stale_to_report = peeked.stale_to_report;
    result.stale_ms = peeked.stale_ms;
    if (!peeked.frame) return result;

    const uint64_t frame_bytes = nv12_frame_bytes(width, height);
    if (cache_valid_ && cache_.size() != frame_bytes) cache_valid_ = false;  // the caller changed its size
    if (cache_valid_ && peeked.sequence == cached_sequence_) {
        result.frame = ChannelFrame::cached;
        result.data = cache_.data();
        result.sequence = cached_sequence_;
        result.publish_tick = cached_publish_tick_;
        return result;
    }
    scratch_.resize(frame_bytes);
    if (copy_frame(view, width, height, peeked.sequence, scratch_.data())) {
        cache_.swap(scratch_);
        cached_sequence_ = peeked.sequence;
        cached_publish_tick_ = peeked.publish_tick;
        cache_valid_ = true;
        result.frame = ChannelFrame::producer;
        result.data = cache_.data();
        result.sequence = peeked.sequence;
        result.publish_tick = peeked.publish_tick;
        return result;
    }
    // The writer may have reused the slot while it was copied.
    if (cache_valid_) {
        result.frame = ChannelFrame::cached;
        result.data = cache_.data();
        result.sequence = cached_sequence_;
        result.publish_tick = cached_publish_tick_;
    }
    return result;
}

bool channel_header_valid(ChannelView view) {
    if (!view) return false;
    const ChannelHeaderSnapshot s = channel_snapshot(view);
    // Comparing frame_bytes with both formulas refuses sizes whose 32-bit product wraps: 65536 x
    // 65536 gives 0 in 32 bits but 6442450944 in 64.
    return s.magic == FRAME_CHANNEL_MAGIC && s.version == FRAME_CHANNEL_VERSION &&
           s.pixel_format == FRAME_CHANNEL_NV12 && s.width >= 2 && s.height >= 2 &&
           s.frame_bytes == header_frame_bytes(s.width, s.height) &&
           s.frame_bytes == nv12_frame_bytes(s.width, s.height) && channel_slots_fit(s.frame_bytes, view.size);
}

bool channel_consumer_size(ChannelView view, uint32_t* width, uint32_t* height) {
    if (!view) return false;
    const FrameChannelHeader* h = view.header();
    if (load(h->magic) != FRAME_CHANNEL_MAGIC) return false;
    // Each dimension is loaded once and the checked copy is handed out, so a change in between
    // cannot slip past the checks. The outputs stay untouched on failure.
    const uint32_t w = load(h->width);
    const uint32_t hh = load(h->height);
    if (w < 2 || hh < 2 || (w & 1u) != 0 || (hh & 1u) != 0) return false;
    if (!channel_slots_fit(nv12_frame_bytes(w, hh), view.size)) return false;
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = hh;
    return true;
}

ChannelSlot channel_begin_write(ChannelView view, uint32_t width, uint32_t height) {
    ChannelSlot slot;
    if (!view) {
        slot.status = ChannelWrite::magic_gone;
        return slot;
    }
    const FrameChannelHeader* h = view.header();
    if (width != load(h->width) || height != load(h->height)) return slot;
    const uint64_t frame_bytes = nv12_frame_bytes(width, height);
    if (frame_bytes == 0 || !channel_slots_fit(frame_bytes, view.size)) {
        slot.status = ChannelWrite::region_too_small;
        return slot;
    }
    if (load(h->magic) != FRAME_CHANNEL_MAGIC) {
        slot.status = ChannelWrite::magic_gone;
        return slot;
    }
    // The slot offset comes from the header's frame_bytes; it must be the one of this frame size.
    if (load(h->frame_bytes) != frame_bytes) {
        slot.status = ChannelWrite::header_inconsistent;
        return slot;
    }
    const uint32_t next = load_sequence(h->sequence) + 1u;
    slot.status = ChannelWrite::ready;
    slot.frame_bytes = frame_bytes;
    slot.next_sequence = next;
    slot.slot = view.base + FRAME_CHANNEL_HEADER_BYTES + (next & 1u) * frame_bytes;
    // Keeps this frame's slot stores after the previous frame's sequence store on any processor, which
    // the reader's unchanged-sequence check relies on.
    full_fence();
    return slot;
}

void channel_fill_slot(const ChannelSlot& slot, uint64_t offset, const uint8_t* bytes, uint64_t count) {
    if (slot.status != ChannelWrite::ready || offset > slot.frame_bytes || count > slot.frame_bytes - offset) return;
    racy_copy(slot.slot + offset, bytes, count);
}

uint8_t* channel_slot_bytes(const ChannelSlot& slot) {
    return slot.status == ChannelWrite::ready ? slot.slot : nullptr;
}

void channel_finish_write(ChannelView view, const ChannelSlot& slot, const uint8_t* nv12, uint64_t capture_time,
                          uint64_t now) {
    channel_fill_slot(slot, 0, nv12, slot.frame_bytes);
    channel_commit_write(view, slot, capture_time, now);
}

void channel_commit_write(ChannelView view, const ChannelSlot& slot, uint64_t capture_time, uint64_t now) {
    if (!view || slot.status != ChannelWrite::ready) return;
    FrameChannelHeader* h = view.header();
    store(h->capture_time, capture_time);
    store(h->publish_tick, now);
    full_fence();
    store_sequence(h->sequence, slot.next_sequence);
    channel_wake_readers(view);
}

ChannelWrite channel_write_frame(ChannelView view, const uint8_t* nv12, uint32_t width, uint32_t height,
                                 uint64_t capture_time, uint64_t now) {
    const ChannelSlot slot = channel_begin_write(view, width, height);
    channel_finish_write(view, slot, nv12, capture_time, now);
    return slot.status;
}

}  // namespace lumora
