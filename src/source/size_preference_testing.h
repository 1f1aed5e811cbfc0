// Test fixture for the size preference reader: a private folder named by the platform's location
// variable (platform_testing.h), with Lumora/ made inside it; the variable is restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform_testing.h"
#include "testing/test_process.h"

namespace lumora::testing {

class SizePreferenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = get_environment(PREFERENCE_FOLDER_VARIABLE);
        if (old != nullptr) saved_ = old;
        set_environment(PREFERENCE_FOLDER_VARIABLE, root().string().c_str());
        std::filesystem::create_directories(folder());
    }
    void TearDown() override {
        set_environment(PREFERENCE_FOLDER_VARIABLE, saved_ ? saved_->c_str() : nullptr);
    }
    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path folder() const { return root() / "Lumora"; }
    std::filesystem::path file() const { return folder() / "output.cfg"; }
    void write(const std::string& content) { std::ofstream(file(), std::ios::binary) << content; }

    TempFolder root_;
    std::optional<std::string> saved_;
};

}  // namespace lumora::testing
