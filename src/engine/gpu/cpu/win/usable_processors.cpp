// Windows: the processors of the process's affinity mask (GetProcessAffinityMask). The mask covers the
// process's own processor group, which is where its threads run unless they are moved.
#include "gpu/cpu/usable_processors.h"

#include <windows.h>

#include <bitset>
#include <thread>

namespace lumora {

unsigned usable_processors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<unsigned>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

}  // namespace lumora
