// The conditions that scripts, cron, nohup and careless shells start the
// program in: closed or broken standard streams, limits, a dumb terminal,
// and another run in the same folder.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rubrica_test {
namespace {

using rubrica_test::PrintTo;

namespace fs = std::filesystem;

// The bytes the data file must hold after a run that stored Mario alone. Many cases compare
// against this whole value, so a half-written or doubled record fails just as a missing one does.
const std::string mario = record_bytes("Mario", "Rossi", "30");

// One condition and all that must come of it. The defaults describe a run that stores nothing,
// shows no page, prints no error and exits with 0, so a case states just what differs. The cases
// below fill it with designated initializers, which C++ wants in the order of the declarations: a
// member moved here breaks those that name it.
struct environment_case {
    const char* name = "";
    // Sets up the fault, through the options the program is started with, through files in the
    // sandbox, or both. It must be set in every case: the test calls it without a check, and an
    // empty std::function throws std::bad_function_call.
    std::function<void(run_options&, const sandbox&)> prepare{};
    std::string words{};  // on standard input, typed ahead
    // Leave empty where the run ends before it awaits a key. When there are keys, the test first
    // waits for raw mode, which such a run may never enter.
    std::string keys{};   // at the terminal, typed ahead
    // What the data file holds; nothing to read back where it is no file (a device, a folder).
    std::optional<std::string> data = std::string{};
    // The page as it must be, and shown; or no page shown at all.
    std::optional<std::string> page{};
    // Compared whole even when empty, so a case that leaves it out demands that not a word of
    // error arrives. Where standard error is closed or sent to the data file, empty means that the
    // status alone, or another stream, tells of the failure.
    std::string errors{};
    int exit_status = 0;
    // Standard output, where it tells something.
    std::optional<std::string> output{};
    // Only without sanitizers: their runtimes bring an allocator that can't
    // be stood in for, and need descriptors of their own.
    bool unsanitized_only = false;
    // A page already there, which a run that can't finish its own must leave as it is.
    std::optional<std::string> earlier_page{};
};

// Holds no state of its own: each case builds a new sandbox and session in the test's body, so no
// file of one case can reach another.
class Environment : public ::testing::TestWithParam<environment_case> {};

// Runs one case in a fixed order: an earlier page, the case's own preparation, the start of the
// program, the keys, the wait for its end, then the checks. Preparation has to come before the
// session is built, since limits, streams and environment are given to the program at its start.
TEST_P(Environment, GivesTheDataThePageTheErrorsAndTheStatusItMust)
{
    const environment_case& test = GetParam();
    // Asked before the sandbox and the session exist, so a skipped case starts no program at all.
    if (test.unsanitized_only && RUBRICA_SANITIZED) {
        GTEST_SKIP() << "a sanitizer's runtime stands in the way of this fault";
    }
    // Declared before the session, and so destroyed after it: the folder outlives the object that
    // runs a program in it.
    const sandbox box;
    run_options options{.words = test.words};
    // Written before prepare is called, so a case that puts something at the same name has the
    // last word.
    if (test.earlier_page) {
        write_file(box.work() / "prova.html", *test.earlier_page);
    }
    test.prepare(options, box);
    pty_session run{box, options};
    // Keys are sent only once the program has switched the terminal. With none to send there is no
    // wait either, which lets the runs that stop at the start go straight to their end.
    if (!test.keys.empty()) {
        // In raw mode, so the terminal echoes nothing of them.
        run.wait_for_raw_mode();
        run.type(test.keys);
    }
    // The files and streams are compared after the program has ended; before that, a record or a
    // page could still be on its way.
    const int status = run.wait_exit();

    // An assertion that stops the test, unlike the ones below: after a wrong status or a death by
    // signal, the differences in files and text would just be its consequences.
    ASSERT_TRUE(exited_with(status, test.exit_status));
    EXPECT_EQ(run.errors(), test.errors);
    // An absent value skips the check, an empty string does not: a case that says nothing of the
    // data demands that there is none.
    if (test.data) {
        EXPECT_EQ(box.data_file(), *test.data);
    }
    if (test.output) {
        EXPECT_EQ(run.output(), *test.output);
    }
    // The page and its opener go together. Where no page is expected the opener must not have run,
    // even if an older page lies there: a failed run must not show stale contacts as if they were
    // its own.
    if (test.page) {
        EXPECT_EQ(box.page(), *test.page);
        EXPECT_TRUE(box.opener_ran());
    } else {
        EXPECT_FALSE(box.opener_ran());
    }
    // Without a new page to expect, value_or falls back to the earlier one, which must be there
    // byte for byte. A page cut short by a limit or a failed sync would show here.
    if (test.earlier_page) {
        EXPECT_EQ(box.page(), test.page.value_or(*test.earlier_page));
    }
    // Checked after failures as well as successes: a run that gives up on its page must also take
    // away the unfinished one.
    EXPECT_EQ(new_pages_in(box.work()), 0) << "a page that was never put in place stays behind";
}

void close_descriptors(run_options& options, std::vector<int> descriptors)
{
    // Replaces the list and does not add to it, so descriptors to be closed together have to come
    // in one call, as {0, 1, 2} does.
    options.closed_descriptors = std::move(descriptors);
}

// A fault of the world around the program, as fault_shim.cpp and
// memory_shim.cpp describe them.
void with_fault(run_options& options, const char* variable, long value, const char* shim = FAULT_SHIM)
{
    preload(options, shim);
    // The value travels as decimal text: EIO, which is 5 on Linux, becomes "5", and 64L * 1024
    // becomes "65536". Each call adds one variable; cases that narrow a fault further append a
    // second one themselves, after this call.
    options.environment.emplace_back(variable, std::to_string(value));
}

// Every flock of the program fails with `error`, as on a file system without locks.
void without_locks(run_options& options, int error)
{
    // The cases that use this expect an ordinary success: a lock that can't be had for want of
    // support must not stop the run.
    with_fault(options, "RUBRICA_TEST_FLOCK_ERRNO", error);
}

// The page of a run that stored Mario alone. It has to differ from older_page, or the checks could
// not tell a new page from one left in place.
const std::string mario_page = page_bytes({{"Mario", "Rossi", "30"}});
// The contacts of an earlier run, which a run that can't start must leave alone.
const std::string earlier = record_bytes("Anna", "Bianchi", "50");
// Shows the same contact as `earlier`, so that the two together look like the files a finished run
// left behind.
const std::string older_page = page_bytes({{"Anna", "Bianchi", "50"}});

// Each case becomes a test of its own, named by case_name. GoogleTest takes only letters, digits
// and underscores in such names and refuses duplicates, so a new case needs a name of that form
// that no other has.
INSTANTIATE_TEST_SUITE_P(
    Conditions, Environment,
    ::testing::Values(
        environment_case{.name = "data_file_on_a_full_disk_is_told_at_the_first_contact",
                         .prepare =
                             [](run_options&, const sandbox& box) {
                                 // /dev/full opens like any file and fails each write with ENOSPC.
                                 // The trouble therefore shows at the first record and not at the
                                 // start, which is why the prompts of one contact are in the
                                 // expected output.
                                 fs::create_symlink("/dev/full", box.work() / "prova");
                             },
                         .words = "Mario Rossi 30\n",
                         .data = std::nullopt,
                         .errors = "rubrica: prova: No space left on device\n",
                         .exit_status = 1,
                         // No question after a contact that was lost.
                         .output = std::string{cycle_start}.append(cognome_prompt).append(eta_prompt)},
        environment_case{.name = "data_file_that_cant_be_created_stops_the_run_before_anything_is_shown",
                         .prepare =
                             [](run_options&, const sandbox& box) { fs::create_directory(box.work() / "prova"); },
                         .words = "Mario Rossi 30\n",
                         .data = std::nullopt,
                         .errors = "rubrica: prova: Is a directory\n",
                         .exit_status = 1,
                         .output = ""},
        environment_case{.name = "page_that_cant_be_written_is_told_and_the_contacts_stay",
                         .prepare =
                             [](run_options&, const sandbox& box) {
                                 // A folder stands where the page has to go. The dialogue still
                                 // runs to its end and Mario is stored; what fails is the page
                                 // alone, and with it the status.
                                 fs::create_directory(box.work() / "prova.html");
                             },
                         .words = "Mario Rossi 30\n",
                         .keys = "n",
                         .data = mario,
                         .errors = "rubrica: prova.html: Is a directory\n",
                         .exit_status = 1,
                         .output = dialogue_output(1)},
        environment_case{.name = "standard_input_closed",
                         .prepare = [](run_options& options, const sandbox&) { close_descriptors(options, {0}); },
                         .words = "Mario Rossi 30\n",
                         .page = page_bytes({}),
                         .output = std::string{cycle_start}},
        environment_case{.name = "standard_output_closed",
                         .prepare = [](run_options& options, const sandbox&) { close_descriptors(options, {1}); },
                         .words = "Mario Rossi 30\n",
                         .keys = "n",
                         .data = mario,
                         .page = mario_page,
                         .output = ""},
        environment_case{.name = "standard_error_closed_and_a_failure",
                         .prepare =
                             [](run_options& options, const sandbox& box) {
                                 // With standard error closed the message has nowhere to be read,
                                 // so the expected errors stay empty and the exit status is the
                                 // one sign of the failure.
                                 close_descriptors(options, {2});
                                 fs::create_directory(box.work() / "prova.html");
                             },
                         .words = "Mario Rossi 30\n",
                         .keys = "n",
                         .data = mario,
                         .exit_status = 1},
        // Else the data file would take the closed descriptor's number.
        environment_case{.name = "standard_input_closed_and_no_null_device",
                         .prepare =
                             [](run_options& options, const sandbox&) {
                                 // Two faults at once: descriptor 0 is free, and the null device
                                 // that would fill it can't be opened. The run must end before it
                                 // asks anything, as the empty output shows.
                                 close_descriptors(options, {0});
                                 with_fault(options, "RUBRICA_TEST_NULL_ERRNO", ENOENT);
                             },
                         .errors = "rubrica: /dev/null: No such file or directory\n",
                         .exit_status = 1,
                         .output = ""},
        environment_case{.name = "all_three_closed",
                         .prepare = [](run_options& options, const sandbox&) { close_descriptors(options, {0, 1, 2}); },
                         .words = "Mario Rossi 30\n",
                         .page = page_bytes({}),
                         .output = ""},
        environment_case{.name = "standard_output_on_a_full_device",
                         .prepare = [](run_options& options, const sandbox&) { options.output_to = "/dev/full"; },
                         .words = "Mario Rossi 30\n",
                         .keys = "n",
                         .data = mario,
                         .page = mario_page,
                         .errors = "rubrica: standard output: No space left on device\n",
                         .exit_status = 1},
        environment_case{.name = "standard_input_a_folder",
                         .prepare = [](run_options& options, const sandbox&) { options.input_from = "/"; },
                         .page = page_bytes({}),
                         .errors = "rubrica: standard input: Is a directory\n",
                         .exit_status = 1},
        environment_case{.name = "file_size_limit_cuts_the_second_record",
                         .prepare =
                             [](run_options& options, const sandbox&) {
                                 // Room for one record but not for two. The second write crosses
                                 // the limit, and the data must then be Mario's record alone, with
                                 // no piece of Luigi's after it. Past the limit the kernel also
                                 // sends SIGXFSZ, which by default kills the process; the expected
                                 // exit status of 1 means that the program has to outlive it.
                                 options.file_size_limit = 100;
                                 // The size limit counts for regular files and not for a terminal,
                                 // so the screen's text can't run into it and the data file is
                                 // what fails.
                                 options.output_on_terminal = true;
                             },
                         .words = "Mario Rossi 30\nLuigi Verdi 45\n",
                         .keys = "sn",
                         .data = mario,
                         .errors = "rubrica: prova: File too large\n",
                         .exit_status = 1},
        environment_case{.name = "file_size_limit_cuts_the_page_and_the_older_page_stays",
                         .prepare =
                             [](run_options& options, const sandbox&) {
                                 // Larger than the 100 above, under which one record fits, but too
                                 // small for the page. The contact is stored, the page fails with
                                 // EFBIG, and the older page must not have been touched.
                                 options.file_size_limit = 300;
                                 options.output_on_terminal = true;
                             },
                         .words = "Mario Rossi 30\n",
                         .keys = "n",
                         .data = mario,
                         .errors = "rubrica: prova.html: File too large\n",
                         .exit_status = 1,
                         .earlier_page = older_page},
        // One file under two names: the records are never written over.
        environment_case{.name = "page_a_link_to_the_data_file",
                         .prepare =
                             [](run_options&, const sandbox& box) {
                                 write_file(box.work() / "prova", earlier);
                                 // The target is relative and is resolved from the link's own
                                 // folder, so both names lead to the file just written. Putting
                                 // the page in place under the second name would cost the records.
                                 fs::create_symlink("prova", box.work() / "prova.html");
                             },
                         .words = "Mario Rossi 30\n",
                         .data = earlier,
                         .errors = "rubrica: prova.html: the same file as prova\n",
                         .exit_status = 1,
                         .output = ""},
        environment_case{.name = "data_file_a_link_to_the_page",
                         .prepare =
                             [](run_options&, const sandbox& box) {
                                 // The link the other way round: the records lie under the page's
                                 // name and the data file's name points to them. The message is
                                 // the same as before, whichever of the two is the link.
                                 write_file(box.work() / "prova.html", earlier);
                                 fs::create_symlink("prova.html", box.work() / "prova");
                             },
                         .words = "Mario Rossi 30\n",
                         .data = earlier,
                         .errors = "rubrica: prova.html: the same file as prova\n",
                         .exit_status = 1,
                         .output = ""},
        environment_case{.name = "page_a_hard_link_to_the_data_file",
                         .prepare =
                             [](run_options&, const sandbox& box) {
                                 write_file(box.work() / "prova", earlier);
                                 // A hard link has no target to follow: both names are equal
                                 // entries for one inode. Comparing resolved paths would see two
                                 // files here, so it is the identity of the file that must be
                                 // compared.
                                 fs::create_hard_link(box.work() / "prova", box.work() / "prova.html");
                             },
                         .words = "Mario Rossi 30\n",
                         .data = earlier,
                         .errors = "rubrica: prova.html: the same file as prova\n",
                         .exit_status = 1,
                         .output = ""},
        environment_case{.name = "standard_output_into_the_data_file",
                         .prepare =
                             [](run_options& options, const sandbox& box) {
                                 write_file(box.work() / "prova", earlier);
                                 // Output is not compared in this case, because it would land
                                 // among the records. The data check covers it: a single prompt
                                 // written to the stream would change `earlier`.
                                 options.output_to = box.work() / "prova";
                             },
                         .words = "Mario Rossi 30\n",
                         .data = earlier,
                         .errors = "rubrica: standard output: the same file as prova\n",
                         .exit_status = 1},
        // The failure can't go among the records: it is told on standard output.
        environment_case{.name = "standard_error_appended_to_the_data_file",
                         .prepare =
                             [](run_options& options, const sandbox& box) {
                                 write_file(box.work() / "prova", earlier);
                                 // With standard error refused, the complaint about it is expected
                                 // on the stream that is still usable.
                                 options.errors_to = box.work() / "prova";
                             },
                         .words = "Mario Rossi 30\n",
                         .data = earlier,
                         .exit_status = 1,
                         .output = "rubrica: standard error: the same file as prova\n"},
        environment_case{.name = "both_output_streams_into_the_data_file",
                         .prepare =
                             [](run_options& options, const sandbox& box) {
                                 write_file(box.work() / "prova", earlier);
                                 // Neither stream can carry a message without writing into the
                                 // records. Nothing is told, and the status of 1 is all that a
                                 // script gets.
                                 options.output_to = box.work() / "prova";
                                 options.errors_to = box.work() / "prova";
                             },
                         .words = "Mario Rossi 30\n",
                         .data = earlier,
                         .exit_status = 1},
        // A device is no file of records: contacts thrown away on purpose, and
        // a sync that the device can't do (EINVAL) is no failure.
        environment_case{.name = "data_file_and_output_on_the_null_device",
                         .prepare =
                             [](run_options& options, const sandbox& box) {
                                 // What is written here is gone, and a read gives nothing. The
                                 // expected page has no contact although Mario was entered: it
                                 // shows what the data file gives back, not what was typed.
                                 fs::create_symlink("/dev/null", box.work() / "prova");
                                 // Output and data are now one and the same device, which must not
                                 // be refused as the same regular file is in the cases above.
                                 options.output_to = "/dev/null";
                             },
                         .words = "Mario Rossi 30\n",
                         .keys = "n",
                         .page = page_bytes({})},
        // The contact on the screen can't be made safe: the entry ends there,
        // with no wait for a key that would take another, and its question,
        // which would show it as stored, is not shown.
        environment_case{.name = "sync_fails_EIO",
                         .prepare = [](run_options& options, const sandbox&) { with_fault(options, "RUBRICA_TEST_SYNC_ERRNO", EIO); },
                         .words = "Mario Rossi 30\nLuigi Verdi 45\n",
                         .data = mario,
                         .errors = "rubrica: prova: Input/output error\n",
                         .exit_status = 1,
                         .output = "",
                         .earlier_page = older_page},
        environment_case{.name = "sync_fails_ENOSPC",
                         .prepare =
                             [](run_options& options, const sandbox&) { with_fault(options, "RUBRICA_TEST_SYNC_ERRNO", ENOSPC); },
                         .words = "Mario Rossi 30\n",
                         .data = mario,
                         .errors = "rubrica: prova: No space left on device\n",
                         .exit_status = 1},
        // A sync that failed once is never taken back by one that works later.
        environment_case{.name = "sync_fails_once_then_works",
                         .prepare =
                             [](run_options& options, const sandbox&) {
                                 with_fault(options, "RUBRICA_TEST_SYNC_ERRNO", EIO);
                                 // Limits the fault to the first sync, so a later one would
                                 // succeed. The run must still end with an error, take no second
                                 // contact and leave the older page alone.
                                 options.environment.emplace_back("RUBRICA_TEST_SYNC_FAILURES", "1");
                             },
                         .words = "Mario Rossi 30\nLuigi Verdi 45\n",
                         .data = mario,
                         .errors = "rubrica: prova: Input/output error\n",
                         .exit_status = 1,
                         .earlier_page = older_page},
        // The records are safe, the new page is not: the old one stays.
        // The folder that gets the new data file, or the page renamed into it.
        environment_case{.name = "folder_sync_fails_for_a_new_data_file",
                         .prepare =
                             [](run_options& options, const sandbox&) {
                                 with_fault(options, "RUBRICA_TEST_SYNC_ERRNO", EIO);
                                 // Narrows the fault to the sync of the folder, which a newly
                                 // created data file needs for its name to last. It fails before
                                 // the first prompt, hence the empty output and the empty data.
                                 options.environment.emplace_back("RUBRICA_TEST_SYNC_ONLY", "work");
                             },
                         .words = "Mario Rossi 30\n",
                         .errors = "rubrica: prova: Input/output error\n",
                         .exit_status = 1,
                         .output = "",
                         .earlier_page = older_page},
        environment_case{.name = "folder_sync_fails_for_the_renamed_page",
                         .prepare =
                             [](run_options& options, const sandbox& box) {
                                 // The data file is there beforehand, so the folder needs no sync
                                 // for its sake. The failing one is then the sync after the page's
                                 // rename, when the contact is already stored, and the error names
                                 // the page.
                                 write_file(box.work() / "prova", "");
                                 with_fault(options, "RUBRICA_TEST_SYNC_ERRNO", EIO);
                                 options.environment.emplace_back("RUBRICA_TEST_SYNC_ONLY", "work");
                             },
                         .words = "Mario Rossi 30\n",
                         .keys = "n",
                         .data = mario,
                         .errors = "rubrica: prova.html: Input/output error\n",
                         .exit_status = 1},
        environment_case{.name = "page_sync_fails",
                         .prepare =
                             [](run_options& options, const sandbox&) {
                                 with_fault(options, "RUBRICA_TEST_SYNC_ERRNO", EIO);
                                 // Spares the data file from the fault, so the contact is stored
                                 // and the failure falls on the page's own sync. That comes before
                                 // the page takes its final name, and the older one must still be
                                 // there.
                                 options.environment.emplace_back("RUBRICA_TEST_SYNC_SPARE", "prova");
                             },
                         .words = "Mario Rossi 30\n",
                         .keys = "n",
                         .data = mario,
                         .errors = "rubrica: prova.html: Input/output error\n",
                         .exit_status = 1,
                         .earlier_page = older_page},
        environment_case{.name = "standard_output_appended_to_the_data_file_through_a_link",
                         .prepare =
                             [](run_options& options, const sandbox& box) {
                                 write_file(box.work() / "records", earlier);
                                 // Output is opened through the link while the records lie in
                                 // another name's file. The check has to see through it, and the
                                 // records must survive though both names differ from "records"
                                 // alone.
                                 fs::create_symlink("records", box.work() / "prova");
                                 options.output_appended_to = box.work() / "prova";
                             },
                         .words = "Mario Rossi 30\n",
                         .data = earlier,
                         .errors = "rubrica: standard output: the same file as prova\n",
                         .exit_status = 1},
        // A file system that aborted after an I/O error says EROFS at the
        // next sync: what the screen showed as stored is not.
        environment_case{.name = "sync_of_the_regular_data_file_fails_EROFS",
                         .prepare =
                             [](run_options& options, const sandbox&) {
                                 with_fault(options, "RUBRICA_TEST_SYNC_ERRNO", EROFS);
                                 // Confines the fault to the data file. EROFS is also what the
                                 // null device gets in the next case, where it is forgiven: the
                                 // kind of file decides, not the error number.
                                 options.environment.emplace_back("RUBRICA_TEST_SYNC_ONLY", "prova");
                             },
                         .words = "Mario Rossi 30\nLuigi Verdi 45\n",
                         .data = mario,
                         .errors = "rubrica: prova: Read-only file system\n",
                         .exit_status = 1,
                         .earlier_page = older_page},
        // A device that can't be synced has nothing to lose.
        environment_case{.name = "sync_of_the_null_device_fails_EROFS",
                         .prepare =
                             [](run_options& options, const sandbox& box) {
                                 fs::create_symlink("/dev/null", box.work() / "prova");
                                 // The same error as for the regular file above, yet this run has
                                 // to succeed and show its page, with no contact in it.
                                 with_fault(options, "RUBRICA_TEST_SYNC_ERRNO", EROFS);
                                 options.environment.emplace_back("RUBRICA_TEST_SYNC_ONLY", "null");
                             },
                         .words = "Mario Rossi 30\n",
                         .keys = "n",
                         .page = page_bytes({})},
        environment_case{.name = "no_TERM_gets_no_escape_codes",
                         .prepare =
                             [](run_options& options, const sandbox&) {
                                 options.output_on_terminal = true;
                                 // Output goes to a terminal here, so the missing TERM is what
                                 // must hold the escape codes back. The text has to equal the
                                 // plain dialogue exactly.
                                 options.unset_environment.emplace_back("TERM");
                             },
                         .words = "Mario Rossi 30\n",
                         .keys = "n",
                         .data = mario,
                         .page = mario_page,
                         .output = dialogue_output(1)},
        environment_case{.name = "terminal_that_cant_be_opened",
                         .prepare =
                             [](run_options& options, const sandbox&) {
                                 // Without the terminal no key can ask for another contact: two
                                 // are typed ahead, and just the first is stored. The page is
                                 // still made and shown, but the run ends with 1.
                                 with_fault(options, "RUBRICA_TEST_TTY_ERRNO", EACCES);
                             },
                         .words = "Mario Rossi 30\nLuigi Verdi 45\n",
                         .data = mario,
                         .page = mario_page,
                         .errors = "rubrica: /dev/tty: Permission denied\n",
                         .exit_status = 1},
        environment_case{.name = "too_few_descriptors",
                         .prepare =
                             [](run_options& options, const sandbox& box) {
                                 write_file(box.work() / "prova", earlier);
                                 // The limit is one above the highest number allowed, so 0 to 3
                                 // can be used. The standard streams take three of them, and the
                                 // single one left is not enough to get the data file open.
                                 options.open_files_limit = 4;
                             },
                         .words = "Mario Rossi 30\n",
                         .data = earlier,
                         .errors = "rubrica: prova: Too many open files\n",
                         .exit_status = 1,
                         .output = "",
                         .unsanitized_only = true},
        // Enough descriptors for the data file, not for the page as well: told
        // before anything is asked, with nothing changed.
        environment_case{.name = "descriptors_for_the_data_file_but_not_for_the_page",
                         .prepare =
                             [](run_options& options, const sandbox& box) {
                                 write_file(box.work() / "prova", earlier);
                                 write_file(box.work() / "prova.html", older_page);
                                 // Numbers 0 to 7 are allowed: enough to get past the data file,
                                 // not to get the page ready. Since both files hold something from
                                 // before, a change to either would show.
                                 options.open_files_limit = 8;
                             },
                         .words = "Mario Rossi 30\n",
                         .data = earlier,
                         .errors = "rubrica: prova.html: Too many open files\n",
                         .exit_status = 1,
                         .output = "",
                         .unsanitized_only = true,
                         .earlier_page = older_page},
        environment_case{.name = "out_of_memory",
                         .prepare =
                             [](run_options& options, const sandbox& box) {
                                 // Earlier records show that the failure comes before the data
                                 // file is touched. The empty output says the same of the screen:
                                 // the page's memory has to be found before the first question.
                                 write_file(box.work() / "prova", earlier);
                                 // The blocks the page is made with are the run's largest.
                                 with_fault(options, "RUBRICA_TEST_MALLOC_LIMIT", 64L * 1024, MEMORY_SHIM);
                             },
                         .words = "Mario Rossi 30\n",
                         .data = earlier,
                         .errors = "rubrica: out of memory\n",
                         .exit_status = 1,
                         .output = "",
                         .unsanitized_only = true},
        environment_case{.name = "dumb_terminal_gets_no_escape_codes",
                         .prepare =
                             [](run_options& options, const sandbox&) {
                                 options.output_on_terminal = true;
                                 // The same plain text is expected as with TERM unset, so a
                                 // terminal that names itself dumb and one that gives no name are
                                 // treated alike.
                                 options.environment.emplace_back("TERM", "dumb");
                             },
                         .words = "Mario Rossi 30\n",
                         .keys = "n",
                         .data = mario,
                         .page = mario_page,
                         .output = dialogue_output(1)},
        environment_case{.name = "tight_stack",
                         .prepare = [](run_options& options, const sandbox&) { options.stack_limit = 128 * 1024; },
                         .words = "Mario Rossi 30\n",
                         .keys = "n",
                         .data = mario,
                         .page = mario_page},
        environment_case{.name = "file_system_without_locks_ENOLCK",
                         .prepare = [](run_options& options, const sandbox&) { without_locks(options, ENOLCK); },
                         .words = "Mario Rossi 30\n",
                         .keys = "n",
                         .data = mario,
                         .page = mario_page},
        environment_case{.name = "file_system_without_locks_EOPNOTSUPP",
                         .prepare = [](run_options& options, const sandbox&) { without_locks(options, EOPNOTSUPP); },
                         .words = "Mario Rossi 30\n",
                         .keys = "n",
                         .data = mario,
                         .page = mario_page}),
    case_name{});

// A shell that opened a thousand files before: the terminal's descriptor is
// past what a select() set holds, and the key is still awaited and read.
TEST(ManyInheritedDescriptors, LeaveTheKeyReadWorking)
{
    const sandbox box;
    run_options options{.words = "Mario Rossi 30\n"};
    // A select() set holds descriptors up to 1023 in glibc, and new ones get the lowest free
    // number. With 1100 inherited, what the program opens itself lies beyond that.
    options.inherited_descriptors = 1100;
    pty_session run{box, options};
    // The question goes out only once the key is really awaited.
    run.expect(question);
    // Sent after the question has been seen, so the key is read by a wait already under way and
    // not found typed ahead.
    run.answer("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(run.errors(), "");
    EXPECT_EQ(box.data_file(), mario);
    EXPECT_EQ(box.page(), mario_page);
}

// Memory that runs out for good at any point of the run, the very first
// allocation included: told, never an abort, and the records either as the
// earlier run left them or as this run stored them.
TEST(OutOfMemory, AtAnyPointIsToldAndNeverEndsInAnAbort)
{
    if (RUBRICA_SANITIZED) {
        GTEST_SKIP() << "a sanitizer's runtime brings an allocator that can't be stood in for";
    }
    // Each round moves the first failing allocation one further on, so the faults sweep through
    // the start, the entry and the making of the page. A round past the run's last allocation
    // simply succeeds, which the loop allows for.
    for (int from = 1; from <= 40; ++from) {
        SCOPED_TRACE("allocations fail from number " + std::to_string(from));
        // New in each round: a page left by a round that succeeded would make a later failure look
        // like a finished run.
        const sandbox box;
        write_file(box.work() / "prova", earlier);
        run_options options{.words = "Mario Rossi 30\n"};
        with_fault(options, "RUBRICA_TEST_MALLOC_FAIL_FROM", from, MEMORY_SHIM);
        pty_session run{box, options};
        // No wait for raw mode here, unlike in the cases above: a run that fails early never gets
        // to it.
        run.type("n");
        const int status = run.wait_exit();
        const std::optional<int> code = exit_code(status);
        // A run killed by a signal, as abort() does, has no exit code. This is where an abort is
        // caught.
        ASSERT_TRUE(code) << "wait status " << status << "; " << run.errors();
        const std::string errors = run.errors();
        // Once the new page is in place, the run has done its work.
        if (*code == exited_ok || box.page() == mario_page) {
            // A page in place binds the status too: memory that runs out after that point must not
            // turn a finished run into a failed one.
            EXPECT_EQ(*code, exited_ok) << errors;
            // Mario alone, although the file held Anna before: a run that succeeds replaces the
            // earlier contacts and does not add to them.
            EXPECT_EQ(box.data_file(), mario);
            continue;
        }
        EXPECT_EQ(*code, failed);
        // Only the end of the text is compared, so other messages may come before this one.
        EXPECT_TRUE(errors.ends_with("rubrica: out of memory\n")) << errors;
        // Either whole state will do, as the failure may fall on either side of the store. An
        // empty file, a cut record or a mix of both is an error.
        EXPECT_TRUE(box.data_file() == earlier || box.data_file() == mario);
    }
}

TEST(ClosedStandardError, IsTheNullDeviceForTheWholeRunAndForTheOpener)
{
    const sandbox box;
    run_options options;
    options.closed_descriptors = {STDERR_FILENO};
    pty_session run{box, options};
    run.enter_line("Mario Rossi 30");
    // Looked up while the program waits for its key: the entry in /proc is gone once the process
    // has ended and been waited for, so this has to stay between the line and the answer.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(run.pid()) + "/fd/2"), "/dev/null");
    run.answer("n");
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(box.data_file(), mario);
    // The opener inherits the descriptor from the program, and its own log must name the null
    // device too. A closed one would let the next file it opens take number 2 and receive its
    // error text.
    EXPECT_EQ(read_file(box.opener_log() / "standard_error"), "/dev/null\n");
}

TEST(NonBlockingStreams, AreWaitedForWhenTheTerminalIsTheInputAndTheOutput)
{
    const sandbox box;
    run_options options{.output_on_terminal = true};
    // A read from such a stream with nothing typed yet returns EAGAIN at once and does not wait.
    // Taken for an end of input or an error, it would finish the run before the line is entered.
    options.nonblocking_standard_streams = true;
    pty_session run{box, options};
    run.enter_line("Mario Rossi 30");
    run.answer("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(run.errors(), "");
    EXPECT_EQ(box.data_file(), mario);
}

TEST(NonBlockingStreams, OutputToAPipeThatFillsUpIsWaitedForAndNothingIsLost)
{
    // More cycles of text than a pipe holds.
    constexpr int contacts = 400;
    std::string words;
    for (int contact = 0; contact < contacts; ++contact) {
        // All the contacts are ready in advance, 400 lines of 15 bytes or 6000 in all, so the
        // program's pace depends on its output and not on its input.
        words += "Mario Rossi 30\n";
    }
    const sandbox box;
    const fs::path pipe = box.root() / "screen";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    // Opened before the program starts, as a FIFO's writer needs a reader: a blocking open would
    // wait for one, and a non-blocking open would fail with ENXIO. O_NONBLOCK lets this side open
    // at once with no writer there yet, and O_CLOEXEC keeps the program from inheriting the
    // reading end.
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    run_options options{.words = words};
    options.output_to = pipe;
    options.nonblocking_standard_streams = true;
    pty_session run{box, options};
    run.wait_for_raw_mode();
    // One key for each contact: 399 times "s" to go on to the next, then "n" to end after the
    // last.
    run.type(std::string(contacts - 1, 's') + "n");

    // Full, and left so for a moment, while the program has more to say. A
    // block of the screen's goes into a pipe whole, so a block's room stays.
    const int full = fcntl(reader, F_GETPIPE_SZ) - 2 * 4096;
    // FIONREAD counts the bytes that wait in the pipe without taking them out, so the pipe goes on
    // filling while it is watched.
    ASSERT_TRUE(eventually([reader, full] {
        int waiting = 0;
        return ioctl(reader, FIONREAD, &waiting) == 0 && waiting >= full;
    })) << "the pipe never filled up";
    // Nothing is read during this pause, so the program meets a pipe with no room and has to wait.
    // If it dropped text or gave up on EAGAIN, the comparison or the status below would show it.
    std::this_thread::sleep_for(std::chrono::milliseconds{50});

    // Has to come before the wait for the exit: the program can't end while the rest of its screen
    // has no room in the pipe, and each side would wait for the other.
    const std::optional<std::string> drained = drain_pipe(reader);
    close(reader);
    ASSERT_TRUE(drained) << "the program stopped writing its screen";
    const std::string& screen = *drained;
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(run.errors(), "");
    // Compared inside EXPECT_TRUE so that a failure prints the size, not two copies of 400 cycles
    // of text.
    EXPECT_TRUE(screen == dialogue_output(contacts)) << "the screen's text differs, " << screen.size() << " bytes";
}

}  // namespace
}  // namespace rubrica_test
