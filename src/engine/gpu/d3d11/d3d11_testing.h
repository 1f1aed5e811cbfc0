// d3d11_testing - test hooks of the Direct3D 11 device. Test-only: the engine never sets them.
//
// Wine's HLSL compiler cannot compile smooth.hlsl, so the device tests under Wine hand the device a file
// of small shaders with the same entry points instead; smooth.hlsl itself is checked by the DXC test.
//
// Threads: set before make_gpu_device / gpu_create, cleared after.
#pragma once

namespace lumora {

// The shader file the next devices compile instead of asset_path("smooth.hlsl"); null restores it.
void d3d11_set_shader_file_for_testing(const char* path);

}  // namespace lumora
