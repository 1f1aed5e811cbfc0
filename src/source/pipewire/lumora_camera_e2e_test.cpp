// The Lumora camera end to end on a private PipeWire session: the engine's worker (with a scripted camera
// and pipeline, the real virtual camera and frame publisher) runs lumo-source, and video applications
// (lumora-view, GStreamer's pipewiresrc) receive its frames.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frame_section.h"
#include "output/rgba_to_nv12.h"
#include "output/virtual_camera.h"
#include "run/engine_core.h"
#include "run/product_stages.h"
#include "run/testing/fake_stages.h"
#include "test_pattern.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string BIN = LUMORA_BIN_DIR;
const std::string SESSION_SCRIPT = std::string(LUMORA_SOURCE_ROOT) + "/scripts/pw-session";

// Runs a shell command; its standard output, and its exit code in *code.
std::string run(const std::string& command, int* code = nullptr) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    std::array<char, 4096> chunk;
    size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), got);
    // pclose returns a wait status, not an exit code. A shell ended by a signal gives -1, while a
    // command cut off by timeout exits normally with 124.
    const int status = ::pclose(pipe);
    if (code != nullptr) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

// A missing file gives an empty vector, so the caller's size or content check fails with a
// readable message.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The report is read as pairs of words, key then value. A missing file gives an empty map, and
// looking up an absent key yields an empty string, so a viewer that failed shows up as a mismatch
// in the caller.
std::map<std::string, std::string> read_view_report(const std::string& folder) {
    std::map<std::string, std::string> report;
    std::ifstream in(folder + "/view.txt");
    std::string key, value;
    while (in >> key >> value) report[key] = value;
    return report;
}

// False also covers a pw-cli that fails or hangs past 5 seconds, since only its output is
// examined.
bool lumora_node_listed() {
    return run("timeout 5 pw-cli ls Node 2>/dev/null").find("node.name = \"Lumora\"") != std::string::npos;
}

// The condition is tested before the clock, so it runs at least once even with no patience left.
// The wait can overrun by one pause and one slow condition: lumora_node_listed alone may take 5
// seconds.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// What the scripted pipeline hands the publisher at a size, as NV12: what a video application must get.
std::vector<uint8_t> engine_frame(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    testing::fill_fake_picture(rgba.data(), width, height, testing::fake_processed_blue());
    std::vector<uint8_t> nv12(static_cast<size_t>(width) * height * 3 / 2);
    // The expected frame goes through the engine's own converter, so the tests can demand equal
    // bytes instead of a tolerance. At 1280 x 720 it turns 3,686,400 bytes of RGBA into 1,382,400
    // of NV12.
    rgba_to_nv12(rgba.data(), width, height, nv12.data());
    return nv12;
}

// The product's stages with the camera, the smoothing pipeline and the mask worker scripted: the virtual
// camera and the frame publisher are the real ones.
class CameraRunStages : public ProductStages {
public:
    explicit CameraRunStages(testing::FakeConfig config) : fake_(std::move(config)) {}

