// lumora-demo - runs the engine through its C interface, as the control application does, and prints
// what it reports: the camera list, the start result and the status twice a second.
//
//   lumora-demo [seconds] [camera index] [picture folder]
//
// With LUMORA_TEST_IMAGE set, camera 0 is that picture. With a picture folder, the end of the run also
// keeps the preview in three views there, unmirrored: before.png (the camera picture), processed.png and
// mask.png, and the last status figures in engine.txt. Exit code 0 when the run came up and produced
// frames, 1 otherwise.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumora_api.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// SIGTERM or SIGINT end the run early, as if its time were up.
std::atomic<bool> interrupted{false};
void on_interrupt(int) { interrupted.store(true); }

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

// Switches the preview to `view` (mirror off), waits for a picture of it and saves it as a PNG.
bool save_view(EngineHandle* engine, int32_t view, const std::string& path) {
    LumoParams params{};
    lumo_get_params(engine, &params);
    params.view = view;
    params.mirror_preview = 0;
    lumo_set_params(engine, &params);
    std::vector<uint8_t> bgr(1920 * 1080 * 3);
    uint32_t w = 0, h = 0;
    // A picture composed before the change may still be waiting: take it, then wait for the next one.
    lumo_preview(engine, bgr.data(), static_cast<int>(bgr.size()), &w, &h);
    for (int attempt = 0; attempt < 200 && lumo_running(engine); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        if (lumo_preview(engine, bgr.data(), static_cast<int>(bgr.size()), &w, &h) <= 0) continue;
        if (attempt < 4) continue;  // let frames rendered with the old view pass
        for (size_t i = 0; i + 2 < static_cast<size_t>(w) * h * 3; i += 3) std::swap(bgr[i], bgr[i + 2]);
        return stbi_write_png(path.c_str(), static_cast<int>(w), static_cast<int>(h), 3, bgr.data(),
                              static_cast<int>(w * 3)) != 0;
    }
    return false;
}

void save_pictures(EngineHandle* engine, const std::string& folder) {
    LumoStatus status{};
    lumo_status(engine, &status);
    if (FILE* figures = std::fopen((folder + "/engine.txt").c_str(), "w")) {
        std::fprintf(figures, "engine_ms %.2f\nfps %.1f\nwidth %u\nheight %u\npublishing %d\n", status.engine_ms,
                     status.fps, status.width, status.height, status.publishing);
        std::fclose(figures);
    }
    const struct {
        int32_t view;
        const char* name;
    } views[] = {{1, "before.png"}, {0, "processed.png"}, {3, "mask.png"}};
    for (const auto& v : views) {
        const std::string path = folder + "/" + v.name;
        std::printf("%s: %s\n", path.c_str(), save_view(engine, v.view, path) ? "saved" : "no picture");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int camera = argc > 2 ? std::atoi(argv[2]) : 0;
    const std::string picture_folder = argc > 3 ? argv[3] : "";

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGTERM, on_interrupt);
    std::signal(SIGINT, on_interrupt);  // keep our lines in order with the engine's log lines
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
        while (std::chrono::steady_clock::now() < until && lumo_running(engine) && !interrupted.load()) {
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
        if (!picture_folder.empty() && lumo_running(engine)) save_pictures(engine, picture_folder);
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
