// lumora-demo - runs the engine through its C interface, as the control application does, and prints
// what it reports: the camera list, the start result and the status twice a second.
//
//   lumora-demo [seconds] [camera index] [picture folder]
//
// With LUMORA_TEST_IMAGE set, camera 0 is that picture. With a picture folder, the end of the run also
// keeps the preview in three views there, unmirrored: before.png (the camera picture), processed.png and
// mask.png, closeup.png (the face, found where the mask view shows the mask, before and after side by
// side at full size) and the last status figures in engine.txt. Exit code 0 when the run came up and
// produced frames, 1 otherwise.
#include <algorithm>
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

struct Picture {
    std::vector<uint8_t> rgb;  // rows of width * 3 bytes, top row first
    uint32_t width = 0, height = 0;
};

bool write_png(const std::string& path, const Picture& picture) {
    return stbi_write_png(path.c_str(), static_cast<int>(picture.width), static_cast<int>(picture.height), 3,
                          picture.rgb.data(), static_cast<int>(picture.width * 3)) != 0;
}

// Switches the preview to `view` (mirror off), waits for a picture of it and saves it as a PNG.
bool save_view(EngineHandle* engine, int32_t view, const std::string& path, Picture* picture) {
    LumoParams params{};
    lumo_get_params(engine, &params);
    params.view = view;
    params.mirror_preview = 0;
    lumo_set_params(engine, &params);
    std::vector<uint8_t> bgr(1920 * 1080 * 3);
    uint32_t w = 0, h = 0;
    // A picture composed before the change may still be waiting: take it, then wait for the next one.
    lumo_preview(engine, bgr.data(), static_cast<int>(bgr.size()), &w, &h);
    // The frame in progress during the change was composed with the old view: the second new picture is
    // the first that surely shows the new one, however slowly frames come.
    int pictures = 0;
    for (int attempt = 0; attempt < 2000 && lumo_running(engine); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        if (lumo_preview(engine, bgr.data(), static_cast<int>(bgr.size()), &w, &h) <= 0) continue;
        if (++pictures < 2) continue;
        for (size_t i = 0; i + 2 < static_cast<size_t>(w) * h * 3; i += 3) std::swap(bgr[i], bgr[i + 2]);
        bgr.resize(static_cast<size_t>(w) * h * 3);
        *picture = {std::move(bgr), w, h};
        return write_png(path, *picture);
    }
    return false;
}

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where the mask is, from the mask view and the camera picture of the same frame: the view shows a pixel
// of colour f as v = o + (i - o) * m, with o = 0.3 * luma(f) grey outside the mask and i = 0.6 * f + 0.4 *
// (1, 0.25, 0.55) inside, so the red channel gives the mask m back. The face is the largest connected
// part of the mask (on 8 x 8 tiles, at least half masked) cut to 1.3 of its width below its top: the
// mask also holds the neck.
bool face_in_mask(const Picture& before, const Picture& mask_view, Box* face) {
    if (before.width != mask_view.width || before.height != mask_view.height || before.width < 16) return false;
    const int tile = 8, tw = static_cast<int>(before.width) / tile, th = static_cast<int>(before.height) / tile;
    std::vector<uint8_t> masked(static_cast<size_t>(tw) * th, 0);
    for (int ty = 0; ty < th; ++ty) {
        for (int tx = 0; tx < tw; ++tx) {
            int inside = 0;
            for (int y = ty * tile; y < (ty + 1) * tile; ++y) {
                for (int x = tx * tile; x < (tx + 1) * tile; ++x) {
                    const size_t p = (static_cast<size_t>(y) * before.width + x) * 3;
                    const float r = before.rgb[p] / 255.0f, g = before.rgb[p + 1] / 255.0f, b = before.rgb[p + 2] / 255.0f;
                    const float outside = 0.3f * (0.299f * r + 0.587f * g + 0.114f * b);
                    const float m = (mask_view.rgb[p] / 255.0f - outside) / (0.6f * r + 0.4f - outside);
                    inside += m >= 0.5f;
                }
            }
            masked[static_cast<size_t>(ty) * tw + tx] = inside * 2 >= tile * tile;
        }
    }
    // The largest 4-connected part.
    std::vector<int> part(masked.size(), -1);
    Box best;
    int best_tiles = 0;
    for (size_t start = 0; start < masked.size(); ++start) {
        if (!masked[start] || part[start] >= 0) continue;
        std::vector<size_t> stack{start};
        part[start] = static_cast<int>(start);
        int tiles = 0, x0 = tw, y0 = th, x1 = -1, y1 = -1;
        while (!stack.empty()) {
            const size_t t = stack.back();
            stack.pop_back();
            const int x = static_cast<int>(t % tw), y = static_cast<int>(t / tw);
            tiles += 1;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= tw || n[1] >= th) continue;
                const size_t u = static_cast<size_t>(n[1]) * tw + n[0];
                if (masked[u] && part[u] < 0) {
                    part[u] = static_cast<int>(start);
                    stack.push_back(u);
                }
            }
        }
        if (tiles > best_tiles) {
            best_tiles = tiles;
            best = {x0 * tile, y0 * tile, (x1 - x0 + 1) * tile, (y1 - y0 + 1) * tile};
        }
    }
    if (best_tiles < 16) return false;
    best.height = std::min(best.height, best.width * 13 / 10);
    *face = best;
    return true;
}

// The face with a margin of a sixth of its size, inside the picture; before on the left, after on the
// right, a white gap between.
Picture closeup(const Picture& before, const Picture& after, const Box& face) {
    const int margin = std::max(face.width, face.height) / 6;
    const int x0 = std::max(face.x - margin, 0), y0 = std::max(face.y - margin, 0);
    const int x1 = std::min(face.x + face.width + margin, static_cast<int>(before.width));
    const int y1 = std::min(face.y + face.height + margin, static_cast<int>(before.height));
    const int w = x1 - x0, h = y1 - y0, gap = 16;
    Picture out{std::vector<uint8_t>(static_cast<size_t>(2 * w + gap) * h * 3, 255), static_cast<uint32_t>(2 * w + gap),
                static_cast<uint32_t>(h)};
    for (int y = 0; y < h; ++y) {
        for (int side = 0; side < 2; ++side) {
            const Picture& from = side == 0 ? before : after;
            std::copy_n(&from.rgb[(static_cast<size_t>(y0 + y) * from.width + x0) * 3], static_cast<size_t>(w) * 3,
                        &out.rgb[(static_cast<size_t>(y) * out.width + side * (w + gap)) * 3]);
        }
    }
    return out;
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
    Picture pictures[3];
    bool saved[3] = {};
    for (int i = 0; i < 3; ++i) {
        const std::string path = folder + "/" + views[i].name;
        saved[i] = save_view(engine, views[i].view, path, &pictures[i]);
        std::printf("%s: %s\n", path.c_str(), saved[i] ? "saved" : "no picture");
    }
    const std::string path = folder + "/closeup.png";
    Box face;
    if (!saved[0] || !saved[1] || !saved[2] || pictures[1].width != pictures[0].width ||
        pictures[1].height != pictures[0].height) {
        std::printf("%s: no picture (the views are missing)\n", path.c_str());
    } else if (!face_in_mask(pictures[0], pictures[2], &face)) {
        std::printf("%s: no picture (no face in the mask view)\n", path.c_str());
    } else {
        const bool written = write_png(path, closeup(pictures[0], pictures[1], face));
        std::printf("%s: %s (face at %d,%d, %d x %d)\n", path.c_str(), written ? "saved" : "no picture", face.x,
                    face.y, face.width, face.height);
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
