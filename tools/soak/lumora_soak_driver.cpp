// lumora-soak-driver - the engine side of a long run (scripts/soak): runs the engine through its C
// interface on the test picture with the default parameters (the mask on) and polls it the way the
// control application does: the preview every 15 ms, the status every 250 ms, and now and then a change
// of the sliders and the view. It runs until its time is up or until SIGTERM / SIGINT.
//
//   lumora-soak-driver [seconds] [status file]
//
// Every second it rewrites the status file (default: none) with one line of figures:
//   "previews N status_fps F publishing P running R changes C"
// Exit code 0 when the run came up and was still running at the end, 1 otherwise.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lumora_api.h"

namespace {

std::atomic<bool> interrupted{false};
void on_interrupt(int) { interrupted.store(true); }

std::wstring first_camera() {
    if (lumo_camera_count() < 1) return L"";
    const int length = lumo_camera_symlink(0, nullptr, 0);
    std::wstring link(static_cast<size_t>(length) + 1, L'\0');
    link.resize(static_cast<size_t>(lumo_camera_symlink(0, link.data(), length + 1)));
    return link;
}

// A random but valid set of slider values, as a user dragging them would leave; now and then the mask
// view or the split view, and the mirror toggled. The capture size stays (it is read at start only).
void change_parameters(EngineHandle* engine, std::mt19937& random) {
    LumoParams params{};
    lumo_get_params(engine, &params);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> radius(3, 25), view(0, 3), coin(0, 1);
    params.strength = unit(random);
    params.radius = radius(random);
    params.repair = unit(random);
    params.detail = unit(random);
    params.amount = unit(random);
    params.brighten = unit(random) * 0.5f;
    params.redness = unit(random) * 0.5f;
    params.view = view(random);
    params.mirror_preview = coin(random);
    lumo_set_params(engine, &params);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const std::string status_file = argc > 2 ? argv[2] : "";
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGTERM, on_interrupt);
    std::signal(SIGINT, on_interrupt);

    if (lumo_init() != 0) {
        std::printf("soak driver: the engine could not start its media services\n");
        return 1;
    }
    EngineHandle* engine = lumo_create();
    const std::wstring link = first_camera();
    char error[256] = "";
    if (link.empty() || !lumo_start(engine, link.c_str(), error, sizeof error)) {
        std::printf("soak driver: start failed: %s\n", link.empty() ? "no camera" : error);
        lumo_destroy(engine);
        lumo_shutdown();
        return 1;
    }
    std::printf("soak driver: started for %.0f s\n", seconds);

    std::mt19937 random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> change_gap_ms(500, 6000);
    std::vector<uint8_t> preview(1920 * 1080 * 3);
    LumoStatus status{};
    long previews = 0, changes = 0;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    auto next_preview = start, next_status = start, next_report = start;
    auto next_change = start + std::chrono::milliseconds(change_gap_ms(random));
    bool still_running = true;
    while (!interrupted.load() && Clock::now() < until) {
        const auto now = Clock::now();
        if (now >= next_preview) {
            uint32_t w = 0, h = 0;
            if (lumo_preview(engine, preview.data(), static_cast<int>(preview.size()), &w, &h) > 0) ++previews;
            next_preview += std::chrono::milliseconds(15);
            if (next_preview < now) next_preview = now + std::chrono::milliseconds(15);
        }
        if (now >= next_status) {
            lumo_status(engine, &status);
            still_running = lumo_running(engine) != 0;
            next_status += std::chrono::milliseconds(250);
        }
        if (now >= next_change) {
            change_parameters(engine, random);
            ++changes;
            next_change = now + std::chrono::milliseconds(change_gap_ms(random));
        }
        if (now >= next_report && !status_file.empty()) {
            const std::string temporary = status_file + ".new";
            if (FILE* out = std::fopen(temporary.c_str(), "w")) {
                std::fprintf(out, "previews %ld status_fps %.1f publishing %d running %d changes %ld\n", previews,
                             status.fps, status.publishing, still_running ? 1 : 0, changes);
                std::fclose(out);
                std::rename(temporary.c_str(), status_file.c_str());
            }
            next_report += std::chrono::seconds(1);
        }
        if (!still_running) break;
        std::this_thread::sleep_until(std::min(next_preview, next_status));
    }
    lumo_status(engine, &status);
    std::printf("soak driver: %s after %.0f s: %ld previews, %ld parameter changes; status: %s\n",
                still_running ? "ended" : "the run ended on its own",
                std::chrono::duration<double>(Clock::now() - start).count(), previews, changes, status.message);
    lumo_stop(engine);
    lumo_destroy(engine);
    lumo_shutdown();
    return still_running ? 0 : 1;
}