    // The overrides below pass their arguments to fake_ unchanged. A stage without an override
    // runs the product's code, so a camera or GPU stage added to ProductStages needs one here too,
    // or these tests would reach for real hardware.
    bool capture_open(const std::wstring& link, uint32_t w, uint32_t h, std::string* error) override {
        return fake_.capture_open(link, w, h, error);
    }
    uint32_t capture_width() override { return fake_.capture_width(); }
    uint32_t capture_height() override { return fake_.capture_height(); }
    bool capture_read(std::vector<uint8_t>& frame, uint64_t* timestamp) override {
        return fake_.capture_read(frame, timestamp);
    }
    void capture_close() override { fake_.capture_close(); }
    bool gpu_create() override { return fake_.gpu_create(); }
    void gpu_destroy() override { fake_.gpu_destroy(); }
    bool gpu_set_output_size(uint32_t w, uint32_t h) override { return fake_.gpu_set_output_size(w, h); }
    bool gpu_upload_frame(const uint8_t* rgba, uint32_t w, uint32_t h) override {
        return fake_.gpu_upload_frame(rgba, w, h);
    }
    bool gpu_submit_mask_inputs() override { return fake_.gpu_submit_mask_inputs(); }
    bool gpu_fetch_mask() override { return fake_.gpu_fetch_mask(); }
    bool gpu_has_mask() override { return fake_.gpu_has_mask(); }
    bool gpu_render(const RenderParams& params) override { return fake_.gpu_render(params); }
    bool gpu_read_processed(uint8_t* rgba, uint32_t w, uint32_t h) override {
        return fake_.gpu_read_processed(rgba, w, h);
    }
    bool gpu_read_unprocessed(uint8_t* rgba, uint32_t w, uint32_t h) override {
        return fake_.gpu_read_unprocessed(rgba, w, h);
    }
    bool gpu_read_mask_view(uint8_t* rgba, uint32_t w, uint32_t h) override {
        return fake_.gpu_read_mask_view(rgba, w, h);
    }
    double gpu_frame_ms() override { return fake_.gpu_frame_ms(); }
    bool mask_worker_start(const std::string& segmentation, const std::string& face) override {
        return fake_.mask_worker_start(segmentation, face);
    }
    void mask_worker_stop() override { fake_.mask_worker_stop(); }

private:
    testing::FakeStages fake_;
};

std::unique_ptr<EngineCore> make_engine() {
    testing::FakeConfig config;
    config.frame_interval = 33ms;  // a camera at 30 frames per second
    return std::make_unique<EngineCore>(std::make_unique<CameraRunStages>(config));
}

// One private PipeWire session per test program, started and stopped by process id.
class LumoraCamera : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        int code = 0;
        const std::string exports = run(SESSION_SCRIPT + " start", &code);
        ASSERT_EQ(code, 0) << "no private PipeWire session: " << exports;
        std::istringstream words(exports);
        std::string word;
        // The script's output is split at white space and each NAME=value word goes into this
        // process's environment, from which the engine, lumo-source and the viewers inherit it.
        // Words without an equals sign are skipped. The split is at the first one, so a value may
        // contain more of them, but not spaces.
        while (words >> word) {
            const size_t equals = word.find('=');
            if (equals == std::string::npos) continue;
            ::setenv(word.substr(0, equals).c_str(), word.substr(equals + 1).c_str(), 1);
        }
        ::unsetenv("PIPEWIRE_REMOTE");
        session_ = std::getenv("LUMORA_PW_SESSION") != nullptr ? std::getenv("LUMORA_PW_SESSION") : "";
        ASSERT_FALSE(session_.empty()) << exports;
    }
    static void TearDownTestSuite() {
        // An empty name means the session never came up, so there is nothing to stop.
        if (!session_.empty()) run(SESSION_SCRIPT + " stop " + session_);
    }

    void SetUp() override {
        ASSERT_FALSE(session_.empty());
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/lumora_view_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        out_ = pattern;
    }
    void TearDown() override {
        fs::remove_all(out_);
        // The session's configuration folder is shared by the whole suite; an output.cfg left
        // behind would change the order of sizes in a later test.
        fs::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Lumora");
    }

    // lumora-view into a fresh folder; returns the folder.
    std::string view(const std::string& arguments, int* code = nullptr) {
        // The counter gives each call its own folder, so a test can compare several viewers' files
        // after all of them have finished.
        const std::string folder = out_ + "/" + std::to_string(views_++);
        fs::create_directories(folder);
        run("timeout 60 " + BIN + "/lumora-view --out " + folder + " " + arguments + " 2>&1", code);
        return folder;
    }

    static std::string session_;
    std::string out_;
    int views_ = 0;
};
std::string LumoraCamera::session_;

