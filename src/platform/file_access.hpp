#pragma once

// How the program's two files are opened, written and kept: never through a
// link that someone else planted in a shared folder, never stuck on a pipe
// that nobody reads, past a size limit with a failure rather than a kill,
// and synced to stable storage before the user is kept waiting.

#include <array>
#include <cstddef>
#include <cstdio>
#include <system_error>

namespace rubrica::platform {

enum class open_purpose {
    records,  // written and read back, binary, created if it is missing
    page,     // what stands at the page's name, if anything: opened for writing, never created
};

// Opens one of the program's files in the current folder, never emptied
// here. A file that would block the open, such as a pipe nobody reads,
// fails at once; so does a pipe for the records, which
// can't give them back. In a folder that others may write and only owners
// may delete from (as /tmp), a link is followed only when it is the user's
// or the folder owner's, and a file of anyone else's is never opened, as the
// kernel's protected_symlinks and protected_regular do where they are on.
// A C runtime descriptor, or -1 with errno.
[[nodiscard]] int open_own_file(const char* path, open_purpose purpose) noexcept;

// A C stream over a descriptor from open_own_file, left as it is. The
// descriptor is the stream's, or closed on failure: null, with errno telling why.
[[nodiscard]] std::FILE* stream_of_own_file(int file, const char* mode) noexcept;

// Empties the file behind the stream; nothing for one that has no size, as
// a device. False with errno on failure.
[[nodiscard]] bool empty_file(std::FILE* stream) noexcept;

// Whether two C runtime descriptors, or a descriptor and the file that a
// path leads to, are one regular file, under one name or two. Devices and
// pipes never are: two views of /dev/null share nothing.
[[nodiscard]] bool same_regular_file(int file, const char* path) noexcept;
[[nodiscard]] bool same_regular_file(const char* path, const char* other) noexcept;
// The same for the file behind an open stream, which no renaming can swap.
[[nodiscard]] bool same_regular_file(std::FILE* stream, int file) noexcept;

// Whether the stream is on a regular file, which gives back what was written
// to it; a device, such as /dev/null, need not.
[[nodiscard]] bool is_regular_file(std::FILE* stream) noexcept;

// The C runtime descriptors of the standard streams, as the checks above take them.
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

// A page written beside its name and put in place whole, in one step:
// whoever reads the name finds the old page or the new one, never part of
// one. Where the name is a link that may be followed, the file it leads to
// is replaced and the link stays; a device there, as /dev/null, is written
// as it is. Until put in place, the new file is removed again.
class replacement_file {
public:
    replacement_file() = default;
    replacement_file(const replacement_file&) = delete;
    replacement_file& operator=(const replacement_file&) = delete;
    replacement_file(replacement_file&&) = delete;
    replacement_file& operator=(replacement_file&&) = delete;
    ~replacement_file();

    // Finds what `path` leads to, with open_own_file's rules for links and
    // shared folders, and opens the new file beside it, as a text stream.
    // False with errno on failure.
    [[nodiscard]] bool open(const char* path) noexcept;
    [[nodiscard]] std::FILE* stream() const noexcept { return stream_; }
    // Whether the file it replaces is the one behind the stream.
    [[nodiscard]] bool replaces(std::FILE* other) const noexcept;
    // Closed, synced to stable storage and put in place; on failure, removed.
    [[nodiscard]] std::error_code put_in_place() noexcept;

private:
    // Room for a path, in the platform's narrow encoding.
    using path_text = std::array<char, 4096>;
    std::FILE* stream_ = nullptr;
    // The file replaced, and the new one until it is put in place; empty
    // when the page is written straight into a device.
    path_text target_{};
    path_text fresh_{};
};

// Closes the stream, then cuts the file back to a whole number of `unit`
// bytes, through a descriptor of its own: the file is this run's, whatever
// stands at its name by then. Closing may still write part of a unit, so the
// cut comes after it. Nothing to cut for a file with no size, as a device.
void close_and_cut_to_whole(std::FILE* file, std::size_t unit) noexcept;

// What was written to the file so far, on stable storage: a power loss can
// no longer take it. A file that can't be synced, such as a device, is not
// a failure.
[[nodiscard]] std::error_code sync_to_storage(std::FILE* file) noexcept;

}  // namespace rubrica::platform
