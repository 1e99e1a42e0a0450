#include "platform/start_up.hpp"

namespace rubrica::platform {

// The C runtime keeps descriptors 0 to 2 for the standard streams even in a
// process that has none, and Windows ends a write past a limit with an
// error of its own already: nothing to do.
std::error_code start_up() noexcept
{
    return {};
}

}  // namespace rubrica::platform
