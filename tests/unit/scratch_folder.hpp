#pragma once

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace rubrica {

// Runs a test in a fresh folder of its own, where the program's files live.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        std::random_device entropy;
        folder_ = fs::temp_directory_path() / ("rubrica-unit-" + std::to_string(entropy()));
        ASSERT_TRUE(fs::create_directory(folder_));
        previous_ = fs::current_path();
        fs::current_path(folder_);
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    static void write_file(const char* name, const std::string& bytes) { rubrica_test::write_file(name, bytes); }
    static std::string read_file(const char* name) { return rubrica_test::read_file(name); }
    // A text file, such as the page, with the platform's line ends read as "\n".
    static std::string read_text_file(const char* name)
    {
        std::ifstream in{name};
        return {std::istreambuf_iterator<char>{in}, {}};
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

}  // namespace rubrica
