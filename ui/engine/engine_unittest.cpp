/*
 * Checks the engine binding in three settings: the search for the library file, loading and
 * calling a fake library, and the real library as built. The fake is steered and observed through
 * a control block inside the library: a test sets results there, calls Engine, then reads the
 * counters and the last parameters back. Failures are compared by type and text through
 * error_text. The search tests work on temporary files and on paths expected not to exist, and
 * load nothing.
 */
#include "engine/engine.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/qstring_printer.h"

#include "engine/library.h"
#include "testing/fake_engine_library.h"
#include "testing/test_platform.h"

namespace lumora::ui {
namespace {

using ::testing::HasSubstr;

// One byte is enough for the search tests, which only ask whether the file exists.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

// Runs the action and returns the text of the Error it throws. Another exception type is not
// caught here and so fails the test by itself; no exception at all records a failure and returns
// an empty text.
template <typename Error, typename Action>
std::string error_text(Action action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    ADD_FAILURE() << "no error raised";
    return {};
}

// The engine's file name on this platform ("liblumora-engine.so", "lumora-engine.dll").
const std::string engine_file = engine_file_name();

// The program folder is joined as it stands, so it must bring its separator ("/app/"), while the
// source root is given without one ("/src").
TEST(EngineFinding, OverrideComesFirstThenProgramFolderThenBuildFolders) {
    EXPECT_EQ(engine_candidates("/opt/x/custom.so", "/app/", "/src"),
              (std::vector<std::string>{"/opt/x/custom.so", "/app/" + engine_file,
                                        "/src/build/bin/" + engine_file, "/src/build/" + engine_file}));
    // An empty override adds no candidate; the program's folder moves up to first place.
    EXPECT_EQ(engine_candidates("", "/app/", "/src").front(), "/app/" + engine_file);
}

// An override naming a missing file is no error: gone.so is passed over and the second candidate,
// which touch has created, is taken.
TEST(EngineFinding, MissingOverrideFallsThroughToTheProgramFolder) {
    QTemporaryDir dir;
    const std::string program = dir.path().toStdString() + "/";
    touch(program + engine_file);
    EXPECT_EQ(first_existing(engine_candidates(program + "gone.so", program, "/nowhere")),
              program + engine_file);
}

TEST(EngineFinding, TotalMissListsEveryPlaceOverrideFirst) {
    const std::string text = error_text<EngineError>(
        [] { first_existing(engine_candidates("/none/a.so", "/none/app/", "/none/src")); });
    EXPECT_EQ(text, engine_file + " was not found (looked in: /none/a.so, /none/app/" + engine_file +
                        ", /none/src/build/bin/" + engine_file + ", /none/src/build/" + engine_file + ")");
}

TEST(EngineFinding, FindDllHonoursTheOverrideVariable) {
    QTemporaryDir dir;
    const std::string custom = dir.path().toStdString() + "/custom-engine.so";
    touch(custom);
    qputenv("LUMORA_ENGINE_DLL", QByteArray::fromStdString(custom));
    EXPECT_EQ(Engine::find_dll(), custom);
    // A missing override: the tests sit beside the real library in the program's folder.
    qputenv("LUMORA_ENGINE_DLL", "/none/missing.so");
    EXPECT_EQ(Engine::find_dll(), program_dir() + engine_file);
    // The variable belongs to the whole process, so it must not outlive this test.
    qunsetenv("LUMORA_ENGINE_DLL");
}

// The file exists under the right name but holds plain text, so the failure comes from the loader
// and not from the search. The error must still name the file.
TEST(EngineLoading, LibraryTheLoaderRefusesGivesTheLoadersText) {
    QTemporaryDir dir;
    const std::string broken = dir.path().toStdString() + "/" + engine_file;
    std::ofstream(broken) << "this is not a shared library";
    EXPECT_THAT(error_text<LoaderError>([&] { Engine engine(broken); }), HasSubstr(engine_file));
}

// This library does load; the failure comes from looking up an export, hence LoaderError and not
// EngineError.
TEST(EngineLoading, LibraryWithoutTheExportsNamesTheMissingOne) {
    const std::string library = test_support::library_without_lumo_exports();
    ASSERT_FALSE(library.empty());
    EXPECT_THAT(error_text<LoaderError>([&] { Engine engine(library); }), HasSubstr("lumo_version"));
}

// The stand-in library, loaded once; each test starts from a cleared control block.
class FakeLibrary : public ::testing::Test {
protected:
    // The library stays loaded between tests, so settings and counters from one test would leak
    // into the next without the reset. The pointer is checked before it is written through.
    void SetUp() override {
        control = test_support::fake_engine_control_block(LUMORA_FAKE_ENGINE);
        ASSERT_NE(control, nullptr);
        *control = FakeEngineControl{};
    }
    FakeEngineControl* control = nullptr;
};

TEST_F(FakeLibrary, InitAndCreateFailuresAreEngineErrors) {
    // The code returned by lumo_init appears in the text. Nothing was started, so lumo_shutdown
    // must not be called.
    control->init_result = -5;
    EXPECT_EQ(error_text<EngineError>([] { Engine engine(LUMORA_FAKE_ENGINE); }), "lumo_init failed (-5)");
    EXPECT_EQ(control->shutdown_calls, 0);

    *control = FakeEngineControl{};
    control->create_fails = 1;
    EXPECT_EQ(error_text<EngineError>([] { Engine engine(LUMORA_FAKE_ENGINE); }), "lumo_create failed");
    // lumo_init succeeded, so its services are shut down again.
    EXPECT_EQ(control->shutdown_calls, 1);
    // No handle came into being, so there is none to destroy.
    EXPECT_EQ(control->destroy_calls, 0);
}

TEST_F(FakeLibrary, CloseDestroysAndShutsDownExactlyOnce) {
    {
        Engine engine(LUMORA_FAKE_ENGINE);
        EXPECT_EQ(engine.dll_path(), LUMORA_FAKE_ENGINE);
        engine.close();
        engine.close();
    }  // destruction after close
    // Two calls of close and the destructor add up to one destroy and one shutdown. The counters
    // are not reset in between, so the second engine brings them to 2.
    EXPECT_EQ(control->destroy_calls, 1);
    EXPECT_EQ(control->shutdown_calls, 1);
    { Engine engine(LUMORA_FAKE_ENGINE); }  // destruction alone closes
    EXPECT_EQ(control->destroy_calls, 2);
    EXPECT_EQ(control->shutdown_calls, 2);
}

TEST_F(FakeLibrary, CameraNamesLongerThanTheBufferAreCutTo511) {
    control->camera_count = 2;
    // 600 characters are more than the binding takes: 511 remain, which with the terminating null
    // make 512.
    control->camera_name_length = 600;
    Engine engine(LUMORA_FAKE_ENGINE);
    const std::vector<Camera> cameras = engine.cameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].name, QString(511, 'N'));
    EXPECT_EQ(cameras[1].symlink, "/dev/video1");
}

