// The Windows build under wine, driven through the same pseudo-terminal:
// words typed at the console with Enter as CR, keys read by _getch, and
// text-mode files with CR LF line ends.

#include "pty_session.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace rubrica_test {
namespace {

constexpr int exited_ok = 0;

std::string crlf(std::string_view text)
{
    std::string windows;
    for (const char character : text) {
        if (character == '\n') {
            windows += '\r';
        }
        windows += character;
    }
    return windows;
}

// Standard output up to the last question: after it, wine's command processor
// may say that nothing opens ".html" files, which is wine's and not ours.
std::string dialogue_part(const std::string& output, int cycles)
{
    return output.substr(0, crlf(dialogue_output(cycles)).size());
}

void type_contact(pty_session& run, int cycle, std::string_view words)
{
    run.wait_for_output(crlf(cycle_start), cycle);
    // Wine's console reads the terminal raw; before that, the line discipline
    // would turn Enter into a line feed, which the console takes for Ctrl+J.
    run.wait_for_raw_mode();
    run.type(std::string{words} + "\r");
    run.wait_for_output(crlf(question), cycle);
}

TEST(Wine, TwoContactsGiveExactTextsRecordsAndPage)
{
    const sandbox box;
    pty_session run{box};
    type_contact(run, 1, "Mario Rossi 30");
    run.type("s");
    type_contact(run, 2, "Luigi Verdi 45");
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(dialogue_part(run.output(), 2), crlf(dialogue_output(2)));
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30") + record_bytes("Luigi", "Verdi", "45"));
    EXPECT_EQ(box.page(), crlf(page_bytes({{"Mario", "Rossi", "30"}, {"Luigi", "Verdi", "45"}})));
}

TEST(Wine, CapitalSContinuesAndAnArrowKeyEndsAtItsFirstCode)
{
    const sandbox box;
    pty_session run{box};
    type_contact(run, 1, "a b c");
    run.type("S");
    type_contact(run, 2, "d e f");
    run.type("\x1b[A");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(dialogue_part(run.output(), 2), crlf(dialogue_output(2)));
    EXPECT_EQ(box.data_file(), record_bytes("a", "b", "c") + record_bytes("d", "e", "f"));
}

TEST(Wine, ALongWordIsCutAsOnLinux)
{
    const sandbox box;
    pty_session run{box};
    type_contact(run, 1, "Venticinquecaratterixxxxx Rossi 30");
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(box.data_file(), record_bytes("Venticinquecaratter", "Rossi", "30"));
}

TEST(Wine, WithNoConsoleOneContactIsStoredAndTheEntryEnds)
{
    const sandbox box;
    pty_session run{box, without_terminal("Mario Rossi 30 Luigi Verdi 45\n")};
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(dialogue_part(run.output(), 1), crlf(dialogue_output(1)));
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
    EXPECT_EQ(box.page(), crlf(page_bytes({{"Mario", "Rossi", "30"}})));
}

TEST(Wine, ASecondRunInTheSameFolderIsTurnedAwayAndChangesNothing)
{
    const sandbox box;
    pty_session first{box};
    type_contact(first, 1, "Mario Rossi 30");

    pty_session second{box, without_terminal("Luigi Verdi 45\n")};
    const int status = second.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(second.errors(), crlf("rubrica: prova: in use by another run in this folder\n"));
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));

    first.type("n");
    EXPECT_EQ(first.wait_exit(), exited_ok);
    EXPECT_EQ(box.page(), crlf(page_bytes({{"Mario", "Rossi", "30"}})));
}

}  // namespace
}  // namespace rubrica_test
