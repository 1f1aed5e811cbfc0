// V4L2 cameras: the list of capture devices and the reader of one device, streaming through
// memory-mapped buffers and converting every frame to RGBA.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include "capture/camera_backend.h"
#include "capture/native_type.h"
#include "capture/v4l2/frame_convert.h"
#include "capture/v4l2/v4l2_interface.h"
#include "core/wide_text.h"
#include "core/engine_log.h"
#include "core/platform.h"

namespace lumora {
namespace {

constexpr uint32_t CODE_UNSPECIFIED = 0x80004005;  // "no native video type"
// Counts dequeued buffers that gave no picture within one call of read(). Timeouts and interrupted
// waits do not count, and the next call starts again at 0.
constexpr int READ_ATTEMPTS = 50;
// A request only: VIDIOC_REQBUFS may answer with another number, and start_streaming() goes by the
// answer.
constexpr uint32_t BUFFER_COUNT = 4;
constexpr uint32_t ENUMERATION_LIMIT = 4096;  // per list, against drivers that never say "no more"

// A system error as the code of a sentence: 0x8007xxxx with the errno value in the low 16 bits.
uint32_t code_of(int error) { return 0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu); }

// `capabilities` describes the whole physical device, `device_caps` the one node that was opened.
// A webcam's metadata node can therefore show V4L2_CAP_VIDEO_CAPTURE in the first field although
// it delivers no pictures, so the per-node field wins whenever the driver says it is filled in.
uint32_t capture_caps(const v4l2_capability& caps) {
    return (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
}

// The card field is a fixed-size byte array, so the length is bounded by the array and does not
// rely on a terminating zero.
std::string card_name(const v4l2_capability& caps) {
    const auto* card = reinterpret_cast<const char*>(caps.card);
    return std::string(card, strnlen(card, sizeof caps.card));
}

// The value of min + k x step (k >= 0, at most max) closest to `wanted`.
uint32_t nearest_in_range(uint32_t wanted, uint32_t minimum, uint32_t maximum, uint32_t step) {
    if (maximum < minimum) return minimum;
    if (wanted <= minimum) return minimum;
    if (wanted >= maximum) return maximum;
    if (step <= 1) return wanted;
    // With 160 to 1920 in steps of 16, a wanted 1001 gives below = 160 + 52 x 16 = 992 and above =
    // 1008; the distances are 9 and 7, so 1008 wins. A wanted 1000 is 8 away from both, and the
    // tie goes to the lower value.
    const uint32_t below = minimum + (wanted - minimum) / step * step;
    // Computed in 64 bits because below + step may pass the 32-bit limit when the maximum lies
    // close to it; a wrapped sum would look like a small, valid size.
    const uint64_t above = uint64_t{below} + step;
    return above <= maximum && above - wanted < wanted - below ? static_cast<uint32_t>(above) : below;
}

// One native type as the device lists it, with what it takes to set it again.
struct V4l2Type {
    NativeVideoType native;
    uint32_t fourcc = 0;
    v4l2_fract interval{0, 0};  // seconds per frame; 0/0 when the device lists none
};

// An object is opened once and then read until it is destroyed. open() may stop at any step and
// simply return false: the flags and mappings below record how far it got, and release(), run by
// the destructor, undoes just that much. The V4l2Interface is held by reference and has to outlive
// the camera.
class V4l2Camera final : public CameraReader {
public:
    explicit V4l2Camera(V4l2Interface& system) : system_(system) {}
    ~V4l2Camera() override { release(); }
    // A copy would unmap the same buffers and close the same descriptor a second time.
    V4l2Camera(const V4l2Camera&) = delete;
    V4l2Camera& operator=(const V4l2Camera&) = delete;

    bool open(const std::wstring& link, uint32_t wanted_width, uint32_t wanted_height, std::string* error_text);
    uint32_t width() const override { return layout_.width; }
    uint32_t height() const override { return layout_.height; }
    bool read(std::vector<uint8_t>& frame, uint64_t* timestamp) override;

private:
    struct Mapping {
        // mmap reports failure with MAP_FAILED and not with null, so that is the "nothing mapped"
        // value here.
        void* address = MAP_FAILED;
        size_t length = 0;
    };

    int xioctl(unsigned long request, void* argument) { return system_.ioctl(fd_, request, argument); }
    std::vector<V4l2Type> native_types(uint32_t wanted_width, uint32_t wanted_height);
    void add_intervals(uint32_t fourcc, uint32_t width, uint32_t height, std::vector<V4l2Type>& types);
    bool start_streaming();
    bool queue(uint32_t index);
    void release();

    V4l2Interface& system_;
    int fd_ = -1;
    bool streaming_ = false;
    // Set as soon as VIDIOC_REQBUFS succeeds, before anything is mapped, so that a failure in a
    // later step still gives the buffers back.
    bool buffers_requested_ = false;
    // The position in this list is the driver's buffer index; read() looks up a dequeued buffer by
    // it.
    std::vector<Mapping> mappings_;
    // What the driver accepted in open(), which may differ from what was asked for. read()
    // converts every buffer by it.
    FrameLayout layout_;
    FrameConverter converter_;
};

// Walks formats, then sizes, then intervals, and returns one entry for each combination. An
// enumeration ends at the first request that fails, whatever the error, so a device that cannot
// list its formats gives an empty result, which open() reports as "no native video type".
std::vector<V4l2Type> V4l2Camera::native_types(uint32_t wanted_width, uint32_t wanted_height) {
    std::vector<V4l2Type> types;
    for (uint32_t format_index = 0; format_index < ENUMERATION_LIMIT; ++format_index) {
        v4l2_fmtdesc format{};
        format.index = format_index;
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(VIDIOC_ENUM_FMT, &format) != 0) break;
        const uint32_t fourcc = format.pixelformat;

        bool any_size = false;
        for (uint32_t size_index = 0; size_index < ENUMERATION_LIMIT; ++size_index) {
            v4l2_frmsizeenum size{};
            size.index = size_index;
            size.pixel_format = fourcc;
            if (xioctl(VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
            any_size = true;
            // Discrete sizes come one per index, so the loop goes on to the next; a range is
            // described completely by its first answer, which is why that branch ends in a break.
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                add_intervals(fourcc, size.discrete.width, size.discrete.height, types);
                continue;
            }
            // A range of sizes counts as its smallest, its largest and the size in it nearest to the
            // wanted one; scoring then decides as for a list.
            const v4l2_frmsize_stepwise& range = size.stepwise;
            add_intervals(fourcc, range.min_width, range.min_height, types);
            add_intervals(fourcc, range.max_width, range.max_height, types);
            const uint32_t width = nearest_in_range(wanted_width, range.min_width, range.max_width, range.step_width);
            const uint32_t height =
                nearest_in_range(wanted_height, range.min_height, range.max_height, range.step_height);
            // When the nearest size is one of the two ends it is already in the list. Both
            // dimensions must match the same end: wanting 100x2000 from 160x120 to 1920x1080 gives
            // 160x1080, which is neither end and is added.
            const bool is_end = (width == range.min_width && height == range.min_height) ||
                                (width == range.max_width && height == range.max_height);
            if (!is_end) add_intervals(fourcc, width, height, types);
            break;
        }
        // A format without sizes counts as 0 x 0; the driver picks the size when it is set.
        if (!any_size) add_intervals(fourcc, 0, 0, types);
    }
    return types;
}

// Adds at least one entry per call. A width of 0 stands for "size unknown" and skips the
// enumeration, since there is no size to ask about.
void V4l2Camera::add_intervals(uint32_t fourcc, uint32_t width, uint32_t height, std::vector<V4l2Type>& types) {
    V4l2Type type;
    type.fourcc = fourcc;
    type.native.width = width;
    type.native.height = height;
    type.native.subtype = subtype_of_fourcc(fourcc);
    bool any_interval = false;
    for (uint32_t index = 0; width != 0 && index < ENUMERATION_LIMIT; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = fourcc;
        interval.width = width;
        interval.height = height;
        if (xioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
        any_interval = true;
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            type.interval = interval.discrete;
            // The interval is seconds per frame and the rate its inverse, hence denominator first:
            // 1/30 s becomes 30 fps.
            type.native.rate = frame_rate_of(interval.discrete.denominator, interval.discrete.numerator);
            types.push_back(type);
            continue;
        }
        // A range of intervals counts as its fastest and its slowest rate.
        for (const v4l2_fract& end : {interval.stepwise.min, interval.stepwise.max}) {
            type.interval = end;
            type.native.rate = frame_rate_of(end.denominator, end.numerator);
            types.push_back(type);
        }
        break;
    }
    // Without intervals the type still takes part in the choice, with rate 0. Its 0/0 interval
    // later makes open() leave the driver's frame rate alone.
    if (!any_interval) {
        type.interval = {0, 0};
        type.native.rate = 0.0;
        types.push_back(type);
    }
}

// The order is fixed by V4L2: the format and the interval are settled before buffers are
// requested, because the buffer size follows from the format and drivers refuse to change it once
// buffers exist. Each failing step reports its own sentence and leaves the cleanup to the
// destructor.
bool V4l2Camera::open(const std::wstring& link, uint32_t wanted_width, uint32_t wanted_height,
                      std::string* error_text) {
    // O_NONBLOCK makes VIDIOC_DQBUF return EAGAIN when no frame is there; a blocking descriptor
    // could hold read() past its deadline.
    fd_ = system_.open(utf8_from_wide(link).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        report_open_failure("open camera", code_of(errno), error_text);
        return false;
    }

    v4l2_capability caps{};
    if (xioctl(VIDIOC_QUERYCAP, &caps) != 0) {
        report_open_failure("source reader", code_of(errno), error_text);
        return false;
    }
    const uint32_t needed = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    // Both bits are required, so the masked value is compared with the whole mask; a test for
    // non-zero would accept a node that has just one of them. No system call failed here, so the
    // error code is supplied by hand.
    if ((capture_caps(caps) & needed) != needed) {
        report_open_failure("source reader", code_of(EOPNOTSUPP), error_text);
        return false;
    }

    const std::vector<V4l2Type> listed = native_types(wanted_width, wanted_height);
    if (listed.empty()) {
        report_open_failure("no native video type", CODE_UNSPECIFIED, error_text);
        return false;
    }
    // Only the formats this reader can turn into RGBA take part in the choice.
    std::vector<V4l2Type> usable;
    // Runs parallel to `usable`: the index chosen from the native types also finds the fourcc and
    // interval needed to set that type.
    std::vector<NativeVideoType> natives;
    for (const V4l2Type& type : listed) {
        if (!fourcc_convertible(type.fourcc)) continue;
        usable.push_back(type);
        natives.push_back(type.native);
    }
    if (usable.empty()) {
        report_open_failure("set RGB32 output", code_of(EOPNOTSUPP), error_text);
        return false;
    }
    // `usable` is known not to be empty here, so there is an entry for the returned index to name.
    const V4l2Type chosen = usable[choose_native_type(natives, wanted_width, wanted_height)];

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = chosen.native.width;
    format.fmt.pix.height = chosen.native.height;
    format.fmt.pix.pixelformat = chosen.fourcc;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(VIDIOC_S_FMT, &format) != 0) {
        report_open_failure("set native type", code_of(errno), error_text);
        return false;
    }
    // The driver answers with what it really set; that is what the frames will be.
    if (!fourcc_convertible(format.fmt.pix.pixelformat) || format.fmt.pix.width == 0 ||
        format.fmt.pix.height == 0) {
        report_open_failure("set native type", code_of(EINVAL), error_text);
        return false;
    }
    // bytesperline is kept because a driver may pad its rows, so the distance between them need
    // not follow from the width.
    layout_ = {format.fmt.pix.pixelformat, format.fmt.pix.width, format.fmt.pix.height,
               format.fmt.pix.bytesperline};

    // Used for the log line only. It starts as the listed rate and is replaced when the driver
    // confirms an interval, provided its numerator is not 0.
    double rate = chosen.native.rate;
    if (chosen.interval.numerator != 0 && chosen.interval.denominator != 0) {
        v4l2_streamparm parameters{};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parameters.parm.capture.timeperframe = chosen.interval;
        // Many drivers have a fixed rate and refuse this; the format stands either way.
        if (xioctl(VIDIOC_S_PARM, &parameters) == 0 &&
            (parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) != 0 &&
            parameters.parm.capture.timeperframe.numerator != 0) {
            const v4l2_fract& set = parameters.parm.capture.timeperframe;
            rate = frame_rate_of(set.denominator, set.numerator);
        }
    }

    if (!start_streaming()) {
        report_open_failure("set RGB32 output", code_of(errno), error_text);
        return false;
    }
    engine_log(LOG_INFO, "lumora capture: %ux%u %s at %.2f fps -> RGB32", layout_.width, layout_.height,
               fourcc_log_name(layout_.fourcc).c_str(), rate);
    return true;
}

// Requests the buffers, maps them, queues them and starts the stream. On failure errno holds the
// reason, which open() turns into the error code, so nothing that could overwrite errno belongs
// between a failed call and the return.
bool V4l2Camera::start_streaming() {
    v4l2_requestbuffers request{};
    request.count = BUFFER_COUNT;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(VIDIOC_REQBUFS, &request) != 0) return false;
    buffers_requested_ = true;
    // The request can succeed and still grant no buffers. errno says nothing in that case, so it
    // is set here for the caller.
    if (request.count == 0) {
        errno = ENOMEM;
        return false;
    }
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(VIDIOC_QUERYBUF, &buffer) != 0) return false;
        Mapping mapping;
        mapping.length = buffer.length;
        mapping.address = system_.mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                                       static_cast<off_t>(buffer.m.offset));
        if (mapping.address == MAP_FAILED) return false;
        mappings_.push_back(mapping);
    }
    // The buffers are handed over before the stream starts, so the driver has somewhere to put the
    // first frames.
    for (uint32_t index = 0; index < mappings_.size(); ++index) {
        if (!queue(index)) return false;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_STREAMON, &type) != 0) return false;
    streaming_ = true;
    return true;
}

