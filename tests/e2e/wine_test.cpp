// The Windows build under wine, driven through the same pseudo-terminal:
// words typed at the console with Enter as CR, keys read from the console's
// own queue, and text-mode files with CR LF line ends.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rubrica_test {
namespace {

using rubrica_test::PrintTo;

std::string crlf(std::string_view text)
{
    std::string windows;
    for (const char character : text) {
        if (character == '\n') {
            windows += '\r';
        }
        windows += character;
    }
    return windows;
}

// Standard output up to the last question: after it, wine's command processor
// may say that nothing opens ".html" files, which is wine's and not ours.
std::string dialogue_part(const std::string& output, int cycles)
{
    return output.substr(0, crlf(dialogue_output(cycles)).size());
}

void type_contact(pty_session& run, std::string_view words)
{
    run.expect(crlf(cycle_start));
    // Wine's console reads the terminal raw; before that, the line discipline
    // would turn Enter into a line feed, which the console takes for Ctrl+J.
    run.wait_for_raw_mode();
    run.type(std::string{words} + "\r");
    run.expect(crlf(question));
}

TEST(Wine, TwoContactsGiveExactTextsRecordsAndPage)
{
    const sandbox box;
    pty_session run{box};
    type_contact(run, "Mario Rossi 30");
    run.type("s");
    type_contact(run, "Luigi Verdi 45");
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(dialogue_part(run.output(), 2), crlf(dialogue_output(2)));
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30") + record_bytes("Luigi", "Verdi", "45"));
    EXPECT_EQ(box.page(), crlf(page_bytes({{"Mario", "Rossi", "30"}, {"Luigi", "Verdi", "45"}})));
}

TEST(Wine, CapitalSContinuesAndAnArrowKeyEndsAtItsFirstCode)
{
    const sandbox box;
    pty_session run{box};
    type_contact(run, "a b c");
    run.type("S");
    type_contact(run, "d e f");
    run.type("\x1b[A");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(dialogue_part(run.output(), 2), crlf(dialogue_output(2)));
    EXPECT_EQ(box.data_file(), record_bytes("a", "b", "c") + record_bytes("d", "e", "f"));
}

TEST(Wine, ALongWordIsCutAsOnLinux)
{
    const sandbox box;
    pty_session run{box};
    type_contact(run, "Venticinquecaratterixxxxx Rossi 30");
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(box.data_file(), record_bytes("Venticinquecaratter", "Rossi", "30"));
}

TEST(Wine, WithNoConsoleOneContactIsStoredAndTheEntryEnds)
{
    const sandbox box;
    pty_session run{box, run_options{.how = launch::without_a_terminal, .words = "Mario Rossi 30 Luigi Verdi 45\n"}};
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(dialogue_part(run.output(), 1), crlf(dialogue_output(1)));
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
    EXPECT_EQ(box.page(), crlf(page_bytes({{"Mario", "Rossi", "30"}})));
}

TEST(Wine, ASecondRunInTheSameFolderIsTurnedAwayAndChangesNothing)
{
    const sandbox box;
    pty_session first{box};
    type_contact(first, "Mario Rossi 30");

    pty_session second{box, run_options{.how = launch::without_a_terminal, .words = "Luigi Verdi 45\n"}};
    const int status = second.wait_exit();
    ASSERT_TRUE(exited_with(status, 1));
    EXPECT_EQ(second.errors(), crlf("rubrica: prova: in use by another run in this folder\n"));
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));

    first.type("n");
    EXPECT_EQ(first.wait_exit(), exited_ok);
    EXPECT_EQ(box.page(), crlf(page_bytes({{"Mario", "Rossi", "30"}})));
}

// The second run's page takes the first one's place, as every later run's does.
TEST(Wine, ASecondRunInTheSameFolderReplacesTheFirstRunsPage)
{
    const sandbox box;
    for (const auto& [typed, contact] :
         {std::pair{"Anna Bianchi 50\n", std::vector<std::string>{"Anna", "Bianchi", "50"}},
          std::pair{"Mario Rossi 30\n", std::vector<std::string>{"Mario", "Rossi", "30"}}}) {
        pty_session run{box, run_options{.how = launch::without_a_terminal, .words = typed}};
        EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
        EXPECT_EQ(run.errors(), "");
        EXPECT_EQ(box.data_file(), record_bytes(contact.at(0), contact.at(1), contact.at(2)));
        EXPECT_EQ(box.page(), crlf(page_bytes({contact})));
    }
    EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
}

struct wine_argument_case {
    const char* name;
    const char* argument;
    std::string output;
    std::string errors;
    int exit_status;
};

class WineArgument : public ::testing::TestWithParam<wine_argument_case> {};

// The help names "/?" where it works.
const std::string windows_help_text = [] {
    std::string text{help_text};
    text.replace(text.find("--version]"), 10, "--version | /?]");
    return text + "  /?             the same as --help\n";
}();

// Help on both switches, a refusal for anything else; no file either way.
TEST_P(WineArgument, IsAnsweredAndNoFileIsTouched)
{
    const sandbox box;
    run_options options{.how = launch::without_a_terminal, .words = ""};
    options.arguments = {GetParam().argument};
    pty_session run{box, options};
    const int status = run.wait_exit();
    ASSERT_TRUE(exited_with(status, GetParam().exit_status));
    EXPECT_EQ(run.output(), GetParam().output);
    EXPECT_EQ(run.errors(), GetParam().errors);
    EXPECT_TRUE(std::filesystem::is_empty(box.work()));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, WineArgument,
    ::testing::Values(wine_argument_case{"slash_question_mark", "/?", crlf(windows_help_text), "", 0},
                      wine_argument_case{"help", "--help", crlf(windows_help_text), "", 0},
                      wine_argument_case{"unknown", "--bogus", "",
                                         crlf("rubrica: unrecognized argument '--bogus'\n"
                                              "Try 'rubrica --help' for more information.\n"),
                                         2}),
    case_name{});

