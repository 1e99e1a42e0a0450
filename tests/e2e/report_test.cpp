// The page the program leaves behind and how it hands it to the desktop.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace rubrica_test {
namespace {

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

void PrintTo(const opener_case& test, std::ostream* out)
{
    *out << test.name;
}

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

}  // namespace
}  // namespace rubrica_test
