/*
 * Plays a set of V4L2 cameras in memory, answering open, ioctl, mmap, poll and close as a driver
 * would, with -1 and errno on failure. A reader sets a format, requests buffers, maps and queues
 * them, starts the stream, then polls, dequeues and queues again. devices_ holds the cameras,
 * opens_ the state of each descriptor and mapped_ the live mappings. lock_ guards all three: the
 * entry points take it, while find, handle and frame_ready expect it to be held. Tests script
 * failures and unplugging, and read counters to find leaks.
 */
#include "capture/v4l2/fake_v4l2.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/mman.h>
#include <thread>

namespace lumora::testing {
namespace {

constexpr uint32_t BUFFER_LIMIT = 8;
// Buffer offsets are tokens that mmap divides back into an index: buffer 3 has offset 3 *
// 1,048,576. They are not positions in one memory area, so a buffer longer than a step does not
// overlap the next.
constexpr uint32_t OFFSET_STEP = 1u << 20;

bool is_jpeg(uint32_t fourcc) { return fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG; }

}  // namespace

FakeV4l2::~FakeV4l2() = default;

// Bytes in a row without extra padding; for the 4:2:0 formats this is the luma row. Width 35 gives
// 36 for NV12, 72 for YUYV, 105 for RGB24 and 140 for the 32-bit formats. JPEG has no rows and
// gives 0.
uint32_t FakeV4l2::natural_bytes_per_line(uint32_t fourcc, uint32_t width) {
    switch (fourcc) {
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_NV21:
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420: return (width + 1) & ~1u;
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY: return ((width + 1) & ~1u) * 2;
        case V4L2_PIX_FMT_RGB24:
        case V4L2_PIX_FMT_BGR24: return width * 3;
        default: return is_jpeg(fourcc) ? 0 : width * 4;
    }
}

// NV12 at 35 x 19 needs 36 * 19 + 36 * 10 = 1044 bytes. For JPEG it is a capacity, not the length
// of a frame: 64 x 48 gives 6144 + 4096 = 10240, and VIDIOC_DQBUF reports the bytes really used.
uint32_t FakeV4l2::natural_image_size(uint32_t fourcc, uint32_t width, uint32_t height) {
    const uint32_t line = natural_bytes_per_line(fourcc, width);
    switch (fourcc) {
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_NV21:
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_YVU420: return line * height + line * ((height + 1) / 2);
        default: return is_jpeg(fourcc) ? width * height * 2 + 4096 : line * height;
    }
}

void FakeV4l2::add_camera(FakeCamera camera) {
    std::lock_guard<std::mutex> guard(lock_);
    // Held by pointer so that the address stays the same when devices_ grows, because open
    // descriptors keep a plain pointer to their device.
    auto device = std::make_unique<Device>();
    device->camera = std::move(camera);
    devices_.push_back(std::move(device));
}

// Sets a flag and leaves the device in the list, so descriptors that are still open stay valid and
// start to report ENODEV. An unknown name is ignored.
void FakeV4l2::unplug(const std::string& node) {
    std::lock_guard<std::mutex> guard(lock_);
    if (Device* device = find(node)) device->unplugged = true;
}

int FakeV4l2::open_descriptors() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(opens_.size());
}

// Counts mappings of closed descriptors too, as closing does not remove them.
size_t FakeV4l2::live_mappings() const {
    std::lock_guard<std::mutex> guard(lock_);
    return mapped_.size();
}

// Sums over open descriptors, so closing one takes its buffers out of the count.
size_t FakeV4l2::buffers_allocated() const {
    std::lock_guard<std::mutex> guard(lock_);
    size_t count = 0;
    for (const auto& [fd, open] : opens_) count += open.buffers.size();
    return count;
}

v4l2_pix_format FakeV4l2::set_format(const std::string& node) const {
    std::lock_guard<std::mutex> guard(lock_);
    const Device* device = find(node);
    // A zeroed format stands for an unknown camera and is also no sign of failure to the caller.
    return device != nullptr ? device->format : v4l2_pix_format{};
}

