#include "records_file.hpp"
#include "file_streams.hpp"

#include "page_from_files.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace rubrica {
namespace {

class DataFile : public ScratchFolder {
protected:
    // Every record that reading back hands on, and how it ended.
    static read_back_result read_all(records_file& records, std::vector<contact_record>& back)
    {
        return records.read_back([&back](std::span<const contact_record> records_read) {
            back.insert(back.end(), records_read.begin(), records_read.end());
            return std::error_code{};
        });
    }
};

TEST_F(DataFile, RecordsGoOutAndComeBackAsWholeBlocks)
{
    write_file("prova", "what the last run left");
    records_file records;
    ASSERT_FALSE(records.open().has_value());
    contact_record first{};
    first.nome.fill('a');
    first.eta[0] = '7';
    contact_record second{};
    second.cognome[0] = 'b';
    ASSERT_FALSE(records.append(first));
    ASSERT_FALSE(records.append(second));
    EXPECT_EQ(records.stored().count(), 2U);
    EXPECT_EQ(std::filesystem::file_size("prova"), 120U) << "emptied first, then each record flushed whole";

    std::vector<contact_record> back;
    const read_back_result read = read_all(records, back);
    EXPECT_FALSE(read.records);
    EXPECT_FALSE(read.handler);
    ASSERT_EQ(back.size(), 2U);
    EXPECT_EQ(std::memcmp(back.data(), &first, sizeof first), 0);
    EXPECT_EQ(std::memcmp(&back[1], &second, sizeof second), 0);
    EXPECT_FALSE(records.close());
}

TEST_F(DataFile, APartialRecordAtTheEndIsNotARecord)
{
    const std::string bytes = "only thirty bytes of a record.";
    write_file("prova", bytes);
    const platform::opened_stream data = platform::open_stream("prova", "rb");
    ASSERT_FALSE(data.failure);
    int handed_on = 0;
    const read_back_result read =
        read_back_records(data.stream.get(), digest_of(bytes + std::string(30, '\0'), 1), [&](std::span<const contact_record>) {
            ++handed_on;
            return std::error_code{};
        });
    EXPECT_EQ(read.records, make_error_code(data_file_error::shrank));
    EXPECT_EQ(handed_on, 0);
}

TEST_F(DataFile, AFailingHandlerStopsTheReadingAndIsToldApart)
{
    records_file records;
    ASSERT_FALSE(records.open().has_value());
    // Enough records to be handed on in more than one batch.
    for (int record = 0; record < 3000; ++record) {
        ASSERT_FALSE(records.append(contact_record{}));
    }
    int handed_on = 0;
    const read_back_result read = records.read_back([&handed_on](std::span<const contact_record>) {
        ++handed_on;
        return std::make_error_code(std::errc::no_space_on_device);
    });
    EXPECT_EQ(handed_on, 1) << "nothing more is handed on after the failure";
    EXPECT_FALSE(read.records);
    EXPECT_EQ(read.handler, std::errc::no_space_on_device);
    EXPECT_FALSE(records.close());
}

TEST_F(DataFile, AFileThatCantBeOpenedTellsWhy)
{
    const platform::opened_stream opened = platform::open_stream("no-such-folder/prova", "rb");
    EXPECT_FALSE(opened.stream);
    EXPECT_EQ(opened.failure, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace rubrica
