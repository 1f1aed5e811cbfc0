// The frame channel's section on Linux: a POSIX shared memory object.
#include "frame_section.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace lumora {
namespace {

constexpr mode_t SECTION_MODE = 0600;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void fail(SectionFailure* failure, SectionFailureKind kind, const char* step, int error) {
    if (failure == nullptr) return;
    failure->kind = kind;
    failure->step = step;
    failure->code = static_cast<unsigned long>(error);
}

}  // namespace

FrameSection::~FrameSection() {
    if (base_ != nullptr) ::munmap(base_, size_);
}

std::unique_ptr<FrameSection> FrameSection::create_or_open(const std::string& name, bool* created,
                                                           SectionFailure* failure) {
    bool is_new = true;
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, SECTION_MODE);
    if (fd < 0 && errno == EEXIST) {
        is_new = false;
        fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    }
    if (fd < 0) {
        fail(failure, SectionFailureKind::cannot_open, "CreateFileMapping", errno);
        return nullptr;
    }
    Descriptor descriptor(fd);
    // A new object is empty; an existing one may be too short if its creator died before sizing it.
    // Mapping past its end would fault on first touch, so it is grown to the full size first.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail(failure, SectionFailureKind::cannot_open, "CreateFileMapping", errno);
        return nullptr;
    }
    if (static_cast<uint64_t>(info.st_size) < FRAME_CHANNEL_SECTION_BYTES &&
        ::ftruncate(fd, static_cast<off_t>(FRAME_CHANNEL_SECTION_BYTES)) != 0) {
        fail(failure, SectionFailureKind::cannot_open, "CreateFileMapping", errno);
        return nullptr;
    }
    void* base = ::mmap(nullptr, FRAME_CHANNEL_SECTION_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        fail(failure, SectionFailureKind::cannot_map, "MapViewOfFile", errno);
        return nullptr;
    }
    if (created != nullptr) *created = is_new;
    return std::unique_ptr<FrameSection>(new FrameSection(static_cast<uint8_t*>(base), FRAME_CHANNEL_SECTION_BYTES));
}

std::unique_ptr<FrameSection> FrameSection::open_existing(const std::string& name, SectionFailure* failure) {
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        fail(failure, error == ENOENT ? SectionFailureKind::not_found : SectionFailureKind::cannot_open,
             "CreateFileMapping", error);
        return nullptr;
    }
    Descriptor descriptor(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail(failure, SectionFailureKind::cannot_map, "MapViewOfFile", errno);
        return nullptr;
    }
    // The whole object is mapped and its real length is the region size the header is checked against.
    // An object that cannot even hold the header (one being created right now) cannot be mapped.
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size < FRAME_CHANNEL_HEADER_BYTES) {
        fail(failure, SectionFailureKind::cannot_map, "MapViewOfFile", EINVAL);
        return nullptr;
    }
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        fail(failure, SectionFailureKind::cannot_map, "MapViewOfFile", errno);
        return nullptr;
    }
    return std::unique_ptr<FrameSection>(new FrameSection(static_cast<uint8_t*>(base), size));
}

const std::string& frame_section_name() {
    static const std::string name = "/Lumora.Frames.v1";
    return name;
}

uint64_t channel_tick_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void remove_frame_section(const std::string& name) { ::shm_unlink(name.c_str()); }

// A shared (not process-private) futex on the sequence word: the kernel finds the waiters of another
// process by the object and offset the word is mapped from.
void channel_wake_readers(ChannelView view) {
    if (!view) return;
    ::syscall(SYS_futex, &view.header()->sequence, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void channel_wait_for_frame(ChannelView view, uint32_t seen, uint32_t timeout_ms) {
    if (!view) return;
    const timespec timeout{static_cast<time_t>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000) * 1000000L};
    // Returns at once when the word no longer holds `seen`; early returns (a signal) are fine for a hint.
    ::syscall(SYS_futex, &view.header()->sequence, FUTEX_WAIT, seen, &timeout, nullptr, 0);
}

}  // namespace lumora
