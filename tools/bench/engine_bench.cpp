// engine_bench - what the whole engine costs the machine: the engine runs through its C interface on a
// still picture with the "Lumora" camera up and a video application (lumora-view) reading it, at
// 1280 x 720 and at 1920 x 1080, while this program polls the preview every 15 ms and the status every
// 250 ms as the control application does. For a fixed time at each size it prints the processor time
// per published frame of the engine's process and of lumo-source, the engine's share split by stage
// (from the threads' own clocks, see core/stage_clock.h), the wall time per frame of each stage, and
// the threads of both processes.
//
// With --cores the same measurement runs on several processor sets in one run: for each, the process's
// affinity is set to that many of the processors it was started on (every thread of it, before the
// engine starts, so that the engine, lumo-source and lumora-view start inside the set) and the engine is
// started afresh, as on a machine with that many cores. The run ends with a table per picture and size:
// per stage the processor and wall time per frame at each processor count, medians over the repeats.
//
// Usage: engine_bench [--seconds S] [--warm-up S] [--size WIDTHxHEIGHT]... [--picture P]...
//                     [--cores N,N,...|all] [--repeat R]
//   --seconds   measured time at each size (default 10)
//   --warm-up   time at each size before measuring (default 3)
//   --size      the sizes to measure, in order (default 1280x720 and 1920x1080)
//   --picture   "test": the test picture (LUMORA_TEST_IMAGE, default the astronaut photograph of the
//               test data, 512 x 512, which the engine enlarges every frame); "webcam": a frame with
//               one face at the size measured, as a webcam delivers it when the video application asks
//               for that size: made once at start for each size from the test data's astronaut
//               photograph (its top 512 x 288, head and shoulders, enlarged 2.5 times for 1280 x 720,
//               3.75 times for 1920 x 1080), and the engine is started afresh for each size on its
//               picture, so that no frame is enlarged by the engine; or a picture file. Default "test".
//   --cores     processor counts to run on, e.g. 2,4,8,all ("all": every processor the program may use);
//               default: the processors as given, without changing the affinity
//   --repeat    how often to run every processor count (default 1); rounds alternate between the counts
// Needs a PipeWire session (scripts/pw-session). Never beside another engine: the frame section is one
// per machine.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

#include "core/stage_clock.h"
#include "lumora_api.h"

extern char** environ;

