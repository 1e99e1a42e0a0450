#pragma once

// The program's two files by name, and its one way of telling which failed
// and why: a std::error_code, the system's errno where it has a reason, the
// data file's own reasons below where it has none.

#include <iosfwd>
#include <string_view>
#include <system_error>

namespace rubrica {

inline constexpr const char* data_file_name = "prova";
inline constexpr const char* page_file_name = "prova.html";

// A failed file operation: which file, and the reason.
struct file_failure {
    const char* file = nullptr;
    std::error_code reason;
};

// Why the data file can't be used, where the system has no reason of its own.
enum class data_file_error { in_use = 1, shrank, changed, same_file, held_by_another_program };
[[nodiscard]] std::error_code make_error_code(data_file_error error) noexcept;

// The reason as one line of text, without allocating: it is told when
// memory may have run out too.
[[nodiscard]] const char* reason_text(const std::error_code& reason) noexcept;

// A translated sentence with its one `%s` filled with `value`, so that a
// translation may put the value where its language wants it; as it is
// where a translation left the `%s` out.
void write_filled(std::ostream& out, std::string_view text, std::string_view value);

}  // namespace rubrica
