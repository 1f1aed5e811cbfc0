// stream_binding - what lumo-source's PipeWire host needs from the media source's stream logic, and
// nothing more: the one place where the host meets the portable stream code.
//
// The host turns PipeWire events into these calls: a negotiated format is start(width, height); the
// stream reaching "streaming" again with the same format is start(0, 0), which keeps the size; a pause or
// the last consumer leaving is stop(); SIGTERM is shutdown(). Frames go out in two steps: prepare() when
// the frame channel's sequence number moved (an engine frame was published) and on every tick of the
// 30 Hz timer (the pattern, while no engine frame is fresh), then fill() for the buffer the prepared
// frame goes into.
//
// Threads: every call on the host's PipeWire loop thread, except channel_view(), which the host's frame
// watcher calls from its own thread.
// Owns: the stream logic's state (its frame channel view, cached frame, test-pattern counter).
// Fails: fill returns false when no frame can be made; the host then sends that buffer empty, marked
// corrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame_channel.h"

namespace lumora {

// What fill wrote.
struct FilledFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t sequence = 0;      // the engine frame's sequence number; 0 for the test pattern
    uint64_t publish_tick = 0;  // the engine frame's publish time, monotonic ms; 0 for the test pattern
};

class StreamBinding {
public:
    virtual ~StreamBinding() = default;

    // True when 1920 x 1080 is offered before 1280 x 720. Read once, when the host builds its formats.
    virtual bool prefer_1080p() = 0;
    // Starts streaming at width x height (0 x 0 keeps the current size); a new size is what the engine
    // will produce next.
    virtual void start(uint32_t width, uint32_t height) = 0;
    virtual void stop() = 0;
    // Reads the frame channel and keeps what the next buffer should carry: an engine frame not sent yet,
    // or, when `pattern_due` and no engine frame is fresh, the next pattern frame. True when one is kept.
    virtual bool prepare(bool pattern_due) = 0;
    // Writes the kept NV12 frame into `nv12` (at most `capacity` bytes) and says what it is; false when
    // none is kept or it does not fit. A frame is written once.
    virtual bool fill(uint8_t* nv12, size_t capacity, FilledFrame* filled) = 0;
    // The frame channel's view once the stream holds one (valid until shutdown), else empty.
    virtual ChannelView channel_view() = 0;
    // Final: releases the frame channel. No call follows.
    virtual void shutdown() = 0;
};

std::unique_ptr<StreamBinding> make_stream_binding();

}  // namespace lumora
