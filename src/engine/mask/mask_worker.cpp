#include "mask/mask_worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/engine_log.h"
#include "core/stage_clock.h"
#include "mask/mask_bridge.h"
#include "mask/mask_build.h"
#include "mask/mask_models.h"
#include "mask/mask_worker_testing.h"

namespace lumora {
namespace {

constexpr std::chrono::milliseconds FRAME_WAIT{50};

// The busy flag passes ownership: while false the graphics thread may write the other fields,
// while true they belong to the mask thread. They need no lock because each side writes the flag
// last with release and reads it first with acquire.
struct MaskSlot {
    uint32_t frame_width = 0;   // written by the graphics thread while the slot is free
    uint32_t frame_height = 0;
    uint64_t sequence = 0;
    uint64_t frame = 0;         // the engine frame it came from (counting every submit call)
    std::atomic<bool> busy{false};  // set by submit (release), cleared by the mask thread (release)
};

struct MaskWorker {
    std::unique_ptr<MaskBridge> bridge;
    MaskSlot slots[MASK_SLOTS];
    uint64_t last_submitted = 0;  // graphics thread
    uint64_t frames_offered = 0;  // graphics thread: submit calls, accepted or not
    std::vector<uint32_t> lags;   // graphics thread: frames between a mask's frame and the frame that took it
    int32_t adapter_index = -1;
    MaskModels models;            // mask thread while it runs, then the stopping thread
    std::thread mask_thread;
    // What the build of the frame with sequence number `needs >> 2` will read: bit 1 the segmentation
    // input, bit 0 the face input. Written by the mask thread once everything before it is built.
    std::atomic<uint64_t> needs{0};
    std::atomic<bool> running{false};
    std::atomic<bool> started{false};

    std::mutex finished_lock;
    std::vector<uint8_t> finished_mask;  // guarded by finished_lock
    uint32_t finished_width = 0;         // guarded by finished_lock
    uint32_t finished_height = 0;        // guarded by finished_lock
    uint64_t finished_frame = 0;         // guarded by finished_lock
    // Counts finished masks, not frames, so it falls behind the frame sequence when a frame yields
    // no mask. Equal to taken_sequence means nothing new, which is also the state before the first
    // mask.
    std::atomic<uint32_t> finished_sequence{0};
    uint32_t taken_sequence = 0;         // graphics thread

