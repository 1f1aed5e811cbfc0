// Reading the output size preference on Linux.
#include "size_preference.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trace.h"

namespace lumora {

std::string size_preference_path() {
    std::string folder;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME counts as unset, as the XDG rules demand, and HOME decides
    // instead.
    if (config != nullptr && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') return {};
        folder = std::string(home) + "/.config";
    }
    std::string path = folder + "/Lumora/output.cfg";
    // PATH_MAX includes the terminating NUL, so a path of exactly that length is already too long.
    if (path.size() >= PATH_MAX) return {};
    return path;
}

bool read_size_preference() {
    const std::string path = size_preference_path();
    if (path.empty()) return false;

    // O_NONBLOCK: a FIFO named output.cfg must not stall the camera; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    struct stat info {};
    // Opening a folder read-only succeeds on Linux, so its error is set by hand here. A symbolic
    // link never gets this far: O_NOFOLLOW makes open fail.
    if (fd >= 0 && ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) error = S_ISDIR(info.st_mode) ? EISDIR : ENODEV;
    if (error != 0) {
        if (fd >= 0) ::close(fd);
        trace("PREF none (%lu), 720p first", static_cast<unsigned long>(error));
        return false;
    }
    char bytes[SIZE_PREFERENCE_READ_LIMIT];
    const ssize_t count = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    // An empty file and a failed read both mean 720p first, without a trace line.
    if (count <= 0) return false;

    const bool first_1080 = size_preference_token_is_1080(bytes, static_cast<size_t>(count));
    trace("PREF %s first", first_1080 ? "1080p" : "720p");
    return first_1080;
}

}  // namespace lumora
