#include "platform/messages.hpp"

// gettext is no part of Windows: its library would be one more file to ship
// beside the program, so there the texts stay in English.

namespace rubrica::platform {

void choose_message_language() noexcept {}

const char* translated(const char* english) noexcept
{
    return english;
}

}  // namespace rubrica::platform
