/*
 * Checks that records appended to the data file come back byte for byte, and that a short file or
 * one that can't be opened is told. Writing goes through records_file, which must be opened first;
 * reading goes through a records_reader, got from read_back or built on a stream and the digest of
 * what should be there. The fixture's read_all drains a reader and gathers its records, its batch
 * count and the failure it ended with.
 */
#include "records_file.hpp"
#include "file_streams.hpp"

#include "page_from_files.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <vector>

namespace rubrica {
namespace {

class DataFile : public ScratchFolder {
protected:
    // Every record that reading back gives, a batch at a time, and the
    // failure it ended with, if any.
    static std::error_code read_all(records_reader& reader, std::vector<contact_record>& back,
                                    int& batches)
    {
        std::array<contact_record, 1024> batch{};
        for (;;) {
            const records_batch read = reader.next_batch(batch);
            // Records are kept before the failure is looked at, since one call may give both.
            back.insert(back.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(read.count));
            // The empty read that marks the end is not counted as a batch.
            batches += read.count > 0 ? 1 : 0;
            if (read.failure || read.count == 0) {
                return read.failure;
            }
        }
    }
};

TEST_F(DataFile, RecordsGoOutAndComeBackAsWholeBlocks)
{
    write_file("prova", "what the last run left");
    records_file records;
    ASSERT_FALSE(records.open().has_value());
    contact_record first{};
    // No terminator in this field: records must come back as raw bytes, not as text.
    first.nome.fill('a');
    first.eta[0] = '7';
    contact_record second{};
    second.cognome[0] = 'b';
    ASSERT_FALSE(records.append(first));
    ASSERT_FALSE(records.append(second));
    EXPECT_EQ(records.stored().count(), 2U);
    // Read before the close, so the 120 bytes, two records of 60, can't be owed to the close
    // flushing them.
    EXPECT_EQ(std::filesystem::file_size("prova"), 120U) << "emptied first, then each record flushed whole";

    std::vector<contact_record> back;
    int batches = 0;
    records_reader reader = records.read_back();
    EXPECT_FALSE(read_all(reader, back, batches));
    ASSERT_EQ(back.size(), 2U);
    // Comparing whole records as bytes is sound because their three 20-byte fields leave no
    // padding.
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
    std::vector<contact_record> back;
    int handed_on = 0;
    // The digest expects one full record, so the 30 bytes are filled up with 30 NULs to the 60
    // that digest_of copies. The file itself stays at half a record, which must be told as shrank
    // with nothing handed on.
    records_reader reader{data.stream.get(), digest_of(bytes + std::string(30, '\0'), 1)};
    EXPECT_EQ(read_all(reader, back, handed_on), make_error_code(data_file_error::shrank));
    EXPECT_EQ(handed_on, 0);
}

TEST_F(DataFile, ManyRecordsComeBackInBatchesAndThenNoMore)
{
    records_file records;
    ASSERT_FALSE(records.open().has_value());
    // Enough records to be given in more than one batch.
    for (int record = 0; record < 3000; ++record) {
        ASSERT_FALSE(records.append(contact_record{}));
    }
    records_reader reader = records.read_back();
    std::vector<contact_record> back;
    int batches = 0;
    EXPECT_FALSE(read_all(reader, back, batches));
    EXPECT_EQ(back.size(), 3000U);
    // With room for 1024 records a call, 3000 come as 1024, 1024 and 952.
    EXPECT_EQ(batches, 3);
    std::array<contact_record, 1> more{};
    EXPECT_EQ(reader.next_batch(more).count, 0U) << "a reader read to its end gives nothing more";
    EXPECT_FALSE(records.close());
}

TEST_F(DataFile, AFileThatCantBeOpenedTellsWhy)
{
    const platform::opened_stream opened = platform::open_stream("no-such-folder/prova", "rb");
    // A failed open gives both an empty stream and the reason, so a caller may test either.
    EXPECT_FALSE(opened.stream);
    EXPECT_EQ(opened.failure, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace rubrica
