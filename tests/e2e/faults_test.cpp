// Faults injected into the real program: signals at the key, full disks,
// files in the way, and garbage on standard input.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdint>

#include <sys/wait.h>

namespace rubrica_test {
namespace {

using rubrica_test::PrintTo;

namespace fs = std::filesystem;

struct signal_case {
    const char* name;
    int number;
    // Ignored by the parent, as nohup ignores SIGHUP: the program must keep ignoring it.
    bool ignored_by_parent = false;
    // Ignored by the program itself for the whole run.
    bool ignored_by_program = false;
};

class SignalAtTheKey : public ::testing::TestWithParam<signal_case> {};

// A signal that ends the program puts the terminal back first and then ends
// it the signal's own way, so the parent sees why; an ignored one changes nothing.
TEST_P(SignalAtTheKey, RestoresTheTerminalAndTakesItsDefaultCourse)
{
    const sandbox box;
    run_options options;
    if (GetParam().ignored_by_parent) {
        options.ignored_signals.push_back(GetParam().number);
    }
    pty_session run{box, options};
    const termios& before = run.settings_before();
    run.enter_line("Mario Rossi 30");
    run.wait_for_raw_mode();

    kill(run.pid(), GetParam().number);
    if (GetParam().ignored_by_parent || GetParam().ignored_by_program) {
        run.type("n");
        EXPECT_EQ(run.wait_exit(), exited_ok);
        EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
    } else {
        const int status = run.wait_exit();
        ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
        EXPECT_EQ(WTERMSIG(status), GetParam().number);
    }
    EXPECT_PRED2(same_settings, run.terminal_settings(), before);
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAtTheKey,
                         ::testing::Values(signal_case{"SIGHUP", SIGHUP}, signal_case{"SIGINT", SIGINT},
                                           signal_case{"SIGQUIT", SIGQUIT}, signal_case{"SIGTERM", SIGTERM},
                                           signal_case{"SIGALRM", SIGALRM}, signal_case{"SIGUSR1", SIGUSR1},
                                           signal_case{"SIGUSR2", SIGUSR2}, signal_case{"SIGPIPE", SIGPIPE},
                                           signal_case{"SIGXCPU", SIGXCPU}, signal_case{"SIGXFSZ_ignored", SIGXFSZ, false, true},
                                           signal_case{"SIGABRT", SIGABRT}, signal_case{"SIGVTALRM", SIGVTALRM},
                                           signal_case{"SIGPROF", SIGPROF},
                                           signal_case{"SIGHUP_under_nohup", SIGHUP, true},
                                           signal_case{"SIGTERM_ignored_by_parent", SIGTERM, true}),
                         case_name{});

TEST(SignalAtTheKey, AStoppedJobGivesTheTerminalBackAndTakesItAgainWhenContinued)
{
    const sandbox box;
    pty_session run{box, run_options{.how = launch::foreground_job}};
    const termios& before = run.settings_before();
    run.enter_line("Mario Rossi 30");
    run.wait_for_raw_mode();

    kill(run.pid(), SIGTSTP);
    run.wait_stopped();
    EXPECT_PRED2(same_settings, run.terminal_settings(), before);

    kill(run.pid(), SIGCONT);
    run.wait_running();
    run.wait_for_raw_mode();
    run.type("s");
    run.expect(cycle_start);
    run.type("Luigi Verdi 45\n");
    run.expect(question);
    run.answer("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30") + record_bytes("Luigi", "Verdi", "45"));
    EXPECT_PRED2(same_settings, run.terminal_settings(), before);
}

TEST(SignalAtTheKey, AStopThatNoShellCanHonourLeavesTheKeyReadWorking)
{
    const sandbox box;
    pty_session run{box};  // a session leader with no shell: the kernel drops its stops
    const termios& before = run.settings_before();
    run.enter_line("Mario Rossi 30");
    run.wait_for_raw_mode();
    kill(run.pid(), SIGTSTP);
    run.wait_for_raw_mode();
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_PRED2(same_settings, run.terminal_settings(), before);
}

// A few hundred contacts typed ahead, with a signal sent over and over the
// whole time: each stop or continue must leave the terminal as it was.
struct flood_case {
    const char* name;
    int number;
};

class SignalFlood : public ::testing::TestWithParam<flood_case> {};

TEST_P(SignalFlood, TheRunEndsNormallyWithEveryContactAndTheTerminalAsBefore)
{
    constexpr int contacts = 300;
    const auto [words, records, rows] = numbered_contacts_of(contacts);
    const sandbox box;
    // A session of its own with no shell: the kernel drops the stops themselves.
    pty_session run{box, run_options{.words = words}};
    const termios& before = run.settings_before();
    run.expect(cycle_start);  // the program itself, not the harness before exec
    const pid_t program = run.pid();
    std::atomic<bool> answering{true};
    std::thread flood{[&] {
        while (answering) {
            kill(program, GetParam().number);
            std::this_thread::sleep_for(std::chrono::microseconds{20});
        }
    }};
    // The answers come one at a time, so most signals land while the key is awaited.
    for (int contact = 1; contact < contacts; ++contact) {
        run.type("s");
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    answering = false;
    flood.join();
    run.type("n");
    const int status = run.wait_exit();
    ASSERT_TRUE(exited_with(status, exited_ok)) << run.errors();
    EXPECT_TRUE(box.data_file() == records) << "the data file differs";
    EXPECT_PRED2(same_settings, run.terminal_settings(), before);
}

INSTANTIATE_TEST_SUITE_P(Floods, SignalFlood,
                         ::testing::Values(flood_case{"SIGCONT", SIGCONT}, flood_case{"SIGTSTP", SIGTSTP}),
                         case_name{});

TEST(SignalAtTheKey, ABackgroundRunThatCantBeStoppedLeavesTheTerminalAlone)
{
    const sandbox box;
    run_options options{.how = launch::background_job, .words = "Mario Rossi 30\n"};
    options.ignored_signals.push_back(SIGTTOU);  // so nothing would stop a change to the terminal
    pty_session run{box, options};
    const termios& before = run.settings_before();
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_PRED2(same_settings, run.terminal_settings(), before);
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
}

TEST(SignalAtTheKey, ABackgroundRunStopsAtTheKeyAsAJobDoes)
{
    const sandbox box;
    pty_session run{box, run_options{.how = launch::background_job, .words = "Mario Rossi 30\n"}};
    const termios& before = run.settings_before();
    run.wait_stopped();
    EXPECT_PRED2(same_settings, run.terminal_settings(), before);
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
}

TEST(SignalAtTheKey, KillingTheProgramLosesNoContactAlreadyEntered)
{
    const sandbox box;
    pty_session run{box};
    run.enter_line("Mario Rossi 30");
    run.answer("s");
    run.type("Luigi Verdi 45\n");
    run.expect(question);
    kill(run.pid(), SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(run.wait_exit()));
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30") + record_bytes("Luigi", "Verdi", "45"));
}

// Where a run's new page is held until the test lets it go on (until
// `mark()` is removed): the moment its file is made, or in its sync.
enum class page_moment { new_file_made, synced };

// A run held at that moment. The page replaces an older one in work/.
class PageHeld {
public:
    explicit PageHeld(const sandbox& box, page_moment moment = page_moment::synced) : box_{box}
    {
        write_file(box.work() / "prova.html", older_page);
        options_.words = "Mario Rossi 30\n";
        preload(options_, FAULT_SHIM);
        options_.environment.emplace_back(
            moment == page_moment::synced ? "RUBRICA_TEST_SYNC_PAUSE" : "RUBRICA_TEST_CREATE_PAUSE", ".rubrica-page-");
        options_.environment.emplace_back("RUBRICA_TEST_PAUSE_MARK", mark().string());
    }
    [[nodiscard]] fs::path mark() const { return box_.root() / "page-held"; }
    // Starts the run and waits until it is held.
    void start(pty_session& run) const
    {
        run.wait_for_raw_mode();
        run.type("n");
        ASSERT_TRUE(eventually([this] { return fs::exists(mark()); })) << run.errors();
    }
    [[nodiscard]] const run_options& options() const { return options_; }

    inline static const std::string older_page = page_bytes({{"Anna", "Bianchi", "50"}});

private:
    const sandbox& box_;
    run_options options_;
};

struct held_signal_case {
    const char* name;
    int number;
    page_moment moment;
};

class SignalWhileThePageIsPut : public ::testing::TestWithParam<held_signal_case> {};

// The signal removes the new file, then ends the run its own way, and the
// old page stays: from the moment the file exists, and once it is written whole.
TEST_P(SignalWhileThePageIsPut, LeavesNoNewPageBehindAndEndsTheRunItsOwnWay)
{
    const sandbox box;
    const PageHeld held{box, GetParam().moment};
    pty_session run{box, held.options()};
    held.start(run);
    ASSERT_EQ(new_pages_in(box.work()), 1);

    ASSERT_EQ(kill(run.pid(), GetParam().number), 0);
    const int status = run.wait_exit();
    ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
    EXPECT_EQ(WTERMSIG(status), GetParam().number);
    EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
    EXPECT_EQ(box.page(), PageHeld::older_page);
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalWhileThePageIsPut,
    ::testing::Values(held_signal_case{"SIGHUP_in_the_sync", SIGHUP, page_moment::synced},
                      held_signal_case{"SIGINT_in_the_sync", SIGINT, page_moment::synced},
                      held_signal_case{"SIGQUIT_in_the_sync", SIGQUIT, page_moment::synced},
                      held_signal_case{"SIGTERM_in_the_sync", SIGTERM, page_moment::synced},
                      held_signal_case{"SIGINT_as_the_new_file_is_made", SIGINT, page_moment::new_file_made},
                      held_signal_case{"SIGTERM_as_the_new_file_is_made", SIGTERM, page_moment::new_file_made}),
    case_name{});

// The new page of a private old page is private from the moment it exists:
// nobody the old page kept out can read the new one while it is written.
TEST(SignalWhileThePageIsPut, TheNewPageOfAPrivatePageIsPrivateFromItsFirstMoment)
{
    const sandbox box;
    const PageHeld held{box, page_moment::new_file_made};
    fs::permissions(box.work() / "prova.html", fs::perms::owner_read | fs::perms::owner_write);
    pty_session run{box, held.options()};
    held.start(run);
    for (const fs::directory_entry& entry : fs::directory_iterator{box.work()}) {
        if (entry.path().filename().string().starts_with(".rubrica-page-")) {
            EXPECT_EQ(entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        }
    }
    fs::remove(held.mark());
    ASSERT_TRUE(exited_with(run.wait_exit(), exited_ok)) << run.errors();
    EXPECT_EQ(fs::status(box.work() / "prova.html").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A second run, turned away because the first holds the data file, touches
// nothing of the first's: its new page is still there to be put in place.
TEST(Lock, ASecondRunTurnedAwayWhileTheFirstSyncsItsNewPageLeavesThatPage)
{
    const sandbox box;
    const PageHeld held{box};
    pty_session first{box, held.options()};
    held.start(first);

    pty_session second{box, run_options{.how = launch::without_a_terminal, .words = "Luigi Verdi 45\n"}};
    ASSERT_TRUE(exited_with(second.wait_exit(), failed));
    EXPECT_EQ(second.errors(), "rubrica: prova: in use by another run in this folder\n");
    EXPECT_EQ(new_pages_in(box.work()), 1) << "the second run removed the first one's new page";

    fs::remove(held.mark());
    // Both runs' errors go to one file, which the second emptied: the status tells.
    ASSERT_TRUE(exited_with(first.wait_exit(), exited_ok));
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
    EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
}

// Nothing can remove the new page when SIGKILL ends the run; the next run
// in the folder does, and puts its own in place.
TEST(SignalWhileThePageIsPut, ANewPageThatAKilledRunLeftIsRemovedByTheNextRun)
{
    const sandbox box;
    {
        const PageHeld held{box};
        pty_session killed{box, held.options()};
        held.start(killed);
        ASSERT_EQ(kill(killed.pid(), SIGKILL), 0);
        ASSERT_TRUE(WIFSIGNALED(killed.wait_exit()));
    }
    ASSERT_EQ(new_pages_in(box.work()), 1);

    pty_session next{box, run_options{.words = "Luigi Verdi 45\n"}};
    next.wait_for_raw_mode();
    next.type("n");
    ASSERT_TRUE(exited_with(next.wait_exit(), exited_ok)) << next.errors();
    EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
    EXPECT_EQ(box.page(), page_bytes({{"Luigi", "Verdi", "45"}}));
}

// The page's folder is moved while the new page is synced: the new page
// still replaces the old one there, and nothing is left beside it.
TEST(SignalWhileThePageIsPut, AFolderMovedMeanwhileGetsTheNewPageAndKeepsNothingElse)
{
    const sandbox box;
    const PageHeld held{box};
    fs::create_directory(box.root() / "elsewhere");
    fs::rename(box.work() / "prova.html", box.root() / "elsewhere" / "page.html");
    fs::create_symlink("../elsewhere/page.html", box.work() / "prova.html");
    pty_session run{box, held.options()};
    held.start(run);

    fs::rename(box.root() / "elsewhere", box.root() / "moved");
    fs::remove(held.mark());
    ASSERT_TRUE(exited_with(run.wait_exit(), exited_ok)) << run.errors();
    EXPECT_EQ(names_in(box.root() / "moved"), (std::set<std::string>{"page.html"}));
    EXPECT_EQ(read_file(box.root() / "moved" / "page.html"), page_bytes({{"Mario", "Rossi", "30"}}));
}

TEST(DataFileDuringTheRun, ACutAfterAFailedWriteIsMadeToThisRunsOwnFileNotToWhatStandsAtItsName)
{
    const sandbox box;
    run_options options{.output_on_terminal = true};
    options.file_size_limit = 100;  // the second record stops after 40 bytes
    pty_session run{box, options};
    run.enter_line("Mario Rossi 30");
    // Someone else's file takes the name meanwhile, with bytes that are no whole record.
    fs::remove(box.work() / "prova");
    const std::string others(70, 'x');
    write_file(box.work() / "prova", others);
    run.type("s");
    run.expect(cycle_start);
    run.type("Luigi Verdi 45\n");
    const int status = run.wait_exit();
    ASSERT_TRUE(exited_with(status, failed));
    EXPECT_EQ(run.errors(), "rubrica: prova: File too large\n");
    EXPECT_EQ(box.data_file(), others) << "the cut was made to another file";
}

TEST(DataFileDuringTheRun, ADataFileReplacedDuringTheRunStillGivesThisRunsOwnContacts)
{
    const sandbox box;
    pty_session run{box};
    run.enter_line("Mario Rossi 30");
    // Something in the folder puts a folder in its place before the page is made.
    fs::remove(box.work() / "prova");
    fs::create_directory(box.work() / "prova");
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
}

TEST(DataFileDuringTheRun, ADataFileDeletedDuringTheRunLetsASecondRunInButKeepsEachRunsOwnContacts)
{
    const sandbox box;
    pty_session first{box};
    first.enter_line("Mario Rossi 30");
    fs::remove(box.work() / "prova");
    pty_session second{box, run_options{.words = "Luigi Verdi 45\n"}};
    second.wait_for_raw_mode();
    second.type("n");
    EXPECT_EQ(second.wait_exit(), exited_ok) << second.errors();
    EXPECT_EQ(box.page(), page_bytes({{"Luigi", "Verdi", "45"}}));

    first.type("n");
    EXPECT_EQ(first.wait_exit(), exited_ok) << first.errors();
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}})) << "the first run's page shows another run's contacts";
}

// A run whose page leads into another run's folder makes its fresh file
// there; the other run, started meanwhile, cleans up only what no run
// holds, so the first run's page still gets to its place.
TEST(Lock, ARunInAnotherFolderKeepsTheNewPageItMakesHere)
{
    const sandbox here;
    const sandbox elsewhere;
    write_file(here.work() / "prova.html", PageHeld::older_page);
    const PageHeld held{elsewhere};
    fs::remove(elsewhere.work() / "prova.html");
    fs::create_symlink(here.work() / "prova.html", elsewhere.work() / "prova.html");
    pty_session linked{elsewhere, held.options()};
    held.start(linked);
    ASSERT_EQ(new_pages_in(here.work()), 1);

    pty_session local{here, run_options{.how = launch::without_a_terminal, .words = "Luigi Verdi 45\n"}};
    ASSERT_TRUE(exited_with(local.wait_exit(), exited_ok)) << local.errors();
    EXPECT_EQ(new_pages_in(here.work()), 1) << "the local run removed the other run's new page";

    fs::remove(held.mark());
    ASSERT_TRUE(exited_with(linked.wait_exit(), exited_ok)) << linked.errors();
    EXPECT_EQ(read_file(here.work() / "prova.html"), page_bytes({{"Mario", "Rossi", "30"}}));
    EXPECT_EQ(names_in(here.work()), (std::set<std::string>{"prova", "prova.html"}));
}

// A read of the data file interrupted by a signal, as on NFS, FUSE or CIFS,
// is made again: the page is whole.
TEST(DataFileDuringTheRun, AReadBackInterruptedBySignalIsReadAgain)
{
    const sandbox box;
    run_options options{.words = "Mario Rossi 30\nLuigi Verdi 45\n"};
    preload(options, FAULT_SHIM);
    options.environment.emplace_back("RUBRICA_TEST_READ_EINTR", "prova");
    pty_session run{box, options};
    run.wait_for_raw_mode();
    run.type("sn");
    ASSERT_TRUE(exited_with(run.wait_exit(), exited_ok)) << run.errors();
    EXPECT_EQ(run.errors(), "");
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}, {"Luigi", "Verdi", "45"}}));
}

