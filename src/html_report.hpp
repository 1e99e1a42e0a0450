#pragma once

#include "contact_file.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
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

// Large blocks mean few system calls.
using io_block = std::array<char, std::size_t{64} * 1024>;

// What a page is made with. The program takes it with the rest of a run's
// memory, before any file is touched, and never on the stack, which a tight
// limit (ulimit -s) would overflow.
struct report_blocks {
    // The data file's stream buffer: records go out and come back through it.
    io_block records_stream_buffer;
    // Where the page is gathered on its way out.
    io_block page_rows;
};

// Reads the records that `stored` tells of back from the data file's start,
// into a page written to `page`, gathered in `rows`. The page is finished
// either way; a data file that no longer holds those very records fails
// ("shorter", or "changed"). Closes neither file.
[[nodiscard]] std::optional<file_failure> write_report(std::FILE* data, const records_tally& stored, std::FILE* page,
                                                       io_block& rows);

}  // namespace rubrica
