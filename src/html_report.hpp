#pragma once

#include "contact_file.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace rubrica {

inline constexpr const char* page_file_name = "prova.html";

inline constexpr std::string_view row_start = "<tr>\n\t<td align='center'>";
inline constexpr std::string_view cell_break = "</td>\n\t<td align='center'>";
inline constexpr std::string_view row_end = "</td>\n</tr>";

// The longest row: every byte of every field written as the longest reference, "&quot;".
inline constexpr std::size_t max_row_size =
    row_start.size() + 2 * cell_break.size() + row_end.size() + 3 * field_text_max * 6;

// Writes the table row of one contact and returns how many bytes it took.
// Characters that mean something in HTML become references, so a contact
// shows as typed and never becomes markup; every other byte stays as it is.
[[nodiscard]] std::size_t write_table_row(std::span<char, max_row_size> row, const contact_record& record) noexcept;

// Large blocks mean few system calls. They are taken once per run, not on
// the stack, which a tight limit (ulimit -s) would overflow.
using io_block = std::array<char, std::size_t{64} * 1024>;

// What a page is made with, taken before any file is touched, so that a run
// short of memory stops before it has changed anything.
struct report_blocks {
    // The data file's stream buffer: records go out and come back through it.
    std::unique_ptr<io_block> data_stream = std::make_unique_for_overwrite<io_block>();
    // Where the page is gathered on its way out.
    std::unique_ptr<io_block> page_rows = std::make_unique_for_overwrite<io_block>();
};

// Reads the data file's whole records up to data_size back, from its start,
// into a page written to `page`, gathered in `rows`. Closes neither file.
[[nodiscard]] std::optional<file_failure> write_report(std::FILE* data, long data_size, std::FILE* page,
                                                       io_block& rows);

}  // namespace rubrica