// Three cases on one engine, which stays usable after a failed start: a sentence is passed on
// unchanged, an empty one is replaced by "could not start", and a null pointer makes the fake's
// start succeed.
TEST_F(FakeLibrary, FailedStartCarriesTheEngineSentenceOrCouldNotStart) {
    Engine engine(LUMORA_FAKE_ENGINE);
    control->start_error = "open camera (hr=0x80004001)";
    EXPECT_EQ(error_text<EngineError>([&] { engine.start("/dev/video0"); }), "open camera (hr=0x80004001)");
    control->start_error = "";
    EXPECT_EQ(error_text<EngineError>([&] { engine.start("/dev/video0"); }), "could not start");
    control->start_error = nullptr;
    EXPECT_NO_THROW(engine.start("/dev/video0"));
}

// The doubles of ParamSet arrive as floats and the bool as 1 or 0. The amount is not set here, so
// its 1.0 shows that a default is sent as well.
TEST_F(FakeLibrary, SetParamsFillsTheRecord) {
    Engine engine(LUMORA_FAKE_ENGINE);
    ParamSet params;
    params.strength = 0.25;
    params.radius = 17;
    params.mirror_preview = true;
    params.view = VIEW_MASK;
    params.capture = std::make_pair(1920, 1080);
    params.redness = 0.5;
    engine.set_params(params);
    EXPECT_FLOAT_EQ(control->last_params.strength, 0.25f);
    EXPECT_EQ(control->last_params.radius, 17);
    EXPECT_EQ(control->last_params.mirror_preview, 1);
    EXPECT_EQ(control->last_params.view, VIEW_MASK);
    EXPECT_EQ(control->last_params.capture_w, 1920u);
    EXPECT_EQ(control->last_params.capture_h, 1080u);
    EXPECT_FLOAT_EQ(control->last_params.amount, 1.0f);
    EXPECT_FLOAT_EQ(control->last_params.redness, 0.5f);

    // Without a capture size both fields must go back to 0; the 1920 x 1080 of the first push may
    // not linger.
    params.capture.reset();
    params.mirror_preview = false;
    engine.set_params(params);
    EXPECT_EQ(control->last_params.capture_w, 0u);
    EXPECT_EQ(control->last_params.capture_h, 0u);
    EXPECT_EQ(control->last_params.mirror_preview, 0);
}

