// Real power cuts: the program runs on a small file system of its own, on a
// loop device, which is then shut down without flushing its log, as
// file-system test suites simulate a power cut, and mounted again. What the
// screen showed as stored, and a page shown as written, must be there.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rubrica_test {
namespace {

using rubrica_test::PrintTo;

namespace fs = std::filesystem;

// The shutdown call of ext4 and XFS alike, and its flag for losing whatever
// the log has not yet committed.
const unsigned long shut_down_request = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t without_flushing_the_log = 2;

// A system tool by its name, where root's tools are.
[[nodiscard]] std::optional<fs::path> tool(const std::string& name)
{
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        if (access((fs::path{folder} / name).c_str(), X_OK) == 0) {
            return fs::path{folder} / name;
        }
    }
    return std::nullopt;
}

// Runs a tool, quietly; whether it succeeded.
bool run_tool(std::vector<std::string> words)
{
    const std::optional<fs::path> path = tool(words.at(0));
    if (!path) {
        return false;
    }
    words.at(0) = path->string();
    return run_quietly(std::move(words));
}

// Whether a link of /proc leads into `folder`.
bool leads_into(const fs::path& link, const std::string& folder)
{
    std::error_code unreadable;
    const std::string target = fs::read_symlink(link, unreadable).string();
    return !unreadable && (target == folder || target.starts_with(folder + "/"));
}

// Kills every process whose folder, root or any open file is in `folder`.
void end_every_process_on(const fs::path& folder)
{
    std::error_code ignored;
    for (const auto& process : fs::directory_iterator{"/proc", ignored}) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid()) {
            continue;
        }
        bool holds = leads_into(process.path() / "cwd", folder) || leads_into(process.path() / "root", folder);
        for (const auto& file : fs::directory_iterator{process.path() / "fd", ignored}) {
            holds = holds || leads_into(file.path(), folder);
        }
        if (holds) {
            kill(std::stoi(name), SIGKILL);
        }
    }
}

// A loop device of the test's own for `image`, attached for as long as it
// lives. Mounting the image's device again and again, rather than letting
// `mount -o loop` attach and detach one each time, keeps the next mount off
// a device whose detach, beside a busy machine, has not yet come.
class loop_device {
public:
    explicit loop_device(const fs::path& image)
    {
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
        // Another test may take the free device first: then the next is tried.
        for (int tries = 0; control >= 0 && backing >= 0 && device_ < 0 && tries < 100; ++tries) {
            const int number = ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) {
                break;
            }
            path_ = "/dev/loop" + std::to_string(number);
            // A container's /dev may lack the node the kernel made.
            (void)mknod(path_.c_str(), S_IFBLK | 0660, makedev(7, static_cast<unsigned>(number)));
            device_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
            if (device_ >= 0 && ioctl(device_, LOOP_SET_FD, backing) != 0) {
                close(device_);
                device_ = -1;
            }
        }
        for (const int file : {control, backing}) {
            if (file >= 0) {
                close(file);
            }
        }
    }
    loop_device(const loop_device&) = delete;
    loop_device& operator=(const loop_device&) = delete;
    loop_device(loop_device&&) = delete;
    loop_device& operator=(loop_device&&) = delete;
    ~loop_device()
    {
        if (device_ >= 0) {
            (void)ioctl(device_, LOOP_CLR_FD, 0);
            close(device_);
        }
    }

    [[nodiscard]] bool attached() const { return device_ >= 0; }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    int device_ = -1;
    std::string path_;
};

