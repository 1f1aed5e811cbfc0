// The worker loop driven through the C interface with fake stages.
#include "run/engine_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run/testing/fake_engine.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::FakeConfig;
using testing::FakeEngine;

// The struct is zeroed before the call, so a field that the call left alone would read as 0. Each
// call takes a new snapshot, so two calls in a row may describe different moments of a running
// worker.
LumoStatus status_of(EngineHandle* handle) {
    LumoStatus status{};
    lumo_status(handle, &status);
    return status;
}

// Polls `done` on the calling thread about every millisecond and returns false once the timeout
// has passed. `done` may have side effects: next_preview fetches the picture inside it.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds returns without
    // sleeping, and one that comes true during the last sleep still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits for the next preview and returns it with its size.
struct Preview {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    // Pixels are packed three bytes each, blue first, with no padding between rows: in a 1280-wide
    // picture (300, 30) starts at byte (30 * 1280 + 300) * 3 = 116100. Nothing checks the range,
    // and `pixels` is empty when no preview came, so assert the size before reading.
    uint8_t blue(uint32_t x, uint32_t y) const { return pixels[(static_cast<size_t>(y) * width + x) * 3]; }
    uint8_t green(uint32_t x, uint32_t y) const { return pixels[(static_cast<size_t>(y) * width + x) * 3 + 1]; }
    uint8_t red(uint32_t x, uint32_t y) const { return pixels[(static_cast<size_t>(y) * width + x) * 3 + 2]; }
};

// A stored picture is handed over only once, so this polls until a fresh one arrives. On a timeout
// it returns empty `pixels` instead of failing the test; the caller's size checks have to catch
// that.
Preview next_preview(EngineHandle* handle) {
    Preview preview;
    // Room for 1920x1080, the largest preview these tests produce: a 2560x1440 output is halved to
    // 1280x720 before it gets here.
    preview.pixels.resize(1920 * 1080 * 3);
    int got = 0;
    wait_until([&] {
        got = lumo_preview(handle, preview.pixels.data(), static_cast<int>(preview.pixels.size()), &preview.width,
                           &preview.height);
        return got > 0;
    });
    // Cuts the buffer down to the bytes delivered; a result of zero or less leaves it empty.
    preview.pixels.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return preview;
}

// Nothing was opened, so nothing may be taken down: the call list holds the failed open alone,
// without a capture_close. The size stays 0x0 because no camera ever reported one.
TEST(Worker, CameraThatCannotOpenFailsTheStartWithItsSentence) {
    FakeEngine engine(FakeConfig{.camera_opens = false});
    char error[256] = "untouched";
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(lumo_start(engine.handle, L"/dev/video7", error, sizeof error), 0);
    // start polls at most 100 times for 20 ms, about 2 s; the remaining half second is slack for a
    // slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2500ms);
    EXPECT_STREQ(error, "open camera (hr=0x80070002)");
    const LumoStatus status = status_of(engine.handle);
    EXPECT_STREQ(status.message, "open camera (hr=0x80070002)");
    EXPECT_EQ(status.width, 0u);
    EXPECT_EQ(status.height, 0u);
    EXPECT_EQ(lumo_running(engine.handle), 0);
    EXPECT_EQ(engine.fake->calls(), std::vector<std::string>{"capture_open"});
}