// Hands a buffer to the driver, which may write into it from then on. Its memory must not be read
// again until VIDIOC_DQBUF returns the same index.
bool V4l2Camera::queue(uint32_t index) {
    v4l2_buffer buffer{};
    buffer.index = index;
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    return xioctl(VIDIOC_QBUF, &buffer) == 0;
}

// Waits for a buffer, converts it, gives it back, and repeats until one yields a picture. Two
// limits end the loop: a deadline for the whole call, which skipped frames do not extend, and
// READ_ATTEMPTS for a device that keeps delivering unusable data quickly.
bool V4l2Camera::read(std::vector<uint8_t>& frame, uint64_t* timestamp) {
    const uint64_t deadline = tick_ms() + CAMERA_FRAME_WAIT_MS;
    int attempts = 0;
    while (attempts < READ_ATTEMPTS) {
        const uint64_t now = tick_ms();
        // This check also guarantees that deadline - now is positive below; the values are
        // unsigned and would otherwise wrap to a huge wait.
        if (now >= deadline) {
            engine_log(LOG_ERROR, "lumora capture: no frame within %u ms", CAMERA_FRAME_WAIT_MS);
            return false;
        }
        pollfd wait{fd_, POLLIN, 0};
        const int ready = system_.poll(&wait, 1, static_cast<int>(deadline - now));
        if (ready < 0) {
            // A signal is no failure. The next round works out the remaining time anew, so
            // repeated signals do not prolong the wait.
            if (errno == EINTR) continue;
            engine_log(LOG_ERROR, "lumora capture: ReadSample 0x%08lx", static_cast<unsigned long>(code_of(errno)));
            return false;
        }
        if (ready == 0) continue;  // the deadline check above ends the wait

        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(VIDIOC_DQBUF, &buffer) != 0) {
            // Nothing ready after an error flag means the device failed without saying how.
            const int error = errno == EAGAIN && (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ? EIO : errno;
            // Poll reported something but no frame was there to take; waiting again is bounded by
            // the deadline.
            if (error == EAGAIN) continue;
            engine_log(LOG_ERROR, "lumora capture: ReadSample 0x%08lx", static_cast<unsigned long>(code_of(error)));
            return false;
        }
        // There is no mapping for such an index, so the buffer can be neither read nor queued
        // again; it counts as one failed attempt.
        if (buffer.index >= mappings_.size()) {
            ++attempts;
            continue;
        }
        const Mapping& mapping = mappings_[buffer.index];
        // The order of the conditions matters: the converter runs only once the reported length is
        // known to lie within the mapping, so it is not told to read beyond it. The conversion
        // also has to finish before the buffer is queued again, because the driver may then
        // overwrite it.
        const bool usable = (buffer.flags & V4L2_BUF_FLAG_ERROR) == 0 && buffer.bytesused > 0 &&
                            buffer.bytesused <= mapping.length &&
                            converter_.convert(layout_, static_cast<const uint8_t*>(mapping.address),
                                               buffer.bytesused, frame);
        // A buffer that cannot go back is lost to the stream; a frame already in hand is still handed
        // out, and a device that is gone shows on the next wait.
        if (!queue(buffer.index) && !usable) {
            engine_log(LOG_ERROR, "lumora capture: ReadSample 0x%08lx", static_cast<unsigned long>(code_of(errno)));
            return false;
        }
        if (!usable) {
            ++attempts;
            continue;
        }
        // Seconds and microseconds become 100-ns units: 1 s and 33333 us give 10000000 + 333330 =
        // 10333330.
        if (timestamp != nullptr) {
            *timestamp = static_cast<uint64_t>(buffer.timestamp.tv_sec) * 10000000u +
                         static_cast<uint64_t>(buffer.timestamp.tv_usec) * 10u;
        }
        return true;
    }
    return false;
}

