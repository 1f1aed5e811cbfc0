#include "output_pref.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace lumora {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::string pref_dir() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/Lumora";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    return std::string(home) + "/.config/Lumora";
}

std::string pref_path() {
    const std::string dir = pref_dir();
    return dir.empty() ? std::string() : dir + "/output.cfg";
}

std::string read_pref() {
    const std::string path = pref_path();
    std::error_code error;
    // Only a regular file is read: a folder or a FIFO named output.cfg must neither count nor block.
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) return SIZE_720;
    std::ifstream in(path, std::ios::binary);
    if (!in) return SIZE_720;
    std::string text;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
        if (static_cast<unsigned char>(*it) < 0x80) text.push_back(*it);
    }
    size_t begin = 0, finish = text.size();
    while (begin < finish && is_space(text[begin])) ++begin;
    while (finish > begin && is_space(text[finish - 1])) --finish;
    return text.compare(begin, finish - begin, SIZE_1080) == 0 ? SIZE_1080 : SIZE_720;
}

std::string write_pref(const std::string& size) {
    if (size != SIZE_720 && size != SIZE_1080) throw std::invalid_argument("not an output size: \"" + size + "\"");
    const std::string dir = pref_dir();
    if (dir.empty()) return std::generic_category().message(ENOENT);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return error.message();
    const std::string path = pref_path();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return std::generic_category().message(errno);
    const std::string content = size + "\r\n";
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    const int write_error = errno;
    if (std::fclose(file) != 0) return std::generic_category().message(errno);
    if (!written) return std::generic_category().message(write_error);
    return {};
}

}  // namespace lumora
