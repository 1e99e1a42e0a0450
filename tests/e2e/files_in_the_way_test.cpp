// What can stand where the program's files go: pipes, a data file that can
// be written but not read, and links or files that someone else planted in
// a folder that everyone may write, as /tmp.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rubrica_test {
namespace {

using rubrica_test::PrintTo;

namespace fs = std::filesystem;

const std::string mario = record_bytes("Mario", "Rossi", "30");

// The program's wait status, checked to be an exit with `status`.
void expect_exit(pty_session& run, int status)
{
    // The status is taken once and kept, so that the check and its message speak of the same end
    // of the program.
    const int waited = run.wait_exit();
    // A failed ASSERT leaves this helper alone: the test that called it goes on and still compares
    // the messages and the files.
    ASSERT_TRUE(exited_with(waited, status)) << run.errors();
}

TEST(FilesInTheWay, AFifoForTheDataFileFailsAtOnce)
{
    const sandbox box;
    // The pipe has no reader. A plain open for writing would wait until one came; a non-blocking
    // open fails at once with ENXIO, whose text is the "No such device or address" expected below.
    ASSERT_EQ(mkfifo((box.work() / "prova").c_str(), 0644), 0);
    pty_session run{box, run_options{.words = "Mario Rossi 30\n"}};
    expect_exit(run, failed);
    EXPECT_EQ(run.errors(), "rubrica: prova: No such device or address\n");
    // With the words already waiting as input, an empty output shows that the pipe is refused
    // before any question is printed.
    EXPECT_EQ(run.output(), "");
    EXPECT_FALSE(box.opener_ran());
}

TEST(FilesInTheWay, AFifoForThePageFailsAtOnceAndHoldsNoOtherRunBack)
{
    const sandbox box;
    ASSERT_EQ(mkfifo((box.work() / "prova.html").c_str(), 0644), 0);
    pty_session run{box, run_options{.words = "Mario Rossi 30\n"}};
    // The data file is fine here, so the run gets as far as its question, and "n" ends the
    // dialogue. The pipe matters only after that, when the page is due.
    run.wait_for_raw_mode();
    run.type("n");
    expect_exit(run, failed);
    EXPECT_EQ(run.errors(), "rubrica: prova.html: No such device or address\n");
    // The contact stays stored although the page fails: the error must not undo or lose what was
    // already written.
    EXPECT_EQ(box.data_file(), mario);

    // Started while `run` is still in scope, in the same folder. If the failed run had left
    // something held, this one would hang or fail with another message instead of reaching the
    // same error.
    pty_session next{box, run_options{.words = "Luigi Verdi 45\n"}};
    next.wait_for_raw_mode();
    next.type("n");
    expect_exit(next, failed);
    EXPECT_EQ(next.errors(), "rubrica: prova.html: No such device or address\n") << "the first run still holds the folder";
}

// A record with its first two 8-byte words swapped.
std::string words_swapped(const std::string& record)
{
    return record.substr(8, 8) + record.substr(0, 8) + record.substr(16);
}

// While the question waits, someone else changes the files: the page that
// follows must show exactly the records the run stored, or not be shown.
struct change_at_the_question {
    const char* name;
    // Called by the test with the sandbox's work folder, after the first contact is entered and
    // before the question is answered.
    std::function<void(const fs::path& work)> change;
    bool another_contact;  // Luigi Verdi 45, after the change
    // The whole data file as it must be at the end. The run doesn't repair what was changed, so an
    // emptied file is expected to stay empty.
    std::string data;
    std::string errors;
    // The old page stays under its name; a link there now leads to the data file.
    bool old_page_stays = true;
};

// Needs no fixture state: what differs from case to case is in the parameter, and the sandbox is
// made in the test body.
class ChangedDuringTheRun : public ::testing::TestWithParam<change_at_the_question> {};

TEST_P(ChangedDuringTheRun, IsToldAndNoPageIsShownOrPutInPlaceOfTheOldOne)
{
    const sandbox box;
    const std::string older_page = page_bytes({{"Anna", "Bianchi", "50"}});
    // Written before the run starts, with another contact than the run's, so that a page put in
    // its place can't be mistaken for it.
    write_file(box.work() / "prova.html", older_page);
    pty_session run{box};
    run.enter_line("Mario Rossi 30");
    // The order matters: the first contact is entered, then the files change, then the question is
    // answered. Changed any earlier, the files would just be what the run found at its start.
    GetParam().change(box.work());
    if (GetParam().another_contact) {
        // "s" asks for one contact more, so the second record is written after the change; the "n"
        // below then ends the dialogue in both kinds of case.
        run.answer("s");
        run.enter_line("Luigi Verdi 45");
    }
    run.answer("n");
    expect_exit(run, failed);
    EXPECT_EQ(run.errors(), GetParam().errors);
    EXPECT_EQ(box.data_file(), GetParam().data);
    EXPECT_FALSE(box.opener_ran());
    // Where the page's name was made to lead to the data file, reading it would give the records,
    // so there's no old page left to compare.
    if (GetParam().old_page_stays) {
        EXPECT_EQ(box.page(), older_page);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ChangedDuringTheRun,
    ::testing::Values(
        change_at_the_question{"data_file_emptied", [](const fs::path& work) { write_file(work / "prova", ""); },
                               false, "", "rubrica: prova: shorter than the records written to it\n"},
        // The stream goes on writing where it was, past a hole of zero bytes.
        change_at_the_question{"data_file_emptied_before_another_contact",
                               [](const fs::path& work) { write_file(work / "prova", ""); }, true,
                               std::string(60, '\0') + record_bytes("Luigi", "Verdi", "45"),
                               "rubrica: prova: changed by someone else since the records were written to it\n"},
        change_at_the_question{"page_made_a_link_to_the_data_file",
                               [](const fs::path& work) {
                                   fs::remove(work / "prova.html");
                                   fs::create_symlink("prova", work / "prova.html");
                               },
                               false, mario, "rubrica: prova.html: the same file as prova\n", false},
        // One name more for the data file's own: written in place, it would be emptied first.
        change_at_the_question{"page_made_a_second_name_of_the_data_file",
                               [](const fs::path& work) {
                                   fs::remove(work / "prova.html");
                                   fs::create_hard_link(work / "prova", work / "prova.html");
                               },
                               false, mario, "rubrica: prova.html: the same file as prova\n", false},
        // The same bytes in another order: the record's first two 8-byte words swapped.
        change_at_the_question{"two_words_of_a_record_swapped",
                               [](const fs::path& work) { write_file(work / "prova", words_swapped(mario)); }, false,
                               words_swapped(mario),
                               "rubrica: prova: changed by someone else since the records were written to it\n"}),
    case_name{});

// Whether this process, as root, may give up the power to override files'
// modes for a program it starts; tried in a child, which then ends.
bool can_give_up_permission_override()
{
    // A capability dropped from the bounding set can't be put back, so trying it in the test
    // process would change the tests that follow.
    const pid_t child = fork();
    if (child == 0) {
        // _exit, not exit: the child shares copies of the parent's unwritten output and exit
        // handlers, and must neither print nor run them a second time.
        _exit(prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE) == 0 ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && exit_code(status) == 0;
}

TEST(FilesInTheWay, ADataFileThatCanBeWrittenButNotReadIsRefusedAtTheStart)
{
    // An ordinary user is held by the file's mode anyway; root alone needs the capability taken
    // away for the test to mean something.
    if (geteuid() == 0 && !can_give_up_permission_override()) {
        GTEST_SKIP() << "root here can't give up overriding files' modes";
    }
    const sandbox box;
    write_file(box.work() / "prova", record_bytes("Anna", "Bianchi", "50"));
    // Replaces the whole mode, leaving 0200: a program that opened the file just for appending
    // would succeed and notice nothing until the page.
    fs::permissions(box.work() / "prova", fs::perms::owner_write);
    run_options options{.words = "Mario Rossi 30\n"};
    // As root, the file's mode would be overridden.
    options.without_permission_override = true;
    pty_session run{box, options};
    expect_exit(run, failed);
    EXPECT_EQ(run.errors(), "rubrica: prova: Permission denied\n");
    EXPECT_EQ(run.output(), "") << "nothing is asked when the contacts could not be shown";
    // Reading is allowed again first, since the test process itself may be an ordinary user and
    // couldn't read the file for the comparison.
    fs::permissions(box.work() / "prova", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(box.data_file(), record_bytes("Anna", "Bianchi", "50"));
}

// Tells a file written in place from one that took its name: the first keeps its inode number,
// while a new file made beside the old one must have another. Links are followed, so for a linked
// page it's the target's number.
[[nodiscard]] ino_t file_number(const fs::path& path)
{
    struct stat status {};
    // EXPECT, because ASSERT can't be used in a function that returns a value. After a failure the
    // number returned is 0, from the zeroed struct.
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// Someone else: a user who owns nothing here.
constexpr uid_t someone_else = 65534;
// The owner of the shared folder, neither the user nor someone else.
constexpr uid_t folder_owner = 65533;
constexpr const char* needs_root = "files of other users can be made only as root";

struct shared_folder_case {
    const char* name;
    // Puts what someone planted in the folder: `victim` is a file of the user's elsewhere.
    std::function<void(const fs::path& work, const fs::path& victim)> plant;
    // The folder's mode: shared and sticky, as /tmp, unless told.
    mode_t folder_mode = 01777;
    // Refused at the start (the data file), or at the page, or not at all.
    enum { refused_at_start, page_refused, followed } outcome;
    // Checks that what was planted is as it was.
    std::function<void(const fs::path& work)> kept = [](const fs::path&) {};
};

void planted_link(const fs::path& target, const fs::path& link, uid_t owner)
{
    fs::create_symlink(target, link);
    if (owner != geteuid()) {
        ASSERT_EQ(lchown(link.c_str(), owner, owner), 0);
    }
}

// `owner` is used as the group's id too, which is why a check can compare both st_uid and st_gid
// with the same number.
void give_away(const fs::path& path, uid_t owner, mode_t mode)
{
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// No state of its own; the folder's owner, its mode and the planted file are set up in the test
// body.
class SharedFolder : public ::testing::TestWithParam<shared_folder_case> {};

TEST_P(SharedFolder, FollowsOnlyTheLinksAndOpensOnlyTheFilesTheKernelsRulesAllow)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "files of other users can be made only as root";
    }
    const shared_folder_case& test = GetParam();
    const sandbox box;
    const fs::path victim = box.root() / "victim";
    const std::string victim_bytes = "the user's own file\n";
    write_file(victim, victim_bytes);
    if (chown(box.work().c_str(), folder_owner, folder_owner) != 0) {
        GTEST_SKIP() << "files can't be given to other users here";
    }
    ASSERT_EQ(chmod(box.work().c_str(), test.folder_mode), 0);
    test.plant(box.work(), victim);
    const std::string data_before = read_file(box.work() / "prova");

    pty_session run{box, run_options{.words = "Mario Rossi 30\n"}};
    if (test.outcome != shared_folder_case::refused_at_start) {
        run.wait_for_raw_mode();
        run.type("n");
    }
    switch (test.outcome) {
    case shared_folder_case::refused_at_start:
        expect_exit(run, failed);
        EXPECT_EQ(run.errors(), "rubrica: prova: Permission denied\n");
        EXPECT_EQ(run.output(), "");
        EXPECT_EQ(read_file(victim), victim_bytes) << "the planted link was followed";
        EXPECT_EQ(box.data_file(), data_before);
        break;
    case shared_folder_case::page_refused:
        expect_exit(run, failed);
        EXPECT_EQ(run.errors(), "rubrica: prova.html: Permission denied\n");
        EXPECT_EQ(read_file(victim), victim_bytes) << "the planted link was followed";
        EXPECT_FALSE(box.opener_ran());
        break;
    case shared_folder_case::followed:
        expect_exit(run, exited_ok);
        EXPECT_EQ(read_file(victim), mario);
        break;
    }
    EXPECT_FALSE(fs::exists(box.root() / "nowhere")) << "a dangling link made a file where it points";
    EXPECT_FALSE(fs::exists(box.root() / "prova.html")) << "a link to a folder was followed";
    test.kept(box.work());
}

// The owner of what stands at `path` itself, a link not followed.
uid_t owner_of(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_uid;
}

INSTANTIATE_TEST_SUITE_P(
    Links, SharedFolder,
    ::testing::Values(
        shared_folder_case{"someone_elses_link_for_the_data_file",
                           [](const fs::path& work, const fs::path& victim) {
                               planted_link(victim, work / "prova", someone_else);
                           },
                           01777, shared_folder_case::refused_at_start},
        shared_folder_case{"someone_elses_link_for_the_page",
                           [](const fs::path& work, const fs::path& victim) {
                               planted_link(victim, work / "prova.html", someone_else);
                           },
                           01777, shared_folder_case::page_refused},
        shared_folder_case{"someone_elses_dangling_link",
                           [](const fs::path& work, const fs::path& victim) {
                               planted_link(victim.parent_path() / "nowhere", work / "prova", someone_else);
                           },
                           01777, shared_folder_case::refused_at_start},
        shared_folder_case{"someone_elses_file",
                           [](const fs::path& work, const fs::path&) {
                               write_file(work / "prova", "someone else's\n");
                               ASSERT_EQ(chown((work / "prova").c_str(), someone_else, someone_else), 0);
                               ASSERT_EQ(chmod((work / "prova").c_str(), 0666), 0);
                           },
                           01777, shared_folder_case::refused_at_start},
        shared_folder_case{"the_users_own_link",
                           [](const fs::path& work, const fs::path& victim) {
                               planted_link(victim, work / "prova", geteuid());
                           },
                           01777, shared_folder_case::followed},
        shared_folder_case{"the_folder_owners_link",
                           [](const fs::path& work, const fs::path& victim) {
                               planted_link(victim, work / "prova", folder_owner);
                           },
                           01777, shared_folder_case::followed},
        shared_folder_case{"someone_elses_link_in_a_folder_that_is_not_shared",
                           [](const fs::path& work, const fs::path& victim) {
                               planted_link(victim, work / "prova", someone_else);
                           },
                           0755, shared_folder_case::followed},
        // The user's own link to a name in a folder that is someone else's link.
        shared_folder_case{"someone_elses_link_to_a_folder_on_the_way",
                           [](const fs::path& work, const fs::path& victim) {
                               planted_link(victim.parent_path(), work / "sub", someone_else);
                               planted_link("sub/prova.html", work / "prova.html", geteuid());
                           },
                           01777, shared_folder_case::page_refused},
        shared_folder_case{"someone_elses_file_at_the_pages_name",
                           [](const fs::path& work, const fs::path&) {
                               write_file(work / "prova.html", "someone else's page\n");
                               ASSERT_EQ(chown((work / "prova.html").c_str(), someone_else, someone_else), 0);
                               ASSERT_EQ(chmod((work / "prova.html").c_str(), 0666), 0);
                           },
                           01777, shared_folder_case::page_refused,
                           [](const fs::path& work) {
                               EXPECT_EQ(read_file(work / "prova.html"), "someone else's page\n");
                               EXPECT_EQ(owner_of(work / "prova.html"), someone_else);
                           }},
        // Sticky, but only its group may write it: not a folder everyone shares.
        shared_folder_case{"a_group_members_link_in_a_sticky_folder_of_the_group",
                           [](const fs::path& work, const fs::path& victim) {
                               planted_link(victim, work / "prova", someone_else);
                           },
                           01775, shared_folder_case::followed}),
    case_name{});

// A run of one contact that the fault shim holds at `pause` (one of its
// RUBRICA_TEST_..._PAUSE settings, for `name`): there it makes `mark` and
// waits until the test takes it away.
run_options held_by_the_shim(const char* pause, const char* name, const fs::path& mark)
{
    run_options options{.words = "Mario Rossi 30\n"};
    preload(options, FAULT_SHIM);
    options.environment.emplace_back(pause, name);
    options.environment.emplace_back("RUBRICA_TEST_PAUSE_MARK", mark.string());
    return options;
}

// The run's question answered "n"; whether the run then came to its pause.
bool answered_and_held(pty_session& run, const fs::path& mark)
{
    run.wait_for_raw_mode();
    run.type("n");
    return eventually([&] { return fs::exists(mark); });
}

// A link made at the page's name after the run looked there, as another
// user may make one in /tmp at any moment: it is replaced as a name, and
// the file it leads to is never written. The run is held right after it
// found no page (the fault shim's pause), so the link comes at the worst moment.
struct late_link_case {
    const char* name;
    bool in_a_shared_folder;
    // The link is someone else's, not the user's own.
    bool someone_elses;
};

class LinkMadeAfterTheLook : public ::testing::TestWithParam<late_link_case> {};

TEST_P(LinkMadeAfterTheLook, IsReplacedAndWhatItLeadsToIsLeftAlone)
{
    const late_link_case& test = GetParam();
    if ((test.someone_elses || test.in_a_shared_folder) && geteuid() != 0) {
        GTEST_SKIP() << needs_root;
    }
    const sandbox box;
    const fs::path victim = box.root() / "victim";
    write_file(victim, "the user's own file\n");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    if (test.in_a_shared_folder) {
        ASSERT_EQ(chown(box.work().c_str(), folder_owner, folder_owner), 0);
        ASSERT_EQ(chmod(box.work().c_str(), 01777), 0);
    }
    const fs::path mark = box.root() / "looked";
    pty_session run{box, held_by_the_shim("RUBRICA_TEST_LOOKUP_PAUSE", "prova.html", mark)};
    ASSERT_TRUE(answered_and_held(run, mark)) << "the run never looked for its page";
    planted_link(victim, box.work() / "prova.html", test.someone_elses ? someone_else : geteuid());
    fs::remove(mark);

    expect_exit(run, exited_ok);
    EXPECT_EQ(read_file(victim), "the user's own file\n");
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::is_symlink(box.work() / "prova.html"));
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
}

INSTANTIATE_TEST_SUITE_P(Links, LinkMadeAfterTheLook,
                         ::testing::Values(late_link_case{"the_users_own_in_a_folder_of_the_users", false, false},
                                           late_link_case{"someone_elses_in_a_shared_sticky_folder", true, true}),
                         case_name{});

// Another run's clean-up may remove a fresh file that no run holds yet: the
// run that made it finds its name taken from it before it holds it, and
// makes another. Held right after each fresh file is made (the fault
// shim's pause), the first is removed at that moment.
TEST(FilesInTheWay, AFreshFileRemovedBeforeItIsHeldIsMadeAgain)
{
    const sandbox box;
    write_file(box.work() / "prova.html", "an older page");
    const ino_t before = file_number(box.work() / "prova.html");
    const fs::path mark = box.root() / "made";
    pty_session run{box, held_by_the_shim("RUBRICA_TEST_CREATE_PAUSE", ".rubrica-page-", mark)};
    ASSERT_TRUE(answered_and_held(run, mark)) << "the run never made its fresh file";
    ASSERT_EQ(new_pages_in(box.work()), 1);
    for (const std::string& name : names_in(box.work())) {
        if (name.starts_with(".rubrica-page-")) {
            fs::remove(box.work() / name);
        }
    }
    fs::remove(mark);
    ASSERT_TRUE(eventually([&] { return fs::exists(mark); })) << "no second fresh file was made";
    fs::remove(mark);

    expect_exit(run, exited_ok);
    EXPECT_EQ(run.errors(), "");
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
    EXPECT_NE(file_number(box.work() / "prova.html"), before) << "written in place, not replaced by the second fresh file";
    EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
}

// In a shared sticky folder, someone else's link at the page's name is
// swapped, the moment after the run read where it leads, for a second name
// of a link of the folder owner's (as where the system lets anyone make hard
// links to others' files): the owner judged is still that of the link whose
// target was read, and the file it leads to is never written.
TEST(FilesInTheWay, ALinkSwappedAfterItsTargetWasReadIsJudgedByTheLinkThatWasRead)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << needs_root;
    }
    const sandbox box;
    const fs::path victim = box.root() / "victim";
    write_file(victim, "the user's own file\n");
    give_away(box.work(), folder_owner, 01777);
    planted_link(victim, box.work() / "prova.html", someone_else);
    planted_link("harmless.html", box.root() / "owners-link", folder_owner);
    ASSERT_EQ(linkat(AT_FDCWD, (box.root() / "owners-link").c_str(), AT_FDCWD, (box.work() / ".swap").c_str(), 0), 0)
        << std::strerror(errno);
    const fs::path mark = box.root() / "read";
    pty_session run{box, held_by_the_shim("RUBRICA_TEST_LINK_PAUSE", "prova.html", mark)};
    ASSERT_TRUE(answered_and_held(run, mark)) << "the run never read the link";
    fs::rename(box.work() / ".swap", box.work() / "prova.html");
    fs::remove(mark);

    expect_exit(run, failed);
    EXPECT_EQ(run.errors(), "rubrica: prova.html: Permission denied\n");
    EXPECT_EQ(read_file(victim), "the user's own file\n");
    EXPECT_FALSE(fs::exists(box.root() / "harmless.html"));
}

// The page is replaced whole only where the new file would be all the old
// one was; elsewhere it is written in place, and keeps the rest.
struct old_page_case {
    const char* name;
    // Sets the old page up in `work` (where "prova.html" holds an older
    // page), and the run's options; may skip the test where it can't be done.
    std::function<void(const sandbox& box, run_options& options)> set_up;
    // Whether the file that held the old page gets the new one itself.
    bool in_place;
    // Checks that the rest of what the old page had is still there.
    std::function<void(const sandbox& box)> kept = [](const sandbox&) {};
    // Where the new page must be found, if not at work/prova.html.
    std::function<fs::path(const sandbox& box)> page_at = [](const sandbox& box) { return box.work() / "prova.html"; };
};

// Stateless as well: the cases carry their own set-up and checks as functions that are given the
// sandbox.
class OldPage : public ::testing::TestWithParam<old_page_case> {};

// Longer than the new page, so that a page written over it without
// emptying it first would keep its tail.
const std::string longer_older_page =
    page_bytes(std::vector<std::vector<std::string>>(20, std::vector<std::string>{"Anna", "Bianchi", "50"}));

// An extended attribute, or skipped where the file system keeps none.
void set_attribute(const fs::path& path, const char* name, const std::string& value)
{
    // The length is passed along, so values with zero bytes inside, such as the access list, are
    // stored whole. Flag 0 creates the attribute or replaces it.
    if (setxattr(path.c_str(), name, value.data(), value.size(), 0) != 0) {
        GTEST_SKIP() << name << ": " << std::strerror(errno);
    }
}

[[nodiscard]] std::string attribute(const fs::path& path, const char* name)
{
    // Room for 256 bytes, well over the 44 of the longest value used here. A missing attribute, or
    // one too long for the buffer, makes getxattr return -1 and gives an empty string, which then
    // fails the comparison with the value expected.
    std::string value(256, '\0');
    const ssize_t length = getxattr(path.c_str(), name, value.data(), value.size());
    value.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return value;
}

// An access list that lets someone else read the file, as Linux stores it:
// the owner, someone else, the group, the mask and others, with their rights.
std::string access_list_for_someone_else()
{
    std::string list;
    // Appends the lowest `bytes` bytes of the value, lowest first, whatever the machine's own
    // order. For example, 65534 is 0xFFFE, and in 4 bytes it becomes FE FF 00 00.
    const auto put = [&list](std::uint32_t value, std::size_t bytes) {
        for (std::size_t byte = 0; byte < bytes; ++byte) {
            list += static_cast<char>(value >> (8 * byte) & 0xFFU);
        }
    };
    put(2, 4);  // version
    // Rights are 4 for reading and 2 for writing, so 6 is both. Only the entry for a named user
    // has a real id; the rest carry ~0U, meaning none. The entries must stay in rising order of
    // tag, and a named user requires the mask entry, or the kernel refuses the list. In all 4 + 5
    // * 8 = 44 bytes.
    for (const auto& [tag, rights, id] : {std::tuple{0x01U, 6U, ~0U}, std::tuple{0x02U, 4U, std::uint32_t{someone_else}},
                                          std::tuple{0x04U, 4U, ~0U}, std::tuple{0x10U, 4U, ~0U},
                                          std::tuple{0x20U, 4U, ~0U}}) {
        put(tag, 2);
        put(rights, 2);
        put(id, 4);
    }
    return list;
}

// A group of the old page's, as the file system has it.
[[nodiscard]] gid_t group_of(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_gid;
}

// As SELinux labels a user's files.
const std::string security_label = "unconfined_u:object_r:user_home_t:s0";

// One of the fault shim's faults for the run.
void with_fault(run_options& options, const char* fault, int error)
{
    preload(options, FAULT_SHIM);
    options.environment.emplace_back(fault, std::to_string(error));
}

TEST_P(OldPage, GetsTheNewPageAndKeepsWhatItHad)
{
    const old_page_case& test = GetParam();
    const sandbox box;
    write_file(box.work() / "prova.html", longer_older_page);
    write_file(box.work() / "prova", "");
    run_options options{.words = "Mario Rossi 30\n"};
    test.set_up(box, options);
    if (IsSkipped()) {
        return;
    }
    const fs::path page = test.page_at(box);
    const ino_t before = file_number(page);

    pty_session run{box, options};
    run.wait_for_raw_mode();
    run.type("n");
    const int status = run.wait_exit();
    set_append_only(box.work(), false);  // so that the sandbox can be removed
    fs::permissions(box.work(), fs::perms::owner_all, fs::perm_options::add);
    ASSERT_TRUE(exited_with(status, exited_ok)) << run.errors();
    EXPECT_EQ(run.errors(), "");
    EXPECT_EQ(read_file(page), page_bytes({{"Mario", "Rossi", "30"}}));
    EXPECT_EQ(file_number(page) == before, test.in_place) << "in place: " << test.in_place;
    EXPECT_EQ(new_pages_in(box.work()), 0);
    EXPECT_EQ(new_pages_in(page.parent_path()), 0);
    test.kept(box);
}

// An old page of another group, which the system fails to give a new file
// with `error`: it is written in place, and keeps its group.
old_page_case group_not_given(const char* name, int error)
{
    return old_page_case{name,
                         [error](const sandbox& box, run_options& options) {
                             if (geteuid() != 0) {
                                 GTEST_SKIP() << needs_root;
                             }
                             ASSERT_EQ(chown((box.work() / "prova.html").c_str(), 0, someone_else), 0);
                             with_fault(options, "RUBRICA_TEST_FCHOWN_ERRNO", error);
                         },
                         true, [](const sandbox& box) { EXPECT_EQ(group_of(box.work() / "prova.html"), someone_else); }};
}

// No new file can be made in the folder, as on a full file system, while
// the old page's own blocks can be written again.
void on_a_full_file_system(run_options& options)
{
    with_fault(options, "RUBRICA_TEST_CREATE_ERRNO", ENOSPC);
    options.environment.emplace_back("RUBRICA_TEST_CREATE_FAILS", ".rubrica-page-");
}

// With no page yet: the page is made, or the folder's own reason is told
// and nothing is made anywhere.
struct no_page_case {
    const char* name;
    std::function<void(const sandbox& box, run_options& options)> set_up;
    // The run's errors; none for a page made.
    std::string errors;
};

class NoPageYet : public ::testing::TestWithParam<no_page_case> {};

TEST_P(NoPageYet, IsMadeAtItsNameOrTheFoldersReasonIsTold)
{
    const sandbox box;
    write_file(box.work() / "prova", "");
    run_options options{.words = "Mario Rossi 30\n"};
    GetParam().set_up(box, options);
    if (IsSkipped()) {
        return;
    }
    pty_session run{box, options};
    run.wait_for_raw_mode();
    run.type("n");
    const int status = run.wait_exit();
    set_append_only(box.work(), false);
    fs::permissions(box.work(), fs::perms::owner_all, fs::perm_options::add);
    ASSERT_TRUE(exited_with(status, GetParam().errors.empty() ? exited_ok : failed)) << run.errors();
    EXPECT_EQ(run.errors(), GetParam().errors);
    EXPECT_EQ(box.data_file(), mario);
    if (GetParam().errors.empty()) {
        EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
        EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
    } else {
        EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova"}));
        EXPECT_FALSE(box.opener_ran());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Setups, NoPageYet,
    ::testing::Values(no_page_case{"in_a_folder_the_user_cant_write",
                                   [](const sandbox& box, run_options& options) {
                                       fs::permissions(box.work(), fs::perms::owner_read | fs::perms::owner_exec);
                                       options.without_permission_override = true;
                                   },
                                   "rubrica: prova.html: Permission denied\n"},
                      // Its names can't be listed, but the page's can still be made and found.
                      no_page_case{"in_a_folder_the_user_can_write_and_search_but_not_read",
                                   [](const sandbox& box, run_options& options) {
                                       fs::permissions(box.work(), fs::perms::owner_write | fs::perms::owner_exec);
                                       options.without_permission_override = true;
                                   },
                                   ""},
                      // A fresh file could be made there, but never renamed or removed.
                      no_page_case{"in_an_append_only_folder",
                                   [](const sandbox& box, run_options&) { make_append_only(box.work()); }, ""}),
    case_name{});

INSTANTIATE_TEST_SUITE_P(
    Setups, OldPage,
    ::testing::Values(
        old_page_case{"alone_in_a_folder_of_the_users", [](const sandbox&, run_options&) {}, false},
        old_page_case{"in_a_folder_the_user_cant_write",
                      [](const sandbox& box, run_options& options) {
                          fs::permissions(box.work(), fs::perms::owner_read | fs::perms::owner_exec);
                          options.without_permission_override = true;
                      },
                      true},
        old_page_case{"behind_a_link_into_a_folder_the_user_cant_write",
                      [](const sandbox& box, run_options& options) {
                          const fs::path folder = box.root() / "shared-web";
                          fs::create_directory(folder);
                          fs::rename(box.work() / "prova.html", folder / "page.html");
                          fs::create_symlink(folder / "page.html", box.work() / "prova.html");
                          fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
                          options.without_permission_override = true;
                      },
                      true, [](const sandbox& box) { EXPECT_TRUE(fs::is_symlink(box.work() / "prova.html")); },
                      [](const sandbox& box) { return box.root() / "shared-web" / "page.html"; }},
        old_page_case{"the_folder_owners_in_a_shared_sticky_folder",
                      [](const sandbox& box, run_options& options) {
                          if (geteuid() != 0) {
                              GTEST_SKIP() << needs_root;
                          }
                          give_away(box.work(), folder_owner, 01777);
                          give_away(box.work() / "prova.html", folder_owner, 0666);
                          options.without_permission_override = true;
                      },
                      true,
                      [](const sandbox& box) {
                          EXPECT_EQ(fs::status(box.work() / "prova.html").permissions(), static_cast<fs::perms>(0666));
                      }},
        old_page_case{"with_a_second_name",
                      [](const sandbox& box, run_options&) {
                          fs::create_hard_link(box.work() / "prova.html", box.root() / "second-name.html");
                      },
                      true,
                      [](const sandbox& box) {
                          EXPECT_EQ(read_file(box.root() / "second-name.html"), page_bytes({{"Mario", "Rossi", "30"}}));
                      }},
        old_page_case{"of_another_owner_and_group",
                      [](const sandbox& box, run_options&) {
                          if (geteuid() != 0) {
                              GTEST_SKIP() << needs_root;
                          }
                          give_away(box.work() / "prova.html", someone_else, 0640);
                      },
                      false,
                      [](const sandbox& box) {
                          struct stat status {};
                          ASSERT_EQ(stat((box.work() / "prova.html").c_str(), &status), 0);
                          EXPECT_EQ(status.st_uid, someone_else);
                          EXPECT_EQ(status.st_gid, someone_else);
                          EXPECT_EQ(status.st_mode & 07777, 0640U);
                      }},
        old_page_case{"of_an_owner_the_user_cant_give_a_file_to",
                      [](const sandbox& box, run_options& options) {
                          if (geteuid() != 0) {
                              GTEST_SKIP() << needs_root;
                          }
                          give_away(box.work() / "prova.html", someone_else, 0666);
                          options.without_permission_override = true;
                      },
                      true,
                      [](const sandbox& box) {
                          struct stat status {};
                          ASSERT_EQ(stat((box.work() / "prova.html").c_str(), &status), 0);
                          EXPECT_EQ(status.st_uid, someone_else);
                      }},
        // No fresh file can be made beside it: the old page has the room.
        old_page_case{"of_an_owner_the_user_cant_give_a_file_to_on_a_full_file_system",
                      [](const sandbox& box, run_options& options) {
                          if (geteuid() != 0) {
                              GTEST_SKIP() << needs_root;
                          }
                          give_away(box.work() / "prova.html", someone_else, 0666);
                          options.without_permission_override = true;
                          on_a_full_file_system(options);
                      },
                      true},
        old_page_case{"with_an_access_list_entry",
                      [](const sandbox& box, run_options&) {
                          set_attribute(box.work() / "prova.html", "system.posix_acl_access", access_list_for_someone_else());
                      },
                      false,
                      [](const sandbox& box) {
                          EXPECT_EQ(attribute(box.work() / "prova.html", "system.posix_acl_access"),
                                    access_list_for_someone_else());
                      }},
        old_page_case{"with_an_extended_attribute",
                      [](const sandbox& box, run_options&) {
                          set_attribute(box.work() / "prova.html", "user.origin", "the web team");
                      },
                      false,
                      [](const sandbox& box) { EXPECT_EQ(attribute(box.work() / "prova.html", "user.origin"), "the web team"); }},
        // As SELinux gives every file one.
        old_page_case{"with_a_security_label",
                      [](const sandbox& box, run_options&) {
                          if (geteuid() != 0) {
                              GTEST_SKIP() << "only root sets a security label by hand";
                          }
                          set_attribute(box.work() / "prova.html", "security.selinux", security_label);
                      },
                      false,
                      [](const sandbox& box) {
                          EXPECT_EQ(attribute(box.work() / "prova.html", "security.selinux"), security_label);
                      }},
        // What the system can't copy sends the page the other way, whatever its reason.
        old_page_case{"with_an_attribute_that_cant_be_copied",
                      [](const sandbox& box, run_options& options) {
                          set_attribute(box.work() / "prova.html", "user.origin", "the web team");
                          with_fault(options, "RUBRICA_TEST_FSETXATTR_ERRNO", EOPNOTSUPP);
                      },
                      true,
                      [](const sandbox& box) { EXPECT_EQ(attribute(box.work() / "prova.html", "user.origin"), "the web team"); }},
        // A group not mapped into a user namespace, as rootless containers have.
        group_not_given("of_a_group_the_system_cant_give", EINVAL),
        group_not_given("of_another_group_on_a_file_system_without_owners", ENOSYS),
        old_page_case{"whose_rename_is_refused",
                      [](const sandbox&, run_options& options) { with_fault(options, "RUBRICA_TEST_RENAME_ERRNO", EPERM); },
                      true},
        // Nothing in it can be renamed or removed (chattr +a).
        old_page_case{"in_an_append_only_folder",
                      [](const sandbox& box, run_options&) { make_append_only(box.work()); }, true},
        old_page_case{"mounted_over_its_name",
                      [](const sandbox& box, run_options& options) {
                          if (!can_mount_files()) {
                              GTEST_SKIP() << "no mount namespace can be made here";
                          }
                          write_file(box.root() / "mounted.html", longer_older_page);
                          options.bind_mount = {box.root() / "mounted.html", box.work() / "prova.html"};
                      },
                      true, [](const sandbox&) {}, [](const sandbox& box) { return box.root() / "mounted.html"; }},
        old_page_case{"mounted_over_its_name_on_a_full_file_system",
                      [](const sandbox& box, run_options& options) {
                          if (!can_mount_files()) {
                              GTEST_SKIP() << "no mount namespace can be made here";
                          }
                          write_file(box.root() / "mounted.html", longer_older_page);
                          options.bind_mount = {box.root() / "mounted.html", box.work() / "prova.html"};
                          on_a_full_file_system(options);
                      },
                      true, [](const sandbox&) {}, [](const sandbox& box) { return box.root() / "mounted.html"; }}),
    case_name{});

// A device at the page's name, or behind it: the page goes into it as into
// any device, and it stays the device it was.
struct device_case {
    const char* name;
    // Puts the device, or a link to it, at work/prova.html; gives the device's path.
    std::function<fs::path(const sandbox& box)> set_up;
    bool needs_root = false;
    // Only as a plain user: root owns /dev, so a mistake made as root would
    // replace the system's own device (the rows below make one of their own).
    bool plain_user_only = false;
};

class DeviceForThePage : public ::testing::TestWithParam<device_case> {};

// The null device's own numbers, as mknod makes it.
const dev_t null_device_numbers = makedev(1, 3);

TEST_P(DeviceForThePage, GetsThePageAndStaysADevice)
{
    const device_case& test = GetParam();
    if (test.needs_root && geteuid() != 0) {
        GTEST_SKIP() << "only root makes device nodes";
    }
    if (test.plain_user_only && geteuid() == 0) {
        GTEST_SKIP() << "as root, the system's /dev/null is at stake; the nodes of the rows below stand for it";
    }
    const sandbox box;
    const fs::path device = test.set_up(box);
    if (IsSkipped()) {
        return;
    }
    pty_session run{box, run_options{.words = "Mario Rossi 30\n"}};
    run.wait_for_raw_mode();
    run.type("n");
    expect_exit(run, exited_ok);
    EXPECT_EQ(run.errors(), "");
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device))) << device << " is no longer a device";
    struct stat status {};
    ASSERT_EQ(lstat(device.c_str(), &status), 0);
    EXPECT_EQ(status.st_rdev, null_device_numbers);
    EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
    EXPECT_EQ(new_pages_in(device.parent_path()), 0);
}

