// engine_bench - what the whole engine costs the machine: the engine runs through its C interface on the
// test picture with the "Lumora" camera up and a video application (lumora-view) reading it, at
// 1280 x 720 and at 1920 x 1080, while this program polls the preview every 15 ms and the status every
// 250 ms as the control application does. For a fixed time at each size it prints the processor time
// per published frame of the engine's process and of lumo-source, the engine's share split by stage
// (from the threads' own clocks, see core/stage_clock.h), the wall time per frame of each stage, and
// the threads of both processes.
//
// Usage: engine_bench [--seconds S] [--warm-up S] [--size WIDTHxHEIGHT]...
//   --seconds   measured time at each size (default 10)
//   --warm-up   time at each size before measuring (default 3)
//   --size      the sizes to measure, in order (default 1280x720 and 1920x1080)
// Needs a PipeWire session (scripts/pw-session) and LUMORA_TEST_IMAGE (default: the astronaut picture
// of the test data). Never beside another engine: the frame section is one per machine.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

bool measure(EngineHandle* engine, uint32_t width, uint32_t height, double warm_up, double seconds,
             const std::string& bin) {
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
        return false;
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
        return false;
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
        return false;
    }
    const double engine_cpu = after.process_cpu - before.process_cpu;
    const double source_cpu = total_seconds(after.source_threads) - total_seconds(before.source_threads);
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
        std::printf("  %-36s %12.3f %12.3f %10.2f\n", lumora::stage_name(static_cast<Stage>(i)), cpu * 1e3 / frames,
                    stage_wall * 1e3 / frames, calls / frames);
    }
    std::printf("  %-36s %12.3f\n", "sum of the stages", staged * 1e3 / frames);
    std::printf("  %-36s %12.3f\n", "not in any stage (other threads)", (engine_cpu - staged) * 1e3 / frames);
    std::printf("  %-36s %12.3f %12.3f\n", "whole frame (the process)", engine_cpu * 1e3 / frames, wall * 1e3 / frames);
    print_threads("engine", before.engine_threads, after.engine_threads, frames);
    if (source_pid > 0) print_threads("lumo-source", before.source_threads, after.source_threads, frames);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10.0;
    double warm_up = 3.0;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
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
        } else {
            std::fprintf(stderr, "usage: engine_bench [--seconds S] [--warm-up S] [--size WIDTHxHEIGHT]...\n");
            return 2;
        }
    }
    if (sizes.empty()) sizes = {{1280u, 720u}, {1920u, 1080u}};
    if (!std::getenv("LUMORA_TEST_IMAGE")) setenv("LUMORA_TEST_IMAGE", LUMORA_BENCH_TEST_IMAGE, 1);
    const std::string bin = folder_of_program();

    lumora::stage_clocks_enable(true);
    lumo_init();
    EngineHandle* engine = lumo_create();
    if (lumo_camera_count() < 1) {
        std::fprintf(stderr, "engine_bench: no camera (LUMORA_TEST_IMAGE=%s)\n", std::getenv("LUMORA_TEST_IMAGE"));
        return 1;
    }
    const int length = lumo_camera_symlink(0, nullptr, 0);
    std::wstring link(static_cast<size_t>(length) + 1, L'\0');
    link.resize(static_cast<size_t>(lumo_camera_symlink(0, link.data(), length + 1)));
    char error[256] = {};
    if (!lumo_start(engine, link.c_str(), error, sizeof error)) {
        std::fprintf(stderr, "engine_bench: start failed: %s\n", error);
        return 1;
    }
    std::printf("engine_bench: test picture %s, %.0f s at each size after %.0f s of warm-up, default parameters "
                "(mask on, mirrored preview)\n",
                std::getenv("LUMORA_TEST_IMAGE"), seconds, warm_up);
    bool ok = true;
    for (const auto& [width, height] : sizes) ok = measure(engine, width, height, warm_up, seconds, bin) && ok;
    lumo_stop(engine);
    lumo_destroy(engine);
    lumo_shutdown();
    return ok ? 0 : 1;
}