// Wine reads the terminal's bytes in the locale's character set.
run_options utf8_console()
{
    run_options options;
    options.environment.emplace_back("LC_ALL", "C.UTF-8");
    return options;
}

TEST(Wine, AccentedWordsTypedAtTheConsoleAreStoredAsUtf8)
{
    const sandbox box;
    pty_session run{box, utf8_console()};
    type_contact(run, "Niccol\xc3\xb2 M\xc3\xbcller 45");
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(box.data_file(), record_bytes("Niccol\xc3\xb2", "M\xc3\xbcller", "45"));
    EXPECT_EQ(box.page(), crlf(page_bytes({{"Niccol\xc3\xb2", "M\xc3\xbcller", "45"}})));
}

TEST(Wine, ALongAccentedWordIsNeverCutInsideACharacter)
{
    const sandbox box;
    pty_session run{box, utf8_console()};
    // Ten two-byte letters are 20 bytes: the tenth does not fit whole.
    std::string ten;
    for (int letter = 0; letter < 10; ++letter) {
        ten += "\xc3\xa8";
    }
    type_contact(run, ten + " b c");
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(box.data_file(), record_bytes(ten.substr(0, 18), "b", "c"));
}

TEST(Wine, OutputThatIsNoConsoleGetsNothingOfTheClearingNorOfTheOpener)
{
    const sandbox box;
    pty_session run{box};  // standard output to a file
    type_contact(run, "a b c");
    run.type("s");
    type_contact(run, "d e f");
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(run.output(), crlf(dialogue_output(2)));
}

// With output on the console, the window is cleared at each contact: that
// too must start no process.
class WineProcesses : public ::testing::TestWithParam<bool> {};

TEST_P(WineProcesses, NoCommandProcessorIsStartedAndThePageIsNeverRunAsAProgram)
{
    const sandbox box;
    run_options options;
    options.output_on_terminal = GetParam();
    options.environment.emplace_back("WINEDEBUG", "+process");
    pty_session run{box, options};
    if (GetParam()) {
        // The console draws its window on the terminal: spaces become cursor moves.
        run.expect("nome :");
        run.wait_for_raw_mode();
        run.type("Mario Rossi 30\r");
        run.expect("(s / n) ?");
        run.type("s");
        run.expect("nome :");
        run.type("Luigi Verdi 45\r");
        run.expect("(s / n) ?");
    } else {
        type_contact(run, "Mario Rossi 30");
        run.type("s");
        type_contact(run, "Luigi Verdi 45");
    }
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30") + record_bytes("Luigi", "Verdi", "45"));
    // Every process wine starts is told as "CreateProcessInternalW app ... cmdline ...".
    const std::string trace = run.errors();
    ASSERT_NE(trace.find("CreateProcessInternalW"), std::string::npos) << "no trace of processes at all";
    std::istringstream lines{trace};
    for (std::string line; std::getline(lines, line);) {
        if (line.find("CreateProcessInternalW") == std::string::npos) {
            continue;
        }
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char byte) { return std::tolower(byte); });
        EXPECT_EQ(lower.find("cmd.exe"), std::string::npos) << line;
        EXPECT_EQ(lower.find("app l\"prova.html"), std::string::npos) << line;
        EXPECT_EQ(lower.find("\\prova.html\" cmdline"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Output, WineProcesses, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& output) {
                             return output.param ? "on_the_console" : "to_a_file";
                         });

// The shell's "open" for HTML files starts the browser that is associated
// with them: in wine's own prefix, winebrowser, which hands the page's URL
// to the desktop's opener, here the sandbox's stand-in.
TEST(Wine, ThePageIsHandedToTheBrowserAssociatedWithHtmlFiles)
{
    const sandbox box;
    pty_session run{box};
    type_contact(run, "Mario Rossi 30");
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(run.errors(), "");
    const std::filesystem::path arguments = box.opener_log() / "arguments";
    ASSERT_TRUE(eventually([&] { return !read_file(arguments).empty(); })) << "no browser was started";
    EXPECT_EQ(read_file(arguments), "file://" + std::filesystem::canonical(box.work()).string() + "/prova.html\n");
}

