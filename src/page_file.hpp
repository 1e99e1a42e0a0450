#pragma once

// The page's file: which way the page gets to its name. Put in
// place whole where that keeps all the old page was, as careful editors
// save a file: a fresh file is written beside it and renamed over it in one
// step, so that whoever reads the name finds the old page or the new one,
// never part of one. Elsewhere it is written in place: emptied, written and
// synced.

#include "file_failure.hpp"
#include "fresh_file.hpp"
#include "platform/file_system.hpp"
#include "shared_folder.hpp"

#include <cstdio>
#include <optional>
#include <system_error>

namespace rubrica {

// How the page gets to its name.
enum class page_way {
    // A device there, as /dev/null, or a pipe with a reader, is written as it is.
    into_a_device,
    // A fresh file beside the old page, or none, is renamed over it.
    replaced_whole,
    // The old page itself gets the new one.
    written_in_place,
};

class page_file {
public:
    page_file() = default;
    page_file(const page_file&) = delete;
    page_file& operator=(const page_file&) = delete;
    page_file(page_file&&) = delete;
    page_file& operator=(page_file&&) = delete;
    ~page_file() = default;

    // Follows `name` to what it leads to, once (follow_path), and opens what
    // the page is written to, as a text stream. Refused
    // (data_file_error::same_file), before anything is changed, when that
    // is the file `records`.
    [[nodiscard]] std::error_code open(const char* name,
                                       const std::optional<platform::file_identity>& records) noexcept;
    [[nodiscard]] std::FILE* stream() const noexcept { return stream_.get(); }

    // Flushed, synced to stable storage (but a device) and, if fresh, put in
    // place; where the rename is refused, written in place after all.
    [[nodiscard]] std::error_code put_in_place() noexcept;

private:
    [[nodiscard]] std::error_code start_fresh_file() noexcept;
    // The old page emptied, or the page made at its name, for a stream in
    // `mode`: text for the page as it is written, bytes for a copy of it.
    [[nodiscard]] std::error_code start_in_place(const char* mode = "w") noexcept;
    [[nodiscard]] std::error_code write_in_place_from_fresh_file() noexcept;
    // Flushed and closed; a page written in place synced before.
    [[nodiscard]] std::error_code close_page() noexcept;

    // The folder, the last name and the old page, from the one walk.
    path_end end_;
    std::optional<fresh_file> fresh_;
    platform::stream_handle stream_;
    page_way way_ = page_way::into_a_device;
    // A file was made or renamed at the page's name, which the folder must keep.
    bool made_its_name_ = false;
};

// Which way the page goes, from what stands at its name (`old_page`, or
// none): the README's list of setups, with the reason for each.
[[nodiscard]] page_way way_for_the_page(const path_end& end, const platform::file_status* old_page) noexcept;

// Removes the fresh files of earlier runs that ended before they could:
// those of the current folder that are the user's plain files and that no
// other run holds.
void remove_pages_left_behind() noexcept;

}  // namespace rubrica
