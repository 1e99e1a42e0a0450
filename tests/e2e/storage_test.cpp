// Contacts the screen has shown as stored survive a power loss: they are on
// stable storage before the program waits for the user, and at the end.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace rubrica_test {
namespace {

namespace fs = std::filesystem;

// The file a sync was made to, as strace -y shows it after the descriptor.
constexpr std::string_view data_file_synced = "/work/prova>)";
constexpr std::string_view new_page_synced = "/work/.rubrica-page-";

// How many times the program synced the file, as strace saw it; at least
// `expected`, if that many come before the program's time is up.
int syncs(const sandbox& box, int expected = 0, std::string_view file = data_file_synced)
{
    int count = 0;
    (void)eventually([&] {
        count = occurrences(read_file(box.root() / "trace"), file);
        return count >= expected;
    });
    return count;
}

run_options traced(const sandbox& box, run_options options)
{
    options.launcher = {"strace", "-qq", "-y", "-e", "trace=fdatasync", "-o", (box.root() / "trace").string()};
    // A sanitized build's leak check can't run under a tracer.
    add_sanitizer_option(options, "detect_leaks=0");
    return options;
}

class Storage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("strace -o /dev/null true 2>/dev/null") != 0) {  // NOLINT(concurrency-mt-unsafe)
            GTEST_SKIP() << "strace is needed to see the program's calls";
        }
    }
};

TEST_F(Storage, RecordsAreSyncedBeforeEveryWaitForAKeyAndAtTheEndOfTheEntry)
{
    const sandbox box;
    pty_session run{box, traced(box, output_on_terminal())};
    // The question is shown only when the key is awaited, so each key below
    // comes after a real wait began.
    run.enter_line("Mario Rossi 30");
    EXPECT_EQ(syncs(box, 1), 1) << "the contact on the screen is not yet on stable storage";
    run.answer("s");
    run.enter_line("Luigi Verdi 45", 2);
    EXPECT_EQ(syncs(box, 2), 2);
    run.answer("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(syncs(box), 3);
    EXPECT_EQ(syncs(box, 0, new_page_synced), 1) << "the page is synced once, before it takes the old one's place";
}

TEST_F(Storage, KeysTypedAheadCostOneSyncAtTheEnd)
{
    const sandbox box;
    run_options options = words_from("Mario Rossi 30\nLuigi Verdi 45\n");
    options.typed_before_start = "s\n";
    pty_session run{box, traced(box, options)};
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30") + record_bytes("Luigi", "Verdi", "45"));
    EXPECT_EQ(syncs(box), 1);
    EXPECT_EQ(syncs(box, 0, new_page_synced), 1);
}

}  // namespace
}  // namespace rubrica_test