// The test's process, and the runs it starts, in a mount namespace of their
// own, once. A disk mounted there is no other process's: where another test
// starts a namespace of its own (as the bind mounts do), it would take a
// copy of the disk's mount, and the file system shut down by a cut would
// live on there, to be found again by the next mount of the same device in
// place of the disk as it is on the device.
bool in_a_mount_namespace_of_its_own()
{
    static const bool made =
        unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

// A file system of its own kind on a loop device, mounted for the test.
class disk_on_a_loop_device {
public:
    explicit disk_on_a_loop_device(const std::string& kind) : kind_{kind}
    {
        const std::string mkfs = "mkfs." + kind;
        if (geteuid() != 0) {
            unavailable_ = "loop devices can be mounted only as root";
            return;
        }
        if (!tool(mkfs)) {
            unavailable_ = mkfs + " is missing (e2fsprogs, xfsprogs)";
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "rubrica-disk-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            unavailable_ = "mkdtemp failed";
            return;
        }
        folder_ = pattern;
        fs::create_directory(mount_point());
        write_file(image(), "");
        // XFS takes no less than 300 MiB; the file is sparse.
        fs::resize_file(image(), kind == "xfs" ? std::uintmax_t{320} << 20U : std::uintmax_t{64} << 20U);
        if (!run_tool({mkfs, "-q", kind == "xfs" ? "-f" : "-F", image().string()})) {
            unavailable_ = "the file system could not be made";
            return;
        }
        if (!in_a_mount_namespace_of_its_own()) {
            unavailable_ = "no mount namespace can be made here";
            return;
        }
        device_.emplace(image());
        if (!device_->attached() || !mount()) {
            unavailable_ = "no loop device can be made and mounted here";
        }
    }
    disk_on_a_loop_device(const disk_on_a_loop_device&) = delete;
    disk_on_a_loop_device& operator=(const disk_on_a_loop_device&) = delete;
    disk_on_a_loop_device(disk_on_a_loop_device&&) = delete;
    disk_on_a_loop_device& operator=(disk_on_a_loop_device&&) = delete;
    ~disk_on_a_loop_device()
    {
        if (mounted_) {
            (void)unmount(pty_session::progress_timeout());
        }
        device_.reset();
        if (!folder_.empty()) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }

    // Why there is none, or empty.
    [[nodiscard]] const std::string& unavailable() const { return unavailable_; }
    [[nodiscard]] fs::path mount_point() const { return folder_ / "mount"; }

    // The power goes: nothing more reaches the disk, and what its log had
    // not committed is lost.
    void cut_the_power() const
    {
        const int root = open(mount_point().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(root, 0);
        std::uint32_t flags = without_flushing_the_log;
        EXPECT_EQ(ioctl(root, shut_down_request, &flags), 0) << "the file system could not be shut down";
        close(root);
    }

    // As after a reboot: mounted again, its log replayed; false, told, where
    // it can't be. Whatever the cut run left holding the disk (a stopped
    // program, an opener it started) is ended first, and the unmount waits
    // for the kernel to let go of them, as beside a busy machine that can
    // take a while.
    [[nodiscard]] ::testing::AssertionResult mount_again()
    {
        if (!unmount(std::chrono::seconds{60})) {
            return ::testing::AssertionFailure() << "the disk stayed busy: " << std::strerror(errno);
        }
        mounted_ = false;
        if (!mount()) {
            return ::testing::AssertionFailure() << "the disk could not be mounted again: " << std::strerror(errno);
        }
        return ::testing::AssertionSuccess();
    }

    // The disk's changes so far made stable, as a set-up must be before a cut.
    void sync_all() const
    {
        const int root = open(mount_point().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(root, 0);
        EXPECT_EQ(syncfs(root), 0);
        close(root);
    }

private:
    [[nodiscard]] fs::path image() const { return folder_ / "image"; }
    // Unmounted within `timeout`, whatever still holds the disk ended first.
    [[nodiscard]] bool unmount(std::chrono::milliseconds timeout) const
    {
        return eventually(
            [this] {
                end_every_process_on(mount_point());
                return umount2(mount_point().c_str(), 0) == 0;
            },
            timeout);
    }
    bool mount()
    {
        mounted_ = ::mount(device_->path().c_str(), mount_point().c_str(), kind_.c_str(), 0, nullptr) == 0;
        return mounted_;
    }

    std::string kind_;
    fs::path folder_;
    std::optional<loop_device> device_;
    std::string unavailable_;
    bool mounted_ = false;
};

const std::string mario = record_bytes("Mario", "Rossi", "30");

struct power_cut_case {
    std::string name;
    std::string file_system;
    // Runs the program in `box` as the case wants, then cuts the power (the
    // program may still be running), and ends the program.
    std::function<void(const sandbox& box, const disk_on_a_loop_device& disk)> run_and_cut;
    // Checks what the disk holds, mounted again.
    std::function<void(const sandbox& box)> check;
};

class PowerCut : public ::testing::TestWithParam<power_cut_case> {};

TEST_P(PowerCut, LosesNothingTheRunShowedAsStoredOrWritten)
{
    disk_on_a_loop_device disk{GetParam().file_system};
    if (!disk.unavailable().empty()) {
        // Where loop devices can't be had at all, for a plain user, nothing can
        // require them.
        if (std::getenv("RUBRICA_REQUIRE_POWER_CUTS") != nullptr && geteuid() == 0) {
            FAIL() << disk.unavailable();
        }
        GTEST_SKIP() << disk.unavailable();
    }
    const sandbox box{disk.mount_point()};
    GetParam().run_and_cut(box, disk);
    ASSERT_TRUE(disk.mount_again());
    GetParam().check(box);
}

// A whole run, from words typed ahead, that ends with status 0.
void whole_run(const sandbox& box, const std::string& words)
{
    pty_session run{box, run_options{.words = words}};
    run.wait_for_raw_mode();
    run.type("n");
    ASSERT_TRUE(exited_with(run.wait_exit(), exited_ok)) << run.errors();
}

// The page and the records of the last run, Mario Rossi's, and nothing beside
// them.
void the_last_runs_files_alone(const sandbox& box)
{
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
    EXPECT_EQ(box.data_file(), mario);
    EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
}

std::vector<power_cut_case> power_cut_cases()
{
    const std::vector<power_cut_case> cases{
        {"keys_typed_ahead", "",
         [](const sandbox& box, const disk_on_a_loop_device& disk) {
             pty_session run{box, run_options{.output_on_terminal = true}};
             run.expect("nome :");
             run.type("Mario Rossi 40\nsLuigi Verdi 50\ns");
             run.expect(question);
             run.expect(question);
             run.expect("nome :");
             disk.cut_the_power();
         },
         [](const sandbox& box) {
             EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "40") + record_bytes("Luigi", "Verdi", "50"));
         }},
        {"a_contact_at_its_question", "",
         [](const sandbox& box, const disk_on_a_loop_device& disk) {
             pty_session run{box, run_options{.output_on_terminal = true}};
             run.enter_line("Mario Rossi 30");
             disk.cut_the_power();
         },
         [](const sandbox& box) { EXPECT_EQ(box.data_file(), mario); }},
        {"a_first_run_just_ended", "",
         [](const sandbox& box, const disk_on_a_loop_device& disk) {
             whole_run(box, "Mario Rossi 30\n");
             disk.cut_the_power();
         },
         the_last_runs_files_alone},
        {"a_later_run_just_ended", "",
         [](const sandbox& box, const disk_on_a_loop_device& disk) {
             whole_run(box, "Anna Bianchi 50\nLuigi Verdi 45\n");
             whole_run(box, "Mario Rossi 30\n");
             disk.cut_the_power();
         },
         the_last_runs_files_alone},
        // A second name sends the page the in-place way.
        {"a_page_written_in_place", "",
         [](const sandbox& box, const disk_on_a_loop_device& disk) {
             write_file(box.work() / "prova.html", "an older page, longer than the new one: " + std::string(4000, 'x'));
             fs::create_hard_link(box.work() / "prova.html", box.root() / "second-name.html");
             whole_run(box, "Mario Rossi 30\n");
             disk.cut_the_power();
         },
         [](const sandbox& box) {
             EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
             EXPECT_EQ(read_file(box.root() / "second-name.html"), page_bytes({{"Mario", "Rossi", "30"}}));
         }},
    };
    std::vector<power_cut_case> on_each;
    for (const char* file_system : {"ext4", "xfs"}) {
        for (power_cut_case each : cases) {
            each.name += std::string{"_on_"} + file_system;
            each.file_system = file_system;
            on_each.push_back(std::move(each));
        }
    }
    return on_each;
}

INSTANTIATE_TEST_SUITE_P(Disks, PowerCut, ::testing::ValuesIn(power_cut_cases()), case_name{});

// The calls by which the program changes its files, or makes a change last,
// or shows on the screen what it stored: a cut comes after each of them.
const std::vector<std::string> changing_calls{"openat", "write",     "ftruncate",   "fdatasync", "fsync",
                                              "rename", "renameat",  "renameat2",   "unlinkat",  "fchown",
                                              "fchmod", "fsetxattr", "fremovexattr"};

// A run of contacts, cut after one of its calls: what it stored and
// showed, and the page, as the next boot finds them.
struct every_step_case {
    std::string name;
    std::string file_system{};
    // The files a run finds, made in `box` before each run; given whole to the
    // disk.
    std::function<void(const sandbox& box)> set_up;
    // The contacts of the run: their words from a file and the keys typed ahead,
    // or, one by one, each contact's words and key typed when asked for.
    int contacts = 1;
    bool one_by_one = false;
    // The page a cut may leave besides the new one; none for no page at all.
    std::function<std::optional<std::string>(const sandbox& box)> page_before;
    // The file the page goes into.
    std::function<fs::path(const sandbox& box)> page_at = [](const sandbox& box) { return box.work() / "prova.html"; };
    // Written in place: a cut may leave any part of it.
    bool in_place = false;
};

class PowerCutAtEveryStep : public ::testing::TestWithParam<every_step_case> {};

// How many times each of `calls` was made, in a trace of strace's.
std::map<std::string, int> calls_in(const std::string& trace)
{
    std::map<std::string, int> counted;
    std::istringstream lines{trace};
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find('(');
        if (open != std::string::npos && open > 0) {
            ++counted[line.substr(0, open)];
        }
    }
    return counted;
}