v4l2_fract FakeV4l2::set_interval(const std::string& node) const {
    std::lock_guard<std::mutex> guard(lock_);
    const Device* device = find(node);
    return device != nullptr ? device->interval : v4l2_fract{0, 0};
}

// Counts frames over all opens of the camera, including those flagged as errors.
int FakeV4l2::frames_delivered(const std::string& node) const {
    std::lock_guard<std::mutex> guard(lock_);
    const Device* device = find(node);
    return device != nullptr ? device->delivered : 0;
}

FakeV4l2::Device* FakeV4l2::find(const std::string& path) {
    for (auto& device : devices_) {
        // A camera answers to its node or its stable name. The check for an empty stable name
        // keeps an empty path from matching a camera that has none.
        if (device->camera.node == path || (!device->camera.stable_name.empty() && device->camera.stable_name == path)) {
            return device.get();
        }
    }
    return nullptr;
}

const FakeV4l2::Device* FakeV4l2::find(const std::string& path) const {
    // Casting const away is sound here because the other overload changes nothing.
    return const_cast<FakeV4l2*>(this)->find(path);
}

int FakeV4l2::open(const char* path, int) {
    std::lock_guard<std::mutex> guard(lock_);
    Device* device = find(path);
    if (device == nullptr) {
        errno = ENOENT;
        return -1;
    }
    if (device->unplugged) {
        errno = ENODEV;
        return -1;
    }
    // Numbers go up and are not reused, so a descriptor used after close gives EBADF instead of
    // reaching a newer open.
    const int fd = next_fd_++;
    opens_[fd].device = device;
    return fd;
}

int FakeV4l2::close(int fd) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = opens_.find(fd);
    if (found == opens_.end()) {
        errno = EBADF;
        return -1;
    }
    // A real driver keeps mapped buffers alive past close; the fake counts them as leaked instead.
    opens_.erase(found);
    return 0;
}

int FakeV4l2::ioctl(int fd, unsigned long request, void* argument) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = opens_.find(fd);
    if (found == opens_.end()) {
        errno = EBADF;
        return -1;
    }
    Open& open = found->second;
    // Scripted failures come first, so they win over the unplugged state and the request has no
    // effect.
    const auto failing = open.device->camera.failing_requests.find(request);
    if (failing != open.device->camera.failing_requests.end()) {
        errno = failing->second;
        return -1;
    }
    // After an unplug a reader can still stop the stream and give its buffers back; other requests
    // fail.
    if (open.device->unplugged && request != VIDIOC_STREAMOFF && request != VIDIOC_REQBUFS) {
        errno = ENODEV;
        return -1;
    }
    const int error = handle(fd, open, request, argument);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

