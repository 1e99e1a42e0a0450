// A full disk, as /dev/full gives one: every write fails with ENOSPC.

#include "records_file.hpp"
#include "file_streams.hpp"
#include "entry_dialogue.hpp"
#include "html_report.hpp"

#include "page_from_files.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace rubrica {
namespace {

// The data file "prova" as a link to the full disk.
class FullDisk : public ScratchFolder {
protected:
    void SetUp() override
    {
        // Must come first: it makes the scratch folder the current one, and the link's relative
        // name is resolved there.
        ScratchFolder::SetUp();
        std::filesystem::create_symlink("/dev/full", "prova");
    }
};

TEST_F(FullDisk, IsReportedAtTheRecordThatDidNotFit)
{
    records_file records;
    // Opening the full device succeeds; the failure comes only with the first write.
    ASSERT_FALSE(records.open().has_value());
    EXPECT_EQ(records.append(contact_record{}), std::errc::no_space_on_device);
    EXPECT_EQ(records.stored().count(), 0U) << "a record not written is not stored";
}

TEST_F(FullDisk, IsReportedWhenClosingFlushesTheLastBytes)
{
    platform::opened_stream full = platform::open_stream("/dev/full", "wb");
    ASSERT_FALSE(full.failure);
    ASSERT_EQ(std::fputc('x', full.stream.get()), 'x');  // buffered, so only closing finds the disk full
    // The stream is moved in, so the close is the last chance to hear of the lost byte; a close
    // whose result was ignored would hide it.
    EXPECT_EQ(platform::close_stream(std::move(full.stream)), std::errc::no_space_on_device);
}

TEST_F(FullDisk, StopsTheDialogueBeforeTheQuestion)
{
    records_file records;
    ASSERT_FALSE(records.open().has_value());
    // Exactly one whole contact, so the dialogue gets as far as storing it and fails there, not
    // for want of input.
    std::istringstream words{"a b c"};
    std::ostringstream screen;
    bool asked = false;
    // The key callback would answer 's', but its real use is the flag, which shows whether a key
    // was ever waited for.
    const dialogue_terminal terminal{
        words, screen, [] {}, [&asked] { asked = true; return std::optional<unsigned char>{'s'}; }, [] {}};
    EXPECT_EQ(enter_contacts(records, terminal), std::errc::no_space_on_device);
    EXPECT_EQ(records.stored().count(), 0U) << "a record not written is not stored";
    EXPECT_FALSE(asked);
    EXPECT_EQ(screen.str().find("Vuoi"), std::string::npos);
}

// Not built on FullDisk, because here "prova" must be an ordinary file that can be read and only
// the page meets the full disk.
class FullDiskPage : public ScratchFolder {};

TEST_F(FullDiskPage, IsReportedForThePage)
{
    write_file("prova", std::string(60, 'x'));
    std::filesystem::create_symlink("/dev/full", "prova.html");
    // The digest matches the one record in the file, so reading gives no failure of its own that
    // would be reported in place of the page's. A page short enough to stay buffered fails only at
    // the close, which page_from_files also reports under the page's name.
    const std::optional<file_failure> failure = page_from_files(digest_of(std::string(60, 'x'), 1));
    ASSERT_TRUE(failure.has_value());
    EXPECT_STREQ(failure->file, "prova.html");
    EXPECT_EQ(failure->reason, std::errc::no_space_on_device);
}

}  // namespace
}  // namespace rubrica