TEST_F(FakeLibrary, PreviewGrowsItsBufferOnceForFullHd) {
    Engine engine(LUMORA_FAKE_ENGINE);
    // 1280 * 720 * 3 = 2764800 bytes, the initial size.
    EXPECT_EQ(engine.preview_capacity(), 2764800u);
    EXPECT_FALSE(engine.preview().has_value());  // nothing waiting

    // A picture of 1920 * 1080 * 3 = 6220800 bytes does not fit. One call of preview therefore
    // asks the library twice: the first request is refused, the buffer grows, and the second finds
    // no picture left. The counter is cleared because the empty call above counted too.
    control->preview_width = 1920;
    control->preview_height = 1080;
    control->pictures_waiting = 1;
    control->preview_calls = 0;
    // The refused picture counts as delivered: the retry finds nothing new.
    EXPECT_FALSE(engine.preview().has_value());
    EXPECT_EQ(control->preview_calls, 2);
    EXPECT_EQ(engine.preview_capacity(), 6220800u);

    // With the buffer grown, each picture takes a single request and the capacity stays the same.
    control->pictures_waiting = 2;
    for (int i = 0; i < 2; ++i) {
        control->preview_calls = 0;
        const std::optional<PreviewFrame> frame = engine.preview();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(control->preview_calls, 1);
        EXPECT_EQ(frame->width, 1920);
        EXPECT_EQ(frame->height, 1080);
        EXPECT_EQ(frame->bytes.size(), 6220800u);
    }
    EXPECT_EQ(engine.preview_capacity(), 6220800u);
}

// The engine library built beside us: what it gives before any stage can run.
TEST(RealEngine, VersionParamsAndAnHonestFailedStart) {
    Engine engine(LUMORA_REAL_ENGINE);
    EXPECT_EQ(engine.version(), "0.5.1");

    // Read before the first set_params, so these are the engine's own defaults; they agree with
    // those of ParamSet.
    const LumoParams defaults = engine.get_params();
    EXPECT_FLOAT_EQ(defaults.strength, 0.9f);
    EXPECT_EQ(defaults.radius, 13);
    EXPECT_EQ(defaults.mirror_preview, 1);

    ParamSet params;
    params.radius = 40;  // the engine clamps to 25
    params.capture = std::make_pair(1920, 1080);
    params.view = VIEW_SPLIT;
    engine.set_params(params);
    const LumoParams stored = engine.get_params();
    EXPECT_EQ(stored.radius, 25);
    EXPECT_EQ(stored.capture_w, 1920u);
    EXPECT_EQ(stored.view, VIEW_SPLIT);

    // On a machine without cameras the loop has nothing to check and the test still passes.
    for (const Camera& camera : engine.cameras()) EXPECT_FALSE(camera.symlink.isEmpty()) << camera.name.toStdString();
    // The wording is left to the engine, so only a non-empty text is required. After the failure
    // the engine must report itself as not running and hand out no picture.
    const std::string failure = error_text<EngineError>([&] { engine.start("/nonexistent/camera"); });
    EXPECT_FALSE(failure.empty());
    EXPECT_FALSE(engine.running());
    EXPECT_FALSE(engine.status().running);
    EXPECT_FALSE(engine.preview().has_value());
    engine.close();
}

}  // namespace
}  // namespace lumora::ui
