// pipewire_host - lumo-source on Linux: a PipeWire client with one output stream, the video source node
// "Lumora", that serves the frames of the media source's stream logic to every video application.
//
// The node offers NV12 at 1280 x 720 and 1920 x 1080, 30 frames per second, in the order of the output
// size preference. A negotiated format starts the stream logic at that size; while the stream is
// streaming, a 30 Hz timer on the loop triggers one frame per tick; a pause or the format going away (the
// last consumer left) stops it; SIGTERM or SIGINT ends the loop, and the program shuts down cleanly.
//
// When started by the engine, two inherited descriptors tie the program to it:
//   ready fd    one line, "ready" once the node is up in PipeWire or "error <errno>" when it cannot be,
//               then closed;
//   parent fd   the read end of a pipe whose write end only the engine holds: when it reports end of
//               file (the engine stopped the camera or died), the program shuts down.
//
// Threads: one, the PipeWire main loop; every StreamBinding call happens there.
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
