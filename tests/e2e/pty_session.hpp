#pragma once

// Runs the built program the way a person does: on a pseudo-terminal, with
// words and keys typed at it, in a folder of its own, with a stand-in for
// the desktop's page opener first on PATH.

#include "expected_texts.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

namespace rubrica_test {

// Whether two terminal settings are the same in every field a program may change.
bool same_settings(const termios& a, const termios& b);
// The names in a folder, the hidden ones too.
std::set<std::string> names_in(const std::filesystem::path& folder);
// New pages written in a folder beside the old one that were never put in its place.
int new_pages_in(const std::filesystem::path& folder);
// How many times `needle` stands in `haystack`, without overlaps.
int occurrences(std::string_view haystack, std::string_view needle);

// Bytes as a C string literal would write them, so that control bytes show.
[[nodiscard]] std::string escaped(std::string_view bytes);

// Whether `done` comes to hold within the time a step of the program may
// take (pty_session::progress_timeout, unless told), looked at every few milliseconds.
bool eventually(const std::function<bool()>& done,
                std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// The exit status in a wait status, as waitpid gives it; none when a
// signal ended the process.
std::optional<int> exit_code(int wait_status);
// Whether the process exited with `expected`; if not, what ended it.
::testing::AssertionResult exited_with(int wait_status, int expected);

// Everything a non-blocking pipe gives until its writers are gone; none
// when the writers go quiet for longer than a step of the program may take,
// or a read fails.
std::optional<std::string> drain_pipe(int reader);

// A file of /proc; empty once its process is gone, as reading one of a
// process that is ending fails.
std::string read_process_file(const std::filesystem::path& path);
// The process's state letter, as /proc tells it ('T' stopped, 'Z' a
// zombie); '\0' once it is gone.
char process_state(pid_t process);
// Whether the process is stopped (job control), as /proc tells it.
bool is_stopped(pid_t process);

// A fresh folder for one run: work/ is the program's working directory,
// bin/ holds the stand-in opener, opener/ what the stand-in saw.
class sandbox {
public:
    // In the system's folder for temporary files, or in `parent`.
    explicit sandbox(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    sandbox(const sandbox&) = delete;
    sandbox& operator=(const sandbox&) = delete;
    sandbox(sandbox&&) = delete;
    sandbox& operator=(sandbox&&) = delete;
    ~sandbox();

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::filesystem::path work() const { return root_ / "work"; }
    [[nodiscard]] std::filesystem::path bin() const { return root_ / "bin"; }
    [[nodiscard]] std::filesystem::path opener_log() const { return root_ / "opener"; }

    [[nodiscard]] std::string data_file() const { return read_file(work() / "prova"); }
    [[nodiscard]] std::string page() const { return read_file(work() / "prova.html"); }
    [[nodiscard]] bool opener_ran() const;

private:
    std::filesystem::path root_;
};

// The program installed in the sandbox as a package puts it: usr/bin/rubrica,
// with its manual page in usr/share/man/man1. Its path, which a run takes as
// RUBRICA_PROGRAM.
std::filesystem::path install_program(const sandbox& box);

// How the program is started, as a terminal emulator, a shell or a script
// starts it.
enum class launch {
    // The session's leader on a terminal of its own, as a terminal emulator
    // starts a shell; no shell can stop it.
    on_the_terminal,
    // In a session of its own with no terminal at all, as cron or setsid.
    without_a_terminal,
    // As a shell starts a job: a process group of its own in the terminal's
    // foreground, so that a stop really stops it. A stand-in shell waits for
    // it and makes the shell's moves on the test's word.
    foreground_job,
    // As `rubrica &` starts it: a job left in the background.
    background_job,
    // A foreground job whose leader is a wrapper that forks the program and
    // waits for it, as a script that doesn't exec does.
    job_under_a_wrapper,
    // Started in the background by a subshell that then ends, as
    // `( (rubrica < words > out) & )` does, so no shell can stop or continue
    // its process group.
    orphaned_job,
    // Instead of the program, an interactive bash on the terminal, with the
    // program's path in $RUBRICA and "$ " for its prompt: the test types the commands.
    interactive_shell,
};

// Whether the launch makes the program a job of the stand-in shell's.
[[nodiscard]] bool is_job(launch how);

// Built with designated initializers, in the order below, such as
// `run_options{.how = launch::without_a_terminal, .words = "Mario Rossi 30\n"}`.
struct run_options {
    launch how = launch::on_the_terminal;
    std::vector<std::string> arguments{};
    // Standard input from this file instead of the terminal.
    std::optional<std::string> words{};
    // Standard output on the terminal; otherwise it goes to a file, byte for byte.
    bool output_on_terminal = false;
    // A limit on the size of any file the program writes (ulimit -f), in
    // bytes, with SIGXFSZ left at its default, which ends the program.
    std::optional<rlim_t> file_size_limit{};
    // A limit on the descriptors the program may have open (ulimit -n).
    std::optional<rlim_t> open_files_limit{};
    // Signals the parent ignores, as nohup ignores SIGHUP; the program inherits that.
    std::vector<int> ignored_signals{};
    // Signals held back when the program starts, as some launchers leave them.
    std::vector<int> blocked_signals{};
    // The mask for the files the program creates (umask), where not the test's own.
    std::optional<mode_t> file_creation_mask{};
    // Standard descriptors closed before the program starts, as `>&-` does.
    std::vector<int> closed_descriptors{};
    // Standard input or output on this path (a folder, /dev/full) instead.
    std::optional<std::filesystem::path> input_from{};
    std::optional<std::filesystem::path> output_to{};
    // Standard output appended to this path, as `>>` does.
    std::optional<std::filesystem::path> output_appended_to{};
    // Standard error appended to this path, as `2>>` does.
    std::optional<std::filesystem::path> errors_to{};
    // Descriptors the program inherits open above the standard three, as
    // from a shell that opened many (with the limit raised to fit them).
    int inherited_descriptors = 0;
    // Put before the stand-in opener's folder in PATH, such as ":" for an
    // empty entry, which means the current folder.
    std::string path_prefix{};
    // Set on top of the harness's own, which has TERM=xterm as a terminal
    // emulator would, and LC_MESSAGES=C for texts in English; and taken out
    // of it (PATH too, stand-in opener and all).
    std::vector<std::pair<std::string, std::string>> environment{};
    std::vector<std::string> unset_environment{};
    // As root: without the power to override files' modes, owners and
    // sticky folders, to give files away, or to keep set-id bits that any
    // other user's write or chmod would lose, so that they hold for the
    // program as for any user.
    bool without_permission_override = false;
    // Standard input and output left non-blocking, as an earlier program may leave them.
    bool nonblocking_standard_streams = false;
    // A command the program is started under, such as strace and its options.
    std::vector<std::string> launcher{};
    // A limit on the stack (ulimit -s), in bytes.
    std::optional<rlim_t> stack_limit{};
    // Whole lines typed at the terminal before the program starts, there
    // for whoever reads the terminal first.
    std::string typed_before_start{};
    // As root: a file mounted over another (first over second), in a mount
    // namespace of the program's own, as containers mount single files.
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> bind_mount{};
    // Standard error on the terminal too, as in a terminal window; then
    // errors() is empty and output() holds what was told.
    bool errors_on_terminal = false;
};

// Whether this process may give a program it starts a mount namespace of its own.
bool can_mount_files();

// The folder's append-only flag (chattr +a) set or taken away; false where it can't be.
bool set_append_only(const std::filesystem::path& folder, bool append_only);
// A folder in which nothing can be renamed or removed, or the test skipped
// where that can't be made (it takes root).
void make_append_only(const std::filesystem::path& folder);

// One more option for a sanitized program's runtime, after those of the
// test's own environment.
void add_sanitizer_option(run_options& options, std::string_view option);

// A shim of faults preloaded into the program, beside a sanitizer's runtime
// where the build has one.
void preload(run_options& options, const char* shim);

class pty_session;

// Runs a command found on PATH (or by its path), with the null device for
// its standard streams, and waits for it: whether it exited with status 0.
bool run_quietly(std::vector<std::string> words);
// Whether strace is there and may trace here, as a container may forbid.
bool strace_works();
// The run under strace, which writes the `calls` it makes to root/trace.
run_options traced(const sandbox& box, run_options options, std::string_view calls = "fdatasync,fsync");
// The data file, as strace -y shows it after the descriptor of a call.
inline constexpr std::string_view data_file_synced = "/work/prova>)";
// The program under the tracer of a traced run: strace's child that runs
// it, as /proc tells; 0 when it can't be told in time.
pid_t traced_program(const pty_session& run);
// How many times a traced run synced the file, as strace saw it; at least
// `expected`, if that many come before the program's time is up.
int syncs(const sandbox& box, int expected = 0, std::string_view file = data_file_synced);

class pty_session {
public:
    pty_session(const sandbox& box, const run_options& options = {});
    pty_session(const pty_session&) = delete;
    pty_session& operator=(const pty_session&) = delete;
    pty_session(pty_session&&) = delete;
    pty_session& operator=(pty_session&&) = delete;
    ~pty_session();

    void type(std::string_view keys);
    // Types the answer to the question once the program takes keys one by
    // one, so that the terminal never echoes it.
    void answer(std::string_view keys);
    // Waits for the next cycle to begin, types `line` and Enter, and waits
    // for that cycle's question, as expect() does.
    void enter_line(std::string_view line);
    // Waits until the output after what earlier calls took holds `text`,
    // and takes the output up to its end. On a timeout, the failure shows
    // what was left of the output and the last keys typed, escaped.
    void expect(std::string_view text);
    // Waits until standard output holds `text` at least `times` times in
    // all, such as a shell's prompts, whose order with the program's output
    // is not fixed.
    void wait_for_output(std::string_view text, int times = 1);
    // Waits until standard output so far passes `shows`, for text that a
    // console draws among control sequences of its own.
    void wait_for_screen(const std::function<bool(const std::string&)>& shows, std::string_view what);
    void wait_for_raw_mode(bool raw = true);
    // The wait status, as waitpid gives it.
    int wait_exit();
    // Waits for the program to stop (job control), not to end.
    void wait_stopped();
    void wait_running();

    // The program's own process: for a job, not the stand-in shell that waits for it.
    [[nodiscard]] pid_t pid() const;
    // Standard output; on the terminal, with its CR LF line ends turned back into LF.
    [[nodiscard]] std::string output() const;
    [[nodiscard]] std::string errors() const;
    [[nodiscard]] termios terminal_settings() const;
    // As `stty` at the shell does.
    void set_terminal_settings(const termios& settings);
    // The terminal's settings before the program started.
    [[nodiscard]] const termios& settings_before() const { return settings_before_; }
    // The terminal's foreground process group.
    [[nodiscard]] pid_t foreground_group() const;

    // With `as_job`, the stand-in shell's own moves: take the terminal back
    // (as after a stop, so that a continued job is in the background), and
    // bring the job to the foreground and continue it (`fg`).
    void shell_takes_the_terminal();
    void shell_brings_the_job_back();
    // With `as_job`: waits until the shell has seen `event` ("stopped N",
    // "continued") `times` times.
    void wait_for_job_event(std::string_view event, int times = 1);
    // Bytes typed that nobody has read yet.
    [[nodiscard]] int pending_input() const;

    // How long the program may take to make the next step of progress: a
    // few seconds, so a hang fails fast; longer under a launcher such as
    // valgrind or wine, which start slowly.
    static std::chrono::milliseconds progress_timeout();

private:
    void pump(int wait_ms);
    // Pumps the output until `done` holds; throws, saying `what` and the run's state, when it doesn't in time.
    void wait_until(const std::function<bool()>& done, std::string_view what);

    // For a test that timed out: the state of the run's processes.
    [[nodiscard]] std::string process_states() const;

    const sandbox& box_;
    bool output_on_terminal_;
    launch how_;
    // A run under a launcher of its own (strace) takes a launcher's time.
    std::chrono::milliseconds patience_;
    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;  // kept open so the terminal can be inspected after the program ends
    termios settings_before_{};
    std::string terminal_output_;
    // How much of the output expect() has taken.
    std::size_t expected_up_to_ = 0;
    // The last keys typed, for a failure's message.
    std::deque<std::string> typed_;
    std::optional<int> status_;
};

}  // namespace rubrica_test