// A Windows program holding a file of work/, prova.html unless told, open
// as a viewer may, sharing reading and writing but not deleting, or as
// told (page_holder's "read" or "none"), until it goes.
class file_held_open {
public:
    explicit file_held_open(const sandbox& box, const std::string& file = "prova.html", const std::string& sharing = {})
        : mark_{box.root() / "holder-mark"}
    {
        write_file(mark_, "");
        std::array<int, 2> out{};
        if (pipe2(out.data(), O_CLOEXEC) != 0) {
            return;
        }
        const char* const launcher_words = std::getenv("RUBRICA_TEST_LAUNCHER");
        const char* const holder = std::getenv("RUBRICA_TEST_PAGE_HOLDER");
        if (launcher_words == nullptr || holder == nullptr) {
            return;
        }
        std::vector<std::string> words;
        std::istringstream launcher{launcher_words};
        words.insert(words.end(), std::istream_iterator<std::string>{launcher}, {});
        words.insert(words.end(), {holder, file, "..\\holder-mark"});
        if (!sharing.empty()) {
            words.push_back(sharing);
        }
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        holder_ = fork();
        if (holder_ == 0) {
            if (chdir(box.work().c_str()) != 0 || dup2(out[1], STDOUT_FILENO) < 0) {
                _exit(126);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string said;
        held_ = eventually([&] {
            std::array<char, 64> bytes{};
            pollfd readable{out[0], POLLIN, 0};
            if (poll(&readable, 1, 0) == 1) {
                const ssize_t got = read(out[0], bytes.data(), bytes.size());
                said.append(bytes.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
            }
            return said.find("held") != std::string::npos;
        });
        close(out[0]);
    }
    file_held_open(const file_held_open&) = delete;
    file_held_open& operator=(const file_held_open&) = delete;
    file_held_open(file_held_open&&) = delete;
    file_held_open& operator=(file_held_open&&) = delete;
    ~file_held_open()
    {
        std::error_code ignored;
        std::filesystem::remove(mark_, ignored);
        if (holder_ > 0) {
            int status = 0;
            (void)waitpid(holder_, &status, 0);
        }
    }
    [[nodiscard]] bool held() const { return held_; }

private:
    std::filesystem::path mark_;
    pid_t holder_ = -1;
    bool held_ = false;
};

// prova held open by a program that is not rubrica, as an editor may hold
// a file: told as that, not as another run, and nothing changed. A run
// holding it is told as a run (ASecondRunInTheSameFolderIsTurnedAway...).
struct held_data_file_case {
    std::string name;
    std::string sharing;
};

class WineDataFileHeld : public ::testing::TestWithParam<held_data_file_case> {};

TEST_P(WineDataFileHeld, ByAnotherProgramIsToldSoAndChangesNothing)
{
    const sandbox box;
    const std::string earlier = record_bytes("Anna", "Bianchi", "50");
    write_file(box.work() / "prova", earlier);
    const file_held_open holder{box, "prova", GetParam().sharing};
    ASSERT_TRUE(holder.held());
    pty_session run{box, run_options{.how = launch::without_a_terminal, .words = "Luigi Verdi 45\n"}};
    EXPECT_TRUE(exited_with(run.wait_exit(), 1));
    EXPECT_EQ(run.errors(), crlf("rubrica: prova: held open by another program\n"));
    EXPECT_EQ(box.data_file(), earlier);
    EXPECT_FALSE(std::filesystem::exists(box.work() / "prova.html"));
}

INSTANTIATE_TEST_SUITE_P(Sharing, WineDataFileHeld,
                         ::testing::Values(held_data_file_case{"sharing_reading_only", "read"},
                                           held_data_file_case{"sharing_nothing", "none"}),
                         case_name{});

// Setups where a renamed new page would not be all the old one was: the
// page is written in place, and each of its names shows the new page.
struct wine_old_page_case {
    const char* name;
    // A second name for work/prova.html, made before the run, if any.
    const char* second_name = nullptr;
    // Held open by a program that shares reading and writing, not deleting.
    bool held_open = false;
    // Read-only, which ReplaceFileW refuses to replace; only root may still
    // write it in place (wine maps the attribute to the file's mode).
    bool read_only = false;
};

class WineOldPage : public ::testing::TestWithParam<wine_old_page_case> {};

TEST_P(WineOldPage, IsWrittenInPlace)
{
    const sandbox box;
    write_file(box.work() / "prova.html", "an older page, longer than the new one will be: " + std::string(2000, 'x'));
    if (GetParam().second_name != nullptr) {
        std::filesystem::create_hard_link(box.work() / "prova.html", box.root() / GetParam().second_name);
    }
    if (GetParam().read_only) {
        if (geteuid() != 0) {
            GTEST_SKIP() << "only root writes a read-only page in place";
        }
        std::filesystem::permissions(box.work() / "prova.html", std::filesystem::perms::owner_read |
                                                                    std::filesystem::perms::group_read |
                                                                    std::filesystem::perms::others_read);
    }
    std::optional<file_held_open> holder;
    if (GetParam().held_open) {
        holder.emplace(box);
        ASSERT_TRUE(holder->held());
    }
    pty_session run{box, run_options{.how = launch::without_a_terminal, .words = "Mario Rossi 30\n"}};
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(run.errors(), "");
    const std::string new_page = crlf(page_bytes({{"Mario", "Rossi", "30"}}));
    EXPECT_EQ(box.page(), new_page);
    if (GetParam().second_name != nullptr) {
        EXPECT_EQ(read_file(box.root() / GetParam().second_name), new_page);
    }
    EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
}

INSTANTIATE_TEST_SUITE_P(Setups, WineOldPage,
                         ::testing::Values(wine_old_page_case{.name = "held_open_without_delete_sharing", .held_open = true},
                                           wine_old_page_case{.name = "with_a_second_name", .second_name = "second-name.html"},
                                           // Copied back from the new file, byte for byte, once.
                                           wine_old_page_case{.name = "read_only", .read_only = true}),
                         case_name{});

// A page that is a symbolic link, here to a page in another folder: the
// file it leads to gets the new page, the link stays a link, and nothing of
// either folder is removed.
TEST(Wine, APageBehindALinkGoesIntoTheFileItLeadsTo)
{
    const sandbox box;
    const std::filesystem::path shared = box.root() / "shared";
    std::filesystem::create_directory(shared);
    write_file(shared / "page.html", "an older page, longer than the new one will be: " + std::string(2000, 'x'));
    std::filesystem::create_symlink("../shared/page.html", box.work() / "prova.html");
    pty_session run{box, run_options{.how = launch::without_a_terminal, .words = "Mario Rossi 30\n"}};
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(run.errors(), "");
    EXPECT_TRUE(std::filesystem::is_symlink(box.work() / "prova.html")) << "the link was replaced by a file";
    EXPECT_EQ(read_file(shared / "page.html"), crlf(page_bytes({{"Mario", "Rossi", "30"}})));
    EXPECT_EQ(names_in(shared), (std::set<std::string>{"page.html"}));
    EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
}

// Something that removes the run's fresh file once the page is in it (a
// cleaner, a virus scanner, another run's clean-up), as it may be between
// its closing and its replacing the old page: the old page is whole or the
// new page is, and what failed is told.
TEST(Wine, AFreshFileRemovedAtAnyMomentLeavesAWholePage)
{
    const std::string old_page = "an older page, longer than the new one will be: " + std::string(2000, 'x');
    const std::string new_page = crlf(page_bytes({{"Mario", "Rossi", "30"}}));
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE("run " + std::to_string(attempt));
        const sandbox box;
        write_file(box.work() / "prova.html", old_page);
        std::atomic<bool> removing{true};
        std::thread remover{[&] {
            while (removing) {
                std::error_code ignored;
                for (const auto& entry : std::filesystem::directory_iterator{box.work(), ignored}) {
                    // Once the whole page is in it, as just before it is put in place.
                    if (entry.path().filename().string().starts_with(".rubrica-page-") &&
                        entry.file_size(ignored) >= new_page.size()) {
                        std::filesystem::remove(entry.path(), ignored);
                    }
                }
            }
        }};
        pty_session run{box, run_options{.how = launch::without_a_terminal, .words = "Mario Rossi 30\n"}};
        const int status = run.wait_exit();
        removing = false;
        remover.join();
        const std::string page = box.page();
        EXPECT_TRUE(page == old_page || page == new_page) << "a page of " << page.size() << " bytes: " << run.errors();
        if (exit_code(status) == std::optional<int>{exited_ok}) {
            EXPECT_EQ(page, new_page);
        } else {
            EXPECT_EQ(page, old_page);
            EXPECT_TRUE(run.errors().starts_with("rubrica: prova.html: ")) << run.errors();
        }
        EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
    }
}

// A page that can't be written whole leaves the old one under its name,
// and nothing of itself beside it.
TEST(Wine, APageThatCantBeWrittenWholeLeavesTheOldOne)
{
    // A page larger than the limit below, from records that fit in it.
    constexpr int contacts = 50;
    std::string typed;
    for (int contact = 0; contact < contacts; ++contact) {
        typed += "Mario Rossi " + std::to_string(contact) + "\r" + (contact + 1 < contacts ? "s" : "n");
    }
    const sandbox box;
    // An earlier run's page; the earlier run also starts the wine server,
    // which must not be started under the limit.
    {
        pty_session earlier{box};
        type_contact(earlier, "Anna Bianchi 50");
        earlier.type("n");
        ASSERT_EQ(earlier.wait_exit(), exited_ok);
    }
    const std::string older_page = crlf(page_bytes({{"Anna", "Bianchi", "50"}}));
    ASSERT_EQ(box.page(), older_page);
    // Output on the console, which the limit doesn't touch.
    run_options options{.output_on_terminal = true};
    options.file_size_limit = 4096;
    // Windows has no such limit: a write past it fails, as on a full disk,
    // where wine's host would end the program with SIGXFSZ.
    options.ignored_signals = {SIGXFSZ};
    pty_session run{box, options};
    run.expect("nome :");
    run.wait_for_raw_mode();
    run.type(typed);
    const int status = run.wait_exit();
    ASSERT_TRUE(exited_with(status, 1));
    // The reason is wine's own rendering of the host's EFBIG.
    const std::string errors = run.errors();
    EXPECT_TRUE(errors.starts_with("rubrica: prova.html: ") && errors.ends_with("\r\n") &&
                occurrences(errors, "\n") == 1)
        << errors;
    EXPECT_EQ(box.page(), older_page);
    EXPECT_EQ(names_in(box.work()), (std::set<std::string>{"prova", "prova.html"}));
}

// One file under two names, or output redirected into the data file: the
// records are kept and the run is refused.
struct wine_shared_file_case {
    const char* name;
    std::function<void(run_options&, const sandbox&)> prepare;
    std::string errors;
    std::string output;
};

class WineSharedFile : public ::testing::TestWithParam<wine_shared_file_case> {};

TEST_P(WineSharedFile, IsRefusedAndTheRecordsAreKept)
{
    const sandbox box;
    const std::string earlier = record_bytes("Anna", "Bianchi", "50");
    write_file(box.work() / "prova", earlier);
    run_options options{.how = launch::without_a_terminal, .words = "Mario Rossi 30\n"};
    GetParam().prepare(options, box);
    pty_session run{box, options};
    const int status = run.wait_exit();
    ASSERT_TRUE(exited_with(status, 1));
    EXPECT_EQ(run.errors(), GetParam().errors);
    EXPECT_EQ(run.output(), GetParam().output);
    EXPECT_EQ(box.data_file(), earlier);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WineSharedFile,
    ::testing::Values(
        wine_shared_file_case{"page_a_hard_link_to_the_data_file",
                              [](run_options&, const sandbox& box) {
                                  std::filesystem::create_hard_link(box.work() / "prova", box.work() / "prova.html");
                              },
                              crlf("rubrica: prova.html: the same file as prova\n"), ""},
        wine_shared_file_case{"standard_output_into_the_data_file",
                              [](run_options& options, const sandbox& box) { options.output_to = box.work() / "prova"; },
                              crlf("rubrica: standard output: the same file as prova\n"), ""},
        wine_shared_file_case{"standard_error_into_the_data_file",
                              [](run_options& options, const sandbox& box) { options.errors_to = box.work() / "prova"; },
                              "", crlf("rubrica: standard error: the same file as prova\n")}),
    case_name{});

TEST(Wine, ARunStartsFromAnEmptyDataFile)
{
    const sandbox box;
    write_file(box.work() / "prova", record_bytes("Vecchio", "Contatto", "99") + record_bytes("a", "b", "c"));
    pty_session run{box};
    type_contact(run, "Mario Rossi 30");
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
    EXPECT_EQ(box.page(), crlf(page_bytes({{"Mario", "Rossi", "30"}})));
}

TEST(Wine, AFolderNamedProvaIsToldWithTheSystemsReason)
{
    const sandbox box;
    std::filesystem::create_directory(box.work() / "prova");
    pty_session run{box, run_options{.how = launch::without_a_terminal, .words = "Mario Rossi 30\n"}};
    const int status = run.wait_exit();
    ASSERT_TRUE(exited_with(status, 1));
    EXPECT_EQ(run.errors(), crlf("rubrica: prova: Permission denied\n"));
    EXPECT_EQ(run.output(), "");
}

// The console's text as drawn on the terminal, without its control sequences.
std::string drawn_text(const std::string& screen)
{
    std::string text;
    for (std::size_t at = 0; at < screen.size(); ++at) {
        if (screen.compare(at, 2, "\x1b[") == 0) {
            at += 2;
            while (at < screen.size() && (screen[at] < 0x40 || screen[at] > 0x7e)) {
                ++at;
            }
        } else {
            text += screen[at];
        }
    }
    return text;
}

TEST(Wine, TheAnswerKeyIsNotShown)
{
    const sandbox box;
    pty_session run{box, run_options{.output_on_terminal = true}};
    // The console draws its window on the terminal: spaces become cursor moves.
    run.expect("nome :");
    run.wait_for_raw_mode();
    run.type("Mario Rossi 30\r");
    run.expect("(s / n) ?");
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    const std::string text = drawn_text(run.output());
    const std::size_t asked = text.rfind("(s / n) ?");
    ASSERT_NE(asked, std::string::npos);
    EXPECT_EQ(text.find('n', asked + 9), std::string::npos) << "shown after the question: " << text.substr(asked);
}

TEST(Wine, ContactsAndAnswersTypedInOneBlockGiveTheRecordsOfTheSameKeysTypedOneByOne)
{
    const sandbox box;
    pty_session run{box};
    run.expect(crlf(cycle_start));
    run.wait_for_raw_mode();
    run.type("Mario Rossi 30\rsLuigi Verdi 45\rSAnna Bianchi 50\rn");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(dialogue_part(run.output(), 3), crlf(dialogue_output(3)));
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30") + record_bytes("Luigi", "Verdi", "45") +
                                   record_bytes("Anna", "Bianchi", "50"));
}

// The options for a run started on a console shared with a command prompt
// (tests/wine/console_parent.cpp), which can press keys on it.
run_options from_a_command_prompt(run_options options)
{
    const char* const parent = std::getenv("RUBRICA_TEST_CONSOLE_PARENT");
    const char* const program = std::getenv("RUBRICA_PROGRAM");
    if (parent == nullptr || program == nullptr) {
        throw std::runtime_error{"the build sets RUBRICA_TEST_CONSOLE_PARENT and RUBRICA_PROGRAM"};
    }
    options.environment.emplace_back("RUBRICA_PROGRAM", parent);
    options.arguments.insert(options.arguments.begin(), program);
    return options;
}

// As the C runtime takes it: Ctrl+Z then Enter at the start of the words
// ends the input, and the contacts before it make the page. The keys are
// pressed on the console itself, since wine's console reading a terminal
// takes Ctrl+Z typed there for an editing key.
TEST(Wine, CtrlZThenEnterEndsTheInput)
{
    const sandbox box;
    run_options options = from_a_command_prompt({});
    options.environment.emplace_back("RUBRICA_TEST_CONSOLE_KEYS", "Mario Rossi 30\rs\x1a\r");
    pty_session run{box, options};
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
    EXPECT_EQ(box.page(), crlf(page_bytes({{"Mario", "Rossi", "30"}})));
}

// The console gives a long line a block of UTF-16 units at a time: where a
// block ends between the two halves of a character, the character is still
// stored as its one UTF-8 form.
TEST(Wine, ACharacterSplitBetweenTwoReadsOfTheConsoleIsStoredWhole)
{
    // The units one read of the console takes: a sixteen-kilobyte block's worth.
    constexpr std::size_t units_a_read = 16 * 1024 / 3;
    const std::string emoji = "\xF0\x9F\x98\x80";
    const sandbox box;
    pty_session run{box};
    run.expect(crlf(cycle_start));
    run.wait_for_raw_mode();
    // The emoji's first half is the last unit of the first read.
    run.type(std::string(units_a_read - 2, 'x') + " " + emoji + " 30\r");
    run.expect(crlf(question));
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(escaped(box.data_file()), escaped(record_bytes(std::string(19, 'x'), emoji, "30")));
}

// Contacts and answers typed ahead at the console need no wait: their
// records are synced together, once, at the end of the entry.
TEST(Wine, ContactsTypedAheadAtTheConsoleAreSyncedOnce)
{
    if (!strace_works()) {
        GTEST_SKIP() << "strace is needed to see the program's calls";
    }
    const sandbox box;
    pty_session run{box, traced(box, {})};
    run.expect(crlf(cycle_start));
    run.wait_for_raw_mode();
    run.type("Mario Rossi 30\rsLuigi Verdi 45\rSAnna Bianchi 50\rn");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30") + record_bytes("Luigi", "Verdi", "45") +
                                   record_bytes("Anna", "Bianchi", "50"));
    EXPECT_EQ(syncs(box), 1) << read_file(box.root() / "trace");
}

