/*
 * Drives the word reader and the whole entry dialogue from strings, so that no console is needed.
 * The reader's cases run through words_read, which collects words until read_word stops storing
 * them. The dialogue's tests call run, which opens the data file, builds a terminal from string
 * streams and callbacks, and leaves the counters, the screen's text and the still open file for
 * the test to look at.
 */
#include "entry_dialogue.hpp"

#include "expected_texts.hpp"
#include "scratch_folder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace rubrica {
namespace {

using rubrica_test::PrintTo;

// Every field that reading `input` word by word fills, as the bytes stored
// before the terminator. Nothing of the field's earlier content may survive.
std::vector<std::string> words_read(const std::string& input)
{
    std::istringstream words{input};
    std::vector<std::string> stored;
    contact_field field;
    field.fill('#');  // a field still holding an earlier, longer entry
    // Ends at the first result other than stored, so words after a failed read would be missing
    // from the list and fail the comparison.
    while (read_word(words, field) == word_result::stored) {
        const std::string_view text = field_text(field);
        EXPECT_EQ(field.back(), '\0');
        // This works only because no input holds a '#' itself: one found here can only be left
        // over from the fill before the read.
        EXPECT_EQ(std::count(field.begin(), field.end(), '#'), 0) << "stale bytes after \"" << text << '"';
        stored.emplace_back(text);
        field.fill('#');
    }
    return stored;
}

// The input is a std::string because one case holds a NUL in its middle; that case gives its
// length, 8, since a plain literal would end at the NUL.
struct word_case {
    const char* name;
    std::string input;
    std::vector<std::string> words;
};

class WordReader : public ::testing::TestWithParam<word_case> {};

TEST_P(WordReader, StoresWhatFormattedExtractionWouldWithinNineteenBytes)
{
    EXPECT_EQ(words_read(GetParam().input), GetParam().words);
}

// The longest text a field can hold: 20 bytes less one for the terminator.
const std::string nineteen = "abcdefghijklmnopqrs";
// "è" is two bytes: nine of them and an "x" make 19, ten of them make 20.
const std::string nine_e = "\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8";

// The cut cases turn on what the first 19 bytes end in. Nine "è" and a tenth make 20 bytes, so the
// 19 kept end in a lone "\xc3", which is dropped and leaves 18. Seventeen "a" and a three-byte
// character also make 20; the two bytes kept of it go, leaving 17. "\xe0\x80" can begin no valid
// character, so it counts as invalid, not unfinished, and all 19 bytes stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordReader,
    ::testing::Values(
        word_case{"empty_input", "", {}},
        word_case{"only_whitespace", " \t\n\v\f\r\n", {}},
        word_case{"every_separator", " uno\tdue\nTre\vquattro\fcinque\rsei ", {"uno", "due", "Tre", "quattro", "cinque", "sei"}},
        word_case{"no_line_end_at_the_end", "Mario", {"Mario"}},
        word_case{"nineteen_bytes_whole", nineteen + " x", {nineteen, "x"}},
        // At exactly 19 bytes nothing was cut, so nothing is judged unfinished.
        word_case{"nineteen_bytes_ending_in_a_lone_lead_byte", std::string(18, 'a') + "\xc3" + " x", {std::string(18, 'a') + "\xc3", "x"}},
        word_case{"nineteen_bytes_ending_in_half_a_character", std::string(17, 'a') + "\xe2\x82", {std::string(17, 'a') + "\xe2\x82"}},
        word_case{"longer_word_cut_and_rest_dropped", nineteen + "tuvwxyz next", {nineteen, "next"}},
        word_case{"cut_never_splits_a_character", "x" + nine_e + "\xc3\xa8" + " y", {"x" + nine_e, "y"}},
        word_case{"cut_between_characters_keeps_nineteen", nine_e + "x" + "\xc3\xa8" + " y", {nine_e + "x", "y"}},
        // Only the kept bytes are judged: what follows the cut may be anything.
        word_case{"unfinished_character_dropped_whatever_follows", nine_e + "\xc3\xa8\xff", {nine_e}},
        word_case{"unfinished_three_byte_character_dropped", std::string(17, 'a') + "\xe2\x82\xac", {std::string(17, 'a')}},
        word_case{"invalid_bytes_at_the_cut_kept_as_typed", std::string(17, 'a') + "\xe0\x80\x80", {std::string(17, 'a') + "\xe0\x80"}},
        word_case{"stray_lead_at_the_cut_kept_as_typed", std::string(18, 'a') + "\xff\xa8", {std::string(18, 'a') + "\xff"}},
        word_case{"other_bytes_kept_as_typed", "%s%n \x01\x7f\xff", {"%s%n", "\x01\x7f\xff"}},
        word_case{"nul_ends_the_text_but_not_the_word", std::string("ab\0cd ef", 8), {"ab", "ef"}}),
    rubrica_test::case_name{});

