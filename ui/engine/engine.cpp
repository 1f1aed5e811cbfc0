/*
 * Finds and loads the engine library at run time and turns its C calls into Qt values, plain
 * records and exceptions. The constructor settles the path, loads the library, fills the function
 * table api_, then calls lumo_init and lumo_create in that order. The methods go through that
 * table, and those that work on a stream also pass handle_, so they belong before close, which
 * sets it to null. Settings and status are copied out, while a preview frame borrows
 * preview_buffer_, which the next preview call overwrites or reallocates.
 */
#include "engine/engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace lumora::ui {

namespace {

// The pointer type is deduced from the slot, and the cast checks nothing: each signature in
// Exports must match the library's own.
template <typename Function>
void resolve(void* library, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(find_symbol(library, name));
}

// Reads a NUL-terminated UTF-8 text of at most `capacity` bytes; invalid bytes become U+FFFD.
QString utf8_text(const char* text, size_t capacity) {
    // The length is bounded, so a text that fills its whole array without a NUL is not read past
    // the end.
    const size_t length = strnlen(text, capacity);
    return QString::fromUtf8(text, static_cast<qsizetype>(length));
}

QString camera_text(int (*getter)(int, wchar_t*, int), int index, std::vector<wchar_t>& buffer) {
    const int copied = getter(index, buffer.data(), static_cast<int>(buffer.size()));
    // A negative count becomes an empty text, and a count beyond the buffer is cut to leave out
    // the terminator: 600 with a buffer of 512 gives 511. The buffer must not be empty, or the
    // upper bound would fall below zero.
    const int length = std::clamp(copied, 0, static_cast<int>(buffer.size()) - 1);
    return QString::fromWCharArray(buffer.data(), length);
}

}  // namespace

std::vector<std::string> engine_candidates(const std::string& override_path, const std::string& program_folder,
                                           const std::string& source_root) {
    const std::string file = engine_file_name();
    std::vector<std::string> candidates;
    if (!override_path.empty()) candidates.push_back(override_path);
    // The program folder is joined as it stands, so "/app" without its slash would give a wrong
    // name; source_root gets its slash here.
    candidates.push_back(program_folder + file);
    // A development run: the build folder of the checkout that built this program.
    candidates.push_back(source_root + "/build/bin/" + file);
    candidates.push_back(source_root + "/build/" + file);
    return candidates;
}

std::string first_existing(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        std::error_code error;
        // With the error code overload a place that cannot be examined is passed over like a
        // missing one, instead of ending the search with a filesystem exception.
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    std::string looked;
    for (const std::string& candidate : candidates) {
        if (!looked.empty()) looked += ", ";
        looked += candidate;
    }
    throw EngineError(engine_file_name() + " was not found (looked in: " + looked + ")");
}

std::string Engine::find_dll() {
    const char* override_path = std::getenv("LUMORA_ENGINE_DLL");
    // A std::string must not be built from a null pointer, so an unset variable becomes an empty
    // text, which engine_candidates leaves out.
    return first_existing(engine_candidates(override_path != nullptr ? override_path : "", program_dir(),
                                            LUMORA_SOURCE_ROOT));
}

Engine::Engine(const std::string& library_path) {
    const std::string path = library_path.empty() ? find_dll() : library_path;
    add_library_folder(path);
    library_ = load_library(path);
    // All names are resolved before lumo_init runs, so a library that lacks one is refused while
    // there is still nothing to shut down.
    resolve(library_, "lumo_version", api_.version);
    resolve(library_, "lumo_init", api_.init);
    resolve(library_, "lumo_shutdown", api_.shutdown);
    resolve(library_, "lumo_camera_count", api_.camera_count);
    resolve(library_, "lumo_camera_name", api_.camera_name);
    resolve(library_, "lumo_camera_symlink", api_.camera_symlink);
    resolve(library_, "lumo_driver_registered", api_.driver_registered);
    resolve(library_, "lumo_create", api_.create);
    resolve(library_, "lumo_destroy", api_.destroy);
    resolve(library_, "lumo_start", api_.start);
    resolve(library_, "lumo_stop", api_.stop);
    resolve(library_, "lumo_running", api_.running);
    resolve(library_, "lumo_set_params", api_.set_params);
    resolve(library_, "lumo_get_params", api_.get_params);
    resolve(library_, "lumo_status", api_.status);
    resolve(library_, "lumo_preview", api_.preview);

    const int init_result = api_.init();
    // The destructor does not run when the constructor throws, so each failure from here on has to
    // undo what was already started; a failed lumo_init leaves nothing to undo.
    if (init_result != 0) throw EngineError("lumo_init failed (" + std::to_string(init_result) + ")");
    handle_ = api_.create();
    if (handle_ == nullptr) {
        // The services lumo_init started would otherwise stay up with no handle to close them by.
        api_.shutdown();
        throw EngineError("lumo_create failed");
    }
    preview_buffer_.resize(INITIAL_PREVIEW_BYTES);
    dll_path_ = path;
}

