#pragma once

#include <span>

namespace rubrica {

// The whole program: contacts in, page out. Returns the exit status.
// `--help` (`-h`) or `--version` (`-V`) only prints; any other argument is
// refused with status 2, before any file is touched.
[[nodiscard]] int run_program(std::span<const char* const> arguments);

}  // namespace rubrica