TEST(WordReader, LeavesTheSeparatorForTheNextRead)
{
    std::istringstream words{"Mario Rossi"};
    contact_field field{};
    ASSERT_EQ(read_word(words, field), word_result::stored);
    EXPECT_EQ(words.peek(), ' ');
}

// A console made of strings: what was shown, and keys handed out in turn.
class FakeTerminal : public ScratchFolder {
protected:
    // The keys are taken by value because the key callback erases each one it hands out. The
    // terminal refers to locals of this call, so it must not outlive it.
    std::error_code run(const std::string& words_typed, std::string keys)
    {
        std::istringstream words{words_typed};
        std::ostringstream screen;
        // The file must be open before the dialogue appends to it, and it stays open afterwards so
        // that a test can still ask for its digest or close it.
        EXPECT_FALSE(records_.open().has_value());
        const dialogue_terminal terminal{
            words,
            screen,
            [this] { ++clears_; },
            [&keys]() -> std::optional<unsigned char> {
                // An empty optional tells the dialogue that there is no key to be had, as opposed
                // to a key it doesn't know.
                if (keys.empty()) {
                    return std::nullopt;
                }
                const auto key = static_cast<unsigned char>(keys.front());
                keys.erase(0, 1);
                return key;
            },
            [this] { ++discards_; }};
        const std::error_code result = enter_contacts(records_, terminal);
        shown_ = screen.str();
        return result;
    }

    [[nodiscard]] long records() const
    {
        // The size is right while the file is still open because each append flushes its record.
        // The division drops a partial record: 179 bytes would count as 2.
        const auto written = static_cast<long>(std::filesystem::file_size("prova") / 60);
        EXPECT_EQ(static_cast<long>(records_.stored().count()), written) << "the digest counts exactly the records written";
        return written;
    }

    records_file records_;
    std::string shown_;
    int clears_ = 0;
    int discards_ = 0;
};

TEST_F(FakeTerminal, EachCycleClearsAsksAndStoresOneRecord)
{
    // Nine words make three contacts. 's' and 'S' both ask for another, and 'n' ends the phase.
    // The screen is cleared once for each contact, but waiting keys are discarded just once in the
    // run.
    ASSERT_FALSE(run("a b c d e f g h i", "sSn"));
    EXPECT_EQ(records(), 3);
    EXPECT_EQ(clears_, 3);
    EXPECT_EQ(discards_, 1);
}

TEST_F(FakeTerminal, NoKeyAtAllEndsThePhase)
{
    // There are words enough for two contacts, so a single record shows that the missing key ended
    // the phase and not the end of the input.
    ASSERT_FALSE(run("a b c d e f", ""));
    EXPECT_EQ(records(), 1);
}

TEST_F(FakeTerminal, InputEndingMidContactKeepsItWithEmptyFieldsAndAsksNothingMore)
{
    // The first 's' leads to the second contact, whose nome takes the last word. The read of its
    // cognome then meets the end of the input, and the record is stored all the same.
    ASSERT_FALSE(run("Mario Rossi 30 Luigi", "ss"));
    // Ending in this prompt proves that neither the next field nor another contact was asked for.
    EXPECT_TRUE(shown_.ends_with(rubrica_test::cognome_prompt)) << shown_;
    ASSERT_FALSE(records_.close());
    // Nothing of the first contact may be carried into the second.
    const auto record = [](std::string nome, std::string cognome, std::string eta) {
        // Pads each text with NULs to its field's 20 bytes, so that the comparison covers all 120
        // bytes of the file and would show leftovers behind a terminator.
        nome.resize(20, '\0');
        cognome.resize(20, '\0');
        eta.resize(20, '\0');
        return nome + cognome + eta;
    };
    EXPECT_EQ(read_file("prova"), record("Mario", "Rossi", "30") + record("Luigi", "", ""));
}

}  // namespace
}  // namespace rubrica
