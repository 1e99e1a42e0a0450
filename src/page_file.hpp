#pragma once

// The page's file: written beside its name and put in place whole, in one
// step, so that whoever reads the name finds the old page or the new one,
// never part of one.

#include "platform/file_system.hpp"

#include <cstdio>
#include <system_error>

namespace rubrica {

inline constexpr const char* page_file_name = "prova.html";

// Where the name is a link, the file it leads to is replaced and the link
// stays; a device there, as /dev/null, is written as it is. Until it is put
// in place, the new file is removed again.
class page_file {
public:
    page_file() = default;
    page_file(const page_file&) = delete;
    page_file& operator=(const page_file&) = delete;
    page_file(page_file&&) = delete;
    page_file& operator=(page_file&&) = delete;
    ~page_file();

    // Finds what `name` leads to, with the rules for links and shared
    // folders that the data file is opened with, and opens the new file
    // beside it, as a text stream.
    [[nodiscard]] std::error_code open(const char* name) noexcept;
    [[nodiscard]] std::FILE* stream() const noexcept { return stream_.get(); }
    // The file replaced, named as it is reached from here; empty when the
    // page goes straight into a device.
    [[nodiscard]] const char* replaced() const noexcept { return target_.data(); }

    // Flushed, synced to stable storage and put in place; on failure, removed.
    [[nodiscard]] std::error_code put_in_place() noexcept;

private:
    [[nodiscard]] std::error_code find_link_end(const char* name) noexcept;

    platform::stream_handle stream_;
    platform::path_text target_{};
    // The new file until it is put in place.
    platform::path_text fresh_{};
};

}  // namespace rubrica