namespace {

using lumora::Stage;
using lumora::STAGE_COUNT;
using lumora::StageFigures;

double clock_s(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string folder_of_program() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    path[length] = '\0';
    std::string text(path);
    return text.substr(0, text.rfind('/'));
}

// The processor time (user + system, in seconds) of each thread of a process, by thread id, with its name.
struct ThreadTime {
    std::string name;
    double seconds = 0.0;
};
std::map<int, ThreadTime> thread_times(int pid) {
    std::map<int, ThreadTime> threads;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return threads;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (dirent* entry = readdir(dir)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0) continue;
        const std::string stat = read_text(folder + "/" + entry->d_name + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        if (fields.size() < 13) continue;  // utime and stime are fields 14 and 15 of the line
        threads[tid] = {stat.substr(open + 1, close - open - 1),
                        (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / tick};
    }
    closedir(dir);
    return threads;
}

double total_seconds(const std::map<int, ThreadTime>& threads) {
    double sum = 0.0;
    for (const auto& [tid, time] : threads) sum += time.seconds;
    return sum;
}

// lumo-source: the child of this process that runs that program.
int find_source_pid() {
    DIR* dir = opendir("/proc");
    if (!dir) return 0;
    int found = 0;
    while (dirent* entry = readdir(dir)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(lumo-source)") == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == getpid()) found = pid;
    }
    closedir(dir);
    return found;
}

struct Sample {
    double wall = 0.0;
    double process_cpu = 0.0;
    StageFigures stages[STAGE_COUNT];
    uint64_t published = 0;
    std::map<int, ThreadTime> engine_threads, source_threads;
};

Sample take_sample(int source_pid) {
    Sample sample;
    sample.wall = clock_s(CLOCK_MONOTONIC);
    sample.process_cpu = clock_s(CLOCK_PROCESS_CPUTIME_ID);
    lumora::stage_clocks_read(sample.stages);
    sample.published = lumora::stage_published_frames();
    sample.engine_threads = thread_times(getpid());
    if (source_pid > 0) sample.source_threads = thread_times(source_pid);
    return sample;
}

// Per-thread processor time between two samples, ms per frame, largest first.
void print_threads(const char* who, const std::map<int, ThreadTime>& before, const std::map<int, ThreadTime>& after,
                   double frames) {
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [tid, time] : after) {
        const auto earlier = before.find(tid);
        const double spent = time.seconds - (earlier == before.end() ? 0.0 : earlier->second.seconds);
        if (spent <= 0.0) continue;
        rows.push_back({spent * 1e3 / frames, time.name + " (" + std::to_string(tid) + ")"});
    }
    std::sort(rows.rbegin(), rows.rend());
    std::printf("  %s threads, processor ms per frame:", who);
    for (const auto& [ms, name] : rows) std::printf(" %s %.2f;", name.c_str(), ms);
    std::printf("\n");
}

// What one measurement found, per published frame.
struct Result {
    bool ok = false;
    double frames = 0.0;
    double engine_cpu_ms = 0.0;   // the engine's process
    double engine_share = 0.0;    // of one core, 0..1 per core
    double source_share = 0.0;    // lumo-source
    double source_cpu_ms = 0.0;
    double frame_wall_ms = 0.0;   // the worker's stages from upload to status: a frame's work
    double stage_cpu_ms[STAGE_COUNT] = {};
    double stage_wall_ms[STAGE_COUNT] = {};
};

// The worker's own stages after the camera: what a frame takes from its upload to its publishing,
// preview and status (the capture stage is mostly the wait for the camera's next frame).
bool frame_work_stage(Stage stage) {
    return stage == Stage::upload || stage == Stage::model_inputs || stage == Stage::mask_fetch ||
           stage == Stage::smoothing || stage == Stage::read_back || stage == Stage::publish ||
           stage == Stage::preview || stage == Stage::status;
}

Result measure(EngineHandle* engine, uint32_t width, uint32_t height, double warm_up, double seconds,
               const std::string& bin) {
    Result result;
    // The video application: lumora-view asks for this size and reads until well after the measurement.
    const std::string out = "/tmp/engine_bench_view_" + std::to_string(getpid());
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string view_seconds = std::to_string(static_cast<int>(warm_up + seconds + 15));
    const std::string program = bin + "/lumora-view";
    std::vector<std::string> args = {program, "--size", size, "--seconds", view_seconds, "--out", out};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::system(("mkdir -p " + out).c_str());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t view = 0;
    if (posix_spawn(&view, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "engine_bench: cannot start %s\n", program.c_str());
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);

    // Until the engine publishes at this size.
    LumoStatus status{};
    bool live = false;
    for (int poll = 0; poll < 200 && !live; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lumo_status(engine, &status);
        live = status.publishing && status.width == width && status.height == height;
    }
    if (!live) {
        std::fprintf(stderr, "engine_bench: the engine did not publish %s (status: %s)\n", size.c_str(), status.message);
        kill(view, SIGTERM);
        waitpid(view, nullptr, 0);
        return result;
    }

    // The control application's polling: the preview every 15 ms, the status every 250 ms.
    std::vector<uint8_t> preview(static_cast<size_t>(width) * height * 3);
    auto poll_for = [&](double span) {
        const double until = clock_s(CLOCK_MONOTONIC) + span;
        int tick = 0;
        while (clock_s(CLOCK_MONOTONIC) < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            uint32_t w = 0, h = 0;
            lumo_preview(engine, preview.data(), static_cast<int>(preview.size()), &w, &h);
            if (++tick % 17 == 0) lumo_status(engine, &status);
        }
    };
    poll_for(warm_up);
    const int source_pid = find_source_pid();
    const Sample before = take_sample(source_pid);
    poll_for(seconds);
    const Sample after = take_sample(source_pid);
    lumo_status(engine, &status);

    kill(view, SIGTERM);
    waitpid(view, nullptr, 0);
    std::system(("rm -rf " + out).c_str());

    const double wall = after.wall - before.wall;
    const double frames = static_cast<double>(after.published - before.published);
    if (frames < 1.0) {
        std::fprintf(stderr, "engine_bench: no frame published at %s\n", size.c_str());
        return result;
    }
    const double engine_cpu = after.process_cpu - before.process_cpu;
    const double source_cpu = total_seconds(after.source_threads) - total_seconds(before.source_threads);
    result.ok = true;
    result.frames = frames;
    result.engine_cpu_ms = engine_cpu * 1e3 / frames;
    result.engine_share = engine_cpu / wall;
    result.source_share = source_cpu / wall;
    result.source_cpu_ms = source_cpu * 1e3 / frames;
    std::printf("\n%s: %.1f s, %.0f frames published (%.1f a second; status fps %.1f, engine_ms %.2f)\n", size.c_str(),
                wall, frames, frames / wall, status.fps, status.engine_ms);
    std::printf("  engine process: %.1f %% of one core, %.2f ms processor time per frame\n", 100.0 * engine_cpu / wall,
                engine_cpu * 1e3 / frames);
    std::printf("  lumo-source:    %.1f %% of one core, %.2f ms processor time per frame%s\n", 100.0 * source_cpu / wall,
                source_cpu * 1e3 / frames, source_pid > 0 ? "" : " (not found)");
    std::printf("  %-36s %12s %12s %10s\n", "engine stage", "cpu ms/frame", "wall ms/frame", "calls/frame");
    double staged = 0.0;
    for (int i = 0; i < STAGE_COUNT; ++i) {
        const double cpu = static_cast<double>(after.stages[i].cpu_ns - before.stages[i].cpu_ns) * 1e-9;
        const double stage_wall = static_cast<double>(after.stages[i].wall_ns - before.stages[i].wall_ns) * 1e-9;
        const double calls = static_cast<double>(after.stages[i].calls - before.stages[i].calls);
        staged += cpu;
        result.stage_cpu_ms[i] = cpu * 1e3 / frames;
        result.stage_wall_ms[i] = stage_wall * 1e3 / frames;
        if (frame_work_stage(static_cast<Stage>(i))) result.frame_wall_ms += result.stage_wall_ms[i];
        std::printf("  %-36s %12.3f %12.3f %10.2f\n", lumora::stage_name(static_cast<Stage>(i)), cpu * 1e3 / frames,
                    stage_wall * 1e3 / frames, calls / frames);
    }
    std::printf("  %-36s %12.3f\n", "sum of the stages", staged * 1e3 / frames);
    std::printf("  %-36s %12.3f\n", "not in any stage (other threads)", (engine_cpu - staged) * 1e3 / frames);
    std::printf("  %-36s %12.3f %12.3f\n", "whole frame (the process)", engine_cpu * 1e3 / frames, wall * 1e3 / frames);
    std::printf("  %-36s %12s %12.3f\n", "a frame's work (upload to status)", "", result.frame_wall_ms);
    print_threads("engine", before.engine_threads, after.engine_threads, frames);
    if (source_pid > 0) print_threads("lumo-source", before.source_threads, after.source_threads, frames);
    std::fflush(stdout);
    return result;
}

// --- Processor sets ------------------------------------------------------------------------------------

std::vector<int> allowed_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> processors;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
    }
    return processors;
}

