// Reading and compiling smooth.hlsl for the Direct3D 11 device.
#include "gpu/d3d11/d3d11_shaders.h"

#include <d3dcompiler.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/asset_path.h"
#include "core/engine_log.h"
#include "core/wide_text.h"
#include "gpu/d3d11/d3d11_device.h"
#include "gpu/d3d11/d3d11_testing.h"

namespace lumora {
namespace {

using Microsoft::WRL::ComPtr;

// Set by tests only (d3d11_testing.h); empty in the product.
std::string g_shader_file_for_testing;

// The value is 0x800 for strictness combined with 0x8000 for optimization level 3.
constexpr UINT COMPILE_FLAGS = D3DCOMPILE_ENABLE_STRICTNESS | D3DCOMPILE_OPTIMIZATION_LEVEL3;  // 0x8800

// Binary mode keeps the bytes as they are on disk. An empty file that opens still counts as read
// and gives an empty vector.
bool read_bytes(const std::string& path, std::vector<char>* bytes) {
    // The engine's paths are UTF-8: a folder outside the system's code page opens too.
    std::ifstream in(path_from_utf8(path), std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The compiler's text without its trailing line break (the log adds its own).
std::string compiler_text(ID3DBlob* errors) {
    if (!errors || errors->GetBufferSize() == 0) return "(no output)";
    // The blob carries its own length, and that length can include a terminating null. A text
    // ending in a line feed and a null loses the null first, then the line feed; breaks inside the
    // text stay.
    std::string text(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // A blob holding nothing but nulls and line breaks is empty by now, so it is reported like a
    // missing one.
    return text.empty() ? "(no output)" : text;
}

// Returns the bytecode of one entry point, or null after logging the failure, so callers need to
// test only the pointer. The compiler's messages are read on the failure path alone.
ComPtr<ID3DBlob> compile(const std::vector<char>& source, const std::string& path, const char* entry,
                         const char* target) {
    ComPtr<ID3DBlob> code;
    ComPtr<ID3DBlob> errors;
    const HRESULT hr = D3DCompile(source.data(), source.size(), path.c_str(), nullptr, D3D_COMPILE_STANDARD_FILE_INCLUDE,
                                  entry, target, COMPILE_FLAGS, 0, &code, &errors);
    if (FAILED(hr) || !code) {
        engine_log(LOG_ERROR, "lumora gpu: %s (%s) failed to compile: %s", entry, target,
                   compiler_text(errors.Get()).c_str());
        return nullptr;
    }
    return code;
}

}  // namespace

// Null is turned into an empty string, which compile_shader_set takes as the sign to use the
// asset; building a std::string from a null pointer would be undefined.
void d3d11_set_shader_file_for_testing(const char* path) { g_shader_file_for_testing = path ? path : ""; }

// The source is read once and shared by all the compilations. The outputs are filled as the work
// proceeds and are not rolled back, so after false they may hold part of a set: a compile failure
// at index 3 leaves the vertex shader and pixel shaders 0 to 2 in place.
bool compile_shader_set(ID3D11Device* device, ComPtr<ID3D11VertexShader>* vertex_shader,
                        std::array<ComPtr<ID3D11PixelShader>, PIXEL_SHADER_COUNT>* pixel_shaders) {
    const std::string path =
        g_shader_file_for_testing.empty() ? asset_path("smooth.hlsl") : g_shader_file_for_testing;
    std::vector<char> source;
    if (!read_bytes(path, &source)) {
        engine_log(LOG_ERROR, "lumora gpu: cannot read %s", path.c_str());
        return false;
    }

    ComPtr<ID3DBlob> code = compile(source, path, "VSFullscreen", "vs_5_0");
    if (!code) return false;
    if (!d3d11_check(device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                                vertex_shader->ReleaseAndGetAddressOf()),
                     "vertex shader")) {
        return false;
    }
    // The index links an entry point's name to its slot in pixel_shaders, so the order of
    // PIXEL_SHADER_ENTRY_POINTS decides where each shader lands.
    for (int index = 0; index < PIXEL_SHADER_COUNT; ++index) {
        const char* entry = PIXEL_SHADER_ENTRY_POINTS[index];
        // Assigning here releases the previous bytecode, which the shader already created from it
        // no longer needs.
        code = compile(source, path, entry, "ps_5_0");
        if (!code) return false;
        if (!d3d11_check(device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                                   (*pixel_shaders)[index].ReleaseAndGetAddressOf()),
                         entry)) {
            return false;
        }
    }
    engine_log(LOG_INFO, "lumora gpu: %d pixel shaders compiled from %s", PIXEL_SHADER_COUNT, path.c_str());
    return true;
}

}  // namespace lumora