    std::string segmentation_model_path;
    std::string face_model_path;
    std::string landmark_model_path;
    MaskWorkerTestHooks hooks;  // copied at start
    bool use_hooks = false;
};

// The process-wide worker: created by the first start, destroyed by stop. Start, stop, submit and take
// all run on the engine's worker thread.
std::unique_ptr<MaskWorker> g_worker;
const MaskWorkerTestHooks* g_test_hooks = nullptr;

void mask_thread_main(MaskWorker* worker) {
    bool models_ready = false;
    if (worker->use_hooks) {
        models_ready = true;
    } else if (!worker->segmentation_model_path.empty() && !worker->face_model_path.empty()) {
        models_ready = mask_models_open(&worker->models, worker->segmentation_model_path.c_str(),
                                        worker->face_model_path.c_str(), worker->adapter_index);
        if (!models_ready) engine_log(LOG_ERROR, "brisela ort: init failed");
        // A landmark file that cannot be used has logged why; the faces then come from the detector alone.
        if (models_ready && !worker->landmark_model_path.empty()) {
            mask_models_open_landmarks(&worker->models, worker->landmark_model_path.c_str());
        }
    }
    const std::chrono::milliseconds frame_wait = worker->use_hooks ? worker->hooks.frame_wait : FRAME_WAIT;
    std::vector<uint8_t> spare(MASK_PIXELS);

    // Published before the build of `sequence` can start and after the one before it ended, so that the
    // models' counters are the ones that build will see.
    auto publish_needs = [&](uint64_t sequence) {
        MaskBuildNeeds needs;
        if (worker->use_hooks) {
            if (worker->hooks.needs) worker->hooks.needs(sequence, &needs.segmentation, &needs.detection);
        } else if (models_ready) {
            needs = mask_build_needs(worker->models);
        }
        worker->needs.store(sequence << 2 | (needs.segmentation ? 2u : 0u) | (needs.detection ? 1u : 0u),
                            std::memory_order_release);
    };

    uint64_t next = 1;
    publish_needs(next);
    while (worker->running.load()) {
        if (worker->bridge->completed_frame() < next) {
            StageScope scope(Stage::mask_waiting);
            worker->bridge->wait_frame(next, frame_wait);
            continue;
        }
        MaskSlot* slot = nullptr;
        for (MaskSlot& candidate : worker->slots) {
            if (candidate.busy.load(std::memory_order_acquire) && candidate.sequence == next) slot = &candidate;
        }
        if (!slot) {
            StageScope scope(Stage::mask_waiting);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        StageScope scope(Stage::mask_build);
        const int slot_index = static_cast<int>(slot - worker->slots);
        const uint8_t* rgba256 = nullptr;
        const uint8_t* rgba640 = nullptr;
        const bool pictures = worker->bridge->read_slot(slot_index, &rgba256, &rgba640);
        if (pictures && models_ready && slot->frame_width != 0 && slot->frame_height != 0) {
            const float s = std::min(640.0f / static_cast<float>(slot->frame_height),
                                     640.0f / static_cast<float>(slot->frame_width));
            const bool built =
                worker->use_hooks
                    ? worker->hooks.build(next, rgba256, rgba640, slot->frame_width, slot->frame_height, spare.data())
                    : build_mask(&worker->models, rgba256, rgba640, s, slot->frame_width, slot->frame_height,
                                 spare.data());
            if (built) {
                std::lock_guard<std::mutex> hold(worker->finished_lock);
                worker->finished_mask.swap(spare);
                if (spare.size() != static_cast<size_t>(MASK_PIXELS)) spare.resize(MASK_PIXELS);
                worker->finished_width = SEG_SIZE;
                worker->finished_height = SEG_SIZE;
                worker->finished_frame = slot->frame;
                worker->finished_sequence.fetch_add(1);
            }
        }
        ++next;
        publish_needs(next);
        slot->busy.store(false, std::memory_order_release);
    }
}

// The slot the next submit fills.
size_t next_slot(const MaskWorker& worker) { return worker.last_submitted % MASK_SLOTS; }

// The landmark network's path beside `face_model_path` (the bare file name when it has no folder part).
std::string landmark_model_beside(const std::string& face_model_path) {
    const size_t slash = face_model_path.find_last_of("/\\");
    if (slash == std::string::npos) return LANDMARK_MODEL_FILE;
    return face_model_path.substr(0, slash + 1) + LANDMARK_MODEL_FILE;
}

}  // namespace

// Just the pointer is kept, and start copies what it points to; a running worker is not affected.
void mask_worker_set_test_hooks(const MaskWorkerTestHooks* hooks) { g_test_hooks = hooks; }

bool mask_worker_start(GpuDevice* device, const char* segmentation_model_path, const char* face_model_path) {
    if (!g_worker) g_worker = std::make_unique<MaskWorker>();
    MaskWorker* worker = g_worker.get();
    if (worker->started.load()) return true;

    worker->bridge = make_mask_bridge(device);
    if (!worker->bridge) return false;
    worker->adapter_index = worker->bridge->adapter_index();
    if (!segmentation_model_path || !face_model_path) {
        engine_log(LOG_ERROR, "brisela ort: model paths not given");
        return false;
    }
    worker->segmentation_model_path = segmentation_model_path;
    worker->face_model_path = face_model_path;
    worker->landmark_model_path = landmark_model_beside(face_model_path);
    worker->use_hooks = g_test_hooks != nullptr;
    if (worker->use_hooks) worker->hooks = *g_test_hooks;

    worker->running.store(true);
    try {
        worker->mask_thread = std::thread(mask_thread_main, worker);
    } catch (const std::system_error&) {
        worker->running.store(false);
        engine_log(LOG_ERROR, "brisela bridge: the mask thread could not be created");
        return false;
    }
    worker->started.store(true);
    engine_log(LOG_INFO, "brisela bridge: async init (DML adapter %d, LUID match)", worker->adapter_index);
    return true;
}

void mask_worker_stop() {
    if (!g_worker || !g_worker->started.load()) return;
    MaskWorker* worker = g_worker.get();
    // Cleared before the wake, so that the woken thread finds it false. The join lets a build in
    // progress finish; the models and the worker, which that thread uses, may go only after it.
    worker->running.store(false);
    worker->bridge->wake();
    worker->mask_thread.join();
    if (!worker->lags.empty()) {
        std::vector<uint32_t> lags = worker->lags;
        // Works on a copy because it reorders the elements. For an even count this picks the upper
        // middle: 3 out of 1, 2, 3, 4.
        std::nth_element(lags.begin(), lags.begin() + static_cast<std::ptrdiff_t>(lags.size() / 2), lags.end());
        const uint32_t median = lags[lags.size() / 2];
        const uint32_t longest = *std::max_element(lags.begin(), lags.end());
        engine_log(LOG_INFO, "brisela bridge: mask lag median %u frames, longest %u (n=%zu)", median, longest,
                   lags.size());
    }
    mask_models_close(&worker->models);
    g_worker.reset();
}

bool mask_worker_submit(GpuTexture* segmentation_input, GpuTexture* face_input, uint32_t frame_width,
                        uint32_t frame_height) {
    MaskWorker* worker = g_worker.get();
    if (!worker || !worker->started.load() || !segmentation_input || !face_input) return false;
    // Counted before the refusals below, so that the lag is in frames offered. The sequence moves
    // on only when a frame is accepted, which leaves no gap for the mask thread to wait on.
    const uint64_t frame = ++worker->frames_offered;
    const uint64_t sequence = worker->last_submitted + 1;
    MaskSlot& slot = worker->slots[next_slot(*worker)];
    if (slot.busy.load(std::memory_order_acquire)) return false;
    const MaskInputsNeeded needed = mask_worker_inputs_needed();
    if (!worker->bridge->copy_in(static_cast<int>(next_slot(*worker)), needed.segmentation ? segmentation_input : nullptr,
                                 needed.face ? face_input : nullptr)) {
        return false;
    }
    slot.frame_width = frame_width;
    slot.frame_height = frame_height;
    slot.sequence = sequence;
    slot.frame = frame;
    // Hands the slot over, so the pictures and fields must be complete by now. The signal comes
    // last, so the mask thread finds the slot busy when it looks for this sequence.
    slot.busy.store(true, std::memory_order_release);
    worker->last_submitted = sequence;
    worker->bridge->signal_frame(sequence);
    return true;
}

bool mask_worker_slot_free() {
    MaskWorker* worker = g_worker.get();
    if (!worker || !worker->started.load()) return false;
    if (!worker->slots[next_slot(*worker)].busy.load(std::memory_order_acquire)) return true;
    ++worker->frames_offered;
    return false;
}

MaskInputsNeeded mask_worker_inputs_needed() {
    MaskInputsNeeded inputs;
    MaskWorker* worker = g_worker.get();
    if (!worker || !worker->started.load()) return inputs;
    const uint64_t needs = worker->needs.load(std::memory_order_acquire);
    // With two frames submitted, 14 gives 14 >> 2 = 3 and matches: segmentation alone. If the mask
    // thread is behind, the numbers differ and both inputs stay requested.
    if (needs >> 2 == worker->last_submitted + 1) {
        inputs.segmentation = (needs & 2u) != 0;
        inputs.face = (needs & 1u) != 0;
    }
    return inputs;
}

bool mask_worker_take_mask(uint8_t* mask, uint32_t width, uint32_t height) {
    MaskWorker* worker = g_worker.get();
    if (!worker || !worker->started.load()) return false;
    const uint32_t sequence = worker->finished_sequence.load();
    if (sequence == worker->taken_sequence) return false;
    std::lock_guard<std::mutex> hold(worker->finished_lock);
    // A size mismatch returns before taken_sequence changes, so the mask can still be taken at its
    // proper size.
    if (worker->finished_width != width || worker->finished_height != height ||
        worker->finished_mask.size() != static_cast<size_t>(width) * height) {
        return false;
    }
    std::copy(worker->finished_mask.begin(), worker->finished_mask.end(), mask);
    worker->taken_sequence = sequence;
    // The mask goes into the picture of the frame submitted last; how far behind its own frame it is.
    if (worker->lags.size() < 100000 && worker->frames_offered >= worker->finished_frame) {
        // Frame 1's mask taken after six offered frames gives 6 - 1 = 5. The cap on entries bounds
        // memory in a long run.
        worker->lags.push_back(static_cast<uint32_t>(worker->frames_offered - worker->finished_frame));
    }
    return true;
}

}  // namespace lumora
