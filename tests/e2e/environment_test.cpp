// The conditions that scripts, cron, nohup and careless shells start the
// program in: closed or broken standard streams, limits, a dumb terminal,
// and another run in the same folder.

#include "pty_session.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

namespace rubrica_test {
namespace {

namespace fs = std::filesystem;

const std::string mario = record_bytes("Mario", "Rossi", "30");

struct environment_case {
    const char* name;
    std::function<void(run_options&, const sandbox&)> prepare;
    std::string words;  // on standard input, typed ahead
    std::string keys;   // at the terminal, typed ahead
    std::string data;
    // The page as it must be, and shown; or no page shown at all.
    std::optional<std::string> page;
    std::string errors;
    int exit_status;
    // Standard output, where it tells something.
    std::optional<std::string> output;
    // Started while another run waits at its question in the same folder.
    bool beside_a_waiting_run = false;
};

void PrintTo(const environment_case& test, std::ostream* out)
{
    *out << test.name;
}

class Environment : public ::testing::TestWithParam<environment_case> {};

TEST_P(Environment, GivesTheDataThePageTheErrorsAndTheStatusItMust)
{
    const environment_case& test = GetParam();
    const sandbox box;
    std::unique_ptr<pty_session> waiting;
    if (test.beside_a_waiting_run) {
        waiting = std::make_unique<pty_session>(box, output_on_terminal());
        waiting->enter_line("Mario Rossi 30");
    }
    run_options options = words_from(test.words);
    test.prepare(options, box);
    pty_session run{box, options};
    if (!test.keys.empty()) {
        // In raw mode, so the terminal echoes nothing of them.
        run.wait_for_raw_mode();
        run.type(test.keys);
    }
    const int status = run.wait_exit();

    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), test.exit_status);
    EXPECT_EQ(run.errors(), test.errors);
    EXPECT_EQ(box.data_file(), test.data);
    if (test.output) {
        EXPECT_EQ(run.output(), *test.output);
    }
    if (test.page) {
        EXPECT_EQ(box.page(), *test.page);
        EXPECT_TRUE(box.opener_ran());
    } else {
        EXPECT_FALSE(box.opener_ran());
    }
    if (waiting) {
        // The run that was there first goes on as if nothing happened.
        waiting->type("n");
        EXPECT_EQ(waiting->wait_exit(), 0);
        EXPECT_EQ(box.data_file(), mario);
        EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
    }
}

void nothing(run_options& /*options*/, const sandbox& /*box*/) {}

void close_descriptors(run_options& options, std::vector<int> descriptors)
{
    options.closed_descriptors = std::move(descriptors);
}

// Every flock of the program fails with `error`, as on a file system without locks.
void without_locks(run_options& options, int error)
{
    options.environment.emplace_back("LD_PRELOAD", FLOCK_SHIM);
    options.environment.emplace_back("RUBRICA_TEST_FLOCK_ERRNO", std::to_string(error));
    // A sanitized build wants its runtime first; the shim only stands beside it.
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    options.environment.emplace_back(
        "ASAN_OPTIONS", std::string{sanitizer_options != nullptr ? sanitizer_options : ""} + ":verify_asan_link_order=0");
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, Environment,
    ::testing::Values(
        environment_case{"standard_input_closed", [](run_options& options, const sandbox&) { close_descriptors(options, {0}); },
                         "Mario Rossi 30\n", "", "", page_bytes({}), "", 0, std::string{cycle_start}},
        environment_case{"standard_output_closed", [](run_options& options, const sandbox&) { close_descriptors(options, {1}); },
                         "Mario Rossi 30\n", "n", mario, page_bytes({{"Mario", "Rossi", "30"}}), "", 0, ""},
        environment_case{"standard_error_closed_and_a_failure",
                         [](run_options& options, const sandbox& box) {
                             close_descriptors(options, {2});
                             fs::create_directory(box.work() / "prova.html");
                         },
                         "Mario Rossi 30\n", "n", mario, std::nullopt, "", 1, std::nullopt},
        environment_case{"all_three_closed", [](run_options& options, const sandbox&) { close_descriptors(options, {0, 1, 2}); },
                         "Mario Rossi 30\n", "", "", page_bytes({}), "", 0, ""},
        environment_case{"standard_output_on_a_full_device",
                         [](run_options& options, const sandbox&) { options.output_to = "/dev/full"; },
                         "Mario Rossi 30\n", "n", mario, page_bytes({{"Mario", "Rossi", "30"}}),
                         "rubrica: standard output: No space left on device\n", 1, std::nullopt},
        environment_case{"standard_input_a_folder",
                         [](run_options& options, const sandbox&) { options.input_from = "/"; },
                         "", "", "", page_bytes({}), "rubrica: standard input: Is a directory\n", 1, std::nullopt},
        environment_case{"file_size_limit_cuts_the_second_record",
                         [](run_options& options, const sandbox&) {
                             options.file_size_limit = 100;
                             options.output_on_terminal = true;
                         },
                         "Mario Rossi 30\nLuigi Verdi 45\n", "sn", mario, std::nullopt,
                         "rubrica: prova: File too large\n", 1, std::nullopt},
        environment_case{"dumb_terminal_gets_no_escape_codes",
                         [](run_options& options, const sandbox&) {
                             options.output_on_terminal = true;
                             options.environment.emplace_back("TERM", "dumb");
                         },
                         "Mario Rossi 30\n", "n", mario, page_bytes({{"Mario", "Rossi", "30"}}), "", 0,
                         dialogue_output(1)},
        environment_case{"tight_stack", [](run_options& options, const sandbox&) { options.stack_limit = 128 * 1024; },
                         "Mario Rossi 30\n", "n", mario, page_bytes({{"Mario", "Rossi", "30"}}), "", 0, std::nullopt},
        environment_case{"file_system_without_locks_ENOLCK",
                         [](run_options& options, const sandbox&) { without_locks(options, ENOLCK); },
                         "Mario Rossi 30\n", "n", mario, page_bytes({{"Mario", "Rossi", "30"}}), "", 0, std::nullopt},
        environment_case{"file_system_without_locks_EOPNOTSUPP",
                         [](run_options& options, const sandbox&) { without_locks(options, EOPNOTSUPP); },
                         "Mario Rossi 30\n", "n", mario, page_bytes({{"Mario", "Rossi", "30"}}), "", 0, std::nullopt},
        environment_case{"second_run_in_the_same_folder", nothing, "Luigi Verdi 45\n", "", mario, std::nullopt,
                         "rubrica: prova: in use by another run in this folder\n", 1, "", true}),
    [](const ::testing::TestParamInfo<environment_case>& test) { return std::string{test.param.name}; });

TEST(ClosedStandardError, IsTheNullDeviceForTheWholeRunAndForTheOpener)
{
    const sandbox box;
    run_options options;
    options.closed_descriptors = {STDERR_FILENO};
    pty_session run{box, options};
    run.enter_line("Mario Rossi 30");
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(run.pid()) + "/fd/2"), "/dev/null");
    run.type("n");
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(box.data_file(), mario);
    EXPECT_EQ(read_file(box.opener_log() / "standard_error"), "/dev/null\n");
}

}  // namespace
}  // namespace rubrica_test
