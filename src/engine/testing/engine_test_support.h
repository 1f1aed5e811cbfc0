// Helpers shared by the engine's tests: an engine handle over fake stages and a capture of the standard
// error stream. Test-only.
#pragma once

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/engine_handle.h"
#include "testing/fake_stages.h"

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

// Sends the standard error stream to a file from construction until text() is called.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = ::mkstemp(path_);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_, STDERR_FILENO);
    }
    ~StderrCapture() { restore(); ::unlink(path_); }
    std::string text() {
        restore();
        std::ifstream in(path_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(file_);
        saved_ = -1;
    }
    char path_[32] = "/tmp/lumora_stderr_XXXXXX";
    int file_ = -1;
    int saved_ = -1;
};

inline size_t count_of(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

}  // namespace lumora::testing
