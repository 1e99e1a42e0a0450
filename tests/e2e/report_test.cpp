// The page the program leaves behind and how it hands it to the desktop.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include <sys/stat.h>

namespace rubrica_test {
namespace {

using rubrica_test::PrintTo;

// Feeds the words on standard input and answers every question but the last with "s".
void run_with_words(const sandbox& box, const std::string& words, int contacts)
{
    pty_session run{box, words_from(words)};
    run.type(std::string(static_cast<std::size_t>(contacts - 1), 's') + "n");
    ASSERT_EQ(run.wait_exit(), exited_ok) << run.errors();
}

TEST(Report, TwoContactsGiveTwoRowsInEntryOrder)
{
    const sandbox box;
    run_with_words(box, "Mario Rossi 30\nLuigi Verdi 45\n", 2);
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}, {"Luigi", "Verdi", "45"}}));
}

TEST(Report, OneContactGivesOneRowAndThePageEndsWithoutALineEnd)
{
    const sandbox box;
    run_with_words(box, "Diciannovecaratteri Rossi trenta\n", 1);
    const std::string page = box.page();
    EXPECT_EQ(page, page_bytes({{"Diciannovecaratteri", "Rossi", "trenta"}}));
    EXPECT_TRUE(page.ends_with("</tr>\n</table>\n</body>\n</html>"));
}

TEST(Report, TheFinishedClosedPageIsHandedToTheOpenerInTheWorkingDirectory)
{
    const sandbox box;
    run_with_words(box, "Mario Rossi 30\n", 1);
    ASSERT_TRUE(box.opener_ran());
    EXPECT_EQ(read_file(box.opener_log() / "arguments"), "prova.html\n");
    EXPECT_EQ(read_file(box.opener_log() / "directory"),
              std::filesystem::canonical(box.work()).string() + "\n");
    EXPECT_EQ(read_file(box.opener_log() / "page"), box.page()) << "the page was complete when shown";
    const std::string open_files = read_file(box.opener_log() / "open_files");
    EXPECT_EQ(open_files.find("prova"), std::string::npos) << open_files;
}

TEST(Report, MarkupAndPercentSignsInContactsShowAsTyped)
{
    const sandbox box;
    run_with_words(box, "<b>Mario</b> <script>x</script> 30%s\n&amp; l'Aquila \"%n%%\"\n", 2);
    EXPECT_EQ(box.page(), page_bytes({{"&lt;b&gt;Mario&lt;/b&gt;", "&lt;script&gt;x&lt;/script&gt;", "30%s"},
                                      {"&amp;amp;", "l&#39;Aquila", "&quot;%n%%&quot;"}}));
}

TEST(Report, ASecondRunReplacesTheWholePage)
{
    const sandbox box;
    run_with_words(box, "a b c\nd e f\ng h i\n", 3);
    run_with_words(box, "Mario Rossi 30\n", 1);
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
}

TEST(Report, NoContactAtAllGivesTheHeaderRowOnly)
{
    const sandbox box;
    write_file(box.work() / "prova.html", "an older, longer page");
    run_with_words(box, "", 1);
    EXPECT_EQ(box.page(), page_bytes({}));
    EXPECT_TRUE(box.opener_ran());
}

struct opener_case {
    const char* name;
    std::function<void(run_options&, const sandbox&)> prepare;
    std::string opener_says;  // on standard error, before the program's line
};

class PageNotOpened : public ::testing::TestWithParam<opener_case> {};

TEST_P(PageNotOpened, TellsWhereThePageIsAndStillEndsWell)
{
    const sandbox box;
    run_options options = words_from("Mario Rossi 30\n");
    GetParam().prepare(options, box);
    pty_session run{box, options};
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    const std::filesystem::path page = std::filesystem::canonical(box.work()) / "prova.html";
    EXPECT_EQ(run.errors(), GetParam().opener_says + "rubrica: prova.html: written, but no browser opened it: " + page.string() + "\n");
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Openers, PageNotOpened,
    ::testing::Values(opener_case{"opener_fails",
                                  [](run_options&, const sandbox& box) {
                                      write_file(box.bin() / "xdg-open", "#!/bin/sh\necho 'no browser' >&2\nexit 3\n");
                                  },
                                  "no browser\n"},
                      opener_case{"no_opener_anywhere",
                                  [](run_options& options, const sandbox& box) {
                                      std::filesystem::remove(box.bin() / "xdg-open");
                                      std::filesystem::remove(box.bin() / "open");
                                      options.environment.emplace_back("PATH", "/nonexistent");
                                  },
                                  ""}),
    case_name{});

