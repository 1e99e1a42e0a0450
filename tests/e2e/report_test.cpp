// The page the program leaves behind and how it hands it to the desktop.

#include "pty_session.hpp"

#include <gtest/gtest.h>

namespace rubrica_test {
namespace {

constexpr int exited_ok = 0;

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

}  // namespace
}  // namespace rubrica_test
