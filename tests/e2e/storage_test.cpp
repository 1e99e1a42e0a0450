// Contacts the screen has shown as stored survive a power loss: they are on
// stable storage before the program waits for the user, and at the end.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rubrica_test {
namespace {


// The file a sync was made to, as strace -y shows it after the descriptor.
constexpr std::string_view new_page_synced = "/work/.rubrica-page-";
constexpr std::string_view page_synced_in_place = "/work/prova.html>)";

// The trace of a whole run of one contact, its answer typed once the question waits.
std::string traced_run(const sandbox& box, std::string_view calls = "fdatasync,fsync")
{
    pty_session run{box, traced(box, run_options{.words = "Mario Rossi 30\n"}, calls)};
    run.wait_for_raw_mode();
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    return read_file(box.root() / "trace");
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

// Each wait for a key follows a new record; the end of the entry, after
// the last key, has nothing new to sync.
TEST_F(Storage, RecordsAreSyncedBeforeEveryWaitForAKey)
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
    EXPECT_EQ(syncs(box), 2);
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

// With everything typed ahead, the screen's last text, which asks about the
// last contacts, goes out only after their records are synced.
TEST_F(Storage, TheLastQuestionsReachTheScreenOnlyAfterTheirRecordsAreSynced)
{
    const sandbox box;
    run_options options{.words = "Mario Rossi 30\nLuigi Verdi 45\n"};
    options.typed_before_start = "s\n";
    write_file(box.root() / "screen", "");
    options.output_to = box.root() / "screen";
    pty_session run{box, traced(box, options, "fdatasync,fsync,write")};
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(read_file(box.root() / "screen"), dialogue_output(2));
    const std::string trace = read_file(box.root() / "trace");
    const std::size_t last_sync = trace.rfind(data_file_synced);
    const std::size_t last_shown = trace.rfind("/screen>, ");
    ASSERT_NE(last_sync, std::string::npos) << trace;
    ASSERT_NE(last_shown, std::string::npos) << trace;
    EXPECT_LT(last_sync, last_shown) << "the screen showed the last question before its record was synced\n" << trace;
}

// Typed ahead by the thousand, contacts fill more than one block of screen
// text before any wait: each block goes out only after the records it shows
// are synced, one sync a block.
TEST_F(Storage, ContactsTypedAheadByTheThousandAreStoredBeforeEachBlockOfTheScreen)
{
    constexpr int contacts = 2000;
    const auto [words, records, rows] = numbered_contacts_of(contacts);
    const sandbox box;
    run_options options{.words = words};
    options.typed_before_start = std::string(contacts - 1, 's') + "\n";
    write_file(box.root() / "screen", "");
    options.output_to = box.root() / "screen";
    pty_session run{box, traced(box, options, "fdatasync,fsync,write")};
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_TRUE(box.data_file() == records);
    EXPECT_TRUE(read_file(box.root() / "screen") == dialogue_output(contacts));
    std::istringstream trace{read_file(box.root() / "trace")};
    bool unsynced = false;
    int blocks = 0;
    for (std::string line; std::getline(trace, line);) {
        if (line.starts_with("write(") && line.find("/work/prova>,") != std::string::npos) {
            unsynced = true;
        } else if (line.find(data_file_synced) != std::string::npos) {
            unsynced = false;
        } else if (line.starts_with("write(") && line.find("/screen>,") != std::string::npos) {
            ++blocks;
            EXPECT_FALSE(unsynced) << "screen text went out before the records it shows were synced: " << line;
        }
    }
    EXPECT_GT(blocks, 1) << "the screen's text fit one block: no block went out during the entry";
    EXPECT_LE(syncs(box), blocks);
}

// Contacts and answers pasted at once are written without a wait for a
// key; the wait for the next contact's words comes after them, and before
// it they are synced.
TEST_F(Storage, ContactsTypedAheadAreSyncedBeforeTheWaitForWords)
{
    const sandbox box;
    pty_session run{box, traced(box, run_options{.output_on_terminal = true}, "fdatasync,fsync,write")};
    run.expect("nome :");
    run.type("Mario Rossi 40\nsLuigi Verdi 50\ns");
    for (int prompt = 0; prompt < 2; ++prompt) {
        run.expect(question);
    }
    run.expect("nome :");
    const auto synced_after_the_last_record = [&box] {
        const std::string trace = read_file(box.root() / "trace");
        const std::size_t last_record = trace.rfind("/work/prova>, \"Luigi");
        return last_record != std::string::npos &&
               trace.find("fdatasync(", last_record) < trace.find("/work/prova>)", last_record) &&
               trace.find("/work/prova>)", last_record) != std::string::npos;
    };
    EXPECT_TRUE(eventually(synced_after_the_last_record)) << "the contacts on the screen are not on stable storage\n"
                                                          << read_file(box.root() / "trace");
    const int synced_at_the_wait = syncs(box);
    run.type("\x04");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "40") + record_bytes("Luigi", "Verdi", "50"));
    EXPECT_EQ(syncs(box), synced_at_the_wait) << "the end of the entry stored nothing new";
}