// lumo-source on its own, as the engine would run it, for tests without an engine.
class SourceProgram {
public:
    // With a trace file, the program traces into it (LUMO_TRACE).
    explicit SourceProgram(const std::string& trace_file = "") {
        const std::string program = BIN + "/lumo-source";
        pid_ = ::fork();
        if (pid_ == 0) {
            // Set after the fork, so the variable reaches lumo-source alone and neither this test
            // program nor the programs it starts later.
            if (!trace_file.empty()) ::setenv("LUMO_TRACE", trace_file.c_str(), 1);
            ::execl(program.c_str(), "lumo-source", nullptr);
            ::_exit(127);
        }
    }
    ~SourceProgram() { stop(); }
    // SIGTERM, then its exit code (-1 when it did not exit normally).
    int stop() {
        // This makes a second stop, such as the destructor's after an explicit one, return the
        // stored code. It also matters for a failed fork, which leaves -1 in pid_: kill with -1
        // would signal every process the user may signal.
        if (pid_ <= 0) return exit_code_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exit_code_;
    }

private:
    pid_t pid_;
    int exit_code_ = -1;
};

// True when the process is gone or only a zombie waiting for a parent that does not reap it.
bool process_ended(pid_t pid) {
    // The line starts like "123 (lumo-source) S", so the third word is the state. Reading the name
    // as one word works because this program's name has no space in it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    if (!(stat >> pid_field >> name >> state)) return true;
    return state == "Z";
}

TEST_F(LumoraCamera, TheNodeExistsExactlyWhileARunLastsAndRunsCanFollowEachOther) {
    ASSERT_TRUE(driver_registered());
    EXPECT_FALSE(lumora_node_listed());
    auto engine = make_engine();
    // The same engine object serves both runs, so anything the first one leaves behind shows in
    // the second.
    for (int run_number = 1; run_number <= 2; ++run_number) {
        std::string error;
        ASSERT_TRUE(engine->start(L"scripted", &error)) << "run " << run_number << ": " << error;
        // The node is looked up without waiting, here and after stop: start may return only once
        // the camera is visible, and stop only once it is gone. Using wait_until would hide a
        // breach of either.
        EXPECT_TRUE(lumora_node_listed()) << "run " << run_number << ": the camera is up once start returns";
        engine->stop();
        EXPECT_FALSE(lumora_node_listed()) << "run " << run_number << ": the camera went with the run";
    }
}

TEST_F(LumoraCamera, ASectionLeftByAnEarlierRunDoesNotPassForAWatchingVideoApp) {
    // What a run that ended while a video application watched at 1080p leaves behind: POSIX keeps the
    // object, header and size included.
    {
        remove_frame_section_for_testing(frame_section_name());
        bool created = false;
        SectionFailure failure;
        auto left = FrameSection::create_or_open(frame_section_name(), &created, &failure);
        ASSERT_NE(left, nullptr);
        channel_init_header(left->view(), created, 1920, 1080);
        ASSERT_TRUE(channel_header_valid(left->view()));
    }
    testing::StderrCapture log;
    auto engine = make_engine();
    std::string error;
    ASSERT_TRUE(engine->start(L"scripted", &error)) << error;
    std::this_thread::sleep_for(2s);  // the first status after 15 frames, and connection attempts
    const StatusSnapshot status = engine->status_snapshot();
    engine->stop();
    EXPECT_EQ(status.message, "Camera ready. Choose \"Lumora\" as the camera in your video app.");
    EXPECT_FALSE(status.publishing);
    EXPECT_EQ(status.width, 1280u);
    EXPECT_EQ(testing::count_of(log.text(), "producing 1920x1080"), 0u);
}

