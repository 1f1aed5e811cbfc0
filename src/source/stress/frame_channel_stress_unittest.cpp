// One writer process and three reader processes on a private section for five seconds, then the writer
// is killed with SIGKILL: every accepted frame must be whole, sequence numbers must only grow, and every
// reader must fall back to the test pattern about one second after the writer's last heartbeat. That
// heartbeat is read from the section after the kill: under a sanitizer on a loaded machine one frame can
// take a few hundred milliseconds, so the last one may be published well before the kill.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame_channel.h"
#include "frame_section.h"

namespace lumora {
namespace {

struct Child {
    pid_t pid = -1;
    int output = -1;  // read end of its standard output
};

Child spawn(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

std::string read_all(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

TEST(FrameChannelStress, ReadersNeverAcceptATornFrameAndFallBackWhenTheWriterIsKilled) {
    const std::string name = "/lumora-stress-" + std::to_string(::getpid());
    remove_frame_section_for_testing(name);
    std::vector<Child> readers;
    for (int i = 0; i < 3; ++i) readers.push_back(spawn({LUMORA_STRESS_READER, name, "30"}));
    for (const Child& reader : readers) ASSERT_GT(reader.pid, 0);
    Child writer = spawn({LUMORA_STRESS_WRITER, name});
    ASSERT_GT(writer.pid, 0);

    ::sleep(5);
    int writer_status = 0;
    ASSERT_EQ(::waitpid(writer.pid, &writer_status, WNOHANG), 0) << "the writer ended early: " << writer_status;
    const uint64_t alive_ms = channel_tick_ms();  // the writer is alive until after this
    ASSERT_EQ(::kill(writer.pid, SIGKILL), 0);
    ::waitpid(writer.pid, &writer_status, 0);
    ::close(writer.output);
    SectionFailure failure;
    const std::unique_ptr<FrameSection> section = FrameSection::open_existing(name, &failure);
    ASSERT_NE(section, nullptr);
    const uint64_t last_tick = channel_snapshot(section->view()).publish_tick;
    ASSERT_GT(last_tick, 0u) << "the writer published nothing";
    std::printf("writer: killed after %llu, last heartbeat %llu\n", static_cast<unsigned long long>(alive_ms),
                static_cast<unsigned long long>(last_tick));

    for (const Child& reader : readers) {
        const std::string line = read_all(reader.output);
        int status = 0;
        ::waitpid(reader.pid, &status, 0);
        SCOPED_TRACE(line);
        std::printf("reader: %s", line.c_str());
        unsigned long long producer = 0, cached = 0, torn = 0, backwards = 0, last_frame_ms = 0, fallback_ms = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "producer=%llu cached=%llu torn=%llu backwards=%llu last_frame_ms=%llu fallback_ms=%llu",
                              &producer, &cached, &torn, &backwards, &last_frame_ms, &fallback_ms),
                  6);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no fallback to the pattern";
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
