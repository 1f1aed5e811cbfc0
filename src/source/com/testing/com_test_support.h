// com_test_support - what the tests of lumo-source.dll share: paths, regsvr32, the registry, the trace
// file, samples and the frames they should hold. Test-only.
//
// Threads: the test's. Owns: a SampleBytes its copy. Fails: as each function says.
#pragma once

#include <windows.h>
#include <mfidl.h>
#include <mfobjects.h>

#include <cstdint>
#include <string>
#include <vector>

#include "com_ref.h"

namespace lumora::com::testing {

// lumo-source.dll beside the running test program (a Windows path).
std::wstring source_dll_path();
// Runs the system's regsvr32 silently with `arguments` ("/u" to unregister) on lumo-source.dll and
// returns its exit code (-1 when it cannot be started).
int run_regsvr32(const std::vector<std::string>& arguments);
// A REG_SZ value under HKEY_LOCAL_MACHINE in the 64-bit view; false when the key or value is missing or of
// another type. *bytes receives the stored size.
bool read_machine_text(const wchar_t* key, const wchar_t* name, std::wstring* text, DWORD* bytes = nullptr);
bool machine_key_exists(const wchar_t* key);

// The trace file this test program set in LUMO_TRACE before anything was traced, read now.
std::string trace_text();
// ProgramData as the source sees it: a private folder of this test program.
std::string program_data_folder();

// A sample's bytes, one contiguous copy.
std::vector<uint8_t> sample_bytes(IMFSample* sample);

// True when the frame is a stress writer's frame (seed in the first 8 bytes, checksum at the end) and
// every byte is the one the writer made from that seed.
bool is_writer_frame(const std::vector<uint8_t>& frame);
// The test pattern frame this is, found from its band position; true when every byte matches.
bool is_pattern_frame(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height);

}  // namespace lumora::com::testing
