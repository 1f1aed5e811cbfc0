/*
 * Tests the stream logic against a real frame section, with the test itself playing both the host
 * and the engine. The fixture gives stream and engine one hand-moved millisecond clock, so frames
 * turn stale exactly when a test says so. Frames are filled with a single byte value, which lets a
 * test recognise the one it received. Most cases start a stream, publish through a second mapping
 * of the same section, and then pull samples or use the prepare and send pair. Separate cases
 * cover the pacing arithmetic, a section that cannot be opened, and several threads at once.
 */
#include "stream_logic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "frame_section.h"
#include "test_pattern.h"
#include "testing/test_process.h"

namespace lumora {
namespace {

// Counts the announcements. Plain integers are enough even in the threaded test, because the
// stream calls these with its mutex held and the test reads them after joining its threads.
class RecordingEvents : public StreamEvents {
public:
    long stream_started() override {
        ++started;
        return started_code;
    }
    long stream_stopped() override {
        ++stopped;
        return 0;
    }
    int started = 0;
    int stopped = 0;
    // Set by a test before the start to see how the stream passes a host's code back.
    long started_code = 0;
};

class StreamLogicTest : public ::testing::Test {
protected:
    // Removing the section before the test as well as after it keeps a leftover from an
    // interrupted run from being opened with old contents.
    void SetUp() override { remove_frame_section_for_testing(name_); }
    void TearDown() override { remove_frame_section_for_testing(name_); }

    // The lambda reads now_ms_ on each call, so changing the field moves the clock of a stream
    // that already exists.
    StreamOptions options() { return StreamOptions{name_, [this] { return now_ms_; }, {}}; }

    // The engine's side: opens the section and writes frame `value` of w x h at the current tick.
    ChannelWrite engine_publishes(uint8_t value, uint32_t w = 1280, uint32_t h = 720) {
        SectionFailure failure;
        auto writer = FrameSection::open_existing(name_, &failure);
        // Only a stream creates the section here. If none has, this value is not ready, so an
        // ASSERT_EQ on ready stops the test.
        if (writer == nullptr) return ChannelWrite::magic_gone;
        const std::vector<uint8_t> frame(nv12_frame_bytes(w, h), value);
        // Width and height are the engine's own idea of the size, which lets a test publish at a
        // size the header no longer asks for.
        return channel_write_frame(writer->view(), frame.data(), w, h, 0, now_ms_);
    }
    FrameChannelHeader header() {
        SectionFailure failure;
        auto view = FrameSection::open_existing(name_, &failure);
        // Copied by value while the local mapping is still open; a pointer into it would dangle
        // after the return. A section that cannot be opened gives a default header.
        return view == nullptr ? FrameChannelHeader{} : *view->view().header();
    }
    // One sample: what it carried.
    SampleFrame sample(StreamLogic& stream, int64_t now = 1'000'000, std::vector<uint8_t>* copy = nullptr) {
        SampleFrame seen;
        const StreamResult result = stream.make_sample(now, [&](const SampleFrame& frame) {
            seen = frame;
            if (copy != nullptr) copy->assign(frame.data, frame.data + frame.bytes);
            // The frame's memory is valid only inside the callback, so the pointer is cleared
            // before the copy leaves it. A test that needs the pixels passes a vector.
            seen.data = nullptr;
            return 0L;
        });
        EXPECT_EQ(result.status, StreamStatus::ok);
        return seen;
    }

