#include "platform/messages.hpp"

#include <cstring>

// gettext is no part of Windows: its library would be one more file to ship
// beside the program, so there the texts stay in English.

namespace rubrica::platform {

void choose_message_language() noexcept {}

const char* translated(const char* english) noexcept
{
    return english;
}

const char* system_reason(int error_number) noexcept
{
    return std::strerror(error_number);  // NOLINT(concurrency-mt-unsafe): one thread only
}

}  // namespace rubrica::platform
