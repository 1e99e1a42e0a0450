#include "pty_session.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <sys/ioctl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <linux/fs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rubrica_test {

namespace fs = std::filesystem;

namespace {

// What a run started under a launcher (wine, strace) may take for each step,
// as such launchers start slowly and, beside a busy machine, step slowly.
constexpr std::chrono::milliseconds launcher_patience = std::chrono::seconds{60};

// Written into bin/ under the names of both desktops' openers.
constexpr std::string_view stand_in_opener = R"(#!/bin/sh
# The signals it was started with ignored and held back, read first and with
# builtins only: around each command it starts, the shell holds every signal.
signals=
while read -r line; do
    case $line in SigBlk:* | SigIgn:*) signals="$signals$line
" ;; esac
done < /proc/$$/status
log="$(dirname "$0")/../opener"
mkdir -p "$log"
printf '%s' "$signals" > "$log/signals"
printf '%s\n' "$@" > "$log/arguments"
pwd > "$log/directory"
[ -f prova.html ] && cp prova.html "$log/page"
# Where the opener's own errors go.
readlink /proc/$$/fd/2 > "$log/standard_error"
# Which files the program still holds while its page is shown.
ls -l /proc/$PPID/fd > "$log/open_files" 2>&1
)";

// Reads errno, so it has to be called straight after the call that failed. It serves the test's
// own process; the forked side leaves with _exit instead, since an exception there would unwind
// into a second copy of the test.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The child's side of the launch, in the order a shell goes: the process's
// limits, signals and environment; its standard streams; then the exec.

void set_limits_signals_and_environment(const run_options& options)
{
    // A test that kills the program with SIGQUIT wants no core file.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    for (const int signal_number : options.ignored_signals) {
        signal(signal_number, SIG_IGN);
    }
    sigset_t blocked{};
    sigemptyset(&blocked);
    for (const int signal_number : options.blocked_signals) {
        sigaddset(&blocked, signal_number);
    }
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    if (options.file_creation_mask) {
        umask(*options.file_creation_mask);
    }
    if (options.stack_limit) {
        const rlimit stack{*options.stack_limit, *options.stack_limit};
        setrlimit(RLIMIT_STACK, &stack);
    }
    if (options.file_size_limit) {
        const rlimit file_size{*options.file_size_limit, *options.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &file_size);
    }
    setenv("TERM", "xterm", 1);
    // The program's texts in English, whatever the language of the machine's
    // user: only a test of another language asks for it.
    unsetenv("LC_ALL");
    unsetenv("LANGUAGE");
    setenv("LC_MESSAGES", "C", 1);
    for (const auto& [name, value] : options.environment) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    for (const std::string& name : options.unset_environment) {
        unsetenv(name.c_str());
    }
}

// The opened descriptor closes at the exec, while the copy dup2 makes on `target` doesn't inherit
// that flag and stays. Exit code 126 stands for a launch that failed before the exec, 127 for the
// exec itself.
void redirect(const fs::path& path, int flags, int target)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, target) < 0) {
        _exit(126);
    }
}

void set_standard_streams(const sandbox& box, const run_options& options)
{
    if (options.input_from) {
        redirect(*options.input_from, O_RDONLY, STDIN_FILENO);
    } else if (options.words) {
        redirect(box.root() / "stdin", O_RDONLY, STDIN_FILENO);
    } else if (options.how == launch::without_a_terminal) {
        redirect("/dev/null", O_RDONLY, STDIN_FILENO);
    }
    if (options.output_to) {
        redirect(*options.output_to, O_WRONLY, STDOUT_FILENO);
    } else if (options.output_appended_to) {
        redirect(*options.output_appended_to, O_WRONLY | O_APPEND, STDOUT_FILENO);
    } else if (!options.output_on_terminal) {
        redirect(box.root() / "stdout", O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    }
    // An interactive shell shows its prompt there.
    if (options.errors_to) {
        redirect(*options.errors_to, O_WRONLY | O_APPEND, STDERR_FILENO);
    } else if (options.how != launch::interactive_shell && !options.errors_on_terminal) {
        redirect(box.root() / "stderr", O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
    }
    for (const int descriptor : options.closed_descriptors) {
        close(descriptor);
    }
    if (options.nonblocking_standard_streams) {
        for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO}) {
            fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
        }
    }
}

