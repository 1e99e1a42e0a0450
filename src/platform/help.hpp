#pragma once

// Help as the platform gives it: the switch its users type for it there,
// and whether the manual can be pointed to.

#include <string_view>

namespace rubrica::platform {

// The switch that asks for help on this platform besides --help and -h:
// "/?" on Windows, none elsewhere.
[[nodiscard]] std::string_view native_help_switch() noexcept;

// Whether `man rubrica` finds the manual page: installed beside the program,
// as a package puts them (bin/ and share/man/man1/). Never on Windows.
[[nodiscard]] bool manual_installed();

}  // namespace rubrica::platform
