// camera_process - the "Lumora" camera on Linux: the camera program (lumo-source) run as a child of the
// engine for the time of a run.
//
// start() forks and executes the program with two inherited pipe ends: "--ready-fd N", on which the
// program reports "ready" once its PipeWire node is up (or "error <errno>" when it cannot be), and
// "--parent-fd M", the read end of a pipe whose write end only the engine holds. The camera never outlives
// the engine: stop() closes that pipe (the program shuts down on end of file) and waits for the child;
// if the engine dies, the kernel closes the pipe and, through PR_SET_PDEATHSIG, also sends SIGTERM.
// PR_SET_PDEATHSIG follows the thread that started the child, so start and stop belong on one thread
// (the engine's worker).
//
// Failure codes: the sentences keep their "(hr=0x%08lx)" shape; on Linux the code is 0x80070000 plus the
// errno of the failed step (as Windows wraps its own error numbers). A program that ends without saying
// why counts as ECHILD, one that is not up within the ready time-out as ETIMEDOUT.
//
// Threads: one owner thread. Owns: the child process and the engine's end of the parent pipe.
// Fails: start returns false with a user sentence (and logs "lumora host: <sentence>" at error level,
// except for the "not registered" sentence, which is not logged).
#pragma once

#include <string>
#include <sys/types.h>

namespace lumora {

inline constexpr const char* SENTENCE_NOT_REGISTERED = "The Lumora camera driver is not registered. Reinstall Lumora.";

// True when `program` is a regular file this process may execute.
bool camera_program_usable(const std::string& program);

// "Could not create the virtual camera (hr=0x%08lx)." / "Could not start ..." for an errno value.
std::string camera_create_failed(int error);
std::string camera_start_failed(int error);

class CameraProcess {
public:
    explicit CameraProcess(int ready_timeout_ms = 5000) : ready_timeout_ms_(ready_timeout_ms) {}
    ~CameraProcess() { stop(); }
    CameraProcess(const CameraProcess&) = delete;
    CameraProcess& operator=(const CameraProcess&) = delete;

    // Runs `program` and waits until it is up, failed, or the ready time-out passed. True at once when a
    // camera is already live.
    bool start(const std::string& program, std::string* error_text);
    // Ends the live camera and waits for it; harmless when none is live.
    void stop();

    bool live() const { return child_ > 0; }
    pid_t pid() const { return child_; }

private:
    int ready_timeout_ms_;
    pid_t child_ = -1;
    int parent_write_ = -1;
};

}  // namespace lumora
