#pragma once

// Where the program is installed, as a package lays it out: the program in
// PREFIX/bin, its catalogs and its manual under PREFIX/share. Found from the
// program's own path, as the kernel tells it, so that a copy installed
// anywhere finds its own files.

#include <array>
#include <string_view>

namespace rubrica::platform {

// Room for the path of a file of the installation.
using installed_path = std::array<char, 4096>;

// POSIX only: Windows programs find no files of theirs this way.
//
// The path of `under_prefix` ("/share/locale") under the prefix the program
// is installed in, into `path`; false where the program's own path can't be
// told or the whole won't fit.
[[nodiscard]] bool path_in_installation(std::string_view under_prefix, installed_path& path) noexcept;

// Whether no one but the user and root can write any folder on the way to
// `folder`, nor put anything in it: each is theirs, and none is writable by
// others but a sticky one on the way (/tmp), where no one else can take
// away or rename what is the user's. What such a folder holds is what the
// user or the system installed.
[[nodiscard]] bool only_the_user_or_root_can_change(const char* folder) noexcept;

}  // namespace rubrica::platform
