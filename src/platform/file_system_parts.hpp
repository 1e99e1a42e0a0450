#pragma once

// What the shared part of the file-system primitives asks of each
// platform's: for file_system*.cpp alone.

#include "platform/file_system.hpp"

namespace rubrica::platform {

// fdopen's way, the descriptor left open on failure; stream_of is the checked way.
[[nodiscard]] std::FILE* stream_on(int file, const char* mode) noexcept;
// One read, of as much as the system gives at once; none at the file's end.
[[nodiscard]] block_read read_some_at(int file, std::uint64_t offset, std::span<char> block) noexcept;

}  // namespace rubrica::platform
