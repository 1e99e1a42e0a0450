#include "platform/help.hpp"

#if defined(_WIN32)

namespace rubrica::platform {

std::string_view native_help_switch() noexcept
{
    return "/?";
}

bool manual_installed()
{
    return false;
}

}  // namespace rubrica::platform

#else  // POSIX

#include <filesystem>
#include <system_error>

namespace rubrica::platform {

std::string_view native_help_switch() noexcept
{
    return {};
}

bool manual_installed()
{
    // Where the kernel tells the program's own path; elsewhere, nothing is claimed.
    std::error_code unknown;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", unknown);
    if (unknown) {
        return false;
    }
    const std::filesystem::path manuals = program.parent_path().parent_path() / "share" / "man" / "man1";
    return std::filesystem::exists(manuals / "rubrica.1.gz", unknown) || std::filesystem::exists(manuals / "rubrica.1", unknown);
}

}  // namespace rubrica::platform

#endif
