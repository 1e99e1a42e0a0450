// The page the program leaves behind and how it hands it to the desktop.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace rubrica_test {
namespace {

using rubrica_test::PrintTo;

namespace fs = std::filesystem;

// Feeds the words on standard input and answers every question but the last with "s".
void run_with_words(const sandbox& box, const std::string& words, int contacts)
{
    pty_session run{box, run_options{.words = words}};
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
    run_options options{.words = "Mario Rossi 30\n"};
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
    const std::string words = numbered_contacts_of(contacts).words;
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
        run_options options{.words = "Mario Rossi 30\n"};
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
// GNU make and ninja start the tests with them ignored too.
constexpr std::uint64_t c_library_signals = std::uint64_t{3} << 31;

TEST(Opener, StartsWithTheSignalsTheRunWasStartedWith)
{
    const std::string own = read_file("/proc/self/status");
    const sandbox box;
    pty_session run{box, run_options{.words = "Mario Rossi 30\n"}};
    run.type("n");
    ASSERT_EQ(run.wait_exit(), exited_ok) << run.errors();
    // SIGXFSZ, ignored for the whole run, and the signals held back around
    // the key read are the program's own business, not the opener's.
    const std::string opener = read_file(box.opener_log() / "signals");
    EXPECT_EQ(signal_mask(opener, "SigBlk:"), signal_mask(own, "SigBlk:")) << opener;
    EXPECT_EQ(signal_mask(opener, "SigIgn:") & ~c_library_signals, signal_mask(own, "SigIgn:") & ~c_library_signals)
        << opener;
}

// A launcher that leaves signals held back hands them to the program, not
// through it to the browser, which would never hear Ctrl+C.
TEST(Opener, StartsWithNoSignalHeldBackWhenTheRunWasStartedWithSome)
{
    const sandbox box;
    run_options options{.words = "Mario Rossi 30\n"};
    options.blocked_signals = {SIGINT, SIGTERM};
    pty_session run{box, options};
    run.type("n");
    ASSERT_EQ(run.wait_exit(), exited_ok) << run.errors();
    const std::string opener = read_file(box.opener_log() / "signals");
    EXPECT_EQ(signal_mask(opener, "SigBlk:"), 0U) << opener;
}

// The folders a shell looks in where PATH is unset, as the C library tells them.
std::string default_search_path()
{
    std::string path(confstr(_CS_PATH, nullptr, 0), '\0');
    (void)confstr(_CS_PATH, path.data(), path.size());
    path.resize(path.size() - 1);
    return path;
}

// Where PATH is unset, every folder of the system's default is tried in
// turn; none of them really starts anything here.
TEST(Opener, WithoutPathIsLookedForInEveryFolderOfTheSystemsDefault)
{
    const sandbox box;
    run_options options{.words = "Mario Rossi 30\n"};
    options.unset_environment = {"PATH"};
    preload(options, FAULT_SHIM);
    const fs::path tried = box.root() / "tried";
    options.environment.emplace_back("RUBRICA_TEST_SPAWN_LOG", tried.string());
    pty_session run{box, options};
    run.type("n");
    ASSERT_EQ(run.wait_exit(), exited_ok) << run.errors();

    std::string expected;
    std::istringstream folders{default_search_path()};
    for (std::string folder; std::getline(folders, folder, ':');) {
        expected += folder + "/xdg-open\n";
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(read_file(tried), expected);
    const fs::path page = fs::canonical(box.work()) / "prova.html";
    EXPECT_EQ(run.errors(), "rubrica: prova.html: written, but no browser opened it: " + page.string() + "\n");
}

// In a terminal window, standard error shares the screen with the question,
// whose line is still open: what is told after it starts a line of its own.
TEST(Opener, WhatIsToldAfterTheQuestionStartsALineOfItsOwn)
{
    for (const bool page_a_folder : {false, true}) {
        SCOPED_TRACE(page_a_folder ? "a failure" : "no browser");
        const sandbox box;
        run_options options{.words = "Mario Rossi 30\n", .output_on_terminal = true};
        options.errors_on_terminal = true;
        preload(options, FAULT_SHIM);
        options.environment.emplace_back("RUBRICA_TEST_SPAWN_LOG", (box.root() / "tried").string());
        if (page_a_folder) {
            fs::create_directory(box.work() / "prova.html");
        }
        pty_session run{box, options};
        run.expect(question);
        run.answer("n");
        run.wait_exit();
        const std::string told = page_a_folder ? "rubrica: prova.html: Is a directory\n"
                                               : "rubrica: prova.html: written, but no browser opened it: " +
                                                     (fs::canonical(box.work()) / "prova.html").string() + "\n";
        EXPECT_TRUE(run.output().ends_with(std::string{question} + "\n" + told)) << run.output();
    }
}

// A second terminal, as another window's, that standard error can be sent
// to: what it was given is read back from its other end.
class second_terminal {
public:
    second_terminal() : master_{posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)}
    {
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            throw std::runtime_error{"no second terminal"};
        }
        path_ = ptsname(master_);  // NOLINT(concurrency-mt-unsafe): the test's one thread here
        // Held open, so that what was written stays to be read after the run.
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    second_terminal(const second_terminal&) = delete;
    second_terminal& operator=(const second_terminal&) = delete;
    second_terminal(second_terminal&&) = delete;
    second_terminal& operator=(second_terminal&&) = delete;
    ~second_terminal()
    {
        close(slave_);
        close(master_);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }
    // What reached the terminal, its line ends as the terminal shows them (CR LF).
    [[nodiscard]] std::string shown() const
    {
        std::string bytes;
        std::array<char, 4096> block{};
        for (ssize_t got = 0; (got = read(master_, block.data(), block.size())) > 0;) {
            bytes.append(block.data(), static_cast<std::size_t>(got));
        }
        return bytes;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    fs::path path_;
};

// What is told where standard error is a terminal too, as in a terminal
// window: after the question's open line, on a line of its own, once; never
// an empty line before the first message or between two.
struct told_case {
    const char* name;
    // The page a folder, and anything else the row needs.
    std::function<void(const sandbox& box, run_options& options)> set_up;
    // Standard output, whole, on the terminal (its CR LF turned into LF).
    std::string output;
    // With standard error on a second terminal: what that one shows.
    std::optional<std::string> second_terminal_shows{};
    // Whether the question waits for its key, which is then "n".
    bool asked = true;
};

class ToldOnTheTerminal : public ::testing::TestWithParam<told_case> {};

TEST_P(ToldOnTheTerminal, StartsALineOfItsOwnOnlyAfterAnOpenOne)
{
    const told_case& test = GetParam();
    const sandbox box;
    const second_terminal other;
    run_options options{.words = "Mario Rossi 30\n", .output_on_terminal = true};
    if (test.second_terminal_shows) {
        options.errors_to = other.path();
    } else {
        options.errors_on_terminal = true;
    }
    test.set_up(box, options);
    pty_session run{box, options};
    if (test.asked) {
        run.expect(question);
        run.answer("n");
    }
    ASSERT_TRUE(exited_with(run.wait_exit(), failed));
    EXPECT_EQ(escaped(run.output()), escaped(test.output));
    if (test.second_terminal_shows) {
        EXPECT_EQ(escaped(other.shown()), escaped(*test.second_terminal_shows));
    }
}

void page_a_folder(const sandbox& box, run_options& /*options*/)
{
    fs::create_directory(box.work() / "prova.html");
}

const std::string one_cycle = std::string{clear_sequence} + dialogue_output(1);
const std::string page_refused = "rubrica: prova.html: Is a directory\n";

INSTANTIATE_TEST_SUITE_P(
    Errors, ToldOnTheTerminal,
    ::testing::Values(
        told_case{"after_the_question", page_a_folder, one_cycle + "\n" + page_refused},
        told_case{"before_anything_was_shown",
                  [](const sandbox& box, run_options&) { fs::create_directory(box.work() / "prova"); },
                  "rubrica: prova: Is a directory\n", std::nullopt, false},
        // No terminal to take the key from: the entry ends at the question, and two lines are told.
        told_case{"two_lines_after_the_question",
                  [](const sandbox& box, run_options& options) {
                      page_a_folder(box, options);
                      preload(options, FAULT_SHIM);
                      options.environment.emplace_back("RUBRICA_TEST_TTY_ERRNO", std::to_string(EACCES));
                  },
                  one_cycle + "\n" + page_refused + "rubrica: /dev/tty: Permission denied\n", std::nullopt, false},
        told_case{"on_a_dumb_terminal",
                  [](const sandbox& box, run_options& options) {
                      page_a_folder(box, options);
                      options.environment.emplace_back("TERM", "dumb");
                  },
                  dialogue_output(1) + "\n" + page_refused},
        told_case{"on_a_second_terminal", page_a_folder, one_cycle, "rubrica: prova.html: Is a directory\r\n"}),
    case_name{});

// A folder of its own on another file system, where the machine has one
// (a tmpfs at /dev/shm), removed at the end.
class folder_on_another_file_system {
public:
    explicit folder_on_another_file_system(const fs::path& beside)
    {
        struct stat here {};
        struct stat there {};
        if (stat(beside.c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev ||
            access("/dev/shm", W_OK) != 0) {
            return;
        }
        std::string pattern = "/dev/shm/rubrica-test-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            folder_ = pattern;
        }
    }
    folder_on_another_file_system(const folder_on_another_file_system&) = delete;
    folder_on_another_file_system& operator=(const folder_on_another_file_system&) = delete;
    folder_on_another_file_system(folder_on_another_file_system&&) = delete;
    folder_on_another_file_system& operator=(folder_on_another_file_system&&) = delete;
    ~folder_on_another_file_system()
    {
        if (folder_) {
            std::error_code ignored;
            fs::remove_all(*folder_, ignored);
        }
    }
    [[nodiscard]] const std::optional<fs::path>& folder() const { return folder_; }

private:
    std::optional<fs::path> folder_;
};

// An old page whose attributes' names are more than a few kilobytes, as a
// file system that keeps large lists (tmpfs) allows: every one is kept,
// whichever way the page goes.
TEST(Report, APageKeepsEveryAttributeHoweverLongTheirList)
{
    const sandbox box;
    const folder_on_another_file_system other{box.root()};
    if (!other.folder()) {
        GTEST_SKIP() << "no tmpfs at /dev/shm for long lists of attributes";
    }
    const fs::path page = *other.folder() / "page.html";
    write_file(page, "an older page");
    constexpr int attributes = 30;
    const auto name_of = [](int attribute) { return "user." + std::string(200, 'a') + std::to_string(attribute); };
    for (int attribute = 0; attribute < attributes; ++attribute) {
        const std::string value = "value " + std::to_string(attribute);
        if (setxattr(page.c_str(), name_of(attribute).c_str(), value.data(), value.size(), 0) != 0) {
            GTEST_SKIP() << "setxattr: " << std::strerror(errno);
        }
    }
    fs::create_symlink(page, box.work() / "prova.html");

    run_with_words(box, "Mario Rossi 30\n", 1);
    EXPECT_EQ(read_file(page), page_bytes({{"Mario", "Rossi", "30"}}));
    for (int attribute = 0; attribute < attributes; ++attribute) {
        std::string value(64, '\0');
        const ssize_t length = getxattr(page.c_str(), name_of(attribute).c_str(), value.data(), value.size());
        value.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
        EXPECT_EQ(value, "value " + std::to_string(attribute)) << "attribute " << attribute;
    }
    EXPECT_EQ(names_in(*other.folder()), (std::set<std::string>{"page.html"}));
}

// "prova.html" in `work` the first of `links` links in a row, the last of
// them leading to "page.html" in `folder`.
void chain_of_links(const fs::path& work, const fs::path& folder, int links)
{
    fs::path next = folder / "page.html";
    for (int hop = links - 1; hop > 0; --hop) {
        const fs::path link = folder / ("hop" + std::to_string(hop));
        fs::create_symlink(next, link);
        next = link;
    }
    fs::create_symlink(next, work / "prova.html");
}

// As many links as the kernel follows in one path.
constexpr int most_links_followed = 40;

// `start`, then as many "/." as make it `length` bytes long with `end`.
std::string padded_path(const std::string& start, const std::string& end, std::size_t length)
{
    std::string path = start;
    while (path.size() + end.size() + 2 <= length) {
        path += "/.";
    }
    path += std::string(length - path.size() - end.size(), '/');
    return path + end;
}

struct link_case {
    const char* name;
    // Links "prova.html" in `work` to "page.html" in `folder`, a folder beside
    // `work`, or on another file system.
    std::function<void(const fs::path& work, const fs::path& folder)> make_links;
    bool on_another_file_system = false;
};

class PageBehindALink : public ::testing::TestWithParam<link_case> {};

// The file the link leads to gets the new page, the link stays a link, and
// nothing is left in either folder.
TEST_P(PageBehindALink, ReplacesTheFileItLeadsToAndLeavesTheLinkAndNothingElse)
{
    const sandbox box;
    const folder_on_another_file_system other{box.root()};
    fs::path folder = box.root() / "elsewhere";
    if (GetParam().on_another_file_system) {
        if (!other.folder()) {
            GTEST_SKIP() << "no writable file system but the tests' own: /dev/shm is not another one here";
        }
        folder = *other.folder();
    } else {
        fs::create_directory(folder);
    }
    write_file(folder / "page.html", "an older page");
    GetParam().make_links(box.work(), folder);
    const std::set<std::string> there_before = names_in(folder);

    run_with_words(box, "Mario Rossi 30\n", 1);
    EXPECT_TRUE(fs::is_symlink(box.work() / "prova.html")) << "the link was replaced by a file";
    EXPECT_EQ(read_file(folder / "page.html"), page_bytes({{"Mario", "Rossi", "30"}}));
    EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
    EXPECT_EQ(names_in(folder), there_before);
}

INSTANTIATE_TEST_SUITE_P(
    Links, PageBehindALink,
    ::testing::Values(link_case{"absolute",
                                [](const fs::path& work, const fs::path& folder) {
                                    fs::create_symlink(folder / "page.html", work / "prova.html");
                                }},
                      link_case{"relative",
                                [](const fs::path& work, const fs::path&) {
                                    fs::create_symlink("../elsewhere/page.html", work / "prova.html");
                                }},
                      // The second link is relative to its own folder, not to the current one.
                      link_case{"chain_of_two",
                                [](const fs::path& work, const fs::path& folder) {
                                    fs::create_symlink("page.html", folder / "hop");
                                    fs::create_symlink("../elsewhere/hop", work / "prova.html");
                                }},
                      // A link to a folder on the way, itself relative to its own folder.
                      link_case{"through_a_link_to_a_folder",
                                [](const fs::path& work, const fs::path&) {
                                    fs::create_symlink("elsewhere", work.parent_path() / "way");
                                    fs::create_symlink("../way/page.html", work / "prova.html");
                                }},
                      link_case{"with_repeated_separators",
                                [](const fs::path& work, const fs::path&) {
                                    fs::create_symlink("elsewhere//", work.parent_path() / "way");
                                    fs::create_symlink("..//way///page.html", work / "prova.html");
                                }},
                      // As long as the kernel lets a link's target be.
                      link_case{"with_a_target_of_4095_bytes",
                                [](const fs::path& work, const fs::path&) {
                                    fs::create_symlink(padded_path("../elsewhere", "/page.html", 4095), work / "prova.html");
                                }},
                      // Each target shorter than a path, but the two joined longer.
                      link_case{"through_targets_that_join_past_a_paths_length",
                                [](const fs::path& work, const fs::path&) {
                                    fs::create_symlink(padded_path("elsewhere", "", 4090), work.parent_path() / "way");
                                    fs::create_symlink(padded_path("../way", "/page.html", 4000), work / "prova.html");
                                }},
                      link_case{"chain_of_as_many_as_the_kernel_follows",
                                [](const fs::path& work, const fs::path& folder) {
                                    chain_of_links(work, folder, most_links_followed);
                                }},
                      link_case{"into_another_file_system",
                                [](const fs::path& work, const fs::path& folder) {
                                    fs::create_symlink(folder / "page.html", work / "prova.html");
                                },
                                true}),
    case_name{});

// A link to standard output (/dev/stdout, itself a link to /proc's link to
// the open file) sends the page where the kernel would: into that open file,
// whatever its name, or none, says.
TEST(Report, APageLinkedToStandardOutputGoesIntoItsOpenFile)
{
    for (const bool a_pipe : {true, false}) {
        SCOPED_TRACE(a_pipe ? "standard output a pipe" : "standard output a file removed during the run");
        const sandbox box;
        const fs::path screen = box.root() / "screen";
        int reader = -1;
        if (a_pipe) {
            ASSERT_EQ(mkfifo(screen.c_str(), 0600), 0);
            reader = open(screen.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
        } else {
            write_file(screen, "");
        }
        fs::create_symlink("/dev/stdout", box.work() / "prova.html");
        run_options options{.words = "Mario Rossi 30\n"};
        options.output_to = screen;
        pty_session run{box, options};
        run.wait_for_raw_mode();
        if (!a_pipe) {
            fs::remove(screen);
        }
        run.type("n");
        const int status = run.wait_exit();
        const std::optional<std::string> shown = a_pipe ? drain_pipe(reader) : std::nullopt;
        if (reader >= 0) {
            close(reader);
        }
        ASSERT_TRUE(exited_with(status, exited_ok)) << run.errors();
        EXPECT_EQ(run.errors(), "");
        if (a_pipe) {
            EXPECT_EQ(shown, dialogue_output(1) + page_bytes({{"Mario", "Rossi", "30"}}));
        }
        EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
        EXPECT_EQ(names_in(box.root()).count("screen (deleted)"), 0U) << "a link's text was taken for a path";
        EXPECT_EQ(names_in(box.root()), a_pipe ? (std::set<std::string>{"bin", "opener", "screen", "stderr", "stdin", "work"})
                                               : (std::set<std::string>{"bin", "opener", "stderr", "stdin", "work"}));
    }
}

struct refused_link_case {
    const char* name;
    std::function<void(const fs::path& work, const fs::path& folder)> make_links;
    // The kernel's reason, as its open of the link to write the page gives it.
    std::string errors;
};

class PageBehindALinkTheKernelRefuses : public ::testing::TestWithParam<refused_link_case> {};

// Refused as the kernel refuses it, and nothing changed at either end.
TEST_P(PageBehindALinkTheKernelRefuses, IsRefusedWithTheKernelsReason)
{
    const sandbox box;
    const fs::path folder = box.root() / "elsewhere";
    fs::create_directory(folder);
    write_file(folder / "page.html", "an older page");
    GetParam().make_links(box.work(), folder);
    const std::set<std::string> there_before = names_in(folder);

    pty_session run{box, run_options{.words = "Mario Rossi 30\n"}};
    run.wait_for_raw_mode();
    run.type("n");
    ASSERT_TRUE(exited_with(run.wait_exit(), failed));
    EXPECT_EQ(run.errors(), GetParam().errors);
    EXPECT_EQ(read_file(folder / "page.html"), "an older page");
    EXPECT_EQ(names_in(folder), there_before);
    EXPECT_EQ(names_in(box.root()), (std::set<std::string>{"bin", "elsewhere", "stderr", "stdin", "stdout", "work"}));
    EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
    EXPECT_FALSE(box.opener_ran());
}

INSTANTIATE_TEST_SUITE_P(
    Links, PageBehindALinkTheKernelRefuses,
    ::testing::Values(refused_link_case{"more_links_than_the_kernel_follows",
                                        [](const fs::path& work, const fs::path& folder) {
                                            chain_of_links(work, folder, most_links_followed + 1);
                                        },
                                        "rubrica: prova.html: Too many levels of symbolic links\n"},
                      // A name ending in a separator must be a folder, which no page can be written to.
                      refused_link_case{"to_a_folder_with_repeated_separators",
                                        [](const fs::path& work, const fs::path&) {
                                            fs::create_symlink("../elsewhere///", work / "prova.html");
                                        },
                                        "rubrica: prova.html: Is a directory\n"},
                      refused_link_case{"to_a_file_as_a_folder",
                                        [](const fs::path& work, const fs::path&) {
                                            fs::create_symlink("../elsewhere/page.html/", work / "prova.html");
                                        },
                                        "rubrica: prova.html: Is a directory\n"},
                      refused_link_case{"to_nothing_as_a_folder",
                                        [](const fs::path& work, const fs::path&) {
                                            fs::create_symlink("../elsewhere/none/", work / "prova.html");
                                        },
                                        "rubrica: prova.html: Is a directory\n"},
                      refused_link_case{"through_a_link_to_a_file_as_a_folder",
                                        [](const fs::path& work, const fs::path&) {
                                            fs::create_symlink("page.html", work.parent_path() / "elsewhere" / "hop");
                                            fs::create_symlink("../elsewhere/hop/", work / "prova.html");
                                        },
                                        "rubrica: prova.html: Is a directory\n"},
                      refused_link_case{"through_a_file_on_the_way",
                                        [](const fs::path& work, const fs::path&) {
                                            fs::create_symlink("../elsewhere/page.html/prova.html", work / "prova.html");
                                        },
                                        "rubrica: prova.html: Not a directory\n"}),
    case_name{});

struct mode_case {
    const char* name;
    mode_t mask;
    // The mode of a page already there, if any.
    std::optional<fs::perms> earlier;
    fs::perms page;
    // Whether the old page gets the new one itself, rather than a new file in its place.
    bool in_place = false;
    // Only as root: the old page and its folder given to others, and the run's powers.
    std::function<void(const sandbox& box, run_options& options)> as_root{};
    // Bits that the system itself may take from the old page when it is
    // written (Linux 6.2 on, a set-group-id bit for a writer not in the group).
    fs::perms the_system_may_drop = fs::perms::none;
};

class PageMode : public ::testing::TestWithParam<mode_case> {};

[[nodiscard]] ino_t file_number(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// A page keeps the mode its owner gave it, whichever way it goes; a new one
// gets what the umask allows.
TEST_P(PageMode, IsTheOldPagesOrWhatTheUmaskAllows)
{
    const mode_case& test = GetParam();
    if (test.as_root && geteuid() != 0) {
        GTEST_SKIP() << "files of other users can be made only as root";
    }
    const sandbox box;
    const fs::path page = box.work() / "prova.html";
    run_options options{.words = "Mario Rossi 30\n"};
    options.file_creation_mask = test.mask;
    if (test.earlier) {
        write_file(page, "an older page");
        fs::permissions(page, *test.earlier);
    }
    if (test.as_root) {
        test.as_root(box, options);
    }
    const ino_t before = test.earlier ? file_number(page) : 0;
    pty_session run{box, options};
    run.type("n");
    ASSERT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
    EXPECT_EQ(fs::status(page).permissions() & ~test.the_system_may_drop, test.page & ~test.the_system_may_drop);
    if (test.earlier) {
        EXPECT_EQ(file_number(page) == before, test.in_place) << "in place: " << test.in_place;
    }
}

constexpr fs::perms read_write = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms everyone_reads = read_write | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms set_user_id_program = everyone_reads | fs::perms::set_uid | fs::perms::owner_exec |
                                          fs::perms::group_exec | fs::perms::others_exec;
constexpr fs::perms set_group_id_page = everyone_reads | fs::perms::set_gid | fs::perms::group_write;

// Someone else: a user who owns nothing here.
constexpr uid_t someone_else = 65534;

INSTANTIATE_TEST_SUITE_P(
    Modes, PageMode,
    ::testing::Values(
        mode_case{"private_page_stays_private", 022, read_write, read_write},
        mode_case{"shared_page_stays_shared_under_umask_077", 077, everyone_reads, everyone_reads},
        mode_case{"set_group_id_page_keeps_its_bit", 022, set_group_id_page, set_group_id_page},
        mode_case{"set_user_id_page_keeps_its_bit", 022, set_user_id_program, set_user_id_program},
        // Giving a file away takes its set-id bits: the owner is given first.
        mode_case{"someone_elses_set_user_id_page_keeps_its_bit", 022, set_user_id_program, set_user_id_program, false,
                  [](const sandbox& box, run_options&) {
                      const fs::path page = box.work() / "prova.html";
                      ASSERT_EQ(chown(page.c_str(), someone_else, someone_else), 0);
                      ASSERT_EQ(chmod(page.c_str(), 04755), 0);
                  }},
        // A new file in a set-group-id folder has the old page's group, but
        // the user, not in it, can't give it the set-group-id bit: the system
        // drops it without a word, and the page is written in place.
        mode_case{"set_group_id_page_of_a_group_the_user_is_not_in", 022, set_group_id_page, set_group_id_page, true,
                  [](const sandbox& box, run_options& options) {
                      const fs::path page = box.work() / "prova.html";
                      ASSERT_EQ(chown(box.work().c_str(), geteuid(), someone_else), 0);
                      ASSERT_EQ(chmod(box.work().c_str(), 02700), 0);
                      ASSERT_EQ(chown(page.c_str(), geteuid(), someone_else), 0);
                      ASSERT_EQ(chmod(page.c_str(), 02664), 0);
                      options.without_permission_override = true;
                  },
                  fs::perms::set_gid},
        mode_case{"new_page_under_umask_077", 077, std::nullopt, read_write},
        mode_case{"new_page_under_umask_022", 022, std::nullopt, everyone_reads}),
    case_name{});

}  // namespace
}  // namespace rubrica_test