    const std::string name_ = testing::test_section_name("stream-test");
    // Heartbeat time in milliseconds, used both as the stream's tick and as the engine's publish
    // tick.
    uint64_t now_ms_ = 50'000;
    RecordingEvents events_;
};

// Walks one stream through its whole life. The counters in events_ must move only when the running
// state really changes, and not at all after shutdown.
TEST_F(StreamLogicTest, StartStopPauseAndShutdownAnnounceOnlyRealTransitions) {
    StreamLogic stream(&events_, options());
    EXPECT_EQ(stream.begin_request().status, StreamStatus::not_running) << "before any start";
    EXPECT_FALSE(stream.holds_section());

    EXPECT_EQ(stream.start_streaming(1280, 720).status, StreamStatus::ok);
    EXPECT_TRUE(stream.running());
    EXPECT_TRUE(stream.holds_section());
    EXPECT_EQ(stream.start_streaming(1280, 720).status, StreamStatus::ok);
    EXPECT_EQ(events_.started, 1) << "a second start while running announces nothing";
    EXPECT_EQ(stream.begin_request().status, StreamStatus::ok);

    EXPECT_EQ(stream.pause().status, StreamStatus::ok);
    EXPECT_FALSE(stream.running());
    EXPECT_EQ(stream.begin_request().status, StreamStatus::not_running);
    EXPECT_EQ(events_.stopped, 0) << "pausing is silent";

    // The pause cleared the running state silently, so this start counts as a real one and brings
    // the number of starts to 2.
    EXPECT_EQ(stream.start_streaming(0, 0).status, StreamStatus::ok);  // resume keeps the size
    EXPECT_EQ(events_.started, 2);
    EXPECT_EQ(stream.width(), 1280u);

    EXPECT_EQ(stream.stop_streaming().status, StreamStatus::ok);
    EXPECT_EQ(stream.stop_streaming().status, StreamStatus::ok);
    EXPECT_EQ(events_.stopped, 1);
    EXPECT_TRUE(stream.holds_section()) << "stopping keeps the section";

    stream.shutdown();
    // The second call finds the stream already shut down and returns at once.
    stream.shutdown();
    EXPECT_FALSE(stream.holds_section());
    EXPECT_EQ(stream.begin_request().status, StreamStatus::shut_down);
    EXPECT_EQ(stream.start_streaming(1280, 720).status, StreamStatus::shut_down);
    EXPECT_EQ(stream.stop_streaming().status, StreamStatus::shut_down);
    EXPECT_EQ(stream.pause().status, StreamStatus::shut_down);
    EXPECT_EQ(events_.started, 2);
}

// The status speaks only for the stream's own state, so a host's failure code leaves it ok and
// shows up in host_code alone.
TEST_F(StreamLogicTest, AnnouncementResultIsPassedBack) {
    events_.started_code = -42;
    StreamLogic stream(&events_, options());
    const StreamResult result = stream.start_streaming(1280, 720);
    EXPECT_EQ(result.status, StreamStatus::ok);
    EXPECT_EQ(result.host_code, -42);
}

TEST_F(StreamLogicTest, NewSizeIsWrittenIntoTheHeaderAtOnceAndDropsTheCachedFrame) {
    StreamLogic stream(&events_, options());
    stream.start_streaming(1280, 720);
    FrameChannelHeader h = header();
    EXPECT_EQ(h.magic, FRAME_CHANNEL_MAGIC);
    EXPECT_EQ(h.width, 1280u);
    // One byte of brightness per pixel plus half as much colour: 1280 x 720 x 3 / 2 = 1382400
    // bytes.
    EXPECT_EQ(h.frame_bytes, 1280u * 720u * 3u / 2u);

    ASSERT_EQ(engine_publishes(7), ChannelWrite::ready);
    // This read also leaves the 720p frame in the reader's cache, which the size change below has
    // to drop.
    EXPECT_EQ(sample(stream).source, ChannelFrame::producer);

    // The stream is running, so this call only takes the new size; the count of starts stays at 1.
    stream.start_streaming(1920, 1080);
    h = header();
    EXPECT_EQ(h.width, 1920u);
    EXPECT_EQ(h.height, 1080u);
    EXPECT_EQ(h.frame_bytes, 1920u * 1080u * 3u / 2u);
    EXPECT_EQ(events_.started, 1);

    const SampleFrame after = sample(stream);
    EXPECT_EQ(after.source, ChannelFrame::pattern) << "no 720p frame is served from the cache";
    EXPECT_EQ(after.bytes, 1920u * 1080u * 3u / 2u);
    // The engine still writes 1280 x 720 while the header already says 1920 x 1080, so the channel
    // refuses the frame.
    EXPECT_EQ(engine_publishes(8), ChannelWrite::size_mismatch);
    ASSERT_EQ(engine_publishes(9, 1920, 1080), ChannelWrite::ready);
    EXPECT_EQ(sample(stream).source, ChannelFrame::producer);
}

TEST_F(StreamLogicTest, SamplesCarryTheEngineFrameItsCacheOrTheMovingPattern) {
    StreamLogic stream(&events_, options());
    stream.start_streaming(1280, 720);

    std::vector<uint8_t> frame;
    SampleFrame s = sample(stream, 1, &frame);
    EXPECT_EQ(s.source, ChannelFrame::pattern);
    // The pattern depends only on size and index, so a whole frame can be compared with one drawn
    // separately.
    EXPECT_EQ(frame, make_test_pattern(1280, 720, 0));
    s = sample(stream, 2, &frame);
    EXPECT_EQ(frame, make_test_pattern(1280, 720, 1)) << "the band moves on with every pattern frame";
    EXPECT_EQ(stream.pattern_frame_index(), 2u);

    ASSERT_EQ(engine_publishes(33), ChannelWrite::ready);
    s = sample(stream, 3, &frame);
    EXPECT_EQ(s.source, ChannelFrame::producer);
    EXPECT_EQ(s.sequence, 1u);
    EXPECT_EQ(frame, std::vector<uint8_t>(1280 * 720 * 3 / 2, 33));
    // Nothing new was published and the clock stands still, so the same frame comes back, this
    // time marked as cached.
    s = sample(stream, 4, &frame);
    EXPECT_EQ(s.source, ChannelFrame::cached);
    EXPECT_EQ(frame[0], 33);

    // Far enough to make the last frame stale. The pattern then resumes at index 2, because the
    // engine and cached samples in between used no pattern index.
    now_ms_ += 1001;  // the engine went quiet
    s = sample(stream, 5, &frame);
    EXPECT_EQ(s.source, ChannelFrame::pattern);
    EXPECT_EQ(frame, make_test_pattern(1280, 720, 2));
}

// The push form (lumo-source on Linux): what prepare_sample keeps, step by step, for a clock tick
// (pattern due) or a wake-up (not), and what send_prepared_sample then writes.
TEST_F(StreamLogicTest, PushFormSendsEveryEngineFrameOnceAndThePatternOnlyOnTheClockWhileNoneIsFresh) {
    StreamLogic stream(&events_, options());
    // Starts at a value the refused call must overwrite, which shows that *due is cleared even
    // when the stream is not running.
    SampleDue due = SampleDue::engine_frame;
    EXPECT_EQ(stream.prepare_sample(true, &due).status, StreamStatus::not_running);
    EXPECT_EQ(due, SampleDue::nothing);
    stream.start_streaming(1280, 720);

    const uint8_t PATTERN = 0;  // stands for "the next pattern frame" below
    // The steps run in order on one stream, so each depends on the clock, the sequence numbers and
    // the pattern index left by those before it.
    struct Step {
        const char* what;
        int publish;       // frames the engine publishes first (values 10, 11, ... in order)
        uint64_t advance;  // ms the heartbeat clock moves first
        bool pattern_due;
        SampleDue expected;
        uint8_t value;       // the frame's bytes (PATTERN: the pattern of the next index)
        uint32_t sequence;   // the sent frame's number
    };
    // Values and sequence numbers rise together with each publish: 10 is frame 1, 11 and 12 are
    // frames 2 and 3, 13 is frame 4 and 14 is frame 5. Frame 2 is never sent, as frame 3 replaces
    // it before the stream looks.
    const Step steps[] = {
        {"no engine yet, a wake-up: nothing", 0, 0, false, SampleDue::nothing, 0, 0},
        {"no engine yet, the clock: the pattern", 0, 0, true, SampleDue::pattern, PATTERN, 0},
        {"a frame, the wake-up: sent", 1, 5, false, SampleDue::engine_frame, 10, 1},
        {"the same frame, the clock: nothing, no pattern, no repeat", 0, 20, true, SampleDue::nothing, 0, 0},
        {"the same frame, a stray wake-up: nothing", 0, 5, false, SampleDue::nothing, 0, 0},
        {"two frames before the wake-up: the newer", 2, 3, false, SampleDue::engine_frame, 12, 3},
        {"a frame found by the clock: sent", 1, 30, true, SampleDue::engine_frame, 13, 4},
        {"the engine quiet for 1001 ms, the clock: the pattern", 0, 1001, true, SampleDue::pattern, PATTERN, 0},
        {"frames again: sent", 1, 0, false, SampleDue::engine_frame, 14, 5},
    };
    int next_value = 10;
    uint64_t pattern_index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The clock moves before the engine publishes, so a frame sent in this step carries the
        // current now_ms_ as its publish tick.
        now_ms_ += step.advance;
        for (int i = 0; i < step.publish; ++i) {
            ASSERT_EQ(engine_publishes(static_cast<uint8_t>(next_value++)), ChannelWrite::ready);
        }
        ASSERT_EQ(stream.prepare_sample(step.pattern_due, &due).status, StreamStatus::ok);
        EXPECT_EQ(due, step.expected);
        // The 16 spare bytes show that the reported size comes from the frame and not from the
        // capacity. The 0xEE filling makes a byte left unwritten stand out in the comparison.
        std::vector<uint8_t> buffer(1280 * 720 * 3 / 2 + 16, 0xEE);
        SampleFrame sent;
        // Called on the empty steps too, where it must return false.
        EXPECT_EQ(stream.send_prepared_sample(1234, buffer.data(), buffer.size(), &sent),
                  step.expected != SampleDue::nothing);
        if (step.expected == SampleDue::nothing) continue;
        EXPECT_EQ(sent.bytes, 1280u * 720u * 3u / 2u);
        EXPECT_EQ(sent.data, buffer.data());
        EXPECT_EQ(sent.time, 1234);
        buffer.resize(sent.bytes);
        if (step.expected == SampleDue::pattern) {
            EXPECT_EQ(sent.source, ChannelFrame::pattern);
            // Counts only the pattern steps, 0 and then 1, since engine frames use up no pattern
            // index.
            EXPECT_EQ(buffer, make_test_pattern(1280, 720, pattern_index++));
        } else {
            EXPECT_EQ(sent.source, ChannelFrame::producer);
            EXPECT_EQ(sent.sequence, step.sequence);
            EXPECT_EQ(sent.publish_tick, now_ms_);
            EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), step.value));
        }
        // The buffer still fits the frame exactly, so this false comes from the sample having been
        // used up, not from a lack of room.
        EXPECT_FALSE(stream.send_prepared_sample(1235, buffer.data(), buffer.size(), &sent)) << "sent once";
    }
}