// Everything in the sandbox's folders taken away, for the next run's set-up.
void clear(const sandbox& box)
{
    for (const fs::path& folder : {box.work(), box.root() / "elsewhere"}) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator{folder, ignored}) {
            fs::remove_all(entry.path(), ignored);
        }
    }
    for (const char* name : {"second-name.html"}) {
        std::error_code ignored;
        fs::remove(box.root() / name, ignored);
    }
}

// Whether the process is still there and not yet a zombie.
bool is_running(pid_t process)
{
    const char state = process_state(process);
    return state != '\0' && state != 'Z' && state != 'X';
}

// Types each contact's words when its name is asked for and its answer at
// its question, as someone at the keyboard does.
class typist {
public:
    explicit typist(const numbered_contacts& typed) : typed_{typed} {}

    void type_what_the_screen_asks(pty_session& run, const std::string& screen)
    {
        if (lines_typed_ < occurrences(screen, "\tnome : ")) {
            const std::size_t from = line_start(lines_typed_);
            run.type(std::string_view{typed_.words}.substr(from, line_start(lines_typed_ + 1) - from));
            ++lines_typed_;
        }
        if (answers_typed_ < occurrences(screen, question)) {
            ++answers_typed_;
            run.type(answers_typed_ < static_cast<int>(typed_.rows.size()) ? "s" : "n");
        }
    }

private:
    // Where the words of the contact `index` start.
    [[nodiscard]] std::size_t line_start(int index) const
    {
        std::size_t at = 0;
        for (int line = 0; line < index && at < typed_.words.size(); ++line) {
            at = typed_.words.find('\n', at) + 1;
        }
        return at;
    }

