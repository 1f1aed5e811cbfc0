// lumora-demo - runs the engine through its C interface, as the control application does, and prints
// what it reports: the camera list, the start result and the status twice a second.
//
//   lumora-demo [seconds] [camera index]
//
// With LUMORA_TEST_IMAGE set, camera 0 is that picture. Exit code 0 when the run came up and produced
// frames, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lumora_api.h"

namespace {

std::string narrow(const std::wstring& wide) {
    std::string out;
    for (wchar_t c : wide) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

std::wstring camera_text(int (*getter)(int, wchar_t*, int), int index) {
    const int length = getter(index, nullptr, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(getter(index, text.data(), length + 1)));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int camera = argc > 2 ? std::atoi(argv[2]) : 0;

    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // keep our lines in order with the engine's log lines
    std::printf("lumora engine %s\n", lumo_version());
    if (lumo_init() != 0) {
        std::printf("the engine could not start its media services\n");
        return 1;
    }
    std::printf("camera driver registered: %s\n", lumo_driver_registered() ? "yes" : "no");
    const int count = lumo_camera_count();
    std::printf("cameras: %d\n", count);
    for (int i = 0; i < count; ++i) {
        std::printf("  %d: %s  [%s]\n", i, narrow(camera_text(lumo_camera_name, i)).c_str(),
                    narrow(camera_text(lumo_camera_symlink, i)).c_str());
    }
    std::wstring link = camera < count ? camera_text(lumo_camera_symlink, camera) : std::wstring(L"(no camera)");
    if (camera >= count) std::printf("no camera %d: trying the link %s\n", camera, narrow(link).c_str());

    EngineHandle* engine = lumo_create();
    char error[256] = "";
    int result = 1;
    if (!lumo_start(engine, link.c_str(), error, sizeof error)) {
        std::printf("start failed: %s\n", error);
    } else {
        std::printf("started on %s\n", narrow(link).c_str());
        std::vector<uint8_t> preview(1920 * 1080 * 3);
        int previews = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        auto next_print = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < until && lumo_running(engine)) {
            uint32_t w = 0, h = 0;
            if (lumo_preview(engine, preview.data(), static_cast<int>(preview.size()), &w, &h) > 0) ++previews;
            if (std::chrono::steady_clock::now() >= next_print) {
                LumoStatus status{};
                lumo_status(engine, &status);
                std::printf("status: %s | fps %.1f | engine %.2f ms | %ux%u | publishing %d | previews %d\n",
                            status.message, status.fps, status.engine_ms, status.width, status.height,
                            status.publishing, previews);
                std::fflush(stdout);
                next_print += std::chrono::milliseconds(500);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        lumo_stop(engine);
        LumoStatus status{};
        lumo_status(engine, &status);
        std::printf("final status: %s\n", status.message);
        result = previews > 0 ? 0 : 1;
    }
    lumo_destroy(engine);
    lumo_shutdown();
    return result;
}