// Each case lets one later stage fail. The stages that had come up are taken down and the failed
// one is not: when the mask worker fails, gpu_destroy, capture_close and virtual_camera_stop
// follow, but no mask_worker_stop. The camera closes before the virtual camera stops, although it
// was opened first, so this is not a plain reversal of the start order.
TEST(Worker, FailedStartStagesAreTakenDownAgain) {
    const std::string gpu_sentence = SENTENCE_GPU_FAILED;
    const struct {
        const char* name;
        FakeConfig config;
        std::string sentence;
        std::vector<std::string> calls;
    } cases[] = {
        {"virtual camera", FakeConfig{.virtual_camera_starts = false},
         "The Lumora camera driver is not registered. Reinstall Lumora.",
         {"capture_open", "virtual_camera_start", "capture_close"}},
        {"gpu", FakeConfig{.gpu_starts = false}, gpu_sentence,
         {"capture_open", "virtual_camera_start", "gpu_create", "capture_close", "virtual_camera_stop"}},
        {"mask worker", FakeConfig{.mask_starts = false}, gpu_sentence,
         {"capture_open", "virtual_camera_start", "gpu_create", "mask_worker_start", "gpu_destroy", "capture_close",
          "virtual_camera_stop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine engine(c.config);
        char error[256] = "";
        EXPECT_EQ(lumo_start(engine.handle, L"cam", error, sizeof error), 0);
        EXPECT_EQ(error, c.sentence);
        const LumoStatus status = status_of(engine.handle);
        EXPECT_EQ(status.message, c.sentence);
        EXPECT_EQ(status.running, 0);
        EXPECT_EQ(status.width, 640u);  // the camera's size
        EXPECT_EQ(status.height, 480u);
        EXPECT_EQ(engine.fake->calls(), c.calls);
        EXPECT_EQ(lumo_running(engine.handle), 0);
    }
}

// Width and height are replaced independently, so 1920x0 asks for 1920x720, a mix of the caller's
// width and the default height. The camera refuses to open because the size asked for is all that
// matters here, and the run then ends by itself.
TEST(Worker, CaptureSizeZeroStandsFor1280x720) {
    const struct {
        uint32_t asked_w, asked_h, wanted_w, wanted_h;
    } cases[] = {{0, 0, 1280, 720}, {1920, 0, 1920, 720}, {0, 1080, 1280, 1080}, {640, 480, 640, 480}};
    for (const auto& c : cases) {
        FakeEngine engine(FakeConfig{.camera_opens = false});
        LumoParams params{};
        // Reads the current parameters first, so that storing them again changes nothing but the
        // capture size.
        lumo_get_params(engine.handle, &params);
        params.capture_w = c.asked_w;
        params.capture_h = c.asked_h;
        lumo_set_params(engine.handle, &params);
        lumo_start(engine.handle, L"cam", nullptr, 0);
        EXPECT_EQ(engine.fake->wanted_width(), c.wanted_w);
        EXPECT_EQ(engine.fake->wanted_height(), c.wanted_h);
    }
}

// The worker is held before frame 15, so exactly fourteen frames are through when the status is
// read. start has already returned 1 by then, yet the status still says not running: its fields
// change with the first measurement, not when the run comes up.
TEST(Worker, FourteenFramesNeverReportFpsAndTheFifteenthDoes) {
    FakeEngine engine(FakeConfig{.hold_before_frame = 15});
    ASSERT_EQ(lumo_start(engine.handle, L"cam", nullptr, 0), 1);
    ASSERT_TRUE(engine.fake->wait_until_held(30s));
    LumoStatus status = status_of(engine.handle);
    EXPECT_EQ(status.fps, 0.0);
    EXPECT_STREQ(status.message, "");  // what was there before the run
    EXPECT_EQ(status.running, 0);

    // The worker has to be let go before the wait, or the fifteenth frame would never come and the
    // wait would time out.
    engine.fake->release();
    ASSERT_TRUE(wait_until([&] { return status_of(engine.handle).fps > 0.0; }));
    status = status_of(engine.handle);
    EXPECT_STREQ(status.message, "Camera ready. Choose \"Lumora\" as the camera in your video app.");
    EXPECT_EQ(status.running, 1);
    EXPECT_EQ(status.publishing, 0);
    // 4.5 has an exact binary form, so the comparison needs no tolerance.
    EXPECT_EQ(status.engine_ms, 4.5);
    // The size reported is now that of the output picture, no longer the camera's 640x480 that a
    // failed start leaves behind.
    EXPECT_EQ(status.width, 1280u);
    EXPECT_EQ(status.height, 720u);
}

TEST(Worker, PublishingFramesReportLive) {
    FakeEngine engine(FakeConfig{.publish_succeeds = true});
    ASSERT_EQ(lumo_start(engine.handle, L"cam", nullptr, 0), 1);
    ASSERT_TRUE(wait_until([&] { return status_of(engine.handle).publishing == 1; }));
    EXPECT_STREQ(status_of(engine.handle).message, SENTENCE_LIVE);
}

// The preview is reduced by the whole number width / 1280, at least 1: 1920 gives 1 and keeps
// 1920x1080, 2560 gives 2 and becomes 1280x720. A refused consumer size leaves the output at
// 1280x720 and logs no producing line.
TEST(Worker, ConsumerSizeIsProducedOnceAndShapesThePreview) {
    const struct {
        uint32_t consumer_w, consumer_h, produced_w, produced_h;
        size_t producing_lines;
    } cases[] = {
        {1920, 1080, 1920, 1080, 1},  // accepted, logged once
        {1279, 720, 1280, 720, 0},    // refused: odd
        {2560, 1440, 2560, 1440, 1},  // a 2560-wide output is previewed at half size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.consumer_w);
        // Declared before the engine, so it is already capturing when the worker starts and is
        // destroyed only after the engine has gone.
        testing::StderrCapture log;
        FakeEngine engine(FakeConfig{.consumer_connected = true, .consumer_width = c.consumer_w,
                                     .consumer_height = c.consumer_h});
        ASSERT_EQ(lumo_start(engine.handle, L"cam", nullptr, 0), 1);
        // Several frames have to pass, because a line logged again for every frame would show up
        // only then as a count above one.
        ASSERT_TRUE(engine.fake->wait_for_frames(3, 30s));
        const Preview preview = next_preview(engine.handle);
        // Stopping joins the worker, so its log output is complete when the text is counted below.
        lumo_stop(engine.handle);
        const uint32_t step = std::max(1u, c.produced_w / 1280);
        EXPECT_EQ(preview.width, c.produced_w / step);
        EXPECT_EQ(preview.height, c.produced_h / step);
        const std::string line = "lumora worker: producing " + std::to_string(c.consumer_w) + "x" +
                                 std::to_string(c.consumer_h);
        EXPECT_EQ(testing::count_of(log.text(), line), c.producing_lines);
    }
}

// Every preview pixel is its source pixel, taken every step-th pixel and row and mirrored or not, with
// the source's rows wherever they lie (bottom-up here), also at steps of 2 and 3.
TEST(Preview, EveryPixelIsItsSourcePixelWhereverTheRowsLie) {
    const struct {
        uint32_t width, height, step;
    } sizes[] = {{1280, 720, 1}, {2560, 1440, 2}, {3842, 30, 3}};
    for (const auto& size : sizes) {
        for (const bool mirrored : {false, true}) {
            SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << ", mirrored " << mirrored);
            const uint32_t w = size.width, h = size.height;
            // Gives every position its own colour: red and green hold the low bytes of x and y,
            // blue holds their high bits, four each. At (2559, 1439) blue is 9 | 5 << 4 = 89. This
            // stays unique while both coordinates are below 4096, so a picture taken from the
            // wrong column or row cannot match by chance.
            auto pixel_of = [](uint32_t x, uint32_t y) {
                return std::array<uint8_t, 4>{static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                              static_cast<uint8_t>((x >> 8) | (y >> 8) << 4), 255};
            };
            std::vector<uint8_t> bottom_up(static_cast<size_t>(w) * h * 4, 0);
            std::vector<const uint8_t*> rows(h);
            for (uint32_t y = 0; y < h; ++y) {
                // Row 0 is written last in memory, so code that stepped from the first row's
                // address instead of using the row table would read the wrong rows.
                uint8_t* row = &bottom_up[static_cast<size_t>(h - 1 - y) * w * 4];
                rows[y] = row;
                for (uint32_t x = 0; x < w; ++x) {
                    const auto pixel = pixel_of(x, y);
                    std::copy(pixel.begin(), pixel.end(), row + 4 * x);
                }
            }
            // No run is started, so there is no worker thread and the test may call the worker's
            // store_preview itself.
            EngineCore core(std::make_unique<testing::FakeStages>(FakeConfig{}));
            core.store_preview(rows.data(), w, h, mirrored);
            std::vector<uint8_t> preview;
            uint32_t pw = 0, ph = 0;
            ASSERT_TRUE(core.take_preview(preview, &pw, &ph));
            ASSERT_EQ(pw, w / size.step);
            ASSERT_EQ(ph, h / size.step);
            for (uint32_t r = 0; r < ph; ++r) {
                for (uint32_t c = 0; c < pw; ++c) {
                    const uint32_t x = mirrored ? w - 1 - c * size.step : c * size.step;
                    const auto want = pixel_of(x, r * size.step);
                    const uint8_t* got = &preview[(static_cast<size_t>(r) * pw + c) * 3];
                    // The source is red, green, blue, alpha and the preview blue, green, red, so
                    // the first and third bytes trade places. ASSERT stops at the first mismatch;
                    // a wrong 1280x720 picture could otherwise print 921600 messages.
                    ASSERT_TRUE(got[0] == want[2] && got[1] == want[1] && got[2] == want[0]) << c << ", " << r;
                }
            }
        }
    }
}

// Mirroring flips the picture but not the split: the original stays on the left in both cases.
// View 7 stands for the unknown values, which behave as the split view.
TEST(Worker, ViewsComposeThePreview) {
    const uint8_t processed = testing::fake_processed_blue();
    const uint8_t original = testing::fake_unprocessed_blue();
    const uint8_t mask = testing::fake_mask_grey();
    const struct {
        int32_t view;
        int32_t mirror;
        uint8_t left, right;  // blue at the first and the last column
    } cases[] = {
        {VIEW_PROCESSED, 0, processed, processed}, {VIEW_ORIGINAL, 0, original, original},
        {VIEW_MASK, 0, mask, mask},                {VIEW_SPLIT, 0, original, processed},
        {VIEW_SPLIT, 1, original, processed},      {7, 0, original, processed},
        {7, 1, original, processed},               {VIEW_PROCESSED, 1, processed, processed},
    };
    // Read back into the worker's buffer, or read where the device keeps it (rows that are not one packed
    // picture); published, when the processed view's preview is made band by band on the way, or not:
    // the same pictures.
    for (const auto& [lent, publishing] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "view " << c.view << ", mirror " << c.mirror << ", lent " << lent
                                              << ", publishing " << publishing);
            FakeEngine engine(FakeConfig{.lends_processed = lent, .publish_succeeds = publishing});
            LumoParams params{};
            lumo_get_params(engine.handle, &params);
            params.view = c.view;
            params.mirror_preview = c.mirror;
            // Stored before the start, so that even the first preview of the run is made with this
            // view.
            lumo_set_params(engine.handle, &params);
            ASSERT_EQ(lumo_start(engine.handle, L"cam", nullptr, 0), 1);
            ASSERT_TRUE(engine.fake->wait_for_frames(2, 30s));
            const Preview preview = next_preview(engine.handle);
            lumo_stop(engine.handle);
            EXPECT_EQ(engine.fake->published_blue(), processed) << "the camera always gets the processed picture";
            ASSERT_EQ(preview.width, 1280u);
            ASSERT_EQ(preview.height, 720u);
            EXPECT_EQ(preview.blue(0, 5), c.left);
            EXPECT_EQ(preview.blue(1279, 5), c.right);
            // The fake's red channel is the column in the output picture: mirrored previews run backwards.
            const uint32_t column = 300;
            // Column 300 lies well left of the divider. Mirrored, it shows source column 1279 -
            // 300 = 979, whose low byte is 211; unmirrored, the low byte of 300 is 44, so the two
            // cannot be confused.
            const uint32_t source_column = c.mirror ? 1279 - column : column;
            if (c.view != VIEW_MASK) {
                EXPECT_EQ(preview.red(column, 30), source_column & 0xff);
                // The green channel is the row: every preview row comes from its own row.
                for (uint32_t row : {0u, 30u, 255u, 719u}) EXPECT_EQ(preview.green(column, row), row & 0xff) << row;
            }
            if (c.view != VIEW_PROCESSED && c.view != VIEW_ORIGINAL && c.view != VIEW_MASK) {
                // The divider: two columns, 40 in the first 12 rows, 235 in the next 12.
                for (uint32_t x : {639u, 640u}) {
                    EXPECT_EQ(preview.blue(x, 0), 40);
                    EXPECT_EQ(preview.blue(x, 11), 40);
                    EXPECT_EQ(preview.blue(x, 12), 235);
                    EXPECT_EQ(preview.blue(x, 24), 40);
                }
                // The direct neighbours of the divider, in one of its bright rows: they must
                // already be picture, so the divider is exactly two columns wide.
                EXPECT_EQ(preview.blue(638, 12), original);  // unprocessed on the left, mirrored or not
                EXPECT_EQ(preview.blue(641, 12), processed);
            }
        }
    }
}

