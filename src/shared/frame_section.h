// frame_section - the named shared memory section that carries the frame channel (frame_channel.h).
//
// On Linux it is the POSIX shared memory object "/Lumora.Frames.v1", mode 0600 (only the user's own
// processes reach it), FRAME_CHANNEL_SECTION_BYTES long, mapped read/write in full. The object outlives
// the processes that used it (POSIX keeps it until it is unlinked or the machine restarts); the protocol
// does not depend on that, since a reader re-initialises any header without the magic and keeps a valid
// one.
//
// On Windows it is the page-file-backed file mapping "Global\Lumora.Frames.v1", created by the media
// source with a security descriptor that lets LocalSystem, the Administrators, LocalService and the
// interactive user (at medium integrity) open it fully; the handle is not inherited. It disappears with
// its last handle. The writer's view size is the region size the memory manager reports (whole pages).
// Section names are UTF-8 here and wide on the system side.
//
// Threads: any; a FrameSection is owned by one object (a stream or a publisher) that guards it.
// Owns: the mapping, from a successful create_or_open/open_existing until destruction.
// Fails: null plus a SectionFailure that names the failing step the way the trace and status lines do
// ("CreateFileMapping" for creating or opening the object, "MapViewOfFile" for mapping it) and the
// system's error code (errno on Linux).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frame_channel.h"

namespace lumora {

enum class SectionFailureKind {
    none,
    not_found,   // writer side: no section exists (no video application has started the camera)
    cannot_open, // the object exists (or cannot be created) but cannot be opened
    cannot_map,  // it was opened but cannot be mapped
};

struct SectionFailure {
    SectionFailureKind kind = SectionFailureKind::none;
    const char* step = "";   // "CreateFileMapping" or "MapViewOfFile"; "sddl" when Windows cannot build
                             // the security descriptor
    unsigned long code = 0;  // the system's error code
};

class FrameSection {
public:
    ~FrameSection();
    FrameSection(const FrameSection&) = delete;
    FrameSection& operator=(const FrameSection&) = delete;

    // Reader side: creates the section with its full size, or opens the existing one (an existing object
    // that is too short is grown to the full size first). *created tells which.
    static std::unique_ptr<FrameSection> create_or_open(const std::string& name, bool* created,
                                                        SectionFailure* failure);
    // Writer side: opens an existing section and maps all of it; view().size is its real size, which the
    // caller validates (an object shorter than the header cannot be mapped and fails as cannot_map).
    static std::unique_ptr<FrameSection> open_existing(const std::string& name, SectionFailure* failure);

    ChannelView view() const { return ChannelView{base_, size_}; }

private:
    FrameSection(uint8_t* base, uint64_t size, void* mapping = nullptr) : base_(base), size_(size), mapping_(mapping) {}

    uint8_t* base_;
    uint64_t size_;
    void* mapping_;  // the mapping's handle on Windows; null on Linux, where the mapping needs none
};

// The product's section name ("/Lumora.Frames.v1" on Linux, "Global\Lumora.Frames.v1" on Windows).
// Tests use names of their own.
const std::string& frame_section_name();

// The heartbeat clock: milliseconds of a monotonic clock shared by every process on the machine.
uint64_t channel_tick_ms();

// Removes a section's name: mappings that exist stay valid, and the next create_or_open makes a new
// object. The Linux camera does this when it starts and when it ends, so that a section left from an
// earlier run (POSIX keeps it, where Windows drops a section with its last handle) never tells the next
// run's engine that a video application negotiated a size or has the camera open. Nothing on Windows.
void remove_frame_section(const std::string& name);
// Test hook with the same effect.
inline void remove_frame_section_for_testing(const std::string& name) { remove_frame_section(name); }

}  // namespace lumora
