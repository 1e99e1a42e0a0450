#pragma once

// A fresh file made beside a file it is to replace whole, as careful tools
// keep one: made under a name nobody has, removed if the run ends before it
// is in place (an ending signal included), held against other runs that
// clean up what killed runs left, given all the old file had, synced, and
// renamed over the old file in one step, the folder synced after it.

#include "platform/file_system.hpp"
#include "platform/job_control.hpp"

#include <optional>
#include <string_view>
#include <system_error>

namespace rubrica {

class fresh_file {
public:
    // Every fresh file's name: this, then six letters or digits.
    static constexpr std::string_view name_prefix = ".rubrica-page-";
    static constexpr std::size_t name_letters = 6;
    [[nodiscard]] static bool is_fresh_file_name(std::string_view name) noexcept;

    fresh_file() = default;
    fresh_file(const fresh_file&) = delete;
    fresh_file& operator=(const fresh_file&) = delete;
    fresh_file(fresh_file&&) = delete;
    fresh_file& operator=(fresh_file&&) = delete;
    // Removed, unless it was put in place.
    ~fresh_file();

    // Made in `folder`, which must outlive it, and locked. An ending signal
    // removes it from the moment it exists. To take on an old file's
    // metadata, it is the user's alone until then.
    [[nodiscard]] std::error_code make(const platform::held_folder& folder, bool to_take_an_old_files_metadata) noexcept;
    // Given the owner, group, extended attributes and every mode bit of
    // `old_file` that it lacks; a failure means they can't all be kept.
    // Before it is written, and again after, since a write by anyone but
    // root takes the set-id bits away.
    [[nodiscard]] std::error_code take_metadata_of(int old_file) noexcept;
    // A stream to write it through, on a descriptor of its own.
    [[nodiscard]] platform::opened_stream stream() const noexcept;
    // Its descriptor, to read back what was written.
    [[nodiscard]] int descriptor() const noexcept { return file_.get(); }
    // Whether what was written can still be read back: not where it had to
    // be closed for its rename and could not be opened again (gone meanwhile).
    [[nodiscard]] std::error_code readable() const noexcept { return reopen_failure_; }

    // On stable storage, its owner, mode and attributes too where take_metadata_of changed them.
    [[nodiscard]] std::error_code sync() const noexcept;
    // Renamed over `name` in the folder, in one step; on failure it stays where it was.
    [[nodiscard]] std::error_code rename_over(const char* name) noexcept;

private:
    // What an ending signal runs: removes the file of the fresh file `context`.
    static void remove_from_a_handler(const void* context) noexcept;
    void remove() noexcept;

    const platform::held_folder* folder_ = nullptr;
    platform::file_name name_{};
    platform::owned_file file_{-1};
    bool metadata_changed_ = false;
    std::error_code reopen_failure_;
    const platform::ending_step removal_step_{remove_from_a_handler, this};
    std::optional<platform::step_before_ending> removal_;
};

}  // namespace rubrica
