#pragma once

// How the program reaches its two files from the current folder, which may
// be one that others share, as /tmp is.

#include "platform/file_system.hpp"

namespace rubrica {

// Where a path leads, and what stands there.
struct path_end {
    // The folder of the last name, held: whatever is done there later is
    // done in this folder, never by the path again.
    platform::held_folder folder;
    // The last name, in that folder.
    platform::path_text name{};
    // What stands at it, opened for the file's use; none (-1) for nothing.
    platform::owned_file file{-1};
};

// Which of the two files a path is followed for: what stands at its end is
// opened as that file is (platform::open_in, platform::open_records_in).
enum class file_use { page, records };

// Follows `path` to its end once, name by name and link by link from the
// current folder, each step relative to the folder it is in, as the kernel
// does, and with the kernel's rules for shared folders kept at every step:
// in a folder that others may write and only owners remove from, a link is
// followed only when it is the user's or the folder owner's, and a file
// there only opened when it is too (EACCES). As many links as the kernel
// follows, no more (ELOOP). A link made at the last name after the walk is
// then a name like any other, replaced by a rename, not followed.
//
// Why each step holds against names swapped at any moment:
// - a folder on the way is opened relative to the folder held, without
//   following a link (O_NOFOLLOW), and held from then on: what is done
//   further happens in the folder that was opened, wherever it is moved;
// - a link is opened once, not followed, and its owner and its target are
//   read from that one open (read_link_at): the owner judged is the owner of
//   the link whose target is followed, whatever stands at the name later;
// - the last name is opened without following, and its owner judged on the
//   file that open gave, which is the file then written or kept;
// - a name ending in a separator must be a folder (EISDIR for a file).
[[nodiscard]] std::error_code follow_path(const char* path, path_end& end, file_use use = file_use::page) noexcept;

// Opens the data file at the end of `path`, followed as follow_path follows
// it, with the same rules for shared folders; made there if missing (then
// `created`), never emptied here. `end.folder` is the folder it is in, for
// its new name to be synced. A pipe fails at once, since it can't give the
// records back (ENXIO).
[[nodiscard]] platform::opened_file follow_path_to_records(const char* path, path_end& end) noexcept;

}  // namespace rubrica
