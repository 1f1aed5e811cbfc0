// The pool's size follows the processors the process may use, not the machine's: under taskset, a
// container's or a cgroup's processor set the count is the set's.
#include "gpu/cpu/usable_processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace lumora {
namespace {

TEST(UsableProcessors, CountsTheAffinitySetNotTheMachine) {
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(usable_processors(), static_cast<unsigned>(CPU_COUNT(&original)));

    // The affinity is taken on a thread of its own, which the test leaves unchanged.
    std::thread([&] {
        int first = -1, second = -1;
        for (int cpu = 0; cpu < CPU_SETSIZE && second < 0; ++cpu) {
            if (!CPU_ISSET(cpu, &original)) continue;
            (first < 0 ? first : second) = cpu;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(usable_processors(), 1u);
        if (second >= 0) {
            CPU_SET(second, &one);
            ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
            EXPECT_EQ(usable_processors(), 2u);
        }
    }).join();
}

}  // namespace
}  // namespace lumora
