/*
 * Tests CameraProcess with real child processes: bash scripts written into a temporary folder,
 * which answer on the ready pipe and leave notes in files. The tests read those notes to learn the
 * script's pid, its arguments and whether end of file or SIGTERM ended it. Covered are programs
 * refused before any fork, programs that fail to come up, a full start and stop, and the sudden
 * death of the engine process.
 */
#include "output/linux/camera_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "testing/engine_test_support.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// A folder of stand-in camera programs: shell scripts that answer on the ready pipe as told and note what
// happened to them in files beside themselves.
class FakeCameraPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/lumora_camera_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A program whose body runs with $ready and $parent set to the two descriptors it was given.
    std::string program(const std::string& name, const std::string& body, bool executable = true) {
        // The arguments are "--ready-fd N --parent-fd M", so $2 is N and $4 is M. The temporary
        // stream closes at the end of its statement, so the script is complete before it is run.
        const std::string path = folder_ + "/" + name;
        std::ofstream(path) << "#!/bin/bash\nready=$2\nparent=$4\ncd " << folder_ << "\n" << body << "\n";
        ::chmod(path.c_str(), executable ? 0755 : 0644);
        return path;
    }
    // Serves until the engine's pipe reports end of file, noting its pid, how it ended and its arguments.
    std::string serving_program() {
        // The pid, the arguments and the trap are in place before "ready" is sent, so a test can
        // rely on them as soon as start returns. The read loop then blocks until the engine's end
        // of the parent pipe closes.
        return program("lumo-source",
                       "echo $$ > pid; echo \"$*\" > arguments\n"
                       "trap 'echo term > ended; exit 0' TERM\n"
                       "echo ready >&$ready; exec {ready}>&-\n"
                       "while read -r -u $parent _; do :; done\n"
                       "echo eof > ended");
    }
    // Gives the first word, or an empty string when the file is missing; atoi turns that into 0,
    // which the pid checks reject.
    std::string note(const std::string& name) {
        std::ifstream in(folder_ + "/" + name);
        std::string word;
        in >> word;
        return word;
    }
    bool wait_for_note(const std::string& name, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (!fs::exists(folder_ + "/" + name)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the line is written after creation
        return true;
    }

    std::string folder_;
};

TEST_F(FakeCameraPrograms, AMissingOrUnusableProgramIsNotRegistered) {
    fs::create_directory(folder_ + "/a-folder");
    const std::string cases[] = {folder_ + "/missing", program("not-executable", "echo ready >&$ready", false),
                                 folder_ + "/a-folder"};
    for (const std::string& path : cases) {
        EXPECT_FALSE(camera_program_usable(path)) << path;
        CameraProcess camera;
        // A preset text shows that start really wrote the sentence.
        std::string error = "unchanged";
        testing::StderrCapture capture;
        EXPECT_FALSE(camera.start(path, &error)) << path;
        EXPECT_EQ(error, "The Lumora camera driver is not registered. Reinstall Lumora.") << path;
        EXPECT_EQ(capture.text(), "") << "no log line for " << path;
        EXPECT_FALSE(camera.live());
    }
    EXPECT_TRUE(camera_program_usable(serving_program()));
}

TEST_F(FakeCameraPrograms, AProgramThatCannotComeUpGivesTheSentenceWithItsCode) {
    const struct {
        const char* name;
        std::string body;
        const char* sentence;
    } cases[] = {
        // The node cannot reach PipeWire: the program says why (ECONNREFUSED, 111).
        {"refused", "echo 'error 111' >&$ready; exit 2", "Could not start the virtual camera (hr=0x8007006f)."},
        // Gone without a word: ECHILD (10).
        {"silent", "exit 1", "Could not start the virtual camera (hr=0x8007000a)."},
        // Never ready: ETIMEDOUT (110), and the program is ended.
        {"slow", "echo $$ > slow.pid; exec sleep 30", "Could not start the virtual camera (hr=0x8007006e)."},
        // Cannot be executed at all (its interpreter is missing): ENOENT (2) while creating.
        {"broken", "", "Could not create the virtual camera (hr=0x80070002)."},
    };
    for (const auto& c : cases) {
        std::string path = program(c.name, c.body);
        // Rewriting the file keeps its 0755 mode, so it passes the check for a usable program and
        // fails only in execv.
        if (std::string(c.name) == "broken") std::ofstream(path) << "#!/nonexistent/interpreter\n";
        // The short time-out lets the "slow" case end after 700 ms instead of the default five
        // seconds.
        CameraProcess camera(700);
        std::string error;
        testing::StderrCapture capture;
        EXPECT_FALSE(camera.start(path, &error)) << c.name;
        EXPECT_EQ(error, c.sentence) << c.name;
        EXPECT_EQ(capture.text(), "[lumora error] lumora host: " + std::string(c.sentence) + "\n") << c.name;
        EXPECT_FALSE(camera.live()) << c.name;
    }
    // The script's exec keeps its pid, so the number noted by the shell is that of the sleep.
    const pid_t slow = std::atoi(note("slow.pid").c_str());
    ASSERT_GT(slow, 0);
    // Signal 0 sends nothing and just asks whether the pid exists. A zombie would still answer, so
    // this also proves the child was reaped.
    EXPECT_NE(::kill(slow, 0), 0) << "the program that never came up was ended";
}

