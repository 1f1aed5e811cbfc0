// virtual_camera_testing - a test hook of the Windows virtual camera: a stand-in for MFCreateVirtualCamera,
// so that the camera's start, stop and failure paths run where Windows 11's virtual camera does not (Wine).
// Test-only; null restores the system's function.
#pragma once

#include "win_sdk_declarations.h"

namespace lumora {

void set_virtual_camera_factory_for_testing(MFCreateVirtualCameraFunction create);

}  // namespace lumora
