#include "contact_file.hpp"

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace rubrica {
namespace {

TEST(ContactRecord, FieldsFollowEachOtherWithoutGaps)
{
    EXPECT_EQ(offsetof(contact_record, nome), 0U);
    EXPECT_EQ(offsetof(contact_record, cognome), 20U);
    EXPECT_EQ(offsetof(contact_record, eta), 40U);
    EXPECT_EQ(sizeof(contact_record), 60U);
}

TEST(ContactRecord, FieldTextStopsAtTheTerminatorOrAfterNineteenBytes)
{
    contact_field field{};
    std::memcpy(field.data(), "Mario\0junk", 10);
    EXPECT_EQ(field_text(field), "Mario");

    field.fill('x');  // a damaged file: no terminator anywhere
    EXPECT_EQ(field_text(field), std::string(19, 'x'));

    field = {};
    EXPECT_EQ(field_text(field), "");
}

class DataFile : public ScratchFolder {};

TEST_F(DataFile, RecordsGoOutAndComeBackAsWholeBlocks)
{
    const file_handle file = open_file("records", "w+b");
    ASSERT_TRUE(file);
    contact_record first{};
    first.nome.fill('a');
    first.eta[0] = '7';
    contact_record second{};
    second.cognome[0] = 'b';
    ASSERT_FALSE(append_record(file.get(), first));
    ASSERT_FALSE(append_record(file.get(), second));
    EXPECT_EQ(std::ftell(file.get()), 120L);

    std::rewind(file.get());
    contact_record back{};
    ASSERT_EQ(read_record(file.get(), back), read_result::record);
    EXPECT_EQ(std::memcmp(&back, &first, sizeof back), 0);
    ASSERT_EQ(read_record(file.get(), back), read_result::record);
    EXPECT_EQ(std::memcmp(&back, &second, sizeof back), 0);
    EXPECT_EQ(read_record(file.get(), back), read_result::end);
}

TEST_F(DataFile, APartialRecordAtTheEndIsNotARecord)
{
    const file_handle file = open_file("records", "w+b");
    ASSERT_TRUE(file);
    ASSERT_EQ(std::fwrite("only thirty bytes of a record.", 30, 1, file.get()), 1U);
    std::rewind(file.get());
    contact_record back{};
    EXPECT_EQ(read_record(file.get(), back), read_result::end);
}

TEST_F(DataFile, AFileThatCantBeOpenedTellsWhy)
{
    EXPECT_FALSE(open_file("no-such-folder/prova", "rb"));
    EXPECT_EQ(last_system_error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace rubrica
