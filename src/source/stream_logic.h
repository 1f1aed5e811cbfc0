// stream_logic - the part of the Lumora camera's video stream that both hosts share (the PipeWire
// program on Linux, the Media Foundation stream on Windows): its size, its running state, starting and
// stopping, the frame each sample carries and the sample timing.
//
// Life of a stream, as a host drives it:
//   1. Construct it stopped, 1280 x 720, holding no section.
//   2. start_streaming(w, h) when the consumer starts at (or renegotiates to) w x h. The first start that
//      finds no section creates or opens it and writes the size into its header, which is how the engine
//      learns what to produce; a later new size is written into the header at once. (0, 0) keeps the size.
//   3. Per sample: begin_request() (is it running?), then make_sample(), which hands the host the frame
//      to copy (the newest engine frame, the last good copy, or the test pattern) with the sample time;
//      then sleep pacing_delay_ms() outside any lock and deliver the sample.
//      A host that sends a frame whenever the engine publishes one (lumo-source on Linux) uses
//      prepare_sample() instead, when channel_view()'s sequence number moved and on its own 30 Hz clock,
//      and then send_prepared_sample() for the buffer it fills: every engine frame goes out once, and the
//      pattern only on the clock while no engine frame is fresh.
//   4. stop_streaming() or pause() when the consumer stops or pauses; the section stays mapped.
//   5. shutdown() once, when the source goes away: final; the section is unmapped.
//
// Times: samples carry times in 100-ns units of the host's clock (Media Foundation's system time on
// Windows, a monotonic clock on Linux): pass the same clock to make_sample and pacing_delay_ms. The frame
// channel's freshness uses its own millisecond heartbeat clock (channel_tick_ms).
//
// Threads: every public function may be called from any thread; one mutex per stream guards all state,
// and make_sample runs entirely under it. The StreamEvents callbacks and make_sample's deliver callback
// are called with that mutex held, so that announcements keep the order of the transitions: they must
// not call back into the same StreamLogic.
// Owns: its section mapping (from the first start until shutdown or destruction), the cached frame and
// the pattern buffer. Borrows the StreamEvents, which must outlive it.
// Fails: a missing or unusable frame channel never fails anything (it is traced and the pattern is
// shown); results tell shut down and not running apart; host failures are passed back as host codes
// (negative = failure, as HRESULTs are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame_channel.h"

namespace lumora {

class FrameSection;

// The stream's announcements (MEStreamStarted / MEStreamStopped on Windows); each returns a host code
// (0 or positive = success) that the operation that caused it returns.
class StreamEvents {
public:
    virtual ~StreamEvents() = default;
    virtual long stream_started() = 0;
    virtual long stream_stopped() = 0;
};

enum class StreamStatus {
    ok,           // done; host_code holds the announcement's or delivery's result (0 when none)
    shut_down,    // MF_E_SHUTDOWN
    not_running,  // MF_E_INVALIDREQUEST
};

struct StreamResult {
    StreamStatus status = StreamStatus::ok;
    long host_code = 0;
};

// What a sample carries; the pointers are valid only inside the deliver callback.
struct SampleFrame {
    const uint8_t* data = nullptr;
    size_t bytes = 0;  // width x height + (width x height) / 2
    uint32_t width = 0;
    uint32_t height = 0;
    ChannelFrame source = ChannelFrame::pattern;
    uint32_t sequence = 0;  // producer or cached: the frame channel's sequence number
    uint64_t publish_tick = 0;  // producer or cached: when the engine published it (heartbeat clock, ms)
    int64_t time = 0;       // sample time, 100-ns units
    int64_t duration = 0;   // 333333, a thirtieth of a second
};

inline constexpr int64_t SAMPLE_DURATION = 333333;
inline constexpr uint32_t STREAM_DEFAULT_WIDTH = 1280;
inline constexpr uint32_t STREAM_DEFAULT_HEIGHT = 720;

// Pacing: how long to sleep before delivering when the next sample is due at `next` and it is `now`
// (100-ns units): (next - now) / 10000 ms when next lies ahead by less than 333 ms, else 0.
int64_t pacing_sleep_ms(int64_t next, int64_t now);

// What prepare_sample found to send.
enum class SampleDue {
    nothing,       // no engine frame that was not sent yet, and no pattern due
    engine_frame,  // a new engine frame, verified
    pattern,       // the test pattern: no engine frame is fresh and the host's clock asked for one
};

struct StreamOptions {
    std::string section_name;                // empty: the product's section
    std::function<uint64_t()> tick_ms;       // empty: channel_tick_ms (the heartbeat clock)
    std::function<void()> on_slot_copied;    // test hook: runs between a slot copy and its check
};

class StreamLogic {
public:
    explicit StreamLogic(StreamEvents* events, StreamOptions options = {});
    ~StreamLogic();
    StreamLogic(const StreamLogic&) = delete;
    StreamLogic& operator=(const StreamLogic&) = delete;

