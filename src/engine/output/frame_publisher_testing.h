// Test hooks of the frame publisher: a publisher on a section name of the test's own and with a clock the
// test drives, so that parallel test runs and a running engine never share a section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "output/frame_publisher.h"

namespace lumora {

FramePublisher* publisher_create_for_testing(uint32_t width, uint32_t height, const std::string& section_name,
                                             std::function<uint64_t()> tick_ms);

}  // namespace lumora
