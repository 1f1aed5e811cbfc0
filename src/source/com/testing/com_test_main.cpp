// The COM tests' main: the trace file and the ProgramData folder are chosen before lumo-source.dll traces
// or reads anything (the trace file is fixed by the first trace call of the process), then COM and Media
// Foundation start as the Frame Server's threads have them.
#include <gtest/gtest.h>
#include <mfapi.h>
#include <objbase.h>

#include <filesystem>

#include "testing/test_process.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    lumora::testing::TempFolder folder;
    const std::filesystem::path program_data = folder.path() / "ProgramData";
    std::filesystem::create_directories(program_data / "Lumora");
    lumora::testing::set_environment("ProgramData", program_data.string().c_str());
    lumora::testing::set_environment("LUMO_TRACE", (folder.path() / "trace.txt").string().c_str());

    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ::MFStartup(MF_VERSION, MFSTARTUP_FULL);
    const int result = RUN_ALL_TESTS();
    ::MFShutdown();
    ::CoUninitialize();
    return result;
}
