#pragma once

// For the tests and the benchmarks alone: a file opened as fopen opens it,
// into the program's stream handle.

#include "platform/file_system.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace rubrica::platform {

[[nodiscard]] inline opened_stream open_stream(const char* path, const char* mode) noexcept
{
    errno = 0;
    stream_handle stream{std::fopen(path, mode)};
    if (stream) {
        return {std::move(stream), {}};
    }
    return {nullptr, std::error_code{errno != 0 ? errno : EIO, std::generic_category()}};
}

}  // namespace rubrica::platform
