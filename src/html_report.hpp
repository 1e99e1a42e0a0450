#pragma once

#include "contact_file.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace rubrica {

inline constexpr const char* page_file_name = "prova.html";

// Appends text with the characters that mean something in HTML written as
// references, so a contact shows as typed and never becomes markup.
void append_escaped(std::string& page, std::string_view text);

// Appends the table row of one contact.
void append_table_row(std::string& page, const contact_record& record);

// Reads the data file's whole records up to data_size back into the page.
[[nodiscard]] std::optional<file_failure> write_report(long data_size);

// Opens the finished page in the desktop's browser.
void show_report();

}  // namespace rubrica