// The command: the program under its launcher, with its arguments; or the
// interactive shell that the test will start it from.
std::vector<std::string> command_words(const sandbox& box, const run_options& options)
{
    if (std::find(options.unset_environment.begin(), options.unset_environment.end(), "PATH") ==
        options.unset_environment.end()) {
        const std::string path = options.path_prefix + box.bin().string() + ":" +
                                 (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        setenv("PATH", path.c_str(), 1);
    }
    // An optional launcher, such as valgrind or wine, and another program, such
    // as the Windows build, both set by the build for a test run.
    std::vector<std::string> words = options.launcher;
    if (const char* launcher = std::getenv("RUBRICA_TEST_LAUNCHER"); launcher && *launcher) {
        // Split at white space with no regard for quotes: "valgrind -q" gives two words. They
        // follow the launcher from the options and come before the program.
        std::istringstream split{launcher};
        words.insert(words.end(), std::istream_iterator<std::string>{split}, {});
    }
    const char* program = std::getenv("RUBRICA_PROGRAM");
    words.emplace_back(program != nullptr && *program != '\0' ? program : RUBRICA_EXECUTABLE);
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    if (options.how == launch::interactive_shell) {
        std::string command;
        for (const std::string& word : words) {
            // The shell splits $RUBRICA at spaces again when a test types it, so a word that holds
            // a space would not arrive whole.
            command += (command.empty() ? "" : " ") + word;
        }
        setenv("RUBRICA", command.c_str(), 1);
        // Tests wait for this prompt. With --norc no startup file replaces it.
        setenv("PS1", "$ ", 1);
        words = {"bash", "--norc", "--noprofile", "-i"};
    }
    return words;
}

// Only the descriptors a shell would give the program: nothing the test
// process was started with, and the inherited ones a test asks for.
void set_descriptors(const run_options& options)
{
    // Marks the descriptors to close at the exec instead of closing them now. The copies made
    // below come after this and carry no such mark, so they are the ones that reach the program.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (options.inherited_descriptors > 0) {
        // The three standard streams, the inherited ones and 64 to spare: for 100 inherited
        // descriptors, 3 + 100 + 64 = 167. The soft limit is only ever raised here, and no further
        // than the hard one.
        const rlim_t needed = 3 + static_cast<rlim_t>(options.inherited_descriptors) + 64;
        rlimit open_files{};
        getrlimit(RLIMIT_NOFILE, &open_files);
        if (open_files.rlim_cur < needed) {
            open_files.rlim_cur = std::min(needed, open_files.rlim_max);
            setrlimit(RLIMIT_NOFILE, &open_files);
        }
        for (int descriptor = 3; descriptor < 3 + options.inherited_descriptors; ++descriptor) {
            // Copies of standard error fill the numbers from 3 up, so two inherited descriptors
            // are 3 and 4. With standard error closed there is nothing to copy, and the launch
            // ends with 126.
            if (dup2(STDERR_FILENO, descriptor) < 0) {
                _exit(126);
            }
        }
    }
    // Last, so the harness's own descriptors above are not limited.
    if (options.open_files_limit) {
        const rlimit open_files{*options.open_files_limit, *options.open_files_limit};
        setrlimit(RLIMIT_NOFILE, &open_files);
    }
}

