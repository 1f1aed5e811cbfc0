// The preference file on Linux: in the user's configuration folder, written with the C library.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "output_pref.h"
#include "output_pref_system.h"

namespace lumora {

std::string pref_dir() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Testing for a leading '/' turns down an empty value and a relative one alike; both fall
    // through to HOME.
    if (config != nullptr && config[0] == '/') return std::string(config) + "/Lumora";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    return std::string(home) + "/.config/Lumora";
}

namespace output_pref_detail {

std::string write_pref_file(const std::string& content) {
    const std::string dir = pref_dir();
    // With no folder to write to, the caller gets the text of ENOENT.
    if (dir.empty()) return std::generic_category().message(ENOENT);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return error.message();
    std::FILE* file = std::fopen(pref_path().c_str(), "wb");
    if (file == nullptr) return std::generic_category().message(errno);
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // Kept before fclose, which may overwrite errno.
    const int write_error = errno;
    // Buffered bytes may reach the disk only now, so a full disk can show up here after fwrite
    // reported success. The file is closed on both paths.
    if (std::fclose(file) != 0) return std::generic_category().message(errno);
    if (!written) return std::generic_category().message(write_error);
    return {};
}

}  // namespace output_pref_detail
}  // namespace lumora
