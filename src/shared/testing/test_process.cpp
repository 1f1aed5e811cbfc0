// The parts of the test helpers that are the same on every platform.
#include "testing/test_process.h"

#include <fstream>
#include <sstream>

namespace lumora::testing {

int run_program(const std::vector<std::string>& args, unsigned long* id) {
    ChildProcess child = ChildProcess::start(args);
    if (id != nullptr) *id = child.id();
    return child.wait();
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace lumora::testing
