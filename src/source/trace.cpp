/*
 * Writes trace lines to a stdio stream that a function-local static opens on first use. A null
 * result is kept as well, so a failed open is not retried. trace and trace_enabled both go through
 * trace_stream, and whichever runs first settles the outcome for the process. The GUID helpers do
 * not touch the stream; they turn identifiers into text.
 */
#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "source_platform.h"

namespace lumora {
namespace {

// Counts the terminating NUL, so the longest accepted path has 259 characters.
constexpr size_t TRACE_PATH_LIMIT = 260;

std::FILE* open_trace() {
    const char* path = std::getenv("LUMO_TRACE");
    if (path == nullptr || path[0] == '\0' || std::strlen(path) >= TRACE_PATH_LIMIT) return nullptr;
    return open_trace_file(path);
}

// Opened by the first call in the process and never changed or closed afterwards.
std::FILE* trace_stream() {
    static std::FILE* const stream = open_trace();
    return stream;
}

struct NamedInterface {
    Guid id;
    const char* name;
};

constexpr NamedInterface KNOWN_INTERFACES[] = {
    {{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}, "IUnknown"},
    {{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}, "IClassFactory"},
    {{0x7FEE9E9A, 0x4A89, 0x47A6, {0x89, 0x9C, 0xB6, 0xA5, 0x3A, 0x70, 0xFB, 0x67}}, "IMFActivate"},
    {{0x2CD2D921, 0xC447, 0x44A7, {0xA1, 0x3C, 0x4A, 0xDA, 0xBF, 0xC2, 0x47, 0xE3}}, "IMFAttributes"},
    {{0x279A808D, 0xAEC7, 0x40C8, {0x9C, 0x6B, 0xA6, 0xB4, 0x92, 0xC7, 0x8A, 0x66}}, "IMFMediaSource"},
    {{0x3C9B2EB9, 0x86D5, 0x4514, {0xA3, 0x94, 0xF5, 0x66, 0x64, 0xF9, 0xF0, 0xD8}}, "IMFMediaSourceEx"},
    {{0x2CD0BD52, 0xBCD5, 0x4B89, {0xB6, 0x2C, 0xEA, 0xDC, 0x0C, 0x03, 0x1E, 0x7D}}, "IMFMediaEventGenerator"},
    {{0xD182108F, 0x4EC6, 0x443F, {0xAA, 0x42, 0xA7, 0x11, 0x06, 0xEC, 0x82, 0x5F}}, "IMFMediaStream"},
    {{0xC5BC37D6, 0x75C7, 0x46A1, {0xA1, 0x32, 0x81, 0xB5, 0xF7, 0x23, 0xC2, 0x0F}}, "IMFMediaStream2"},
    {{0xA27003CF, 0x2354, 0x4F2A, {0x8D, 0x6A, 0xAB, 0x7C, 0xFF, 0x15, 0x43, 0x7E}}, "IMFAsyncCallback"},
    {{0xFA993888, 0x4383, 0x415A, {0xA9, 0x30, 0xDD, 0x47, 0x2A, 0x8C, 0xF6, 0xF7}}, "IMFGetService"},
    {{0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}}, "IKsControl"},
};

}  // namespace

bool trace_enabled() { return trace_stream() != nullptr; }

void trace(const char* format, ...) {
    std::FILE* const stream = trace_stream();
    // Skips only the formatting: the caller has already evaluated the arguments by now.
    if (stream == nullptr) return;
    std::fprintf(stream, "[%lu] ", current_process_id());
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
    std::fputc('\n', stream);
    // Without the flush, lines still in the buffer would be lost if the process were killed.
    std::fflush(stream);
}

std::string guid_to_string(const Guid& id) {
    // Room for 38 characters (32 digits, 4 hyphens, 2 braces) and the NUL.
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(id.data1), id.data2, id.data3, id.data4[0], id.data4[1], id.data4[2],
                  id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
    return text;
}

// Compares the whole identifier, so one differing bit gives null. The result is a string literal,
// which the caller must not free.
const char* interface_name(const Guid& id) {
    for (const NamedInterface& known : KNOWN_INTERFACES) {
        if (known.id == id) return known.name;
    }
    return nullptr;
}

}  // namespace lumora
