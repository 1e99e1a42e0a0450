#include "html_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace rubrica {
namespace {

namespace fs = std::filesystem;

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

std::string row_with(std::string_view nome, std::string_view cognome, std::string_view eta)
{
    return "<tr>\n\t<td align='center'>" + std::string{nome} + "</td>\n\t<td align='center'>" +
           std::string{cognome} + "</td>\n\t<td align='center'>" + std::string{eta} + "</td>\n</tr>";
}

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
        EXPECT_EQ(row_of(record_of("x", text, "y")), row_with("x", escaped, "y")) << text;
    }
}

TEST(HtmlRow, CellsHoldTheFieldsUpToTheirTerminators)
{
    contact_record record = record_of("", "Rossi\0stale", "<30>");
    record.nome.fill('N');  // no terminator: only 19 bytes may show
    EXPECT_EQ(row_of(record), row_with(std::string(19, 'N'), "Rossi", "&lt;30&gt;"));
}

TEST(HtmlRow, TheLongestRowFits)
{
    contact_record record{};
    record.nome.fill('"');
    record.cognome.fill('"');
    record.eta.fill('"');
    EXPECT_EQ(row_of(record).size(), max_row_size);
}

// Runs each test in a folder of its own, where the program's files live.
class ReportFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "rubrica-report-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(folder_);
    }
    void TearDown() override
    {
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }
    static void write_data(const std::string& bytes)
    {
        std::ofstream{"prova", std::ios::binary} << bytes;
    }
    static std::string page()
    {
        std::ifstream in{"prova.html", std::ios::binary};
        return {std::istreambuf_iterator<char>{in}, {}};
    }
    static int rows(const std::string& text)
    {
        int count = 0;
        for (auto at = text.find("<tr>\n"); at != std::string::npos; at = text.find("<tr>\n", at + 1)) {
            ++count;
        }
        return count;
    }

private:
    fs::path folder_;
    fs::path previous_;
};

TEST_F(ReportFolder, OnlyWholeRecordsBeforeTheMeasuredSizeBecomeRows)
{
    const std::string record = std::string("Mario") + std::string(15, '\0') + std::string(40, '\0');
    write_data(record + record + record + "partial");
    const std::vector<std::pair<long, int>> size_rows{{0, 0}, {59, 0}, {60, 1}, {119, 1}, {180, 3}, {187, 3}, {600, 3}};
    for (const auto& [data_size, expected_rows] : size_rows) {
        ASSERT_FALSE(write_report(data_size).has_value()) << data_size;
        EXPECT_EQ(rows(page()), expected_rows) << "data size " << data_size;
        EXPECT_TRUE(page().ends_with("</html>"));
    }
}

TEST_F(ReportFolder, FailuresNameTheFileAndLeaveTheDataAlone)
{
    std::optional<file_failure> failure = write_report(60);
    ASSERT_TRUE(failure.has_value());
    EXPECT_STREQ(failure->file, "prova");
    EXPECT_EQ(failure->reason, std::errc::no_such_file_or_directory);

    write_data(std::string(60, 'x'));
    fs::create_directory("prova.html");
    failure = write_report(60);
    ASSERT_TRUE(failure.has_value());
    EXPECT_STREQ(failure->file, "prova.html");
    EXPECT_EQ(failure->reason, std::errc::is_a_directory);
    EXPECT_EQ(fs::file_size("prova"), 60U);
}

TEST_F(ReportFolder, AFullDiskIsReportedForThePage)
{
    write_data(std::string(60, 'x'));
    fs::create_symlink("/dev/full", "prova.html");
    const std::optional<file_failure> failure = write_report(60);
    ASSERT_TRUE(failure.has_value());
    EXPECT_STREQ(failure->file, "prova.html");
    EXPECT_EQ(failure->reason, std::errc::no_space_on_device);
}

}  // namespace
}  // namespace rubrica
