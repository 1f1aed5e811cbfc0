#include "pipewire_host.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "stuck_buffers.h"

namespace lumora {
namespace {

constexpr uint32_t SMALL_WIDTH = 1280;
constexpr uint32_t SMALL_HEIGHT = 720;
constexpr uint32_t LARGE_WIDTH = 1920;
constexpr uint32_t LARGE_HEIGHT = 1080;
constexpr uint32_t FRAMES_PER_SECOND = 30;
constexpr uint64_t TICK_NS = 1000000000ull / FRAMES_PER_SECOND;
// A loop that wakes late owes frames: they follow this soon after each other, up to this many; a longer
// stall is forgotten rather than made up in a burst.
constexpr uint64_t CATCH_UP_NS = 2000000;
constexpr uint64_t MAX_OWED_FRAMES = 3;
// A buffer busy this long is held by a video application that is gone (see stuck_buffers.h); looks at the
// buffers further apart than the gap (a paused stream) start watching again.
constexpr uint64_t STUCK_BUFFER_NS = 2000000000ull;
constexpr uint64_t STUCK_LOOK_GAP_NS = 500000000ull;

// Offers one fixed size and rate with no ranges, so a consumer can only take it or leave it. The
// pod lives in the builder's storage, which must outlive every use of the returned pointer.
const spa_pod* build_format(spa_pod_builder* builder, uint32_t width, uint32_t height) {
    spa_pod_frame frame;
    spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(builder, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(builder, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(builder, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(builder, SPA_MEDIA_SUBTYPE_raw);
    spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_id(builder, SPA_VIDEO_FORMAT_NV12);
    spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_size, 0);
    spa_pod_builder_rectangle(builder, width, height);
    spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_fraction(builder, FRAMES_PER_SECOND, 1);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
}

// Describes the memory wanted once the size is known. One block holds both NV12 planes back to
// back, so on_process deals with datas[0] alone.
const spa_pod* build_buffers(spa_pod_builder* builder, uint32_t width, uint32_t height) {
    spa_pod_frame frame;
    spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_prop(builder, SPA_PARAM_BUFFERS_buffers, 0);
    spa_pod_frame choice;
    spa_pod_builder_push_choice(builder, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_int(builder, 4);  // default, minimum, maximum
    spa_pod_builder_int(builder, 2);
    spa_pod_builder_int(builder, 16);
    spa_pod_builder_pop(builder, &choice);
    spa_pod_builder_prop(builder, SPA_PARAM_BUFFERS_blocks, 0);
    spa_pod_builder_int(builder, 1);
    spa_pod_builder_prop(builder, SPA_PARAM_BUFFERS_size, 0);
    // A full-size luma plane plus chroma at half that many bytes: 1280 x 720 gives 921600 + 460800
    // = 1382400 bytes.
    spa_pod_builder_int(builder, static_cast<int32_t>(width * height * 3 / 2));
    spa_pod_builder_prop(builder, SPA_PARAM_BUFFERS_stride, 0);
    // One byte per luma pixel and no row padding, the same layout that on_process declares in each
    // chunk.
    spa_pod_builder_int(builder, static_cast<int32_t>(width));
    return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
}

// Asks for room for a header beside each buffer; on_process puts the timestamp and sequence number
// there when it is present.
const spa_pod* build_header_meta(spa_pod_builder* builder) {
    spa_pod_frame frame;
    spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(builder, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(builder, SPA_META_Header);
    spa_pod_builder_prop(builder, SPA_PARAM_META_size, 0);
    spa_pod_builder_int(builder, sizeof(spa_meta_header));
    return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
}

uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// Watches the frame channel's sequence number on a thread of its own while the host streams, and
// signals the loop each time it moved: the writer wakes it (channel_wake_readers) right after a frame is
// published, so the loop hears of a frame within a thread wake-up, and the watcher costs nothing
// between frames. The loop then reads and verifies the frame as always; the signal is only a hint.
class FrameWatcher {
public:
    FrameWatcher(StreamBinding& binding, pw_loop* loop, spa_source* event)
        : binding_(binding), loop_(loop), event_(event), thread_([this] { run(); }) {}
    ~FrameWatcher() { stop(); }
    FrameWatcher(const FrameWatcher&) = delete;
    FrameWatcher& operator=(const FrameWatcher&) = delete;

    void set_watching(bool watching) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            watching_ = watching;
        }
        changed_.notify_all();
    }

    // Ends the thread; the binding's view is not touched afterwards.
    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> guard(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        const ChannelView view = binding_.channel_view();
        while (!done_.load()) {
            channel_wake_readers(view);  // out of a wait on the sequence number, however it raced with quit_
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread_.join();
    }

private:
    // How long one wait lasts: a writer that wakes nobody is still noticed this often, and a stopped
    // watcher goes idle after at most this.
    static constexpr uint32_t WAIT_MS = 100;

    void run() {
        bool have_seen = false;
        uint32_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock_);
                changed_.wait(guard, [this] { return quit_ || watching_; });
                if (quit_) break;
            }
            const ChannelView view = binding_.channel_view();
            if (!view) {
                std::unique_lock<std::mutex> guard(lock_);
                changed_.wait_for(guard, std::chrono::milliseconds(WAIT_MS), [this] { return quit_; });
                continue;
            }
            const uint32_t sequence = channel_sequence(view);
            if (!have_seen || sequence != seen) {
                have_seen = true;
                seen = sequence;
                pw_loop_signal_event(loop_, event_);
            }
            channel_wait_for_frame(view, seen, WAIT_MS);
        }
        done_.store(true);
    }

    StreamBinding& binding_;
    pw_loop* const loop_;
    spa_source* const event_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool watching_ = false;  // lock_
    bool quit_ = false;      // lock_
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class Host {
public:
    Host(StreamBinding& binding, const HostOptions& options) : binding_(binding), options_(options) {}

    int run() {
        loop_ = pw_main_loop_new(nullptr);
        if (loop_ == nullptr) return fail_to_start(errno != 0 ? errno : ENOMEM, "the PipeWire loop");
        pw_loop* loop = pw_main_loop_get_loop(loop_);
        pw_loop_add_signal(loop, SIGTERM, &Host::on_signal, this);
        pw_loop_add_signal(loop, SIGINT, &Host::on_signal, this);
        if (options_.parent_fd >= 0) {
            ::fcntl(options_.parent_fd, F_SETFL, ::fcntl(options_.parent_fd, F_GETFL) | O_NONBLOCK);
            parent_source_ = pw_loop_add_io(loop, options_.parent_fd, SPA_IO_IN | SPA_IO_HUP | SPA_IO_ERR,
                                            false, &Host::on_parent, this);
        }
        timer_ = pw_loop_add_timer(loop, &Host::on_tick, this);
        frame_event_ = pw_loop_add_event(loop, &Host::on_frame_published, this);
        watcher_ = std::make_unique<FrameWatcher>(binding_, loop, frame_event_);

        context_ = pw_context_new(loop, nullptr, 0);
        if (context_ == nullptr) return fail_to_start(errno != 0 ? errno : ENOMEM, "the PipeWire context");
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_ == nullptr) return fail_to_start(errno != 0 ? errno : ECONNREFUSED, "PipeWire");
        static const pw_core_events core_events = make_core_events();
        pw_core_add_listener(core_, &core_listener_, &core_events, this);

        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
            PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME, "Lumora", PW_KEY_NODE_DESCRIPTION, "Lumora",
            PW_KEY_NODE_NICK, "Lumora", nullptr);
        stream_ = pw_stream_new(core_, "Lumora", props);
        if (stream_ == nullptr) return fail_to_start(errno != 0 ? errno : ENOMEM, "the stream");
        static const pw_stream_events stream_events = make_stream_events();
        pw_stream_add_listener(stream_, &stream_listener_, &stream_events, this);

        uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const bool large_first = binding_.prefer_1080p();
        const spa_pod* formats[2];
        formats[0] = build_format(&builder, large_first ? LARGE_WIDTH : SMALL_WIDTH,
                                  large_first ? LARGE_HEIGHT : SMALL_HEIGHT);
        formats[1] = build_format(&builder, large_first ? SMALL_WIDTH : LARGE_WIDTH,
                                  large_first ? SMALL_HEIGHT : LARGE_HEIGHT);
        const int connected = pw_stream_connect(
            stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), formats, 2);
        if (connected < 0) return fail_to_start(-connected, "the stream");

