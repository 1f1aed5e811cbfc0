// d3d11_shaders - the shader set of the Direct3D 11 device, compiled from smooth.hlsl at start.
//
// The file is asset_path("smooth.hlsl") (or the test's file, d3d11_testing.h), read whole and compiled
// with D3DCompile: the path as source name, the standard file include handler (so #include lines
// resolve beside the file), flags ENABLE_STRICTNESS | OPTIMIZATION_LEVEL3; VSFullscreen at vs_5_0,
// then the eleven pixel entry points of PIXEL_SHADER_ENTRY_POINTS at ps_5_0. Warnings are dropped.
//
// Threads: the engine's worker thread, while the device is made.
// Owns: nothing beyond the shaders it returns.
// Fails: false after one error line, and the entry points after the failing one are not compiled:
//   "lumora gpu: cannot read <path>"
//   "lumora gpu: <entry> (<target>) failed to compile: <compiler text or (no output)>"
//   "lumora gpu: vertex shader failed (hr=0x...)", "lumora gpu: <entry> failed (hr=0x...)"
// On success it logs "lumora gpu: 11 pixel shaders compiled from <path>".
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <array>

#include "gpu/gpu_device.h"

namespace lumora {

bool compile_shader_set(ID3D11Device* device, Microsoft::WRL::ComPtr<ID3D11VertexShader>* vertex_shader,
                        std::array<Microsoft::WRL::ComPtr<ID3D11PixelShader>, PIXEL_SHADER_COUNT>* pixel_shaders);

}  // namespace lumora
