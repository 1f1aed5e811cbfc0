/*
 * Connects the worker loop's stage calls to the camera, pipeline, mask and publisher subsystems.
 * Three raw handles are the only state: an open or create call fills one, the calls in between
 * pass it on, and the matching close or destroy call clears it. The pipeline has to exist before
 * the mask worker starts, because the worker is given the pipeline's device. The virtual camera
 * and the mask worker have no handle here.
 */
#include "run/product_stages.h"

#include "capture/capture.h"
#include "core/platform.h"
#include "gpu/gpu_pipeline.h"
#include "mask/mask_worker.h"
#include "output/frame_publisher.h"
#include "output/virtual_camera.h"

namespace lumora {

// Calls made from a destructor reach this class's own versions, even when a derived test class
// overrides them. After an ordinary teardown the handles are already null, so the subsystem
// functions must accept null.
ProductStages::~ProductStages() {
    // The worker tears every stage down before it ends; this only guards against a run that was never
    // ended properly.
    publisher_destroy();
    gpu_destroy();
    capture_close();
}

void ProductStages::thread_begin() { platform_thread_begin(); }
void ProductStages::thread_end() { platform_thread_end(); }

bool ProductStages::capture_open(const std::wstring& link, uint32_t wanted_width, uint32_t wanted_height,
                                 std::string* error_text) {
    // The lumora:: prefix is needed here and in the other forwarders: without it the name would
    // find the member function itself. The assignment drops the old handle, so an open source has
    // to be closed first.
    source_ = lumora::capture_open(link, wanted_width, wanted_height, error_text);
    return source_ != nullptr;
}
uint32_t ProductStages::capture_width() { return lumora::capture_width(source_); }
uint32_t ProductStages::capture_height() { return lumora::capture_height(source_); }
bool ProductStages::capture_read(std::vector<uint8_t>& frame, uint64_t* timestamp) {
    return lumora::capture_read(source_, frame, timestamp);
}
const uint8_t* ProductStages::capture_read_pixels(std::vector<uint8_t>& frame, uint64_t* timestamp) {
    if (lumora::capture_is_test_picture(source_)) return lumora::capture_read_pixels(source_, frame, timestamp);
    // Naming the base class picks its version directly; a plain call would come back to this
    // override without end.
    return WorkerStages::capture_read_pixels(frame, timestamp);
}
void ProductStages::capture_close() {
    lumora::capture_close(source_);
    // Cleared so that a second close, such as the destructor's, passes null and not a stale
    // pointer.
    source_ = nullptr;
}

bool ProductStages::virtual_camera_start(std::string* error_text) {
    return lumora::virtual_camera_start(error_text);
}
void ProductStages::virtual_camera_stop() { lumora::virtual_camera_stop(); }

bool ProductStages::gpu_create() {
    // A failed creation leaves pipeline_ null, and that is what the returned false reports.
    pipeline_ = lumora::gpu_create();
    return pipeline_ != nullptr;
}
void ProductStages::gpu_destroy() {
    lumora::gpu_destroy(pipeline_);
    pipeline_ = nullptr;
}
bool ProductStages::gpu_set_output_size(uint32_t width, uint32_t height) {
    return lumora::gpu_set_output_size(pipeline_, width, height);
}
bool ProductStages::gpu_upload_frame(const uint8_t* rgba, uint32_t width, uint32_t height) {
    return lumora::gpu_upload_frame(pipeline_, rgba, width, height);
}
bool ProductStages::gpu_submit_mask_inputs() { return lumora::gpu_submit_mask_inputs(pipeline_); }
bool ProductStages::gpu_fetch_mask() { return lumora::gpu_fetch_mask(pipeline_); }
bool ProductStages::gpu_has_mask() { return lumora::gpu_has_mask(pipeline_); }
bool ProductStages::gpu_render(const RenderParams& params) { return lumora::gpu_render(pipeline_, params); }
bool ProductStages::gpu_read_processed(uint8_t* rgba, uint32_t width, uint32_t height) {
    return lumora::gpu_read_processed(pipeline_, rgba, width, height);
}
const uint8_t* const* ProductStages::gpu_processed_rows(uint32_t width, uint32_t height) {
    return lumora::gpu_processed_rows(pipeline_, width, height);
}
bool ProductStages::gpu_read_unprocessed(uint8_t* rgba, uint32_t width, uint32_t height) {
    return lumora::gpu_read_unprocessed(pipeline_, rgba, width, height);
}
bool ProductStages::gpu_read_mask_view(uint8_t* rgba, uint32_t width, uint32_t height) {
    return lumora::gpu_read_mask_view(pipeline_, rgba, width, height);
}
double ProductStages::gpu_frame_ms() { return lumora::gpu_frame_ms(pipeline_); }

bool ProductStages::mask_worker_start(const std::string& segmentation_model_path,
                                      const std::string& face_model_path) {
    // The device is taken from pipeline_, so gpu_create must have succeeded before this call.
    return lumora::mask_worker_start(lumora::gpu_device(pipeline_), segmentation_model_path.c_str(),
                                     face_model_path.c_str());
}
void ProductStages::mask_worker_stop() { lumora::mask_worker_stop(); }

void ProductStages::publisher_create(uint32_t width, uint32_t height) {
    // Nothing is returned to the caller; the new handle replaces the old one, so publisher_destroy
    // has to come before another create.
    publisher_ = lumora::publisher_create(width, height);
}
bool ProductStages::publisher_consumer_size(uint32_t* width, uint32_t* height) {
    return lumora::publisher_consumer_size(publisher_, width, height);
}
bool ProductStages::publisher_publish(const uint8_t* const* rows, uint32_t width, uint32_t height,
                                      uint64_t capture_time, const RowsConverted& converted) {
    // Takes a table of row pointers, the same type gpu_processed_rows returns, so the rows need
    // not lie next to each other in memory.
    return lumora::publisher_publish_rows(publisher_, rows, width, height, capture_time, converted);
}
std::string ProductStages::publisher_status_text() { return lumora::publisher_status_text(publisher_); }
void ProductStages::publisher_destroy() {
    lumora::publisher_destroy(publisher_);
    publisher_ = nullptr;
}

// The caller owns the result. No device is touched until the first stage call.
std::unique_ptr<WorkerStages> make_product_stages() { return std::make_unique<ProductStages>(); }

}  // namespace lumora
