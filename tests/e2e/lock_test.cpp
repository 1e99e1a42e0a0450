// One run per folder: the data file is held from before it is emptied until
// the page is written, whatever else happens in the folder meanwhile.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rubrica_test {
namespace {

TEST(Lock, ASecondRunIsTurnedAwayWhileTheFirstIsStillWritingItsPage)
{
    // Enough rows that the page can't all go into a pipe nobody reads.
    constexpr int contacts = 1500;
    const auto [words, records, rows] = numbered_contacts_of(contacts);
    const sandbox box;
    const std::filesystem::path page_path = box.work() / "prova.html";
    ASSERT_EQ(mkfifo(page_path.c_str(), 0644), 0);
    // A reader that takes nothing yet: the first run's page fills the pipe and waits.
    const int page_reader = open(page_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(page_reader, 0);

    pty_session first{box, run_options{.words = words}};
    first.type(std::string(contacts - 1, 's') + "n");
    ASSERT_TRUE(eventually([page_reader] {
        int waiting_bytes = 0;
        return ioctl(page_reader, FIONREAD, &waiting_bytes) == 0 && waiting_bytes > 0;
    })) << "the first run never began its page";

    pty_session second{box, run_options{.how = launch::without_a_terminal, .words = "Luigi Verdi 45\n"}};
    const int status = second.wait_exit();
    ASSERT_TRUE(exited_with(status, failed));
    EXPECT_EQ(second.errors(), "rubrica: prova: in use by another run in this folder\n");

    const std::optional<std::string> page = drain_pipe(page_reader);
    close(page_reader);
    ASSERT_TRUE(page) << "the first run stopped writing its page";
    EXPECT_EQ(first.wait_exit(), exited_ok) << first.errors();
    EXPECT_TRUE(*page == page_bytes(rows)) << "the first run's page holds other contacts";
    EXPECT_TRUE(box.data_file() == records) << "the first run's contacts were replaced";
}

// Every name in a folder with its bytes.
std::map<std::string, std::string> files_in(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : names_in(folder)) {
        files.emplace(name, read_file(folder / name));
    }
    return files;
}

TEST(Lock, ASecondRunIsTurnedAwayWhileTheFirstWaitsAtItsQuestion)
{
    const sandbox box;
    const std::string older_page = page_bytes({{"Anna", "Bianchi", "50"}});
    write_file(box.work() / "prova.html", older_page);
    pty_session first{box, run_options{.output_on_terminal = true}};
    first.enter_line("Mario Rossi 30");
    // What a killed run left, which the second run must not clear away either.
    write_file(box.work() / ".rubrica-page-Ab12Cd", "a killed run's page");
    const std::map<std::string, std::string> files_before = files_in(box.work());

    pty_session second{box, run_options{.words = "Luigi Verdi 45\n"}};
    const int status = second.wait_exit();
    ASSERT_TRUE(exited_with(status, failed));
    EXPECT_EQ(second.errors(), "rubrica: prova: in use by another run in this folder\n");
    EXPECT_EQ(second.output(), "");
    EXPECT_EQ(files_in(box.work()), files_before) << "the run turned away changed the folder";
    EXPECT_FALSE(box.opener_ran());

    // The run that was there first goes on as if nothing happened.
    first.answer("n");
    EXPECT_EQ(first.wait_exit(), exited_ok);
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
}

// A device is the whole machine's: another program that holds it locked,
// as another run throwing its contacts away there does, holds nobody back.
TEST(Lock, ADataFileOnADeviceThatAnotherProgramHoldsIsNoRunInTheFolder)
{
    const sandbox box;
    std::filesystem::create_symlink("/dev/null", box.work() / "prova");
    const int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // Shared, so that other tests holding it too are no matter; it still turns away an exclusive lock.
    ASSERT_EQ(flock(held, LOCK_SH | LOCK_NB), 0) << std::strerror(errno);
    pty_session run{box, run_options{.words = "Mario Rossi 30\n"}};
    run.wait_for_raw_mode();
    run.type("n");
    const int status = run.wait_exit();
    close(held);
    ASSERT_TRUE(exited_with(status, exited_ok)) << run.errors();
    EXPECT_EQ(box.page(), page_bytes({}));
}

}  // namespace
}  // namespace rubrica_test
