#include "html_report.hpp"

#include "console.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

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

// Large blocks mean few system calls; on the stack they cost no allocation.
constexpr std::size_t io_block = std::size_t{128} * 1024;

// What each byte becomes in the page: itself, or for the characters that
// mean something in HTML, a reference. Every entry is copied whole and the
// write position moves by its size: escaping adds no branch per byte.
struct html_piece {
    std::array<char, 7> text;
    std::uint8_t size;
};

constexpr void set_piece(std::array<html_piece, 256>& pieces, char character, std::string_view text)
{
    html_piece& piece = pieces.at(static_cast<unsigned char>(character));
    std::copy(text.begin(), text.end(), piece.text.begin());
    piece.size = static_cast<std::uint8_t>(text.size());
}

constexpr std::array<html_piece, 256> make_html_pieces()
{
    std::array<html_piece, 256> pieces{};
    for (int code = 0; code < 256; ++code) {
        const char character = static_cast<char>(code);
        set_piece(pieces, character, {&character, 1});
    }
    set_piece(pieces, '&', "&amp;");
    set_piece(pieces, '<', "&lt;");
    set_piece(pieces, '>', "&gt;");
    set_piece(pieces, '"', "&quot;");
    set_piece(pieces, '\'', "&#39;");
    return pieces;
}

constexpr std::array<html_piece, 256> html_pieces = make_html_pieces();

// Fills a row from the front. A cell is always followed by the row's fixed
// text, which leaves room for the whole last piece of a cell.
class row_writer {
public:
    explicit row_writer(std::span<char, max_row_size> row) noexcept : row_{row} {}

    void put(std::string_view text) noexcept
    {
        std::memcpy(row_.subspan(used_).data(), text.data(), text.size());
        used_ += text.size();
    }
    // The field's text up to its terminator, as field_text gives it, in one pass.
    void put_field(const contact_field& field) noexcept
    {
        for (std::size_t at = 0; at < field_text_max && field.at(at) != '\0'; ++at) {
            const html_piece& piece = html_pieces.at(static_cast<unsigned char>(field.at(at)));
            std::memcpy(row_.subspan(used_).data(), piece.text.data(), piece.text.size());
            used_ += piece.size;
        }
    }
    [[nodiscard]] std::size_t used() const noexcept { return used_; }

private:
    std::span<char, max_row_size> row_;
    std::size_t used_ = 0;
};

[[nodiscard]] std::error_code write_text(std::FILE* file, std::string_view text) noexcept
{
    errno = 0;
    if (!text.empty() && std::fwrite(text.data(), text.size(), 1, file) != 1) {
        return last_system_error();
    }
    return {};
}

}  // namespace

std::size_t write_table_row(std::span<char, max_row_size> row, const contact_record& record) noexcept
{
    row_writer out{row};
    out.put(row_start);
    out.put_field(record.nome);
    out.put(cell_break);
    out.put_field(record.cognome);
    out.put(cell_break);
    out.put_field(record.eta);
    out.put(row_end);
    return out.used();
}

std::optional<file_failure> write_report(long data_size)
{
    // Declared first, so it outlives the stream that reads through it.
    std::array<char, io_block> read_buffer;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled by reads
    file_handle data = open_file(data_file_name, "rb");
    if (!data) {
        return file_failure{data_file_name, last_system_error()};
    }
    (void)std::setvbuf(data.get(), read_buffer.data(), _IOFBF, read_buffer.size());
    // Text mode, so line ends are the platform's own.
    file_handle page = open_file(page_file_name, "w");
    if (!page) {
        return file_failure{page_file_name, last_system_error()};
    }
    // The page goes out a block at a time: memory stays flat however many contacts there are.
    std::array<char, io_block> block;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled by rows
    std::size_t used = 0;
    const auto flush_block = [&] {
        const std::error_code error = write_text(page.get(), {block.data(), used});
        used = 0;
        return error;
    };
    if (const std::error_code error = write_text(page.get(), page_head)) {
        return file_failure{page_file_name, error};
    }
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
        if (block.size() - used < max_row_size) {
            if (const std::error_code error = flush_block()) {
                return file_failure{page_file_name, error};
            }
        }
        used += write_table_row(std::span{block}.subspan(used).first<max_row_size>(), record);
    }
    if (const std::error_code error = close_file(std::move(data))) {
        return file_failure{data_file_name, error};
    }
    if (const std::error_code error = flush_block()) {
        return file_failure{page_file_name, error};
    }
    if (const std::error_code error = write_text(page.get(), page_tail)) {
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
