/*
 * Drives the publisher through its public calls against a real shared section, with the fixture
 * standing in for the camera. The fixture creates the section and edits its header, a publish
 * connects on demand and writes the next slot, and the tests then read status text, header fields
 * and slot bytes back through the camera's own mapping. Both sides meet only in the section name
 * and a hand-moved clock, so connection attempts depend on now_ and not on real time. A camera has
 * to be started before a publish can succeed, and after a failed or lost connection the clock has
 * to move on first.
 */
#include "output/frame_publisher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame_channel.h"
#include "frame_section.h"
#include "output/frame_publisher_testing.h"
#include "output/rgba_to_nv12.h"
#include "testing/test_process.h"

namespace lumora {
namespace {

// The sentences are spelled out again because the publisher keeps its own constants in an unnamed
// namespace; a changed wording has to be changed here too.
constexpr const char* CAMERA_READY = "Camera ready. Choose \"Lumora\" as the camera in your video app.";
constexpr const char* OTHER_VERSION = "The installed camera driver is a different version. Reinstall Lumora.";
constexpr const char* CLOSED = "The video app closed the camera.";

// FramePublisher is an incomplete type here, so the default deleter would not compile;
// publisher_destroy deletes it where the struct is defined.
struct PublisherDeleter {
    void operator()(FramePublisher* p) const { publisher_destroy(p); }
};
using Publisher = std::unique_ptr<FramePublisher, PublisherDeleter>;

// A publisher on a private section with a clock the test moves; the test plays the camera's side.
class FramePublisherTest : public ::testing::Test {
protected:
    // Runs after the members are built, so publisher_ already exists, but creating a publisher
    // opens nothing; the section is first opened by a publish.
    void SetUp() override { remove_frame_section_for_testing(name_); }
    // Both mappings are dropped before the name is removed.
    void TearDown() override {
        publisher_.reset();
        camera_.reset();
        remove_frame_section_for_testing(name_);
    }

    Publisher make_publisher(uint32_t w = 1280, uint32_t h = 720) {
        // The lambda reads now_ through this at each call, so moving now_ later also moves the
        // clock of a publisher that already exists.
        return Publisher(publisher_create_for_testing(w, h, name_, [this] { return now_; }));
    }
    // The camera starts streaming at w x h: creates the section and initialises the header.
    void camera_starts(uint32_t w, uint32_t h) {
        // Has to return void, since a fatal ASSERT returns from the function it stands in.
        bool created = false;
        SectionFailure failure;
        camera_ = FrameSection::create_or_open(name_, &created, &failure);
        ASSERT_NE(camera_, nullptr);
        channel_init_header(camera_->view(), created, w, h);
    }
    FrameChannelHeader& header() { return *camera_->view().header(); }
    bool publish(uint32_t w, uint32_t h, uint8_t grey = 128) {
        // Fills all four channels, alpha included, with one value, so the expected Y is the same
        // for the whole picture.
        frame_.assign(size_t{w} * h * 4, grey);
        return publisher_publish(publisher_.get(), frame_.data(), w, h, 1234);
    }

