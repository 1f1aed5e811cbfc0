// The Linux virtual camera: the program lumo-source beside the engine library, run for the time of a run.
#include "core/asset_path.h"
#include "output/linux/camera_process.h"
#include "output/virtual_camera.h"

namespace lumora {
namespace {

// The live camera of the process; only the worker thread starts and stops it.
CameraProcess& live_camera() {
    static CameraProcess camera;
    return camera;
}

std::string camera_program() { return module_dir() + "lumo-source"; }

}  // namespace

bool driver_registered() { return camera_program_usable(camera_program()); }

bool virtual_camera_start(std::string* error_text) { return live_camera().start(camera_program(), error_text); }

void virtual_camera_stop() { live_camera().stop(); }

}  // namespace lumora
