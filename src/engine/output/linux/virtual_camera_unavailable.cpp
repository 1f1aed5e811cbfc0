// The Linux virtual camera before its host is built: registration is checked for real, and a registered
// camera still cannot be created by this build.
#include <cstdio>
#include <unistd.h>

#include "core/asset_path.h"
#include "core/engine_log.h"
#include "output/virtual_camera.h"

namespace lumora {

bool driver_registered() {
    const std::string program = module_dir() + "lumo-source";
    return ::access(program.c_str(), X_OK) == 0;
}

bool virtual_camera_start(std::string* error_text) {
    if (!driver_registered()) {
        if (error_text != nullptr) *error_text = "The Lumora camera driver is not registered. Reinstall Lumora.";
        return false;
    }
    char sentence[256];
    std::snprintf(sentence, sizeof sentence, "Could not create the virtual camera (hr=0x%08lx).", 0x80004001ul);
    if (error_text != nullptr) *error_text = sentence;
    engine_log(LOG_ERROR, "lumora host: %s", sentence);
    return false;
}

void virtual_camera_stop() {}

}  // namespace lumora
