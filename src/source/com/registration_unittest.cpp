// regsvr32 on lumo-source.dll: the class entries under HKEY_LOCAL_MACHINE (64-bit view) and their removal.
#include <gtest/gtest.h>

#include <cwctype>

#include "testing/com_test_support.h"

namespace lumora::com {
namespace {

using namespace testing;

// The keys are written out here instead of being taken from source_class.h, so a changed class id
// or path there fails this test rather than moving its expectation along.
const wchar_t CLASS_KEY[] = L"SOFTWARE\\Classes\\CLSID\\{6A1F3E52-9B07-4D8C-A2E5-31F09C7B4D68}";
const wchar_t SERVER_KEY[] = L"SOFTWARE\\Classes\\CLSID\\{6A1F3E52-9B07-4D8C-A2E5-31F09C7B4D68}\\InprocServer32";

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

TEST(Registration, RegsvrWritesTheClassEntriesAndUnregisterRemovesThemTwice) {
    // Unregistering first gives a known start: entries left by an earlier installation could
    // otherwise make the checks after registration pass by themselves.
    ASSERT_EQ(run_regsvr32({"/u"}), 0);
    ASSERT_FALSE(machine_key_exists(CLASS_KEY));

    ASSERT_EQ(run_regsvr32({}), 0);
    std::wstring text;
    DWORD bytes = 0;
    ASSERT_TRUE(read_machine_text(CLASS_KEY, nullptr, &text, &bytes));
    EXPECT_EQ(text, L"Lumora Media Source");
    // 19 characters and the NUL make 20 wide characters, so 40 bytes on Windows, where wchar_t has
    // two.
    EXPECT_EQ(bytes, sizeof(L"Lumora Media Source")) << "the terminating NUL is part of the value";
    ASSERT_TRUE(read_machine_text(SERVER_KEY, nullptr, &text, &bytes));
    // Both sides are lowered because Windows paths ignore case and the two may spell the same
    // folder differently.
    EXPECT_EQ(lower(text), lower(source_dll_path()));
    EXPECT_EQ(bytes, (text.size() + 1) * sizeof(wchar_t));
    ASSERT_TRUE(read_machine_text(SERVER_KEY, L"ThreadingModel", &text));
    EXPECT_EQ(text, L"Both");

    // Registering again over existing entries is fine.
    EXPECT_EQ(run_regsvr32({}), 0);
    EXPECT_TRUE(machine_key_exists(SERVER_KEY));

    EXPECT_EQ(run_regsvr32({"/u"}), 0);
    EXPECT_FALSE(machine_key_exists(SERVER_KEY));
    EXPECT_FALSE(machine_key_exists(CLASS_KEY));
    // Nothing left to remove is not a failure.
    EXPECT_EQ(run_regsvr32({"/u"}), 0);
}

}  // namespace
}  // namespace lumora::com