// Mounts `what.first` over `what.second` where only this process and its
// children see it.
bool mount_in_a_namespace_of_its_own(const std::pair<fs::path, fs::path>& what)
{
    // The order matters: first a separate namespace, then every mount in it made private, and only
    // then the bind mount. Without the middle step the new mount could spread back to the rest of
    // the system. The first failure stops the chain.
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(what.first.c_str(), what.second.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

[[noreturn]] void exec_program(const sandbox& box, const run_options& options)
{
    if (options.bind_mount && !mount_in_a_namespace_of_its_own(*options.bind_mount)) {
        _exit(126);
    }
    if (chdir(box.work().c_str()) != 0) {
        _exit(126);
    }
    set_limits_signals_and_environment(options);
    set_standard_streams(box, options);
    std::vector<std::string> words = command_words(box, options);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    if (options.without_permission_override && geteuid() == 0) {
        // Dropped from the bounding set, the powers don't come back with the exec.
        for (const int power : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_CHOWN, CAP_FSETID}) {
            if (prctl(PR_CAPBSET_DROP, power) != 0) {
                _exit(126);
            }
        }
    }
    set_descriptors(options);
    execvp(argv[0], argv.data());
    _exit(127);
}

// pid() polls for this file. It can see it after the open and before the write, which is why it
// takes an empty file as not there yet.
void write_pid_file(const sandbox& box, pid_t pid)
{
    const std::string pid_text = std::to_string(pid);
    const std::string pid_file = (box.root() / "job").string();
    const int fd = open(pid_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, pid_text.data(), pid_text.size()) != static_cast<ssize_t>(pid_text.size())) {
        _exit(126);
    }
    close(fd);
}

// One event to a line, appended, so that wait_for_job_event can count how often each has happened.
void log_job_event(const sandbox& box, const std::string& event)
{
    const std::string log = (box.root() / "job_events").string();
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        const std::string line = event + "\n";
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }
}

