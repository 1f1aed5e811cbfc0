/*
 * Runs the camera pipeline on one worker thread that start() creates and stop() joins. The worker
 * opens the capture, the virtual camera, the GPU pipeline, the mask worker and the publisher in
 * that order, loops over frames, and releases them all before it reports itself as not running.
 * Each frame is read, uploaded, rendered, published and reduced to a preview. Other threads meet
 * the worker in three places, each with its own lock: parameters go in, status and preview come
 * out. Atomic flags carry the start and stop signals.
 */
#include "run/engine_core.h"

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>

#include "core/asset_path.h"
#include "core/engine_log.h"
#include "core/platform.h"
#include "core/stage_clock.h"
#include "run/preview_row.h"

namespace lumora {
namespace {

// Serves twice: as output size until a consumer asks for another, and as the wanted capture size
// when the parameters leave it at 0.
constexpr uint32_t DEFAULT_OUTPUT_WIDTH = 1280;
constexpr uint32_t DEFAULT_OUTPUT_HEIGHT = 720;
constexpr uint32_t STATUS_EVERY = 15;   // frames between status updates
// The window is reset inside the status branch, so it has to be a multiple of STATUS_EVERY: 90 is
// the sixth update. A value of 100 would take effect at frame 105.
constexpr uint32_t FPS_WINDOW = 90;     // frames per fps averaging window
// 100 polls of 20 ms: start() waits about two seconds at most for the worker to come up.
constexpr int START_POLLS = 100;
constexpr auto START_POLL_STEP = std::chrono::milliseconds(20);
// The preview is reduced by whole steps only: a width of 3840 gives step 3 and 1280 columns, while
// 1920 gives step 1 and stays 1920.
constexpr uint32_t PREVIEW_BASE_WIDTH = 1280;
constexpr uint32_t DIVIDER_BAND_ROWS = 12;

const char* const FACE_MODEL = "face_detection_yunet_2023mar.onnx";
const char* const SEGMENTATION_MODEL = "selfie_multiclass_256x256.onnx";

size_t rgba_bytes(uint32_t width, uint32_t height) {
    return static_cast<size_t>(width) * height * 4;
}

// The row table of a picture whose rows are packed from `base` on.
void packed_rows(std::vector<const uint8_t*>& rows, const uint8_t* base, uint32_t width, uint32_t height) {
    // The table points into the picture's memory, so it has to be built again whenever that buffer
    // is reallocated.
    rows.resize(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = base + static_cast<size_t>(y) * width * 4;
}

// The split view: the unprocessed half goes where it will end up on the left after mirroring, and a
// dashed two-pixel divider marks the seam.
void compose_split(const uint8_t* const* processed, const std::vector<uint8_t>& unprocessed, uint32_t width,
                   uint32_t height, bool mirrored, std::vector<uint8_t>& split) {
    split.resize(rgba_bytes(width, height));
    const uint32_t half = width / 2;
    // The picture is mirrored later, on its way into the preview. At width 1280 the unprocessed
    // half is put in columns 640 to 1279, which mirroring moves to 0 to 639.
    const uint32_t first = mirrored ? half : 0;
    const size_t stride = static_cast<size_t>(width) * 4;
    for (uint32_t row = 0; row < height; ++row) {
        std::memcpy(split.data() + row * stride, processed[row], stride);
        const size_t at = row * stride + static_cast<size_t>(first) * 4;
        // Both pictures are read at the same offset, so the image runs on across the seam.
        std::memcpy(split.data() + at, unprocessed.data() + at, static_cast<size_t>(half) * 4);
        // Rows 0 to 11 are dark, 12 to 23 light, and so on.
        const uint8_t shade = (row / DIVIDER_BAND_ROWS) % 2 == 0 ? 40 : 235;
        // Columns 639 and 640 at width 1280, which mirroring swaps with each other, so the divider
        // stays centred. At width 1 half is 0 and half - 1 wraps to a huge number, which the check
        // below skips.
        for (uint32_t column : {half - 1, half}) {
            if (column >= width) continue;
            uint8_t* pixel = split.data() + row * stride + static_cast<size_t>(column) * 4;
            pixel[0] = pixel[1] = pixel[2] = shade;
        }
    }
}

}  // namespace

LumoParams default_params() {
    LumoParams params{};
    params.strength = 0.9f;
    params.radius = 13;
    params.repair = 0.5f;
    params.detail = 0.15f;
    params.mirror_preview = 1;
    params.view = VIEW_PROCESSED;
    // Zero leaves the capture size to worker_main, which then asks for 1280 x 720.
    params.capture_w = 0;
    params.capture_h = 0;
    params.amount = 1.0f;
    params.brighten = 0.0f;
    params.redness = 0.0f;
    return params;
}

LumoParams clamp_params(const LumoParams& params) {
    LumoParams stored = params;
    // NaN compares false both ways; std::clamp would keep it, so it is pinned to the lower bound.
    auto unit = [](float value) { return value >= 0.0f ? std::min(value, 1.0f) : 0.0f; };
    stored.strength = unit(params.strength);
    stored.repair = unit(params.repair);
    stored.detail = unit(params.detail);
    // A radius of 40 is stored as 25, one of 0 as 3.
    stored.radius = std::clamp(params.radius, 3, 25);
    stored.mirror_preview = params.mirror_preview != 0 ? 1 : 0;
    return stored;
}

// One frame's copy of the parameters. Rendering and preview of a frame use the same set even when
// set_params() is called in between; run_frames adds the mask flag later.
struct EngineCore::Snapshot {
    RenderParams render;
    bool mirror_preview = true;
    int32_t view = VIEW_PROCESSED;
};

EngineCore::EngineCore(std::unique_ptr<WorkerStages> stages)
    : stages_(std::move(stages)), params_(default_params()) {}

// Destroying a std::thread that is still joinable ends the program, so the worker is stopped and
// joined first.
EngineCore::~EngineCore() { stop(); }

// Returns true at once when a run is on, without looking at the new link. Otherwise it waits until
// the worker is ready, has failed, or the polls are used up. A worker still coming up by then
// counts as started, and a later failure shows in the status.
bool EngineCore::start(const std::wstring& link, std::string* error_text) {
    if (running_.load()) return true;
    // A run that ended on its own leaves a finished thread that is still joinable, and assigning a
    // new thread over it would end the program.
    if (worker_.joinable()) worker_.join();
    link_ = link;
    // Both flags are set before the thread exists. Set afterwards, they could overwrite what a
    // quickly failing worker has already reported.
    came_up_.store(false);
    running_.store(true);
    try {
        worker_ = std::thread(&EngineCore::worker_main, this);
    } catch (const std::system_error&) {
        running_.store(false);
        engine_log(LOG_ERROR, "lumora worker: the worker thread could not be created");
        if (error_text != nullptr) *error_text = SENTENCE_NO_THREAD;
        return false;
    }
    for (int poll = 0; poll < START_POLLS; ++poll) {
        if (!running_.load() || ready_.load()) break;
        std::this_thread::sleep_for(START_POLL_STEP);
    }
    // came_up_ remembers a run that came up and ended again between two polls, which would
    // otherwise be taken for a failed start.
    if (came_up_.load() || running_.load()) return true;
    worker_.join();
    if (error_text != nullptr) *error_text = status_snapshot().message;
    return false;
}

// Can be called repeatedly. The worker sees the flag after finishing its current frame, so this
// call lasts until that frame and the teardown are done. It must not be called on the worker
// thread, which cannot join itself.
void EngineCore::stop() {
    running_.store(false);
    if (worker_.joinable()) worker_.join();
}

// Values are clamped before they are stored, so the worker needs no checks of its own for them. A
// change counts from the next frame's snapshot on; the capture size is read once at the start of a
// run.
void EngineCore::set_params(const LumoParams& params) {
    const LumoParams stored = clamp_params(params);
    std::lock_guard<std::mutex> lock(params_lock_);
    params_ = stored;
}

LumoParams EngineCore::get_params() const {
    std::lock_guard<std::mutex> lock(params_lock_);
    return params_;
}

StatusSnapshot EngineCore::status_snapshot() const {
    std::lock_guard<std::mutex> lock(status_lock_);
    return status_;
}

// Hands out each finished preview once. Without a new one it returns false and leaves the
// destination and the sizes as they were.
bool EngineCore::take_preview(std::vector<uint8_t>& destination, uint32_t* width, uint32_t* height) {
    StageScope scope(Stage::preview);
    std::lock_guard<std::mutex> lock(preview_lock_);
    if (!preview_fresh_) return false;
    // The picture changes hands; what the destination held becomes the next picture's memory.
    destination.swap(preview_pixels_);
    *width = preview_width_;
    *height = preview_height_;
    preview_fresh_ = false;
    return true;
}

void EngineCore::set_status(const std::string& message, bool running, bool publishing, double fps,
                            double engine_ms, uint32_t width, uint32_t height) {
    // Built before the lock is taken, so that readers wait for no more than a move.
    StatusSnapshot next{running, message, fps, engine_ms, publishing, width, height};
    std::lock_guard<std::mutex> lock(status_lock_);
    status_ = std::move(next);
}

// Makes the whole preview in one go, for views whose picture is not ready before publishing. The
// three calls have to come in this order.
void EngineCore::store_preview(const uint8_t* const* rows, uint32_t width, uint32_t height, bool mirrored) {
    begin_preview(width, height, mirrored);
    preview_rows(rows, 0, height);
    finish_preview();
}

// Sets the reduced size and resets the row count, so it has to run before preview_rows(). Sizes
// round down, so source columns and rows beyond the last full step are left out.
void EngineCore::begin_preview(uint32_t width, uint32_t height, bool mirrored) {
    const uint32_t step = std::max<uint32_t>(1, width / PREVIEW_BASE_WIDTH);
    making_ = PreviewInMaking{width, step, width / step, height / step, mirrored, 0};
    // Made outside the lock in a picture of the worker's own, then swapped in: the lock is held for the
    // exchange only.
    preview_spare_.resize(static_cast<size_t>(making_.width) * making_.height * 3);
}

void EngineCore::preview_rows(const uint8_t* const* rows, uint32_t begin, uint32_t end) {
    const PreviewInMaking& m = making_;
    if (m.width == 0) return;
    // Preview row r is source row r * step: the ones in [begin, end).
    const uint32_t last = std::min(m.height, (end + m.step - 1) / m.step);
    // Both bounds round up, so neighbouring bands neither skip nor repeat a row. With step 3 the
    // band [10, 20) gives preview rows 4 to 6, from source rows 12, 15 and 18; the next band, from
    // 20, begins at row 7, source row 21.
    for (uint32_t row = (begin + m.step - 1) / m.step; row < last; ++row) {
        const uint8_t* in = rows[static_cast<size_t>(row) * m.step];
        uint8_t* out = preview_spare_.data() + static_cast<size_t>(row) * m.width * 3;
        if (m.mirrored) {
            // Column c of the mirrored picture is column width - 1 - c of the source.
            bgr_row(out, in + static_cast<size_t>(m.source_width - 1) * 4, -static_cast<ptrdiff_t>(m.step), m.width);
        } else {
            bgr_row(out, in, static_cast<ptrdiff_t>(m.step), m.width);
        }
    }
    // Counted in source rows; the next band starts here. The maximum keeps a repeated or shorter
    // band from moving it back.
    making_.rows_done = std::max(making_.rows_done, end);
}

void EngineCore::finish_preview() {
    std::lock_guard<std::mutex> lock(preview_lock_);
    // The spare takes over the previous picture's memory, or what take_preview() swapped in. Its
    // old content does not matter, since the next preview writes its rows anew.
    preview_pixels_.swap(preview_spare_);
    preview_width_ = making_.width;
    preview_height_ = making_.height;
    preview_fresh_ = true;
}

EngineCore::Snapshot EngineCore::take_snapshot() const {
    Snapshot snapshot;
    // One lock over all fields, so a frame cannot mix values from two set_params() calls.
    std::lock_guard<std::mutex> lock(params_lock_);
    snapshot.render.strength = params_.strength;
    snapshot.render.radius = params_.radius;
    snapshot.render.repair = params_.repair;
    snapshot.render.detail = params_.detail;
    snapshot.render.amount = params_.amount;
    snapshot.render.brighten = params_.brighten;
    snapshot.render.redness = params_.redness;
    snapshot.mirror_preview = params_.mirror_preview != 0;
    snapshot.view = params_.view;
    return snapshot;
}

// Body of the worker thread. A bring-up step that fails stores its sentence in the status,
// releases what was already up and ends the thread. Once everything is up, each way out of
// run_frames leads through the one teardown below.
void EngineCore::worker_main() {
    WorkerStages& stages = *stages_;
    stages.thread_begin();

    uint32_t wanted_width = 0;
    uint32_t wanted_height = 0;
    {
        std::lock_guard<std::mutex> lock(params_lock_);
        wanted_width = params_.capture_w != 0 ? params_.capture_w : DEFAULT_OUTPUT_WIDTH;
        wanted_height = params_.capture_h != 0 ? params_.capture_h : DEFAULT_OUTPUT_HEIGHT;
    }

    // running_ is cleared last: start() takes it as the sign that the failure sentence is stored
    // and everything is released.
    auto end_failed_start = [&] {
        ready_.store(false);
        stages.thread_end();
        running_.store(false);
    };

    std::string error_text;
    if (!stages.capture_open(link_, wanted_width, wanted_height, &error_text)) {
        set_status(error_text, false, false, 0.0, 0.0, 0, 0);
        end_failed_start();
        return;
    }
    // The size the camera really delivers, which may differ from the one asked for.
    const uint32_t camera_width = stages.capture_width();
    const uint32_t camera_height = stages.capture_height();

    error_text.clear();
    if (!stages.virtual_camera_start(&error_text)) {
        set_status(error_text, false, false, 0.0, 0.0, camera_width, camera_height);
        stages.capture_close();
        end_failed_start();
        return;
    }

    const bool have_pipeline = stages.gpu_create();
    // The mask worker is tried just when the pipeline exists. Either failure gives the same
    // sentence, and have_pipeline tells below whether there is a pipeline to destroy.
    const bool mask_started =
        have_pipeline && stages.mask_worker_start(asset_path(SEGMENTATION_MODEL), asset_path(FACE_MODEL));
    if (!mask_started) {
        set_status(SENTENCE_GPU_FAILED, false, false, 0.0, 0.0, camera_width, camera_height);
        if (have_pipeline) stages.gpu_destroy();
        stages.capture_close();
        stages.virtual_camera_stop();
        end_failed_start();
        return;
    }

    stages.publisher_create(DEFAULT_OUTPUT_WIDTH, DEFAULT_OUTPUT_HEIGHT);
    // Set before the first frame, so a run whose camera fails at once still counts as started.
    came_up_.store(true);
    ready_.store(true);

    // An exception that left the thread function would end the whole process. Caught here, it is
    // logged and the teardown still runs.
    try {
        run_frames(camera_width, camera_height);
    } catch (const std::exception& error) {
        engine_log(LOG_ERROR, "lumora worker: the run ended on an error: %s", error.what());
    } catch (...) {
        engine_log(LOG_ERROR, "lumora worker: the run ended on an unknown error");
    }

    stages.publisher_destroy();
    // Stopped before the pipeline goes, the reverse of the order in which the two came up.
    stages.mask_worker_stop();
    stages.gpu_destroy();
    stages.capture_close();
    stages.virtual_camera_stop();
    // Replaces the last message of the run, including the camera sentence from run_frames, and
    // sets the rates to zero.
    set_status(SENTENCE_STOPPED, false, false, 0.0, 0.0, camera_width, camera_height);
    ready_.store(false);
    stages.thread_end();
    // Last act: a run that ended on its own (camera failure) shows as not running only now, after the
    // teardown, so that a new start finds everything released.
    if (running_.load()) running_.store(false);
}

// The frame loop. It returns when the camera delivers no frame or running_ has been cleared;
// errors thrown by a stage pass through to worker_main.
void EngineCore::run_frames(uint32_t camera_width, uint32_t camera_height) {
    WorkerStages& stages = *stages_;
    uint32_t output_width = DEFAULT_OUTPUT_WIDTH;
    uint32_t output_height = DEFAULT_OUTPUT_HEIGHT;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> processed(rgba_bytes(output_width, output_height), 0);    // P
    std::vector<uint8_t> second(rgba_bytes(output_width, output_height), 0);       // O
    std::vector<uint8_t> split;                                                   // S
    // Row tables of the three; the processed picture's comes from the device when it lends its rows.
    std::vector<const uint8_t*> processed_rows, second_rows, split_rows;
    packed_rows(processed_rows, processed.data(), output_width, output_height);
    packed_rows(second_rows, second.data(), output_width, output_height);
    uint32_t frame_counter = 0;
    uint64_t window_start = tick_ms();
    double fps = 0.0;

    // stop() may have been called during the bring-up; then no frame is read at all.
    if (!running_.load()) return;
    for (;;) {
        uint64_t timestamp = 0;
        const uint8_t* pixels = nullptr;
        {
            StageScope scope(Stage::capture);
            pixels = stages.capture_read_pixels(frame, &timestamp);
        }
        if (pixels == nullptr) {
            // Still marked as running, because the teardown in worker_main is yet to come.
            set_status(SENTENCE_CAMERA_STOPPED, true, false, fps, 0.0, camera_width, camera_height);
            return;
        }

        uint32_t consumer_width = 0;
        uint32_t consumer_height = 0;
        // The pipeline is asked for a new size only when the consumer's differs from the current
        // one. If it refuses, the old size stays in use and the question comes up again with the
        // next frame.
        if (stages.publisher_consumer_size(&consumer_width, &consumer_height) &&
            (consumer_width != output_width || consumer_height != output_height) &&
            stages.gpu_set_output_size(consumer_width, consumer_height)) {
            output_width = consumer_width;
            output_height = consumer_height;
            // assign() may move the buffers, so the row tables are rebuilt below. The split
            // picture is just dropped, as compose_split() sizes it when that view is shown.
            processed.assign(rgba_bytes(output_width, output_height), 0);
            second.assign(rgba_bytes(output_width, output_height), 0);
            split = {};
            packed_rows(processed_rows, processed.data(), output_width, output_height);
            packed_rows(second_rows, second.data(), output_width, output_height);
            engine_log(LOG_INFO, "lumora worker: producing %ux%u", output_width, output_height);
        }

        Snapshot snapshot = take_snapshot();

        {
            // The pipeline may read `pixels` where they are (see gpu_upload_frame): they stay valid until the
            // next capture read, after every reader of the frame below.
            StageScope scope(Stage::upload);
            stages.gpu_upload_frame(pixels, camera_width, camera_height);
        }
        {
            StageScope scope(Stage::model_inputs);
            stages.gpu_submit_mask_inputs();
        }
        {
            StageScope scope(Stage::mask_fetch);
            stages.gpu_fetch_mask();
        }
        // Asked apart from the fetch, whose result is not used, so a mask from an earlier frame
        // can still count.
        snapshot.render.mask_flags = stages.gpu_has_mask() ? 2 : 0;
        {
            StageScope scope(Stage::smoothing);
            stages.gpu_render(snapshot.render);
        }

        // The processed picture: its rows where the device keeps them, if they can be read there, else a copy.
        const uint8_t* const* picture = nullptr;
        {
            StageScope scope(Stage::read_back);
            picture = stages.gpu_processed_rows(output_width, output_height);
            // The copy is made only when the device lends no rows. If it fails too, the picture
            // stays null, and the frame is neither published, previewed nor counted.
            if (!picture && stages.gpu_read_processed(processed.data(), output_width, output_height)) {
                picture = processed_rows.data();
            }
        }
        if (picture) {
            // The processed view's preview is made from each band of rows as soon as it is published, while
            // the rows are in the cache (its time counts as publishing then); what the publish leaves, after.
            const bool preview_on_the_way = snapshot.view == VIEW_PROCESSED;
            if (preview_on_the_way) begin_preview(output_width, output_height, snapshot.mirror_preview);
            // Uses rows_done rather than the reported begin, so each band continues where the last
            // one ended: ends of 64 and 128 convert rows 0 to 63, then 64 to 127. It refers to
            // locals of this iteration, so it must not be called after the publish has returned.
            const RowsConverted preview_band = [&](uint32_t, uint32_t end) {
                preview_rows(picture, making_.rows_done, end);
            };
            bool publishing = false;
            {
                StageScope scope(Stage::publish);
                publishing = stages.publisher_publish(picture, output_width, output_height, timestamp,
                                                      preview_on_the_way ? preview_band : RowsConverted{});
            }
            if (publishing) stage_count_published();

            {
                StageScope scope(Stage::preview);
                const uint8_t* const* preview_source = picture;
                if (preview_on_the_way) {
                    // Makes the whole preview when the publisher reported no rows, and nothing
                    // more when it reported them all.
                    preview_rows(picture, making_.rows_done, output_height);
                    finish_preview();
                } else if (snapshot.view == VIEW_MASK) {
                    // If the device cannot deliver this view, preview_source stays on the
                    // processed picture, so the preview does not freeze.
                    if (stages.gpu_read_mask_view(second.data(), output_width, output_height)) {
                        preview_source = second_rows.data();
                    }
                } else if (snapshot.view == VIEW_ORIGINAL) {
                    if (stages.gpu_read_unprocessed(second.data(), output_width, output_height)) {
                        preview_source = second_rows.data();
                    }
                } else if (stages.gpu_read_unprocessed(second.data(), output_width, output_height)) {
                    compose_split(picture, second, output_width, output_height, snapshot.mirror_preview, split);
                    packed_rows(split_rows, split.data(), output_width, output_height);
                    preview_source = split_rows.data();
                }
                // Mirroring is done on the way into the reduced preview.
                if (!preview_on_the_way) {
                    store_preview(preview_source, output_width, output_height, snapshot.mirror_preview);
                }
            }

            ++frame_counter;
            if (frame_counter % STATUS_EVERY == 0) {
                StageScope scope(Stage::status);
                const uint64_t now = tick_ms();
                // Frames since the window began over the time since then: 90 frames in 3000 ms
                // give 30. The comparison avoids a division by zero when the clock has not moved
                // on.
                fps = now > window_start ? frame_counter * 1000.0 / static_cast<double>(now - window_start) : 0.0;
                if (frame_counter >= FPS_WINDOW) {
                    frame_counter = 0;
                    window_start = now;
                }
                // Shows the live sentence when this very frame was published, else the publisher's
                // own explanation. From the first update on, the status carries the output size,
                // not the camera's.
                set_status(publishing ? std::string(SENTENCE_LIVE) : stages.publisher_status_text(), true,
                           publishing, fps, stages.gpu_frame_ms(), output_width, output_height);
            }
        }

        // Checked after the whole frame, so a stop does not cut a frame short between upload and
        // preview.
        if (!running_.load()) return;
    }
}

}  // namespace lumora
