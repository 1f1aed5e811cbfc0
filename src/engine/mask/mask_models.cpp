/*
 * Opens ONNX model files as inference sessions and refuses those whose inputs and outputs do not
 * match what callers will feed and read. Opening builds up from the shared function table through
 * the environment and session options to the two main sessions, with each handle stored in
 * MaskModels for a single close to release. A session is checked once, right after it opens, by
 * asking the runtime for names, element types and shapes; a check answers with an empty text for a
 * match or a reason for the log. The landmark session comes later, since it reuses the environment
 * and options the first open left behind, and it can fail without touching them. The DirectML
 * lines at the end report which library is loaded.
 */
#include "mask/mask_models.h"

#include <onnxruntime_c_api.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "core/engine_log.h"
#include "core/wide_text.h"
#include "mask/ort_status.h"

namespace lumora {
namespace {

// Written once by the first mask thread that needs it; engine runs never overlap.
const OrtApi* g_ort = nullptr;

// Two cores, shared with the frame loop: one intra-op thread per session. A second thread gains little
// for these small models and, when it spins, competes with the worker for the other core.
constexpr int INTRA_OP_THREADS = 1;

// What the frame loop feeds a model and takes from it: one float input of this name and size, and
// outputs of these names. A file that opens as a session but differs (another model placed by hand)
// would otherwise fail at every run, once a frame; it is refused here, once.
struct ModelInterface {
    const char* input;
    // Product of the dimensions, batch included: 1 x 256 x 256 x 3 gives 196608 for the
    // segmentation input.
    int64_t input_floats;
    // Compared for equality, so a model with additional outputs is refused too.
    size_t outputs;
    const char* first_output;  // null: any
};
constexpr ModelInterface SEGMENTATION_INTERFACE = {"input_29", SEG_INPUT_FLOATS, 1, "Identity"};
constexpr ModelInterface FACE_INTERFACE = {"input", FACE_INPUT_FLOATS, 12, "cls_8"};
// No first output is named here because the file may list the two in either order;
// landmark_outputs_mismatch looks them up by name instead.
constexpr ModelInterface LANDMARK_INTERFACE = {"input_1", LANDMARK_INPUT_FLOATS, 2, nullptr};
// The landmark network's outputs, in whichever order the file lists them: the 468 points and the
// face-presence logit.
struct NamedOutput {
    const char* name;
    int64_t floats;
};
// The points tensor holds 468 x 3 = 1404 floats, the logit a single one. The sizes are checked
// together with the names, so a tensor of the right name but another length is refused.
constexpr NamedOutput LANDMARK_OUTPUTS[2] = {{"conv2d_21", LANDMARK_OUTPUT_FLOATS}, {"conv2d_31", 1}};

// "" when a tensor type is float with `floats` values (open dimensions fitting), else what differs.
std::string tensor_mismatch(const OrtApi* ort, const OrtTypeInfo* type, int64_t floats) {
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    if (OrtStatus* failed = ort->CastTypeInfoToTensorInfo(type, &tensor)) {
        ort->ReleaseStatus(failed);
        return "not a tensor";
    }
    ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t rank = 0;
    // The cast also succeeds, with a null result, for a type that is not a tensor (a sequence or a
    // map), so the status alone does not settle it.
    if (!tensor) return "not a tensor";
    if (OrtStatus* failed = ort->GetTensorElementType(tensor, &element)) {
        ort->ReleaseStatus(failed);
        return "its type cannot be read";
    }
    if (element != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return "not float";
    if (OrtStatus* failed = ort->GetDimensionsCount(tensor, &rank)) {
        ort->ReleaseStatus(failed);
        return "its shape cannot be read";
    }
    // Rank 0 gives an empty list and the count below stays 1, so a scalar passes where one value
    // is wanted.
    std::vector<int64_t> dims(rank);
    if (OrtStatus* failed = ort->GetDimensions(tensor, dims.data(), rank)) {
        ort->ReleaseStatus(failed);
        // An unreadable shape is treated like an open one: a model is refused for its size when
        // the total is known and differs.
        return "";
    }
    int64_t count = 1;
    for (const int64_t d : dims) {
        // One open dimension leaves the total unknown, so the remaining ones are not looked at.
        // With fixed dimensions 1 x 936 and 1404 wanted, the result is "936 values, not 1404".
        if (d < 0) return "";
        count *= d;
    }
    return count == floats ? "" : std::to_string(count) + " values, not " + std::to_string(floats);
}

// "" when the session has the interface, else what differs. Dimensions the model leaves open (-1) are
// taken as fitting.
std::string interface_mismatch(const OrtApi* ort, OrtSession* session, const ModelInterface& expected) {
    OrtAllocator* allocator = nullptr;
    if (OrtStatus* status = ort->GetAllocatorWithDefaultOptions(&allocator)) {
        ort->ReleaseStatus(status);
        return "no allocator";
    }
    // The runtime allocates the name with `allocator`, so it is copied and then freed through the
    // same allocator. A failed query yields an empty text, which equals none of the expected names
    // and so ends in a refusal.
    auto name_of = [&](bool input, size_t index) {
        char* name = nullptr;
        OrtStatus* status = input ? ort->SessionGetInputName(session, index, allocator, &name)
                                  : ort->SessionGetOutputName(session, index, allocator, &name);
        if (status) ort->ReleaseStatus(status);
        std::string text = name ? name : "";
        if (name) allocator->Free(allocator, name);
        return text;
    };
    size_t inputs = 0, outputs = 0;
    OrtStatus* status = ort->SessionGetInputCount(session, &inputs);
    // Asked only if the first call succeeded, so at most one status is pending and the single
    // release below is enough.
    if (!status) status = ort->SessionGetOutputCount(session, &outputs);
    if (status) {
        ort->ReleaseStatus(status);
        return "its inputs and outputs cannot be read";
    }
    std::string wanted = std::string("one float input \"") + expected.input + "\" of " +
                         std::to_string(expected.input_floats) + " values and " + std::to_string(expected.outputs) +
                         " outputs";
    if (expected.first_output) wanted += std::string(" from \"") + expected.first_output + "\"";
    // The counts are compared before the names: short-circuiting means index 0 is queried only
    // once the session is known to have an input and the expected number of outputs.
    if (inputs != 1 || outputs != expected.outputs || name_of(true, 0) != expected.input ||
        (expected.first_output && name_of(false, 0) != expected.first_output)) {
        return "not the expected model (" + wanted + ")";
    }
    OrtTypeInfo* type = nullptr;
    if (OrtStatus* failed = ort->SessionGetInputTypeInfo(session, 0, &type)) {
        ort->ReleaseStatus(failed);
        return "its input cannot be read";
    }
    // From here to the release of `type` there is no early return; a failure is recorded in
    // `mismatch` so that the type info is freed on each path. `tensor` points into that type info
    // and must not be used after the release.
    std::string mismatch;
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t rank = 0;
    if (OrtStatus* failed = ort->CastTypeInfoToTensorInfo(type, &tensor)) {
        ort->ReleaseStatus(failed);
        tensor = nullptr;
    }
    if (!tensor || ort->GetTensorElementType(tensor, &element) != nullptr ||
        element != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || ort->GetDimensionsCount(tensor, &rank) != nullptr) {
        mismatch = "not the expected model (" + wanted + ")";
    } else {
        std::vector<int64_t> dims(rank);
        int64_t floats = 1;
        bool open = false;
        if (OrtStatus* failed = ort->GetDimensions(tensor, dims.data(), rank)) {
            ort->ReleaseStatus(failed);
            // `open` skips the size comparison below, so the name, count and element type checks
            // decide alone.
            open = true;
        }
        for (const int64_t d : dims) {
            if (d < 0) open = true;
            else floats *= d;
        }
        // The face input passes as 1 x 3 x 640 x 640 = 1228800. Only the product is compared, so a
        // different order of the same dimensions passes as well.
        if (!open && floats != expected.input_floats) mismatch = "not the expected model (" + wanted + ")";
    }
    ort->ReleaseTypeInfo(type);
    return mismatch;
}

// "" when each named output is there with its number of float values, else what differs.
std::string landmark_outputs_mismatch(const OrtApi* ort, OrtSession* session) {
    OrtAllocator* allocator = nullptr;
    if (OrtStatus* status = ort->GetAllocatorWithDefaultOptions(&allocator)) {
        ort->ReleaseStatus(status);
        return "no allocator";
    }
    size_t outputs = 0;
    if (OrtStatus* status = ort->SessionGetOutputCount(session, &outputs)) {
        ort->ReleaseStatus(status);
        return "its outputs cannot be read";
    }
    for (const NamedOutput& wanted : LANDMARK_OUTPUTS) {
        // Starts as the "not found" reason, which stands if no index matches. A match replaces it
        // with a more exact reason, or with the empty text when the tensor fits.
        std::string mismatch = std::string("no output \"") + wanted.name + "\"";
        for (size_t index = 0; index < outputs; ++index) {
            char* name = nullptr;
            if (OrtStatus* status = ort->SessionGetOutputName(session, index, allocator, &name)) {
                ort->ReleaseStatus(status);
                // An output whose name cannot be read is passed over; if it was the wanted one,
                // the search ends with "no output".
                continue;
            }
            const bool same = name && std::string(name) == wanted.name;
            if (name) allocator->Free(allocator, name);
            if (!same) continue;
            OrtTypeInfo* type = nullptr;
            if (OrtStatus* status = ort->SessionGetOutputTypeInfo(session, index, &type)) {
                ort->ReleaseStatus(status);
                mismatch = std::string("output \"") + wanted.name + "\" cannot be read";
                break;
            }
            const std::string differs = tensor_mismatch(ort, type, wanted.floats);
            ort->ReleaseTypeInfo(type);
            mismatch = differs.empty() ? "" : std::string("output \"") + wanted.name + "\": " + differs;
            break;
        }
        if (!mismatch.empty()) return "not the expected model (" + mismatch + ")";
    }
    return "";
}

}  // namespace

const OrtApi* ort_api() {
    // Only a successful fetch is kept. After a failure g_ort stays null and the next call asks the
    // library again.
    if (g_ort) return g_ort;
    const OrtApiBase* base = OrtGetApiBase();
    if (!base) return nullptr;
    g_ort = base->GetApi(ORT_REQUESTED_API);
    return g_ort;
}

// Expects new models, since the handles are assigned without releasing earlier ones. On failure
// whatever was created stays in `models`, so the caller must still call mask_models_close.
bool mask_models_open(MaskModels* models, const char* segmentation_model_path, const char* face_model_path,
                      int32_t adapter_index) {
    const OrtApi* ort = ort_api();
    if (!ort) return false;
    models->adapter_index = adapter_index;

    if (ort_failed(ort->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "br", &models->environment), "env")) return false;

