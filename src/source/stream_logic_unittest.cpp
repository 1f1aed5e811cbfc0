/*
 * Tests the stream logic from both ends of a real frame section. The host's side goes through
 * StreamLogic's public calls; the engine's side opens the same section by name and writes frames
 * into it. Most fixture tests share a hand-set millisecond clock between the two, so an engine
 * going quiet is a matter of adding to a number. Pacing is tested on its own with plain numbers,
 * and the last test runs several threads on the default clock.
 */
#include "stream_logic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frame_section.h"
#include "test_pattern.h"
#include "testing/test_process.h"

namespace lumora {
namespace {

// Counts the announcements and answers a start with a code the test picks. Plain ints are enough
// even with several threads, because the stream calls in with its mutex held and the threaded test
// reads the counts after joining.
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
    long started_code = 0;
};

class StreamLogicTest : public ::testing::Test {
protected:
    // Removed before the test as well as after it, so a section left by an aborted run cannot be
    // opened with its old header.
    void SetUp() override { remove_frame_section_for_testing(name_); }
    void TearDown() override { remove_frame_section_for_testing(name_); }

    // The lambda reads now_ms_ at each call, so a test can move the clock of a stream it has
    // already built. The fixture outlives the streams, which are locals of the test bodies.
    StreamOptions options() { return StreamOptions{name_, [this] { return now_ms_; }}; }

    // The engine's side: opens the section and writes frame `value` of w x h at the current tick.
    ChannelWrite engine_publishes(uint8_t value, uint32_t w = 1280, uint32_t h = 720) {
        SectionFailure failure;
        auto writer = FrameSection::open_existing(name_, &failure);
        // Without a section the helper reports magic_gone, so the caller's check fails instead of
        // a null pointer being used.
        if (writer == nullptr) return ChannelWrite::magic_gone;
        // Every byte holds value, which lets a test recognise the frame by any byte. At 1280 x 720
        // it is 1382400 bytes.
        const std::vector<uint8_t> frame(nv12_frame_bytes(w, h), value);
        return channel_write_frame(writer->view(), frame.data(), w, h, 0, now_ms_);
    }
    FrameChannelHeader header() {
        SectionFailure failure;
        auto view = FrameSection::open_existing(name_, &failure);
        // Returns a copy, because the local handle to the section ends with this call. A missing
        // section gives a default header.
        return view == nullptr ? FrameChannelHeader{} : *view->view().header();
    }
    // One sample: what it carried.
    SampleFrame sample(StreamLogic& stream, int64_t now = 1'000'000, std::vector<uint8_t>* copy = nullptr) {
        SampleFrame seen;
        const StreamResult result = stream.make_sample(now, [&](const SampleFrame& frame) {
            // The frame's pointer is valid only during this callback, so the picture is copied out
            // here and the pointer in the returned record is cleared.
            seen = frame;
            if (copy != nullptr) copy->assign(frame.data, frame.data + frame.bytes);
            seen.data = nullptr;
            return 0L;
        });
        EXPECT_EQ(result.status, StreamStatus::ok);
        return seen;
    }

    const std::string name_ = testing::test_section_name("stream-test");
    // Stands in for the heartbeat clock on both sides: the stream reads it through options(), and
    // the engine helper stamps its frames with it.
    uint64_t now_ms_ = 50'000;
    RecordingEvents events_;
};

// Walks one stream through its whole life and checks the counters after the transitions. Repeated
// starts, stops and shutdowns are made on purpose, to show that they succeed or are refused
// without a further announcement.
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

    EXPECT_EQ(stream.start_streaming(0, 0).status, StreamStatus::ok);  // resume keeps the size
    // The pause cleared the running state, so this start is a real transition and is announced,
    // although no stop was.
    EXPECT_EQ(events_.started, 2);
    EXPECT_EQ(stream.width(), 1280u);

    EXPECT_EQ(stream.stop_streaming().status, StreamStatus::ok);
    EXPECT_EQ(stream.stop_streaming().status, StreamStatus::ok);
    EXPECT_EQ(events_.stopped, 1);
    EXPECT_TRUE(stream.holds_section()) << "stopping keeps the section";

