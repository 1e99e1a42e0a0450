// The page as a real browser reads it: headless Chromium loads what the
// program wrote, and every cell must show exactly what was typed.

#include "pty_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rubrica_test {
namespace {

namespace fs = std::filesystem;

// Runs the program in a sandbox, loads the page it wrote in headless Chromium, and compares the
// cell texts of the resulting DOM with the typed words. The browser is a child process whose
// standard output goes to a file; that file is read back once the child has ended, cut into rows
// and cells with regular expressions, and unescaped. The session must be over before the page is
// loaded. A machine without Chromium skips the test, unless RUBRICA_REQUIRE_BROWSER starts with 1.
std::optional<fs::path> find_chromium()
{
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (access(candidate, X_OK) == 0) {
            return fs::path{candidate};
        }
    }
    return std::nullopt;
}

// The page's DOM as Chromium builds it, or empty when Chromium fails.
std::string dump_dom(const fs::path& chromium, const fs::path& page, const fs::path& scratch)
{
    const fs::path profile = scratch / "profile";
    const fs::path dom = scratch / "dom.html";
    // These strings own the bytes that `argv` points into, so the vector must not change between
    // here and the fork.
    std::vector<std::string> words{chromium.string(),
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--no-first-run",
                                   "--user-data-dir=" + profile.string(),
                                   "--dump-dom",
                                   "file://" + page.string()};
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t browser = fork();
    if (browser == 0) {
        const int out = open(dom.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        dup2(null, STDIN_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves out the exit handlers and the stdio buffers
        // copied from the test process; the dump then stays empty, which the caller takes as
        // failure.
        _exit(127);
    }
    int status = 0;
    // A browser's first start takes its time.
    if (!eventually([&] { return waitpid(browser, &status, WNOHANG) == browser; }, std::chrono::seconds{90})) {
        // The second waitpid blocks until the killed browser is reaped, so no zombie is left.
        kill(browser, SIGKILL);
        waitpid(browser, &status, 0);
        return {};
    }
    return read_file(dom);
}

std::string unescape(std::string text)
{
    // `&amp;` comes last: `&amp;lt;` must become `&lt;`, and replacing the ampersand first would
    // turn it on into `<`.
    static const std::vector<std::pair<std::string, std::string>> references{
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", "\xc2\xa0"}, {"&amp;", "&"}};
    for (const auto& [reference, character] : references) {
        for (std::size_t at = text.find(reference); at != std::string::npos;
             at = text.find(reference, at + character.size())) {
            text.replace(at, reference.size(), character);
        }
    }
    return text;
}

// Each table row's cell texts, tags inside a cell left out.
std::vector<std::vector<std::string>> table_rows(const std::string& dom)
{
    // `[\s\S]` also matches line ends, which a dot doesn't, and the lazy `*?` stops at the row's
    // own closing tag.
    static const std::regex row{"<tr>([\\s\\S]*?)</tr>"};
    static const std::regex cell{"<td[^>]*>([\\s\\S]*?)</td>"};
    static const std::regex tag{"<[^>]*>"};
    std::vector<std::vector<std::string>> rows;
    for (std::sregex_iterator r{dom.begin(), dom.end(), row}; r != std::sregex_iterator{}; ++r) {
        const std::string cells_text = (*r)[1];
        auto& cells = rows.emplace_back();
        for (std::sregex_iterator c{cells_text.begin(), cells_text.end(), cell}; c != std::sregex_iterator{}; ++c) {
            // Tags go before references are decoded; the other way round a typed `<i>`, held as
            // `&lt;i&gt;`, would be dropped as a tag.
            cells.push_back(unescape(std::regex_replace(std::string{(*c)[1]}, tag, "")));
        }
    }
    return rows;
}

TEST(Browser, EveryCellShowsExactlyWhatWasTyped)
{
    const std::optional<fs::path> chromium = find_chromium();
    if (!chromium) {
        // This project's own CI sets it; a distribution's build need not have a browser.
        if (const char* required = std::getenv("RUBRICA_REQUIRE_BROWSER"); required != nullptr && *required == '1') {
            FAIL() << "Chromium must be installed where RUBRICA_REQUIRE_BROWSER=1";
        }
        GTEST_SKIP() << "no Chromium on this machine";
    }
    const sandbox box;
    {
        pty_session run{box, run_options{.words = "<i>corsivo</i> D'Angelo&Co 100%\nNiccol\xc3\xb2 M\xc3\xbcller trent\xc3\xa0\n"}};
        // The `s` takes the second line as another contact, the `n` ends the run.
        run.type("sn");
        ASSERT_EQ(run.wait_exit(), 0);
    }
    // A file URL needs an absolute path, and canonical throws when the page was not written.
    const std::string dom = dump_dom(*chromium, fs::canonical(box.work() / "prova.html"), box.root());
    ASSERT_FALSE(dom.empty()) << "Chromium gave no DOM";

    const std::vector<std::vector<std::string>> expected{
        {"NOME", "COGNOME", "ETA'"},
        {"<i>corsivo</i>", "D'Angelo&Co", "100%"},
        {"Niccol\xc3\xb2", "M\xc3\xbcller", "trent\xc3\xa0"}};
    EXPECT_EQ(table_rows(dom), expected) << dom;
    EXPECT_EQ(dom.find("<i>"), std::string::npos) << "typed markup became markup";
}

}  // namespace
}  // namespace rubrica_test
