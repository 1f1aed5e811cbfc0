// v4l2_interface - the system calls through which capture reaches V4L2 devices, behind a small
// interface so that the whole reader runs against a fake device in tests.
//
// Every call has the contract of the system call of the same name: -1 (MAP_FAILED for mmap) with
// errno set on failure. The two listing calls stand for reading /dev:
//   video_nodes()        the /dev/video* nodes, ordered by their number (video2 before video10);
//   stable_name(node)    the /dev/v4l/by-id/... link that resolves to that node, or "" without one.
//
// Threads: the real interface is stateless and may be called from any thread; the one in use is
// chosen once per process (v4l2_system), tests replace it while no camera is open.
// Owns: nothing; callers own the descriptors and mappings they obtain.
#pragma once

#include <cstddef>
#include <string>
#include <vector>
#include <poll.h>
#include <sys/types.h>

namespace lumora {

class V4l2Interface {
public:
    virtual ~V4l2Interface() = default;
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void* mmap(size_t length, int protection, int flags, int fd, off_t offset) = 0;
    virtual int munmap(void* address, size_t length) = 0;
    virtual int poll(pollfd* descriptors, nfds_t count, int timeout_ms) = 0;
    virtual std::vector<std::string> video_nodes() = 0;
    virtual std::string stable_name(const std::string& node) = 0;
};

// The interface capture uses: the operating system's, unless a test replaced it.
V4l2Interface& v4l2_system();

// For tests: makes capture use `replacement` (null restores the operating system's). Call it only
// while no camera is being listed or open.
void v4l2_use_for_testing(V4l2Interface* replacement);

}  // namespace lumora