// The wait status of a child, passed on as a shell passes it on.
[[noreturn]] void exit_like(int status)
{
    // A job killed by SIGKILL, which is 9, ends as exit code 137. wait_exit then reports a plain
    // exit, not a signal.
    if (WIFSIGNALED(status)) {
        _exit(128 + WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

// The job itself: a process group of its own, in the foreground unless
// started in the background, then the program, directly or under a wrapper.
[[noreturn]] void start_job(const sandbox& box, const run_options& options)
{
    // Once in its new group this process is in the background, and tcsetpgrp from there would stop
    // it with SIGTTOU. The default is put back afterwards because an ignored signal would pass to
    // the program. A test that wants it ignored has that done later, in exec_program.
    signal(SIGTTOU, SIG_IGN);
    setpgid(0, 0);
    if (options.how != launch::background_job) {
        tcsetpgrp(STDIN_FILENO, getpid());
    }
    signal(SIGTTOU, SIG_DFL);
    if (options.how == launch::job_under_a_wrapper) {
        // The wrapper leads the group and the program is only a member of it. The pid written to
        // "job" is the wrapper's in this case.
        const pid_t program = fork();
        if (program == 0) {
            exec_program(box, options);
        }
        int status = 0;
        // Without WUNTRACED this returns only when the program ends, so a stop of the program goes
        // unseen here; a signal that interrupts the wait just repeats it.
        while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
        exit_like(status);
    }
    exec_program(box, options);
}

// The job left behind by a subshell that ends: its parent is gone, so no
// process of the session is left to stop or continue its group.
[[noreturn]] void run_orphaned(const sandbox& box, const run_options& options)
{
    const pid_t subshell = fork();
    if (subshell == 0) {
        // The group takes the subshell's pid and the program inherits it, so the program never
        // leads its own group. The terminal is not handed over either, which leaves the program in
        // the background.
        setpgid(0, 0);
        // Its own pid, as the program sees it for its parent until it ends.
        const pid_t subshell_itself = getpid();
        const pid_t program = fork();
        if (program == 0) {
            // Started only once the subshell is gone, and its group orphaned:
            // a stop before that would be carried out, then end in a SIGHUP.
            while (getppid() == subshell_itself) {
                usleep(1000);
            }
            exec_program(box, options);
        }
        write_pid_file(box, program);
        _exit(0);
    }
    int status = 0;
    waitpid(subshell, &status, 0);
    // The session's leader stays, as an interactive shell does.
    for (;;) {
        // If the leader of the session ended, the terminal would be hung up under the program. The
        // session's destructor kills this process.
        pause();
    }
}

// A stand-in for an interactive shell: starts the program as a job and
// waits for it like a shell, through stops, passing on how it ended. It
// logs each stop and continue, and on SIGUSR1 takes the terminal back, on
// SIGUSR2 brings the job to the foreground and continues it.
[[noreturn]] void run_as_job(const sandbox& box, const run_options& options)
{
    if (options.how == launch::orphaned_job) {
        run_orphaned(box, options);
    }
    const pid_t job = fork();
    if (job == 0) {
        start_job(box, options);
    }
    // Done on both sides of the fork, because either process may run first and the group has to
    // exist before the terminal is given to it.
    setpgid(job, job);
    sigset_t moves{};
    sigemptyset(&moves);
    sigaddset(&moves, SIGUSR1);
    sigaddset(&moves, SIGUSR2);
    // Blocked after the fork, so the job doesn't inherit it. Held pending, the two signals wait
    // for sigtimedwait below; their default action would end this process. The pid file is written
    // only after this, so a test that calls pid() first can't signal too early.
    sigprocmask(SIG_BLOCK, &moves, nullptr);
    // While the job has the terminal, this process is in the background and could not take it back
    // without being stopped.
    signal(SIGTTOU, SIG_IGN);
    write_pid_file(box, job);
    const timespec poll_interval{0, 5'000'000};
    for (;;) {
        int status = 0;
        // Returns 0 at once when nothing has changed, and also reports stops and continues, each
        // of them once.
        const pid_t changed = waitpid(job, &status, WNOHANG | WUNTRACED | WCONTINUED);
        if (changed == job) {
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                exit_like(status);
            }
            log_job_event(box, WIFSTOPPED(status) ? "stopped " + std::to_string(WSTOPSIG(status)) : "continued");
        } else if (changed < 0) {
            _exit(125);
        }
        // Also the pause of the loop: without a signal it gives up after 5 ms, returns -1, and the
        // job is looked at again.
        const int move = sigtimedwait(&moves, nullptr, &poll_interval);
        if (move == SIGUSR1) {
            tcsetpgrp(STDIN_FILENO, getpgrp());
        } else if (move == SIGUSR2) {
            // The terminal first, then the continue, so the job is already in the foreground when
            // it goes on. The negative pid reaches the whole group, and so also a program under a
            // wrapper.
            tcsetpgrp(STDIN_FILENO, job);
            kill(-job, SIGCONT);
        }
    }
}

}  // namespace

bool is_job(launch how)
{
    return how == launch::foreground_job || how == launch::background_job || how == launch::job_under_a_wrapper ||
           how == launch::orphaned_job;
}

// Reads until the writers have closed their end, where read returns 0, and gives back all that
// came. The timeout is for each wait and not for the whole, so a slow writer is fine as long as it
// goes on. No progress in that time, or a read error, gives nothing.
std::optional<std::string> drain_pipe(int reader)
{
    std::string drained;
    for (;;) {
        pollfd readable{reader, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(pty_session::progress_timeout().count())) <= 0) {
            return std::nullopt;
        }
        std::array<char, 4096> block{};
        const ssize_t count = read(reader, block.data(), block.size());
        if (count == 0) {
            return drained;
        }
        if (count > 0) {
            drained.append(block.data(), static_cast<std::size_t>(count));
        } else if (errno != EAGAIN && errno != EINTR) {
            return std::nullopt;
        }
    }
}

// Empty for a process ended by a signal. An empty value equals no number, so exited_with can
// compare it directly.
std::optional<int> exit_code(int wait_status)
{
    return WIFEXITED(wait_status) ? std::optional{WEXITSTATUS(wait_status)} : std::nullopt;
}

::testing::AssertionResult exited_with(int wait_status, int expected)
{
    if (exit_code(wait_status) == expected) {
        return ::testing::AssertionSuccess();
    }
    if (WIFSIGNALED(wait_status)) {
        return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG(wait_status) << ", not exited with "
                                             << expected;
    }
    return ::testing::AssertionFailure() << "exited with " << exit_code(wait_status).value_or(-1) << ", not "
                                         << expected << " (wait status " << wait_status << ")";
}

bool run_quietly(std::vector<std::string> words)
{
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null_device = open("/dev/null", O_RDWR);
        for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            dup2(null_device, stream);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && exit_code(status) == 0;
}

bool strace_works()
{
    return run_quietly({"strace", "-o", "/dev/null", "true"});
}

