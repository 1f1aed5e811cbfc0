// worker_stages - the seam between the engine's worker loop and the subsystems it drives.
//
// The worker calls every stage of a run (camera, virtual camera, smoothing pipeline, mask worker,
// publisher) through this interface. The product uses ProductStages (product_stages.h), which forwards
// to the subsystems' operations and keeps the handles of the current run; tests drive the real worker
// with fakes, or with ProductStages where only some stages are replaced.
//
// Threads: one WorkerStages belongs to one EngineCore; only that engine's worker thread calls it, one
// run at a time, so implementations need no locking of their own.
// Fails: as the subsystem operations they stand for (false/empty plus a sentence where one is named).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu_pipeline.h"
#include "output/frame_publisher.h"

namespace lumora {

class WorkerStages {
public:
    virtual ~WorkerStages() = default;

    // Per-thread platform start-up of the worker (COM and Media Foundation on Windows).
    virtual void thread_begin() {}
    virtual void thread_end() {}

    // Camera of the run.
    virtual bool capture_open(const std::wstring& link, uint32_t wanted_width, uint32_t wanted_height,
                              std::string* error_text) = 0;
    virtual uint32_t capture_width() = 0;
    virtual uint32_t capture_height() = 0;
    virtual bool capture_read(std::vector<uint8_t>& frame, uint64_t* timestamp) = 0;
    // The next frame's pixels (capture_width x capture_height RGBA, packed), null when capture_read would
    // be false. By default capture_read into `frame`; a camera that keeps its frame (the still picture)
    // may hand out its own memory instead, valid until the next read or capture_close.
    virtual const uint8_t* capture_read_pixels(std::vector<uint8_t>& frame, uint64_t* timestamp) {
        return capture_read(frame, timestamp) ? frame.data() : nullptr;
    }
    virtual void capture_close() = 0;

    // The "Lumora" camera.
    virtual bool virtual_camera_start(std::string* error_text) = 0;
    virtual void virtual_camera_stop() = 0;

    // Smoothing pipeline; gpu_create is false when no pipeline could be made.
    virtual bool gpu_create() = 0;
    virtual void gpu_destroy() = 0;
    virtual bool gpu_set_output_size(uint32_t width, uint32_t height) = 0;
    virtual bool gpu_upload_frame(const uint8_t* rgba, uint32_t width, uint32_t height) = 0;
    virtual bool gpu_submit_mask_inputs() = 0;
    virtual bool gpu_fetch_mask() = 0;
    virtual bool gpu_has_mask() = 0;
    virtual bool gpu_render(const RenderParams& params) = 0;
    virtual bool gpu_read_processed(uint8_t* rgba, uint32_t width, uint32_t height) = 0;
    // The processed picture where the device keeps it, when that is memory the worker can read: a table
    // of its height rows (each width RGBA pixels, wherever they lie), valid until the next upload, render
    // or size change; null when it has to be read back.
    virtual const uint8_t* const* gpu_processed_rows(uint32_t width, uint32_t height) = 0;
    virtual bool gpu_read_unprocessed(uint8_t* rgba, uint32_t width, uint32_t height) = 0;
    virtual bool gpu_read_mask_view(uint8_t* rgba, uint32_t width, uint32_t height) = 0;
    virtual double gpu_frame_ms() = 0;

    // Mask worker on the pipeline's device; the paths are full model paths.
    virtual bool mask_worker_start(const std::string& segmentation_model_path,
                                   const std::string& face_model_path) = 0;
    virtual void mask_worker_stop() = 0;

    // Frame publisher.
    virtual void publisher_create(uint32_t width, uint32_t height) = 0;
    virtual bool publisher_consumer_size(uint32_t* width, uint32_t* height) = 0;
    // One frame given as a table of its height rows, each width RGBA pixels. `converted` (may be empty) is
    // called for bands of rows, in order from the top, as they are written (see publisher_publish_rows); a
    // publish may call it for no rows or some only, and then the caller does the rest itself.
    virtual bool publisher_publish(const uint8_t* const* rows, uint32_t width, uint32_t height,
                                   uint64_t capture_time, const RowsConverted& converted) = 0;
    virtual std::string publisher_status_text() = 0;
    virtual void publisher_destroy() = 0;
};

}  // namespace lumora
