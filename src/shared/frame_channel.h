// frame_channel - the frame channel between the engine (its one writer) and the Lumora camera (its
// readers): one named shared memory section holding a 64-byte header and two NV12 frame slots.
//
// The protocol has no lock. The writer puts frame number s + 1 into slot (s + 1) & 1, stores its capture
// time and heartbeat, issues a full fence and only then advances `sequence`. A reader copies the slot of
// the newest frame, fences, and re-reads `sequence`: if it moved at all the writer may have reused the
// slot during the copy (it starts frame s + 2, in the slot being copied, as soon as s + 1 is announced)
// and the copy is thrown away. The heartbeat (`publish_tick`, milliseconds of the
// monotonic clock shared by all processes) tells readers whether a writer is alive: more than 1000 ms away
// from now, either way, counts as stale. After each frame the writer also wakes readers that sleep on
// `sequence` (on Linux; see channel_wait_for_frame), which changes nothing in the section.
//
// The reader side (the camera) creates the section, initialises the header and writes the frame size the
// video application negotiated; the writer (the engine's frame publisher) only opens it, validates it and
// produces frames of the size the header asks for.
//
// This header holds the layout and every protocol step as portable code over a mapped view; the section
// object itself is in frame_section.h.
//
// Threads: the functions touch the header only through atomic loads and stores, so any thread of any
// process may call them on a shared view. A ChannelReader belongs to one stream and is guarded by the
// stream's own lock.
// Owns: nothing in the section; a ChannelReader owns its cached frame.
// Fails: never reads or writes outside the view, whatever the header holds: a header whose sizes do not
// fit the view (zero, odd, huge, inconsistent `frame_bytes`) is refused by both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lumora {

// The header at offset 0 of the section; integers little-endian.
struct FrameChannelHeader {
    uint32_t magic;         // "LUMO" exactly when initialised; written last, by the reader side
    uint32_t version;       // 1
    uint32_t width;         // negotiated frame size, written by the reader side
    uint32_t height;
    uint32_t pixel_format;  // 1 = NV12
    uint32_t frame_bytes;   // (width * height * 3) / 2 in 32-bit arithmetic
    uint32_t sequence;      // newest complete frame, 0 = none yet; written by the writer, wraps at 2^32
    uint32_t reserved0;
    uint64_t publish_tick;  // writer's heartbeat: monotonic milliseconds when the newest frame was published
    uint64_t capture_time;  // capture time of the newest frame, 100-ns units; informational
    uint8_t reserved1[16];
};

static_assert(sizeof(FrameChannelHeader) == 64);
static_assert(offsetof(FrameChannelHeader, magic) == 0);
static_assert(offsetof(FrameChannelHeader, version) == 4);
static_assert(offsetof(FrameChannelHeader, width) == 8);
static_assert(offsetof(FrameChannelHeader, height) == 12);
static_assert(offsetof(FrameChannelHeader, pixel_format) == 16);
static_assert(offsetof(FrameChannelHeader, frame_bytes) == 20);
static_assert(offsetof(FrameChannelHeader, sequence) == 24);
static_assert(offsetof(FrameChannelHeader, reserved0) == 28);
static_assert(offsetof(FrameChannelHeader, publish_tick) == 32);
static_assert(offsetof(FrameChannelHeader, capture_time) == 40);
static_assert(offsetof(FrameChannelHeader, reserved1) == 48);

inline constexpr uint32_t FRAME_CHANNEL_MAGIC = 0x4F4D554Cu;  // the bytes "LUMO"
inline constexpr uint32_t FRAME_CHANNEL_VERSION = 1;
inline constexpr uint32_t FRAME_CHANNEL_NV12 = 1;
inline constexpr uint64_t FRAME_CHANNEL_HEADER_BYTES = 64;
// 64 header bytes + two NV12 slots of 1920 x 1080; never changes, smaller frames use the start of a slot.
inline constexpr uint64_t FRAME_CHANNEL_SECTION_BYTES = 6220864;
static_assert(FRAME_CHANNEL_SECTION_BYTES == FRAME_CHANNEL_HEADER_BYTES + 2ull * (1920ull * 1080ull * 3ull / 2ull));
// A heartbeat further than this from now (either way) means no writer is alive.
inline constexpr uint64_t FRAME_CHANNEL_FRESH_MS = 1000;

