#pragma once

namespace rubrica {

// The whole program: contacts in, page out. Returns the exit status.
[[nodiscard]] int run_program();

}  // namespace rubrica