    stream.shutdown();
    stream.shutdown();
    EXPECT_FALSE(stream.holds_section());
    EXPECT_EQ(stream.begin_request().status, StreamStatus::shut_down);
    EXPECT_EQ(stream.start_streaming(1280, 720).status, StreamStatus::shut_down);
    EXPECT_EQ(stream.stop_streaming().status, StreamStatus::shut_down);
    EXPECT_EQ(stream.pause().status, StreamStatus::shut_down);
    // Still 2: the start refused after shutdown announced nothing.
    EXPECT_EQ(events_.started, 2);
}

// The status and the host code are separate: a start the host answers with -42 still has status
// ok.
TEST_F(StreamLogicTest, AnnouncementResultIsPassedBack) {
    events_.started_code = -42;
    StreamLogic stream(&events_, options());
    const StreamResult result = stream.start_streaming(1280, 720);
    EXPECT_EQ(result.status, StreamStatus::ok);
    EXPECT_EQ(result.host_code, -42);
}

// Changes the size of a running stream and looks at the result through the engine's eyes. The
// header must change without waiting for a sample or a new start from the stopped state.
TEST_F(StreamLogicTest, NewSizeIsWrittenIntoTheHeaderAtOnceAndDropsTheCachedFrame) {
    StreamLogic stream(&events_, options());
    stream.start_streaming(1280, 720);
    FrameChannelHeader h = header();
    EXPECT_EQ(h.magic, FRAME_CHANNEL_MAGIC);
    EXPECT_EQ(h.width, 1280u);
    EXPECT_EQ(h.frame_bytes, 1280u * 720u * 3u / 2u);

    // Reading this frame fills the cache at 720p, so that the size change below has something to
    // drop.
    ASSERT_EQ(engine_publishes(7), ChannelWrite::ready);
    EXPECT_EQ(sample(stream).source, ChannelFrame::producer);

    stream.start_streaming(1920, 1080);
    h = header();
    EXPECT_EQ(h.width, 1920u);
    EXPECT_EQ(h.height, 1080u);
    EXPECT_EQ(h.frame_bytes, 1920u * 1080u * 3u / 2u);
    // The stream was already running, so the second start changed the size without announcing
    // anything.
    EXPECT_EQ(events_.started, 1);

    const SampleFrame after = sample(stream);
    EXPECT_EQ(after.source, ChannelFrame::pattern) << "no 720p frame is served from the cache";
    EXPECT_EQ(after.bytes, 1920u * 1080u * 3u / 2u);
    // The header now asks for 1920 x 1080, so a default 1280 x 720 frame is refused; the next line
    // writes the size it asks for.
    EXPECT_EQ(engine_publishes(8), ChannelWrite::size_mismatch);
    ASSERT_EQ(engine_publishes(9, 1920, 1080), ChannelWrite::ready);
    EXPECT_EQ(sample(stream).source, ChannelFrame::producer);
}

// Follows the source of the picture through pattern, new engine frame, cached copy and back to the
// pattern, comparing bytes as well as labels.
TEST_F(StreamLogicTest, SamplesCarryTheEngineFrameItsCacheOrTheMovingPattern) {
    StreamLogic stream(&events_, options());
    stream.start_streaming(1280, 720);

    std::vector<uint8_t> frame;
    SampleFrame s = sample(stream, 1, &frame);
    EXPECT_EQ(s.source, ChannelFrame::pattern);
    EXPECT_EQ(frame, make_test_pattern(1280, 720, 0));
    s = sample(stream, 2, &frame);
    EXPECT_EQ(frame, make_test_pattern(1280, 720, 1)) << "the band moves on with every pattern frame";
    EXPECT_EQ(stream.pattern_frame_index(), 2u);

    ASSERT_EQ(engine_publishes(33), ChannelWrite::ready);
    s = sample(stream, 3, &frame);
    EXPECT_EQ(s.source, ChannelFrame::producer);
    EXPECT_EQ(s.sequence, 1u);
    EXPECT_EQ(frame, std::vector<uint8_t>(1280 * 720 * 3 / 2, 33));
    // Nothing was published since the last sample, so the same engine frame comes again, now from
    // the cache.
    s = sample(stream, 4, &frame);
    EXPECT_EQ(s.source, ChannelFrame::cached);
    EXPECT_EQ(frame[0], 33);

    now_ms_ += 1001;  // the engine went quiet
    s = sample(stream, 5, &frame);
    EXPECT_EQ(s.source, ChannelFrame::pattern);
    // Index 2 follows 0 and 1 from the start of the test: the two samples with engine pictures in
    // between did not advance the pattern.
    EXPECT_EQ(frame, make_test_pattern(1280, 720, 2));
}

