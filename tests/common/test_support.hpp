#pragma once

// Small things every test file wants the same way.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>

namespace rubrica_test {

// The wait status of a program that called exit(0).
inline constexpr int exited_ok = 0;
// The exit status of a run that told a failure.
inline constexpr int failed = 1;

// A file's bytes, as they are; empty when there is no such file.
inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out{path, std::ios::binary | std::ios::trunc};
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A case of a table, in gtest's messages, by its `name` field. A test file
// brings it in beside its tables with `using rubrica_test::PrintTo;`.
template <typename Case>
    requires requires(const Case& test) { test.name; }
void PrintTo(const Case& test, std::ostream* out)
{
    *out << test.name;
}

// Names each case of a table after its `name` field, so a failure says which row.
struct case_name {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return std::string{info.param.name};
    }
};

}  // namespace rubrica_test
