#pragma once

// How the program opens its two files in the current folder, which may be
// one that others share, as /tmp is.

#include "platform/file_system.hpp"

namespace rubrica {

// Opens one of the program's files, never emptied here. A file that would
// block the open, such as a pipe nobody reads, fails at once; so does a pipe
// for the records, which can't give them back (ENXIO). In a folder that
// others may write and only owners may delete from, a link is followed only
// when it is the user's or the folder owner's, and a file of anyone else's
// is never opened (EACCES), as the kernel's protected_symlinks and
// protected_regular do where they are on.
[[nodiscard]] platform::opened_file open_own_file(const char* path, platform::open_purpose purpose) noexcept;

}  // namespace rubrica