TEST(Worker, CameraFailureEndsTheRunAndANewStartWorks) {
    FakeEngine engine;
    ASSERT_EQ(lumo_start(engine.handle, L"cam", nullptr, 0), 1);
    // Twenty frames are past the fifteenth, so a frame rate has been reported before the camera
    // goes; the 0.0 checked below is a reset and not a value that was never set.
    ASSERT_TRUE(engine.fake->wait_for_frames(20, 30s));
    engine.fake->unplug();
    // Nothing waits again after this, so lumo_running may drop to 0 only once the teardown is done
    // and "Stopped." has been written. Clearing it earlier would make the checks below depend on
    // timing.
    ASSERT_TRUE(wait_until([&] { return lumo_running(engine.handle) == 0; }));
    const LumoStatus status = status_of(engine.handle);
    EXPECT_STREQ(status.message, "Stopped.");
    EXPECT_EQ(status.running, 0);
    EXPECT_EQ(status.fps, 0.0);
    EXPECT_EQ(status.width, 640u);
    const std::vector<std::string> calls = engine.fake->calls();
    // Only the last five calls are compared, since the calls before them depend on how far the run
    // got. The publisher and the mask worker go before the GPU.
    const std::vector<std::string> teardown(calls.end() - 5, calls.end());
    EXPECT_EQ(teardown, (std::vector<std::string>{"publisher_destroy", "mask_worker_stop", "gpu_destroy",
                                                  "capture_close", "virtual_camera_stop"}));

    const auto began = std::chrono::steady_clock::now();
    // The run has already ended by itself, so stop has only a finished thread to join and must
    // return almost at once. That thread still needs joining: assigning a new one over a joinable
    // std::thread terminates the process.
    lumo_stop(engine.handle);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 100ms);
    ASSERT_EQ(lumo_start(engine.handle, L"cam", nullptr, 0), 1);
    EXPECT_EQ(lumo_running(engine.handle), 1);
    ASSERT_TRUE(engine.fake->wait_for_frames(25, 30s));
}

