#pragma once

#include "records_file.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <system_error>

namespace rubrica {

enum class word_result { stored, end_of_input };

// Reads one word as `>>` would: skips whitespace, stops before the next.
// Keeps at most field_text_max bytes, never cutting a UTF-8 character in two,
// and drops the rest of a longer word so the next read starts at the next word.
[[nodiscard]] word_result read_word(std::istream& words, contact_field& field);

// Where the dialogue talks and listens; the program passes the real console.
// Whatever waits for input, words or a key, flushes the screen first.
struct dialogue_terminal {
    std::istream& words;
    std::ostream& screen;
    std::function<void()> clear_screen;
    std::function<std::optional<unsigned char>()> read_key;
    std::function<void()> discard_typed_keys;
};

// Asks for contacts and appends each to the records until the user answers
// anything but "s". Stops early when standard input ends, keeping whatever
// was typed. Fails only when a record can't be written.
[[nodiscard]] std::error_code enter_contacts(records_file& records, const dialogue_terminal& console);

}  // namespace rubrica
