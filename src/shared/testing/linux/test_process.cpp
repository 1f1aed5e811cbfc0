/*
 * Gives tests child processes, temporary folders, environment variables and undersized shared
 * memory objects on Linux. A child is forked with an optional pipe on its standard output, and its
 * exit status is collected exactly once, by whichever of running and wait first sees the end. The
 * destructor kills and collects a child that is still alive, so none outlives its owner.
 */
#include "testing/test_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace lumora::testing {

// Exists only for a child that was forked. Once ended is set the process id is never used again,
// since the system may give it to another process.
struct ChildProcess::State {
    pid_t pid = -1;
    int output = -1;
    bool ended = false;
    int exit_code = -1;
};

// The first argument must be a path, because execv does not search PATH. If the program cannot be
// executed the child is still valid and exits with 127.
ChildProcess ChildProcess::start(const std::vector<std::string>& args, bool capture_output) {
    ChildProcess child;
    int fds[2] = {-1, -1};
    if (capture_output && ::pipe(fds) != 0) return child;
    // execv takes writable strings, and the pointers in argv stay good only while these copies
    // live.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (capture_output) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent must drop its write end, or read_output would never see the end of the output.
    if (capture_output) ::close(fds[1]);
    if (pid < 0) {
        if (capture_output) ::close(fds[0]);
        return child;
    }
    child.state_ = std::make_unique<State>();
    child.state_->pid = pid;
    child.state_->output = capture_output ? fds[0] : -1;
    return child;
}

ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
    if (!state_) return;
    if (running()) kill();
    wait();
    if (state_->output >= 0) ::close(state_->output);
}

bool ChildProcess::valid() const { return state_ != nullptr; }
unsigned long ChildProcess::id() const { return state_ ? static_cast<unsigned long>(state_->pid) : 0; }

bool ChildProcess::running() {
    if (!state_ || state_->ended) return false;
    int status = 0;
    const pid_t done = ::waitpid(state_->pid, &status, WNOHANG);
    if (done == 0) return true;
    state_->ended = true;
    // A child ended by a signal, or a failed waitpid, gives -1.
    state_->exit_code = done == state_->pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

void ChildProcess::kill() {
    if (state_ && !state_->ended) ::kill(state_->pid, SIGKILL);
}

// Blocks until the child ends. Drain large captured output with read_output first, since a child
// facing a full pipe cannot finish.
int ChildProcess::wait() {
    if (!state_) return -1;
    if (!state_->ended) {
        int status = 0;
        const pid_t done = ::waitpid(state_->pid, &status, 0);
        state_->ended = true;
        state_->exit_code = done == state_->pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return state_->exit_code;
}

// Reads until the write end is closed, so it blocks while the child holds it; a second call
// returns an empty string.
std::string ChildProcess::read_output() {
    std::string text;
    if (!state_ || state_->output < 0) return text;
    char buffer[256];
    for (ssize_t n; (n = ::read(state_->output, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(state_->output);
    state_->output = -1;
    return text;
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumora-test-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so pattern becomes the real path; on failure the
    // path is empty.
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void set_environment(const char* name, const char* value) {
    if (value == nullptr) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value, 1);
    }
}

const char* get_environment(const char* name) { return std::getenv(name); }

unsigned long this_process_id() { return static_cast<unsigned long>(::getpid()); }

std::string program_beside_this(const std::string& name) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / name).string();
}

const char* const TEXT_LINE_END = "\n";

std::string test_section_name(const std::string& what) {
    return "/lumora-" + what + "-" + std::to_string(this_process_id());
}

// Fails if the name is taken. The object remains after this instance is gone, until its name is
// unlinked.
ShortSection::ShortSection(const std::string& name, uint64_t bytes) {
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return;
    valid_ = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    ::close(fd);
}

ShortSection::~ShortSection() = default;

// POSIX shared memory names hold one slash, at the start.
std::string unusable_section_name() { return "/no/such/section"; }

}  // namespace lumora::testing
