/*
 * Reads and writes the one-token size file. Reading turns every problem into "720", while writing
 * checks the size first and then leaves folder creation and the write itself to the platform's
 * write_pref_file.
 */
#include "output_pref.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "output_pref_system.h"

namespace lumora {
namespace {

using output_pref_detail::path_from_utf8;
using output_pref_detail::utf8_from_path;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::string pref_path() {
    const std::string dir = pref_dir();
    // An empty folder must stay an empty path; joined with the name it would point into the
    // current directory.
    return dir.empty() ? std::string() : utf8_from_path(path_from_utf8(dir) / "output.cfg");
}

std::string read_pref() {
    const std::string path_text = pref_path();
    if (path_text.empty()) return SIZE_720;
    const std::filesystem::path path = path_from_utf8(path_text);
    std::error_code error;
    // Only a regular file is read: a folder or a FIFO named output.cfg must neither count nor block.
    if (!std::filesystem::is_regular_file(path, error)) return SIZE_720;
    std::ifstream in(path, std::ios::binary);
    if (!in) return SIZE_720;
    std::string text;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
        // Dropped before trimming, so a UTF-8 byte order mark in front of "1080" does no harm. The
        // cast matters where char is signed.
        if (static_cast<unsigned char>(*it) < 0x80) text.push_back(*it);
    }
    size_t begin = 0, finish = text.size();
    while (begin < finish && is_space(text[begin])) ++begin;
    while (finish > begin && is_space(text[finish - 1])) --finish;
    // An empty or all-blank file leaves an empty range, which reads as "720".
    return text.compare(begin, finish - begin, SIZE_1080) == 0 ? SIZE_1080 : SIZE_720;
}

std::string write_pref(const std::string& size) {
    if (size != SIZE_720 && size != SIZE_1080) throw std::invalid_argument("not an output size: \"" + size + "\"");
    return output_pref_detail::write_pref_file(size + "\r\n");
}

}  // namespace lumora
