#include "output/frame_publisher.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine_log.h"
#include "frame_channel.h"
#include "frame_section.h"
#include "output/frame_publisher_testing.h"
#include "output/rgba_to_nv12.h"
#include "racy_copy.h"

namespace lumora {

namespace {

// Least time between two attempts to open the section, so that a frame loop without a reader does
// not retry on every frame.
constexpr uint64_t CONNECT_SPACING_MS = 500;

constexpr const char* STATUS_NOT_CONNECTED = "not connected yet";
constexpr const char* STATUS_CAMERA_READY = "Camera ready. Choose \"Lumora\" as the camera in your video app.";
constexpr const char* STATUS_CANNOT_REACH = "Cannot reach the camera driver. Reinstalling Lumora usually fixes this.";
constexpr const char* STATUS_OTHER_VERSION = "The installed camera driver is a different version. Reinstall Lumora.";
constexpr const char* STATUS_CONNECTED = "connected";
constexpr const char* STATUS_CLOSED = "The video app closed the camera.";

}  // namespace

struct FramePublisher {
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<FrameSection> section;  // set exactly while connected
    uint64_t region_size = 0;
    uint64_t last_attempt = 0;
    bool attempted = false;
    std::string status = STATUS_NOT_CONNECTED;
    std::string section_name;
    std::function<uint64_t()> tick_ms;
    bool inconsistent_logged = false;  // one log line per connection for a header that contradicts itself
};

namespace {

FramePublisher* make_publisher(uint32_t width, uint32_t height, std::string section_name,
                               std::function<uint64_t()> tick_ms) {
    auto publisher = std::make_unique<FramePublisher>();
    publisher->width = width;
    publisher->height = height;
    publisher->section_name = std::move(section_name);
    publisher->tick_ms = std::move(tick_ms);
    return publisher.release();
}

// Resetting the section ends its mapping, so a caller must not touch a ChannelView taken from it
// afterwards.
void disconnect(FramePublisher* publisher, const char* status) {
    publisher->section.reset();
    publisher->region_size = 0;
    publisher->status = status;
}

bool publisher_connect(FramePublisher* publisher) {
    const uint64_t now = publisher->tick_ms();
    // The flag lets the first attempt through even when the clock still reads below 500. After an
    // attempt at 1000 ms, a call at 1499 is refused and leaves the status alone, while one at 1500
    // tries again. Successful attempts count too, so a connection lost soon after opening waits
    // out the rest of the interval.
    if (publisher->attempted && now - publisher->last_attempt < CONNECT_SPACING_MS) return false;
    publisher->attempted = true;
    publisher->last_attempt = now;

    SectionFailure failure;
    std::unique_ptr<FrameSection> section = FrameSection::open_existing(publisher->section_name, &failure);
    if (section == nullptr) {
        // A section that does not exist is the normal idle state, so the user is told the camera
        // is ready; other failures to open are reported as a driver problem.
        publisher->status = failure.kind == SectionFailureKind::not_found ? STATUS_CAMERA_READY : STATUS_CANNOT_REACH;
        return false;
    }
    const ChannelView view = section->view();
    if (!channel_header_valid(view)) {
        publisher->status = STATUS_OTHER_VERSION;
        return false;  // the section is unmapped and closed with its owner
    }
    const ChannelHeaderSnapshot header = channel_snapshot(view);
    publisher->section = std::move(section);
    publisher->region_size = view.size;
    publisher->status = STATUS_CONNECTED;
    publisher->inconsistent_logged = false;
    // A different size does not refuse the connection, because each frame brings its own size to
    // publisher_publish and is checked there.
    if (header.width != publisher->width || header.height != publisher->height) {
        engine_log(LOG_INFO, "lumora publisher: the video app negotiated %ux%u", header.width, header.height);
    }
    engine_log(LOG_INFO, "lumora publisher: connected to %s (%ux%u)", publisher->section_name.c_str(),
               publisher->width, publisher->height);
    return true;
}

}  // namespace

FramePublisher* publisher_create(uint32_t width, uint32_t height) {
    // The section name is fetched once here and reused for every later reconnect.
    return make_publisher(width, height, frame_section_name(), channel_tick_ms);
}

FramePublisher* publisher_create_for_testing(uint32_t width, uint32_t height, const std::string& section_name,
                                             std::function<uint64_t()> tick_ms) {
    return make_publisher(width, height, section_name, std::move(tick_ms));
}

bool publisher_consumer_size(const FramePublisher* publisher, uint32_t* width, uint32_t* height) {
    if (publisher == nullptr || publisher->section == nullptr) return false;
    // Asked of the section on each call instead of being cached at connect.
    return channel_consumer_size(publisher->section->view(), width, height);
}

namespace {

// One frame into the next slot: `convert(nv12)` writes the frame's NV12 bytes there.
template <typename Convert>
bool publish(FramePublisher* publisher, uint32_t width, uint32_t height, uint64_t capture_time, Convert convert) {
    if (publisher->section == nullptr && !publisher_connect(publisher)) return false;

    const ChannelView view = publisher->section->view();
    // NV12 needs even sizes; the negotiated size always is, so an odd frame is simply not the right size.
    if ((width & 1u) != 0 || (height & 1u) != 0) return false;
    const ChannelSlot slot = channel_begin_write(view, width, height);
    switch (slot.status) {
    case ChannelWrite::size_mismatch:
        return false;
    case ChannelWrite::region_too_small:
        disconnect(publisher, STATUS_OTHER_VERSION);
        return false;
    default:
        break;
    }
    publisher->width = width;
    publisher->height = height;
    switch (slot.status) {
    case ChannelWrite::magic_gone:
        disconnect(publisher, STATUS_CLOSED);
        return false;
    case ChannelWrite::header_inconsistent:
        // Either a size update caught half-way (it settles by the next frame) or a damaged header.
        if (!publisher->inconsistent_logged) {
            const ChannelHeaderSnapshot header = channel_snapshot(view);
            engine_log(LOG_WARNING, "lumora publisher: the section header does not add up (%ux%u, %u frame bytes); frame dropped",
                       header.width, header.height, header.frame_bytes);
            publisher->inconsistent_logged = true;
        }
        return false;
    default:
        break;
    }
    // Converted straight into the slot: at 1920 x 1080, 0.91 ms a frame through a staging frame copied in
    // bands, 0.67 ms in place (frame_channel_bench; the conversion alone takes 0.67 ms). A reader copying
    // the slot meanwhile throws its copy away by the sequence number, as it does for a copied frame.
    if (slot.frame_bytes != nv12_frame_bytes(width, height)) return false;
    {
        const RacyWrites in_place;
        convert(channel_slot_bytes(slot));
    }
    channel_commit_write(view, slot, capture_time, publisher->tick_ms());
    return true;
}

}  // namespace

bool publisher_publish(FramePublisher* publisher, const uint8_t* rgba, uint32_t width, uint32_t height,
                       uint64_t capture_time) {
    if (publisher == nullptr || rgba == nullptr) return false;
    return publish(publisher, width, height, capture_time,
                   [&](uint8_t* nv12) { rgba_to_nv12(rgba, width, height, nv12); });
}

bool publisher_publish_rows(FramePublisher* publisher, const uint8_t* const* rows, uint32_t width, uint32_t height,
                            uint64_t capture_time, const RowsConverted& converted) {
    if (publisher == nullptr || rows == nullptr) return false;
    if (!converted) {
        return publish(publisher, width, height, capture_time,
                       [&](uint8_t* nv12) { rgba_rows_to_nv12(rows, width, height, 0, height, nv12); });
    }
    // Bands of 16 rows (even, as NV12's row pairs): the rows of a band, 80 KB at 1280 pixels, are still in
    // the first two cache levels for the work after them. Conversion and preview at 1280 x 720 took 0.63 ms
    // as two sweeps over the rows and 0.55 ms in bands of 16; at 1920 x 1080 2.0 and 1.4 ms (one core,
    // pictures in the third level as after the smoothing).
    constexpr uint32_t BAND_ROWS = 16;
    return publish(publisher, width, height, capture_time, [&](uint8_t* nv12) {
        for (uint32_t begin = 0; begin < height; begin += BAND_ROWS) {
            const uint32_t end = std::min(height, begin + BAND_ROWS);
            rgba_rows_to_nv12(rows, width, height, begin, end, nv12);
            converted(begin, end);
        }
    });
}

const char* publisher_status_text(const FramePublisher* publisher) {
    // The pointer refers to the publisher's own string, which connecting and disconnecting
    // overwrite.
    return publisher == nullptr ? "" : publisher->status.c_str();
}

void publisher_destroy(FramePublisher* publisher) { delete publisher; }

}  // namespace lumora