TEST(DataFileDuringTheRun, AWriteCutShortByTheFileSizeLimitKeepsTheWholeRecordsBeforeIt)
{
    const sandbox box;
    const auto [words, records, rows] = numbered_contacts_of(20);
    run_options options{.words = words};
    options.file_size_limit = 1024;  // 17 records and 4 bytes of the 18th
    options.output_on_terminal = true;  // a terminal has no size to limit
    pty_session run{box, options};
    run.type(std::string(19, 's') + "n");
    const int status = run.wait_exit();
    ASSERT_TRUE(exited_with(status, failed));
    EXPECT_EQ(run.errors(), "rubrica: prova: File too large\n");
    EXPECT_EQ(box.data_file(), records.substr(0, std::size_t{17} * 60)) << "only whole records stay";
    EXPECT_EQ(occurrences(run.output(), question), 17) << "no question after the contact that did not fit";
    EXPECT_FALSE(box.opener_ran());
}

// Bytes of every kind, words of every length, from a fixed seed.
std::string garbage(std::size_t size)
{
    std::string bytes;
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525U + 1013904223U;
        return state >> 24U;
    };
    while (bytes.size() < size) {
        const std::uint32_t kind = next() % 16;
        if (kind == 0) {
            bytes.append(1000 + next() * 4, static_cast<char>(0x41 + next() % 26));  // a very long word
        } else if (kind < 4) {
            bytes += " \n\t\r\v\f"[next() % 6];
        } else {
            bytes += static_cast<char>(next());  // NULs, control characters, 0xFF and the rest
        }
    }
    return bytes;
}

TEST(HostileInput, ArbitraryBytesGiveWholeTerminatedRecordsAndACompletePage)
{
    const sandbox box;
    pty_session run{box, run_options{.words = garbage(300'000)}};
    run.type(std::string(40, 's') + "n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();

    const std::string data = box.data_file();
    ASSERT_EQ(data.size(), 41U * 60U);
    for (std::size_t field = 0; field < data.size(); field += 20) {
        EXPECT_NE(data.find('\0', field), std::string::npos);
        EXPECT_LT(data.find('\0', field), field + 20) << "field at byte " << field << " has no terminator";
    }
    const std::string page = box.page();
    EXPECT_TRUE(page.ends_with("</html>"));
    EXPECT_EQ(std::count(page.begin(), page.end(), '<') - std::count(page.begin(), page.end(), '>'), 0)
        << "a contact's bytes became markup";
}

}  // namespace
}  // namespace rubrica_test
