/*
 * Checks the choice of a native video type at two levels. One table runs whole lists through
 * choose_native_type and compares the index; the other compares single scores with sums written
 * out term by term. A changed weight therefore shows up in the second table even when the winners
 * stay the same.
 */
#include "capture/native_type.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

using S = VideoSubtype;

struct ChoiceCase {
    const char* name;
    uint32_t wanted_width;
    uint32_t wanted_height;
    std::vector<NativeVideoType> types;
    // For an empty list the expected 0 is types.size(), not a valid index.
    size_t chosen;
};

// In the distance case, 640 x 480 scores -1880 + 3000 + 40 = 1160 and 1280 x 720 scores -1000 +
// 3000 + 40 = 2040, so index 1 wins.
TEST(NativeTypeChoice, FollowsTheScoringRule) {
    const ChoiceCase cases[] = {
        {"exact size beats a better format at another size", 1280, 720,
         {{640, 480, 30, S::NV12}, {1280, 720, 30, S::MJPG}}, 1},
        {"NV12 beats MJPG at equal size and rate", 1280, 720,
         {{1280, 720, 30, S::MJPG}, {1280, 720, 30, S::NV12}}, 1},
        {"10 fps YUY2 loses to 30 fps MJPG", 1280, 720,
         {{1280, 720, 10, S::YUY2}, {1280, 720, 30, S::MJPG}}, 1},
        {"60 fps loses to 30 fps", 1280, 720,
         {{1280, 720, 60, S::NV12}, {1280, 720, 30, S::NV12}}, 1},
        {"distance 1000 beats 1880", 1920, 1080,
         {{640, 480, 30, S::NV12}, {1280, 720, 30, S::NV12}}, 1},
        {"a lone 4K type is taken", 1280, 720, {{3840, 2160, 30, S::NV12}}, 0},
        {"equal scores keep the first", 1280, 720,
         {{1280, 720, 30, S::RGB32}, {1280, 720, 30, S::RGB24}}, 0},
        {"unknown formats score nothing but still count", 640, 480,
         {{640, 480, 30, S::H264}, {640, 480, 30, S::Other}}, 0},
        {"no types", 1280, 720, {}, 0},
    };
    for (const ChoiceCase& c : cases) {
        // Adds the case's name to a failure message, as all cases share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_native_type(c.types, c.wanted_width, c.wanted_height), c.chosen);
    }
}

TEST(NativeTypeChoice, ScoresMatchTheWorkedExamples) {
    struct {
        NativeVideoType type;
        int64_t score;
    } const cases[] = {
        {{1280, 720, 30, S::MJPG}, 100000 + 3000 + 10},
        {{640, 480, 30, S::NV12}, -(640 + 240) + 3000 + 40},
        {{1280, 720, 10, S::YUY2}, 100000 + 1000 + 30},
        {{1280, 720, 60, S::NV12}, 100000 + 2700 + 40},
        {{1280, 720, 29.97, S::NV12}, 100000 + 2997 + 40},
        {{1280, 720, 15, S::RGB24}, 100000 + 1500 + 20},
        {{1280, 720, 30.5, S::RGB32}, 100000 + 3050 + 20},   // the last rate scored by the first rule
        {{1280, 720, 30.6, S::I420}, 100000 + 2994 + 0},     // 3000 - 6, truncated
        {{3840, 2160, 30, S::NV12}, -(2560 + 1440) + 3000 + 40},
        {{0, 0, 0, S::Other}, -(1280 + 720)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type.width << "x" << c.type.height << " at " << c.type.rate);
        // The wanted size is fixed at 1280 x 720, which the distances in the table assume.
        EXPECT_EQ(native_type_score(c.type, 1280, 720), c.score);
    }
    // Exact comparison works because both sides perform the same double division.
    EXPECT_EQ(frame_rate_of(30000, 1001), 30000.0 / 1001.0);
    EXPECT_EQ(frame_rate_of(30, 0), 0.0);
}

}  // namespace
}  // namespace lumora
