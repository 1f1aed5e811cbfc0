// pipewire_host - lumo-source on Linux: a PipeWire client with one output stream, the video source node
// "Lumora", that serves the frames of the media source's stream logic to every video application.
//
// The node offers NV12 at 1280 x 720 and 1920 x 1080, 30 frames per second, in the order of the output
// size preference. A negotiated format starts the stream logic at that size. While the stream is
// streaming, every frame the engine publishes goes out once, as soon as it is published (a watcher thread
// waits for the frame channel's sequence number to move and wakes the loop), so a consumer gets the
// engine's own pace, never a frame twice and never more frames than the engine publishes; while no
// engine frame is fresh, a 30 Hz timer on the loop sends the test pattern. Each buffer's header meta
// carries the engine frame's sequence number (`seq`; 0 for the pattern) and its publish time (`pts`,
// nanoseconds of the monotonic clock, to the millisecond). A buffer that a video application still holds
// is passed over for a free one, and one it left marked busy when it died is taken back after 2 s (see
// stuck_buffers.h), so a killed application does not slow the others down. A pause or the format going
// away (the last consumer left) stops the stream logic; SIGTERM or SIGINT ends the loop, and the program
// shuts down cleanly.
//
// When started by the engine, two inherited descriptors tie the program to it:
//   ready fd    one line, "ready" once the node is up in PipeWire or "error <errno>" when it cannot be,
//               then closed;
//   parent fd   the read end of a pipe whose write end only the engine holds: when it reports end of
//               file (the engine stopped the camera or died), the program shuts down.
//
// Threads: the PipeWire main loop, where every StreamBinding call but channel_view happens, and the
// frame watcher.
// Fails: run_pipewire_host returns the process exit code: 0 after a clean shutdown, 2 when PipeWire
// cannot be reached or the stream cannot be created, 3 when the stream failed while running.
#pragma once

#include "stream_binding.h"

namespace lumora {

struct HostOptions {
    int ready_fd = -1;   // -1: nobody waits for readiness
    int parent_fd = -1;  // -1: runs until a signal
};

int run_pipewire_host(StreamBinding& binding, const HostOptions& options);

}  // namespace lumora