run_options traced(const sandbox& box, run_options options, std::string_view calls)
{
    options.launcher = {"strace", "-qq", "-y", "-e", "trace=" + std::string{calls}, "-o", (box.root() / "trace").string()};
    // A sanitized build's leak check can't run under a tracer.
    add_sanitizer_option(options, "detect_leaks=0");
    return options;
}

pid_t traced_program(const pty_session& run)
{
    const std::string tracer = std::to_string(run.pid());
    pid_t program = 0;
    // strace starts children of its own to learn what the kernel can do
    // before it starts the program, so the program is the child that runs it.
    (void)eventually(
        [&] {
            std::istringstream children{
                read_process_file("/proc/" + tracer + "/task/" + tracer + "/children")};
            for (pid_t child = 0; children >> child;) {
                if (read_process_file("/proc/" + std::to_string(child) + "/comm") == "rubrica\n") {
                    program = child;
                }
            }
            // A tracer that has ended has no program left to tell.
            return program > 0 || process_state(run.pid()) == 'Z';
        },
        std::chrono::seconds{60});
    return program;
}

int syncs(const sandbox& box, int expected, std::string_view file)
{
    int count = 0;
    (void)eventually([&] {
        count = occurrences(read_file(box.root() / "trace"), file);
        return count >= expected;
    });
    return count;
}

bool set_append_only(const fs::path& folder, bool append_only)
{
    const int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    const bool done = held >= 0 && ioctl(held, FS_IOC_GETFLAGS, &flags) == 0 &&
                      ((flags = append_only ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL),
                       ioctl(held, FS_IOC_SETFLAGS, &flags) == 0);
    if (held >= 0) {
        close(held);
    }
    return done;
}

void make_append_only(const fs::path& folder)
{
    if (!set_append_only(folder, true)) {
        GTEST_SKIP() << "chattr +a: " << std::strerror(errno);
    }
}