        pw_main_loop_run(loop_);
        return finish();
    }

    ~Host() {
        watcher_.reset();
        if (stream_ != nullptr) pw_stream_destroy(stream_);
        if (core_ != nullptr) pw_core_disconnect(core_);
        if (context_ != nullptr) pw_context_destroy(context_);
        if (loop_ != nullptr) pw_main_loop_destroy(loop_);
    }

private:
    static pw_core_events make_core_events() {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = &Host::on_core_error;
        return events;
    }
    static pw_stream_events make_stream_events() {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &Host::on_state_changed;
        events.param_changed = &Host::on_param_changed;
        events.process = &Host::on_process;
        events.add_buffer = &Host::on_add_buffer;
        events.remove_buffer = &Host::on_remove_buffer;
        return events;
    }

    // Speaks once: the descriptor is closed and set to -1 after the first line, so later calls do
    // nothing. An error after "ready" therefore shows only in the exit code.
    void report_ready(const char* line) {
        if (options_.ready_fd < 0) return;
        const ssize_t written = ::write(options_.ready_fd, line, std::strlen(line));
        (void)written;
        ::close(options_.ready_fd);
        options_.ready_fd = -1;
    }

    int fail_to_start(int error, const char* what) {
        std::fprintf(stderr, "lumo-source: could not create %s: %s\n", what, std::strerror(error));
        char line[32];
        std::snprintf(line, sizeof line, "error %d\n", error);
        report_ready(line);
        watcher_.reset();
        binding_.shutdown();
        return 2;
    }