// Ctrl+C during the entry, in a Linux terminal: wine's console leaves the
// terminal's own Ctrl+C on, so it comes as the console's Ctrl+C event even
// at the question. The run ends as Windows ends an interrupted program
// (STATUS_CONTROL_C_EXIT, of which a Linux shell sees the low byte), never
// with the 0 of a run that went well: no page, whole records, and the
// terminal as it was.
struct wine_ctrl_c_case {
    const char* name;
    bool at_the_question = false;
};

class WineCtrlC : public ::testing::TestWithParam<wine_ctrl_c_case> {};

TEST_P(WineCtrlC, EndsTheRunAsInterruptedWithWholeRecordsAndNoPage)
{
    constexpr int control_c_exit = 0xC000013A & 0xFF;
    const sandbox box;
    pty_session run{box};
    type_contact(run, "Mario Rossi 30");
    run.type("s");
    run.expect(crlf(cycle_start));
    run.wait_for_raw_mode();
    if (GetParam().at_the_question) {
        run.type("Luigi Verdi 45\r");
        run.expect(crlf(question));
    } else {
        run.type("Luigi\r");
        run.expect(crlf(cognome_prompt));
    }
    run.type("\x03");
    const int status = run.wait_exit();
    EXPECT_TRUE(exited_with(status, control_c_exit)) << status;
    const std::string kept = record_bytes("Mario", "Rossi", "30");
    EXPECT_EQ(box.data_file(), GetParam().at_the_question ? kept + record_bytes("Luigi", "Verdi", "45") : kept);
    EXPECT_FALSE(std::filesystem::exists(box.work() / "prova.html"));
    EXPECT_PRED2(same_settings, run.terminal_settings(), run.settings_before());
}

