// A full disk, as /dev/full gives one: every write fails with ENOSPC.

#include "contact_file.hpp"
#include "entry_dialogue.hpp"
#include "html_report.hpp"

#include "page_from_files.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace rubrica {
namespace {

TEST(FullDisk, IsReportedAtTheRecordThatDidNotFit)
{
    const file_handle full = open_file("/dev/full", "wb");
    ASSERT_TRUE(full);
    EXPECT_EQ(append_record(full.get(), contact_record{}), std::errc::no_space_on_device);
}

TEST(FullDisk, IsReportedWhenClosingFlushesTheLastBytes)
{
    file_handle full = open_file("/dev/full", "wb");
    ASSERT_TRUE(full);
    ASSERT_EQ(std::fputc('x', full.get()), 'x');  // buffered, so only closing finds the disk full
    EXPECT_EQ(close_file(std::move(full)), std::errc::no_space_on_device);
}

TEST(FullDisk, StopsTheDialogueBeforeTheQuestion)
{
    const file_handle full = open_file("/dev/full", "wb");
    ASSERT_TRUE(full);
    std::istringstream words{"a b c"};
    std::ostringstream screen;
    bool asked = false;
    const dialogue_terminal terminal{
        words, screen, [] {}, [&asked] { asked = true; return std::optional<unsigned char>{'s'}; }, [] {}};
    records_tally stored;
    EXPECT_EQ(enter_contacts(full.get(), stored, terminal), std::errc::no_space_on_device);
    EXPECT_EQ(stored.count(), 0U) << "a record not written is not stored";
    EXPECT_FALSE(asked);
    EXPECT_EQ(screen.str().find("Vuoi"), std::string::npos);
}

class FullDiskPage : public ScratchFolder {};

TEST_F(FullDiskPage, IsReportedForThePage)
{
    write_file("prova", std::string(60, 'x'));
    std::filesystem::create_symlink("/dev/full", "prova.html");
    const std::optional<file_failure> failure = page_from_files(tally_of(std::string(60, 'x'), 1));
    ASSERT_TRUE(failure.has_value());
    EXPECT_STREQ(failure->file, "prova.html");
    EXPECT_EQ(failure->reason, std::errc::no_space_on_device);
}

}  // namespace
}  // namespace rubrica
