// lumora-pace-writer - a stand-in for the engine that publishes numbered frames into the frame channel
// at an exact rate, so that the pacing of the "Lumora" camera can be measured with lumora-view --stamped.
//
//   lumora-pace-writer --rate HZ [--seconds S] [--section NAME]
//
//   --rate     frames a second, e.g. 29.97 (frame n is due at start + n / HZ on the monotonic clock)
//   --seconds  how long to publish (default: until SIGTERM or SIGINT)
//   --section  the section to open (default the product's)
//
// It waits up to 10 s for the camera to create the section, then publishes grey frames of the size the
// header asks for, each stamped in its first 16 bytes (little-endian) with its sequence number and the
// monotonic time in nanoseconds just before the sequence number was advanced. At the end it prints
// "published N" and "late N" (frames more than 2 ms behind their due time). Exit code 0, 1 when no section
// came up, 64 for a bad command line.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "frame_section.h"

namespace {

std::atomic<bool> stopping{false};
void on_signal(int) { stopping.store(true); }

uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void sleep_until(uint64_t when_ns) {
    const timespec until{static_cast<time_t>(when_ns / 1000000000ull), static_cast<long>(when_ns % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR && !stopping.load()) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumora;
    double rate = 0.0;
    double seconds = 0.0;
    std::string name = frame_section_name();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--rate") rate = std::atof(argv[i + 1]);
        else if (key == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (key == "--section") name = argv[i + 1];
        else rate = -1.0;
    }
    if (argc % 2 == 0 || rate <= 0.0 || rate > 1000.0) {
        std::fprintf(stderr, "usage: lumora-pace-writer --rate HZ [--seconds S] [--section NAME]\n");
        return 64;
    }
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);

    std::unique_ptr<FrameSection> section;
    for (int attempt = 0; attempt < 1000 && section == nullptr && !stopping.load(); ++attempt) {
        SectionFailure failure;
        section = FrameSection::open_existing(name, &failure);
        if (section != nullptr && !channel_header_valid(section->view())) section.reset();
        if (section == nullptr) sleep_until(monotonic_ns() + 10000000ull);
    }
    if (section == nullptr) {
        std::fprintf(stderr, "lumora-pace-writer: no valid section %s\n", name.c_str());
        return 1;
    }
    const ChannelView view = section->view();

    const double period_ns = 1e9 / rate;
    const uint64_t start = monotonic_ns();
    const uint64_t end = seconds > 0.0 ? start + static_cast<uint64_t>(seconds * 1e9) : UINT64_MAX;
    std::vector<uint8_t> frame;
    long published = 0;
    long late = 0;
    for (uint64_t n = 0; !stopping.load(); ++n) {
        const uint64_t due = start + static_cast<uint64_t>(static_cast<double>(n) * period_ns);
        if (due >= end) break;
        sleep_until(due);
        if (stopping.load()) break;
        if (monotonic_ns() > due + 2000000ull) ++late;
        uint32_t width = 0, height = 0;
        if (!channel_consumer_size(view, &width, &height)) continue;
        const ChannelSlot slot = channel_begin_write(view, width, height);
        if (slot.status != ChannelWrite::ready) continue;
        frame.assign(slot.frame_bytes, 128);
        channel_fill_slot(slot, 0, frame.data(), frame.size());
        const uint64_t stamp[2] = {slot.next_sequence, monotonic_ns()};
        channel_fill_slot(slot, 0, reinterpret_cast<const uint8_t*>(stamp), sizeof stamp);
        channel_commit_write(view, slot, n, channel_tick_ms());
        ++published;
    }
    std::printf("published %ld\nlate %ld\n", published, late);
    return 0;
}
