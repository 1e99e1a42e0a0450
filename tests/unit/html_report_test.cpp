#include "html_report.hpp"

#include "expected_texts.hpp"
#include "page_from_files.hpp"
#include "test_support.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

namespace rubrica {
namespace {

using rubrica_test::PrintTo;

std::string row_of(const contact_record& record)
{
    std::array<char, row_room> row{};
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
public:
    static int data_rows_of(const std::string& page)
    {
        int count = -1;  // the header row
        for (auto at = page.find("</tr>"); at != std::string::npos; at = page.find("</tr>", at + 1)) {
            ++count;
        }
        return count;
    }

protected:
    static int data_rows() { return data_rows_of(read_file("prova.html")); }
};

TEST_F(ReportFolder, TheRowsAreTheRecordsTheRunStoredAndNothingAfterThem)
{
    const std::string record = std::string("Mario") + std::string(15, '\0') + std::string(40, '\0');
    const std::string data = record + record + record + "partial";
    write_file("prova", data);
    for (const std::size_t stored : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        ASSERT_FALSE(page_from_files(digest_of(data, stored)).has_value()) << stored;
        EXPECT_EQ(data_rows(), static_cast<int>(stored));
        EXPECT_TRUE(read_file("prova.html").ends_with("</html>"));
    }
}

// The data file, as another program may leave it while the run waits.
struct outside_change_case {
    const char* name;
    std::string data;  // what the file holds when the page is made
    std::size_t stored;
    data_file_error error;
    int rows;  // rows the page got before the change was seen
};

class OutsideChange : public ScratchFolder, public ::testing::WithParamInterface<outside_change_case> {
protected:
    static int data_rows() { return ReportFolder::data_rows_of(read_file("prova.html")); }
};

const std::string mario = std::string("Mario") + std::string(55, '\0');
const std::string luigi = std::string("Luigi") + std::string(55, '\0');

TEST_P(OutsideChange, IsToldWithTheRowsItReadAndThePageStillFinished)
{
    // The run stored Mario, Luigi, Mario.
    const records_digest stored = digest_of(mario + luigi + mario, GetParam().stored);
    write_file("prova", GetParam().data);
    const std::optional<file_failure> failure = page_from_files(stored);
    ASSERT_TRUE(failure.has_value());
    EXPECT_STREQ(failure->file, "prova");
    EXPECT_EQ(failure->reason, make_error_code(GetParam().error)) << failure->reason.message();
    EXPECT_EQ(data_rows(), GetParam().rows);
    EXPECT_TRUE(read_text_file("prova.html").ends_with("\n</table>\n</body>\n</html>"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, OutsideChange,
    ::testing::Values(
        outside_change_case{"emptied", "", 2, data_file_error::shrank, 0},
        outside_change_case{"cut_inside_a_record", mario + "partial", 2, data_file_error::shrank, 1},
        // Emptied before the third contact, which the stream then wrote past a hole.
        outside_change_case{"emptied_then_written_past_a_hole", std::string(120, '\0') + mario, 3,
                            data_file_error::changed, 3},
        outside_change_case{"two_records_swapped", luigi + mario + mario, 3, data_file_error::changed, 3}),
    rubrica_test::case_name{});

TEST(DataFileErrors, AreToldInOneLineWithoutAllocating)
{
    EXPECT_STREQ(reason_text(make_error_code(data_file_error::shrank)), "shorter than the records written to it");
    EXPECT_STREQ(reason_text(make_error_code(data_file_error::same_file)), "the same file as prova");
    EXPECT_EQ(reason_text(make_error_code(data_file_error::changed)),
              make_error_code(data_file_error::changed).message());
    const std::error_code system{ENOSPC, std::generic_category()};
    EXPECT_EQ(reason_text(system), system.message());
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

    ASSERT_FALSE(page_from_files(digest_of(data, contacts)).has_value());
    EXPECT_TRUE(read_text_file("prova.html") == expected) << "the page differs from the one worked out here";
}

TEST_F(ReportFolder, RecordsOfAnyBytesGiveThePageWorkedOutByteByByte)
{
    // Stops at every place a field can have them, fields with no terminator,
    // bytes left after one, and more records than any batch of the writer.
    constexpr std::string_view bytes{"\0&<>\"'aZ9 #=\x01\xff", 14};
    std::mt19937 random{20261216};  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same records on every run
    std::uniform_int_distribution<std::size_t> pick{0, bytes.size() - 1};
    constexpr int contacts = 2500;
    std::string data;
    std::string expected{rubrica_test::page_head};
    for (int contact = 0; contact < contacts; ++contact) {
        std::array<std::string, 3> texts;
        for (std::string& text : texts) {
            std::string field(field_size, '\0');
            for (char& byte : field) {
                byte = bytes[pick(random)];
            }
            data += field;
            text = field.substr(0, std::min(field.find('\0'), field_text_max));
        }
        expected += row_bytes(escaped(texts[0]), escaped(texts[1]), escaped(texts[2]));
    }
    expected += rubrica_test::page_tail;
    write_file("prova", data);

    ASSERT_FALSE(page_from_files(digest_of(data, contacts)).has_value());
    EXPECT_TRUE(read_text_file("prova.html") == expected) << "the page differs from the one worked out here";
}

TEST_F(ReportFolder, FailuresNameTheFileAndLeaveTheDataAlone)
{
    write_file("prova", std::string(60, 'x'));
    // A data stream that can't be read: the page is still finished, with no rows.
    std::optional<file_failure> failure = page_from_files(digest_of(std::string(60, 'x'), 1), "ab");
    ASSERT_TRUE(failure.has_value());
    EXPECT_STREQ(failure->file, "prova");
    // The system's reason, where there is one: Windows' C runtime takes a
    // read of a stream opened only for appending for its end, with none.
    if (RUBRICA_TARGET_WINDOWS) {
        EXPECT_TRUE(failure->reason == std::errc::bad_file_descriptor ||
                    failure->reason == make_error_code(data_file_error::shrank))
            << failure->reason.message();
    } else {
        EXPECT_EQ(failure->reason, std::errc::bad_file_descriptor) << failure->reason.message();
    }
    EXPECT_EQ(data_rows(), 0);
    EXPECT_TRUE(read_file("prova.html").ends_with("</html>"));

    // A page stream that can't be written.
    failure = page_from_files(digest_of(std::string(60, 'x'), 1), "rb", "r");
    ASSERT_TRUE(failure.has_value());
    EXPECT_STREQ(failure->file, "prova.html");
    EXPECT_EQ(failure->reason, std::errc::bad_file_descriptor);
    EXPECT_EQ(read_file("prova"), std::string(60, 'x'));
}

}  // namespace
}  // namespace rubrica
