// ProductStages - the worker stages of the shipped engine: each call forwards to the subsystem
// operation of the same name and keeps the handles (camera source, pipeline, publisher) of the run.
//
// Threads, owner, failure: as WorkerStages. Tests may derive from it to replace single stages.
#pragma once

#include <memory>

#include "run/worker_stages.h"

namespace lumora {

struct CaptureSource;
struct FramePublisher;

class ProductStages : public WorkerStages {
public:
    ProductStages() = default;
    ~ProductStages() override;
    ProductStages(const ProductStages&) = delete;
    ProductStages& operator=(const ProductStages&) = delete;

    void thread_begin() override;
    void thread_end() override;

    bool capture_open(const std::wstring& link, uint32_t wanted_width, uint32_t wanted_height,
                      std::string* error_text) override;
    uint32_t capture_width() override;
    uint32_t capture_height() override;
    bool capture_read(std::vector<uint8_t>& frame, uint64_t* timestamp) override;
    // The test picture's own pixels; a camera's frame through capture_read.
    const uint8_t* capture_read_pixels(std::vector<uint8_t>& frame, uint64_t* timestamp) override;
    void capture_close() override;

    bool virtual_camera_start(std::string* error_text) override;
    void virtual_camera_stop() override;

    bool gpu_create() override;
    void gpu_destroy() override;
    bool gpu_set_output_size(uint32_t width, uint32_t height) override;
    bool gpu_upload_frame(const uint8_t* rgba, uint32_t width, uint32_t height) override;
    bool gpu_submit_mask_inputs() override;
    bool gpu_fetch_mask() override;
    bool gpu_has_mask() override;
    bool gpu_render(const RenderParams& params) override;
    bool gpu_read_processed(uint8_t* rgba, uint32_t width, uint32_t height) override;
    const uint8_t* const* gpu_processed_rows(uint32_t width, uint32_t height) override;
    bool gpu_read_unprocessed(uint8_t* rgba, uint32_t width, uint32_t height) override;
    bool gpu_read_mask_view(uint8_t* rgba, uint32_t width, uint32_t height) override;
    double gpu_frame_ms() override;

    bool mask_worker_start(const std::string& segmentation_model_path,
                           const std::string& face_model_path) override;
    void mask_worker_stop() override;

    void publisher_create(uint32_t width, uint32_t height) override;
    bool publisher_consumer_size(uint32_t* width, uint32_t* height) override;
    bool publisher_publish(const uint8_t* const* rows, uint32_t width, uint32_t height, uint64_t capture_time,
                           const RowsConverted& converted) override;
    std::string publisher_status_text() override;
    void publisher_destroy() override;

private:
    CaptureSource* source_ = nullptr;      // worker thread
    GpuPipeline* pipeline_ = nullptr;      // worker thread
    FramePublisher* publisher_ = nullptr;  // worker thread
};

std::unique_ptr<WorkerStages> make_product_stages();

}  // namespace lumora
