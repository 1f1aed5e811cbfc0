/*
 * Forwards device calls to the operating system and finds the video nodes by reading /dev.
 * v4l2_system hands out the one stateless g_system unless v4l2_use_for_testing has stored another
 * object in g_replacement, so code that goes through the returned reference works with either.
 */
#include "capture/v4l2/v4l2_interface.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace lumora {
namespace {

// The number after a "video" prefix; -1 for names that are not video nodes.
long video_node_number(const char* name) {
    // A bare "video" is refused here because strtol would read its empty rest as 0. "video10"
    // gives 10; "video2x" and "video-1" give -1.
    if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') return -1;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an older error would otherwise
    // reject a good name.
    errno = 0;
    const long number = std::strtol(name + 5, &end, 10);
    if (errno != 0 || *end != '\0' || number < 0) return -1;
    return number;
}

std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

class SystemV4l2 final : public V4l2Interface {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* argument) override {
        int result = 0;
        // A signal can interrupt the call before it is done, so EINTR is retried here; the other
        // calls, poll included, hand it to the caller.
        do {
            result = ::ioctl(fd, request, argument);
        } while (result == -1 && errno == EINTR);
        return result;
    }
    void* mmap(size_t length, int protection, int flags, int fd, off_t offset) override {
        return ::mmap(nullptr, length, protection, flags, fd, offset);
    }
    int munmap(void* address, size_t length) override { return ::munmap(address, length); }
    int poll(pollfd* descriptors, nfds_t count, int timeout_ms) override {
        return ::poll(descriptors, count, timeout_ms);
    }

    std::vector<std::string> video_nodes() override {
        std::vector<std::pair<long, std::string>> found;
        if (DIR* dev = ::opendir("/dev")) {
            while (const dirent* entry = ::readdir(dev)) {
                const long number = video_node_number(entry->d_name);
                if (number >= 0) found.emplace_back(number, std::string("/dev/") + entry->d_name);
            }
            ::closedir(dev);
        }
        // Pairs compare by number first; sorting the paths as text would put video10 before
        // video2.
        std::sort(found.begin(), found.end());
        std::vector<std::string> nodes;
        for (auto& [number, path] : found) nodes.push_back(std::move(path));
        return nodes;
    }

    std::string stable_name(const std::string& node) override {
        const std::string target = real_path(node);
        // Without this return, a dangling link, which also resolves to "", would match a node that
        // cannot be resolved.
        if (target.empty()) return {};
        std::vector<std::string> matches;
        if (DIR* by_id = ::opendir("/dev/v4l/by-id")) {
            while (const dirent* entry = ::readdir(by_id)) {
                if (entry->d_name[0] == '.') continue;
                const std::string link = std::string("/dev/v4l/by-id/") + entry->d_name;
                if (real_path(link) == target) matches.push_back(link);
            }
            ::closedir(by_id);
        }
        // Several names can lead to one node; the first in name order keeps the choice stable.
        std::sort(matches.begin(), matches.end());
        return matches.empty() ? std::string() : matches.front();
    }
};

SystemV4l2 g_system;
std::atomic<V4l2Interface*> g_replacement{nullptr};

}  // namespace

V4l2Interface& v4l2_system() {
    // Loaded once, so the null test and the use see the same pointer.
    V4l2Interface* replacement = g_replacement.load();
    return replacement != nullptr ? *replacement : g_system;
}

// Just the pointer is kept, so the replacement must outlive its use.
void v4l2_use_for_testing(V4l2Interface* replacement) { g_replacement.store(replacement); }

}  // namespace lumora
