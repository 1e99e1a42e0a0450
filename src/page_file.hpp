#pragma once

// The page's file. Put in place whole where that keeps all the old page
// was, as careful editors save a file: a fresh file is written beside it
// and renamed over it in one step, so that whoever reads the name finds the
// old page or the new one, never part of one. Elsewhere it is written in
// place: emptied, written and synced.

#include "platform/file_system.hpp"
#include "platform/job_control.hpp"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <system_error>

namespace rubrica {

inline constexpr const char* page_file_name = "prova.html";

class page_file {
public:
    // How the page gets to its name.
    enum class way {
        // A device there, as /dev/null, is written as it is.
        into_a_device,
        // A fresh file beside the old page is renamed over it: the old
        // page, or none, has one name, an owner, group and mode the run
        // can give a new file, nothing more (no access list, no extended
        // attribute), is not mounted where it stands and not held against
        // replacing, and its folder takes a new file.
        replaced_whole,
        // Otherwise, the old page itself gets the new one.
        written_in_place,
    };

    page_file() = default;
    page_file(const page_file&) = delete;
    page_file& operator=(const page_file&) = delete;
    page_file(page_file&&) = delete;
    page_file& operator=(page_file&&) = delete;
    // A fresh file not put in place is removed.
    ~page_file();

    // Finds what `name` leads to, with the rules for links and shared
    // folders that the data file is opened with, and opens what the page is
    // written to, as a text stream. Refused (data_file_error::same_file),
    // before anything is changed, when that is the file `records`.
    [[nodiscard]] std::error_code open(const char* name,
                                       const std::optional<platform::file_identity>& records) noexcept;
    [[nodiscard]] std::FILE* stream() const noexcept { return stream_.get(); }
    [[nodiscard]] way how() const noexcept { return way_; }

    // Flushed, synced to stable storage (but a device) and, if fresh, put in place.
    [[nodiscard]] std::error_code put_in_place() noexcept;

private:
    [[nodiscard]] std::error_code find_link_end(const char* name) noexcept;
    [[nodiscard]] std::error_code start_fresh_file(const platform::file_status* like) noexcept;
    [[nodiscard]] std::error_code start_in_place(int old_page) noexcept;

    platform::stream_handle stream_;
    way way_ = way::into_a_device;
    platform::path_text target_{};
    // The target's folder, and where its own name starts in target_.
    platform::held_folder folder_;
    std::size_t name_at_ = 0;
    // The fresh file until it is put in place, and its removal if the run
    // ends before.
    platform::file_name fresh_{};
    std::optional<platform::removal_on_ending_signal> removal_;
};

// Removes the fresh files of earlier runs that ended before they could:
// those of the current folder that are the user's and plain files. Only for
// a run that holds the data file, so that no other run is writing one here.
void remove_pages_left_behind() noexcept;

}  // namespace rubrica
