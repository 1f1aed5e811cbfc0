/*
 * Tests the frame section against real Windows objects: creating and sharing it, its lifetime, its
 * access list and the channel's clock. Each section test builds its name from its own word and the
 * process id, so tests and parallel runs do not meet in one object. The sections end with the
 * FrameSection owners, so no test removes a name.
 */
#include "frame_section.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "testing/test_process.h"
#include "win/utf16.h"

namespace lumora {
namespace {

TEST(FrameSectionWin, ReaderCreatesAFullSizeSectionThatLaterReadersAndTheWriterOpen) {
    const std::string name = testing::test_section_name("section");
    bool created = false;
    SectionFailure failure;
    auto first = FrameSection::create_or_open(name, &created, &failure);
    ASSERT_NE(first, nullptr) << failure.step << " " << failure.code;
    EXPECT_TRUE(created);
    EXPECT_EQ(first->view().size, FRAME_CHANNEL_SECTION_BYTES);

    // These two bytes are read back through the later views. The last one also shows that the
    // mapping reaches to the end of the section.
    first->view().base[100] = 42;
    first->view().base[FRAME_CHANNEL_SECTION_BYTES - 1] = 7;
    auto second = FrameSection::create_or_open(name, &created, &failure);
    ASSERT_NE(second, nullptr);
    // The flag was true from the first call, so this also shows that the second call wrote it.
    EXPECT_FALSE(created) << "the object existed";
    EXPECT_EQ(second->view().base[100], 42) << "both views show the same memory";

    auto writer = FrameSection::open_existing(name, &failure);
    ASSERT_NE(writer, nullptr);
    // The writer's size is the mapped region, whole pages: at least the section, less than a page more.
    EXPECT_GE(writer->view().size, FRAME_CHANNEL_SECTION_BYTES);
    // Rounding up to 4096-byte pages adds at most 4095 bytes: a 10000-byte section would be
    // reported as 12288.
    EXPECT_LT(writer->view().size, FRAME_CHANNEL_SECTION_BYTES + 4096);
    EXPECT_EQ(writer->view().base[FRAME_CHANNEL_SECTION_BYTES - 1], 7);
}

TEST(FrameSectionWin, SectionDisappearsWithItsLastHandle) {
    const std::string name = testing::test_section_name("last-handle");
    SectionFailure failure;
    // Nothing has created the name yet, so this fixes how a missing section is reported.
    EXPECT_EQ(FrameSection::open_existing(name, &failure), nullptr);
    EXPECT_EQ(failure.kind, SectionFailureKind::not_found);
    EXPECT_STREQ(failure.step, "CreateFileMapping");
    EXPECT_EQ(failure.code, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));

    bool created = false;
    auto reader = FrameSection::create_or_open(name, &created, &failure);
    ASSERT_NE(reader, nullptr);
    // The temporary owner closes its handle at the end of this statement, which leaves reader as
    // the last one.
    EXPECT_NE(FrameSection::open_existing(name, &failure), nullptr);
    reader.reset();
    EXPECT_EQ(FrameSection::open_existing(name, &failure), nullptr) << "no handle is left open by the section";
    EXPECT_EQ(failure.kind, SectionFailureKind::not_found);
}

// (The medium integrity label is set too; Wine accepts it but does not report labels back, so only a
// Windows machine shows it.)
TEST(FrameSectionWin, SectionCarriesTheServiceAndUserAccessList) {
    const std::string name = testing::test_section_name("security");
    bool created = false;
    SectionFailure failure;
    auto reader = FrameSection::create_or_open(name, &created, &failure);
    ASSERT_NE(reader, nullptr);

    // READ_CONTROL is the right needed to read the access list; the contents are not mapped here.
    HANDLE mapping = ::OpenFileMappingW(READ_CONTROL, FALSE, utf16_from_utf8(name).c_str());
    ASSERT_NE(mapping, nullptr) << ::GetLastError();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Points into descriptor, so freeing descriptor releases it too.
    PACL dacl = nullptr;
    const DWORD status = ::GetSecurityInfo(mapping, SE_KERNEL_OBJECT,
                                           DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor);
    ::CloseHandle(mapping);
    ASSERT_EQ(status, static_cast<DWORD>(ERROR_SUCCESS));
    LPWSTR text = nullptr;
    ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    // Copied because the system's buffer is freed next, while the checks below still need the
    // text.
    const std::wstring sddl = text;
    ::LocalFree(text);
    ::LocalFree(descriptor);
    // Generic access is stored mapped to the section's own rights; each of the four accounts has an entry.
    for (const wchar_t* account : {L";;;SY)", L";;;BA)", L";;;LS)", L";;;IU)"}) {
        // Each fragment is the six-character tail of an entry: the separators after the rights,
        // the account and the closing bracket. The search therefore does not depend on how the
        // rights are spelled.
        EXPECT_NE(sddl.find(account), std::wstring::npos) << "no entry ending " << std::string(account, account + 6)
                                                          << " in " << std::string(sddl.begin(), sddl.end());
    }
    // WD is the SDDL abbreviation for Everyone.
    EXPECT_EQ(sddl.find(L";;;WD)"), std::wstring::npos) << "everyone must not be let in";
    std::printf("section access list: %s\n", std::string(sddl.begin(), sddl.end()).c_str());
}

TEST(FrameSectionWin, HeartbeatClockIsTheSystemTickCount) {
    // Direct readings on both sides of the first tick enclose it, which a clock with another
    // starting point would fail.
    const uint64_t before = ::GetTickCount64();
    const uint64_t tick = channel_tick_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t later = channel_tick_ms();
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, ::GetTickCount64());
    // With a step of about 15.6 ms, a 30 ms sleep crosses at least one step, which shows as 15 or
    // 16.
    EXPECT_GE(later - tick, 15u) << "milliseconds (the tick count's resolution is about 16 ms)";
    // Leaves room for a slow machine yet rules out finer units: 30 ms in microseconds would be
    // 30000.
    EXPECT_LT(later - tick, 5000u);
}

}  // namespace
}  // namespace lumora
