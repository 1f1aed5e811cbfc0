// FakeEngine - an engine handle over fresh FakeStages, for the tests of the worker loop and the C
// interface. Test-only.
#pragma once

#include <memory>
#include <utility>

#include "run/engine_handle.h"
#include "run/testing/fake_stages.h"

namespace lumora::testing {

// An engine handle driving fresh FakeStages; `fake` stays valid while the handle lives.
struct FakeEngine {
    explicit FakeEngine(FakeConfig config = {}) {
        auto stages = std::make_unique<FakeStages>(std::move(config));
        fake = stages.get();
        handle = engine_handle_create(std::move(stages));
    }
    ~FakeEngine() { lumo_destroy(handle); }
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    EngineHandle* handle = nullptr;
    FakeStages* fake = nullptr;
};

}  // namespace lumora::testing
