// The entry dialogue as a person meets it: words typed at the prompts, one key
// at the question, and what ends up on the screen and in "prova".

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace rubrica_test {
namespace {

using rubrica_test::PrintTo;

// Types one contact at its prompts and waits for the question after it.
void enter_contact(pty_session& run, std::string_view nome, std::string_view cognome,
                   std::string_view eta)
{
    run.expect(cycle_start);
    run.type(std::string{nome} + "\n");
    run.expect(cognome_prompt);
    run.type(std::string{cognome} + "\n");
    run.expect(eta_prompt);
    run.type(std::string{eta} + "\n");
    run.expect(question);
}

TEST(Dialogue, TwoContactsAreStoredInOrderAndEndTheRunCleanly)
{
    const sandbox box;
    pty_session run{box};
    enter_contact(run, "Mario", "Rossi", "30");
    run.answer("s");
    enter_contact(run, "Luigi", "Verdi", "quarantacinque");
    run.answer("n");

    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(run.output(), dialogue_output(2));
    EXPECT_EQ(run.errors(), "");
    EXPECT_EQ(box.data_file(),
              record_bytes("Mario", "Rossi", "30") + record_bytes("Luigi", "Verdi", "quarantacinque"));
}

TEST(Dialogue, ScreenIsClearedAtTheStartOfEveryCycleOnlyOnATerminal)
{
    const sandbox box;
    pty_session run{box, run_options{.output_on_terminal = true}};
    run.enter_line("a b c");
    run.answer("s");
    run.expect(cycle_start);
    run.type("d e f\n");
    run.expect(question);
    run.answer("n");
    ASSERT_EQ(run.wait_exit(), exited_ok);

    const std::string screen = run.output();
    ASSERT_EQ(screen.rfind(clear_sequence, 0), 0U) << "the first thing shown clears the screen";
    const std::size_t second_clear = screen.find(clear_sequence, 1);
    ASSERT_NE(second_clear, std::string::npos);
    EXPECT_LT(screen.find(question), second_clear);
    EXPECT_EQ(screen.find(clear_sequence, second_clear + 1), std::string::npos);
    // Nothing follows the last question: it stays the last text shown.
    EXPECT_TRUE(screen.ends_with(question)) << screen.substr(screen.size() - 20);
}

struct key_case {
    const char* name;
    std::string_view keys;
    bool continues;
    // Typed as soon as the question's text is there, with no wait for the
    // program to take keys one by one.
    bool the_moment_it_shows = false;
};

class AnswerKey : public ::testing::TestWithParam<key_case> {};

TEST_P(AnswerKey, OnlySContinuesAndNothingOfTheKeyIsLeftForTheShell)
{
    const sandbox box;
    pty_session run{box};
    enter_contact(run, "Mario", "Rossi", "30");
    if (!GetParam().the_moment_it_shows) {
        run.wait_for_raw_mode();
    }
    run.type(GetParam().keys);
    if (GetParam().continues) {
        enter_contact(run, "Luigi", "Verdi", "45");
        run.answer("n");
    }
    EXPECT_EQ(run.wait_exit(), exited_ok);
    const int cycles = GetParam().continues ? 2 : 1;
    EXPECT_EQ(run.output(), dialogue_output(cycles));
    EXPECT_EQ(box.data_file().size(), 60U * static_cast<std::size_t>(cycles));
    EXPECT_EQ(run.pending_input(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AnswerKey,
    ::testing::Values(key_case{"small_s", "s", true}, key_case{"capital_S", "S", true},
                      key_case{"n", "n", false}, key_case{"capital_N", "N", false},
                      key_case{"enter", "\r", false}, key_case{"escape", "\x1b", false},
                      key_case{"space", " ", false}, key_case{"arrow_up", "\x1b[A", false},
                      key_case{"function_key", "\x1b[15~", false}, key_case{"ctrl_c", "\x03", false},
                      key_case{"ctrl_s", "\x13", false}, key_case{"ctrl_q", "\x11", false},
                      key_case{"ctrl_z", "\x1a", false},
                      key_case{"ctrl_c_the_moment_the_question_shows", "\x03", false, true},
                      key_case{"ctrl_backslash_the_moment_the_question_shows", "\x1c", false, true},
                      key_case{"accented_letter", "\xc3\xa8", false}),
    case_name{});

// The question shows only once keys are taken one by one: any key typed
// the moment it appears is the answer, Ctrl+C included, and is not shown.
// Run after run, since a fault here loses only some of the races.
TEST(AnswerKey, TypedTheMomentTheQuestionShowsIsAnAnswerAndIsNotShown)
{
    for (const std::string_view key : {"\x03", "n"}) {
        for (int attempt = 0; attempt < 40; ++attempt) {
            SCOPED_TRACE("key " + std::to_string(static_cast<int>(key[0])) + ", run " + std::to_string(attempt));
            const sandbox box;
            pty_session run{box, run_options{.output_on_terminal = true}};
            run.enter_line("Mario Rossi 30");
            run.type(key);
            const int status = run.wait_exit();
            ASSERT_EQ(status, exited_ok) << "wait status " << status;
            const std::string screen = run.output();
            ASSERT_TRUE(screen.ends_with(question)) << "shown after the question: " << screen.substr(screen.rfind('?'));
            ASSERT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
        }
    }
}

struct paste_case {
    const char* name;
    std::string pasted;
    std::vector<std::vector<std::string>> contacts;
};

class Paste : public ::testing::TestWithParam<paste_case> {};

// The terminal hands a paste over as lines, with the answer keys among the
// words; the run must come out as if each key had been typed in its turn.
TEST_P(Paste, AtTheFirstPromptGivesTheRecordsOfTheSameKeysTypedOneByOne)
{
    const sandbox box;
    pty_session run{box, run_options{.output_on_terminal = true}};
    run.expect(cycle_start);
    run.type(GetParam().pasted);
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    std::string records;
    for (const auto& contact : GetParam().contacts) {
        records += record_bytes(contact.at(0), contact.at(1), contact.at(2));
    }
    EXPECT_EQ(box.data_file(), records);
    EXPECT_EQ(box.page(), page_bytes(GetParam().contacts));
}

INSTANTIATE_TEST_SUITE_P(
    Pastes, Paste,
    ::testing::Values(
        paste_case{"two_contacts", "Mario Rossi 30\nsLuigi Verdi 40\nn",
                   {{"Mario", "Rossi", "30"}, {"Luigi", "Verdi", "40"}}},
        paste_case{"three_contacts", "Mario Rossi 30\nsLuigi Verdi 40\nsAnna Bianchi 50\nn",
                   {{"Mario", "Rossi", "30"}, {"Luigi", "Verdi", "40"}, {"Anna", "Bianchi", "50"}}},
        paste_case{"a_word_after_the_last_on_its_line_stays_a_word", "Mario Rossi 30 Luigi\nsVerdi 40\nn",
                   {{"Mario", "Rossi", "30"}, {"Luigi", "Verdi", "40"}}},
        paste_case{"an_answer_that_ends_the_run", "Mario Rossi 30\nnLuigi Verdi 40\n",
                   {{"Mario", "Rossi", "30"}}}),
    case_name{});

TEST(Dialogue, AnswersTypedBeforeTheQuestionStillCount)
{
    const sandbox box;
    pty_session run{box, run_options{.words = "a b c\nd e f\ng h i\n"}};
    run.type("ssn");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(run.output(), dialogue_output(3));
    EXPECT_EQ(box.data_file(), record_bytes("a", "b", "c") + record_bytes("d", "e", "f") + record_bytes("g", "h", "i"));
}

TEST(Dialogue, WordsTypedAheadAnswerTheNextPromptsWithoutWaiting)
{
    const sandbox box;
    pty_session run{box};
    run.enter_line("Mario Rossi 30 Luigi\tVerdi");
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
    run.answer("s");
    run.expect(eta_prompt);
    run.type("45\n");
    run.expect(question);
    run.answer("n");

    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(run.output(), dialogue_output(2));
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30") + record_bytes("Luigi", "Verdi", "45"));
}

TEST(Dialogue, EnterAloneKeepsThePromptWaiting)
{
    const sandbox box;
    pty_session run{box};
    run.enter_line("\n\n   \nMario\n\nRossi\n30");
    run.answer("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(run.output(), dialogue_output(1));
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
}

TEST(Dialogue, LongWordsKeepNineteenBytesAndTheNextWordGoesToTheNextField)
{
    const sandbox box;
    pty_session run{box};
    run.expect(cycle_start);
    // 19 bytes fit whole; of 25, the last 6 are dropped, not carried into the surname.
    run.type("Diciannovecaratteri Venticinquecaratterixxxxx 30\n");
    run.expect(question);
    run.answer("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(box.data_file(), record_bytes("Diciannovecaratteri", "Venticinquecaratter", "30"));
}

TEST(Dialogue, EndOfInputBeforeAnyWordStoresNothingAndEnds)
{
    const sandbox box;
    pty_session run{box};
    run.expect(cycle_start);
    run.type("\x04");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(run.output(), cycle_start);
    EXPECT_EQ(box.data_file(), "");
}

struct cut_short_case {
    const char* name;
    std::vector<std::string_view> words;  // each typed at its own prompt
    std::vector<std::string> stored;       // the contact's three fields
};

class EndOfInput : public ::testing::TestWithParam<cut_short_case> {};

// Ctrl+D at a prompt keeps the words typed so far as a contact of their own,
// in the data file and on the page, and the run ends well.
TEST_P(EndOfInput, AfterAWordOrTwoKeepsTheContactInTheFileAndOnThePage)
{
    const sandbox box;
    pty_session run{box};
    run.expect(cycle_start);
    std::string shown{cycle_start};
    for (std::size_t word = 0; word < GetParam().words.size(); ++word) {
        const std::string_view next_prompt = word == 0 ? cognome_prompt : eta_prompt;
        run.type(std::string{GetParam().words[word]} + "\n");
        run.expect(next_prompt);
        shown += next_prompt;
    }
    run.type("\x04");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(run.errors(), "");
    EXPECT_EQ(run.output(), shown);
    const std::vector<std::string>& stored = GetParam().stored;
    EXPECT_EQ(box.data_file(), record_bytes(stored.at(0), stored.at(1), stored.at(2)));
    EXPECT_EQ(box.page(), page_bytes({stored})) << "the contact cut short is missing from the page";
}

INSTANTIATE_TEST_SUITE_P(Words, EndOfInput,
                         ::testing::Values(cut_short_case{"after_one_word", {"Mario"}, {"Mario", "", ""}},
                                           cut_short_case{"after_two_words", {"Mario", "Rossi"}, {"Mario", "Rossi", ""}}),
                         case_name{});

TEST(Dialogue, InputEndedTwiceRightAfterAWordEndsTheRunAfterThatContact)
{
    const sandbox box;
    pty_session run{box};
    run.expect(cycle_start);
    // The first Ctrl+D hands over the line without a line end; the second is the end.
    run.type("Mario Rossi 30\x04\x04");
    run.expect(question);
    run.wait_for_raw_mode();
    run.type("s");
    EXPECT_EQ(run.wait_exit(), exited_ok) << "the run asks for words after the end of the input";
    EXPECT_EQ(run.output(), dialogue_output(1) + std::string{cycle_start});
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
}

TEST(Dialogue, WithoutATerminalThereIsNoKeyAndTheRunEndsAfterOneContact)
{
    const sandbox box;
    pty_session run{box, run_options{.how = launch::without_a_terminal, .words = "Mario Rossi 30 Luigi Verdi 45\n"}};
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(run.output(), dialogue_output(1));
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
}

TEST(Dialogue, ARunStartsFromAnEmptyDataFile)
{
    const sandbox box;
    write_file(box.work() / "prova", record_bytes("Vecchio", "Contatto", "99") + record_bytes("a", "b", "c"));
    pty_session run{box};
    run.expect(cycle_start);
    EXPECT_EQ(box.data_file(), "") << "emptied before the first prompt";
    run.type("Mario Rossi 30\n");
    run.expect(question);
    run.answer("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
}

}  // namespace
}  // namespace rubrica_test