INSTANTIATE_TEST_SUITE_P(Places, WineCtrlC,
                         ::testing::Values(wine_ctrl_c_case{.name = "at_a_prompt"},
                                           wine_ctrl_c_case{.name = "at_the_question", .at_the_question = true}),
                         case_name{});

// A setting of the environment; empty where it is not set.
std::string setting(const char* name)
{
    const char* const value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A run of wine's on a display of its own (Xvfb), where wine's console
// windows are shown. The wine server the other tests leave has a desktop
// with no display, where no console window can be made: the run starts one
// of its own on the display, and the next test starts another without it.
// wine's trace of the console's calls goes to a log, which tells what the
// program wrote as it writes it.
class shown_window_run {
public:
    // Empty where a shown window can be made; else why not.
    [[nodiscard]] static std::string missing()
    {
        const bool set = !setting("RUBRICA_TEST_LAUNCHER").empty() && !setting("RUBRICA_TEST_CONSOLE_PARENT").empty() &&
                         !setting("RUBRICA_PROGRAM").empty();
        return access("/usr/bin/xvfb-run", X_OK) != 0 ? "xvfb-run (Debian's xvfb) shows wine's console windows"
               : set                                 ? ""
                                                     : "the build sets RUBRICA_TEST_LAUNCHER and the programs";
    }

    // Runs wine with `words` (a program and its arguments, Windows' paths
    // or Linux's) and the settings `environment`, in the box's work folder.
    shown_window_run(const sandbox& box, const std::vector<std::string>& environment,
                     const std::vector<std::string>& words)
        : log_{box.root() / "xvfb-log"}, prefix_{wine_prefix()}, run_{start(box, log_, prefix_, environment, words)}
    {
    }
    shown_window_run(const shown_window_run&) = delete;
    shown_window_run& operator=(const shown_window_run&) = delete;
    shown_window_run(shown_window_run&&) = delete;
    shown_window_run& operator=(shown_window_run&&) = delete;
    ~shown_window_run()
    {
        if (!status_ && run_ > 0) {
            kill(run_, SIGKILL);
            (void)waitpid(run_, nullptr, 0);
        }
        end_the_wine_server(prefix_);
    }

    // The run's wait status once it has ended, within 90 s; empty if it never did.
    [[nodiscard]] std::optional<int> wait_exit()
    {
        int status = 0;
        if (!status_ && eventually([&] { return waitpid(run_, &status, WNOHANG) == run_; }, std::chrono::seconds{90})) {
            status_ = status;
        }
        return status_;
    }

    // Whether, within 90 s and before the run ends, the console's text as
    // the program wrote it comes to end with `text`.
    [[nodiscard]] bool wait_for_the_end_of_the_text(std::string_view text)
    {
        int status = 0;
        bool ended = false;
        const bool shown = eventually(
            [&] {
                ended = waitpid(run_, &status, WNOHANG) == run_;
                return ended || written().ends_with(text);
            },
            std::chrono::seconds{90});
        if (ended) {
            status_ = status;
        }
        return shown && !ended;
    }

    // All the program wrote to the console, in the order written.
    [[nodiscard]] std::string written() const
    {
        std::istringstream lines{read_file(log_)};
        std::string text;
        for (std::string line; std::getline(lines, line);) {
            const std::string::size_type call = line.find(":trace:console:WriteConsoleW (");
            const std::string::size_type quote = line.find(",L\"", call);
            if (call != std::string::npos && quote != std::string::npos) {
                text += unquoted(std::string_view{line}.substr(quote + 3));
            }
        }
        return text;
    }

    // What wine and Xvfb said, for a failure's message.
    [[nodiscard]] std::string log() const { return read_file(log_); }

private:
    // The tests' wine prefix, the second word of their launcher.
    static std::string wine_prefix()
    {
        std::istringstream launcher{setting("RUBRICA_TEST_LAUNCHER")};
        std::string wine_run;
        std::string prefix;
        launcher >> wine_run >> prefix;
        return prefix;
    }

    static pid_t start(const sandbox& box, const std::filesystem::path& log, const std::string& prefix,
                       const std::vector<std::string>& environment, const std::vector<std::string>& words)
    {
        end_the_wine_server(prefix);
        std::vector<std::string> command{"/usr/bin/xvfb-run", "-a", "env", "WINEPREFIX=" + prefix,
                                         "WINEDEBUG=+console"};
        command.insert(command.end(), environment.begin(), environment.end());
        command.emplace_back("wine");
        command.insert(command.end(), words.begin(), words.end());
        std::vector<char*> arguments;
        arguments.reserve(command.size() + 1);
        for (std::string& word : command) {
            arguments.push_back(word.data());
        }
        arguments.push_back(nullptr);
        const pid_t run = fork();
        if (run == 0) {
            const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (chdir(box.work().c_str()) != 0 || dup2(output, STDERR_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0) {
                _exit(126);
            }
            execv(arguments.front(), arguments.data());
            _exit(127);
        }
        return run;
    }

    // A string as wine's trace quotes it, up to its closing quote.
    static std::string unquoted(std::string_view quoted)
    {
        std::string text;
        for (std::size_t at = 0; at < quoted.size() && quoted[at] != '"'; ++at) {
            if (quoted[at] != '\\' || at + 1 == quoted.size()) {
                text += quoted[at];
                continue;
            }
            switch (const char escaped_character = quoted[++at]; escaped_character) {
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'x':  // a UTF-16 unit, as hexadecimal digits
                text += '?';
                while (at + 1 < quoted.size() && std::isxdigit(static_cast<unsigned char>(quoted[at + 1])) != 0) {
                    ++at;
                }
                break;
            default:
                text += escaped_character;
            }
        }
        return text;
    }

    static void end_the_wine_server(const std::string& prefix)
    {
        (void)run_quietly({"env", "WINEPREFIX=" + prefix, "wineserver", "-k"});
        (void)run_quietly({"env", "WINEPREFIX=" + prefix, "wineserver", "-w"});
    }

    std::filesystem::path log_;
    std::string prefix_;
    pid_t run_;
    std::optional<int> status_;
};

// A console window of the run's own, as a double click opens, shown: each
// cycle is cleared through the console's calls, not with escape sequences
// that such a window prints as text. Two contacts are typed ahead on it;
// the window then shows the last cycle alone, and no escape sequence.
TEST(Wine, AConsoleWindowIsClearedByTheConsoleItself)
{
    if (const std::string missing = shown_window_run::missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const sandbox box;
    const std::filesystem::path dump = box.root() / "console";
    shown_window_run run{box,
                         {"RUBRICA_TEST_CONSOLE_KEYS=Mario Rossi 30\rsLuigi Verdi 45\rn",
                          "RUBRICA_TEST_CONSOLE_DUMP=Z:" + dump.string()},
                         {"wineconsole", setting("RUBRICA_TEST_CONSOLE_PARENT"), setting("RUBRICA_PROGRAM")}};
    const std::optional<int> status = run.wait_exit();
    ASSERT_TRUE(status) << "the console window's run never ended";
    const std::string screen = read_file(dump);
    ASSERT_FALSE(screen.empty()) << "no console text was read; status " << *status << ", wine said: " << run.log();
    EXPECT_EQ(occurrences(screen, "Vasselko Tobrendo"), 1) << screen;
    EXPECT_EQ(screen.find("[2J"), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30") + record_bytes("Luigi", "Verdi", "45"));
}

// The console's text as drawn, without the spaces, which it may draw as
// cursor moves instead, and with its line ends as LF.
std::string drawn_words(const std::string& screen)
{
    std::string text = drawn_text(screen);
    std::erase(text, ' ');
    std::erase(text, '\r');
    return text;
}

const std::string close_prompt = "Press a key to close this window.";

// A console that is not a window of the run's own, as a terminal's, or a
// command prompt's that shares it, stays in view once the run ends:
// nothing there waits for a key, whatever was told.
struct wine_console_case {
    const char* name;
    std::vector<std::string> arguments{};
    bool from_a_command_prompt = false;
    bool data_file_a_folder = false;
    bool words_from_a_file = false;
    // What is told, spaces and all, as the console draws it; empty when nothing is.
    std::string told{};
    int status = 0;
};

class WineConsole : public ::testing::TestWithParam<wine_console_case> {};

TEST_P(WineConsole, NeverWaitsForAKeyWhereTheTextStaysInView)
{
    const wine_console_case& console = GetParam();
    const sandbox box;
    run_options options{.arguments = console.arguments, .output_on_terminal = true};
    options.errors_on_terminal = true;
    if (console.from_a_command_prompt) {
        options = from_a_command_prompt(options);
    }
    if (console.data_file_a_folder) {
        std::filesystem::create_directory(box.work() / "prova");
    }
    if (console.words_from_a_file) {
        options.words = "Mario Rossi 30\n";
    }
    pty_session run{box, options};
    if (console.told.empty()) {
        run.expect("nome :");
        run.wait_for_raw_mode();
        run.type("Mario Rossi 30\r");
        run.expect("(s / n) ?");
        run.type("n");
    }
    const int status = run.wait_exit();
    EXPECT_TRUE(exited_with(status, console.status)) << status;
    const std::string drawn = drawn_words(run.output());
    std::string told = console.told.empty() ? "(s/n)?" : console.told + "\n";
    std::erase(told, ' ');
    EXPECT_TRUE(drawn.ends_with(told)) << escaped(drawn);
    EXPECT_EQ(drawn.find(drawn_words(close_prompt)), std::string::npos) << escaped(drawn);
}

INSTANTIATE_TEST_SUITE_P(
    Consoles, WineConsole,
    ::testing::Values(
        wine_console_case{.name = "a_terminals_after_a_failure", .data_file_a_folder = true,
                          .told = "rubrica: prova: Permission denied", .status = 1},
        wine_console_case{.name = "a_terminals_after_a_refused_argument", .arguments = {"C:\\contatti.txt"},
                          .told = "rubrica: unrecognized argument 'C:\\contatti.txt'\nTry 'rubrica --help' for more information.",
                          .status = 2},
        wine_console_case{.name = "a_terminals_after_a_run_that_went_well"},
        wine_console_case{.name = "a_command_prompts_after_a_failure", .from_a_command_prompt = true,
                          .data_file_a_folder = true, .told = "rubrica: prova: Permission denied", .status = 1},
        wine_console_case{.name = "a_terminals_with_the_words_from_a_file_after_a_failure", .data_file_a_folder = true,
                          .words_from_a_file = true, .told = "rubrica: prova: Permission denied", .status = 1}),
    case_name{});

// Started by another program with no window (CREATE_NO_WINDOW), on a
// console nobody can see: a failure ends the run, with no wait for a key.
TEST(Wine, AConsoleWithNoWindowNeverWaitsForAKey)
{
    const sandbox box;
    std::filesystem::create_directory(box.work() / "prova");
    run_options options = from_a_command_prompt({});
    options.environment.emplace_back("RUBRICA_TEST_NO_WINDOW", "1");
    pty_session run{box, options};
    EXPECT_TRUE(exited_with(run.wait_exit(), 1));
}

// Runs a command of wine's, such as reg, in the tests' wine prefix, and waits for it.
void run_in_the_prefix(const std::vector<std::string>& words)
{
    const char* const launcher = std::getenv("RUBRICA_TEST_LAUNCHER");
    ASSERT_TRUE(launcher != nullptr) << "the build sets RUBRICA_TEST_LAUNCHER";
    std::istringstream split{launcher};
    std::vector<std::string> command{std::istream_iterator<std::string>{split}, {}};
    command.insert(command.end(), words.begin(), words.end());
    ASSERT_TRUE(run_quietly(std::move(command))) << words.front();
}

// The program that opens pages, as the prefix's association of HTML files
// names it, made one that doesn't exist for as long as this lives.
class no_browser_for_pages {
public:
    no_browser_for_pages() { associate(R"(C:\nothing-opens-pages.exe "%1")"); }
    no_browser_for_pages(const no_browser_for_pages&) = delete;
    no_browser_for_pages& operator=(const no_browser_for_pages&) = delete;
    no_browser_for_pages(no_browser_for_pages&&) = delete;
    no_browser_for_pages& operator=(no_browser_for_pages&&) = delete;
    ~no_browser_for_pages() { associate(R"("C:\windows\system32\winebrowser.exe" "%1")"); }

private:
    static void associate(const std::string& command)
    {
        run_in_the_prefix({"reg", "add", R"(HKLM\Software\Classes\htmlfile\shell\open\command)", "/ve", "/d",
                           command, "/f"});
    }
};

// A console window of the run's own, as a double click opens, closes the
// moment the run ends: there, what was told waits for a key, pressed at
// the window; after a run that went well, nothing waits. The window is
// shown on a display of its own, and the keys pressed at it are small
// letters, as its keyboard gives them.
struct shown_window_case {
    const char* name;
    std::vector<std::string> arguments{};
    bool data_file_a_folder = false;
    bool no_browser_for_pages = false;
    // Pressed at the window as soon as it shows.
    std::string keys{};
    // The last the window shows before the key, spaces and all; empty where nothing waits.
    std::string told{};
    int status = 0;
};

class WineShownWindow : public ::testing::TestWithParam<shown_window_case> {};

TEST_P(WineShownWindow, WaitsForAKeyWhereItWouldCloseOnWhatItTold)
{
    if (const std::string missing = shown_window_run::missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const shown_window_case& window = GetParam();
    const sandbox box;
    if (window.data_file_a_folder) {
        std::filesystem::create_directory(box.work() / "prova");
    }
    std::optional<no_browser_for_pages> unassociated;
    if (window.no_browser_for_pages) {
        unassociated.emplace();
    }
    const std::filesystem::path close_when = box.root() / "close";
    const std::filesystem::path dump = box.root() / "console";
    std::vector<std::string> words{setting("RUBRICA_TEST_CONSOLE_PARENT"), setting("RUBRICA_PROGRAM")};
    words.insert(words.end(), window.arguments.begin(), window.arguments.end());
    shown_window_run run{box,
                         {"RUBRICA_TEST_OWN_WINDOW=1", "RUBRICA_TEST_CONSOLE_KEYS=" + window.keys,
                          "RUBRICA_TEST_CLOSE_WHEN=Z:" + close_when.string(),
                          "RUBRICA_TEST_CONSOLE_DUMP=Z:" + dump.string()},
                         words};
    if (window.told.empty()) {
        ASSERT_FALSE(run.wait_for_the_end_of_the_text(close_prompt)) << "waited after a run that went well";
    } else {
        ASSERT_TRUE(run.wait_for_the_end_of_the_text(close_prompt))
            << "never waited; it wrote: " << escaped(run.written()) << "\nwine said: " << run.log();
        std::ofstream{close_when} << "now\n";
    }
    const std::optional<int> status = run.wait_exit();
    ASSERT_TRUE(status) << "never ended; it wrote: " << escaped(run.written());
    EXPECT_TRUE(exited_with(*status, window.status)) << *status;
    if (!window.told.empty()) {
        // As a line too long for the window is drawn on the rows below.
        const auto unwrapped = [](const std::string& text) {
            std::string flat = drawn_words(text);
            std::erase(flat, '\n');
            return flat;
        };
        std::string told = window.told;
        if (window.no_browser_for_pages) {
            std::string page = (box.work() / "prova.html").string();
            std::replace(page.begin(), page.end(), '/', '\\');
            told += "Z:" + page;
        }
        EXPECT_TRUE(unwrapped(read_file(dump)).ends_with(unwrapped(told + close_prompt))) << escaped(read_file(dump));
    }
    if (!window.keys.empty()) {
        EXPECT_EQ(box.data_file(), record_bytes("mario", "rossi", "30"));
        EXPECT_EQ(box.page(), crlf(page_bytes({{"mario", "rossi", "30"}})));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WineShownWindow,
    ::testing::Values(
        shown_window_case{.name = "after_a_failure", .data_file_a_folder = true,
                          .told = "rubrica: prova: Permission denied", .status = 1},
        shown_window_case{.name = "after_a_refused_argument", .arguments = {"C:\\contatti.txt"},
                          .told = "rubrica: unrecognized argument 'C:\\contatti.txt'\nTry 'rubrica --help' for more information.",
                          .status = 2},
        shown_window_case{.name = "after_a_run_that_went_well", .keys = "mario rossi 30\rn"},
        shown_window_case{.name = "after_a_page_no_browser_opened", .no_browser_for_pages = true,
                          .keys = "mario rossi 30\rn",
                          .told = "rubrica: prova.html: written, but no browser opened it: "}),
    case_name{});

}  // namespace
}  // namespace rubrica_test

