#include "page_file.hpp"

#include "file_failure.hpp"

#include <array>
#include <utility>

namespace rubrica {

page_way way_for_the_page(const path_end& end, const platform::file_status* old_page) noexcept
{
    // Nothing there can be renamed or removed: the page is made at its name.
    if (platform::is_append_only(end.folder)) {
        return page_way::written_in_place;
    }
    // No page yet: the fresh file is renamed to its name.
    if (old_page == nullptr) {
        return page_way::replaced_whole;
    }
    // A device, as /dev/null, or a pipe with a reader, takes the page as it is.
    if (old_page->kind != platform::file_kind::regular) {
        return page_way::into_a_device;
    }
    // A renamed file would not be the old page under its other names.
    if (old_page->names > 1) {
        return page_way::written_in_place;
    }
    // Nor where the old page is mounted over its name.
    if (platform::is_mounted_over(end.file.get())) {
        return page_way::written_in_place;
    }
    // Nor for a program that holds the old page against replacing (Windows).
    if (platform::is_held_against_replacing(end.file.get())) {
        return page_way::written_in_place;
    }
    // Replacing the name would replace the link, and lose the file it leads to.
    if (platform::is_reached_through_a_link(end.folder, end.name.data(), end.file.get())) {
        return page_way::written_in_place;
    }
    // Its owner, group, mode and attributes go to the fresh file; where one
    // of them can't, or the fresh file can't be made or renamed, it is
    // written in place after all.
    return page_way::replaced_whole;
}

std::error_code page_file::open(const char* name, const std::optional<platform::file_identity>& records) noexcept
{
    if (const std::error_code failure = follow_path(name, end_)) {
        return failure;
    }
    std::optional<platform::file_status> old_page;
    if (end_.file.get() >= 0) {
        old_page = platform::status_of(end_.file.get());
        if (old_page->failure) {
            return old_page->failure;
        }
        // Checked on the very file opened: a link made during the run counts too.
        if (platform::same_regular_file(platform::identity_of(end_.file.get()), records)) {
            return make_error_code(data_file_error::same_file);
        }
    }
    way_ = way_for_the_page(end_, old_page ? &*old_page : nullptr);
    if (way_ == page_way::into_a_device) {
        platform::opened_stream device = platform::stream_of(end_.file.release(), "w");
        stream_ = std::move(device.stream);
        return device.failure;
    }
    if (way_ == page_way::replaced_whole) {
        if (!start_fresh_file()) {
            return {};
        }
        way_ = page_way::written_in_place;
    }
    return start_in_place();
}

std::error_code page_file::start_fresh_file() noexcept
{
    fresh_.emplace();
    std::error_code failure = fresh_->make(end_.folder, end_.file.get() >= 0);
    // Before a byte is written, so that no one the old page kept out can read the new one.
    if (!failure && end_.file.get() >= 0) {
        failure = fresh_->take_metadata_of(end_.file.get());
    }
    if (!failure) {
        platform::opened_stream opened = fresh_->stream();
        stream_ = std::move(opened.stream);
        failure = opened.failure;
    }
    if (failure) {
        fresh_.reset();
    }
    return failure;
}

std::error_code page_file::start_in_place(const char* mode) noexcept
{
    if (end_.file.get() < 0) {
        // No page yet: made at its name, where a link made meanwhile is refused, not followed.
        const platform::opened_file made = platform::create_new_file(end_.folder, end_.name.data());
        if (made.failure) {
            return made.failure;
        }
        end_.file.reset(made.file);
        made_its_name_ = true;
    } else if (const std::error_code failure = platform::cut_to(end_.file.get(), 0)) {
        return failure;
    }
    platform::opened_stream opened = platform::stream_of(end_.file.release(), mode);
    stream_ = std::move(opened.stream);
    return opened.failure;
}

std::error_code page_file::write_in_place_from_fresh_file() noexcept
{
    way_ = page_way::written_in_place;
    // The new page's bytes in hand before the old page is touched: where the
    // fresh file is gone (taken while it was closed for its rename), the old
    // page stays whole and the failure is told.
    if (const std::error_code gone = fresh_->readable()) {
        return gone;
    }
    // Its bytes already hold the page's line ends: copied as they are.
    if (const std::error_code failure = start_in_place("wb")) {
        return failure;
    }
    std::array<char, 8192> block{};
    for (std::uint64_t offset = 0;;) {
        const platform::block_read read = platform::read_file_at(fresh_->descriptor(), offset, block);
        const std::error_code failure =
            read.failure ? read.failure : platform::write_all(stream_.get(), std::span{block}.first(read.size));
        if (failure) {
            return failure;
        }
        if (read.size < block.size()) {
            break;
        }
        offset += read.size;
    }
    fresh_.reset();
    return close_page();
}

std::error_code page_file::close_page() noexcept
{
    // Synced first: a power loss must not leave an empty page in the old one's place.
    std::error_code failure = platform::flush(stream_.get());
    if (!failure && way_ == page_way::written_in_place) {
        failure = platform::sync_file(platform::descriptor_of(stream_.get()));
    }
    if (const std::error_code closing = platform::close_stream(std::move(stream_)); closing && !failure) {
        failure = closing;
    }
    return failure;
}

std::error_code page_file::put_in_place() noexcept
{
    if (const std::error_code failure = close_page()) {
        return failure;
    }
    if (way_ == page_way::replaced_whole) {
        // Given again what the writing took: a write by anyone but root
        // takes the set-id bits away.
        bool refused = end_.file.get() >= 0 && fresh_->take_metadata_of(end_.file.get());
        if (!refused) {
            if (const std::error_code unsynced = fresh_->sync()) {
                return unsynced;
            }
            refused = static_cast<bool>(fresh_->rename_over(end_.name.data()));
        }
        if (refused) {
            if (const std::error_code failure = write_in_place_from_fresh_file()) {
                return failure;
            }
        } else {
            made_its_name_ = true;
        }
    }
    // A name the page was given, on stable storage too.
    return made_its_name_ ? platform::sync_folder(end_.folder) : std::error_code{};
}

void remove_pages_left_behind() noexcept
{
    platform::held_folder here;
    if (here.hold({})) {
        return;
    }
    platform::for_each_name(here, [&here](const char* name) {
        if (fresh_file::is_fresh_file_name(name)) {
            platform::remove_unless_held(here, name);
        }
    });
}

}  // namespace rubrica
