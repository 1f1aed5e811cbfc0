// Linux: the processors of the calling thread's affinity mask (sched_getaffinity), which every thread
// the process starts afterwards inherits.
#include "gpu/cpu/usable_processors.h"

#include <sched.h>

#include <thread>

namespace lumora {

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

}  // namespace lumora
