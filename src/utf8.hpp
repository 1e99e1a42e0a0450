#pragma once

// The rules of UTF-8, in one place: how long a character is, which bytes
// may follow its first, and which forms are not characters at all (overlong
// forms, surrogates, anything past U+10FFFF).

#include <cstddef>
#include <string_view>

namespace rubrica::utf8 {

struct character {
    // Its bytes; 0 where the text starts with no well-formed character.
    std::size_t length = 0;
    char32_t code = 0;
};

// The well-formed character that starts `text`, if any.
[[nodiscard]] character first_character(std::string_view text) noexcept;

// How many bytes at the end of `kept` begin a character that a cut left
// unfinished, when they are well-formed so far; 0 otherwise. Only the kept
// bytes count: what the cut dropped is never judged.
[[nodiscard]] std::size_t unfinished_character(std::string_view kept) noexcept;

}  // namespace rubrica::utf8
