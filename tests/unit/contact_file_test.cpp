#include "contact_file.hpp"

#include <gtest/gtest.h>

#include <cstddef>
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

}  // namespace
}  // namespace rubrica
