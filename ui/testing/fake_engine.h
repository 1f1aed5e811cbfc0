// fake_engine - an EngineApi for window tests: records every push, hands out queued pictures and
// answers start with a chosen failure.
#pragma once

#include <deque>
#include <vector>

#include "engine/engine.h"

namespace lumora::ui {

// Plays the engine without any thread or device: a test fills the public fields, runs the window
// code, then reads back what was pushed.
class FakeEngine final : public EngineApi {
public:
    struct Picture {
        int width;
        int height;
        std::vector<uint8_t> bytes;
    };

    std::vector<Camera> camera_list;
    std::vector<ParamSet> pushes;
    std::deque<Picture> pictures;
    QString start_error;  // empty: start succeeds
    Status current_status;
    bool engine_running = false;
    int stop_calls = 0;

    QString version() const override { return "0.5.1"; }
    bool driver_registered() override { return true; }
    std::vector<Camera> cameras() override { return camera_list; }
    // The camera argument is ignored. A failing start throws before engine_running is set, so
    // running() keeps its earlier value.
    void start(const QString&) override {
        if (!start_error.isEmpty()) throw EngineError(start_error.toStdString());
        engine_running = true;
    }
    // Counts calls even when nothing was running.
    void stop() override {
        ++stop_calls;
        engine_running = false;
    }
    bool running() override { return engine_running; }
    void set_params(const ParamSet& params) override { pushes.push_back(params); }
    LumoParams get_params() override { return {}; }
    Status status() override { return current_status; }
    // Hands out the oldest picture first. It is moved into delivered_ before pop_front destroys
    // the queue's element, so its bytes stay in this object until the next delivery.
    std::optional<PreviewFrame> preview() override {
        if (pictures.empty()) return std::nullopt;
        delivered_ = std::move(pictures.front());
        pictures.pop_front();
        return PreviewFrame{delivered_.width, delivered_.height, delivered_.bytes};
    }

private:
    Picture delivered_;
};

}  // namespace lumora::ui