// The run comes up and ends at once (the camera gives no frame): it did start, so start says so, even
// when the whole run fits between two of start's polls.
TEST(Worker, ARunThatEndsBeforeStartLooksAgainStillCountsAsStarted) {
    // Whether the run ends between two polls depends on timing, so several attempts raise the
    // chance of meeting that case. The error buffer has to keep its text, because a start that
    // succeeds writes no sentence.
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE(attempt);
        FakeEngine engine(FakeConfig{.frames_to_deliver = 0});
        char error[256] = "untouched";
        EXPECT_EQ(lumo_start(engine.handle, L"cam", error, sizeof error), 1) << error;
        EXPECT_STREQ(error, "untouched");
        ASSERT_TRUE(wait_until([&] { return lumo_running(engine.handle) == 0; }));
        EXPECT_STREQ(status_of(engine.handle).message, "Stopped.");
    }
}

TEST(Worker, AFrameWhoseReadBackFailsIsNeitherPublishedPreviewedNorCounted) {
    FakeEngine engine(FakeConfig{.hold_before_frame = 16, .failing_read_backs = {1, 2, 3}});
    ASSERT_EQ(lumo_start(engine.handle, L"cam", nullptr, 0), 1);
    ASSERT_TRUE(engine.fake->wait_until_held(30s));
    // Fifteen frames were read, twelve processed: no status yet, twelve publishes.
    EXPECT_EQ(engine.fake->frames_published(), 12);
    EXPECT_EQ(status_of(engine.handle).fps, 0.0);
    engine.fake->release();
    ASSERT_TRUE(wait_until([&] { return status_of(engine.handle).fps > 0.0; }));
    // Three of the frames read do not count, so the fifteenth counted frame is the eighteenth
    // read: 18 - 3 = 15. The worker keeps reading while the test polls, hence at least 18 and not
    // exactly.
    EXPECT_GE(engine.fake->frames_read(), 18);
}

