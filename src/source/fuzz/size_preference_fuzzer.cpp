// Fuzz target: the output size preference file, written by another program and read by two: the camera
// (read_size_preference: the first token of the first 15 bytes must be "1080") and the control
// application (read_pref: the whole file without its non-ASCII bytes, trimmed, must be "1080"). Each
// reader is checked against a plain statement of its rule, and neither may block, crash or read more
// than it should, whatever the file holds or whatever kind of file it is.
//
// Input: byte 0 picks what "output.cfg" is (0 a regular file, 1 a folder, 2 a symbolic link to a
// regular file, 3 a FIFO, 4 missing); the rest is the file's content.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_folder.h"
#include "output_pref.h"
#include "size_preference.h"

namespace {

namespace fs = std::filesystem;

std::string g_folder;  // $XDG_CONFIG_HOME/Lumora, private to this process

bool separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool white(char c) { return separator(c) || c == '\v' || c == '\f'; }

bool camera_rule(const std::string& content) {
    const std::string head = content.substr(0, lumora::SIZE_PREFERENCE_READ_LIMIT);
    size_t begin = 0;
    while (begin < head.size() && separator(head[begin])) ++begin;
    size_t end = begin;
    while (end < head.size() && !separator(head[end])) ++end;
    return head.substr(begin, end - begin) == "1080";
}

bool application_rule(const std::string& content) {
    std::string ascii;
    for (char c : content)
        if (static_cast<unsigned char>(c) < 0x80) ascii += c;
    size_t begin = 0, end = ascii.size();
    while (begin < end && white(ascii[begin])) ++begin;
    while (end > begin && white(ascii[end - 1])) --end;
    return ascii.substr(begin, end - begin) == "1080";
}

void write_file(const std::string& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "size preference fuzzer: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string made = make_fuzz_folder("lumora-pref-fuzz");
    const char* folder = made.c_str();
    setenv("XDG_CONFIG_HOME", folder, 1);
    unsetenv("LUMO_TRACE");
    g_folder = std::string(folder) + "/Lumora";
    fs::create_directories(g_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int kind = data[0] % 5;
    const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string path = g_folder + "/output.cfg";
    const std::string target = g_folder + "/target.cfg";
    std::error_code ignored;
    fs::remove_all(path, ignored);
    switch (kind) {
        case 0: write_file(path, content); break;
        case 1: fs::create_directory(path, ignored); break;
        case 2: write_file(target, content); fs::create_symlink(target, path, ignored); break;
        case 3: mkfifo(path.c_str(), 0600); break;
        default: break;
    }

    const size_t head = std::min(content.size(), lumora::SIZE_PREFERENCE_READ_LIMIT);
    check(lumora::size_preference_token_is_1080(content.data(), head) == camera_rule(content),
          "the token rule disagrees with its statement");
    const bool camera = lumora::read_size_preference();
    const std::string application = lumora::read_pref();
    check(application == "720" || application == "1080", "read_pref gave neither size");
    if (kind == 0) {
        check(camera == camera_rule(content), "the camera's reader disagrees with its rule");
        check((application == "1080") == application_rule(content), "the application's reader disagrees with its rule");
    } else if (kind == 2) {
        // The camera does not follow a link at the file itself; the application reads what it names.
        check(!camera, "the camera followed a symbolic link");
        check((application == "1080") == application_rule(content), "the application's reader disagrees with its rule");
    } else {
        check(!camera && application == "720", "a folder, a FIFO or no file read as 1080");
    }
    return 0;
}
