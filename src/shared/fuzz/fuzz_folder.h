// fuzz_folder - a private folder for a fuzz target's files, under $TMPDIR (default /tmp). scripts/fuzz
// points TMPDIR at memory (/dev/shm), so that the many small writes, renames and flushes of file readers
// under test cost little. The folder goes at a normal exit (the end of a timed run) and stays after a
// crash, beside the reproducer.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

inline std::string make_fuzz_folder(const char* name) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    static std::string made;
    made = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
    });
    return pattern;
}
