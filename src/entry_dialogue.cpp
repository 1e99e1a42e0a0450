#include "entry_dialogue.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <istream>
#include <ostream>
#include <string_view>

namespace rubrica {

namespace {

constexpr std::string_view introduction =
    "\n\tVasselko Tobrendo 3 as INF DUZO Gulvano Quenzaro - Milano -  28-4-'10\n"
    "\n\n\tProva sulla creazione di un file binario contenente i seguenti dati :\n\n"
    "\tnome ; cognome ; eta'\n"
    "\n\tutilizzando le funzioni fwrite() per la scrittura\n\n\te fread() per la lettura da file\n"
    "\n\n\tDati contatto : \n";

constexpr std::string_view another_contact_question = "\n\n\tVuoi inserire unaltro contatto (s / n) ? ";

struct field_prompt {
    std::string_view prompt;
    contact_field contact_record::*field;
};

constexpr std::array<field_prompt, 3> field_prompts{{
    {"\n\tnome : ", &contact_record::nome},
    {"\n\tcognome : ", &contact_record::cognome},
    {"\n\teta : ", &contact_record::eta},
}};

// The classic locale's whitespace, which `>>` stops at.
constexpr bool is_word_separator(int byte) noexcept
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

constexpr bool is_utf8_continuation(unsigned char byte) noexcept
{
    return (byte & 0xC0U) == 0x80U;
}

// Follows a byte sequence and tells whether it is well-formed UTF-8:
// no stray continuation, no overlong form, no surrogate, nothing past U+10FFFF.
class utf8_validator {
public:
    void feed(unsigned char byte) noexcept
    {
        if (broken_) {
            return;
        }
        if (pending_ > 0) {
            if (byte < next_min_ || byte > next_max_) {
                broken_ = true;
                return;
            }
            --pending_;
            next_min_ = 0x80;
            next_max_ = 0xBF;
            return;
        }
        if (byte < 0x80) {
            return;
        }
        if (byte < 0xC2 || byte > 0xF4) {
            broken_ = true;
            return;
        }
        pending_ = byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
        next_min_ = byte == 0xE0 ? 0xA0 : byte == 0xF0 ? 0x90 : 0x80;
        next_max_ = byte == 0xED ? 0x9F : byte == 0xF4 ? 0x8F : 0xBF;
    }
    [[nodiscard]] bool valid() const noexcept { return !broken_ && pending_ == 0; }

private:
    int pending_ = 0;
    unsigned char next_min_ = 0x80;
    unsigned char next_max_ = 0xBF;
    bool broken_ = false;
};

// How many fields were filled before input ended.
std::size_t read_contact(const dialogue_terminal& terminal, contact_record& record)
{
    std::size_t filled = 0;
    for (const auto& [prompt, field] : field_prompts) {
        if (filled > 0) {
            terminal.screen << prompt;
        }
        if (read_word(terminal.words, record.*field) == word_result::end_of_input) {
            break;
        }
        ++filled;
    }
    return filled;
}

}  // namespace

word_result read_word(std::istream& words, contact_field& field)
{
    // Flushes the prompt through the tie and skips leading whitespace.
    const std::istream::sentry word_start{words};
    if (!word_start) {
        return word_result::end_of_input;
    }
    std::streambuf& source = *words.rdbuf();
    utf8_validator utf8;
    std::size_t length = 0;
    std::size_t last_character_start = 0;  // within the bytes kept
    for (int next = source.sgetc();; next = source.snextc()) {
        if (next == std::streambuf::traits_type::eof()) {
            words.setstate(std::ios::eofbit);
            break;
        }
        if (is_word_separator(next)) {
            break;
        }
        const auto byte = static_cast<unsigned char>(next);
        if (length <= field_text_max) {
            if (!is_utf8_continuation(byte)) {
                last_character_start = length;
            }
            if (length < field_text_max) {
                field[length] = static_cast<char>(byte);
            }
        }
        utf8.feed(byte);
        ++length;
    }
    std::size_t kept = length;
    if (length > field_text_max) {
        // Where the cut falls inside a character, keep only the characters before it.
        kept = utf8.valid() ? last_character_start : field_text_max;
    }
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(kept), field.end(), '\0');
    return word_result::stored;
}

std::error_code enter_contacts(std::FILE* data_file, const dialogue_terminal& terminal)
{
    for (;;) {
        terminal.clear_screen();
        terminal.screen << introduction << field_prompts[0].prompt;
        contact_record record{};
        const std::size_t filled = read_contact(terminal, record);
        if (filled == 0) {
            return {};
        }
        if (const std::error_code error = append_record(data_file, record)) {
            return error;
        }
        if (filled < field_prompts.size()) {
            return {};  // input ended mid-contact; what was typed is kept
        }
        terminal.screen << another_contact_question << std::flush;
        const std::optional<unsigned char> key = terminal.read_key();
        if (!key || std::tolower(*key) != 's') {
            terminal.discard_typed_keys();
            return {};
        }
    }
}

}  // namespace rubrica
