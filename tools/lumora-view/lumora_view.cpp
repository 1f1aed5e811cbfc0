// lumora-view - opens the "Lumora" camera through PipeWire as a video application would, receives frames
// for a while and keeps what it saw: the frame rate, how the engine's frames arrived (repeated, skipped,
// their delay), the last frame (PNG and raw NV12) and, on request, the first frames as raw NV12.
//
//   lumora-view [--size WxH|any] [--seconds S] [--frames N] [--keep K] [--out DIR] [--target NAME]
//               [--settle S] [--stamped]
//
//   --size     the frame size to ask for (default 1280x720); "any" takes what the camera offers first
//   --seconds  how long to receive, counted from the first frame (default 5)
//   --frames   stop after this many frames instead
//   --keep     also save the first K frames as DIR/frame_000.nv12, frame_001.nv12, ...
//   --out      where to write (default the current folder): last.nv12, last.png, view.txt
//   --target   the node to open (default "Lumora")
//   --settle   leave the first S seconds (from the first frame) out of the pacing figures (default 0)
//   --stamped  take each frame's number and publish time from its first 16 bytes, where
//              lumora-pace-writer puts them (little-endian: the sequence number, then the publish time in
//              monotonic nanoseconds), instead of from the buffer's header meta; the meta is then checked
//              against them
//
// Pacing: an engine frame is one whose header meta `seq` is not 0 (lumo-source sends the test pattern
// with 0); its `pts` is the engine's publish time on the monotonic clock. Of the engine frames received
// after the settling time: "repeated" counts those with the same number as the engine frame before,
// "skipped" the numbers missing between two consecutive ones, and the delay is from publish to receipt
// (in on_process). With --stamped, "meta_mismatch" counts frames whose meta `seq` differs from the stamp
// or whose `pts` lies more than 1.5 ms from it.
//
// view.txt holds "frames N", "width W", "height H", "seconds S", "fps F", "engine_frames N",
// "pattern_frames N", "repeated N", "skipped N", "delay_median_ms D", "delay_p95_ms D", "delay_max_ms D"
// (-1 without engine frames) and, with --stamped, "meta_mismatch N", one a line; the same figures go
// to the standard output. Exit code 0 when frames arrived, 1 when none did within the time plus 10 s, 2
// when PipeWire could not be reached, 64 for a bad command line.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    uint32_t width = 1280;  // 0 x 0: any
    uint32_t height = 720;
    double seconds = 5.0;
    long frames = 0;  // 0: by time
    int keep = 0;
    std::string out = ".";
    std::string target = "Lumora";
    double settle = 0.0;
    bool stamped = false;
};

uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// How the engine's frames arrived.
struct Pacing {
    long engine_frames = 0;  // after the settling time, as every figure here
    long pattern_frames = 0;
    long repeated = 0;
    long skipped = 0;
    long meta_mismatch = 0;
    bool have_previous = false;  // the previous frame was an engine frame...
    uint32_t previous = 0;       // ...with this number
    std::vector<double> delays_ms;

