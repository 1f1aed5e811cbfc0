/*
 * Applies the first-token rule by index within count, so the bytes need no terminating NUL and an
 * empty or blank buffer gives false.
 */
#include "size_preference.h"

#include <cstring>

namespace lumora {
namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool size_preference_token_is_1080(const char* bytes, size_t count) {
    size_t begin = 0;
    while (begin < count && is_separator(bytes[begin])) ++begin;
    size_t end = begin;
    while (end < count && !is_separator(bytes[end])) ++end;
    // The length test guards memcmp: a shorter token such as 108 is rejected before four bytes are
    // compared.
    return end - begin == 4 && std::memcmp(bytes + begin, "1080", 4) == 0;
}

}  // namespace lumora