    const numbered_contacts& typed_;
    int lines_typed_ = 0;
    int answers_typed_ = 0;
};

// Where a run is cut: right before or right after the `count`th call of
// that name. Before is the call failed and the run stopped on its way in,
// as nothing of it is done; after is the run stopped on its way out. (A
// stop that comes on the way in to a call that waits, as a write to the
// terminal may, makes the call wait for the continue, which never comes:
// after the screen's text is only cut as before the next call.)
struct cut {
    std::string call;
    int count = 1;
    bool before = false;
};

// The run of the case, under strace; with `at`, stopped there, then the
// power cut and the run ended. Gives the trace of a run that was not cut,
// and the screen of one that was.
std::string run_cut_at(const sandbox& box, const disk_on_a_loop_device& disk, const every_step_case& test,
                       const numbered_contacts& typed, const std::optional<cut>& at)
{
    run_options options{.output_on_terminal = true};
    if (!test.one_by_one) {
        options.words = typed.words;
        options.typed_before_start = std::string(static_cast<std::size_t>(test.contacts - 1), 's') + "\n";
    }
    std::string calls;
    for (const std::string& call : changing_calls) {
        calls += (calls.empty() ? "" : ",") + call;
    }
    const fs::path trace = disk.mount_point().parent_path() / "trace";
    // None of an earlier run's trace is read as this one's.
    fs::remove(trace);
    options.launcher = {"strace", "-qq", "-o", trace.string(), "-e", "trace=" + calls};
    if (at) {
        options.launcher.emplace_back("-e");
        options.launcher.emplace_back("inject=" + at->call + (at->before ? ":error=EIO" : "") +
                                      ":signal=SIGSTOP:when=" + std::to_string(at->count));
    }
    add_sanitizer_option(options, "detect_leaks=0");
    pty_session run{box, options};
    // 0 where the run ended before it could be told: then the tracer's end is the run's.
    const pid_t program = traced_program(run);
    typist at_the_keyboard{typed};
    // Until the run stops after the call, as the tracer tells (a traced
    // process also stops at every call it traces, so /proc can't tell), or
    // ends, where this run made fewer of them. The screen is read meanwhile,
    // so that a write to it never holds the run.
    run.wait_for_screen(
        [&](const std::string& screen) {
            if (test.one_by_one) {
                at_the_keyboard.type_what_the_screen_asks(run, screen);
            }
            return !is_running(program > 0 ? program : run.pid()) ||
                   (at && read_file(trace).find("stopped by SIGSTOP") != std::string::npos);
        },
        at ? "the run's stop" : "the run's end");
    if (at) {
        disk.cut_the_power();
        // The program first, so that the tracer can't let it go on.
        if (program > 0) {
            kill(program, SIGKILL);
        }
        (void)eventually([&] { return program <= 0 || !is_running(program); });
        kill(run.pid(), SIGKILL);
    }
    (void)run.wait_exit();
    return at ? run.output() : read_file(trace);
}