Engine::~Engine() {
    try {
        close();
    } catch (...) {
    }
}

void Engine::close() {
    if (handle_ == nullptr) return;
    EngineHandle* handle = handle_;
    // Cleared before the library is called, so a second close, or the destructor after it, returns
    // at the check above.
    handle_ = nullptr;
    api_.destroy(handle);
    api_.shutdown();
}

QString Engine::version() const {
    const char* text = api_.version();
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

bool Engine::driver_registered() { return api_.driver_registered() != 0; }

std::vector<Camera> Engine::cameras() {
    // Both buffers serve all cameras in turn; with their terminators they hold names of up to 511
    // and links of up to 1023 characters.
    std::vector<wchar_t> name(512);
    std::vector<wchar_t> link(1024);
    std::vector<Camera> list;
    const int count = api_.camera_count();
    for (int i = 0; i < count; ++i) {
        Camera camera;
        camera.name = camera_text(api_.camera_name, i, name);
        camera.symlink = camera_text(api_.camera_symlink, i, link);
        list.push_back(std::move(camera));
    }
    return list;
}

void Engine::start(const QString& symlink) {
    // Zeroed so that an engine that fails without writing a sentence leaves an empty text, which
    // selects the fallback below. Here 0 means failure, unlike lumo_init, where 0 is success.
    char error[1024] = {};
    const std::wstring link = symlink.toStdWString();
    if (api_.start(handle_, link.c_str(), error, sizeof error) == 0) {
        const QString text = utf8_text(error, sizeof error);
        throw EngineError(text.isEmpty() ? std::string("could not start") : text.toStdString());
    }
}

void Engine::stop() { api_.stop(handle_); }

bool Engine::running() { return api_.running(handle_) != 0; }

void Engine::set_params(const ParamSet& params) {
    LumoParams record{};
    record.strength = static_cast<float>(params.strength);
    record.radius = params.radius;
    record.repair = static_cast<float>(params.repair);
    record.detail = static_cast<float>(params.detail);
    record.mirror_preview = params.mirror_preview ? 1 : 0;
    record.view = params.view;
    record.capture_w = params.capture ? static_cast<uint32_t>(params.capture->first) : 0;
    record.capture_h = params.capture ? static_cast<uint32_t>(params.capture->second) : 0;
    record.amount = static_cast<float>(params.amount);
    record.brighten = static_cast<float>(params.brighten);
    record.redness = static_cast<float>(params.redness);
    api_.set_params(handle_, &record);
}

LumoParams Engine::get_params() {
    LumoParams record{};
    api_.get_params(handle_, &record);
    return record;
}

Status Engine::status() {
    LumoStatus record{};
    api_.status(handle_, &record);
    Status status;
    status.running = record.running != 0;
    status.publishing = record.publishing != 0;
    status.fps = record.fps;
    status.engine_ms = record.engine_ms;
    status.width = static_cast<int>(record.width);
    status.height = static_cast<int>(record.height);
    status.message = utf8_text(record.message, sizeof record.message);
    return status;
}

std::optional<PreviewFrame> Engine::preview() {
    // A positive result is the number of bytes written, 0 means no new picture, and a negative one
    // is the needed size negated. Only a refusal leads to the second attempt, and the limit of two
    // keeps a picture size that goes on growing from holding up the caller.
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t width = 0;
        uint32_t height = 0;
        const int result = api_.preview(handle_, preview_buffer_.data(), static_cast<int>(preview_buffer_.size()),
                                        &width, &height);
        if (result > 0) {
            return PreviewFrame{static_cast<int>(width), static_cast<int>(height),
                                std::span<const uint8_t>(preview_buffer_.data(), static_cast<size_t>(result))};
        }
        if (result == 0) return std::nullopt;
        // The refused picture counts as delivered; the bigger buffer serves the next ones.
        preview_buffer_.assign(static_cast<size_t>(-static_cast<int64_t>(result)), 0);
    }
    return std::nullopt;
}

}  // namespace lumora::ui