// Held before frame 2, the worker has seen only the frame whose read back failed, so any preview
// or publish found here would have come from it.
TEST(Worker, AFailedFirstFrameStoresNoPreview) {
    FakeEngine engine(FakeConfig{.hold_before_frame = 2, .failing_read_backs = {1}});
    ASSERT_EQ(lumo_start(engine.handle, L"cam", nullptr, 0), 1);
    ASSERT_TRUE(engine.fake->wait_until_held(30s));
    uint32_t width = 0;
    uint32_t height = 0;
    EXPECT_EQ(lumo_preview(engine.handle, nullptr, 0, &width, &height), 0);
    EXPECT_EQ(engine.fake->frames_published(), 0);
    // Lets the worker go on, since destroying the engine joins it.
    engine.fake->release();
}

// The second start reports success but must leave the link alone: the worker uses it without a
// lock, which works only because it is written before the thread exists.
TEST(Worker, StartOnARunningEngineChangesNothing) {
    FakeEngine engine;
    ASSERT_EQ(lumo_start(engine.handle, L"first", nullptr, 0), 1);
    EXPECT_EQ(lumo_start(engine.handle, L"second", nullptr, 0), 1);
    EXPECT_EQ(engine.fake->opened_link(), L"first");
    // count_of searches a text, so the calls are first joined into one string.
    EXPECT_EQ(testing::count_of([&] {
                  std::string all;
                  for (const auto& call : engine.fake->calls()) all += call + ";";
                  return all;
              }(), "capture_open"),
              1u);
}

