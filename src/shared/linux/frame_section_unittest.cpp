/*
 * Tests the Linux shared memory section against real POSIX objects, with reader and writer sides
 * opened in one process. The reader side creates or grows an object, while the writer side only
 * opens what exists and maps its actual length. Some tests build an undersized object with raw
 * system calls first, to reproduce a creator that stopped halfway.
 */
#include "frame_section.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace lumora {
namespace {

class FrameSectionTest : public ::testing::Test {
protected:
    // An object outlives its process, so one left by a killed run with the same process id is
    // removed first; otherwise the creation tests would find it.
    void SetUp() override { remove_frame_section_for_testing(name_); }
    void TearDown() override { remove_frame_section_for_testing(name_); }

    // The process id keeps test runs in parallel from sharing an object.
    const std::string name_ = "/lumora-section-test-" + std::to_string(::getpid());
};

TEST_F(FrameSectionTest, ReaderCreatesAPrivateFullSizeSectionAndThenOpensIt) {
    bool created = false;
    SectionFailure failure;
    auto first = FrameSection::create_or_open(name_, &created, &failure);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(created);
    EXPECT_EQ(first->view().size, FRAME_CHANNEL_SECTION_BYTES);

    // Linux shows these objects as files under /dev/shm; the name brings its own slash.
    struct stat info {};
    ASSERT_EQ(::stat(("/dev/shm" + name_).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<uint64_t>(info.st_size), FRAME_CHANNEL_SECTION_BYTES);

    first->view().base[100] = 42;
    // created still holds true from the first call, so false proves that it was written again.
    auto second = FrameSection::create_or_open(name_, &created, &failure);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(created);
    EXPECT_EQ(second->view().base[100], 42) << "both views show the same memory";

    auto writer = FrameSection::open_existing(name_, &failure);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->view().size, FRAME_CHANNEL_SECTION_BYTES);
    EXPECT_EQ(writer->view().base[100], 42);
}

TEST_F(FrameSectionTest, WriterFindsNoSectionBeforeAReaderMadeOne) {
    SectionFailure failure;
    EXPECT_EQ(FrameSection::open_existing(name_, &failure), nullptr);
    EXPECT_EQ(failure.kind, SectionFailureKind::not_found);
    EXPECT_STREQ(failure.step, "CreateFileMapping");
    EXPECT_EQ(failure.code, static_cast<unsigned long>(ENOENT));
}

TEST_F(FrameSectionTest, TruncatedObjectIsGrownByTheReaderAndMappedAtItsRealSizeByTheWriter) {
    const int fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);

    SectionFailure failure;
    auto writer = FrameSection::open_existing(name_, &failure);
    ASSERT_NE(writer, nullptr);
    // 4096 bytes hold the header but not the frames, so the mapping succeeds and the header check
    // has to catch the rest.
    EXPECT_EQ(writer->view().size, 4096u) << "the writer validates the header against the real size";
    writer.reset();

    bool created = true;
    auto reader = FrameSection::create_or_open(name_, &created, &failure);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(created);
    reader->view().base[FRAME_CHANNEL_SECTION_BYTES - 1] = 1;  // would fault if the object were still short
}

// Length 0 is below the header size, so the failure belongs to the mapping step although the
// object was opened.
TEST_F(FrameSectionTest, EmptyObjectCannotBeMappedByTheWriter) {
    const int fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    SectionFailure failure;
    EXPECT_EQ(FrameSection::open_existing(name_, &failure), nullptr);
    EXPECT_EQ(failure.kind, SectionFailureKind::cannot_map);
    EXPECT_STREQ(failure.step, "MapViewOfFile");
}

TEST(FrameSectionClock, TickIsMonotonicMilliseconds) {
    const uint64_t a = channel_tick_ms();
    ::usleep(20000);
    const uint64_t b = channel_tick_ms();
    // Unsigned subtraction turns a clock that ran backwards into a huge value, which the upper
    // bound catches. That bound also rules out microseconds, where 20 ms would read as 20000.
    EXPECT_GE(b - a, 19u);
    EXPECT_LT(b - a, 5000u);
}

}  // namespace
}  // namespace lumora
