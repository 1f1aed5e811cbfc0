/*
 * Exercises the shared-memory frame channel from both ends, with a private byte buffer standing in
 * for the mapped section. The usual path is channel_init_header, then publish, which goes through
 * channel_write_frame, then ChannelReader's read or the peek and copy_frame pair, all working on
 * the same bytes. The header has to be initialised before a publish, because the writer refuses a
 * section without the magic. Time is passed in as a plain number, so heartbeat ages are exact and
 * need no sleeping; the wake-up test alone uses real time and a second thread. Many tests run a
 * table of cases, with a new section for each row so that no state leaks between them.
 */
#include "frame_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace lumora {
namespace {

constexpr uint32_t W = 1280, H = 720;
// NV12 stores one luma byte per pixel plus half as many chroma bytes: 1280 * 720 * 3 / 2 =
// 1,382,400. It has to agree with W and H, since frame_of uses it as the default length for frames
// written at that size.
constexpr uint64_t F = 1280 * 720 * 3 / 2;
// Large enough that the negative offsets used below stay above zero in unsigned arithmetic: the
// lowest tick is 1,000,000 - 100,000 = 900,000.
constexpr uint64_t NOW = 1'000'000;

// A section in private memory, exactly as long as the real one, so that AddressSanitizer catches any
// access past its end.
class Section {
public:
    // The bytes start as zeros, so a new section has no magic and needs channel_init_header before
    // it can carry frames.
    explicit Section(uint64_t size = FRAME_CHANNEL_SECTION_BYTES) : bytes_(size, 0) {}
    // The view borrows the vector's memory, so it must not outlive the Section.
    ChannelView view() { return ChannelView{bytes_.data(), bytes_.size()}; }
    // The reference aliases the section's bytes: a test that holds it sees what the channel
    // functions write without fetching it again.
    FrameChannelHeader& header() { return *view().header(); }
    // The slots follow the 64-byte header back to back. The index is not checked, so a caller may
    // look past the second slot, but only where the section is long enough.
    uint8_t* slot(uint32_t index, uint64_t frame_bytes) { return bytes_.data() + 64 + index * frame_bytes; }

private:
    std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> frame_of(uint8_t value, uint64_t bytes = F) { return std::vector<uint8_t>(bytes, value); }

// A writer's publish at tick `now`: frame filled with `value`.
void publish(Section& section, uint8_t value, uint64_t now = NOW, uint32_t w = W, uint32_t h = H) {
    const std::vector<uint8_t> frame = frame_of(value, nv12_frame_bytes(w, h));
    // A failed ASSERT here leaves this helper only; the calling test is marked failed but runs on.
    // The 77 is the capture time that the slot test looks for in the header.
    ASSERT_EQ(channel_write_frame(section.view(), frame.data(), w, h, 77, now), ChannelWrite::ready);
}

TEST(FrameChannelInit, NewOrInvalidHeaderStartsFromZeroAndValidHeaderKeepsItsState) {
    struct Case {
        const char* name;
        bool created;
        uint32_t magic;
        uint32_t expected_sequence, expected_version, expected_format;
        uint64_t expected_tick;
    };
    // The first row has a valid magic and is still reset, which shows that the created flag
    // outweighs whatever the bytes hold. The last row keeps its unusual version 3 and format 9, so
    // keeping the state can be told from writing the defaults again.
    const Case cases[] = {
        {"new object", true, FRAME_CHANNEL_MAGIC, 0, 1, 1, 0},
        {"existing, invalid magic", false, 0x12345678, 0, 1, 1, 0},
        {"existing, valid magic", false, FRAME_CHANNEL_MAGIC, 41, 3, 9, 5555},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Section section;
        FrameChannelHeader& h = section.header();
        // The fill must come before the assignments below, which would otherwise be lost. It also
        // makes the later zero checks meaningful, as no field is zero by luck.
        std::memset(&h, 0xA5, sizeof h);  // garbage everywhere
        h.magic = c.magic;
        h.sequence = 41;
        h.version = 3;
        h.pixel_format = 9;
        h.publish_tick = 5555;
        channel_init_header(section.view(), c.created, 1920, 1080);
        EXPECT_EQ(h.magic, FRAME_CHANNEL_MAGIC);
        EXPECT_EQ(h.width, 1920u);
        EXPECT_EQ(h.height, 1080u);
        // 3,110,400 bytes. The size is written in all three rows, so even a header that keeps its
        // state takes on the new reader's size.
        EXPECT_EQ(h.frame_bytes, 1920u * 1080u * 3u / 2u);
        EXPECT_EQ(h.sequence, c.expected_sequence);
        EXPECT_EQ(h.version, c.expected_version);
        EXPECT_EQ(h.pixel_format, c.expected_format);
        EXPECT_EQ(h.publish_tick, c.expected_tick);
        // An expected sequence of 0 marks the rows that are reset; there the remaining fields must
        // have been cleared from 0xA5 too.
        if (c.expected_sequence == 0) {
            EXPECT_EQ(h.reserved0, 0u);
            EXPECT_EQ(h.capture_time, 0u);
            for (uint8_t b : h.reserved1) EXPECT_EQ(b, 0);
        }
    }
}

TEST(FrameChannelRead, NoProducerFrameMeansThePattern) {
    struct Case {
        const char* name;
        void (*spoil)(FrameChannelHeader&);
    };
    // The last row leaves width and height at 1280x720 and changes frame_bytes alone, so the
    // reader has to compare that field as well.
    const Case cases[] = {
        {"no frame yet (sequence 0)", [](FrameChannelHeader& h) { h.sequence = 0; }},
        {"magic gone", [](FrameChannelHeader& h) { h.magic = 0; }},
        {"another frame size", [](FrameChannelHeader& h) { h.frame_bytes = 1920 * 1080 * 3 / 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Section section;
        channel_init_header(section.view(), true, W, H);
        // A good, fresh frame is published first, so the one spoiled field is the sole reason for
        // the pattern.
        publish(section, 9);
        c.spoil(section.header());
        ChannelReader reader;
        const ChannelReadResult r = reader.read(section.view(), W, H, NOW);
        EXPECT_EQ(r.frame, ChannelFrame::pattern);
        EXPECT_EQ(r.data, nullptr);
    }
    ChannelReader reader;
    EXPECT_EQ(reader.read(ChannelView{}, W, H, NOW).frame, ChannelFrame::pattern);
}

TEST(FrameChannelRead, HeartbeatWithinOneSecondEitherWayIsFresh) {
    struct Case {
        int64_t tick_offset;  // publish_tick - now
        bool fresh;
    };
    // The limit is inclusive on both sides: 1000 ms is fresh and 1001 ms is not. The offset of
    // 2^40 is a multiple of 2^32, so an age cut down to 32 bits would come out as 0 and wrongly
    // look fresh.
    const Case cases[] = {{0, true}, {-1000, true}, {1000, true}, {-1001, false}, {1001, false},
                          {-100000, false}, {int64_t{1} << 40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick_offset);
        Section section;
        channel_init_header(section.view(), true, W, H);
        // The sum is done in signed numbers because the offset may be negative, then converted
        // back to the unsigned tick.
        publish(section, 3, static_cast<uint64_t>(static_cast<int64_t>(NOW) + c.tick_offset));
        ChannelReader reader;
        const ChannelReadResult r = reader.read(section.view(), W, H, NOW);
        EXPECT_EQ(r.frame, c.fresh ? ChannelFrame::producer : ChannelFrame::pattern);
        // The helper and the reader must agree on the limit, since each is asked about the same
        // tick.
        EXPECT_EQ(channel_fresh(section.header().publish_tick, NOW), c.fresh);
    }
}

TEST(FrameChannelRead, SameSequenceIsServedFromTheCacheWithoutReadingTheSlot) {
    Section section;
    channel_init_header(section.view(), true, W, H);
    publish(section, 21);
    ChannelReader reader;
    ChannelReadResult r = reader.read(section.view(), W, H, NOW);
    ASSERT_EQ(r.frame, ChannelFrame::producer);
    // Initialisation sets the counter to 0, which means no frame, so the first publish is number 1
    // and lands in slot 1.
    EXPECT_EQ(r.sequence, 1u);
    EXPECT_EQ(r.data[0], 21);
    // The last byte is checked as well, so a copy that stops short is noticed.
    EXPECT_EQ(r.data[F - 1], 21);

    // The slot changes under the same sequence number: a reader that read the slot again would see it.
    std::memset(section.slot(1, F), 99, F);
    // Ten milliseconds later the heartbeat is still fresh; past the limit the reader would answer
    // with the pattern instead of its cache.
    r = reader.read(section.view(), W, H, NOW + 10);
    EXPECT_EQ(r.frame, ChannelFrame::cached);
    EXPECT_EQ(r.data[0], 21);

    // Frame 2 goes to slot 0. The changed counter is what makes the reader leave its cache and
    // copy again.
    publish(section, 22, NOW + 20);
    r = reader.read(section.view(), W, H, NOW + 20);
    EXPECT_EQ(r.frame, ChannelFrame::producer);
    EXPECT_EQ(r.sequence, 2u);
    EXPECT_EQ(r.data[0], 22);
}

// A counter that moved by one during the copy is not enough to trust it: right after announcing frame
// s + 1 the writer starts frame s + 2 in the slot being copied (the stress test caught such torn frames).
TEST(FrameChannelRead, CopyDuringWhichAnyFrameCompletedIsDiscarded) {
    struct Case {
        const char* name;
        bool with_good_frame_before;
        uint32_t advance_during_copy;
        ChannelFrame expected;
        uint8_t expected_value;
    };
    // The counter stands at 2 when the copy starts. An advance of 1 makes it 3 afterwards, so the
    // copied bytes are dropped and the reader falls back to frame 1 if it has shown it, or else to
    // the pattern.
    const Case cases[] = {
        {"unchanged: accepted", true, 0, ChannelFrame::producer, 2},
        {"advanced by 1, good frame before: repeat it", true, 1, ChannelFrame::cached, 1},
        {"advanced by 1, no good frame: pattern", false, 1, ChannelFrame::pattern, 0},
        {"advanced by 2, good frame before: repeat it", true, 2, ChannelFrame::cached, 1},
        {"advanced by 2, no good frame: pattern", false, 2, ChannelFrame::pattern, 0},
        {"advanced by 7, good frame before: repeat it", true, 7, ChannelFrame::cached, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Section section;
        channel_init_header(section.view(), true, W, H);
        ChannelReader reader;
        publish(section, 1);
        // This read fills the reader's cache with frame 1, the frame it can repeat later.
        if (c.with_good_frame_before) {
            ASSERT_EQ(reader.read(section.view(), W, H, NOW).frame, ChannelFrame::producer);
        }
        publish(section, 2);
        // The hook runs between the slot copy and the second look at the counter. It moves the
        // counter and leaves the slot's bytes alone, so the rejection rests on the sequence number
        // and not on the content.
        reader.on_slot_copied_for_testing = [&] { section.header().sequence += c.advance_during_copy; };
        const ChannelReadResult r = reader.read(section.view(), W, H, NOW);
        EXPECT_EQ(r.frame, c.expected);
        // A pattern result has no data pointer, so there is no byte to compare in those rows.
        if (c.expected != ChannelFrame::pattern) {
            EXPECT_EQ(r.data[0], c.expected_value);
        }
    }
}

// The two-step read of a reader that keeps no copy: the same checks as read, the frame straight into the
// caller's buffer, and the heartbeat stored with each frame (which read passes on too).
TEST(FrameChannelRead, PeekAndCopyCheckLikeReadAndCarryEachFramesHeartbeat) {
    Section section;
    channel_init_header(section.view(), true, W, H);
    ChannelReader reader;
    EXPECT_FALSE(reader.peek(section.view(), W, H, NOW).frame) << "sequence 0: no frame";
    publish(section, 1, NOW + 5);
    ChannelPeek peeked = reader.peek(section.view(), W, H, NOW + 20);
    ASSERT_TRUE(peeked.frame);
    EXPECT_EQ(peeked.sequence, 1u);
    // The tick is the writer's publish time, NOW + 5, and not the reader's clock of NOW + 20.
    EXPECT_EQ(peeked.publish_tick, NOW + 5);
    std::vector<uint8_t> buffer(F, 0);
    // The peeked sequence is handed back so that copy_frame can tell whether the counter has moved
    // since the peek.
    ASSERT_TRUE(reader.copy_frame(section.view(), W, H, peeked.sequence, buffer.data()));
    EXPECT_EQ(buffer, frame_of(1));
    EXPECT_FALSE(reader.cache_valid()) << "the two-step read keeps no copy";

    // The writer completed a frame during the copy: the copy is not trusted.
    publish(section, 2, NOW + 38);
    peeked = reader.peek(section.view(), W, H, NOW + 40);
    ASSERT_EQ(peeked.sequence, 2u);
    // Frame 2 is being copied from slot 0 while frame 3 is written to slot 1. The copied bytes are
    // therefore intact, yet the copy must still be refused, because the counter moved.
    reader.on_slot_copied_for_testing = [&] { publish(section, 3, NOW + 71); };
    EXPECT_FALSE(reader.copy_frame(section.view(), W, H, peeked.sequence, buffer.data()));
    // Left in place, the hook would publish yet another frame during the next copy and make that
    // one fail too.
    reader.on_slot_copied_for_testing = nullptr;
    peeked = reader.peek(section.view(), W, H, NOW + 72);
    EXPECT_EQ(peeked.sequence, 3u);
    EXPECT_EQ(peeked.publish_tick, NOW + 71);
    ASSERT_TRUE(reader.copy_frame(section.view(), W, H, peeked.sequence, buffer.data()));
    EXPECT_EQ(buffer, frame_of(3));

    // A frame it copied counts as shown: its stall is reported once.
    peeked = reader.peek(section.view(), W, H, NOW + 1500);
    // The newest heartbeat is NOW + 71, so its age is 1429 ms, past the limit of 1000 ms.
    EXPECT_FALSE(peeked.frame);
    EXPECT_TRUE(peeked.stale_to_report);
    EXPECT_FALSE(reader.peek(section.view(), W, H, NOW + 1600).stale_to_report);
    // This reader peeks at a fresh frame but never copies it, so nothing counts as shown and the
    // later stall is not reported.
    ChannelReader only_peeked;
    only_peeked.peek(section.view(), W, H, NOW + 72);
    EXPECT_FALSE(only_peeked.peek(section.view(), W, H, NOW + 1500).stale_to_report);

    // read passes the heartbeat on, for a new frame and for its cached copy.
    publish(section, 4, NOW + 2000);
    ChannelReader cached;
    EXPECT_EQ(cached.read(section.view(), W, H, NOW + 2001).publish_tick, NOW + 2000);
    const ChannelReadResult again = cached.read(section.view(), W, H, NOW + 2030);
    EXPECT_EQ(again.frame, ChannelFrame::cached);
    // The cached answer carries the heartbeat of the frame it repeats, not the time of the second
    // read.
    EXPECT_EQ(again.publish_tick, NOW + 2000);
}

// A reader waiting for the next frame returns when the writer publishes, or at once when the frame it
// saw is no longer the newest; the time-outs are long enough that only a missed wake-up reaches them.
TEST(FrameChannelWake, AWaitingReaderReturnsWhenAFrameIsPublished) {
    using Clock = std::chrono::steady_clock;
    Section section;
    channel_init_header(section.view(), true, W, H);
    constexpr uint32_t PATIENCE_MS = 20000;

    Clock::duration waited{};
    // The thread writes waited and the test reads it after join, which orders the two accesses, so
    // no lock is needed.
    std::thread reader([&] {
        const auto start = Clock::now();
        channel_wait_for_frame(section.view(), 0, PATIENCE_MS);
        waited = Clock::now() - start;
    });
    // Gives the reader time to fall asleep, so that the publish really has to wake it. Should the
    // thread start late, it finds sequence 1 instead of 0 and returns at once, so the test does
    // not fail on a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    publish(section, 1);
    reader.join();
    // Half the time-out, 10 seconds, clearly separates a wake-up from a wait that ran its full 20
    // seconds.
    EXPECT_LT(waited, std::chrono::milliseconds(PATIENCE_MS / 2)) << "the publish did not wake the reader";
    EXPECT_EQ(channel_sequence(section.view()), 1u);

    const auto start = Clock::now();
    channel_wait_for_frame(section.view(), 0, PATIENCE_MS);  // saw 0, the newest is 1
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(PATIENCE_MS / 2));

    channel_wait_for_frame(ChannelView{}, 0, PATIENCE_MS);  // no view: nothing to wait for
    channel_wake_readers(ChannelView{});
}

TEST(FrameChannelRead, StaleIsReportedOncePerStallAndOnlyAfterAProducerFrameWasShown) {
    Section section;
    channel_init_header(section.view(), true, W, H);
    publish(section, 1, NOW);

    // A reader that starts after the writer stopped has shown no producer frame, so there is no
    // stall to announce, even at an age of 5000 ms.
    ChannelReader never_shown;
    ChannelReadResult r = never_shown.read(section.view(), W, H, NOW + 5000);
    EXPECT_EQ(r.frame, ChannelFrame::pattern);
    EXPECT_FALSE(r.stale_to_report);

    ChannelReader reader;
    ASSERT_EQ(reader.read(section.view(), W, H, NOW).frame, ChannelFrame::producer);
    r = reader.read(section.view(), W, H, NOW + 1500);
    EXPECT_EQ(r.frame, ChannelFrame::pattern);
    EXPECT_TRUE(r.stale_to_report);
    EXPECT_EQ(r.stale_ms, 1500);
    // The stall also drops the cached frame, so an old picture cannot come back under the same
    // sequence number.
    EXPECT_FALSE(reader.cache_valid());
    // Still the same stall: the first report used up the flag, and a producer frame has to be
    // shown before it can be raised again.
    r = reader.read(section.view(), W, H, NOW + 1600);
    EXPECT_EQ(r.frame, ChannelFrame::pattern);
    EXPECT_FALSE(r.stale_to_report);

    // Frames again, then a second stall: reported again.
    publish(section, 2, NOW + 2000);
    EXPECT_EQ(reader.read(section.view(), W, H, NOW + 2000).frame, ChannelFrame::producer);
    // 3001 - 2000 = 1001 ms, the first age that counts as stale.
    r = reader.read(section.view(), W, H, NOW + 3001);
    EXPECT_TRUE(r.stale_to_report);
    EXPECT_EQ(r.stale_ms, 1001);

    // A heartbeat in the future is reported with a negative age.
    publish(section, 3, NOW + 9000);
    ChannelReader future;
    EXPECT_EQ(future.read(section.view(), W, H, NOW + 9000).frame, ChannelFrame::producer);
    // The reader's clock now lies before the heartbeat: NOW - (NOW + 9000) = -9000, so stale_ms
    // has to be signed.
    r = future.read(section.view(), W, H, NOW);
    EXPECT_TRUE(r.stale_to_report);
    EXPECT_EQ(r.stale_ms, -9000);
}

TEST(FrameChannelRead, FrameFromBeforeASizeWriteIsNeverReadAtTheNewSize) {
    Section section;
    channel_init_header(section.view(), true, W, H);
    publish(section, 5);  // a 720p frame, sequence 1
    ChannelReader reader;
    // The size write changes the header's size but keeps the sequence at 1 and the heartbeat
    // fresh, so the header alone now looks like a good 1080p frame.
    channel_set_size(section.view(), 1920, 1080);
    // Must follow the size write and come before the next read: it makes the reader treat the
    // frame already announced as old, so it waits for the counter to move past 1.
    reader.expect_new_frames(section.view());
    EXPECT_EQ(reader.read(section.view(), 1920, 1080, NOW).frame, ChannelFrame::pattern)
        << "frame 1 holds 720p bytes; read as 1080p it would be garbage";
    publish(section, 6, NOW, 1920, 1080);
    const ChannelReadResult r = reader.read(section.view(), 1920, 1080, NOW);
    EXPECT_EQ(r.frame, ChannelFrame::producer);
    EXPECT_EQ(r.sequence, 2u);
    EXPECT_EQ(r.data[0], 6);
}

TEST(FrameChannelWrite, FrameNumberNGoesToSlotNAndOne) {
    Section section;
    // With 4x2 a frame is 12 bytes, so the slots start at offsets 64 and 76, and a third would
    // start at 88, well inside the section where a stray write can be seen.
    channel_init_header(section.view(), true, 4, 2);
    const uint64_t f = nv12_frame_bytes(4, 2);
    // The loop variable is both the fill value and the expected sequence, so each slot's content
    // names the frame that wrote it.
    for (uint8_t n = 1; n <= 4; ++n) {
        publish(section, n, NOW + n, 4, 2);
        EXPECT_EQ(section.header().sequence, n);
        EXPECT_EQ(section.header().publish_tick, NOW + n);
        EXPECT_EQ(section.header().capture_time, 77u);
        EXPECT_EQ(section.slot(n & 1u, f)[0], n);
        EXPECT_EQ(section.slot(n & 1u, f)[f - 1], n);
    }
    // After four frames slot 0 holds the last even one and slot 1 the last odd one: the frame
    // before the newest stays whole until the next write begins.
    EXPECT_EQ(section.slot(0, f)[0], 4);
    EXPECT_EQ(section.slot(1, f)[0], 3);
    EXPECT_EQ(section.slot(2, f)[0], 0) << "nothing written past the second slot";
}

TEST(FrameChannelWrite, RenegotiatedSizeMakesTheWriterRefuseOldSizeFrames) {
    Section section;
    channel_init_header(section.view(), true, W, H);
    publish(section, 5);
    channel_set_size(section.view(), 1920, 1080);
    EXPECT_EQ(section.header().magic, FRAME_CHANNEL_MAGIC);
    EXPECT_EQ(section.header().frame_bytes, 1920u * 1080u * 3u / 2u);
    const std::vector<uint8_t> old_frame = frame_of(6);
    EXPECT_EQ(channel_write_frame(section.view(), old_frame.data(), W, H, 0, NOW), ChannelWrite::size_mismatch);
    // A refused write must not move the counter, or readers would take the old slot content for a
    // new frame.
    EXPECT_EQ(section.header().sequence, 1u);
    uint32_t w = 0, h = 0;
    // This is how a writer learns the size it has to switch to after a mismatch.
    ASSERT_TRUE(channel_consumer_size(section.view(), &w, &h));
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);
    publish(section, 7, NOW, 1920, 1080);
    EXPECT_EQ(section.header().sequence, 2u);

    // The reader of the old size gets the pattern, not a misread frame.
    ChannelReader reader;
    // Magic, heartbeat and sequence are all good here; the size the reader asks for is what
    // differs.
    EXPECT_EQ(reader.read(section.view(), W, H, NOW).frame, ChannelFrame::pattern);
}

TEST(FrameChannelWrite, WriterValidationAndMagicLoss) {
    struct Case {
        const char* name;
        void (*change)(FrameChannelHeader&);
        bool valid;
    };
    // The width and height rows also set a matching frame_bytes, so the dimension itself has to be
    // rejected and not merely the mismatch. The last row does the reverse: good dimensions with
    // 1,382,402 bytes instead of 1,382,400.
    const Case cases[] = {
        {"initialised header", [](FrameChannelHeader&) {}, true},
        {"no magic", [](FrameChannelHeader& h) { h.magic = 0; }, false},
        {"version 2", [](FrameChannelHeader& h) { h.version = 2; }, false},
        {"pixel format 2", [](FrameChannelHeader& h) { h.pixel_format = 2; }, false},
        {"width 1", [](FrameChannelHeader& h) { h.width = 1; h.frame_bytes = header_frame_bytes(1, h.height); }, false},
        {"height 0", [](FrameChannelHeader& h) { h.height = 0; h.frame_bytes = 0; }, false},
        {"frame_bytes inconsistent", [](FrameChannelHeader& h) { h.frame_bytes += 2; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Section section;
        channel_init_header(section.view(), true, W, H);
        c.change(section.header());
        EXPECT_EQ(channel_header_valid(section.view()), c.valid);
    }
    Section section;
    channel_init_header(section.view(), true, W, H);
    // The magic is removed after a correct initialisation, and the writer reports this as a result
    // of its own, distinct from a size mismatch.
    section.header().magic = 0;
    const std::vector<uint8_t> frame = frame_of(1);
    EXPECT_EQ(channel_write_frame(section.view(), frame.data(), W, H, 0, NOW), ChannelWrite::magic_gone);
    EXPECT_EQ(section.header().sequence, 0u);
    EXPECT_FALSE(channel_consumer_size(section.view(), nullptr, nullptr));
}

// Garbage in the header: neither side may touch memory outside the view. The view is exactly as long as
// the section, so AddressSanitizer reports any stray access.
TEST(FrameChannelBadInput, GarbageSizesAreRefusedByBothSides) {
    struct Case {
        const char* name;
        uint32_t width, height, frame_bytes;
        bool usable;  // an odd size whose slots fit is no danger: allowed, within the section
    };
    // In the last row the true product is 0x100020000, of which 32 bits keep 0x20000 = 131,072.
    // That gives a frame of 196,608 bytes, which matches the header and would fit twice, so the
    // check has to compute the size in 64 bits.
    const Case cases[] = {
        {"zero size", 0, 0, 0, false},
        {"odd size", 1281, 721, header_frame_bytes(1281, 721), true},
        {"two slots do not fit", 2560, 1440, header_frame_bytes(2560, 1440), false},
        {"huge frame_bytes", W, H, 0xFFFFFFF0u, false},
        {"frame_bytes of another size", W, H, 1920u * 1080u * 3u / 2u, false},
        {"32-bit product wraps to a small frame", 65536, 65536, header_frame_bytes(65536, 65536), false},
        {"32-bit product wraps to a fitting frame", 0x10000, 0x10002, header_frame_bytes(0x10000, 0x10002), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Section section;
        channel_init_header(section.view(), true, W, H);
        FrameChannelHeader& h = section.header();
        h.width = c.width;
        h.height = c.height;
        h.frame_bytes = c.frame_bytes;
        // Not zero, so the reader does not stop at the no-frame check. Being even, it also sends
        // the next frame, 0xFFFFFFF1, to slot 1, the one that ends nearer to the section's end.
        h.sequence = 0xFFFFFFF0u;
        // A fresh heartbeat keeps staleness from hiding what the size checks do.
        h.publish_tick = NOW;

        EXPECT_EQ(channel_header_valid(section.view()), c.usable);
        uint32_t w = 0, hh = 0;
        // Either answer is accepted here, but a size that is handed out must have room for two
        // slots.
        if (channel_consumer_size(section.view(), &w, &hh)) {
            EXPECT_TRUE(channel_slots_fit(nv12_frame_bytes(w, hh), FRAME_CHANNEL_SECTION_BYTES));
        }
        // Writing is split into its two steps so that the slot's bounds can be checked before any
        // byte is stored.
        const ChannelSlot slot = channel_begin_write(section.view(), c.width, c.height);
        EXPECT_EQ(slot.status == ChannelWrite::ready, c.usable);
        if (slot.status == ChannelWrite::ready) {
            EXPECT_LE(slot.slot + slot.frame_bytes, section.view().base + FRAME_CHANNEL_SECTION_BYTES);
            const std::vector<uint8_t> frame = frame_of(4, slot.frame_bytes);
            channel_finish_write(section.view(), slot, frame.data(), 0, NOW);
        }

        // A reader whose own size is the garbage size copies only what lies inside the section.
        ChannelReader reader;
        const ChannelReadResult r = reader.read(section.view(), c.width, c.height, NOW);
        // In the usable row this reads back the frame written just above; in the others the reader
        // has to refuse without help from the writer.
        EXPECT_EQ(r.frame == ChannelFrame::producer, c.usable);
    }
}

TEST(FrameChannelBadInput, ShortViewIsNeverReadOrWrittenPastItsEnd) {
    // A view that holds the header and one 1280x720 slot only.
    Section section(64 + F);
    channel_init_header(section.view(), true, W, H);
    const std::vector<uint8_t> frame = frame_of(1);
    // Two slots need 64 + 2 * 1,382,400 = 2,764,864 bytes, and this view has 1,382,464. The
    // header's fields are in order, so the view's length alone makes it invalid.
    EXPECT_FALSE(channel_header_valid(section.view()));
    EXPECT_FALSE(channel_consumer_size(section.view(), nullptr, nullptr));
    EXPECT_EQ(channel_write_frame(section.view(), frame.data(), W, H, 0, NOW), ChannelWrite::region_too_small);
    // The writer refused, so a published frame is faked by hand; with sequence 0 or an old
    // heartbeat the reader would return the pattern before its length check mattered. Frame 1
    // would lie in slot 1, which starts exactly where this view ends.
    section.header().sequence = 1;
    section.header().publish_tick = NOW;
    ChannelReader reader;
    EXPECT_EQ(reader.read(section.view(), W, H, NOW).frame, ChannelFrame::pattern);
}

}  // namespace
}  // namespace lumora
