#include "platform/help.hpp"

#include "platform/installation.hpp"

#include <unistd.h>

namespace rubrica::platform {

std::string_view native_help_switch() noexcept
{
    return {};
}

bool manual_installed()
{
    // Where the program's own path can't be told, nothing is claimed.
    for (const std::string_view manual : {"/share/man/man1/rubrica.1.gz", "/share/man/man1/rubrica.1"}) {
        if (installed_path path{}; path_in_installation(manual, path) && access(path.data(), F_OK) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace rubrica::platform
