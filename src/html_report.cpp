#include "html_report.hpp"

#include "page_file.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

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

// What each byte becomes in the page: itself, or for the characters that
// mean something in HTML, a reference. Every entry is copied whole, as one
// 8-byte word, and the write position moves by its size: escaping adds no
// branch per byte.
struct html_piece {
    std::array<char, 8> text;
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

// Whether any byte of the text becomes a reference: looked at without a
// branch per byte.
[[nodiscard]] bool needs_escaping(std::string_view text) noexcept
{
    unsigned escaped = 0;
    for (const char byte : text) {
        escaped |= html_pieces.at(static_cast<unsigned char>(byte)).size != 1 ? 1U : 0U;
    }
    return escaped != 0;
}

// Fills a row from the front. A cell is always followed by the row's fixed
// text, which leaves room for the whole 8 bytes of a cell's last piece, or
// for a field copied whole.
class row_writer {
public:
    explicit row_writer(std::span<char, max_row_size> row) noexcept : row_{row} {}

    void put(std::string_view text) noexcept
    {
        std::memcpy(row_.subspan(used_).data(), text.data(), text.size());
        used_ += text.size();
    }
    void put_field(const contact_field& field) noexcept
    {
        const std::string_view text = field_text(field);
        // Most fields have nothing to escape: then the whole field is copied
        // in one go, its terminator and what follows written over next.
        if (!needs_escaping(text)) {
            std::memcpy(row_.subspan(used_).data(), field.data(), field.size());
            used_ += text.size();
            return;
        }
        char* const row = row_.data();
        for (const char byte : text) {
            const html_piece& piece = html_pieces.at(static_cast<unsigned char>(byte));
            std::memcpy(row + used_, piece.text.data(), piece.text.size());  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
            used_ += piece.size;
        }
    }
    [[nodiscard]] std::size_t used() const noexcept { return used_; }

private:
    std::span<char, max_row_size> row_;
    std::size_t used_ = 0;
};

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

namespace {

// The page's bytes on their way out: gathered in a block and written, straight
// to the unbuffered file, whenever the next piece might not fit.
class page_output {
public:
    // The block is left as it is: every byte is written before it is sent.
    page_output(std::FILE* page, io_block& block) noexcept : page_{page}, block_{block} {}

    [[nodiscard]] std::error_code add_text(std::string_view text) noexcept
    {
        if (const std::error_code error = make_room(text.size())) {
            return error;
        }
        std::copy(text.begin(), text.end(), std::span{block_}.subspan(used_).begin());
        used_ += text.size();
        return {};
    }
    [[nodiscard]] std::error_code add_row(const contact_record& record) noexcept
    {
        if (const std::error_code error = make_room(max_row_size)) {
            return error;
        }
        used_ += write_table_row(std::span{block_}.subspan(used_).first<max_row_size>(), record);
        return {};
    }
    [[nodiscard]] std::error_code flush() noexcept
    {
        return platform::write_all(page_, std::span{block_}.first(std::exchange(used_, 0)));
    }

private:
    [[nodiscard]] std::error_code make_room(std::size_t size) noexcept
    {
        return block_.size() - used_ < size ? flush() : std::error_code{};
    }

    std::FILE* page_;
    io_block& block_;
    std::size_t used_ = 0;
};

}  // namespace

std::optional<file_failure> write_report(const records_reader& read_back, std::FILE* page, io_block& rows)
{
    // The page goes out a block at a time, straight to the file: no byte is copied twice.
    (void)std::setvbuf(page, nullptr, _IONBF, 0);
    page_output out{page, rows};
    if (const std::error_code error = out.add_text(page_head)) {
        return file_failure{page_file_name, error};
    }
    // A data file cut or changed since ends the table early, and the page is still finished.
    const read_back_result read = read_back([&out](const contact_record& record) { return out.add_row(record); });
    if (read.handler) {
        return file_failure{page_file_name, read.handler};
    }
    if (const std::error_code error = out.add_text(page_tail)) {
        return file_failure{page_file_name, error};
    }
    if (const std::error_code error = out.flush()) {
        return file_failure{page_file_name, error};
    }
    if (read.records) {
        return file_failure{data_file_name, read.records};
    }
    return std::nullopt;
}

}  // namespace rubrica
