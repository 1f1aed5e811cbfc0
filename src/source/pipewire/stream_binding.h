// stream_binding - what lumo-source's PipeWire host needs from the media source's stream logic, and
// nothing more: the one place where the host meets the portable stream code.
//
// The host turns PipeWire events into these calls: a negotiated format is start(width, height); the
// stream reaching "streaming" again with the same format is start(0, 0), which keeps the size; a pause or
// the last consumer leaving is stop(); every tick of the 30 Hz timer is one fill(); SIGTERM is shutdown().
//
// Threads: every call on the host's PipeWire loop thread.
// Owns: the stream logic's state (its frame channel view, cached frame, test-pattern counter).
// Fails: fill returns false when no frame can be made; the host then skips that buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumora {

class StreamBinding {
public:
    virtual ~StreamBinding() = default;

    // True when 1920 x 1080 is offered before 1280 x 720. Read once, when the host builds its formats.
    virtual bool prefer_1080p() = 0;
    // Starts streaming at width x height (0 x 0 keeps the current size); a new size is what the engine
    // will produce next.
    virtual void start(uint32_t width, uint32_t height) = 0;
    virtual void stop() = 0;
    // Writes one NV12 frame of the current size into `nv12` (at most `capacity` bytes) and reports its
    // size; false when the frame does not fit or cannot be made.
    virtual bool fill(uint8_t* nv12, size_t capacity, uint32_t* width, uint32_t* height) = 0;
    // Final: releases the frame channel. No call follows.
    virtual void shutdown() = 0;
};

std::unique_ptr<StreamBinding> make_stream_binding();

}  // namespace lumora
