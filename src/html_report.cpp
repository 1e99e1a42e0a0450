#include "html_report.hpp"

#include "console.hpp"

#include <cerrno>

namespace rubrica {

namespace {

constexpr std::string_view page_head =
    "<html>\n<head>\n<title>prova</title>\n</head>\n\n<body>\n"
    "<center>\n<font size=6 color='brown'>Vasselko Tobrendo 3 as INF DUZO Gulvano Quenzaro  28-4-10</font>\n"
    "<br><br><table border=1 align='center'>"
    "<tr><td width=150 align='center'><font color='blue'>NOME</font></td>"
    "<td width=150 align='center'><font color='blue'>COGNOME</font></td>"
    "<td width=150 align='center'><font color='blue'>ETA'</font></td></tr>";

constexpr std::string_view page_tail = "\n</table>\n</body>\n</html>";

constexpr long record_bytes = static_cast<long>(record_size);

// The page goes out in blocks of about this size, so memory stays flat
// however many contacts there are.
constexpr std::size_t write_block = std::size_t{64} * 1024;

[[nodiscard]] std::error_code write_text(std::FILE* file, std::string_view text) noexcept
{
    errno = 0;
    if (!text.empty() && std::fwrite(text.data(), text.size(), 1, file) != 1) {
        return last_system_error();
    }
    return {};
}

}  // namespace

void append_escaped(std::string& page, std::string_view text)
{
    for (const char character : text) {
        switch (character) {
        case '&': page += "&amp;"; break;
        case '<': page += "&lt;"; break;
        case '>': page += "&gt;"; break;
        case '"': page += "&quot;"; break;
        case '\'': page += "&#39;"; break;
        default: page += character; break;
        }
    }
}

void append_table_row(std::string& page, const contact_record& record)
{
    page += "<tr>\n\t<td align='center'>";
    append_escaped(page, field_text(record.nome));
    page += "</td>\n\t<td align='center'>";
    append_escaped(page, field_text(record.cognome));
    page += "</td>\n\t<td align='center'>";
    append_escaped(page, field_text(record.eta));
    page += "</td>\n</tr>";
}

std::optional<file_failure> write_report(long data_size)
{
    file_handle data = open_file(data_file_name, "rb");
    if (!data) {
        return file_failure{data_file_name, last_system_error()};
    }
    // Text mode, so line ends are the platform's own.
    file_handle page = open_file(page_file_name, "w");
    if (!page) {
        return file_failure{page_file_name, last_system_error()};
    }
    std::string text;
    text.reserve(write_block + 1024);
    text += page_head;
    contact_record record{};
    // Only whole records make rows; a file that shrank since it was measured ends the table early.
    for (long rows_end = record_bytes; rows_end <= data_size; rows_end += record_bytes) {
        const read_result result = read_record(data.get(), record);
        if (result == read_result::error) {
            return file_failure{data_file_name, last_system_error()};
        }
        if (result == read_result::end) {
            break;
        }
        append_table_row(text, record);
        if (text.size() >= write_block) {
            if (const std::error_code error = write_text(page.get(), text)) {
                return file_failure{page_file_name, error};
            }
            text.clear();
        }
    }
    if (const std::error_code error = close_file(std::move(data))) {
        return file_failure{data_file_name, error};
    }
    text += page_tail;
    if (const std::error_code error = write_text(page.get(), text)) {
        return file_failure{page_file_name, error};
    }
    if (const std::error_code error = close_file(std::move(page))) {
        return file_failure{page_file_name, error};
    }
    return std::nullopt;
}

void show_report()
{
    console::open_page(page_file_name);
}

}  // namespace rubrica
