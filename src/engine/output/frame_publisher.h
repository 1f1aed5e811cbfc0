// frame_publisher - the engine's writing side of the frame channel: converts processed RGBA frames to
// NV12 and writes them into the shared section that the Lumora camera reads.
//
// Threads: every operation on the engine's worker thread; none throws.
// Owns: the mapping of the section, from create to destroy. Frames are converted straight into its slots.
// Fails: publisher_publish returns false while no video application has the camera open (or the size
// does not match what it negotiated); publisher_status_text then says why, as a user sentence.
#pragma once

#include <cstdint>
#include <functional>

namespace lumora {

struct FramePublisher;

// A new, unconnected publisher for frames of width x height ("not connected yet").
FramePublisher* publisher_create(uint32_t width, uint32_t height);
// The size the video application negotiated; false while unconnected or when the header holds no
// usable size. Does not try to connect.
bool publisher_consumer_size(const FramePublisher* publisher, uint32_t* width, uint32_t* height);
// Writes one RGBA frame (rows packed) with its capture time in 100-ns units; true when it is now in the
// section.
bool publisher_publish(FramePublisher* publisher, const uint8_t* rgba, uint32_t width, uint32_t height,
                       uint64_t capture_time);
// The same for a frame given as a table of its height rows, each width RGBA pixels, wherever they lie.
// With `converted`, that is called for rows [begin, end) right after they went into the slot, band after
// band from the top and only while the frame is being written, so that other work on those rows finds
// them still in the cache.
using RowsConverted = std::function<void(uint32_t begin, uint32_t end)>;
bool publisher_publish_rows(FramePublisher* publisher, const uint8_t* const* rows, uint32_t width, uint32_t height,
                            uint64_t capture_time, const RowsConverted& converted = {});
// The status sentence; "" for null. Valid until the next call of another publisher operation.
const char* publisher_status_text(const FramePublisher* publisher);
void publisher_destroy(FramePublisher* publisher);

}  // namespace lumora
