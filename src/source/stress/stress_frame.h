// Frames of the frame channel stress test: random bytes from a seed, the seed in the first 8 bytes and a
// checksum of everything between in the last 8, so that a reader can tell a torn frame from a whole one.
#pragma once

#include <cstdint>
#include <cstring>

namespace lumora::stress {

inline uint64_t checksum(const uint8_t* bytes, size_t count) {
    uint64_t sum = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        sum = (sum ^ word) * 0x100000001B3ull;
    }
    return sum;
}

// frame_bytes must be a multiple of 8 and at least 16.
inline void fill_frame(uint8_t* frame, size_t frame_bytes, uint64_t seed) {
    uint64_t state = seed * 0x2545F4914F6CDD1Dull + 1;
    std::memcpy(frame, &seed, 8);
    for (size_t i = 8; i + 8 < frame_bytes; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(frame + i, &state, 8);
    }
    const uint64_t sum = checksum(frame + 8, frame_bytes - 16);
    std::memcpy(frame + frame_bytes - 8, &sum, 8);
}

inline bool frame_is_whole(const uint8_t* frame, size_t frame_bytes) {
    uint64_t stored;
    std::memcpy(&stored, frame + frame_bytes - 8, 8);
    return checksum(frame + 8, frame_bytes - 16) == stored;
}

}  // namespace lumora::stress