TEST_F(LumoraCamera, WithoutAPipeWireSessionTheRunFailsWithTheStartSentence) {
    const std::string saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string empty = out_ + "/no-session";
    fs::create_directories(empty);
    ::setenv("XDG_RUNTIME_DIR", empty.c_str(), 1);
    auto engine = make_engine();
    std::string error;
    testing::StderrCapture capture;
    const bool started = engine->start(L"scripted", &error);
    const std::string log = capture.text();
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    // 112 is 0x70, which the message carries in the low half of an HRESULT that starts with
    // 0x8007.
    EXPECT_FALSE(started);
    // The PipeWire library reports a missing server as EHOSTDOWN (112); lumo-source passes it on.
    EXPECT_EQ(error, "Could not start the virtual camera (hr=0x80070070).");
    EXPECT_NE(log.find("[lumora error] lumora host: " + error), std::string::npos) << log;
    EXPECT_EQ(engine->status_snapshot().message, error);
    // This needs XDG_RUNTIME_DIR restored, as it is above: pw-cli would otherwise find no session
    // and the check would pass whatever the camera did.
    EXPECT_FALSE(lumora_node_listed());
}

TEST_F(LumoraCamera, WithoutTheProgramBesideTheEngineTheRunFailsAsNotRegistered) {
    // The test runs in two processes. The outer one copies its own executable into a folder
    // without lumo-source and starts the copy with this variable set; the copy takes this branch,
    // makes the real checks and returns before it could copy itself again.
    if (std::getenv("LUMORA_E2E_ALONE") != nullptr) {
        // This copy of the test program sits in a folder without lumo-source.
        EXPECT_FALSE(driver_registered());
        auto engine = make_engine();
        std::string error;
        EXPECT_FALSE(engine->start(L"scripted", &error));
        EXPECT_EQ(error, "The Lumora camera driver is not registered. Reinstall Lumora.");
        return;
    }
    const std::string alone = out_ + "/alone";
    fs::create_directories(alone);
    fs::copy_file("/proc/self/exe", alone + "/lumora_camera_e2e_tests");
    int code = -1;
    const std::string output =
        run("LUMORA_E2E_ALONE=1 " + alone + "/lumora_camera_e2e_tests "
            "--gtest_filter=LumoraCamera.WithoutTheProgramBesideTheEngineTheRunFailsAsNotRegistered 2>&1", &code);
    EXPECT_EQ(code, 0) << output;
    // The exit code alone is not enough, because a filter that matches no test also exits with 0.
    // When this test is renamed, the filter text above must follow.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST_F(LumoraCamera, WithoutAnEngineTheConsumerSeesTheBarsWithTheBandMovingDown) {
    // The section is removed before the source starts, so that it finds no engine's frames and has
    // to fall back to the pattern.
    remove_frame_section_for_testing(frame_section_name());  // no heartbeat of an earlier run
    SourceProgram source;
    ASSERT_TRUE(wait_until(lumora_node_listed, 5s));
    const std::string folder = view("--size 1280x720 --frames 6 --keep 6");
    ASSERT_EQ(read_view_report(folder)["frames"], "6");
    // Each frame is the pattern of some frame index, recognised by its band (30 rows at 720): the whole
    // frame must equal the pattern of that index, and the band moves down 4 rows a frame.
    int64_t previous_index = -1;
    for (int i = 0; i < 6; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%03d.nv12", i);
        const std::vector<uint8_t> frame = read_bytes(folder + name);
        ASSERT_EQ(frame.size(), 1280u * 720u * 3u / 2u);
        int band_top = -1;
        for (int row = 0; row < 720 && band_top < 0; ++row) {
            // Only the first pixel of each row is read, which lies in the white bar. Its luma is
            // 235 outside the band and 16 inside, so the first 16 from the top marks the band's
            // upper edge.
            if (frame[static_cast<size_t>(row) * 1280] == 16) band_top = row;  // white inverted
        }
        ASSERT_GE(band_top, 0) << "frame " << i << " shows no band";
        ASSERT_EQ(band_top % 4, 0);
        // A band at row 40 means index 10. The picture repeats after 720 / 4 = 180 indices, so the
        // index is known only within one round, and the strict increase below holds as long as the
        // band does not wrap during the six kept frames.
        const int64_t index = band_top / 4;
        EXPECT_EQ(frame, make_test_pattern(1280, 720, static_cast<uint64_t>(index))) << "frame " << i;
        if (previous_index >= 0) {
            EXPECT_GT(index, previous_index) << "frame " << i;
        }
        previous_index = index;
    }
}