TEST_F(StreamLogicTest, SampleTimeDurationAndPacing) {
    StreamLogic stream(&events_, options());
    stream.start_streaming(1280, 720);
    const int64_t t = 7'000'000;
    const SampleFrame s = sample(stream, t);
    EXPECT_EQ(s.time, t);
    EXPECT_EQ(s.duration, 333333);
    EXPECT_EQ(stream.next_sample_time(), t + 333333);
    // 333333 / 10000 is 33 whole milliseconds; 100000 units later 233333 remain, which gives 23.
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
    // The limit is 10 x 333333 = 3333330 and is itself excluded. In the last row the distance is
    // 2^64 - 2, which overflows a signed subtraction but fits the unsigned one.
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

// Uses no fixture, as there is no section to clean up. The null clock selects the default
// heartbeat clock.
TEST(StreamLogicSection, UnusableSectionLeavesTheStreamRunningOnThePattern) {
    RecordingEvents events;
    StreamLogic stream(&events, StreamOptions{testing::unusable_section_name(), nullptr});
    EXPECT_EQ(stream.start_streaming(1280, 720).status, StreamStatus::ok);
    EXPECT_TRUE(stream.running());
    EXPECT_FALSE(stream.holds_section());
    EXPECT_EQ(events.started, 1);
    SampleFrame seen;
    stream.make_sample(0, [&](const SampleFrame& frame) {
        // The copied pointer is not valid after the callback, so only the source is looked at
        // below.
        seen = frame;
        return 0L;
    });
    EXPECT_EQ(seen.source, ChannelFrame::pattern);
}

// Run under ThreadSanitizer: host threads starting, stopping and pulling samples at once.
TEST_F(StreamLogicTest, ConcurrentRequestsStartsStopsAndShutdown) {
    // Takes the default clock instead of the fixture's, as no step here depends on a chosen time.
    StreamLogic stream(&events_, StreamOptions{name_, nullptr});
    stream.start_streaming(1280, 720);
    std::atomic<bool> done{false};
    std::atomic<int> samples{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            while (!done) {
                // The starting thread stops the stream now and then, so a refused request is
                // normal here; the loop simply asks again.
                if (stream.begin_request().status != StreamStatus::ok) continue;
                stream.make_sample(0, [&](const SampleFrame& frame) {
                    // The size may change between begin_request and make_sample, but width, height
                    // and byte count are taken under one lock and must agree.
                    EXPECT_EQ(frame.bytes, size_t{frame.width} * frame.height * 3 / 2);
                    return 0L;
                });
                ++samples;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 40; ++i) {
            stream.start_streaming(i % 2 ? 1920 : 1280, i % 2 ? 1080 : 720);
            // Stops 14 times, at i = 0, 3, up to 39. The last pass ends stopped, so the start
            // after the loop leaves the stream running.
            if (i % 3 == 0) stream.stop_streaming();
        }
        stream.start_streaming(1280, 720);
    });
    // Joined first: the stream is then running for good, so the two pulling threads are sure to
    // reach the 20 samples waited for below.
    threads.back().join();
    threads.pop_back();
    while (samples < 20) std::this_thread::yield();
    // Comes before done is set, so that shutdown meets threads that are still asking for samples.
    stream.shutdown();
    done = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(stream.begin_request().status, StreamStatus::shut_down);
    // The first start and one after each of the 14 stops make 15 against 14. Shutdown announces no
    // stop, so the difference stays 1.
    EXPECT_EQ(events_.started - events_.stopped, 1) << "announcements alternate";
}

}  // namespace
}  // namespace lumora
