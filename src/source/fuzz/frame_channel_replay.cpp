// frame_channel_replay - replays the frame channel's fuzz inputs as a test, on every platform the media
// source is built for (under Wine for the Windows build, where this is the code of lumo-source.dll).
//
//   frame_channel_replay FOLDER...
//
// Each file of the folders goes through the fuzz target (src/shared/fuzz/frame_channel_fuzzer.cpp: the
// reader over a heap view), and then through the media source's stream over a real named section of
// this platform: the stream starts at one of the two offered sizes, the input's header bytes are written
// over the section's header, and after each of the input's first six records (a header word and a clock step) one
// sample is made. Every sample must be exactly the stream's size, and every byte of it is read.
// Exit code 0 when at least one input was replayed and every check held; a failed check aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "frame_channel.h"
#include "frame_section.h"
#include "stream_logic.h"
#include "testing/test_process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using namespace lumora;

class NoEvents : public StreamEvents {
public:
    long stream_started() override { return 0; }
    long stream_stopped() override { return 0; }
};

void check(bool condition, const std::string& what) {
    if (!condition) {
        std::fprintf(stderr, "frame_channel_replay: %s\n", what.c_str());
        std::abort();
    }
}

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The input's layout is the fuzz target's: the clock in bytes 6-12, the header in bytes 17-80, records
// of 6 bytes after it.
void replay_through_stream(const std::vector<uint8_t>& input, const std::string& section_name, const std::string& name) {
    if (input.size() < 81) return;
    uint64_t now = 0;
    for (int i = 0; i < 7; ++i) now |= static_cast<uint64_t>(input[6 + i]) << (8 * i);
    const bool large = (input[1] & 1) != 0;
    uint32_t width = large ? 1920 : 1280, height = large ? 1080 : 720;

    NoEvents events;
    StreamLogic stream(&events, StreamOptions{section_name, [&now] { return now; }, {}});
    stream.start_streaming(width, height);
    check(stream.holds_section(), name + ": the stream holds no section");
    bool created = false;
    SectionFailure failure;
    const std::unique_ptr<FrameSection> section = FrameSection::create_or_open(section_name, &created, &failure);
    check(section != nullptr, name + ": the section cannot be opened a second time");
    const ChannelView view = section->view();
    std::memcpy(view.base, input.data() + 17, FRAME_CHANNEL_HEADER_BYTES);

    int64_t host_time = 0;
    auto sample = [&] {
        const StreamResult result = stream.make_sample(host_time, [&](const SampleFrame& frame) -> long {
            check(frame.width == width && frame.height == height, name + ": a sample of another size");
            check(frame.bytes == static_cast<size_t>(width) * height * 3 / 2, name + ": a sample of the wrong length");
            check(frame.data != nullptr, name + ": a sample without data");
            volatile uint8_t sum = 0;
            for (size_t i = 0; i < frame.bytes; ++i) sum = sum + frame.data[i];
            return 0;
        });
        check(result.status == StreamStatus::ok, name + ": a sample was refused");
        host_time += SAMPLE_DURATION;
        // The push form that lumo-source uses on Linux, into a buffer of exactly the stream's frame size.
        SampleDue due = SampleDue::nothing;
        check(stream.prepare_sample(true, &due).status == StreamStatus::ok, name + ": a prepared sample was refused");
        std::vector<uint8_t> buffer(static_cast<size_t>(width) * height * 3 / 2);
        SampleFrame pushed;
        if (stream.send_prepared_sample(host_time, buffer.data(), buffer.size(), &pushed)) {
            check(pushed.width == width && pushed.height == height, name + ": a pushed sample of another size");
            check(pushed.bytes == buffer.size(), name + ": a pushed sample of the wrong length");
        } else {
            check(due == SampleDue::nothing || due == SampleDue::engine_frame,
                  name + ": the test pattern was prepared but not written");
        }
    };
    sample();
    const size_t records = std::min<size_t>((input.size() - 81) / 6, 6);
    for (size_t i = 0; i < records; ++i) {
        const uint8_t* r = input.data() + 81 + 6 * i;
        uint32_t* words = reinterpret_cast<uint32_t*>(view.base);
        words[r[0] % 16] = le32(r + 1);
        now += static_cast<uint64_t>(r[5]) * 8;
        if (r[0] & 0x40) {  // the video application renegotiates
            width = width == 1280 ? 1920 : 1280;
            height = height == 720 ? 1080 : 720;
            stream.start_streaming(width, height);
        }
        sample();
    }
    stream.shutdown();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], error))
            if (entry.is_regular_file()) files.push_back(entry.path());
        if (error) std::fprintf(stderr, "frame_channel_replay: cannot list %s: %s\n", argv[i], error.message().c_str());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "frame_channel_replay: no inputs\n");
        return 1;
    }
    const std::string section_name = testing::test_section_name("replay");
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(input.data(), input.size());
        replay_through_stream(input, section_name, path.filename().string());
        remove_frame_section(section_name);
    }
    std::printf("frame_channel_replay: %zu inputs replayed\n", files.size());
    return 0;
}