TEST_F(LumoraCamera, EachConsumerStartsTheStreamAtItsSizeAndItsLeavingStopsIt) {
    const std::string trace_file = out_ + "/trace.txt";
    SourceProgram source(trace_file);
    ASSERT_TRUE(wait_until(lumora_node_listed, 5s));
    EXPECT_EQ(read_view_report(view("--size 1280x720 --frames 3"))["width"], "1280");
    EXPECT_EQ(read_view_report(view("--size 1920x1080 --frames 3"))["width"], "1920");
    // The program must have ended before the trace is read: the Shutdown step is written on the
    // way out, and waiting for the exit makes the file complete.
    EXPECT_EQ(source.stop(), 0) << "SIGTERM ends lumo-source cleanly";

    // The trace, without the per-sample lines and the process id prefix.
    std::vector<std::string> steps;
    std::ifstream in(trace_file);
    for (std::string line; std::getline(in, line);) {
        // The message begins after the first closing bracket and space. Of those messages only the
        // ones that start with an arrow are kept, so the number of samples delivered, which varies
        // from run to run, does not affect the comparison.
        const size_t message = line.find("] ");
        if (message == std::string::npos) continue;
        const std::string step = line.substr(message + 2);
        if (step.rfind("-->", 0) == 0) steps.push_back(step);
    }
    // The whole list is compared, in order. A stream left running between the two viewers, or
    // started twice for one of them, therefore fails the test just as a wrong size does.
    const std::vector<std::string> expected = {
        "--> Start (stream 0 selected, 1280x720)", "--> Stop",
        "--> Start (stream 0 selected, 1920x1080)", "--> Stop", "--> Shutdown"};
    EXPECT_EQ(steps, expected);
}

TEST_F(LumoraCamera, OutputCfgOrdersTheOfferedSizes) {
    const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Lumora";
    const struct {
        const char* file;  // null: no file
        const char* width;
        const char* height;
    } cases[] = {{nullptr, "1280", "720"}, {"1080\r\n", "1920", "1080"}, {"720\n", "1280", "720"}};
    for (const auto& c : cases) {
        // Every case starts without the folder, so the file of the case before cannot decide the
        // result.
        fs::remove_all(config);
        if (c.file != nullptr) {
            fs::create_directories(config);
            std::ofstream(config + "/output.cfg") << c.file;
        }
        // A new program serves each case. Its destructor waits for the exit at the end of the loop
        // body, so two cases never have a source running at the same time.
        SourceProgram source;
        ASSERT_TRUE(wait_until(lumora_node_listed, 5s));
        // The viewer asks for no particular size, so the one it ends up with shows which the
        // source put first.
        auto report = read_view_report(view("--size any --frames 3"));
        EXPECT_EQ(report["width"], c.width) << (c.file ? c.file : "no file");
        EXPECT_EQ(report["height"], c.height) << (c.file ? c.file : "no file");
    }
}

