// engine - the control application's binding of the engine library.
//
// The program does not link against lumora-engine: `Engine` finds the library at run time, loads it,
// resolves the lumo_* exports by name and wraps them with plain records and one error type. The window
// talks to the engine through `EngineApi`, so it can be driven by a fake in tests.
//
// Threads: GUI thread only; the binding keeps no lock. The engine's worker never calls back.
// Owns: the loaded library (never unloaded), the engine handle (until `close`) and the preview buffer.
// Fails: `EngineError` with an English text for the engine's own failures (not found, lumo_init,
//   lumo_create, lumo_start); `LoaderError` with the system loader's text when the library is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "engine/library.h"
#include "lumora_api.h"

namespace lumora::ui {

// The view field of LumoParams.
inline constexpr int VIEW_PROCESSED = 0;
inline constexpr int VIEW_ORIGINAL = 1;
inline constexpr int VIEW_SPLIT = 2;
inline constexpr int VIEW_MASK = 3;

// The engine failed in a way it describes itself (English text, shown translated by engine_message).
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system loader refused the library or one of its exports; the text is the loader's.
class LoaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Camera {
    QString name;
    QString symlink;
};

struct Status {
    bool running = false;
    bool publishing = false;
    double fps = 0.0;
    double engine_ms = 0.0;
    int width = 0;
    int height = 0;
    QString message;
};

// Everything the window sends with one push. Without a capture size the engine asks for 1280 x 720.
struct ParamSet {
    double strength = 0.9;
    int radius = 13;
    double repair = 0.5;
    double detail = 0.15;
    bool mirror_preview = true;
    int view = VIEW_PROCESSED;
    std::optional<std::pair<int, int>> capture;
    double amount = 1.0;
    double brighten = 0.0;
    double redness = 0.0;
};

// One preview picture: rows of width * 3 bytes (blue, green, red), top row first. `bytes` points into
// the binding's buffer and stays valid until the next call of preview.
struct PreviewFrame {
    int width = 0;
    int height = 0;
    std::span<const uint8_t> bytes;
};

// What the window needs of the engine.
class EngineApi {
public:
    virtual ~EngineApi() = default;
    virtual QString version() const = 0;
    virtual bool driver_registered() = 0;
    virtual std::vector<Camera> cameras() = 0;
    // Throws EngineError with the engine's sentence, or "could not start" when it gave none.
    virtual void start(const QString& symlink) = 0;
    virtual void stop() = 0;
    virtual bool running() = 0;
    virtual void set_params(const ParamSet& params) = 0;
    virtual LumoParams get_params() = 0;
    virtual Status status() = 0;
    // A new picture, or nothing when none arrived since the last call.
    virtual std::optional<PreviewFrame> preview() = 0;
};

// The places looked in, in order: the override (when not empty), the program's folder, then the
// development build folders under `source_root`. Folders end with their separator.
std::vector<std::string> engine_candidates(const std::string& override_path, const std::string& program_dir,
                                           const std::string& source_root);

// The first candidate that exists as a file; EngineError "<file> was not found (looked in: a, b, c)".
std::string first_existing(const std::vector<std::string>& candidates);

class Engine final : public EngineApi {
public:
    // Preview buffer at first: 1280 x 720 x 3 bytes. It grows when the engine asks for more.
    static constexpr size_t INITIAL_PREVIEW_BYTES = 1280u * 720u * 3u;

    // LUMORA_ENGINE_DLL, the program's folder, the development build folders.
    static std::string find_dll();

    // Loads the library at `library_path` (find_dll() when empty), resolves the exports, starts the
    // engine (lumo_init) and creates the handle. Throws EngineError or LoaderError.
    explicit Engine(const std::string& library_path = {});
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // lumo_destroy then lumo_shutdown, once; later calls do nothing. The library stays loaded.
    void close();

    const std::string& dll_path() const { return dll_path_; }
    size_t preview_capacity() const { return preview_buffer_.size(); }

    QString version() const override;
    bool driver_registered() override;
    std::vector<Camera> cameras() override;
    void start(const QString& symlink) override;
    void stop() override;
    bool running() override;
    void set_params(const ParamSet& params) override;
    LumoParams get_params() override;
    Status status() override;
    std::optional<PreviewFrame> preview() override;

private:
    struct Exports {
        const char* (*version)();
        int (*init)();
        void (*shutdown)();
        int (*camera_count)();
        int (*camera_name)(int, wchar_t*, int);
        int (*camera_symlink)(int, wchar_t*, int);
        int (*driver_registered)();
        EngineHandle* (*create)();
        void (*destroy)(EngineHandle*);
        int (*start)(EngineHandle*, const wchar_t*, char*, int);
        void (*stop)(EngineHandle*);
        int (*running)(EngineHandle*);
        void (*set_params)(EngineHandle*, const LumoParams*);
        void (*get_params)(EngineHandle*, LumoParams*);
        void (*status)(EngineHandle*, LumoStatus*);
        int (*preview)(EngineHandle*, uint8_t*, int, uint32_t*, uint32_t*);
    };

    void* library_ = nullptr;
    Exports api_{};
    EngineHandle* handle_ = nullptr;
    std::vector<uint8_t> preview_buffer_;
    std::string dll_path_;
};

}  // namespace lumora::ui
