// The frame channel's section on Windows: a named, page-file-backed file mapping in the Global
// namespace, so that the camera service in session 0 and the user's engine see the same object.
#include "frame_section.h"

#include <windows.h>
#include <sddl.h>

#include "win/utf16.h"

namespace lumora {
namespace {

// Generic-all for LocalSystem, the Administrators, LocalService and interactive users, and a medium
// integrity label with no-write-up, so that an ordinary process of the user can open it fully.
const wchar_t SECTION_SDDL[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;LS)(A;;GA;;;IU)S:(ML;;NW;;;ME)";

class LocalMemory {
public:
    ~LocalMemory() {
        if (memory_ != nullptr) ::LocalFree(memory_);
    }
    PSECURITY_DESCRIPTOR* out() { return &memory_; }
    PSECURITY_DESCRIPTOR get() const { return memory_; }

private:
    PSECURITY_DESCRIPTOR memory_ = nullptr;
};

void fail(SectionFailure* failure, SectionFailureKind kind, const char* step, DWORD error) {
    if (failure == nullptr) return;
    failure->kind = kind;
    failure->step = step;
    failure->code = error;
}

// The size of the mapped region as the memory manager reports it for the view's base (whole pages);
// 0 when the query fails.
uint64_t region_size(const void* base) {
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(base, &info, sizeof info) == 0) return 0;
    return info.RegionSize;
}

}  // namespace

FrameSection::~FrameSection() {
    if (base_ != nullptr) ::UnmapViewOfFile(base_);
    if (mapping_ != nullptr) ::CloseHandle(mapping_);
}

std::unique_ptr<FrameSection> FrameSection::create_or_open(const std::string& name, bool* created,
                                                           SectionFailure* failure) {
    LocalMemory descriptor;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(SECTION_SDDL, SDDL_REVISION_1, descriptor.out(),
                                                                nullptr)) {
        fail(failure, SectionFailureKind::cannot_open, "sddl", ::GetLastError());
        return nullptr;
    }
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = descriptor.get();
    security.bInheritHandle = FALSE;
    const std::wstring wide = utf16_from_utf8(name);
    HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, &security, PAGE_READWRITE, 0,
                                          static_cast<DWORD>(FRAME_CHANNEL_SECTION_BYTES), wide.c_str());
    const DWORD create_error = ::GetLastError();
    if (mapping == nullptr) {
        fail(failure, SectionFailureKind::cannot_open, "CreateFileMapping", create_error);
        return nullptr;
    }
    const bool existed = create_error == ERROR_ALREADY_EXISTS;
    void* base = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, FRAME_CHANNEL_SECTION_BYTES);
    if (base == nullptr) {
        fail(failure, SectionFailureKind::cannot_map, "MapViewOfFile", ::GetLastError());
        ::CloseHandle(mapping);
        return nullptr;
    }
    if (created != nullptr) *created = !existed;
    return std::unique_ptr<FrameSection>(
        new FrameSection(static_cast<uint8_t*>(base), FRAME_CHANNEL_SECTION_BYTES, mapping));
}

std::unique_ptr<FrameSection> FrameSection::open_existing(const std::string& name, SectionFailure* failure) {
    const std::wstring wide = utf16_from_utf8(name);
    HANDLE mapping = ::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide.c_str());
    if (mapping == nullptr) {
        const DWORD error = ::GetLastError();
        fail(failure, error == ERROR_FILE_NOT_FOUND ? SectionFailureKind::not_found : SectionFailureKind::cannot_open,
             "CreateFileMapping", error);
        return nullptr;
    }
    void* base = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (base == nullptr) {
        fail(failure, SectionFailureKind::cannot_map, "MapViewOfFile", ::GetLastError());
        ::CloseHandle(mapping);
        return nullptr;
    }
    // The view's size is the region the memory manager reports (whole pages); the header is validated
    // against it by the caller.
    const uint64_t size = region_size(base);
    if (size < FRAME_CHANNEL_HEADER_BYTES) {
        fail(failure, SectionFailureKind::cannot_map, "MapViewOfFile", ERROR_INVALID_DATA);
        ::UnmapViewOfFile(base);
        ::CloseHandle(mapping);
        return nullptr;
    }
    return std::unique_ptr<FrameSection>(new FrameSection(static_cast<uint8_t*>(base), size, mapping));
}

const std::string& frame_section_name() {
    static const std::string name = "Global\\Lumora.Frames.v1";
    return name;
}

uint64_t channel_tick_ms() { return ::GetTickCount64(); }

// A Windows section disappears with its last handle; there is no name to remove.
void remove_frame_section(const std::string&) {}

// Windows has no wake-up across processes on a shared word; its media source is asked for samples by
// the Frame Server and does not wait for frames.
void channel_wake_readers(ChannelView) {}

void channel_wait_for_frame(ChannelView view, uint32_t seen, uint32_t timeout_ms) {
    for (uint32_t waited = 0; view && waited < timeout_ms && channel_sequence(view) == seen; ++waited) ::Sleep(1);
}

}  // namespace lumora