    // Declared before publisher_, whose initialiser passes the name on: members are initialised in
    // declaration order.
    const std::string name_ = testing::test_section_name("publisher-test");
    uint64_t now_ = 100000;
    Publisher publisher_ = make_publisher();
    std::unique_ptr<FrameSection> camera_;
    std::vector<uint8_t> frame_;
};

TEST_F(FramePublisherTest, WithoutACameraEveryPublishFailsAndAttemptsAreHalfASecondApart) {
    EXPECT_STREQ(publisher_status_text(publisher_.get()), "not connected yet");
    // Null out-pointers are fine here because an unconnected publisher returns before it uses
    // them.
    EXPECT_FALSE(publisher_consumer_size(publisher_.get(), nullptr, nullptr));
    EXPECT_FALSE(publish(1280, 720));  // the very first publish attempts at once
    EXPECT_STREQ(publisher_status_text(publisher_.get()), CAMERA_READY);

    camera_starts(1280, 720);
    // The first attempt was at 100000. At 100499 the difference is 499, below 500, so the call
    // returns early and leaves the old status; at 100500 it connects and writes the frame in the
    // same call.
    now_ += 499;
    EXPECT_FALSE(publish(1280, 720)) << "no new attempt within 500 ms";
    EXPECT_STREQ(publisher_status_text(publisher_.get()), CAMERA_READY);
    now_ += 1;
    EXPECT_TRUE(publish(1280, 720));
    EXPECT_STREQ(publisher_status_text(publisher_.get()), "connected");
}

TEST_F(FramePublisherTest, FrameNumberNGoesToSlotNAndOne) {
    camera_starts(1280, 720);
    ASSERT_TRUE(publish(1280, 720, 0));  // black: Y 16, U V 128
    // 1280 x 720 luma bytes plus half as many for chroma give 1382400. Slot 0 starts at byte 64,
    // after the header, and slot 1 one frame later.
    const uint64_t f = 1280 * 720 * 3 / 2;
    EXPECT_EQ(header().sequence, 1u);
    EXPECT_EQ(header().capture_time, 1234u);
    EXPECT_EQ(header().publish_tick, now_);
    const uint8_t* slot1 = camera_->view().base + 64 + f;
    EXPECT_EQ(slot1[0], 16);
    EXPECT_EQ(slot1[1280 * 720 - 1], 16);
    EXPECT_EQ(slot1[1280 * 720], 128);
    EXPECT_EQ(camera_->view().base[64], 0) << "slot 0 untouched";

    ASSERT_TRUE(publish(1280, 720, 255));  // white: Y 235
    EXPECT_EQ(header().sequence, 2u);
    EXPECT_EQ(camera_->view().base[64], 235);
    // The second frame went to slot 0, so the first is still intact in slot 1.
    EXPECT_EQ(slot1[0], 16);
}

// The slot holds the exact conversion of the frame, given packed or as a table of rows that lie anywhere
// (here bottom-up), and a publish that hands its rows on does so band after band from the top, each band
// already in the slot and the rows below it not yet. (1080 rows are not a whole number of 16-row bands:
// the last band is shorter.)
TEST_F(FramePublisherTest, SlotHoldsTheExactConversionOfTheWholeFrame) {
    enum class Given { packed, rows, rows_handed_on };
    for (const auto& [w, h] : {std::pair{1280u, 720u}, {1920u, 1080u}}) {
        for (const Given given : {Given::packed, Given::rows, Given::rows_handed_on}) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h << ", form " << static_cast<int>(given));
            // Each round needs a fresh section: its first frame is then number 1 and lands in slot
            // 1, and the slot starts as zeros, which check_band relies on.
            remove_frame_section_for_testing(name_);
            publisher_ = make_publisher(w, h);
            camera_starts(w, h);
            const size_t row_bytes = size_t{w} * 4;
            std::vector<uint8_t> rgba(row_bytes * h);
            uint32_t state = 12345 + w;
            // Unsigned wrap-around makes a repeatable pseudo-random sequence; the top byte is
            // taken because the low bits of such a generator repeat after short periods.
            for (uint8_t& b : rgba) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
            std::vector<uint8_t> expected(size_t{w} * h * 3 / 2);
            rgba_to_nv12(rgba.data(), w, h, expected.data());
            const uint8_t* slot1 = camera_->view().base + 64 + expected.size();

            std::vector<uint8_t> bottom_up(rgba.size());
            std::vector<const uint8_t*> rows(h);
            for (uint32_t y = 0; y < h; ++y) {
                // Row 0 of the picture lies last in the buffer, for 720 rows at row 719. The table
                // undoes the reversal, so the same expected bytes apply to all three forms.
                rows[y] = &bottom_up[(h - 1 - y) * row_bytes];
                std::copy_n(&rgba[y * row_bytes], row_bytes, &bottom_up[(h - 1 - y) * row_bytes]);
            }
            uint32_t handed_on = 0;
            const RowsConverted check_band = [&](uint32_t begin, uint32_t end) {
                // A band has to begin where the previous one ended, which rules out gaps, overlaps
                // and repeats.
                EXPECT_EQ(begin, handed_on);
                EXPECT_GT(end, begin);
                // Compares the band's luma only; chroma is covered by the whole-slot comparison
                // after the publish.
                EXPECT_TRUE(std::equal(&expected[begin * w], &expected[end * w], slot1 + begin * w)) << begin;
                if (end < h) {
                    // Zero can only mean unwritten, since even black converts to Y 16.
                    EXPECT_EQ(slot1[end * w], 0) << "row " << end << " is not written yet";
                }
                handed_on = end;
            };
            bool published = false;
            if (given == Given::packed) published = publisher_publish(publisher_.get(), rgba.data(), w, h, 0);
            if (given == Given::rows) published = publisher_publish_rows(publisher_.get(), rows.data(), w, h, 0);
            if (given == Given::rows_handed_on) {
                published = publisher_publish_rows(publisher_.get(), rows.data(), w, h, 0, check_band);
                EXPECT_EQ(handed_on, h);
            }
            ASSERT_TRUE(published);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), slot1));

            // A frame that is not published hands nothing on.
            handed_on = 0;
            // Half of each size is still even, so the frame passes the parity check and is turned
            // down for its size, before any conversion runs.
            EXPECT_FALSE(publisher_publish_rows(publisher_.get(), rows.data(), w / 2, h / 2, 0, check_band));
            EXPECT_EQ(handed_on, 0u);
            publisher_.reset();
            camera_.reset();
        }
    }
}