    void add(bool counted, bool engine, uint32_t sequence, int64_t delay_ns) {
        if (!engine) {
            if (counted) ++pattern_frames;
            have_previous = false;  // a gap with the pattern is neither a repeat nor a skip
            return;
        }
        if (counted) {
            ++engine_frames;
            if (have_previous) {
                const uint32_t step = sequence - previous;  // the channel's numbers wrap at 2^32
                if (step == 0) ++repeated;
                else if (step > 1 && step < 0x80000000u) skipped += static_cast<long>(step - 1);
            }
            delays_ms.push_back(static_cast<double>(delay_ns) / 1e6);
        }
        have_previous = true;
        previous = sequence;
    }
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return -1.0;
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

struct Viewer {
    Options options;
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    uint32_t width = 0;  // negotiated
    uint32_t height = 0;
    long frames = 0;
    Clock::time_point first;
    Clock::time_point last;
    std::vector<uint8_t> last_frame;
    Pacing pacing;
    bool failed = false;
    bool done = false;  // the loop was told to quit; later state changes are the teardown
};

// NV12 (limited range, BT.601) to packed RGB for the PNG.
std::vector<uint8_t> nv12_to_rgb(const std::vector<uint8_t>& nv12, uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    // The interleaved U and V bytes follow the full luma plane without padding. At 1280 x 720 they
    // start at byte 921600 of 1382400.
    const uint8_t* chroma = nv12.data() + static_cast<size_t>(width) * height;
    // Adding 0.5 rounds to nearest when the cast cuts off the fraction. Clamping comes first
    // because converting an out-of-range double to uint8_t is undefined.
    auto clamp = [](double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Limited range puts black at 16 and white at 235: 16 gives 0, and 235 gives 1.164 *
            // 219 = 254.9, which rounds to 255.
            const double luma = 1.164 * (nv12[static_cast<size_t>(y) * width + x] - 16);
            // Each 2 x 2 block of pixels shares one U, V pair. Pixel x = 5, y = 3 reads chroma row
            // 1, bytes 4 and 5; clearing the low bit of x keeps the read on a U byte.
            const uint8_t* uv = chroma + static_cast<size_t>(y / 2) * width + (x & ~1u);
            const double u = uv[0] - 128.0;
            const double v = uv[1] - 128.0;
            uint8_t* pixel = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
            pixel[0] = clamp(luma + 1.596 * v);
            pixel[1] = clamp(luma - 0.392 * u - 0.813 * v);
            pixel[2] = clamp(luma + 2.017 * u);
        }
    }
    return rgb;
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// The returned pod lies inside the builder's storage, so that buffer must stay alive until the
// stream has been connected with it.
const spa_pod* build_format(spa_pod_builder* builder, const Options& options) {
    spa_pod_frame frame;
    spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(builder, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(builder, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(builder, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(builder, SPA_MEDIA_SUBTYPE_raw);
    spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_id(builder, SPA_VIDEO_FORMAT_NV12);
    spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_size, 0);
    if (options.width != 0) {
        spa_pod_builder_rectangle(builder, options.width, options.height);
    } else {
        spa_pod_frame choice;
        // A range choice lists the preferred value first, then the minimum and the maximum. Here
        // 1280 x 720 is only a preference, and sizes from 2 x 2 to 8192 x 8192 are accepted.
        spa_pod_builder_push_choice(builder, &choice, SPA_CHOICE_Range, 0);
        spa_pod_builder_rectangle(builder, 1280, 720);
        spa_pod_builder_rectangle(builder, 2, 2);
        spa_pod_builder_rectangle(builder, 8192, 8192);
        spa_pod_builder_pop(builder, &choice);
    }
    spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_frame rates;
    spa_pod_builder_push_choice(builder, &rates, SPA_CHOICE_Range, 0);
    // Prefers 30 fps but accepts 0/1, which stands for a variable rate, up to 1000/1, so the frame
    // rate does not keep the formats from matching.
    spa_pod_builder_fraction(builder, 30, 1);
    spa_pod_builder_fraction(builder, 0, 1);
    spa_pod_builder_fraction(builder, 1000, 1);
    spa_pod_builder_pop(builder, &rates);
    // Closes the outer object. The choices inside it were popped first, as nested frames must be
    // closed from the inside out.
    return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
}

void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
    auto* viewer = static_cast<Viewer*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    viewer->width = info.size.width;
    viewer->height = info.size.height;
    // Buffers carry a meta only when both ends ask for it: the header with `seq` and `pts`.
    uint8_t storage[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(&builder, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(&builder, SPA_META_Header);
    spa_pod_builder_prop(&builder, SPA_PARAM_META_size, 0);
    spa_pod_builder_int(&builder, sizeof(spa_meta_header));
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame))};
    pw_stream_update_params(viewer->stream, params, 1);
}

void on_process(void* data) {
    auto* viewer = static_cast<Viewer*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(viewer->stream);
    if (buffer == nullptr) return;
    const spa_data& plane = buffer->buffer->datas[0];
    const size_t expected = static_cast<size_t>(viewer->width) * viewer->height * 3 / 2;
    // The loop may still hand over buffers after it was told to quit: those are not counted.
    if (!viewer->done && plane.data != nullptr && expected != 0 && plane.chunk->size == expected &&
        (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0) {
        const auto* bytes = static_cast<const uint8_t*>(plane.data) + plane.chunk->offset;
        const uint64_t received_ns = monotonic_ns();
        const auto now = Clock::now();
        if (viewer->frames == 0) viewer->first = now;
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
        const bool counted = now - viewer->first >= std::chrono::duration<double>(viewer->options.settle);
        if (viewer->options.stamped) {
            uint64_t stamp[2] = {0, 0};
            if (expected >= sizeof stamp) std::memcpy(stamp, bytes, sizeof stamp);
            // The writer numbers its frames as the channel does; a frame without a number is the pattern.
            const bool engine = stamp[0] != 0 && stamp[0] <= 0xFFFFFFFFull;
            // The meta's publish time is the channel's heartbeat, whole milliseconds taken just after the
            // stamp: within a millisecond and a half of it.
            const int64_t pts_error = header != nullptr ? header->pts - static_cast<int64_t>(stamp[1]) : 0;
            if (counted && engine &&
                (header == nullptr || header->seq != stamp[0] || pts_error < -1500000 || pts_error > 1500000)) {
                ++viewer->pacing.meta_mismatch;
            }
            viewer->pacing.add(counted, engine, static_cast<uint32_t>(stamp[0]),
                               static_cast<int64_t>(received_ns - stamp[1]));
        } else if (header != nullptr) {
            viewer->pacing.add(counted, header->seq != 0, static_cast<uint32_t>(header->seq),
                               static_cast<int64_t>(received_ns) - header->pts);
        }
        viewer->last = now;
        viewer->last_frame.assign(bytes, bytes + expected);
        if (viewer->frames < viewer->options.keep) {
            char name[40];
            std::snprintf(name, sizeof name, "/frame_%03ld.nv12", viewer->frames);
            write_file(viewer->options.out + name, bytes, expected);
        }
        ++viewer->frames;
        const Options& options = viewer->options;
        const bool enough = options.frames > 0 ? viewer->frames >= options.frames
                                               : now - viewer->first >= std::chrono::duration<double>(options.seconds);
        if (enough) {
            viewer->done = true;
            pw_main_loop_quit(viewer->loop);
        }
    }
    pw_stream_queue_buffer(viewer->stream, buffer);
}

void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* viewer = static_cast<Viewer*>(data);
    if (viewer->done) return;
    // Being unconnected before the first frame does not end the run; on_give_up covers that wait.
    // After a frame has arrived, it means the camera went away.
    if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && viewer->frames > 0)) {
        std::fprintf(stderr, "lumora-view: the stream ended: %s\n", error != nullptr ? error : "unconnected");
        viewer->failed = viewer->frames == 0;
        pw_main_loop_quit(viewer->loop);
    }
}