TEST_P(PowerCutAtEveryStep, LeavesWhatTheScreenShowedAndAWholePage)
{
    const every_step_case& test = GetParam();
    if (!strace_works()) {
        GTEST_SKIP() << "strace is needed to stop the run at each of its calls";
    }
    disk_on_a_loop_device disk{test.file_system};
    if (!disk.unavailable().empty()) {
        if (std::getenv("RUBRICA_REQUIRE_POWER_CUTS") != nullptr && geteuid() == 0) {
            FAIL() << disk.unavailable();
        }
        GTEST_SKIP() << disk.unavailable();
    }
    const sandbox box{disk.mount_point()};
    fs::create_directory(box.root() / "elsewhere");
    const numbered_contacts typed = numbered_contacts_of(test.contacts);
    const std::string new_page = page_bytes(typed.rows);

    test.set_up(box);
    disk.sync_all();
    const std::map<std::string, int> counted = calls_in(run_cut_at(box, disk, test, typed, std::nullopt));
    ASSERT_FALSE(counted.empty()) << "strace saw no call";
    std::vector<cut> cuts;
    for (const auto& [call, times] : counted) {
        for (int count = 1; count <= times; ++count) {
            cuts.push_back({call, count, true});
            cuts.push_back({call, count, false});
        }
    }
    RecordProperty("cuts", static_cast<int>(cuts.size()));
    for (const cut& at : cuts) {
        SCOPED_TRACE("cut " + std::string{at.before ? "before " : "after "} + at.call + " " + std::to_string(at.count) +
                     " of " + std::to_string(counted.at(at.call)));
        clear(box);
        test.set_up(box);
        const std::string data_before = box.data_file();
        const std::optional<std::string> page_before = test.page_before(box);
        disk.sync_all();
        const std::string shown = run_cut_at(box, disk, test, typed, at);
        ASSERT_TRUE(disk.mount_again());

        // Every contact the screen asked about is stored: whole records of this
        // run, in order, or, before any was shown, the data file as it was.
        const std::string data = box.data_file();
        const auto asked = static_cast<std::size_t>(occurrences(shown, question));
        EXPECT_EQ(data.size() % 60, 0U) << "a record cut short";
        if (data != data_before || asked > 0) {
            EXPECT_TRUE(typed.records.starts_with(data)) << "records of another run: " << data.size() << " bytes";
            EXPECT_GE(data.size(), 60 * asked) << asked << " contacts shown, " << data.size() / 60 << " stored";
        }
        // A page replaced whole is the old one or the new one.
        const fs::path page_path = test.page_at(box);
        if (!test.in_place) {
            const std::string page = read_file(page_path);
            const bool old_one = page_before ? page == *page_before : !fs::exists(page_path);
            EXPECT_TRUE(old_one || page == new_page) << "a page of " << page.size() << " bytes";
        }
        // The next run leaves nothing of the cut one in its folder (a
        // folder a link leads to is cleaned by its own runs).
        whole_run(box, "Mario Rossi 30\n");
        EXPECT_EQ(new_pages_in(box.work()), 0);
    }
}