    int finish() {
        stop_logic();
        watcher_.reset();
        binding_.shutdown();
        if (failed_) {
            char line[32];
            std::snprintf(line, sizeof line, "error %d\n", failure_);
            report_ready(line);
            return ready_seen_ ? 3 : 2;
        }
        return 0;
    }

    // Keeps the first error, since one fault often sets off others: a core error may be followed
    // by a stream state change with a less telling code.
    void quit_with_failure(int error) {
        if (!failed_) {
            failed_ = true;
            failure_ = error;
        }
        pw_main_loop_quit(loop_);
    }

    // While the stream is streaming with a format, an engine frame goes out as soon as the watcher says
    // the sequence number moved, and the 30 Hz clock sends the test pattern while no engine frame is
    // fresh. Its ticks are due at fixed times (start + n / 30 s), so a late wake-up does not lose a
    // pattern frame: the next one follows shortly after.
    void set_ticking(bool ticking) {
        if (ticking == ticking_) return;
        ticking_ = ticking;
        pending_ = false;
        if (watcher_ != nullptr) watcher_->set_watching(ticking);
        if (ticking) {
            next_due_ns_ = monotonic_ns();
            arm_timer();
        } else {
            timespec off{0, 0};
            pw_loop_update_timer(pw_main_loop_get_loop(loop_), timer_, &off, &off, false);
        }
    }

    // Sets a one-shot, absolute expiry. Say a frame due at 0 ms is handled at 70 ms: on_tick moves
    // the due time to 33.3, so the timer fires at 72; the next due time, 66.7, has also passed,
    // giving 74; after that comes 100, back on the original grid.
    void arm_timer() {
        const uint64_t now = monotonic_ns();
        if (next_due_ns_ + MAX_OWED_FRAMES * TICK_NS < now) next_due_ns_ = now;  // too far behind: forget it
        const uint64_t at = next_due_ns_ > now ? next_due_ns_ : now + CATCH_UP_NS;
        timespec value{static_cast<time_t>(at / 1000000000ull), static_cast<long>(at % 1000000000ull)};
        timespec once{0, 0};
        pw_loop_update_timer(pw_main_loop_get_loop(loop_), timer_, &value, &once, true);
    }

    // The stream logic: started by a negotiated format (at its size) or by streaming again (same size);
    // stopped by a pause, by the format going away and at shutdown.
    void start_logic(uint32_t width, uint32_t height) {
        binding_.start(width, height);
        logic_running_ = true;
    }
    void stop_logic() {
        // The clock stops first, and even when the logic is not running, so no tick asks a stopped
        // binding for a frame.
        set_ticking(false);
        if (!logic_running_) return;
        binding_.stop();
        logic_running_ = false;
    }

    // The loop delivers signals as ordinary events, outside signal-handler context, so quitting
    // from here is allowed. failed_ stays unset and the run ends with 0.
    static void on_signal(void* data, int) { pw_main_loop_quit(static_cast<Host*>(data)->loop_); }

