// stuck_buffers - takes back the stream buffers that a video application left marked busy when it died.
//
// PipeWire's streams give every video buffer a busy counter in shared memory (SPA_META_Busy; Debian 12's
// PipeWire 0.3.65 adds it to all of ours): a consumer that keeps a buffer after its process call
// (GStreamer's pipewiresrc, whose fakesink holds the last frame) raises it, and lowers it when done. The
// producer's stream hands out no buffer whose counter is above zero: pw_stream_dequeue_buffer answers
// EBUSY and moves that buffer to the back. A consumer killed while it holds a buffer never lowers the
// counter, so the buffer is lost to the camera until the buffers are allocated again (a new format, or no
// consumer left), which another reader at the same size never brings about: with two of four lost a
// reader got two frames in three, with all four the camera stopped for every application.
//
// A live consumer holds a buffer for a frame or so: the next frame replaces it. A counter seen above zero
// at every look for `patience` is therefore taken for one nobody will lower, and set back to zero. A
// consumer that merely stalled that long with a frame in hand loses that frame's protection: its picture
// may change under it, which beats a camera that slows down for everyone.
//
// Threads: one thread (lumo-source's PipeWire loop); the counters themselves are shared with other
// processes and read and written atomically.
// Owns: nothing; borrows the counters from add() until remove() or clear().
#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

class StuckBuffers {
public:
    // `patience`: how long a counter must stay above zero to be taken back. Looks further apart than
    // `max_gap` (the stream was paused, say) start the watch again.
    StuckBuffers(uint64_t patience_ns, uint64_t max_gap_ns)
        : patience_ns_(patience_ns), max_gap_ns_(max_gap_ns) {}

    // A buffer's busy counter (nullptr: the buffer has none, nothing to watch).
    void add(uint32_t* busy_count);
    void remove(uint32_t* busy_count);
    void clear() { watched_.clear(); }

    // Looks at every counter at `now_ns` (monotonic); returns how many were set back to zero now.
    int reclaim(uint64_t now_ns);

private:
    struct Watched {
        uint32_t* count;
        uint64_t busy_since_ns;  // 0: seen at zero at the last look
    };
    const uint64_t patience_ns_;
    const uint64_t max_gap_ns_;
    std::vector<Watched> watched_;
    uint64_t last_look_ns_ = 0;
};

}  // namespace lumora
