// Stress test reader: a stream of the media source on the section named by argv[1], pulling samples as
// fast as it can. It checks every producer or cached frame's checksum and that sequence numbers never go
// back, and ends at the first test pattern after producer frames were shown (the writer is gone), or
// after argv[2] seconds. Prints one line of figures; the exit code is 0 when it saw the fallback.
#include <cstdio>
#include <cstdlib>

#include "frame_section.h"
#include "stream_logic.h"
#include "stress_frame.h"

int main(int argc, char** argv) {
    using namespace lumora;
    if (argc != 3) return 100;
    const uint64_t give_up = channel_tick_ms() + 1000ull * std::strtoull(argv[2], nullptr, 10);
    StreamLogic stream(nullptr, StreamOptions{argv[1], nullptr, {}});
    stream.start_streaming(1280, 720);

    unsigned long long producer = 0, cached = 0, torn = 0, backwards = 0;
    uint32_t last_sequence = 0;
    bool seen_frame = false, fell_back = false;
    uint64_t last_frame_ms = 0, fallback_ms = 0;
    while (!fell_back && channel_tick_ms() < give_up) {
        stream.make_sample(0, [&](const SampleFrame& sample) {
            if (sample.source == ChannelFrame::pattern) {
                if (seen_frame) {
                    fell_back = true;
                    fallback_ms = channel_tick_ms();
                }
                return 0L;
            }
            (sample.source == ChannelFrame::producer ? producer : cached) += 1;
            if (!stress::frame_is_whole(sample.data, sample.bytes)) ++torn;
            if (seen_frame && static_cast<int32_t>(sample.sequence - last_sequence) < 0) ++backwards;
            last_sequence = sample.sequence;
            seen_frame = true;
            last_frame_ms = channel_tick_ms();
            return 0L;
        });
    }
    std::printf("producer=%llu cached=%llu torn=%llu backwards=%llu last_frame_ms=%llu fallback_ms=%llu\n", producer,
                cached, torn, backwards, static_cast<unsigned long long>(last_frame_ms),
                static_cast<unsigned long long>(fallback_ms));
    return fell_back ? 0 : 1;
}
