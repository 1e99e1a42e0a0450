#pragma once

// How the program reaches its two files from the current folder, which may
// be one that others share, as /tmp is.

#include "platform/file_system.hpp"

namespace rubrica {

// Opens the data file, created if missing, never emptied here. A pipe
// fails at once, since it can't give the records back (ENXIO). In a folder
// that others may write and only owners may delete from, a link is followed
// only when it is the user's or the folder owner's, and a file of anyone
// else's is never opened (EACCES), as the kernel's protected_symlinks and
// protected_regular do where they are on.
[[nodiscard]] platform::opened_file open_records_file(const char* path) noexcept;

// Where a path leads, and what stands there.
struct path_end {
    // The folder of the last name, held: whatever is done there later is
    // done in this folder, never by the path again.
    platform::held_folder folder;
    // The last name, in that folder.
    platform::path_text name{};
    // What stands at it, opened as open_in opens it; none (-1) for nothing.
    platform::owned_file file{-1};
};

// Follows `path` to its end once, name by name and link by link from the
// current folder, each step relative to the folder it is in, as the kernel
// does, and with the kernel's rules for shared folders kept at every step:
// in a folder that others may write and only owners remove from, a link is
// followed only when it is the user's or the folder owner's, and a file
// there only opened when it is too (EACCES). As many links as the kernel
// follows, no more (ELOOP). A link made at the last name after the walk is
// then a name like any other, replaced by a rename, not followed.
[[nodiscard]] std::error_code follow_path(const char* path, path_end& end) noexcept;

}  // namespace rubrica