// A null device of the sandbox's own at `path`, or skipped where none can be made.
void make_null_device(const fs::path& path)
{
    if (mknod(path.c_str(), S_IFCHR | 0666, null_device_numbers) != 0) {
        GTEST_SKIP() << "mknod: " << std::strerror(errno);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceForThePage,
    ::testing::Values(device_case{"a_link_to_the_null_device",
                                  [](const sandbox& box) {
                                      fs::create_symlink("/dev/null", box.work() / "prova.html");
                                      return fs::path{"/dev/null"};
                                  },
                                  false, true},
                      device_case{"a_device_node_at_the_name",
                                  [](const sandbox& box) {
                                      make_null_device(box.work() / "prova.html");
                                      return box.work() / "prova.html";
                                  },
                                  true},
                      // Where root could write beside it, as in /dev.
                      device_case{"a_link_to_a_device_node_in_a_folder_root_writes",
                                  [](const sandbox& box) {
                                      make_null_device(box.root() / "null");
                                      fs::create_symlink("../null", box.work() / "prova.html");
                                      return box.root() / "null";
                                  },
                                  true}),
    case_name{});

// Where the new page can't be renamed into place, it is copied into the old
// one: a page of many of the copy's blocks arrives whole, and once.
TEST(FilesInTheWay, APageOfManyBlocksIsCopiedIntoTheOldOneWholeWhenItsRenameIsRefused)
{
    constexpr int contacts = 400;
    const auto [words, records, rows] = numbered_contacts_of(contacts);
    const sandbox box;
    write_file(box.work() / "prova.html", longer_older_page);
    const ino_t before = file_number(box.work() / "prova.html");
    run_options options{.words = words};
    with_fault(options, "RUBRICA_TEST_RENAME_ERRNO", EPERM);
    // A copy that never moves on ends here, not on a full disk.
    options.file_size_limit = 1U << 20U;
    pty_session run{box, options};
    run.type(std::string(contacts - 1, 's') + "n");
    expect_exit(run, exited_ok);
    const std::string page = box.page();
    ASSERT_GT(page.size(), 8U * 1024U);
    EXPECT_TRUE(page == page_bytes(rows)) << "a page of " << page.size() << " bytes, not " << page_bytes(rows).size();
    EXPECT_EQ(file_number(box.work() / "prova.html"), before) << "not written in place";
    EXPECT_EQ(new_pages_in(box.work()), 0);
}

// What a run removes of the names its new pages have: only the user's
// plain files, which can only be what a killed run left.
TEST(FilesInTheWay, OnlyTheUsersOwnLeftOverNewPagesAreRemoved)
{
    const sandbox box;
    const fs::path work = box.work();
    write_file(work / ".rubrica-page-Ab12Cd", "a killed run's page");
    std::set<std::string> kept{"prova", "prova.html"};
    for (const char* unlike : {".rubrica-page-Ab12C", ".rubrica-page-Ab12Cde", ".rubrica-page-Ab_2Cd", "rubrica-page-Ab12Cd",
                             // The pattern's length and six letters at the end, another prefix.
                             "meeting-notes-2026ab"}) {
        write_file(work / unlike, "not a page of ours");
        kept.insert(unlike);
    }
    write_file(box.root() / "victim", "the user's own file\n");
    fs::create_symlink(box.root() / "victim", work / ".rubrica-page-Zz9Zz9");
    fs::create_directory(work / ".rubrica-page-Qq1Qq1");
    kept.insert({".rubrica-page-Zz9Zz9", ".rubrica-page-Qq1Qq1"});
    if (geteuid() == 0) {
        write_file(work / ".rubrica-page-Ww3Ww3", "someone else's");
        ASSERT_EQ(chown((work / ".rubrica-page-Ww3Ww3").c_str(), someone_else, someone_else), 0);
        kept.insert(".rubrica-page-Ww3Ww3");
    }

    pty_session run{box, run_options{.words = "Mario Rossi 30\n"}};
    run.wait_for_raw_mode();
    run.type("n");
    expect_exit(run, exited_ok);
    EXPECT_EQ(names_in(work), kept);
    EXPECT_EQ(read_file(box.root() / "victim"), "the user's own file\n");
}

// Another program links "prova" to the file that standard output goes to,
// and takes the link away, over and over: whatever the moment, the records
// and the screen's text never go into one file.
TEST(FilesInTheWay, ADataFileLinkedToTheOutputMeanwhileIsRefusedBeforeAnythingIsWritten)
{
    const sandbox box;
    const fs::path screen = box.root() / "screen";
    const fs::path data = box.work() / "prova";
    int refused = 0;
    for (int attempt = 0; attempt < 150; ++attempt) {
        SCOPED_TRACE("run " + std::to_string(attempt));
        write_file(screen, "");
        std::error_code ignored;
        fs::remove(data, ignored);
        run_options options{.how = launch::without_a_terminal, .words = "Mario Rossi 30\n"};
        options.output_to = screen;
        std::atomic<bool> racing{true};
        std::thread linker{[&] {
            while (racing) {
                std::ignore = link(screen.c_str(), data.c_str());
                std::ignore = unlink(data.c_str());
            }
        }};
        pty_session run{box, options};
        const int status = run.wait_exit();
        racing = false;
        linker.join();
        const std::optional<int> code = exit_code(status);
        ASSERT_TRUE(code) << "wait status " << status;
        const std::string shown = read_file(screen);
        ASSERT_EQ(shown.find(mario), std::string::npos) << "the records went among the screen's text";
        if (*code == exited_ok) {
            ASSERT_EQ(shown, dialogue_output(1));
        } else {
            ASSERT_EQ(run.errors(), "rubrica: standard output: the same file as prova\n");
            ASSERT_EQ(shown, "");
            ++refused;
        }
    }
    RecordProperty("refused", refused);
}

}  // namespace
}  // namespace rubrica_test
