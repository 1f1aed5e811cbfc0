/*
 * Gives the COM tests their view of the system around lumo-source.dll: it registers the library by
 * running regsvr32, reads back what that wrote to the registry, and copies and recognises the
 * frames that samples carry. Registration and sample_bytes each turn a result into plain values,
 * so a test compares strings, exit codes and byte vectors. The two frame checks work backwards:
 * they recover the seed or pattern index from the frame itself, build that frame again and compare
 * every byte. The functions keep no state between calls; the trace and ProgramData paths come from
 * the environment, which the test program must set first.
 */
#include "testing/com_test_support.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "stress/stress_frame.h"
#include "test_pattern.h"
#include "testing/test_process.h"
#include "win/utf16.h"

namespace lumora::com::testing {
namespace {

// UTF-8 for the test helpers' narrow arguments.
std::string utf8(const std::filesystem::path& path) { return utf8_from_utf16(path.wstring()); }

}  // namespace

std::wstring source_dll_path() {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return (std::filesystem::path(std::wstring(self, length)).parent_path() / L"lumo-source.dll").wstring();
}

int run_regsvr32(const std::vector<std::string>& arguments) {
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    // /s keeps regsvr32 from showing its message boxes, which would hold up an unattended run
    // until someone closed them.
    std::vector<std::string> args = {utf8(std::filesystem::path(std::wstring(system, length)) / L"regsvr32.exe"), "/s"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    args.push_back(utf8(source_dll_path()));
    lumora::testing::ChildProcess child = lumora::testing::ChildProcess::start(args);
    return child.valid() ? child.wait() : -1;
}

bool read_machine_text(const wchar_t* key, const wchar_t* name, std::wstring* text, DWORD* bytes) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS) return false;
    wchar_t value[1024] = {};
    // One wide character is held back from the zeroed buffer: 2048 - 2 = 2046 bytes may be filled.
    // A value stored without its NUL still ends in one, and a longer value fails the query and
    // gives false.
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status = ::RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    ::RegCloseKey(opened);
    if (status != ERROR_SUCCESS || type != REG_SZ) return false;
    if (bytes != nullptr) *bytes = size;
    *text = value;
    return true;
}

bool machine_key_exists(const wchar_t* key) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS) return false;
    ::RegCloseKey(opened);
    return true;
}

std::string trace_text() {
    const char* path = lumora::testing::get_environment("LUMO_TRACE");
    return path != nullptr ? lumora::testing::read_text(path) : std::string();
}

std::string program_data_folder() {
    const char* folder = lumora::testing::get_environment("ProgramData");
    return folder != nullptr ? folder : "";
}

std::vector<uint8_t> sample_bytes(IMFSample* sample) {
    std::vector<uint8_t> bytes;
    ComRef<IMFMediaBuffer> buffer;
    if (sample == nullptr || FAILED(sample->ConvertToContiguousBuffer(buffer.put()))) return bytes;
    BYTE* memory = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&memory, nullptr, &length))) return bytes;
    // The copy is made before Unlock, since the pointer from Lock is valid only until then.
    bytes.assign(memory, memory + length);
    buffer->Unlock();
    return bytes;
}

bool is_writer_frame(const std::vector<uint8_t>& frame) {
    if (frame.size() < 16 || frame.size() % 8 != 0 || !stress::frame_is_whole(frame.data(), frame.size())) return false;
    uint64_t seed = 0;
    std::memcpy(&seed, frame.data(), 8);
    std::vector<uint8_t> expected(frame.size());
    stress::fill_frame(expected.data(), expected.size(), seed);
    return expected == frame;
}

bool is_pattern_frame(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height) {
    if (frame.size() != static_cast<size_t>(width) * height * 3 / 2 || height == 0) return false;
    // The white bar's luma is 235 in a normal row and 16 in the band, which starts at row (index * 4) mod
    // height; patterns whose indices differ by height / 4 are the same picture.
    uint32_t band = 0;
    while (band < height && frame[static_cast<size_t>(band) * width] != 16) ++band;
    // With height 720, index 10 puts the band at row 40, and 40 / 4 gives 10 back. A start that is
    // no multiple of 4 cannot be a pattern frame.
    if (band == height || band % 4 != 0) return false;
    return make_test_pattern(width, height, band / 4) == frame;
}

}  // namespace lumora::com::testing