std::vector<every_step_case> every_step_cases()
{
    const auto older_page = [](const sandbox& box) { write_file(box.work() / "prova.html", "an older page"); };
    const std::vector<every_step_case> cases{
        {.name = "a_first_run",
         .set_up = [](const sandbox&) {},
         .contacts = 2,
         .page_before = [](const sandbox&) { return std::optional<std::string>{}; }},
        {.name = "a_later_run",
         .set_up =
             [older_page](const sandbox& box) {
                 older_page(box);
                 write_file(box.work() / "prova", record_bytes("Anna", "Bianchi", "50"));
             },
         .contacts = 2,
         .page_before = [](const sandbox&) { return std::optional<std::string>{"an older page"}; }},
        {.name = "a_page_written_in_place",
         .set_up =
             [older_page](const sandbox& box) {
                 older_page(box);
                 fs::create_hard_link(box.work() / "prova.html", box.root() / "second-name.html");
             },
         .contacts = 2,
         .page_before = [](const sandbox&) { return std::optional<std::string>{"an older page"}; },
         .in_place = true},
        {.name = "contacts_typed_one_by_one",
         .set_up = older_page,
         .contacts = 3,
         .one_by_one = true,
         .page_before = [](const sandbox&) { return std::optional<std::string>{"an older page"}; }},
        {.name = "a_paste_of_50_contacts",
         .set_up = older_page,
         .contacts = 50,
         .page_before = [](const sandbox&) { return std::optional<std::string>{"an older page"}; }},
        {.name = "a_page_behind_a_link",
         .set_up =
             [](const sandbox& box) {
                 write_file(box.root() / "elsewhere" / "page.html", "an older page");
                 fs::create_symlink("../elsewhere/page.html", box.work() / "prova.html");
             },
         .contacts = 2,
         .page_before = [](const sandbox&) { return std::optional<std::string>{"an older page"}; },
         .page_at = [](const sandbox& box) { return box.root() / "elsewhere" / "page.html"; }},
    };
    std::vector<every_step_case> on_each;
    for (const char* file_system : {"ext4", "xfs"}) {
        for (every_step_case each : cases) {
            each.name += std::string{"_on_"} + file_system;
            each.file_system = file_system;
            on_each.push_back(std::move(each));
        }
    }
    return on_each;
}

INSTANTIATE_TEST_SUITE_P(Disks, PowerCutAtEveryStep, ::testing::ValuesIn(every_step_cases()), case_name{});

}  // namespace
}  // namespace rubrica_test
