/*
 * Pins down the parts of a contact record that the rest relies on: its byte layout, where a
 * field's text ends, and a digest that tells altered records apart. The layout and text tests
 * stand alone, while the digest test compares a stored digest with those of changed copies, both
 * taken through digest_of.
 */
#include "contact_file.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <span>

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
    // Ten bytes are copied so that "junk" lands behind the NUL: the text must end at byte 5
    // although the field holds more.
    std::memcpy(field.data(), "Mario\0junk", 10);
    EXPECT_EQ(field_text(field), "Mario");

    field.fill('x');  // a damaged file: no terminator anywhere
    EXPECT_EQ(field_text(field), std::string(19, 'x'));

    field = {};
    EXPECT_EQ(field_text(field), "");
}

[[nodiscard]] records_digest digest_of(std::span<const contact_record> records)
{
    records_digest digest;
    digest.add(records);
    return digest;
}

// A file rewritten by someone else may differ from the run's records in a
// single byte: every such change, to any value, in any record, is told.
TEST(RecordsTally, ToldApartWhenAnyByteOfAnyRecordIsChanged)
{
    std::array<contact_record, 3> records{};
    std::memcpy(records[0].nome.data(), "Mario", 5);
    std::memcpy(records[1].cognome.data(), "Rossi", 5);
    records[2].eta.fill('\xff');
    const records_digest stored = digest_of(records);
    for (std::size_t record = 0; record < records.size(); ++record) {
        for (std::size_t offset = 0; offset < record_size; ++offset) {
            for (int value = 0; value < 256; ++value) {
                // A fresh copy each time keeps the difference to one byte; 3 records of 60 bytes
                // with 255 other values each give 45,900 digests.
                std::array<contact_record, 3> changed = records;
                auto* byte = reinterpret_cast<unsigned char*>(&changed.at(record)) + offset;
                // Writing the value already there changes nothing, so the digests would rightly be
                // equal.
                if (*byte == value) {
                    continue;
                }
                *byte = static_cast<unsigned char>(value);
                ASSERT_NE(digest_of(changed), stored) << "record " << record << ", byte " << offset << ", value " << value;
            }
        }
    }
}

}  // namespace
}  // namespace rubrica
