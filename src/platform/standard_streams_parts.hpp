#pragma once

// What the shared part of the standard streams asks of each platform's own
// file (posix/standard_streams.cpp, windows/standard_streams.cpp).

#include "platform/standard_streams.hpp"

#include <cstddef>

namespace rubrica::platform {

// The standard descriptors, with interruptions by signals taken care of:
// a count of bytes moved, or -1 with errno. Each platform has its own.
[[nodiscard]] long write_standard_output(const char* bytes, std::size_t count) noexcept;
[[nodiscard]] long read_standard_input(char* bytes, std::size_t count, typed_text_state& typed) noexcept;
// Whether the next read of standard input is sure to return at once, with
// no wait for the user; false when it can't be told.
[[nodiscard]] bool words_waiting(typed_text_state& typed) noexcept;
// Whether standard output is a terminal whose foreground job is this
// process's: where text shown again after a stop belongs. Never without
// job control (Windows).
[[nodiscard]] bool screen_in_the_foreground() noexcept;

}  // namespace rubrica::platform
