// virtual_camera - brings the camera named "Lumora" up for the time of a run and takes it down again.
//
// On Linux the camera is the program lumo-source, installed beside the engine library: a PipeWire video
// source that reads the frame channel. "Registered" means that program is there and executable.
//
// Threads: virtual_camera_start and virtual_camera_stop on the engine's worker thread;
// driver_registered on any thread.
// Owns: the live camera, from a successful start to stop.
// Fails: virtual_camera_start returns false with a user sentence in *error_text.
#pragma once

#include <string>

namespace lumora {

bool driver_registered();
// True when the camera is live after the call.
bool virtual_camera_start(std::string* error_text);
// Takes the camera down and waits for it; harmless when none is live.
void virtual_camera_stop();

}  // namespace lumora