TEST_F(LumoraCamera, ConsumersReceiveTheEnginesFramesAtTheSizeTheyAskFor) {
    auto engine = make_engine();
    std::string error;
    // The capture begins before the engine starts and is read after it stops, so the log covers
    // the whole run.
    testing::StderrCapture capture;
    ASSERT_TRUE(engine->start(L"scripted", &error)) << error;
    // 60 frames: the publisher connects within a second, so the last ones are the engine's.
    const std::string small = view("--size 1280x720 --frames 60");
    const std::string large = view("--size 1920x1080 --frames 60");
    int gst_code = -1;
    const std::string gst_file = out_ + "/gst.nv12";
    // All 60 frames go into one file, one after the other and without headers.
    const std::string gst = run("timeout 60 gst-launch-1.0 -q pipewiresrc target-object=Lumora num-buffers=60 ! "
                                "video/x-raw,format=NV12,width=1280,height=720 ! filesink location=" +
                                    gst_file + " 2>&1",
                                &gst_code);
    engine->stop();
    const std::string log = capture.text();

    EXPECT_EQ(read_view_report(small)["width"], "1280");
    EXPECT_EQ(read_bytes(small + "/last.nv12"), engine_frame(1280, 720)) << "720p: not the engine's frame";
    EXPECT_EQ(read_view_report(large)["height"], "1080");
    EXPECT_EQ(read_bytes(large + "/last.nv12"), engine_frame(1920, 1080)) << "1080p: not the engine's frame";
    // Equal bytes show what the viewer received; this line shows that the engine itself went over
    // to 1920x1080 for it.
    EXPECT_NE(log.find("lumora worker: producing 1920x1080"), std::string::npos) << log;

    // GStreamer's pipewiresrc, a video application we did not write: its last frame is the engine's.
    ASSERT_EQ(gst_code, 0) << gst;
    const std::vector<uint8_t> received = read_bytes(gst_file);
    const std::vector<uint8_t> expected = engine_frame(1280, 720);
    // 60 frames of 1,382,400 bytes make 82,944,000. The exact size matters, because the comparison
    // below finds the last frame by counting back from the end of the file.
    ASSERT_EQ(received.size(), 60 * expected.size());
    // Only the last frame is compared, since the first ones may still be the test pattern until
    // the publisher has connected.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), received.end() - static_cast<long>(expected.size())));
}

// A writer publishing faster and slower than the 30 frames a second the camera advertises: each of its
// frames reaches the consumer once, with its number and publish time in the buffer's header meta. (A
// camera on its own 30 Hz clock repeats about three frames a second at 27 Hz and skips as many at 33 Hz.)
// One skip is allowed for a machine too busy to run lumo-source for a whole frame time; a repeat never.
TEST_F(LumoraCamera, EveryFrameOfAWriterOffTheCamerasRateArrivesOnceWithItsNumberAndTime) {
    remove_frame_section_for_testing(frame_section_name());
    SourceProgram source;
    ASSERT_TRUE(wait_until(lumora_node_listed, 5s));
    for (const char* rate : {"27", "33"}) {
        SCOPED_TRACE(std::string("writer at ") + rate + " Hz");
        const std::string folder = out_ + "/rate" + rate;
        fs::create_directories(folder);
        // The writer waits for the section the consumer's start creates, and outlasts the consumer.
        const std::string output =
            run(BIN + "/lumora-pace-writer --rate " + rate + " --seconds 7 >" + folder + "/writer.txt 2>&1 & " +
                "timeout 60 " + BIN + "/lumora-view --size 1280x720 --seconds 5 --settle 1 --stamped --out " + folder +
                " 2>&1; wait");
        auto report = read_view_report(folder);
        SCOPED_TRACE(output);
        const double hz = std::atof(rate);
        EXPECT_GE(std::atof(report["engine_frames"].c_str()), 0.9 * 4 * hz) << "frames after the first second";
        EXPECT_EQ(report["pattern_frames"], "0");
        EXPECT_EQ(report["repeated"], "0");
        EXPECT_LE(std::atoi(report["skipped"].c_str()), 1);
        EXPECT_EQ(report["meta_mismatch"], "0") << "meta seq or pts not the stamped ones";
    }
}