// Carries out one request and returns 0 or a positive error number, which ioctl turns into errno
// and -1. The caller must hold the lock.
int FakeV4l2::handle(int fd, Open& open, unsigned long request, void* argument) {
    Device& device = *open.device;
    const FakeCamera& camera = device.camera;
    auto format_of = [&](uint32_t fourcc) -> const FakeFormat* {
        for (const FakeFormat& format : camera.formats) {
            if (format.fourcc == fourcc) return &format;
        }
        return nullptr;
    };

    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto& caps = *static_cast<v4l2_capability*>(argument);
            caps = {};
            std::strncpy(reinterpret_cast<char*>(caps.driver), "fake", sizeof caps.driver - 1);
            // The structure was zeroed above, so a shorter name ends in a zero. A name of 32 bytes
            // or more fills the field with no terminator, and the reader has to limit its length.
            std::memcpy(caps.card, camera.card.data(), std::min(camera.card.size(), sizeof caps.card));
            caps.device_caps = camera.device_caps;
            // V4L2_CAP_DEVICE_CAPS tells the reader that device_caps is filled in.
            caps.capabilities = camera.device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto& description = *static_cast<v4l2_fmtdesc*>(argument);
            // EINVAL past the last index is how an enumeration ends, here and in the two requests
            // below.
            if (description.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || description.index >= camera.formats.size()) {
                return EINVAL;
            }
            description.pixelformat = camera.formats[description.index].fourcc;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto& size = *static_cast<v4l2_frmsizeenum*>(argument);
            const FakeFormat* format = format_of(size.pixel_format);
            if (format == nullptr) return EINVAL;
            if (format->stepwise) {
                // A range is a single answer, so index 1 already ends the enumeration.
                if (size.index != 0) return EINVAL;
                size.type = V4L2_FRMSIZE_TYPE_STEPWISE;
                size.stepwise = format->range;
                return 0;
            }
            if (size.index >= format->sizes.size()) return EINVAL;
            size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size.discrete = {format->sizes[size.index].width, format->sizes[size.index].height};
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto& interval = *static_cast<v4l2_frmivalenum*>(argument);
            const FakeFormat* format = format_of(interval.pixel_format);
            if (format == nullptr) return EINVAL;
            for (const FakeSize& size : format->sizes) {
                if (size.width != interval.width || size.height != interval.height) continue;
                // Returns at once for a listed size, so running out of intervals does not fall
                // through to the stepwise answer below.
                if (interval.index >= size.intervals.size()) return EINVAL;
                interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
                interval.discrete = size.intervals[interval.index];
                return 0;
            }
            // A stepwise format offers one interval, 1/30 s, and the size is not compared with the
            // range.
            if (format->stepwise && interval.index == 0) {
                interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
                interval.discrete = {1, 30};
                return 0;
            }
            return EINVAL;
        }
        case VIDIOC_S_FMT: {
            auto& format = *static_cast<v4l2_format*>(argument);
            if (format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || camera.formats.empty()) return EINVAL;
            // Buffers are sized from the format, so it cannot change while some exist.
            if (!open.buffers.empty()) return EBUSY;
            // Like a driver: an unknown format or size becomes the first one it has.
            const FakeFormat* chosen = format_of(format.fmt.pix.pixelformat);
            if (chosen == nullptr) chosen = &camera.formats.front();
            uint32_t width = format.fmt.pix.width;
            uint32_t height = format.fmt.pix.height;
            if (!chosen->stepwise) {
                const bool listed = std::any_of(chosen->sizes.begin(), chosen->sizes.end(), [&](const FakeSize& size) {
                    return size.width == width && size.height == height;
                });
                // If the camera lists 640 x 480 first and lacks 1280 x 720, a request for the
                // latter succeeds with 640 x 480. Callers must read the result back. Stepwise
                // formats take the size as asked.
                if (!listed) {
                    width = chosen->sizes.empty() ? 640 : chosen->sizes.front().width;
                    height = chosen->sizes.empty() ? 480 : chosen->sizes.front().height;
                }
            }
            v4l2_pix_format& pix = format.fmt.pix;
            pix.pixelformat = chosen->fourcc;
            pix.width = width;
            pix.height = height;
            pix.field = V4L2_FIELD_NONE;
            pix.bytesperline = natural_bytes_per_line(chosen->fourcc, width);
            pix.sizeimage = natural_image_size(chosen->fourcc, width, height);
            device.format = pix;
            return 0;
        }
        case VIDIOC_S_PARM: {
            auto& parameters = *static_cast<v4l2_streamparm*>(argument);
            device.interval = parameters.parm.capture.timeperframe;
            parameters.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto& request_buffers = *static_cast<v4l2_requestbuffers*>(argument);
            if (request_buffers.memory != V4L2_MEMORY_MMAP) return EINVAL;
            // Both checks come before the clear, so a refused request leaves the old buffers
            // untouched. A count of 0 then just frees them.
            if (open.streaming) return EBUSY;
            // Like videobuf2: buffers still mapped cannot be given back.
            for (const auto& [address, owner] : mapped_) {
                if (owner.first == fd) return EBUSY;
            }
            open.buffers.clear();
            if (request_buffers.count == 0) return 0;
            // The reduced count goes back to the caller: asking for 12 gives 8.
            request_buffers.count = std::min(request_buffers.count, BUFFER_LIMIT);
            for (uint32_t index = 0; index < request_buffers.count; ++index) {
                auto buffer = std::make_unique<Buffer>();
                // With no format set the image size is 0; the minimum of one byte gives each
                // buffer an address of its own, which mapped_ needs as a key.
                buffer->bytes.assign(std::max<uint32_t>(device.format.sizeimage, 1), 0);
                open.buffers.push_back(std::move(buffer));
            }
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto& buffer = *static_cast<v4l2_buffer*>(argument);
            if (buffer.index >= open.buffers.size()) return EINVAL;
            // mmap accepts exactly this length, so the reader has to pass it on unchanged.
            buffer.length = static_cast<uint32_t>(open.buffers[buffer.index]->bytes.size());
            buffer.m.offset = buffer.index * OFFSET_STEP;
            return 0;
        }
        case VIDIOC_QBUF: {
            auto& buffer = *static_cast<v4l2_buffer*>(argument);
            // Queuing a buffer that is already queued is an error, so a reader that loses track of
            // its buffers is noticed.
            if (buffer.index >= open.buffers.size() || open.buffers[buffer.index]->queued) return EINVAL;
            open.buffers[buffer.index]->queued = true;
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto& buffer = *static_cast<v4l2_buffer*>(argument);
            // EAGAIN covers a stopped stream, a camera with no frames and an empty queue. Past
            // this check a queued buffer exists, so the search below finds one.
            if (!frame_ready(open)) return EAGAIN;
            // Takes the queued buffer with the lowest index, not the one queued first, so a reader
            // must go by the index it gets back.
            auto next = std::find_if(open.buffers.begin(), open.buffers.end(),
                                     [](const auto& candidate) { return candidate->queued; });
            Buffer& filled = **next;
            filled.queued = false;
            const int number = device.delivered++;
            // Frames repeat in a circle: with 3 frames, number 4 is frame 1. The number belongs to
            // the device, so it goes on after a reopen.
            const size_t frame_index = static_cast<size_t>(number) % camera.frames.size();
            const std::vector<uint8_t>& payload = camera.frames[frame_index];
            // A payload longer than the buffer is cut to fit.
            const size_t used = std::min(payload.size(), filled.bytes.size());
            // Like a driver's DMA the copy costs the reader nothing; a buffer that already holds this
            // payload is not copied again, so benchmarks measure the reader alone.
            if (filled.holds_frame != frame_index && used > 0) std::memcpy(filled.bytes.data(), payload.data(), used);
            filled.holds_frame = frame_index;
            buffer.index = static_cast<uint32_t>(next - open.buffers.begin());
            buffer.bytesused = static_cast<uint32_t>(used);
            buffer.length = static_cast<uint32_t>(filled.bytes.size());
            // An error frame still carries its bytes and uses up a number. Numbers start at 0.
            buffer.flags = camera.error_frames.count(number) != 0 ? V4L2_BUF_FLAG_ERROR : 0;
            // Times start at 1 s and step by 33,333 microseconds. Number 31 gives 2,033,323,
            // stored as 2 s and 33,323 microseconds.
            const uint64_t micros = 1000000u + static_cast<uint64_t>(number) * 33333u;
            buffer.timestamp.tv_sec = static_cast<time_t>(micros / 1000000u);
            buffer.timestamp.tv_usec = static_cast<suseconds_t>(micros % 1000000u);
            // This frame is still delivered and the next request sees the unplug. A value of 3
            // delivers numbers 0, 1 and 2; a negative value turns this off.
            if (camera.unplug_after_frames >= 0 && device.delivered >= camera.unplug_after_frames) {
                device.unplugged = true;
            }
            return 0;
        }
        case VIDIOC_STREAMON:
            if (open.buffers.empty()) return EINVAL;
            open.streaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            open.streaming = false;
            // Stopping takes back all queued buffers, so they must be queued again before the next
            // start can deliver frames.
            for (auto& buffer : open.buffers) buffer->queued = false;
            return 0;
        default:
            return ENOTTY;
    }
}