// No wait is needed after stop: it joins the worker, so the last teardown call and the final
// status are already there.
TEST(Worker, StopRightAfterStartEndsTheRunCleanly) {
    FakeEngine engine;
    ASSERT_EQ(lumo_start(engine.handle, L"cam", nullptr, 0), 1);
    lumo_stop(engine.handle);
    EXPECT_EQ(lumo_running(engine.handle), 0);
    EXPECT_STREQ(status_of(engine.handle).message, "Stopped.");
    EXPECT_EQ(engine.fake->calls().back(), "virtual_camera_stop");
}

// Run under ThreadSanitizer: every export the control application polls, against a working worker.
TEST(Worker, CallerPollsAndRestartsWhileTheWorkerRuns) {
    // With no pause between frames the worker is busy all the time, so its use of the parameters,
    // status and preview overlaps the caller's as often as possible.
    FakeEngine engine(FakeConfig{.frame_interval = 0ms});
    std::vector<uint8_t> buffer(1280 * 720 * 3);
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(lumo_start(engine.handle, L"cam", nullptr, 0), 1);
        // At least 150 ms of polling, and on until a preview came (sanitizer builds are slow).
        const auto until = std::chrono::steady_clock::now() + 150ms;
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        LumoParams params{};
        int previews = 0;
        // Runs for the full 150 ms even if previews come early. After that it goes on only while
        // none has come, and gives up at 10 s, so a run without previews fails the check below
        // instead of hanging.
        for (auto now = std::chrono::steady_clock::now(); now < until || (previews == 0 && now < give_up);
             now = std::chrono::steady_clock::now()) {
            status_of(engine.handle);
            lumo_get_params(engine.handle, &params);
            // Steps through all four views, 0 to 3 and back to 0, so the worker meets a change of
            // view between frames. The value is read back from the engine each time, so the cycle
            // carries on across the three runs.
            params.view = (params.view + 1) % 4;
            lumo_set_params(engine.handle, &params);
            uint32_t w = 0, h = 0;
            if (lumo_preview(engine.handle, buffer.data(), static_cast<int>(buffer.size()), &w, &h) > 0) ++previews;
            lumo_running(engine.handle);
        }
        lumo_stop(engine.handle);
        EXPECT_GT(previews, 0);
        EXPECT_STREQ(status_of(engine.handle).message, "Stopped.");
    }
}

}  // namespace
}  // namespace lumora