TEST_F(FakeCameraPrograms, LivesFromStartToStopAndStartsOnlyOnce) {
    const std::string path = serving_program();
    CameraProcess camera;
    std::string error;
    testing::StderrCapture capture;
    ASSERT_TRUE(camera.start(path, &error)) << error;
    EXPECT_TRUE(camera.live());
    const pid_t first = camera.pid();
    EXPECT_TRUE(camera.start(path, &error));
    EXPECT_EQ(camera.pid(), first) << "a second start keeps the live camera";
    EXPECT_EQ(::kill(first, 0), 0);
    EXPECT_FALSE(fs::exists(folder_ + "/ended"));

    camera.stop();
    EXPECT_FALSE(camera.live());
    // "term" here would mean that stop had to send a signal.
    EXPECT_EQ(note("ended"), "eof") << "the program ends on its own when the engine's pipe closes";
    EXPECT_NE(::kill(first, 0), 0) << "stop waited for the program";
    camera.stop();
    // Taken before the restart below, which logs the same lines again and would spoil the counts
    // of one.
    const std::string log = capture.text();
    EXPECT_EQ(testing::count_of(log, "[lumora info] lumora host: \"Lumora\" is live\n"), 1u) << log;
    EXPECT_EQ(testing::count_of(log, "[lumora info] lumora host: camera removed\n"), 1u) << log;

    std::string arguments;
    // note() would return just the first word, and the pattern needs the whole line.
    std::getline(std::ifstream(folder_ + "/arguments"), arguments);
    EXPECT_TRUE(std::regex_match(arguments, std::regex("--ready-fd [0-9]+ --parent-fd [0-9]+"))) << arguments;

    ASSERT_TRUE(camera.start(path, &error)) << "starting again after a stop works: " << error;
    EXPECT_NE(camera.pid(), first);
    camera.stop();
}

TEST_F(FakeCameraPrograms, TheCameraEndsWhenTheEngineProcessDies) {
    const std::string path = serving_program();
    // A stand-in engine process that starts the camera and is then killed without any chance to stop it.
    const pid_t engine = ::fork();
    ASSERT_GE(engine, 0);
    if (engine == 0) {
        CameraProcess camera;
        std::string error;
        // _exit keeps the forked copy from running the test framework's teardown and exit
        // handlers.
        if (!camera.start(path, &error)) ::_exit(1);
        // Written after start has returned, so once this note exists the script has already noted
        // its pid. The process then pauses for good, and the CameraProcess destructor never gets
        // to stop the camera.
        std::ofstream(folder_ + "/engine-up") << "up\n";
        for (;;) ::pause();
    }
    ASSERT_TRUE(wait_for_note("engine-up"));
    const pid_t camera = std::atoi(note("pid").c_str());
    ASSERT_GT(camera, 0);
    ::kill(engine, SIGKILL);
    ::waitpid(engine, nullptr, 0);
    // The camera is not a child of the test process, so it cannot be waited for; its last note is
    // the evidence.
    ASSERT_TRUE(wait_for_note("ended")) << "the camera program outlived the engine";
    const std::string how = note("ended");
    // The engine's death both closes the pipe and raises SIGTERM, and either may reach the script
    // first.
    EXPECT_TRUE(how == "eof" || how == "term") << how;
}

}  // namespace
}  // namespace lumora
