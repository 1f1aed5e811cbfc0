// racy_copy - the block copies into and out of a frame slot.
//
// A slot may be rewritten by the writer while a reader copies it; the reader detects that afterwards by
// the sequence number and throws the copy away. ThreadSanitizer cannot see that protocol, so under it the
// copies are announced as intentionally unsynchronised. Everywhere else this is a plain memcpy.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_THREAD__)
#define LUMORA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMORA_TSAN 1
#endif
#endif

#if defined(LUMORA_TSAN)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace lumora {

// Writes made straight into a slot (a frame converted in place) for the life of the scope: announced as
// unsynchronised under ThreadSanitizer, nothing elsewhere.
class RacyWrites {
public:
#if defined(LUMORA_TSAN)
    RacyWrites() { AnnotateIgnoreWritesBegin(__FILE__, __LINE__); }
    ~RacyWrites() { AnnotateIgnoreWritesEnd(__FILE__, __LINE__); }
#else
    RacyWrites() {}  // user-provided, so that a scope's guard is not taken for an unused variable
#endif
    RacyWrites(const RacyWrites&) = delete;
    RacyWrites& operator=(const RacyWrites&) = delete;
};

inline void racy_copy(void* destination, const void* source, size_t bytes) {
#if defined(LUMORA_TSAN)
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
    std::memcpy(destination, source, bytes);
#if defined(LUMORA_TSAN)
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
}

}  // namespace lumora
