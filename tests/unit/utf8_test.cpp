// The UTF-8 rules that the word reader and the refused argument's quoting share.

#include "test_support.hpp"
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace rubrica {
namespace {

using rubrica_test::PrintTo;
using rubrica_test::case_name;

// One text is judged from both ends: length and code describe the character at its start,
// unfinished the bytes at its end.
struct utf8_case {
    const char* name;
    std::string_view text;
    // The first character's length and code; 0 for none.
    std::size_t length;
    // A length of 0 is what tells "no character" apart, since a code of 0 is also that of NUL.
    char32_t code;
    // How many bytes at the end a cut there would leave unfinished.
    std::size_t unfinished;
};

class Utf8 : public ::testing::TestWithParam<utf8_case> {};

TEST_P(Utf8, TellsCharactersFromWhatIsNone)
{
    // Only the start of the text is decoded here; the cut at its end is asked for separately
    // below.
    const utf8::character first = utf8::first_character(GetParam().text);
    EXPECT_EQ(first.length, GetParam().length);
    EXPECT_EQ(first.code, GetParam().code);
    EXPECT_EQ(utf8::unfinished_character(GetParam().text), GetParam().unfinished);
}

// "\xc3\xa8" gives 3 * 64 + 0x28 = 0xe8, a whole character with nothing unfinished. "\xe2\x82" has
// a lead byte that calls for three bytes and only two are there, so it is no character yet and 2
// bytes are unfinished. "\xe0\x80" and "\xed\xa0" are short as well, but no third byte could make
// them valid (overlong, surrogate), so they count 0 unfinished. The last literal is split because
// "a" is a hex digit and would otherwise join the escape.
INSTANTIATE_TEST_SUITE_P(
    Rules, Utf8,
    ::testing::Values(utf8_case{"ascii", "a", 1, U'a', 0}, utf8_case{"two_bytes", "\xc3\xa8", 2, U'\u00e8', 0},
                      utf8_case{"three_bytes", "\xe2\x82\xac", 3, U'\u20ac', 0},
                      utf8_case{"four_bytes", "\xf0\x9f\x98\x80", 4, U'\U0001F600', 0},
                      utf8_case{"last_character", "\xf4\x8f\xbf\xbf", 4, U'\U0010FFFF', 0},
                      utf8_case{"c1_control", "\xc2\x9b", 2, U'\u009b', 0},
                      utf8_case{"two_bytes_cut", "\xc3", 0, 0, 1},
                      utf8_case{"three_bytes_cut_after_two", "\xe2\x82", 0, 0, 2},
                      utf8_case{"four_bytes_cut_after_three", "\xf0\x9f\x98", 0, 0, 3},
                      utf8_case{"lone_continuation", "\x80", 0, 0, 0}, utf8_case{"never_used_byte", "\xff", 0, 0, 0},
                      utf8_case{"overlong_two_bytes", "\xc0\xaf", 0, 0, 0},
                      utf8_case{"overlong_three_bytes", "\xe0\x80\xaf", 0, 0, 0},
                      utf8_case{"overlong_three_bytes_cut", "\xe0\x80", 0, 0, 0},
                      utf8_case{"surrogate", "\xed\xa0\x80", 0, 0, 0}, utf8_case{"surrogate_cut", "\xed\xa0", 0, 0, 0},
                      utf8_case{"past_the_last_character", "\xf4\x90\x80\x80", 0, 0, 0},
                      utf8_case{"lead_then_no_continuation", "\xc3" "a", 0, 0, 0}),
    case_name{});

}  // namespace
}  // namespace rubrica
