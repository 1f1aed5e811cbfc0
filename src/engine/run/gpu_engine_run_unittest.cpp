// A run of the real worker with the product's pipeline: only the camera (the astronaut photograph), the
// virtual camera and the publisher are stand-ins; the mask worker is the test's fake, answering every
// submission with a full mask.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "gpu/fake_mask_worker.h"
#include "gpu/gpu_test_support.h"
#include "run/engine_handle.h"
#include "run/product_stages.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

// Feeds one still photograph to the engine as an endless camera and keeps the latest published
// frame for checking. Stages not overridden here run as ProductStages has them. The test drives a
// run through the C interface: it starts, polls the status until a frame time appears, takes a
// preview and stops. It then compares the last published frame with the same photograph scaled by
// a second pipeline. lock_ covers the published pixels, their size and the count, so the test can
// read them whatever thread publishes.
class AstronautStages : public ProductStages {
public:
    explicit AstronautStages(testing::Picture picture) : picture_(std::move(picture)) {}

    bool capture_open(const std::wstring&, uint32_t, uint32_t, std::string*) override { return true; }
    uint32_t capture_width() override { return picture_.width; }
    uint32_t capture_height() override { return picture_.height; }
    // The short sleep paces the camera, which otherwise would return at once. The picture is
    // copied into the caller's buffer on each read, so every frame starts from the same pixels
    // whatever the caller did to the last one.
    bool capture_read(std::vector<uint8_t>& frame, uint64_t* timestamp) override {
        std::this_thread::sleep_for(2ms);
        frame = picture_.rgba;
        if (timestamp) *timestamp = 0;
        return true;
    }
    void capture_close() override {}

    bool virtual_camera_start(std::string*) override { return true; }
    void virtual_camera_stop() override {}

    void publisher_create(uint32_t, uint32_t) override {}
    // A small consumer size keeps the run quick under the sanitizers.
    bool publisher_consumer_size(uint32_t* width, uint32_t* height) override {
        *width = 320;
        *height = 180;
        return true;
    }
    // Rows arrive as separate pointers and need not be adjacent in memory, so they are joined one
    // by one into a packed picture. At 320 by 180 that is 180 rows of 1280 bytes, 230400 in all.
    // Only the newest frame is kept; the count goes on growing.
    bool publisher_publish(const uint8_t* const* rows, uint32_t width, uint32_t height, uint64_t,
                           const RowsConverted&) override {
        std::lock_guard<std::mutex> hold(lock_);
        published_.clear();
        for (uint32_t y = 0; y < height; ++y) published_.insert(published_.end(), rows[y], rows[y] + width * 4);
        published_width_ = width;
        published_height_ = height;
        ++published_count_;
        return true;
    }
    std::string publisher_status_text() override { return "not publishing"; }
    void publisher_destroy() override {}

    int published_count() {
        std::lock_guard<std::mutex> hold(lock_);
        return published_count_;
    }
    // Pixels and size are copied under one lock, so they belong to the same frame.
    testing::Picture last_published() {
        std::lock_guard<std::mutex> hold(lock_);
        testing::Picture picture;
        picture.rgba = published_;
        picture.width = published_width_;
        picture.height = published_height_;
        return picture;
    }

private:
    const testing::Picture picture_;
    std::mutex lock_;
    std::vector<uint8_t> published_;  // guarded by lock_
    uint32_t published_width_ = 0;
    uint32_t published_height_ = 0;
    int published_count_ = 0;
};

TEST(EngineRun, TheAstronautIsProcessedPreviewedAndTimed) {
    testing::fake_mask_reset();
    // The answer is set up before the start, so the first submission already gets its full mask.
    testing::fake_mask_answer_every_submission(testing::flat_mask(255));
    const testing::Picture astronaut = testing::load_photo("astronaut.png");
    ASSERT_FALSE(astronaut.empty());
    auto stages = std::make_unique<AstronautStages>(astronaut);
    // Taken before the move, because the handle's core owns the stages afterwards. The pointer is
    // good until lumo_destroy.
    AstronautStages* run = stages.get();
    EngineHandle* handle = engine_handle_create(std::move(stages));
    char error[256] = {};
    ASSERT_EQ(lumo_start(handle, L"astronaut", error, sizeof error), 1) << error;

    LumoStatus status{};
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        lumo_status(handle, &status);
        // The frame time stays zero until the first timing is in. If the deadline passes first,
        // the loop just ends and the check below reports it.
        if (status.engine_ms > 0.0) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(status.engine_ms, 0.0);
    EXPECT_GT(status.fps, 0.0);
    EXPECT_EQ(status.width, 320u);
    EXPECT_EQ(status.height, 180u);
    EXPECT_STREQ(status.message, "Live in a video app. Everyone sees the processed picture.");

    std::vector<uint8_t> preview(320 * 180 * 3);
    uint32_t width = 0, height = 0;
    EXPECT_EQ(lumo_preview(handle, preview.data(), static_cast<int>(preview.size()), &width, &height), 320 * 180 * 3);
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 180u);
    lumo_stop(handle);

    // The first status comes with the 15th frame, so a run that has shown a frame time has
    // published at least about that many.
    EXPECT_GE(run->published_count(), 15);
    EXPECT_GE(testing::fake_mask_submissions(), 15);
    EXPECT_FALSE(testing::fake_mask_running());  // stopped with the run

    // The published frame is the smoothed picture: the camera picture cropped to 16:9 and scaled, then
    // processed under the full mask, so it is close to but not the same as the plain scaled picture.
    const testing::Picture published = run->last_published();
    ASSERT_EQ(published.width, 320u);
    ASSERT_EQ(published.rgba.size(), 320u * 180 * 4);
    testing::PipelinePtr plain = testing::make_pipeline();
    ASSERT_TRUE(gpu_set_output_size(plain.get(), 320, 180));
    ASSERT_TRUE(gpu_upload_frame(plain.get(), astronaut.rgba.data(), astronaut.width, astronaut.height));
    std::vector<uint8_t> scaled(320 * 180 * 4);
    ASSERT_TRUE(gpu_read_unprocessed(plain.get(), scaled.data(), 320, 180));
    double difference = 0;
    // The sum runs over all 230400 bytes and is then averaged. The lower bound fails if the
    // picture went out unprocessed, the upper one if it was cropped differently or badly altered.
    for (size_t i = 0; i < scaled.size(); ++i) difference += std::abs(int(scaled[i]) - int(published.rgba[i]));
    difference /= scaled.size();
    EXPECT_GT(difference, 0.5);
    EXPECT_LT(difference, 12.0);
    lumo_destroy(handle);
}

}  // namespace
}  // namespace lumora
