/*
 * Serves one video stream to a host: it tracks the stream's size and running state and picks each
 * sample's picture from the frame channel or the test pattern. A start maps the section and writes
 * the size into its header. Samples then go out either through make_sample, which calls the host
 * back, or through prepare_sample followed by send_prepared_sample, which fills the host's buffer.
 * Both ways share the reader, the pattern buffer and the next sample time. One mutex guards the
 * changing state, and methods ending in _locked expect the caller to hold it.
 */
#include "stream_logic.h"

#include <cstring>

#include "frame_section.h"
#include "test_pattern.h"
#include "trace.h"

namespace lumora {

int64_t pacing_sleep_ms(int64_t next, int64_t now) {
    if (next <= now) return 0;
    // Since next > now here, the unsigned difference is the true distance even between the ends of
    // the int64_t range.
    const uint64_t ahead = static_cast<uint64_t>(next) - static_cast<uint64_t>(now);  // no signed overflow
    // The division rounds down: 333333 ahead gives 33 ms, 9999 gives 0. At 3333330 ahead the limit
    // is reached and the answer is 0.
    return ahead < 10 * SAMPLE_DURATION ? static_cast<int64_t>(ahead / 10000) : 0;
}

StreamLogic::StreamLogic(StreamEvents* events, StreamOptions options)
    : events_(events),
      section_name_(options.section_name.empty() ? frame_section_name() : options.section_name),
      tick_ms_(options.tick_ms ? std::move(options.tick_ms) : std::function<uint64_t()>(channel_tick_ms)) {
    reader_.on_slot_copied_for_testing = std::move(options.on_slot_copied);
}

// Defined here because the header only forward-declares FrameSection, and destroying the
// unique_ptr needs the complete type.
StreamLogic::~StreamLogic() = default;

// On failure section_ stays null and the stream runs on the pattern; the next start from a stopped
// or paused state tries again.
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

StreamResult StreamLogic::start_streaming(uint32_t width, uint32_t height) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A zero in either argument keeps both old values. This comes before the running check, so
        // a running stream can change size without a new announcement.
        if (width != 0 && height != 0 && (width != width_ || height != height_)) {
            width_ = width;
            height_ = height;
            prepared_ = SampleDue::nothing;  // of the old size
            reader_.drop_cache();
            // With no section held there is no header to update yet; open_section_locked writes
            // the size when it creates or opens one.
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
    // running_ is already set when the host is told, and a negative code from the host is returned
    // without undoing the start.
    return {StreamStatus::ok, events_ != nullptr ? events_->stream_started() : 0};
}

StreamResult StreamLogic::stop_streaming() {
    std::lock_guard<std::mutex> guard(lock_);
    if (shut_down_) return {StreamStatus::shut_down, 0};
    if (!running_) return {};
    running_ = false;
    prepared_ = SampleDue::nothing;
    return {StreamStatus::ok, events_ != nullptr ? events_->stream_stopped() : 0};
}

StreamResult StreamLogic::pause() {
    std::lock_guard<std::mutex> guard(lock_);
    if (shut_down_) return {StreamStatus::shut_down, 0};
    running_ = false;
    prepared_ = SampleDue::nothing;
    return {};
}

void StreamLogic::shutdown() {
    std::lock_guard<std::mutex> guard(lock_);
    if (shut_down_) return;
    shut_down_ = true;
    running_ = false;
    prepared_ = SampleDue::nothing;
    section_.reset();
}

// The answer is a snapshot, as the lock is released on return; make_sample does not check the
// running state again.
StreamResult StreamLogic::begin_request() {
    std::lock_guard<std::mutex> guard(lock_);
    if (shut_down_) return {StreamStatus::shut_down, 0};
    if (!running_) return {StreamStatus::not_running, 0};
    return {};
}

SampleFrame StreamLogic::sample_at_locked(int64_t now) const {
    SampleFrame frame;
    frame.width = width_;
    frame.height = height_;
    frame.bytes = static_cast<size_t>(nv12_frame_bytes(width_, height_));
    frame.time = now;
    frame.duration = SAMPLE_DURATION;
    return frame;
}

StreamResult StreamLogic::make_sample(int64_t now, const std::function<long(const SampleFrame&)>& deliver) {
    std::lock_guard<std::mutex> guard(lock_);
    SampleFrame frame = sample_at_locked(now);

    const ChannelView view = section_ != nullptr ? section_->view() : ChannelView{};
    // Without a section the reader gets an empty view and the sample falls back to the pattern.
    const ChannelReadResult read = reader_.read(view, width_, height_, tick_ms_());
    if (read.stale_to_report) {
        trace("SHARE producer stale (%lld ms), back to the pattern", static_cast<long long>(read.stale_ms));
    }
    frame.source = read.frame;
    frame.sequence = read.sequence;
    frame.publish_tick = read.publish_tick;
    if (read.frame == ChannelFrame::pattern) {
        // The index moves on when the pattern is drawn, so a failed delivery still uses up a
        // number.
        const uint64_t index = pattern_frame_index_++;
        // Zero-filled at each size change; the pattern rewrites all but the tail an odd size leaves.
        if (pattern_.size() != frame.bytes) pattern_.assign(frame.bytes, 0);
        fill_test_pattern(width_, height_, index, pattern_.data());
        frame.data = pattern_.data();
    } else {
        // This points into memory the reader owns, which is why deliver runs before the lock is
        // released.
        frame.data = read.data;
    }
    const long code = deliver ? deliver(frame) : 0;
    // Counted from now, not from the previous due time, so a late sample does not make the
    // following ones hurry to catch up.
    if (code >= 0) next_sample_time_ = now + SAMPLE_DURATION;
    return {StreamStatus::ok, code};
}

StreamResult StreamLogic::prepare_sample(bool pattern_due, SampleDue* due) {
    std::lock_guard<std::mutex> guard(lock_);
    // Cleared before the state checks, so a refused call also leaves nothing to send.
    prepared_ = SampleDue::nothing;
    if (due != nullptr) *due = SampleDue::nothing;
    if (shut_down_) return {StreamStatus::shut_down, 0};
    if (!running_) return {StreamStatus::not_running, 0};

    const ChannelView view = section_ != nullptr ? section_->view() : ChannelView{};
    const ChannelPeek peeked = reader_.peek(view, width_, height_, tick_ms_());
    if (peeked.stale_to_report) {
        trace("SHARE producer stale (%lld ms), back to the pattern", static_cast<long long>(peeked.stale_ms));
    }
    if (peeked.frame) {
        // A fresh engine frame: the pattern is not shown, and a frame already sent is not sent again.
        if (!(sent_any_ && peeked.sequence == last_sent_sequence_)) {
            prepared_ = SampleDue::engine_frame;
            // Only the announcement is kept, not the pixels; the copy happens in
            // send_prepared_sample, and the writer may have moved on by then.
            prepared_peek_ = peeked;
        }
    } else if (pattern_due) {
        const size_t bytes = static_cast<size_t>(nv12_frame_bytes(width_, height_));
        // Zero-filled at each size change; the pattern rewrites all but the tail an odd size leaves.
        if (pattern_.size() != bytes) pattern_.assign(bytes, 0);
        fill_test_pattern(width_, height_, pattern_frame_index_++, pattern_.data());
        prepared_ = SampleDue::pattern;
    }
    if (due != nullptr) *due = prepared_;
    return {};
}

bool StreamLogic::send_prepared_sample(int64_t now, uint8_t* destination, size_t capacity, SampleFrame* frame) {
    std::lock_guard<std::mutex> guard(lock_);
    const SampleDue what = prepared_;
    // Taken and cleared before any check, so a failed send also uses up the sample and the host
    // must prepare again.
    prepared_ = SampleDue::nothing;
    if (shut_down_ || !running_ || what == SampleDue::nothing || destination == nullptr) return false;
    SampleFrame made = sample_at_locked(now);
    made.data = destination;
    if (made.bytes > capacity) return false;
    if (what == SampleDue::pattern) {
        // pattern_ still holds exactly made.bytes here, because a size change clears prepared_.
        std::memcpy(destination, pattern_.data(), made.bytes);
        made.source = ChannelFrame::pattern;
    } else {
        const ChannelView view = section_ != nullptr ? section_->view() : ChannelView{};
        ChannelPeek peeked = prepared_peek_;
        bool good = false;
        // A copy is thrown away only when a newer frame was published during it: take that one. Frames
        // come tens of milliseconds apart and a copy takes a fraction of one, so a third try never fails
        // on a live writer.
        for (int attempt = 0; attempt < 3 && !good; ++attempt) {
            // The first try uses the kept announcement. A retry must peek again, since the old
            // sequence number no longer matches the slot.
            if (attempt > 0) {
                peeked = reader_.peek(view, width_, height_, tick_ms_());
                if (peeked.stale_to_report) {
                    trace("SHARE producer stale (%lld ms), back to the pattern",
                          static_cast<long long>(peeked.stale_ms));
                }
                if (!peeked.frame) break;
            }
            good = reader_.copy_frame(view, width_, height_, peeked.sequence, destination);
        }
        // The copy goes straight into destination, so after false the buffer may hold bytes of a
        // discarded frame.
        if (!good) return false;
        made.source = ChannelFrame::producer;
        made.sequence = peeked.sequence;
        made.publish_tick = peeked.publish_tick;
        // Without this flag, the initial last_sent_sequence_ of 0 would pass for a frame already
        // sent.
        sent_any_ = true;
        last_sent_sequence_ = peeked.sequence;
    }
    next_sample_time_ = now + SAMPLE_DURATION;
    if (frame != nullptr) *frame = made;
    return true;
}

ChannelView StreamLogic::channel_view() const {
    std::lock_guard<std::mutex> guard(lock_);
    return section_ != nullptr ? section_->view() : ChannelView{};
}

// Only the calculation runs under the lock; the host sleeps after the call returns.
int64_t StreamLogic::pacing_delay_ms(int64_t now) const {
    std::lock_guard<std::mutex> guard(lock_);
    return pacing_sleep_ms(next_sample_time_, now);
}

// This and the getters below each lock for one value, so width() followed by height() can straddle
// a size change made by another thread.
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