    OrtSessionOptions* options = nullptr;
    if (ort_failed(ort->CreateSessionOptions(&options), "opts")) return false;
    // Tuning of the CPU provider; a refusal leaves the runtime's defaults, which also work.
    if (OrtStatus* status = ort->SetIntraOpNumThreads(options, INTRA_OP_THREADS)) ort->ReleaseStatus(status);
    if (OrtStatus* status = ort->AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0")) {
        ort->ReleaseStatus(status);
    }

    // Room for the longest int32_t text, "-2147483648", 11 characters and the terminator.
    char device_id[16];
    std::snprintf(device_id, sizeof device_id, "%d", adapter_index);
    const char* dml_keys[] = {"device_id"};
    const char* dml_values[] = {device_id};
    // Providers are tried in the order they are appended, so DirectML goes before the CPU. A
    // refusal is a warning rather than a failure: the sessions then run on the CPU.
    if (OrtStatus* status =
            ort->SessionOptionsAppendExecutionProvider(options, "DmlExecutionProvider", dml_keys, dml_values, 1)) {
        // The message belongs to the status, so it is logged before the status is released.
        engine_log(LOG_WARNING, "brisela ort: DML EP unavailable (%s), CPU", ort->GetErrorMessage(status));
        ort->ReleaseStatus(status);
    }
    if (OrtStatus* status = ort->SessionOptionsAppendExecutionProvider(options, "CPU", nullptr, nullptr, 0)) {
        ort->ReleaseStatus(status);
    }