void on_give_up(void* data, uint64_t) {
    auto* viewer = static_cast<Viewer*>(data);
    // Once a frame has arrived the timer does nothing, and on_process decides when to stop.
    if (viewer->frames == 0) {
        std::fprintf(stderr, "lumora-view: no frame from \"%s\"\n", viewer->options.target.c_str());
        pw_main_loop_quit(viewer->loop);
    }
}

// PipeWire delivers signals as loop events, not inside a signal handler, so calling into the loop
// is allowed here. main then goes on to report the frames received so far.
void on_signal(void* data, int) { pw_main_loop_quit(static_cast<Viewer*>(data)->loop); }

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--stamped") {
            options.stamped = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (key == "--size") {
            if (value == "any") {
                options.width = options.height = 0;
            } else if (std::sscanf(value.c_str(), "%ux%u", &options.width, &options.height) != 2 ||
                       options.width < 2 || options.height < 2) {
                return false;
            }
        } else if (key == "--seconds") {
            options.seconds = std::atof(value.c_str());
        } else if (key == "--frames") {
            options.frames = std::atol(value.c_str());
        } else if (key == "--keep") {
            options.keep = std::atoi(value.c_str());
        } else if (key == "--out") {
            options.out = value;
        } else if (key == "--target") {
            options.target = value;
        } else if (key == "--settle") {
            options.settle = std::atof(value.c_str());
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Viewer viewer;
    if (!parse(argc, argv, viewer.options)) {
        std::fprintf(stderr, "usage: lumora-view [--size WxH|any] [--seconds S] [--frames N] [--keep K] "
                             "[--out DIR] [--target NAME] [--settle S] [--stamped]\n");
        return 64;
    }
    const Options& options = viewer.options;
    pw_init(&argc, &argv);
    viewer.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(viewer.loop);
    pw_loop_add_signal(loop, SIGINT, on_signal, &viewer);
    pw_loop_add_signal(loop, SIGTERM, on_signal, &viewer);
    spa_source* give_up = pw_loop_add_timer(loop, on_give_up, &viewer);
    const double patience = (options.frames > 0 ? options.frames / 30.0 : options.seconds) + 10.0;
    timespec after{static_cast<time_t>(patience), 0};
    timespec never{0, 0};
    pw_loop_update_timer(loop, give_up, &after, &never, false);

    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME, "lumora-view",
                                             PW_KEY_TARGET_OBJECT, options.target.c_str(), nullptr);
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = on_state_changed;
        e.param_changed = on_param_changed;
        e.process = on_process;
        return e;
    }();
    viewer.stream = pw_stream_new_simple(loop, "lumora-view", props, &events, &viewer);
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[1] = {build_format(&builder, options)};
    const int connected = viewer.stream == nullptr
                              ? -errno
                              : pw_stream_connect(viewer.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                                  static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                                               PW_STREAM_FLAG_MAP_BUFFERS),
                                                  params, 1);
    if (connected < 0) {
        std::fprintf(stderr, "lumora-view: cannot reach PipeWire: %s\n", std::strerror(-connected));
        return 2;
    }
    pw_main_loop_run(viewer.loop);
    pw_stream_destroy(viewer.stream);
    pw_main_loop_destroy(viewer.loop);
    pw_deinit();

    const double seconds =
        viewer.frames > 1 ? std::chrono::duration<double>(viewer.last - viewer.first).count() : 0.0;
    const double fps = seconds > 0.0 ? (viewer.frames - 1) / seconds : 0.0;
    const Pacing& pacing = viewer.pacing;
    char report[1024];
    int length = std::snprintf(
        report, sizeof report,
        "frames %ld\nwidth %u\nheight %u\nseconds %.3f\nfps %.2f\nengine_frames %ld\npattern_frames %ld\n"
        "repeated %ld\nskipped %ld\ndelay_median_ms %.2f\ndelay_p95_ms %.2f\ndelay_max_ms %.2f\n",
        viewer.frames, viewer.width, viewer.height, seconds, fps, pacing.engine_frames, pacing.pattern_frames,
        pacing.repeated, pacing.skipped, percentile(pacing.delays_ms, 0.5), percentile(pacing.delays_ms, 0.95),
        percentile(pacing.delays_ms, 1.0));
    if (options.stamped) {
        std::snprintf(report + length, sizeof report - static_cast<size_t>(length), "meta_mismatch %ld\n",
                      pacing.meta_mismatch);
    }
    std::fputs(report, stdout);
    std::ofstream(options.out + "/view.txt") << report;
    if (viewer.frames == 0) return 1;
    write_file(options.out + "/last.nv12", viewer.last_frame.data(), viewer.last_frame.size());
    const std::vector<uint8_t> rgb = nv12_to_rgb(viewer.last_frame, viewer.width, viewer.height);
    stbi_write_png((options.out + "/last.png").c_str(), static_cast<int>(viewer.width),
                   static_cast<int>(viewer.height), 3, rgb.data(), static_cast<int>(viewer.width * 3));
    return viewer.failed ? 1 : 0;
}