TEST_F(FramePublisherTest, RenegotiatedSizeIsReportedAndOldSizeFramesAreDropped) {
    camera_starts(1920, 1080);
    // A size mismatch drops the frame but keeps the connection, so the 1080p publish below
    // succeeds without moving the clock.
    EXPECT_FALSE(publish(1280, 720)) << "connects, but the frame has the old size";
    EXPECT_STREQ(publisher_status_text(publisher_.get()), "connected");
    EXPECT_EQ(header().sequence, 0u);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(publisher_consumer_size(publisher_.get(), &w, &h));
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);
    EXPECT_TRUE(publish(1920, 1080, 0));  // black: Y 16, U V 128, to the last byte of the larger frame
    EXPECT_EQ(header().sequence, 1u);
    const uint64_t luma = 1920 * 1080, f = luma * 3 / 2;
    const uint8_t* slot1 = camera_->view().base + 64 + f;
    EXPECT_EQ(slot1[0], 16);
    EXPECT_EQ(slot1[luma - 1], 16);
    EXPECT_EQ(slot1[luma], 128);
    EXPECT_EQ(slot1[f - 1], 128);

    // The camera goes back to 720p while connected.
    channel_set_size(camera_->view(), 1280, 720);
    EXPECT_FALSE(publish(1920, 1080));
    EXPECT_TRUE(publisher_consumer_size(publisher_.get(), &w, &h));
    EXPECT_EQ(w, 1280u);
    EXPECT_TRUE(publish(1280, 720));
    // Changing the size keeps the sequence running: the 1080p frame was number 1, this one is
    // number 2.
    EXPECT_EQ(header().sequence, 2u);
}

TEST_F(FramePublisherTest, OtherVersionIsRefusedAndRetriedHalfASecondLater) {
    camera_starts(1280, 720);
    header().version = 2;
    EXPECT_FALSE(publish(1280, 720));
    EXPECT_STREQ(publisher_status_text(publisher_.get()), OTHER_VERSION);
    EXPECT_FALSE(publisher_consumer_size(publisher_.get(), nullptr, nullptr)) << "not connected";

    header().version = 1;
    // A call turned away by the spacing does not restart the wait. It counts from the refused
    // attempt, so 250 + 250 ms is enough.
    now_ += 250;
    EXPECT_FALSE(publish(1280, 720));
    EXPECT_STREQ(publisher_status_text(publisher_.get()), OTHER_VERSION);
    now_ += 250;
    EXPECT_TRUE(publish(1280, 720));
    EXPECT_STREQ(publisher_status_text(publisher_.get()), "connected");
}

