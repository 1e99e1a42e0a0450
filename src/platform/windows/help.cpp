/*
 * Answers with constants, looking nothing up: `/?` and no manual installed.
 */
#include "platform/help.hpp"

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
