// Test fixture for output_pref: a private folder named by the platform's location variable (the same
// variable the camera's reader follows, platform_testing.h), restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform_testing.h"
#include "testing/test_process.h"

namespace lumora::testing {

class OutputPrefTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = get_environment(PREFERENCE_FOLDER_VARIABLE);
        if (old != nullptr) saved_ = old;
        set_environment(PREFERENCE_FOLDER_VARIABLE, root().string().c_str());
    }
    void TearDown() override {
        set_environment(PREFERENCE_FOLDER_VARIABLE, saved_ ? saved_->c_str() : nullptr);
    }
    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path file() const { return root() / "Lumora" / "output.cfg"; }
    void write(const std::string& content) {
        std::filesystem::create_directories(root() / "Lumora");
        std::ofstream(file(), std::ios::binary) << content;
    }

    TempFolder root_;
    std::optional<std::string> saved_;
};

}  // namespace lumora::testing