TEST_F(StreamLogicTest, PushFormDropsWhatItPreparedAndTakesTheNewerFrameWhenTheSlotWasReused) {
    StreamOptions hooked = options();
    bool publish_during_copy = false;
    // Runs inside send_prepared_sample with the stream's mutex held. It may publish because
    // engine_publishes touches only the section and never calls the stream.
    hooked.on_slot_copied = [&] {
        if (!publish_during_copy) return;
        // Cleared first so that only one copy is disturbed; otherwise the retry would be disturbed
        // in the same way.
        publish_during_copy = false;
        engine_publishes(21);
    };
    StreamLogic stream(&events_, hooked);
    stream.start_streaming(1280, 720);
    // Large enough for 1080p from the start, so the later refusals with the full buffer are not
    // about capacity.
    std::vector<uint8_t> buffer(1920 * 1080 * 3 / 2, 0);
    SampleFrame sent;
    SampleDue due = SampleDue::nothing;

    // The writer finished a frame while the prepared one was copied: the newer one goes out instead.
    ASSERT_EQ(engine_publishes(20), ChannelWrite::ready);
    stream.prepare_sample(false, &due);
    ASSERT_EQ(due, SampleDue::engine_frame);
    publish_during_copy = true;
    // The prepared frame is number 1 with value 20. Number 2 with value 21 arrives during its
    // copy, so the retry peeks again and sends that one.
    ASSERT_TRUE(stream.send_prepared_sample(1, buffer.data(), buffer.size(), &sent));
    EXPECT_EQ(sent.sequence, 2u);
    EXPECT_EQ(buffer[0], 21);
    // The clock asks for a pattern here, but frame 2 is still fresh, so neither it nor the pattern
    // is due.
    stream.prepare_sample(true, &due);
    EXPECT_EQ(due, SampleDue::nothing) << "frame 2 went out already";

    // Too small a buffer: nothing written, and the frame is gone.
    ASSERT_EQ(engine_publishes(22), ChannelWrite::ready);
    stream.prepare_sample(false, &due);
    EXPECT_FALSE(stream.send_prepared_sample(1, buffer.data(), 100, &sent));
    // The refused call with 100 bytes already used up the frame, so a buffer of the right size
    // does not bring it back.
    EXPECT_FALSE(stream.send_prepared_sample(1, buffer.data(), buffer.size(), &sent));

    // Stopping, pausing and a new size drop a prepared frame.
    ASSERT_EQ(engine_publishes(23), ChannelWrite::ready);
    stream.prepare_sample(false, &due);
    stream.stop_streaming();
    // Running again before the send, so the refusal can only come from the dropped sample and not
    // from the stopped state.
    stream.start_streaming(0, 0);
    EXPECT_FALSE(stream.send_prepared_sample(1, buffer.data(), buffer.size(), &sent)) << "stopped";
    ASSERT_EQ(engine_publishes(24), ChannelWrite::ready);
    stream.prepare_sample(false, &due);
    stream.pause();
    stream.start_streaming(0, 0);
    EXPECT_FALSE(stream.send_prepared_sample(1, buffer.data(), buffer.size(), &sent)) << "paused";
    ASSERT_EQ(engine_publishes(25), ChannelWrite::ready);
    stream.prepare_sample(false, &due);
    ASSERT_EQ(due, SampleDue::engine_frame);
    // Changes size without stopping, which must drop the prepared 720p frame and also keep it from
    // being offered again by the next prepare.
    stream.start_streaming(1920, 1080);
    EXPECT_FALSE(stream.send_prepared_sample(1, buffer.data(), buffer.size(), &sent)) << "a 720p frame at 1080p";
    stream.prepare_sample(false, &due);
    EXPECT_EQ(due, SampleDue::nothing) << "the frame from before the new size is not read at it";
    ASSERT_EQ(engine_publishes(26, 1920, 1080), ChannelWrite::ready);
    stream.prepare_sample(false, &due);
    ASSERT_TRUE(stream.send_prepared_sample(1, buffer.data(), buffer.size(), &sent));
    EXPECT_EQ(sent.width, 1920u);
    EXPECT_EQ(buffer[0], 26);

    stream.prepare_sample(true, &due);
    stream.shutdown();
    EXPECT_FALSE(stream.send_prepared_sample(1, buffer.data(), buffer.size(), &sent)) << "shut down";
    EXPECT_EQ(stream.prepare_sample(true, &due).status, StreamStatus::shut_down);
}

