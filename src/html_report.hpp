#pragma once

#include "contact_file.hpp"

#include <cstddef>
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

// Reads the data file's whole records up to data_size back into the page.
[[nodiscard]] std::optional<file_failure> write_report(long data_size);

}  // namespace rubrica