    // Adopts a new non-zero size (dropping the cached frame and updating a held header), then starts:
    // creates or opens the section when none is held, sets running and announces stream_started. Already
    // running: ok, nothing announced. Shut down: shut_down.
    StreamResult start_streaming(uint32_t width, uint32_t height);
    // Running: clears it and announces stream_stopped. Not running: ok. Shut down: shut_down.
    StreamResult stop_streaming();
    // Clears running without any announcement (a paused stream serves no samples).
    StreamResult pause();
    // Final: not running, section unmapped; later calls answer shut_down.
    void shutdown();

    // The first step of a sample request: shut_down, not_running or ok.
    StreamResult begin_request();
    // Builds one sample at host time `now` (100-ns units) and hands it to `deliver`, whose code is
    // returned; a successful delivery (code >= 0) sets the next sample time to now + SAMPLE_DURATION.
    StreamResult make_sample(int64_t now, const std::function<long(const SampleFrame&)>& deliver);
    // pacing_sleep_ms of the next sample time.
    int64_t pacing_delay_ms(int64_t now) const;

    // The push form of make_sample, in two steps. prepare_sample looks at the frame channel and keeps,
    // for send_prepared_sample, a new engine frame (one whose sequence number this stream has not sent),
    // else the next test pattern frame when no engine frame is fresh and `pattern_due`; otherwise
    // nothing (an engine frame already sent, which is never sent again, or no pattern due). A new
    // prepare replaces a prepared sample that was not sent; stopping, pausing or a new size drop it.
    // shut_down and not_running as begin_request; *due says what was prepared.
    StreamResult prepare_sample(bool pattern_due, SampleDue* due);
    // Writes the prepared sample into `destination` (capacity bytes) and forgets it: an engine frame is
    // copied straight from its slot and verified; when the writer reused the slot meanwhile, the newer
    // frame it published is taken instead. True when a frame was written; *frame then describes it
    // (its data is `destination`, its time `now`). False when nothing is prepared, the frame does not
    // fit, or no verified copy could be made.
    bool send_prepared_sample(int64_t now, uint8_t* destination, size_t capacity, SampleFrame* frame);
    // The section's view once the stream holds one, for watching its sequence number; it stays mapped
    // until shutdown() (a host that watches from another thread stops doing so first). Empty before.
    ChannelView channel_view() const;

    bool running() const;
    bool is_shut_down() const;
    uint32_t width() const;
    uint32_t height() const;
    bool holds_section() const;
    int64_t next_sample_time() const;
    uint64_t pattern_frame_index() const;

private:
    void open_section_locked();
    // A sample of the current size and duration at `now`, with no frame yet.
    SampleFrame sample_at_locked(int64_t now) const;

    StreamEvents* const events_;
    const std::string section_name_;
    const std::function<uint64_t()> tick_ms_;

    mutable std::mutex lock_;
    bool shut_down_ = false;                 // lock_
    bool running_ = false;                   // lock_
    uint32_t width_ = STREAM_DEFAULT_WIDTH;  // lock_
    uint32_t height_ = STREAM_DEFAULT_HEIGHT;
    int64_t next_sample_time_ = 0;           // lock_
    uint64_t pattern_frame_index_ = 0;       // lock_
    std::unique_ptr<FrameSection> section_;  // lock_
    ChannelReader reader_;                   // lock_: cached frame, cached sequence, cache-valid, stale-reported
    std::vector<uint8_t> pattern_;           // lock_
    SampleDue prepared_ = SampleDue::nothing;  // lock_: what prepare_sample kept
    ChannelPeek prepared_peek_;              // lock_: with engine_frame, the frame the header announced
    bool sent_any_ = false;                  // lock_: an engine frame was sent by the push form...
    uint32_t last_sent_sequence_ = 0;        // ...with this sequence number
};

}  // namespace lumora
