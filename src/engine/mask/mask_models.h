// mask_models - the inference runtime of one engine run: ONNX Runtime, the execution providers and one
// session per model (the six-class segmentation, the YuNet face detector and, when its file opens, the
// face-landmark network), plus the buffers and state that the mask build keeps from frame to frame.
//
// Life: a new MaskModels is zeroed; mask_models_open creates the environment, both sessions, the CPU
// memory info and the run options and sets `ready`; mask_models_close releases whatever exists and
// makes the state new again. There is no reopen within a run. mask_models_open_landmarks, after a
// successful open, adds the landmark session; without it the mask build draws faces from the detector's
// box and five points only.
//
// Threads: open and every use on the mask thread; close on the thread that stopped the mask worker,
// after the mask thread has been joined. The runtime's function table is fetched once per process.
// Owns: every runtime handle and buffer in the struct.
// Fails: open returns false. A runtime without API version 24 fails silently (the caller logs
// "brisela ort: init failed"); every other failing step logs "brisela ort: <step>: <runtime message>"
// with the step "env", "opts", "seg session", "yunet session", "meminfo" or "runopts". A landmark file
// that cannot be used logs one line ("brisela ort: landmark session: ...") and leaves the other models
// working.
#pragma once

#include <cstdint>
#include <vector>

#include "mask/face_detection.h"
#include "mask/face_mesh.h"

struct OrtApi;
struct OrtEnv;
struct OrtMemoryInfo;
struct OrtRunOptions;
struct OrtSession;
struct OrtSessionOptions;

namespace lumora {

inline constexpr int32_t SEG_SIZE = 256;
inline constexpr int32_t SEG_CLASSES = 6;
inline constexpr int32_t SEG_INPUT_FLOATS = SEG_SIZE * SEG_SIZE * 3;              // 196 608
inline constexpr int32_t SEG_OUTPUT_FLOATS = SEG_SIZE * SEG_SIZE * SEG_CLASSES;  // 393 216
inline constexpr int32_t FACE_SIZE = 640;
inline constexpr int32_t FACE_INPUT_FLOATS = 3 * FACE_SIZE * FACE_SIZE;          // 1 228 800
inline constexpr int32_t MASK_PIXELS = SEG_SIZE * SEG_SIZE;                       // 65 536
inline constexpr int32_t TIMING_RING = 128;
inline constexpr int32_t LANDMARK_SIZE = 192;
inline constexpr int32_t LANDMARK_INPUT_FLOATS = LANDMARK_SIZE * LANDMARK_SIZE * 3;  // 110 592
inline constexpr int32_t LANDMARK_OUTPUT_FLOATS = LANDMARK_POINTS * 3;               // 1 404

// ONNX Runtime API version requested from the library.
inline constexpr uint32_t ORT_REQUESTED_API = 24;

struct MaskModels {
    bool ready = false;
    int32_t adapter_index = 0;
    OrtEnv* environment = nullptr;
    OrtMemoryInfo* memory_info = nullptr;  // CPU, arena allocator, default memory type
    OrtRunOptions* run_options = nullptr;
    OrtSession* segmentation_session = nullptr;
    OrtSession* face_session = nullptr;
    OrtSession* landmark_session = nullptr;       // null without a usable landmark file
    bool landmarks_ready = false;                 // the mask build runs the landmark network
    OrtSessionOptions* session_options = nullptr;  // kept for a session opened later

    std::vector<float> segmentation_input;   // 1 x 256 x 256 x 3, R, G, B in [-1, 1]
    std::vector<float> segmentation_output;  // 256 x 256 x 6, the last segmentation result
    std::vector<float> face_input;           // room for 1 x 3 x 640 x 640, planes B, G, R, 0..255
    std::vector<uint8_t> face_input_zero_rows;  // rows of face_input known to hold zeros (face_detection.h)
    FaceInputSize face_input_layout;            // the model input (its top-left part) that face_input holds
    std::vector<float> landmark_input;          // 1 x 192 x 192 x 3, R, G, B in [0, 1]

    // Mask build state (mask_build.h).
    int32_t segmentation_counter = 0;
    int32_t detection_counter = 0;
    std::vector<uint8_t> class_mask;         // 256 x 256; 255 where the class is skin
    std::vector<FaceDetection> last_faces;
    bool have_faces = false;
    // With the landmark network (mask_build.h): the mesh of each face taken from last_faces, in their
    // order, the box each mesh belongs to, whether it was drawn (a mesh whose presence is low is drawn as
    // the detector's geometry), and the planes drawn from the meshes (256 x 256: 255 where a mesh face's
    // own skin is, inside a mesh face, on its brows, eyes and lips).
    std::vector<FaceMesh> last_meshes;
    std::vector<FaceDetection> mesh_boxes;
    std::vector<uint8_t> mesh_drawn;
    std::vector<uint8_t> mesh_skin, mesh_cover, mesh_holes;
    int32_t landmark_counter = 0;            // detections since the network last ran
    std::vector<float> landmark_output;      // 1404 values
    std::vector<float> previous_mask;        // 256 x 256 in [0, 1]
    // The last build's feathered plane (256 x 256, before the smoothing over time) and what it was made
    // for. A build that runs neither model draws from the same faces, meshes and class mask, so it takes
    // this plane instead of drawing and blurring it again; a build that runs a model clears `feathered_ready`
    // first.
    std::vector<float> feathered;
    bool feathered_ready = false;
    bool feathered_faces = false;  // false: no face was taken, `feathered` is not used
    uint32_t feathered_width = 0, feathered_height = 0;

    double last_build_ms = 0.0;
    double build_ms_ring[TIMING_RING] = {};
    int32_t ring_index = 0;
    int32_t sample_count = 0;
    bool median_logged = false;
};

// The runtime's function table at API version 24, fetched on first use; null when the library does
// not offer that version. Never released.
const OrtApi* ort_api();

bool mask_models_open(MaskModels* models, const char* segmentation_model_path, const char* face_model_path,
                      int32_t adapter_index);
// Opens the face-landmark network (input "input_1", 1 x 192 x 192 x 3; outputs "conv2d_21", 1404
// values, and "conv2d_31", 1 value) with the options of the other sessions, on models that
// mask_models_open made ready. False, with one log line and the models as they were, when the file is
// missing or not that network; the mask build then keeps to the detector's geometry.
bool mask_models_open_landmarks(MaskModels* models, const char* landmark_model_path);
void mask_models_close(MaskModels* models);

// One line about the DirectML library in the process: its version and path (a warning when it is older
// than 1.15.4), or a warning that the CPU provider runs when none is loaded (always so on Linux).
void log_directml_version();

// True for a DirectML version older than 1.15.4 (an unreadable version, 0.0.0.0, counts as old).
bool directml_is_old(uint32_t major, uint32_t minor, uint32_t build);

// How a DirectML library in the process is found: the platform's answer (Windows reads the loaded
// module and its version resource; Linux has none).
struct DirectMlModule {
    bool loaded = false;
    char path[1040] = {};  // UTF-8
    uint32_t major = 0, minor = 0, build = 0, revision = 0;
};
DirectMlModule find_directml_module();

// Logs the line of log_directml_version for `module`.
void log_directml_module(const DirectMlModule& module);

}  // namespace lumora