// Undoes open() in reverse and can be called at any stage: without a descriptor it does nothing,
// and the flags skip steps that were not reached. Errors are ignored, since a device that was
// unplugged refuses these requests and the descriptor still has to be closed.
void V4l2Camera::release() {
    if (fd_ < 0) return;
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    // Unmapping comes before the buffers are freed because a driver may refuse, with EBUSY, to
    // free buffers that are still mapped.
    for (const Mapping& mapping : mappings_) system_.munmap(mapping.address, mapping.length);
    mappings_.clear();
    // A request with a count of 0 is how V4L2 frees the buffers.
    if (buffers_requested_) {
        v4l2_requestbuffers none{};
        none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        none.memory = V4L2_MEMORY_MMAP;
        xioctl(VIDIOC_REQBUFS, &none);
        buffers_requested_ = false;
    }
    system_.close(fd_);
    fd_ = -1;
}

}  // namespace

// Opens each node just long enough to query it, and leaves out those that cannot be opened or
// queried, do not capture video, or carry a card name starting with "Lumora".
std::vector<CameraEntry> camera_backend_list() {
    V4l2Interface& system = v4l2_system();
    std::vector<CameraEntry> cameras;
    for (const std::string& node : system.video_nodes()) {
        const int fd = system.open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability caps{};
        const bool read = system.ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
        // Closed before the result is looked at, so none of the `continue` lines below can leave a
        // descriptor open.
        system.close(fd);
        if (!read || (capture_caps(caps) & V4L2_CAP_VIDEO_CAPTURE) == 0) continue;
        const std::string name = card_name(caps);
        // A case-sensitive comparison of the first six characters: "Lumora Camera" is left out,
        // "lumora" stays.
        if (name.compare(0, 6, "Lumora") == 0) continue;
        const std::string stable = system.stable_name(node);
        // The stable name is preferred as the link because /dev/videoN numbers can change when
        // devices are plugged in again; the node is the fallback.
        cameras.push_back({wide_from_utf8(name), wide_from_utf8(stable.empty() ? node : stable)});
    }
    return cameras;
}

std::unique_ptr<CameraReader> camera_backend_open(const std::wstring& link, uint32_t wanted_width,
                                                  uint32_t wanted_height, std::string* error_text) {
    auto camera = std::make_unique<V4l2Camera>(v4l2_system());
    // On failure the error text is already written, and leaving the function destroys the camera,
    // which releases whatever open() had acquired.
    if (!camera->open(link, wanted_width, wanted_height, error_text)) return nullptr;
    return camera;
}

}  // namespace lumora
