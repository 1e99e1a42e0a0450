#pragma once

#include "contact_file.hpp"
#include "file_failure.hpp"
#include "records_file.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

namespace rubrica {

inline constexpr std::string_view row_start = "<tr>\n\t<td align='center'>";
inline constexpr std::string_view cell_break = "</td>\n\t<td align='center'>";
inline constexpr std::string_view row_end = "</td>\n</tr>";

// The longest row: every byte of every field written as the longest reference, "&quot;".
inline constexpr std::size_t max_row_size =
    row_start.size() + 2 * cell_break.size() + row_end.size() + 3 * field_text_max * 6;

// The room a row is written in: the longest row, and a field's width more,
// which the writing may fill past the row's end before it is finished.
inline constexpr std::size_t row_room = max_row_size + field_size;

// Writes the table row of one contact and returns how many bytes it took.
// Characters that mean something in HTML become references, so a contact
// shows as typed and never becomes markup; every other byte stays as it is.
[[nodiscard]] std::size_t write_table_row(std::span<char, row_room> row, const contact_record& record) noexcept;

// Writes the page of the records that `records` reads back, a batch at a
// time, to `page`, gathered a block at a time in `rows`, so that memory
// stays flat however many contacts there are. The page is finished either
// way; the data file's failure is told after the page's own.
[[nodiscard]] std::optional<file_failure> write_report(records_reader& records, std::FILE* page, io_block& rows);

}  // namespace rubrica
