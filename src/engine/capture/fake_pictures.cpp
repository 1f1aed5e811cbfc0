/*
 * Walks two RGBA buffers in step, keeping the widest colour gap; every fourth byte is alpha,
 * checked only in the second picture, where a non-opaque value ends the comparison.
 */
#include "capture/fake_pictures.h"

#include <algorithm>
#include <cstdlib>

namespace lumora::testing {

int max_rgb_difference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    if (expected.size() != actual.size()) return -1;
    int worst = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (i % 4 == 3) {
            if (actual[i] != 255) return -1;
            continue;
        }
        worst = std::max(worst, std::abs(int{expected[i]} - int{actual[i]}));
    }
    return worst;
}

}  // namespace lumora::testing