bool FakeV4l2::frame_ready(const Open& open) const {
    if (!open.streaming || open.device->camera.frames.empty()) return false;
    return std::any_of(open.buffers.begin(), open.buffers.end(), [](const auto& buffer) { return buffer->queued; });
}

void* FakeV4l2::mmap(size_t length, int, int, int fd, off_t offset) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = opens_.find(fd);
    if (found == opens_.end()) {
        errno = EBADF;
        return MAP_FAILED;
    }
    Open& open = found->second;
    // Undoes the offset made by VIDIOC_QUERYBUF; an offset between two steps is refused below.
    const size_t index = static_cast<size_t>(offset) / OFFSET_STEP;
    if (open.device->camera.mmap_fails || static_cast<size_t>(offset) % OFFSET_STEP != 0 ||
        index >= open.buffers.size() || length != open.buffers[index]->bytes.size()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // The reader gets the buffer's own bytes, so what VIDIOC_DQBUF copies in is visible at once.
    void* address = open.buffers[index]->bytes.data();
    mapped_[address] = {fd, length};
    return address;
}

int FakeV4l2::munmap(void* address, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = mapped_.find(address);
    // The length must equal the mapped one, as partial unmapping is not supported.
    if (found == mapped_.end() || found->second.second != length) {
        errno = EINVAL;
        return -1;
    }
    mapped_.erase(found);
    return 0;
}

