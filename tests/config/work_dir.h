#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <string>

// Runs each test in a fresh temporary working directory, since the alarm-signal map file
// is looked up relative to it; the previous directory comes back afterwards.
class InWorkDir : public testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::string pattern = testing::TempDir() + "zel-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
    }

    void TearDown() override {
        std::filesystem::current_path(previous_);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Writes a file below the working directory, creating its folders.
    static void write_file(const std::string& path, const std::string& text) {
        const std::filesystem::path file(path);
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }

    std::filesystem::path previous_;
    std::filesystem::path dir_;
};