    // ORTCHAR_T is char on Linux (UTF-8 paths as given) and wchar_t on Windows (the UTF-8 paths widened).
    const auto seg_path = native_path_text<ORTCHAR_T>(segmentation_model_path);
    const auto face_path = native_path_text<ORTCHAR_T>(face_model_path);
    OrtSession* segmentation = nullptr;
    OrtSession* face = nullptr;
    // The face session is attempted only after the segmentation session opened, so a failed open
    // reports one step. The result is kept in a flag instead of returning, because `options` and a
    // session that did open are not yet in `models` and close could not release them.
    bool sessions_ok =
        !ort_failed(ort->CreateSession(models->environment, seg_path.c_str(), options, &segmentation), "seg session");
    if (sessions_ok) {
        sessions_ok = !ort_failed(ort->CreateSession(models->environment, face_path.c_str(), options, &face),
                                  "yunet session");
    }
    models->session_options = options;  // released by mask_models_close
    models->segmentation_session = segmentation;
    models->face_session = face;
    if (!sessions_ok) return false;
    // Runs only with both sessions open. The step texts repeat those used for creating the
    // sessions, so a wrong model is logged under the same name as an unreadable file.
    for (const auto& [session, interface, step] : {std::tuple{segmentation, SEGMENTATION_INTERFACE, "seg session"},
                                                   std::tuple{face, FACE_INTERFACE, "yunet session"}}) {
        const std::string mismatch = interface_mismatch(ort, session, interface);
        if (!mismatch.empty()) {
            engine_log(LOG_ERROR, "brisela ort: %s: %s", step, mismatch.c_str());
            return false;
        }
    }

