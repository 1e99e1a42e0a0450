#pragma once

#include <span>

namespace rubrica {

// The whole program: contacts in, page out. Returns the exit status.
// `--help` or `--version` alone only prints; any other argument is ignored.
[[nodiscard]] int run_program(std::span<const char* const> arguments);

}  // namespace rubrica
