// The program as one job among others in an interactive shell: stopped at a
// prompt, continued in the background, under a wrapper, or left behind by a
// subshell that no longer exists.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <termios.h>

namespace rubrica_test {
namespace {

using rubrica_test::PrintTo;

namespace fs = std::filesystem;

std::string stopped_by(int signal_number)
{
    return "stopped " + std::to_string(signal_number);
}

// A real interactive shell on the terminal, the screen's text read from it.
run_options at_a_real_shell()
{
    run_options options{.output_on_terminal = true};
    options.how = launch::interactive_shell;
    return options;
}

// `rubrica &` at a real shell, then `fg`: the terminal must be left as the
// shell hands it over, not as its line editor had it when the run began.
TEST(JobControl, StartedInTheBackgroundAndBroughtBackItTakesWordsAsTheTerminalEditsThem)
{
    const sandbox box;
    pty_session shell{box, at_a_real_shell()};
    shell.wait_for_output("$ ");
    shell.type("$RUBRICA &\n");
    // The run has begun, and is stopped by its read from the background.
    shell.expect(cycle_start);
    const std::string started = shell.output();
    const std::size_t job_line = started.find("[1] ");
    ASSERT_NE(job_line, std::string::npos) << "the shell told no job number";
    const auto job = static_cast<pid_t>(std::stol(started.substr(job_line + 4)));
    ASSERT_TRUE(eventually([job] { return is_stopped(job); })) << "the program never stopped";
    shell.type("fg\n");
    shell.type("Mario Rossi 30\n");
    shell.expect(question);
    shell.answer("s");
    shell.expect(cycle_start);
    // Erased as typed, so only "Luigi" is stored.
    shell.type("Luigx\x7fi Verdi 40\n");
    shell.expect(question);
    shell.answer("n");
    shell.wait_for_output("$ ", 3);
    shell.type("exit\n");
    EXPECT_EQ(shell.wait_exit(), exited_ok);
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30") + record_bytes("Luigi", "Verdi", "40"));
    EXPECT_NE(shell.output().find("i Verdi 40"), std::string::npos) << "the words were not echoed as typed";
}

TEST(JobControl, ARunThatIsNotItsJobsLeaderStillReadsItsKey)
{
    const sandbox box;
    pty_session run{box, run_options{.how = launch::job_under_a_wrapper}};
    run.enter_line("Mario Rossi 30");
    run.wait_for_raw_mode();
    run.type("s");
    run.enter_line("Luigi Verdi 45");
    run.answer("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30") + record_bytes("Luigi", "Verdi", "45"));
    EXPECT_PRED2(same_settings, run.terminal_settings(), run.settings_before());
}

TEST(JobControl, AnOrphanedBackgroundRunEndsTheEntryAfterOneContact)
{
    const sandbox box;
    pty_session run{box, run_options{.how = launch::orphaned_job, .words = "Mario Rossi 30\nLuigi Verdi 45\n"}};
    // A run that spins, waiting for a stop that never comes, fails here.
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(run.output(), dialogue_output(1));
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
    EXPECT_PRED2(same_settings, run.terminal_settings(), run.settings_before());
}

// A contact entered, then the job stopped at its question from outside
// (kill -TSTP), and the terminal back with the shell.
void stop_at_the_question(pty_session& run)
{
    run.enter_line("Mario Rossi 30");
    run.wait_for_raw_mode();
    kill(run.pid(), SIGTSTP);
    run.wait_for_job_event(stopped_by(SIGTSTP));
    run.shell_takes_the_terminal();
}

// What the user sets at the shell while the job is stopped is what the
// terminal keeps: the settings put back at the end are taken anew after a stop.
TEST(JobControl, SettingsChangedAtTheShellWhileStoppedAreTheOnesLeftAtTheEnd)
{
    const sandbox box;
    pty_session run{box, run_options{.how = launch::foreground_job}};
    stop_at_the_question(run);
    // stty -ixon erase ^H
    termios changed = run.terminal_settings();
    ASSERT_NE(changed.c_iflag & IXON, 0U);
    changed.c_iflag &= ~static_cast<tcflag_t>(IXON);
    changed.c_cc[VERASE] = '\b';
    run.set_terminal_settings(changed);
    run.shell_brings_the_job_back();
    run.wait_for_raw_mode();
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_PRED2(same_settings, run.terminal_settings(), changed);
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
}

TEST(JobControl, StoppedAtTheQuestionAndContinuedInTheBackgroundItWaitsForTheForeground)
{
    const sandbox box;
    pty_session run{box, run_options{.how = launch::foreground_job}};
    stop_at_the_question(run);
    kill(run.pid(), SIGCONT);  // bg
    // Touching the terminal from the background stops the job again, untouched.
    run.wait_for_job_event(stopped_by(SIGTTOU));
    EXPECT_PRED2(same_settings, run.terminal_settings(), run.settings_before());
    EXPECT_FALSE(fs::exists(box.work() / "prova.html")) << "no page while the entry waits";
    EXPECT_FALSE(box.opener_ran());

    run.shell_brings_the_job_back();  // fg
    run.wait_for_raw_mode();
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(run.output(), dialogue_output(1));
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
    EXPECT_PRED2(same_settings, run.terminal_settings(), run.settings_before());
}

struct prompt_case {
    const char* name;
    std::string typed_before;  // the words already typed when Ctrl+Z comes
    std::string_view prompt;   // the prompt they lead to, past the cycle's start
};

class CtrlZAtAPrompt : public ::testing::TestWithParam<prompt_case> {};

TEST_P(CtrlZAtAPrompt, StopsTheJobAtOnceAndTheEntryGoesOnWhenContinued)
{
    const sandbox box;
    pty_session run{box, run_options{.how = launch::foreground_job}};
    run.expect(cycle_start);
    run.type(GetParam().typed_before);
    run.expect(GetParam().prompt);
    run.type("\x1a");  // Ctrl+Z, as the terminal turns it into SIGTSTP
    run.wait_for_job_event(stopped_by(SIGTSTP));

    run.shell_brings_the_job_back();
    run.wait_for_job_event("continued");
    std::string rest;
    for (const std::string_view word : {"Mario\n", "Rossi\n", "30\n"}) {
        rest += word;
    }
    run.type(rest.substr(GetParam().typed_before.size()));
    run.expect(question);
    run.wait_for_raw_mode();
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(run.output(), dialogue_output(1));
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
}

INSTANTIATE_TEST_SUITE_P(Prompts, CtrlZAtAPrompt,
                         ::testing::Values(prompt_case{"nome", "", ""},
                                           prompt_case{"cognome", "Mario\n", cognome_prompt},
                                           prompt_case{"eta", "Mario\nRossi\n", eta_prompt}),
                         case_name{});

// The screen's last line, a prompt or the question, as the run shows it
// again after a continue: on a line of its own.
std::string shown_again(std::string_view prompt)
{
    return "\n" + std::string{prompt.substr(prompt.rfind('\n') + 1)};
}

// Ctrl+Z at a prompt of a run started at a real shell, then `fg`: the
// shell's lines came last, so the prompt is shown again after them, and
// the words typed next answer it.
TEST(JobControl, ContinuedWithFgAtAPromptItShowsThePromptAgain)
{
    const sandbox box;
    pty_session shell{box, at_a_real_shell()};
    shell.wait_for_output("$ ");
    shell.type("$RUBRICA\n");
    shell.expect(cycle_start);
    shell.type("Mario\n");
    shell.expect(cognome_prompt);
    shell.type("\x1a");
    shell.wait_for_output("$ ", 2);
    const std::size_t stopped_at = shell.output().size();
    shell.type("fg\n");
    shell.wait_for_screen(
        [&](const std::string& screen) { return screen.substr(stopped_at).ends_with(shown_again(cognome_prompt)); },
        "the prompt shown again");
    shell.type("Rossi\n30\n");
    shell.expect(question);
    shell.answer("n");
    shell.wait_for_output("$ ", 3);
    shell.type("exit\n");
    EXPECT_EQ(shell.wait_exit(), exited_ok);
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
    const std::string after_the_stop = shell.output().substr(stopped_at);
    EXPECT_EQ(occurrences(after_the_stop, std::string{cognome_prompt.substr(1)}), 1) << after_the_stop;
}

// Stopped at the question, with the answer typed while the job was
// stopped: the question is shown again after the continue, on a line of
// its own, and the key typed ahead answers it.
TEST(JobControl, ContinuedAtTheQuestionItAsksAgainAndTakesTheKeyTypedAhead)
{
    const sandbox box;
    pty_session run{box, run_options{.how = launch::foreground_job, .output_on_terminal = true}};
    stop_at_the_question(run);
    const std::size_t stopped_at = run.output().size();
    run.type("n");
    // Echoed by the terminal as the shell has it, before the job takes it back.
    run.wait_for_screen([&](const std::string& screen) { return screen.substr(stopped_at) == "n"; }, "the echo");
    run.shell_brings_the_job_back();
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(run.output().substr(stopped_at), "n" + shown_again(question));
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
}

TEST(JobControl, KeysTypedForTheShellSurviveABackgroundRunThatCantBeStopped)
{
    const sandbox box;
    run_options options{.how = launch::background_job, .words = "Mario Rossi 30\n"};
    options.ignored_signals.push_back(SIGTTOU);
    options.typed_before_start = "ls\n";  // for the shell
    pty_session run{box, options};
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(run.pending_input(), 3) << "the line typed for the shell is still there";
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
}

}  // namespace
}  // namespace rubrica_test
