/*
 * Runs the entry loop: each pass shows the introduction, reads up to three words into a zeroed
 * record, appends it and asks for a key. Words come from the input stream but the answer comes
 * through the read_key callback, so text typed ahead as words can't answer the question. End of
 * input travels up as a count of filled fields, while a failed append ends the loop with its
 * error.
 */
#include "entry_dialogue.hpp"

#include "utf8.hpp"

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

// How many fields were filled before input ended.
std::size_t read_contact(const dialogue_terminal& console, contact_record& record)
{
    std::size_t filled = 0;
    for (const auto& [prompt, field] : field_prompts) {
        // The first prompt went out with the introduction in enter_contacts, so only the later
        // ones are written here.
        if (filled > 0) {
            console.screen << prompt;
        }
        if (read_word(console.words, record.*field) == word_result::end_of_input) {
            break;
        }
        ++filled;
    }
    return filled;
}

}  // namespace

word_result read_word(std::istream& words, contact_field& field)
{
    // Skips leading whitespace; the word buffer puts the prompt on the screen before it waits.
    const std::istream::sentry word_start{words};
    if (!word_start) {
        return word_result::end_of_input;
    }
    std::streambuf& source = *words.rdbuf();
    std::size_t length = 0;
    // sgetc peeks and snextc steps forward before peeking, so the separator that ends the word
    // stays unread for the next sentry to skip.
    for (int next = source.sgetc();; next = source.snextc()) {
        if (next == std::streambuf::traits_type::eof()) {
            // The word just read still counts as stored; this bit makes the next call's sentry
            // fail.
            words.setstate(std::ios::eofbit);
            break;
        }
        if (is_word_separator(next)) {
            break;
        }
        if (length < field_text_max) {
            field[length] = static_cast<char>(next);
        }
        // Counts dropped bytes too: a 25-byte word stores 19 but leaves length at 25, which tells
        // the code below that it was cut.
        ++length;
    }
    std::size_t kept = length;
    if (length > field_text_max) {
        kept = field_text_max - utf8::unfinished_character({field.data(), field_text_max});
    }
    // At most 19 of the 20 bytes are kept, so a terminator always follows, and the bytes of a
    // character cut short are wiped.
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(kept), field.end(), '\0');
    return word_result::stored;
}

std::error_code enter_contacts(records_file& records, const dialogue_terminal& console)
{
    for (;;) {
        console.clear_screen();
        console.screen << introduction << field_prompts[0].prompt;
        contact_record record{};
        const std::size_t filled = read_contact(console, record);
        // Input ended before any name, so no blank record is appended.
        if (filled == 0) {
            return {};
        }
        if (const std::error_code error = records.append(record)) {
            return error;
        }
        if (filled < field_prompts.size()) {
            return {};  // input ended mid-contact; what was typed is kept
        }
        // The key read puts it on the screen before it waits.
        console.screen << another_contact_question;
        const std::optional<unsigned char> key = console.read_key();
        if (!key || std::tolower(*key) != 's') {
            console.discard_typed_keys();
            return {};
        }
    }
}

}  // namespace rubrica
