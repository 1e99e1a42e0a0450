// Real power cuts: the program runs on a small file system of its own, on a
// loop device, which is then shut down without flushing its log, as
// file-system test suites simulate a power cut, and mounted again. What the
// screen showed as stored, and a page shown as written, must be there.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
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

// A file system of its own kind on a loop device, mounted for the test.
class disk_on_a_loop_device {
public:
    explicit disk_on_a_loop_device(const std::string& kind)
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
        if (!run_tool({mkfs, "-q", kind == "xfs" ? "-f" : "-F", image().string()}) || !mount()) {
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
            (void)run_tool({"umount", mount_point().string()});
        }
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

    // As after a reboot: mounted again, its log replayed.
    void mount_again()
    {
        ASSERT_TRUE(run_tool({"umount", mount_point().string()}));
        mounted_ = false;
        ASSERT_TRUE(mount());
    }

private:
    [[nodiscard]] fs::path image() const { return folder_ / "image"; }
    bool mount()
    {
        mounted_ = run_tool({"mount", "-o", "loop", image().string(), mount_point().string()});
        return mounted_;
    }

    fs::path folder_;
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
        // Where loop devices can't be had at all, for a plain user, nothing can require them.
        if (std::getenv("RUBRICA_REQUIRE_POWER_CUTS") != nullptr && geteuid() == 0) {
            FAIL() << disk.unavailable();
        }
        GTEST_SKIP() << disk.unavailable();
    }
    const sandbox box{disk.mount_point()};
    GetParam().run_and_cut(box, disk);
    disk.mount_again();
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

// The page and the records of the last run, Mario Rossi's, and nothing beside them.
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

}  // namespace
}  // namespace rubrica_test
