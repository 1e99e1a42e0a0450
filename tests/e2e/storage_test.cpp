// Contacts the screen has shown as stored survive a power loss: they are on
// stable storage before the program waits for the user, and at the end.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rubrica_test {
namespace {


// The file a sync was made to, as strace -y shows it after the descriptor.
constexpr std::string_view data_file_synced = "/work/prova>)";
constexpr std::string_view new_page_synced = "/work/.rubrica-page-";
constexpr std::string_view page_synced_in_place = "/work/prova.html>)";

// How many times the program synced the file, as strace saw it; at least
// `expected`, if that many come before the program's time is up.
int syncs(const sandbox& box, int expected = 0, std::string_view file = data_file_synced)
{
    int count = 0;
    (void)eventually([&] {
        count = occurrences(read_file(box.root() / "trace"), file);
        return count >= expected;
    });
    return count;
}

run_options traced(const sandbox& box, run_options options)
{
    options.launcher = {"strace", "-qq", "-y", "-e", "trace=fdatasync,fsync", "-o", (box.root() / "trace").string()};
    // A sanitized build's leak check can't run under a tracer.
    add_sanitizer_option(options, "detect_leaks=0");
    return options;
}

// Whether strace is there and may trace here, as a container may forbid.
bool strace_works()
{
    const pid_t child = fork();
    if (child == 0) {
        const int null_device = open("/dev/null", O_WRONLY);
        dup2(null_device, STDOUT_FILENO);
        dup2(null_device, STDERR_FILENO);
        execlp("strace", "strace", "-o", "/dev/null", "true", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && exit_code(status) == 0;
}

class Storage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!strace_works()) {
            GTEST_SKIP() << "strace is needed to see the program's calls";
        }
    }
};

TEST_F(Storage, RecordsAreSyncedBeforeEveryWaitForAKeyAndAtTheEndOfTheEntry)
{
    const sandbox box;
    pty_session run{box, traced(box, run_options{.output_on_terminal = true})};
    // The question is shown only when the key is awaited, so each key below
    // comes after a real wait began.
    run.enter_line("Mario Rossi 30");
    EXPECT_EQ(syncs(box, 1), 1) << "the contact on the screen is not yet on stable storage";
    run.answer("s");
    run.enter_line("Luigi Verdi 45");
    EXPECT_EQ(syncs(box, 2), 2);
    run.answer("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(syncs(box), 3);
    EXPECT_EQ(syncs(box, 0, new_page_synced), 1) << "the page is synced once, before it takes the old one's place";
}

TEST_F(Storage, KeysTypedAheadCostOneSyncAtTheEnd)
{
    const sandbox box;
    run_options options{.words = "Mario Rossi 30\nLuigi Verdi 45\n"};
    options.typed_before_start = "s\n";
    pty_session run{box, traced(box, options)};
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30") + record_bytes("Luigi", "Verdi", "45"));
    EXPECT_EQ(syncs(box), 1);
    EXPECT_EQ(syncs(box, 0, new_page_synced), 1);
}

// A page written in place, as one with a second name is, is synced before
// the run ends, as a new page is before it takes the old one's place.
TEST_F(Storage, APageWrittenInPlaceIsSyncedOnce)
{
    const sandbox box;
    write_file(box.work() / "prova.html", "an older page");
    std::filesystem::create_hard_link(box.work() / "prova.html", box.root() / "second-name.html");
    pty_session run{box, traced(box, run_options{.words = "Mario Rossi 30\n"})};
    run.wait_for_raw_mode();
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(read_file(box.root() / "second-name.html"), page_bytes({{"Mario", "Rossi", "30"}}));
    EXPECT_EQ(syncs(box, 0, page_synced_in_place), 1);
    EXPECT_EQ(syncs(box, 0, new_page_synced), 0);
}

// The program under the tracer, as /proc tells strace's only child.
pid_t traced_program(const pty_session& run)
{
    const std::string tracer = std::to_string(run.pid());
    pid_t program = 0;
    (void)eventually([&] {
        const std::string children = read_file("/proc/" + tracer + "/task/" + tracer + "/children");
        program = children.empty() ? 0 : static_cast<pid_t>(std::stol(children));
        return program > 0;
    });
    return program;
}

// Each continue wakes the wait for the key; what was stored is synced once
// for the wait all the same, not again at each wake.
TEST_F(Storage, ContinuesAtTheQuestionCostNoFurtherSync)
{
    const sandbox box;
    pty_session run{box, traced(box, run_options{.words = "Mario Rossi 30\n"})};
    run.expect(question);
    run.wait_for_raw_mode();
    ASSERT_EQ(syncs(box, 1), 1);
    const pid_t program = traced_program(run);
    ASSERT_GT(program, 0);
    for (int signal = 0; signal < 50; ++signal) {
        kill(program, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    run.answer("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(syncs(box), 2) << "one before the wait, one at the end of the entry";
}

}  // namespace
}  // namespace rubrica_test
