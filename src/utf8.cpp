#include "utf8.hpp"

namespace rubrica::utf8 {

namespace {

[[nodiscard]] constexpr bool is_continuation(unsigned char byte) noexcept
{
    return (byte & 0xC0U) == 0x80U;
}

// The length of the character that starts with `lead`, or 1 for a byte
// that starts none (ASCII, a continuation, a byte never used).
[[nodiscard]] constexpr std::size_t length_from(unsigned char lead) noexcept
{
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    return lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
}

// Whether the byte after `lead` keeps the character well-formed: a
// continuation, and no overlong form, no surrogate, nothing past U+10FFFF.
[[nodiscard]] constexpr bool second_byte_fits(unsigned char lead, unsigned char second) noexcept
{
    const unsigned low = lead == 0xE0 ? 0xA0U : lead == 0xF0 ? 0x90U : 0x80U;
    const unsigned high = lead == 0xED ? 0x9FU : lead == 0xF4 ? 0x8FU : 0xBFU;
    return second >= low && second <= high;
}

[[nodiscard]] unsigned char byte_at(std::string_view text, std::size_t at) noexcept
{
    return static_cast<unsigned char>(text[at]);
}

}  // namespace

character first_character(std::string_view text) noexcept
{
    if (text.empty()) {
        return {};
    }
    const unsigned char lead = byte_at(text, 0);
    const std::size_t length = length_from(lead);
    if (length == 1) {
        return lead < 0x80 ? character{1, lead} : character{};
    }
    if (text.size() < length || !second_byte_fits(lead, byte_at(text, 1))) {
        return {};
    }
    // The lead's own bits: five, four or three of them.
    char32_t code = lead & (0x7FU >> length);
    for (std::size_t at = 1; at < length; ++at) {
        if (!is_continuation(byte_at(text, at))) {
            return {};
        }
        code = (code << 6U) | (byte_at(text, at) & 0x3FU);
    }
    return {length, code};
}

std::size_t unfinished_character(std::string_view kept) noexcept
{
    // The character's lead is at most three bytes back; continuations follow it.
    std::size_t back = 1;
    while (back < 3 && back < kept.size() && is_continuation(byte_at(kept, kept.size() - back))) {
        ++back;
    }
    if (back > kept.size()) {
        return 0;
    }
    const unsigned char lead = byte_at(kept, kept.size() - back);
    if (is_continuation(lead) || length_from(lead) <= back) {
        return 0;  // a whole character, or no lead where one could be
    }
    if (back >= 2 && !second_byte_fits(lead, byte_at(kept, kept.size() - back + 1))) {
        return 0;
    }
    return back;
}

}  // namespace rubrica::utf8
