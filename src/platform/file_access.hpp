#pragma once

// How the program's two files are opened, written and kept: never through a
// link that someone else planted in a shared folder, never stuck on a pipe
// that nobody reads, past a size limit with a failure rather than a kill,
// and synced to stable storage before the user is kept waiting.

#include <cstddef>
#include <cstdio>
#include <system_error>

namespace rubrica::platform {

// A write past the file size limit (ulimit -f) then fails with "File too
// large", which the program reports, instead of ending it half-way through
// a record. For the whole run.
void let_writes_fail_past_size_limit() noexcept;

enum class open_purpose {
    records,  // written and read back, binary
    page,     // written only, with the platform's line ends
};

// Opens one of the program's files in the current folder, created if it is
// missing, never emptied here. A file that would block the open, such as a
// pipe nobody reads, fails at once; so does a pipe for the records, which
// can't give them back. In a folder that others may write and only owners
// may delete from (as /tmp), a link is followed only when it is the user's
// or the folder owner's, and a file of anyone else's is never opened, as the
// kernel's protected_symlinks and protected_regular do where they are on.
// A C runtime descriptor, or -1 with errno.
[[nodiscard]] int open_own_file(const char* path, open_purpose purpose) noexcept;

// A C stream over a descriptor from open_own_file, made first so that a
// failure to make it leaves the file as it was, then the file emptied. The
// descriptor is the stream's, or closed on failure: null, with errno telling why.
[[nodiscard]] std::FILE* stream_emptied(int file, const char* mode) noexcept;

// The page opened as open_own_file does, then emptied, as a text stream.
// Null on failure, with errno telling why.
[[nodiscard]] std::FILE* open_page_for_writing(const char* path) noexcept;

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
