#include "html_report.hpp"

#include "file_failure.hpp"
#include "platform/file_system.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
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

// Where the copying of a field stops: at its terminator, or at a character
// that becomes a reference. A mark is all ones or all zeros, so that eight
// are looked at as one word.
using stop_mark = unsigned char;

[[nodiscard]] constexpr stop_mark mark_of(char character) noexcept
{
    // The least of these is zero only where the byte is one of the stops:
    // a form that compilers turn into vector code, many bytes at once. The
    // pairs '&' and '\'', '<' and '>', differ in one bit each, which is set
    // before they are compared.
    const auto byte = static_cast<unsigned char>(character);
    unsigned char least = byte;
    least = std::min<unsigned char>(least, byte ^ '"');
    least = std::min<unsigned char>(least, (byte | ('&' ^ '\'')) ^ '\'');
    least = std::min<unsigned char>(least, (byte | ('<' ^ '>')) ^ '>');
    return least == 0 ? stop_mark{0xff} : stop_mark{0};
}

// The stops are the terminator and exactly the bytes that become references.
constexpr bool stops_match_references()
{
    for (int code = 0; code < 256; ++code) {
        const char character = static_cast<char>(code);
        const bool becomes_reference = html_pieces.at(static_cast<unsigned char>(character)).size != 1;
        if ((mark_of(character) != 0) != (code == 0 || becomes_reference)) {
            return false;
        }
    }
    return true;
}
static_assert(stops_match_references());

[[nodiscard]] std::size_t first_marked(std::uint64_t marks) noexcept
{
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(marks) : std::countl_zero(marks);
    return static_cast<std::size_t>(bit) / 8;
}

// Records beside a mark for each of their bytes, a batch at a time. A
// field is found by where it starts among the records' bytes.
class marked_records {
public:
    // With the record after them, 64 records: their bytes are a whole
    // number of vectors, so that no scalar loop is needed for the rest.
    static constexpr std::size_t capacity = 63;
    using window = std::span<const contact_record, capacity + 1>;

    marked_records() = default;
    // Not copied: the records it looks at may be in its own array.
    marked_records(const marked_records&) = delete;
    marked_records& operator=(const marked_records&) = delete;
    marked_records(marked_records&&) = delete;
    marked_records& operator=(marked_records&&) = delete;
    ~marked_records() = default;

    // Takes the first records, as many as fit, and marks them. How many it took.
    std::size_t take(std::span<const contact_record> records) noexcept
    {
        // Where they are, when a record follows them to be read past;
        // else copied, in front of records that are only read past.
        if (records.size() > capacity) {
            records_ = records.first<capacity + 1>();
        } else {
            std::copy(records.begin(), records.end(), spare_.begin());
            records_ = spare_;
        }
        mark();
        return std::min(records.size(), capacity);
    }

    // The bytes of the records taken, then those read past, so that a
    // field's width read from any byte of a field stays inside.
    [[nodiscard]] std::span<const char> bytes() const noexcept
    {
        return {reinterpret_cast<const char*>(records_.data()), records_.size_bytes()};
    }

    // Where the copying of the field that starts at `field` stops next, at
    // `from` or after it, and at the end of the text a field may hold at
    // the latest.
    [[nodiscard]] std::size_t next_stop(std::size_t field, std::size_t from) const noexcept
    {
        for (std::size_t at = from; at < field_text_max; at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, std::span{marks_}.subspan(field + at, 8).data(), 8);
            if (word != 0) {
                return std::min(at + first_marked(word), field_text_max);
            }
        }
        return field_text_max;
    }

private:
    static constexpr std::size_t chunk_size = 16;

    // A chunk at a time, through arrays of its own: a loop of a fixed length
    // over memory nothing else can be is one that compilers make vector
    // code of at every level of optimization.
    void mark() noexcept
    {
        static_assert(sizeof marks_ % chunk_size == 0);
        const std::span<const char> every_byte = bytes();
        for (std::size_t at = 0; at < marks_.size(); at += chunk_size) {
            std::array<char, chunk_size> chunk{};
            std::array<stop_mark, chunk_size> chunk_marks{};
            std::memcpy(chunk.data(), every_byte.subspan(at, chunk_size).data(), chunk_size);
            std::transform(chunk.begin(), chunk.end(), chunk_marks.begin(), mark_of);
            std::memcpy(std::span{marks_}.subspan(at, chunk_size).data(), chunk_marks.data(), chunk_size);
        }
    }

    std::array<contact_record, capacity + 1> spare_{};
    window records_{spare_};
    std::array<stop_mark, sizeof spare_> marks_{};
};