// NV12 size of a width x height frame, exactly (64-bit).
constexpr uint64_t nv12_frame_bytes(uint32_t width, uint32_t height) {
    return static_cast<uint64_t>(width) * height * 3u / 2u;
}
// `frame_bytes` as the header stores it: (width * height * 3) / 2 in 32-bit arithmetic (it may wrap).
constexpr uint32_t header_frame_bytes(uint32_t width, uint32_t height) {
    return static_cast<uint32_t>(width * height * 3u) / 2u;
}
// True when the header and two slots of frame_bytes fit into a view of view_size bytes.
constexpr bool channel_slots_fit(uint64_t frame_bytes, uint64_t view_size) {
    return frame_bytes <= FRAME_CHANNEL_SECTION_BYTES && FRAME_CHANNEL_HEADER_BYTES + 2 * frame_bytes <= view_size;
}

// A mapped view of the section (borrowed; see FrameSection for the owner).
struct ChannelView {
    uint8_t* base = nullptr;
    uint64_t size = 0;  // bytes mapped (the memory manager's region size on Windows)

    explicit operator bool() const { return base != nullptr && size >= FRAME_CHANNEL_HEADER_BYTES; }
    FrameChannelHeader* header() const { return reinterpret_cast<FrameChannelHeader*>(base); }
};

// The newest frame's sequence number (an acquire load): what a reader compares to notice a new frame.
uint32_t channel_sequence(ChannelView view);

// Waking readers. After every frame the writer wakes the readers that wait for one; a reader waits until
// `sequence` differs from the number it saw, a wake-up arrives, or timeout_ms pass. A wake-up is only a
// hint that the counter may have moved: the reader still reads and verifies the frame as always, and a
// writer that never wakes anyone only makes the reader notice frames at its time-out. On Linux the wait
// and the wake are a futex on `sequence` (it works across processes on the shared mapping); on Windows,
// where the Frame Server asks for samples itself, the wake does nothing and the wait polls once a
// millisecond. Both are in the platform's frame_section file.
void channel_wake_readers(ChannelView view);
void channel_wait_for_frame(ChannelView view, uint32_t seen, uint32_t timeout_ms);

// A snapshot of the header, each field read once with an atomic load.
struct ChannelHeaderSnapshot {
    uint32_t magic = 0, version = 0, width = 0, height = 0, pixel_format = 0, frame_bytes = 0, sequence = 0;
    uint64_t publish_tick = 0, capture_time = 0;
};
ChannelHeaderSnapshot channel_snapshot(ChannelView view);

// True when a heartbeat taken at `publish_tick` is at most 1000 ms before or after `now`.
constexpr bool channel_fresh(uint64_t publish_tick, uint64_t now) {
    return now - publish_tick + FRAME_CHANNEL_FRESH_MS <= 2 * FRAME_CHANNEL_FRESH_MS;
}

// ---- Reader side ---------------------------------------------------------------------------------------

// Initialises the header of a view the reader has just created or opened: a new section, or one whose
// magic is not "LUMO", is zeroed and gets version 1 and NV12; a valid header keeps everything (sequence,
// heartbeat, version, pixel format). Then the size is written, a full fence issued and the magic stored.
void channel_init_header(ChannelView view, bool created, uint32_t width, uint32_t height);

// Writes a new negotiated size into an initialised header (no fence, magic untouched).
void channel_set_size(ChannelView view, uint32_t width, uint32_t height);

// What a reader delivers for one sample.
enum class ChannelFrame {
    producer,  // the newest frame, copied from its slot now
    cached,    // the last good copy (the same sequence again, or the slot was reused during the copy)
    pattern,   // no trustworthy producer frame: the caller shows its test pattern
};

struct ChannelReadResult {
    ChannelFrame frame = ChannelFrame::pattern;
    const uint8_t* data = nullptr;  // producer or cached: the frame (frame_bytes of the read), else null
    uint32_t sequence = 0;          // producer or cached: its sequence number
    uint64_t publish_tick = 0;      // producer or cached: the heartbeat the writer stored with that frame
    bool stale_to_report = false;   // the producer just went stale after frames were shown: trace it once
    int64_t stale_ms = 0;           // with stale_to_report: now - publish_tick
};

// What the header announces to a reader, before any slot is touched.
struct ChannelPeek {
    bool frame = false;            // a fresh producer frame is announced; false: the caller shows its pattern
    uint32_t sequence = 0;         // with frame: its sequence number...
    uint64_t publish_tick = 0;     // ...and the heartbeat stored with it
    bool stale_to_report = false;  // as in ChannelReadResult
    int64_t stale_ms = 0;
};