bool can_mount_files()
{
    if (geteuid() != 0) {
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        // Tried in a child, because unshare changes the process that calls it and the tests must
        // stay in their own namespace. Being root is not enough everywhere, as in a container
        // without the needed power.
        _exit(unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && exit_code(status) == 0;
}

std::string read_process_file(const fs::path& path)
{
    try {
        return read_file(path);
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

char process_state(pid_t process)
{
    // The state follows the command name, which is in parentheses.
    const std::string stat = read_process_file("/proc/" + std::to_string(process) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.size() > name_end + 2 ? stat[name_end + 2] : '\0';
}

bool is_stopped(pid_t process)
{
    return process_state(process) == 'T';
}

void add_sanitizer_option(run_options& options, std::string_view option)
{
    const char* inherited = std::getenv("ASAN_OPTIONS");  // NOLINT(concurrency-mt-unsafe)
    // Setting the variable in the child replaces the inherited one, so the inherited options are
    // copied in front of the new one.
    options.environment.emplace_back("ASAN_OPTIONS",
                                     std::string{inherited != nullptr ? inherited : ""} + ":" + std::string{option});
}

void preload(run_options& options, const char* shim)
{
    options.environment.emplace_back("LD_PRELOAD", shim);
    // A sanitized build wants its runtime first; the shim only stands beside it.
    add_sanitizer_option(options, "verify_asan_link_order=0");
}

bool same_settings(const termios& a, const termios& b)
{
    // Compared field by field, since padding inside the structure could differ between equal
    // settings. The speeds are not compared on their own.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

int new_pages_in(const fs::path& folder)
{
    const std::set<std::string> names = names_in(folder);
    return static_cast<int>(std::count_if(names.begin(), names.end(),
                                          [](const std::string& name) { return name.starts_with(".rubrica-page-"); }));
}

std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator{folder}) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Counts without overlap: "aa" occurs twice in "aaaa". The needle must not be empty, or the search
// would never move on.
int occurrences(std::string_view haystack, std::string_view needle)
{
    int count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

namespace {

// The one deadline loop: whether `done` comes to hold within `timeout`,
// with `between` taken between two looks.
bool holds_within(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                  const std::function<void()>& between)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        between();
    }
    return true;
}

}  // namespace

bool eventually(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> timeout)
{
    return holds_within(done, timeout.value_or(pty_session::progress_timeout()),
                        [] { std::this_thread::sleep_for(std::chrono::milliseconds{5}); });
}

sandbox::sandbox(const fs::path& parent)
{
    std::string pattern = (parent / "rubrica-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    root_ = pattern;
    fs::create_directory(work());
    fs::create_directory(bin());
    for (const char* name : {"xdg-open", "open"}) {
        write_file(bin() / name, stand_in_opener);
        fs::permissions(bin() / name, fs::perms::owner_all);
    }
}

sandbox::~sandbox()
{
    std::error_code ignored;
    // With an error code instead of an exception, because a destructor must not throw; what can't
    // be removed stays behind.
    fs::remove_all(root_, ignored);
}

fs::path install_program(const sandbox& box)
{
    const fs::path prefix = box.root() / "usr";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share" / "man" / "man1");
    fs::copy_file(RUBRICA_EXECUTABLE, prefix / "bin" / "rubrica");
    write_file(prefix / "share" / "man" / "man1" / "rubrica.1.gz", "");
    return prefix / "bin" / "rubrica";
}

bool sandbox::opener_ran() const
{
    return fs::exists(opener_log() / "arguments");
}

pty_session::pty_session(const sandbox& box, const run_options& options)
    : box_{box},
      output_on_terminal_{options.output_on_terminal},
      how_{options.how},
      patience_{options.launcher.empty() ? progress_timeout() : launcher_patience}
{
    if (options.words) {
        write_file(box.root() / "stdin", *options.words);
    }
    if (how_ == launch::without_a_terminal) {
        pid_ = fork();
        if (pid_ < 0) {
            fail("fork");
        }
        if (pid_ == 0) {
            setsid();
            exec_program(box, options);
        }
        return;
    }
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        fail("openpty");
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Taken before the program exists, so it can't have changed them yet.
    settings_before_ = terminal_settings();
    if (!options.typed_before_start.empty()) {
        type(options.typed_before_start);
        // The terminal takes typed bytes in a moment of its own.
        const auto arrived = static_cast<int>(options.typed_before_start.size());
        wait_until([&] { return pending_input() >= arrived; }, "the typed lines to arrive");
    }
    if (how_ == launch::orphaned_job) {
        // The orphaned job comes to this process, which can then wait for it.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    pid_ = fork();
    if (pid_ < 0) {
        fail("fork");
    }
    if (pid_ == 0) {
        close(master_);
        if (login_tty(slave_) != 0) {
            _exit(126);
        }
        if (is_job(how_)) {
            run_as_job(box, options);
        }
        exec_program(box, options);
    }
}

pty_session::~pty_session()
{
    const bool orphaned = how_ == launch::orphaned_job;
    // For an orphaned job the status belongs to the job, while the session's leader is still in
    // its pause. So the leader has to be killed even when the status is known.
    if (pid_ > 0 && (!status_ || orphaned)) {
        // The job goes before its shell, since killing the shell alone would leave the job
        // running. The file is checked first, because pid() would otherwise wait for it and throw,
        // here in a destructor.
        if (is_job(how_) && !status_ && fs::exists(box_.root() / "job")) {
            kill(pid(), SIGKILL);
            if (orphaned) {
                int ignored = 0;
                waitpid(pid(), &ignored, 0);
            }
        }
        kill(pid_, SIGKILL);
        int ignored = 0;
        waitpid(pid_, &ignored, 0);
    }
    if (orphaned) {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    if (master_ >= 0) {
        close(master_);
    }
    if (slave_ >= 0) {
        close(slave_);
    }
}

void pty_session::type(std::string_view keys)
{
    // The last eight are kept for the message of an expect that times out.
    typed_.emplace_back(keys);
    if (typed_.size() > 8) {
        typed_.pop_front();
    }
    while (!keys.empty()) {
        const ssize_t written = write(master_, keys.data(), keys.size());
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                // The terminal takes no more at the moment. Reading its output meanwhile frees a
                // program that is itself held up writing, so that it can get back to its input.
                pump(10);
                continue;
            }
            fail("typing");
        }
        keys.remove_prefix(static_cast<std::size_t>(written));
    }
}

void pty_session::answer(std::string_view keys)
{
    // In line mode the terminal would hold the key back until a line end.
    wait_for_raw_mode();
    type(keys);
}

void pty_session::enter_line(std::string_view line)
{
    expect(cycle_start);
    type(std::string{line} + "\n");
    expect(question);
}

// Bytes as a C string literal would write them, so that control bytes show.
std::string escaped(std::string_view bytes)
{
    std::ostringstream out;
    for (const char byte : bytes) {
        // As a signed char, a byte from 0x80 up would be negative and index before the digits.
        // Ctrl+Z, 0x1a, gives 1 and 10 and comes out as \x1a.
        const auto code = static_cast<unsigned char>(byte);
        if (byte == '\n') {
            out << "\\n";
        } else if (byte == '\\' || byte == '\'') {
            out << '\\' << byte;
        } else if (code < 0x20 || code >= 0x7f) {
            out << "\\x" << "0123456789abcdef"[code >> 4] << "0123456789abcdef"[code & 0xf];
        } else {
            out << byte;
        }
    }
    return out.str();
}

void pty_session::expect(std::string_view text)
{
    std::size_t found = std::string::npos;
    const auto seen = [&] { return (found = output().find(text, expected_up_to_)) != std::string::npos; };
    if (!holds_within(seen, progress_timeout(), [this] { pump(5); })) {
        std::string typed;
        for (const std::string& keys : typed_) {
            typed += " '" + escaped(keys) + "'";
        }
        throw std::runtime_error("timed out expecting '" + escaped(text) + "'; " + process_states() +
                                 "\nthe output after what was expected before: '" +
                                 escaped(output().substr(expected_up_to_)) + "'\nthe last keys typed:" + typed);
    }
    expected_up_to_ = found + text.size();
}

void pty_session::pump(int wait_ms)
{
    if (master_ < 0) {
        // Without a terminal there is nothing to read, but the callers loop on this and need the
        // pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        return;
    }
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, wait_ms) <= 0) {
        return;
    }
    char buffer[4096];
    ssize_t count = 0;
    // Ends when the non-blocking read finds nothing more. The echo of typed keys comes this way
    // too, even when the program's output goes to a file.
    while ((count = read(master_, buffer, sizeof buffer)) > 0) {
        terminal_output_.append(buffer, static_cast<std::size_t>(count));
    }
}

std::chrono::milliseconds pty_session::progress_timeout()
{
    const char* launcher = std::getenv("RUBRICA_TEST_LAUNCHER");
    const bool launched = launcher != nullptr && *launcher != '\0';
    return launched ? launcher_patience : std::chrono::seconds{5};
}

void pty_session::wait_until(const std::function<bool()>& done, std::string_view what)
{
    if (!holds_within(done, patience_, [this] { pump(5); })) {
        throw std::runtime_error("timed out waiting for " + std::string{what} + "; " + process_states() +
                                 "; output so far:\n" + output());
    }
}

void pty_session::wait_for_output(std::string_view text, int times)
{
    wait_until([&] { return occurrences(output(), text) >= times; }, "output '" + std::string{text} + "'");
}

void pty_session::wait_for_screen(const std::function<bool(const std::string&)>& shows, std::string_view what)
{
    wait_until([&] { return shows(output()); }, what);
}

void pty_session::wait_for_raw_mode(bool raw)
{
    // Raw here means that line mode, ICANON, is off; the other flags are not looked at. Passing
    // false waits for line mode to return.
    wait_until([&] { return ((terminal_settings().c_lflag & ICANON) == 0) == raw; }, "the terminal mode");
}

int pty_session::wait_exit()
{
    // A child can be waited for only once, so the status is kept and later calls return the same
    // one.
    if (!status_) {
        // An orphaned job is this process's own child by now; a shell's job is not.
        const pid_t waited = how_ == launch::orphaned_job ? pid() : pid_;
        int status = 0;
        wait_until(
            [&] {
                const pid_t done = waitpid(waited, &status, WNOHANG);
                return done == waited;
            },
            "the program to end");
        status_ = status;
        // Takes in what the program wrote just before it ended.
        pump(0);
    }
    return *status_;
}

pid_t pty_session::pid() const
{
    if (!is_job(how_)) {
        return pid_;
    }
    const fs::path pid_file = box_.root() / "job";
    if (!eventually([&] { return !read_file(pid_file).empty(); })) {
        throw std::runtime_error("the job never started");
    }
    return std::stoi(read_file(pid_file));
}

std::string pty_session::process_states() const
{
    // Each process of the run as /proc tells it: pid, name, state, group;
    // for the one this process started, how it ended, if it did.
    std::string states;
    int status = 0;
    if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) {
        states = std::to_string(pid_) + " ended with wait status " + std::to_string(status) + ", ";
    }
    const std::string job_file = read_file(box_.root() / "job");
    for (const std::string& process : {std::to_string(pid_), job_file}) {
        if (!process.empty()) {
            const std::string stat = read_process_file("/proc/" + process + "/stat");
            states += (states.empty() ? "" : ", ") + (stat.empty() ? process + " gone" : stat.substr(0, stat.find(' ', stat.rfind(')') + 3)));
        }
    }
    return "processes " + states;
}

void pty_session::wait_stopped()
{
    wait_until([&] { return is_stopped(pid()); }, "the program to stop");
}

void pty_session::wait_running()
{
    wait_until([&] { return !is_stopped(pid()); }, "the program to go on");
}

std::string pty_session::output() const
{
    if (!output_on_terminal_) {
        return read_file(box_.root() / "stdout");
    }
    // The terminal turns each line end into CR LF on the way out.
    std::string screen;
    for (std::size_t at = 0; at < terminal_output_.size(); ++at) {
        // Skips the CR of a pair and lets the next round add the LF: "a\r\nb" becomes "a\nb". A CR
        // that stands alone is kept.
        if (terminal_output_.compare(at, 2, "\r\n") != 0) {
            screen += terminal_output_[at];
        }
    }
    return screen;
}

std::string pty_session::errors() const
{
    return read_file(box_.root() / "stderr");
}

termios pty_session::terminal_settings() const
{
    termios settings{};
    if (tcgetattr(slave_, &settings) != 0) {
        fail("tcgetattr");
    }
    return settings;
}

// NOLINTNEXTLINE(readability-make-member-function-const): it changes the terminal
void pty_session::set_terminal_settings(const termios& settings)
{
    if (tcsetattr(slave_, TCSANOW, &settings) != 0) {
        fail("tcsetattr");
    }
}

pid_t pty_session::foreground_group() const
{
    // The master side answers for the terminal without being anyone's controlling terminal.
    return tcgetpgrp(master_);
}

void pty_session::shell_takes_the_terminal()
{
    // Asked for before the signal, since it waits until the shell is ready to receive one. The
    // shell acts on it in its own time, so the wait is for the effect.
    const pid_t job = pid();
    kill(pid_, SIGUSR1);
    wait_until([&] { return foreground_group() != job; }, "the shell to take the terminal");
}

void pty_session::shell_brings_the_job_back()
{
    const pid_t job = pid();
    kill(pid_, SIGUSR2);
    // start_job makes the job the leader of its group, so its pid is also the number of the group.
    wait_until([&] { return foreground_group() == job; }, "the job to come to the foreground");
}

void pty_session::wait_for_job_event(std::string_view event, int times)
{
    // The line end keeps "stopped 2" from matching "stopped 20". Events count from the start of
    // the run, so waiting for a second equal stop takes `times` of 2.
    const std::string line = std::string{event} + "\n";
    wait_until([&] { return occurrences(read_file(box_.root() / "job_events"), line) >= times; },
               "the job event '" + std::string{event} + "'");
}

int pty_session::pending_input() const
{
    int count = 0;
    // In line mode Linux counts finished lines only: "ls\n" is 3, "ls" alone is 0. Lines typed
    // before the start must therefore end with a line end, or the constructor waits in vain.
    if (ioctl(slave_, FIONREAD, &count) != 0) {
        fail("FIONREAD");
    }
    return count;
}

}  // namespace rubrica_test
