// FakeV4l2 - V4L2 devices in memory, for tests: listing, capabilities, formats with sizes and frame
// intervals, format setting, memory-mapped buffers, streaming and frames scripted by the test. A test
// installs it with v4l2_use_for_testing and can then unplug a camera at any moment, make single
// requests fail, and check afterwards that every descriptor and mapping was given back. Test-only.
//
// Threads: every call may come from any thread (one lock guards the state); poll sleeps outside it.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "capture/v4l2/v4l2_interface.h"

namespace lumora::testing {

struct FakeSize {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<v4l2_fract> intervals;  // seconds per frame, e.g. {1, 30}; empty: none listed
};

struct FakeFormat {
    uint32_t fourcc = 0;
    std::vector<FakeSize> sizes;  // empty: the format lists no sizes
    // When set, the format lists one range of sizes instead of `sizes`.
    bool stepwise = false;
    v4l2_frmsize_stepwise range{};
};

struct FakeCamera {
    std::string node = "/dev/video0";
    std::string stable_name;  // a /dev/v4l/by-id/... name, or ""
    std::string card = "Fake Camera";
    uint32_t device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<FakeFormat> formats;
    // Frame n carries frames[n % frames.size()], cut to the buffer's length; empty: no frame ever comes.
    std::vector<std::vector<uint8_t>> frames;
    std::set<int> error_frames;      // 0-based frames delivered with V4L2_BUF_FLAG_ERROR
    int unplug_after_frames = -1;    // the device vanishes after that many frames; -1: never
    std::map<unsigned long, int> failing_requests;  // ioctl request -> errno it fails with
    bool mmap_fails = false;
};

class FakeV4l2 final : public V4l2Interface {
public:
    FakeV4l2() = default;
    ~FakeV4l2() override;

    void add_camera(FakeCamera camera);
    // The camera vanishes: open fails, poll reports an error, requests fail with ENODEV.
    void unplug(const std::string& node);

    // What the reader did, for checks.
    int open_descriptors() const;
    size_t live_mappings() const;
    size_t buffers_allocated() const;  // buffers still requested on open descriptors
    v4l2_pix_format set_format(const std::string& node) const;  // the last format set on that camera
    v4l2_fract set_interval(const std::string& node) const;    // {0, 0} when never set
    int frames_delivered(const std::string& node) const;

    // The usual bytes per line and frame size of a format at a size, as a driver reports them.
    static uint32_t natural_bytes_per_line(uint32_t fourcc, uint32_t width);
    static uint32_t natural_image_size(uint32_t fourcc, uint32_t width, uint32_t height);

    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* mmap(size_t length, int protection, int flags, int fd, off_t offset) override;
    int munmap(void* address, size_t length) override;
    int poll(pollfd* descriptors, nfds_t count, int timeout_ms) override;
    std::vector<std::string> video_nodes() override;
    std::string stable_name(const std::string& node) override;

private:
    struct Buffer {
        std::vector<uint8_t> bytes;
        bool queued = false;
        size_t holds_frame = SIZE_MAX;  // index into camera.frames of the payload it holds
    };
    struct Device {
        FakeCamera camera;
        bool unplugged = false;
        v4l2_pix_format format{};
        v4l2_fract interval{0, 0};
        int delivered = 0;
    };
    struct Open {
        Device* device = nullptr;
        std::vector<std::unique_ptr<Buffer>> buffers;
        bool streaming = false;
    };

    Device* find(const std::string& path);
    const Device* find(const std::string& path) const;
    int handle(int fd, Open& open, unsigned long request, void* argument);
    bool frame_ready(const Open& open) const;

    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Device>> devices_;     // guarded by lock_
    std::map<int, Open> opens_;                        // guarded by lock_
    std::map<void*, std::pair<int, size_t>> mapped_;   // address -> (fd, length); guarded by lock_
    int next_fd_ = 100;                                // guarded by lock_
};

}  // namespace lumora::testing
