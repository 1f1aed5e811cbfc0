// Helpers shared by the engine's tests, the subsystems' and the run's alike: a capture of the standard
// error stream and a count of a text's occurrences. Test-only. (The fake stages and an engine handle over
// them are the run's: run/testing/fake_stages.h.)
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/test_process.h"

namespace lumora::testing {

// Broken model files for the tests of what a bad file does: a file's bytes, a file written whole, and
// bytes that look like noise (the same for the same seed).
inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
inline std::string write_file_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}
inline std::string noise_bytes(size_t count, uint32_t seed) {
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    return bytes;
}

// Sends the standard error stream to a file from construction until text() is called.
class StderrCapture {
public:
    StderrCapture() {
        static int count = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("lumora_stderr_" + std::to_string(this_process_id()) + "_" + std::to_string(++count)))
                    .string();
        std::fflush(stderr);
        file_ = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_, STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    std::string text() {
        restore();
        // Read as text: the lines end in CR LF where the standard error stream is in text mode (Windows).
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(file_);
        saved_ = -1;
    }
    std::string path_;
    int file_ = -1;
    int saved_ = -1;
};

inline size_t count_of(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

}  // namespace lumora::testing