// Whoever reads the page finds a whole one, the last run's or this run's,
// never part of one: the page a desktop's opener hands to a browser is read
// a moment later, while the next run in the folder may be making its own.
TEST(Report, ReadersOfRunsInARowOnlyEverFindWholePages)
{
    constexpr int contacts = 3000;  // a page of several write blocks
    std::string words;
    for (int contact = 0; contact < contacts; ++contact) {
        words += "Nome" + std::to_string(contact) + " Cognome 30\n";
    }
    const sandbox box;
    run_with_words(box, words, contacts);
    const std::string page = box.page();
    ASSERT_TRUE(page.ends_with("</html>"));

    std::atomic<bool> reading{true};
    std::atomic<int> reads{0};
    std::atomic<int> partial{0};
    std::thread reader{[&] {
        while (reading) {
            const std::string seen = read_file(box.work() / "prova.html");
            partial += seen == page ? 0 : 1;
            ++reads;
        }
    }};
    // Runs in a row until the page was read often enough while they wrote it,
    // however busy the machine is.
    constexpr int enough_reads = 100;
    int runs = 0;
    for (; runs < 8 || (reads < enough_reads && runs < 100); ++runs) {
        run_with_words(box, words, contacts);
    }
    reading = false;
    reader.join();
    EXPECT_EQ(partial, 0) << "of " << reads << " reads over " << runs << " runs";
    EXPECT_GE(reads, enough_reads);
}

// The opener is looked up as a shell would, but never in the current
// folder, where anyone may have put a program by that name.
TEST(Opener, IsNeverStartedFromTheCurrentFolderThroughAnEmptyOrRelativeEntryOfPath)
{
    for (const char* prefix : {":", ".:", "./:", "work:"}) {
        SCOPED_TRACE(std::string{"PATH starts with "} + prefix);
        const sandbox box;
        write_file(box.work() / "xdg-open", "#!/bin/sh\ntouch planted_opener_ran\n");
        std::filesystem::permissions(box.work() / "xdg-open", std::filesystem::perms::owner_all);
        run_options options = words_from("Mario Rossi 30\n");
        options.path_prefix = prefix;
        pty_session run{box, options};
        run.type("n");
        EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
        EXPECT_FALSE(std::filesystem::exists(box.work() / "planted_opener_ran"));
        EXPECT_TRUE(box.opener_ran());
        EXPECT_EQ(run.errors(), "");
    }
}

// A signal mask from a /proc/PID/status text, by its field, such as "SigIgn:".
std::uint64_t signal_mask(const std::string& status, std::string_view field)
{
    const std::size_t start = status.find(field);
    return start == std::string::npos ? ~std::uint64_t{0} : std::stoull(status.substr(start + field.size()), nullptr, 16);
}

// The C library's own signals (32 and 33), which its posix_spawn leaves
// ignored in every program it starts, whoever calls it.
constexpr std::uint64_t c_library_signals = std::uint64_t{3} << 31;

TEST(Opener, StartsWithTheSignalsTheRunWasStartedWith)
{
    const std::string own = read_file("/proc/self/status");
    const sandbox box;
    pty_session run{box, words_from("Mario Rossi 30\n")};
    run.type("n");
    ASSERT_EQ(run.wait_exit(), exited_ok) << run.errors();
    // SIGXFSZ, ignored for the whole run, and the signals held back around
    // the key read are the program's own business, not the opener's.
    const std::string opener = read_file(box.opener_log() / "signals");
    EXPECT_EQ(signal_mask(opener, "SigBlk:"), signal_mask(own, "SigBlk:")) << opener;
    EXPECT_EQ(signal_mask(opener, "SigIgn:") & ~c_library_signals, signal_mask(own, "SigIgn:")) << opener;
}

}  // namespace
}  // namespace rubrica_test
