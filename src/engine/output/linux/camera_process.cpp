/*
 * Runs a program as a child process and ties its life to two pipes. start forks, then waits for
 * one line on the ready pipe: "ready" makes the child live and keeps the write end of the parent
 * pipe open, while any other outcome ends the child and turns its errno into a user sentence. stop
 * closes that write end and turns to signals when the child does not leave by itself. A child that
 * was forked is reaped on both paths, so no zombie stays behind.
 */
#include "output/linux/camera_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/engine_log.h"

namespace lumora {
namespace {

constexpr auto STOP_PATIENCE = std::chrono::milliseconds(3000);
constexpr auto STOP_POLL = std::chrono::milliseconds(5);

// shape must hold exactly one conversion for an unsigned long. Errno 111 is 0x6f and gives
// 0x8007006f.
std::string sentence(const char* shape, int error) {
    char text[160];
    std::snprintf(text, sizeof text, shape, 0x80070000ul | (static_cast<unsigned long>(error) & 0xFFFFul));
    return text;
}

// Setting the caller's variable to -1 makes a second close do nothing, instead of hitting a
// descriptor that has reused the number.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Waits for the child to end, up to `patience`; true when it was reaped.
bool reap(pid_t child, std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const pid_t done = ::waitpid(child, nullptr, WNOHANG);
        // waitpid gives 0 while the child runs. An error other than EINTR also counts as ended,
        // because waiting longer could not change it.
        if (done == child || (done < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(STOP_POLL);
    }
}

// SIGKILL cannot be caught, so the blocking wait after it comes to an end. Until the child is
// reaped its pid stays reserved, so neither signal can reach another process.
void end_child(pid_t child) {
    ::kill(child, SIGTERM);
    if (!reap(child, STOP_PATIENCE)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

// Reads the child's one ready line: "ready", "error N" or "exec N". Empty when the child closed the pipe
// without a line; "timeout" when nothing came in time.
std::string read_ready_line(int fd, int timeout_ms) {
    std::string line;
    // One deadline covers all the reads, so a child that sends its line in small pieces gains no
    // extra time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "timeout";
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return "timeout";
        char chunk[64];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // End of file returns what has come so far, so "ready" without a newline still counts once
        // the child closes the pipe.
        if (got <= 0) return line;
        line.append(chunk, static_cast<size_t>(got));
        const size_t end = line.find('\n');
        if (end != std::string::npos) return line.substr(0, end);
        if (line.size() > 64) return line;
    }
}

// "exec <errno>\n" from the child after a failed execv: async-signal-safe, no formatting library.
void report_exec_failure(int fd, int error) {
    char line[24] = "exec ";
    size_t length = 5;
    char digits[12];
    size_t count = 0;
    for (int value = error > 0 ? error : EPROTO; value > 0 && count < sizeof digits; value /= 10) {
        digits[count++] = static_cast<char>('0' + value % 10);
    }
    while (count > 0) line[length++] = digits[--count];
    line[length++] = '\n';
    const ssize_t written = ::write(fd, line, length);
    (void)written;
}

int code_after(const std::string& line, const char* word) {
    const std::string prefix = std::string(word) + " ";
    if (line.rfind(prefix, 0) != 0) return -1;
    const int value = std::atoi(line.c_str() + prefix.size());
    return value > 0 ? value : EPROTO;
}

}  // namespace

bool camera_program_usable(const std::string& program) {
    // The regular-file test is needed because execute permission on a folder means search, and
    // access alone would accept one.
    struct stat info {};
    return ::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(program.c_str(), X_OK) == 0;
}

std::string camera_create_failed(int error) { return sentence("Could not create the virtual camera (hr=0x%08lx).", error); }
std::string camera_start_failed(int error) { return sentence("Could not start the virtual camera (hr=0x%08lx).", error); }

bool CameraProcess::start(const std::string& program, std::string* error_text) {
    if (live()) return true;
    auto fail = [&](const std::string& text) {
        if (error_text != nullptr) *error_text = text;
        engine_log(LOG_ERROR, "lumora host: %s", text.c_str());
        return false;
    };
    if (!camera_program_usable(program)) {
        if (error_text != nullptr) *error_text = SENTENCE_NOT_REGISTERED;
        return false;
    }

    int ready_pipe[2] = {-1, -1};
    int parent_pipe[2] = {-1, -1};
    // Close-on-exec drops the child's own copy of the parent pipe's write end at execv; if that
    // stayed open, the program would never see end of file. The child clears the flag on the two
    // ends the program needs.
    if (::pipe2(ready_pipe, O_CLOEXEC) != 0) return fail(camera_create_failed(errno));
    if (::pipe2(parent_pipe, O_CLOEXEC) != 0) {
        const int error = errno;
        close_fd(ready_pipe[0]);
        close_fd(ready_pipe[1]);
        return fail(camera_create_failed(error));
    }

    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    const std::string ready_fd = std::to_string(ready_pipe[1]);
    const std::string parent_fd = std::to_string(parent_pipe[0]);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--ready-fd"),
                               const_cast<char*>(ready_fd.c_str()), const_cast<char*>("--parent-fd"),
                               const_cast<char*>(parent_fd.c_str()), nullptr};
    const pid_t engine = ::getpid();

    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        for (int* fd : {&ready_pipe[0], &ready_pipe[1], &parent_pipe[0], &parent_pipe[1]}) close_fd(*fd);
        return fail(camera_create_failed(error));
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the engine died before prctl took effect, no signal would follow. The child then has
        // a new parent, which the pid taken before fork reveals.
        if (::getppid() != engine) ::_exit(0);  // the engine is already gone
        ::fcntl(ready_pipe[1], F_SETFD, 0);
        ::fcntl(parent_pipe[0], F_SETFD, 0);
        // A blocked-signal mask survives execv, so it is emptied here to let SIGTERM reach the
        // program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(program.c_str(), argv.data());
        report_exec_failure(ready_pipe[1], errno);
        ::_exit(127);
    }

    // While the engine held this write end, a child that died silently would give no end of file
    // and the full time-out would pass.
    close_fd(ready_pipe[1]);
    close_fd(parent_pipe[0]);
    const std::string line = read_ready_line(ready_pipe[0], ready_timeout_ms_);
    close_fd(ready_pipe[0]);
    if (line == "ready") {
        child_ = child;
        parent_write_ = parent_pipe[1];
        engine_log(LOG_INFO, "lumora host: \"%s\" is live", "Lumora");
        return true;
    }

    close_fd(parent_pipe[1]);
    end_child(child);
    // "exec 2" means the program never ran and gives the "create" sentence; "error 111" is its own
    // report and gives "start". An empty or unknown line ends as ECHILD below.
    if (const int error = code_after(line, "exec"); error > 0) return fail(camera_create_failed(error));
    if (const int error = code_after(line, "error"); error > 0) return fail(camera_start_failed(error));
    return fail(camera_start_failed(line == "timeout" ? ETIMEDOUT : ECHILD));
}

void CameraProcess::stop() {
    if (!live()) return;
    close_fd(parent_write_);  // the program shuts down on end of file
    const pid_t child = child_;
    child_ = -1;
    // At worst this takes about six seconds: three after end of file, three more after SIGTERM,
    // then SIGKILL.
    if (!reap(child, STOP_PATIENCE)) end_child(child);
    engine_log(LOG_INFO, "lumora host: camera removed");
}

}  // namespace lumora
