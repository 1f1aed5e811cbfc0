/*
 * Runs child processes through Win32 handles and supplies the Windows side of the temporary
 * folders, environment variables and sections that tests use. ChildProcess::start joins the
 * arguments into one command line and fills state_ once the process exists; a null state_ marks a
 * failed start, and the other calls test for it first. A captured child writes into a pipe whose
 * read end stays in State until read_output() has drained it or the destructor closes it.
 * TempFolder and ShortSection likewise record in their fields whether creation worked.
 */
#include "testing/test_process.h"

#include "win/utf16.h"

#include <windows.h>

#include <cstdlib>

namespace lumora::testing {
namespace {

// One argument as CommandLineToArgvW and the C runtime read it back: quoted, with the backslashes
// before a quote doubled.
void append_argument(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line += L' ';
    // An empty argument needs the quotes, or it would vanish from the line. Backslashes alone need
    // none, because they are literal unless a quote follows.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote itself: a\"b has
        // one, so 1 * 2 + 1 = 3 are written before the quote.
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

struct ChildProcess::State {
    HANDLE process = nullptr;
    HANDLE output = nullptr;
    DWORD id = 0;
    // Set when kill() succeeds, so that wait() returns -1 and not the exit code 1 given to
    // TerminateProcess.
    bool killed = false;
};

ChildProcess ChildProcess::start(const std::vector<std::string>& args, bool capture_output) {
    ChildProcess child;
    if (args.empty()) return child;
    std::wstring line;
    for (const std::string& arg : args) append_argument(line, utf16_from_utf8(arg));

    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (capture_output) {
        // Both ends start out inheritable; the read end then loses the flag, so that the child
        // receives just the end it writes to.
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return child;
        ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write_end;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION info{};
    // The program comes from args[0] without a path search. The command line is passed as writable
    // memory because CreateProcessW may change it, and handle inheritance is on so that the pipe
    // reaches the child.
    const BOOL started = ::CreateProcessW(utf16_from_utf8(args[0]).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &info);
    // The child has its own copy by now. Were this one left open, the pipe would not end with the
    // child and read_output() would wait forever.
    if (write_end != nullptr) ::CloseHandle(write_end);
    if (!started) {
        if (read_end != nullptr) ::CloseHandle(read_end);
        return child;
    }
    ::CloseHandle(info.hThread);
    child.state_ = std::make_unique<State>();
    child.state_->process = info.hProcess;
    child.state_->id = info.dwProcessId;
    child.state_->output = read_end;
    return child;
}

ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
    // A moved-from object has no state and so nothing to close.
    if (!state_) return;
    if (running()) kill();
    wait();
    if (state_->output != nullptr) ::CloseHandle(state_->output);
    ::CloseHandle(state_->process);
}

bool ChildProcess::valid() const { return state_ != nullptr; }
unsigned long ChildProcess::id() const { return state_ ? state_->id : 0; }

// A zero timeout makes this a poll: WAIT_TIMEOUT means the process handle is not signalled yet.
bool ChildProcess::running() { return state_ && ::WaitForSingleObject(state_->process, 0) == WAIT_TIMEOUT; }

void ChildProcess::kill() {
    // A process that has already ended is left alone, so wait() still reports its own exit code.
    if (state_ && running() && ::TerminateProcess(state_->process, 1)) state_->killed = true;
}

// A child blocks once its pipe is full, so a captured process with much output needs read_output()
// before this call.
int ChildProcess::wait() {
    if (!state_) return -1;
    ::WaitForSingleObject(state_->process, INFINITE);
    DWORD code = 0;
    if (state_->killed || !::GetExitCodeProcess(state_->process, &code)) return -1;
    return static_cast<int>(code);
}

// Blocks until the write end is closed everywhere, when ReadFile fails and ends the loop. The
// handle is closed afterwards, so a second call returns empty text.
std::string ChildProcess::read_output() {
    std::string text;
    if (!state_ || state_->output == nullptr) return text;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(state_->output, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    ::CloseHandle(state_->output);
    state_->output = nullptr;
    return text;
}

TempFolder::TempFolder() {
    static unsigned counter = 0;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // CreateDirectoryW fails on an existing name, so a folder left by an earlier process with the
    // same id is passed over for the next number. After 100 failures path_ stays empty and the
    // destructor removes nothing.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / ("lumora-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter));
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
}

void set_environment(const char* name, const char* value) {
    // _wputenv_s changes both the C runtime's copy and the process environment; an empty value unsets.
    ::_wputenv_s(utf16_from_utf8(name).c_str(), value == nullptr ? L"" : utf16_from_utf8(value).c_str());
}

const char* get_environment(const char* name) {
    // Holds the text behind the returned pointer; the next call that finds a variable overwrites
    // it.
    static std::string value;
    const wchar_t* wide = ::_wgetenv(utf16_from_utf8(name).c_str());
    if (wide == nullptr) return nullptr;
    value = utf8_from_utf16(wide);
    return value.c_str();
}

unsigned long this_process_id() { return ::GetCurrentProcessId(); }

std::string program_beside_this(const std::string& name) {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        // A truncated path returns the full buffer size, so a smaller length means that it fitted.
        // Otherwise the buffer grows from 260 to 520, 1040 and so on.
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    return utf8_from_utf16((std::filesystem::path(self).parent_path() / (utf16_from_utf8(name) + L".exe")).wstring());
}

const char* const TEXT_LINE_END = "\r\n";

std::string test_section_name(const std::string& what) {
    return "Local\\lumora-" + what + "-" + std::to_string(this_process_id());
}

ShortSection::ShortSection(const std::string& name, uint64_t bytes) {
    // The 64-bit size is passed as two halves: 4096 gives 0 high and 4096 low.
    handle_ = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                   static_cast<DWORD>(bytes), utf16_from_utf8(name).c_str());
    // For a name already in use Windows returns a handle to the existing object, whose size may
    // differ. That does not count as valid, but the destructor still closes the handle.
    valid_ = handle_ != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS;
}

ShortSection::~ShortSection() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
}

// Names are looked up in the session's object folder; a folder of that name does not exist there.
std::string unusable_section_name() { return "NoSuchNamespace\\lumora-section"; }

}  // namespace lumora::testing