// GStreamer's fakesink keeps the last frame it got, so a pipewiresrc killed while it reads holds one of
// the stream's buffers busy for good, and PipeWire's stream hands lumo-source no buffer that is busy:
// with three of the four buffers so, a reader gets about one frame in four, until the buffers are
// allocated again, which a reader at the same size never brings about. The camera must take such buffers
// back (after 2 s) and keep every reader at the writer's rate.
TEST_F(LumoraCamera, VideoAppsKilledWhileHoldingABufferDoNotSlowTheOthersDown) {
    remove_frame_section_for_testing(frame_section_name());
    SourceProgram source;
    ASSERT_TRUE(wait_until(lumora_node_listed, 5s));
    const std::string first = out_ + "/first";
    const std::string next = out_ + "/next";
    fs::create_directories(first);
    fs::create_directories(next);
    // The first reader reads throughout, so the stream never loses its last consumer (which would
    // allocate new buffers); the next one starts 2.5 s after the last kill.
    const std::string output = run(
        BIN + "/lumora-pace-writer --rate 30 --seconds 22 >" + first + "/writer.txt 2>&1 & writer=$!; " +
        "timeout 60 " + BIN + "/lumora-view --size 1920x1080 --seconds 17 --stamped --out " + first +
        " >/dev/null 2>&1 & view=$!; sleep 1.5; " +
        "for i in 1 2 3; do gst-launch-1.0 -q pipewiresrc target-object=Lumora ! "
        "video/x-raw,width=1920,height=1080 ! fakesink >/dev/null 2>&1 & gst=$!; sleep 1.5; "
        "kill -KILL $gst; wait $gst 2>/dev/null; sleep 0.5; done; sleep 2.5; " +
        "timeout 60 " + BIN + "/lumora-view --size 1920x1080 --seconds 4 --settle 1 --stamped --out " + next +
        " 2>&1; wait $view; kill $writer 2>/dev/null; wait");
    SCOPED_TRACE(output);
    auto during = read_view_report(first);
    auto after = read_view_report(next);
    EXPECT_GE(std::atof(during["fps"].c_str()), 29.0) << "the reader during the kills";
    EXPECT_LE(std::atoi(during["skipped"].c_str()), 3) << "the reader during the kills";
    EXPECT_GE(std::atoi(after["engine_frames"].c_str()), 0.9 * 3 * 30) << "the reader after the kills";
    EXPECT_LE(std::atoi(after["skipped"].c_str()), 1) << "the reader after the kills";
    EXPECT_EQ(after["repeated"], "0");
}

TEST_F(LumoraCamera, KillingTheEngineRemovesTheCamera) {
    int up[2];
    ASSERT_EQ(::pipe(up), 0);
    // The engine is made in the child, after the fork, because fork copies only the calling thread
    // and an engine started earlier would arrive without its worker. The pipe tells the parent
    // when start has returned.
    const pid_t engine_process = ::fork();
    ASSERT_GE(engine_process, 0);
    if (engine_process == 0) {
        ::close(up[0]);
        auto engine = make_engine();
        std::string error;
        const char answer = engine->start(L"scripted", &error) ? 'y' : 'n';
        if (::write(up[1], &answer, 1) != 1) ::_exit(1);
        // The child waits here for good, so SIGKILL is what ends it and neither stop nor a
        // destructor gets to remove the camera.
        for (;;) ::pause();
    }
    ::close(up[1]);
    char answer = 0;
    // This blocks until the child has answered. The parent closed its own writing end first, so a
    // child that dies without answering makes read return 0 and fails the test instead of hanging
    // it.
    ASSERT_EQ(::read(up[0], &answer, 1), 1);
    ::close(up[0]);
    ASSERT_EQ(answer, 'y');
    EXPECT_TRUE(lumora_node_listed());
    // The search is limited to the engine's children, so a lumo-source of another run is not
    // picked up. It has to come before the kill, after which the process gets a new parent. When
    // pgrep finds nothing, atoi makes 0 of the empty text and the next check fails.
    const pid_t camera = std::atoi(run("pgrep -x lumo-source -P " + std::to_string(engine_process)).c_str());
    ASSERT_GT(camera, 0) << "the engine runs lumo-source as its child";
    ::kill(engine_process, SIGKILL);
    ::waitpid(engine_process, nullptr, 0);
    EXPECT_TRUE(wait_until([] { return !lumora_node_listed(); }, 5s)) << "the camera outlived the engine";
    // The node and the process are checked separately, because a program could drop its node and
    // still linger. Once orphaned it is no child of this test, so waitpid cannot be used and /proc
    // is polled instead.
    EXPECT_TRUE(wait_until([camera] { return process_ended(camera); }, 5s)) << "lumo-source still runs";
}

}  // namespace
}  // namespace lumora
