// Any record bytes: each cell of the row, once unescaped, is the field's text
// up to its terminator (at most 19 bytes), and no cell holds raw markup.

#include "html_report.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Undoes the escaping in one pass from left to right. What a reference turns into is not looked at
// again, so "&amp;lt;" gives "&lt;" and not "<".
std::string unescape(std::string_view cell)
{
    static constexpr std::pair<std::string_view, char> references[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string text;
    for (std::size_t at = 0; at < cell.size();) {
        bool replaced = false;
        for (const auto& [reference, character] : references) {
            // Near the end substr gives fewer bytes, so a reference cut short doesn't match and
            // its ampersand aborts below.
            if (cell.substr(at, reference.size()) == reference) {
                text += character;
                at += reference.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            if (cell[at] == '&') {
                std::abort();  // a bare ampersand would start a reference of its own
            }
            text += cell[at++];
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    rubrica::contact_record record{};
    // Short input leaves the remaining bytes zero, and input beyond the record is ignored. A field
    // may come without any zero byte, which puts the 19-byte limit to the test.
    std::memcpy(&record, data, size < sizeof record ? size : sizeof record);
    std::array<char, rubrica::row_room> buffer{};
    // The returned count sets the string's length, so zero bytes inside the row would be kept and
    // compared too.
    const std::string row{buffer.data(), rubrica::write_table_row(buffer, record)};

    constexpr std::string_view open_cell = "<td align='center'>";
    constexpr std::string_view close_cell = "</td>";
    const rubrica::contact_field* const fields[] = {&record.nome, &record.cognome, &record.eta};
    // Moves past each closed cell, so the cells must come in the order of the fields.
    std::size_t at = 0;
    for (const rubrica::contact_field* field : fields) {
        const std::size_t start = row.find(open_cell, at);
        if (start == std::string::npos) {
            std::abort();
        }
        const std::size_t text_start = start + open_cell.size();
        const std::size_t end = row.find(close_cell, text_start);
        if (end == std::string::npos) {
            std::abort();
        }
        const std::string_view cell = std::string_view{row}.substr(text_start, end - text_start);
        // The ampersand is missing here because references need it; unescape checks that one.
        if (cell.find_first_of("<>\"'") != std::string_view::npos) {
            std::abort();
        }
        const std::string_view text = rubrica::field_text(*field);
        if (text.size() > 19 || unescape(cell) != text) {
            std::abort();
        }
        at = end + close_cell.size();
    }
    // Only the row's end may follow the third cell, so a fourth cell or stray text aborts.
    if (row.substr(at) != "\n</tr>") {
        std::abort();
    }
    return 0;
}