// Every thread of this process onto the first `count` of `processors`: sched_setaffinity acts on one
// thread, and the threads started later (the engine's, and the programs this one starts) inherit it.
bool set_process_processors(const std::vector<int>& processors, size_t count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < count && i < processors.size(); ++i) CPU_SET(processors[i], &set);
    bool ok = sched_setaffinity(0, sizeof set, &set) == 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return false;
    while (dirent* entry = readdir(dir)) {
        const int tid = std::atoi(entry->d_name);
        if (tid > 0 && sched_setaffinity(tid, sizeof set, &set) != 0) ok = false;
    }
    closedir(dir);
    return ok;
}

// --- Pictures -----------------------------------------------------------------------------------------

// A webcam's frame with one face: the head and shoulders of the astronaut photograph (its top 512 x 288,
// the 16:9 band from the top), enlarged to out_w x out_h with bilinear taps, written as a PNG.
bool make_webcam_picture(const std::string& from, const std::string& to, int out_w, int out_h) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* source = stbi_load(from.c_str(), &width, &height, &channels, 4);
    if (!source) return false;
    const int OUT_W = out_w, OUT_H = out_h;
    const int band_h = std::min(height, width * OUT_H / OUT_W);
    const float scale = static_cast<float>(width) / OUT_W;
    std::vector<uint8_t> out(static_cast<size_t>(OUT_W) * OUT_H * 4);
    for (int y = 0; y < OUT_H; ++y) {
        const float sy = std::clamp((static_cast<float>(y) + 0.5f) * scale - 0.5f, 0.0f, static_cast<float>(band_h - 1));
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, band_h - 1);
        const float fy = sy - static_cast<float>(y0);
        for (int x = 0; x < OUT_W; ++x) {
            const float sx = std::clamp((static_cast<float>(x) + 0.5f) * scale - 0.5f, 0.0f, static_cast<float>(width - 1));
            const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, width - 1);
            const float fx = sx - static_cast<float>(x0);
            for (int c = 0; c < 4; ++c) {
                auto at = [&](int px, int py) { return static_cast<float>(source[(static_cast<size_t>(py) * width + px) * 4 + c]); };
                const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
                const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
                out[(static_cast<size_t>(y) * OUT_W + x) * 4 + c] = static_cast<uint8_t>(std::lround(top + (bottom - top) * fy));
            }
        }
    }
    stbi_image_free(source);
    return stbi_write_png(to.c_str(), OUT_W, OUT_H, 4, out.data(), OUT_W * 4) != 0;
}