TEST_F(StreamLogicTest, SampleTimeDurationAndPacing) {
    StreamLogic stream(&events_, options());
    stream.start_streaming(1280, 720);
    const int64_t t = 7'000'000;
    const SampleFrame s = sample(stream, t);
    EXPECT_EQ(s.time, t);
    EXPECT_EQ(s.duration, 333333);
    EXPECT_EQ(stream.next_sample_time(), t + 333333);
    // 333333 / 10000 rounds down to 33 ms. After another 100000 units, 233333 are left, which
    // gives 23 ms.
    EXPECT_EQ(stream.pacing_delay_ms(t), 33);
    EXPECT_EQ(stream.pacing_delay_ms(t + 100000), 23);

    // A failed delivery leaves the next sample time alone.
    const StreamResult failed = stream.make_sample(t + 5, [](const SampleFrame&) { return -7L; });
    EXPECT_EQ(failed.host_code, -7);
    EXPECT_EQ(stream.next_sample_time(), t + 333333);
}

TEST(StreamPacing, SleepsOnlyWhenTheNextSampleIsDueWithinAThirdOfASecond) {
    struct Case {
        int64_t next, now, sleep_ms;
    };
    // The limit is ten sample durations, 3333330 units: one unit less still sleeps 333 ms, the
    // limit itself gives 0. The last row is 2^64 - 2 units apart, which a signed subtraction could
    // not hold.
    const Case cases[] = {
        {1000, 1000, 0},                    // due now
        {1000, 2000, 0},                    // overdue
        {333333, 0, 33},                    // one frame ahead
        {3333329, 0, 333},                  // just under the limit
        {3333330, 0, 0},                    // 333 ms or more ahead: clock trouble, do not sleep
        {9999, 0, 0},                       // under a millisecond
        {INT64_MAX, INT64_MIN + 1, 0},      // far apart
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pacing_sleep_ms(c.next, c.now), c.sleep_ms) << c.next << " " << c.now;
    }
}

