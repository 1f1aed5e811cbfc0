/*
 * Keeps a stream's size, running state, section and sample clock behind one mutex, and chooses the
 * picture for each sample. start_streaming settles the size before it opens the section, so the
 * header carries the size the engine should produce. make_sample then asks the reader for an
 * engine or cached frame and draws the test pattern when there is neither. It does not test the
 * running state itself, so a host calls begin_request first.
 */
#include "stream_logic.h"

#include <cstring>

#include "frame_section.h"
#include "test_pattern.h"
#include "trace.h"

namespace lumora {

// Example: next 333333 and now 0 give 333333 / 10000 = 33 ms. From 3333330 units ahead the answer
// is 0, so a clock that jumped cannot stall the stream.
int64_t pacing_sleep_ms(int64_t next, int64_t now) {
    if (next <= now) return 0;
    const uint64_t ahead = static_cast<uint64_t>(next) - static_cast<uint64_t>(now);  // no signed overflow
    return ahead < 10 * SAMPLE_DURATION ? static_cast<int64_t>(ahead / 10000) : 0;
}

StreamLogic::StreamLogic(StreamEvents* events, StreamOptions options)
    : events_(events),
      section_name_(options.section_name.empty() ? frame_section_name() : options.section_name),
      tick_ms_(options.tick_ms ? std::move(options.tick_ms) : std::function<uint64_t()>(channel_tick_ms)) {}

// Defined here, where FrameSection is a complete type; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
StreamLogic::~StreamLogic() = default;

// The caller holds lock_. On failure section_ stays null, samples fall back on the pattern, and
// the next start from the stopped state tries again.
void StreamLogic::open_section_locked() {
    bool created = false;
    SectionFailure failure;
    section_ = FrameSection::create_or_open(section_name_, &created, &failure);
    if (section_ == nullptr) {
        trace("SHARE %s failed %lu", failure.step, failure.code);
        return;
    }
    channel_init_header(section_->view(), created, width_, height_);
    reader_.expect_new_frames(section_->view());
    trace("SHARE %s %s (%llu bytes)", created ? "created" : "opened", section_name_.c_str(),
          static_cast<unsigned long long>(FRAME_CHANNEL_SECTION_BYTES));
}

// The size is adopted before the running check, so a running stream can change size without an
// announcement. The lock is released between the two blocks; another thread may stop or shut down
// the stream there, which is why the state is tested under the second lock.
StreamResult StreamLogic::start_streaming(uint32_t width, uint32_t height) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // One zero is enough to keep both dimensions: 1920 x 0 changes nothing.
        if (width != 0 && height != 0 && (width != width_ || height != height_)) {
            width_ = width;
            height_ = height;
            reader_.drop_cache();
            if (section_ != nullptr) {
                channel_set_size(section_->view(), width_, height_);
                reader_.expect_new_frames(section_->view());
            }
        }
        trace("STR Start at %ux%u", width_, height_);
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (shut_down_) return {StreamStatus::shut_down, 0};
    if (running_) return {};
    if (section_ == nullptr) open_section_locked();
    running_ = true;
    // A negative code from the announcement is passed on, but the stream stays running.
    return {StreamStatus::ok, events_ != nullptr ? events_->stream_started() : 0};
}

StreamResult StreamLogic::stop_streaming() {
    std::lock_guard<std::mutex> guard(lock_);
    if (shut_down_) return {StreamStatus::shut_down, 0};
    if (!running_) return {};
    running_ = false;
    return {StreamStatus::ok, events_ != nullptr ? events_->stream_stopped() : 0};
}

StreamResult StreamLogic::pause() {
    std::lock_guard<std::mutex> guard(lock_);
    if (shut_down_) return {StreamStatus::shut_down, 0};
    // A stop after a pause finds the stream not running and so announces nothing.
    running_ = false;
    return {};
}

void StreamLogic::shutdown() {
    std::lock_guard<std::mutex> guard(lock_);
    if (shut_down_) return;
    shut_down_ = true;
    running_ = false;
    // Unmapping happens under the lock, so it cannot pull the section away from a make_sample in
    // progress. No stop is announced.
    section_.reset();
}

StreamResult StreamLogic::begin_request() {
    std::lock_guard<std::mutex> guard(lock_);
    if (shut_down_) return {StreamStatus::shut_down, 0};
    if (!running_) return {StreamStatus::not_running, 0};
    return {};
}

StreamResult StreamLogic::make_sample(int64_t now, const std::function<long(const SampleFrame&)>& deliver) {
    std::lock_guard<std::mutex> guard(lock_);
    SampleFrame frame;
    frame.width = width_;
    frame.height = height_;
    frame.bytes = static_cast<size_t>(nv12_frame_bytes(width_, height_));
    frame.time = now;
    frame.duration = SAMPLE_DURATION;

    const ChannelView view = section_ != nullptr ? section_->view() : ChannelView{};
    const ChannelReadResult read = reader_.read(view, width_, height_, tick_ms_());
    if (read.stale_to_report) {
        trace("SHARE producer stale (%lld ms), back to the pattern", static_cast<long long>(read.stale_ms));
    }
    frame.source = read.frame;
    frame.sequence = read.sequence;
    if (read.frame == ChannelFrame::pattern) {
        // Counts pattern frames alone, so the picture resumes where it left off after engine
        // frames. The index advances even when delivery fails.
        const uint64_t index = pattern_frame_index_++;
        // Zero-filled at each size change; the pattern rewrites all but the tail an odd size leaves.
        if (pattern_.size() != frame.bytes) pattern_.assign(frame.bytes, 0);
        fill_test_pattern(width_, height_, index, pattern_.data());
        frame.data = pattern_.data();
    } else {
        frame.data = read.data;
    }
    const long code = deliver ? deliver(frame) : 0;
    // Counted from now, not from the previous due time: a sample due at 333333 but made at 400000
    // puts the next at 733333, so lateness causes no burst.
    if (code >= 0) next_sample_time_ = now + SAMPLE_DURATION;
    return {StreamStatus::ok, code};
}

int64_t StreamLogic::pacing_delay_ms(int64_t now) const {
    std::lock_guard<std::mutex> guard(lock_);
    return pacing_sleep_ms(next_sample_time_, now);
}

// The getters lock because the fields are plain variables; the answer may be out of date once the
// lock is released.
bool StreamLogic::running() const {
    std::lock_guard<std::mutex> guard(lock_);
    return running_;
}
bool StreamLogic::is_shut_down() const {
    std::lock_guard<std::mutex> guard(lock_);
    return shut_down_;
}
uint32_t StreamLogic::width() const {
    std::lock_guard<std::mutex> guard(lock_);
    return width_;
}
uint32_t StreamLogic::height() const {
    std::lock_guard<std::mutex> guard(lock_);
    return height_;
}
bool StreamLogic::holds_section() const {
    std::lock_guard<std::mutex> guard(lock_);
    return section_ != nullptr;
}
int64_t StreamLogic::next_sample_time() const {
    std::lock_guard<std::mutex> guard(lock_);
    return next_sample_time_;
}
uint64_t StreamLogic::pattern_frame_index() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pattern_frame_index_;
}

}  // namespace lumora
