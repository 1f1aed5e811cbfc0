// One writer process and three reader processes on a private section for five seconds, then the writer
// is killed (SIGKILL on Linux, TerminateProcess on Windows): every accepted frame must be whole, sequence
// numbers must only grow, and every reader must fall back to the test pattern about one second after the
// writer's last heartbeat. That heartbeat is read from the section after the kill: under a sanitizer on a
// loaded machine one frame can take a few hundred milliseconds, so the last one may be published well
// before the kill.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame_channel.h"
#include "frame_section.h"
#include "testing/test_process.h"

namespace lumora {
namespace {

using testing::ChildProcess;
using testing::program_beside_this;

TEST(FrameChannelStress, ReadersNeverAcceptATornFrameAndFallBackWhenTheWriterIsKilled) {
    const std::string name = testing::test_section_name("stress");
    remove_frame_section_for_testing(name);
    // The test holds the section too: a Windows section ends with its last handle, and the readers may
    // be gone by the time the writer's last heartbeat is read.
    bool created = false;
    SectionFailure failure;
    const std::unique_ptr<FrameSection> section = FrameSection::create_or_open(name, &created, &failure);
    ASSERT_NE(section, nullptr) << failure.step << " " << failure.code;
    std::vector<ChildProcess> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(ChildProcess::start({program_beside_this("lumora_stress_reader"), name, "30"}, true));
        ASSERT_TRUE(readers.back().valid());
    }
    ChildProcess writer = ChildProcess::start({program_beside_this("lumora_stress_writer"), name});
    ASSERT_TRUE(writer.valid());

    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_TRUE(writer.running()) << "the writer ended early: " << writer.wait();
    const uint64_t alive_ms = channel_tick_ms();  // the writer is alive until after this
    writer.kill();
    EXPECT_EQ(writer.wait(), -1) << "killed";
    const uint64_t last_tick = channel_snapshot(section->view()).publish_tick;
    ASSERT_GT(last_tick, 0u) << "the writer published nothing";
    std::printf("writer: killed after %llu, last heartbeat %llu\n", static_cast<unsigned long long>(alive_ms),
                static_cast<unsigned long long>(last_tick));

    for (ChildProcess& reader : readers) {
        const std::string line = reader.read_output();
        const int status = reader.wait();
        SCOPED_TRACE(line);
        std::printf("reader: %s", line.c_str());
        unsigned long long producer = 0, cached = 0, torn = 0, backwards = 0, last_frame_ms = 0, fallback_ms = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "producer=%llu cached=%llu torn=%llu backwards=%llu last_frame_ms=%llu fallback_ms=%llu",
                              &producer, &cached, &torn, &backwards, &last_frame_ms, &fallback_ms),
                  6);
        EXPECT_EQ(status, 0) << "no fallback to the pattern";
        EXPECT_GT(producer, 5u) << "frames flowed (a few hundred in a normal build, far fewer under sanitizers)";
        EXPECT_EQ(torn, 0u);
        EXPECT_EQ(backwards, 0u);
        EXPECT_GE(fallback_ms, alive_ms) << "fell back while the writer was alive";
        EXPECT_GE(fallback_ms, last_tick + FRAME_CHANNEL_FRESH_MS) << "the heartbeat allows 1000 ms";
        EXPECT_LE(fallback_ms, last_tick + FRAME_CHANNEL_FRESH_MS + 500) << "later than about a second after "
                                                                            "the last heartbeat";
    }
    remove_frame_section_for_testing(name);
}

}  // namespace
}  // namespace lumora