    static void on_parent(void* data, int fd, uint32_t mask) {
        Host* host = static_cast<Host*>(data);
        char scratch[64];
        // The bytes themselves are discarded; what counts is end of file (0) or a real error.
        // EAGAIN and EINTR only mean there is nothing to read now.
        const ssize_t got = ::read(fd, scratch, sizeof scratch);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR) || (mask & (SPA_IO_HUP | SPA_IO_ERR))) {
            // Gone for good: stop watching (a hung-up pipe stays readable) and shut down.
            pw_loop_destroy_source(pw_main_loop_get_loop(host->loop_), host->parent_source_);
            host->parent_source_ = nullptr;
            pw_main_loop_quit(host->loop_);
        }
    }

    // Sends what the channel holds: a new engine frame, else (on the clock) the pattern while no engine
    // frame is fresh; nothing for an engine frame already sent.
    void send(bool pattern_due) {
        if (!ticking_ || !binding_.prepare(pattern_due)) return;
        pending_ = true;
        pw_stream_trigger_process(stream_);
    }

    static void on_tick(void* data, uint64_t) {
        Host* host = static_cast<Host*>(data);
        if (!host->ticking_) return;
        host->next_due_ns_ += TICK_NS;
        host->send(true);
        host->arm_timer();
    }

    static void on_frame_published(void* data, uint64_t) { static_cast<Host*>(data)->send(false); }

    static void on_core_error(void* data, uint32_t id, int, int res, const char* message) {
        Host* host = static_cast<Host*>(data);
        std::fprintf(stderr, "lumo-source: PipeWire error on %u: %s (%s)\n", id, message, std::strerror(res < 0 ? -res : res));
        // Only an error on the core object itself ends the run; errors on other objects are just
        // logged. A non-negative result carries no errno, so EPIPE stands in.
        if (id == PW_ID_CORE) host->quit_with_failure(res < 0 ? -res : EPIPE);
    }

    static void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        Host* host = static_cast<Host*>(data);
        switch (state) {
        case PW_STREAM_STATE_ERROR:
            std::fprintf(stderr, "lumo-source: the stream failed: %s\n", error != nullptr ? error : "");
            host->quit_with_failure(EPROTO);
            break;
        case PW_STREAM_STATE_UNCONNECTED:
            // Losing the connection counts as a failure only once the stream has been ready.
            if (host->ready_seen_) host->quit_with_failure(ECONNRESET);
            break;
        case PW_STREAM_STATE_PAUSED:
            // The first pause means the node is set up on the server, which is the moment to
            // report success. Later pauses only stop the logic.
            if (!host->ready_seen_) {
                host->ready_seen_ = true;
                host->report_ready("ready\n");
            }
            host->stop_logic();
            break;
        case PW_STREAM_STATE_STREAMING:
            // Without a negotiated size there is nothing to render, so neither the logic nor the
            // clock starts.
            if (host->width_ == 0) break;
            // After a pause the logic is stopped and is restarted here with 0 x 0, meaning the
            // size it had. After a fresh format it is already running and only the clock is
            // missing.
            if (!host->logic_running_) host->start_logic(0, 0);
            host->set_ticking(true);
            break;
        default:
            break;
        }
    }

    static void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
        Host* host = static_cast<Host*>(data);
        if (id != SPA_PARAM_Format) return;
        if (param == nullptr) {
            // The last consumer left.
            host->stop_logic();
            host->width_ = host->height_ = 0;
            return;
        }
        spa_video_info_raw info{};
        // NV12 shares one chroma pair among 2 x 2 pixels, so 2 x 2 is the smallest usable picture.
        if (spa_format_video_raw_parse(param, &info) < 0 || info.format != SPA_VIDEO_FORMAT_NV12 ||
            info.size.width < 2 || info.size.height < 2) {
            // Puts the stream into its error state, so on_state_changed then ends the run with
            // EPROTO.
            pw_stream_set_error(host->stream_, -EINVAL, "unsupported format");
            return;
        }
        host->width_ = info.size.width;
        host->height_ = info.size.height;
        // A new size is adopted at once, even while streaming: the engine reads it from the channel.
        host->start_logic(host->width_, host->height_);

        uint8_t storage[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        // Both pods share the storage above, which must live until pw_stream_update_params
        // returns.
        const spa_pod* params[2] = {build_buffers(&builder, host->width_, host->height_),
                                    build_header_meta(&builder)};
        pw_stream_update_params(host->stream_, params, 2);
    }

    static uint32_t* busy_count(pw_buffer* buffer) {
        auto* busy = static_cast<spa_meta_busy*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Busy, sizeof(spa_meta_busy)));
        return busy != nullptr ? &busy->count : nullptr;
    }
    static void on_add_buffer(void* data, pw_buffer* buffer) {
        Host* host = static_cast<Host*>(data);
        host->stuck_.add(busy_count(buffer));
        ++host->buffer_count_;
    }
    static void on_remove_buffer(void* data, pw_buffer* buffer) {
        Host* host = static_cast<Host*>(data);
        host->stuck_.remove(busy_count(buffer));
        --host->buffer_count_;
    }

    // A free buffer for the prepared frame. The stream answers EBUSY for a buffer a consumer still holds
    // and moves that one to the back, so the others are tried before the frame is given up; counters a
    // dead consumer left up are put down first.
    pw_buffer* dequeue_free_buffer() {
        const int taken = stuck_.reclaim(monotonic_ns());
        if (taken > 0) {
            std::fprintf(stderr,
                         "lumo-source: took back %d buffer%s held for over %llu s by a video application that is "
                         "gone\n",
                         taken, taken == 1 ? "" : "s", static_cast<unsigned long long>(STUCK_BUFFER_NS / 1000000000ull));
        }
        for (int tries = 0; tries < (buffer_count_ > 0 ? buffer_count_ : 1); ++tries) {
            errno = 0;
            pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
            if (buffer != nullptr || errno != EBUSY) return buffer;
        }
        return nullptr;
    }

    // Each buffer's header meta carries the engine frame's sequence number (`seq`, 0 for the test
    // pattern) and its publish time (`pts`, monotonic nanoseconds, from the channel's millisecond
    // heartbeat; the pattern's is the time it is sent).
    static void on_process(void* data) {
        Host* host = static_cast<Host*>(data);
        if (!host->pending_) return;  // only a prepared frame goes out
        pw_buffer* buffer = host->dequeue_free_buffer();
        if (buffer == nullptr) return;  // the consumers hold every buffer: this frame is skipped
        host->pending_ = false;
        spa_buffer* spa = buffer->buffer;
        spa_data& plane = spa->datas[0];
        FilledFrame filled;
        if (plane.data != nullptr && host->binding_.fill(static_cast<uint8_t*>(plane.data), plane.maxsize, &filled)) {
            plane.chunk->offset = 0;
            plane.chunk->size = filled.width * filled.height * 3 / 2;
            plane.chunk->stride = static_cast<int32_t>(filled.width);
            plane.chunk->flags = 0;
        } else {
            plane.chunk->size = 0;
            plane.chunk->flags = SPA_CHUNK_FLAG_CORRUPTED;
        }
        auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)));
        if (header != nullptr) {
            header->flags = 0;
            header->offset = 0;
            header->pts = static_cast<int64_t>(filled.sequence != 0 ? filled.publish_tick * 1000000ull : monotonic_ns());
            header->dts_offset = 0;
            header->seq = filled.sequence;
        }
        pw_stream_queue_buffer(host->stream_, buffer);
    }

    StreamBinding& binding_;
    HostOptions options_;
    pw_main_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_source* timer_ = nullptr;
    spa_source* frame_event_ = nullptr;
    std::unique_ptr<FrameWatcher> watcher_;  // stopped before the binding shuts down
    bool pending_ = false;                   // a frame was prepared for the next buffer
    int buffer_count_ = 0;                   // the stream's buffers now
    StuckBuffers stuck_{STUCK_BUFFER_NS, STUCK_LOOK_GAP_NS};  // their busy counters
    spa_hook core_listener_{};
    spa_hook stream_listener_{};
    uint32_t width_ = 0;  // the negotiated size; 0 while no format is set
    uint32_t height_ = 0;
    uint64_t next_due_ns_ = 0;  // when the next frame is due, monotonic ns
    spa_source* parent_source_ = nullptr;
    bool ticking_ = false;
    // True between binding_.start() and binding_.stop(). It can be true while ticking_ is false,
    // when a format is set but streaming has not begun.
    bool logic_running_ = false;
    bool ready_seen_ = false;
    bool failed_ = false;
    // An errno value, meaningful only while failed_ is true.
    int failure_ = 0;
};

}  // namespace

// Blocks for the whole life of the source and returns the process-style code from Host::run(). The
// inner scope destroys the host, and with it all PipeWire objects, before pw_deinit() runs.
int run_pipewire_host(StreamBinding& binding, const HostOptions& options) {
    pw_init(nullptr, nullptr);
    int result = 0;
    {
        Host host(binding, options);
        result = host.run();
    }
    pw_deinit();
    return result;
}

}  // namespace lumora
