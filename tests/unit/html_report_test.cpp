#include "html_report.hpp"

#include "expected_texts.hpp"
#include "page_from_files.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace rubrica {
namespace {

std::string row_of(const contact_record& record)
{
    std::array<char, max_row_size> row{};
    const std::size_t size = write_table_row(row, record);
    return {row.data(), size};
}

contact_record record_of(std::string_view nome, std::string_view cognome = "", std::string_view eta = "")
{
    contact_record record{};
    std::memcpy(record.nome.data(), nome.data(), std::min(nome.size(), record.nome.size()));
    std::memcpy(record.cognome.data(), cognome.data(), std::min(cognome.size(), record.cognome.size()));
    std::memcpy(record.eta.data(), eta.data(), std::min(eta.size(), record.eta.size()));
    return record;
}

using rubrica_test::row_bytes;

TEST(HtmlRow, OnlyMarkupCharactersBecomeReferences)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Mario", "Mario"},
        {"<script>", "&lt;script&gt;"},
        {"a&b", "a&amp;b"},
        {"l'\"x\"", "l&#39;&quot;x&quot;"},
        {"%s%n%%", "%s%n%%"},
        {"Niccol\xc3\xb2", "Niccol\xc3\xb2"},
        {"&amp;", "&amp;amp;"},
        {"\x01\x7f\xff", "\x01\x7f\xff"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(row_of(record_of("x", text, "y")), row_bytes("x", escaped, "y")) << text;
    }
}

TEST(HtmlRow, CellsHoldTheFieldsUpToTheirTerminators)
{
    contact_record record = record_of("", "Rossi\0stale", "<30>");
    record.nome.fill('N');  // no terminator: only 19 bytes may show
    EXPECT_EQ(row_of(record), row_bytes(std::string(19, 'N'), "Rossi", "&lt;30&gt;"));
}

TEST(HtmlRow, TheLongestRowFits)
{
    contact_record record{};
    record.nome.fill('"');
    record.cognome.fill('"');
    record.eta.fill('"');
    EXPECT_EQ(row_of(record).size(), max_row_size);
}

class ReportFolder : public ScratchFolder {
protected:
    static int data_rows()
    {
        const std::string page = read_file("prova.html");
        int count = -1;  // the header row
        for (auto at = page.find("</tr>"); at != std::string::npos; at = page.find("</tr>", at + 1)) {
            ++count;
        }
        return count;
    }
};

TEST_F(ReportFolder, OnlyWholeRecordsBeforeTheMeasuredSizeBecomeRows)
{
    const std::string record = std::string("Mario") + std::string(15, '\0') + std::string(40, '\0');
    write_file("prova", record + record + record + "partial");
    const std::vector<std::pair<long, int>> size_rows{{0, 0}, {59, 0}, {60, 1}, {119, 1}, {180, 3}, {187, 3}};
    for (const auto& [data_size, expected_rows] : size_rows) {
        ASSERT_FALSE(page_from_files(data_size).has_value()) << data_size;
        EXPECT_EQ(data_rows(), expected_rows) << "data size " << data_size;
        EXPECT_TRUE(read_file("prova.html").ends_with("</html>"));
    }
}

TEST_F(ReportFolder, ADataFileThatShrankSinceItWasMeasuredFailsAfterFinishingThePage)
{
    const std::string record = std::string("Mario") + std::string(55, '\0');
    write_file("prova", record + record + "partial");
    const std::optional<file_failure> failure = page_from_files(600);
    ASSERT_TRUE(failure.has_value());
    EXPECT_STREQ(failure->file, "prova");
    EXPECT_EQ(failure->reason, make_error_code(data_file_error::shrank));
    EXPECT_EQ(failure->reason.message(), "shorter than the records written to it");
    EXPECT_EQ(data_rows(), 2);
    EXPECT_TRUE(read_text_file("prova.html").ends_with("</tr>\n</table>\n</body>\n</html>"));
}

// The page as the browser must get it, worked out here the slow, obvious way.
std::string escaped(std::string_view text)
{
    std::string html;
    for (const char character : text) {
        switch (character) {
        case '&': html += "&amp;"; break;
        case '<': html += "&lt;"; break;
        case '>': html += "&gt;"; break;
        case '"': html += "&quot;"; break;
        case '\'': html += "&#39;"; break;
        default: html += character;
        }
    }
    return html;
}

TEST_F(ReportFolder, APageOfManyBlocksHoldsEveryRowOnceInOrder)
{
    // Fields full of characters that become references, so rows reach their
    // longest, and each row different, so a repeated or lost block shows.
    constexpr int contacts = 3000;
    std::string data;
    std::string expected{rubrica_test::page_head};
    for (int contact = 0; contact < contacts; ++contact) {
        const std::string number = std::to_string(contact);
        const std::string nome = number + std::string(19 - number.size(), '"');
        const std::string cognome = std::string(19 - number.size(), '<') + number;
        const std::string eta = std::string(9, '&') + number + std::string(10 - number.size(), '\'');
        for (const std::string& field : {nome, cognome, eta}) {
            data += field + '\0';
        }
        expected += row_bytes(escaped(nome), escaped(cognome), escaped(eta));
    }
    expected += rubrica_test::page_tail;
    write_file("prova", data);
    ASSERT_GT(expected.size(), std::size_t{8} * 64 * 1024) << "the page spans several write blocks";

    ASSERT_FALSE(page_from_files(static_cast<long>(data.size())).has_value());
    EXPECT_TRUE(read_text_file("prova.html") == expected) << "the page differs from the one worked out here";
}

TEST_F(ReportFolder, FailuresNameTheFileAndLeaveTheDataAlone)
{
    write_file("prova", std::string(60, 'x'));
    // A data stream that can't be read: the page is still finished, with no rows.
    std::optional<file_failure> failure = page_from_files(60, "ab");
    ASSERT_TRUE(failure.has_value());
    EXPECT_STREQ(failure->file, "prova");
    // Windows' C runtime takes a read of such a stream for its end.
    EXPECT_TRUE(failure->reason == std::errc::bad_file_descriptor ||
                failure->reason == make_error_code(data_file_error::shrank))
        << failure->reason.message();
    EXPECT_EQ(data_rows(), 0);
    EXPECT_TRUE(read_file("prova.html").ends_with("</html>"));

    // A page stream that can't be written.
    failure = page_from_files(60, "rb", "r");
    ASSERT_TRUE(failure.has_value());
    EXPECT_STREQ(failure->file, "prova.html");
    EXPECT_EQ(failure->reason, std::errc::bad_file_descriptor);
    EXPECT_EQ(read_file("prova"), std::string(60, 'x'));
}

}  // namespace
}  // namespace rubrica