    if (ort_failed(ort->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &models->memory_info), "meminfo")) {
        return false;
    }
    if (ort_failed(ort->CreateRunOptions(&models->run_options), "runopts")) return false;

    models->segmentation_input.assign(SEG_INPUT_FLOATS, 0.0f);
    models->face_input.assign(FACE_INPUT_FLOATS, 0.0f);

    // Set after the last step that can fail, so `ready` means that every handle and both input
    // buffers exist. mask_models_open_landmarks relies on this.
    models->ready = true;
    // The number is the requested adapter; this line also appears when the DirectML provider was
    // refused above.
    engine_log(LOG_INFO, "brisela ort: sessions ok (DML device_id=%d)", adapter_index);
    log_directml_version();
    return true;
}

bool mask_models_open_landmarks(MaskModels* models, const char* landmark_model_path) {
    // These refusals log nothing. An existing landmark session is not replaced, so a second call
    // after a success returns false and keeps the first session.
    if (!models || !models->ready || !models->session_options || models->landmark_session) return false;
    const OrtApi* ort = ort_api();
    const auto path = native_path_text<ORTCHAR_T>(landmark_model_path ? landmark_model_path : "");
    OrtSession* session = nullptr;
    if (ort_failed(ort->CreateSession(models->environment, path.c_str(), models->session_options, &session),
                   "landmark session")) {
        return false;
    }
    // The session stays local until both checks pass. The general check covers the input and the
    // output count, and only then are the two outputs searched by name.
    std::string mismatch = interface_mismatch(ort, session, LANDMARK_INTERFACE);
    if (mismatch.empty()) mismatch = landmark_outputs_mismatch(ort, session);
    if (!mismatch.empty()) {
        engine_log(LOG_ERROR, "brisela ort: landmark session: %s", mismatch.c_str());
        // `models` does not hold this session yet, so mask_models_close would not release it.
        ort->ReleaseSession(session);
        return false;
    }
    models->landmark_session = session;
    models->landmark_input.assign(LANDMARK_INPUT_FLOATS, 0.0f);
    models->landmark_output.assign(LANDMARK_OUTPUT_FLOATS, 0.0f);
    models->landmarks_ready = true;
    engine_log(LOG_INFO, "brisela ort: landmark session ok");
    return true;
}

void mask_models_close(MaskModels* models) {
    // Reads g_ort directly instead of fetching it: without a table no handle can have been
    // created, and only the reset below remains. The null checks let this run on half-opened
    // models, and the reset makes a second call harmless.
    if (const OrtApi* ort = g_ort) {
        if (models->landmark_session) ort->ReleaseSession(models->landmark_session);
        if (models->session_options) ort->ReleaseSessionOptions(models->session_options);
        if (models->run_options) ort->ReleaseRunOptions(models->run_options);
        if (models->memory_info) ort->ReleaseMemoryInfo(models->memory_info);
        if (models->segmentation_session) ort->ReleaseSession(models->segmentation_session);
        if (models->face_session) ort->ReleaseSession(models->face_session);
        // Released last, after the sessions that were created in it.
        if (models->environment) ort->ReleaseEnv(models->environment);
    }
    *models = MaskModels{};
}

// Compares field by field as numbers, not as text: 1.9.0 is old because 9 < 15, 1.15.3 is old,
// 1.15.4 and 2.0.0 are not. The revision plays no part.
bool directml_is_old(uint32_t major, uint32_t minor, uint32_t build) {
    if (major == 0) return true;
    if (major == 1) return minor < 15 || (minor == 15 && build < 4);
    return false;
}

void log_directml_module(const DirectMlModule& module) {
    if (!module.loaded) {
        engine_log(LOG_WARNING,
                   "brisela ort: DirectML.dll NOT loaded \xe2\x80\x94 running on the CPU provider (mask will be "
                   "several times slower)");
        return;
    }
    const bool old = directml_is_old(module.major, module.minor, module.build);
    engine_log(old ? LOG_WARNING : LOG_INFO, "brisela ort: DirectML %u.%u.%u.%u from %s%s", module.major,
               module.minor, module.build, module.revision, module.path,
               old ? "  <-- older than the 1.15.4 ONNX Runtime pins; expect the CPU provider and a much slower mask"
                   : "");
}

void log_directml_version() { log_directml_module(find_directml_module()); }

}  // namespace lumora
