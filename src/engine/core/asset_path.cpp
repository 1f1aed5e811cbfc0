/*
 * Locates a data file by trying a fixed list of paths and returning the first that exists and is
 * not a folder. asset_path supplies the library's folder and the build's source root to
 * asset_path_in, which does the search.
 */
#include "core/asset_path.h"

#include <filesystem>
#include <system_error>

#include "core/module_file.h"
#include "core/wide_text.h"

#ifndef LUMORA_SOURCE_ROOT
#error "LUMORA_SOURCE_ROOT is set by the build"
#endif

namespace lumora {
namespace {

// Anything but a folder counts, as long as it exists.
bool is_regular_file(const std::string& path) {
    std::error_code error;
    // This overload reports through the error code instead of throwing; a failed lookup counts as
    // no file.
    const std::filesystem::file_status status = std::filesystem::status(path_from_utf8(path), error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace

std::string dir_of(const std::string& file_name) {
    const size_t cut = file_name.find_last_of("/\\");
    if (cut == std::string::npos) return {};
    // cut + 1 keeps the separator: "/a/b.so" has cut 2 and gives "/a/".
    return file_name.substr(0, cut + 1);
}

std::string module_dir() { return dir_of(module_file_name()); }

std::string asset_path_in(const std::string& name, const std::string& library_dir,
                          const std::string& source_root) {
    // library_dir already ends with its separator, so the name follows it directly; source_root
    // needs one added.
    const std::string candidates[] = {
        library_dir + name,
        library_dir + "assets" + PATH_SEPARATOR + name,
        source_root + PATH_SEPARATOR + "src" + PATH_SEPARATOR + "engine" + PATH_SEPARATOR + name,
        source_root + PATH_SEPARATOR + "assets" + PATH_SEPARATOR + "models" + PATH_SEPARATOR + name,
    };
    for (const std::string& candidate : candidates) {
        if (is_regular_file(candidate)) return candidate;
    }
    return candidates[0];
}

std::string asset_path(const std::string& name) {
    return asset_path_in(name, module_dir(), LUMORA_SOURCE_ROOT);
}

}  // namespace lumora