TEST(StreamLogicSection, UnusableSectionLeavesTheStreamRunningOnThePattern) {
    RecordingEvents events;
    // The null clock makes the stream use channel_tick_ms. No fixture is needed, as no section is
    // ever shared.
    StreamLogic stream(&events, StreamOptions{testing::unusable_section_name(), nullptr, {}});
    EXPECT_EQ(stream.start_streaming(1280, 720).status, StreamStatus::ok);
    EXPECT_TRUE(stream.running());
    EXPECT_FALSE(stream.holds_section());
    // The start is announced although the section could not be opened: a missing channel does not
    // count as a failed start.
    EXPECT_EQ(events.started, 1);
    SampleFrame seen;
    stream.make_sample(0, [&](const SampleFrame& frame) {
        seen = frame;
        return 0L;
    });
    EXPECT_EQ(seen.source, ChannelFrame::pattern);
}

// Run under ThreadSanitizer: host threads starting, stopping and pulling samples at once.
TEST_F(StreamLogicTest, ConcurrentRequestsStartsStopsAndShutdown) {
    StreamLogic stream(&events_, StreamOptions{name_, nullptr, {}});
    stream.start_streaming(1280, 720);
    std::atomic<bool> done{false};
    std::atomic<int> samples{0};
    std::vector<std::thread> threads;
    // Two threads pull samples while a third changes size and stops the stream. Only done ends the
    // pulling threads, so they keep asking through every stop.
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            while (!done) {
                // A refusal here may just mean that the stream is between a stop and the next
                // start, so the thread tries again.
                if (stream.begin_request().status != StreamStatus::ok) {
                    std::this_thread::yield();
                    continue;
                }
                stream.make_sample(0, [&](const SampleFrame& frame) {
                    // Checked inside the callback, where width, height and byte count must belong
                    // to the same size even while the other thread switches it.
                    EXPECT_EQ(frame.bytes, size_t{frame.width} * frame.height * 3 / 2);
                    return 0L;
                });
                ++samples;
                // A host asks again a frame's time later, not at once: two threads taking the lock straight
                // back for a whole pattern each starved the starting and stopping thread for up to a minute.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 40; ++i) {
            // Odd passes ask for 1080p and even ones for 720p, so from the second pass on each
            // start also changes the size.
            stream.start_streaming(i % 2 ? 1920 : 1280, i % 2 ? 1080 : 720);
            // Stops after passes 0, 3, 6 and so on up to 39, which makes 14 stops. Each is
            // followed by a start that counts, the last one being the call after the loop.
            if (i % 3 == 0) stream.stop_streaming();
        }
        stream.start_streaming(1280, 720);
    });
    // The switching thread was added last. Joining it first leaves the stream running, so the
    // pulling threads can reach the count awaited below.
    threads.back().join();
    threads.pop_back();
    while (samples < 20) std::this_thread::yield();
    // Comes before done is set, so the other threads may still be in the middle of a request when
    // the stream shuts down.
    stream.shutdown();
    done = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(stream.begin_request().status, StreamStatus::shut_down);
    // The first start plus one after each of the 14 stops gives 15 starts against 14 stops;
    // shutdown announces nothing.
    EXPECT_EQ(events_.started - events_.stopped, 1) << "announcements alternate";
}

}  // namespace
}  // namespace lumora