// A paste of many contacts and their answers is read without a wait, line
// after line: its records are synced once, at the end of the entry.
TEST_F(Storage, APasteOfManyContactsCostsOneSync)
{
    constexpr int contacts = 200;
    std::string paste;
    std::string records;
    for (int contact = 0; contact < contacts; ++contact) {
        const std::string nome = "n" + std::to_string(contact);
        // Short, so that the whole paste fits the terminal's input at once.
        paste += nome + " c 3\n" + (contact + 1 < contacts ? "s" : "n");
        records += record_bytes(nome, "c", "3");
    }
    const sandbox box;
    pty_session run{box, traced(box, run_options{.output_on_terminal = true})};
    run.expect("nome :");
    run.type(paste);
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_TRUE(box.data_file() == records) << "the data file holds " << box.data_file().size() / 60 << " records";
    EXPECT_EQ(syncs(box), 1);
}

// A new data file's name is on stable storage before anything is taken as
// stored: its folder is synced once it is made, and not for one already there.
TEST_F(Storage, TheFolderIsSyncedOnceTheDataFileIsMade)
{
    for (const bool already_there : {false, true}) {
        SCOPED_TRACE(already_there ? "a data file already there" : "no data file yet");
        const sandbox box;
        if (already_there) {
            write_file(box.work() / "prova", "");
        }
        const std::string trace = traced_run(box);
        const std::string before_the_first_record = trace.substr(0, trace.find("/work/prova>)"));
        EXPECT_EQ(occurrences(before_the_first_record, "/work>)"), already_there ? 0 : 1) << trace;
    }
}

// Made through a link of the user's that leads nowhere yet, the data file's
// new name is in the folder the link leads to: that folder is synced.
TEST_F(Storage, ADataFileMadeThroughADanglingLinkHasItsOwnFolderSynced)
{
    const sandbox box;
    std::filesystem::create_directory(box.work() / "data");
    std::filesystem::create_symlink("data/prova", box.work() / "prova");
    const std::string trace = traced_run(box);
    EXPECT_EQ(read_file(box.work() / "data" / "prova"), record_bytes("Mario", "Rossi", "30"));
    const std::string before_the_first_record = trace.substr(0, trace.find("/work/data/prova>)"));
    EXPECT_EQ(occurrences(before_the_first_record, "/work/data>)"), 1) << trace;
}

// A new page given the old one's mode is synced with its metadata, so that a
// power loss can't leave it renamed into place with another mode; one that
// was given nothing needs only its bytes synced.
TEST_F(Storage, ANewPageIsSyncedWithTheMetadataItWasGiven)
{
    for (const bool private_old_page : {true, false}) {
        SCOPED_TRACE(private_old_page ? "an old page of mode 640" : "no old page");
        const sandbox box;
        if (private_old_page) {
            write_file(box.work() / "prova.html", "an older page");
            std::filesystem::permissions(box.work() / "prova.html", std::filesystem::perms::owner_read |
                                                                         std::filesystem::perms::owner_write |
                                                                         std::filesystem::perms::group_read);
        }
        const std::string trace = traced_run(box);
        const std::size_t new_page = trace.find(new_page_synced);
        ASSERT_NE(new_page, std::string::npos) << trace;
        const std::size_t line = trace.rfind('\n', new_page) + 1;
        EXPECT_EQ(trace.substr(line, trace.find('(', line) - line), private_old_page ? "fsync" : "fdatasync") << trace;
    }
}

// A page written in place, as one with a second name is, is synced before
// the run ends, as a new page is before it takes the old one's place.
TEST_F(Storage, APageWrittenInPlaceIsSyncedOnce)
{
    const sandbox box;
    write_file(box.work() / "prova.html", "an older page");
    std::filesystem::create_hard_link(box.work() / "prova.html", box.root() / "second-name.html");
    traced_run(box);
    EXPECT_EQ(read_file(box.root() / "second-name.html"), page_bytes({{"Mario", "Rossi", "30"}}));
    EXPECT_EQ(syncs(box, 0, page_synced_in_place), 1);
    EXPECT_EQ(syncs(box, 0, new_page_synced), 0);
}

// In a folder where nothing can be renamed, the page is made at its name,
// and synced as any page written in place.
TEST_F(Storage, APageMadeAtItsNameInAnAppendOnlyFolderIsSyncedOnce)
{
    const sandbox box;
    write_file(box.work() / "prova", "");
    make_append_only(box.work());
    if (IsSkipped()) {
        return;
    }
    pty_session run{box, traced(box, run_options{.words = "Mario Rossi 30\n"})};
    run.wait_for_raw_mode();
    run.type("n");
    const int status = run.wait_exit();
    set_append_only(box.work(), false);  // so that the sandbox can be removed
    ASSERT_EQ(status, exited_ok) << run.errors();
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
    EXPECT_EQ(syncs(box, 0, page_synced_in_place), 1);
    EXPECT_EQ(syncs(box, 0, new_page_synced), 0);
}

// A page put in place by a rename survives a power loss only once its
// folder is synced after the rename: then neither the old page nor the
// new one's own name can come back.
TEST_F(Storage, TheFolderIsSyncedAfterTheNewPageIsRenamedIntoPlace)
{
    const sandbox box;
    write_file(box.work() / "prova.html", "an older page");
    write_file(box.work() / "prova", "");  // so that its folder is not synced for it
    const std::string trace = traced_run(box, "fdatasync,fsync,rename,renameat,renameat2");
    const std::size_t renamed = trace.find("rename");
    ASSERT_NE(renamed, std::string::npos) << trace;
    EXPECT_EQ(occurrences(trace.substr(renamed), "/work>)"), 1) << trace;
    EXPECT_EQ(occurrences(trace.substr(0, renamed), "/work>)"), 0) << trace;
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
    EXPECT_EQ(syncs(box), 1) << "one before the wait, none for the end of the entry, which stores nothing new";
}

}  // namespace
}  // namespace rubrica_test
