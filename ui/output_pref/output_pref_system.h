// The platform half of output_pref: where the file lives (pref_dir, output_pref.h) and how it is written,
// one file per platform (linux/output_pref_system.cpp, win/output_pref_system.cpp). Paths are UTF-8
// strings outside and std::filesystem paths inside, so that folders outside the Windows code page work.
//
// Threads: any. Owns: nothing. Fails: write_pref_file returns the system's message.
#pragma once

#include <filesystem>
#include <string>

namespace lumora::output_pref_detail {

inline std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_from_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Creates pref_dir() and its missing parents, then writes `content` into pref_path() from scratch;
// "" on success, else the system's description of the failure.
std::string write_pref_file(const std::string& content);

}  // namespace lumora::output_pref_detail