// A picture to measure on: one file for every size, or (the webcam picture) one file per size, on which
// the engine is started for that size alone.
struct Picture {
    std::string label;
    std::string path;
    std::vector<std::string> path_per_size;  // empty, or one per size
};

// --- The summary ------------------------------------------------------------------------------------

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// One table per picture and size: a column per processor count, medians over the repeats.
void print_summary(const std::vector<Picture>& pictures, const std::vector<std::pair<uint32_t, uint32_t>>& sizes,
                   const std::vector<size_t>& counts, const std::vector<int>& processors, int repeats,
                   const std::map<std::tuple<size_t, size_t, size_t>, std::vector<Result>>& results) {
    std::printf("\n=== Summary: medians of %d run(s), %zu processors available ===\n", repeats, processors.size());
    for (size_t p = 0; p < pictures.size(); ++p) {
        for (size_t s = 0; s < sizes.size(); ++s) {
            std::printf("\n%s at %ux%u", pictures[p].label.c_str(), sizes[s].first, sizes[s].second);
            std::printf("\n  %-36s", "processors");
            for (size_t count : counts) std::printf(" %9zu", count);
            auto row = [&](const char* name, auto figure, const char* format) {
                std::printf("\n  %-36s", name);
                for (size_t c = 0; c < counts.size(); ++c) {
                    const auto found = results.find({p, s, c});
                    std::vector<double> values;
                    if (found != results.end()) {
                        for (const Result& r : found->second) {
                            if (r.ok) values.push_back(figure(r));
                        }
                    }
                    if (values.empty()) {
                        std::printf(" %9s", "-");
                    } else {
                        std::printf(format, median(values));
                    }
                }
            };
            row("engine: processor ms per frame", [](const Result& r) { return r.engine_cpu_ms; }, " %9.2f");
            row("engine: % of one core", [](const Result& r) { return 100.0 * r.engine_share; }, " %9.1f");
            row("lumo-source: % of one core", [](const Result& r) { return 100.0 * r.source_share; }, " %9.2f");
            row("a frame's work, wall ms", [](const Result& r) { return r.frame_wall_ms; }, " %9.2f");
            std::printf("\n  processor ms per frame, by stage:");
            for (int i = 0; i < STAGE_COUNT; ++i) {
                row(lumora::stage_name(static_cast<Stage>(i)), [i](const Result& r) { return r.stage_cpu_ms[i]; },
                    " %9.3f");
            }
            std::printf("\n  wall ms per frame, by stage:");
            for (int i = 0; i < STAGE_COUNT; ++i) {
                if (static_cast<Stage>(i) == Stage::pool_waiting) continue;  // a pool thread's wait has no wall time
                row(lumora::stage_name(static_cast<Stage>(i)), [i](const Result& r) { return r.stage_wall_ms[i]; },
                    " %9.3f");
            }
            std::printf("\n");
        }
    }
    std::fflush(stdout);
}

