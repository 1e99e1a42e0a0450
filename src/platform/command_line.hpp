#pragma once

// What the command line means where the program runs: the help switch its
// users type there, and whether the manual can be pointed to.

#include <string_view>

namespace rubrica::platform {

// A switch that asks for help on this platform besides --help and -h: "/?"
// on Windows, none elsewhere.
[[nodiscard]] bool is_platform_help_switch(std::string_view argument) noexcept;

// Whether `man rubrica` finds the manual page: installed beside the program,
// as a package puts them (bin/ and share/man/man1/). Never on Windows.
[[nodiscard]] bool manual_installed();

}  // namespace rubrica::platform