TEST_F(FramePublisherTest, VanishedMagicDisconnectsAndTheNextAttemptReconnects) {
    camera_starts(1280, 720);
    ASSERT_TRUE(publish(1280, 720));
    header().magic = 0;
    EXPECT_FALSE(publish(1280, 720));
    EXPECT_STREQ(publisher_status_text(publisher_.get()), CLOSED);
    EXPECT_FALSE(publisher_consumer_size(publisher_.get(), nullptr, nullptr));
    EXPECT_EQ(header().sequence, 1u);

    camera_starts(1280, 720);  // the camera re-initialises the header
    // The spacing counts from the attempt that connected, not from the disconnect, and the clock
    // has not moved since then.
    now_ += 500;
    EXPECT_TRUE(publish(1280, 720));
    EXPECT_EQ(header().sequence, 1u) << "a header without magic is re-initialised from zero";
}

TEST_F(FramePublisherTest, RegionTooSmallForTheNegotiatedFrameDisconnects) {
    // A section object far shorter than the product's: room for two 16x16 slots (on Windows a page).
    const testing::ShortSection object(name_, 64 + 2 * 384);
    ASSERT_TRUE(object.valid());
    SectionFailure failure;
    auto view_owner = FrameSection::open_existing(name_, &failure);
    ASSERT_NE(view_owner, nullptr);
    channel_init_header(view_owner->view(), true, 16, 16);

    Publisher small = make_publisher(16, 16);
    std::vector<uint8_t> frame(16 * 16 * 4, 1);
    ASSERT_TRUE(publisher_publish(small.get(), frame.data(), 16, 16, 0));

    channel_set_size(view_owner->view(), 1280, 720);
    uint32_t w = 0, h = 0;
    EXPECT_FALSE(publisher_consumer_size(small.get(), &w, &h)) << "a size the section cannot hold is not offered";
    frame.assign(1280 * 720 * 4, 1);
    EXPECT_FALSE(publisher_publish(small.get(), frame.data(), 1280, 720, 0));
    EXPECT_STREQ(publisher_status_text(small.get()), OTHER_VERSION);
}

TEST_F(FramePublisherTest, GarbageHeaderNeverLeadsToAWriteOutsideTheSection) {
    camera_starts(1280, 720);
    ASSERT_TRUE(publish(1280, 720));
    struct Case {
        const char* name;
        uint32_t width, height, frame_bytes;
    };
    // The first two cases pair a plausible size with a frame_bytes that contradicts it; in the
    // last, 65536 x 65536 is 2^32 pixels, one more than 32 bits can hold.
    const Case cases[] = {
        {"huge frame_bytes", 1280, 720, 0xFFFFFF00u},
        {"frame_bytes of 1080p", 1280, 720, 1920u * 1080u * 3u / 2u},
        {"zero", 0, 0, 0},
        {"wrapping 32-bit size", 65536, 65536, header_frame_bytes(65536, 65536)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        header().width = c.width;
        header().height = c.height;
        header().frame_bytes = c.frame_bytes;
        const uint32_t before = header().sequence;
        uint32_t w = 0, h = 0;
        // Either answer is accepted, as long as a reported size is no larger than 1080p.
        EXPECT_FALSE(publisher_consumer_size(publisher_.get(), &w, &h) && uint64_t{w} * h > 1920u * 1080u);
        // Skips the zero size and the 65536 one, whose RGBA buffer alone would take 16 GiB.
        if (c.width != 0 && c.width <= 2048) {
            EXPECT_FALSE(publish(c.width, c.height));
        }
        EXPECT_EQ(header().sequence, before);
        channel_set_size(camera_->view(), 1280, 720);
        // Lets the publisher reconnect at once in case the bad header made it disconnect.
        now_ += 500;
        EXPECT_TRUE(publish(1280, 720)) << "keeps running once the header is sane again";
    }
}

TEST(FramePublisher, NullPublisherIsHarmless) {
    EXPECT_STREQ(publisher_status_text(nullptr), "");
    EXPECT_FALSE(publisher_consumer_size(nullptr, nullptr, nullptr));
    uint8_t pixel[16] = {};
    EXPECT_FALSE(publisher_publish(nullptr, pixel, 2, 2, 0));
    publisher_destroy(nullptr);
}

}  // namespace
}  // namespace lumora
