#include "stuck_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumora {
namespace {

constexpr uint64_t MS = 1000000;

// One buffer's busy counter, what is done to it before each look, and what the looks must find.
struct Step {
    uint64_t at_ms;     // the look's time
    uint32_t count;     // the counter's value just before the look
    int reclaimed;      // what reclaim must answer
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(StuckBuffers, OnlyACounterHeldAtEveryLookForThePatienceIsSetBackToZero) {
    // Patience 2000 ms, looks at most 500 ms apart.
    const Case cases[] = {
        {"held by a killed consumer: back after 2 s",
         {{100, 1, 0}, {600, 1, 0}, {1100, 1, 0}, {1600, 1, 0}, {2000, 1, 0}, {2100, 1, 1}}},
        {"held by two, one killed: back all the same",
         {{100, 2, 0}, {500, 2, 0}, {900, 1, 0}, {1300, 1, 0}, {1700, 1, 0}, {2100, 1, 1}}},
        {"released between two looks: the watch starts again",
         {{100, 1, 0}, {500, 1, 0}, {900, 0, 0}, {1300, 1, 0}, {1700, 1, 0}, {2100, 1, 0}, {2500, 1, 0},
          {2900, 1, 0}, {3300, 1, 1}}},
        {"never held", {{100, 0, 0}, {600, 0, 0}, {2600, 0, 0}, {3100, 0, 0}}},
        {"looks too far apart (a paused stream): the watch starts again",
         {{100, 1, 0}, {2600, 1, 0}, {3000, 1, 0}, {3400, 1, 0}, {3800, 1, 0}, {4200, 1, 0}, {4600, 1, 1}}},
        {"a counter wrapped below zero counts as held",
         {{100, 0xFFFFFFFFu, 0}, {500, 0xFFFFFFFFu, 0}, {900, 0xFFFFFFFFu, 0}, {1300, 0xFFFFFFFFu, 0},
          {1700, 0xFFFFFFFFu, 0}, {2100, 0xFFFFFFFFu, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StuckBuffers stuck(2000 * MS, 500 * MS);
        uint32_t counter = 0;
        uint32_t free_counter = 0;  // a second buffer nobody holds: never touched
        stuck.add(&counter);
        stuck.add(&free_counter);
        for (const Step& step : c.steps) {
            counter = step.count;
            const int reclaimed = stuck.reclaim(step.at_ms * MS);
            EXPECT_EQ(reclaimed, step.reclaimed) << "at " << step.at_ms << " ms";
            EXPECT_EQ(counter, reclaimed > 0 ? 0u : step.count) << "at " << step.at_ms << " ms";
            EXPECT_EQ(free_counter, 0u);
        }
    }
}

TEST(StuckBuffers, ABufferRemovedOrClearedIsNoLongerTouched) {
    StuckBuffers stuck(2000 * MS, 500 * MS);
    uint32_t removed = 1;
    uint32_t cleared = 1;
    uint32_t kept = 1;
    stuck.add(&removed);
    stuck.add(&kept);
    stuck.add(nullptr);  // a buffer without a busy counter
    stuck.add(&kept);    // added twice: watched once
    stuck.remove(&removed);
    int reclaimed = 0;
    for (uint64_t at = 100; at <= 2100; at += 400) reclaimed += stuck.reclaim(at * MS);
    EXPECT_EQ(reclaimed, 1);
    EXPECT_EQ(kept, 0u);
    EXPECT_EQ(removed, 1u);

    stuck.clear();
    stuck.add(&cleared);
    stuck.clear();  // new buffers: the stream allocated again
    for (uint64_t at = 2500; at <= 5000; at += 400) EXPECT_EQ(stuck.reclaim(at * MS), 0);
    EXPECT_EQ(cleared, 1u);
}

}  // namespace
}  // namespace lumora