// Fills a row from the front. Each stretch of a field's text is copied a
// field's width at a time, and what follows it is written over next: the
// room past the longest row leaves space for that.
class row_writer {
public:
    explicit row_writer(std::span<char, row_room> row) noexcept : row_{row} {}

    void put(std::string_view text) noexcept
    {
        std::memcpy(row_.subspan(used_).data(), text.data(), text.size());
        used_ += text.size();
    }
    // Most fields have nothing to escape: then the whole field takes one copy.
    void put_field(const marked_records& records, std::size_t field_start) noexcept
    {
        const std::span<const char> field = records.bytes().subspan(field_start);
        for (std::size_t from = 0;;) {
            std::memcpy(row_.subspan(used_).data(), field.subspan(from, field_size).data(), field_size);
            const std::size_t stop = records.next_stop(field_start, from);
            used_ += stop - from;
            if (stop == field_text_max || field[stop] == '\0') {
                return;
            }
            const html_piece& piece = html_pieces.at(static_cast<unsigned char>(field[stop]));
            std::memcpy(row_.subspan(used_).data(), piece.text.data(), piece.text.size());
            used_ += piece.size;
            from = stop + 1;
        }
    }
    [[nodiscard]] std::size_t used() const noexcept { return used_; }

private:
    std::span<char, row_room> row_;
    std::size_t used_ = 0;
};

// The row of the record at `index` among those taken: its fields in the
// order the record holds them, nome, cognome, eta.
[[nodiscard]] std::size_t write_row(std::span<char, row_room> row, const marked_records& records,
                                    std::size_t index) noexcept
{
    static_assert(offsetof(contact_record, cognome) == field_size && offsetof(contact_record, eta) == 2 * field_size);
    const std::size_t record_start = index * record_size;
    row_writer out{row};
    out.put(row_start);
    out.put_field(records, record_start);
    out.put(cell_break);
    out.put_field(records, record_start + field_size);
    out.put(cell_break);
    out.put_field(records, record_start + 2 * field_size);
    out.put(row_end);
    return out.used();
}

}  // namespace

std::size_t write_table_row(std::span<char, row_room> row, const contact_record& record) noexcept
{
    marked_records records;
    (void)records.take(std::span{&record, 1});
    return write_row(row, records, 0);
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
    [[nodiscard]] std::error_code add_rows(std::span<const contact_record> records) noexcept
    {
        while (!records.empty()) {
            const std::size_t taken = marked_.take(records);
            records = records.subspan(taken);
            for (std::size_t index = 0; index < taken; ++index) {
                if (const std::error_code error = make_room(row_room)) {
                    return error;
                }
                used_ += write_row(std::span{block_}.subspan(used_).first<row_room>(), marked_, index);
            }
        }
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
    marked_records marked_;
};

}  // namespace

std::optional<file_failure> write_report(records_reader& records, std::FILE* page, io_block& rows)
{
    // The page goes out a block at a time, straight to the file: no byte is copied twice.
    (void)std::setvbuf(page, nullptr, _IONBF, 0);
    page_output out{page, rows};
    if (const std::error_code error = out.add_text(page_head)) {
        return file_failure{page_file_name, error};
    }
    // Many records a read, few reads for the largest file.
    std::array<contact_record, 1024> batch{};
    // A data file cut or changed since ends the table early, and the page is still finished.
    std::error_code records_failure;
    for (records_batch read = records.next_batch(batch); read.count > 0 || read.failure;
         read = records.next_batch(batch)) {
        if (const std::error_code error = out.add_rows(std::span{batch}.first(read.count))) {
            return file_failure{page_file_name, error};
        }
        records_failure = read.failure;
    }
    if (const std::error_code error = out.add_text(page_tail)) {
        return file_failure{page_file_name, error};
    }
    if (const std::error_code error = out.flush()) {
        return file_failure{page_file_name, error};
    }
    if (records_failure) {
        return file_failure{data_file_name, records_failure};
    }
    return std::nullopt;
}

}  // namespace rubrica