// First looks once at all descriptors, then waits if none is ready. The inner block releases the
// lock before the wait, so another thread can call unplug meanwhile.
int FakeV4l2::poll(pollfd* descriptors, nfds_t count, int timeout_ms) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            pollfd& entry = descriptors[i];
            entry.revents = 0;
            auto found = opens_.find(entry.fd);
            if (found == opens_.end()) {
                entry.revents = POLLNVAL;
            } else if (found->second.device->unplugged) {
                entry.revents = POLLERR | POLLHUP;
            } else if (frame_ready(found->second)) {
                // A frame counts as ready only if the caller asked for POLLIN.
                entry.revents = static_cast<short>(entry.events & POLLIN);
            }
            if (entry.revents != 0) ++ready;
        }
        if (ready > 0 || timeout_ms == 0) return ready;
    }
    // Only an unplug can change anything now: wait in short steps like a silent device.
    const auto step = std::chrono::milliseconds(5);
    // A negative timeout means no limit in poll, but here it ends after 50 ms with 0, so a test
    // cannot hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 50 : timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(step);
        // Taken after the sleep and dropped at the end of each round, so unplug waits for one scan
        // at most.
        std::lock_guard<std::mutex> guard(lock_);
        for (nfds_t i = 0; i < count; ++i) {
            auto found = opens_.find(descriptors[i].fd);
            if (found != opens_.end() && found->second.device->unplugged) {
                descriptors[i].revents = POLLERR | POLLHUP;
                return 1;
            }
        }
    }
    return 0;
}

std::vector<std::string> FakeV4l2::video_nodes() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> nodes;
    for (const auto& device : devices_) {
        // Unplugged cameras vanish from the list, as their nodes would; the rest keep the order in
        // which they were added.
        if (!device->unplugged) nodes.push_back(device->camera.node);
    }
    return nodes;
}

std::string FakeV4l2::stable_name(const std::string& node) {
    std::lock_guard<std::mutex> guard(lock_);
    const Device* device = find(node);
    // Answers for an unplugged camera too, and gives an empty string for an unknown one.
    return device != nullptr ? device->camera.stable_name : std::string();
}

}  // namespace lumora::testing