// The reading state of one stream: the cached copy of the last accepted frame, its sequence number, the
// cache-valid and stale-reported flags.
class ChannelReader {
public:
    // Reads the newest frame for a stream of width x height at monotonic time now (ms). The returned data
    // stays valid until the next call of read or drop_cache.
    ChannelReadResult read(ChannelView view, uint32_t width, uint32_t height, uint64_t now);
    // The same read in two steps, for a reader that sends every frame once and keeps no copy of its own
    // (lumo-source on Linux): peek makes every check of read (staleness and its report included) up to
    // the slot copy; copy_frame then copies the frame peek announced straight into the caller's buffer
    // (frame_bytes of width x height) and verifies it as read does: true when the copy is good. Neither
    // uses or changes the cached frame.
    ChannelPeek peek(ChannelView view, uint32_t width, uint32_t height, uint64_t now);
    bool copy_frame(ChannelView view, uint32_t width, uint32_t height, uint32_t sequence, uint8_t* destination);
    // Forgets the cached frame (the stream's size changed).
    void drop_cache();
    // After this reader side wrote a size into the header: drops the cache and accepts only frames
    // published after now. The newest frame in the section was written at the size before, and read at
    // the new size it would be a garbled picture.
    void expect_new_frames(ChannelView view);

    bool cache_valid() const { return cache_valid_; }

    // Test hook: runs between the slot copy and the second read of the sequence number.
    std::function<void()> on_slot_copied_for_testing;

private:
    std::vector<uint8_t> cache_;    // the last accepted frame
    std::vector<uint8_t> scratch_;  // the slot is copied here and becomes the cache when the copy is good
    uint32_t cached_sequence_ = 0;
    uint64_t cached_publish_tick_ = 0;
    bool cache_valid_ = false;
    bool shown_ = false;  // copy_frame accepted a frame since the last stall (for the stale report)
    bool stale_reported_ = false;
    uint32_t old_size_sequence_ = 0;  // the newest frame when the size was written...
    bool old_size_pending_ = false;   // ...until a later one arrives
};

// ---- Writer side ---------------------------------------------------------------------------------------

// The writer's validation when it opens the section: magic, version 1, NV12, width and height at least 2,
// `frame_bytes` consistent with them (also without 32-bit wrap-around) and two slots within the view.
bool channel_header_valid(ChannelView view);

// The negotiated size: true while the magic is present and both dimensions are even and at least 2, and
// two slots of that size fit into the view.
bool channel_consumer_size(ChannelView view, uint32_t* width, uint32_t* height);

enum class ChannelWrite {
    ready,                // the slot may be filled
    size_mismatch,        // the frame is not the negotiated size: drop it
    region_too_small,     // two slots of this frame size do not fit the view
    magic_gone,           // the reader side re-initialised or abandoned the header
    header_inconsistent,  // `frame_bytes` does not match the size (a size update in progress, or garbage)
};

struct ChannelSlot {
    ChannelWrite status = ChannelWrite::size_mismatch;
    uint8_t* slot = nullptr;     // with ready: where the frame goes (frame_bytes bytes)
    uint64_t frame_bytes = 0;
    uint32_t next_sequence = 0;  // the number the frame will get
};

// First half of a frame write: checks the frame size against the header (in this order: size, room in the
// view, magic, consistency) and picks the slot of the next sequence number.
ChannelSlot channel_begin_write(ChannelView view, uint32_t width, uint32_t height);
// Second half: copies the NV12 frame (slot.frame_bytes bytes) into the slot, stores the capture time and
// the heartbeat, fences, advances the sequence and wakes waiting readers.
void channel_finish_write(ChannelView view, const ChannelSlot& slot, const uint8_t* nv12, uint64_t capture_time,
                          uint64_t now);
// The second half in pieces, for a writer that converts and copies band by band: copies count bytes to
// offset of the slot (nothing outside the slot's frame_bytes is written) ...
void channel_fill_slot(const ChannelSlot& slot, uint64_t offset, const uint8_t* bytes, uint64_t count);
// ... or, for a writer that makes the frame in place, the slot's frame_bytes bytes to write into (null
// unless the slot is ready), written inside a RacyWrites scope (racy_copy.h) ...
uint8_t* channel_slot_bytes(const ChannelSlot& slot);
// ... then, once the whole frame is in, stores capture time and heartbeat, fences, advances the sequence
// and wakes waiting readers.
void channel_commit_write(ChannelView view, const ChannelSlot& slot, uint64_t capture_time, uint64_t now);
// Both halves for a frame already in NV12; returns the status of the first.
ChannelWrite channel_write_frame(ChannelView view, const uint8_t* nv12, uint32_t width, uint32_t height,
                                 uint64_t capture_time, uint64_t now);

}  // namespace lumora
