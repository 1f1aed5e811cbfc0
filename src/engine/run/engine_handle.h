// engine_handle - what an EngineHandle of the C interface holds, and the copy rules of its getters.
//
// Threads: the C interface's caller thread.
// Owns: the EngineCore and the handle's own copy of the last preview taken from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lumora_api.h"
#include "run/engine_core.h"

struct EngineHandle {
    std::unique_ptr<lumora::EngineCore> core;
    std::vector<uint8_t> preview;  // the last preview taken, blue, green, red per pixel
    uint32_t preview_width = 0;
    uint32_t preview_height = 0;
};

namespace lumora {

// A handle around an engine driving `stages`; lumo_create passes the product stages, tests pass fakes.
EngineHandle* engine_handle_create(std::unique_ptr<WorkerStages> stages);

// The wide-string getter rule: with a buffer and capacity >= 1 copy min(length, capacity - 1)
// characters plus a NUL and return the number copied; otherwise return the full length.
int copy_wide_text(const std::wstring& text, wchar_t* buffer, int capacity);

// The same rule for bytes (the error text of lumo_start, the status message).
int copy_narrow_text(const std::string& text, char* buffer, int capacity);

}  // namespace lumora
