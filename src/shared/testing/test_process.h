// test_process - what tests need of the operating system, one file per platform: other processes
// (started, killed, waited for, their output read), temporary folders, environment variables, and the
// names and short objects of test frame sections.
// Test-only; never linked into a product.
//
// Threads: the test's. Owns: a ChildProcess owns its process handle and the read end of its output;
// a TempFolder owns its folder and removes it with everything in it.
// Fails: start returns a ChildProcess that is not valid(); the other calls as each says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumora::testing {

class ChildProcess {
public:
    // Runs args[0] with the other arguments. With `capture_output` its standard output goes to a pipe
    // that read_output() drains; otherwise it shares the test's.
    static ChildProcess start(const std::vector<std::string>& args, bool capture_output = false);

    ChildProcess();
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();  // kills a process still running and waits for it

    bool valid() const;
    unsigned long id() const;
    // True while the process has not ended.
    bool running();
    // Ends it at once, as SIGKILL or TerminateProcess do; it runs no code of its own.
    void kill();
    // Waits for the end; the exit code, or -1 when it was killed or did not end normally.
    int wait();
    // Everything it wrote to its standard output until it closed it (captured processes only).
    std::string read_output();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Starts the program, waits for it and returns its exit code (or -1); *id receives its process id.
int run_program(const std::vector<std::string>& args, unsigned long* id = nullptr);

// A fresh folder under the temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Environment variables of this process, UTF-8. A null value unsets the variable.
void set_environment(const char* name, const char* value);
// The value, or nullptr when unset (the pointer is valid until the next change).
const char* get_environment(const char* name);

unsigned long this_process_id();

// The path (UTF-8) of a program that sits beside the running one, given its name without the system's
// program suffix ("lumora_source_probe" becomes ...\lumora_source_probe.exe on Windows).
std::string program_beside_this(const std::string& name);

// What a text-mode stream writes for "\n": "\n" on Linux, "\r\n" on Windows.
extern const char* const TEXT_LINE_END;

// A name for a frame section private to this process and test: "/lumora-<what>-<pid>" on Linux,
// "Local\lumora-<what>-<pid>" on Windows.
std::string test_section_name(const std::string& what);
// A section object of `bytes` bytes, far shorter than the product's, as a foreign or older camera could
// leave one. On Linux the object stays until its name is removed; on Windows it lives while this owner
// does (a section ends with its last handle), and its views are whole pages.
class ShortSection {
public:
    ShortSection(const std::string& name, uint64_t bytes);
    ~ShortSection();
    ShortSection(const ShortSection&) = delete;
    ShortSection& operator=(const ShortSection&) = delete;
    bool valid() const { return valid_; }

private:
    bool valid_ = false;
    void* handle_ = nullptr;  // Windows: the mapping's handle
};

// A name no section can be created under (on Linux a second slash, on Windows a missing namespace).
std::string unusable_section_name();

// The whole content of a file, as bytes.
std::string read_text(const std::filesystem::path& path);

}  // namespace lumora::testing