// Parses "2,4,8,all" into processor counts within 1 .. available.
bool parse_counts(const std::string& text, size_t available, std::vector<size_t>* counts) {
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        size_t count = 0;
        if (item == "all") {
            count = available;
        } else {
            char* end = nullptr;
            const long value = std::strtol(item.c_str(), &end, 10);
            if (item.empty() || *end != '\0' || value < 1) return false;
            count = static_cast<size_t>(value);
            if (count > available) {
                std::fprintf(stderr, "engine_bench: %zu processors asked for, %zu available: using %zu\n", count,
                             available, available);
                count = available;
            }
        }
        counts->push_back(count);
    }
    return !counts->empty();
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10.0;
    double warm_up = 3.0;
    int repeats = 1;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    std::vector<std::string> picture_names;
    std::string cores_text;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned w = 0, h = 0;
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::max(1.0, std::atof(argv[++i]));
        } else if (arg == "--warm-up" && i + 1 < argc) {
            warm_up = std::max(0.0, std::atof(argv[++i]));
        } else if (arg == "--size" && i + 1 < argc && std::sscanf(argv[i + 1], "%ux%u", &w, &h) == 2) {
            sizes.push_back({w, h});
            ++i;
        } else if (arg == "--picture" && i + 1 < argc) {
            picture_names.push_back(argv[++i]);
        } else if (arg == "--cores" && i + 1 < argc) {
            cores_text = argv[++i];
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: engine_bench [--seconds S] [--warm-up S] [--size WIDTHxHEIGHT]... "
                         "[--picture test|webcam|FILE]... [--cores N,N,...|all] [--repeat R]\n");
            return 2;
        }
    }
    if (sizes.empty()) sizes = {{1280u, 720u}, {1920u, 1080u}};
    if (picture_names.empty()) picture_names = {"test"};
    const std::string bin = folder_of_program();
    const std::vector<int> processors = allowed_processors();
    std::vector<size_t> counts;
    const bool set_affinity = !cores_text.empty();
    if (set_affinity && !parse_counts(cores_text, processors.size(), &counts)) {
        std::fprintf(stderr, "engine_bench: --cores wants counts such as 2,4,8,all\n");
        return 2;
    }
    if (!set_affinity) counts = {processors.size()};

    const char* test_image = std::getenv("LUMORA_TEST_IMAGE");
    const std::string test_picture = test_image ? test_image : LUMORA_BENCH_TEST_IMAGE;
    std::vector<std::string> webcam_files;
    std::vector<Picture> pictures;
    for (const std::string& name : picture_names) {
        if (name == "test") {
            pictures.push_back({"test picture (" + test_picture + ")", test_picture, {}});
        } else if (name == "webcam") {
            if (webcam_files.empty()) {
                for (const auto& [w, h] : sizes) {
                    const std::string file = "/tmp/engine_bench_webcam_" + std::to_string(getpid()) + "_" +
                                             std::to_string(w) + "x" + std::to_string(h) + ".png";
                    webcam_files.push_back(file);
                    if (!make_webcam_picture(LUMORA_BENCH_TEST_IMAGE, file, static_cast<int>(w), static_cast<int>(h))) {
                        std::fprintf(stderr, "engine_bench: cannot make the webcam picture from %s\n",
                                     LUMORA_BENCH_TEST_IMAGE);
                        for (const std::string& made : webcam_files) std::remove(made.c_str());
                        return 1;
                    }
                }
            }
            pictures.push_back({"webcam picture (one face, made at the size measured)", "", webcam_files});
        } else {
            pictures.push_back({name, name, {}});
        }
    }

    lumora::stage_clocks_enable(true);
    lumo_init();
    EngineHandle* engine = lumo_create();
    std::printf("engine_bench: %.0f s at each size after %.0f s of warm-up, default parameters (mask on, mirrored "
                "preview), %zu processors available\n",
                seconds, warm_up, processors.size());
    std::map<std::tuple<size_t, size_t, size_t>, std::vector<Result>> results;
    // Starts the engine on a picture file; false (and a line on stderr) when it does not start.
    auto start_on = [&](const std::string& path) {
        setenv("LUMORA_TEST_IMAGE", path.c_str(), 1);
        if (lumo_camera_count() < 1) {
            std::fprintf(stderr, "engine_bench: no camera (LUMORA_TEST_IMAGE=%s)\n", path.c_str());
            return false;
        }
        const int length = lumo_camera_symlink(0, nullptr, 0);
        std::wstring link(static_cast<size_t>(length) + 1, L'\0');
        link.resize(static_cast<size_t>(lumo_camera_symlink(0, link.data(), length + 1)));
        char error[256] = {};
        if (!lumo_start(engine, link.c_str(), error, sizeof error)) {
            std::fprintf(stderr, "engine_bench: start failed: %s\n", error);
            return false;
        }
        return true;
    };
    bool ok = true;
    for (int round = 0; round < repeats && ok; ++round) {
        for (size_t p = 0; p < pictures.size() && ok; ++p) {
            const Picture& picture = pictures[p];
            for (size_t c = 0; c < counts.size() && ok; ++c) {
                if (set_affinity && !set_process_processors(processors, counts[c])) {
                    std::fprintf(stderr, "engine_bench: cannot set the affinity to %zu processors\n", counts[c]);
                    ok = false;
                    break;
                }
                const bool per_size = !picture.path_per_size.empty();
                if (!per_size && !(ok = start_on(picture.path))) break;
                std::printf("\n--- %s, %zu processors (round %d of %d) ---\n", picture.label.c_str(), counts[c],
                            round + 1, repeats);
                for (size_t s = 0; s < sizes.size() && ok; ++s) {
                    if (per_size && !(ok = start_on(picture.path_per_size[s]))) break;
                    const Result result = measure(engine, sizes[s].first, sizes[s].second, warm_up, seconds, bin);
                    ok = result.ok && ok;
                    results[{p, s, c}].push_back(result);
                    if (per_size) lumo_stop(engine);
                }
                if (!per_size) lumo_stop(engine);
            }
        }
    }
    if (set_affinity) set_process_processors(processors, processors.size());
    lumo_destroy(engine);
    lumo_shutdown();
    print_summary(pictures, sizes, counts, processors, repeats, results);
    for (const std::string& file : webcam_files) std::remove(file.c_str());
    return ok ? 0 : 1;
}
