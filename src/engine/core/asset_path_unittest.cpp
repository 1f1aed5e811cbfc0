/*
 * Checks the search order, the skipping of folders and the fallback of asset_path_in on a scratch
 * tree, dir_of on fixed strings, and module_dir and asset_path against the running test program
 * and its checkout. The fixture builds empty install and checkout folders before each of its tests
 * and removes them afterwards; the tests add the files they need.
 */
#include "core/asset_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/module_file.h"
#include "testing/test_process.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

class AssetPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("lumora_assets_" + std::to_string(testing::this_process_id()));
        // Clears what an earlier run with the same id may have left; a stray file could change
        // which candidate wins.
        fs::remove_all(root_);
        library_ = root_ / "install";
        source_ = root_ / "checkout";
        for (const fs::path& folder : {library_ / "assets", source_ / "src" / "engine", source_ / "assets" / "models"}) {
            fs::create_directories(folder);
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    static void touch(const fs::path& path) { std::ofstream(path) << "x"; }
    std::string library_dir() const { return library_.string() + PATH_SEPARATOR; }
    std::string find(const std::string& name) const { return asset_path_in(name, library_dir(), source_.string()); }

    fs::path root_, library_, source_;
};

// Files are added from the last candidate to the first and stay in place, so each new one must win
// over those added before it.
TEST_F(AssetPathTest, CandidatesAreTriedInOrder) {
    touch(source_ / "assets" / "models" / "m.onnx");
    EXPECT_EQ(find("m.onnx"), (source_ / "assets" / "models" / "m.onnx").string());
    touch(source_ / "src" / "engine" / "m.onnx");
    EXPECT_EQ(find("m.onnx"), (source_ / "src" / "engine" / "m.onnx").string());
    touch(library_ / "assets" / "m.onnx");
    EXPECT_EQ(find("m.onnx"), (library_ / "assets" / "m.onnx").string());
    touch(library_ / "m.onnx");
    EXPECT_EQ(find("m.onnx"), (library_ / "m.onnx").string());
}

TEST_F(AssetPathTest, AFolderNamedLikeTheFileIsSkipped) {
    // The folder sits at the first candidate, so the search must pass over it to the file at the
    // second.
    fs::create_directories(library_ / "smooth.hlsl");
    touch(library_ / "assets" / "smooth.hlsl");
    EXPECT_EQ(find("smooth.hlsl"), (library_ / "assets" / "smooth.hlsl").string());
}

TEST_F(AssetPathTest, AMissingFileFallsBackToTheLibraryFolder) {
    EXPECT_EQ(find("nowhere.onnx"), library_dir() + "nowhere.onnx");
}

TEST(ModuleDir, EndsWithASeparatorAndHoldsThisProgram) {
    const std::string dir = module_dir();
    // Ends the test on an empty string, where back() would be undefined.
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), PATH_SEPARATOR[0]);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(dir_of("/opt/lumora/liblumora-engine.so"), "/opt/lumora/");
    EXPECT_EQ(dir_of("C:\\Program Files\\X\\lumora-engine.dll"), "C:\\Program Files\\X\\");
    EXPECT_EQ(dir_of("lumora-engine.dll"), "");
}

TEST(AssetPath, FallsBackToTheCheckoutThatBuiltIt) {
    // Nothing named CMakeLists.txt sits beside the test program, but one sits in the checkout's src/engine.
    const std::string separator = PATH_SEPARATOR;
    // The results are compared as text, so the expected path needs the same separators as
    // asset_path_in uses.
    EXPECT_EQ(asset_path("CMakeLists.txt"),
              std::string(LUMORA_SOURCE_ROOT) + separator + "src" + separator + "engine" + separator + "CMakeLists.txt");
}

}  // namespace
}  // namespace lumora
