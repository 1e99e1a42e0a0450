#pragma once

#include "contact_file.hpp"

#include <iosfwd>
#include <optional>

namespace rubrica {

// One line naming the file and the reason, for standard error.
void report_failure(std::ostream& errors, const file_failure& failure);

// The data file's size in bytes, taken at its end.
[[nodiscard]] std::optional<long> measure_size(std::FILE* file) noexcept;

// The whole program: contacts in, page out. Returns the exit status.
[[nodiscard]] int run_program();

}  // namespace rubrica
