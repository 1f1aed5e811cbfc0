// fake_engine_library - a stand-in engine library for the binding's tests. It exports the whole C
// interface plus `fake_engine_control`, through which a test sets how it answers and reads what it
// was asked. Load it with dlopen and look the control block up before constructing an Engine on it.
#pragma once

#include <cstdint>

#include "lumora_api.h"

struct FakeEngineControl {
    // How it answers.
    int init_result;             // lumo_init's result
    int create_fails;            // lumo_create returns null
    int camera_count;
    int camera_name_length;      // every camera's name is this many 'N' characters
    const char* start_error;     // lumo_start fails with this sentence (null: succeeds; "": fails silently)
    uint32_t preview_width;      // the size of the waiting pictures
    uint32_t preview_height;
    int pictures_waiting;        // pictures queued for lumo_preview (each handed out once)
    // What it was asked.
    int destroy_calls;
    int shutdown_calls;
    int preview_calls;
    LumoParams last_params;
};

extern "C" LUMO_API FakeEngineControl* fake_engine_control(void);
